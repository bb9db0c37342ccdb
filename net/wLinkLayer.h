#pragma once
// The WebSocket (RFC 6455) under the relay connection: a physical layer over a
// byte carrier and a link layer that runs the opening handshake (client or
// server), frames messages from a fixed send queue of 128 slots and parses the
// frames that arrive. The send queue owns every slot's buffer from
// wLinkLayer_CreateMessage until the slot is written, fails or is disposed; a
// received frame lives in the link's frame buffer only for the receive callback.
// Times are monotonic seconds; the owner calls wLinkLayer_Work every step and
// treats any non-zero result as a broken link.
#include <cstdint>

#include "net/ComCarrier.h"

// The carrier's operations, as net/ComCarrier.h has them.
using wCarrier_Connect = decltype(ComCarrier::connect);
using wCarrier_Read = decltype(ComCarrier::read);
using wCarrier_Write = decltype(ComCarrier::write);
using wCarrier_Disconnect = decltype(ComCarrier::disconnect);

struct wPhysicalLayer {
    void* handle;  // the carrier, a TCPClient for the relay
    wCarrier_Connect connect;
    wCarrier_Read read;
    wCarrier_Write write;
    wCarrier_Disconnect disconnect;
    uint32_t bytes_written;  // since the last connect
    uint32_t bytes_read;     // since the last connect
};

void wPhysicalLayer_Initialize(wPhysicalLayer* physical);
void wPhysicalLayer_Setup(wPhysicalLayer* physical, void* handle, wCarrier_Connect connect, wCarrier_Read read,
                          wCarrier_Write write, wCarrier_Disconnect disconnect);
void wPhysicalLayer_SetupCarrier(wPhysicalLayer* physical, const ComCarrier& carrier);
int wPhysicalLayer_Connect(wPhysicalLayer* physical);  // 1 connected or pending, -1 otherwise
int wPhysicalLayer_Write(wPhysicalLayer* physical, const uint8_t* data,
                         uint32_t length);  // count, 0 nothing now, -1 error
int wPhysicalLayer_Read(wPhysicalLayer* physical, uint8_t* buffer,
                        uint32_t size);  // count, 0 nothing or error, -1 no read function
void wPhysicalLayer_Disconnect(wPhysicalLayer* physical);
void wPhysicalLayer_Dispose(wPhysicalLayer* physical);  // disconnects, clears the operations

constexpr int WLINK_SLOTS = 128;
constexpr int WLINK_NORMAL_SLOTS = 125;  // the last 3 are for priority messages
constexpr int WLINK_CLASS_NORMAL = 2;
constexpr int WLINK_CLASS_PRIORITY = 3;
constexpr uint32_t WLINK_RECEIVE_LIMIT = 10240;  // longer received frames are skipped
constexpr uint64_t WLINK_SKIP_LIMIT = 0xFFFF;    // longer ones fail the connection (RFC 6455 5.2, 10.4)
constexpr uint32_t WLINK_READ_SIZE = 16384;      // one step reads up to this much
constexpr uint32_t WLINK_SILENCE_S = 20;         // no byte read for this long: 5
constexpr uint32_t WLINK_STALL_S = 5;            // handshake output stuck this long: 6
constexpr uint32_t WLINK_PING_S = 2;
inline constexpr char WLINK_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Results of wLinkLayer_Work.
constexpr int WLINK_OK = 0;
constexpr int WLINK_CLOSED = 1;       // a close frame arrived
constexpr int WLINK_PING_FAILED = 4;  // kept for callers; writes that fail report 7
constexpr int WLINK_SILENCE = 5;
constexpr int WLINK_STALLED = 6;
constexpr int WLINK_WRITE_ERROR = 7;
constexpr int WLINK_BAD_FIRST_LINE = 8;
constexpr int WLINK_REFUSED = 9;
constexpr int WLINK_NO_MEMORY = 10;
constexpr int WLINK_READ_ERROR = 11;
constexpr int WLINK_FRAME_REFUSED = 12;  // a frame longer than WLINK_SKIP_LIMIT; reported until a reset

// wLinkLayer::state.
constexpr int32_t WLINK_STATE_HANDSHAKE_READ = 0;
constexpr int32_t WLINK_STATE_HANDSHAKE_WRITE = 1;
constexpr int32_t WLINK_STATE_CONNECTED = 2;
constexpr uint8_t WLINK_ROLE_CLIENT = 1;  // wLinkLayer::role; any other value is a server

// wLinkReceive::state: what the frame parser's next byte is.
constexpr int32_t WLINK_RX_HEADER = 0;
constexpr int32_t WLINK_RX_LENGTH = 1;
constexpr int32_t WLINK_RX_EXTENDED_LENGTH = 2;
constexpr int32_t WLINK_RX_MASK_KEY = 3;
constexpr int32_t WLINK_RX_PAYLOAD = 4;
constexpr int32_t WLINK_RX_SKIPPING = 5;  // a frame not kept: its bytes are counted off

// wLinkHandshake::line_state.
constexpr int32_t WLINK_LINE_NONE = 0;     // no first line yet
constexpr int32_t WLINK_LINE_REQUEST = 1;  // server: after the request line
constexpr int32_t WLINK_LINE_STATUS = 3;   // client: after the status line

// Frame opcodes (RFC 6455 5.2).
constexpr uint8_t WLINK_OP_CONTINUATION = 0;
constexpr uint8_t WLINK_OP_TEXT = 1;
constexpr uint8_t WLINK_OP_BINARY = 2;
constexpr uint8_t WLINK_OP_CLOSE = 8;
constexpr uint8_t WLINK_OP_PING = 9;
constexpr uint8_t WLINK_OP_PONG = 10;

