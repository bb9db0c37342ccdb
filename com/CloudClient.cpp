#include "com/CloudClient.h"

#include <jansson.h>

#include <algorithm>
#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/MD5.h"
#include "Libs/SystemTime.h"
#include "Libs/UUID.h"
#include "Libs/Encryption/KRX_RSA.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "com/wBus.h"
#include "core/StateMachineWorker.h"
#include "net/TCPClient.h"

CloudClient* g_CloudClient = nullptr;
CloudClientNetwork* g_CloudNetwork = nullptr;

namespace {

vOduTransport* MainTransport() { return g_BusHandler && g_BusHandler->main ? g_BusHandler->main->transport : nullptr; }

// The uplink's carrier: the TCP client behind the reconnect pacing.
int UplinkConnect(void* handle)
{
    auto* client = static_cast<CloudClient*>(handle);
    const uint64_t now = SystemMonotonicMS(nullptr);
    if (now < client->backoff.nextConnect)
        return ComCarrier_State_Pending;
    const int r = TCPClient_Connect(client->tcp);
    if (r == ComCarrier_State_Connected)
        client->backoff.connectedAt = now;
    return r;
}

int UplinkRead(void* handle, void* buffer, int size)
{
    return TCPClient_Read(static_cast<CloudClient*>(handle)->tcp, buffer, size);
}

int UplinkWrite(void* handle, const void* data, int size)
{
    return TCPClient_Write(static_cast<CloudClient*>(handle)->tcp, data, size);
}

int UplinkDisconnect(void* handle)
{
    auto* client = static_cast<CloudClient*>(handle);
    uint32_t random = 0;
    s_read_KRX_ChosenRandomFunc(&random, sizeof random);
    CloudClient_Backoff_Dropped(&client->backoff, SystemMonotonicMS(nullptr), random);
    return TCPClient_Disconnect(client->tcp);
}

// Without a central host the link waits for ever: nothing is pulled and nothing sent.
int NeverConnect(void*) { return ComCarrier_State_Pending; }

// The text the digest covers is the text "Data" sends: one dump, flags 0.
char* DumpCentral(const json_t* document) { return document ? json_dumps(document, 0) : nullptr; }

void BuildUplink(CloudClient* client, const char* host, uint16_t port)
{
    if (int r = DataLink_InitializePtr(&client->link); r != 0) {
        wrintf("DataLink_InitializePtr: %i\r\n", r);
        return;
    }
    DataLink_Carrier carrier{client, UplinkConnect, UplinkRead, UplinkWrite, nullptr, UplinkDisconnect, 1};
    if (!host || !*host) {
        wrintf("CloudClient: the central server is not configured\r\n");
        carrier = DataLink_Carrier{client, NeverConnect, nullptr, nullptr, nullptr, nullptr};
    } else if (int r = TCPClient_InitializePtr(host, port, &client->tcp); r != 0) {
        wrintf("TCPClient_InitializePtr: %i\r\n", r);
        carrier = DataLink_Carrier{client, NeverConnect, nullptr, nullptr, nullptr, nullptr};
    }
    DataLink_Setup(client->link, &carrier);

    if (int r = vOduNetwork_InitializePtr(nullptr, nullptr, &client->network); r != 0) {
        wrintf("vOduNetwork_InitializePtr: %i\r\n", r);
        return;
    }
    client->network->allowTimeSet = 1;  // the central server keeps the controller's clock
    ComMessage_FuncOut_Set(&client->link->funcOut, client->network, vOduNetwork_NextMessage,
                           vOduNetwork_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&client->network->funcIn, client->link, DataLink_GetMaxSize);

    if (!g_BusHandler || !g_BusHandler->main) {
        wrintf("CloudClient_Initialize: no message bus for \"Cloud\"\r\n");
        return;
    }
    if (int r = wBus_CreateInterface(g_BusHandler->main, "Cloud", 0, &client->iface); r != 0) {
        wrintf("wBus_CreateInterface(Cloud): %i\r\n", r);
        client->iface = nullptr;
        return;
    }
    ComMessage_FuncOut_Set(&client->network->m_FuncOut, client->iface, wBusInterface_NextMessage,
                           wBusInterface_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&client->iface->funcIn, client->network, vOduNetwork_GetMaxSize);
}

void SendData(CloudClient* client)
{
    ComMessage* m = nullptr;
    if (CloudClientSession_CreateMessage(client->centralSession, ComMessage_Type_Ack, "Data", -64, &m) != 0)
        return;  // the flag stays: the next pass tries again
    client->dataRequested = 0;
    Buffer_AddUInt8(&m->buffer, 1);
    if (char* text = DumpCentral(client->centralData)) {
        Buffer_AddString(&m->buffer, text);
        JSON_FreeText(text);
    } else {
        wrintf("Failed to dump Central JSON-data to string!\r\n");
    }
    if (CloudClientSession_SendMessage(client->centralSession, m, CloudClient_DATA_TIMEOUT_MS, 1, nullptr, nullptr) !=
        0)
        vOduSession_DestroyMessage(client->centralSession->session, m);
}

void SendHeartbeat(CloudClient* client, uint64_t now)
{
    if (now < client->heartbeatTime)
        return;
    if (client->heartbeatTime == 0) {
        client->heartbeatTime = now + CloudClient_FIRST_HEARTBEAT_MS;
        return;
    }
    client->heartbeatTime = now + CloudClient_HEARTBEAT_MS;
    if (!client->centralSession)
        return;
    const bool withData = client->centralData != nullptr;
    ComMessage* m = nullptr;
    if (CloudClientSession_CreateMessage(client->centralSession, ComMessage_Type_Request, "Heartbeat",
                                         withData ? 18 : 2, &m) != 0)
        return;
    Buffer_AddUInt8(&m->buffer, 1);
    Buffer_AddUInt8(&m->buffer, withData ? 1 : 0);
    if (withData)
        Buffer_AddBuffer(&m->buffer, client->centralDigest, sizeof client->centralDigest);
    if (CloudClientSession_SendMessage(client->centralSession, m, CloudClient_HEARTBEAT_TIMEOUT_MS, 1,
                                       VornCentralHeartbeat_Callback, client) != 0)
        vOduSession_DestroyMessage(client->centralSession->session, m);
}

}  // namespace

