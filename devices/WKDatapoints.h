#pragma once
// The named-datapoint registry: the folder its datapoints' files live in, its
// own name, whether it is a master, its high-speed flag, the datapoints it
// holds (owned) and those connected to another's updates (not owned), worked
// one per turn. Packets go out through the channel hook; without one nothing
// is sent.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"

struct WKDatapoints;
struct WKDatapoint;

// Sends one channel-data packet: 0 queued, negative when refused.
using WKDatapoints_SendHook = int (*)(WKDatapoints* registry, uint8_t packetType, const char* method,
                                      const char* payload, uint32_t timeoutSeconds);

struct WKDatapoints {
    wString folder;        // base folder; a datapoint's file is folder "/" name ".json"
    wString name;          // the registry's name, at most 134 characters
    uint8_t type;          // 1 master: sends Updates to peers
    uint8_t highSpeed;     // 1 while a peer asked for fast updates
    LinkedList datapoints;        // WKDatapoint*, owned
    LinkedList connected;         // WKDatapoint* taking another datapoint's updates
    LinkedListNode* workCursor;   // the datapoint that works next, NULL: the head
    uint32_t highSpeedUntil;      // monotonic seconds
    WKDatapoints_SendHook send;  // NULL: nothing is sent
    void* user;
};

int WKDatapoints_InitializeBase(WKDatapoints* registry, const char* folder, const char* name, uint8_t type);  // 0, -1 no memory
void WKDatapoints_DisposeBase(WKDatapoints* registry);  // disposes every datapoint; files stay
// Finds or creates the datapoint and adds the owner to its openers: 1 existed, 0 created, -1 not created.
int WKDatapoints_OpenCreate(WKDatapoints* registry, const char* name, const char* unit, const char* type,
                            uint8_t writable, void* owner, WKDatapoint** out);
int WKDatapoints_Close(WKDatapoints* registry, WKDatapoint* datapoint, void* owner);  // 1
int WKDatapoints_Find(WKDatapoints* registry, const char* name, WKDatapoint** out);  // 0, -1 not found (out NULL)
// Appends {"name","value","unit"} for every datapoint whose name holds pattern: the number appended.
int WKDatapoints_SearchDatapoint(WKDatapoints* registry, const char* pattern, wString* out, uint8_t* first);
// One turn: high speed ends when due; the datapoint under the cursor works and
// is disposed when nobody has it open.
void WKDatapoints_WorkTurn(WKDatapoints* registry);
int WKDatapoints_AddConnected(WKDatapoints* registry, WKDatapoint* datapoint);     // 0, 1 already in, -1 no memory
int WKDatapoints_RemoveConnected(WKDatapoints* registry, WKDatapoint* datapoint);  // 0, 1 not in
// Connected datapoints whose connection name equals name take the value (WRITE).
void WKDatapoints_UpdateConnected(WKDatapoints* registry, const char* name, const char* value);
// UpdateConnected for the datapoint's own name, then its "Update" packet: 0 sent, -1 not built.
int WKDatapoints_Send(WKDatapoints* registry, WKDatapoint* datapoint);
int WKDatapoints_SendPacket(WKDatapoints* registry, uint8_t packetType, const char* method, const char* payload,
                            uint32_t timeoutSeconds);  // the hook's result, -1 without hook
