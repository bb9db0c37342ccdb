#include "services/fishClient.h"

#include <jansson.h>

#include <cstdlib>
#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/HeapRecord.h"
#include "Libs/HexBase64.h"
#include "Libs/JSON/JSON.h"
#include "Libs/Secret.h"
#include "Libs/WAllocator.h"
#include "com/CloudClient.h"
#include "com/vOduSession.h"
#include "core/StateMachineWorker.h"
#include "net/SimpleHTTPClient.h"
#include "net/yuarel.h"

fishClient* g_FishClient = nullptr;
fishClient_Settings g_fishClient_Settings = {0};

// A PUT under way: the HTTP task calls back through it, so a record freed
// before the upload ends is simply forgotten (file set to NULL).
struct fishClientFile_Upload {
    fishClientFile* file;
};

namespace {

constexpr uint32_t kReadPiece = 8192;

template <class T>
T* AllocZeroed()
{
    auto* p = static_cast<T*>(WAllocator_Alloc(sizeof(T)));
    if (p)
        memset(static_cast<void*>(p), 0, sizeof(T));
    return p;
}

vOduSession* ClientSession(const fishClient* client)
{
    return client && client->session ? client->session->session : nullptr;
}

bool Encrypted(const fishClient* client)
{
    const vOduSession* s = ClientSession(client);
    return s && s->encryptionState == vOduSession_EncryptionState_Established;
}

void EndDigest(fishClientFile* f)
{
    if (f->hashFile)
        File_Close(f->hashFile);
    f->hashFile = nullptr;
    f->hashed = 0;
    f->digestReady = 0;
}

// Every way into "Send" starts a fresh digest, so a changed file is measured anew.
void EnterSend(fishClientFile* f)
{
    EndDigest(f);
    f->state = fishClientFile_State_Send;
}

// One slice of the digest: true once it stands for the whole file or the
// state left "Send" (unreadable or too large: "Error").
bool DigestSlice(fishClientFile* f)
{
    if (f->digestReady)
        return true;
    if (!f->hashFile) {
        if (int r = File_Open(&f->hashFile, f->path.text, "rb"); r != 0) {
            wrintf("File_Open(\"%s\") failed! (%i)\r\n", f->path.text, r);
            f->hashFile = nullptr;
            f->state = fishClientFile_State_Error;
            return true;
        }
        MD5_Init(&f->hash);
        f->hashed = 0;
    }
    uint8_t piece[kReadPiece];
    for (uint32_t done = 0; done < FISHCLIENT_HASH_SLICE; done += kReadPiece) {
        const size_t n = fread(piece, 1, sizeof piece, f->hashFile);
        if (n > 0) {
            MD5_Update(&f->hash, piece, n);
            f->hashed += int64_t(n);
        }
        if (f->hashed > FISHCLIENT_MAX_FILE_SIZE) {
            wrintf("fishClientFile: \"%s\" has grown past %lld bytes\r\n", f->path.text,
                   (long long)FISHCLIENT_MAX_FILE_SIZE);
            EndDigest(f);
            f->state = fishClientFile_State_Error;
            return true;
        }
        if (n == sizeof piece)
            continue;
        if (ferror(f->hashFile)) {
            wrintf("File_Hash: %i\r\n", -5);
            EndDigest(f);
            f->state = fishClientFile_State_Error;
            return true;
        }
        MD5_Final(f->digest, &f->hash);
        File_Close(f->hashFile);
        f->hashFile = nullptr;
        f->digestReady = 1;
        return true;
    }
    return false;
}

// "Send": waits for the encrypted session, digests in slices, then sends "req".
void StepSend(fishClientFile* f)
{
    fishClient* client = f->client;
    if (!Encrypted(client) || !DigestSlice(f) || f->state != fishClientFile_State_Send)
        return;
    ComMessage* m = nullptr;
    if (CloudClientSession_CreateMessage(client->session, ComMessage_Type_Request, "req", -1, &m) != 0 || !m)
        return;  // the next pass tries again
    Buffer* b = &m->buffer;
    if (Buffer_AddUInt8(b, 1) != 0 || Buffer_AddUInt32(b, uint32_t(f->hashed)) != 0 || Buffer_AddUInt8(b, 1) != 0 ||
        Buffer_AddBuffer(b, f->digest, 16) != 0 || Buffer_AddString(b, f->path.text) != 0) {
        vOduSession_DestroyMessage(ClientSession(client), m);
        f->state = fishClientFile_State_Error;
        return;
    }
    f->digestReady = 0;
    if (CloudClientSession_SendMessage(client->session, m, FISHCLIENT_REQ_TIMEOUT_MS, FISHCLIENT_REQ_RETRIES,
                                       fishClientFile_req_callback, f) != 0) {
        vOduSession_DestroyMessage(ClientSession(client), m);  // given back, never left queued
        f->state = fishClientFile_State_Error;
        return;
    }
    f->state = fishClientFile_State_SendRequested;
}

void UploadDone(void* user, int event, SimpleHTTPClient* http)
{
    auto* upload = static_cast<fishClientFile_Upload*>(user);
    fishClientFile* f = upload->file;
    WAllocator_Free(upload);
    if (!f)
        return;  // the record went while the upload ran
    f->upload = nullptr;
    fishClientFile_UPLOAD_Callback(f, event, http);
}

// "SendAccepted": the PUT of the content with the write key.
void StartUpload(fishClientFile* f)
{
    yuarel parsed{};
    if (yuarel_init(&parsed, f->url.text) == 0)
        yuarel_printf(&parsed);
    yuarel_dispose(&parsed);
    char target[2048];
    if (fishClientFile_UploadURL(f->url.text, f->writeKey, g_fishClient_Settings.plainHttpUpload, target,
                                 sizeof target) != 0) {
        wrintf("fishClientFile_PostCallback: No upload for \"%s\": the service's URL \"%s\" is unusable\r\n",
               f->path.text, f->url.text);
        f->state = fishClientFile_State_Failed;
        return;
    }
    const int shown = int(strstr(target, "?key=") - target);  // the key never goes to the log
    wrintf("fishClientFile_PostCallback: Uploading file \"%s\" to URL: \"%.*s\"\r\n", f->path.text, shown, target);
    auto* upload = AllocZeroed<fishClientFile_Upload>();
    if (!upload) {
        f->state = fishClientFile_State_Failed;
        return;
    }
    upload->file = f;
    f->upload = upload;
    f->state = fishClientFile_State_Sending;
    if (int r = SimpleHTTPClient_PUT(target, f->path.text, FISHCLIENT_PUT_TIMEOUT_MS, UploadDone, upload); r != 0) {
        wrintf("SimpleHTTPClient_PUT: %i\r\n", r);  // never started: no callback comes
        f->upload = nullptr;
        WAllocator_Free(upload);
        f->state = fishClientFile_State_Failed;
    }
}

bool Listed(const fishClient* client, const fishClientFile* f) { return LinkedList_IndexOf(&client->files, f) >= 0; }

}  // namespace