// What a queued message's status callback is told.
constexpr int WLINK_STATUS_STARTED = 0;
constexpr int WLINK_STATUS_WRITTEN = 1;
constexpr int WLINK_STATUS_FAILED = 2;

struct wLinkMessage;
using wLinkMessage_Status = void (*)(wLinkMessage* message, int status);  // WLINK_STATUS_*

struct wLinkMessage {
    void* user;         // set on enqueue; the status callback's context
    int32_t klass;      // WLINK_CLASS_NORMAL or WLINK_CLASS_PRIORITY
    uint8_t* buffer;    // header room then data; NULL = slot free
    uint8_t* cursor;    // building: first data byte; sending: next byte to send
    uint64_t length;    // data length; received frame: payload length
    uint64_t received;  // received frame: payload bytes stored so far
    uint64_t left;      // sending: bytes still to write
    uint8_t queued;
    uint8_t sending;        // picked for sending; its data is masked with mask_key
    uint8_t header_length;  // 2, +4 masked, +2 for 126..65535, +8 above
    uint8_t mask_key[4];
    int32_t text;     // received frame: 1 text, 0 binary
    uint32_t serial;  // changes with every use of the slot
    uint32_t order;   // queued: its place in the send order
    wLinkMessage_Status callback;
};

struct wLinkHandshake {
    int32_t line_state;  // WLINK_LINE_*
    char path[256];      // server: the request path
    char line[1028];     // the line being collected, at most 1022 characters
    uint32_t line_length;
    char key[128];     // key + GUID ("skip" alone on the server)
    char accept[64];   // client: received; server: computed
    char origin[128];  // server: the Origin value
    char* output;      // request or response being written
    uint32_t output_sent, output_length;
    uint8_t connection_seen, upgrade_seen;
};

struct wLinkLayer;
using wLinkLayer_Receive = void (*)(void* user, wLinkMessage* message);

struct wLinkReceive {
    int32_t state;  // WLINK_RX_*
    uint8_t opcode;
    uint8_t fin;
    uint8_t masked;
    uint8_t mask[4];
    uint8_t mask_count;
    uint8_t ext[8];
    uint8_t ext_expected, ext_count;
    uint8_t discard;       // the payload is counted off, not stored
    wLinkMessage message;  // the frame being received; its buffer is the link's frame
};

struct wLinkLayer {
    wPhysicalLayer* physical;
    int32_t state;              // WLINK_STATE_*
    uint8_t role;               // WLINK_ROLE_CLIENT, otherwise server
    uint8_t mask;               // 1: outgoing frames masked: every client frame, no server frame (RFC 6455 5.1)
    uint8_t text_mode;          // 1: data frames carry base64 text
    wLinkHandshake* handshake;  // present from a reset until the handshake ends
    int32_t failed;             // 0, or the result every step reports until the next reset
    wLinkReceive receive;
    wLinkLayer_Receive callback;
    void* user;
    uint32_t last_ping, last_write, last_read;
    wLinkMessage slots[WLINK_SLOTS];
    wLinkMessage* current;         // slot being written
    uint32_t next_order;           // the order the next queued message gets
    uint8_t control[2 + 4 + 125];  // a ping or pong being written, never inside a data frame
    uint32_t control_sent, control_length;
    uint8_t pong[125];  // payload of the last ping, to be answered
    uint8_t pong_length;
    uint8_t pong_due;
    char host[128];  // client: the Host line's value ("host" or "host:port")
    uint8_t read_buffer[WLINK_READ_SIZE];
    uint8_t frame[WLINK_RECEIVE_LIMIT];  // the payload of the frame being received: no allocation per frame
};

// 0, or 1 no handshake record. The client role is WLINK_ROLE_CLIENT.
int wLinkLayer_Initialize(wLinkLayer* link, wPhysicalLayer* physical, uint8_t role, wLinkLayer_Receive callback,
                          void* user);
void wLinkLayer_SetHost(wLinkLayer* link, const char* host, uint16_t port);  // ":port" only when not 80
int wLinkLayer_Reset(wLinkLayer* link);                                      // 0, 1 no memory; queued slots stay queued
int wLinkLayer_Work(wLinkLayer* link);                                       // WLINK_* result
// A slot with room for length data bytes behind its frame header, or NULL
// (class 2 only the first 125 slots, or no memory).
wLinkMessage* wLinkLayer_CreateMessage(wLinkLayer* link, uint64_t length, int32_t klass);
// 0 queued; -1 no memory for the text form (the slot stays the caller's).
int wLinkLayer_EnqueueMessage(wLinkLayer* link, wLinkMessage* message, wLinkMessage_Status callback, void* user);
void wLinkLayer_DisposeMessage(wLinkLayer* link, wLinkMessage* message);
void wLinkLayer_Disconnected(wLinkLayer* link);  // frees every slot without status, disconnects
void wLinkLayer_DisposeRequest(wLinkLayer* link);
void wLinkLayer_Dispose(wLinkLayer* link);

// The frame header for a data length: its size (2 to 14) written to out[14].
uint32_t wLinkLayer_FrameHeader(uint8_t* out, uint8_t opcode, uint64_t length, const uint8_t* mask_key);
// The accept value (28 characters and NUL) of a key record.
void wLinkLayer_AcceptValue(const char* key_record, uint32_t length, char out[29]);
