#include "services/Displays.h"

#include <cstring>

#include "Libs/JSON/JSON.h"

Displays g_Displays;

static const char* PageUUID(const json_t* page) { return js_getString(page, "uuid"); }

json_t* Displays_GetDisplay(Displays* displays, const char* uuidText)
{
    if (!uuidText)
        return nullptr;
    for (LinkedListNode* node = LinkedList_GetFirstNode(&displays->displays); node; node = node->next) {
        const char* id = PageUUID((json_t*)node->item);
        if (id && strcmp(id, uuidText) == 0)
            return (json_t*)node->item;
    }
    return nullptr;
}

int Displays_RegisterDisplay(Displays* displays, json_t* page)
{
    const char* id = PageUUID(page);
    if (!id)
        return -1;
    if (Displays_GetDisplay(displays, id))
        return 1;
    if (LinkedList_AddLast(&displays->displays, page) != 0)
        return -1;
    jansson_incref(page);
    return 0;
}

void Displays_UnregisterDisplay(Displays* displays, json_t* page)
{
    json_t* registered = Displays_GetDisplay(displays, PageUUID(page));
    if (!registered)
        return;
    LinkedList_Remove(&displays->displays, registered);
    jansson_decref(registered);
}