// ---- Client ---------------------------------------------------------------------

int fishClient_Initialize()
{
    if (g_FishClient)
        return 0;
    auto* client = AllocZeroed<fishClient>();
    if (!client)
        return -1;
    ComValue_Parse(FISHCLIENT_NETWORK_ID, &client->networkId);
    LinkedList_Initialize(&client->files);
    client->task = StateMachineWorker_CreateTask(client, fishClient_Work, "fishClient", nullptr);
    if (!client->task) {
        WAllocator_Free(client);
        return -1;
    }
    g_FishClient = client;
    fishClient_Start();
    return 0;
}

int fishClient_Start()
{
    if (fishClient_Initialize() != 0)
        return -1;
    fishClient* client = g_FishClient;
    wrintf("fishClient_Start()\r\n");
    if (client->network)
        return 1;
    CloudClient_NewNetwork(nullptr, &client->networkId, &client->network);
    if (!client->network || client->session)
        return -1;
    ComValue function, remote;
    ComValue_Parse("STRING(Global)", &function);
    ComValue_Parse(FISHCLIENT_SERVICE_ID, &remote);
    if (CloudClientNetwork_OpenSession(client->network, &function, nullptr, &remote, &client->session) != 0 ||
        !client->session || !client->session->session) {
        client->session = nullptr;
        CloudClient_RemoveNetwork(nullptr, &client->network);  // so a later start tries again
        return -1;
    }
    vOduSession* s = client->session->session;
    client->sessionHook = EventHooks_Hook(&s->events, client, fishClient_SessionEvent);
    wrintf("vOduSession_Encrypt: %i\r\n", vOduSession_Encrypt(s));
    ComMessage_FuncOut_Set(&s->funcOut, client, nullptr, fishClient_MessageReceived, fishClient_JSONMessageReceived);
    return 0;
}

