// The relay network layer: vendor registration, the relay's information
// pushes and the routing of packets to the virtual networks.
#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "net/wNetwork.h"

void wNetworkLayer_Initialize(wNetworkLayer* layer, TessorLayer* packet_layer, uint16_t vendor_id)
{
    wrintf("wNetworkLayer_Initialize();\r\n");
    memset(layer, 0, sizeof *layer);
    layer->packet_layer = packet_layer;
    layer->vendor_id = vendor_id;
    layer->state = WNETWORK_LAYER_VENDOR;
    layer->vendor_request_due = 1;
}

// A control packet to the relay: type 0, id 1, format 1, no name, channel 0, source and destination 0.
static int SendControl(TessorLayer* packet_layer, uint8_t protocol, const char* method, const void* payload,
                       uint32_t length)
{
    TessorPacket packet;
    if (TessorLayer_CreatePacket(packet_layer, &packet, 1, 0, protocol, 0, 0, 1, "", 0, 0, 0, 0, method,
                                 uint8_t(strlen(method)), length) != 0)
        return 1;
    TessorLayer_AddBuffer(&packet, payload, 0, length);
    return TessorLayer_EnqueuePacket(packet_layer, &packet, nullptr, nullptr) == 0 ? 0 : 1;
}

void wNetworkLayer_RegisterVendor(wNetworkLayer* layer)
{
    uint8_t vendor[2] = {uint8_t(layer->vendor_id >> 8), uint8_t(layer->vendor_id)};
    SendControl(layer->packet_layer, TESSOR_PROT_VENDOR, "RV_REQ", vendor, 2);
}

void wNetworkLayer_RegisterChallange(wNetworkLayer* layer, TessorPacket* packet)
{
    SendControl(layer->packet_layer, TESSOR_PROT_VENDOR, "CHA_REQ", packet->m_Payload, packet->m_PayloadLength);
}

int wNetworkLayer_Registered(wNetworkLayer* layer)
{
    if (layer->state == WNETWORK_LAYER_REGISTERED)
        return WNETWORK_LAYER_REGISTERED;  // already
    layer->state = WNETWORK_LAYER_REGISTERED;
    for (uint32_t i = 0; i < layer->used; i++)
        if (layer->networks[i])
            wNetworkSubLayer_Connected(layer->networks[i]);
    return layer->registered ? layer->registered(layer) : 0;
}

void wNetworkLayer_Work(wNetworkLayer* layer, uint64_t now_ms)
{
    if (layer->relay_time_received)
        layer->current_relay_time = layer->relay_time + uint32_t((now_ms - layer->relay_time_received) / 1000);
    // A clock below 5 s must not hold back the first request: "due" says it.
    if (layer->state == WNETWORK_LAYER_VENDOR &&
        (layer->vendor_request_due || layer->last_vendor_request + WNETWORK_VENDOR_REPEAT_MS < now_ms)) {
        layer->vendor_request_due = 0;
        layer->last_vendor_request = now_ms;
        wNetworkLayer_RegisterVendor(layer);
    }
    for (uint32_t i = 0; i < layer->used; i++)
        if (layer->networks[i])
            wNetworkSubLayer_Work(layer->networks[i]);
}

static uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

static bool Is(const TessorPacket* packet, const char* method) { return strcmp(packet->m_Method, method) == 0; }

static void Information(wNetworkLayer* layer, TessorPacket* packet)
{
    bool valued = packet->m_PayloadLength >= 5 && packet->m_Payload[0] == 1;
    if (Is(packet, "IP")) {
        if (valued)
            layer->address = ReadU32(packet->m_Payload + 1);
    } else if (Is(packet, "NTC")) {
        layer->relay_time_received = SystemMonotonicMS(nullptr);
        if (valued)
            layer->relay_time = ReadU32(packet->m_Payload + 1);
    }
}

static void Vendor(wNetworkLayer* layer, TessorPacket* packet)
{
    if (layer->state == WNETWORK_LAYER_DISCONNECTED)
        return;
    if (Is(packet, "RV_REQ")) {
        wNetworkLayer_RegisterVendor(layer);
    } else if (Is(packet, "RV_RESP")) {
        wNetworkLayer_RegisterChallange(layer, packet);
    } else if (Is(packet, "CHA_RESP")) {
        if (layer->state == WNETWORK_LAYER_VENDOR && packet->m_PayloadLength >= 1 && packet->m_Payload[0] == 1)
            wNetworkLayer_Registered(layer);
    }
}

