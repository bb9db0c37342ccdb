#pragma once
// A text-keyed lookup of non-owned records for the point model's hot paths:
// devices by id text in the manager, points by name in a device. The key is
// read from the record itself and must not change while the record is in the
// index. The first record added under a text is the one found, as the lists'
// order has it. The index lives inside its owner; the records stay the lists'.
#include <cstddef>
#include <cstdint>
#include <string_view>

using VirtualIndex_KeyOf = const char* (*)(const void* item);  // the record's NUL-terminated key

struct VirtualIndexSlot {
    uint64_t hash;  // 0 marks an empty slot
    void* item;
    uint8_t length;  // of a key held in key[], 0xff for one read from the record
    char key[15];
};

struct VirtualIndex {
    VirtualIndex_KeyOf keyOf;
    VirtualIndexSlot* slots;  // a power of two, at most half full; NULL before Initialize
    size_t mask;
    size_t used;
};

int VirtualIndex_Initialize(VirtualIndex* index, VirtualIndex_KeyOf keyOf);  // 0, -1 out of memory
void VirtualIndex_Dispose(VirtualIndex* index);                              // frees the slots, not the records
void VirtualIndex_Add(VirtualIndex* index, void* item);  // keeps an entry already there under the item's key
void* VirtualIndex_Find(const VirtualIndex* index, std::string_view key);  // NULL none
void VirtualIndex_Remove(VirtualIndex* index, const void* item);           // only when the item's key names this item
