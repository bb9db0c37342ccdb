// A 64 KB board firmware update over a serial line held to 115200 baud by the
// pacer (the real client, the simulated board program, records of 200 bytes),
// against the line time of the bytes the two sides exchanged in that update:
// the ratio is the share of the update the line was busy.
#include <benchmark/benchmark.h>

#include <chrono>

#include "BenchSupport.h"
#include "Ratio.h"
#include "support/BoardLine.h"

namespace {

constexpr size_t kImage = 64 * 1024;
constexpr int kBaud = 115200;
uint64_t g_LineBytes;

void BM_BoardLine_Update64KB(benchmark::State& state)
{
    for (auto _ : state) {
        vb::Quiet quiet;
        vt::BoardLine line(kImage, {}, 200, kBaud);
        auto start = std::chrono::steady_clock::now();
        bool done = line.ok() && line.Run(300000) && line.Flash() == line.Image();
        auto end = std::chrono::steady_clock::now();
        if (!done) {
            state.SkipWithError("the update did not complete");
            return;
        }
        g_LineBytes = line.LineBytes();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["line_bytes"] = double(g_LineBytes);
}
BENCHMARK(BM_BoardLine_Update64KB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// 10 bit times per byte (start, 8 data, stop) for what the update above carried.
void BM_BoardLine_LineTime64KB(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(double(g_LineBytes) * 10 / kBaud);
    state.counters["line_bytes"] = double(g_LineBytes);
}
BENCHMARK(BM_BoardLine_LineTime64KB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

VORN_RATIO("BM_BoardLine_LineTime64KB/iterations:1/manual_time", "BM_BoardLine_Update64KB/iterations:1/manual_time");

}  // namespace
