#include "net/TCPClient.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "net/Vorn_DNSClient.h"

int TCPClient_Initialize(TCPClient* client, const char* host, uint16_t port)
{
    *client = TCPClient{};
    if (wString_InitializeText(&client->host, 8, host) != 0)
        return -1;
    client->port = port;
    client->state = TCPCLIENT_CREATED;
    return 0;
}

int TCPClient_InitializePtr(const char* host, uint16_t port, TCPClient** out)
{
    return HeapRecord_InitializePtr(out, {.zeroed = true, .log = "TCPClient_Initialize: %i\r\n"}, TCPClient_Initialize,
                                    host, port);
}

int TCPClient_Connect(TCPClient* client)
{
    if (client->state == TCPCLIENT_CONNECTED)
        return ComCarrier_State_Connected;
    uint32_t address = 0;
    int resolved = Vorn_DNSClient_Resolve(client->host.length ? client->host.text : "", &address);
    if (resolved == VORN_DNS_PENDING)
        return ComCarrier_State_Pending;
    if (!Vorn_DNSClient_HasAddress(resolved))
        return ComCarrier_State_Failed;
    Socket_DisposePtr(&client->socket);
    int result = Socket_InitializePtr(SOCK_STREAM, IPPROTO_TCP, address, client->port, nullptr, &client->socket);
    if (result != 0) {
        wrintf("Socket_InitializePtr: %i\r\n", result);
        return ComCarrier_State_Failed;
    }
    // Stream links write frame by frame and wait for answers: no frame may wait behind another.
    Socket_SetNoDelay(client->socket->descriptor);
    client->state = TCPCLIENT_CONNECTED;
    return ComCarrier_State_Connected;
}

int TCPClient_Read(TCPClient* client, void* buffer, int size)
{
    return client->socket ? Socket_Read(client->socket, buffer, size) : -1;
}

int TCPClient_Write(TCPClient* client, const void* data, int length)
{
    return client->socket ? Socket_Write(client->socket, data, length) : -1;
}

int TCPClient_Disconnect(TCPClient* client)
{
    Socket_DisposePtr(&client->socket);
    client->state = TCPCLIENT_DISCONNECTED;
    return 1;
}

void TCPClient_Dispose(TCPClient* client)
{
    TCPClient_Disconnect(client);
    wString_Dispose(&client->host);
}

void TCPClient_DisposePtr(TCPClient** client) { HeapRecord_DisposePtr(client, TCPClient_Dispose); }

ComCarrier TCPClient_Carrier(TCPClient* client)
{
    return ComCarrier{
        client,
        [](void* h) { return TCPClient_Connect(static_cast<TCPClient*>(h)); },
        [](void* h, void* b, int n) { return TCPClient_Read(static_cast<TCPClient*>(h), b, n); },
        [](void* h, const void* d, int n) { return TCPClient_Write(static_cast<TCPClient*>(h), d, n); },
        [](void* h) { return TCPClient_Disconnect(static_cast<TCPClient*>(h)); },
    };
}
