#pragma once
// BACnet MS/TP node on a serial line. The caller owns the MSTP record and
// sets it up in place; it holds the framing (MSTPFraming.h), the token-passing
// master and the automatic addressing, and allocates nothing.
//
// Design: the owner calls MSTP_Work from its task; each call either reads
// (MSTPFraming_Receive) or runs one master step, and time comes from the
// monotonic clock (silence = now - the framing's last activity). Frames for
// this station reach the owner through the frame-received callback or as
// ComMessage records through funcOut.received; while the master holds the
// token it asks the next-frame callback or funcOut.next for data to send.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "devices/MSTPFraming.h"

enum MSTP_State : int32_t {
    MSTP_State_Idle = 0,
    MSTP_State_Connect = 1,
    MSTP_State_Read = 2,
    MSTP_State_Write = 3,
    MSTP_State_Restart = 4,  // set by the owner: back to Idle
    MSTP_State_Close = 5,    // set by the owner: closes the link, then Closed
    MSTP_State_Closed = 6,
};
inline constexpr const char* MSTP_State_STR[] = {
    "MSTP_State_Idle",
    "MSTP_State_Connect",
    "MSTP_State_Read",
    "MSTP_State_Write",
};
static_assert(sizeof(MSTP_State_STR) / sizeof(MSTP_State_STR[0]) == 4);

enum MSTPMaster_State : int32_t {
    MSTPMaster_State_Idle = 0,
    MSTPMaster_State_UseToken = 1,
    MSTPMaster_State_NoToken = 2,
    MSTPMaster_State_AnswerDataRequest = 3,
    MSTPMaster_State_DoneWithToken = 4,
    MSTPMaster_State_WaitForReply = 5,
    MSTPMaster_State_PollForMaster = 6,
    MSTPMaster_State_PassToken = 7,
    MSTPMaster_State_None = 8,
};
inline constexpr const char* MSTPMaster_State_STR[] = {
    "MSTPMaster_State_Idle",          "MSTPMaster_State_UseToken",
    "MSTPMaster_State_NoToken",       "MSTPMaster_State_AnswerDataRequest",
    "MSTPMaster_State_DoneWithToken", "MSTPMaster_State_WaitForReply",
    "MSTPMaster_State_PollForMaster", "MSTPMaster_State_PassToken",
    "MSTPMaster_State_None",
};
static_assert(sizeof(MSTPMaster_State_STR) / sizeof(MSTPMaster_State_STR[0]) == 9);

// Protocol parameters (names as in the standard).
constexpr uint64_t MSTP_Tno_token = 500;
constexpr uint64_t MSTP_Tslot = 10;
constexpr uint64_t MSTP_Tusage_timeout = 100;
constexpr uint64_t MSTP_Treply_timeout = 255;
constexpr int32_t MSTP_Npoll = 500;
constexpr int32_t MSTP_Nretry_token = 1;
constexpr int32_t MSTP_Nmin_octets = 4;
constexpr uint8_t MSTP_Nmax_master = 127;

struct MSTPMaster {
    MSTP* node;
    MSTPFraming* framing;
    int32_t state;          // MSTPMaster_State
    int32_t previousState;  // state of the last MSTPMaster_Work
    uint8_t TS;             // this station
    uint8_t NS;             // next station (the token goes there)
    uint8_t PS;             // poll station
    uint8_t soleMaster;     // 1 when no other master answered the polls
    int32_t tokenCount;     // tokens passed since the last maintenance poll
    int32_t retryCount;
    int32_t frameCount;  // data frames sent in this token turn
    uint8_t maxMaster;   // highest master address, 127
};

// (node, received frame, reply to fill, user): 2 sends the reply
typedef int (*MSTP_FrameReceivedCallback)(MSTP* node, MSTPFrame* frame, MSTPFrame* reply, void* user);
// (node, frame to fill, user): 0 nothing, 1 send it, 2 send it and wait for the reply
typedef int (*MSTP_NextFrameCallback)(MSTP* node, MSTPFrame* frame, void* user);

struct MSTP {
    int32_t state;    // MSTP_State
    uint8_t station;  // own address; 255 picks one automatically
    uint8_t debug;    // prints every frame; master whatever the address
    MSTP_FrameReceivedCallback frameReceived;
    MSTP_NextFrameCallback nextFrame;
    void* user;                  // for both callbacks
    ComMessage_FuncOut funcOut;  // the owner: user, next and received
    ComMessage_FuncIn funcIn;    // cleared, not used
    struct {
        void* handle;
        int (*connect)(void* handle);
        MSTPFraming_Read read;
        MSTPFraming_Write write;
        void (*close)(void* handle);
    } link;  // the serial line, filled by the owner
    MSTPFraming framing;
    MSTPMaster master;
    uint8_t hasMaster;  // the master was set up
    struct {
        uint8_t active;
        uint8_t counter;  // Poll For Master frames seen while confirming
        uint8_t confirmed;
        uint8_t soleAtConfirmation;
        uint64_t backoff;  // monotonic ms deadline, 0 none
    } dynamic;             // automatic addressing
    MSTPFrame rxFrame;     // filled by MSTP_GetRXFrame
};

int MSTP_Initialize(MSTP* node, uint8_t station, uint8_t debug, MSTP_FrameReceivedCallback frameReceived,
                    MSTP_NextFrameCallback nextFrame, void* user);  // 0
void MSTP_Work(MSTP* node, uint64_t now);
MSTPFrame* MSTP_GetRXFrame(MSTP* node);  // the ready frame (it stays ready), or NULL
void MSTP_ResetRXFrame(MSTP* node);
int MSTP_FrameReceived(MSTP* node, MSTPFrame* frame, MSTPFrame* reply);  // the callback's result, else 1
int MSTP_NextFrame(MSTP* node, MSTPFrame* frame);                        // 0 nothing, 1 send, 2 send and wait
int MSTP_SendFrame(MSTP* node, MSTPFrame* frame);                        // 1 no write function, else Transmit's
void MSTP_DynamicWork(MSTP* node, MSTPFrame* frame, uint8_t received, uint64_t now);
void MSTP_Dispose(MSTP* node);

int MSTPMaster_Initialize(MSTPMaster* master, MSTP* node, uint8_t station);  // 0
int MSTPMaster_Work(MSTPMaster* master, uint64_t now);                       // 0
void MSTPMaster_Dispose(MSTPMaster* master);
