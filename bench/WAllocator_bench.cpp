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

template <void* (*Alloc)(uint32_t), void (*Free)(void*)>
struct LiveBlocks {  // only one set at a time: two would overflow the tracker
    void* blocks[kLive];
    LiveBlocks() { for (int i = 0; i < kLive; i++) blocks[i] = Alloc(kSizes[i % kSizes.size()]); }
    ~LiveBlocks() { for (void* b : blocks) Free(b); }
};

// One block allocated and released again while kLive others stay live.
template <void* (*Alloc)(uint32_t), void (*Free)(void*)>
void Pair(benchmark::State& state) {
    LiveBlocks<Alloc, Free> live;
    int k = 0;
    for (auto _ : state) {
        void* block = Alloc(kSizes[k++ & 63]);
        benchmark::DoNotOptimize(block);
        Free(block);
    }
}

// The oldest of kLive blocks replaced by a new one on every iteration, so the
// tracker's table is reached at scattered slots.
template <void* (*Alloc)(uint32_t), void (*Free)(void*)>
void Churn(benchmark::State& state) {
    LiveBlocks<Alloc, Free> live;
    int k = 0;
    for (auto _ : state) {
        Free(live.blocks[k]);
        live.blocks[k] = Alloc(kSizes[k % kSizes.size()]);
        benchmark::DoNotOptimize(live.blocks[k]);
        if (++k == kLive) k = 0;
    }
}

void* Malloc(uint32_t size) { return std::malloc(size); }

BENCHMARK(Pair<WAllocator_Alloc, WAllocator_Free>)->Name("BM_WAllocator_Pair");
BENCHMARK(Pair<Malloc, std::free>)->Name("BM_malloc_Pair");
BENCHMARK(Churn<WAllocator_Alloc, WAllocator_Free>)->Name("BM_WAllocator_Churn");
BENCHMARK(Churn<Malloc, std::free>)->Name("BM_malloc_Churn");
VORN_RATIO("BM_WAllocator_Pair", "BM_malloc_Pair");
VORN_RATIO("BM_WAllocator_Churn", "BM_malloc_Churn");

}  // namespace
