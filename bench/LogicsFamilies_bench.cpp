// Block evaluations per second of the block families (gates, arithmetic,
// signals, selectors, clocks, control, staging, sequencer, dimmer) in a generated
// 10,000-block application, each against the same functions written as a
// plain loop over bytes and doubles through the same one-pointer slots. Every
// block reads two of the 16 blocks before it; allocations per steady pass too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"
#include "Ratio.h"
#include "core/StateMachineWorker.h"
#include "schedules/PID2.h"
#include "logics/Logics.h"
#include "logics/LogicsApp.h"
#include "support/Support.h"

namespace {

// Each family is one Family constant, measured twice over the same wiring from Sources. Document
// turns that wiring into JSON and Engine runs the resulting application pass by pass, while Flat
// and FlatWith call a small function per block over plain vectors. Both sides start their time at
// 2 and add 0.001 per timed pass, so functions of time see equal steps. Both report blocks per
// second, counting 10,000 blocks for each pass.
constexpr int kBlocks = 10000, kFan = 16;

// All blocks of an application have the same type, so "out" names both a block's own output and
// the output its inputs are wired to. A null input name leaves that input without wiring.
struct Family {
    int type;
    const char* constants;  // JSON object text
    const char* port;       // "BOOL" or "DEC"
    const char* in1;
    const char* in2;  // NULL: one input
    const char* out;
};

constexpr Family kGates{201, "{}", "BOOL", "Input1", "Input2", "Output"};
// BM_FlatArith pairs this type with a product.
constexpr Family kArith{701, R"({"Type":2})", "DEC", "Input1", "Input2", "Output"};
// The flat side writes this as weights of 0.25 for the first input and 0.75 for the second.
constexpr Family kSignal{711, R"({"Percent":25})", "DEC", "Input1", "Input2", "Output"};
constexpr Family kSelect{304, "{}", "BOOL", "Input", nullptr, "Output"};
constexpr Family kClock{604, "{}", "DEC", nullptr, nullptr, "Monotonic"};
constexpr Family kControl{1003, "{}", "DEC", "Temperature", "SetPoint", "Output"};
// The full travel takes one second, which the flat model's step relies on.
constexpr Family kStaging{607, R"({"Time":1})", "DEC", "Input", nullptr, "Position"};
constexpr Family kSequencer{306, R"({"StageNumber":3})", "DEC", "Input", "StageNumber", "Effective"};
constexpr Family kDimmer{307, "{}", "DEC", "MaxValue", "Input", "Output"};

// Two sources among the fan before each block, -1 for the first blocks.
std::vector<std::pair<int, int>> Sources()
{
    // The fixed seed gives the engine and the flat loop identical wiring.
    std::mt19937 rng(7);
    std::vector<std::pair<int, int>> s(kBlocks, {-1, -1});
    // Sources have lower indexes than their block: block 5 draws from 0 to 4, block 100 from 84 to
    // 99. There are therefore no cycles, and a loop in index order finds its inputs already
    // updated. Both draws may pick the same block.
    for (int i = 1; i < kBlocks; i++)
        s[i] = {i - 1 - int(rng() % std::min(i, kFan)), i - 1 - int(rng() % std::min(i, kFan))};
    return s;
}

json_t* Document(const Family& f)
{
    std::vector<std::pair<int, int>> s = Sources();
    json_t* blocks = json_array();
    for (int i = 0; i < kBlocks; i++) {
        char uuid[37];
        // The index plus one, in hex, makes each id unique; the text fills 36 characters plus the
        // closing zero.
        snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012x", i + 1, 78);
        json_t* b = json_pack("{si si ss so}", "id", i, "type", f.type, "uuid", uuid, "constant",
                              json_loads(f.constants, 0, nullptr));
        json_t* wiring = json_array();
        // Block 0 has no sources, so its wiring array stays empty.
        if (s[i].first >= 0 && f.in1)
            json_array_append_new(wiring, json_pack("{ss ss si ss}", "type", f.port, "name", f.in1, "block", s[i].first,
                                                    "output", f.out));
        if (s[i].second >= 0 && f.in2)
            json_array_append_new(wiring, json_pack("{ss ss si ss}", "type", f.port, "name", f.in2, "block",
                                                    s[i].second, "output", f.out));
        json_object_set_new(b, "input", wiring);
        json_array_append_new(blocks, b);
    }
    // The "o" format takes over the reference to the blocks, so the caller has only the returned
    // document to release.
    return json_pack("{si s{ss ss so}}", "version", 4, "file", "uuid", "11111111-2222-4333-8444-555555555555", "name",
                     "Bench", "block", blocks);
}

void Engine(benchmark::State& state, const Family& f)
{
    StateMachineWorker_Initialize();
    {
        // The inner scope makes the temporary folder go away before the worker is disposed.
        vt::TempDir dir;
        Logics* module = nullptr;
        json_t* doc = Document(f);
        LogicsApp* app = nullptr;
        {
            vb::Quiet q;
            Logics_Initialize("Logics", &module);
            LogicsApp_Initialize(module, nullptr, doc, nullptr, nullptr, &app);
        }
        double t = 2;
        // The one pass with a last argument of 1 runs before the timing loop, so its cost is not
        // counted.
        LogicsApp_Work(app, t, 1);
        for (auto _ : state) {
            LogicsApp_Work(app, t, -1);
            t += 0.001;
        }
        // Counted in 100 extra passes after the timing, one time unit apart: 250 allocations would
        // be reported as 2.5 per pass.
        uint32_t allocs = g_total_allocs;
        for (int i = 0; i < 100; i++)
            LogicsApp_Work(app, t + i, -1);
        state.counters["blocks/s"] = benchmark::Counter(kBlocks, benchmark::Counter::kIsIterationInvariantRate);
        state.counters["allocs/pass"] = (g_total_allocs - allocs) / 100.0;
        // The application goes before the document and the module it was built from.
        LogicsApp_Dispose(app);
        json_decref(doc);
        Logics_Dispose(module);
    }
    StateMachineWorker_Dispose();
}

// The same evaluations as a plain loop over a state record per block: its value from its slots.
template <typename T, typename S, typename F>
void FlatWith(benchmark::State& state, F eval)
{
    std::vector<std::pair<int, int>> s = Sources();
    // The slots below point into this vector, so it must not be resized afterwards.
    std::vector<T> values(kBlocks, T(1));
    // The states are constructed in place and never moved, which PlainPID needs because its
    // controller holds addresses of its own fields.
    std::vector<S> states(kBlocks);
    std::vector<const T*> a(kBlocks), b(kBlocks);
    for (int i = 0; i < kBlocks; i++) {
        // A null slot means no source; each function chooses its own default for it.
        a[i] = s[i].first < 0 ? nullptr : &values[s[i].first];
        b[i] = s[i].second < 0 ? nullptr : &values[s[i].second];
    }
    double t = 2;
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; i++)
            values[i] = eval(states[i], a[i], b[i], t);
        t += 0.001;
        // Together with the clobber, this forces the results to be written out in every pass.
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.counters["blocks/s"] = benchmark::Counter(kBlocks, benchmark::Counter::kIsIterationInvariantRate);
}