// The routing walk shared by received packets and local delivery; skip is a
// device id that must not receive (the local sender), -1 for none.
static void Route(wNetworkLayer* layer, TessorPacket* packet, int32_t skip)
{
    uint8_t type = packet->m_MessageType;
    for (uint32_t i = 0; i < layer->used; i++) {
        wNetworkSubLayer* n = layer->networks[i];
        if (!n || int32_t(n->device_id) == skip)
            continue;
        if (type == TESSOR_TYPE_GLOBAL_BROADCAST || type == TESSOR_TYPE_GLOBAL_REQUEST) {
            wNetworkSubLayer_PacketReceived(n, packet);
            continue;
        }
        if (n->name_length != packet->m_NetworkLength || memcmp(n->name, packet->m_Network, n->name_length) != 0)
            continue;
        if (type == TESSOR_TYPE_BROADCAST || type == TESSOR_TYPE_NETWORK_REQUEST) {
            wNetworkSubLayer_PacketReceived(n, packet);
        } else if (n->device_id == packet->m_DestDevice) {
            wNetworkSubLayer_PacketReceived(n, packet);
            return;
        }
    }
}

void wNetworkLayer_PacketReceived(TessorLayer* packet_layer, TessorPacket* packet)
{
    wNetworkLayer* layer = static_cast<wNetworkLayer*>(packet_layer->user);
    if (packet_layer->debug)
        wrintf("wNetworkLayer_PacketReceived(m_ProtocolMessageType:%u, m_Network:\"%s\", m_ChannelID:%u, "
               "m_SrcDevice:%u, m_DestDevice:%u, m_Method:\"%s\");\r\n",
               packet->m_ProtocolMessageType, packet->m_Network, packet->m_ChannelID, packet->m_SrcDevice,
               packet->m_DestDevice, packet->m_Method);
    if (packet->m_ProtocolMessageType == TESSOR_PROT_INFO || packet->m_ProtocolMessageType == TESSOR_PROT_VENDOR) {
        if (packet->m_SrcDevice != WNETWORK_RELAY)
            return;  // only the relay speaks these
        if (packet->m_ProtocolMessageType == TESSOR_PROT_INFO)
            Information(layer, packet);
        else
            Vendor(layer, packet);
        return;
    }
    Route(layer, packet, -1);
}

wNetworkSubLayer* wNetworkLayer_CreateNetwork(wNetworkLayer* layer, const char* name, uint8_t name_length,
                                              int32_t device_id, const char* device_type)
{
    for (uint32_t i = 0; i < WNETWORK_SLOTS; i++) {
        if (layer->networks[i])
            continue;
        auto* n = static_cast<wNetworkSubLayer*>(WAllocator_Alloc(sizeof(wNetworkSubLayer)));
        if (!n)
            return nullptr;
        wNetworkSubLayer_Initialize(n, layer, uint16_t(i), name, name_length, device_id, device_type);
        layer->networks[i] = n;
        if (i >= layer->used)
            layer->used = i + 1;
        if (layer->state == WNETWORK_LAYER_REGISTERED)
            wNetworkSubLayer_Connected(n);
        return n;
    }
    return nullptr;
}

void wNetworkLayer_SendPacket(wNetworkLayer* layer, TessorPacket* packet)
{
    if (packet->m_MessageType == TESSOR_TYPE_CONTROL)
        return;  // addressed to the relay itself
    // The receivers see a copy: they move its pointers and decrypt in place,
    // and the packet itself still goes to the relay as built.
    TessorPacket copy = *packet;
    uint8_t* bytes = nullptr;
    if (packet->m_Encrypted && packet->m_PayloadLength) {
        bytes = static_cast<uint8_t*>(WAllocator_Alloc(packet->m_PayloadLength));
        if (!bytes)
            return;
        memcpy(bytes, packet->m_Payload, packet->m_PayloadLength);
        copy.m_Payload = bytes;
    }
    Route(layer, &copy, packet->m_SrcDevice);
    WAllocator_Free(bytes);
}

void wNetworkLayer_DisposeNetwork(wNetworkSubLayer* network)
{
    wNetworkLayer* layer = network->layer;
    wNetworkSubLayer_Dispose(network);
    layer->networks[network->slot] = nullptr;
    while (layer->used && !layer->networks[layer->used - 1])
        layer->used--;
    WAllocator_Free(network);
}

void wNetworkLayer_Connected(wNetworkLayer* layer)
{
    layer->state = WNETWORK_LAYER_VENDOR;
    layer->vendor_request_due = 1;
}

void wNetworkLayer_ReConnected(wNetworkLayer* layer) { wNetworkLayer_Connected(layer); }

void wNetworkLayer_Disconnected(wNetworkLayer* layer)
{
    if (layer->state == WNETWORK_LAYER_DISCONNECTED)
        return;
    layer->state = WNETWORK_LAYER_DISCONNECTED;
    for (uint32_t i = 0; i < layer->used; i++)
        if (layer->networks[i])
            wNetworkSubLayer_Disconnected(layer->networks[i]);
    if (layer->disconnected)
        layer->disconnected(layer);
}

void wNetworkLayer_Dispose(wNetworkLayer* layer)
{
    wrintf("wNetworkLayer_Dispose();\r\n");
    for (uint32_t i = 0; i < layer->used; i++)
        if (layer->networks[i])
            wNetworkLayer_DisposeNetwork(layer->networks[i]);
    layer->used = 0;
}
