// Tessor packets: building in a send-queue slot, field-by-field parsing and
// the payload appenders.
#include "net/TessorPacket.h"

#include <cstring>

#include "Libs/CircularBuffer.h"
#include "Libs/Console.h"
#include "Libs/SystemTime.h"

void TessorLayer_Initialize(TessorLayer* layer, wLinkLayer* link, TessorLayer_Callback callback, void* user)
{
    layer->link = link;
    layer->callback = callback;
    layer->user = user;
    layer->version = TESSOR_VERSION;
    layer->debug = 0;
}

uint32_t TessorLayer_PacketSize(uint8_t version, uint8_t network_length, uint8_t method_length, uint32_t payload_length,
                                uint16_t segments)
{
    return 18 + network_length + method_length + payload_length + (version == 2 ? 2 : 0) + (segments ? 4 : 0);
}

int TessorLayer_CreateAuthenticatedPacket(TessorLayer* layer, TessorPacket* packet, uint16_t id, uint8_t type,
                                          uint8_t protocol, uint8_t encrypted, uint8_t auth_kind, uint16_t segments,
                                          uint8_t format, const char* network, uint8_t network_length, uint8_t channel,
                                          uint16_t source, uint16_t destination, const char* method,
                                          uint8_t method_length, uint32_t payload_length, const uint8_t* auth_value1,
                                          const uint8_t* auth_value2, const char* auth_text, uint8_t auth_text_length)
{
    *packet = TessorPacket{};
    packet->m_Version = layer->version;
    packet->m_PacketID = id;
    packet->m_MessageType = type & 0x0F;
    packet->m_ProtocolMessageType = protocol & 0x0F;
    packet->m_Encrypted = encrypted;
    packet->m_Segments = segments;
    packet->m_Format = format;
    packet->m_NetworkLength = network_length;
    packet->m_ChannelID = channel;
    packet->m_SrcDevice = source;
    packet->m_DestDevice = destination;
    packet->m_MethodLength = method_length;
    packet->m_PayloadLength = payload_length;
    packet->m_PlainLength = payload_length;

    uint32_t total = TessorLayer_PacketSize(layer->version, network_length, method_length, payload_length, segments);
    if (layer->version != 2 || (auth_kind == TESSOR_AUTH_VALUES && !(auth_value1 && auth_value2)) ||
        (auth_kind == TESSOR_AUTH_TEXT && !(auth_value1 && auth_text && auth_text_length)) ||
        auth_kind > TESSOR_AUTH_TEXT)
        auth_kind = TESSOR_AUTH_NONE;
    if (auth_kind == TESSOR_AUTH_VALUES)
        total += 32;
    else if (auth_kind == TESSOR_AUTH_TEXT)
        total += 18 + auth_text_length;
    packet->m_AuthKind = auth_kind;
    packet->m_AuthTextLength = auth_kind == TESSOR_AUTH_TEXT ? auth_text_length : 0;

    const int32_t klass = type == TESSOR_TYPE_CONTROL ? WLINK_CLASS_PRIORITY : WLINK_CLASS_NORMAL;
    wLinkMessage* message = wLinkLayer_CreateMessage(layer->link, total, klass);
    if (!message)
        return 1;
    packet->m_LinkMessage = message;
    TessorLayer_CreatePacketBuffer(layer, packet, network, method, auth_value1, auth_value2, auth_text);
    return 0;
}

int TessorLayer_CreatePacket(TessorLayer* layer, TessorPacket* packet, uint16_t id, uint8_t type, uint8_t protocol,
                             uint8_t encrypted, uint16_t segments, uint8_t format, const char* network,
                             uint8_t network_length, uint8_t channel, uint16_t source, uint16_t destination,
                             const char* method, uint8_t method_length, uint32_t payload_length)
{
    return TessorLayer_CreateAuthenticatedPacket(layer, packet, id, type, protocol, encrypted, 0, segments, format,
                                                 network, network_length, channel, source, destination, method,
                                                 method_length, payload_length, nullptr, nullptr, nullptr, 0);
}

static uint8_t* Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
    return p + 2;
}

