// Encoding and decoding a typical message header (its nine tagged values)
// with a 500-byte body through Buffer, against memcpy of the same bytes in
// and out.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "Libs/Buffer.h"
#include "Libs/ComValue.h"
#include "Ratio.h"

namespace {

constexpr uint32_t kBody = 500;

// id, source, destination, sequence, network, function, channel, method, segment id.
struct Header {
    ComValue fields[9];
    Header()
    {
        const char* texts[9] = {"UI32(305419896)",
                                "UUID(0f9e8d7c-6b5a-4938-8271-605f4e3d2c1b)",
                                "UUID(11111111-2222-4333-8444-555555555555)",
                                "UI16(4711)",
                                "UUID(9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d)",
                                "STRING(Core)",
                                "UI8(0)",
                                "STRING(read_config)",
                                "UI16(0)"};
        for (int i = 0; i < 9; i++)
            ComValue_Parse(texts[i], &fields[i]);
    }
};

struct Frame {
    Header header;
    std::vector<uint8_t> body = vb::Pattern(kBody);
    uint8_t storage[1024];
    Buffer buf;
    Frame() { Buffer_Set(&buf, storage, sizeof storage); }
    void Encode()
    {
        Buffer_Reset(&buf);
        for (const ComValue& v : header.fields)
            Buffer_AddComValue(&buf, &v);
        Buffer_AddUInt16(&buf, kBody);
        Buffer_AddBuffer(&buf, body.data(), kBody);
    }
};

void BM_Buffer_HeaderAndBody(benchmark::State& state)
{
    Frame f;
    ComValue fields[9];
    uint8_t out[kBody];
    for (auto _ : state) {
        f.Encode();
        for (ComValue& v : fields)
            Buffer_ReadComValue(&f.buf, &v);
        uint16_t len = 0;
        Buffer_ReadUInt16(&f.buf, &len);
        Buffer_ReadBuffer(&f.buf, out, len);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(fields);
    }
}
BENCHMARK(BM_Buffer_HeaderAndBody);

void BM_memcpy_HeaderAndBody(benchmark::State& state)
{
    Frame f;
    f.Encode();
    const uint32_t size = f.buf.m_DataSize;  // the same bytes, copied in and out as one block
    std::vector<uint8_t> bytes(f.storage, f.storage + size), frame(size), out(size);
    for (auto _ : state) {
        std::memcpy(frame.data(), bytes.data(), size);
        benchmark::DoNotOptimize(frame.data());
        std::memcpy(out.data(), frame.data(), size);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_memcpy_HeaderAndBody);

VORN_RATIO("BM_Buffer_HeaderAndBody", "BM_memcpy_HeaderAndBody");

}  // namespace
