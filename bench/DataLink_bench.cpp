// A 500-byte data frame through the stream link over a memory carrier, each
// way, against memcpy of the same 500 bytes. Encoding: the upper layer writes
// its body into the send frame and the link frames and hands it to the
// carrier (200 bytes a pass, so three passes). Decoding: one read of the whole
// frame, parsed and handed up.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "Ratio.h"
#include "com/DataLink.h"
#include "com/vOduLink.h"

namespace {

constexpr size_t kBody = 500;

const std::vector<uint8_t>& Body()
{
    static const std::vector<uint8_t> body = vb::Pattern(kBody);
    return body;
}

struct Sink {
    size_t bytes = 0;
    static int Write(void* h, const void*, int n)
    {
        static_cast<Sink*>(h)->bytes += size_t(n);
        return n;
    }
};

int NextBody(void*, ComMessage* m, uint64_t)
{
    Buffer_AddBuffer(&m->buffer, Body().data(), uint32_t(kBody));
    return 1;
}

void BM_DataLink_Encode500(benchmark::State& state)
{
    Sink sink;
    static DataLink link;
    DataLink_Initialize(&link);
    const DataLink_Carrier carrier{&sink, nullptr, nullptr, Sink::Write, nullptr, nullptr};
    DataLink_Setup(&link, &carrier);
    link.funcOut.next = NextBody;
    uint64_t now = 1;
    for (auto _ : state) {
        // fill, then three writes of at most 200 bytes
        for (int pass = 0; pass < 4; ++pass)
            DataLink_Work(&link, now);
        link.receiveDeadline = ++now + 6000;
    }
    benchmark::DoNotOptimize(sink.bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
}

struct Source {
    std::vector<uint8_t> frame;
    static int Read(void* h, void* out, int n)
    {
        auto* s = static_cast<Source*>(h);
        memcpy(out, s->frame.data(), s->frame.size());
        return int(s->frame.size());
    }
};

int Count(void* u, ComMessage* m, uint64_t)
{
    *static_cast<size_t*>(u) += m->buffer.m_UnreadSize;
    return 1;
}

void BM_DataLink_Decode500(benchmark::State& state)
{
    Source source;
    static vOduLink_Buffer b;
    vOduLink_ResetBuffer(&b);
    memcpy(b.frame + vOduLink_HEADER_SIZE, Body().data(), kBody);
    b.size = uint16_t(kBody);
    vOduLink_PrepareBuffer(&b, vOduLink_KIND_DATA);
    source.frame.assign(b.frame, b.frame + b.size);
    static DataLink link;
    DataLink_Initialize(&link);
    const DataLink_Carrier carrier{&source, nullptr, Source::Read, nullptr, nullptr, nullptr};
    DataLink_Setup(&link, &carrier);
    size_t got = 0;
    link.funcOut.received = Count;
    link.funcOut.user = &got;
    link.funcOut.next = [](void*, ComMessage*, uint64_t) { return 0; };
    link.heartbeatDeadline = ~0ull;
    uint64_t now = 1;
    for (auto _ : state)
        DataLink_Work(&link, ++now);
    if (got != state.iterations() * kBody)
        state.SkipWithError("frames lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
}

void BM_memcpy500(benchmark::State& state)
{
    std::vector<uint8_t> dst(kBody);
    for (auto _ : state) {
        memcpy(dst.data(), Body().data(), kBody);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
}

}  // namespace

BENCHMARK(BM_DataLink_Encode500);
BENCHMARK(BM_DataLink_Decode500);
BENCHMARK(BM_memcpy500);
VORN_RATIO("BM_DataLink_Encode500", "BM_memcpy500");
VORN_RATIO("BM_DataLink_Decode500", "BM_memcpy500");