// The same evaluations as a plain loop: per block, its value from its slots.
template <typename T, typename F>
void Flat(benchmark::State& state, F eval)
{
    // An empty state lets functions without memory share the loop above.
    struct None {};
    FlatWith<T, None>(state, [eval](None&, const T* a, const T* b, double t) { return eval(a, b, t); });
}

// A band PID with its damped output, as the control block computes it.
struct PlainPID {
    double in = 0, out = 0, sp = 20, damped = 0, last = 0;
    PID2 pid{};
    bool computed = false;
    PlainPID()
    {
        vb::Quiet q;
        // The controller keeps pointers to these three fields: callers set in and sp, call
        // PID2_compute, then read out. A copied or moved object would still point at the old one.
        PID2_init(&pid, &in, &out, &sp, 1, 1200, 1, 0, 0);
    }
};
// A three-point actuator model (start-up travel left out: the block's is over after 1 s).
struct PlainActuator {
    // A previous time of 0 marks an actuator that has not run yet.
    double position = 0, previous = 0;
    bool moving = false;
};
// The dimmer's configured values, level, last level and flags per block.
struct PlainDimmer {
    double maxValue = 100, minValue = 10, offValue = 0, speed = 5, delay = 1;
    double level = 0, last = 0;
    uint8_t active = 0, atMax = 0, atMin = 0;
};

