#include "com/wBus.h"

#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/WAllocator.h"
#include "com/vOduTransport.h"
#include "core/StateMachineWorker.h"

wBusHandler* g_BusHandler = nullptr;

namespace {

bool Same(const ComValue& a, const ComValue& b) { return ComValue_Compare(&a, &b) == 0; }
bool None(const ComValue& v) { return v.type == ComValue_Type_NONE; }

ComValue MainBusName()
{
    ComValue v;
    ComValue_Clear(&v);
    ComValue_SetString(&v, "MainBus", 0);
    return v;
}

void TaskWork(StateMachineTask*, uint64_t now) { wBusHandler_Work(now); }

// Whether every queued interface but from takes one more message without clearing its queue.
bool HasRoom(const wBus* bus, const wBusInterface* from)
{
    for (LinkedListNode* n = bus->interfaces.head; n; n = n->next) {
        auto* iface = static_cast<const wBusInterface*>(n->item);
        if (iface != from && iface->enabled && !iface->funcOut.received && iface->queueLimit > 0 &&
            iface->queue.count >= iface->queueLimit)
            return false;
    }
    return true;
}

}  // namespace

// ---- Handler

int wBusHandler_Initialize()
{
    if (g_BusHandler)
        return 1;
    auto* h = static_cast<wBusHandler*>(WAllocator_Alloc(sizeof(wBusHandler)));
    if (!h)
        return -1;
    memset(static_cast<void*>(h), 0, sizeof *h);
    h->name = MainBusName();
    LinkedList_Initialize(&h->buses);
    g_BusHandler = h;
    h->task = StateMachineWorker_CreateTask(h, TaskWork, "wBusHandler", "");
    wBusHandler_GetOrCreateBus(&h->name, &h->main);
    return 0;
}

int wBusHandler_GetBus(const ComValue* name, wBus** out)
{
    if (!g_BusHandler)
        return 1;
    for (LinkedListNode* n = g_BusHandler->buses.head; n; n = n->next) {
        auto* bus = static_cast<wBus*>(n->item);
        if (Same(bus->name, *name)) {
            *out = bus;
            return 0;
        }
    }
    return 1;
}

int wBusHandler_GetOrCreateBus(const ComValue* name, wBus** out)
{
    if (wBusHandler_GetBus(name, out) == 0)
        return 1;
    if (!g_BusHandler)
        return -1;
    wBus* bus = nullptr;
    if (wBus_InitializePtr(name, &bus) != 0)
        return -1;
    if (LinkedList_AddLast(&g_BusHandler->buses, bus) != 0) {
        wrintf("FAILED7!\r\n");
        wBus_DisposePtr(&bus);
        return -2;
    }
    *out = bus;
    return 0;
}

void wBusHandler_DestroyBus(wBus* bus)
{
    if (g_BusHandler) {
        LinkedList_Remove(&g_BusHandler->buses, bus);
        if (g_BusHandler->main == bus)
            g_BusHandler->main = nullptr;
    }
    wBus_DisposePtr(&bus);
}

LinkedList* wBusHandler_GetList() { return g_BusHandler ? &g_BusHandler->buses : nullptr; }

void wBusHandler_Work(uint64_t now)
{
    if (!g_BusHandler)
        return;
    for (LinkedListNode* n = g_BusHandler->buses.head; n; n = n->next)
        wBus_Work(static_cast<wBus*>(n->item), now);
}

int wBusHandler_Dispose()
{
    wBusHandler* h = g_BusHandler;
    if (!h)
        return 0;
    while (auto* bus = static_cast<wBus*>(LinkedList_RemoveFirst(&h->buses)))
        wBus_DisposePtr(&bus);
    LinkedList_Dispose(&h->buses);
    if (h->task)
        StateMachineWorker_DeleteTask(h->task);
    WAllocator_Free(h);
    g_BusHandler = nullptr;
    return 0;
}

// ---- Bus

