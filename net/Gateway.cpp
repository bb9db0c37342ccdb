/*
 * Accepts TCP connections on one port and files each as a heap record that owns its socket.
 * GatewayServer_Initialize gives the TCP server the gateway's own address as user pointer;
 * GatewayServer_TCPRequest gets it back with the socket, wraps the socket in a device record and
 * appends that to the devices list. Disposal takes the devices with their sockets first, then the
 * TCP server. The client half shares nothing with the server but the HeapRecord helpers.
 */
#include "net/Gateway.h"

#include <cstring>

#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "net/Socket.h"
#include "net/TCPServer.h"

constexpr uint64_t kDeviceDeadlineMs = 10000;

int GatewayServer_Initialize(GatewayServer* server, uint16_t port)
{
    memset(server, 0, sizeof *server);
    server->port = port;
    LinkedList_Initialize(&server->devices);
    // The TCP server keeps the address of this record as its user pointer, so the record must stay
    // where it is for as long as the TCP server exists.
    int r = TCPServer_InitializePtr(1, server, &server->server);
    if (r != 0) {
        wrintf("TCPServer_InitializePtr: %i\r\n", r);
        return -6;
    }
    r = TCPServer_Listen(server->server, port, GatewayServer_TCPRequest);
    if (r != 0) {
        wrintf("TCPServer_Listen: %i\r\n", r);
        TCPServer_DisposePtr(&server->server);
        return -7;
    }
    return 0;
}

int GatewayServer_InitializePtr(uint16_t port, GatewayServer** out)
{
    return HeapRecord_InitializePtr(
        out, {.failed = HeapRecord_OWN, .log = "GatewayServer_Initialize failed with error code %d\n"},
        GatewayServer_Initialize, port);
}

int GatewayServer_TCPRequest(Socket* socket, void* user)
{
    auto* server = (GatewayServer*)user;
    wrintf("GatewayServer_TCPRequest\r\n");
    GatewayServerDevice* device = nullptr;
    int r = GatewayServerDevice_InitializePtr(socket, &device);
    if (r != 0) {
        wrintf("GatewayServerDevice_InitializePtr: %i", r);
        // No device record exists at this point, so the socket still belongs to the TCP server.
        return -1;
    }
    if (LinkedList_AddLast(&server->devices, device) != 0) {
        // GatewayServerDevice_Dispose disposes whatever socket the record holds; without this line
        // the refused connection would be released here and then closed a second time.
        device->socket = nullptr;  // refused: the TCP server closes it
        GatewayServerDevice_DisposePtr(&device);
        return -1;
    }
    return 0;
}

int GatewayServer_Work(GatewayServer* server) { return 0; }

void GatewayServer_Dispose(GatewayServer* server)
{
    // Each record leaves the list before it is disposed, so the list never points at a freed
    // device; a null from the empty list ends the loop.
    while (auto* device = (GatewayServerDevice*)LinkedList_RemoveFirst(&server->devices))
        GatewayServerDevice_DisposePtr(&device);
    LinkedList_Dispose(&server->devices);
    TCPServer_DisposePtr(&server->server);
}

void GatewayServer_DisposePtr(GatewayServer** server) { HeapRecord_DisposePtr(server, GatewayServer_Dispose); }

int GatewayServerDevice_Initialize(GatewayServerDevice* device, Socket* socket)
{
    memset(device, 0, sizeof *device);
    device->socket = socket;
    device->deadline = SystemMonotonicMS(nullptr) + kDeviceDeadlineMs;
    return 0;
}

int GatewayServerDevice_InitializePtr(Socket* socket, GatewayServerDevice** out)
{
    return HeapRecord_InitializePtr(
        out, {.failed = HeapRecord_OWN, .log = "GatewayServerDevice_Initialize failed with error code %d\n"},
        GatewayServerDevice_Initialize, socket);
}

int GatewayServerDevice_Work(GatewayServerDevice* device, uint64_t now) { return 0; }

void GatewayServerDevice_Dispose(GatewayServerDevice* device) { Socket_DisposePtr(&device->socket); }

void GatewayServerDevice_DisposePtr(GatewayServerDevice** device)
{
    HeapRecord_DisposePtr(device, GatewayServerDevice_Dispose);
}

int GatewayClient_Initialize(GatewayClient* client, const char* host, uint16_t port)
{
    memset(client, 0, sizeof *client);
    // A null host is accepted and leaves the field null from the memset; only a copy that fails
    // gives -1.
    if (host && !(client->host = strdup_(host)))
        return -1;
    client->port = port;
    return 0;
}

int GatewayClient_InitializePtr(const char* host, uint16_t port, GatewayClient** out)
{
    return HeapRecord_InitializePtr(
        out, {.failed = HeapRecord_OWN, .log = "GatewayClient_Initialize failed with error code %d\n"},
        GatewayClient_Initialize, host, port);
}

int GatewayClient_Work(GatewayClient* client) { return 0; }

void GatewayClient_Dispose(GatewayClient* client)
{
    WAllocator_Free(client->host);
    client->host = nullptr;
}

void GatewayClient_DisposePtr(GatewayClient** client) { HeapRecord_DisposePtr(client, GatewayClient_Dispose); }
