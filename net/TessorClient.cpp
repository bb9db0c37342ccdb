// The relay client: connection state, reconnects with back-off, and the
// global instance the core starts.
#include "net/TessorClient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/VornConfig.h"
#include "core/VornCore.h"
#include "net/TCPClient.h"

static uint32_t NowS() { return uint32_t(SystemMonotonic()); }

int TessorClient_Registered(wNetworkLayer* layer) { return 0; }

int TessorClient_Disconnected(wNetworkLayer* layer)
{
    wrintf("Client disconnected!\r\n");
    return 0;
}

int TessorClient_Initialize(TessorClient* client, uint16_t vendor_id)
{
    client->task = StateMachineWorker_CreatePrio(client, TessorClient_Work);
    if (!client->task) {
        wrintf("Failed to create StatemachinWorkerTask for TessorClient!\r\n");
        return -1;
    }
    wPhysicalLayer_Initialize(&client->physical);
    int r = wLinkLayer_Initialize(&client->link, &client->physical, WLINK_ROLE_CLIENT, TessorLayer_MessageReceived,
                                  &client->packet);
    if (r != 0) {
        wrintf("Failed to initialize wLinkLayer! Errorcode: %i\r\n", r);
        StateMachineWorker_DeleteTask(client->task);
        wPhysicalLayer_Dispose(&client->physical);
        return -2;
    }
    TessorLayer_Initialize(&client->packet, &client->link, wNetworkLayer_PacketReceived, &client->network);
    wNetworkLayer_Initialize(&client->network, &client->packet, vendor_id);
    client->network.registered = TessorClient_Registered;
    client->network.disconnected = TessorClient_Disconnected;
    client->deadline = NowS();
    client->state = TessorClient_State_Waiting;
    client->first_connection = 1;
    client->reconnect_at = 0;
    client->connected_since = 0;
    client->backoff_ms = TESSORCLIENT_BACKOFF_FIRST_MS;
    return 0;
}

void TessorClient_Setup(TessorClient* client, void* handle, wCarrier_Connect connect, wCarrier_Read read,
                        wCarrier_Write write, wCarrier_Disconnect disconnect)
{
    wPhysicalLayer_Setup(&client->physical, handle, connect, read, write, disconnect);
}

void TessorClient_Connect(TessorClient* client)
{
    if (wPhysicalLayer_Connect(&client->physical) == 1) {
        client->state = TessorClient_State_Connecting;
    } else {
        wrintf("TessorClient_Connect_FailingConnect\r\n");
        client->state = TessorClient_State_Failing;
    }
    client->deadline = NowS() + TESSORCLIENT_DEADLINE_S;
}

void TessorClient_Reset(TessorClient* client)
{
    wrintf("TessorClient_Reset\r\n");
    wLinkLayer_Reset(&client->link);
    wPhysicalLayer_Disconnect(&client->physical);
    client->deadline = NowS() + TESSORCLIENT_DEADLINE_S;
    client->state = TessorClient_State_Reset;
}

// After a failed connect or a drop: wait (TessorClient_State_Waiting) for a delay that grows
// while connections keep failing, spread so a fleet does not come back at once.
static void ScheduleReconnect(TessorClient* client, uint64_t now_ms)
{
    if (client->connected_since && now_ms - client->connected_since >= TESSORCLIENT_HELD_MS)
        client->backoff_ms = TESSORCLIENT_BACKOFF_FIRST_MS;
    client->connected_since = 0;
    uint64_t delay = client->backoff_ms / 2 + uint64_t(rand()) % (client->backoff_ms + 1);
    client->reconnect_at = now_ms + delay;
    client->backoff_ms =
        client->backoff_ms * 2 > TESSORCLIENT_BACKOFF_MAX_MS ? TESSORCLIENT_BACKOFF_MAX_MS : client->backoff_ms * 2;
    client->state = TessorClient_State_Waiting;
}

void TessorClient_Work(StateMachineTask* task, uint64_t now_ms)
{
    auto* client = static_cast<TessorClient*>(task->context);
    if (client->state == TessorClient_State_Waiting) {
        bool first = client->reconnect_at == 0;
        if (now_ms >= client->reconnect_at)
            TessorClient_Connect(client);
        if (first)
            return;
        wNetworkLayer_Work(&client->network, now_ms);
        return;
    }
    uint32_t now = NowS();
    int r = wLinkLayer_Work(&client->link);
    if (r != 0) {
        switch (client->state) {
        case TessorClient_State_Connecting:
            if (now >= client->deadline) {
                wrintf("TessorClient connect timeout\r\n");
                TessorClient_Reset(client);  // queued messages stay for the next connection
                ScheduleReconnect(client, now_ms);
            }
            break;
        case TessorClient_State_Running:
            client->deadline = now + TESSORCLIENT_DEADLINE_S;
            client->state = TessorClient_State_Failing;
            break;
        case TessorClient_State_Failing:
            if (now >= client->deadline) {
                client->deadline = now;
                client->state = TessorClient_State_GivingUp;
            }
            break;
        case TessorClient_State_GivingUp:
            wrintf("TessorClient disconnected!\r\n");
            client->state = TessorClient_State_Reset;
            wLinkLayer_Disconnected(&client->link);
            wNetworkLayer_Disconnected(&client->network);
            TessorClient_Reset(client);
            ScheduleReconnect(client, now_ms);
            break;
        default: break;
        }
    } else if (client->state != TessorClient_State_Connecting) {
        client->state = TessorClient_State_Running;
    } else if (client->link.state == WLINK_STATE_CONNECTED) {
        client->state = TessorClient_State_Running;
        client->connected_since = now_ms ? now_ms : 1;
        if (client->first_connection) {
            client->first_connection = 0;
            wrintf("TessorClient connected\r\n");
            wNetworkLayer_Connected(&client->network);
        } else {
            wrintf("TessorClient reconnected\r\n");
            wNetworkLayer_ReConnected(&client->network);
        }
    }
    if (client->state == TessorClient_State_Running && client->connected_since &&
        now_ms - client->connected_since >= TESSORCLIENT_HELD_MS)
        client->backoff_ms = TESSORCLIENT_BACKOFF_FIRST_MS;
    wNetworkLayer_Work(&client->network, now_ms);
}

