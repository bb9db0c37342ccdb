// The main loop's scheduler: raw passes per second against a bare loop that
// reads the same clock, the round rate the throttle actually holds, and the
// processor time an idle throttled loop costs.
#include <benchmark/benchmark.h>

#include <ctime>

#include "Libs/SystemTime.h"
#include "Ratio.h"
#include "core/StateMachineWorker.h"

namespace {

void Trivial(StateMachineTask*, uint64_t) {}
void NoSleep(uint32_t) {}

void Setup(int tasks)
{
    StateMachineWorker_Initialize();
    for (int i = 0; i < tasks; i++)
        StateMachineWorker_CreateTask(nullptr, Trivial, "t", nullptr);
}

void BM_BareClockLoop(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SystemMonotonicMS(nullptr));
}
BENCHMARK(BM_BareClockLoop);

void BM_PassNoThrottle(benchmark::State& state)
{
    Setup((int)state.range(0));
    StateMachineWorker_SetSleepFunction(NoSleep);  // measure the pass, not the yield
    for (auto _ : state)
        StateMachineWorker_Work(nullptr);
    StateMachineWorker_SetSleepFunction(nullptr);
    StateMachineWorker_Dispose();
    state.counters["passes/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PassNoThrottle)->Arg(0)->Arg(10)->Arg(100)->Arg(1000);
VORN_RATIO("BM_PassNoThrottle/0", "BM_BareClockLoop");
VORN_RATIO("BM_PassNoThrottle/10", "BM_BareClockLoop");
VORN_RATIO("BM_PassNoThrottle/100", "BM_BareClockLoop");
VORN_RATIO("BM_PassNoThrottle/1000", "BM_BareClockLoop");

double CpuSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// Rounds per second held with the core's throttle settings over 3 s.
void BM_ThrottledRounds(benchmark::State& state)
{
    for (auto _ : state) {
        Setup((int)state.range(0));
        StateMachineWorker_SetThrottle(1, 100, 5, 10, 1000);
        uint64_t start = SystemMonotonicMS(nullptr), end = start + 3000;
        uint64_t rounds = 0;
        while (SystemMonotonicMS(nullptr) < end) {
            StateMachineWorker_Work(nullptr);
            rounds += g_StateMachineWorker.cursor == nullptr;
        }
        state.counters["rounds/s"] = (double)rounds / 3.0;
        StateMachineWorker_Dispose();
    }
}
BENCHMARK(BM_ThrottledRounds)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Processor time of a throttled loop with 20 idle tasks over 10 s of wall time.
void BM_IdleThrottledCpu(benchmark::State& state)
{
    for (auto _ : state) {
        Setup(20);
        StateMachineWorker_SetThrottle(1, 100, 5, 10, 1000);
        double cpu0 = CpuSeconds();
        uint64_t end = SystemMonotonicMS(nullptr) + 10000;
        while (SystemMonotonicMS(nullptr) < end)
            StateMachineWorker_Work(nullptr);
        state.counters["cpu%"] = (CpuSeconds() - cpu0) / 10.0 * 100.0;
        StateMachineWorker_Dispose();
    }
}
BENCHMARK(BM_IdleThrottledCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
