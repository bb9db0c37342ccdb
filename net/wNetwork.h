#pragma once
// The relay network over one relay connection, in three levels:
//   wNetworkLayer      registers the vendor with the relay, keeps the table of
//                      up to 4096 virtual networks and routes packets to them;
//   wNetworkSubLayer   one virtual network: asks the relay for a device id,
//                      opens channels, answers network questions, moves;
//   wNetworkChannel    one numbered port of a network: the utilizer interface
//                      (handlers, requests with pending entries, answers,
//                      time-outs) with its wNetworkSegmentation for payloads
//                      larger than one packet.
// Everything runs from the relay client's task (net/TessorClient.h), which
// calls wNetworkLayer_Work each step; time is monotonic seconds except the
// vendor request, which counts milliseconds. The network layer owns its
// networks, a network its channels, a channel its pending entries and its
// segmentation. Control packets (registration, network and channel control)
// are taken only from the relay (source 0) and only in the state that
// expects them.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "net/TessorPacket.h"

constexpr int WNETWORK_SLOTS = 4096;
constexpr int WNETWORK_CHANNELS = 256;
constexpr int WNETWORK_NAME_MAX = 64;
constexpr uint16_t WNETWORK_ANY_ID = 0xFFFF;
constexpr uint16_t WNETWORK_RELAY = 0;  // source device of the relay's own packets
constexpr uint64_t WNETWORK_VENDOR_REPEAT_MS = 5000;
constexpr uint32_t WNETWORK_SEGMENT_THRESHOLD = 9222;  // larger payloads are segmented
constexpr uint32_t WNETWORK_SEGMENT_SIZE = 9216;
constexpr uint32_t WNETWORK_SEGMENT_TIMEOUT_S = 10;
constexpr uint32_t WNETWORK_SEGMENT_DEFAULT_LIMIT = 4u << 20;  // largest transfer received
constexpr int WNETWORK_SEGMENT_PER_SOURCE = 4;                 // receptions one peer may have open on a channel
constexpr int WNETWORK_SEGMENT_PER_CHANNEL = 16;               // receptions a channel keeps open in all

// Status values of status callbacks.
constexpr int WNETWORK_STATUS_STARTED = 0;
constexpr int WNETWORK_STATUS_SENT = 1;
constexpr int WNETWORK_STATUS_FAILED = 2;
constexpr int WNETWORK_STATUS_ANSWER3 = 3;
constexpr int WNETWORK_STATUS_ANSWER = 4;
constexpr int WNETWORK_STATUS_TIMEOUT = 5;
constexpr int WNETWORK_STATUS_REFUSED = 6;
constexpr int WNETWORK_STATUS_PROGRESS = 7;

struct wNetworkLayer;
struct wNetworkSubLayer;
struct wNetworkChannel;
struct wNetworkSegmentation;

using wNetworkLayer_Callback = int (*)(wNetworkLayer* layer);
// Record: the pending entry (0, 1, 2, 5), the answer (3, 4), or as the
// segmentation lists. A non-zero result ends a broadcast request's entry.
using wNetworkChannel_Status = int (*)(wNetworkSubLayer* network, void* record, int status, void* user);
using wNetworkChannel_Handler = void (*)(wNetworkChannel* channel, TessorPacket* packet);
using wNetworkChannel_Connected = void (*)(wNetworkChannel* channel);

// wNetworkLayer::state.
constexpr int32_t WNETWORK_LAYER_DISCONNECTED = 1;
constexpr int32_t WNETWORK_LAYER_VENDOR = 2;  // registering the vendor
constexpr int32_t WNETWORK_LAYER_REGISTERED = 3;

// wNetworkChannel::encryption, and the modes of wNetworkChannel_SetupEncryption.
constexpr int32_t WCHANNEL_PLAIN = 0;
constexpr int32_t WCHANNEL_AES = 1;  // AES-128-CBC with the key MD5(passphrase)

// wNetworkChannel::state.
constexpr int32_t WCHANNEL_LISTEN_DUE = 0;
constexpr int32_t WCHANNEL_LISTEN_SENT = 1;
constexpr int32_t WCHANNEL_LISTENING = 2;
constexpr int32_t WCHANNEL_UNLISTEN_SENT = 3;
constexpr int32_t WCHANNEL_DISCONNECTED = 4;
constexpr int32_t WCHANNEL_UNLISTEN_DUE = 5;

