#pragma once
// The named-datapoint registry: the folder its datapoints' files live in, its
// own name, whether it is a master (owns its channel, takes writes and
// connections) or a slave mirror (shares the slave's channel, answers the
// read-only requests), the datapoints it holds (owned) and those connected to
// another's updates (not owned), worked one per turn by its task
// "WKDatapoints". It answers the named-datapoint protocol on its relay
// channel and streams its list to peers as mappings (owned, bounded), each
// paced by a one-shot timer (devices/wTimeout.h). Packets go out on the
// channel, or through the send hook when one is set.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/UUID.h"
#include "Libs/wString.h"

struct WKDatapoints;
struct WKDatapoint;
struct wNetworkChannel;
struct TessorPacket;
struct StateMachineTask;
struct wTimeout;

constexpr uint32_t WKDATAPOINTS_NAME_MAX = 134;
constexpr uint32_t WKDATAPOINTS_MAX_MAPPINGS = 8;  // running mappings, default of the setting
constexpr uint32_t WKDATAPOINTS_MAPPING_DEADLINE_S = 300;
constexpr uint32_t WKDATAPOINTS_HIGHSPEED_S = 30;
constexpr int WKDATAPOINTS_NO_DATAPOINT = 10;  // "success" for a name the registry does not hold
inline constexpr const char* WKDATAPOINTS_UTILIZER = "5c5b3c18-97df-4dac-aacc-9e57646059bf";
inline constexpr const char* WKDATAPOINTS_NO_UTILIZER = "00000000-0000-0000-0000-000000000000";

// Sends one channel-data packet: 0 queued, negative when refused.
using WKDatapoints_SendHook = int (*)(WKDatapoints* registry, uint8_t packetType, uint16_t destination,
                                      const char* method, const char* payload, uint32_t timeoutSeconds);

struct WKDatapoints_Mapping {
    uuid id;
    WKDatapoints* registry;
    uint16_t requester;      // relay device id of the peer that asked
    uint32_t deadline;       // monotonic seconds; renewed by every point sent
    LinkedList points;       // WKDatapoint* snapshot, not owned; an item leaving the registry becomes NULL
    LinkedListNode* cursor;  // the next point to send
    wTimeout* timer;         // the pending step, NULL while none
};

struct WKDatapoints {
    wString folder;              // base folder followed by the name; a datapoint's file is folder "/" name ".json"
    wString name;                // the registry's name, at most 134 characters
    uint8_t type;                // 1 master, 2 slave mirror
    uint8_t highSpeed;           // 1 while a peer asked for fast updates
    LinkedList datapoints;       // WKDatapoint*, owned
    LinkedList connected;        // WKDatapoint* taking another datapoint's updates
    LinkedListNode* workCursor;  // the datapoint that works next, NULL: the head
    uint32_t highSpeedUntil;     // monotonic seconds
    WKDatapoints_SendHook send;  // NULL: packets go out on the channel
    void* user;
    wNetworkChannel* channel;  // not owned; a master is its utilizer
    wString baseFolder;
    StateMachineTask* task;  // "WKDatapoints"; NULL for a record set up by InitializeBase alone
    LinkedList mappings;     // WKDatapoints_Mapping*, owned
    uint32_t maxMappings;    // setting: running mappings at most (default 8)
};

// Allocates the registry in base folder + name (both created): 0, -1 no
// memory, -2 a folder cannot be made or the name is longer than 134.
int WKDatapoints_Initialize(wNetworkChannel* channel, int type, const char* baseFolder, const char* name,
                            WKDatapoints** out);
void WKDatapoints_Dispose(WKDatapoints* registry);  // ends mappings, disposes datapoints (files stay), frees
int WKDatapoints_InitializeBase(WKDatapoints* registry, const char* folder, const char* name,
                                uint8_t type);          // 0, -1 no memory
void WKDatapoints_DisposeBase(WKDatapoints* registry);  // ends mappings, disposes every datapoint; files stay
void WKDatapoints_Work(StateMachineTask* task, uint64_t now_ms);
void WKDatapoints_PacketReceived(wNetworkChannel* channel, TessorPacket* packet);  // the channel's user registry
void WKDatapoints_ReadPacket(WKDatapoints* registry, wNetworkChannel* channel, TessorPacket* packet);
// Finds or creates the datapoint and adds the owner to its openers: 1 existed, 0 created, -1 not created.
int WKDatapoints_OpenCreate(WKDatapoints* registry, const char* name, const char* unit, const char* type,
                            uint8_t writable, void* owner, WKDatapoint** out);
int WKDatapoints_Close(WKDatapoints* registry, WKDatapoint* datapoint, void* owner);  // 1
int WKDatapoints_Find(WKDatapoints* registry, const char* name, WKDatapoint** out);   // 0, -1 not found (out NULL)
// Appends {"name","value","unit"} for every datapoint whose name holds pattern: the number appended.
int WKDatapoints_SearchDatapoint(WKDatapoints* registry, const char* pattern, wString* out, uint8_t* first);
int WKDatapoints_SetName(WKDatapoints* registry, const char* name);  // 0, 1 unchanged, -1 no memory, -2 rename failed
// One turn: high speed ends when due; the datapoint under the cursor works and
// is disposed when nobody has it open.
void WKDatapoints_WorkTurn(WKDatapoints* registry);
int WKDatapoints_AddConnected(WKDatapoints* registry, WKDatapoint* datapoint);     // 0, 1 already in, -1 no memory
int WKDatapoints_RemoveConnected(WKDatapoints* registry, WKDatapoint* datapoint);  // 0, 1 not in
// Connected datapoints whose connection name equals name take the value (WRITE).
void WKDatapoints_UpdateConnected(WKDatapoints* registry, const char* name, const char* value);
// UpdateConnected for the datapoint's own name, then its "Update" packet: 0 sent, -1 not built.
int WKDatapoints_Send(WKDatapoints* registry, WKDatapoint* datapoint);
// The hook's or the channel's result; -1 with neither.
int WKDatapoints_SendPacket(WKDatapoints* registry, uint8_t packetType, uint16_t destination, const char* method,
                            const char* payload, uint32_t timeoutSeconds);
// A running mapping with that id is given out (0); else a new one (new random
// id when id is NULL or empty) whose first step follows on the next pass: 0,
// -1 no memory or the bound of running mappings reached.
int WKDatapoints_StartMapping(WKDatapoints* registry, uint16_t requester, const char* id, WKDatapoints_Mapping** out);
int WKDatapoints_GetMapping(WKDatapoints* registry, const char* id, WKDatapoints_Mapping** out);  // 0, 1 none, -1 no id
void WKDatapoints_NextMapping(void* mapping);  // one step: sends the next point or ends the mapping
void WKDatapoints_EndMapping(WKDatapoints* registry, WKDatapoints_Mapping* mapping);  // cancels its timer, frees it
