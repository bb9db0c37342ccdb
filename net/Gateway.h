#pragma once
// The skeleton of a TCP gateway: a server that listens on a port and keeps one
// device record per accepted connection, and a client that holds a host and
// port. No data moves yet; the work functions do nothing, and the server's
// owner runs its TCP server's accept step (TCPServer_Work(server->server)).
// The server owns its TCPServer, its devices and their Sockets; the client
// owns its host copy. Each creator owns the record it made.
#include <cstdint>

#include "Libs/LinkedList.h"

struct Socket;
struct TCPServer;

struct GatewayServer {
    uint16_t port;       // listening port
    TCPServer* server;   // SO_REUSEADDR, the gateway server as user
    LinkedList devices;  // GatewayServerDevice records, one per accepted connection
};

struct GatewayServerDevice {
    Socket* socket;     // the accepted connection, owned
    uint64_t deadline;  // monotonic ms: creation + 10000 (not acted upon yet)
};

struct GatewayClient {
    char* host;  // owned copy (strdup_)
    uint16_t port;
};

// 0; -1 no memory; otherwise GatewayServer_Initialize's code (logged, record freed).
int GatewayServer_InitializePtr(uint16_t port, GatewayServer** out);
int GatewayServer_Initialize(GatewayServer* server, uint16_t port);  // 0, -6 no TCP server, -7 cannot listen
int GatewayServer_TCPRequest(Socket* socket,
                             void* server);     // accept callback: 0 kept, -1 refused (the TCP server closes it)
int GatewayServer_Work(GatewayServer* server);  // 0, nothing yet
void GatewayServer_Dispose(GatewayServer* server);
void GatewayServer_DisposePtr(GatewayServer** server);

int GatewayServerDevice_InitializePtr(Socket* socket, GatewayServerDevice** out);  // 0, -1 no memory
int GatewayServerDevice_Initialize(GatewayServerDevice* device, Socket* socket);   // 0
int GatewayServerDevice_Work(GatewayServerDevice* device, uint64_t now);           // 0, nothing yet
void GatewayServerDevice_Dispose(GatewayServerDevice* device);                     // disposes the socket
void GatewayServerDevice_DisposePtr(GatewayServerDevice** device);

int GatewayClient_InitializePtr(const char* host, uint16_t port, GatewayClient** out);  // 0, -1 no memory
int GatewayClient_Initialize(GatewayClient* client, const char* host, uint16_t port);   // 0, -1 no memory
int GatewayClient_Work(GatewayClient* client);                                          // 0, nothing yet
void GatewayClient_Dispose(GatewayClient* client);                                      // frees the host copy only
void GatewayClient_DisposePtr(GatewayClient** client);