void fishClient_Stop()
{
    fishClient* client = g_FishClient;
    if (!client || !client->network)
        return;
    for (LinkedListNode* n = client->files.head; n; n = n->next) {
        auto* f = static_cast<fishClientFile*>(n->item);
        if (ClientSession(client))
            vOduSession_RemoveCallbacks(ClientSession(client), f);
        if (f->state == fishClientFile_State_SendRequested)
            EnterSend(f);  // its request dies with the session: asked again once one exists
    }
    if (client->session) {
        if (client->sessionHook && client->session->session)
            EventHooks_Unhook(&client->session->session->events, client->sessionHook);
        CloudClientNetwork_CloseSession(client->network, client->session);
    }
    CloudClient_RemoveNetwork(nullptr, &client->network);
    client->session = nullptr;
    client->sessionHook = nullptr;
}

void fishClient_Dispose()
{
    fishClient* client = g_FishClient;
    if (!client)
        return;
    StateMachineWorker_DeleteTask(client->task);
    while (auto* f = static_cast<fishClientFile*>(LinkedList_GetFirst(&client->files)))
        fishClientFile_DisposePtr(&f);  // clears every attached handle variable
    fishClient_Stop();
    LinkedList_Dispose(&client->files);
    ComValue_Clear(&client->networkId);
    WAllocator_Free(client);
    g_FishClient = nullptr;
}

int fishClient_OpenFile(const char* path, fishClientFile** handle)
{
    if (fishClient_Initialize() != 0 || !handle)
        return -1;
    fishClientFile* f = nullptr;
    if (fishClient_GetFile(path, &f) != 0) {
        if (int r = fishClientFile_InitializePtr(g_FishClient, path, &f); r != 0) {
            wrintf("fishClientFile_InitializePtr: %i\r\n", r);
            return -1;
        }
    }
    return fishClientFile_Attach(f, handle);
}

void fishClient_CloseFile(fishClientFile** handle)
{
    if (fishClient_Initialize() != 0 || !handle)
        return;
    if (*handle)
        fishClientFile_Detach(*handle, handle);
    *handle = nullptr;
}

int fishClient_QueueFile(fishClientFile* file)
{
    if (fishClient_Initialize() != 0)
        return -1;
    if (Listed(g_FishClient, file))
        return 0;
    if (g_FishClient->files.count >= FISHCLIENT_MAX_FILES)
        return -2;
    return LinkedList_AddLast(&g_FishClient->files, file) == 0 ? 0 : -2;
}

int fishClient_GetFile(const char* path, fishClientFile** out)
{
    if (fishClient_Initialize() != 0)
        return -1;
    for (LinkedListNode* n = g_FishClient->files.head; n; n = n->next) {
        auto* f = static_cast<fishClientFile*>(n->item);
        if (path && !f->noPath && strcmp(f->path.text, path) == 0) {
            if (out)
                *out = f;
            return 0;
        }
    }
    return 1;
}

void fishClient_DequeueFile(fishClientFile* file)
{
    if (fishClient_Initialize() == 0)
        LinkedList_Remove(&g_FishClient->files, file);
}

