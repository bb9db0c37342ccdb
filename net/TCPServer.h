#pragma once
// A non-blocking listening TCP socket. Each TCPServer_Work accepts at most one
// pending connection and hands it, as a Socket, to the accept callback: a
// result of 0 means the callback owns the Socket (and disposes it later), any
// other value has the server close and free it. The creator owns the server.
#include <cstdint>
#include <netinet/in.h>

#include "net/Socket.h"

using TCPServer_Callback = int (*)(Socket* socket, void* user);

constexpr int TCPSERVER_BACKLOG = 4096;

struct TCPServer {
    uint16_t port;                // set by TCPServer_Listen
    int32_t descriptor;           // listening socket; -1 when closed
    sockaddr_in address;          // any local address and the port
    TCPServer_Callback callback;  // see above
    void* user;                   // handed to the callback
};

// 0 with the server in *out; -1 no memory; -2 no socket.
int TCPServer_InitializePtr(int reuse, void* user, TCPServer** out);
// A non-blocking stream socket; SO_REUSEADDR only when reuse is exactly 1. 0, -1 no socket.
int TCPServer_Initialize(TCPServer* server, int reuse, void* user);
// 0 listening; -1 bind failed; -2 listen failed (either way the socket is closed).
int TCPServer_Listen(TCPServer* server, uint16_t port, TCPServer_Callback callback);
void TCPServer_Work(TCPServer* server);
// The two halves of Listen and Work, for listeners that wrap what they accept
// (the TLS server). Open binds and listens without logging: 0, -1 bind,
// -2 listen (the socket is then closed). Accept takes one pending connection
// as a non-blocking Socket in state 2 with the peer's address, logged as
// "<name>: <descriptor>"; NULL when none is pending or it could not be wrapped.
int TCPServer_Open(TCPServer* server, uint16_t port);
Socket* TCPServer_Accept(TCPServer* server, const char* name);
void TCPServer_Disconnect(TCPServer* server);
void TCPServer_Dispose(TCPServer* server);
void TCPServer_DisposePtr(TCPServer** server);
