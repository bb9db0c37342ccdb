/*
 * Keeps a session to the auth server, through which it fetches, checks, stores and hands in keys
 * and delivers notifications and mails. The scheduler task Auth_Client_Work opens network and
 * session, lets the key records ask, sends due notices and then sleeps until the next due time;
 * whatever brings work forward wakes it. Answers arrive in callbacks that carry the key or notice
 * as a bare pointer, so a record may be freed only after REMOVED or once its callbacks are taken
 * off the device. Received keys go to files first and reach the records by a reload.
 */
#include "com/Auth_Client.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/HexBase64.h"
#include "Libs/JSON/JSON.h"
#include "Libs/Path.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "com/CloudClient.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "net/SimpleHTTPClient.h"

// The key functions and the session event handler work on this one instance; Auth_Client_GetKey
// creates it when it does not exist yet.
Auth_Client* g_AuthClient = nullptr;
// Bounds only the records of kind AUTH_CLIENTKEY_OTHER; other kinds are added without counting.
uint32_t g_AuthClient_MaxOtherKeys = 64;

namespace {

// A file's modification time in nanoseconds and its size: 5 s and 7 ns give 5000000007. A missing
// file gives zeros, so a file that appears or goes away also counts as a change.
Auth_ClientKeyStamp Stamp(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return {};
    return {int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, int64_t(st.st_size)};
}

bool Same(const Auth_ClientKeyStamp& a, const Auth_ClientKeyStamp& b)
{
    return a.mtime_ns == b.mtime_ns && a.size == b.size;
}

// Text that does not parse as a UUID leaves the cleared value, without any error to the caller.
ComValue UUIDValue(const char* text)
{
    ComValue v;
    ComValue_Clear(&v);
    uuid id;
    if (uuid_Parse(&id, text) == 0) {
        v.type = ComValue_Type_UUID;
        v.size = 16;
        memcpy(v.value.bytes, id.bytes, 16);
    }
    return v;
}

// Counted from the list each time, so removing a record needs no counter kept in step.
int CountOthers(const Auth_Client* client)
{
    int n = 0;
    for (LinkedListNode* node = client->keys.head; node; node = node->next)
        n += static_cast<Auth_ClientKey*>(node->item)->kind == AUTH_CLIENTKEY_OTHER;
    return n;
}

bool s_Downloading;  // the server key download in flight; its callback ends it

void DownloadDone(void*, int event, SimpleHTTPClient* http)
{
    // Cleared whatever the outcome, so that a failed download can be tried again by the next
    // Auth_Client_CheckServerKey.
    s_Downloading = false;
    if (event != SimpleHTTPClient_Event_Done)
        wrintf("Auth_Client: server key download failed: %s\r\n", SimpleHTTPClient_GetErrorString(http));
}

// Both ids stand for the server: TakePublic refuses to replace the key of either, and accepts
// either as the named signer of an image.
bool IsServerID(const uuid& id)
{
    return strcmp(id.string, AUTH_CLIENT_SERVER_ID) == 0 || strcmp(id.string, AUTH_CLIENT_SIGNER_ID) == 0;
}

// A message on the "Auth" session (its encrypted child once there is one) with its body started.
int CreateAuthMessage(Auth_Client* client, vOduSession* on, ComMessage_Type type, const char* method, ComMessage** out)
{
    if (!on || vOduSession_CreateMessage(on, nullptr, type, method, -64, out) != 0)
        return -1;
    // The body opens with a 1 here. Auth_ClientKey_Work builds its "GetKey" request itself because
    // that one opens with a 2.
    Buffer_AddUInt8(&(*out)->buffer, 1);
    return 0;
}

// For messages whose outcome nobody waits for.
int NoReply(void*, ComMessage_Event, ComMessage*, ComMessage*, uint64_t) { return 0; }

// ---- Notices: kept until the auth server has answered them

// Something may be due before the task's next step: it runs at the next pass.
void Wake(Auth_Client* client)
{
    if (client && client->task)
        StateMachineWorker_ResumeTask(client->task);
}

// The notice must already be off the client's list, and no queued message may still carry it as
// its user pointer.
void FreeNotice(Auth_ClientNotice* n)
{
    WAllocator_Free(n->body);
    WAllocator_Free(n);
}

// Copies the body, so the caller's bytes may go afterwards. On failure everything is released
// again and the list is unchanged; on success the list owns the notice.
Auth_ClientNotice* NewNotice(Auth_Client* client, const char* method, const uint8_t* body, uint32_t size)
{
    auto* n = static_cast<Auth_ClientNotice*>(WAllocator_Calloc(sizeof(Auth_ClientNotice)));
    // An empty body still asks for one byte, so a null pointer here can only mean that memory ran
    // out.
    if (!n || !(n->body = static_cast<uint8_t*>(WAllocator_Alloc(size ? size : 1)))) {
        WAllocator_Free(n);
        return nullptr;
    }
    n->client = client;
    snprintf(n->method, sizeof n->method, "%s", method);
    memcpy(n->body, body, size);
    n->size = size;
    if (LinkedList_AddLast(&client->notices, n) != 0) {
        FreeNotice(n);
        return nullptr;
    }
    return n;
}

// The outbox holds what the server has not answered; none: no file.
void SaveOutbox(Auth_Client* client)
{
    json_t* list = json_array();
    for (LinkedListNode* node = client->notices.head; node; node = node->next) {
        auto* n = static_cast<Auth_ClientNotice*>(node->item);
        // An answered notice stays on the list until its message is removed, but it must not be
        // written, or the next start would send it again.
        if (n->answered)
            continue;
        // Two hex digits for each byte and one for the terminator: 16 bytes need 33 characters.
        std::string hex(size_t(n->size) * 2 + 1, '\0');
        hex_toString(n->body, n->size, hex.data(), uint32_t(hex.size()));
        json_array_append_new(list, json_pack("{s:s s:s}", "method", n->method, "body", hex.c_str()));
    }
    if (json_array_size(list) == 0) {
        if (File_Exist(AUTH_CLIENT_OUTBOX))
            unlink(Folder_GetFullPath(AUTH_CLIENT_OUTBOX));
    } else if (json_t* doc = json_pack("{s:i s:o}", "version", 1, "notifications", json_incref(list))) {
        if (jansson_dump_file(doc, AUTH_CLIENT_OUTBOX, JSON_INDENT(1)) != 0)
            wrintf("Auth_Client: %s not written; unanswered notices live in memory only\r\n", AUTH_CLIENT_OUTBOX);
        json_decref(doc);
    }
    // json_pack's "o" takes over one reference to the list, which is the one json_incref added.
    // Releasing doc gives that one back, and this call gives back the list's first.
    json_decref(list);
}

// What an earlier run left unanswered goes out once the session stands.
void LoadOutbox(Auth_Client* client)
{
    json_t* doc = nullptr;
    if (jansson_load_stored(AUTH_CLIENT_OUTBOX, &doc) != 0)
        return;
    size_t i;
    json_t* item;
    json_array_foreach(json_object_get(doc, "notifications"), i, item)
    {
        const char* method = json_string_value(json_object_get(item, "method"));
        const char* hex = json_string_value(json_object_get(item, "body"));
        // Only the two methods that SendText is used with are taken back, so nothing else in the
        // file can become a request.
        if (!method || !hex || (strcmp(method, "SendNotification") != 0 && strcmp(method, "SendMail") != 0))
            continue;
        std::vector<uint8_t> body(strlen(hex) / 2);
        int n = int(body.size());
        // A text of odd length or with a non-hex digit is passed over; "0A1B" gives two bytes. The
        // new notice has a retryAt of 0, so it is due as soon as there is a session.
        if (strlen(hex) % 2 == 0 && Convert_HEXStringToUInt8Array(hex, 0, body.data(), n) == n)
            NewNotice(client, method, body.data(), uint32_t(n));
    }
    json_decref(doc);
    if (client->notices.count)
        wrintf("Auth_Client: %u unanswered notices of the last run kept for the auth server\r\n",
               unsigned(client->notices.count));
}

// A response only marks the notice as answered. The notice is freed at REMOVED, because until then
// the message still carries it as its user pointer.
int NoticeReply(void* user, ComMessage_Event event, ComMessage* message, ComMessage*, uint64_t now)
{
    auto* n = static_cast<Auth_ClientNotice*>(user);
    if (event == ComMessage_Event_RESPONSE)
        n->answered = 1;
    // SendNotice sets n->message only after a successful send, so a REMOVED for a message that
    // never got that far does not match and cannot reschedule or free the notice.
    if (event != ComMessage_Event_REMOVED || message != n->message)
        return 0;
    n->message = nullptr;
    Auth_Client* client = n->client;
    if (!n->answered) {
        n->retryAt = now + Auth_Client_NOTICE_RETRY_MS;  // lost on the way: again later
        Wake(client);
        return 0;
    }
    LinkedList_Remove(&client->notices, n);
    FreeNotice(n);
    // The file is rewritten only now. If the program stops between the answer and this point, the
    // notice is still in the outbox and goes out once more after the next start.
    SaveOutbox(client);
    return 0;
}

// 0 in flight; -1 no auth network, -2 no "Auth" session, -3 not made, -4 not sent.
int SendNotice(Auth_ClientNotice* n)
{
    Auth_Client* client = n->client;
    if (!client->network)
        return -1;
    if (!client->session || !client->session->session)
        return -2;
    vOduSession* on = client->session->session;
    ComMessage* m = nullptr;
    if (CreateAuthMessage(client, on, ComMessage_Type_Request, n->method, &m) != 0)
        return -3;
    Buffer_AddBuffer(&m->buffer, n->body, n->size);
    if (vOduSession_SendMessage(on, m, Auth_Client_SEND_TIMEOUT_MS, 1, NoticeReply, n) != 0) {
        // A message that was not accepted for sending still belongs to this function; after a
        // successful send its end is reported through NoticeReply.
        vOduSession_DestroyMessage(on, m);
        return -4;
    }
    n->message = m;
    return 0;
}

// Puts the head, the title and the text one after the other, both strings with their terminators:
// a mail to "a" titled "Hi" with no text has 2 + 3 + 1 = 6 bytes. A result of -5 means that
// nothing was kept; -1 to -4 mean that the notice waits in the outbox and will be tried again, so
// the caller must not send it anew.
int SendText(Auth_Client* client, const char* method, const void* head, uint32_t headSize, const char* title,
             const char* text)
{
    if (!client)
        return -5;
    std::vector<uint8_t> body(static_cast<const uint8_t*>(head), static_cast<const uint8_t*>(head) + headSize);
    for (const char* t : {title ? title : "", text ? text : ""})
        body.insert(body.end(), t, t + strlen(t) + 1);
    Auth_ClientNotice* n = NewNotice(client, method, body.data(), uint32_t(body.size()));
    if (!n)
        return -5;
    // Saved before the first attempt, so a stop during sending does not lose the notice.
    SaveOutbox(client);
    int r = SendNotice(n);
    if (r != 0) {
        // The task may be asleep until a time worked out without this notice; it has to run once
        // to take the new retryAt into account.
        Wake(client);
        n->retryAt = SystemMonotonicMS(nullptr) + Auth_Client_STEP_MS;
        wrintf("Auth_Client: %s kept until the auth server can take it (%i)\r\n", method, r);
    }
    return r;
}

// "SetKey": the device's passphrase-locked private image and its public key; the
// passphrase stays here, and the server's key restore gives that image back.
void SendSetKey(Auth_ClientKey* key)
{
    vOduSession* on = key->client->encrypted;
    ComMessage* m = nullptr;
    if (CreateAuthMessage(key->client, on, ComMessage_Type_Request, "SetKey", &m) != 0)
        return;
    uint32_t n = 0;
    // The first step that fails ends the chain, and the half-built message is destroyed. The
    // private image comes first in the body, as it does in a GetKey reply.
    if (ComPrivateKey_ToBuffer(key->privateKey, &m->buffer, &n) != 0 ||
        ComPublicKey_ToBuffer(key->publicKey, &m->buffer, &n) != 0 ||
        vOduSession_SendMessage(on, m, Auth_Client_SEND_TIMEOUT_MS, 4, Auth_ClientKet_SetKey_Callback, key) != 0) {
        vOduSession_DestroyMessage(on, m);
        return;
    }
    // Set only once the message is on its way, since only its REMOVED event brings the record back
    // to idle.
    key->state = AUTH_CLIENTKEY_SETTING;
}

// The private image of a reply: read past always; kept only for the device's own
// record while it has no usable key, and only as the escrowed, locked image of its id.
void TakePrivate(Auth_ClientKey* key, Buffer* body, bool* stop)
{
    ComPrivateKey image;
    char id[37];
    snprintf(id, sizeof id, "%s", key->id.string);
    ComPrivateKey_Initialize(&image, nullptr);
    // The image is parsed before anything is decided about it, because the public image follows it
    // in the same buffer. If parsing fails, the place where that one starts is unknown, so stop
    // keeps the caller from reading on.
    if (int r = ComPrivateKey_FromBuffer(&image, body); r != 0) {
        wrintf("ComPrivateKey_FromBuffer: %i\r\n", r);
        *stop = true;
    } else if (key->kind != AUTH_CLIENTKEY_OWN || ComPrivateKey_IsValid(key->privateKey)) {
        // Refusing the image does not set stop: the buffer has been read past it, and the public
        // image can still be taken.
        wrintf("Auth_Client: a private key for %s is not taken\r\n", id);
    } else if (uuid_Compare(image.id.bytes, key->id.bytes) != 0 || image.lock_type == ComPrivateKey_Lock_None) {
        wrintf("Auth_Client: a private key image of another id or unlocked is refused for %s\r\n", id);
    } else if (int r2 = ComPrivateKey_Save(&image); r2 != 0) {
        // When the private half could not be stored, the public half is skipped too, so the two
        // files do not drift apart.
        wrintf("ComPrivateKey_Save: %i\r\n", r2);
        *stop = true;
    }
    ComPrivateKey_Dispose(&image);
}

// A public image: of the record's own id, never for the server's ids; signed ones
// verify under the downloaded server key; the device's own pair takes only its own key.
void TakePublic(Auth_ClientKey* key, Buffer* body)
{
    ComPublicKey image;
    ComPublicKey_Initialize(&image, nullptr);
    if (int r = ComPublicKey_FromBuffer(&image, body); r != 0) {
        wrintf("ComPublicKey_FromBuffer: %i\r\n", r);
        ComPublicKey_Dispose(&image);
        return;
    }
    // The first test that applies gives the reason, and a null here at the end means the image may
    // be saved.
    const char* refused = nullptr;
    if (uuid_Compare(image.id.bytes, key->id.bytes) != 0)
        refused = "of another id";
    else if (IsServerID(key->id))
        refused = "for the server's own id";
    else if (key->kind == AUTH_CLIENTKEY_OWN && ComPrivateKey_IsValid(key->privateKey) &&
             !ComPublicKey_SameKey(image.key, ComPublicKey_GetKey(key->publicKey)))
        refused = "not of the device's key pair";
    else if (image.isSigned) {
        ComPublicKey server;
        ComPublicKey_Initialize(&server, AUTH_CLIENT_SERVER_ID);
        // The image may name either server id as its signer, but the signature is checked under
        // the key of AUTH_CLIENT_SERVER_ID in both cases.
        if (!IsServerID(image.signID) || ComPublicKey_VerifyUnder(&image, ComPublicKey_GetKey(&server)) != 0)
            refused = "whose signature does not check";
        ComPublicKey_Dispose(&server);
    }
    if (refused) {
        wrintf("Auth_Client: refused a public key %s for %s\r\n", refused, key->id.string);
    } else {
        // Only the file is written here. The record in memory changes when the GetKey callback
        // calls Auth_ClientKey_Reload and the file's stamp differs.
        const int r = ComPublicKey_Save(&image);
        wrintf("ComPublicKey_Save: %i\r\n", r);
        if (r != 0)
            wrintf("ComPublicKey_Save: %i\r\n", r);
        else
            ComPublicKey_Printf(nullptr, &image);
    }
    ComPublicKey_Dispose(&image);
}

}  // namespace

