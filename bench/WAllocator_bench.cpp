// A tracked allocation and release with 10,000 blocks live, against plain
// malloc and free doing the same.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>

#include "Libs/WAllocator.h"
#include "Ratio.h"

namespace {

constexpr int kLive = 10000;

// Mixed small sizes, as strings, list nodes and buffers ask for them.
const std::array<uint32_t, 64> kSizes = [] {
    std::array<uint32_t, 64> sizes{};
    uint32_t x = 12345;
    for (uint32_t& s : sizes) {
        x = x * 1103515245u + 12345u;
        s = 16 + (x >> 16) % 240;
    }
    return sizes;
}();

// Replaces the oldest of kLive blocks by a new one on every iteration.
template <void* (*Alloc)(uint32_t), void (*Free)(void*)>
void AllocFreePair(benchmark::State& state) {
    static void* blocks[kLive];
    for (int i = 0; i < kLive; i++) blocks[i] = Alloc(kSizes[i % kSizes.size()]);
    int k = 0;
    for (auto _ : state) {
        Free(blocks[k]);
        blocks[k] = Alloc(kSizes[k % kSizes.size()]);
        benchmark::DoNotOptimize(blocks[k]);
        if (++k == kLive) k = 0;
    }
    for (void* b : blocks) Free(b);
}

void* Malloc(uint32_t size) { return std::malloc(size); }

void BM_WAllocator(benchmark::State& state) { AllocFreePair<WAllocator_Alloc, WAllocator_Free>(state); }
void BM_malloc(benchmark::State& state) { AllocFreePair<Malloc, std::free>(state); }
BENCHMARK(BM_WAllocator);
BENCHMARK(BM_malloc);
VORN_RATIO("BM_WAllocator", "BM_malloc");

}  // namespace
