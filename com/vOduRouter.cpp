#include "com/vOduRouter.h"

#include <arpa/inet.h>

#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "net/Socket.h"
#include "net/TCPServer.h"

int32_t g_vOduRouter_QueueLimit = 512;
int32_t g_vOduRouter_FilterLimit = 1024;

namespace {

template <class T>
T* NewZeroed()
{
    return static_cast<T*>(WAllocator_Calloc(sizeof(T)));
}

bool None(const ComValue& v) { return v.type == ComValue_Type_NONE; }
bool Same(const ComValue& a, const ComValue& b) { return ComValue_Compare(&a, &b) == 0; }

const char* PeerAddress(const vOduRouterConnection* c)
{
    return c->socket ? inet_ntoa(c->socket->address.sin_addr) : "";
}

int SocketRead(void* s, void* buffer, int n) { return Socket_Read(static_cast<Socket*>(s), buffer, n); }
int SocketWrite(void* s, const void* data, int n) { return Socket_Write(static_cast<Socket*>(s), data, n); }

// Starts listening; a failure is said and a later try set.
void Listen(vOduRouter* router, uint64_t now)
{
    const int r = vOduRouter_Start(router);
    if (r == 0) {
        router->nextStart = 0;
        router->startDelay = vOduRouter_RETRY_FIRST_MS;
        return;
    }
    wrintf("vOduRouter: port %u is not listened on (%i); trying again in %u s\r\n", unsigned(router->port), r,
           unsigned(router->startDelay / 1000));
    router->nextStart = now + router->startDelay;
    router->startDelay =
        router->startDelay * 2 < vOduRouter_RETRY_MAX_MS ? router->startDelay * 2 : vOduRouter_RETRY_MAX_MS;
}

void WriteTimeSignal(ComMessage* m)
{
    m->type = ComMessage_Type_Service;
    ComMessage_SetMethodString(m, "UTC");
    Buffer_AddUInt8(&m->buffer, 1);
    Buffer_AddDouble(&m->buffer, double(SystemTimeMS(nullptr)));
}

}  // namespace

// ---- Router ----------------------------------------------------------------------

int vOduRouter_Initialize(vOduRouter* router, const char* folder)
{
    const uint8_t allocated = router->allocated;
    memset(static_cast<void*>(router), 0, sizeof *router);
    router->allocated = allocated;
    wrintf("vOduRouter_Initialize: %p\r\n", static_cast<void*>(router));
    router->port = vOduRouter_PORT;
    LinkedList_Initialize(&router->connections);
    LinkedList_Initialize(&router->networks);
    wString_Initialize(&router->folder, 512);
    if (folder) {
        wString_Set(&router->folder, folder);
        if (Folder_Create(folder) < 0)
            return -1;
    }
    // The router keeps no settings, so loading cannot fail and nothing is saved.
    vOduRouter_Load(router);
    router->task = StateMachineWorker_CreateTask(router, vOduRouter_Work, "vOduRouter", nullptr);
    router->nextStatus = 0;
    router->totalPackets = 0;
    router->startDelay = vOduRouter_RETRY_FIRST_MS;
    Listen(router, SystemMonotonicMS(nullptr));
    return 0;
}

int vOduRouter_InitializePtr(const char* folder, vOduRouter** out)
{
    const HeapRecord_Rule<vOduRouter> rule{.zeroed = true, .undo = vOduRouter_Dispose, .heap = &vOduRouter::allocated};
    return HeapRecord_InitializePtr(out, rule, vOduRouter_Initialize, folder);
}

int vOduRouter_Load(vOduRouter*) { return 0; }
int vOduRouter_Read() { return 0; }
int vOduRouter_Save(vOduRouter*) { return 0; }

