/*
 * Brings the authentication server up and takes it down, and keeps its list of served sessions and
 * the per-account counts of wrong codes and code mails. Initialization zeroes the record, runs
 * Prepare and, if that fails, passes the half-built record to Auth_Server_Dispose, so a new step
 * there needs a release that copes with a zero field. Once running, an event on the main session
 * delivers a spawned session, which becomes an instance in the server's list. The worker task
 * steps the instances and removes the finished ones. A missing main session or mail gateway is
 * logged but does not stop the start.
 */
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "Libs/Console.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "com/CloudClient.h"
#include "com/vOduSession.h"
#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "services/Auth_Server.h"
#include "services/Auth_Server_Instance.h"
#include "services/Auth_Server_Memory.h"

namespace {

// The main session, hooked and served by the server; none when the cloud network is missing.
void OpenSession(Auth_Server* s)
{
    ComValue function;
    ComValue_Clear(&function);
    ComValue_SetString(&function, "Auth", 0);
    if (!g_CloudNetwork ||
        CloudClientNetwork_OpenSession(g_CloudNetwork, &function, nullptr, nullptr, &s->session) != 0) {
        wrintf("Auth_Server: no main session\r\n");
        // Auth_Server_Dispose takes a null session to mean there is nothing to unhook or close.
        s->session = nullptr;
        return;
    }
    vOduSession* session = s->session->session;
    s->hook = EventHooks_Hook(&session->events, s, Auth_Server_SessionEvent);
    ComMessage_FuncOut_Set(&session->funcOut, s, nullptr, Auth_Server_MessageReceived, Auth_Server_JSONMessageReceived);
}

// The gateway must be an HTTPS URL of the "/mailGateway" path; anything else leaves mails off.
void ReadSettings(Auth_Server* s)
{
    const char* gateway = VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_MAIL);
    size_t n = strlen(gateway), tail = strlen("/mailGateway");
    if (strncmp(gateway, "https://", 8) == 0 && n > 8 + tail && n < sizeof s->mailGateway &&
        strcmp(gateway + n - tail, "/mailGateway") == 0)
        memcpy(s->mailGateway, gateway, n + 1);
    else
        wrintf("Auth_Server: no mail gateway (the \"mail\" endpoint is no https URL ending in /mailGateway)\r\n");
    snprintf(s->webHost, sizeof s->webHost, "%s", VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_WEBOS));
}

// The folders and the server's own pair: 0 or Auth_Server_Initialize's code.
int Prepare(Auth_Server* s, const char* root)
{
    OpenSession(s);
    LinkedList_Initialize(&s->instances);
    size_t length = strlen(root);
    s->root = (char*)WAllocator_Alloc(uint32_t(length + 1));
    if (!s->root)
        return -6;
    memcpy(s->root, root, length + 1);
    std::string base = root;
    int code = -6;
    // The root comes first because the others lie inside it. Each success lowers the code, so the
    // result tells which folder failed: -6 the root, -7 signed, -8 unsigned, -9 nodes.
    for (const std::string& folder : {base, base + "/signed", base + "/unsigned", base + "/nodes"}) {
        if (Folder_Create(folder.c_str()) < 0)
            return code;
        code--;
    }
    if (ComPrivateKey_InitializePtr(AUTH_SERVER_KEY_ID, &s->privateKey) != 1)
        return -12;
    if (ComPublicKey_InitializePtr(AUTH_SERVER_KEY_ID, &s->publicKey) != 1)
        return -13;
    ComPublicKey* k = s->publicKey;
    // A pair that loads can still be refused here, with the same -12 as a private key that cannot
    // be loaded.
    if (!k->isSigned || !k->isVerified || !k->isSelfSigned) {
        wrintf("Auth_Server: the server's public key is not a self-signed root key\r\n");
        return -12;
    }
    // With std::nothrow a failed allocation ends in -6 and the caller's cleanup; an exception
    // would skip both.
    s->memory = new (std::nothrow) Auth_Server_Memory;
    s->task = StateMachineWorker_CreateTask(s, Auth_Server_Work, "Auth_Server", "");
    if (!s->memory || !s->task)
        return -6;
    ReadSettings(s);
    return 0;
}

}  // namespace

namespace {

// The counts of id with every window that has run out started over; accounts
// with nothing left to count are forgotten on the way.
Auth_Server_Memory::Codes& CodesOf(Auth_Server* server, const uint8_t id[16])
{
    const uint64_t now = SystemMonotonicMS(nullptr);
    auto& codes = server->memory->codes;
    // Each call sweeps all accounts, so an expired count is already zero when the caller reads it.
    // The two windows run independently, and an entry goes only when both counts are zero.
    for (auto it = codes.begin(); it != codes.end();) {
        Auth_Server_Memory::Codes& c = it->second;
        if (c.wrong && now - c.wrongSince >= AUTH_SERVER_CODE_WINDOW_MS)
            c.wrong = 0;
        if (c.mails && now - c.mailsSince >= AUTH_SERVER_CODE_WINDOW_MS)
            c.mails = 0;
        it = c.wrong || c.mails ? std::next(it) : codes.erase(it);
    }
    std::array<uint8_t, 16> key;
    memcpy(key.data(), id, 16);
    // Creates the entry when id has none. A later call may erase it, so the reference must be used
    // at once and not stored.
    return codes[key];
}

// Adds one to a count, starting its window with the first.
int Add(int& count, uint64_t& since)
{
    // The window is fixed, not sliding: if the first count falls at 1000 ms, later ones leave
    // since at 1000, and CodesOf resets the count once now reaches 1000 +
    // AUTH_SERVER_CODE_WINDOW_MS.
    if (count++ == 0)
        since = SystemMonotonicMS(nullptr);
    return count;
}

}  // namespace

