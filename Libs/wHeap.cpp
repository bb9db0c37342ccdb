#include "Libs/wHeap.h"

#include <cmath>

namespace {

constexpr uint32_t kAllocated = 0x80000000u;  // in a block's size while its owner holds it

alignas(8) uint8_t g_wHeap_ucHeap[wHeap_ArraySize];
uint8_t* g_first;  // the lowest block, once set up

uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

// The first block (all but the margin and the end marker) is the only free one.
void wHeap_prvHeapInit()
{
    auto* start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(g_wHeap_ucHeap) + 8) & ~uintptr_t{7});
    wHeap_pxEnd = reinterpret_cast<wHeap_Block*>(start + wHeap_TotalHeapSize - wHeap_STRUCT_SIZE);
    *wHeap_pxEnd = wHeap_Block{nullptr, 0};
    g_first = start;
    auto* first = reinterpret_cast<wHeap_Block*>(start);
    *first = wHeap_Block{wHeap_pxEnd, wHeap_TotalHeapSize - wHeap_STRUCT_SIZE};
    wHeap_Start = wHeap_Block{first, 0};
    wHeap_FreeBytesRemaining = static_cast<int32_t>(first->size);
}

// Links a free block in address order, merging it with the free blocks
// right before and after it.
void wHeap_prvInsertBlockIntoFreeList(wHeap_Block* block)
{
    wHeap_Block* entry = &wHeap_Start;
    while (entry->next < block)
        entry = entry->next;
    if (Bytes(entry) + entry->size == Bytes(block)) {
        entry->size += block->size;
        block = entry;
    }
    wHeap_Block* after = entry->next;
    if (Bytes(block) + block->size == Bytes(after) && after != wHeap_pxEnd) {
        block->size += after->size;
        block->next = after->next;
    } else {
        block->next = after;
    }
    if (block != entry)
        entry->next = block;
}

// The header of a block handed out and not yet released, or NULL. The blocks
// tile the heap from the first to the end marker, so walking them by their
// sizes finds every real header; bytes a caller wrote inside its block are
// never taken for one.
wHeap_Block* AllocatedHeader(void* user)
{
    if (!wHeap_pxEnd)
        return nullptr;
    auto* const end = reinterpret_cast<uint8_t*>(wHeap_pxEnd);
    for (uint8_t* at = g_first; at < end;) {
        auto* block = reinterpret_cast<wHeap_Block*>(at);
        const uint32_t size = block->size & ~kAllocated;
        if (at + wHeap_STRUCT_SIZE == user)
            return (block->size & kAllocated) ? block : nullptr;
        if (at + wHeap_STRUCT_SIZE > Bytes(user) || size < wHeap_STRUCT_SIZE || size % 8 != 0)
            return nullptr;
        at += size;
    }
    return nullptr;
}

}  // namespace

wHeap_Block wHeap_Start;
wHeap_Block* wHeap_pxEnd;
int32_t wHeap_FreeBytesRemaining = wHeap_TotalHeapSize;

void* wHeap_Alloc(int32_t size)
{
    if (!wHeap_pxEnd)
        wHeap_prvHeapInit();
    if (size <= 0)
        return nullptr;
    const uint64_t wanted = (static_cast<uint64_t>(size) + wHeap_STRUCT_SIZE + 7) & ~uint64_t{7};
    if (wanted >= wHeap_TotalHeapSize)
        return nullptr;
    wHeap_Block* previous = &wHeap_Start;
    wHeap_Block* block = previous->next;
    while (block != wHeap_pxEnd && block->size < wanted) {
        previous = block;
        block = block->next;
    }
    if (block == wHeap_pxEnd)
        return nullptr;
    previous->next = block->next;
    if (block->size - wanted > wHeap_MIN_SPLIT) {
        auto* rest = reinterpret_cast<wHeap_Block*>(Bytes(block) + wanted);
        rest->size = block->size - static_cast<uint32_t>(wanted);
        block->size = static_cast<uint32_t>(wanted);
        wHeap_prvInsertBlockIntoFreeList(rest);
    }
    wHeap_FreeBytesRemaining -= static_cast<int32_t>(block->size);
    block->next = nullptr;
    block->size |= kAllocated;
    return Bytes(block) + wHeap_STRUCT_SIZE;
}

int wHeap_Free(void* user)
{
    if (!user)
        return 1;
    wHeap_Block* block = AllocatedHeader(user);
    if (!block)
        return -1;
    block->size &= ~kAllocated;
    wHeap_FreeBytesRemaining += static_cast<int32_t>(block->size);
    wHeap_prvInsertBlockIntoFreeList(block);
    return 0;
}

int32_t wHeap_GetFreeHeapSize() { return wHeap_FreeBytesRemaining; }

float trapezoidal(const float* values, int first, int count)
{
    float sum = 0;
    for (int i = first; i < count - 1; i++)
        sum = static_cast<float>(sum + 0.5 * (std::fabs(double{values[i]}) + std::fabs(double{values[i + 1]})));
    return sum;
}