// Further calls return 0 and leave the existing client as it is.
int Auth_Client_InitializeGlobal()
{
    if (g_AuthClient)
        return 0;
    return Auth_Client_InitializePtr(&g_AuthClient);
}

int Auth_Client_InitializePtr(Auth_Client** out)
{
    const HeapRecord_Rule<Auth_Client> rule{
        .log = "Auth_Client_Initialize: %i\r\n",
        .noMemory = [] { wrintf("Auth_Client_InitializePtr(%p)\r\n", static_cast<void*>(nullptr)); }};
    return HeapRecord_InitializePtr(out, rule, [](Auth_Client* client) {
        wrintf("Auth_Client_InitializePtr(%p)\r\n", static_cast<void*>(client));
        return Auth_Client_Initialize(client);
    });
}

int Auth_Client_Initialize(Auth_Client* client)
{
    memset(static_cast<void*>(client), 0, sizeof *client);
    LinkedList_Initialize(&client->keys);
    LinkedList_Initialize(&client->notices);
    // Needs the notices list initialised, since it adds to it. The task does not exist yet, so
    // these notices wait for its first pass.
    LoadOutbox(client);
    client->networkId = UUIDValue(AUTH_CLIENT_NETWORK_ID);
    client->serverId = UUIDValue(AUTH_CLIENT_SERVER_ID);
    if (Folder_Create("certs") < 0)
        return -1;
    Auth_Client_CheckServerKey();
    client->task = StateMachineWorker_CreateTask(client, Auth_Client_Work, "Auth_Client", nullptr);
    // Zero makes the first pass open the network at once instead of waiting one step.
    client->nextStep = 0;
    return 0;
}

