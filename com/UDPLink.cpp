#include "com/UDPLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "Libs/ByteOrder.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/MD5.h"
#include "com/vOduLink.h"
#include "core/StateMachineWorker.h"

static_assert(UDPLINK_RECEIVE_SIZE == vOduLink_HEADER_SIZE + ComMessage_MAX_SIZE + 2);

namespace {

// What tells the two links apart.
struct Kind {
    const char* name;  // the task's name and the prefix of the log lines
    bool multicast;
    bool logStates;  // the broadcast link logs entering the idle and connect states
    uint64_t pause;  // ms between an error and the next attempt
};
constexpr Kind kBroadcast{"UDPBroadcast", false, true, 1000};
constexpr Kind kMulticast{"UDPMulticast", true, false, 4000};

constexpr const char* kFrameErrors[] = {
    "Read size error (%i)!\r\n", "Preamble error!\r\n", "CRC_HEADER ERROR!\r\n",
    "Size error!\r\n",           "CRC_BODY ERROR!\r\n",
};

sockaddr_in Address(in_addr_t ipv4, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = ipv4;
    return address;
}

void CloseSocket(int32_t& fd)
{
    if (fd < 0)
        return;
    StateMachineWorker_Unwatch(fd);
    shutdown(fd, SHUT_RDWR);
    close(fd);
    fd = -1;
}

int SetOption(int fd, int option)
{
    const int one = 1;
    return setsockopt(fd, SOL_SOCKET, option, &one, sizeof one);
}

// Records the failed step for the error state, which logs it and pauses.
void Fail(UDPLink* link, int32_t step)
{
    link->errorStep = step;
    link->errorNumber = errno;
    link->state = UDPLink_State_Error;
}

void OpenInput(UDPLink* link, const Kind& k)
{
    link->inputFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (link->inputFd < 0)
        return Fail(link, UDPLink_Error_InputSocket);
    if (SetOption(link->inputFd, k.multicast ? SO_REUSEADDR : SO_BROADCAST) != 0)
        return Fail(link, UDPLink_Error_InputOption);
    if (bind(link->inputFd, (const sockaddr*)&link->inputAddress, link->inputAddressLength) != 0)
        return Fail(link, UDPLink_Error_Bind);
    if (k.multicast) {
        ip_mreq membership{};
        membership.imr_multiaddr = link->outputAddress.sin_addr;  // the group
        membership.imr_interface.s_addr = htonl(INADDR_ANY);
        if (setsockopt(link->inputFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
            return Fail(link, UDPLink_Error_Join);
    }
    StateMachineWorker_Watch(link->inputFd, StateMachineWorker_READ);  // received from only once a datagram came
    link->state = UDPLink_State_ConnectOutput;
}

void OpenOutput(UDPLink* link, const Kind& k)
{
    link->outputFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (link->outputFd < 0)
        return Fail(link, UDPLink_Error_OutputSocket);
    if (k.multicast)
        SetOption(link->outputFd, SO_REUSEADDR);  // its result was never examined
    else if (SetOption(link->outputFd, SO_BROADCAST) != 0)
        return Fail(link, UDPLink_Error_OutputSocket);
    link->state = UDPLink_State_Receive;
}

void HandlePacket(UDPLink* link, const Kind& k, uint8_t* body, int length, uint64_t now)
{
    ComMessage message;
    ComMessage_Clear(&message);
    Buffer_Set(&message.buffer, body, (uint32_t)length);
    Buffer_ForwardWrite(&message.buffer, (uint32_t)length);
    Buffer_ResetRead(&message.buffer);
    if (!link->m_FuncOut.received)
        return;
    const int r = link->m_FuncOut.received(link->m_FuncOut.user, &message, now);
    if (r < 0)
        wrintf("%s_HandlePacket->m_FuncOut.received: %i\r\n", k.name, r);
}

void Receive(UDPLink* link, const Kind& k, uint64_t now)
{
    if (!(StateMachineWorker_Ready(link->inputFd) & StateMachineWorker_READ))
        return;
    uint8_t data[UDPLINK_RECEIVE_SIZE];
    // MSG_TRUNC gives the datagram's real size: a longer one fails the size
    // check instead of passing as its first 507 bytes.
    const ssize_t n = recv(link->inputFd, data, sizeof data, MSG_TRUNC);
    if (n < 0) {
        if (errno == EAGAIN)
            StateMachineWorker_Drained(link->inputFd, StateMachineWorker_READ);
        else
            wrintf("RX: %i\r\n", (int)n);
        return;
    }
    if (n == 0 && !k.multicast)
        return;
    const int length = UDPLink_CheckFrame(data, (int)n);
    if (length < 0) {
        wrintf(UDPLink_FrameError(length), (int)n);
        return;
    }
    HandlePacket(link, k, data + vOduLink_HEADER_SIZE, length, now);
}

// At most one message from the upper layer, framed in place and sent once.
void Send(UDPLink* link, const Kind& k, uint64_t now)
{
    if (!link->m_FuncOut.next)
        return;
    vOduLink_Buffer frame{};
    vOduLink_ResetBuffer(&frame);
    ComMessage message;
    ComMessage_Clear(&message);
    Buffer_Set(&message.buffer, frame.frame + vOduLink_HEADER_SIZE, ComMessage_MAX_SIZE);
    message.proto = ComMessage_ProtoType_VODU;
    if (link->m_FuncOut.next(link->m_FuncOut.user, &message, now) != 1)
        return;
    frame.size = (uint16_t)Buffer_GetWriteAddress(&message.buffer);
    vOduLink_PrepareBuffer(&frame, UDPLINK_PREAMBLE);
    if (!frame.ready)
        return;
    const ssize_t sent = sendto(link->outputFd, frame.frame, frame.size, 0, (const sockaddr*)&link->outputAddress,
                                link->outputAddressLength);
    if (sent < 0 && errno == EAGAIN)
        return;  // dropped: links never resend
    if (sent < 0) {
        link->errorNumber = errno;
        wrintf("%s TX: %i\r\n", k.name, (int)sent);
    }
    if (sent < frame.size)
        link->state = UDPLink_State_Error;
}

void Work(UDPLink* link, const Kind& k, uint64_t now)
{
    switch (link->state) {
    case UDPLink_State_Idle:
        if (k.logStates)
            wrintf("%s_State_Idle\r\n", k.name);
        link->state = UDPLink_State_ConnectInput;
        break;
    case UDPLink_State_ConnectInput:
        if (k.logStates)
            wrintf("%s_State_ConnectInput\r\n", k.name);
        if (link->inputFd >= 0)
            link->state = UDPLink_State_Close;
        else
            OpenInput(link, k);
        break;
    case UDPLink_State_ConnectOutput:
        if (k.logStates)
            wrintf("%s_State_ConnectOutput\r\n", k.name);
        if (link->outputFd >= 0)
            link->state = UDPLink_State_Close;
        else
            OpenOutput(link, k);
        break;
    case UDPLink_State_Receive:
        Receive(link, k, now);
        link->state = UDPLink_State_Send;
        break;
    case UDPLink_State_Send:
        Send(link, k, now);
        if (link->state != UDPLink_State_Error)
            link->state = UDPLink_State_Receive;
        break;
    case UDPLink_State_Error:
        wrintf("%s_State_Error: %i (%s)\r\n", k.name, link->errorStep, strerror(link->errorNumber));
        link->waitUntil = now + k.pause;
        link->state = UDPLink_State_Wait;
        break;
    case UDPLink_State_Wait:
        if (now >= link->waitUntil)
            link->state = UDPLink_State_Close;
        break;
    case UDPLink_State_Close:
        CloseSocket(link->inputFd);
        CloseSocket(link->outputFd);
        link->state = UDPLink_State_Idle;
        break;
    default: link->state = UDPLink_State_Error; break;
    }
}

int Initialize(UDPLink* link, const Kind& k, const char* text, uint16_t port, StateMachineTask_Function task)
{
    wrintf("%s_Initialize(%s:%u);\r\n", k.name, text ? text : "", port);
    memset(link, 0, sizeof *link);
    if (wString_Initialize(&link->host, 16) != 0)
        return -1;
    in_addr group{};
    if (wString_Set(&link->host, text) != 0 || (k.multicast && (!text || inet_aton(text, &group) == 0))) {
        wString_Dispose(&link->host);
        return -1;
    }
    link->port = port;
    link->inputFd = link->outputFd = -1;
    link->inputAddress = Address(k.multicast ? htonl(INADDR_ANY) : htonl(INADDR_BROADCAST), port);
    link->outputAddress = Address(k.multicast ? group.s_addr : htonl(INADDR_BROADCAST), port);
    link->inputAddressLength = link->outputAddressLength = sizeof(sockaddr_in);
    ComMessage_FuncOut_Clear(&link->m_FuncOut);
    ComMessage_FuncIn_Clear(&link->m_FuncIn);
    link->task = StateMachineWorker_CreateTask(link, task, k.name, "");
    link->state = UDPLink_State_Idle;
    return 0;
}

void Dispose(UDPLink* link, const Kind& k)
{
    wrintf("%s_Dispose();\r\n", k.name);
    CloseSocket(link->inputFd);
    CloseSocket(link->outputFd);
    if (link->task)
        StateMachineWorker_DeleteTask(link->task);
    link->task = nullptr;
    wString_Dispose(&link->host);
}

int GetMaxSize(void* link, ComMessage* message)
{
    const ComMessage_FuncIn& lower = static_cast<UDPLink*>(link)->m_FuncIn;
    return lower.GetMaxSize ? lower.GetMaxSize(lower.user, message) : UDPLINK_DEFAULT_MAX_SIZE;
}

}  // namespace

int UDPLink_CheckFrame(const uint8_t* data, int size)
{
    if (size < vOduLink_HEADER_SIZE)
        return -1;
    if (data[0] != UDPLINK_PREAMBLE)
        return -2;
    if (crc16(vOduLink_CRC_SEED, data, 3) != ByteOrder_Load<uint16_t>(data + 3))
        return -3;
    const int length = ByteOrder_Load<uint16_t>(data + 1);
    if (length > (int)ComMessage_MAX_SIZE || size != vOduLink_HEADER_SIZE + length + (length ? 2 : 0))
        return -4;
    const uint8_t* body = data + vOduLink_HEADER_SIZE;
    if (length && crc16(vOduLink_CRC_SEED, body, length) != ByteOrder_Load<uint16_t>(body + length))
        return -5;
    return length;
}

const char* UDPLink_FrameError(int code) { return code <= -1 && code >= -5 ? kFrameErrors[-code - 1] : nullptr; }

// ---- Broadcast ----------------------------------------------------------------

int UDPBroadcast_InitializePtr(const char* host, uint16_t port, UDPBroadcast** out)
{
    // Its set-up fails only for want of memory (a multicast one also on a bad group): -1 as well.
    return HeapRecord_InitializePtr(out, {.failed = -1}, UDPBroadcast_Initialize, host, port);
}

int UDPBroadcast_Initialize(UDPBroadcast* link, const char* host, uint16_t port)
{
    return Initialize(link, kBroadcast, host, port, UDPBroadcast_WorkTask);
}

int UDPBroadcast_GetMaxSize(void* link, ComMessage* message) { return GetMaxSize(link, message); }
void UDPBroadcast_WorkTask(StateMachineTask* task, uint64_t now)
{
    UDPBroadcast_Work((UDPBroadcast*)task->context, now);
}
void UDPBroadcast_Work(UDPBroadcast* link, uint64_t now) { Work(link, kBroadcast, now); }

void UDPBroadcast_HandlePacket(UDPBroadcast* link, uint8_t* body, int length, uint64_t now)
{
    HandlePacket(link, kBroadcast, body, length, now);
}

void UDPBroadcast_Dispose(UDPBroadcast* link) { Dispose(link, kBroadcast); }
void UDPBroadcast_DisposePtr(UDPBroadcast** link) { HeapRecord_DisposePtr(link, UDPBroadcast_Dispose); }

// ---- Multicast ----------------------------------------------------------------

int UDPMulticast_InitializePtr(const char* group, uint16_t port, UDPMulticast** out)
{
    wrintf("UDPMulticast_Initialize(%s:%u);\r\n", group ? group : "", port);  // logged again by Initialize
    return HeapRecord_InitializePtr(out, {.log = "UDPMulticast_Initialize: %i\r\n"}, UDPMulticast_Initialize, group,
                                    port);
}

int UDPMulticast_Initialize(UDPMulticast* link, const char* group, uint16_t port)
{
    return Initialize(link, kMulticast, group, port, UDPMulticast_WorkTask);
}

int UDPMulticast_GetMaxSize(void* link, ComMessage* message) { return GetMaxSize(link, message); }
void UDPMulticast_WorkTask(StateMachineTask* task, uint64_t now)
{
    UDPMulticast_Work((UDPMulticast*)task->context, now);
}
void UDPMulticast_Work(UDPMulticast* link, uint64_t now) { Work(link, kMulticast, now); }

void UDPMulticast_HandlePacket(UDPMulticast* link, uint8_t* body, int length, uint64_t now)
{
    HandlePacket(link, kMulticast, body, length, now);
}

void UDPMulticast_Dispose(UDPMulticast* link) { Dispose(link, kMulticast); }
void UDPMulticast_DisposePtr(UDPMulticast** link) { HeapRecord_DisposePtr(link, UDPMulticast_Dispose); }