void TessorLayer_CreatePacketBuffer(TessorLayer* layer, TessorPacket* packet, const char* network, const char* method,
                                    const uint8_t* auth_value1, const uint8_t* auth_value2, const char* auth_text)
{
    uint8_t* p = packet->m_LinkMessage->cursor;  // the buffer is zeroed
    *p++ = packet->m_Version;
    *p++ = uint8_t(packet->m_ProtocolMessageType << 4 | packet->m_MessageType);
    p = Put16(p, packet->m_Segments);
    *p++ = packet->m_Format;
    p = Put16(p, packet->m_PacketID);
    if (packet->m_Version == 2) {
        *p++ = packet->m_Encrypted;
        *p++ = packet->m_AuthKind;
        if (packet->m_AuthKind == TESSOR_AUTH_VALUES) {
            packet->m_AuthValue1 = p;
            memcpy(p, auth_value1, 16);
            packet->m_AuthValue2 = p + 16;
            memcpy(p + 16, auth_value2, 16);
            p += 32;
        } else if (packet->m_AuthKind == TESSOR_AUTH_TEXT) {
            packet->m_AuthValue1 = p;
            memcpy(p, auth_value1, 16);
            p += 16;
            *p++ = packet->m_AuthTextLength;
            packet->m_AuthText = p;
            if (auth_text)  // kind 2 has one; the check keeps the compiler's null analysis quiet
                memcpy(p, auth_text, packet->m_AuthTextLength);
            p += packet->m_AuthTextLength + 1;
        }
    }
    *p++ = packet->m_NetworkLength;
    packet->m_Network = reinterpret_cast<char*>(p);
    if (packet->m_NetworkLength)
        memcpy(p, network, packet->m_NetworkLength);
    p += packet->m_NetworkLength + 1;
    *p++ = packet->m_ChannelID;
    p = Put16(p, packet->m_SrcDevice);
    p = Put16(p, packet->m_DestDevice);
    *p++ = packet->m_MethodLength;
    packet->m_Method = reinterpret_cast<char*>(p);
    if (packet->m_MethodLength)
        memcpy(p, method, packet->m_MethodLength);
    p += packet->m_MethodLength + 1;
    p = Put16(p, uint16_t(packet->m_PayloadLength));  // the low 16 bits; longer payloads are segmented
    packet->m_Payload = packet->m_Cursor = p;
}

int TessorLayer_EnqueuePacket(TessorLayer* layer, TessorPacket* packet, wLinkMessage_Status callback, void* user)
{
    if (!packet->m_LinkMessage)
        return -1;
    if (packet->m_PayloadLength > TESSOR_MAX_PAYLOAD) {
        TessorLayer_DisposePacket(layer, packet);
        return -1;
    }
    wLinkMessage* message = packet->m_LinkMessage;
    packet->m_LinkMessage = nullptr;
    if (wLinkLayer_EnqueueMessage(layer->link, message, callback, user) != 0) {
        wLinkLayer_DisposeMessage(layer->link, message);
        return -1;
    }
    return 0;
}

int TessorLayer_EnqueueMessage(TessorLayer* layer, wLinkMessage* message, wLinkMessage_Status callback, void* user)
{
    return wLinkLayer_EnqueueMessage(layer->link, message, callback, user);
}

void TessorLayer_DisposePacket(TessorLayer* layer, TessorPacket* packet)
{
    if (packet->m_LinkMessage)
        wLinkLayer_DisposeMessage(layer->link, packet->m_LinkMessage);
    packet->m_LinkMessage = nullptr;
}

// ---- Parsing ---------------------------------------------------------------------

namespace {
// Reads fields against the bytes actually present; any short read fails the rest.
struct Reader {
    uint8_t* p;
    uint8_t* end;
    bool ok = true;
    bool Need(uint32_t n)
    {
        ok = ok && uint32_t(end - p) >= n;
        return ok;
    }
    uint8_t U8()
    {
        if (!Need(1))
            return 0;
        return *p++;
    }
    uint16_t U16()
    {
        if (!Need(2))
            return 0;
        uint16_t v = uint16_t(p[0] << 8 | p[1]);
        p += 2;
        return v;
    }
    uint8_t* Take(uint32_t n)
    {
        if (!Need(n))
            return nullptr;
        uint8_t* at = p;
        p += n;
        return at;
    }
    // n bytes of text followed by its 0 byte.
    const char* Text(uint32_t n)
    {
        uint8_t* at = Take(n);
        if (ok && U8() != 0)
            ok = false;
        return reinterpret_cast<const char*>(at);
    }
};
}  // namespace

