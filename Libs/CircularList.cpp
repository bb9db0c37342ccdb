// The items are one zeroed block of itemSize * slots bytes.
#include "Libs/CircularList.h"

#include <cstring>

#include "Libs/WAllocator.h"

namespace {

int clamp_len(const CircularList* list, int len) { return len < 0 ? 0 : len > list->itemSize ? list->itemSize : len; }

}  // namespace

int CircularList_Initialize(CircularList* list, int itemSize, int slots)
{
    memset(list, 0, sizeof *list);
    const int64_t total = int64_t(itemSize) * slots;
    if (itemSize <= 0 || slots <= 0 || total > INT32_MAX)
        return -1;
    list->items = static_cast<uint8_t*>(WAllocator_Alloc(uint32_t(total)));
    if (!list->items)
        return -1;
    memset(list->items, 0, size_t(total));
    list->itemSize = itemSize;
    list->slots = slots;
    list->total = int32_t(total);
    return 0;
}

int CircularList_Push(CircularList* list, const void* item, int len)
{
    if (!list->items)
        return -1;
    const int slot = list->next;
    memcpy(list->items + int64_t(slot) * list->itemSize, item, clamp_len(list, len));
    list->next = slot + 1 == list->slots ? 0 : slot + 1;
    return slot;
}

int CircularList_Contains(CircularList* list, const void* item, int len)
{
    if (!list->items)
        return -1;
    len = clamp_len(list, len);
    for (int i = 0; i < list->slots; i++)
        if (memcmp(list->items + int64_t(i) * list->itemSize, item, len) == 0)
            return i + 1;
    return 0;
}

void CircularList_Dispose(CircularList* list)
{
    WAllocator_Free(list->items);
    memset(list, 0, sizeof *list);
}
