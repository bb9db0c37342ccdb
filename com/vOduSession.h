#pragma once
// vOduSession: a service end-point on a vOduDevice, addressed there by its
// function and channel and optionally bound to one remote peer.
//
// A service hangs its raw, JSON and next handlers on the owner hooks and its
// listeners on the event hooks. The session announces itself with the "CF"
// keep-alive, routes incoming messages to spawned children by channel, hands
// JSON requests to the JSON handler and answers them {"code", "data"}, and
// creates and sends messages for its service stamped with its function,
// channel and remote. On top of that it checks signed bodies (the signer's
// key comes from the auth client's key records), validates its remote with a
// "Sign" challenge, and sets up AES-256-CBC encrypted child sessions through
// the "Encrypt" handshake; each such child dies 10 s after the peer's last "CF".
// "NewEncryptSpawn" hooks get the child with its handlers already pointing at
// this session; a hook may replace them, and when every hook answers negative the
// "Encrypt" is refused.
//
// Ownership: a session made by InitializePtr (as vOduDevice_CreateSession
// does) is heap-owned and freed by its Dispose; the device lists it without
// owning it. Spawned children belong to whoever spawned them; encrypted
// children belong to the session that made them. Time comes from the now the
// device passes to Work and to the receive path.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/LinkedList.h"
#include "Libs/UUID.h"
#include "Libs/Encryption/KRX_AES.h"

struct vOduDevice;
struct ComPrivateKey;

enum vOduSession_Event : uint32_t {
    vOduSession_Event_NewEncryptSpawn = 0,
    vOduSession_Event_EncryptUnSpawned = 1,
    vOduSession_Event_Encrypted = 2,
    vOduSession_Event_EncryptFailed = 3,
    vOduSession_Event_Uncrypted = 4,
    vOduSession_Event_RemoteMissingPublicKey = 5,
    vOduSession_Event_RemoteValidated = 6,
    vOduSession_Event_Reconfigured = 7,
    vOduSession_Event_Disposed = 8,
    vOduSession_Event_Signed = 9,
};
inline constexpr const char* vOduSession_Event_PRI[] = {
    "NewEncryptSpawn",        "EncryptUnSpawned", "Encrypted",    "EncryptFailed", "Uncrypted",
    "RemoteMissingPublicKey", "RemoteValidated",  "Reconfigured", "Disposed",      "Signed",
};
static_assert(sizeof(vOduSession_Event_PRI) / sizeof(vOduSession_Event_PRI[0]) == 10);

enum vOduSession_EncryptionState : uint32_t {
    vOduSession_EncryptionState_None = 0,
    vOduSession_EncryptionState_NotEncrypted = 1,
    vOduSession_EncryptionState_Requesting = 2,
    vOduSession_EncryptionState_Established = 3,
    vOduSession_EncryptionState_Encrypted = 4,
    vOduSession_EncryptionState_Error = 5,
};
inline constexpr const char* vOduSession_EncryptionState_PRI[] = {
    "None", "NotEncrypted", "Requesting", "Established", "Encrypted", "Error",
};
static_assert(sizeof(vOduSession_EncryptionState_PRI) / sizeof(vOduSession_EncryptionState_PRI[0]) == 6);

enum vOduSession_RemoteValidationState : uint32_t {
    vOduSession_RemoteValidationState_None = 0,
    vOduSession_RemoteValidationState_Validating = 1,
    vOduSession_RemoteValidationState_Validated = 2,
    vOduSession_RemoteValidationState_Failed = 3,
    vOduSession_RemoteValidationState_Error = 4,
};
inline constexpr const char* vOduSession_RemoteValidationState_PRI[] = {
    "None", "Validating", "Validated", "Failed", "Error",
};
static_assert(sizeof(vOduSession_RemoteValidationState_PRI) / sizeof(vOduSession_RemoteValidationState_PRI[0]) == 5);

