#include "net/Gateway.h"

#include <cstring>

#include "Libs/CString.h"
#include "Libs/Console.h"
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
    auto* server = (GatewayServer*)WAllocator_Alloc(sizeof(GatewayServer));
    if (!server)
        return -1;
    int r = GatewayServer_Initialize(server, port);
    if (r != 0) {
        wrintf("GatewayServer_Initialize failed with error code %d\n", r);
        WAllocator_Free(server);
        return r;
    }
    *out = server;
    return 0;
}

int GatewayServer_TCPRequest(Socket* socket, void* user)
{
    auto* server = (GatewayServer*)user;
    wrintf("GatewayServer_TCPRequest\r\n");
    GatewayServerDevice* device = nullptr;
    int r = GatewayServerDevice_InitializePtr(socket, &device);
    if (r != 0) {
        wrintf("GatewayServerDevice_InitializePtr: %i", r);
        return -1;
    }
    if (LinkedList_AddLast(&server->devices, device) != 0) {
        device->socket = nullptr;  // refused: the TCP server closes it
        GatewayServerDevice_DisposePtr(&device);
        return -1;
    }
    return 0;
}

int GatewayServer_Work(GatewayServer* server) { return 0; }

void GatewayServer_Dispose(GatewayServer* server)
{
    while (auto* device = (GatewayServerDevice*)LinkedList_RemoveFirst(&server->devices))
        GatewayServerDevice_DisposePtr(&device);
    LinkedList_Dispose(&server->devices);
    TCPServer_DisposePtr(&server->server);
}

void GatewayServer_DisposePtr(GatewayServer** server)
{
    if (!server || !*server)
        return;
    GatewayServer_Dispose(*server);
    WAllocator_Free(*server);
    *server = nullptr;
}

int GatewayServerDevice_Initialize(GatewayServerDevice* device, Socket* socket)
{
    memset(device, 0, sizeof *device);
    device->socket = socket;
    device->deadline = SystemMonotonicMS(nullptr) + kDeviceDeadlineMs;
    return 0;
}

int GatewayServerDevice_InitializePtr(Socket* socket, GatewayServerDevice** out)
{
    auto* device = (GatewayServerDevice*)WAllocator_Alloc(sizeof(GatewayServerDevice));
    if (!device)
        return -1;
    int r = GatewayServerDevice_Initialize(device, socket);
    if (r != 0) {
        wrintf("GatewayServerDevice_Initialize failed with error code %d\n", r);
        WAllocator_Free(device);
        return r;
    }
    *out = device;
    return 0;
}

int GatewayServerDevice_Work(GatewayServerDevice* device, uint64_t now) { return 0; }

void GatewayServerDevice_Dispose(GatewayServerDevice* device) { Socket_DisposePtr(&device->socket); }

void GatewayServerDevice_DisposePtr(GatewayServerDevice** device)
{
    if (!device || !*device)
        return;
    GatewayServerDevice_Dispose(*device);
    WAllocator_Free(*device);
    *device = nullptr;
}

int GatewayClient_Initialize(GatewayClient* client, const char* host, uint16_t port)
{
    memset(client, 0, sizeof *client);
    if (host && !(client->host = strdup_(host)))
        return -1;
    client->port = port;
    return 0;
}

int GatewayClient_InitializePtr(const char* host, uint16_t port, GatewayClient** out)
{
    auto* client = (GatewayClient*)WAllocator_Alloc(sizeof(GatewayClient));
    if (!client)
        return -1;
    int r = GatewayClient_Initialize(client, host, port);
    if (r != 0) {
        wrintf("GatewayClient_Initialize failed with error code %d\n", r);
        WAllocator_Free(client);
        return r;
    }
    *out = client;
    return 0;
}

int GatewayClient_Work(GatewayClient* client) { return 0; }

void GatewayClient_Dispose(GatewayClient* client)
{
    WAllocator_Free(client->host);
    client->host = nullptr;
}

void GatewayClient_DisposePtr(GatewayClient** client)
{
    if (!client || !*client)
        return;
    GatewayClient_Dispose(*client);
    WAllocator_Free(*client);
    *client = nullptr;
}
