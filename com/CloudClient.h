#pragma once
// The cloud client: the controller's uplink to the central server and the
// handles services hold on it.
//
//   TCP client -> DataLink -> vOduNetwork -> bus interface "Cloud" on "MainBus"
//
// CloudClient (g_CloudClient) owns that stack, its priority task, the cloud
// networks it lists, the "Central" session with its heartbeat and the upload
// of the central data document (which it owns once the core stores it). A
// CloudClientNetwork is one vOduDevice on the main bus's transport with the
// sessions opened on it; a CloudClientSession wraps one vOduSession. The
// core's network (g_CloudNetwork) and its "Core" session
// (g_VornCore.core_session) are such handles. Time comes from the scheduler's
// now; the uplink's reconnect pacing reads the monotonic clock.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/LinkedList.h"
#include "com/DataLink.h"
#include "com/vOduNetwork.h"

struct json_t;
struct StateMachineTask;
struct TCPClient;
struct vOduDevice;
struct vOduSession;
struct wBusInterface;
struct CloudClient;
struct CloudClientNetwork;

inline constexpr char CloudClient_CENTRAL_NETWORK[] = "UUID(0511f1e8-1169-4bcb-a59b-a6ef7c3eeb38)";
inline constexpr char CloudClient_CENTRAL_REMOTE[] = "UUID(53455256-0000-0000-0000-345a606ee010)";
constexpr uint16_t CloudClient_PORT = 8080;
constexpr uint64_t CloudClient_PASS_MS = 100;
constexpr uint64_t CloudClient_FIRST_HEARTBEAT_MS = 1000;
constexpr uint64_t CloudClient_HEARTBEAT_MS = 60000;
constexpr uint64_t CloudClient_HEARTBEAT_TIMEOUT_MS = 5000;
constexpr uint64_t CloudClient_DATA_TIMEOUT_MS = 10000;

// Thousands of controllers share one central server: after a connection that
// failed or held under a minute the uplink waits twice as long as before
// (1 s up to 60 s), spread by a random +-50 %, so a restarted server is not
// hammered by the whole fleet in step.
constexpr uint64_t CloudClient_RECONNECT_MIN_MS = 1000;
constexpr uint64_t CloudClient_RECONNECT_MAX_MS = 60000;
constexpr uint64_t CloudClient_RECONNECT_HOLD_MS = 60000;

struct CloudClient_Backoff {
    uint64_t delay;        // ms, the unspread wait after the next drop; 0 reads as 1000
    uint64_t connectedAt;  // monotonic ms of the last connect, 0 while not connected
    uint64_t nextConnect;  // monotonic ms before which no connect is tried; 0 at once
};

// A drop (or failed connect) at now; random is uniform over 32 bits. The next connect time.
uint64_t CloudClient_Backoff_Dropped(CloudClient_Backoff* backoff, uint64_t now, uint32_t random);

struct CloudClientSession {
    uint8_t initialized;
    CloudClientNetwork* network;  // the network it was opened on
    vOduSession* session;         // services hook their handlers and events here
};

struct CloudClientNetwork {
    uint8_t initialized;
    CloudClient* client;
    ComValue networkId;
    vOduDevice* device;   // on the main bus's transport, which owns it
    LinkedList sessions;  // owned CloudClientSession*
};

struct CloudClient {
    uint8_t initialized;
    TCPClient* tcp;  // NULL without a central host
    DataLink* link;
    vOduNetwork* network;
    wBusInterface* iface;  // "Cloud"
    ComValue deviceId;
    LinkedList networks;        // owned CloudClientNetwork*
    StateMachineTask* task;     // priority task running CloudClient_Work
    uint64_t nextPass;          // monotonic ms
    uint64_t due;               // monotonic ms before which neither the link nor the slow pass has anything to do
    json_t* centralData;        // owned; stored by the core
    uint8_t centralDigest[16];  // MD5 of the central data's dumped text
    CloudClientNetwork* centralNetwork;
    CloudClientSession* centralSession;  // "Central"
    uint64_t heartbeatTime;              // monotonic ms, 0 before the first pass
    uint8_t dataRequested;
    CloudClient_Backoff backoff;  // the uplink's reconnect pacing
};

extern CloudClient* g_CloudClient;
extern CloudClientNetwork* g_CloudNetwork;