struct wNetworkLayer {
    uint16_t vendor_id;
    TessorLayer* packet_layer;
    int32_t state;                        // WNETWORK_LAYER_*
    uint64_t last_vendor_request;         // monotonic ms of the last "RV_REQ"
    uint8_t vendor_request_due;           // send "RV_REQ" at the next step
    wNetworkLayer_Callback registered;    // once per registration
    wNetworkLayer_Callback disconnected;  // when the connection is lost
    wNetworkSubLayer* networks[WNETWORK_SLOTS];
    uint32_t used;                 // slots below this may be taken; the walks stop here
    uint32_t address;              // last "IP"
    uint32_t relay_time;           // last "NTC", seconds
    uint32_t current_relay_time;   // relay time + seconds since it arrived
    uint64_t relay_time_received;  // monotonic ms; 0 never
};

enum wNetworkSubLayer_Status : int32_t {
    WNETWORK_UNREGISTERED,
    WNETWORK_REGISTERING,
    WNETWORK_REGISTERED,
    WNETWORK_UNREGISTERING,
    WNETWORK_DISCONNECTED,
    WNETWORK_REMOVED,
    WNETWORK_DELETED,
    WNETWORK_MOVING,
};
inline constexpr const char* wNetworkSubLayer_Status_STR[] = {
    "UNREGISTERED", "REGISTERING", "REGISTERED", "UNREGISTERING", "DISCONNECTED", "REMOVED", "DELETED", "MOVING",
};
static_assert(sizeof wNetworkSubLayer_Status_STR / sizeof *wNetworkSubLayer_Status_STR == WNETWORK_MOVING + 1);

struct wNetworkMoveTarget {
    char name[WNETWORK_NAME_MAX + 1];
    uint8_t name_length;
    uint8_t fixed_id;
    uint16_t device_id;
};

struct wNetworkSubLayer {
    uint16_t slot;  // index in the network layer's table
    wNetworkLayer* layer;
    char name[WNETWORK_NAME_MAX + 1];
    uint8_t name_length;
    uint32_t deadline;        // monotonic seconds
    int32_t state;            // wNetworkSubLayer_Status
    uint16_t info;            // last "VNW_INFO"
    uint16_t packet_counter;  // id of the next new packet; wraps
    uint8_t fixed_id;         // 1 when device_id is asked for
    uint16_t device_id;       // 0xFFFF any
    char device_type[37];
    wNetworkChannel* channels[WNETWORK_CHANNELS];
    wNetworkMoveTarget* move;  // during a move
    EventHooks hooks;          // event 4 after a move
    uint8_t debug;
};

struct wNetworkPendingPacket {
    wNetworkChannel* channel;
    uint8_t type;  // the sent packet's type
    uint16_t packet_id;
    uint16_t destination;  // answers must come from it (not for broadcast requests)
    uint32_t sent;         // monotonic seconds
    uint8_t timeout;       // seconds
    void* user;
    wNetworkChannel_Status callback;
    wLinkMessage* message;  // the slot while the packet is queued
    uint32_t serial;        // the slot's serial then
};

struct wNetworkChannel {
    uint8_t slot;
    uint8_t channel_id;
    int32_t state;  // WCHANNEL_*
    wNetworkSubLayer* network;
    wNetworkSegmentation* segmentation;
    LinkedList pending;  // wNetworkPendingPacket
    void* user;          // the utilizer's context
    char utilizer_id[37];
    uint8_t first_confirmation;
    int32_t encryption;  // WCHANNEL_PLAIN or WCHANNEL_AES with the key below
    uint8_t* key;        // 16 bytes, MD5 of the passphrase, while encrypting
    wNetworkChannel_Connected connected;
    wNetworkChannel_Connected reconnected;
    wNetworkChannel_Handler handler;
};

// ---- Network layer ---------------------------------------------------------------

void wNetworkLayer_Initialize(wNetworkLayer* layer, TessorLayer* packet_layer, uint16_t vendor_id);
void wNetworkLayer_Work(wNetworkLayer* layer, uint64_t now_ms);
void wNetworkLayer_PacketReceived(TessorLayer* packet_layer, TessorPacket* packet);
void wNetworkLayer_RegisterVendor(wNetworkLayer* layer);
void wNetworkLayer_RegisterChallange(wNetworkLayer* layer, TessorPacket* packet);
int wNetworkLayer_Registered(wNetworkLayer* layer);  // the callback's result, 3 already registered
// A new network in the first free slot, or NULL (table full, no memory).
wNetworkSubLayer* wNetworkLayer_CreateNetwork(wNetworkLayer* layer, const char* name, uint8_t name_length,
                                              int32_t device_id, const char* device_type);
