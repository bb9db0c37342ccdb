#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "Libs/wHeap.h"

namespace {

constexpr int32_t kWhole = 1048544;  // the first block: everything between margin and end marker

uint32_t BlockSize(const void* user)
{
    return reinterpret_cast<const wHeap_Block*>(static_cast<const uint8_t*>(user) - wHeap_STRUCT_SIZE)->size &
           0x7FFFFFFFu;
}

// The free list as (address, size) pairs, lowest first.
std::map<uintptr_t, uint32_t> FreeList()
{
    std::map<uintptr_t, uint32_t> list;
    for (const wHeap_Block* b = wHeap_Start.next; b != wHeap_pxEnd; b = b->next)
        list[reinterpret_cast<uintptr_t>(b)] = b->size;
    return list;
}

// Every test starts from a heap never set up, as a fresh program's is, so
// the tests hold in any order and all in one process.
struct wHeap : ::testing::Test {
    void SetUp() override
    {
        wHeap_pxEnd = nullptr;
        wHeap_Start = wHeap_Block{};
        wHeap_FreeBytesRemaining = wHeap_TotalHeapSize;
    }
};

}  // namespace

TEST_F(wHeap, SetUpAllocationAndReleaseAsCounted)
{
    EXPECT_EQ(wHeap_GetFreeHeapSize(), 1048568);  // before set-up: the usable size
    EXPECT_EQ(wHeap_Alloc(0), nullptr);           // sets the heap up
    EXPECT_EQ(wHeap_GetFreeHeapSize(), kWhole);
    void* p = wHeap_Alloc(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_EQ(BlockSize(p), 32u);
    EXPECT_EQ(wHeap_GetFreeHeapSize(), 1048512);
    EXPECT_EQ(wHeap_Free(p), 0);
    EXPECT_EQ(wHeap_GetFreeHeapSize(), kWhole);
    EXPECT_EQ(FreeList().size(), 1u);

    EXPECT_EQ(wHeap_Alloc(1048544), nullptr);  // wanted 1048568
    EXPECT_EQ(wHeap_Alloc(-5), nullptr);
    EXPECT_EQ(wHeap_Alloc(INT32_MAX), nullptr);
    void* all = wHeap_Alloc(1048520);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(wHeap_GetFreeHeapSize(), 0);
    EXPECT_EQ(wHeap_Alloc(1), nullptr);
    EXPECT_EQ(wHeap_Free(all), 0);

    // A remainder of 48 bytes stays with the block; one of 56 is split off.
    struct Case {
        int32_t size;
        uint32_t block;
        int32_t left;
    };
    for (const Case& c : {Case{kWhole - 24 - 48, kWhole, 0}, Case{kWhole - 24 - 56, kWhole - 56, 56}}) {
        SCOPED_TRACE(c.size);
        void* b = wHeap_Alloc(c.size);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(BlockSize(b), c.block);
        EXPECT_EQ(wHeap_GetFreeHeapSize(), c.left);
        EXPECT_EQ(wHeap_Free(b), 0);
    }
    EXPECT_EQ(wHeap_GetFreeHeapSize(), kWhole);
}

TEST_F(wHeap, NeighboursMergeInEveryOrder)
{
    int order[3] = {0, 1, 2};
    do {
        void* b[4];
        for (void*& p : b)
            p = wHeap_Alloc(100);
        for (int i : order)
            EXPECT_EQ(wHeap_Free(b[i]), 0);
        EXPECT_EQ(FreeList().size(), 2u);  // the three merged, and the rest behind the fourth
        EXPECT_EQ(wHeap_Free(b[3]), 0);
        EXPECT_EQ(FreeList().size(), 1u);
        EXPECT_EQ(wHeap_GetFreeHeapSize(), kWhole);
    } while (std::next_permutation(order, order + 3));
}

TEST_F(wHeap, BadReleasesChangeNothing)
{
    void* a = wHeap_Alloc(64);
    void* b = wHeap_Alloc(64);
    int local = 0;
    const int32_t before = wHeap_GetFreeHeapSize();
    EXPECT_EQ(wHeap_Free(nullptr), 1);
    EXPECT_EQ(wHeap_Free(&local), -1);                        // not from the heap
    EXPECT_EQ(wHeap_Free(static_cast<uint8_t*>(a) + 8), -1);  // inside a block
    EXPECT_EQ(wHeap_GetFreeHeapSize(), before);
    EXPECT_EQ(wHeap_Free(a), 0);
    EXPECT_EQ(wHeap_Free(a), -1);  // twice
    EXPECT_EQ(wHeap_GetFreeHeapSize(), before + 88);
    EXPECT_EQ(wHeap_Free(b), 0);
    EXPECT_EQ(wHeap_Free(b), -1);  // twice, after merging
    EXPECT_EQ(wHeap_GetFreeHeapSize(), kWhole);
    EXPECT_EQ(FreeList().size(), 1u);

    // Bytes inside a live block that read like the header of a block handed out are no block.
    auto* live = static_cast<uint8_t*>(wHeap_Alloc(1000));
    ASSERT_NE(live, nullptr);
    const wHeap_Block forged{nullptr, 0x80000000u | 208};
    memcpy(live + 200, &forged, sizeof forged);
    EXPECT_EQ(wHeap_Free(live + 200 + wHeap_STRUCT_SIZE), -1);
    auto* next = static_cast<uint8_t*>(wHeap_Alloc(200));
    EXPECT_TRUE(next >= live + 1000 || next + 200 <= live) << "inside the live block";
    EXPECT_EQ(wHeap_Free(next), 0);
    EXPECT_EQ(wHeap_Free(live), 0);
    EXPECT_EQ(wHeap_GetFreeHeapSize(), kWhole);
}

TEST_F(wHeap, ExhaustionThenEverythingReturns)
{
    std::vector<void*> blocks;
    while (void* p = wHeap_Alloc(1000))
        blocks.push_back(p);
    EXPECT_EQ(blocks.size(), static_cast<size_t>(kWhole / 1024));  // 1000 + 24 is a multiple of 8
    EXPECT_LT(wHeap_GetFreeHeapSize(), 1024);
    for (size_t i = 0; i < blocks.size(); i += 2)
        EXPECT_EQ(wHeap_Free(blocks[i]), 0);
    EXPECT_EQ(wHeap_Alloc(2000), nullptr);  // plenty free, but no two neighbours
    for (size_t i = 1; i < blocks.size(); i += 2)
        EXPECT_EQ(wHeap_Free(blocks[i]), 0);
    EXPECT_EQ(FreeList().size(), 1u);
    EXPECT_EQ(wHeap_GetFreeHeapSize(), kWhole);
}

// Random allocations and releases against a model free list kept by the
// rules (first fit by address, split above 48 bytes, merge with neighbours):
// the free lists agree after every step, live blocks never overlap and their
// bytes stay untouched, and no byte is lost.
TEST_F(wHeap, AgreesWithAModelOverRandomSequences)
{
    wHeap_Free(wHeap_Alloc(1));
    std::map<uintptr_t, uint32_t> model = FreeList();
    std::map<uintptr_t, uint32_t> live;  // block address -> size
    std::mt19937 rng(11);
    for (int step = 0; step < 10000; step++) {
        SCOPED_TRACE(step);
        if (live.empty() || rng() % 100 < 55) {
            const int32_t size = rng() % 8 == 0 ? 1 + rng() % 60000 : 1 + rng() % 700;
            const uint32_t wanted = (size + 24 + 7) & ~7u;
            auto fit = model.begin();
            while (fit != model.end() && fit->second < wanted)
                ++fit;
            void* p = wHeap_Alloc(size);
            if (fit == model.end()) {
                ASSERT_EQ(p, nullptr);
                continue;
            }
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p), fit->first + 24);
            const auto [at, free_size] = *fit;
            model.erase(fit);
            const uint32_t taken = free_size - wanted > 48 ? wanted : free_size;
            if (taken != free_size)
                model[at + taken] = free_size - taken;
            live[at] = taken;
            std::memset(p, static_cast<int>(at >> 3), taken - 24);
        } else {
            auto victim = std::next(live.begin(), rng() % live.size());
            auto [at, size] = *victim;
            live.erase(victim);
            auto* user = reinterpret_cast<uint8_t*>(at + 24);
            for (uint32_t i = 0; i < size - 24; i++)
                ASSERT_EQ(user[i], static_cast<uint8_t>(at >> 3));
            ASSERT_EQ(wHeap_Free(user), 0);
            auto next = model.lower_bound(at);
            if (next != model.end() && at + size == next->first) {
                size += next->second;
                model.erase(next);
            }
            auto before = model.lower_bound(at);
            if (before != model.begin() && std::prev(before)->first + std::prev(before)->second == at)
                std::prev(before)->second += size;
            else
                model[at] = size;
        }
        ASSERT_EQ(FreeList(), model);
        int64_t free_bytes = 0;
        for (auto [at, size] : model)
            free_bytes += size;
        int64_t used = 0;
        uintptr_t end = 0;
        for (auto [at, size] : live) {
            ASSERT_GE(at, end);  // no overlap
            end = at + size;
            used += size;
            ASSERT_EQ(BlockSize(reinterpret_cast<void*>(at + 24)), size);
        }
        ASSERT_EQ(wHeap_GetFreeHeapSize(), free_bytes);
        ASSERT_EQ(free_bytes + used, kWhole);
    }
    for (auto [at, size] : live)
        EXPECT_EQ(wHeap_Free(reinterpret_cast<void*>(at + 24)), 0);
    EXPECT_EQ(FreeList().size(), 1u);
    EXPECT_EQ(wHeap_GetFreeHeapSize(), kWhole);
}

TEST(Trapezoidal, HandWorkedSeries)
{
    struct Case {
        std::vector<float> values;
        int first, count;
        float sum;
    };
    const Case cases[] = {
        {{1, -2, 3}, 0, 3, 4.0f},  // (1 + 2) / 2 + (2 + 3) / 2
        {{1, -2, 3}, 1, 3, 2.5f},
        {{0, 1, 2, 3, 4}, 0, 5, 8.0f},
        {{0, 1, 2, 3, 4}, 0, 3, 2.0f},  // count limits the steps
        {{-1, -1, -1, -1}, 0, 4, 3.0f},
        {{5, 7}, 1, 2, 0.0f},  // first >= count - 1
        {{5}, 0, 1, 0.0f},
        {{0.1f, 0.2f}, 0, 2, static_cast<float>(0.5 * (double{0.1f} + double{0.2f}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.size());
        EXPECT_EQ(trapezoidal(c.values.data(), c.first, c.count), c.sum);
    }
}
