#pragma once
// An outgoing TCP connection to a host name or dotted address and a port, the
// reference ComCarrier (net/ComCarrier.h): the name goes through the DNS
// resolver, the connect is started and never awaited, and nothing blocks.
// The client owns its host copy and its Socket; its creator owns the client.
#include <cstdint>

#include "Libs/wString.h"
#include "net/ComCarrier.h"
#include "net/Socket.h"

enum : int32_t {
    TCPCLIENT_CREATED = 0,
    TCPCLIENT_CONNECTED = 2,  // a socket exists and its connect has been started
    TCPCLIENT_DISCONNECTED = 3,
};

struct TCPClient {
    wString host;  // name or dotted IPv4 address; empty when made without one
    uint16_t port;
    int32_t state;   // TCPCLIENT_*
    Socket* socket;  // NULL while there is no connection
};

// 0 with the client in *out; -1 no memory; -2 not initialised.
int TCPClient_InitializePtr(const char* host, uint16_t port, TCPClient** out);
int TCPClient_Initialize(TCPClient* client, const char* host, uint16_t port);  // 0, -1 no memory
// 0 connected or connection started (also while connected: the same socket);
// 2 name lookup pending; 3 failed. A failed connection stays connected until
// TCPClient_Disconnect: its reads and writes return -1.
int TCPClient_Connect(TCPClient* client);
int TCPClient_Read(TCPClient* client, void* buffer, int size);         // Socket_Read; -1 without a socket
int TCPClient_Write(TCPClient* client, const void* data, int length);  // Socket_Write; -1 without a socket
int TCPClient_Disconnect(TCPClient* client);                           // 1
void TCPClient_Dispose(TCPClient* client);
void TCPClient_DisposePtr(TCPClient** client);
ComCarrier TCPClient_Carrier(TCPClient* client);  // the four operations with client as the handle
