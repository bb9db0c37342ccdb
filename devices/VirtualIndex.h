#pragma once
// A text-keyed lookup of non-owned records for the point model's hot paths:
// devices by id text in the manager, points by name in a device. The first
// record added under a text is the one found, as the lists' order has it.
// The owner of the index frees it; the records stay the lists' owners'.
#include <cstddef>
#include <string_view>

struct VirtualIndex;

VirtualIndex* VirtualIndex_New();  // NULL when out of memory
void VirtualIndex_Free(VirtualIndex* index);  // NULL allowed
void VirtualIndex_Add(VirtualIndex* index, std::string_view key, void* item);  // keeps an entry already there
void* VirtualIndex_Find(const VirtualIndex* index, std::string_view key);   // NULL none
void VirtualIndex_Remove(VirtualIndex* index, std::string_view key, const void* item);  // only when key names item
