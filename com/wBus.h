#pragma once
// The message bus: named sets of interfaces that copy every message entering
// through one interface to all the others (flooding, at most 3 hops). Each bus
// owns its local "BUS" interface wired to the bus's own vOduTransport; link
// stacks attach their own interfaces and destroy them before the bus goes.
// A direct interface hands messages straight to the party behind it; a queued
// one keeps owned copies (at most 512) until the layer below pulls them.
// g_BusHandler keeps the buses by name and runs them all from the task
// "wBusHandler"; the cloud client's dispose calls wBusHandler_Dispose.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/LinkedList.h"

struct vOduTransport;
struct StateMachineTask;
struct wBus;

constexpr int32_t wBusInterface_QUEUE_LIMIT = 512;
constexpr uint8_t wBus_MAX_HOPS = 3;
constexpr int wBus_MAX_SIZE = 500;
// An interface's producer pull moves messages until this many body bytes have
// gone in one pass: what the cloud link writes in one call (DataLink_BURST_SIZE).
constexpr uint32_t wBus_PASS_BYTES = 8192;

struct wBusRoute {
    ComValue network;
    ComValue source;
    uint8_t hops;
    uint64_t sequence;
    uint64_t time;  // message time in ms when recorded or improved
};

struct wBusInterface {
    wBus* bus;
    int32_t local;               // 1 for the bus's own "BUS" interface
    ComValue networkId;          // NONE unless set
    char* name;                  // owned copy
    int32_t queueLimit;          // 512
    uint8_t enabled;             // 1 at creation
    ComMessage_FuncOut funcOut;  // the party behind a direct interface; empty for a queued one
    ComMessage_FuncIn funcIn;    // the party's GetMaxSize
    Queue queue;                 // owned ComMessage copies waiting to be pulled
    ComMessage work;             // reused for every message pulled from the producer
    LinkedList routes;           // owned wBusRoute*
    ComValue sequence;           // UI64, stamped on every pulled message
};

struct wBus {
    ComValue name;               // STRING "MainBus" by default
    LinkedList interfaces;       // wBusInterface*, the "BUS" one owned, the others not
    ComMessage_FuncOut funcOut;  // kept empty
    wBusInterface* local;        // "BUS"
    vOduTransport* transport;    // owned
};

struct wBusHandler {
    ComValue name;  // STRING "MainBus"
    wBus* main;
    StateMachineTask* task;
    LinkedList buses;  // owned wBus*
};

extern wBusHandler* g_BusHandler;

int wBusHandler_Initialize();                                      // 0, 1 exists, -1 no memory
int wBusHandler_GetBus(const ComValue* name, wBus** out);          // 0, 1 none
int wBusHandler_GetOrCreateBus(const ComValue* name, wBus** out);  // 1 existing, 0 new, -1 not made, -2 not listed
void wBusHandler_DestroyBus(wBus* bus);
LinkedList* wBusHandler_GetList();
void wBusHandler_Work(uint64_t now);
int wBusHandler_Dispose();  // 0

int wBus_Initialize(wBus* bus, const ComValue* name);      // 0, -1 no "BUS" interface, -2 no transport
int wBus_InitializePtr(const ComValue* name, wBus** out);  // 0, -1 no memory, -2 init failed
int wBus_CreateInterface(wBus* bus, const char* name, int32_t local, wBusInterface** out);  // 0, -1, -2
void wBus_DestroyInterface(wBus* bus, wBusInterface** iface);
int wBus_GetMaxSize(void* bus, ComMessage* message);  // min(500, every interface's)
// 1 offered to every other interface, 0 dropped (neither network nor destination)
int wBus_MessageReceived(wBus* bus, wBusInterface* from, ComMessage* message, uint64_t now);
int wBus_NextMessage();  // 0: nothing is pulled from a bus as a whole
int wBus_GetBestInterface(wBus* bus, const ComMessage* message, wBusInterface** out);  // 0, 1 no route
void wBus_Work(wBus* bus, uint64_t now);
void wBus_Dispose(wBus* bus);
void wBus_DisposePtr(wBus** bus);

int wBusInterface_Initialize(wBusInterface* iface, wBus* bus, const char* name, int32_t local);    // 0
int wBusInterface_InitializePtr(wBus* bus, const char* name, int32_t local, wBusInterface** out);  // 0, -1, -2
void wBusInterface_SetEnabled(wBusInterface* iface, uint8_t enabled);
void wBusInterface_SetNetworkID(wBusInterface* iface, const ComValue* id);                // NULL clears
int wBusInterface_GetMaxSize(wBusInterface* iface, ComMessage* message);                  // the party's, else 500
int wBusInterface_QueueMessage(wBusInterface* iface, ComMessage* message, uint64_t now);  // 1 taken, 0 refused
// The layer below's hooks (user: the interface): the bus's result, 0 refused / 1 copied into message, 0 none
int wBusInterface_MessageReceived(void* iface, ComMessage* message, uint64_t now);
int wBusInterface_NextMessage(void* iface, ComMessage* message, uint64_t now);
void wBusInterface_Work(wBusInterface* iface, uint64_t now);  // the producer's messages, up to wBus_PASS_BYTES
// 0 added, 1 improved or kept, 2 older sequence, -1 no network or source, -2 no memory
int wBusInterface_SetRoute(wBusInterface* iface, const ComMessage* message, wBusRoute** out);
int wBusInterface_GetRoute(wBusInterface* iface, const ComValue* network, const ComValue* source,
                           wBusRoute** out);  // 0, 1
void wBusInterface_RemoveRoute(wBusInterface* iface, wBusRoute* route);
void wBusInterface_ClearQueue(wBusInterface* iface);
void wBusInterface_Dispose(wBusInterface* iface);
void wBusInterface_DisposePtr(wBusInterface** iface);
