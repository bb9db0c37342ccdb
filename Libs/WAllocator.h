#pragma once
// The one allocation path of the program's own code (and of the two JSON
// libraries). Every allocation and release is reported to the leak tracker,
// which keeps counts per allocating call stack in a static table and every
// live block in a pointer table that grows with them (from the system's
// allocator), so a report costs the same at ten live blocks or a million.
#include <cstddef>
#include <cstdint>

constexpr int LEAKTRACKER_MAX_STACKS = 2048;
constexpr int LEAKTRACKER_MAX_PTRS = 16384;  // the pointer table's starting size; it doubles past three quarters full
constexpr int LEAKTRACKER_BT_DEPTH = 16;
constexpr int LEAKTRACKER_TASK_NAME = 20;

struct LeakTracker_Stack {
    uint32_t hash;  // 0 marks a free record
    uint32_t allocs;
    uint32_t frees;
    int32_t outstanding;
    uint64_t outstanding_bytes;
    uint64_t peak_bytes;
    uint32_t pc[LEAKTRACKER_BT_DEPTH];
    uint32_t frame_word[LEAKTRACKER_BT_DEPTH];
    int32_t depth;
    char task_name[LEAKTRACKER_TASK_NAME];
};

// 16 bytes: with every live block of the program in the table, its entry is
// part of what each allocation costs. Sizes are 32-bit, as the allocator's are.
struct LeakTracker_Ptr {
    void* address;  // NULL marks an empty entry
    uint32_t hash;
    uint32_t size;
};
static_assert(sizeof(LeakTracker_Ptr) == 16);

extern uint32_t g_total_allocs;
extern uint32_t g_total_frees;
extern uint32_t g_unmatched_frees;
extern uint32_t g_stack_overflows;
extern uint32_t g_ptr_overflows;
extern uint32_t g_bt_failures;
extern uint32_t g_stacks_recycled;

// Where the memory comes from: the system's malloc and realloc by default;
// tests put a failing source here to reach the out-of-memory paths.
struct WAllocator_Source {
    void* (*malloc)(size_t size);
    void* (*realloc)(void* block, size_t size);
};
void WAllocator_SetSource(const WAllocator_Source* source);  // NULL: the system's

void* WAllocator_Alloc(uint32_t size);
void WAllocator_Free(void* block);
void* WAllocator_Calloc(uint32_t len);
int WAllocator_Realloc(void** block, uint32_t len, uint32_t size);  // 0, -1 no memory (block untouched)

void* wAlloc(uint64_t n);                      // NULL when n exceeds 32 bits
void* wCalloc(uint32_t count, uint32_t size);  // NULL when count × size exceeds 32 bits
void wFree(void* block);
// realloc with the release and the new block reported; on failure the old
// block stays valid and recorded. NULL also when size is 0 (the block is freed).
void* wRealloc(void* block, size_t size);

void LeakTracker_OnAlloc(void* block, uint64_t size);
void LeakTracker_OnFree(void* block);
void LeakTracker_Init();
LeakTracker_Stack* LeakTracker_GetStacks();
int LeakTracker_IsInitialized();
void LeakTracker_Lock();
void LeakTracker_Unlock();
void LeakTracker_DumpStats();
void LeakTracker_DumpTop(int n);
void LeakTracker_Dispose();

// Sizes beyond 32 bits are refused (NULL), as wAlloc refuses them.
void* lt_malloc(size_t size);
void lt_free(void* p);
void* lt_calloc(size_t count, size_t size);
void* lt_realloc(void* p, size_t size);  // as wRealloc

int lt_capture_backtrace(uint32_t* pcs, uint32_t* words, int max);
uint32_t lt_hash_backtrace(const uint32_t* pcs, int depth);
LeakTracker_Stack* lt_get_stack(uint32_t hash, const uint32_t* pcs, const uint32_t* words, int depth);
uint32_t lt_ptr_index(const void* address);  // the slot in the current table (the low 14 bits at the start)
int lt_ptr_register(void* address, uint32_t hash, uint64_t size);            // 0, -1 full and no memory to grow
int lt_ptr_unregister(const void* address, uint32_t* hash, uint64_t* size);  // 0 found, -1 not found
// The pointer table itself, for tests and the leak monitor: its entries move
// when it grows, so the pointer is good until the next allocation.
const LeakTracker_Ptr* LeakTracker_GetPtrs();
uint32_t LeakTracker_GetPtrCapacity();  // entries in it, a power of two