// Starts at most one download at a time and only when the key file is missing. Auth_Client_AddKey
// calls it too, so a failed download gets another chance each time a key is added.
void Auth_Client_CheckServerKey()
{
    char path[128];
    snprintf(path, sizeof path, "%s", ComPublicKey_GetPath(AUTH_CLIENT_SERVER_ID));
    if (File_Exist(path)) {
        wrintf("Public key file already exists: %s\r\n", path);
        return;
    }
    if (s_Downloading)
        return;  // the next check follows the download's end
    const char* host = VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_WEBOS);
    if (!host || !*host) {
        wrintf("Auth_Client: no web-OS host configured, the server key is not fetched\r\n");
        return;
    }
    SimpleHTTPClient_Request request{};
    // The same relative path names the key on the host and the file it is stored in.
    snprintf(request.url, sizeof request.url, "https://%s/%s", host, path);
    snprintf(request.destination, sizeof request.destination, "%s", path);
    request.callback = DownloadDone;
    request.timeout = Auth_Client_DOWNLOAD_TIMEOUT_MS;
    // Set only when the request was accepted: nothing but DownloadDone clears the flag, and
    // without a running request it would block all later checks.
    if (SimpleHTTPClient_DOWNLOAD(&request) == 0)
        s_Downloading = true;
}