void wNetworkLayer_SendPacket(wNetworkLayer* layer, TessorPacket* packet);  // local delivery of an outgoing packet
void wNetworkLayer_DisposeNetwork(wNetworkSubLayer* network);               // frees it and empties its slot
void wNetworkLayer_Connected(wNetworkLayer* layer);
void wNetworkLayer_ReConnected(wNetworkLayer* layer);
void wNetworkLayer_Disconnected(wNetworkLayer* layer);
void wNetworkLayer_Dispose(wNetworkLayer* layer);

// ---- Virtual network ---------------------------------------------------------------

void wNetworkSubLayer_Initialize(wNetworkSubLayer* network, wNetworkLayer* layer, uint16_t slot, const char* name,
                                 uint8_t name_length, int32_t device_id, const char* device_type);
void wNetworkSubLayer_Work(wNetworkSubLayer* network);
void wNetworkSubLayer_PacketReceived(wNetworkSubLayer* network, TessorPacket* packet);
// The open channel with that id reset with the new callbacks, or a new one; NULL when full or no memory.
wNetworkChannel* wNetworkSubLayer_Listen(wNetworkSubLayer* network, uint8_t channel_id,
                                         wNetworkChannel_Connected connected, wNetworkChannel_Handler handler);
wNetworkChannel* wNetworkSubLayer_GetChannel(wNetworkSubLayer* network, uint8_t channel_id);
void wNetworkSubLayer_Register(wNetworkSubLayer* network, int forced);
void wNetworkSubLayer_Registered(wNetworkSubLayer* network);
int wNetworkSubLayer_UnRegister(wNetworkSubLayer* network);  // 0, 1 queue full
void wNetworkSubLayer_UnRegistered(wNetworkSubLayer* network);
void wNetworkSubLayer_Connected(wNetworkSubLayer* network);
void wNetworkSubLayer_Disconnected(wNetworkSubLayer* network);
int wNetworkSubLayer_MoveTo(wNetworkSubLayer* network, const char* name, uint8_t name_length,
                            int32_t device_id);                                // 0, -1 no memory
wNetworkSubLayer* wNetworkSubLayer_DisposeNetwork(wNetworkSubLayer* network);  // REMOVED; the work steps free it
int wNetworkSubLayer_Discover(wNetworkSubLayer* network);
int wNetworkSubLayer_CreatePacket(wNetworkSubLayer* network, TessorPacket* packet, uint16_t id, uint8_t type,
                                  uint8_t protocol, uint8_t encrypted, uint16_t segments, uint8_t format,
                                  uint16_t destination, uint8_t channel, const char* method, uint8_t method_length,
                                  uint32_t payload_length);  // 0, 1 queue full
// 0, 1 queue full, -1 the request is not of type 2, 5, 8 or 10.
int wNetworkSubLayer_CreateResponse(wNetworkSubLayer* network, TessorPacket* packet, const TessorPacket* request,
                                    uint32_t payload_length);
// 0 queued; 1 not registered (released unsent).
int wNetworkSubLayer_SendPacket(wNetworkSubLayer* network, TessorPacket* packet, wLinkMessage_Status callback,
                                void* user);
void wNetworkSubLayer_Dispose(wNetworkSubLayer* network);
uint16_t wNetworkSubLayer_NextPacketID(wNetworkSubLayer* network);

// ---- Channel -------------------------------------------------------------------------

int wNetworkChannel_Initiate(wNetworkSubLayer* network, uint8_t slot, uint8_t channel_id,
                             wNetworkChannel_Connected connected, wNetworkChannel_Handler handler,
                             wNetworkChannel** out);  // 0, -1 no memory
int wNetworkChannel_Reset(wNetworkChannel* channel, uint8_t slot, uint8_t channel_id,
                          wNetworkChannel_Connected connected, wNetworkChannel_Handler handler);
wNetworkChannel* wNetworkChannel_SetUtilizer(wNetworkChannel* channel, const char* utilizer_id,
                                             wNetworkChannel_Handler handler, void* user);
