// crc16 and crc32 against zlib's crc32, MD5 against Mbed TLS's MD5, over the
// same 4 KiB of bytes. zlib is looked up at run time, as the program itself
// does not link it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <dlfcn.h>
#include <mbedtls/md5.h>
#include <vector>

#include "Libs/MD5.h"
#include "Ratio.h"

namespace {

const std::vector<uint8_t>& Bytes()
{
    // Built once, on the first call, and shared by every benchmark here, so each algorithm reads
    // the same bytes.
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(4096);
        // The shift term keeps the pattern from repeating every 256 bytes: index 0 gives 0, while
        // index 256 gives 33536 + 2, which is 2 as a byte.
        for (size_t i = 0; i < v.size(); i++)
            v[i] = uint8_t(i * 131 + (i >> 7));
        return v;
    }();
    return bytes;
}

using ZlibCrc32 = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
// Gives null when the library or the symbol is missing. The outcome is kept, failure included, and
// the library is never closed, so the pointer stays valid.
ZlibCrc32 Zlib()
{
    static ZlibCrc32 fn = [] {
        void* lib = dlopen("libz.so.1", RTLD_NOW);
        return lib ? reinterpret_cast<ZlibCrc32>(dlsym(lib, "crc32")) : nullptr;
    }();
    return fn;
}

template <class F>
void Run(benchmark::State& state, F&& f)
{
    // Fetched before the loop, so the first call's filling is not timed.
    const auto& b = Bytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(f(b.data(), b.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void BM_crc16(benchmark::State& s)
{
    Run(s, [](const uint8_t* p, size_t n) { return crc16(0xFFFF, p, int(n)); });
}
void BM_crc32(benchmark::State& s)
{
    Run(s, [](const uint8_t* p, size_t n) { return crc32(0, p, uint32_t(n)); });
}
void BM_zlib_crc32(benchmark::State& s)
{
    ZlibCrc32 z = Zlib();
    // Must come before Run, which would call through the null pointer.
    if (!z) {
        s.SkipWithError("libz.so.1 not found");
        return;
    }
    Run(s, [z](const uint8_t* p, size_t n) { return z(0, p, unsigned(n)); });
}
void BM_MD5(benchmark::State& s)
{
    Run(s, [](const uint8_t* p, size_t n) {
        // Context setup and finishing are inside the timed call, because mbedtls_md5_ret below
        // also does the whole digest in one call.
        uint8_t out[16];
        MD5_Context ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, p, n);
        MD5_Final(out, &ctx);
        return out[0];
    });
}
void BM_mbedtls_md5(benchmark::State& s)
{
    Run(s, [](const uint8_t* p, size_t n) {
        uint8_t out[16];
        mbedtls_md5_ret(p, n, out);
        return out[0];
    });
}

BENCHMARK(BM_crc16);
BENCHMARK(BM_crc32);
BENCHMARK(BM_zlib_crc32);
BENCHMARK(BM_MD5);
BENCHMARK(BM_mbedtls_md5);
VORN_RATIO("BM_crc16", "BM_zlib_crc32");
VORN_RATIO("BM_crc32", "BM_zlib_crc32");
VORN_RATIO("BM_MD5", "BM_mbedtls_md5");

}  // namespace
