#pragma once
// ComMessage: the unit every message layer handles (link, network, bus,
// transport, sessions): kind, sending state, header values, body Buffer,
// timing, retries, crypto flags and four event callback slots. A message owns
// its body storage when initialisation allocated it. ComMessage_FuncOut and
// ComMessage_FuncIn are the hook records that join one layer to the next.
#include <cstdint>

#include "Libs/Buffer.h"
#include "Libs/ComValue.h"

struct json_t;

constexpr uint32_t ComMessage_MAX_SIZE = 500;  // the largest body a vOdu link carries
constexpr int ComMessage_CALLBACKS = 4;

enum ComMessage_Type : uint32_t {
    ComMessage_Type_NONE = 0,
    ComMessage_Type_Service = 1,
    ComMessage_Type_ServiceRequest = 2,
    ComMessage_Type_ServiceResponse = 3,
    ComMessage_Type_ConfirmServiceResponse = 4,
    ComMessage_Type_UnAck = 5,
    ComMessage_Type_Ack = 6,
    ComMessage_Type_ConfirmAck = 7,
    ComMessage_Type_Request = 8,
    ComMessage_Type_Response = 9,
    ComMessage_Type_ConfirmResponse = 10,
    ComMessage_Type_SegmentRequest = 11,
    ComMessage_Type_SegmentResponse = 12,
    ComMessage_Type_ConfirmSegmentResponse = 13,
};
inline constexpr const char* ComMessage_Type_PRI[] = {
    "NONE",
    "Service",
    "ServiceRequest",
    "ServiceResponse",
    "ConfirmServiceResponse",
    "UnAck",
    "Ack",
    "ConfirmAck",
    "Request",
    "Response",
    "ConfirmResponse",
    "SegmentRequest",
    "SegmentResponse",
    "ConfirmSegmentResponse",
};
static_assert(sizeof(ComMessage_Type_PRI) / sizeof(ComMessage_Type_PRI[0]) == 14);

enum ComMessage_State : uint32_t {
    ComMessage_State_INIT = 0,
    ComMessage_State_ENQUEUED = 1,
    ComMessage_State_WAITING = 2,
    ComMessage_State_DEQUEUED = 3,
    ComMessage_State_SEGMENTED = 4,
    ComMessage_State_TIMEOUT = 5,
    ComMessage_State_REMOVE = 6,
    ComMessage_State_ERROR = 7,
    ComMessage_State_RECEIVED = 8,
};
inline constexpr const char* ComMessage_State_PRI[] = {
    "INIT", "ENQUEUED", "WAITING", "DEQUEUED", "SEGMENTED", "TIMEOUT", "REMOVE", "ERROR", "RECEIVED",
};
static_assert(sizeof(ComMessage_State_PRI) / sizeof(ComMessage_State_PRI[0]) == 9);

enum ComMessage_Event : uint32_t {
    ComMessage_Event_SENDING = 0,
    ComMessage_Event_SENT = 1,
    ComMessage_Event_RESENT = 2,
    ComMessage_Event_SEGMENTED = 3,
    ComMessage_Event_REQUESTING = 4,
    ComMessage_Event_TRANSFERING = 5,
    ComMessage_Event_RESPONSE = 6,
    ComMessage_Event_SEGMENTEDRESPONSE = 7,
    ComMessage_Event_CONFIRMED = 8,
    ComMessage_Event_DONE = 9,
    ComMessage_Event_TIMEOUT = 10,
    ComMessage_Event_ERROR = 11,
    ComMessage_Event_REMOVED = 12,
    ComMessage_Event_CHUNK_START = 13,
    ComMessage_Event_CHUNK_NEXT = 14,
    ComMessage_Event_CHUNK_SENT = 15,
    ComMessage_Event_CHUNK_END = 16,
    ComMessage_Event_DECRYPTION_ERROR = 17,
};
inline constexpr const char* ComMessage_Event_PRI[] = {
    "SENDING",           "SENT",       "RESENT",    "SEGMENTED",        "REQUESTING", "TRANSFERING", "RESPONSE",
    "SEGMENTEDRESPONSE", "CONFIRMED",  "DONE",      "TIMEOUT",          "ERROR",      "REMOVED",     "CHUNK_START",
    "CHUNK_NEXT",        "CHUNK_SENT", "CHUNK_END", "DECRYPTION_ERROR", nullptr,
};
static_assert(sizeof(ComMessage_Event_PRI) / sizeof(ComMessage_Event_PRI[0]) == 18 + 1);

