#pragma once
// NTPClient: a minimal SNTP client that asks the configured time server
// (config "endpoints"/"time", port 123; empty leaves it idle) for the time and
// hands the answer to a callback as Unix milliseconds. Each query runs as a
// short-lived task "NTPClient" with its own UDP transport; the client owns
// both. g_NTPClient is the global client the core creates at start-up.
#include <cstdint>

struct StateMachineTask;
struct UDPClient;
struct NTPClient;

constexpr uint16_t NTPCLIENT_PORT = 123;
constexpr int NTPCLIENT_PACKET_SIZE = 48;
constexpr uint64_t NTPCLIENT_REPLY_TIMEOUT_MS = 5000;     // request sent, no valid reply: the query fails
constexpr uint64_t NTPCLIENT_CONNECT_TIMEOUT_MS = 20000;  // name lookup and send (the resolver waits 10 s)
constexpr uint32_t NTPCLIENT_UNIX_OFFSET = 2085978496u;   // 2^32 - 2,208,988,800: NTP seconds to Unix, mod 2^32

// failed 1: no answer (unix_ms 0). The callback may dispose the client.
typedef void (*NTPClient_Callback)(NTPClient* client, uint64_t now, int failed, void* user, uint64_t unix_ms);

enum NTPClient_State : uint32_t {
    NTPClient_State_Idle = 0,
    NTPClient_State_Connecting = 1,
    NTPClient_State_Sending = 2,
    NTPClient_State_Waiting = 3,
    NTPClient_State_Finishing = 4,
    NTPClient_State_Free = 5,
};

struct NTPClient {
    UDPClient* transport;                   // exists during a query
    uint32_t state;                         // NTPClient_State
    StateMachineTask* task;                 // "NTPClient" while a query runs
    uint8_t packet[NTPCLIENT_PACKET_SIZE];  // request, then the accepted reply
    void* user;                             // handed back to the callback
    NTPClient_Callback callback;
    uint8_t origin[8];  // the request's random transmit timestamp; a reply must echo it
    uint64_t deadline;  // monotonic ms at which the running step gives up
};

extern NTPClient* g_NTPClient;

int NTPClient_InitializeGlobal();              // 0, 1 exists already, -1 failed
int NTPClient_InitializePtr(NTPClient** out);  // 0, -1 no memory
// Starts one query (client NULL: the global one): 0; 1 a query runs; -1 no
// time server configured, no client, or the transport cannot be created; -3 no task.
int NTPClient_Get(NTPClient* client, void* user, NTPClient_Callback callback);
void NTPClient_Work(StateMachineTask* task, uint64_t now);
// Freed by its task when a query runs, else at once.
void NTPClient_Dispose(NTPClient* client);
void NTPClient_DisposePtr(NTPClient** client);
void NTPClient_DisposeGlobal();

// The Unix ms of a transmit timestamp's seconds (right for 1970 to 2106 across the era wrap).
constexpr uint64_t NTPClient_ToUnixMS(uint32_t seconds)
{
    return (uint64_t)(uint32_t)(seconds + NTPCLIENT_UNIX_OFFSET) * 1000u;
}
// 1 when a reply of size bytes is one to take: at least 48 bytes, mode 4 (server),
// stratum 1 to 15, not unsynchronised, originate = origin, transmit not zero.
int NTPClient_IsValidReply(const uint8_t* reply, int size, const uint8_t origin[8]);
// A callback that sets the wall clock from an answer (SetSystemTimeMS, through the clock seam).
void NTPClient_SetSystemClock(NTPClient* client, uint64_t now, int failed, void* user, uint64_t unix_ms);