void BM_LogicGates(benchmark::State& s) { Engine(s, kGates); }
void BM_FlatGates(benchmark::State& s)
{
    Flat<uint8_t>(
        s, [](const uint8_t* a, const uint8_t* b, double) { return uint8_t((a ? *a : 0) == 1 && (b ? *b : 0) == 1); });
}
void BM_LogicArith(benchmark::State& s) { Engine(s, kArith); }
void BM_FlatArith(benchmark::State& s)
{
    Flat<double>(s, [](const double* a, const double* b, double) {
        double r = (a ? *a : 0) * (b ? *b : 0);
        // A value unequal to itself is NaN, which becomes 0.
        return r != r ? 0.0 : r;
    });
}
void BM_LogicSignal(benchmark::State& s) { Engine(s, kSignal); }
void BM_FlatSignal(benchmark::State& s)
{
    // Inputs of 4 and 8 give 1 + 6 = 7. A missing input counts as 1.
    Flat<double>(s, [](const double* a, const double* b, double) { return (a ? *a : 1) * 0.25 + 0.75 * (b ? *b : 1); });
}
void BM_LogicSelectors(benchmark::State& s) { Engine(s, kSelect); }
void BM_FlatSelectors(benchmark::State& s)
{
    // Inverts the input: 1 gives 0 and other values give 1, but a missing input gives 0.
    Flat<uint8_t>(s, [](const uint8_t* a, const uint8_t*, double) { return uint8_t(a ? *a != 1 : 0); });
}
void BM_LogicClocks(benchmark::State& s) { Engine(s, kClock); }
void BM_FlatClocks(benchmark::State& s)
{
    Flat<double>(s, [](const double*, const double*, double now) { return now; });
}

