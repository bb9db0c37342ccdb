#include "net/UDPClient.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "net/Socket.h"
#include "net/Vorn_DNSClient.h"

int UDPClient_InitializePtr(const char* host, uint16_t port, UDPClient** out)
{
    return HeapRecord_InitializePtr(out, {.log = "UDPClient_Initialize: %i\r\n"}, UDPClient_Initialize, host, port);
}

int UDPClient_Initialize(UDPClient* client, const char* host, uint16_t port)
{
    if (wString_InitializeText(&client->host, 8, host) != 0)
        return -1;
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
    HeapRecord_DisposePtr(client, UDPClient_Dispose);
}
