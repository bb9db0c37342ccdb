#pragma once
// UDPClient: a connected UDP socket to a named host and port with the carrier
// shape (connect, read, write, disconnect; one datagram per read or write).
// The name goes through the DNS resolver; the connected socket receives only
// from that peer. The client owns its Socket; DisposePtr frees the record.
#include <cstdint>

#include "Libs/wString.h"
#include "net/ComCarrier.h"

struct Socket;

enum : int32_t {
    UDPCLIENT_CREATED = 0,
    UDPCLIENT_CONNECTED = 2,
    UDPCLIENT_DISCONNECTED = 3,
};

struct UDPClient {
    wString host;    // host name or dotted IPv4 address
    uint16_t port;   // remote port
    int32_t state;   // UDPCLIENT_*
    Socket* socket;  // NULL while not connected
};

int UDPClient_InitializePtr(const char* host, uint16_t port, UDPClient** out);  // 0, -1 no memory, -2 set-up failed
int UDPClient_Initialize(UDPClient* client, const char* host, uint16_t port);   // 0, -1 no memory
int UDPClient_Connect(UDPClient* client);                              // 0 connected, 2 name lookup pending, 3 failed
int UDPClient_Read(UDPClient* client, void* buffer, int size);         // bytes, 0 nothing, -1 error or no socket
int UDPClient_Write(UDPClient* client, const void* data, int length);  // bytes, 0 would block, -1 error or no socket
int UDPClient_Disconnect(UDPClient* client);                           // 1
void UDPClient_Dispose(UDPClient* client);
void UDPClient_DisposePtr(UDPClient** client);