void Auth_Client_Work(StateMachineTask* task, uint64_t now)
{
    auto* client = static_cast<Auth_Client*>(task->context);
    // Limits attempts to open the network and the session to one per step. Keys and notices below
    // have their own times and are looked at on each pass.
    if (now >= client->nextStep) {
        client->nextStep = now + Auth_Client_STEP_MS;
        if (!client->network) {
            if (int r = CloudClient_NewNetwork(nullptr, &client->networkId, &client->network); r != 0) {
                wrintf("CloudClient_NewNetwork: %i\r\n", r);
                client->network = nullptr;
            }
        }
        if (client->network && !client->session) {
            ComValue function{};
            ComValue_SetString(&function, "Auth", 0);
            if (CloudClientNetwork_OpenSession(client->network, &function, nullptr, &client->serverId,
                                               &client->session) == 0) {
                // Hooked before encryption is asked for, so that the event which sets
                // client->encrypted cannot be missed.
                client->hook = EventHooks_Hook(&client->session->session->events, client, Auth_Client_SessionEvent);
                if (int r = vOduSession_Encrypt(client->session->session); r < 0)
                    wrintf("vOduSession_Encrypt: %i\r\n", r);
            } else {
                client->session = nullptr;
            }
        }
    }
    for (LinkedListNode* n = client->keys.head; n; n = n->next)
        Auth_ClientKey_Work(static_cast<Auth_ClientKey*>(n->item), now);
    // The sleep ends no later than the next step; notices and keys can only bring it forward.
    uint64_t due = client->nextStep;
    for (LinkedListNode* node = client->notices.head; node; node = node->next) {
        auto* n = static_cast<Auth_ClientNotice*>(node->item);
        // A notice that could not be sent waits a full retry interval, or it would be tried again
        // on each pass.
        if (!n->message && !n->answered && now >= n->retryAt && SendNotice(n) != 0)
            n->retryAt = now + Auth_Client_NOTICE_RETRY_MS;
        // A notice in flight has no due time of its own, because NoticeReply wakes the task if it
        // is lost.
        if (!n->message && !n->answered)
            due = std::min(due, n->retryAt);
    }
    // Without an encrypted session no key can ask, so their times would only wake the task for
    // nothing; the session's Encrypted event wakes it instead.
    for (LinkedListNode* n = client->encrypted ? client->keys.head : nullptr; n; n = n->next) {
        const auto* key = static_cast<const Auth_ClientKey*>(n->item);
        if (key->state == AUTH_CLIENTKEY_IDLE)
            due = std::min(due, key->lastSend + key->retryInterval);
    }
    // Nothing else happens before then: the task sleeps until it, and whatever
    // brings something forward (a key, a notice, a session event, a reply) wakes it.
    const uint64_t at = SystemMonotonicMS(nullptr);
    if (due > at)
        StateMachineWorker_SuspendTask(task, due - at);
}

