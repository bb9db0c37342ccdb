// One statistics pass of the spot-price feed over a month of 15-minute slots
// in a real series file (today, the span ahead and the month: some 3300 slot
// reads) against a scan of the same values in memory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BenchSupport.h"
#include "Libs/ComValue.h"
#include "Libs/DateTimeMS.h"
#include "Ratio.h"
#include "core/StateMachineWorker.h"
#include "hardware/ChronoDB.h"
#include "services/Spotprice.h"
#include "support/Support.h"

namespace {

uint8_t s_Zone = 1;

struct Month {
    vt::TempDir dir;
    vt::FakeClock clock{1764500400000ull};  // 2025-11-30 11:00 UTC
    std::vector<float> values;
    Month()
    {
        setenv("TZ", "Europe/Stockholm", 1);
        tzset();
        DateTimeMS_SetTimezoneFlag(&s_Zone);
        vb::Quiet quiet;
        StateMachineWorker_Initialize();
        Spotprice_InitializePtr(&g_Spotprice);
        for (uint64_t t = 1761955200000ull; t < 1764500400000ull + 2 * 86400000ull; t += SPOTPRICE_INTERVAL_MS) {
            ComValue v{};
            float p = float(50 + 40 * std::sin(double(t / SPOTPRICE_INTERVAL_MS) / 7));
            ComValue_SetFloat(&v, 1, p);
            uint64_t at = t;
            ChronoDB_SetValue(g_Spotprice->database, &at, &v, 1);
            values.push_back(p);
        }
        ChronoDB_Sync(g_Spotprice->database);
    }
    ~Month()
    {
        vb::Quiet quiet;
        Spotprice_DisposePtr(&g_Spotprice);
        StateMachineWorker_Dispose();
    }
};

Month& World()
{
    static Month month;
    return month;
}

void BM_SpotpriceUpdate(benchmark::State& state)
{
    Month& m = World();
    vb::Quiet quiet;
    for (auto _ : state)
        Spotprice_Update(g_Spotprice);
    benchmark::DoNotOptimize(g_Spotprice->month.average);
    (void)m;
}

// The same reads as a plain scan: today, ahead and the month of the array.
void BM_MemoryScan(benchmark::State& state)
{
    Month& m = World();
    const size_t month = 29 * 96 + 44, today = 96, ahead = 13 * 4 + 96 * 2;
    for (auto _ : state) {
        for (size_t n : {today, ahead, month}) {
            float lo = 9999999.0f, hi = -9999999.0f, sum = 0;
            for (size_t i = 0; i < n; i++) {
                float p = m.values[i];
                sum += p;
                lo = p < lo ? p : lo;
                hi = p > hi ? p : hi;
            }
            benchmark::DoNotOptimize(lo + hi + sum);
        }
    }
}

}  // namespace

BENCHMARK(BM_MemoryScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpotpriceUpdate)->Unit(benchmark::kMicrosecond);
VORN_RATIO("BM_SpotpriceUpdate", "BM_MemoryScan");
