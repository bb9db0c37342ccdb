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
    client->state = UDPCLIENT_CREATED;
    client->socket = nullptr;
    return 0;
}

int UDPClient_Connect(UDPClient* client)
{
    if (client->state == UDPCLIENT_CONNECTED)
        return ComCarrier_State_Connected;
    uint32_t address = 0;
    const int resolved = Vorn_DNSClient_Resolve(client->host.text, &address);
    if (resolved == VORN_DNS_PENDING)
        return ComCarrier_State_Pending;
    if (!Vorn_DNSClient_HasAddress(resolved))
        return ComCarrier_State_Failed;
    wrintf("UDPClient_Connect(%s:%u);\r\n", client->host.text, client->port);
    Socket_DisposePtr(&client->socket);
    if (const int r = Socket_InitializePtr(SOCK_DGRAM, IPPROTO_UDP, address, client->port, nullptr, &client->socket);
        r != 0) {
        wrintf("Socket_InitializePtr: %i\r\n", r);
        return ComCarrier_State_Failed;
    }
    client->state = UDPCLIENT_CONNECTED;
    return ComCarrier_State_Connected;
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
    client->state = UDPCLIENT_DISCONNECTED;
    return 1;
}

void UDPClient_Dispose(UDPClient* client)
{
    wrintf("UDPClient_Dispose(%p)", (void*)client);
    UDPClient_Disconnect(client);
    wString_Dispose(&client->host);
}

void UDPClient_DisposePtr(UDPClient** client) { HeapRecord_DisposePtr(client, UDPClient_Dispose); }
