// wrintf into /dev/null against fprintf of the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "Libs/Console.h"
#include "BenchSupport.h"
#include "Ratio.h"

namespace {

// Times one formatted line per iteration, through wrintf and through fprintf with the same format
// and arguments. Each benchmark holds a vb::Quiet for its whole run, so both print under the same
// conditions.
void BM_wrintf(benchmark::State& state)
{
    vb::Quiet quiet;
    for (auto _ : state)
        wrintf("App_Initialize(%s): Failed to save config.json > Errorcode = %i\r\n", "Core", -3);
}
BENCHMARK(BM_wrintf);

void BM_fprintf(benchmark::State& state)
{
    vb::Quiet quiet;
    for (auto _ : state)
        fprintf(stdout, "App_Initialize(%s): Failed to save config.json > Errorcode = %i\r\n", "Core", -3);
}
BENCHMARK(BM_fprintf);
VORN_RATIO("BM_wrintf", "BM_fprintf");

}  // namespace