void BM_LogicControl(benchmark::State& s) { Engine(s, kControl); }
void BM_FlatControl(benchmark::State& s)
{
    FlatWith<double, PlainPID>(s, [](PlainPID& p, const double* a, const double* b, double now) {
        // Without sources the temperature is 18 and the set point keeps its last value, at first
        // 20.
        p.in = a ? *a : 18;
        p.sp = b ? *b : p.sp;
        // The first pass computes unconditionally. Later passes do so only when the input is off
        // the set point and the controller says it is due.
        if (!p.computed)
            p.computed = true, PID2_compute(&p.pid, now);
        else if (std::fabs(p.in - p.sp) > 0 && PID2_need_compute(&p.pid, now))
            PID2_compute(&p.pid, now);
        // Zero on the first pass, when there is no earlier time to measure from.
        double dt = p.last > 0 ? now - p.last : 0;
        p.last = now;
        p.damped = std::clamp(p.damped, 0.0, 100.0);
        // The output follows the controller by at most one unit per second: from 10 towards 50, a
        // step of 0.001 gives 10.001.
        p.damped = p.out > p.damped ? std::min(p.damped + dt, p.out) : std::max(p.damped - dt, p.out);
        // Only the returned value is cut to two decimals. The state keeps the fraction, so small
        // steps still add up.
        return std::trunc(p.damped * 100) / 100;
    });
}
void BM_LogicStaging(benchmark::State& s) { Engine(s, kStaging); }
void BM_FlatStaging(benchmark::State& s)
{
    FlatWith<double, PlainActuator>(s, [](PlainActuator& p, const double* a, const double*, double now) {
        if (!a)
            return p.position;
        // The first pass only records the time, as there is no interval to move over yet.
        if (p.previous == 0)
            return p.previous = now, p.position;
        double target = std::clamp(*a, 0.0, 100.0);
        // A difference of up to 0.2 does not start a move, but a move once begun goes on until it
        // reaches the target.
        if (p.moving || std::fabs(p.position - target) > 0.2) {
            p.moving = true;
            double step = 100.0 * (now - p.previous);  // (Max - Min) / Time of 1 s
            if (target > p.position) {
                // An overshoot lands on the target: from 49.95 towards 50, a step of 0.1 gives
                // 50.05, which is set to 50 and ends the move.
                if ((p.position += step) >= target)
                    p.position = target, p.moving = false;
            } else if ((p.position -= step) <= target)
                p.position = target, p.moving = false;
        }
        p.previous = now;
        return p.position;
    });
}
void BM_LogicSequencer(benchmark::State& s) { Engine(s, kSequencer); }
void BM_FlatSequencer(benchmark::State& s)
{
    Flat<double>(s, [](const double* a, const double* b, double) {
        // The stage count defaults to 3 and is capped at 4.
        double n = std::min(b ? *b : 3.0, 4.0), v = a ? *a : 0;
        // Written as a negation so that a NaN count also gives 0.
        if (!(n > 1) || !a)
            return 0.0;
        v = v >= 0 ? v : 0;
        // Needed because the formula overshoots here: with 3 stages, 100 would give 8 * 100 / 7,
        // about 114.
        if (v >= 100)
            return 100.0;
        double steps = std::pow(2.0, n);
        // With 3 stages there are 8 steps: 50 gives floor(4) * 100 / 7, about 57.1, and 99 gives 7
        // * 100 / 7 = 100.
        return std::floor(v * steps / 100) * 100 / (steps - 1);
    });
}
void BM_LogicDimmer(benchmark::State& s) { Engine(s, kDimmer); }
void BM_FlatDimmer(benchmark::State& s)
{
    FlatWith<double, PlainDimmer>(s, [](PlainDimmer& p, const double* a, const double*, double) {
        double max = p.maxValue, min = p.minValue, off = p.offValue;
        if (min > p.last)
            p.last = min;
        // A wired input replaces the configured maximum for this pass only.
        if (a)
            max = *a;
        // This and the next test raise min to off and max to min, so that off <= min <= max holds
        // for the clamping below.
        if (off > min)
            min = off;
        if (min > max)
            max = min;
        if (std::isnan(p.level))
            p.level = 0;
        // A level equal to off is left alone, while one between off and min is lifted: with limits
        // 0, 10 and 100, 0 stays 0 but 4 becomes 10.
        if (p.level > max)
            p.level = max;
        else if (off > p.level)
            p.level = off;
        else if (p.level != off && min > p.level)
            p.level = min;
        // Exact comparison works because the clamping assigns the limits themselves.
        p.atMax = p.level == max, p.atMin = p.level == min, p.active = p.level != off;
        return p.level;
    });
}

}  // namespace

BENCHMARK(BM_FlatGates);
BENCHMARK(BM_LogicGates);
BENCHMARK(BM_FlatArith);
BENCHMARK(BM_LogicArith);
BENCHMARK(BM_FlatSignal);
BENCHMARK(BM_LogicSignal);
BENCHMARK(BM_FlatSelectors);
BENCHMARK(BM_LogicSelectors);
BENCHMARK(BM_FlatClocks);
BENCHMARK(BM_LogicClocks);
// These benchmarks use the default timing, so their names carry no suffix.
VORN_RATIO("BM_LogicGates", "BM_FlatGates");
VORN_RATIO("BM_LogicArith", "BM_FlatArith");
VORN_RATIO("BM_LogicSignal", "BM_FlatSignal");
VORN_RATIO("BM_LogicSelectors", "BM_FlatSelectors");
VORN_RATIO("BM_LogicClocks", "BM_FlatClocks");
BENCHMARK(BM_FlatControl);
BENCHMARK(BM_LogicControl);
BENCHMARK(BM_FlatStaging);
BENCHMARK(BM_LogicStaging);
BENCHMARK(BM_FlatSequencer);
BENCHMARK(BM_LogicSequencer);
BENCHMARK(BM_FlatDimmer);
BENCHMARK(BM_LogicDimmer);
VORN_RATIO("BM_LogicControl", "BM_FlatControl");
VORN_RATIO("BM_LogicStaging", "BM_FlatStaging");
VORN_RATIO("BM_LogicSequencer", "BM_FlatSequencer");
VORN_RATIO("BM_LogicDimmer", "BM_FlatDimmer");
