/*
 * Checks the allocation functions and the leak tracker behind them. An allocation is charged to a
 * stack record and entered in a hash table of live pointers; a release looks the pointer up, takes
 * its size off the record and wipes the record once nothing is outstanding. Some tests go through
 * real blocks, others feed made-up addresses to LeakTracker_OnAlloc and LeakTracker_OnFree to
 * steer the table. Tables and counters are global, so the fixture initialises them before each of
 * its tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "Libs/WAllocator.h"
#include "support/Support.h"

namespace {

constexpr uint32_t kSharedHash = 0x811C9DC5u;  // FNV basis: the hash of an empty backtrace

// A snapshot of the global counters that one comparison can check. The brace values in the tests
// follow this order: {3, 3, 0, 0, 0, 3, 1} means three allocations, three releases, three failed
// backtraces and one recycled record.
struct Counters {
    uint32_t allocs, frees, unmatched, stack_overflows, ptr_overflows, bt_failures, recycled;
    bool operator==(const Counters&) const = default;
};

// The order here has to match the members of Counters, since the values are assigned by position.
Counters Now()
{
    return {g_total_allocs,  g_total_frees, g_unmatched_frees, g_stack_overflows,
            g_ptr_overflows, g_bt_failures, g_stacks_recycled};
}

// Every test starts from empty tables.
class Tracker : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Initialising prints a line, which is caught here to keep it out of the test output.
        vt::CaptureStdout quiet;
        LeakTracker_Init();
    }
    // A test may end early while the failing source is installed; the next one must not inherit
    // it.
    void TearDown() override { WAllocator_SetSource(nullptr); }
    // Backtraces are empty in these tests, so all allocations have the same hash and are charged
    // to the first record. The reference is writable, and one test uses that to bring record and
    // entries out of step.
    static LeakTracker_Stack& Record0() { return LeakTracker_GetStacks()[0]; }
    // Walks the whole table instead of using the hash, so the answer does not depend on the lookup
    // under test.
    static bool InTable(const void* p)
    {
        const LeakTracker_Ptr* ptrs = LeakTracker_GetPtrs();
        for (uint32_t i = 0; i < LeakTracker_GetPtrCapacity(); i++)
            if (ptrs[i].address == p)
                return true;
        return false;
    }
    static int Entries()
    {
        int n = 0;
        for (uint32_t i = 0; i < LeakTracker_GetPtrCapacity(); i++)
            n += LeakTracker_GetPtrs()[i].address != nullptr;
        return n;
    }
};

// Makes a pointer from a number. It serves only as a key for the tracker and must not be read
// through or passed to a function that frees memory.
void* Synthetic(uintptr_t address) { return reinterpret_cast<void*>(address); }

void* FailMalloc(size_t) { return nullptr; }
void* FailRealloc(void*, size_t) { return nullptr; }
// Plays a system without free memory, both for the blocks themselves and for the larger pointer
// table the tracker asks for when it grows.
constexpr WAllocator_Source kFailing = {FailMalloc, FailRealloc};

TEST_F(Tracker, FirstAllocationInitialisesBeforeCounting)
{
    vt::FakeClock clock;
    vt::CaptureStdout out;
    // The fixture has already initialised the tracker, so it is shut down again and its report is
    // dropped from the captured text.
    LeakTracker_Dispose();
    out.Take();
    EXPECT_FALSE(LeakTracker_IsInitialized());
    void* p = WAllocator_Alloc(10);
    EXPECT_EQ(
        out.Take(),
        "2026-01-01 00:00:00: [LeakTracker] Initialized (stacks=2048, ptr_table=16384, bt_depth=16, static)\n\r\n");
    EXPECT_TRUE(LeakTracker_IsInitialized());
    // Initialising clears the counters. Had the allocation been counted first, this would read 0.
    EXPECT_EQ(g_total_allocs, 1u);
    WAllocator_Free(p);
}

TEST_F(Tracker, CounterWalkThrough)
{
    void* blocks[3];
    const uint32_t sizes[3] = {10, 20, 30};
    for (int i = 0; i < 3; i++)
        blocks[i] = WAllocator_Alloc(sizes[i]);
    // Each allocation also counts as a failed backtrace, hence the 3 in the sixth place.
    EXPECT_EQ(Now(), (Counters{3, 0, 0, 0, 0, 3, 0}));
    EXPECT_EQ(Record0().hash, kSharedHash);
    EXPECT_EQ(Record0().allocs, 3u);
    EXPECT_EQ(Record0().outstanding, 3);
    EXPECT_EQ(Record0().outstanding_bytes, 60u);
    EXPECT_EQ(Record0().peak_bytes, 60u);
    EXPECT_EQ(Record0().depth, 0);

    WAllocator_Free(blocks[2]);
    EXPECT_EQ(Record0().frees, 1u);
    // 60 bytes less the block of 30 leaves 30, while the peak keeps its highest value.
    EXPECT_EQ(Record0().outstanding_bytes, 30u);
    EXPECT_EQ(Record0().peak_bytes, 60u);
    WAllocator_Free(blocks[0]);
    WAllocator_Free(blocks[1]);
    // The last release wipes the record and frees it for the next stack.
    EXPECT_EQ(Now(), (Counters{3, 3, 0, 0, 0, 3, 1}));
    const LeakTracker_Stack zero{};
    EXPECT_EQ(std::memcmp(&Record0(), &zero, sizeof zero), 0);

    // The wiped record counts as free, so the same hash takes index 0 again with fresh counts, and
    // index 1 stays unused.
    void* again = WAllocator_Alloc(5);
    EXPECT_EQ(Record0().hash, kSharedHash);
    EXPECT_EQ(Record0().allocs, 1u);
    EXPECT_EQ(LeakTracker_GetStacks()[1].hash, 0u);

    // NULL and foreign blocks.
    const Counters before = Now();
    WAllocator_Free(nullptr);
    EXPECT_EQ(Now(), before);
    void* foreign = malloc(8);
    WAllocator_Free(foreign);
    Counters expected = before;
    // A block the tracker does not know still counts as a release call, but no record is charged
    // for it.
    expected.frees++;
    expected.unmatched++;
    EXPECT_EQ(Now(), expected);
    EXPECT_EQ(Record0().outstanding, 1);
    WAllocator_Free(again);
}

TEST_F(Tracker, FailedAllocationChangesNothing)
{
    const Counters before = Now();
    WAllocator_SetSource(&kFailing);
    // Counting comes after the memory has been obtained: a null result does not even raise the
    // number of allocations.
    EXPECT_EQ(WAllocator_Alloc(16), nullptr);
    EXPECT_EQ(WAllocator_Calloc(16), nullptr);
    EXPECT_EQ(Now(), before);
}

TEST_F(Tracker, OutstandingBytesNeverGoBelowZero)
{
    void* a = WAllocator_Alloc(100);
    void* b = WAllocator_Alloc(100);
    // Both entries say 100 bytes, the record now only 50. Subtracting 100 from an unsigned 50
    // would wrap to a huge number, so the result has to stop at 0.
    Record0().outstanding_bytes = 50;  // records and entries out of step
    WAllocator_Free(a);
    EXPECT_EQ(Record0().outstanding_bytes, 0u);
    EXPECT_EQ(Record0().outstanding, 1);  // still one block out: not wiped
    WAllocator_Free(b);
    // The number of outstanding blocks decides about wiping, not the bytes: these were 0 after the
    // first release, yet the record stayed until the second.
    EXPECT_EQ(Record0().hash, 0u);
    EXPECT_EQ(g_stacks_recycled, 1u);
}

// At the starting table size (a test before may have grown it).
TEST_F(Tracker, SlotsOfHandComputedVectors)
{
    struct Case {
        uintptr_t address;
        uint32_t slot;
    };
    // These slots hold for 16384 entries, that is 0 to 0x3FFF. In a grown table the same addresses
    // may fall elsewhere.
    const Case cases[] = {
        {0x1000, 0x2200},     {0x1007, 0x2200},          // only the low 3 bits differ: same slot
        {0x1008, 0x1BB1},                                // 8 bytes on: another slot
        {0x12345678, 0x101F}, {0x7F0000001230, 0x2866},  // only the low 32 bits count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(lt_ptr_index(Synthetic(c.address)), c.slot);
    }
}

TEST(LeakTrackerHash, EmptyBacktraceIsTheBasisAndZeroBecomesOne)
{
    EXPECT_EQ(lt_hash_backtrace(nullptr, 0), kSharedHash);
    // FNV-1a of the bytes 01 00 00 00, fed lowest byte first.
    const uint32_t one = 1;
    // FNV-1a worked out step by step: XOR with the byte, then multiply modulo 2^32.
    uint32_t h = 0x811C9DC5u;
    for (uint8_t byte : {1, 0, 0, 0})
        h = (h ^ byte) * 0x01000193u;
    EXPECT_EQ(lt_hash_backtrace(&one, 1), h);
}

// A and B share a slot, so B sits one entry after A. Clearing A must not hide
// B: its release is matched and no stale entry stays behind.
TEST_F(Tracker, EntryBehindAClearedOneStaysReachable)
{
    struct Case {
        const char* name;
        uintptr_t a, b;
    };
    uintptr_t last_slot = 0;  // an address whose slot is the table's last, so B wraps to 0
    // Tries multiples of 8 until one falls into the last slot. The address one higher differs only
    // in the low three bits and shares that slot, so its entry has to continue at index 0.
    for (uintptr_t x = 8; !last_slot; x += 8)
        if (lt_ptr_index(Synthetic(x)) == LeakTracker_GetPtrCapacity() - 1)
            last_slot = x;
    const Case cases[] = {{"same slot", 0x1000, 0x1001}, {"wrapping", last_slot, last_slot + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeakTracker_OnAlloc(Synthetic(c.a), 1);
        LeakTracker_OnAlloc(Synthetic(c.b), 2);
        const uint32_t s = lt_ptr_index(Synthetic(c.a));
        // A taken slot sends the new entry to the next one, with the index wrapping at the end of
        // the table.
        EXPECT_EQ(LeakTracker_GetPtrs()[(s + 1) % LeakTracker_GetPtrCapacity()].address, Synthetic(c.b));
        // This opens a hole exactly where the search for B begins. Unless B moves back into it,
        // the search ends at the hole and the release below counts as unmatched.
        LeakTracker_OnFree(Synthetic(c.a));
        LeakTracker_OnFree(Synthetic(c.b));
        EXPECT_EQ(g_unmatched_frees, 0u);
        EXPECT_EQ(Entries(), 0);
    }
}

// An entry that is at home must not be shifted into a hole before its slot.
TEST_F(Tracker, EntryAtItsOwnSlotIsNotShifted)
{
    void* a = Synthetic(0x1000);  // slot 0x2200
    uintptr_t x = 8;
    // Finds an address whose own slot is directly behind that of a.
    while (lt_ptr_index(Synthetic(x)) != 0x2201)
        x += 8;  // home in the next slot
    LeakTracker_OnAlloc(a, 1);
    LeakTracker_OnAlloc(Synthetic(x), 1);
    LeakTracker_OnFree(a);
    // Moved back to 0x2200, the entry would lie before the slot where its search starts and would
    // not be found again.
    EXPECT_EQ(LeakTracker_GetPtrs()[0x2201].address, Synthetic(x));
    EXPECT_EQ(LeakTracker_GetPtrs()[0x2200].address, nullptr);
    LeakTracker_OnFree(Synthetic(x));
    EXPECT_EQ(g_unmatched_frees, 0u);
}

// Far more live blocks than the starting size: all recorded and matched.
TEST_F(Tracker, PointerTableGrowsWithTheLiveBlocks)
{
    constexpr uintptr_t kBlocks = 300000;
    // The addresses are the multiples of 16 from 16 on, so 8 is not among them and can serve below
    // as an address never registered.
    for (uintptr_t i = 1; i <= kBlocks; i++)
        LeakTracker_OnAlloc(Synthetic(i * 16), 1);
    // Three quarters of 2^18 is 196608, too few for 300000 blocks; three quarters of 2^19 is
    // 393216, which is enough. From 16384 that takes five doublings.
    EXPECT_EQ(LeakTracker_GetPtrCapacity(), 1u << 19);  // doubled each time it passed three quarters full
    EXPECT_EQ(Entries(), static_cast<int>(kBlocks));
    EXPECT_EQ(Record0().outstanding, static_cast<int>(kBlocks));
    LeakTracker_OnFree(Synthetic(8));  // never allocated
    EXPECT_EQ(g_unmatched_frees, 1u);
    for (uintptr_t i = kBlocks; i >= 1; i--)
        LeakTracker_OnFree(Synthetic(i * 16));
    // The releases include the unknown address, hence one more than the blocks. A single record
    // was charged throughout, so only one is recycled.
    EXPECT_EQ(Now(), (Counters{kBlocks, kBlocks + 1, 1, 0, 0, kBlocks, 1}));
    EXPECT_EQ(Entries(), 0);
    LeakTracker_Init();  // back to the starting table
    EXPECT_EQ(LeakTracker_GetPtrCapacity(), static_cast<uint32_t>(LEAKTRACKER_MAX_PTRS));
}

// Without memory to grow, the table fills up, and blocks beyond it count as
// overflows and their releases as unmatched.
TEST_F(Tracker, PointerTableWithoutMemoryOverflowsAndEmptiesCleanly)
{
    WAllocator_SetSource(&kFailing);
    // Exactly as many addresses as the table has entries, so it ends up full without an overflow.
    for (uintptr_t i = 1; i <= LEAKTRACKER_MAX_PTRS; i++)
        LeakTracker_OnAlloc(Synthetic(i * 8), 1);
    EXPECT_EQ(g_ptr_overflows, 0u);
    EXPECT_EQ(LeakTracker_GetPtrCapacity(), static_cast<uint32_t>(LEAKTRACKER_MAX_PTRS));
    void* extra = Synthetic((LEAKTRACKER_MAX_PTRS + 1) * 8);
    LeakTracker_OnAlloc(extra, 1);
    EXPECT_EQ(g_ptr_overflows, 1u);
    EXPECT_EQ(Record0().outstanding, LEAKTRACKER_MAX_PTRS + 1);  // charged though not registered
    // A full table has no empty entry to end the search, so the search must stop after one round.
    LeakTracker_OnFree(extra);
    EXPECT_EQ(g_unmatched_frees, 1u);
    for (uintptr_t i = LEAKTRACKER_MAX_PTRS; i >= 1; i--)
        LeakTracker_OnFree(Synthetic(i * 8));
    // Still the one from the extra block: the registered ones were all found, although the table
    // had no gap when the releases began.
    EXPECT_EQ(g_unmatched_frees, 1u);
    EXPECT_EQ(Entries(), 0);
}

// Random registrations and releases in a crowded address range, checked
// against a set: every release of a live block must be matched.
TEST_F(Tracker, PointerTableAgreesWithAModel)
{
    // The fixed seed repeats the same steps, so the step number in a failure can be reached again.
    std::mt19937 rng(7);
    std::set<uintptr_t> live;
    for (int step = 0; step < 200000; step++) {
        // 24000 groups of 8 addresses, with a group sharing one slot, make collisions and long
        // runs frequent. The lowest address is 8, so null does not occur.
        const uintptr_t address = 8 + (rng() % 24000) * 8 + (rng() % 8);
        if (live.count(address)) {
            LeakTracker_OnFree(Synthetic(address));
            live.erase(address);
        } else if (live.size() < 15000) {
            // The limit is above 12288, three quarters of the starting table, so the run also
            // covers growth. At the limit, a new address is simply skipped.
            LeakTracker_OnAlloc(Synthetic(address), 1);
            live.insert(address);
        }
        ASSERT_EQ(g_unmatched_frees, 0u) << "step " << step;
    }
    EXPECT_EQ(Entries(), static_cast<int>(live.size()));
    for (uintptr_t address : live)
        LeakTracker_OnFree(Synthetic(address));
    EXPECT_EQ(g_unmatched_frees, 0u);
    EXPECT_EQ(Entries(), 0);
    EXPECT_EQ(Record0().hash, 0u);
}

TEST_F(Tracker, ReallocGrowsOnly)
{
    auto* block = static_cast<char*>(WAllocator_Alloc(4));
    std::memcpy(block, "abcd", 4);
    void* p = block;
    // Old and new size are taken as the caller states them. When the new size is not larger, the
    // call returns 0 and leaves block and pointer alone, even though this block has only 4 bytes.
    EXPECT_EQ(WAllocator_Realloc(&p, 8, 8), 0);
    EXPECT_EQ(WAllocator_Realloc(&p, 9, 8), 0);
    EXPECT_EQ(p, block);

    WAllocator_SetSource(&kFailing);
    const Counters before = Now();
    // On failure the caller's pointer still names the old block, which stays valid and recorded;
    // losing it here would be a leak.
    EXPECT_EQ(WAllocator_Realloc(&p, 4, 64), -1);
    EXPECT_EQ(p, block);
    EXPECT_EQ(Now(), before);
    WAllocator_SetSource(nullptr);

    EXPECT_EQ(WAllocator_Realloc(&p, 4, 64), 0);
    EXPECT_NE(p, block);
    EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
    EXPECT_FALSE(InTable(block));
    EXPECT_TRUE(InTable(p));
    // The new size alone: the 4 bytes of the old block have been taken off, otherwise this would
    // be 68.
    EXPECT_EQ(Record0().outstanding_bytes, 64u);
    WAllocator_Free(p);
    EXPECT_EQ(g_unmatched_frees, 0u);
}

TEST_F(Tracker, CallocRefusesOversizedProducts)
{
    struct Case {
        // Kept in 64 bits so that the products compared below cannot wrap; the call itself
        // receives 32-bit values.
        uint64_t count, size;
        bool ok;
    };
    const Case cases[] = {
        {3, 5, true},
        {0x10000, 0x10000, false},  // 2^32 would wrap to 0 in 32 bits
        {0x10001, 0x10000, false},  // would wrap to 64 KiB
        {0xFFFFFFFF, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const uint64_t outstanding = Record0().outstanding_bytes;
        auto* p = static_cast<uint8_t*>(wCalloc(static_cast<uint32_t>(c.count), static_cast<uint32_t>(c.size)));
        if (!c.ok) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(Record0().outstanding_bytes, outstanding);
        } else {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(Record0().outstanding_bytes, outstanding + c.count * c.size);
            for (uint64_t i = 0; i < c.count * c.size; i++)
                EXPECT_EQ(p[i], 0);
        }
        // For the refused cases this is a release of null, which the tracker ignores.
        wFree(p);
    }
    EXPECT_EQ(wAlloc(1ull << 32), nullptr);
    // The table keeps 32-bit sizes: larger requests are refused, not recorded short.
    EXPECT_EQ(lt_malloc(1ull << 32), nullptr);
    EXPECT_EQ(lt_calloc(1ull << 16, 1ull << 16), nullptr);
    void* q = lt_malloc(16);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(lt_realloc(q, 1ull << 32), nullptr);  // q stays valid and recorded
    EXPECT_EQ(Record0().outstanding, 1);
    lt_free(q);
    EXPECT_EQ(g_unmatched_frees, 0u);
}

TEST_F(Tracker, SystemReallocKeepsTheRecordsRight)
{
    auto* p = static_cast<char*>(wRealloc(nullptr, 8));  // as an allocation
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "12345678", 8);
    EXPECT_EQ(Record0().outstanding, 1);

    WAllocator_SetSource(&kFailing);
    EXPECT_EQ(wRealloc(p, 1 << 20), nullptr);
    EXPECT_TRUE(InTable(p));  // still live, still recorded
    WAllocator_SetSource(nullptr);

    auto* q = static_cast<char*>(wRealloc(p, 1 << 20));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "12345678", 8), 0);
    // Whether the block moved or grew in place, it must stay one allocation: one entry, under the
    // current address and with the new size.
    EXPECT_EQ(Record0().outstanding, 1);
    EXPECT_EQ(Record0().outstanding_bytes, 1u << 20);
    EXPECT_EQ(Entries(), 1);
    EXPECT_TRUE(InTable(q));

    EXPECT_EQ(wRealloc(q, 0), nullptr);  // frees the block
    EXPECT_EQ(Entries(), 0);
    EXPECT_EQ(Record0().hash, 0u);
    EXPECT_EQ(g_unmatched_frees, 0u);
}

// Builds the expected output: each text gets the fake clock's time stamp in front and "\r\n"
// behind. The texts bring a "\n" of their own, so the printed lines end in both.
std::string Lines(std::initializer_list<const char*> texts)
{
    std::string out;
    for (const char* t : texts)
        out += std::string("2026-01-01 00:00:00: ") + t + "\r\n";
    return out;
}

TEST_F(Tracker, DumpsPrintStatisticsAndCandidates)
{
    vt::FakeClock clock;
    void* a = WAllocator_Alloc(100);
    void* b = WAllocator_Alloc(28);
    void* c = WAllocator_Alloc(1);
    // Leaves 100 + 28 = 128 bytes outstanding, while the peak of 129 still includes this byte.
    WAllocator_Free(c);
    void* foreign = malloc(4);
    // Raises the total to two releases, but the record's own count stays at 1 because the block is
    // unknown.
    WAllocator_Free(foreign);

    vt::CaptureStdout out;
    LeakTracker_DumpTop(0);
    EXPECT_EQ(out.Take(), "");
    // Shutting down prints the statistics and the list of candidates, then leaves the tracker
    // uninitialised.
    LeakTracker_Dispose();
    EXPECT_EQ(out.Take(), Lines({
                              "\n[LeakTracker] ═══════════════════════════════════\n",
                              "[LeakTracker] FINAL LEAK REPORT\n",
                              "[LeakTracker] ═══════════════════════════════════\n",
                              "\n[LeakTracker] ── Statistics ──\n",
                              "  Total alloc calls:    3\n",
                              "  Total free calls:     2\n",
                              "  Unmatched frees:      1\n",
                              "  Stack table overflows: 0 / 2048\n",
                              "  Ptr table overflows:  0 / 16384\n",
                              "  Backtrace failures:   3\n",
                              "  Stacks recycled:      0\n",
                              "  Active stack entries: 1 / 2048\n",
                              "  Estimated leaked:     128 bytes\n",
                              "\n[LeakTracker] ── Top 20 leak candidates (by outstanding count) ──\n",
                              "\n── Leak #1 ─────────────────────────────────\n",
                              "  Hash:         0x811c9dc5\n",
                              "  Outstanding:  2 allocations, 128 bytes\n",
                              "  Peak bytes:   129\n",
                              "  Total alloc:  3    Total free: 1\n",
                              "  Backtrace:    (not available)\n",
                              "\n[LeakTracker] ═══════════════════════════════════\n",
                          }));
    EXPECT_FALSE(LeakTracker_IsInitialized());
    // Releases after the report leave no trace.
    WAllocator_Free(a);
    WAllocator_Free(b);
    // Still the two from before the report: once the tracker is shut down, releases are no longer
    // counted.
    EXPECT_EQ(g_total_frees, 2u);
    LeakTracker_Dispose();
    EXPECT_EQ(out.Take(), "");
}

TEST_F(Tracker, TopListOrdersByOutstandingCount)
{
    vt::FakeClock clock;
    // The records are written directly, past LeakTracker_OnAlloc, so no pointer entries belong to
    // them. The next fixture test starts by clearing them.
    LeakTracker_Stack* stacks = LeakTracker_GetStacks();
    // Three stacks as a frame capture would record them; the tie goes to the lower index.
    stacks[0] = LeakTracker_Stack{0x11, 2, 0, 2, 20, 20, {}, {}, 0, {}};
    // The first frame 0xC0001234 prints as 0x40001234 and the second, 0x00000010, as 0x40000010:
    // the top two bits are replaced by binary 01. The second number of each pair comes from the
    // other array.
    stacks[1] = LeakTracker_Stack{0x22, 5, 0, 5, 50, 70, {0xC0001234, 0x00000010}, {7, 8}, 2, "worker"};
    stacks[2] = LeakTracker_Stack{0x33, 2, 0, 2, 10, 10, {}, {}, 0, {}};
    vt::CaptureStdout out;
    // Three records compete for two places. The one with 5 blocks leads, and of the two with 2
    // blocks the one at index 0 gets in, so 0x33 is not printed.
    LeakTracker_DumpTop(2);
    EXPECT_EQ(out.Take(), Lines({
                              "\n[LeakTracker] ── Top 2 leak candidates (by outstanding count) ──\n",
                              "\n── Leak #1 ─────────────────────────────────\n",
                              "  Hash:         0x00000022\n",
                              "  Outstanding:  5 allocations, 50 bytes\n",
                              "  Peak bytes:   70\n",
                              "  Total alloc:  5    Total free: 0\n",
                              "  Task:         worker\n",
                              "  Backtrace: 0x40001234:0x00000007 0x40000010:0x00000008\n",
                              "\n── Leak #2 ─────────────────────────────────\n",
                              "  Hash:         0x00000011\n",
                              "  Outstanding:  2 allocations, 20 bytes\n",
                              "  Peak bytes:   20\n",
                              "  Total alloc:  2    Total free: 0\n",
                              "  Backtrace:    (not available)\n",
                          }));
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The tracker's own table must not keep the leak sanitizer from seeing a
// tracked block that nobody holds any more.
TEST(TrackerAndSanitizer, ATrackedBlockNobodyHoldsIsALeak)
{
    constexpr uintptr_t kHide = 0x5a5a5a5a5a5a5a5aull;  // a pointer the scan cannot recognise
    // Only the address XORed with the mask is kept, so a scan of memory finds no pointer to the
    // block unless the tracker's table offers one.
    volatile uintptr_t hidden = reinterpret_cast<uintptr_t>(WAllocator_Alloc(48)) ^ kHide;
    // This form of the check reports by its return value and lets the program go on, so the block
    // can still be released below.
    EXPECT_NE(0, __lsan_do_recoverable_leak_check());
    // The second XOR with the same mask restores the address. After the release the check must
    // come back with 0.
    WAllocator_Free(reinterpret_cast<void*>(hidden ^ kHide));
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
}
#endif
