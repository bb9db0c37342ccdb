#pragma once
// The named-datapoint slave: finds the master registries reachable on
// channel 115 of a relay network and keeps one slave mirror registry per
// master (devices/WKDatapoints.h, type 2), each in the sub-folder of the
// slave's folder named after its master. Every packet of the channel goes to
// all mirrors. The slave owns its mirrors, its folder text and its task; the
// network belongs to the creator. A mirror name taken from a discovery
// answer never leaves the slave's folder.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"

struct wNetworkSubLayer;
struct wNetworkChannel;
struct TessorPacket;
struct StateMachineTask;
struct WKDatapoints;

constexpr uint8_t WKDSLAVE_CHANNEL = 115;
inline constexpr const char* WKDSLAVE_UTILIZER = "d1126903-bd8a-4405-ab7b-d389634e4a57";

struct WKDSlave {
    wNetworkSubLayer* network;  // given by the creator
    wNetworkChannel* channel;   // channel 115 of it
    wString folder;             // ends with "/"; a mirror's folder is folder + its name
    StateMachineTask* task;     // "WKDSlave"
    LinkedList mirrors;         // WKDatapoints* (type 2), owned, in the order found
};

// 0; -1 no memory; -2 the folder cannot be made or the channel not opened.
int WKDSlave_Initialize(wNetworkSubLayer* network, const char* folder, WKDSlave** out);
void WKDSlave_Dispose(WKDSlave* slave);
void WKDSlave_ChannelConnected(wNetworkChannel* channel);
int WKDSlave_Discover(WKDSlave* slave);  // 0 sent, -1 not built or not sent
int WKDSlave_DiscoverPacketStatus(wNetworkSubLayer* sublayer, void* packet, int status, void* slave);  // 0
bool WKDSlave_ValidName(const char* name);                  // 1 to 134 characters, no "/" or "\", no leading "."
int WKDSlave_AddMirror(WKDSlave* slave, const char* name);  // 0 added, 1 mirrored already, -1 refused or failed
int WKDSlave_GetWKD(WKDSlave* slave, const char* name, WKDatapoints** out);        // 0, -1 not found (out NULL)
int WKDSlave_PacketReceived(wNetworkChannel* channel, TessorPacket* packet);       // the number of mirrors
void WKDSlave_Handler(wNetworkChannel* channel, TessorPacket* packet);             // the channel's handler
int WKDSlave_SearchDatapoint(WKDSlave* slave, const char* pattern, wString* out);  // matches appended
int WKDSlave_GetDatapointCount(WKDSlave* slave);
void WKDSlave_Work(StateMachineTask* task, uint64_t now_ms);  // nothing
