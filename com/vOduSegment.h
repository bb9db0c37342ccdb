#pragma once
// Segmented transfer: a message too large for one frame goes between two
// devices as an announcement, chunks (one in flight, each acknowledged with the
// bytes written) and a confirmation, all SegmentRequests answered by
// SegmentResponses. The sending device runs a vOduSegmentSender that holds the
// carried message (it stays in the transport queue, SEGMENTED) and hands it
// back at the end; the receiving device runs a vOduSegmentReceiver per
// transfer that rebuilds the message and delivers it through its transport as
// if it had arrived whole, once every byte of it has arrived, whatever the
// order of the chunks (a confirmation that finds a hole is answered 3). The device owns both and frees them in state
// Dispose. Everything a peer declares (total, offsets, time-out, how many
// transfers) is bounded before anything is allocated or kept for it.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"

struct vOduDevice;

enum vOduSegmentSender_State : uint32_t {
    vOduSegmentSender_State_Initiated = 0,
    vOduSegmentSender_State_Request = 1,
    vOduSegmentSender_State_Requesting = 2,
    vOduSegmentSender_State_Transfer = 3,
    vOduSegmentSender_State_Transfering = 4,
    vOduSegmentSender_State_Confirm = 5,
    vOduSegmentSender_State_Confirming = 6,
    vOduSegmentSender_State_Done = 7,
    vOduSegmentSender_State_Timeout = 8,
    vOduSegmentSender_State_Error = 9,
    vOduSegmentSender_State_Remove = 10,
    vOduSegmentSender_State_Dispose = 11,
};
inline constexpr const char* vOduSegmentSender_State_PRI[] = {
    "Initiated",  "Request", "Requesting", "Transfer", "Transfering", "Confirm",
    "Confirming", "Done",    "Timeout",    "Error",    "Remove",      "Dispose",
};
static_assert(sizeof(vOduSegmentSender_State_PRI) / sizeof(vOduSegmentSender_State_PRI[0]) == 12);

enum vOduSegmentSender_DeniedReason : uint32_t {
    vOduSegmentSender_DeniedReason_NoReason = 0,
    vOduSegmentSender_DeniedReason_OutOfMemory = 1,
    vOduSegmentSender_DeniedReason_TooLarge = 2,
    vOduSegmentSender_DeniedReason_UnSupported = 3,
};
inline constexpr const char* vOduSegmentSender_DeniedReason_PRI[] = {"NoReason", "OutOfMemory", "TooLarge",
                                                                     "UnSupported"};
static_assert(sizeof(vOduSegmentSender_DeniedReason_PRI) / sizeof(vOduSegmentSender_DeniedReason_PRI[0]) == 4);

enum vOduSegmentReceiver_State : uint32_t {
    vOduSegmentReceiver_State_CInitiated = 0,
    vOduSegmentReceiver_State_Requested = 1,
    vOduSegmentReceiver_State_Receiving = 2,
    vOduSegmentReceiver_State_Done = 3,
    vOduSegmentReceiver_State_Timeout = 4,
    vOduSegmentReceiver_State_Error = 5,
    vOduSegmentReceiver_State_Remove = 6,
    vOduSegmentReceiver_State_Dispose = 7,
};
inline constexpr const char* vOduSegmentReceiver_State_PRI[] = {
    "CInitiated", "Requested", "Receiving", "Done", "Timeout", "Error", "Remove", "Dispose",
};
static_assert(sizeof(vOduSegmentReceiver_State_PRI) / sizeof(vOduSegmentReceiver_State_PRI[0]) == 8);

// What a receiver accepts from peers (settings).
struct vOduSegment_Limits {
    uint32_t maxTotal;    // bytes of one rebuilt message: 1 MiB; beyond, code 5
    uint32_t perSource;   // transfers one source may have open: 8
    uint32_t perDevice;   // transfers one device keeps open: 64
    uint32_t maxTimeout;  // ms a receiver waits between messages: 120000
};
extern vOduSegment_Limits g_vOduSegment_Limits;