enum ComMessage_ProtoType : uint32_t {
    ComMessage_ProtoType_NONE = 0,
    ComMessage_ProtoType_VODU = 1,
    ComMessage_ProtoType_BACNET = 2,
    ComMessage_ProtoType_MODBUS = 3,
    ComMessage_ProtoType_LONWORKS = 4,
    ComMessage_ProtoType_MBUS = 5,
    ComMessage_ProtoType_SHELLY = 6,
    ComMessage_ProtoType_NRLYZE = 7,
    ComMessage_ProtoType_NIMBLE = 8,
    ComMessage_ProtoType_MSTP = 9,  // frames of the MS/TP node
};
inline constexpr const char* ComMessage_ProtoType_PRI[] = {
    "NONE", "VODU", "BACNET", "MODBUS", "LONWORKS", "MBUS", "SHELLY", "NRLYZE", "NIMBLE", "MSTP", nullptr,
};
static_assert(sizeof(ComMessage_ProtoType_PRI) / sizeof(ComMessage_ProtoType_PRI[0]) == 10 + 1);

enum ComMessage_Content : uint32_t {
    ComMessage_Content_RAW = 0,
    ComMessage_Content_STRING = 1,
    ComMessage_Content_JSON = 2,
};
inline constexpr const char* ComMessage_Content_PRI[] = {"RAW", "STRING", "JSON"};
static_assert(sizeof(ComMessage_Content_PRI) / sizeof(ComMessage_Content_PRI[0]) == 3);

struct ComMessage;

// (user, event, message, other: a reply or a decrypted copy or NULL, now ms) -> answer; 0 passes on
typedef int (*ComMessage_Callback)(void* user, ComMessage_Event event, ComMessage* message, ComMessage* other,
                                   uint64_t now);

struct ComMessage_CallbackSlot {
    void* user;                    // passed first to the callback; the key of Get/RemoveCallback
    ComMessage_Callback callback;  // NULL marks a free slot
};

struct ComMessage {
    ComMessage_Type type;        // message kind
    ComMessage_State state;      // where it stands in the sending machinery
    ComMessage_ProtoType proto;  // protocol tag
    ComMessage_Content content;  // what the body holds
    ComValue id;                 // message id
    ComValue src;                // source address
    ComValue dst;                // destination address
    ComValue sequence;           // sequence number
    ComValue network;            // network id
    ComValue function;           // function (service) address
    ComValue channel;            // channel address
    ComValue method;             // STRING command name, or NONE
    struct {
        ComValue id;       // id of the segmented transfer
        uint32_t size;     // total size of the transfer
        uint32_t address;  // offset of this segment
    } segment;
    Buffer buffer;                                            // the body
    uint64_t timeout;                                         // ms the sender waits for the answer
    uint64_t time;                                            // monotonic ms when the sender queued it
    ComMessage_CallbackSlot callbacks[ComMessage_CALLBACKS];  // event callbacks, asked last-filled first
    uint8_t highSpeed;                                        // asks for fast handling (carried in the network header)
    int32_t retries;                                          // sends the sender allows
    uint8_t retry;                                            // sends made so far
    uint64_t nextResendTime;                                  // ms when the sender sends again
    uint8_t hops;                                             // hop count
    struct {
        uint8_t RSA_Signed;
        uint8_t RSA_Validated;
        uint8_t RSA_Encrypted;
        uint8_t RSA_Decrypted;
        uint8_t AES_Encrypted;
        uint8_t AES_Decrypted;
    } cryptography;
    uint8_t signerKeyId[16];  // id of the public key that validated the signature
};