int TessorPacket_Parse(TessorPacket* packet, uint8_t* data, uint32_t size)
{
    *packet = TessorPacket{};
    Reader r{data, data + size};
    packet->m_Version = r.U8();
    if (!r.ok || (packet->m_Version != 1 && packet->m_Version != 2))
        return -1;
    uint8_t pt = r.U8();
    packet->m_ProtocolMessageType = pt >> 4;
    packet->m_MessageType = pt & 0x0F;
    packet->m_Segments = r.U16();
    packet->m_Format = r.U8();
    packet->m_PacketID = r.U16();
    if (packet->m_Version == 2) {
        packet->m_Encrypted = r.U8();
        packet->m_AuthKind = r.U8();
        if (packet->m_AuthKind == TESSOR_AUTH_VALUES) {
            packet->m_AuthValue1 = r.Take(16);
            packet->m_AuthValue2 = r.Take(16);
        } else if (packet->m_AuthKind == TESSOR_AUTH_TEXT) {
            packet->m_AuthValue1 = r.Take(16);
            packet->m_AuthTextLength = r.U8();
            packet->m_AuthText = reinterpret_cast<const uint8_t*>(r.Text(packet->m_AuthTextLength));
        }
    }
    packet->m_NetworkLength = r.U8();
    packet->m_Network = r.Text(packet->m_NetworkLength);
    packet->m_ChannelID = r.U8();
    packet->m_SrcDevice = r.U16();
    packet->m_DestDevice = r.U16();
    packet->m_MethodLength = r.U8();
    packet->m_Method = r.Text(packet->m_MethodLength);
    packet->m_PayloadLength = r.U16();
    packet->m_Payload = r.Take(packet->m_PayloadLength);
    if (!r.ok)
        return -1;
    packet->m_PlainLength = packet->m_PayloadLength;
    if (packet->m_AuthKind == TESSOR_AUTH_TEXT) {
        uuid_SetData(&packet->m_AuthID, packet->m_AuthValue1, 16);
        if (wString_Initialize(&packet->m_AuthTextCopy, 16) == 0)
            wString_SetBuffer(&packet->m_AuthTextCopy, packet->m_AuthText, packet->m_AuthTextLength);
    }
    return 0;
}

void TessorPacket_Release(TessorPacket* packet)
{
    if (packet->m_AuthKind == TESSOR_AUTH_TEXT)
        wString_Dispose(&packet->m_AuthTextCopy);
}

void TessorLayer_MessageReceived(void* user, wLinkMessage* message)
{
    TessorLayer* layer = static_cast<TessorLayer*>(user);
    if (!message->buffer || !message->length)
        return;
    if (layer->debug)
        wrintf("_Message->m_Data[0]: %u\r\n", message->buffer[0]);
    TessorPacket packet;
    if (TessorPacket_Parse(&packet, message->buffer, uint32_t(message->length)) != 0)
        return;
    packet.m_ReceiveTime = uint32_t(SystemMonotonic());
    if (layer->debug)
        wrintf("Packet: %u, %u, \"%s\"\r\n", packet.m_MessageType, packet.m_ProtocolMessageType, packet.m_Method);
    if (layer->callback)
        layer->callback(layer, &packet);
    TessorPacket_Release(&packet);
}

// ---- Appenders ---------------------------------------------------------------------

uint32_t TessorLayer_Room(const TessorPacket* packet)
{
    return uint32_t(packet->m_Payload + packet->m_PayloadLength - packet->m_Cursor);
}

template <typename T>
static int AddBE(TessorPacket* packet, T value)
{
    if (TessorLayer_Room(packet) < sizeof(T))
        return 0;
    for (int i = int(sizeof(T)) - 1; i >= 0; i--)
        *packet->m_Cursor++ = uint8_t(uint64_t(value) >> (8 * i));
    return int(sizeof(T));
}

int TessorLayer_AddUInt8(TessorPacket* p, uint8_t v) { return AddBE(p, v); }
int TessorLayer_AddInt8(TessorPacket* p, int8_t v) { return AddBE(p, uint8_t(v)); }
int TessorLayer_AddUInt16(TessorPacket* p, uint16_t v) { return AddBE(p, v); }
int TessorLayer_AddInt16(TessorPacket* p, int16_t v) { return AddBE(p, uint16_t(v)); }
int TessorLayer_AddUInt32(TessorPacket* p, uint32_t v) { return AddBE(p, v); }
int TessorLayer_AddInt32(TessorPacket* p, int32_t v) { return AddBE(p, uint32_t(v)); }
int TessorLayer_AddUInt64(TessorPacket* p, uint64_t v) { return AddBE(p, v); }
int TessorLayer_AddInt64(TessorPacket* p, int64_t v) { return AddBE(p, uint64_t(v)); }

uint32_t TessorLayer_AddBuffer(TessorPacket* packet, const void* source, uint32_t offset, uint32_t length)
{
    uint32_t room = TessorLayer_Room(packet);
    uint32_t n = length < room ? length : room;
    if (n)
        memcpy(packet->m_Cursor, static_cast<const uint8_t*>(source) + offset, n);
    packet->m_Cursor += n;
    return n;
}

uint32_t TessorLayer_AddString(TessorPacket* packet, const char* text, uint32_t length)
{
    return TessorLayer_AddBuffer(packet, text, 0, length);
}

uint32_t TessorLayer_AddCircularBuffer(TessorPacket* packet, CircularBuffer* ring, uint32_t count, uint8_t peek)
{
    if (count > TessorLayer_Room(packet) || count > ring->count)
        return 0;
    uint32_t n = peek == 1 ? CircularBuffer_Peek(ring, packet->m_Cursor, count)
                           : CircularBuffer_Read(ring, packet->m_Cursor, count);
    packet->m_Cursor += n;
    return n;
}