constexpr uint64_t vOduSession_KEEPALIVE_FAST_MS = 1000;  // the first ten seconds
constexpr uint64_t vOduSession_KEEPALIVE_SLOW_MS = 10000;
constexpr uint64_t vOduSession_KEEPALIVE_ENCRYPTED_MS = 2000;
constexpr uint64_t vOduSession_KEEPALIVE_RETRY_MS = 100;
constexpr uint64_t vOduSession_YOUNG_MS = 10000;
constexpr uint64_t vOduSession_EXPIRY_MS = 10000;  // an encrypted child without "CF"
constexpr uint64_t vOduSession_JSON_ANSWER_TIMEOUT_MS = 2000;
constexpr int vOduSession_ENCRYPT_PLAIN_SIZE = 35;  // [1][1][32][32 key bytes]
constexpr int vOduSession_SIGNATURE_HEADER = 17;    // [16 key id][size]

// Responder-side encrypted children one session keeps at most; an "Encrypt" beyond is answered -3.
extern uint32_t g_vOduSession_MaxEncryptedChildren;  // 64

struct vOduSession {
    uint8_t heapOwned;          // made by InitializePtr; Dispose frees it
    uint8_t disposeRequested;   // disposes itself at its next step
    uint8_t m_RemoteValidated;  // encrypted child made by a validated "Encrypt" request
    uint8_t remoteKeyId[16];    // the key that validated that "Encrypt"; zeros when not validated
    uint8_t nested;             // set by the owner of a spawned session
    vOduDevice* device;         // cleared when the device is cleaned up
    vOduSession* parent;        // the spawning session, or the one an encrypted child belongs to
    uuid sessionUUID;
    ComValue function;
    ComValue channel;
    ComValue remote;                  // NONE: any peer
    ComMessage_FuncOut funcOut;       // the owner's next, raw and JSON handlers
    uint64_t creationTime;            // monotonic ms
    uint64_t nextKeepAlive;           // monotonic ms; 0 due at once
    uint64_t expiry;                  // monotonic ms; 0 never
    uint64_t nextEncryptionAttempt;   // monotonic ms
    uint32_t encryptionState;         // vOduSession_EncryptionState
    KRX_AESKey proposedKey;           // the key this side proposed in its "Encrypt"
    KRX_AESKey sessionKey;            // the key of an Encrypted session
    KRX_AESSchedule sessionSchedule;  // sessionKey expanded, kept across messages; wiped with the key
    LinkedList responderChildren;     // encrypted child sessions made by peers' "Encrypt", owned
    vOduSession* requesterChild;      // the encrypted child session this side asked for, owned
    uint8_t challenge[16];            // remote validation challenge
    uint32_t validationState;         // vOduSession_RemoteValidationState
    EventHooks events;                // owner: the session
    LinkedList children;              // spawned sessions, not owned
};

// 0; uuidText NULL clears the UUID; function, channel and remote NULL are NONE
int vOduSession_Initialize(vOduSession* session, vOduDevice* device, const char* uuidText, const ComValue* function,
                           const ComValue* channel, const ComValue* remote);
int vOduSession_InitializePtr(vOduDevice* device, const char* uuidText, const ComValue* function,
                              const ComValue* channel, const ComValue* remote, vOduSession** out);  // 0, -1, -2
int vOduSession_SetRemoteID(vOduSession* session, const ComValue* remote);  // 0 changed, 1 already equal
void vOduSession_Set(vOduSession* session, const ComValue* function, const ComValue* channel);  // NULL: unchanged
// 0; -2 parent without device, -3 channel of type NONE, -1 not made. NULL uuid, function, remote: the parent's
int vOduSession_Spawn(vOduSession* parent, const char* uuidText, const ComValue* function, const ComValue* channel,
                      const ComValue* remote, vOduSession** child);
void vOduSession_Unspawn(vOduSession* parent, vOduSession* child);

