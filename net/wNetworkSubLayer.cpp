// One virtual network: registration with the relay, channels, network
// questions and moves.
#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "net/wNetwork.h"

static TessorLayer* PacketLayer(wNetworkSubLayer* network) { return network->layer->packet_layer; }

static void SetName(char* out, uint8_t* out_length, const char* name, uint8_t length)
{
    if (length > WNETWORK_NAME_MAX)
        length = WNETWORK_NAME_MAX;
    memcpy(out, name, length);
    out[length] = 0;
    *out_length = length;
}

void wNetworkSubLayer_Initialize(wNetworkSubLayer* network, wNetworkLayer* layer, uint16_t slot, const char* name,
                                 uint8_t name_length, int32_t device_id, const char* device_type)
{
    memset(network, 0, sizeof *network);
    network->slot = slot;
    network->layer = layer;
    SetName(network->name, &network->name_length, name, name_length);
    network->fixed_id = device_id < 0 ? 0 : 1;
    network->device_id = device_id < 0 ? WNETWORK_ANY_ID : uint16_t(device_id);
    if (device_type)
        snprintf(network->device_type, sizeof network->device_type, "%s", device_type);
    network->state = WNETWORK_DISCONNECTED;
    EventHooks_Initialize(&network->hooks, network);
}

uint16_t wNetworkSubLayer_NextPacketID(wNetworkSubLayer* network) { return network->packet_counter++; }

void wNetworkSubLayer_Register(wNetworkSubLayer* network, int forced)
{
    if (!forced && network->state != WNETWORK_UNREGISTERED)
        return;
    if (!network->fixed_id)
        network->device_id = WNETWORK_ANY_ID;
    TessorPacket packet;
    if (TessorLayer_CreatePacket(PacketLayer(network), &packet, 1, 0, TESSOR_PROT_NETWORK, 0, 0, 1, "", 0, 0, 0, 0,
                                 "VNW_REQ", 7, network->name_length + 4u) != 0)
        return;
    TessorLayer_AddUInt8(&packet, network->name_length);
    TessorLayer_AddString(&packet, network->name, network->name_length);
    TessorLayer_AddUInt8(&packet, network->fixed_id ? 1 : 0);
    TessorLayer_AddUInt16(&packet, network->device_id);
    if (TessorLayer_EnqueuePacket(PacketLayer(network), &packet, nullptr, nullptr) == 0)
        network->state = WNETWORK_REGISTERING;
}

void wNetworkSubLayer_Registered(wNetworkSubLayer* network)
{
    network->state = WNETWORK_REGISTERED;
    network->deadline = 0;
}

int wNetworkSubLayer_UnRegister(wNetworkSubLayer* network)
{
    int32_t s = network->state;
    if (s != WNETWORK_REGISTERED && s != WNETWORK_REMOVED && s != WNETWORK_MOVING)
        return 0;
    if (s != WNETWORK_MOVING)
        network->state = WNETWORK_UNREGISTERING;
    TessorPacket packet;
    if (TessorLayer_CreatePacket(PacketLayer(network), &packet, 1, 0, TESSOR_PROT_NETWORK, 0, 0, 1, network->name,
                                 network->name_length, 0, network->device_id, 0, "UNREGISTER", 10, 0) != 0)
        return 1;
    return TessorLayer_EnqueuePacket(PacketLayer(network), &packet, nullptr, nullptr) == 0 ? 0 : 1;
}

static void ChannelsTo(wNetworkSubLayer* network, int32_t state)
{
    for (wNetworkChannel* c : network->channels)
        if (c)
            c->state = state;
}

// Takes over the move target: the new name, unregistered, channels to be listened again.
static void ApplyMove(wNetworkSubLayer* network)
{
    wNetworkMoveTarget* m = network->move;
    SetName(network->name, &network->name_length, m->name, m->name_length);
    network->fixed_id = m->fixed_id;
    network->device_id = m->device_id;
    network->state = WNETWORK_UNREGISTERED;
    ChannelsTo(network, WCHANNEL_LISTEN_DUE);
    WAllocator_Free(m);
    network->move = nullptr;
    EventHooks_NewEvent(&network->hooks, 4, network);
}

