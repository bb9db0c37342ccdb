#pragma once
// vOduRouter: a vOdu relay server on TCP. Each accepted peer gets its own
// DataLink and vOduNetwork (which never takes the peers' "UTC": they do not
// set this host's clock). A message a peer sends on a UUID network makes the
// peer a member of that network and teaches the router a filter (its source,
// function and channel); the message is copied to every other member with a
// filter that matches it. Peers are trusted as they declare themselves: the
// protocol has no authentication, and the controller does not start this.
// The router owns its connections, networks, memberships, filters and each
// connection's queued copies; every 1000 ms each peer gets "UTC" (format 1).
#include <cstdint>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/LinkedList.h"
#include "Libs/wString.h"
#include "com/DataLink.h"
#include "com/vOduNetwork.h"

struct Socket;
struct StateMachineTask;
struct TCPServer;
struct vOduRouter;
struct vOduRouterConnection;

constexpr uint16_t vOduRouter_PORT = 8080;
constexpr int32_t vOduRouter_MAX_CONNECTIONS = 1024;
constexpr int32_t vOduRouter_MAX_NETWORKS = 2048;
constexpr uint64_t vOduRouter_EXPIRY_MS = 60000;  // memberships and filters
constexpr uint64_t vOduRouter_UTC_MS = 1000;
constexpr uint64_t vOduRouter_STATUS_MS = 1000;
constexpr uint32_t vOduRouter_RETRY_FIRST_MS = 1000;  // a port not listened on is tried again after this,
constexpr uint32_t vOduRouter_RETRY_MAX_MS = 60000;   // doubling up to this

// Settings: copies a connection queues for its peer, and filters one membership keeps.
extern int32_t g_vOduRouter_QueueLimit;   // 512; when full, the new copy is lost with a line
extern int32_t g_vOduRouter_FilterLimit;  // 1024; at the limit the filter expiring first gives way

struct vOduRouterFilter {
    ComValue source;
    ComValue function;
    ComValue channel;
    uint64_t expiry;  // monotonic ms
};

struct vOduRouterNetwork {
    uint8_t allocated;
    vOduRouter* router;
    ComValue networkId;
    LinkedList members;  // vOduRouterConnection*, not owned
};

struct vOduRouterConnectionNetwork {
    vOduRouterConnection* connection;
    uint64_t expiry;  // monotonic ms; 0 until first worked
    vOduRouterNetwork* network;
    LinkedList filters;  // owned vOduRouterFilter*
};

struct vOduRouterConnection {
    uint8_t allocated;
    vOduRouter* router;
    Socket* socket;  // owned
    DataLink link;
    vOduNetwork network;
    uint64_t nextTimeSignal;  // monotonic ms
    Queue queue;              // owned ComMessage* copies for the peer
    LinkedList memberships;   // owned vOduRouterConnectionNetwork*
};

struct vOduRouter {
    uint8_t allocated;
    uint16_t port;  // 8080; set it between Stop and Start
    StateMachineTask* task;
    wString folder;
    TCPServer* server;       // NULL while stopped
    LinkedList connections;  // owned, at most vOduRouter_MAX_CONNECTIONS
    LinkedList networks;     // owned, at most vOduRouter_MAX_NETWORKS
    uint64_t nextStatus;     // monotonic ms
    uint32_t totalPackets;
    uint64_t nextStart;   // monotonic ms of the next try to listen after a failed one; 0 none
    uint32_t startDelay;  // ms before the try after that one
};

// Router. The router keeps no settings: Load, Read and Save touch no file.
// 0, -1 folder not made. A port that cannot be listened on is said and tried
// again from the task, 1 s later and then twice as long each time up to a
// minute, until it listens or is stopped.
int vOduRouter_Initialize(vOduRouter* router, const char* folder);
int vOduRouter_InitializePtr(const char* folder, vOduRouter** out);  // 0, -1, -2
int vOduRouter_Load(vOduRouter* router);                             // 0
int vOduRouter_Read();                                               // 0
int vOduRouter_Save(vOduRouter* router);                             // 0
int vOduRouter_Start(vOduRouter* router);                            // 0, -1 no server, -2 cannot listen
int vOduRouter_Stop(vOduRouter* router);                             // 0, 1 not listening; ends the tries to listen
int vOduRouter_OnAccept(Socket* socket, void* router);               // 0 taken, 1 refused (the server closes it)
void vOduRouter_Work(StateMachineTask* task, uint64_t now);
int vOduRouter_CreateConnection(vOduRouter* router, Socket* socket, vOduRouterConnection** out);  // 0, -1, -2 full
void vOduRouter_DisposeConnection(vOduRouter* router, vOduRouterConnection* connection);
// 1 existing, 0 new, -1 not made, -2 full
int vOduRouter_CreateNetwork(vOduRouter* router, const ComValue* networkId, vOduRouterNetwork** out);
int vOduRouter_GetNetwork(vOduRouter* router, const ComValue* networkId, vOduRouterNetwork** out);  // 0, 1
void vOduRouter_DisposeNetwork(vOduRouter* router, vOduRouterNetwork* network);
void vOduRouter_Dispose(vOduRouter* router);

