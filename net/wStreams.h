#pragma once
// Byte-stream tunnels over one relay channel: a service that multiplexes any
// number of streams, each opened with a request and answer, moving its bytes
// in acknowledged "Write" requests from a transmit ring to the peer's receive
// ring, and closed with another exchange; plus application packets named
// "PKT_" + name for the service or one stream. Every Write carries a
// sequence number (1, 2, ... skipping 0; 0 = unnumbered), so one resent after
// a lost answer is acknowledged again instead of being delivered twice.
// Close, Write and stream packets are taken only from the stream's peer.
// The owner provides the service record and disposes it; streams belong to
// the service, which releases them from its task.
#include <cstdint>

#include "Libs/CircularBuffer.h"
#include "Libs/LinkedList.h"
#include "core/StateMachineWorker.h"
#include "net/wNetwork.h"

inline constexpr char WSTREAMS_UTILIZER_ID[] = "6298fa3b-2485-408a-bd71-be2022b4d584";
constexpr uint32_t WSTREAM_WRITE_MAX = 510;
constexpr uint32_t WSTREAM_ACCEPTED_RING = 500;
constexpr uint32_t WSTREAM_NAME_MAX = 64;

enum wStream_State : int32_t {
    WSTREAM_STATE_IDLE = 0,
    WSTREAM_STATE_OPENING = 1,
    WSTREAM_STATE_CONNECTING = 2,
    WSTREAM_STATE_CONNECTED = 3,
    WSTREAM_STATE_FAILED = 4,
    WSTREAM_STATE_DRAINING = 6,
    WSTREAM_STATE_DISCONNECTING = 7,
    WSTREAM_STATE_DISCONNECTED = 8,
    WSTREAM_STATE_CLOSING = 9,
    WSTREAM_STATE_CLOSED = 10,
    WSTREAM_STATE_RELEASE = 11,
};

struct wStreams;
struct wStream;
using wStream_PacketHandler = void (*)(wStream* stream, wNetworkChannel* channel, TessorPacket* packet);
using wStreams_PacketHandler = void (*)(wStreams* streams, wNetworkChannel* channel, TessorPacket* packet);
// 0 accepts: *slot must name where the new stream is stored; handler, token
// (16 bytes) and user may be set. Non-zero refuses, with *detail.
using wStreams_OpenHandler = int (*)(wStreams* streams, TessorPacket* packet, wStream*** slot,
                                     wStream_PacketHandler* handler, const uint8_t** token, uint64_t* user,
                                     int8_t* detail);

struct wStreams {
    StateMachineTask* task;  // "wStreams"
    wNetworkChannel* channel;
    void* value;  // the owner's, not used here
    wStreams_OpenHandler open_handler;
    LinkedList streams;                     // wStream
    uint16_t next_id;                       // local id of the next stream
    int32_t position;                       // index of the stream served next
    wStreams_PacketHandler packet_handler;  // service-level "PKT_" packets
};

struct wStream {
    wStreams* owner;
    uint16_t remote_address;  // the peer's device on the relay
    uint16_t local_id;
    uint16_t remote_id;
    CircularBuffer transmit;
    CircularBuffer receive;
    int32_t state;      // wStream_State
    uint32_t deadline;  // monotonic seconds
    uint8_t write_in_flight;
    wStream_PacketHandler packet_handler;
    uint32_t transmit_sequence;  // of the Write in flight or last sent
    uint8_t resend;              // the last Write got no answer: send it again under its number
    uint16_t write_id;           // packet id of the Write in flight; other answers are stale
    uint32_t receive_sequence;   // of the last Write taken
    uint16_t receive_accepted;   // what that Write was answered with
    uint8_t dispose_when_closed;
    uint64_t user;
};

int wStreams_Initialize(wStreams* streams, wNetworkChannel* channel, void* value, wStreams_OpenHandler open_handler,
                        wStreams_PacketHandler packet_handler);  // 0, -1 no task
void wStreams_Work(wStreams* streams);                           // one stream's pass; the task runs it
wStream* wStreams_Create(wStreams* streams, uint32_t receive_size, uint32_t transmit_size,
                         wStream_PacketHandler packet_handler);  // NULL no memory
wStream* wSreams_GetStream(wStreams* streams, uint16_t id, uint8_t by_remote);
int wStream_Open(wStream* stream, uint16_t address);  // 0
uint32_t wStream_Write(wStream* stream, const void* data, uint32_t count);
uint32_t wStream_Read(wStream* stream, void* buffer, uint32_t count);
void wStream_Close(wStream* stream, uint8_t dispose_when_closed);
void wStream_Dispose(wStream* stream);
// The channel's build result, or -1 for a name over 64 characters.
int wStreams_CreatePacket(wStreams* streams, TessorPacket* packet, uint8_t type, uint8_t format, uint16_t destination,
                          const char* name, uint32_t length);
int wStream_CreatePacket(wStream* stream, TessorPacket* packet, uint8_t type, uint8_t format, uint16_t destination,
                         const char* name, uint32_t length);
void wStreams_Dispose(wStreams* streams);
