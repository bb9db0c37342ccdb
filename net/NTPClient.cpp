#include "net/NTPClient.h"

#include <cstring>

#include "Libs/ByteOrder.h"
#include "Libs/Console.h"
#include "Libs/Encryption/KRX_RSA.h"
#include "Libs/HeapRecord.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "net/UDPClient.h"

NTPClient* g_NTPClient = nullptr;

namespace {

constexpr uint8_t kRequestByte0 = 0x1B;  // leap 0, version 3, mode 3 (client)
constexpr int kReceiveSize = 128;        // room for a reply with extension fields; the first 48 bytes count

void Free(NTPClient* client)
{
    if (client->task)
        StateMachineWorker_DeleteTask(client->task);
    UDPClient_DisposePtr(&client->transport);
    WAllocator_Free(client);
}

// The query's one callback; the client finishes next pass unless the callback disposed it.
void Answer(NTPClient* client, uint64_t now, int failed, uint64_t unix_ms)
{
    if (client->callback)
        client->callback(client, now, failed, client->user, unix_ms);
    if (client->state != NTPClient_State_Free)
        client->state = NTPClient_State_Finishing;
}

}  // namespace

int NTPClient_IsValidReply(const uint8_t* reply, int size, const uint8_t origin[8])
{
    if (size < NTPCLIENT_PACKET_SIZE)
        return 0;
    const int leap = reply[0] >> 6, mode = reply[0] & 7, stratum = reply[1];
    static const uint8_t zero[8] = {};
    return mode == 4 && stratum >= 1 && stratum <= 15 && leap != 3 && memcmp(reply + 24, origin, 8) == 0 &&
           memcmp(reply + 40, zero, 8) != 0;
}

int NTPClient_InitializeGlobal()
{
    if (g_NTPClient)
        return 1;
    return NTPClient_InitializePtr(&g_NTPClient) == 0 ? 0 : -1;
}

int NTPClient_InitializePtr(NTPClient** out)
{
    // No transport, no task, idle, zeroed packet: the zeroed record is a set-up client.
    return HeapRecord_InitializePtr(out, {.zeroed = true}, [](NTPClient*) {});
}

int NTPClient_Get(NTPClient* client, void* user, NTPClient_Callback callback)
{
    if (!client)
        client = g_NTPClient;
    if (!client)
        return -1;
    if (client->state != NTPClient_State_Idle)
        return 1;
    const char* host = VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_TIME);
    if (!*host || UDPClient_InitializePtr(host, NTPCLIENT_PORT, &client->transport) != 0)
        return -1;
    if (!client->task)
        client->task = StateMachineWorker_CreateTask(client, NTPClient_Work, "NTPClient", "");
    if (!client->task) {
        UDPClient_DisposePtr(&client->transport);
        return -3;
    }
    client->user = user;
    client->callback = callback;
    client->deadline = SystemMonotonicMS(nullptr) + NTPCLIENT_CONNECT_TIMEOUT_MS;
    client->state = NTPClient_State_Connecting;
    return 0;
}

void NTPClient_Work(StateMachineTask* task, uint64_t now)
{
    auto* client = static_cast<NTPClient*>(task->context);
    switch (client->state) {
    case NTPClient_State_Connecting:
        switch (UDPClient_Connect(client->transport)) {
        case ComCarrier_State_Connected: client->state = NTPClient_State_Sending; break;
        case ComCarrier_State_Failed: Answer(client, now, 1, 0); return;
        }
        break;
    case NTPClient_State_Sending:
        memset(client->packet, 0, sizeof client->packet);
        client->packet[0] = kRequestByte0;
        // A random transmit timestamp that the server echoes as the originate
        // timestamp: an answer that does not carry it was not sent for us.
        s_read_KRX_ChosenRandomFunc(client->origin, sizeof client->origin);
        memcpy(client->packet + 40, client->origin, sizeof client->origin);
        if (UDPClient_Write(client->transport, client->packet, NTPCLIENT_PACKET_SIZE) == NTPCLIENT_PACKET_SIZE) {
            client->state = NTPClient_State_Waiting;
            client->deadline = now + NTPCLIENT_REPLY_TIMEOUT_MS;
            return;
        }
        break;
    case NTPClient_State_Waiting: {
        uint8_t reply[kReceiveSize];
        const int n = UDPClient_Read(client->transport, reply, sizeof reply);
        if (NTPClient_IsValidReply(reply, n, client->origin)) {
            memcpy(client->packet, reply, NTPCLIENT_PACKET_SIZE);
            Answer(client, now, 0, NTPClient_ToUnixMS(ByteOrder_Load<uint32_t>(reply + 40)));
            return;
        }
        break;
    }
    case NTPClient_State_Finishing:
        UDPClient_DisposePtr(&client->transport);
        StateMachineWorker_DeleteTask(task);
        client->task = nullptr;
        client->user = nullptr;
        client->callback = nullptr;
        client->state = NTPClient_State_Idle;
        return;
    case NTPClient_State_Free:
        wrintf("NTPClient_Internal_Dispose\r\n");
        Free(client);
        return;
    default: return;
    }
    if (now >= client->deadline) {
        wrintf("NTPClient: no valid reply (state %u)\r\n", client->state);
        Answer(client, now, 1, 0);
    }
}

void NTPClient_Dispose(NTPClient* client)
{
    if (!client)
        return;
    if (client->task)
        client->state = NTPClient_State_Free;  // the running task frees it
    else
        Free(client);
}

void NTPClient_DisposePtr(NTPClient** client) { HeapRecord_ReleasePtr(client, NTPClient_Dispose); }

// At shutdown no task runs again to free a client that is still asking: free it here.
void NTPClient_DisposeGlobal()
{
    NTPClient* client = g_NTPClient;
    g_NTPClient = nullptr;
    if (client)
        Free(client);
}

void NTPClient_SetSystemClock(NTPClient* client, uint64_t now, int failed, void* user, uint64_t unix_ms)
{
    if (failed)
        return;
    wrintf("NTPClient: SetSystemTimeMS(%llu): %i\r\n", (unsigned long long)unix_ms, SetSystemTimeMS(&unix_ms));
}