void wNetworkSubLayer_UnRegistered(wNetworkSubLayer* network)
{
    if (network->state == WNETWORK_UNREGISTERING) {
        wrintf("Unregistered from VNW(%u): %s\r\n", network->device_id, network->name);
        wNetworkLayer_DisposeNetwork(network);
    } else if (network->state == WNETWORK_MOVING && network->move) {
        wrintf("Unregistered from VNW(%u): %s (Moving to %s)\r\n", network->device_id, network->name,
               network->move->name);
        ApplyMove(network);
    } else {
        network->state = WNETWORK_UNREGISTERED;
    }
}

void wNetworkSubLayer_Connected(wNetworkSubLayer* network)
{
    if (network->state == WNETWORK_REMOVED || network->state == WNETWORK_DELETED)
        return;  // the owner let it go: the work step unregisters and frees it
    if (network->state == WNETWORK_MOVING && network->move) {
        ApplyMove(network);  // a new connection: the relay holds nothing of the old name
        return;
    }
    network->state = WNETWORK_UNREGISTERED;
    ChannelsTo(network, WCHANNEL_LISTEN_DUE);
}

void wNetworkSubLayer_Disconnected(wNetworkSubLayer* network)
{
    if (network->state != WNETWORK_REMOVED && network->state != WNETWORK_DELETED && network->state != WNETWORK_MOVING)
        network->state = WNETWORK_DISCONNECTED;
    ChannelsTo(network, WCHANNEL_DISCONNECTED);
}

int wNetworkSubLayer_MoveTo(wNetworkSubLayer* network, const char* name, uint8_t name_length, int32_t device_id)
{
    auto* m = static_cast<wNetworkMoveTarget*>(WAllocator_Calloc(sizeof(wNetworkMoveTarget)));
    if (!m)
        return -1;
    SetName(m->name, &m->name_length, name, name_length);
    m->fixed_id = device_id < 0 ? 0 : 1;
    m->device_id = device_id < 0 ? WNETWORK_ANY_ID : uint16_t(device_id);
    WAllocator_Free(network->move);
    network->move = m;
    bool registered = network->state == WNETWORK_REGISTERED;
    network->state = WNETWORK_MOVING;
    if (registered)
        wNetworkSubLayer_UnRegister(network);
    else
        ApplyMove(network);  // nothing to leave on the relay
    return 0;
}

wNetworkSubLayer* wNetworkSubLayer_DisposeNetwork(wNetworkSubLayer* network)
{
    network->deadline = 0;
    network->state = WNETWORK_REMOVED;
    return network;
}

int wNetworkSubLayer_Discover(wNetworkSubLayer* network)
{
    TessorPacket packet;
    int r = wNetworkSubLayer_CreatePacket(network, &packet, wNetworkSubLayer_NextPacketID(network), 4,
                                          TESSOR_PROT_NETWORK, 0, 0, 0, 0, 0, "DISCOVER", 8, 0);
    return r ? r : wNetworkSubLayer_SendPacket(network, &packet, nullptr, nullptr);
}

int wNetworkSubLayer_CreatePacket(wNetworkSubLayer* network, TessorPacket* packet, uint16_t id, uint8_t type,
                                  uint8_t protocol, uint8_t encrypted, uint16_t segments, uint8_t format,
                                  uint16_t destination, uint8_t channel, const char* method, uint8_t method_length,
                                  uint32_t payload_length)
{
    return TessorLayer_CreatePacket(PacketLayer(network), packet, id, type, protocol, encrypted, segments, format,
                                    network->name, network->name_length, channel, network->device_id, destination,
                                    method, method_length, payload_length);
}

int wNetworkSubLayer_CreateResponse(wNetworkSubLayer* network, TessorPacket* packet, const TessorPacket* request,
                                    uint32_t payload_length)
{
    if (!TessorPacket_IsRequest(request->m_MessageType))
        return -1;
    return wNetworkSubLayer_CreatePacket(network, packet, request->m_PacketID, request->m_MessageType + 1,
                                         request->m_ProtocolMessageType, request->m_Encrypted, 0, request->m_Format,
                                         request->m_SrcDevice, request->m_ChannelID, request->m_Method,
                                         request->m_MethodLength, payload_length);
}

