// Transport blocks: the carriers SerialCarrier and TCPCarrier publish their
// transport as a carrier line; vOduDataLink and ASCIIDataLink run a link over
// one, UDPDataLink opens a broadcast or multicast endpoint, and vOduNetwork
// puts the network layer over any of them. Layers join through network
// lines on every pass; a carrier's transport belongs to its carrier block
// alone, so no link ever calls into a carrier while it is disposed.
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "Libs/Console.h"
#include "com/UDPLink.h"
#include "com/vOduLink.h"
#include "com/vOduNetwork.h"
#include "core/StateMachineWorker.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsLines.h"
#include "logics/LogicsType.h"
#include "net/ASCIICom.h"
#include "net/Serial.h"
#include "net/TCPClient.h"

// Builds a communication stack out of blocks that meet through tables of function hooks. A carrier
// fills its table at init, and a link copies the operations from it when it starts. Above that,
// the network block writes its receiving and sending hooks into the line of the block below and
// takes that block's lower hooks in return. The vOdu and UDP links renew their side on each
// working pass, so a partner that appears later is picked up; the ASCII link takes its upper hooks
// once. Apart from the serial carrier, a failed setup leaves the block in place but idle.
static uint64_t Milliseconds(double now) { return now > 0 ? uint64_t(now * 1000) : 0; }

// The low bits of a decimal constant truncated toward zero (0 when it is no finite number).
static int64_t Whole(double v)
{
    int64_t n = 0;
    return Logics_ToInt64(v, &n) ? n : 0;
}

// ---- SerialCarrier -----------------------------------------------------------

struct SerialCarrierBlock {
    LogicsBlock* block;
    LogicsCarrierLine carrier;
    const char* port;  // the document's text
    double baud;
    uint8_t parity;
    double stopBits;
    double dataBits;
    // Held inside the instance, and the carrier line's handle points at it, so the instance must
    // not move while a link uses the line.
    Serial serial;
    uint8_t made;  // serial set up, needs its Dispose
};

// Only a terminal device may be opened: the path must resolve to a "tty*"
// device under /dev or to one in /dev/pts, and be a terminal once open.
bool Logics_SerialCarrier_PathAllowed(const char* path, char* resolved)
{
    // realpath follows links and fails for a path that does not exist, so an unplugged device is
    // refused here. resolved must have room for PATH_MAX characters and is meaningful only when
    // the result is true.
    if (!path || !*path || !realpath(path, resolved))
        return false;
    // realpath returns an absolute path, so there is a slash to find and the result of strrchr can
    // be used without a null test.
    const char* name = strrchr(resolved, '/') + 1;
    // "/dev/pts/3" is accepted; a second slash after the prefix, as in "/dev/pts/a/b", is not.
    bool pts = strncmp(resolved, "/dev/pts/", 9) == 0 && strchr(resolved + 9, '/') == nullptr;
    // Looks at the last path component only: "/dev/ttyUSB0" is accepted and "/dev/sda" is not.
    bool tty = strncmp(resolved, "/dev/", 5) == 0 && strncmp(name, "tty", 3) == 0;
    return pts || tty;
}

// Called by the link, not by the carrier's own pass. It returns 0 when ready, -10 for a refused
// path, -11 when the opened device is no terminal, and otherwise the result of Serial_Open.
static int SerialConnect(void* handle)
{
    auto* serial = (Serial*)handle;
    char resolved[PATH_MAX];
    if (!Logics_SerialCarrier_PathAllowed(serial->path.text, resolved))
        return -10;
    // The resolved name replaces the stored one, so later connects start from it.
    wString_Set(&serial->path, resolved);  // open what was checked, not what a link may point to now
    int result = Serial_Open(serial);
    if (result != 0)
        return result;
    // The name alone does not prove a terminal, so the open descriptor is asked as well. It is
    // closed before returning; otherwise each retry of the link would leave another one open.
    if (!isatty(serial->descriptor)) {
        Serial_Close(serial);
        return -11;
    }
    return 0;
}
// These wrappers give the Serial functions the void* signature of the carrier line. The handle has
// to be the Serial that init put into the same table.
static int SerialFlushRX(void* h) { return Serial_FlushRX((Serial*)h); }
static int SerialFlushTX(void* h) { return Serial_FlushTX((Serial*)h); }
static int SerialRead(void* h, void* buffer, int size) { return Serial_Read((Serial*)h, buffer, size); }
static int SerialWrite(void* h, const void* data, int length) { return Serial_Write((Serial*)h, data, length); }
static int SerialClose(void* h) { return Serial_Close((Serial*)h); }
static int SerialBaud(void* h) { return Serial_GetBaudRate((Serial*)h); }