// ---- Reconnect pacing ----------------------------------------------------------

uint64_t CloudClient_Backoff_Dropped(CloudClient_Backoff* b, uint64_t now, uint32_t random)
{
    if (b->delay == 0 || (b->connectedAt && now - b->connectedAt >= CloudClient_RECONNECT_HOLD_MS))
        b->delay = CloudClient_RECONNECT_MIN_MS;
    // delay * [0.5, 1.5)
    const uint64_t wait = b->delay / 2 + (b->delay * uint64_t(random) >> 32);
    b->delay = std::min(b->delay * 2, CloudClient_RECONNECT_MAX_MS);
    b->connectedAt = 0;
    b->nextConnect = now + wait;
    return b->nextConnect;
}

// ---- Client ----------------------------------------------------------------------

int CloudClient_InitializeGlobal(const char* host, uint16_t port, const ComValue* deviceId)
{
    if (g_CloudClient)
        return 1;
    if (int r = CloudClient_InitializePtr(host, port, deviceId, &g_CloudClient); r != 0) {
        wrintf("CloudClient_InitializePtr: %i\r\n", r);
        return -1;
    }
    return 0;
}

int CloudClient_InitializePtr(const char* host, uint16_t port, const ComValue* deviceId, CloudClient** out)
{
    return HeapRecord_InitializePtr(
        out, {.zeroed = true, .log = "CloudClient_Initialize: %i\r\n", .undo = CloudClient_Dispose},
        CloudClient_Initialize, host, port, deviceId);
}

int CloudClient_Initialize(CloudClient* client, const char* host, uint16_t port, const ComValue* deviceId)
{
    *client = CloudClient{};
    ComValue_Set(&client->deviceId, deviceId);
    BuildUplink(client, host, port);
    // What failed above is printed; the client runs without it.
    client->task = StateMachineWorker_CreatePrio(client, CloudClient_Work);
    LinkedList_Initialize(&client->networks);

    ComValue centralId{};
    ComValue_Parse(CloudClient_CENTRAL_NETWORK, &centralId);
    if (int r = CloudClient_NewNetwork(client, &centralId, &client->centralNetwork); r != 0) {
        wrintf("CloudClient_NewNetwork: %i\r\n", r);
        client->centralNetwork = nullptr;
    } else {
        ComValue function{}, channel{}, remote{};
        ComValue_SetString(&function, "Central", 0);
        ComValue_SetUInt8(&channel, 0);
        ComValue_Parse(CloudClient_CENTRAL_REMOTE, &remote);
        if (int r2 = CloudClientNetwork_OpenSession(client->centralNetwork, &function, &channel, &remote,
                                                    &client->centralSession);
            r2 != 0) {
            wrintf("CloudClientNetwork_OpenSession: %i\r\n", r2);
            client->centralSession = nullptr;
        }
    }
    client->nextPass = 0;
    client->initialized = 1;
    return 0;
}

