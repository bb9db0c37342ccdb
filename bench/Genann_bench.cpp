// Forward passes per second of the neural network against numpy on the same
// weights (the network file read by tests/support/genann_ref.py, one matrix
// product per layer), for a small, a middle and a wide network.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Libs/AI/genann.h"
#include "Ratio.h"
#include "support/Support.h"

namespace {

// Each size is measured on both sides with equal weights: Ours times genann_run in this process,
// while Numpy hands the saved network file to a Python script and turns the rate it prints into a
// time per pass. Network builds the net and writes that file for both, and the ratios then compare
// time per pass.
struct Size {
    int inputs, layers, hidden, outputs;
};

// The network of this size, its file written once for the numpy side.
genann* Network(const Size& s, const std::string& path)
{
    // genann_init draws its weights from rand(), so the fixed seed gives both sides the same
    // network. The caller must free the result.
    srand(11);
    genann* ann = genann_init(s.inputs, s.layers, s.hidden, s.outputs);
    genann_write(ann, path.c_str());
    return ann;
}

void Ours(benchmark::State& state, Size s)
{
    vt::TempDir dir;
    genann* ann = Network(s, "net.ann");
    std::vector<double> in(size_t(s.inputs), 0.5);
    for (auto _ : state)
        benchmark::DoNotOptimize(genann_run(ann, in.data()));
    state.counters["passes/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    genann_free(ann);
}

void Numpy(benchmark::State& state, Size s)
{
    vt::TempDir dir;
    // Only the file is needed here, so the network is freed at once.
    genann_free(Network(s, "net.ann"));
    std::string cmd = "/usr/bin/python3 " VORN_SOURCE_DIR "/tests/support/genann_ref.py net.ann bench 1.0";
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        double rate = 0;
        // A rate of zero or less is refused too, as it is divided by below.
        if (!p || fscanf(p, "%lf", &rate) != 1 || rate <= 0) {
            if (p)
                pclose(p);
            state.SkipWithError("numpy reference did not run");
            return;
        }
        pclose(p);
        // A printed rate of 200000 passes per second becomes 5 microseconds. Python's start-up
        // time is left out this way.
        state.SetIterationTime(1.0 / rate);
        state.counters["passes/s"] = rate;
    }
}

// The order is inputs, hidden layers, hidden width, outputs: {16, 2, 32, 4} is the 16_32_32_4
// network.
constexpr Size kSmall{2, 1, 4, 1}, kMiddle{16, 2, 32, 4}, kWide{256, 1, 128, 10};

void BM_Genann_2_4_1(benchmark::State& s) { Ours(s, kSmall); }
void BM_Numpy_2_4_1(benchmark::State& s) { Numpy(s, kSmall); }
void BM_Genann_16_32_32_4(benchmark::State& s) { Ours(s, kMiddle); }
void BM_Numpy_16_32_32_4(benchmark::State& s) { Numpy(s, kMiddle); }
void BM_Genann_256_128_10(benchmark::State& s) { Ours(s, kWide); }
void BM_Numpy_256_128_10(benchmark::State& s) { Numpy(s, kWide); }

}  // namespace

BENCHMARK(BM_Genann_2_4_1);
// The fixed count and manual time become part of the reported name, which the ratios below must
// match.
BENCHMARK(BM_Numpy_2_4_1)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Genann_16_32_32_4);
BENCHMARK(BM_Numpy_16_32_32_4)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Genann_256_128_10);
BENCHMARK(BM_Numpy_256_128_10)->UseManualTime()->Iterations(1);
VORN_RATIO("BM_Genann_2_4_1", "BM_Numpy_2_4_1/iterations:1/manual_time");
VORN_RATIO("BM_Genann_16_32_32_4", "BM_Numpy_16_32_32_4/iterations:1/manual_time");
VORN_RATIO("BM_Genann_256_128_10", "BM_Numpy_256_128_10/iterations:1/manual_time");