static int SerialCarrierInit(void* instance)
{
    auto* s = (SerialCarrierBlock*)instance;
    // The line stays 8N1; parity, data and stop bits are recorded as given.
    if (Serial_Initialize(&s->serial, s->port, int(Whole(s->baud)), s->parity ? 'y' : 'n', uint8_t(Whole(s->dataBits)),
                          uint8_t(Whole(s->stopBits))) != 0)
        return -1;
    // Set only after Serial_Initialize succeeded, so Dispose leaves a Serial alone that was never
    // set up. Unlike the TCP carrier, this block reports a failed setup as a failed init.
    s->made = 1;
    s->carrier = {&s->serial, SerialConnect, SerialFlushRX, SerialFlushTX,
                  SerialRead, SerialWrite,   SerialClose,   SerialBaud};
    return 0;
}

static void SerialCarrierDispose(void* instance)
{
    auto* s = (SerialCarrierBlock*)instance;
    if (s->made)
        Serial_Dispose(&s->serial);
}

static constexpr LogicsPortRow s_SerialCarrierPorts[] = {
    {"CARRIER_LINE", "Carrier", LogicsPort_Out, offsetof(SerialCarrierBlock, carrier)},
};
static constexpr LogicsConstRow s_SerialCarrierConstants[] = {
    {"Port", LogicsConst_STRING, offsetof(SerialCarrierBlock, port)},
    {"Baud", LogicsConst_WLDEC, offsetof(SerialCarrierBlock, baud), 115200},
    {"Parity", LogicsConst_BOOL, offsetof(SerialCarrierBlock, parity), 0},
    {"StopBits", LogicsConst_WLDEC, offsetof(SerialCarrierBlock, stopBits), 1},
    {"DataBits", LogicsConst_WLDEC, offsetof(SerialCarrierBlock, dataBits), 8},
};
// There is no pass function: the carrier acts only when a link calls the operations in its table.
static constexpr LogicsTypeDesc s_SerialCarrier{
    1101, "SerialCarrier", sizeof(SerialCarrierBlock), s_SerialCarrierPorts, s_SerialCarrierConstants, {},
    0,    nullptr,         SerialCarrierInit,          SerialCarrierDispose};
LOGICS_BLOCK_TYPE(SerialCarrier, s_SerialCarrier)

// ---- TCPCarrier --------------------------------------------------------------

struct TCPCarrierBlock {
    LogicsBlock* block;
    LogicsCarrierLine carrier;
    uint8_t error;
    const char* address;
    double port;
    // Owned by this block and also published as the handle of the carrier line; links borrow it.
    TCPClient* client;
};

static int TCPConnect(void* h) { return TCPClient_Connect((TCPClient*)h); }
static int TCPRead(void* h, void* buffer, int size) { return TCPClient_Read((TCPClient*)h, buffer, size); }
static int TCPWrite(void* h, const void* data, int length) { return TCPClient_Write((TCPClient*)h, data, length); }
static int TCPDisconnect(void* h) { return TCPClient_Disconnect((TCPClient*)h); }

static int TCPCarrierInit(void* instance)
{
    auto* t = (TCPCarrierBlock*)instance;
    // The port is cut to 16 bits: 80.7 becomes 80 and 65537 becomes 1.
    if (TCPClient_InitializePtr(t->address, uint16_t(Whole(t->port)), &t->client) != 0) {
        t->client = nullptr, t->error = 1;  // a table without operations: no link starts on it
        return 0;
    }
    // The null entries are the two flushes and the baud rate, which this transport does not offer;
    // a user of the line has to test them before a call.
    t->carrier = {t->client, TCPConnect, nullptr, nullptr, TCPRead, TCPWrite, TCPDisconnect, nullptr};
    return 0;
}

static void TCPCarrierDispose(void* instance) { TCPClient_DisposePtr(&((TCPCarrierBlock*)instance)->client); }

static constexpr LogicsPortRow s_TCPCarrierPorts[] = {
    {"CARRIER_LINE", "Carrier", LogicsPort_Out, offsetof(TCPCarrierBlock, carrier)},
    {"BOOL", "Error", LogicsPort_Out, offsetof(TCPCarrierBlock, error)},
};
static constexpr LogicsConstRow s_TCPCarrierConstants[] = {
    {"Address", LogicsConst_STRING, offsetof(TCPCarrierBlock, address)},
    {"Port", LogicsConst_WLDEC, offsetof(TCPCarrierBlock, port), 80},
};
static constexpr LogicsTypeDesc s_TCPCarrier{
    1102, "TCPCarrier", sizeof(TCPCarrierBlock), s_TCPCarrierPorts, s_TCPCarrierConstants, {},
    0,    nullptr,      TCPCarrierInit,          TCPCarrierDispose};
