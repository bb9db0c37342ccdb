#pragma once
// DataLink: the stream framer of the vOdu stack. It cuts the byte stream of a
// carrier (TCP socket, serial port) into vOdu link frames and back, keeps the
// connection alive with heartbeats and drops a peer silent for 6 s. The
// carrier's handle belongs to the owner; both frames live inside the record,
// so nothing is allocated while the link runs. The layer above joins through
// funcOut (its next and received callbacks) and holds DataLink_GetMaxSize.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "net/ComCarrier.h"

constexpr uint16_t DataLink_FRAME_SIZE = 507;   // the longest frame: 5 + 500 + 2
constexpr uint16_t DataLink_WRITE_CHUNK = 200;  // bytes offered to a paced carrier per pass
constexpr uint16_t DataLink_BURST_SIZE = 8192;  // a stream carrier's run of whole frames, one write
constexpr uint64_t DataLink_RX_TIMEOUT_MS = 6000;
constexpr uint64_t DataLink_HEARTBEAT_MS = 2000;
constexpr uint64_t DataLink_RECONNECT_MS = 1000;
constexpr uint64_t DataLink_RETRY_MS = 100;

// The byte carrier (net/ComCarrier.h) in its stream-link form. connect: 0
// connected, 1 give up, 2 in progress, 3 failed; NULL needs no connecting.
// read and write: bytes moved, 0 or negative nothing. work and disconnect
// are optional. stream 0 (a serial line or any paced carrier): one frame at a
// time, at most 200 bytes a pass. stream 1 (a socket that takes what it can
// without waiting): each pass reads up to 8 KB and writes every frame the
// layer above has ready, up to 8 KB, in one call as soon as they are sealed;
// the bytes are the same.
// The stream link's one connect result beyond ComCarrier_State_*.
constexpr int DataLink_Connect_GiveUp = 1;

struct DataLink_Carrier {
    void* handle;
    int (*connect)(void* handle);
    int (*read)(void* handle, void* buffer, int size);
    int (*write)(void* handle, const void* data, int size);
    void (*work)(void* handle, uint64_t now);
    int (*disconnect)(void* handle);
    uint8_t stream;
};
DataLink_Carrier DataLink_CarrierOf(const ComCarrier& carrier);  // no work callback

enum DataLink_State : int32_t {
    DataLink_State_Idle = 0,
    DataLink_State_Connecting = 1,
    DataLink_State_Connected = 2,
    DataLink_State_NothingToDo = 3,
    DataLink_State_Disconnect = 4,
    DataLink_State_Disconnected = 5,
    DataLink_State_Timeout = 6,
    DataLink_State_Error = 7,
};
inline constexpr const char* DataLink_State_PRI[] = {
    "Idle", "Connecting", "Connected", "NothingToDo", "Disconnect", "Disconnected", "Timeout", "Error",
};
static_assert(sizeof(DataLink_State_PRI) / sizeof(DataLink_State_PRI[0]) == 8);

enum DataLink_ReadState : int32_t {
    DataLink_ReadState_Idle = 0,
    DataLink_ReadState_Preamble = 1,
    DataLink_ReadState_Header = 2,
    DataLink_ReadState_Body = 3,
    DataLink_ReadState_CRC = 4,
    DataLink_ReadState_CRCFailed = 5,
};
inline constexpr const char* DataLink_ReadState_PRI[] = {"Idle", "Preamble", "Header", "Body", "CRC", "CRCFailed"};
static_assert(sizeof(DataLink_ReadState_PRI) / sizeof(DataLink_ReadState_PRI[0]) == 6);

struct DataLink_Frame {
    uint8_t kind;                          // kind byte of the frame
    uint16_t length;                       // body length N
    uint8_t storage[DataLink_FRAME_SIZE];  // the whole frame
    ComMessage message;                    // proto VODU; its buffer is a view of storage
};

struct DataLink {
    DataLink_Carrier carrier;    // a copy; what the handle stands for is the owner's
    int32_t state;               // DataLink_State
    int32_t readState;           // DataLink_ReadState
    ComMessage_FuncOut funcOut;  // the layer above
    uint64_t waitUntil;          // monotonic ms; 0 not waiting
    uint64_t receiveDeadline;    // monotonic ms; 0 unset
    uint64_t heartbeatDeadline;  // monotonic ms from which an idle pass sends a heartbeat
    DataLink_Frame receive;
    DataLink_Frame send;
    uint8_t burst[DataLink_BURST_SIZE];  // stream carriers: sealed frames waiting to be written
    uint16_t burstSize;                  // bytes in burst
    uint16_t burstCursor;                // bytes of them written
};

int DataLink_Initialize(DataLink* link);                              // 0
int DataLink_InitializePtr(DataLink** out);                           // 0, -1 NULL out or no memory
int DataLink_Setup(DataLink* link, const DataLink_Carrier* carrier);  // 0, -1 link NULL
void DataLink_Work(DataLink* link, uint64_t now);
// The first monotonic ms at which Work steps: the end of a pause, else now.
// Only Work moves the link, so its owner may skip it until then.
uint64_t DataLink_NextDue(const DataLink* link, uint64_t now);
int DataLink_GetMaxSize(void* user, ComMessage* message);  // 500
void DataLink_Dispose(DataLink* link);
void DataLink_DisposePtr(DataLink** link);
const char* DataLink_StateToString(int32_t state);          // "Unknown" outside the table
const char* DataLink_ReadStateToString(int32_t readState);  // "Unknown" outside the table
// Kind and length 0, the message cleared (proto VODU) over the empty storage. The storage
// keeps its old bytes: every byte the link reads back it has written first.
void DataLink_ResetMessageBuffer(DataLink_Frame* frame);
