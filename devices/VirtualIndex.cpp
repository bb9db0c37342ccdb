#include "devices/VirtualIndex.h"

#include <cstdlib>
#include <cstring>
#include <functional>

// Open addressing with linear probing: a lookup reads one slot, which holds
// a short key itself (point names mostly are), and otherwise the record's own
// key, which is the record the caller goes on to use. A node-based map chases
// a bucket, a node and a copy of the text. Deletion shifts the run back, so
// there are no tombstones and the first record added under a text stays the
// one found.
namespace {

constexpr uint8_t kOutside = 0xff;

uint64_t HashOf(std::string_view key)
{
    uint64_t h = std::hash<std::string_view>{}(key);
    return h ? h : 1;
}

bool Holds(const VirtualIndex* index, const VirtualIndexSlot& s, std::string_view key, uint64_t hash)
{
    if (s.hash != hash)
        return false;
    if (s.length != kOutside)
        return s.length == key.size() && memcmp(s.key, key.data(), key.size()) == 0;
    const char* k = index->keyOf(s.item);
    return memcmp(k, key.data(), key.size()) == 0 && k[key.size()] == '\0';
}

// The slot holding key, or the empty slot where it would go.
size_t Probe(const VirtualIndex* index, std::string_view key, uint64_t hash)
{
    size_t i = hash & index->mask;
    while (index->slots[i].hash && !Holds(index, index->slots[i], key, hash))
        i = (i + 1) & index->mask;
    return i;
}

VirtualIndexSlot* NewSlots(size_t count) { return (VirtualIndexSlot*)calloc(count, sizeof(VirtualIndexSlot)); }

bool Grow(VirtualIndex* index)
{
    const size_t count = 2 * (index->mask + 1);
    VirtualIndexSlot* slots = NewSlots(count);
    if (!slots)
        return false;
    for (size_t j = 0; j <= index->mask; j++)
        if (const VirtualIndexSlot& s = index->slots[j]; s.hash) {
            size_t i = s.hash & (count - 1);
            while (slots[i].hash)
                i = (i + 1) & (count - 1);
            slots[i] = s;
        }
    free(index->slots);
    index->slots = slots;
    index->mask = count - 1;
    return true;
}

}  // namespace

int VirtualIndex_Initialize(VirtualIndex* index, VirtualIndex_KeyOf keyOf)
{
    *index = {keyOf, NewSlots(16), 15, 0};
    return index->slots ? 0 : -1;
}

void VirtualIndex_Dispose(VirtualIndex* index)
{
    free(index->slots);
    index->slots = nullptr;
    index->used = 0;
}

void VirtualIndex_Add(VirtualIndex* index, void* item)
{
    if (!index->slots)
        return;
    const std::string_view key = index->keyOf(item);
    const uint64_t hash = HashOf(key);
    if (index->slots[Probe(index, key, hash)].hash)
        return;  // keeps the entry already there
    if (2 * (index->used + 1) > index->mask + 1 && !Grow(index))
        return;  // out of memory: lookups fall back to nothing for this record
    VirtualIndexSlot& s = index->slots[Probe(index, key, hash)];
    s = {hash, item, kOutside, {}};
    if (key.size() < sizeof s.key) {
        s.length = (uint8_t)key.size();
        memcpy(s.key, key.data(), key.size());
    }
    index->used++;
}

void* VirtualIndex_Find(const VirtualIndex* index, std::string_view key)
{
    if (!index || !index->slots)
        return nullptr;
    const VirtualIndexSlot& s = index->slots[Probe(index, key, HashOf(key))];
    return s.hash ? s.item : nullptr;
}

void VirtualIndex_Remove(VirtualIndex* index, const void* item)
{
    if (!index->slots)
        return;
    const std::string_view key = index->keyOf(item);
    size_t hole = Probe(index, key, HashOf(key));
    if (!index->slots[hole].hash || index->slots[hole].item != item)
        return;
    index->slots[hole] = {};
    index->used--;
    const size_t mask = index->mask;
    for (size_t j = (hole + 1) & mask; index->slots[j].hash; j = (j + 1) & mask) {
        const size_t home = index->slots[j].hash & mask;
        // The entry may fill the hole unless its home lies after the hole.
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            index->slots[hole] = index->slots[j];
            index->slots[j] = {};
            hole = j;
        }
    }
}