constexpr uint32_t vOduSegment_ANNOUNCE_BODY = 128;
constexpr uint32_t vOduSegment_RECEIVER_TIMEOUT_MS = 2000;
constexpr int vOduSegment_RUNS = 16;  // separate runs of arrived bytes a receiver keeps; a chunk needing more: code 3

// Bytes [start, end) of a rebuilt body that have arrived.
struct vOduSegmentRun {
    uint32_t start, end;
};

struct vOduSegmentSender {
    uint8_t waiting;  // own messages still in the transport queue
    vOduDevice* device;
    ComValue segmentId;   // UI16
    ComMessage* message;  // the carried message, SEGMENTED while held
    uint32_t state;       // vOduSegmentSender_State
    uint64_t nextAction;  // monotonic ms, 0 none
    uint64_t deadline;    // monotonic ms, 0 not yet set
    uint8_t failed;       // ended in Timeout or Error: handed back for removal
};

struct vOduSegmentReceiver {
    vOduDevice* device;
    ComMessage* rebuilt;                   // owned
    uint32_t state;                        // vOduSegmentReceiver_State
    uint64_t deadline;                     // monotonic ms, 0 not yet set
    uint32_t timeout;                      // ms, 2000 until the announcement sets it
    ComMessage* waitingRequest;            // the local Request a rebuilt Response answers, looked up again on use
    uint32_t received;                     // bytes arrived, in any order, each counted once
    uint8_t runs;                          // entries of run in use
    vOduSegmentRun run[vOduSegment_RUNS];  // the arrived bytes: sorted runs, apart from each other
};

int vOduSegmentSender_Initialize(vOduSegmentSender* sender, vOduDevice* device, const ComValue* segmentId,
                                 ComMessage* message);  // 0, -1 no segment id
int vOduSegmentSender_InitializePtr(vOduDevice* device, const ComValue* segmentId, ComMessage* message,
                                    vOduSegmentSender** out);  // 0, -1 no memory, -2 init
void vOduSegmentSender_Work(vOduSegmentSender* sender, uint64_t now);
int vOduSegmentSender_RequestCallback(void* sender, ComMessage_Event event, ComMessage* own, ComMessage* answer,
                                      uint64_t now);
int vOduSegmentSender_TransferCallback(void* sender, ComMessage_Event event, ComMessage* own, ComMessage* answer,
                                       uint64_t now);
int vOduSegmentSender_ConfirmCallback(void* sender, ComMessage_Event event, ComMessage* own, ComMessage* answer,
                                      uint64_t now);
void vOduSegmentSender_RemoveCallbacks(vOduSegmentSender* sender, void* user);
void vOduSegmentSender_Dispose(vOduSegmentSender* sender);
void vOduSegmentSender_DisposePtr(vOduSegmentSender** sender);

int vOduSegmentReceiver_Initialize(vOduSegmentReceiver* receiver, vOduDevice* device,
                                   const ComMessage* message);  // 0, -1 not an announcement
int vOduSegmentReceiver_InitializePtr(vOduDevice* device, const ComMessage* message,
                                      vOduSegmentReceiver** out);  // 0, -1 no memory, -2 not an announcement
// 1 handled, -2 the answer cannot be made, -3 it cannot be queued
int vOduSegmentReceiver_MessageReceived(vOduSegmentReceiver* receiver, ComMessage* message, uint64_t now);
void vOduSegmentReceiver_Work(vOduSegmentReceiver* receiver, uint64_t now);
void vOduSegmentReceiver_RemoveCallbacks(vOduSegmentReceiver* receiver, void* user);
void vOduSegmentReceiver_Dispose(vOduSegmentReceiver* receiver);
void vOduSegmentReceiver_DisposePtr(vOduSegmentReceiver** receiver);
