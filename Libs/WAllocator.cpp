// Tracked allocation. Every block from WAllocator_Alloc is recorded in an
// open-addressing pointer table (linear probing) and charged to the stack
// record of its allocating call stack. The stack table is static; the pointer
// table grows from the system's allocator, never through WAllocator itself.
#include "Libs/WAllocator.h"

#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "Libs/Console.h"

uint32_t g_total_allocs;
uint32_t g_total_frees;
uint32_t g_unmatched_frees;
uint32_t g_stack_overflows;
uint32_t g_ptr_overflows;
uint32_t g_bt_failures;
uint32_t g_stacks_recycled;

namespace {

constexpr WAllocator_Source kSystem = {std::malloc, std::realloc};
const WAllocator_Source* g_source = &kSystem;
void* g_source_malloc(size_t size) { return g_source->malloc(size); }

LeakTracker_Stack g_stacks[LEAKTRACKER_MAX_STACKS];
// The pointer table starts at LEAKTRACKER_MAX_PTRS entries and doubles whenever
// it would pass three quarters full: probe runs stay short (about two and a
// half entries for a hit) at any number of live blocks,
// and no block goes unrecorded while memory lasts. Its memory is mapped, not
// allocated: the leak sanitizer scans neither mappings nor what they point to,
// so a tracked block nobody else holds still shows as a leak.
LeakTracker_Ptr* g_ptrs;                         // NULL until the first use
uint32_t g_ptr_capacity = LEAKTRACKER_MAX_PTRS;  // a power of two
uint32_t g_ptr_used;                             // occupied entries

uint32_t Slot(const void* address, uint32_t capacity)
{
    const auto addr32 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    return ((addr32 >> 3) * 0x9E3779B1u) & (capacity - 1);
}

// The first empty entry from slot on, wrapping; the table is not full.
uint32_t FirstEmpty(const LeakTracker_Ptr* table, uint32_t capacity, uint32_t slot)
{
    while (table[slot].address)
        slot = (slot + 1) & (capacity - 1);
    return slot;
}

// A zeroed table of capacity entries; NULL without memory. A test's allocation
// source decides whether there is memory for it.
LeakTracker_Ptr* MapTable(uint32_t capacity)
{
    const size_t bytes = sizeof(LeakTracker_Ptr) * size_t{capacity};
    if (g_source != &kSystem) {
        void* probe = g_source_malloc(bytes);
        if (!probe)
            return nullptr;
        std::free(probe);
    }
    void* table = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return table == MAP_FAILED ? nullptr : static_cast<LeakTracker_Ptr*>(table);
}

void UnmapTable()
{
    if (g_ptrs)
        munmap(g_ptrs, sizeof(LeakTracker_Ptr) * size_t{g_ptr_capacity});
    g_ptrs = nullptr;
    g_ptr_capacity = LEAKTRACKER_MAX_PTRS;
}

// The table of the first use; false without memory for it.
bool HaveTable()
{
    if (!g_ptrs)
        g_ptrs = MapTable(g_ptr_capacity);
    return g_ptrs != nullptr;
}

// Moves every entry into a table twice the size; false (nothing changed)
// when there is no memory for it.
bool Grow()
{
    const uint32_t capacity = g_ptr_capacity * 2;
    if (capacity == 0)
        return false;
    LeakTracker_Ptr* table = MapTable(capacity);
    if (!table)
        return false;
    for (uint32_t i = 0; i < g_ptr_capacity; i++)
        if (g_ptrs[i].address)
            table[FirstEmpty(table, capacity, Slot(g_ptrs[i].address, capacity))] = g_ptrs[i];
    UnmapTable();
    g_ptrs = table;
    g_ptr_capacity = capacity;
    return true;
}

bool g_initialized;
bool g_in_tracker;

// Sets g_in_tracker for one report; false when a report is already running.
struct ReportGuard {
    bool entered = !g_in_tracker;
    ReportGuard() { g_in_tracker = true; }
    ~ReportGuard()
    {
        if (entered)
            g_in_tracker = false;
    }
};

}  // namespace

