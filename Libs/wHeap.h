#pragma once
// A first-fit allocator over one static 1 MiB array, for targets without a
// system heap: free blocks in address order, splitting on allocation and
// merging with free neighbours on release. The program itself allocates
// through WAllocator; a block from here belongs to its caller until
// wHeap_Free. Also trapezoidal, a trapezoid-rule sum over floats.
#include <cstdint>

constexpr uint32_t wHeap_ArraySize = 1048576;
constexpr uint32_t wHeap_TotalHeapSize = 1048568;            // the array less 8 bytes of alignment margin
constexpr uint32_t wHeap_STRUCT_SIZE = 24;                   // block header; the caller's memory starts behind it
constexpr uint32_t wHeap_MIN_SPLIT = 2 * wHeap_STRUCT_SIZE;  // a larger remainder is split off

// The header at the start of every block, free or allocated.
struct wHeap_Block {
    wHeap_Block* next;  // next free block by address; NULL while allocated
    uint32_t size;      // whole block with its header, a multiple of 8; top bit set while allocated
};

extern wHeap_Block wHeap_Start;   // list head: next is the lowest free block, size 0
extern wHeap_Block* wHeap_pxEnd;  // end marker in the last 24 bytes; NULL until set up
extern int32_t wHeap_FreeBytesRemaining;

void* wHeap_Alloc(int32_t size);  // at least size bytes, 8-aligned, not zeroed; NULL for size <= 0 or no room
// 0 released, 1 NULL (nothing done), -1 not a block handed out by wHeap_Alloc
// or already released (nothing done). Checked against the heap's own blocks,
// so a release walks them: its cost grows with the blocks in use.
int wHeap_Free(void* block);
int32_t wHeap_GetFreeHeapSize();  // free bytes, headers of free blocks included

// The sum over i from first to count - 2 of (|values[i]| + |values[i + 1]|) / 2;
// 0 when first >= count - 1.
float trapezoidal(const float* values, int first, int count);
