#include "schedules/wSchedulesV2.h"

#include <cstring>
#include <strings.h>

#include "Libs/Console.h"
#include "Libs/Folder.h"
#include "Libs/JSON/json_extend.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "net/wNetwork.h"
#include "schedules/wScheduleV2.h"
#include "schedules/wScheduleV2Item.h"

wSchedulesV2* g_wSchedulesV2 = nullptr;

static wNetworkSubLayer* CoreNetwork() { return static_cast<wNetworkSubLayer*>(g_VornCore.core_network); }
wNetworkSubLayer* (*g_wSchedulesV2_Network)() = CoreNetwork;

namespace {

constexpr const char* kItemEventStr[] = {"unknown", "added", "edited", "activated", "unactivated", "ended", "deleted"};

// A push of type 4 to every peer of the network; nothing without a channel.
void Push(wNetworkChannel* channel, const char* method, const char* text, uint32_t length, uint8_t timeout)
{
    TessorPacket p;
    if (!channel || wNetworkChannel_CreatePacket(channel, &p, 4, 0, 0, method, uint8_t(strlen(method)), length) != 0)
        return;
    if (length)
        TessorLayer_AddString(&p, text, length);
    wNetworkChannel_SendPacket(channel, &p, nullptr, timeout, nullptr);
}

void Reply(wNetworkChannel* channel, const TessorPacket* request, const char* text, uint32_t length)
{
    TessorPacket p;
    if (wNetworkChannel_CreateResponse(channel, &p, request, length) != 0)
        return;  // no request: nothing to answer
    TessorLayer_AddString(&p, text, length);
    wNetworkChannel_SendPacket(channel, &p, nullptr, 0, nullptr);
}

const json_value* Node(const json_value* obj, const char* key, json_type type)
{
    json_value* v = nullptr;
    return json_extend_getNodeByName(obj, key, &v) == 0 && v && v->type == type ? v : nullptr;
}

const char* Text(const json_value* obj, const char* key)
{
    const json_value* v = Node(obj, key, json_string);
    return v ? v->u.string.ptr : nullptr;
}

bool Flag(const json_value* obj, const char* key, bool fallback)
{
    const json_value* v = Node(obj, key, json_boolean);
    return v ? v->u.boolean != 0 : fallback;
}

int Int(const json_value* obj, const char* key)
{
    const json_value* v = Node(obj, key, json_integer);
    return v && v->u.integer >= INT32_MIN && v->u.integer <= INT32_MAX ? int(v->u.integer) : 0;
}

// Opens channel 12 once the relay network exists and announces the store once it is registered.
void Connect(wSchedulesV2* store)
{
    wNetworkSubLayer* network = g_wSchedulesV2_Network ? g_wSchedulesV2_Network() : nullptr;
    // A network that went took its channels along: start over on the one there is now.
    if (store->channel && (network != store->network || network->channels[store->slot] != store->channel)) {
        store->channel = nullptr;
        store->announced = 0;
    }
    store->network = network;
    if (!store->channel && network) {
        store->channel = wNetworkSubLayer_Listen(network, wSchedulesV2_Channel, nullptr, nullptr);
        if (store->channel) {
            store->slot = store->channel->slot;
            wNetworkChannel_SetUtilizer(store->channel, wSchedulesV2_Utilizer, wSchedulesV2_PacketReceived, store);
        }
    }
    if (store->channel && !store->announced && store->channel->network->state == WNETWORK_REGISTERED) {
        store->announced = 1;
        Push(store->channel, "Announce", nullptr, 0, 5);
    }
}

// One request with its parsed payload; the reply text, or empty for none.
void Handle(wSchedulesV2* store, const char* method, const json_value* doc, wString* out)
{
    const json_value* version = Node(doc, "version", json_integer);
    const char* uuidText = Text(doc, "uuid");
    const json_value* data = Node(doc, "data", json_object);
    if (!version || version->u.integer != 1 || !uuidText)
        return;
    bool get = strcmp(method, "GetSchedule") == 0;
    if (!get && !data)
        return;
    wScheduleV2* s = nullptr;
    bool found = wSchedulesV2_GetSchedule(store, uuidText, &s) == 0;
    auto answer = [&](int n) { wString_Clear(out), wString_sprintf(out, "{\"success\":%i}", n); };
    if (get) {
        if (!found)
            return answer(1);
        wString_Append(out, "{\"success\":0, \"data\": ", 0);
        if (wScheduleV2_GetData(s, Flag(doc, "includeItems", false) ? 1 : 0, out) != 0)
            return wString_Clear(out), void();
        wString_Append(out, "}", 1);
        return;
    }
    if (strcmp(method, "SetSchedule") == 0) {
        int r = found ? wScheduleV2_SetData(s, data) : 0;
        wString_sprintf(out, "{\"success\":%i,\"code\":%i}", !found ? 1 : r == 0 ? 0 : 2, r);
        return;
    }
    if (!found)
        return answer(-1);
    const char* itemId = Text(data, "uuid");
    wScheduleV2Item* old = nullptr;
    if (strcmp(method, "SetItem") == 0) {
        if (!itemId)
            return answer(-2);
        wScheduleV2_GetItem(s, itemId, &old);
        wScheduleV2Item* item = nullptr;
        if (wScheduleV2Item_Initialize(s, data, &item) < 0)
            return answer(-3);
        if (old)
            wScheduleV2_RemoveItem(s, old, 0);  // first, so that a full schedule can still edit
        if (wScheduleV2_AppendItem(s, item, 0) != 0) {
            wScheduleV2Item_Dispose(item);
            if (old)
                wScheduleV2_AppendItem(s, old, 0);
            return answer(-4);
        }
        item->needSave = 1;
        wScheduleV2Item_SetEvent(item, old ? wScheduleV2Item_Event_Edited : wScheduleV2Item_Event_Added);
        wScheduleV2Item_Dispose(old);
        answer(old ? 0 : 1);
    } else if (strcmp(method, "DeleteItem") == 0) {
        if (!itemId)
            return answer(-3);
        if (wScheduleV2_GetItem(s, itemId, &old) != 0)
            return answer(1);
        if (wScheduleV2_ArchiveItem(s, old, 0) == 0)
            wScheduleV2_RemoveItem(s, old, 0);
        wScheduleV2Item_SetEvent(old, wScheduleV2Item_Event_Deleted);
        wScheduleV2Item_Dispose(old);
        answer(0);
    } else {  // GetEvents
        if (!itemId)
            return answer(-3);
        if (wScheduleV2_GetItem(s, itemId, &old) != 0)
            return answer(1);
        const char *start = Text(data, "start"), *end = Text(data, "end");
        if (!start || !end)
            return answer(-4);
        wString_Append(out, "{\"success\":0,\"list\":[", 0);
        if (wScheduleV2Item_GetEvents(old, start, end, Int(data, "pageSize"), Int(data, "page"), out,
                                      Flag(data, "includeExcluded", true) ? 1 : 0) != 0)
            return answer(-5);
        wString_Append(out, "]}", 2);
    }
}

}  // namespace

