#pragma once
// vOduDevice: one addressable end-point on a vOduTransport. It stamps its ids
// on what it sends, sends oversized messages by segmented transfer, answers
// the device services "Discover" and "Sign", and hands every other incoming
// message to the first session with its function and channel. The transport
// owns the device; the device lists its sessions without owning them and owns
// its key pair and its segment transfers.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/LinkedList.h"

struct vOduTransport;
struct vOduSession;
struct vOduSegmentReceiver;
struct vOduSegmentSender;
struct ComPrivateKey;
struct ComPublicKey;

constexpr int vOduDevice_SEGMENT_OVERHEAD = 12;  // segment section (11 with a UI16 id) and a version byte
constexpr uint64_t vOduDevice_SESSION_STEP_MS = 100;
constexpr uint64_t vOduDevice_SERVICE_TIMEOUT_MS = 1000;
constexpr uint32_t vOduDevice_SIGN_ROOM = 1024;

struct vOduDevice {
    uint8_t disposed;  // marked for removal; the transport cleans it up
    vOduTransport* transport;
    ComValue networkId;             // NONE until given
    ComValue deviceId;              // given, or a random UUID
    ComMessage_FuncOut funcOut;     // optional party above the sessions
    LinkedList sessions;            // vOduSession*, creation order, not owned
    LinkedListNode* sessionCursor;  // where the round-robin poll continues; NULL: the upper hook next
    uint64_t nextSessionStep;       // monotonic ms
    LinkedList segmentReceivers;    // owned vOduSegmentReceiver*
    LinkedList segmentSenders;      // owned vOduSegmentSender*
    ComPrivateKey* privateKey;      // owned, or NULL
    ComPublicKey* publicKey;        // owned, or NULL
};

int vOduDevice_Initialize(vOduDevice* device, vOduTransport* transport, const ComValue* deviceId,
                          const ComValue* networkId);  // 0
int vOduDevice_InitializePtr(vOduTransport* transport, const ComValue* deviceId, const ComValue* networkId,
                             vOduDevice** out);  // 0, -1 no memory, -2 init
void vOduDevice_SetKey(vOduDevice* device, ComPrivateKey* privateKey, ComPublicKey* publicKey);  // takes both over
void vOduDevice_SetNetworkID(vOduDevice* device, const ComValue* networkId);  // every session's "CF" falls due

int vOduDevice_CreateMessage(vOduDevice* device, ComMessage_Type type, int32_t bodySize,
                             ComMessage** out);  // 0, -2, -1
int vOduDevice_CreateResponseMessage(vOduDevice* device, int32_t bodySize, const ComMessage* request, ComMessage** out);
// 0, 1 not INIT, 2 segmented without a device id, 3 segmented without dst, -1 no segment sender,
// -2 no transport, -3 refused by the transport
int vOduDevice_SendMessage(vOduDevice* device, ComMessage* message, uint64_t timeout, int32_t retries);
void vOduDevice_DestroyMessage(vOduDevice* device, ComMessage* message);
void vOduDevice_RemoveCallbacks(vOduDevice* device, void* user);

int vOduDevice_NextMessage(vOduDevice* device, ComMessage* out, uint64_t now);          // 1 out filled, 0
int vOduDevice_MessageReceived(vOduDevice* device, ComMessage* message, uint64_t now);  // 1, 0, or the upper answer
void vOduDevice_Work(vOduDevice* device, uint64_t now);

// 0, -1 session not made, -2 cannot list (disposed)
int vOduDevice_CreateSession(vOduDevice* device, const char* uuidText, const ComValue* function,
                             const ComValue* channel, const ComValue* remote, vOduSession** out);
int vOduDevice_GetSession(vOduDevice* device, const char* uuidText, const ComValue* function, const ComValue* channel,
                          const ComValue* remote, vOduSession** out);  // 0, 1 none
void vOduDevice_RemoveSession(vOduDevice* device, vOduSession* session);
void vOduDevice_DestroySession(vOduDevice* device, vOduSession* session);

// Segmented transfers (com/vOduSegment.h): 0 made or found; -1 not made, -2 no transport or not listed; 1 none.
int vOduDevice_CreateReceiverSegment(vOduDevice* device, ComMessage* message, vOduSegmentReceiver** out);
int vOduDevice_GetReceiverSegment(vOduDevice* device, const ComMessage* message, vOduSegmentReceiver** out);
int vOduDevice_CreateSenderSegment(vOduDevice* device, const ComValue* segmentId, ComMessage* message,
                                   vOduSegmentSender** out);
int vOduDevice_GetSenderSegment(vOduDevice* device, const ComValue* segmentId, vOduSegmentSender** out);

void vOduDevice_Dispose(vOduDevice* device);      // marks it only
void vOduDevice_Cleanup(vOduDevice* device);      // detaches sessions, frees segment transfers
void vOduDevice_DisposePtr(vOduDevice** device);  // cleanup, keys, free