void CloudClient_Work(StateMachineTask* task, uint64_t now)
{
    auto* client = static_cast<CloudClient*>(task->context);
    if (now < client->due)
        return;  // the link pauses (between connect attempts) and the slow pass is not due
    DataLink_Work(client->link, now);
    if (now >= client->nextPass) {
        client->nextPass = now + CloudClient_PASS_MS;
        CloudClient_WorkNetworks(client, now);
        if (!client->dataRequested)
            SendHeartbeat(client, now);
        else if (client->centralSession)
            SendData(client);  // no heartbeat in a pass that sends data
    }
    client->due = std::min(client->nextPass, DataLink_NextDue(client->link, now));
}

void CloudClient_WorkNetworks(CloudClient* client, uint64_t now)
{
    for (LinkedListNode* n = LinkedList_GetFirstNode(&client->networks); n; n = n->next)
        CloudClientNetwork_Work(static_cast<CloudClientNetwork*>(n->item), now);
}

int CloudClient_CentralData_Updated(CloudClient* client)
{
    if (!client)
        return -1;
    char* text = DumpCentral(client->centralData);
    if (!text)
        return -1;
    MD5_Context md5;
    MD5_Init(&md5);
    MD5_Update(&md5, text, strlen(text));
    MD5_Final(client->centralDigest, &md5);
    JSON_FreeText(text);
    return 0;
}

int VornCentralHeartbeat_Callback(void* user, ComMessage_Event event, ComMessage*, ComMessage* reply, uint64_t)
{
    if (event != ComMessage_Event_RESPONSE || !reply || reply->buffer.m_UnreadSize < 3)
        return 0;  // a short reply asks for nothing
    const uint8_t* body = reply->buffer.m_ReadPtr;
    if (body[0] == 1 && body[2] == 1)
        static_cast<CloudClient*>(user)->dataRequested = 1;
    return 0;
}

int CloudClient_NewNetwork(CloudClient* client, const ComValue* networkId, CloudClientNetwork** out)
{
    if (!client)
        client = g_CloudClient;
    if (!client)
        return -1;
    CloudClientNetwork* network = nullptr;
    if (int r = CloudClientNetwork_InitializePtr(client, networkId, &network); r != 0) {
        wrintf("CloudClientNetwork_InitializePtr: %i\r\n", r);
        return -2;
    }
    if (LinkedList_AddLast(&client->networks, network) != 0) {
        CloudClientNetwork_DisposePtr(&network);
        return -2;
    }
    if (out)
        *out = network;
    return 0;
}

int CloudClient_GetNetwork(CloudClient* client, const ComValue* networkId, CloudClientNetwork** out)
{
    if (!client)
        client = g_CloudClient;
    if (!client)
        return -1;
    for (LinkedListNode* n = LinkedList_GetFirstNode(&client->networks); n; n = n->next) {
        auto* network = static_cast<CloudClientNetwork*>(n->item);
        if (ComValue_Compare(&network->networkId, networkId) == 0) {
            *out = network;
            return 0;
        }
    }
    return 1;
}

void CloudClient_RemoveNetwork(CloudClient* client, CloudClientNetwork** network)
{
    if (!client)
        client = g_CloudClient;
    if (!client || !network || !*network)
        return;
    CloudClientNetwork* gone = *network;
    *network = nullptr;  // may be the client's own field
    LinkedList_Remove(&client->networks, gone);
    if (client->centralNetwork == gone) {
        client->centralNetwork = nullptr;
        client->centralSession = nullptr;  // released with its network
    }
    CloudClientNetwork_DisposePtr(&gone);
}

void CloudClient_SetNetworkID(CloudClient* client, const ComValue* networkId)
{
    if (!client)
        client = g_CloudClient;
    if (client && client->iface)
        wBusInterface_SetNetworkID(client->iface, networkId);
}

void CloudClient_Dispose(CloudClient* client)
{
    if (!client)
        client = g_CloudClient;
    if (!client)
        return;
    if (client->centralSession && client->centralNetwork) {
        CloudClientNetwork_CloseSession(client->centralNetwork, client->centralSession);
        client->centralSession = nullptr;
    }
    CloudClient_RemoveNetwork(client, &client->centralNetwork);
    if (client->task) {
        StateMachineWorker_DeleteTask(client->task);
        client->task = nullptr;
    }
    while (auto* network = static_cast<CloudClientNetwork*>(LinkedList_RemoveFirst(&client->networks)))
        CloudClientNetwork_DisposePtr(&network);
    LinkedList_Dispose(&client->networks);
    if (client->iface && g_BusHandler && g_BusHandler->main)
        wBus_DestroyInterface(g_BusHandler->main, &client->iface);
    client->iface = nullptr;
    vOduNetwork_DisposePtr(&client->network);
    DataLink_DisposePtr(&client->link);  // disconnects the TCP client
    TCPClient_DisposePtr(&client->tcp);
    wBusHandler_Dispose();
    if (client->centralData) {
        json_decref(client->centralData);
        client->centralData = nullptr;
    }
    ComValue_Clear(&client->deviceId);
    client->initialized = 0;
}

