#include "devices/WKDatapoints.h"

#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "devices/WKDatapoint.h"

int WKDatapoints_InitializeBase(WKDatapoints* registry, const char* folder, const char* name, uint8_t type)
{
    memset(registry, 0, sizeof *registry);
    registry->type = type;
    LinkedList_Initialize(&registry->datapoints);
    LinkedList_Initialize(&registry->connected);
    if (wString_Initialize(&registry->folder, 256) != 0)
        return -1;
    if (wString_Initialize(&registry->name, 64) != 0) {
        wString_Dispose(&registry->folder);
        return -1;
    }
    if (wString_Set(&registry->folder, folder ? folder : "") != 0 || wString_Set(&registry->name, name ? name : "") != 0) {
        WKDatapoints_DisposeBase(registry);
        return -1;
    }
    return 0;
}

void WKDatapoints_DisposeBase(WKDatapoints* registry)
{
    while (auto* dp = (WKDatapoint*)LinkedList_RemoveFirst(&registry->datapoints))
        WKDatapoint_Dispose(dp);
    registry->workCursor = nullptr;
    LinkedList_Dispose(&registry->datapoints);
    LinkedList_Dispose(&registry->connected);
    wString_Dispose(&registry->folder);
    wString_Dispose(&registry->name);
}

int WKDatapoints_AddConnected(WKDatapoints* registry, WKDatapoint* datapoint)
{
    wrintf("WKDatapoints_AddConnected: %s\r\n", datapoint->name.text);
    if (LinkedList_IndexOf(&registry->connected, datapoint) >= 0)
        return 1;
    return LinkedList_AddLast(&registry->connected, datapoint) == 0 ? 0 : -1;
}

int WKDatapoints_RemoveConnected(WKDatapoints* registry, WKDatapoint* datapoint)
{
    wrintf("WKDatapoints_RemoveConnected: %s\r\n", datapoint->name.text);
    return LinkedList_Remove(&registry->connected, datapoint) ? 0 : 1;
}

void WKDatapoints_UpdateConnected(WKDatapoints* registry, const char* name, const char* value)
{
    for (LinkedListNode* node = registry->connected.head; node;) {
        LinkedListNode* next = node->next;  // a listener may disconnect the datapoint
        auto* dp = (WKDatapoint*)node->item;
        if (dp->connectionEnabled && strcmp(dp->connectionName.text, name ? name : "") == 0)
            WKDatapoint_SetValue(dp, 2, value, 0);
        node = next;
    }
}

int WKDatapoints_SendPacket(WKDatapoints* registry, uint8_t packetType, const char* method, const char* payload,
                            uint32_t timeoutSeconds)
{
    return registry && registry->send ? registry->send(registry, packetType, method, payload, timeoutSeconds) : -1;
}

int WKDatapoints_Send(WKDatapoints* registry, WKDatapoint* datapoint)
{
    WKDatapoints_UpdateConnected(registry, datapoint->name.text, datapoint->value.text);
    wString payload;
    if (wString_Initialize(&payload, 128) != 0)
        return -1;
    int result = wString_Append(&payload, "{\"name\":\"", 0);
    if (result == 0 && registry->name.length)
        result = WKDatapoint_AppendJSONText(&payload, registry->name.text) == 0 ? wString_Append(&payload, "@", 1) : -1;
    if (result == 0) result = WKDatapoint_AppendJSONText(&payload, datapoint->name.text);
    if (result == 0) result = wString_Append(&payload, "\",\"unit\":\"", 0);
    if (result == 0) result = WKDatapoint_AppendJSONText(&payload, datapoint->unit.text);
    if (result == 0) result = wString_Append(&payload, "\",\"value\":\"", 0);
    if (result == 0) result = WKDatapoint_AppendJSONText(&payload, datapoint->value.text);
    if (result == 0) result = wString_Append(&payload, "\"}", 0);
    if (result == 0)
        result = WKDatapoints_SendPacket(registry, 4, "Update", payload.text, 5);
    wString_Dispose(&payload);
    return result == 0 ? 0 : -1;
}

int WKDatapoints_Find(WKDatapoints* registry, const char* name, WKDatapoint** out)
{
    *out = nullptr;
    for (LinkedListNode* node = registry->datapoints.head; node; node = node->next) {
        auto* dp = (WKDatapoint*)node->item;
        if (strcmp(dp->name.text, name ? name : "") == 0) {
            *out = dp;
            return 0;
        }
    }
    return -1;
}

int WKDatapoints_OpenCreate(WKDatapoints* registry, const char* name, const char* unit, const char* type,
                            uint8_t writable, void* owner, WKDatapoint** out)
{
    int existed = WKDatapoints_Find(registry, name, out) == 0;
    if (!existed) {
        if (WKDatapoint_Initialize(registry, name, unit, type, writable, out) != 0)
            return -1;
        if (LinkedList_AddLast(&registry->datapoints, *out) != 0) {
            WKDatapoint_Dispose(*out);
            *out = nullptr;
            return -1;
        }
    }
    WKDatapoint_Open(*out, owner);
    return existed;
}

int WKDatapoints_Close(WKDatapoints* registry, WKDatapoint* datapoint, void* owner)
{
    WKDatapoint_Close(datapoint, owner);
    registry->workCursor = nullptr;
    return 1;
}

int WKDatapoints_SearchDatapoint(WKDatapoints* registry, const char* pattern, wString* out, uint8_t* first)
{
    int count = 0;
    for (LinkedListNode* node = registry->datapoints.head; node; node = node->next) {
        auto* dp = (WKDatapoint*)node->item;
        if (!strstr(dp->name.text, pattern ? pattern : ""))
            continue;
        int result = wString_Append(out, *first ? "{\"name\":\"" : ",{\"name\":\"", 0);
        if (result == 0) result = WKDatapoint_AppendJSONText(out, dp->name.text);
        if (result == 0) result = wString_Append(out, "\",\"value\":\"", 0);
        if (result == 0) result = WKDatapoint_AppendJSONText(out, dp->value.text);
        if (result == 0) result = wString_Append(out, "\",\"unit\":\"", 0);
        if (result == 0) result = WKDatapoint_AppendJSONText(out, dp->unit.text);
        if (result == 0) result = wString_Append(out, "\"}", 0);
        *first = 0;
        count++;
    }
    return count;
}

void WKDatapoints_WorkTurn(WKDatapoints* registry)
{
    if (registry->highSpeed && (uint32_t)SystemMonotonic() >= registry->highSpeedUntil)
        registry->highSpeed = 0;
    if (!registry->workCursor)
        registry->workCursor = registry->datapoints.head;
    LinkedListNode* node = registry->workCursor;
    if (!node)
        return;
    registry->workCursor = node->next;
    auto* dp = (WKDatapoint*)node->item;
    WKDatapoint_Work(dp);
    if (dp->openers.count == 0) {
        LinkedList_Remove(&registry->datapoints, dp);
        WKDatapoint_Dispose(dp);
    }
}