int vOduRouter_Start(vOduRouter* router)
{
    if (router->server)
        return 0;
    if (int r = TCPServer_InitializePtr(1, router, &router->server); r != 0) {
        wrintf("TCPServer_InitializePtr: %i\r\n", r);
        router->server = nullptr;
        return -1;
    }
    if (TCPServer_Listen(router->server, router->port, vOduRouter_OnAccept) != 0) {
        TCPServer_DisposePtr(&router->server);
        return -2;
    }
    wrintf("Listening on port: %u\r\n", unsigned(router->port));
    return 0;
}

int vOduRouter_Stop(vOduRouter* router)
{
    router->nextStart = 0;
    if (!router->server)
        return 1;
    TCPServer_DisposePtr(&router->server);
    wrintf("Stopped listening on port: %u\r\n", unsigned(router->port));
    return 0;
}

int vOduRouter_OnAccept(Socket* socket, void* user)
{
    vOduRouterConnection* c = nullptr;
    return vOduRouter_CreateConnection(static_cast<vOduRouter*>(user), socket, &c) == 0 ? 0 : 1;
}

void vOduRouter_Work(StateMachineTask* task, uint64_t now)
{
    auto* router = static_cast<vOduRouter*>(task->context);
    if (!router->server && router->nextStart && now >= router->nextStart)
        Listen(router, now);
    if (router->server)
        TCPServer_Work(router->server);
    for (LinkedListNode* n = router->connections.head; n;) {
        auto* c = static_cast<vOduRouterConnection*>(n->item);
        n = n->next;
        if (vOduRouterConnection_Work(c, now) == 1)
            vOduRouter_DisposeConnection(router, c);
    }
    for (LinkedListNode* n = router->networks.head; n;) {
        auto* network = static_cast<vOduRouterNetwork*>(n->item);
        n = n->next;
        vOduRouterNetwork_Work(network, now);
    }
    if (now >= router->nextStatus) {
        router->nextStatus = now + vOduRouter_STATUS_MS;
        wrintf("%i connections, %i networks, %u total packets\r\n", int(router->connections.count),
               int(router->networks.count), unsigned(router->totalPackets));
    }
}

int vOduRouter_CreateConnection(vOduRouter* router, Socket* socket, vOduRouterConnection** out)
{
    if (router->connections.count >= vOduRouter_MAX_CONNECTIONS) {
        wrintf("Warning! vOduRouter_MAX_CONNECTIONS reached! (%i)\r\n", int(vOduRouter_MAX_CONNECTIONS));
        return -2;
    }
    vOduRouterConnection* c = nullptr;
    if (vOduRouterConnection_InitializePtr(router, socket, &c) != 0)
        return -1;
    if (LinkedList_AddLast(&router->connections, c) != 0) {
        c->socket = nullptr;  // the server closes it on refusal
        vOduRouterConnection_Dispose(c);
        return -1;
    }
    *out = c;
    return 0;
}

void vOduRouter_DisposeConnection(vOduRouter* router, vOduRouterConnection* connection)
{
    LinkedList_Remove(&router->connections, connection);
    vOduRouterConnection_Dispose(connection);
}

int vOduRouter_CreateNetwork(vOduRouter* router, const ComValue* networkId, vOduRouterNetwork** out)
{
    if (vOduRouter_GetNetwork(router, networkId, out) == 0)
        return 1;
    if (router->networks.count >= vOduRouter_MAX_NETWORKS) {
        wrintf("Warning! vOduRouter_MAX_NETWORKS reached! (%i)\r\n", int(vOduRouter_MAX_NETWORKS));
        return -2;
    }
    vOduRouterNetwork* network = nullptr;
    if (vOduRouterNetwork_InitializePtr(router, networkId, &network) != 0)
        return -1;
    if (LinkedList_AddLast(&router->networks, network) != 0) {
        vOduRouterNetwork_Dispose(network);
        return -1;
    }
    *out = network;
    return 0;
}