int wBus_Initialize(wBus* bus, const ComValue* name)
{
    memset(static_cast<void*>(bus), 0, sizeof *bus);
    bus->name = name ? *name : MainBusName();
    LinkedList_Initialize(&bus->interfaces);
    if (wBus_CreateInterface(bus, "BUS", 1, &bus->local) != 0)
        return -1;
    if (vOduTransport_InitializePtr(&bus->transport) != 0) {
        wBus_DestroyInterface(bus, &bus->local);
        return -2;
    }
    ComMessage_FuncOut_Set(&bus->local->funcOut, bus->transport, vOduTransport_NextMessage,
                           vOduTransport_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&bus->transport->funcIn, bus, wBus_GetMaxSize);
    return 0;
}

int wBus_InitializePtr(const ComValue* name, wBus** out)
{
    const HeapRecord_Rule<wBus> rule{.log = "wBus_Initialize(): %i\r\n",
                                     .undo = [](wBus* failed) { LinkedList_Dispose(&failed->interfaces); }};
    return HeapRecord_InitializePtr(out, rule, wBus_Initialize, name);
}

int wBus_CreateInterface(wBus* bus, const char* name, int32_t local, wBusInterface** out)
{
    wBusInterface* iface = nullptr;
    if (wBusInterface_InitializePtr(bus, name, local, &iface) != 0)
        return -1;
    if (LinkedList_AddLast(&bus->interfaces, iface) != 0) {
        wBusInterface_DisposePtr(&iface);
        return -2;
    }
    *out = iface;
    return 0;
}

void wBus_DestroyInterface(wBus* bus, wBusInterface** iface)
{
    if (!iface || !*iface)
        return;
    LinkedList_Remove(&bus->interfaces, *iface);
    wBusInterface_DisposePtr(iface);
}

int wBus_GetMaxSize(void* user, ComMessage* m)
{
    auto* bus = static_cast<wBus*>(user);
    int size = wBus_MAX_SIZE;
    for (LinkedListNode* n = bus->interfaces.head; n; n = n->next) {
        auto* iface = static_cast<wBusInterface*>(n->item);
        // The "BUS" interface would ask its own transport, which asks the bus again.
        const int s = iface->local ? wBus_MAX_SIZE : wBusInterface_GetMaxSize(iface, m);
        if (s < size)
            size = s;
    }
    return size;
}

int wBus_MessageReceived(wBus* bus, wBusInterface* from, ComMessage* m, uint64_t now)
{
    if (None(m->network) && None(m->dst))
        return 0;
    uint8_t* start = Buffer_GetReadPtr(&m->buffer);
    for (LinkedListNode *n = bus->interfaces.head, *next; n; n = next) {
        next = n->next;
        auto* iface = static_cast<wBusInterface*>(n->item);
        if (iface == from)
            continue;
        wBusInterface_QueueMessage(iface, m, now);
        if (start)
            Buffer_SetReadPtr(&m->buffer, start);
    }
    return 1;
}

int wBus_NextMessage() { return 0; }

int wBus_GetBestInterface(wBus* bus, const ComMessage* m, wBusInterface** out)
{
    wBusRoute* best = nullptr;
    for (LinkedListNode* n = bus->interfaces.head; n; n = n->next) {
        auto* iface = static_cast<wBusInterface*>(n->item);
        wBusRoute* route = nullptr;
        if (iface->local || wBusInterface_GetRoute(iface, &m->network, &m->dst, &route) != 0)
            continue;
        if (!best || route->hops < best->hops || (route->hops == best->hops && route->time < best->time)) {
            best = route;
            *out = iface;
        }
    }
    return best ? 0 : 1;
}

void wBus_Work(wBus* bus, uint64_t now)
{
    vOduTransport_Work(bus->transport, now);
    for (LinkedListNode *n = bus->interfaces.head, *next; n; n = next) {
        next = n->next;
        wBusInterface_Work(static_cast<wBusInterface*>(n->item), now);
    }
}

void wBus_Dispose(wBus* bus)
{
    wrintf("wBus_Dispose: %p\r\n", static_cast<void*>(bus));
    wBus_DestroyInterface(bus, &bus->local);
    vOduTransport_DisposePtr(&bus->transport);
    LinkedList_Dispose(&bus->interfaces);
}

void wBus_DisposePtr(wBus** bus) { HeapRecord_DisposePtr(bus, wBus_Dispose); }

// ---- Interface

