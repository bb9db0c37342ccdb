// A tracked allocation and release with many blocks live (1,000, 16,384 and
// 1,000,000), against plain malloc and free doing the same.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "Libs/WAllocator.h"
#include "Ratio.h"

namespace {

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
struct LiveBlocks {
    std::vector<void*> blocks;
    explicit LiveBlocks(size_t n) : blocks(n)
    {
        for (size_t i = 0; i < n; i++)
            blocks[i] = Alloc(kSizes[i % kSizes.size()]);
    }
    ~LiveBlocks()
    {
        for (void* b : blocks)
            Free(b);
    }
};

// One block allocated and released again while range(0) others stay live.
template <void* (*Alloc)(uint32_t), void (*Free)(void*)>
void Pair(benchmark::State& state)
{
    LiveBlocks<Alloc, Free> live(state.range(0));
    int k = 0;
    for (auto _ : state) {
        void* block = Alloc(kSizes[k++ & 63]);
        benchmark::DoNotOptimize(block);
        Free(block);
    }
}

// The oldest of range(0) blocks replaced by a new one on every iteration, so
// the tracker's table is reached at scattered slots.
template <void* (*Alloc)(uint32_t), void (*Free)(void*)>
void Churn(benchmark::State& state)
{
    LiveBlocks<Alloc, Free> live(state.range(0));
    size_t k = 0;
    for (auto _ : state) {
        Free(live.blocks[k]);
        live.blocks[k] = Alloc(kSizes[k % kSizes.size()]);
        benchmark::DoNotOptimize(live.blocks[k]);
        if (++k == live.blocks.size())
            k = 0;
    }
}

void* Malloc(uint32_t size) { return std::malloc(size); }

BENCHMARK(Pair<WAllocator_Alloc, WAllocator_Free>)->Name("BM_WAllocator_Pair")->Arg(1000)->Arg(16384)->Arg(1000000);
BENCHMARK(Pair<Malloc, std::free>)->Name("BM_malloc_Pair")->Arg(1000)->Arg(16384)->Arg(1000000);
BENCHMARK(Churn<WAllocator_Alloc, WAllocator_Free>)->Name("BM_WAllocator_Churn")->Arg(10000)->Arg(1000000);
BENCHMARK(Churn<Malloc, std::free>)->Name("BM_malloc_Churn")->Arg(10000)->Arg(1000000);
VORN_RATIO("BM_WAllocator_Pair/1000", "BM_malloc_Pair/1000");
VORN_RATIO("BM_WAllocator_Pair/16384", "BM_malloc_Pair/16384");
VORN_RATIO("BM_WAllocator_Pair/1000000", "BM_malloc_Pair/1000000");
VORN_RATIO("BM_WAllocator_Churn/10000", "BM_malloc_Churn/10000");
VORN_RATIO("BM_WAllocator_Churn/1000000", "BM_malloc_Churn/1000000");

}  // namespace