int vOduRouter_GetNetwork(vOduRouter* router, const ComValue* networkId, vOduRouterNetwork** out)
{
    for (LinkedListNode* n = router->networks.head; n; n = n->next) {
        auto* network = static_cast<vOduRouterNetwork*>(n->item);
        if (Same(network->networkId, *networkId)) {
            *out = network;
            return 0;
        }
    }
    return 1;
}

void vOduRouter_DisposeNetwork(vOduRouter* router, vOduRouterNetwork* network)
{
    LinkedList_Remove(&router->networks, network);
    vOduRouterNetwork_Dispose(network);
}

void vOduRouter_Dispose(vOduRouter* router)
{
    wrintf("vOduRouter_Dispose: %p\r\n", static_cast<void*>(router));
    if (router->task) {
        StateMachineWorker_DeleteTask(router->task);
        router->task = nullptr;
    }
    vOduRouter_Stop(router);
    wrintf("%i connections to dispose\r\n", int(router->connections.count));
    wrintf("%i networks to dispose\r\n", int(router->networks.count));
    while (auto* c = static_cast<vOduRouterConnection*>(LinkedList_RemoveFirst(&router->connections)))
        vOduRouterConnection_Dispose(c);
    while (auto* network = static_cast<vOduRouterNetwork*>(LinkedList_RemoveFirst(&router->networks)))
        vOduRouterNetwork_Dispose(network);
    wString_Dispose(&router->folder);
    if (router->allocated)
        WAllocator_Free(router);
}

// ---- Network ---------------------------------------------------------------------

int vOduRouterNetwork_Initialize(vOduRouterNetwork* network, vOduRouter* router, const ComValue* networkId)
{
    if (!networkId)
        return -1;
    wrintf("vOduRouterNetwork_Initialize: %p\r\n", static_cast<void*>(network));
    network->router = router;
    ComValue_Set(&network->networkId, networkId);
    LinkedList_Initialize(&network->members);
    return 0;
}

int vOduRouterNetwork_InitializePtr(vOduRouter* router, const ComValue* networkId, vOduRouterNetwork** out)
{
    if (!networkId)
        return -1;
    return HeapRecord_InitializePtr(out, {.zeroed = true, .heap = &vOduRouterNetwork::allocated},
                                    vOduRouterNetwork_Initialize, router, networkId);
}

int vOduRouterNetwork_AddConnection(vOduRouterNetwork* network, vOduRouterConnection* connection)
{
    if (LinkedList_IndexOf(&network->members, connection) >= 0)
        return 1;
    wrintf("vOduRouterNetwork: AddConnection(%p): %p\r\n", static_cast<void*>(network), static_cast<void*>(connection));
    return LinkedList_AddLast(&network->members, connection) == 0 ? 0 : -1;
}

void vOduRouterNetwork_RemoveConnection(vOduRouterNetwork* network, vOduRouterConnection* connection)
{
    wrintf("vOduRouterNetwork: RemoveConnection(%p): %p\r\n", static_cast<void*>(network),
           static_cast<void*>(connection));
    LinkedList_Remove(&network->members, connection);
}

int vOduRouterNetwork_MessageReceived(vOduRouterNetwork* network, vOduRouterConnection* from, ComMessage* message,
                                      uint64_t now)
{
    int taken = 0;
    for (LinkedListNode* n = network->members.head; n; n = n->next) {
        auto* member = static_cast<vOduRouterConnection*>(n->item);
        if (member != from && vOduRouterConnection_NetworkMessageReceived(member, network, message, now) == 1)
            taken = 1;
    }
    return taken;
}

void vOduRouterNetwork_Work(vOduRouterNetwork* network, uint64_t)
{
    if (network->members.count == 0)
        vOduRouter_DisposeNetwork(network->router, network);
}

void vOduRouterNetwork_Dispose(vOduRouterNetwork* network)
{
    wrintf("vOduRouterNetwork_Dispose: %p\r\n", static_cast<void*>(network));
    LinkedList_Dispose(&network->members);
    ComValue_Clear(&network->networkId);
    if (network->allocated)
        WAllocator_Free(network);
}

