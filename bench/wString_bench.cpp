// Appending 1 MB in 64-byte pieces to a wString against std::string.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Libs/wString.h"
#include "Ratio.h"

namespace {

constexpr int TOTAL = 1 << 20;
constexpr int PIECE = 64;
// The C library serves large blocks by fresh mappings until the first large
// free raises its threshold, which would burden whichever benchmark runs
// first; one large block freed up front puts both on the same footing.
int Warm()
{
    void* volatile block = malloc(4 << 20);
    free(block);
    return 0;
}
const int g_warm = Warm();

const char g_piece[PIECE + 1] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

void BM_wString_Append1MB(benchmark::State& state)
{
    for (auto _ : state) {
        wString s;
        wString_Initialize(&s, PIECE);
        for (int i = 0; i < TOTAL / PIECE; ++i)
            wString_Append(&s, g_piece, PIECE);
        benchmark::DoNotOptimize(s.buffer);
        wString_Dispose(&s);
    }
}
BENCHMARK(BM_wString_Append1MB);

void BM_stdstring_Append1MB(benchmark::State& state)
{
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < TOTAL / PIECE; ++i)
            s.append(g_piece, PIECE);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_stdstring_Append1MB);
VORN_RATIO("BM_wString_Append1MB", "BM_stdstring_Append1MB");

}  // namespace
