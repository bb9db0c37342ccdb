#include "devices/VirtualIndex.h"

#include <new>
#include <string>
#include <unordered_map>

namespace {

struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace

struct VirtualIndex {
    std::unordered_map<std::string, void*, Hash, std::equal_to<>> map;
};

VirtualIndex* VirtualIndex_New()
{
    return new (std::nothrow) VirtualIndex;
}

void VirtualIndex_Free(VirtualIndex* index)
{
    delete index;
}

void VirtualIndex_Add(VirtualIndex* index, std::string_view key, void* item)
{
    if (index && index->map.find(key) == index->map.end())
        index->map.emplace(std::string(key), item);
}

void* VirtualIndex_Find(const VirtualIndex* index, std::string_view key)
{
    if (!index)
        return nullptr;
    auto found = index->map.find(key);
    return found == index->map.end() ? nullptr : found->second;
}

void VirtualIndex_Remove(VirtualIndex* index, std::string_view key, const void* item)
{
    if (!index)
        return;
    auto found = index->map.find(key);
    if (found != index->map.end() && found->second == item)
        index->map.erase(found);
}