// Also counts notices that are in flight, as these may still be lost. A null client counts as
// none.
int Auth_Client_Undelivered(const Auth_Client* client)
{
    int count = 0;
    for (LinkedListNode* node = client ? client->notices.head : nullptr; node; node = node->next)
        count += !static_cast<Auth_ClientNotice*>(node->item)->answered;
    return count;
}

// Tries to send all waiting notices now and returns how many are in flight. With one already
// flying, one sent here and one refused the result is 2.
int Auth_Client_Flush(Auth_Client* client, uint64_t now)
{
    int flying = 0;
    Wake(client);
    for (LinkedListNode* node = client ? client->notices.head : nullptr; node; node = node->next) {
        auto* n = static_cast<Auth_ClientNotice*>(node->item);
        // Makes a notice that is refused just below due again at the task's next pass.
        if (!n->message && !n->answered)
            n->retryAt = now;
        // A notice with a message is counted without calling SendNotice, which would otherwise put
        // a second copy on its way.
        flying += n->message != nullptr || (!n->answered && SendNotice(n) == 0);
    }
    return flying;
}

int Auth_Client_SessionEvent(EventHooks*, uint32_t event, EventHook*, void* argument)
{
    Auth_Client* client = g_AuthClient;
    // Bounds the lookup in the table of names, so an event number beyond its end is printed as
    // UNKNOWN.
    constexpr uint32_t names = sizeof vOduSession_Event_PRI / sizeof vOduSession_Event_PRI[0];
    wrintf("Auth_Client_SessionEvent: %s\r\n", event < names ? vOduSession_Event_PRI[event] : "UNKNOWN");
    // While Auth_Client_Dispose takes the session apart, its events must not change the pointers
    // that function is still using.
    if (!client || client->disposing)
        return 0;
    Wake(client);  // keys ask once the session is encrypted, and a lost session is opened again
    vOduDevice* device = client->network ? client->network->device : nullptr;
    switch (event) {
    // The event's argument is the encrypted child session, on which the key requests go out.
    case vOduSession_Event_Encrypted: client->encrypted = static_cast<vOduSession*>(argument); break;
    case vOduSession_Event_EncryptFailed:
    case vOduSession_Event_Uncrypted: client->encrypted = nullptr; break;
    case vOduSession_Event_Disposed:
        // The session frees its hooks itself; only the pointers go.
        client->hook = nullptr;
        // With this pointer null, Auth_Client_Work opens a new session at its next step.
        client->session = nullptr;
        client->encrypted = nullptr;
        break;
    case vOduSession_Event_RemoteMissingPublicKey: {
        // This is the key of the local device, not one from the client's key list; it is null
        // while there is no network.
        ComPublicKey* own = device ? device->publicKey : nullptr;
        wrintf("Remote auth server wants this device public key. (%s)\r\n", own ? own->id.string : "");
        if (!own || !ComPublicKey_IsValid(own)) {
            wrintf("Warning! Remote auth server wants this device public key, but we do not have it!\r\n");
            break;
        }
        vOduSession* on = client->session ? client->session->session : nullptr;
        ComMessage* m = nullptr;
        if (CreateAuthMessage(client, on, ComMessage_Type_Ack, "SetPublicKey", &m) != 0)
            break;
        uint32_t n = 0;
        if (ComPublicKey_ToBuffer(own, &m->buffer, &n) != 0 ||
            vOduSession_SendMessage(on, m, Auth_Client_SEND_TIMEOUT_MS, 4, NoReply, client) != 0) {
            vOduSession_DestroyMessage(on, m);
            break;
        }
        // Holds back the next step until this message has either arrived or run into its timeout.
        client->nextStep = SystemMonotonicMS(nullptr) + Auth_Client_SEND_TIMEOUT_MS;
        wrintf("Auth_Client_SessionEvent: Sent public key to remote auth server.\r\n");
        break;
    }
    default: break;
    }
    return 0;
}

