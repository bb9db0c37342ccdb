#pragma once
// vOduSession: a service end-point on a vOduDevice, addressed there by its
// function and channel and optionally bound to one remote peer. A service
// hangs its handlers on the owner hooks and its listeners on the event hooks.
// This is the part the device calls; keep-alives, JSON requests and the
// encrypted child sessions build on it. A session made by InitializePtr is
// heap-owned and freed by its Dispose; the device lists it without owning it.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/LinkedList.h"
#include "Libs/UUID.h"
#include "Libs/Encryption/KRX_AES.h"

struct vOduDevice;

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
    "NewEncryptSpawn", "EncryptUnSpawned", "Encrypted", "EncryptFailed", "Uncrypted",
    "RemoteMissingPublicKey", "RemoteValidated", "Reconfigured", "Disposed", "Signed",
};
static_assert(sizeof(vOduSession_Event_PRI) / sizeof(vOduSession_Event_PRI[0]) == 10);

struct vOduSession {
    uint8_t heapOwned;              // made by InitializePtr; Dispose frees it
    uint8_t disposeRequested;       // disposes itself at its next step
    uint8_t m_RemoteValidated;      // encrypted child made by a validated "Encrypt" request
    uint8_t nested;                 // set by the owner of a spawned session
    vOduDevice* device;             // cleared when the device is cleaned up
    vOduSession* parent;            // set by spawning
    uuid sessionUUID;
    ComValue function;
    ComValue channel;
    ComValue remote;                // NONE: any peer
    ComMessage_FuncOut funcOut;     // the owner's next, raw and JSON handlers
    uint64_t creationTime;          // monotonic ms
    uint64_t nextKeepAlive;         // monotonic ms; 0 due at once
    uint64_t expiry;                // monotonic ms; 0 never
    uint64_t nextEncryptionAttempt; // monotonic ms
    uint32_t encryptionState;
    KRX_AESKey proposedKey;
    KRX_AESKey sessionKey;
    LinkedList responderChildren;   // encrypted child sessions made by peers
    vOduSession* requesterChild;    // the encrypted child session this side asked for
    uint8_t challenge[16];          // remote validation challenge
    uint32_t validationState;
    EventHooks events;              // owner: the session
    LinkedList children;            // spawned sessions, not owned
};

// 0; uuidText NULL clears the UUID; function, channel and remote NULL are NONE
int vOduSession_Initialize(vOduSession* session, vOduDevice* device, const char* uuidText, const ComValue* function,
                           const ComValue* channel, const ComValue* remote);
int vOduSession_InitializePtr(vOduDevice* device, const char* uuidText, const ComValue* function,
                              const ComValue* channel, const ComValue* remote, vOduSession** out);  // 0, -1, -2
void vOduSession_Dispose(vOduSession* session);  // raises Disposed, unlists it, frees a heap-owned one
// 0 without an owner next; else its result; on 1 the message carries the session's function, channel, remote
int vOduSession_NextMessage(vOduSession* session, ComMessage* out, uint64_t now);
// 0 from a peer other than the bound remote; else the owner's raw handler's result, 0 without one
int vOduSession_MessageReceived(vOduSession* session, ComMessage* message, uint64_t now);
void vOduSession_Work(vOduSession* session, uint64_t now);