int wBusInterface_Initialize(wBusInterface* iface, wBus* bus, const char* name, int32_t local)
{
    memset(static_cast<void*>(iface), 0, sizeof *iface);
    iface->bus = bus;
    iface->local = local;
    iface->name = strdup_(name ? name : "interface");
    if (!iface->name)
        return -1;
    iface->queueLimit = wBusInterface_QUEUE_LIMIT;
    iface->enabled = 1;
    Queue_Init(&iface->queue);
    if (ComMessage_Initialize(&iface->work, ComMessage_Type_NONE, -int32_t(ComMessage_MAX_SIZE)) != 0) {
        WAllocator_Free(iface->name);
        return -2;
    }
    LinkedList_Initialize(&iface->routes);
    iface->sequence.type = ComValue_Type_UI64;
    iface->sequence.size = 8;
    wrintf("wBusInterface \"%s\" created on bus\r\n", iface->name);
    return 0;
}

int wBusInterface_InitializePtr(wBus* bus, const char* name, int32_t local, wBusInterface** out)
{
    return HeapRecord_InitializePtr(out, [&](wBusInterface* iface) {
        const int r = wBusInterface_Initialize(iface, bus, name, local);
        if (r != 0)
            wrintf("wBusInterface_Initialize(%s): %i\r\n", name ? name : "interface", r);
        return r;
    });
}

void wBusInterface_SetEnabled(wBusInterface* iface, uint8_t enabled)
{
    if (iface->enabled == enabled)
        return;
    iface->enabled = enabled;
    wrintf(enabled ? "wBusInterface \"%s\" enabled\r\n" : "wBusInterface \"%s\" disabled\r\n", iface->name);
}

void wBusInterface_SetNetworkID(wBusInterface* iface, const ComValue* id)
{
    if (id)
        iface->networkId = *id;
    else
        ComValue_Clear(&iface->networkId);
}

int wBusInterface_GetMaxSize(wBusInterface* iface, ComMessage* m)
{
    return iface->funcIn.GetMaxSize ? iface->funcIn.GetMaxSize(iface->funcIn.user, m) : wBus_MAX_SIZE;
}

int wBusInterface_QueueMessage(wBusInterface* iface, ComMessage* m, uint64_t now)
{
    if (!iface->enabled)
        return 0;
    if (iface->funcOut.received)
        return iface->funcOut.received(iface->funcOut.user, m, now);
    if (iface->queueLimit > 0 && iface->queue.count >= iface->queueLimit) {
        // The whole queue goes, as peers expect: the transport resends what still matters.
        wrintf("wBusInterface \"%s\" message lost! Queue buffer full! (%i >= %i). Clearing queue...\r\n", iface->name,
               iface->queue.count, iface->queueLimit);
        wBusInterface_ClearQueue(iface);
    }
    ComMessage* copy = nullptr;
    const int32_t size = int32_t(m->buffer.m_DataSize);
    if (ComMessage_InitializePtr(m->type, size > 0 ? size : -64, &copy) != 0) {
        wrintf("wBusInterface message lost! Out of memory!\r\n");
        return 1;
    }
    if (!Queue_Enqueue(&iface->queue, copy)) {
        wrintf("wBusInput message lost! Failed to queue!\r\n");
        ComMessage_DisposePtr(&copy);
        return 0;
    }
    ComMessage_Set(copy, m);
    if (m->buffer.m_UnreadSize > 0)
        Buffer_AddBuffer(&copy->buffer, Buffer_GetReadPtr(&m->buffer), m->buffer.m_UnreadSize);
    return 1;
}

int wBusInterface_MessageReceived(void* user, ComMessage* m, uint64_t now)
{
    auto* iface = static_cast<wBusInterface*>(user);
    if (!iface->enabled) {
        wrintf("wBusInterface \"%s\" message ignored! Interface disabled.\r\n", iface->name);
        return 0;
    }
    if (m->hops > wBus_MAX_HOPS) {
        wrintf("wBusInterface \"%s\" message ignored! Hops: %i\r\n", iface->name, int(m->hops));
        return 0;
    }
    return wBus_MessageReceived(iface->bus, iface, m, now);
}