void fishClient_Work(StateMachineTask* task, uint64_t now)
{
    auto* client = static_cast<fishClient*>(task->context);
    if (!client->network && now >= client->nextStart) {
        client->nextStart = now + FISHCLIENT_RETRY_MS;  // the cloud client may come up after the first use
        fishClient_Start();
    }
    for (LinkedListNode *n = client->files.head, *next; n; n = next) {
        next = n->next;
        auto* f = static_cast<fishClientFile*>(n->item);
        fishClientFile_Work(f, now);
        if (f->state == fishClientFile_State_Timeout)
            fishClientFile_DisposePtr(&f);
    }
}

int fishClient_SessionEvent(EventHooks*, uint32_t event, EventHook*, void*)
{
    wrintf("fishClient_SessionEvent: %s\r\n", event < 10 ? vOduSession_Event_PRI[event] : "?");
    return 0;
}

int fishClient_MessageReceived(void*, ComMessage* message, uint64_t)
{
    ComMessage_Print("fishClient_MessageReceived", message);
    wrintf("\r\n");
    return 0;
}

int fishClient_JSONMessageReceived(void*, ComMessage* message, json_t* params, json_t**, uint64_t)
{
    if (message->method.type != ComValue_Type_STRING) {
        ComMessage_Print("fishClient_JSONMessageReceived", message);
        return 0;
    }
    char* text = params ? json_dumps(params, JSON_COMPACT) : nullptr;
    wrintf("fishClient_JSONMessageReceived(%s): %s\r\n", message->method.value.text, text ? text : "");
    JSON_FreeText(text);
    return 0;
}

// ---- File -----------------------------------------------------------------------

int fishClientFile_Initialize(fishClientFile* f, fishClient* client, const char* path)
{
    const int64_t size = path ? File_Size(path) : 0;
    if (size > FISHCLIENT_MAX_FILE_SIZE)
        return -2;
    if (fishClient_QueueFile(f) != 0)
        return -1;
    f->client = client;
    wString_Initialize(&f->path, 64);
    wString_Initialize(&f->url, 64);
    f->noPath = path ? 0 : 1;
    if (path)
        wString_Set(&f->path, path);
    f->size = int32_t(size);
    Secret_Wipe(f->writeKey);
    Secret_Wipe(f->readKey);
    f->idleDeadline = 0;
    f->retryAt = 0;
    f->progress = 0.0f;
    LinkedList_Initialize(&f->handles);
    f->hashFile = nullptr;
    f->digestReady = 0;
    f->upload = nullptr;
    f->state = path && File_Exist(path) ? fishClientFile_State_Init : fishClientFile_State_NoLocalFile;
    wrintf("fishClientFile_Send: %i\r\n", fishClientFile_Send(f));
    wrintf("fishClientFile_Initialize(%p): \"%s\" > %s\r\n", static_cast<void*>(f), f->path.text,
           fishClientFile_State_PRI[f->state]);
    return 0;
}

int fishClientFile_InitializePtr(fishClient* client, const char* path, fishClientFile** out)
{
    return HeapRecord_InitializePtr(out, {.zeroed = true, .log = "fishClientFile_Initialize: %i\r\n"},
                                    fishClientFile_Initialize, client, path);
}

int fishClientFile_Attach(fishClientFile* f, fishClientFile** handle)
{
    f->idleDeadline = 0;
    if (LinkedList_IndexOf(&f->handles, handle) < 0 && LinkedList_AddLast(&f->handles, handle) != 0)
        return -1;
    *handle = f;
    return 0;
}

void fishClientFile_Detach(fishClientFile* f, fishClientFile** handle)
{
    LinkedList_Remove(&f->handles, handle);
    *handle = nullptr;
}

int fishClientFile_Send(fishClientFile* f)
{
    switch (f->state) {
    case fishClientFile_State_Send:
    case fishClientFile_State_SendRequested:
    case fishClientFile_State_Sending: return 1;
    case fishClientFile_State_NoLocalFile: return -2;
    default: EnterSend(f); return 0;
    }
}