int wNetworkSubLayer_SendPacket(wNetworkSubLayer* network, TessorPacket* packet, wLinkMessage_Status callback,
                                void* user)
{
    wNetworkLayer_SendPacket(network->layer, packet);
    if (network->state != WNETWORK_REGISTERED) {
        TessorLayer_DisposePacket(PacketLayer(network), packet);
        return 1;
    }
    return TessorLayer_EnqueuePacket(PacketLayer(network), packet, callback, user) == 0 ? 0 : 1;
}

wNetworkChannel* wNetworkSubLayer_GetChannel(wNetworkSubLayer* network, uint8_t channel_id)
{
    for (wNetworkChannel* c : network->channels)
        if (c && c->channel_id == channel_id)
            return c;
    return nullptr;
}

wNetworkChannel* wNetworkSubLayer_Listen(wNetworkSubLayer* network, uint8_t channel_id,
                                         wNetworkChannel_Connected connected, wNetworkChannel_Handler handler)
{
    if (wNetworkChannel* c = wNetworkSubLayer_GetChannel(network, channel_id)) {
        wNetworkChannel_Reset(c, c->slot, channel_id, connected, handler);
        return c;
    }
    for (int i = 0; i < WNETWORK_CHANNELS; i++) {
        if (network->channels[i])
            continue;
        wNetworkChannel* c;
        if (wNetworkChannel_Initiate(network, uint8_t(i), channel_id, connected, handler, &c) != 0)
            return nullptr;
        network->channels[i] = c;
        network->deadline = 0;
        return c;
    }
    return nullptr;
}

// The type 9 answer to a network "DISCOVER": open channel ids and the device type.
static void AnswerDiscover(wNetworkSubLayer* network, TessorPacket* request)
{
    uint8_t ids[WNETWORK_CHANNELS];
    uint32_t count = 0;
    for (wNetworkChannel* c : network->channels)
        if (c && count < 255)  // the count is one byte
            ids[count++] = c->channel_id;
    TessorPacket packet;
    if (wNetworkSubLayer_CreateResponse(network, &packet, request, count + 39) != 0)
        return;
    TessorLayer_AddUInt8(&packet, uint8_t(count));
    TessorLayer_AddBuffer(&packet, ids, 0, count);
    TessorLayer_AddUInt8(&packet, 37);
    TessorLayer_AddBuffer(&packet, network->device_type, 0, 37);
    wNetworkSubLayer_SendPacket(network, &packet, nullptr, nullptr);
}

static bool Is(const TessorPacket* packet, const char* method) { return strcmp(packet->m_Method, method) == 0; }

static void NetworkPacket(wNetworkSubLayer* network, TessorPacket* packet)
{
    const uint8_t* p = packet->m_Payload;
    uint32_t n = packet->m_PayloadLength;
    int32_t s = network->state;
    if (packet->m_SrcDevice == WNETWORK_RELAY) {
        if (Is(packet, "VNW_REQ")) {
            if (s == WNETWORK_UNREGISTERED || s == WNETWORK_REGISTERING || s == WNETWORK_REGISTERED)
                wNetworkSubLayer_Register(network, 1);
            return;
        }
        if (Is(packet, "VNW_RESP")) {
            if (s != WNETWORK_REGISTERING || n < 1)
                return;
            if (p[0] == 0 && n >= 3) {
                network->device_id = uint16_t(p[1] << 8 | p[2]);
                wNetworkSubLayer_Registered(network);
            } else if (p[0] != 0) {
                wrintf("Error connecting to VNW: %u\r\n", p[0]);
            }
            return;
        }
        if (Is(packet, "VNW_INFO")) {
            if (n >= 2)
                network->info = uint16_t(p[0] << 8 | p[1]);
            return;
        }
        if (Is(packet, "UNREGISTER")) {
            if (n >= 1 && p[0] == 0 && (s == WNETWORK_UNREGISTERING || s == WNETWORK_MOVING))
                wNetworkSubLayer_UnRegistered(network);
            return;
        }
    }
    if (Is(packet, "DISCOVER") && packet->m_MessageType == TESSOR_TYPE_GLOBAL_REQUEST) {
        AnswerDiscover(network, packet);
    } else if (Is(packet, "ANNOUNCE") && n >= 2) {
        wrintf("Got NETWORK ANNOUNCE %u, %u\r\n", p[0], p[1]);
        TessorPacket ask;
        if (wNetworkSubLayer_CreatePacket(network, &ask, wNetworkSubLayer_NextPacketID(network), 1, TESSOR_PROT_CHANNEL,
                                          0, 0, 0, packet->m_SrcDevice, p[1], "DISCOVER", 8, 0) == 0)
            wNetworkSubLayer_SendPacket(network, &ask, nullptr, nullptr);
    }
}

