#pragma once
// The named-datapoint registry as its datapoints see it: the folder their
// files live in, the registry's own name, whether it is a master, its
// high-speed flag and the list of datapoints connected to another's updates.
// The registry owns its folder and name texts and the connected list (not its
// items). Packets go out through the channel hook; without one nothing is sent.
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
    LinkedList connected;  // WKDatapoint* taking another datapoint's updates
    WKDatapoints_SendHook send;  // NULL: nothing is sent
    void* user;
};

int WKDatapoints_InitializeBase(WKDatapoints* registry, const char* folder, const char* name, uint8_t type);  // 0, -1 no memory
void WKDatapoints_DisposeBase(WKDatapoints* registry);
int WKDatapoints_AddConnected(WKDatapoints* registry, WKDatapoint* datapoint);     // 0, 1 already in, -1 no memory
int WKDatapoints_RemoveConnected(WKDatapoints* registry, WKDatapoint* datapoint);  // 0, 1 not in
// Connected datapoints whose connection name equals name take the value (WRITE).
void WKDatapoints_UpdateConnected(WKDatapoints* registry, const char* name, const char* value);
// UpdateConnected for the datapoint's own name, then its "Update" packet: 0 sent, -1 not built.
int WKDatapoints_Send(WKDatapoints* registry, WKDatapoint* datapoint);
int WKDatapoints_SendPacket(WKDatapoints* registry, uint8_t packetType, const char* method, const char* payload,
                            uint32_t timeoutSeconds);  // the hook's result, -1 without hook