int fishClientFile_GetState(const fishClientFile* f) { return f->state; }

const char* fishClientFile_GetURL(fishClientFile* f, int which)
{
    char hex[33];
    hex_toString(which == 1 ? f->writeKey : f->readKey, 16, hex, sizeof hex);
    snprintf(g_StringBuffer, STRING_BUFFER_SIZE, "%s?key=%s", f->url.text ? f->url.text : "", hex);
    return g_StringBuffer;
}

void fishClientFile_Work(fishClientFile* f, uint64_t now)
{
    if (f->idleDeadline == 0)
        f->idleDeadline = now + FISHCLIENT_IDLE_MS;
    if (f->retryAt) {
        if (now < f->retryAt)
            return;
        f->retryAt = 0;
    }
    switch (f->state) {
    case fishClientFile_State_NoLocalFile:
        if (!f->noPath && File_Exist(f->path.text))
            EnterSend(f);
        break;
    case fishClientFile_State_Send: StepSend(f); break;
    case fishClientFile_State_SendTimeout:
        wrintf("fishClient failed to send file! Timeout occured when requesting to send file!\r\n");
        EnterSend(f);
        break;
    case fishClientFile_State_SendAccepted: StartUpload(f); break;
    case fishClientFile_State_SendRejected: f->state = fishClientFile_State_Error; break;
    case fishClientFile_State_SendNotNeeded:
    case fishClientFile_State_Sent: f->state = fishClientFile_State_Done; break;
    case fishClientFile_State_Failed:
        f->retryAt = now + FISHCLIENT_RETRY_MS;
        f->state = fishClientFile_State_Restart;
        break;
    case fishClientFile_State_Restart: EnterSend(f); break;
    default: break;
    }
    if (f->handles.count == 0 && now >= f->idleDeadline) {
        if (f->state == fishClientFile_State_SendRequested || f->state == fishClientFile_State_Sending) {
            f->idleDeadline = now + FISHCLIENT_IDLE_MS;
            wrintf("Pushed fishFile timeout 10 seconds forward!\r\n");
        } else {
            f->state = fishClientFile_State_Timeout;
        }
    }
}

int fishClientFile_req_callback(void* user, ComMessage_Event event, ComMessage*, ComMessage* reply, uint64_t)
{
    auto* f = static_cast<fishClientFile*>(user);
    if (event == ComMessage_Event_TIMEOUT) {
        f->state = fishClientFile_State_SendTimeout;
        return 0;
    }
    if (event == ComMessage_Event_ERROR) {
        f->state = fishClientFile_State_Error;
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !reply)
        return 0;
    Buffer* b = &reply->buffer;
    uint8_t version = 0;
    int8_t code = 0;
    f->state = fishClientFile_State_Failed;  // unless the whole reply reads
    if (Buffer_ReadUInt8(b, &version) != 0 || version != 1)
        return 1;
    if (Buffer_ReadInt8(b, &code) != 0 || (code != 0 && code != 1)) {
        wrintf("Failed to request a fishTransfer! Server returned errorcode: %i\r\n", int(code));
        return 1;
    }
    Secret_Wipe(f->writeKey);
    Secret_Wipe(f->readKey);
    char* url = nullptr;
    // The URL's NUL lies inside the body (Buffer_ReadString never reads past it).
    if (Buffer_ReadString(b, &url) != 0 || !url || strlen(url) > FISHCLIENT_MAX_URL || wString_Set(&f->url, url) != 0) {
        wrintf("Failed to read url from fishServer response!\r\n");
        return 1;
    }
    wrintf("URL: \"%s\"\r\n", f->url.text);
    if (b->m_UnreadSize < 16) {
        wrintf("Failed to read readKey from fishServer response!\r\n");
        return 1;
    }
    Buffer_ReadBuffer(b, f->readKey, 16);
    if (code == 1) {
        wrintf("fishTransfer not neccessary!\r\n");
        f->state = fishClientFile_State_SendNotNeeded;
        return 1;
    }
    if (b->m_UnreadSize < 16) {
        wrintf("Failed to read writeKey from fishServer response!\r\n");
        return 1;
    }
    Buffer_ReadBuffer(b, f->writeKey, 16);
    f->state = fishClientFile_State_SendAccepted;
    return 1;
}