int wSchedulesV2_InitializeGlobal()
{
    if (g_wSchedulesV2)
        return 1;
    return wSchedulesV2_Initialize("wSchedules", &g_wSchedulesV2);
}

int wSchedulesV2_Initialize(const char* folder, wSchedulesV2** out)
{
    auto* store = (wSchedulesV2*)WAllocator_Calloc(sizeof(wSchedulesV2));
    if (!store)
        return -1;
    if (wString_Initialize(&store->folder, 32) != 0 || wString_Set(&store->folder, folder) != 0) {
        if (store->folder.buffer)
            wString_Dispose(&store->folder);
        WAllocator_Free(store);
        return -1;
    }
    LinkedList_Initialize(&store->schedules);
    store->task = StateMachineWorker_CreateTask(store, wSchedulesV2_Work, "wSchedulesV2", "");
    int r = !store->task ? -2 : Folder_Create(folder) < 0 ? -3 : 0;
    if (r != 0) {
        if (store->task)
            StateMachineWorker_DeleteTask(store->task);
        wString_Dispose(&store->folder);
        WAllocator_Free(store);
        return r;
    }
    *out = store;
    return 0;
}

void wSchedulesV2_Work(StateMachineTask* task, uint64_t now)
{
    auto* store = (wSchedulesV2*)task->context;
    Connect(store);
    for (LinkedListNode* n = store->schedules.head; n; n = n->next)
        wScheduleV2_Work((wScheduleV2*)n->item, now);
}

int wSchedulesV2_OpenOrCreate(wSchedulesV2* store, const char* uuidText, const char* name, const char* titles,
                              wScheduleV2** out)
{
    wScheduleV2* s = nullptr;
    if (uuidText && wSchedulesV2_GetSchedule(store, uuidText, &s) == 0) {
        if (out)
            *out = s;
        return 1;
    }
    if (wScheduleV2_Initialize(store, uuidText, name, titles, &s) != 0)
        return -1;
    if (LinkedList_AddLast(&store->schedules, s) != 0) {
        wScheduleV2_Dispose(s);
        return -1;
    }
    if (out)
        *out = s;
    return 0;
}