int Auth_Client_SendNotification(Auth_Client* client, const uint8_t recipient[16], const char* title, const char* text)
{
    // The recipient goes out as 16 raw bytes with no terminator, unlike the address of a mail.
    return SendText(client, "SendNotification", recipient, 16, title, text);
}

int Auth_Client_SendMail(Auth_Client* client, const char* address, const char* title, const char* text)
{
    // A null address is sent as an empty string, which is one terminator byte.
    const char* a = address ? address : "";
    return SendText(client, "SendMail", a, uint32_t(strlen(a) + 1), title, text);
}

// Returns 0 with a record that the client still owns, valid until Auth_Client_RemoveKey or the
// client's disposal. When the result is 1, out has not been written.
int Auth_Client_GetKey(const char* keyId, Auth_ClientKey** out)
{
    if (!g_AuthClient && Auth_Client_InitializeGlobal() != 0)
        return 1;
    for (LinkedListNode* n = g_AuthClient->keys.head; n; n = n->next) {
        auto* key = static_cast<Auth_ClientKey*>(n->item);
        if (strcmp(key->id.string, keyId) == 0) {
            *out = key;
            return 0;
        }
    }
    return 1;
}

// For an id that is already known this only reloads changed files, and the record keeps the kind
// it was first added with. Each failure gives -2 and leaves out untouched.
int Auth_Client_AddKey(const char* keyId, int32_t kind, Auth_ClientKey** out)
{
    Auth_ClientKey* key = nullptr;
    Auth_Client_CheckServerKey();
    if (Auth_Client_GetKey(keyId, &key) == 0) {
        Auth_ClientKey_Reload(key);
    } else {
        // The lookup above also fails when the client itself could not be created.
        if (!g_AuthClient)
            return -2;
        // Peers name the ids, so their records are bounded; an id beyond counts as unknown.
        if (kind == AUTH_CLIENTKEY_OTHER && uint32_t(CountOthers(g_AuthClient)) >= g_AuthClient_MaxOtherKeys)
            return -2;
        if (int r = Auth_ClientKey_InitializePtr(g_AuthClient, keyId, kind, &key); r != 0) {
            wrintf("Auth_ClientKey_InitializePtr: %i\r\n", r);
            return -2;
        }
        if (LinkedList_AddLast(&g_AuthClient->keys, key) != 0) {
            // The record is not on the list, so nobody else would release it.
            Auth_ClientKey_DisposePtr(&key);
            return -2;
        }
    }
    Wake(g_AuthClient);  // a new or reloaded key may ask the server at once
    if (out)
        *out = key;
    return 0;
}

// Removes the record and its key files on disk; an unknown id is ignored.
void Auth_Client_RemoveKey(const char* keyId)
{
    Auth_ClientKey* key = nullptr;
    if (Auth_Client_GetKey(keyId, &key) != 0)
        return;
    LinkedList_Remove(&g_AuthClient->keys, key);
    // The paths are made from the record's id, which disposing clears, so the files have to go
    // first.
    Auth_ClientKey_Delete(key);
    Auth_ClientKey_DisposePtr(&key);
}

void Auth_Client_Dispose(Auth_Client* client)
{
    client->disposing = 1;
    // Keys go while the network and its device still exist, because each one has to take its
    // callbacks off the device's queue.
    while (auto* key = static_cast<Auth_ClientKey*>(LinkedList_RemoveFirst(&client->keys)))
        Auth_ClientKey_DisposePtr(&key);
    // What the server has not answered stays in the outbox for the next start.
    SaveOutbox(client);
    while (auto* n = static_cast<Auth_ClientNotice*>(LinkedList_RemoveFirst(&client->notices))) {
        // A message still queued would otherwise call NoticeReply with a notice that has been
        // freed.
        if (client->network && client->network->device)
            vOduDevice_RemoveCallbacks(client->network->device, n);
        FreeNotice(n);
    }
    LinkedList_Dispose(&client->notices);
    if (client->network) {
        if (client->session && client->hook) {
            // Unhooked while the session still exists, since the hook list is part of it.
            EventHooks_Unhook(&client->session->session->events, static_cast<EventHook*>(client->hook));
            client->hook = nullptr;
        }
        if (client->session)
            CloudClientNetwork_CloseSession(client->network, client->session);
        client->session = nullptr;
        client->encrypted = nullptr;
        CloudClient_RemoveNetwork(nullptr, &client->network);
    }
    if (client->task) {
        // The task's context is this client, so the task has to be gone before the record is
        // freed.
        StateMachineWorker_DeleteTask(client->task);
        client->task = nullptr;
    }
    LinkedList_Dispose(&client->keys);
}

void Auth_Client_DisposePtr(Auth_Client** client)
{
    HeapRecord_DisposePtr(client, [](Auth_Client* record) {
        wrintf("Auth_Client_DisposePtr(%p)\r\n", static_cast<void*>(record));
        Auth_Client_Dispose(record);
    });
}