LOGICS_BLOCK_TYPE(TCPCarrier, s_TCPCarrier)

// ---- vOduDataLink ------------------------------------------------------------

struct vOduDataLinkBlock {
    LogicsBlock* block;
    LogicsCarrierLine* carrierIn;
    // Optional: while this or disableTXIn is unconnected, the pass leaves the link's own enable
    // flag as it is.
    uint8_t* disableRXIn;
    uint8_t* disableTXIn;
    LogicsNetworkLine network;
    uint8_t error;
    StateMachineTask* task;
    vOduLink link;
    uint8_t started;
};

// The link is driven by this task and not by the block's pass, which only joins the layers. The
// context is the block that was given when the task was created.
void Logics_vOduDataLink_TaskWork(StateMachineTask* task, uint64_t now_ms)
{
    auto* d = (vOduDataLinkBlock*)task->context;
    if (d->started)
        vOduLink_Work(&d->link, now_ms);
}

// Waits for a usable carrier, starts the link once, then renews the hooks and enable flags on each
// pass.
static void vOduDataLinkWork(void* instance, double, int32_t)
{
    auto* d = (vOduDataLinkBlock*)instance;
    if (d->error)
        return;
    if (!d->started) {
        const LogicsCarrierLine* c = d->carrierIn;
        // A carrier that is missing or has no operations is not an error: the block tries again on
        // the next pass, and Error stays 0.
        if (!c || !c->read || !c->write)
            return;
        // A failure here is final, since the error flag ends each later pass before it gets this
        // far.
        if (vOduLink_Initialize(&d->link, c->handle, c->connect, c->read, c->write, c->disconnect) != 0) {
            d->error = 1;
            return;
        }
        // Set before the task is created, so that the task finds the link ready on its first run.
        d->started = 1;
        d->task = StateMachineWorker_CreatePrio(d, Logics_vOduDataLink_TaskWork);
        // Joined in this same pass: the layers meet within two passes whatever their order.
    }
    // Copied anew each time because the upper block writes its hooks in its own pass, which may
    // come after this one.
    d->link.funcOut = d->network.upper;
    ComMessage_FuncIn_Set(&d->network.lower, &d->link, vOduLink_GetMaxSize);
    // The input disables while the link's flag enables, so the value is turned round: 0 gives
    // enabled, and each other byte stops reception.
    if (d->disableRXIn)
        d->link.rx.enabled = *d->disableRXIn == 0;
    if (d->disableTXIn)
        d->link.tx.enabled = *d->disableTXIn == 0;
}

static void vOduDataLinkDispose(void* instance)
{
    auto* d = (vOduDataLinkBlock*)instance;
    // The task goes first because it works on the link; disposing the link before it would leave
    // the task running on a dead object.
    if (d->task)
        StateMachineWorker_DeleteTask(d->task);
    if (d->started)
        vOduLink_Dispose(&d->link);  // leaves the carrier to its own block
}

static constexpr LogicsPortRow s_vOduDataLinkPorts[] = {
    {"CARRIER_LINE", "Carrier", LogicsPort_In, offsetof(vOduDataLinkBlock, carrierIn)},
    {"BOOL", "DisableRX", LogicsPort_In, offsetof(vOduDataLinkBlock, disableRXIn)},
    {"BOOL", "DisableTX", LogicsPort_In, offsetof(vOduDataLinkBlock, disableTXIn)},
    {"NETWORK_LINE", "Network", LogicsPort_Out, offsetof(vOduDataLinkBlock, network)},
    {"BOOL", "Error", LogicsPort_Out, offsetof(vOduDataLinkBlock, error)},
};
static constexpr LogicsTypeDesc s_vOduDataLink{
    1112,    "vOduDataLink",     sizeof(vOduDataLinkBlock), s_vOduDataLinkPorts, {}, {}, 0, vOduDataLinkWork,
    nullptr, vOduDataLinkDispose};
LOGICS_BLOCK_TYPE(vOduDataLink, s_vOduDataLink)

// ---- ASCIIDataLink -----------------------------------------------------------

struct ASCIIDataLinkBlock {
    LogicsBlock* block;
    LogicsCarrierLine* carrierIn;
    LogicsNetworkLine network;  // upper hooks only
    const char* termination;
    double maxMessageSize;
    ASCIICom* com;
    uint8_t started;
    uint8_t failed;  // for good; no output shows it
};