int wSchedulesV2_GetSchedule(wSchedulesV2* store, const char* uuidText, wScheduleV2** out)
{
    for (LinkedListNode* n = store->schedules.head; n; n = n->next)
        if (strcasecmp(((wScheduleV2*)n->item)->uuid.string, uuidText) == 0)
            return *out = (wScheduleV2*)n->item, 0;
    return 1;
}

void wSchedulesV2_RemoveSchedule(wSchedulesV2* store, wScheduleV2* schedule)
{
    if (LinkedList_Remove(&store->schedules, schedule))
        wScheduleV2_Dispose(schedule);
}

void wSchedulesV2_PacketReceived(wNetworkChannel* channel, TessorPacket* packet)
{
    auto* store = (wSchedulesV2*)channel->user;
    if (!store || !packet->m_Method)
        return;
    const char* method = packet->m_Method;
    wString out;
    if (wString_Initialize(&out, 1024) != 0)
        return;
    if (strcmp(method, "GetList") == 0) {
        wString_Append(&out, "{\"success\":0,\"list\":[", 0);
        for (LinkedListNode* n = store->schedules.head; n; n = n->next) {
            auto* s = (wScheduleV2*)n->item;
            wString_sprintf(&out, "%s{\"uuid\":\"%s\",\"name\":\"", n == store->schedules.head ? "" : ",",
                            s->uuid.string);
            wScheduleV2_AppendEscaped(&out, s->name.text, int(s->name.length));
            wString_Append(&out, "\"}", 2);
        }
        wString_Append(&out, "]}", 2);
    } else if (!strcmp(method, "GetSchedule") || !strcmp(method, "SetSchedule") || !strcmp(method, "SetItem") ||
               !strcmp(method, "DeleteItem") || !strcmp(method, "GetEvents")) {
        // The payload has no terminator: printed by its length.
        if (!strcmp(method, "SetSchedule") || !strcmp(method, "SetItem"))
            wrintf("%s: %.*s\r\n", method, int(packet->m_PayloadLength), (const char*)packet->m_Payload);
        json_value* doc = json_parse_packet(packet);
        if (doc)
            Handle(store, method, doc, &out);
        else if (!strcmp(method, "GetSchedule"))
            wrintf("JSON error!\r\n");
        if (out.length && (!strcmp(method, "SetItem") || !strcmp(method, "GetEvents")))
            wrintf("%s\r\n", out.text);
        json_extend_free(doc);
    }
    if (out.length)
        Reply(channel, packet, out.text, out.length);
    wString_Dispose(&out);
}

void wSchedulesV2_Dispose(wSchedulesV2* store)
{
    if (!store)
        return;
    StateMachineWorker_DeleteTask(store->task);
    while (auto* s = (wScheduleV2*)LinkedList_RemoveFirst(&store->schedules))
        wScheduleV2_Dispose(s);
    LinkedList_Dispose(&store->schedules);
    wNetworkSubLayer* network = g_wSchedulesV2_Network ? g_wSchedulesV2_Network() : nullptr;
    if (store->channel && network == store->network && network->channels[store->slot] == store->channel)
        wNetworkChannel_Unlisten(store->channel);
    wString_Dispose(&store->folder);
    WAllocator_Free(store);
}

void wSchedulesV2_DisposeGlobal()
{
    if (!g_wSchedulesV2)
        return;
    wSchedulesV2_Dispose(g_wSchedulesV2);
    g_wSchedulesV2 = nullptr;
}

void wScheduleV2Item_BroadcastEvent(wScheduleV2Item* item, int event)
{
    wScheduleV2* s = item->schedule;
    wNetworkChannel* channel = s && s->store ? s->store->channel : nullptr;
    if (!channel || event < 1 || event > 6)
        return;
    wString text;
    if (wString_Initialize(&text, 1024) != 0)
        return;
    int r = wString_sprintf(&text, "{\"schedule\":\"%s\",\"uuid\":\"%s\",\"event\":\"%s\"", s->uuid.string,
                            item->uuid.string, kItemEventStr[event]);
    if (r == 0 && (event == wScheduleV2Item_Event_Added || event == wScheduleV2Item_Event_Edited)) {
        r = wString_Append(&text, ",\"data\":", 0);
        if (r == 0)
            r = wScheduleV2Item_Write(item, &text);
    }
    if (r == 0)
        r = wString_Append(&text, "}", 1);
    if (r == 0) {
        Push(channel, "ItemEvent", text.text, text.length, 0);
        wrintf("%s\r\n", text.text);
    }
    wString_Dispose(&text);
}

void wScheduleV2_Announce(wScheduleV2* s)
{
    if (s->store)
        Push(s->store->channel, "Announce", "{}", 2, 5);
}