void Auth_Client_DisposeGlobal() { Auth_Client_DisposePtr(&g_AuthClient); }

// ---- Key records

int Auth_ClientKey_Initialize(Auth_ClientKey* key, Auth_Client* client, const char* keyId, int32_t kind)
{
    memset(static_cast<void*>(key), 0, sizeof *key);  // ids, pointers and stamps: not a secret
    if (!keyId || !uuid_Validate(keyId) || uuid_Parse(&key->id, keyId) != 0)
        return -1;
    wrintf("Auth_ClientKey_Initialize: %s\r\n", key->id.string);
    key->client = client;
    key->kind = kind;
    key->retryInterval = Auth_ClientKey_RETRY_MS;
    char id[37];
    snprintf(id, sizeof id, "%s", key->id.string);
    // The stamps are taken before the files are read. If a file changes in between, the next
    // reload sees a different stamp and reads it again; in the other order that change would go
    // unnoticed.
    key->privateStamp = Stamp(ComPrivateKey_GetPath(id));
    key->publicStamp = Stamp(ComPublicKey_GetPath(id));
    // Only a negative result fails the record. One without usable keys is still kept, as asking
    // the server for them is what it is for.
    if (int r = ComPrivateKey_InitializePtr(id, &key->privateKey); r < 0) {
        wrintf("ComPrivateKey_InitializePtr: %i\r\n", r);
        return -1;
    }
    if (int r = ComPublicKey_InitializePtr(id, &key->publicKey); r < 0) {
        wrintf("ComPublicKey_InitializePtr: %i\r\n", r);
        // The caller gets no usable record back, so the half that is already there is released
        // here.
        ComPrivateKey_DisposePtr(&key->privateKey);
        return -2;
    }
    ComPublicKey_Printf("Auth_ClientKey", key->publicKey);
    return 0;
}

int Auth_ClientKey_InitializePtr(Auth_Client* client, const char* keyId, int32_t kind, Auth_ClientKey** out)
{
    return HeapRecord_InitializePtr(out, {.log = "Auth_ClientKey_Initialize: %i\r\n"}, Auth_ClientKey_Initialize,
                                    client, keyId, kind);
}

// Returns 1 when either file has changed since the last look, otherwise 0 without reading
// anything.
int Auth_ClientKey_Reload(Auth_ClientKey* key)
{
    char id[37];
    snprintf(id, sizeof id, "%s", key->id.string);
    const Auth_ClientKeyStamp priv = Stamp(ComPrivateKey_GetPath(id));
    const Auth_ClientKeyStamp pub = Stamp(ComPublicKey_GetPath(id));
    if (Same(priv, key->privateStamp) && Same(pub, key->publicStamp))
        return 0;
    // A file that went away leaves the key that was loaded from it, as a failed load does.
    if (!Same(priv, key->privateStamp))
        ComPrivateKey_LoadFromFile(key->privateKey, nullptr);
    if (!Same(pub, key->publicStamp))
        ComPublicKey_LoadFromFile(key->publicKey, nullptr);
    // Stored even when a load failed, so a broken file is not read again until it changes.
    key->privateStamp = priv;
    key->publicStamp = pub;
    return 1;
}

// A file that does not exist is no error. If both removals fail, the result is -2, as the private
// file is tried last.
int Auth_ClientKey_Delete(Auth_ClientKey* key)
{
    char id[37];
    snprintf(id, sizeof id, "%s", key->id.string);
    int r = 0;
    if (File_Exist(ComPublicKey_GetPath(id)) && File_Remove(ComPublicKey_GetPath(id)) < 0)
        r = -1;
    if (File_Exist(ComPrivateKey_GetPath(id)) && File_Remove(ComPrivateKey_GetPath(id)) < 0)
        r = -2;
    return r;
}

void Auth_ClientKey_Dispose(Auth_ClientKey* key)
{
    // Through the device: the whole transport queue, also what an expired child left there.
    Auth_Client* client = key->client;
    // Messages in flight carry this record as their user pointer, so their callbacks must be gone
    // before anything below is released.
    if (client && client->session && client->session->session && client->session->session->device)
        vOduDevice_RemoveCallbacks(client->session->session->device, key);
    else if (client && client->network && client->network->device)
        vOduDevice_RemoveCallbacks(client->network->device, key);
    ComPrivateKey_DisposePtr(&key->privateKey);
    ComPublicKey_DisposePtr(&key->publicKey);
    uuid_Clear(&key->id);
    key->client = nullptr;
}

void Auth_ClientKey_DisposePtr(Auth_ClientKey** key) { HeapRecord_DisposePtr(key, Auth_ClientKey_Dispose); }

