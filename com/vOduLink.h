#pragma once
// vOdu link frame buffer: one frame of the vOdu link layer (kind, 16-bit body
// length, crc16 header check, body, crc16 body check; big-endian) with its
// send or receive bookkeeping. The UDP links keep one as a local variable and
// build each datagram in it; the owner holds the storage, nothing allocates.
#include <cstdint>

#include "Libs/ComMessage.h"

constexpr uint16_t vOduLink_HEADER_SIZE = 5;   // kind, length, header check; the body follows
constexpr uint16_t vOduLink_FRAME_SIZE = 509;  // frame storage: the longest frame (507) fits
constexpr uint16_t vOduLink_CRC_SEED = 0xFFFF;

// Kind byte of a frame.
constexpr uint8_t vOduLink_KIND_DATA = 0xFF;
constexpr uint8_t vOduLink_KIND_HEARTBEAT = 0xAA;
constexpr uint8_t vOduLink_KIND_RTS = 0xAB;
constexpr uint8_t vOduLink_KIND_DTR = 0xAC;

bool vOduLink_IsKind(uint8_t byte);  // one of the four kind bytes

struct vOduLink_Counters {
    uint32_t calls;     // read calls / write steps
    uint32_t bytes;     // bytes read / written
    uint32_t frames;    // data frames received / frames completely written
    uint32_t failures;  // check failures (receive direction)
};

struct vOduLink_Buffer {
    uint8_t enabled;                     // the direction works only while 1; written by the owner
    uint8_t ready;                       // a complete frame waits to be written
    uint8_t kind;                        // kind byte of the frame in storage
    uint8_t frame[vOduLink_FRAME_SIZE];  // the frame; body at vOduLink_HEADER_SIZE
    uint16_t cursor;                     // index of the next byte to store or to write
    uint16_t size;                       // body length before PrepareBuffer, frame length after
    vOduLink_Counters counters;          // running counts
    vOduLink_Counters lastSecond;        // the counts of the last full second
};

// Ready 0, kind 0, cursor and size 0; the enabled flag and the counters stay.
void vOduLink_ResetBuffer(vOduLink_Buffer* buffer);
// Frames the size body bytes placed at frame + 5: kind, length and header
// check in front, body check behind when size > 0; size becomes the frame
// length (5, or size + 7), cursor 0, ready 1. A body over ComMessage's 500
// bytes cannot be framed: the buffer is reset and stays not ready.
void vOduLink_PrepareBuffer(vOduLink_Buffer* buffer, uint8_t kind);

// ---------------------------------------------------------------------------
// vOduLink: the turn-taking framer. It carries vOdu link frames over a byte
// carrier given as separate callbacks (a serial line, a logic block's line)
// on which only one side may talk at a time once the peer asks for it: after
// the first RTS it receives it sends nothing but DTR answers and RTS asks
// until the peer allows one data frame with DTR. Both frame buffers live in
// the record; the carrier belongs to the owner. The layer above joins through
// funcOut and holds vOduLink_GetMaxSize.

constexpr uint64_t vOduLink_RX_TIMEOUT_MS = 6000;
constexpr uint64_t vOduLink_WINDOW_MS = 1000;  // send window, heartbeat interval and turn time
constexpr int vOduLink_READ_SIZE = 512;

enum vOduLink_ReadState : int32_t {
    vOduLink_ReadState_Idle = 0,
    vOduLink_ReadState_Preamble = 1,
    vOduLink_ReadState_Header = 2,
    vOduLink_ReadState_Body = 3,
    vOduLink_ReadState_Check = 4,
    vOduLink_ReadState_CheckFailed = 5,
    vOduLink_ReadState_Complete = 6,
};

struct vOduLink_ConnectionCallback {
    void* user;
    void (*function)(void* user, int event, uint64_t now);  // event 0 connected, 1 disconnected
};

struct vOduLink {
    uint8_t trace;                 // print the trace lines
    int32_t readState;             // vOduLink_ReadState
    void* handle;                  // the carrier's, passed to every callback
    int (*connect)(void* handle);  // NULL: connected from the start; 0 ok, 2 in progress, else failed
    int (*read)(void* handle, void* buffer, int size);
    int (*write)(void* handle, const void* data, int size);
    int (*disconnect)(void* handle);  // optional
    void (*flushRX)(void* handle);    // for the owner's use; the link never calls them
    void (*flushTX)(void* handle);
    ComMessage_FuncOut funcOut;  // the layer above
    ComMessage_FuncIn funcIn;    // a layer below, when the owner hooks one
    vOduLink_ConnectionCallback onConnection;
    int32_t maxBodySize;  // 500
    uint8_t connected;
    vOduLink_Buffer rx;
    vOduLink_Buffer tx;
    uint64_t receiveDeadline;  // connected: silence drops it then; else the next connect attempt
    uint64_t nextSend;         // end of the current send window
    uint8_t turnTaking;        // set by the first RTS received, for good
    uint8_t rtsPending;        // this side asked and waits for DTR
    uint8_t rtsReceived;       // the peer asked and waits for DTR
    uint8_t dtrReceived;       // the peer allowed this side one frame
    uint64_t turnDeadline;
    uint64_t statisticsTime;  // next copy of the counters; 1 after Initialize
};

int vOduLink_Initialize(vOduLink* link, void* handle, int (*connect)(void*), int (*read)(void*, void*, int),
                        int (*write)(void*, const void*, int), int (*disconnect)(void*));  // 0
int vOduLink_InitializePtr(void* handle, int (*connect)(void*), int (*read)(void*, void*, int),
                           int (*write)(void*, const void*, int), int (*disconnect)(void*),
                           vOduLink** out);                // 0, -1 no memory
int vOduLink_GetMaxSize(void* link, ComMessage* message);  // the lower layer's, else 500
void vOduLink_Work(vOduLink* link, uint64_t now);
// The first monotonic ms at which Work has something to do: now while
// connected (bytes may come at any time), else its next statistics second or
// connect attempt. Only Work changes that, so an owner may skip it until then.
uint64_t vOduLink_NextDue(const vOduLink* link, uint64_t now);
void vOduLink_ProcessRead(vOduLink* link, uint64_t now);
void vOduLink_ProcessWrite(vOduLink* link, uint64_t now);
void vOduLink_Dispose(vOduLink* link);
void vOduLink_DisposePtr(vOduLink** link);