// ---- Connection ------------------------------------------------------------------

int vOduRouterConnection_Initialize(vOduRouterConnection* c, vOduRouter* router, Socket* socket)
{
    c->router = router;
    c->socket = socket;
    if (socket)  // a time signal or a copy must not wait behind the last one's acknowledgement
        Socket_SetNoDelay(socket->descriptor);
    DataLink_Initialize(&c->link);
    // A socket: each pass writes every frame ready in one call.
    const DataLink_Carrier carrier{socket, nullptr, SocketRead, SocketWrite, nullptr, nullptr, 1};
    DataLink_Setup(&c->link, &carrier);
    if (vOduNetwork_Initialize(&c->network, nullptr, nullptr) != 0) {
        DataLink_Dispose(&c->link);
        return -2;
    }
    // Peers never set this host's clock: allowTimeSet stays 0.
    ComMessage_FuncOut_Set(&c->link.funcOut, &c->network, vOduNetwork_NextMessage, vOduNetwork_MessageReceived,
                           nullptr);
    ComMessage_FuncOut_Set(&c->network.m_FuncOut, c, vOduRouterConnection_NextMessage,
                           vOduRouterConnection_MessageReceived, nullptr);
    c->nextTimeSignal = 0;
    Queue_Init(&c->queue);
    LinkedList_Initialize(&c->memberships);
    return 0;
}

int vOduRouterConnection_InitializePtr(vOduRouter* router, Socket* socket, vOduRouterConnection** out)
{
    return HeapRecord_InitializePtr(out, {.zeroed = true, .heap = &vOduRouterConnection::allocated},
                                    vOduRouterConnection_Initialize, router, socket);
}

int vOduRouterConnection_NextMessage(void* user, ComMessage* message, uint64_t now)
{
    auto* c = static_cast<vOduRouterConnection*>(user);
    if (now >= c->nextTimeSignal) {
        c->nextTimeSignal = now + vOduRouter_UTC_MS;
        WriteTimeSignal(message);
        return 1;
    }
    auto* queued = static_cast<ComMessage*>(Queue_Pop(&c->queue));
    if (!queued)
        return 0;
    ComMessage_Copy(message, queued);
    ComMessage_DisposePtr(&queued);
    return 1;
}

int vOduRouterConnection_MessageReceived(void* user, ComMessage* message, uint64_t now)
{
    auto* c = static_cast<vOduRouterConnection*>(user);
    c->router->totalPackets++;
    if (message->network.type != ComValue_Type_UUID) {
        ComMessage_Print("vOduRouterConnection STOPPED!", message);
        wrintf("vOduRouterConnection \"%s\" stopped non-networked message!\r\n", PeerAddress(c));
        return 0;
    }
    vOduRouterConnectionNetwork* membership = nullptr;
    const int joined = vOduRouterConnection_AddNetwork(c, &message->network, &membership);
    if (joined < 0)
        return 0;
    if (joined == 0)
        wrintf("%s > %s\r\n", ComValue_ToString_ex(&message->src), PeerAddress(c));
    return vOduRouterConnectionNetwork_MessageReceived(membership, message, now);
}

int vOduRouterConnection_NetworkMessageReceived(vOduRouterConnection* c, vOduRouterNetwork* network,
                                                ComMessage* message, uint64_t)
{
    vOduRouterConnectionNetwork* membership = nullptr;
    if (vOduRouterConnection_GetNetwork(c, &network->networkId, &membership) != 0) {
        wrintf("Warning! vOduRouterConnection received message from a network not in list!\r\n");
        return -1;
    }
    if (vOduRouterConnectionNetwork_CheckFilter(membership, message) != 0)
        return 0;
    if (c->queue.count >= g_vOduRouter_QueueLimit) {
        wrintf("vOduRouterConnection \"%s\": queue full (%i), message lost\r\n", PeerAddress(c),
               int(g_vOduRouter_QueueLimit));
        return 0;
    }
    // The header and the unread body: the payload.
    const uint32_t size = message->buffer.m_UnreadSize;
    ComMessage* copy = nullptr;
    if (ComMessage_InitializePtr(message->type, int32_t(size), &copy) != 0) {
        wrintf("vOduRouterConnection message lost! Out of memory!\r\n");
        return 0;
    }
    ComMessage_Set(copy, message);
    if (size)
        Buffer_AddBuffer(&copy->buffer, message->buffer.m_ReadPtr, size);
    if (!Queue_Enqueue(&c->queue, copy)) {
        ComMessage_DisposePtr(&copy);
        wrintf("vOduRouterConnection message lost! Out of memory!\r\n");
        return 0;
    }
    return 1;
}