void fishClientFile_UPLOAD_Callback(fishClientFile* f, int result, SimpleHTTPClient* http)
{
    if (result == SimpleHTTPClient_Event_Done) {
        f->progress = 100.0f;
        f->state = fishClientFile_State_Sent;
        return;
    }
    wrintf("fishClientFile_UPLOAD_Callback: \"%s\" failed: %s\r\n", f->path.text,
           http ? SimpleHTTPClient_GetErrorString(http) : "");
    f->state = fishClientFile_State_Failed;
}

void fishClientFile_Dispose(fishClientFile* f)
{
    wrintf("fishClientFile_Dispose(%p)\r\n", static_cast<void*>(f));
    while (auto** handle = static_cast<fishClientFile**>(LinkedList_RemoveFirst(&f->handles)))
        *handle = nullptr;
    LinkedList_Dispose(&f->handles);
    if (f->client) {
        LinkedList_Remove(&f->client->files, f);
        if (vOduSession* s = ClientSession(f->client))
            vOduSession_RemoveCallbacks(s, f);  // no reply reaches a freed record
    }
    if (f->upload)
        f->upload->file = nullptr;
    EndDigest(f);
    wString_Dispose(&f->url);
    wString_Dispose(&f->path);
    memset(static_cast<void*>(f), 0, sizeof *f);
}

void fishClientFile_DisposePtr(fishClientFile** f)
{
    if (!f || !*f)
        return;
    fishClientFile* record = *f;
    *f = nullptr;  // before Dispose: the variable may be one of the record's handles
    fishClientFile_Dispose(record);
    WAllocator_Free(record);
}

// ---- Helpers --------------------------------------------------------------------

int fishClientFile_UploadURL(const char* url, const uint8_t writeKey[16], uint8_t plain, char* out, uint32_t size)
{
    yuarel u{};
    const int parsed = yuarel_init(&u, url);
    const bool usable = parsed == 0 && u.host && *u.host && u.scheme &&
                        (strcmp(u.scheme, "https") == 0 || strcmp(u.scheme, "http") == 0) && u.port > 0 &&
                        u.port < 65536;
    int n = -1;
    if (usable) {
        char hex[33];
        hex_toString(writeKey, 16, hex, sizeof hex);
        const char* path = u.path ? u.path : "";
        n = plain ? snprintf(out, size, "http://%s/%s?key=%s", u.host, path, hex)
                  : snprintf(out, size, "%s://%s:%d/%s?key=%s", u.scheme, u.host, int(u.port), path, hex);
    }
    yuarel_dispose(&u);
    return n >= 0 && uint32_t(n) < size ? 0 : -1;
}

int64_t File_Size(const char* path)
{
    FILE* file = nullptr;
    if (!path || !File_Exist(path) || File_Open(&file, path, "rb") != 0)
        return 0;
    int64_t size = 0;
    if (fseeko(file, 0, SEEK_END) == 0)
        size = int64_t(ftello(file));
    File_Close(file);
    return size < 0 ? 0 : size;
}

void yuarel_printf(const yuarel* u)
{
    auto text = [](const char* s) { return s ? s : "NULL"; };
    wrintf("----------yuarel-----------\r\n");
    wrintf("scheme: %s\r\n", text(u->scheme));
    wrintf("username: %s\r\n", text(u->username));
    wrintf("password: %s\r\n", u->password ? "******" : "NULL");
    wrintf("host: %s\r\n", text(u->host));
    wrintf("port: %i\r\n", int(u->port));
    wrintf("path: %s\r\n", text(u->path));
    wrintf("query: %s\r\n", text(u->query));
    wrintf("fragment: %s\r\n", text(u->fragment));
    wrintf("---------------------------\r\n");
}