void wNetworkSubLayer_PacketReceived(wNetworkSubLayer* network, TessorPacket* packet)
{
    if (packet->m_ProtocolMessageType == TESSOR_PROT_NETWORK) {
        NetworkPacket(network, packet);
        return;
    }
    if (packet->m_ProtocolMessageType == TESSOR_PROT_CHANNEL && (Is(packet, "LISTEN") || Is(packet, "UNLISTEN"))) {
        if (packet->m_SrcDevice != WNETWORK_RELAY || packet->m_PayloadLength < 1 || packet->m_Payload[0] != 0)
            return;
        wNetworkChannel* c = wNetworkSubLayer_GetChannel(network, packet->m_ChannelID);
        if (!c)
            return;
        if (Is(packet, "LISTEN")) {
            if (c->state == WCHANNEL_LISTEN_SENT)
                wNetworkChannel_Registered(c);
        } else if (c->state != WCHANNEL_DISCONNECTED && c->state != WCHANNEL_LISTEN_DUE &&
                   wNetworkChannel_Unregistered(c)) {
            network->channels[c->slot] = nullptr;
            wNetworkChannel_Dispose(c);
        }
        return;
    }
    if (network->state != WNETWORK_REGISTERED)
        return;
    if (wNetworkChannel* c = wNetworkSubLayer_GetChannel(network, packet->m_ChannelID))
        wNetworkChannel_PacketReceived(c, packet);
}

void wNetworkSubLayer_Work(wNetworkSubLayer* network)
{
    uint32_t now = uint32_t(SystemMonotonic());
    if (network->debug)
        wrintf("%u: %p(%u) > %s\r\n", SystemTime(), static_cast<void*>(network), network->slot,
               wNetworkSubLayer_Status_STR[network->state]);
    switch (network->state) {
    case WNETWORK_UNREGISTERED:
        network->deadline = now + 5;
        wNetworkSubLayer_Register(network, 0);
        break;
    case WNETWORK_REGISTERING:
        if (now >= network->deadline)
            network->state = WNETWORK_UNREGISTERED;
        break;
    case WNETWORK_REGISTERED:
        if (now >= network->deadline) {
            network->deadline = now + 1;
            for (wNetworkChannel* c : network->channels) {
                if (!c)
                    continue;
                int r = c->state == WCHANNEL_LISTEN_DUE     ? wNetworkChannel_Register(c)
                        : c->state == WCHANNEL_UNLISTEN_DUE ? wNetworkChannel_UnRegister(c)
                                                            : 0;
                if (r == 1)
                    break;
            }
        }
        break;
    case WNETWORK_REMOVED:
        if (network->layer->state == WNETWORK_LAYER_REGISTERED) {
            wNetworkSubLayer_UnRegister(network);
            network->deadline = now + 2;
            network->state = WNETWORK_UNREGISTERING;
        } else {
            wNetworkLayer_DisposeNetwork(network);
            return;
        }
        break;
    case WNETWORK_UNREGISTERING:
        if (now >= network->deadline)
            network->state = WNETWORK_DELETED;
        break;
    case WNETWORK_DELETED: wNetworkLayer_DisposeNetwork(network); return;
    default: break;
    }
    for (wNetworkChannel* c : network->channels)
        if (c)
            wNetworkChannel_Work(c);
}

void wNetworkSubLayer_Dispose(wNetworkSubLayer* network)
{
    for (wNetworkChannel*& c : network->channels) {
        if (c)
            wNetworkChannel_Dispose(c);
        c = nullptr;
    }
    EventHooks_Dispose(&network->hooks);
    WAllocator_Free(network->move);
    network->move = nullptr;
}