void WAllocator_SetSource(const WAllocator_Source* source) { g_source = source ? source : &kSystem; }

// flatten: the whole report inlined, which keeps a tracked pair near malloc's cost.
[[gnu::flatten]] void* WAllocator_Alloc(uint32_t size)
{
    void* block = g_source->malloc(size);
    LeakTracker_OnAlloc(block, size);
    return block;
}

[[gnu::flatten]] void WAllocator_Free(void* block)
{
    if (!block)
        return;
    LeakTracker_OnFree(block);
    std::free(block);
}

void* WAllocator_Calloc(uint32_t len)
{
    void* block = WAllocator_Alloc(len);
    if (block)
        std::memset(block, 0, len);
    return block;
}

int WAllocator_Realloc(void** block, uint32_t len, uint32_t size)
{
    if (len >= size)
        return 0;
    void* grown = WAllocator_Alloc(size);
    if (!grown)
        return -1;
    if (*block && len)
        std::memcpy(grown, *block, len);
    WAllocator_Free(*block);
    *block = grown;
    return 0;
}

void* wAlloc(uint64_t n) { return n > UINT32_MAX ? nullptr : WAllocator_Alloc(static_cast<uint32_t>(n)); }

void* wCalloc(uint32_t count, uint32_t size)
{
    const uint64_t total = static_cast<uint64_t>(count) * size;
    return total > UINT32_MAX ? nullptr : WAllocator_Calloc(static_cast<uint32_t>(total));
}

void wFree(void* block) { WAllocator_Free(block); }

void* wRealloc(void* block, size_t size) { return lt_realloc(block, size); }

void* lt_malloc(size_t size)
{
    if (size > UINT32_MAX)
        return nullptr;  // the table records 32-bit sizes
    void* block = g_source->malloc(size);
    LeakTracker_OnAlloc(block, size);
    return block;
}

void lt_free(void* p) { WAllocator_Free(p); }

void* lt_calloc(size_t count, size_t size)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total))
        return nullptr;
    void* block = lt_malloc(total);
    if (block)
        std::memset(block, 0, total);
    return block;
}

// The release is reported only once realloc has succeeded: a failed realloc
// leaves the old block valid, and it must stay recorded.
void* lt_realloc(void* p, size_t size)
{
    if (!p)
        return lt_malloc(size);
    if (size > UINT32_MAX)
        return nullptr;  // the old block stays valid and recorded
    void* moved = g_source->realloc(p, size);
    if (!moved && size != 0)
        return nullptr;
    LeakTracker_OnFree(p);  // only the address is used; the block may be gone
    LeakTracker_OnAlloc(moved, size);
    return moved;
}

// No frame capture on this target: every allocation shares one stack record.
int lt_capture_backtrace(uint32_t* pcs, uint32_t* words, int max) { return 0; }

uint32_t lt_hash_backtrace(const uint32_t* pcs, int depth)
{
    uint32_t hash = 0x811C9DC5u;
    for (int i = 0; i < depth; i++)
        for (int b = 0; b < 4; b++)
            hash = (hash ^ ((pcs[i] >> (8 * b)) & 0xFF)) * 0x01000193u;
    return hash ? hash : 1;
}

LeakTracker_Stack* lt_get_stack(uint32_t hash, const uint32_t* pcs, const uint32_t* words, int depth)
{
    for (LeakTracker_Stack& s : g_stacks) {
        if (s.hash == hash)
            return &s;
        if (s.hash == 0) {
            s.hash = hash;
            s.depth = depth;
            for (int i = 0; i < depth; i++) {
                s.pc[i] = pcs[i];
                s.frame_word[i] = words[i];
            }
            return &s;
        }
    }
    g_stack_overflows++;
    return nullptr;
}

uint32_t lt_ptr_index(const void* address) { return Slot(address, g_ptr_capacity); }