int vOduRouterConnection_AddNetwork(vOduRouterConnection* c, const ComValue* networkId,
                                    vOduRouterConnectionNetwork** out)
{
    if (vOduRouterConnection_GetNetwork(c, networkId, out) == 0)
        return 1;
    vOduRouterConnectionNetwork* membership = nullptr;
    if (vOduRouterConnectionNetwork_Initialize(c, networkId, &membership) != 0)
        return -1;
    if (LinkedList_AddLast(&c->memberships, membership) != 0) {
        vOduRouterConnectionNetwork_Dispose(membership);
        return -1;
    }
    *out = membership;
    return 0;
}

int vOduRouterConnection_GetNetwork(vOduRouterConnection* c, const ComValue* networkId,
                                    vOduRouterConnectionNetwork** out)
{
    for (LinkedListNode* n = c->memberships.head; n; n = n->next) {
        auto* membership = static_cast<vOduRouterConnectionNetwork*>(n->item);
        if (Same(membership->network->networkId, *networkId)) {
            *out = membership;
            return 0;
        }
    }
    return 1;
}

void vOduRouterConnection_RemoveNetwork(vOduRouterConnection* c, vOduRouterConnectionNetwork* membership)
{
    LinkedList_Remove(&c->memberships, membership);
    vOduRouterConnectionNetwork_Dispose(membership);
}

int vOduRouterConnection_Work(vOduRouterConnection* c, uint64_t now)
{
    DataLink_Work(&c->link, now);
    if (c->link.state != DataLink_State_Connected)
        return 1;
    for (LinkedListNode* n = c->memberships.head; n;) {
        auto* membership = static_cast<vOduRouterConnectionNetwork*>(n->item);
        n = n->next;
        if (vOduRouterConnectionNetwork_Work(membership, now) == 1)
            vOduRouterConnection_RemoveNetwork(c, membership);
    }
    return 0;
}

void vOduRouterConnection_Dispose(vOduRouterConnection* c)
{
    vOduNetwork_Dispose(&c->network);
    DataLink_Dispose(&c->link);
    while (auto* m = static_cast<ComMessage*>(Queue_Pop(&c->queue)))
        ComMessage_DisposePtr(&m);
    Queue_Dispose(&c->queue);
    while (auto* membership = static_cast<vOduRouterConnectionNetwork*>(LinkedList_RemoveFirst(&c->memberships)))
        vOduRouterConnectionNetwork_Dispose(membership);
    LinkedList_Dispose(&c->memberships);
    Socket_DisposePtr(&c->socket);
    if (c->allocated)
        WAllocator_Free(c);
}

// ---- Membership ------------------------------------------------------------------

int vOduRouterConnectionNetwork_Initialize(vOduRouterConnection* c, const ComValue* networkId,
                                           vOduRouterConnectionNetwork** out)
{
    auto* membership = NewZeroed<vOduRouterConnectionNetwork>();
    if (!membership)
        return -1;
    vOduRouterNetwork* network = nullptr;
    if (vOduRouter_CreateNetwork(c->router, networkId, &network) < 0) {
        WAllocator_Free(membership);
        return -2;
    }
    if (vOduRouterNetwork_AddConnection(network, c) != 0) {
        WAllocator_Free(membership);
        return -3;
    }
    membership->connection = c;
    membership->network = network;
    LinkedList_Initialize(&membership->filters);
    *out = membership;
    return 0;
}