wNetworkSubLayer* TessorClient_CreateNetwork(TessorClient* client, const char* name, uint8_t name_length,
                                             int32_t device_id, const char* device_type)
{
    return wNetworkLayer_CreateNetwork(&client->network, name, name_length, device_id, device_type);
}

int TessorClient_MoveNetwork(TessorClient* client, wNetworkSubLayer* network, const char* name, uint8_t name_length,
                             int32_t device_id)
{
    return wNetworkSubLayer_MoveTo(network, name, name_length, device_id);
}

wNetworkSubLayer* TessorClient_DisposeNetwork(wNetworkSubLayer* network)
{
    return wNetworkSubLayer_DisposeNetwork(network);
}

void TessorClient_Destroy(TessorClient* client)
{
    wrintf("TessorClient_Destroy\r\n");
    wLinkLayer_Dispose(&client->link);
    wPhysicalLayer_Dispose(&client->physical);
}

void TessorClient_Dispose(TessorClient* client)
{
    if (client->task)
        StateMachineWorker_DeleteTask(client->task);
    client->task = nullptr;
    wNetworkLayer_Dispose(&client->network);
    TessorClient_Destroy(client);
}

// "name" or "name:port" into its parts; false when the name is empty or the port is no number.
static bool SplitHost(const char* endpoint, char* host, size_t size, uint16_t* port)
{
    *port = TESSORCLIENT_DEFAULT_PORT;
    const char* colon = strrchr(endpoint, ':');
    size_t n = colon ? size_t(colon - endpoint) : strlen(endpoint);
    if (n == 0 || n >= size)
        return false;
    memcpy(host, endpoint, n);
    host[n] = 0;
    if (colon) {
        char* end;
        unsigned long p = strtoul(colon + 1, &end, 10);
        if (*end || p == 0 || p > 65535)
            return false;
        *port = uint16_t(p);
    }
    return true;
}

int TessorClient_InitializeGlobal(uint16_t vendor_id)
{
    if (g_VornCore.relay_client) {
        wrintf("TessorClient already initialized!\r\n");
        return 1;
    }
    char host[128];
    uint16_t port;
    if (!SplitHost(VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_RELAY), host, sizeof host, &port))
        return -4;
    auto* tcp = static_cast<TCPClient*>(g_VornCore.relay_tcp_client);
    TCPClient_DisposePtr(&tcp);
    g_VornCore.relay_tcp_client = nullptr;
    int r = TCPClient_InitializePtr(host, port, &tcp);
    if (r != 0) {
        wrintf("Failed to initialize TCPClient! Errorcode: %i\r\n", r);
        return -1;
    }
    g_VornCore.relay_tcp_client = tcp;
    auto* client = static_cast<TessorClient*>(WAllocator_Calloc(sizeof(TessorClient)));
    if (!client) {
        wrintf("Failed to allocate memory for TessorClient!\r\n");
        return -2;
    }
    r = TessorClient_Initialize(client, vendor_id);
    if (r != 0) {
        wrintf("Failed to initialize TessorClient! Errorcode: %i\r\n", r);
        WAllocator_Free(client);
        return -3;
    }
    wPhysicalLayer_SetupCarrier(&client->physical, TCPClient_Carrier(tcp));
    wLinkLayer_SetHost(&client->link, host, port);
    int limit = JSON_getInt(g_VornCore.config, "relay/maxTransfer", int(WNETWORK_SEGMENT_DEFAULT_LIMIT));
    g_wNetworkSegmentation_Limit = limit > 0 ? uint32_t(limit) : WNETWORK_SEGMENT_DEFAULT_LIMIT;
    g_VornCore.relay_client = client;
    return 0;
}

void TessorClient_DisposeGlobal()
{
    auto* client = static_cast<TessorClient*>(g_VornCore.relay_client);
    if (!client)
        return;
    TessorClient_Dispose(client);
    WAllocator_Free(client);
    g_VornCore.relay_client = nullptr;
}