void Auth_ClientKey_Work(Auth_ClientKey* key, uint64_t now)
{
    Auth_Client* client = key->client;
    // Asks only when no exchange is under way, the encrypted child session is up and the interval
    // since the last exchange has passed.
    if (key->state != AUTH_CLIENTKEY_IDLE || !client || !client->encrypted || now < key->lastSend + key->retryInterval)
        return;
    // Set before the message is made, so a failed attempt also waits the full interval instead of
    // being repeated on each pass.
    key->lastSend = now;
    ComMessage* m = nullptr;
    if (vOduSession_CreateMessage(client->encrypted, nullptr, ComMessage_Type_Request, "GetKey", -64, &m) != 0)
        return;
    Buffer_AddUInt8(&m->buffer, 2);
    Buffer_AddBuffer(&m->buffer, key->id.bytes, 16);
    // The hashes describe a pair, so they are sent only when both halves are usable. The body has
    // 1 + 16 + 1 = 18 bytes without a pair, and two flags and two 16-byte hashes more, 52 bytes,
    // with one.
    const bool pair = ComPrivateKey_IsValid(key->privateKey) && ComPublicKey_IsValid(key->publicKey);
    Buffer_AddUInt8(&m->buffer, pair ? 1 : 0);
    if (pair) {
        uint8_t privateHash[16] = {}, publicHash[16] = {};
        ComPrivateKey_GetHash(key->privateKey, privateHash);
        ComPublicKey_GetHash(key->publicKey, publicHash);
        Buffer_AddUInt8(&m->buffer, key->publicKey->isSigned ? 1 : 0);
        Buffer_AddUInt8(&m->buffer, key->publicKey->isSelfSigned ? 1 : 0);
        Buffer_AddBuffer(&m->buffer, privateHash, 16);
        Buffer_AddBuffer(&m->buffer, publicHash, 16);
    }
    if (vOduSession_SendMessage(client->encrypted, m, Auth_Client_SEND_TIMEOUT_MS, 4, Auth_ClientKet_GetKey_Callback,
                                key) != 0) {
        vOduSession_DestroyMessage(client->encrypted, m);
        return;
    }
    // Left idle on the failure paths above, where no callback would come to reset it.
    key->state = AUTH_CLIENTKEY_GETTING;
}

int Auth_ClientKet_GetKey_Callback(void* user, ComMessage_Event event, ComMessage*, ComMessage* reply, uint64_t now)
{
    auto* key = static_cast<Auth_ClientKey*>(user);
    if (event == ComMessage_Event_REMOVED) {
        // The interval counts from the end of the exchange, not from its start.
        key->lastSend = now;
        // The response may have started a SetKey through SendSetKey, and this REMOVED belongs to
        // the older GetKey. Going idle here would let a new request start while SetKey is still in
        // flight.
        if (key->state != AUTH_CLIENTKEY_SETTING)
            key->state = AUTH_CLIENTKEY_IDLE;
        Wake(key->client);
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !reply)
        return 0;
    // Only what the encrypted child decrypted under its own key speaks for the server.
    if (!reply->cryptography.AES_Decrypted) {
        wrintf("Auth_Client: a GetKey reply in clear for %s is ignored\r\n", key->id.string);
        return 1;
    }
    Buffer* body = &reply->buffer;
    uint8_t version = 0;
    if (Buffer_ReadUInt8(body, &version) != 0)
        return 0;
    if (version != 1 && version != 2) {
        wrintf("Received unknown response version! > %u\r\n", unsigned(version));
        return 0;
    }
    uint8_t codeByte = 0;
    // The code is a signed byte: 0xFF reads as -1, the same value that a missing byte gives.
    const int code = Buffer_ReadUInt8(body, &codeByte) == 0 ? int(int8_t(codeByte)) : -1;
    if (code == 0) {
        uint8_t has = 1;
        bool stop = false;
        // Version 1 carries both images without any marker, while version 2 puts a byte before
        // each that tells whether it follows.
        if (version == 1 || (Buffer_ReadUInt8(body, &has) == 0 && has))
            TakePrivate(key, body, &stop);
        // Back to 1, so that the private image's marker does not decide about the public one.
        has = 1;
        if (!stop && (version == 1 || (Buffer_ReadUInt8(body, &has) == 0 && has)))
            TakePublic(key, body);
        // Brings what was just saved into memory; if both images were refused, the stamps are
        // unchanged and nothing is read.
        Auth_ClientKey_Reload(key);
    } else if (code != 1) {
        // A code of 1 calls for nothing here. Any other one leads to handing in the pair, provided
        // it is the device's own and both halves are usable.
        wrintf("Auth_ClientKet_GetKey_Callback: server response code = %i\r\n", code);
        if (key->kind == AUTH_CLIENTKEY_OWN && ComPrivateKey_IsValid(key->privateKey) &&
            ComPublicKey_IsValid(key->publicKey))
            SendSetKey(key);
    }
    return 1;
}

// Only the end of the exchange matters, and the reply's content is not looked at; the next GetKey
// shows how the server then answers.
int Auth_ClientKet_SetKey_Callback(void* user, ComMessage_Event event, ComMessage*, ComMessage*, uint64_t now)
{
    auto* key = static_cast<Auth_ClientKey*>(user);
    if (event == ComMessage_Event_REMOVED) {
        key->lastSend = now;
        // A GetKey that is in flight keeps its state; it is ended by its own REMOVED event.
        if (key->state != AUTH_CLIENTKEY_GETTING)
            key->state = AUTH_CLIENTKEY_IDLE;
        Wake(key->client);
    }
    return 0;
}