int lt_ptr_register(void* address, uint32_t hash, uint64_t size)
{
    if (!HaveTable()) {
        g_ptr_overflows++;
        return -1;
    }
    if (g_ptr_used + 1 > g_ptr_capacity / 4 * 3)
        Grow();  // without memory it fills on
    if (g_ptr_used == g_ptr_capacity) {
        g_ptr_overflows++;
        return -1;
    }
    g_ptrs[FirstEmpty(g_ptrs, g_ptr_capacity, lt_ptr_index(address))] =
        LeakTracker_Ptr{address, hash, static_cast<uint32_t>(size)};
    g_ptr_used++;
    return 0;
}

// Deletion shifts later entries of the probe run back into the hole, so every
// remaining entry stays reachable from its slot without tombstones.
int lt_ptr_unregister(const void* address, uint32_t* hash, uint64_t* size)
{
    if (!g_ptrs)
        return -1;
    const uint32_t mask = g_ptr_capacity - 1;
    uint32_t hole = lt_ptr_index(address);
    for (uint32_t probed = 0;; probed++) {
        if (probed == g_ptr_capacity || !g_ptrs[hole].address)
            return -1;
        if (g_ptrs[hole].address == address)
            break;
        hole = (hole + 1) & mask;
    }
    *hash = g_ptrs[hole].hash;
    *size = g_ptrs[hole].size;
    g_ptrs[hole] = LeakTracker_Ptr{};
    g_ptr_used--;
    for (uint32_t j = (hole + 1) & mask; g_ptrs[j].address; j = (j + 1) & mask) {
        const uint32_t home = lt_ptr_index(g_ptrs[j].address);
        // The entry may fill the hole unless its slot lies after the hole.
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            g_ptrs[hole] = g_ptrs[j];
            g_ptrs[j] = LeakTracker_Ptr{};
            hole = j;
        }
    }
    return 0;
}

void LeakTracker_Init()
{
    std::memset(g_stacks, 0, sizeof g_stacks);
    UnmapTable();
    HaveTable();
    g_ptr_used = 0;
    g_total_allocs = g_total_frees = g_unmatched_frees = 0;
    g_stack_overflows = g_ptr_overflows = g_bt_failures = g_stacks_recycled = 0;
    g_initialized = true;
    wrintf("[LeakTracker] Initialized (stacks=%d, ptr_table=%d, bt_depth=%d, %s)\n", LEAKTRACKER_MAX_STACKS,
           LEAKTRACKER_MAX_PTRS, LEAKTRACKER_BT_DEPTH, "static");
}

[[gnu::flatten]] void LeakTracker_OnAlloc(void* block, uint64_t size)
{
    if (!block)
        return;
    ReportGuard guard;
    if (!guard.entered)
        return;
    if (!g_initialized)
        LeakTracker_Init();
    uint32_t pcs[LEAKTRACKER_BT_DEPTH], words[LEAKTRACKER_BT_DEPTH];
    const int depth = lt_capture_backtrace(pcs, words, LEAKTRACKER_BT_DEPTH);
    if (depth == 0)
        g_bt_failures++;
    const uint32_t hash = lt_hash_backtrace(pcs, depth);
    g_total_allocs++;
    if (LeakTracker_Stack* s = lt_get_stack(hash, pcs, words, depth)) {
        s->allocs++;
        s->outstanding++;
        s->outstanding_bytes += size;
        if (s->outstanding_bytes > s->peak_bytes)
            s->peak_bytes = s->outstanding_bytes;
    }
    lt_ptr_register(block, hash, size);
}

[[gnu::flatten]] void LeakTracker_OnFree(void* block)
{
    if (!block)
        return;
    ReportGuard guard;
    if (!guard.entered || !g_initialized)
        return;
    g_total_frees++;
    uint32_t hash;
    uint64_t size;
    if (lt_ptr_unregister(block, &hash, &size) != 0) {
        g_unmatched_frees++;
        return;
    }
    for (LeakTracker_Stack& s : g_stacks) {
        if (s.hash != hash)
            continue;
        s.frees++;
        s.outstanding--;
        s.outstanding_bytes = size > s.outstanding_bytes ? 0 : s.outstanding_bytes - size;
        if (s.outstanding <= 0 && s.outstanding_bytes == 0) {
            s = LeakTracker_Stack{};
            g_stacks_recycled++;
        }
        return;
    }
}

