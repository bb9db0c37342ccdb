#include "net/UDPClient.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "Libs/Console.h"
#include "Libs/WAllocator.h"
#include "net/Socket.h"
#include "net/Vorn_DNSClient.h"

int UDPClient_InitializePtr(const char* host, uint16_t port, UDPClient** out)
{
    auto* client = (UDPClient*)WAllocator_Alloc(sizeof(UDPClient));
    if (!client)
        return -1;
    if (const int r = UDPClient_Initialize(client, host, port); r != 0) {
        wrintf("UDPClient_Initialize: %i\r\n", r);
        WAllocator_Free(client);
        return -2;
    }
    *out = client;
    return 0;
}

int UDPClient_Initialize(UDPClient* client, const char* host, uint16_t port)
{
    if (wString_Initialize(&client->host, 8) != 0)
        return -1;
    if (host && wString_Set(&client->host, host) != 0) {
        wString_Dispose(&client->host);
        return -1;
    }
    client->port = port;
    client->state = 0;
    client->socket = nullptr;
    return 0;
}

int UDPClient_Connect(UDPClient* client)
{
    if (client->state == 2)
        return 0;
    uint32_t address = 0;
    const int resolved = Vorn_DNSClient_Resolve(client->host.text, &address);
    if (resolved == 1)
        return 2;
    if (resolved != 2 && resolved != 3)
        return 3;
    wrintf("UDPClient_Connect(%s:%u);\r\n", client->host.text, client->port);
    Socket_DisposePtr(&client->socket);
    if (const int r = Socket_InitializePtr(SOCK_DGRAM, IPPROTO_UDP, address, client->port, nullptr, &client->socket);
        r != 0) {
        wrintf("Socket_InitializePtr: %i\r\n", r);
        return 3;
    }
    client->state = 2;
    return 0;
}

int UDPClient_Read(UDPClient* client, void* buffer, int size)
{
    return client->socket ? Socket_Read(client->socket, buffer, size) : -1;
}

int UDPClient_Write(UDPClient* client, const void* data, int length)
{
    return client->socket ? Socket_Write(client->socket, data, length) : -1;
}

int UDPClient_Disconnect(UDPClient* client)
{
    wrintf("UDPClient_Disconnect(%s:%u);\r\n", client->host.text, client->port);
    Socket_DisposePtr(&client->socket);
    client->state = 3;
    return 1;
}

void UDPClient_Dispose(UDPClient* client)
{
    wrintf("UDPClient_Dispose(%p)", (void*)client);
    UDPClient_Disconnect(client);
    wString_Dispose(&client->host);
}

void UDPClient_DisposePtr(UDPClient** client)
{
    if (!client || !*client)
        return;
    UDPClient_Dispose(*client);
    WAllocator_Free(*client);
    *client = nullptr;
}