void wNetworkChannel_ClearPacketBuffer(wNetworkChannel* channel);
void wNetworkChannel_Work(wNetworkChannel* channel);
void wNetworkChannel_PacketReceived(wNetworkChannel* channel, TessorPacket* packet);
int wNetworkChannel_CreatePacket(wNetworkChannel* channel, TessorPacket* packet, uint8_t type, uint8_t format,
                                 uint16_t destination, const char* method, uint8_t method_length,
                                 uint32_t payload_length);  // 0, 1 queue full
int wNetworkChannel_CreatePacketID(wNetworkChannel* channel, TessorPacket* packet, uint16_t id, uint8_t type,
                                   uint8_t format, uint16_t destination, const char* method, uint8_t method_length,
                                   uint32_t payload_length);
int wNetworkChannel_CreateSegmentPacket(wNetworkChannel* channel, TessorPacket* packet, uint16_t id, uint8_t type,
                                        uint16_t segments, uint8_t format, uint16_t destination, const char* method,
                                        uint8_t method_length, uint32_t payload_length);
int wNetworkChannel_CreateResponse(wNetworkChannel* channel, TessorPacket* packet, const TessorPacket* request,
                                   uint32_t payload_length);  // 0, 1, -1 not a request
// The text and a 0 byte as payload: 0; the build result; -1 it did not fit. No caller in this system.
int wNetworkChannel_CreateJSONPacket(wNetworkChannel* channel, TessorPacket* packet, uint8_t type, uint8_t format,
                                     uint16_t destination, const char* method, const wString* text);
// A received packet rebuilt for this channel (id, type, format, destination,
// method, payload), its record values carried over: 0, -1. No caller in this system.
int wNetworkChannel_ParkPacket(wNetworkChannel* channel, const TessorPacket* received, TessorPacket* packet);
// 0 queued; 1 network not registered (released); -1 no memory; segmented
// sends return the segmentation's result and always release the packet.
int wNetworkChannel_SendPacket(wNetworkChannel* channel, TessorPacket* packet, wNetworkChannel_Status callback,
                               uint8_t timeout, void* user);
void wNetworkChannel_OnMessageStatus(wLinkMessage* message, int status);
void wNetworkChannel_CancelPacket(wNetworkChannel* channel, TessorPacket* packet);
int wNetworkChannel_Register(wNetworkChannel* channel);    // 0, 1 queue full
int wNetworkChannel_UnRegister(wNetworkChannel* channel);  // 0, 1 queue full
void wNetworkChannel_Registered(wNetworkChannel* channel);
bool wNetworkChannel_Unregistered(wNetworkChannel* channel);  // true: it had asked, the network frees it
void wNetworkChannel_Unlisten(wNetworkChannel* channel);
void wNetworkChannel_Dispose(wNetworkChannel* channel);  // pending entries get status 2; frees the record
// 0 set (mode WCHANNEL_PLAIN or WCHANNEL_AES); 1 empty
// passphrase (left plain); -1 no memory; -2 unknown mode. The payload then
// travels as IV (16), checksum (1) and ciphertext; no caller in this system.
int wNetworkChannel_SetupEncryption(wNetworkChannel* channel, int32_t mode, const char* passphrase, uint32_t length);
uint32_t wNetworkChannel_EncryptedLength(uint32_t plain_length);  // the declared length of an encrypted payload
void wNetworkChannel_ForgetUser(wNetworkChannel* channel,
                                void* user);  // drops that user's pending entries, no callbacks
TessorLayer* wNetworkChannel_PacketLayer(wNetworkChannel* channel);

// ---- Segmentation ------------------------------------------------------------------

// The largest transfer a receiver accepts; larger announcements are refused
// (answer 13) before anything is allocated. A setting: config "relay"/"maxTransfer".
// A reception holds memory only for the bytes that have arrived, which come
// in order (each segment at the end of the last); an announcement beyond the
// per-source or per-channel count of open receptions is refused (answer 14).
extern uint32_t g_wNetworkSegmentation_Limit;

struct wNetworkSegment;
struct wNetworkSegmentation {
    wNetworkChannel* channel;
    LinkedList entries;  // wNetworkSegment
};