// Network.
int vOduRouterNetwork_Initialize(vOduRouterNetwork* network, vOduRouter* router, const ComValue* networkId);  // 0, -1
int vOduRouterNetwork_InitializePtr(vOduRouter* router, const ComValue* networkId,
                                    vOduRouterNetwork** out);                                       // 0, -1, -2
int vOduRouterNetwork_AddConnection(vOduRouterNetwork* network, vOduRouterConnection* connection);  // 0, 1 member
void vOduRouterNetwork_RemoveConnection(vOduRouterNetwork* network, vOduRouterConnection* connection);
// 1 some other member queued it, 0 none
int vOduRouterNetwork_MessageReceived(vOduRouterNetwork* network, vOduRouterConnection* from, ComMessage* message,
                                      uint64_t now);
void vOduRouterNetwork_Work(vOduRouterNetwork* network, uint64_t now);
void vOduRouterNetwork_Dispose(vOduRouterNetwork* network);

// Connection.
int vOduRouterConnection_Initialize(vOduRouterConnection* connection, vOduRouter* router, Socket* socket);  // 0
int vOduRouterConnection_InitializePtr(vOduRouter* router, Socket* socket, vOduRouterConnection** out);     // 0, -1, -2
int vOduRouterConnection_NextMessage(void* connection, ComMessage* message, uint64_t now);  // 1 written, 0
int vOduRouterConnection_MessageReceived(void* connection, ComMessage* message, uint64_t now);
// 1 queued, 0 filtered out or lost, -1 not a member of that network
int vOduRouterConnection_NetworkMessageReceived(vOduRouterConnection* connection, vOduRouterNetwork* network,
                                                ComMessage* message, uint64_t now);
// 1 existing, 0 new, -1 not made
int vOduRouterConnection_AddNetwork(vOduRouterConnection* connection, const ComValue* networkId,
                                    vOduRouterConnectionNetwork** out);
int vOduRouterConnection_GetNetwork(vOduRouterConnection* connection, const ComValue* networkId,
                                    vOduRouterConnectionNetwork** out);  // 0, 1
void vOduRouterConnection_RemoveNetwork(vOduRouterConnection* connection, vOduRouterConnectionNetwork* membership);
int vOduRouterConnection_Work(vOduRouterConnection* connection, uint64_t now);  // 1 finished
void vOduRouterConnection_Dispose(vOduRouterConnection* connection);

// Membership. Initialize: 0, -1 no memory, -2 no network, -3 already a member.
int vOduRouterConnectionNetwork_Initialize(vOduRouterConnection* connection, const ComValue* networkId,
                                           vOduRouterConnectionNetwork** out);
int vOduRouterConnectionNetwork_MessageReceived(vOduRouterConnectionNetwork* membership, ComMessage* message,
                                                uint64_t now);
int vOduRouterConnectionNetwork_SetFilter(vOduRouterConnectionNetwork* membership, const ComMessage* message,
                                          uint64_t now);  // 1 refreshed, 0 added, -1 no memory
int vOduRouterConnectionNetwork_CheckFilter(vOduRouterConnectionNetwork* membership,
                                            const ComMessage* message);  // 0 pass, 1 held
void vOduRouterConnectionNetwork_RemoveFilter(vOduRouterConnectionNetwork* membership, vOduRouterFilter* filter);
int vOduRouterConnectionNetwork_Work(vOduRouterConnectionNetwork* membership, uint64_t now);  // 1 expired
void vOduRouterConnectionNetwork_Dispose(vOduRouterConnectionNetwork* membership);

int vOduNetwork_SessionMessageReceived(void* user, ComMessage* message);  // 1; prints it