// Three stages: wait for a carrier, set up and copy its operations in one pass, then run the link
// from the next pass on.
static void ASCIIDataLinkWork(void* instance, double now, int32_t)
{
    auto* a = (ASCIIDataLinkBlock*)instance;
    if (a->failed)
        return;
    if (!a->started) {
        const LogicsCarrierLine* c = a->carrierIn;
        if (!c)
            return;
        // Limited before the cast so that large values do not wrap: 4294967297 would otherwise
        // become 1 but is held at 4294967295. Negative sizes become 0.
        int64_t size = Whole(a->maxMessageSize);
        if (ASCIICom_Initialize(a->termination,
                                uint32_t(size < 0            ? 0
                                         : size > UINT32_MAX ? UINT32_MAX
                                                             : size),
                                &a->com) != 0) {
            a->failed = 1;
            return;
        }
        // The operations are copied, not referenced, so a later change in the carrier's table
        // would not reach this link. The handle still belongs to the carrier.
        ASCIICom* com = a->com;
        com->user = c->handle, com->connect = c->connect, com->flushRX = c->flushRX, com->flushTX = c->flushTX;
        com->read = c->read, com->write = c->write, com->disconnect = c->disconnect;
        com->upper = a->network.upper;  // taken once, at the start
        a->started = 1;
        return;
    }
    // Time comes in as seconds and is passed on in milliseconds, 1.5 as 1500; zero and negative
    // times become 0.
    ASCIICom_Work(a->com, Milliseconds(now));
}

static void ASCIIDataLinkDispose(void* instance) { ASCIICom_Dispose(((ASCIIDataLinkBlock*)instance)->com); }

static constexpr LogicsPortRow s_ASCIIDataLinkPorts[] = {
    {"CARRIER_LINE", "Carrier", LogicsPort_In, offsetof(ASCIIDataLinkBlock, carrierIn)},
    {"NETWORK_LINE", "Network", LogicsPort_Out, offsetof(ASCIIDataLinkBlock, network)},
};
static constexpr LogicsConstRow s_ASCIIDataLinkConstants[] = {
    {"Termination", LogicsConst_STRING, offsetof(ASCIIDataLinkBlock, termination)},
    {"MaxMessageSize", LogicsConst_WLDEC, offsetof(ASCIIDataLinkBlock, maxMessageSize), 512},
};
static constexpr LogicsTypeDesc s_ASCIIDataLink{1113,
                                                "ASCIIDataLink",
                                                sizeof(ASCIIDataLinkBlock),
                                                s_ASCIIDataLinkPorts,
                                                s_ASCIIDataLinkConstants,
                                                {},
                                                0,
                                                ASCIIDataLinkWork,
                                                nullptr,
                                                ASCIIDataLinkDispose};
LOGICS_BLOCK_TYPE(ASCIIDataLink, s_ASCIIDataLink)

// ---- UDPDataLink -------------------------------------------------------------

struct UDPDataLinkBlock {
    LogicsBlock* block;
    LogicsNetworkLine network;
    uint8_t error;
    const char* groupIP;
    double port;
    // At most one of these two is set, chosen at init by whether GroupIP holds text.
    UDPBroadcast* broadcast;
    UDPMulticast* multicast;
};

static int UDPDataLinkInit(void* instance)
{
    auto* u = (UDPDataLinkBlock*)instance;
    uint16_t port = uint16_t(Whole(u->port));
    // A missing and an empty GroupIP both select broadcast.
    bool group = u->groupIP && *u->groupIP;
    int result = group ? UDPMulticast_InitializePtr(u->groupIP, port, &u->multicast)
                       : UDPBroadcast_InitializePtr(u->groupIP, port, &u->broadcast);
    // Init still returns 0, so the block stays in the application and shows the failure at its
    // Error output; its pass then does nothing.
    if (result != 0) {
        wrintf("LogicsUDPDataLink: Failed to initialize %s client! Errorcode: %i\r\n",
               group ? "UDPMulticast" : "UDPBroadcast", result);
        u->error = 1;
    }
    return 0;
}