// wNetworkSegment::state. A sender goes ANNOUNCE, ANNOUNCED, then SEND and
// IN_FLIGHT for each segment, SENT and, for a request, AWAIT_ANSWER; a
// receiver is RECEIVING until it has DELIVERED.
enum wNetworkSegment_State : int32_t {
    WSEGMENT_ANNOUNCE = 0,   // the type 12 announcement is due
    WSEGMENT_ANNOUNCED = 1,  // waiting for its type 13 answer
    WSEGMENT_REFUSED = 2,    // status 6 (a sender), then removed
    WSEGMENT_TIMED_OUT = 3,  // status 5 (a sender), then removed
    WSEGMENT_SEND = 4,       // the next segment is due
    WSEGMENT_IN_FLIGHT = 5,  // waiting for its type 15 acknowledgement
    WSEGMENT_RECEIVING = 6,
    WSEGMENT_SENT = 7,          // every byte acknowledged: status 1
    WSEGMENT_AWAIT_ANSWER = 8,  // a segmented request waits for its answer
    WSEGMENT_ANSWERED = 9,      // removed
    // Delivered: kept while a resent last segment may still come, to acknowledge it again.
    WSEGMENT_DELIVERED = 10,
};

// wNetworkSegment::direction.
constexpr uint8_t WNETWORK_SEG_RECEIVING = 0;
constexpr uint8_t WNETWORK_SEG_SENDING = 1;

// wNetworkSegment::reason, and the result byte of the answers to types 12 and 14.
constexpr uint8_t WNETWORK_SEG_OK = 0;
constexpr uint8_t WNETWORK_SEG_VERSION = 1;        // the peer answered with a version other than 1
constexpr uint8_t WNETWORK_SEG_FAILED = 2;         // silence, a refused overrun, or lost data
constexpr uint8_t WNETWORK_SEG_NO_REPLY = 3;       // no answer to the segmented request in its time
constexpr uint8_t WNETWORK_SEG_BAD_REQUEST = 11;   // receiver: announcement version other than 2
constexpr uint8_t WNETWORK_SEG_EMPTY = 12;         // receiver: total length 0
constexpr uint8_t WNETWORK_SEG_NO_MEMORY = 13;     // receiver: no memory, or more than it takes
constexpr uint8_t WNETWORK_SEG_NOT_RECORDED = 14;  // receiver: the transfer cannot be listed

struct wNetworkSegment {
    int32_t state;      // wNetworkSegment_State
    uint8_t direction;  // WNETWORK_SEG_SENDING or WNETWORK_SEG_RECEIVING
    uint16_t peer;      // sending: destination; receiving: source
    uint16_t packet_id;
    uint32_t last_activity;   // monotonic seconds
    uint32_t answer_timeout;  // sending: seconds for the answer to a segmented request
    uint32_t step_timeout;    // 10 s
    uint8_t retries;
    uint8_t reason;  // WNETWORK_SEG_OK or the failure
    int32_t type;
    uint8_t format;
    char method[256];
    uint8_t method_length;
    void* user;
    wNetworkChannel_Status callback;
    uint8_t* data;  // sending: the whole payload; receiving: capacity bytes, NULL before the first segment
    uint32_t total;
    uint32_t capacity;  // receiving: bytes allocated, grown as segments arrive, at most total
    uint32_t filled;    // receiving: bytes arrived from the start
    uint8_t* cursor;    // sending: first byte not acknowledged
    float progress;
    uint32_t outstanding;        // sending: bytes of the segment in flight
    uint16_t outstanding_count;  // its segment count
};

int wNetworkSegmentation_Initialize(wNetworkSegmentation* segmentation, wNetworkChannel* channel);
int wNetworkSegmentation_InitializePtr(wNetworkChannel* channel, wNetworkSegmentation** out);
// 0; -1 no memory; -2 not listed (freed).
int wNetworkSegmentation_SendPacket(wNetworkSegmentation* segmentation, TessorPacket* packet,
                                    wNetworkChannel_Status callback, uint8_t timeout, void* user);
int wNetworkSegmentation_GetSegment(wNetworkSegmentation* segmentation, uint8_t direction, uint16_t peer,
                                    uint16_t packet_id, wNetworkSegment** out);  // 0 found, 1 none
void wNetworkSegmentation_Work(wNetworkSegmentation* segmentation);
int wNetworkSegmentation_PacketReceived(wNetworkSegmentation* segmentation, TessorPacket* packet);  // non-zero consumed
void wNetworkSegmentation_Dispose(wNetworkSegmentation* segmentation);
void wNetworkSegmentation_DisposePtr(wNetworkSegmentation** segmentation);