// The record a layer holds for the party above it (named m_FuncOut by the layers).
struct ComMessage_FuncOut {
    void* user;                                                      // the upper party, passed first
    int (*next)(void* user, ComMessage* message, uint64_t now);      // 1 filled, 0 nothing, else error
    int (*received)(void* user, ComMessage* message, uint64_t now);  // negative: error, logged by the caller
    // Sessions only: JSON request whose command is the message's method; the reply data by reference.
    int (*json)(void* user, ComMessage* message, json_t* params, json_t** reply, uint64_t now);
};

// The record a layer holds for the layer below it.
struct ComMessage_FuncIn {
    void* user;                                          // the lower layer
    int (*GetMaxSize)(void* user, ComMessage* message);  // largest payload it carries for the message
};

// Lifecycle
void ComMessage_Clear(ComMessage* message);  // zeroes everything; no body storage
// bodySize > 0 fixed body, < 0 growable 64-byte body, 0 none: 0, -1 no memory for the body
int ComMessage_Initialize(ComMessage* message, ComMessage_Type type, int32_t bodySize);
int ComMessage_InitializePtr(ComMessage_Type type, int32_t bodySize,
                             ComMessage** out);            // 0, -1 no memory, -2 body failed
void ComMessage_Dispose(ComMessage* message);              // frees an owned body
void ComMessage_DisposePtr(ComMessage** message);          // and the record; *message = NULL
int ComMessage_Alloc(ComMessage* message, uint32_t size);  // fixed owned body: 0, -1 no memory
void ComMessage_Reset(ComMessage* message);                // empties the body
void ComMessage_Free(ComMessage* message);                 // releases the body storage

// Copying. Set copies the header only: not state, body, timeout, time,
// retries, next resend time or callbacks.
void ComMessage_Set(ComMessage* dst, const ComMessage* src);
void ComMessage_Copy(ComMessage* dst,
                     const ComMessage* src);  // header and all written body bytes; dst empty when they do not fit
int ComMessage_Clone(ComMessage* dst, const ComMessage* src);  // the same: 0, -1 dst full and fixed, -2 cannot grow

// Header and body access
int ComMessage_SetMethodString(ComMessage* message, const char* name);  // 0 ("" gives NONE), -1 over 128 characters
int ComMessage_ReadValue(ComMessage* message, ComValue* value);         // Buffer_ReadComValue's result
int ComMessage_WriteValue(ComMessage* message, const ComValue* value);  // Buffer_AddComValue's result
// JSON content only: the unread body up to its first NUL (never past its end)
// parsed; a new document the caller releases, or NULL.
json_t* ComMessage_ReadJSON(const ComMessage* message);
uint32_t
ComMessage_GetHeaderCRC(const ComMessage* message);  // over retry, id, src, dst, network, function, channel, method
void ComMessage_Print(const char* title, const ComMessage* message);

// Callbacks
int ComMessage_SetCallback(ComMessage* message, ComMessage_Callback callback, void* user);   // 0, -1 all slots taken
int ComMessage_GetCallback(ComMessage* message, void* user, ComMessage_CallbackSlot** out);  // 0, 1 none
int ComMessage_RemoveCallback(ComMessage* message, void* user);  // 0; clears every slot of user
// Asks slots 3..0 until one answers non-zero; that answer, or 0.
int ComMessage_EventCallback(ComMessage* message, ComMessage_Event event, ComMessage* other, uint64_t now);

// Hook records
void ComMessage_FuncOut_Set(ComMessage_FuncOut* record, void* user, int (*next)(void*, ComMessage*, uint64_t),
                            int (*received)(void*, ComMessage*, uint64_t),
                            int (*json)(void*, ComMessage*, json_t*, json_t**, uint64_t));
void ComMessage_FuncOut_Clear(ComMessage_FuncOut* record);
void ComMessage_FuncIn_Set(ComMessage_FuncIn* record, void* user, int (*GetMaxSize)(void*, ComMessage*));
void ComMessage_FuncIn_Clear(ComMessage_FuncIn* record);