int wBusInterface_NextMessage(void* user, ComMessage* m, uint64_t)
{
    auto* iface = static_cast<wBusInterface*>(user);
    if (!iface->enabled || !iface->queue.head)
        return 0;
    auto* queued = static_cast<ComMessage*>(Queue_Pop(&iface->queue));
    ComMessage_Copy(m, queued);
    ComMessage_DisposePtr(&queued);
    return 1;
}

void wBusInterface_Work(wBusInterface* iface, uint64_t now)
{
    if (!iface->enabled || !iface->funcOut.next)
        return;
    // A burst (every point reporting in one pass, each report living 100 ms)
    // leaves in the pass it was queued in. After the first message the pull
    // stops short of a full destination, whose clearing would lose more than
    // the producer's own time-outs.
    ComMessage* m = &iface->work;
    uint32_t bytes = 0;
    for (int32_t count = 0; count < wBusInterface_QUEUE_LIMIT && bytes < wBus_PASS_BYTES; ++count) {
        if (count > 0 && !HasRoom(iface->bus, iface))
            return;
        ComMessage_Reset(m);
        if (iface->funcOut.next(iface->funcOut.user, m, now) < 1)
            return;
        m->sequence = iface->sequence;
        ComValue_Increment(&iface->sequence, 1);
        bytes += m->buffer.m_DataSize;
        wBus_MessageReceived(iface->bus, iface, m, now);
    }
}

int wBusInterface_SetRoute(wBusInterface* iface, const ComMessage* m, wBusRoute** out)
{
    if (None(m->network) || None(m->src))
        return -1;
    const uint64_t sequence = m->sequence.type == ComValue_Type_UI64 ? m->sequence.value.u64 : 0;
    wBusRoute* route = nullptr;
    if (wBusInterface_GetRoute(iface, &m->network, &m->src, &route) != 0) {
        route = static_cast<wBusRoute*>(WAllocator_Alloc(sizeof(wBusRoute)));
        if (!route || LinkedList_AddLast(&iface->routes, route) != 0) {
            WAllocator_Free(route);
            wrintf("wBusInterface_SetRoute: Out of memory!\r\n");
            return -2;
        }
        *route = wBusRoute{m->network, m->src, m->hops, sequence, m->time};
        ComMessage_Print("Adding route", m);
        if (out)
            *out = route;
        return 0;
    }
    if (out)
        *out = route;
    if (sequence < route->sequence)
        return 2;
    if (m->hops < route->hops) {
        route->hops = m->hops;
        route->sequence = sequence;
        route->time = m->time;
        ComMessage_Print("Updated route", m);
    }
    return 1;
}

int wBusInterface_GetRoute(wBusInterface* iface, const ComValue* network, const ComValue* source, wBusRoute** out)
{
    for (LinkedListNode* n = iface->routes.head; n; n = n->next) {
        auto* route = static_cast<wBusRoute*>(n->item);
        if (Same(route->network, *network) && Same(route->source, *source)) {
            *out = route;
            return 0;
        }
    }
    return 1;
}

void wBusInterface_RemoveRoute(wBusInterface* iface, wBusRoute* route)
{
    if (LinkedList_Remove(&iface->routes, route))
        WAllocator_Free(route);
}

void wBusInterface_ClearQueue(wBusInterface* iface)
{
    while (auto* m = static_cast<ComMessage*>(Queue_Pop(&iface->queue)))
        ComMessage_DisposePtr(&m);
}

void wBusInterface_Dispose(wBusInterface* iface)
{
    ComMessage_Dispose(&iface->work);
    wBusInterface_ClearQueue(iface);
    Queue_Dispose(&iface->queue);
    while (auto* route = static_cast<wBusRoute*>(LinkedList_RemoveFirst(&iface->routes)))
        WAllocator_Free(route);
    LinkedList_Dispose(&iface->routes);
    WAllocator_Free(iface->name);
    iface->name = nullptr;
    ComMessage_FuncOut_Clear(&iface->funcOut);
    ComMessage_FuncIn_Clear(&iface->funcIn);
    iface->bus = nullptr;
}

void wBusInterface_DisposePtr(wBusInterface** iface) { HeapRecord_DisposePtr(iface, wBusInterface_Dispose); }