void CloudClient_DisposePtr(CloudClient** client) { HeapRecord_DisposePtr(client, CloudClient_Dispose); }

void CloudClient_DisposeGlobal() { CloudClient_DisposePtr(&g_CloudClient); }

// ---- Network ---------------------------------------------------------------------

int CloudClientNetwork_InitializeGlobal(const ComValue* networkId)
{
    wrintf("CloudClientNetwork_InitializeGlobal: %s\r\n", ComValue_ToString(networkId));
    if (!g_CloudClient)
        return -1;
    if (g_CloudNetwork)
        return 1;
    if (int r = CloudClientNetwork_InitializePtr(g_CloudClient, networkId, &g_CloudNetwork); r != 0) {
        wrintf("CloudClientNetwork_InitializePtr: %i\r\n", r);
        return -2;
    }
    return 0;
}

int CloudClientNetwork_InitializePtr(CloudClient* client, const ComValue* networkId, CloudClientNetwork** out)
{
    const HeapRecord_Rule<CloudClientNetwork> rule{
        .zeroed = true, .log = "CloudClientNetwork_Initialize: %i\r\n", .undo = [](CloudClientNetwork* failed) {
            ComValue_Clear(&failed->networkId);
        }};
    return HeapRecord_InitializePtr(out, rule, CloudClientNetwork_Initialize, client, networkId);
}

int CloudClientNetwork_Initialize(CloudClientNetwork* network, CloudClient* client, const ComValue* networkId)
{
    network->client = client;
    ComValue_Set(&network->networkId, networkId);
    vOduTransport* transport = MainTransport();
    if (int r = transport
                    ? vOduTransport_CreateDevice(transport, &client->deviceId, &network->networkId, &network->device)
                    : -1;
        r != 0 || !network->device) {
        wrintf("vOduTransport_CreateDevice: %i\r\n", r);
        network->device = nullptr;
        return -1;
    }
    LinkedList_Initialize(&network->sessions);
    wrintf("CloudClientNetwork_Initialize(%p): %s\r\n", static_cast<void*>(network),
           ComValue_ToString(&network->networkId));
    network->initialized = 1;
    return 0;
}

int CloudClientNetwork_OpenSession(CloudClientNetwork* network, const ComValue* function, const ComValue* channel,
                                   const ComValue* remote, CloudClientSession** out)
{
    if (!network)
        return -1;
    CloudClientSession* session = nullptr;
    if (int r = CloudClientSession_InitializePtr(network, function, channel, remote, &session); r != 0) {
        wrintf("CloudClientSession_InitializePtr: %i\r\n", r);
        return -1;
    }
    if (LinkedList_AddLast(&network->sessions, session) != 0) {
        CloudClientSession_DisposePtr(&session);
        return -1;
    }
    wrintf("CloudClientNetwork_OpenSession(%p): %p\r\n", static_cast<void*>(network), static_cast<void*>(session));
    *out = session;
    return 0;
}

void CloudClientNetwork_CloseSession(CloudClientNetwork* network, CloudClientSession* session)
{
    if (!network || !session)
        return;
    wrintf("CloudClientNetwork_CloseSession(%p): %p\r\n", static_cast<void*>(network), static_cast<void*>(session));
    LinkedList_Remove(&network->sessions, session);
    CloudClientSession_DisposePtr(&session);
}

int CloudClientNetwork_GetSession(CloudClientNetwork* network, const ComValue* function, CloudClientSession** out)
{
    if (!network)
        return 1;
    for (LinkedListNode* n = LinkedList_GetFirstNode(&network->sessions); n; n = n->next) {
        auto* session = static_cast<CloudClientSession*>(n->item);
        if (!function || (session->session && ComValue_Compare(&session->session->function, function) == 0)) {
            *out = session;
            return 0;
        }
    }
    return 1;
}

void CloudClientNetwork_RemoveSession(CloudClientNetwork* network, CloudClientSession* session)
{
    if (network)
        LinkedList_Remove(&network->sessions, session);
}

void CloudClientNetwork_SetID(CloudClientNetwork* network, const ComValue* networkId)
{
    ComValue_Set(&network->networkId, networkId);
    if (network->device)
        vOduDevice_SetNetworkID(network->device, &network->networkId);
}

