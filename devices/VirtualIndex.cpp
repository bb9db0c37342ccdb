#include "devices/VirtualIndex.h"

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

// Open addressing with linear probing: a lookup reads one slot (hash and
// item side by side) and the key text, where a node-based map chases a
// bucket, a node and the text. Deletion shifts the run back, so there are no
// tombstones and the first record added under a text stays the one found.
namespace {

struct Slot {
    uint64_t hash;     // 0 marks an empty slot
    void* item;
    std::string key;
};

uint64_t HashOf(std::string_view key)
{
    uint64_t h = std::hash<std::string_view>{}(key);
    return h ? h : 1;
}

}  // namespace

struct VirtualIndex {
    std::vector<Slot> slots;  // a power of two, at most half full
    size_t used = 0;

    size_t Mask() const { return slots.size() - 1; }
    // The slot holding key, or the empty slot where it would go.
    size_t Probe(std::string_view key, uint64_t hash) const
    {
        size_t i = hash & Mask();
        while (slots[i].hash && !(slots[i].hash == hash && slots[i].key == key))
            i = (i + 1) & Mask();
        return i;
    }
    void Grow()
    {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        for (Slot& s : old)
            if (s.hash) {
                size_t i = s.hash & Mask();
                while (slots[i].hash)
                    i = (i + 1) & Mask();
                slots[i] = std::move(s);
            }
    }
};

VirtualIndex* VirtualIndex_New()
{
    auto* index = new (std::nothrow) VirtualIndex;
    if (index)
        index->slots.resize(16);
    return index;
}

void VirtualIndex_Free(VirtualIndex* index)
{
    delete index;
}

void VirtualIndex_Add(VirtualIndex* index, std::string_view key, void* item)
{
    if (!index)
        return;
    const uint64_t hash = HashOf(key);
    if (index->slots[index->Probe(key, hash)].hash)
        return;  // keeps the entry already there
    if (2 * (index->used + 1) > index->slots.size())
        index->Grow();
    Slot& s = index->slots[index->Probe(key, hash)];
    s.hash = hash;
    s.item = item;
    s.key.assign(key);
    index->used++;
}

void* VirtualIndex_Find(const VirtualIndex* index, std::string_view key)
{
    if (!index)
        return nullptr;
    const Slot& s = index->slots[index->Probe(key, HashOf(key))];
    return s.hash ? s.item : nullptr;
}

void VirtualIndex_Remove(VirtualIndex* index, std::string_view key, const void* item)
{
    if (!index)
        return;
    size_t hole = index->Probe(key, HashOf(key));
    if (!index->slots[hole].hash || index->slots[hole].item != item)
        return;
    index->slots[hole] = Slot{};
    index->used--;
    const size_t mask = index->Mask();
    for (size_t j = (hole + 1) & mask; index->slots[j].hash; j = (j + 1) & mask) {
        const size_t home = index->slots[j].hash & mask;
        // The entry may fill the hole unless its home lies after the hole.
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            index->slots[hole] = std::move(index->slots[j]);
            index->slots[j] = Slot{};
            hole = j;
        }
    }
}