// With add, counts one more wrong code and returns the new total; without it, clears the count and
// returns 0. It is therefore no way to read the count.
int Auth_Server_CountAttempt(Auth_Server* server, const uint8_t id[16], bool add)
{
    Auth_Server_Memory::Codes& c = CodesOf(server, id);
    if (!add)
        return c.wrong = 0;
    return Add(c.wrong, c.wrongSince);
}

// Unlike Auth_Server_CountAttempt, a call without add only reads: it returns the mails counted in
// the current window and leaves them standing.
int Auth_Server_CountCodeMail(Auth_Server* server, const uint8_t id[16], bool add)
{
    Auth_Server_Memory::Codes& c = CodesOf(server, id);
    return add ? Add(c.mails, c.mailsSince) : c.mails;
}

int Auth_Server_SessionEvent(EventHooks*, uint32_t event, EventHook* hook, void* argument)
{
    auto* server = static_cast<Auth_Server*>(hook->user);
    constexpr uint32_t names = sizeof vOduSession_Event_PRI / sizeof vOduSession_Event_PRI[0];
    wrintf("Auth_Server_SessionEvent: %s\r\n", event < names ? vOduSession_Event_PRI[event] : "UNKNOWN");
    if (event == vOduSession_Event_Disposed) {
        // Clearing the pointer keeps Auth_Server_Dispose from unhooking a hook that the session
        // has already freed.
        server->hook = nullptr;  // the session frees its hooks itself
        return 0;
    }
    if (event != vOduSession_Event_NewEncryptSpawn || !argument)
        return 0;
    auto* spawned = static_cast<vOduSession*>(argument);
    wrintf("m_RemoteValidated = %s\r\n", spawned->m_RemoteValidated ? "True" : "False");
    return Auth_Server_NewInstance(server, spawned);
}

int Auth_Server_NewInstance(Auth_Server* server, vOduSession* spawned)
{
    wrintf("Auth_Server_NewInstance: %s\r\n", ComValue_ToString(&spawned->remote));
    Auth_Server_Instance* instance = nullptr;
    if (Auth_Server_Instance_InitializePtr(server, spawned, &instance) != 0)
        return -1;
    if (LinkedList_AddLast(&server->instances, instance) != 0) {
        // The instance is in no list yet, so nothing else would release it.
        Auth_Server_Instance_DisposePtr(&instance);
        return -1;
    }
    return 0;
}

void Auth_Server_Work(StateMachineTask* task, uint64_t)
{
    auto* server = static_cast<Auth_Server*>(task->context);
    for (LinkedListNode *n = server->instances.head, *next; n; n = next) {
        // Taken before the step, because removing a finished instance also takes its node out of
        // the list.
        next = n->next;
        auto* instance = static_cast<Auth_Server_Instance*>(n->item);
        if (Auth_Server_Instance_Work(instance) == 1) {
            LinkedList_Remove(&server->instances, instance);
            Auth_Server_Instance_DisposePtr(&instance);
        }
    }
}

int Auth_Server_Initialize(Auth_Server* server, const char* root)
{
    // Prepare can fail at any step, and Auth_Server_Dispose then tells by the zero fields what was
    // never made.
    memset(server, 0, sizeof *server);
    int r = Prepare(server, root ? root : "");
    if (r != 0) {
        Auth_Server_Dispose(server);
        return r;
    }
    Auth_Server_Nodes_Initialize(&server->nodes, "data/nodes", nullptr, nullptr);  // the server runs without mails too
    return 0;
}

int Auth_Server_InitializePtr(const char* root, Auth_Server** out)
{
    return HeapRecord_InitializePtr(out, {.failed = HeapRecord_OWN}, Auth_Server_Initialize, root);
}

void Auth_Server_Dispose(Auth_Server* server)
{
    while (auto* instance = static_cast<Auth_Server_Instance*>(LinkedList_RemoveFirst(&server->instances)))
        Auth_Server_Instance_DisposePtr(&instance);
    Auth_Server_Nodes_Dispose(&server->nodes);
    LinkedList_Dispose(&server->instances);
    if (server->session) {
        vOduSession* session = server->session->session;
        // The hook and the message handlers both carry the server pointer, so they are detached
        // before the session is closed and the record cleared.
        if (server->hook && session)
            EventHooks_Unhook(&session->events, server->hook);
        server->hook = nullptr;
        if (session)
            ComMessage_FuncOut_Clear(&session->funcOut);
        CloudClientNetwork_CloseSession(server->session->network, server->session);
        server->session = nullptr;
    }
    if (server->task)
        StateMachineWorker_DeleteTask(server->task);
    delete server->memory;
    ComPrivateKey_DisposePtr(&server->privateKey);
    ComPublicKey_DisposePtr(&server->publicKey);
    WAllocator_Free(server->root);
    memset(server, 0, sizeof *server);
}

void Auth_Server_DisposePtr(Auth_Server** server)
{
    HeapRecord_DisposePtr(server, [](Auth_Server* record) {
        wrintf("Auth_Server_DisposePtr(%p)\r\n", (void*)record);
        Auth_Server_Dispose(record);
    });
}