void CloudClientNetwork_Work(CloudClientNetwork* network, uint64_t now)
{
    for (LinkedListNode* n = LinkedList_GetFirstNode(&network->sessions); n; n = n->next)
        CloudClientSession_Work(static_cast<CloudClientSession*>(n->item), now);
}

void CloudClientNetwork_Dispose(CloudClientNetwork* network)
{
    while (auto* session = static_cast<CloudClientSession*>(LinkedList_RemoveFirst(&network->sessions)))
        CloudClientSession_DisposePtr(&session);
    LinkedList_Dispose(&network->sessions);
    wrintf("CloudClientNetwork_Dispose(%p)\r\n", static_cast<void*>(network));
    if (network->device && MainTransport())
        vOduTransport_RemoveDevice(MainTransport(), &network->device);
    network->device = nullptr;
    ComValue_Clear(&network->networkId);
    network->initialized = 0;
}

void CloudClientNetwork_DisposePtr(CloudClientNetwork** network)
{
    HeapRecord_DisposePtr(network, CloudClientNetwork_Dispose);
}

void CloudClientNetwork_DisposeGlobal() { CloudClientNetwork_DisposePtr(&g_CloudNetwork); }

// ---- Session ---------------------------------------------------------------------

int CloudClientSession_InitializePtr(CloudClientNetwork* network, const ComValue* function, const ComValue* channel,
                                     const ComValue* remote, CloudClientSession** out)
{
    return HeapRecord_InitializePtr(out, {.zeroed = true, .log = "CloudClientSession_Initialize: %i\r\n"},
                                    CloudClientSession_Initialize, network, function, channel, remote);
}

int CloudClientSession_Initialize(CloudClientSession* session, CloudClientNetwork* network, const ComValue* function,
                                  const ComValue* channel, const ComValue* remote)
{
    session->network = network;
    if (int r = vOduDevice_CreateSession(network->device, nullptr, function, channel, remote, &session->session);
        r != 0 || !session->session) {
        wrintf("vOduDevice_CreateSession: %i\r\n", r);
        session->session = nullptr;
        return -1;
    }
    wrintf("CloudClientSession_Initialize(%p): %s\r\n", static_cast<void*>(session),
           ComValue_ToString(&network->networkId));
    session->initialized = 1;
    return 0;
}

void CloudClientSession_OnMessage(CloudClientSession* session, void* user,
                                  int (*json)(void*, ComMessage*, json_t*, json_t**, uint64_t))
{
    if (session && session->session)
        ComMessage_FuncOut_Set(&session->session->funcOut, user, nullptr, nullptr, json);
}

int CloudClientSession_CreateMessage(CloudClientSession* session, ComMessage_Type type, const char* method,
                                     int32_t bodySize, ComMessage** out)
{
    const int r = session && session->session
                      ? vOduSession_CreateMessage(session->session, nullptr, type, method, bodySize, out)
                      : -2;
    if (r != 0) {
        wrintf("vOduSession_CreateMessage: %i\r\n", r);
        return -1;
    }
    return 0;
}

int CloudClientSession_SendMessage(CloudClientSession* session, ComMessage* message, uint64_t timeout, int32_t retries,
                                   ComMessage_Callback callback, void* user)
{
    const int r = session && session->session
                      ? vOduSession_SendMessage(session->session, message, timeout, retries, callback, user)
                      : -2;
    if (r != 0) {
        wrintf("vOduSession_SendMessage: %i\r\n", r);
        return -1;
    }
    return 0;
}

int CloudClientSession_SetUtilizer(CloudClientSession* session, const char* uuidText)
{
    if (!session || !session->session)
        return 1;
    if (int r = uuid_Parse(&session->session->sessionUUID, uuidText); r != 0) {
        wrintf("uuid_Parse(%s) failed: %i\r\n", uuidText, r);
        return -1;
    }
    return 0;
}

int CloudClientSession_Work(CloudClientSession*, uint64_t) { return 0; }

void CloudClientSession_Dispose(CloudClientSession* session)
{
    wrintf("CloudClientSession_Dispose(%p)\r\n", static_cast<void*>(session));
    if (session->session && session->network && session->network->device)
        vOduDevice_DestroySession(session->network->device, session->session);
    else if (session->session)
        vOduSession_Dispose(session->session);
    session->session = nullptr;
    session->initialized = 0;
}

void CloudClientSession_DisposePtr(CloudClientSession** session)
{
    HeapRecord_DisposePtr(session, CloudClientSession_Dispose);
}
