// Parsing and printing 1,000,000 UI32 values in their text form "UI32(n)",
// against strtoul and snprintf of the same numbers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Libs/ComValue.h"
#include "Ratio.h"

namespace {

// Times ComValue_Parse and ComValue_ToString over one shared table of numbers, with strtoul and
// snprintf as the baselines. Input() builds the table on its first call, which each benchmark
// makes before its timed loop, and afterwards it is only read. One iteration is a pass over the
// whole table, so a reported time covers a million values rather than one.
constexpr int kCount = 1000000;

// The same numbers, spread over every digit count, as bare and tagged texts.
struct Numbers {
    std::vector<uint32_t> values;
    std::vector<std::string> bare, tagged;
    Numbers()
    {
        // A fixed nonzero seed makes the xorshift sequence the same in every run; a state of zero
        // would stay zero forever.
        uint32_t x = 2463534242u;
        for (int i = 0; i < kCount; i++) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            // Shifting by 0 to 28 bits varies the length: a shift of 28 leaves at most 15, no
            // shift leaves up to ten digits.
            const uint32_t n = x >> (x % 29);
            values.push_back(n);
            bare.push_back(std::to_string(n));
            tagged.push_back("UI32(" + bare.back() + ")");
        }
    }
};
const Numbers& Input()
{
    static const Numbers n;
    return n;
}

void BM_ComValue_Parse1M(benchmark::State& state)
{
    const Numbers& in = Input();
    ComValue v;
    for (auto _ : state)
        for (const std::string& t : in.tagged) {
            ComValue_Parse(t.c_str(), &v);
            benchmark::DoNotOptimize(v.value.u32);
        }
}
BENCHMARK(BM_ComValue_Parse1M)->Unit(benchmark::kMillisecond);

void BM_strtoul_1M(benchmark::State& state)
{
    const Numbers& in = Input();
    for (auto _ : state)
        for (const std::string& t : in.bare)
            benchmark::DoNotOptimize(std::strtoul(t.c_str(), nullptr, 10));
}
BENCHMARK(BM_strtoul_1M)->Unit(benchmark::kMillisecond);

void BM_ComValue_Print1M(benchmark::State& state)
{
    const Numbers& in = Input();
    ComValue v{};
    // Set once, as the loop replaces only the number.
    v.type = ComValue_Type_UI32;
    for (auto _ : state)
        for (uint32_t n : in.values) {
            v.value.u32 = n;
            benchmark::DoNotOptimize(ComValue_ToString(&v));
        }
}
BENCHMARK(BM_ComValue_Print1M)->Unit(benchmark::kMillisecond);

void BM_snprintf_1M(benchmark::State& state)
{
    const Numbers& in = Input();
    char text[32];
    for (auto _ : state)
        for (uint32_t n : in.values) {
            std::snprintf(text, sizeof text, "UI32(%u)", n);
            benchmark::DoNotOptimize(text);
        }
}
BENCHMARK(BM_snprintf_1M)->Unit(benchmark::kMillisecond);

VORN_RATIO("BM_ComValue_Parse1M", "BM_strtoul_1M");
VORN_RATIO("BM_ComValue_Print1M", "BM_snprintf_1M");

}  // namespace
