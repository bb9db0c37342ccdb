#pragma once
// The Tessor packet: one packet per WebSocket data frame, big-endian, built
// in place inside a send-queue slot of the link (net/wLinkLayer.h) and read
// field by field from each received frame. A built packet's slot belongs to
// the caller until TessorLayer_EnqueuePacket hands it to the queue (or
// TessorLayer_DisposePacket frees it). A received record and everything it
// points to live only for the callback; whoever keeps anything copies it.
#include <cstdint>

#include "Libs/UUID.h"
#include "Libs/wString.h"
#include "net/wLinkLayer.h"

struct CircularBuffer;
struct json_t;
struct _json_value;

constexpr uint8_t TESSOR_VERSION = 2;
constexpr uint32_t TESSOR_MAX_PAYLOAD = 0xFFFF;  // what the 16-bit length field can state

// Protocols (high nibble of byte 2).
constexpr uint8_t TESSOR_PROT_INFO = 1;
constexpr uint8_t TESSOR_PROT_VENDOR = 2;
constexpr uint8_t TESSOR_PROT_NETWORK = 3;
constexpr uint8_t TESSOR_PROT_CHANNEL = 4;
constexpr uint8_t TESSOR_PROT_DATA = 5;

// What authenticates a packet (TessorPacket::m_AuthKind).
constexpr uint8_t TESSOR_AUTH_NONE = 0;
constexpr uint8_t TESSOR_AUTH_VALUES = 1;  // two 16-byte values
constexpr uint8_t TESSOR_AUTH_TEXT = 2;    // an identifier and a text

// Message types (low nibble of byte 2). The requests are 2, 5, 8 and 10;
// each answer's type is its request's plus one.
constexpr uint8_t TESSOR_TYPE_CONTROL = 0;  // client to relay: registration, LISTEN, UNLISTEN
constexpr uint8_t TESSOR_TYPE_MESSAGE = 1;  // to one device
constexpr uint8_t TESSOR_TYPE_REQUEST = 2;  // to one device; the channel always adds an empty answer
constexpr uint8_t TESSOR_TYPE_ANSWER = 3;
constexpr uint8_t TESSOR_TYPE_BROADCAST = 4;        // to all devices of the network
constexpr uint8_t TESSOR_TYPE_NETWORK_REQUEST = 5;  // to all devices of the network
constexpr uint8_t TESSOR_TYPE_NETWORK_ANSWER = 6;
constexpr uint8_t TESSOR_TYPE_GLOBAL_BROADCAST = 7;  // to every network
constexpr uint8_t TESSOR_TYPE_GLOBAL_REQUEST = 8;    // to every network
constexpr uint8_t TESSOR_TYPE_GLOBAL_ANSWER = 9;
constexpr uint8_t TESSOR_TYPE_CALL = 10;  // to one device, answered by its handler
constexpr uint8_t TESSOR_TYPE_CALL_ANSWER = 11;
constexpr uint8_t TESSOR_TYPE_SEGMENT_START = 12;  // "SEG": a segmented transfer is announced
constexpr uint8_t TESSOR_TYPE_SEGMENT_START_ANSWER = 13;
constexpr uint8_t TESSOR_TYPE_SEGMENT = 14;  // a segment, not the last
constexpr uint8_t TESSOR_TYPE_SEGMENT_ACK = 15;

constexpr bool TessorPacket_IsRequest(int32_t type)
{
    return type == TESSOR_TYPE_REQUEST || type == TESSOR_TYPE_NETWORK_REQUEST || type == TESSOR_TYPE_GLOBAL_REQUEST ||
           type == TESSOR_TYPE_CALL;
}
constexpr bool TessorPacket_IsAnswer(int32_t type)
{
    return type == TESSOR_TYPE_ANSWER || type == TESSOR_TYPE_NETWORK_ANSWER || type == TESSOR_TYPE_GLOBAL_ANSWER ||
           type == TESSOR_TYPE_CALL_ANSWER;
}

struct TessorPacket {
    uint8_t m_Version;
    uint8_t m_MessageType;          // TESSOR_TYPE_*
    uint8_t m_ProtocolMessageType;  // 0-15
    uint16_t m_Segments;            // segments still to come including this one; 0 ordinary
    uint8_t m_Format;
    uint16_t m_PacketID;
    uint8_t m_NetworkLength;
    const char* m_Network;  // 0-terminated, inside the packet bytes
    uint8_t m_ChannelID;
    uint16_t m_SrcDevice;
    uint16_t m_DestDevice;
    uint8_t m_MethodLength;
    const char* m_Method;      // 0-terminated, inside the packet bytes
    uint8_t m_Encrypted;       // 0 plain, 1 encrypted channel
    uint8_t m_AuthKind;        // TESSOR_AUTH_*
    uint32_t m_PayloadLength;  // declared payload length
    uint8_t* m_Payload;
    uint32_t m_PlainLength;       // builders: payload length before encryption
    uint8_t* m_Cursor;            // builders: next payload byte to write
    wLinkMessage* m_LinkMessage;  // the slot that holds the bytes
    uint32_t m_ReceiveTime;       // readers: monotonic seconds at parse time
    void* m_UserData;             // the matched request's user pointer
    const uint8_t* m_AuthValue1;  // kind 1: first 16 bytes; kind 2: the identifier
    const uint8_t* m_AuthValue2;  // kind 1: second 16 bytes
    uint8_t m_AuthTextLength;
    const uint8_t* m_AuthText;
    uuid m_AuthID;           // readers, kind 2: copy of the identifier
    wString m_AuthTextCopy;  // readers, kind 2: copy of the text, released after delivery
};

