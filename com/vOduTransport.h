#pragma once
// vOduTransport: the reliability layer of the vOdu stack. It owns every queued
// message its end-points create (ids, hand-down order, resends, time-outs,
// matching answers and confirming what it receives) and the vOduDevice
// end-points it runs. Owners create a message, fill it, register callbacks,
// then send or destroy it; the transport frees it only inside
// vOduTransport_Work after its REMOVED event, so callbacks may create, send
// and destroy messages at any time. Time comes from the callers' now (and
// the monotonic clock when a message is sent).
#include <cstdint>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/LinkedList.h"

struct vOduDevice;

constexpr uint32_t vOduTransport_QUEUE_LIMIT = 256;
constexpr uint64_t vOduTransport_MIN_TIMEOUT_MS = 100;
constexpr uint64_t vOduTransport_CONFIRM_TIMEOUT_MS = 1000;

struct vOduTransport {
    ComMessage_FuncOut funcOut;    // optional party above the devices
    ComMessage_FuncIn funcIn;      // the layer below
    LinkedList queue;              // owned ComMessage*, creation order; resends move to the end
    uint32_t limit;                // 256
    uint16_t messageId;            // next message id, wraps
    ComValue segmentId;            // UI16, last segment id given out
    LinkedList devices;            // owned vOduDevice*
    LinkedListNode* deviceCursor;  // where the round-robin poll continues; NULL: the upper layer next
    double serverTime;             // ms since 1970 from the last "UTC" service message
    uint64_t due;  // monotonic ms before which Work has nothing to age, resend, free or step; 0 next call
};

bool vOduTransport_ExpectsReply(uint32_t type);  // types 2, 3, 6, 8, 9, 11, 12

int vOduTransport_Initialize(vOduTransport* t);        // 0
int vOduTransport_InitializePtr(vOduTransport** out);  // 0, -1 no memory, -2 init
void vOduTransport_Dispose(vOduTransport* t);          // frees devices and messages without events
void vOduTransport_DisposePtr(vOduTransport** t);

int vOduTransport_GetMaxSize(void* t, ComMessage* message);  // the lower hook's, else 500
uint16_t vOduTransport_GetNextMessageID(vOduTransport* t);
void vOduTransport_GetNextSegmentID(vOduTransport* t, ComValue* id);  // the first is UI16(1)

// bodySize > 0 fixed, < 0 growable, 0 none: 0, 1 queue full, -1 no message, -2 cannot list
int vOduTransport_CreateMessage(vOduTransport* t, ComMessage_Type type, int32_t bodySize, ComMessage** out);
// 0, -2 not a Request/SegmentRequest/ServiceRequest, 1 queue full, -1 no message, -3 cannot list
int vOduTransport_CreateReponseMessage(vOduTransport* t, int32_t bodySize, const ComMessage* request, ComMessage** out);
int vOduTransport_CopyMessage(vOduTransport* t, const ComMessage* message, ComMessage** out);  // 0, -1
int vOduTransport_SendMessage(vOduTransport* t, ComMessage* message, uint64_t timeout,
                              int32_t retries);  // 0, 1 not INIT
void vOduTransport_DestroyMessage(vOduTransport* t, ComMessage* message);
int vOduTransport_GetRequestMessage(vOduTransport* t, const ComMessage* answer, ComMessage** out);  // 0, 1 none
void vOduTransport_RemoveCallbacks(vOduTransport* t, void* user);

int vOduTransport_NextMessage(void* t, ComMessage* out, uint64_t now);  // 1 out filled, 0 nothing
// 1 consumed, 0 an answer matching nothing, -3 taken by nobody
int vOduTransport_MessageReceived(void* t, ComMessage* message, uint64_t now);
// The aging step. An idle transport returns at once until its due time: every
// operation here that changes the queue or the devices brings that time
// forward, and so must anyone who changes a queued message or a device's
// segment transfers another way (vOduTransport_Wake).
void vOduTransport_Work(vOduTransport* t, uint64_t now);
void vOduTransport_Wake(vOduTransport* t);  // the next Work walks the queue and the devices

// 0, -1 device not made, -2 cannot list
int vOduTransport_CreateDevice(vOduTransport* t, const ComValue* deviceId, const ComValue* networkId, vOduDevice** out);
int vOduTransport_GetDevice(vOduTransport* t, const ComValue* deviceId, const ComValue* networkId,
                            vOduDevice** out);                           // 0, 1
void vOduTransport_RemoveDevice(vOduTransport* t, vOduDevice** device);  // freed by the next Work
