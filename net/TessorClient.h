#pragma once
// The controller's one connection to the relay server: a TCP connection to
// the relay host carrying the WebSocket link, the Tessor packet layer and the
// relay network layer (net/wLinkLayer.h, net/TessorPacket.h, net/wNetwork.h).
// It owns the four layers and runs them from a priority task; it reconnects
// for ever, with a delay that grows after each connection that fails or drops
// within a minute (1 s doubling to 60 s, spread by a random +-50 %). The core
// holds the one client (g_VornCore.relay_client) and its TCP client.
#include <cstdint>

#include "core/StateMachineWorker.h"
#include "net/TessorPacket.h"
#include "net/wLinkLayer.h"
#include "net/wNetwork.h"

constexpr uint16_t TESSORCLIENT_DEFAULT_PORT = 80;
constexpr uint32_t TESSORCLIENT_DEADLINE_S = 5;
constexpr uint32_t TESSORCLIENT_BACKOFF_FIRST_MS = 1000;
constexpr uint32_t TESSORCLIENT_BACKOFF_MAX_MS = 60000;
constexpr uint32_t TESSORCLIENT_HELD_MS = 60000;  // a connection this old resets the back-off

enum TessorClient_State : int32_t {
    TessorClient_State_Waiting = -1,  // created, or waiting to reconnect
    TessorClient_State_Reset = 0,
    TessorClient_State_Connecting = 1,
    TessorClient_State_Running = 2,
    TessorClient_State_Failing = 3,
    TessorClient_State_GivingUp = 4,
};

struct TessorClient {
    StateMachineTask* task;
    int32_t state;             // TessorClient_State
    uint8_t first_connection;  // 1 until the first completed handshake
    wPhysicalLayer physical;
    wLinkLayer link;
    TessorLayer packet;
    wNetworkLayer network;
    uint32_t deadline;         // monotonic seconds
    uint64_t reconnect_at;     // monotonic ms; TessorClient_State_Waiting connects from then on
    uint64_t connected_since;  // monotonic ms of the last completed handshake; 0 none
    uint32_t backoff_ms;       // the next reconnect's delay before the spread
};

// 0 created; 1 already created; -1 no TCP client; -2 no memory; -3 set-up
// failed; -4 no relay host (config "endpoints"/"relay" is empty: idle). The
// host is "name" or "name:port" (port 80 by default).
int TessorClient_InitializeGlobal(uint16_t vendor_id);
int TessorClient_Initialize(TessorClient* client, uint16_t vendor_id);  // 0, -1 no task, -2 link failed
void TessorClient_Setup(TessorClient* client, void* handle, wCarrier_Connect connect, wCarrier_Read read,
                        wCarrier_Write write, wCarrier_Disconnect disconnect);
void TessorClient_Work(StateMachineTask* task, uint64_t now_ms);
void TessorClient_Connect(TessorClient* client);
void TessorClient_Reset(TessorClient* client);
wNetworkSubLayer* TessorClient_CreateNetwork(TessorClient* client, const char* name, uint8_t name_length,
                                             int32_t device_id, const char* device_type);
int TessorClient_MoveNetwork(TessorClient* client, wNetworkSubLayer* network, const char* name, uint8_t name_length,
                             int32_t device_id);  // 0, -1 no memory
wNetworkSubLayer* TessorClient_DisposeNetwork(wNetworkSubLayer* network);
int TessorClient_Registered(wNetworkLayer* layer);    // 0
int TessorClient_Disconnected(wNetworkLayer* layer);  // prints; 0
void TessorClient_Destroy(TessorClient* client);
void TessorClient_Dispose(TessorClient* client);
void TessorClient_DisposeGlobal();
