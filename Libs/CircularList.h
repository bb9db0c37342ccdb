#pragma once
// A fixed table of equal-sized items overwritten in rotation, with a
// membership test (a "seen recently" list). The list owns its item storage;
// CircularList_Dispose frees it.
#include <cstdint>

struct CircularList {
    int32_t itemSize;  // bytes per slot
    int32_t slots;     // number of slots
    int32_t total;     // itemSize * slots
    int32_t next;      // slot the next push writes
    uint8_t* items;    // total bytes, zeroed at set-up
};

int CircularList_Initialize(CircularList* list, int itemSize, int slots);  // 0, -1 no memory or sizes not positive
// Copies the first len bytes (at most itemSize) into the next slot; the rest
// of the slot keeps what it held. The slot index used, -1 without storage.
int CircularList_Push(CircularList* list, const void* item, int len);
// Compares the first len bytes (at most itemSize) of every slot from slot 0:
// the 1-based position of the first match, 0 none, -1 without storage.
// Unused slots are zero, so a zero item is found in a list not yet full.
int CircularList_Contains(CircularList* list, const void* item, int len);
void CircularList_Dispose(CircularList* list);