LeakTracker_Stack* LeakTracker_GetStacks() { return g_stacks; }
const LeakTracker_Ptr* LeakTracker_GetPtrs()
{
    HaveTable();
    return g_ptrs;
}
uint32_t LeakTracker_GetPtrCapacity() { return g_ptr_capacity; }
int LeakTracker_IsInitialized() { return g_initialized; }
void LeakTracker_Lock() {}
void LeakTracker_Unlock() {}

void LeakTracker_DumpStats()
{
    int active = 0;
    uint64_t leaked = 0;
    for (const LeakTracker_Stack& s : g_stacks) {
        if (s.hash)
            active++;
        if (s.outstanding > 0)
            leaked += s.outstanding_bytes;
    }
    wrintf("\n[LeakTracker] ── Statistics ──\n");
    wrintf("  Total alloc calls:    %d\n", g_total_allocs);
    wrintf("  Total free calls:     %d\n", g_total_frees);
    wrintf("  Unmatched frees:      %d\n", g_unmatched_frees);
    wrintf("  Stack table overflows: %d / %d\n", g_stack_overflows, LEAKTRACKER_MAX_STACKS);
    wrintf("  Ptr table overflows:  %d / %d\n", g_ptr_overflows, g_ptr_capacity);
    wrintf("  Backtrace failures:   %d\n", g_bt_failures);
    wrintf("  Stacks recycled:      %d\n", g_stacks_recycled);
    wrintf("  Active stack entries: %d / %d\n", active, LEAKTRACKER_MAX_STACKS);
    wrintf("  Estimated leaked:     %u bytes\n", static_cast<uint32_t>(leaked));
}

void LeakTracker_DumpTop(int n)
{
    if (n <= 0)
        return;
    wrintf("\n[LeakTracker] ── Top %d leak candidates (by outstanding count) ──\n", n);
    std::bitset<LEAKTRACKER_MAX_STACKS> picked;
    for (int k = 1; k <= n; k++) {
        int best = -1;
        for (int i = 0; i < LEAKTRACKER_MAX_STACKS; i++) {
            const LeakTracker_Stack& s = g_stacks[i];
            if (s.hash && s.outstanding > 0 && !picked[i] && (best < 0 || s.outstanding > g_stacks[best].outstanding))
                best = i;
        }
        if (best < 0)
            return;
        picked[best] = true;
        const LeakTracker_Stack& s = g_stacks[best];
        wrintf("\n── Leak #%d ─────────────────────────────────\n", k);
        wrintf("  Hash:         0x%08x\n", s.hash);
        wrintf("  Outstanding:  %d allocations, %u bytes\n", s.outstanding, static_cast<uint32_t>(s.outstanding_bytes));
        wrintf("  Peak bytes:   %u\n", static_cast<uint32_t>(s.peak_bytes));
        wrintf("  Total alloc:  %d    Total free: %d\n", s.allocs, s.frees);
        if (s.task_name[0])
            wrintf("  Task:         %s\n", s.task_name);
        if (s.depth <= 0) {
            wrintf("  Backtrace:    (not available)\n");
            continue;
        }
        char line[16 + LEAKTRACKER_BT_DEPTH * 22] = "  Backtrace:";
        size_t used = std::strlen(line);
        for (int f = 0; f < s.depth && f < LEAKTRACKER_BT_DEPTH; f++)
            used += std::snprintf(line + used, sizeof line - used, " 0x%08x:0x%08x",
                                  (s.pc[f] & 0x3FFFFFFFu) | 0x40000000u, s.frame_word[f]);
        wrintf("%s\n", line);
    }
}

void LeakTracker_Dispose()
{
    if (!g_initialized)
        return;
    wrintf("\n[LeakTracker] ═══════════════════════════════════\n");
    wrintf("[LeakTracker] FINAL LEAK REPORT\n");
    wrintf("[LeakTracker] ═══════════════════════════════════\n");
    LeakTracker_DumpStats();
    LeakTracker_DumpTop(20);
    wrintf("\n[LeakTracker] ═══════════════════════════════════\n");
    g_initialized = false;
}