static void UDPDataLinkWork(void* instance, double now, int32_t)
{
    auto* u = (UDPDataLinkBlock*)instance;
    if (u->error)
        return;
    // The hooks are renewed before the endpoint works, so messages handled in this pass already go
    // to the current upper layer. Both branches do the same for their own kind of endpoint.
    if (u->broadcast) {
        u->broadcast->m_FuncOut = u->network.upper;
        ComMessage_FuncIn_Set(&u->network.lower, u->broadcast, UDPBroadcast_GetMaxSize);
        UDPBroadcast_Work(u->broadcast, Milliseconds(now));
    } else if (u->multicast) {
        u->multicast->m_FuncOut = u->network.upper;
        ComMessage_FuncIn_Set(&u->network.lower, u->multicast, UDPMulticast_GetMaxSize);
        UDPMulticast_Work(u->multicast, Milliseconds(now));
    }
}

static void UDPDataLinkDispose(void* instance)
{
    auto* u = (UDPDataLinkBlock*)instance;
    UDPBroadcast_DisposePtr(&u->broadcast);
    UDPMulticast_DisposePtr(&u->multicast);
}

static constexpr LogicsPortRow s_UDPDataLinkPorts[] = {
    {"NETWORK_LINE", "Network", LogicsPort_Out, offsetof(UDPDataLinkBlock, network)},
    {"BOOL", "Error", LogicsPort_Out, offsetof(UDPDataLinkBlock, error)},
};
static constexpr LogicsConstRow s_UDPDataLinkConstants[] = {
    {"GroupIP", LogicsConst_STRING, offsetof(UDPDataLinkBlock, groupIP)},
    {"Port", LogicsConst_WLDEC, offsetof(UDPDataLinkBlock, port), 47241},
};
static constexpr LogicsTypeDesc s_UDPDataLink{
    1114, "UDPDataLink",   sizeof(UDPDataLinkBlock), s_UDPDataLinkPorts, s_UDPDataLinkConstants, {},
    0,    UDPDataLinkWork, UDPDataLinkInit,          UDPDataLinkDispose};
LOGICS_BLOCK_TYPE(UDPDataLink, s_UDPDataLink)

// ---- vOduNetwork -------------------------------------------------------------

struct vOduNetworkBlock {
    LogicsBlock* block;
    // Points into the block below. This block writes the upper half of that line and reads the
    // lower half.
    LogicsNetworkLine* networkIn;
    LogicsNetworkLine network;
    uint8_t error;
    vOduNetwork* net;
};

// A failure is kept in error and init still returns 0; the pass then leaves the lines untouched.
static int vOduNetworkInit(void* instance)
{
    auto* n = (vOduNetworkBlock*)instance;
    if (vOduNetwork_InitializePtr(nullptr, nullptr, &n->net) != 0) {
        n->net = nullptr, n->error = 1;
        return 0;
    }
    n->net->allowTimeSet = 0;  // frames from the LAN never set this controller's clock
    return 0;
}

static void vOduNetworkWork(void* instance, double, int32_t)
{
    auto* n = (vOduNetworkBlock*)instance;
    if (n->error)
        return;
    if (LogicsNetworkLine* below = n->networkIn) {
        // Joins in both directions: the block below gets this layer's functions for fetching and
        // delivering messages, and this layer gets the lower block's way in. If that block has not
        // run yet, its half is picked up on a later pass.
        ComMessage_FuncOut_Set(&below->upper, n->net, vOduNetwork_NextMessage, vOduNetwork_MessageReceived, nullptr);
        n->net->funcIn = below->lower;
    }
    // The same exchange one level up, in the producer's role: the hooks a consumer left are taken
    // over, and this layer's own entry is offered in return.
    n->net->m_FuncOut = n->network.upper;
    ComMessage_FuncIn_Set(&n->network.lower, n->net, vOduNetwork_GetMaxSize);
}

static void vOduNetworkDispose(void* instance) { vOduNetwork_DisposePtr(&((vOduNetworkBlock*)instance)->net); }

// Two ports share the name Network and are told apart by direction: In is the layer below, Out the
// layer above.
static constexpr LogicsPortRow s_vOduNetworkPorts[] = {
    {"NETWORK_LINE", "Network", LogicsPort_In, offsetof(vOduNetworkBlock, networkIn)},
    {"NETWORK_LINE", "Network", LogicsPort_Out, offsetof(vOduNetworkBlock, network)},
    {"BOOL", "Error", LogicsPort_Out, offsetof(vOduNetworkBlock, error)},
};
static constexpr LogicsTypeDesc s_vOduNetwork{
    1121, "vOduNetwork",   sizeof(vOduNetworkBlock), s_vOduNetworkPorts, {}, {},
    0,    vOduNetworkWork, vOduNetworkInit,          vOduNetworkDispose};
LOGICS_BLOCK_TYPE(vOduNetwork, s_vOduNetwork)