struct TessorLayer;
using TessorLayer_Callback = void (*)(TessorLayer* layer, TessorPacket* packet);

struct TessorLayer {
    wLinkLayer* link;
    TessorLayer_Callback callback;  // the network layer's packet handler
    void* user;                     // the network layer
    uint8_t version;                // 2
    uint8_t debug;                  // 1 prints every received packet
};

void TessorLayer_Initialize(TessorLayer* layer, wLinkLayer* link, TessorLayer_Callback callback, void* user);

// Size on the wire of a packet with these lengths (no authentication block).
uint32_t TessorLayer_PacketSize(uint8_t version, uint8_t network_length, uint8_t method_length, uint32_t payload_length,
                                uint16_t segments);

// 0 built; 1 no free slot of the class (type 0 priority, else normal).
int TessorLayer_CreateAuthenticatedPacket(TessorLayer* layer, TessorPacket* packet, uint16_t id, uint8_t type,
                                          uint8_t protocol, uint8_t encrypted, uint8_t auth_kind, uint16_t segments,
                                          uint8_t format, const char* network, uint8_t network_length, uint8_t channel,
                                          uint16_t source, uint16_t destination, const char* method,
                                          uint8_t method_length, uint32_t payload_length, const uint8_t* auth_value1,
                                          const uint8_t* auth_value2, const char* auth_text, uint8_t auth_text_length);
int TessorLayer_CreatePacket(TessorLayer* layer, TessorPacket* packet, uint16_t id, uint8_t type, uint8_t protocol,
                             uint8_t encrypted, uint16_t segments, uint8_t format, const char* network,
                             uint8_t network_length, uint8_t channel, uint16_t source, uint16_t destination,
                             const char* method, uint8_t method_length, uint32_t payload_length);
void TessorLayer_CreatePacketBuffer(TessorLayer* layer, TessorPacket* packet, const char* network, const char* method,
                                    const uint8_t* auth_value1, const uint8_t* auth_value2, const char* auth_text);
// 0 queued; -1 a payload over 65535 bytes, which the length field cannot
// state (the packet is freed; such payloads go through segmentation).
int TessorLayer_EnqueuePacket(TessorLayer* layer, TessorPacket* packet, wLinkMessage_Status callback, void* user);
int TessorLayer_EnqueueMessage(TessorLayer* layer, wLinkMessage* message, wLinkMessage_Status callback, void* user);
void TessorLayer_DisposePacket(TessorLayer* layer, TessorPacket* packet);
void TessorLayer_MessageReceived(void* layer, wLinkMessage* message);  // the link's receive callback

// Reads one packet from bytes: 0 and the record filled (pointers into data),
// -1 malformed. Kind 2 copies go into the record; TessorPacket_Release frees them.
int TessorPacket_Parse(TessorPacket* packet, uint8_t* data, uint32_t size);
void TessorPacket_Release(TessorPacket* packet);

json_t* jansson_parse_packet(const TessorPacket* packet);    // NULL on a syntax error
_json_value* json_parse_packet(const TessorPacket* packet);  // json_extend_free it; NULL prints the error

// Payload appenders at m_Cursor, never past the declared length.
int TessorLayer_AddUInt8(TessorPacket* packet, uint8_t value);  // 1, 0 full
int TessorLayer_AddInt8(TessorPacket* packet, int8_t value);
int TessorLayer_AddUInt16(TessorPacket* packet, uint16_t value);  // 2, 0 fewer than 2 left (nothing written)
int TessorLayer_AddInt16(TessorPacket* packet, int16_t value);
int TessorLayer_AddUInt32(TessorPacket* packet, uint32_t value);  // 4, 0 likewise
int TessorLayer_AddInt32(TessorPacket* packet, int32_t value);
int TessorLayer_AddUInt64(TessorPacket* packet, uint64_t value);  // 8, 0 likewise
int TessorLayer_AddInt64(TessorPacket* packet, int64_t value);
uint32_t TessorLayer_AddBuffer(TessorPacket* packet, const void* source, uint32_t offset,
                               uint32_t length);  // cut to the room left
uint32_t TessorLayer_AddString(TessorPacket* packet, const char* text, uint32_t length);
// count bytes from the ring (kept when peek is 1); 0 when they do not fit or are not there.
uint32_t TessorLayer_AddCircularBuffer(TessorPacket* packet, CircularBuffer* ring, uint32_t count, uint8_t peek);
uint32_t TessorLayer_Room(const TessorPacket* packet);  // payload bytes not yet appended