// Client. An empty host keeps the uplink idle: no TCP client, nothing sent anywhere.
int CloudClient_InitializeGlobal(const char* host, uint16_t port, const ComValue* deviceId);  // 0, 1 exists, -1
int CloudClient_InitializePtr(const char* host, uint16_t port, const ComValue* deviceId,
                              CloudClient** out);  // 0, -1, -2
int CloudClient_Initialize(CloudClient* client, const char* host, uint16_t port, const ComValue* deviceId);  // 0
void CloudClient_Work(StateMachineTask* task, uint64_t now);
void CloudClient_WorkNetworks(CloudClient* client, uint64_t now);
int CloudClient_CentralData_Updated(CloudClient* client);  // 0, -1 no client or not dumped
// NULL client: g_CloudClient. 0, -1 no client, -2 not made
int CloudClient_NewNetwork(CloudClient* client, const ComValue* networkId, CloudClientNetwork** out);
int CloudClient_GetNetwork(CloudClient* client, const ComValue* networkId, CloudClientNetwork** out);  // 0, 1 none, -1
void CloudClient_RemoveNetwork(CloudClient* client, CloudClientNetwork** network);
void CloudClient_SetNetworkID(CloudClient* client, const ComValue* networkId);
void CloudClient_Dispose(CloudClient* client);  // NULL: g_CloudClient; takes the bus handler with it
void CloudClient_DisposePtr(CloudClient** client);
void CloudClient_DisposeGlobal();
int VornCentralHeartbeat_Callback(void* user, ComMessage_Event event, ComMessage* message, ComMessage* reply,
                                  uint64_t now);  // 0

// Network.
int CloudClientNetwork_InitializeGlobal(const ComValue* networkId);  // 0, 1 exists, -1 no client, -2 not made
int CloudClientNetwork_InitializePtr(CloudClient* client, const ComValue* networkId,
                                     CloudClientNetwork** out);  // 0, -1, -2
int CloudClientNetwork_Initialize(CloudClientNetwork* network, CloudClient* client,
                                  const ComValue* networkId);  // 0, -1
// channel and remote may be NULL. 0, -1 not made or no network
int CloudClientNetwork_OpenSession(CloudClientNetwork* network, const ComValue* function, const ComValue* channel,
                                   const ComValue* remote, CloudClientSession** out);
void CloudClientNetwork_CloseSession(CloudClientNetwork* network, CloudClientSession* session);
// function NULL: the first session. 0, 1 none
int CloudClientNetwork_GetSession(CloudClientNetwork* network, const ComValue* function, CloudClientSession** out);
void CloudClientNetwork_RemoveSession(CloudClientNetwork* network, CloudClientSession* session);  // unlists only
void CloudClientNetwork_SetID(CloudClientNetwork* network, const ComValue* networkId);
void CloudClientNetwork_Work(CloudClientNetwork* network, uint64_t now);
void CloudClientNetwork_Dispose(CloudClientNetwork* network);
void CloudClientNetwork_DisposePtr(CloudClientNetwork** network);
void CloudClientNetwork_DisposeGlobal();

// Session.
int CloudClientSession_InitializePtr(CloudClientNetwork* network, const ComValue* function, const ComValue* channel,
                                     const ComValue* remote, CloudClientSession** out);  // 0, -1, -2
int CloudClientSession_Initialize(CloudClientSession* session, CloudClientNetwork* network, const ComValue* function,
                                  const ComValue* channel, const ComValue* remote);  // 0, -1
void CloudClientSession_OnMessage(CloudClientSession* session, void* user,
                                  int (*json)(void*, ComMessage*, json_t*, json_t**, uint64_t));
// bodySize > 0 fixed, < 0 growable. 0, -1
int CloudClientSession_CreateMessage(CloudClientSession* session, ComMessage_Type type, const char* method,
                                     int32_t bodySize, ComMessage** out);
// 0, -1 not sent (the message stays the caller's)
int CloudClientSession_SendMessage(CloudClientSession* session, ComMessage* message, uint64_t timeout, int32_t retries,
                                   ComMessage_Callback callback, void* user);
int CloudClientSession_SetUtilizer(CloudClientSession* session,
                                   const char* uuidText);                // 0, 1 no session, -1 not a UUID
int CloudClientSession_Work(CloudClientSession* session, uint64_t now);  // 0
void CloudClientSession_Dispose(CloudClientSession* session);
void CloudClientSession_DisposePtr(CloudClientSession** session);
