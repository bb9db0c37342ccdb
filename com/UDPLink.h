#pragma once
// UDP message links under a vOdu stack: UDPBroadcast on the limited broadcast
// address, UDPMulticast on a group, one port each, one vOdu link frame per
// datagram. The owner sets the upper hooks (m_FuncOut): the link pulls messages
// through next and lends each received body to received for that call only.
// A link owns its two sockets and its task; DisposePtr frees the record.
#include <cstdint>
#include <netinet/in.h>

#include "Libs/ComMessage.h"
#include "Libs/wString.h"

struct StateMachineTask;

constexpr int UDPLINK_RECEIVE_SIZE = 507;      // the longest frame: 5 + 500 + 2
constexpr int UDPLINK_DEFAULT_MAX_SIZE = 200;  // largest message when no lower layer says otherwise
constexpr uint8_t UDPLINK_PREAMBLE = 0xFF;

// Link states; each Work call performs one.
enum UDPLink_State : int32_t {
    UDPLink_State_Idle = 1,
    UDPLink_State_ConnectInput = 2,
    UDPLink_State_ConnectOutput = 3,
    UDPLink_State_Receive = 4,
    UDPLink_State_Send = 5,
    UDPLink_State_Error = 6,
    UDPLink_State_Wait = 7,
    UDPLink_State_Close = 8,
};

// The step that failed last (UDPLink.errorStep).
enum UDPLink_ErrorStep : int32_t {
    UDPLink_Error_OutputSocket = 1,  // creating the sending socket or (broadcast) its SO_BROADCAST
    UDPLink_Error_Join = 3,          // joining the multicast group
    UDPLink_Error_Bind = 4,          // binding the receiving socket
    UDPLink_Error_InputOption = 5,   // SO_BROADCAST (broadcast) or SO_REUSEADDR (multicast)
    UDPLink_Error_InputSocket = 6,   // creating the receiving socket
};

// Both links are this record; the group text of a multicast link is its host.
struct UDPLink {
    StateMachineTask* task;        // "UDPBroadcast" or "UDPMulticast", the link as context
    int32_t state;                 // UDPLink_State; anything else goes to the error state
    wString host;                  // broadcast: the host text (only logged); multicast: the group text
    uint16_t port;                 // receiving and sending port
    uint64_t waitUntil;            // monotonic ms, end of the pause after an error
    int32_t inputFd;               // receiving socket, -1 closed
    sockaddr_in inputAddress;      // what the receiving socket is bound to
    uint32_t inputAddressLength;   // 16
    int32_t outputFd;              // sending socket, -1 closed
    sockaddr_in outputAddress;     // where datagrams go
    uint32_t outputAddressLength;  // 16
    ComMessage_FuncOut m_FuncOut;  // the upper layer: next-message and message-received callbacks
    ComMessage_FuncIn m_FuncIn;    // consulted by GetMaxSize; nothing below the link fills it
    int32_t errorStep;             // UDPLink_ErrorStep of the last failure, 0 none
    int32_t errorNumber;           // errno of that failure
};

// Checks one received datagram of size bytes, of which data holds at least
// min(size, UDPLINK_RECEIVE_SIZE). The body length L (0..500), body at data + 5;
// -1 1 to 4 bytes (or none), -2 preamble, -3 header check, -4 size does not
// match L, -5 body check.
int UDPLink_CheckFrame(const uint8_t* data, int size);
// The console line for a CheckFrame failure code (with a %i for the size), NULL otherwise.
const char* UDPLink_FrameError(int code);

struct UDPBroadcast : UDPLink {};
struct UDPMulticast : UDPLink {};

// Broadcast link on port: 0, -1 no memory. host is only logged.
int UDPBroadcast_InitializePtr(const char* host, uint16_t port, UDPBroadcast** out);
int UDPBroadcast_Initialize(UDPBroadcast* link, const char* host, uint16_t port);  // 0, -1 no memory
int UDPBroadcast_GetMaxSize(void* link, ComMessage* message);                      // the lower hook's answer, else 200
void UDPBroadcast_WorkTask(StateMachineTask* task, uint64_t now);
void UDPBroadcast_Work(UDPBroadcast* link, uint64_t now);  // one state step
void UDPBroadcast_HandlePacket(UDPBroadcast* link, uint8_t* body, int length, uint64_t now);
void UDPBroadcast_Dispose(UDPBroadcast* link);  // closes the sockets, deletes the task
void UDPBroadcast_DisposePtr(UDPBroadcast** link);

// Multicast link to group (dotted IPv4) on port: 0, -1 no memory, -2 not an IPv4 group.
int UDPMulticast_InitializePtr(const char* group, uint16_t port, UDPMulticast** out);
int UDPMulticast_Initialize(UDPMulticast* link, const char* group, uint16_t port);  // 0, -1 no memory or bad group
int UDPMulticast_GetMaxSize(void* link, ComMessage* message);
void UDPMulticast_WorkTask(StateMachineTask* task, uint64_t now);
void UDPMulticast_Work(UDPMulticast* link, uint64_t now);
void UDPMulticast_HandlePacket(UDPMulticast* link, uint8_t* body, int length, uint64_t now);
void UDPMulticast_Dispose(UDPMulticast* link);
void UDPMulticast_DisposePtr(UDPMulticast** link);