// Messages. bodySize > 0 fixed, < 0 growable. Through the encrypted child session when there is one.
// 0; -2 no device, -1 not made (queue full too), -3 method over 128 characters
int vOduSession_CreateMessage(vOduSession* session, const ComValue* dst, ComMessage_Type type, const char* method,
                              int32_t bodySize, ComMessage** out);
// Takes json over (NULL: "{}"). 0; -1 not dumped, -2 not made, -3 not written
int vOduSession_CreateJSONMessage(vOduSession* session, const ComValue* dst, ComMessage_Type type, const char* method,
                                  json_t* json, ComMessage** out);
// vOduDevice_CreateResponseMessage's result; -4 no device
int vOduSession_CreateResponseMessage(vOduSession* session, int32_t bodySize, const ComMessage* request,
                                      ComMessage** out);
// json stays the caller's (NULL: "{}"). 0; -1 not dumped, -2 not made, -3 not written
int vOduSession_CreateReponseJSONMessage(vOduSession* session, json_t* json, const ComMessage* request,
                                         ComMessage** out);
// 0; -2 no device, -1 the encrypted child refused, -6/-7 encryption, -7 the device refused (the caller destroys it)
int vOduSession_SendMessage(vOduSession* session, ComMessage* message, uint64_t timeout, int32_t retries,
                            ComMessage_Callback callback, void* user);
// 0; -1 no key, -2 not unlocked, -3 not signed (or over 255 bytes), -4 no room for the header, -5 not sent
int vOduSession_SendSignedMessage(vOduSession* session, ComPrivateKey* key, ComMessage* message, uint64_t timeout,
                                  int32_t retries, ComMessage_Callback callback, void* user);
void vOduSession_DestroyMessage(vOduSession* session, ComMessage* message);
int vOduSession_NestedMessage(vOduSession* parent, vOduSession* session, ComMessage* message, uint64_t timeout,
                              int32_t retries);  // 0; a hook for nested sessions, does nothing
void vOduSession_RemoveCallbacks(vOduSession* session, void* user);

// 0 without an owner next; else its result; on 1 the message carries the session's function, channel, remote
int vOduSession_NextMessage(vOduSession* session, ComMessage* out, uint64_t now);
// 0 dropped or not taken, 1 handled, or the raw handler's result
int vOduSession_MessageReceived(vOduSession* session, ComMessage* message, uint64_t now);
void vOduSession_Work(vOduSession* session, uint64_t now);
void vOduSession_Dispose(vOduSession* session);  // raises Disposed, releases encrypted children, frees a heap-owned one

// Encryption and validation.
int vOduSession_Encrypt(vOduSession* session);  // 0 asked, 1 already asked or established, -3 remote not a UUID
// The key id an encrypted child proved, lower-case text in out: 0; -1 not validated, or its remote is not a
// UUID or not the key that signed its "Encrypt" (a peer claiming another's id proves nothing)
int vOduSession_ProvenKeyId(const vOduSession* session, char out[37]);
int vOduSession_SetEncryptionKey(vOduSession* session, const uint8_t key[32]);  // 0, -1 state not None
// 0 with *copy (the caller frees it); 1 nothing to decrypt; -1 no private key, -2 not unlocked, -3 RSA failed,
// -4 AES but not Encrypted, -5 IV short, -6 AES failed, -7 no memory
int vOduSession_DecryptMessage(vOduSession* session, ComMessage* message, ComMessage** copy);
int vOduSession_EncryptedMessageCallback(void* session, ComMessage_Event event, ComMessage* request, ComMessage* answer,
                                         uint64_t now);
int vOduSession_Encrypt_Callback(void* session, ComMessage_Event event, ComMessage* request, ComMessage* answer,
                                 uint64_t now);  // 0
// The validation state after the call; 4 Error when no challenge can be sent
int vOduSession_ValidateRemote(vOduSession* session, void* context, int restart, uint64_t timeout);
int vOduSession_ValidateRemote_Callback(void* session, ComMessage_Event event, ComMessage* request, ComMessage* answer,
                                        uint64_t now);  // 0
