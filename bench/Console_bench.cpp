// wrintf into /dev/null against fprintf of the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "Libs/Console.h"
#include "Ratio.h"

namespace {

struct DevNull {
    int saved;
    DevNull()
    {
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~DevNull()
    {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
};

void BM_wrintf(benchmark::State& state)
{
    DevNull quiet;
    for (auto _ : state)
        wrintf("App_Initialize(%s): Failed to save config.json > Errorcode = %i\r\n", "Core", -3);
}
BENCHMARK(BM_wrintf);

void BM_fprintf(benchmark::State& state)
{
    DevNull quiet;
    for (auto _ : state)
        fprintf(stdout, "App_Initialize(%s): Failed to save config.json > Errorcode = %i\r\n", "Core", -3);
}
BENCHMARK(BM_fprintf);
VORN_RATIO("BM_wrintf", "BM_fprintf");

}  // namespace