int vOduRouterConnectionNetwork_MessageReceived(vOduRouterConnectionNetwork* membership, ComMessage* message,
                                                uint64_t now)
{
    membership->expiry = now + vOduRouter_EXPIRY_MS;
    vOduRouterConnectionNetwork_SetFilter(membership, message, now);
    return vOduRouterNetwork_MessageReceived(membership->network, membership->connection, message, now);
}

int vOduRouterConnectionNetwork_SetFilter(vOduRouterConnectionNetwork* membership, const ComMessage* message,
                                          uint64_t now)
{
    vOduRouterFilter* soonest = nullptr;
    for (LinkedListNode* n = membership->filters.head; n; n = n->next) {
        auto* f = static_cast<vOduRouterFilter*>(n->item);
        if (Same(f->source, message->src) && Same(f->function, message->function) &&
            Same(f->channel, message->channel)) {
            f->expiry = now + vOduRouter_EXPIRY_MS;
            return 1;
        }
        if (!soonest || f->expiry < soonest->expiry)
            soonest = f;
    }
    // Sources are self-declared, so a peer naming many would grow the list without end.
    if (membership->filters.count >= g_vOduRouter_FilterLimit && soonest)
        vOduRouterConnectionNetwork_RemoveFilter(membership, soonest);
    auto* f = NewZeroed<vOduRouterFilter>();
    if (!f)
        return -1;
    ComValue_Set(&f->source, &message->src);
    ComValue_Set(&f->function, &message->function);
    ComValue_Set(&f->channel, &message->channel);
    f->expiry = now + vOduRouter_EXPIRY_MS;
    if (LinkedList_AddLast(&membership->filters, f) != 0) {
        WAllocator_Free(f);
        return -1;
    }
    return 0;
}

int vOduRouterConnectionNetwork_CheckFilter(vOduRouterConnectionNetwork* membership, const ComMessage* message)
{
    for (LinkedListNode* n = membership->filters.head; n; n = n->next) {
        auto* f = static_cast<vOduRouterFilter*>(n->item);
        // The channel is not compared.
        if ((None(message->dst) || Same(message->dst, f->source)) &&
            (None(message->function) || Same(message->function, f->function)))
            return 0;
    }
    return 1;
}

void vOduRouterConnectionNetwork_RemoveFilter(vOduRouterConnectionNetwork* membership, vOduRouterFilter* filter)
{
    LinkedList_Remove(&membership->filters, filter);
    WAllocator_Free(filter);
}

int vOduRouterConnectionNetwork_Work(vOduRouterConnectionNetwork* membership, uint64_t now)
{
    for (LinkedListNode* n = membership->filters.head; n;) {
        auto* f = static_cast<vOduRouterFilter*>(n->item);
        n = n->next;
        if (now >= f->expiry)
            vOduRouterConnectionNetwork_RemoveFilter(membership, f);
    }
    if (membership->expiry == 0) {
        membership->expiry = now + vOduRouter_EXPIRY_MS;
        return 0;
    }
    return now >= membership->expiry ? 1 : 0;
}

void vOduRouterConnectionNetwork_Dispose(vOduRouterConnectionNetwork* membership)
{
    while (auto* f = static_cast<vOduRouterFilter*>(LinkedList_RemoveFirst(&membership->filters)))
        WAllocator_Free(f);
    LinkedList_Dispose(&membership->filters);
    if (membership->network)
        vOduRouterNetwork_RemoveConnection(membership->network, membership->connection);
    WAllocator_Free(membership);
}

int vOduNetwork_SessionMessageReceived(void*, ComMessage* message)
{
    ComMessage_Print("vOduNetwork_SessionMessageReceived", message);
    return 1;
}
