#include "services/fishServer.h"

#include <jansson.h>

#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/Encryption/KRX_RSA.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/HexBase64.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/TimeText.h"
#include "com/CloudClient.h"
#include "com/vOduSession.h"
#include "core/App.h"
#include "core/Apps.h"

namespace {

const char* EventName(uint32_t event)
{
    constexpr uint32_t names = sizeof vOduSession_Event_PRI / sizeof vOduSession_Event_PRI[0];
    return event < names ? vOduSession_Event_PRI[event] : "UNKNOWN";
}

const char* MethodOf(const ComMessage* m)
{
    return m->method.type == ComValue_Type_STRING ? m->method.value.text : nullptr;
}

// Sends a reply of its own, destroying it when it cannot go: 0 sent, -1 not.
int SendReply(vOduSession* session, ComMessage* reply)
{
    if (vOduSession_SendMessage(session, reply, fishServer_REPLY_TIMEOUT_MS, 1, nullptr, nullptr) == 0)
        return 0;
    vOduSession_DestroyMessage(session, reply);
    return -1;
}

// The short reply [1][code].
void ShortReply(vOduSession* session, const ComMessage* request, int8_t code)
{
    ComMessage* reply = nullptr;
    if (vOduSession_CreateResponseMessage(session, 2, request, &reply) != 0)
        return;
    Buffer_AddUInt8(&reply->buffer, 1);
    Buffer_AddInt8(&reply->buffer, code);
    SendReply(session, reply);
}

// The keys of a record: true when both are 32 hex digits.
bool RecordKeys(const json_t* record, uint8_t write[16], uint8_t read[16])
{
    const char* w = json_string_value(json_object_get(record, "write"));
    const char* r = json_string_value(json_object_get(record, "read"));
    return w && r && strlen(w) == 32 && strlen(r) == 32 && hex_parse(w, 32, write, 16) == 16 &&
           hex_parse(r, 32, read, 16) == 16;
}

// Writes a new record with fresh keys: 0, -7 not built, -8 not written.
int WriteRecord(const char* file, const char* clientPath, uint8_t write[16], uint8_t read[16])
{
    s_read_KRX_ChosenRandomFunc(write, 16);
    s_read_KRX_ChosenRandomFunc(read, 16);
    const uint64_t now = SystemTimeMS(nullptr);
    char created[32], expires[32], w[33], r[33];
    ms_time_to_string("%Y-%m-%d %H:%M:%S", now, 1, created, sizeof created);
    ms_time_to_string("%Y-%m-%d %H:%M:%S", now + fishServer_RECORD_LIFE_MS, 1, expires, sizeof expires);
    json_t* record =
        json_pack("{s:s, s:s, s:s, s:s, s:s}", "time", created, "expires", expires, "path", clientPath, "write",
                  hex_toString(write, 16, w, sizeof w), "read", hex_toString(read, 16, r, sizeof r));
    if (!record)
        return -7;
    const int code = jansson_dump_file(record, file, JSON_INDENT(1) | JSON_PRESERVE_ORDER);
    json_decref(record);
    if (code != 0) {
        wrintf("jansson_dump_file: %i\r\n", code);
        return -8;
    }
    return 0;
}

// The decision on one request: 1 the content is held, 0 new keys for an upload, else the short reply's code.
int8_t Decide(fishServer_Instance* in, const char* clientPath, const uint8_t digest[16], uint8_t write[16],
              uint8_t read[16])
{
    char hex[33];
    hex_toString(digest, 16, hex, sizeof hex);
    wString record, content;
    wString_Initialize(&record, 64);
    wString_Initialize(&content, 64);
    wString_sprintf(&record, "%s/%s.fish", in->folder.text, hex);
    wString_sprintf(&content, "%s/%s", in->folder.text, hex);
    json_error_t error;
    json_t* old = File_Exist(record.text) ? jansson_load_file(record.text, 0, &error) : nullptr;
    const bool haveRecord = old && RecordKeys(old, write, read);  // a record without usable keys counts as absent
    const bool haveContent = File_Exist(content.text);
    int8_t code = 0;
    if (haveRecord && haveContent) {
        uint8_t held[16];
        if (int r = File_Hash(nullptr, content.text, held); r != 0) {
            wrintf("FishFile exist and file exist but we failed to hash the file (Errorcodr: %i)!\r\nThis might be a "
                   "filesystem rights issue.\r\nMake sure this program is started as root if the VornWeb also is "
                   "started as root.",
                   r);
        } else if (memcmp(held, digest, 16) == 0) {
            wrintf("FishFile exist and file exist with correct hash. All is OK, no update needed!");
            code = 1;
        } else {
            wrintf("FishFile exist and file exist but incorrect hash, lets delete fishFile and file");
            File_Remove(content.text);
        }
    } else if (haveRecord) {
        wrintf("FishFile exist but no file, lets delete fishFile");
    } else if (haveContent) {
        wrintf("No FishFile but file exist, so lets delete the file");
        File_Remove(content.text);
    } else {
        wrintf("No FishFile and no file. All is OK");
    }
    json_decref(old);
    if (code != 1) {
        if (int r = WriteRecord(record.text, clientPath, write, read); r != 0) {
            wrintf("Failed to save data! Jansson dump Errorcode: %i", r);
            code = -5;
        }
    }
    wString_Dispose(&record);
    wString_Dispose(&content);
    return code;
}

}  // namespace

// ---- Server ---------------------------------------------------------------------

int fishServer_Initialize(fishServer* server, const char* path, const char* domain, uint16_t port, uint8_t ssl)
{
    memset(static_cast<void*>(server), 0, sizeof *server);
    wString_Initialize(&server->path, 64);
    wString_Initialize(&server->domain, 64);
    LinkedList_Initialize(&server->instances);
    wString_Set(&server->path, path);
    wString_Set(&server->domain, domain);
    if (fishServer_Load(server) != 0) {
        server->settings = json_pack("{s:{s:s, s:s, s:i, s:b}}", "server", "path", path, "domain", domain, "port",
                                     int(port), "ssl", int(ssl));
        if (File_KeepBroken(fishServer_SETTINGS, "does not parse") >= 0)  // one that cannot be kept is not replaced
            fishServer_Save(server);
    }
    wString_Set(&server->path, JSON_getString(server->settings, "server/path", path));
    wString_Set(&server->domain, JSON_getString(server->settings, "server/domain", domain));
    server->port = uint16_t(JSON_getInt(server->settings, "server/port", 443));
    server->ssl = JSON_getBool(server->settings, "server/ssl", 1);
    if (Folder_Create(server->path.text) < 0) {
        fishServer_Dispose(server);
        return -1;
    }
    if (CloudClientNetwork_OpenSession(g_CloudNetwork, ComValue_QuickParse("STRING(Global)"), nullptr, nullptr,
                                       &server->session) == 0) {
        server->sessionHook = EventHooks_Hook(&server->session->session->events, server, fishServer_SessionEvent);
        ComMessage_FuncOut_Set(&server->session->session->funcOut, server, nullptr, fishServer_MessageReceived,
                               fishServer_JSONMessageReceived);
    } else {
        server->session = nullptr;
    }
    // The registry stores the App in the context's first field: hand it the field itself.
    if (int r = Apps_Register(fishServer_APP_ID, "fishServer", "5111191", 1, &server->app); r != 0) {
        wrintf("Apps_Register: Failed to initialize App. Errorocode: %i\r\n", r);
        server->app = nullptr;
        fishServer_Dispose(server);
        return -1;
    }
    server->app->user = server;
    server->app->start = fishServer_Start;
    server->app->work = fishServer_Work;
    server->app->stop = fishServer_Stop;
    return 0;
}

int fishServer_InitializePtr(const char* path, const char* domain, uint16_t port, uint8_t ssl, fishServer** out)
{
    return HeapRecord_InitializePtr(out, {.zeroed = true, .failed = HeapRecord_OWN}, fishServer_Initialize, path,
                                    domain, port, ssl);
}

int fishServer_Start(void*) { return 0; }
void fishServer_Work(void*, uint64_t) {}
int fishServer_Stop(void*) { return 0; }

int fishServer_NewInstance(fishServer* server, vOduSession* session)
{
    wrintf("fishServer_NewInstance: %s", ComValue_ToString(&session->remote));
    fishServer_Instance* instance = nullptr;
    if (fishServer_Instance_InitializePtr(server, session, &instance) != 0)
        return -1;
    if (LinkedList_AddLast(&server->instances, instance) != 0) {
        fishServer_Instance_DisposePtr(&instance);
        return -1;
    }
    return 0;
}

int fishServer_RemoveInstance(fishServer* server, fishServer_Instance* instance)
{
    wrintf("fishServer_RemoveInstance: %p", static_cast<void*>(instance));
    LinkedList_Remove(&server->instances, instance);
    return 0;
}

int fishServer_SessionEvent(EventHooks*, uint32_t event, EventHook* hook, void* argument)
{
    wrintf("fishServer_SessionEvent: %s", EventName(event));
    if (event != vOduSession_Event_NewEncryptSpawn || !argument)
        return 0;
    return fishServer_NewInstance(static_cast<fishServer*>(hook->user), static_cast<vOduSession*>(argument));
}

int fishServer_MessageReceived(void* user, ComMessage* m, uint64_t)
{
    auto* server = static_cast<fishServer*>(user);
    ComMessage_Print("fishServer_MessageReceived", m);
    const char* method = MethodOf(m);
    if (!method)
        return 0;
    wrintf("fishServer_MessageReceived(%s)\r\n", method);
    ComMessage* reply = nullptr;
    if (strcmp(method, "Discover") == 0 && server->session &&
        vOduSession_CreateResponseMessage(server->session->session, 2, m, &reply) == 0) {
        Buffer_AddUInt8(&reply->buffer, 1);
        Buffer_AddUInt8(&reply->buffer, 1);
        SendReply(server->session->session, reply);
    }
    return 0;
}

int fishServer_JSONMessageReceived(void*, ComMessage* m, json_t* params, json_t** data, uint64_t)
{
    ComMessage_Print("fishServer_JSONMessageReceived", m);
    const char* method = MethodOf(m);
    if (!method)
        return 0;
    wrintf("fishServer_JSONMessageReceived(%s): ", method);
    char* text = json_dumps(params, JSON_COMPACT);
    wrintf("%s\r\n", text ? text : "");
    JSON_FreeText(text);
    if (strcmp(method, "Discover") == 0)
        *data = json_pack("{s:i, s:i}", "version", 1, "server_ver", 1);
    return 0;
}

int fishServer_Load(fishServer* server)
{
    json_decref(server->settings);
    server->settings = nullptr;
    json_error_t error{};
    server->settings = jansson_load_file(fishServer_SETTINGS, 0, &error);
    if (server->settings)
        return 0;
    if (error.text[0])
        wrintf("Failed to load \"settings.json\"! Error %i in line: %i > %s\r\n", json_error_code(&error), error.line,
               error.text);
    else
        wrintf("Failed to load \"settings.json\"! No errocode, but jansson_load_file returned NULL\r\n");
    return -1;
}

int fishServer_Save(fishServer* server)
{
    if (!server->settings)
        return -1;
    if (int r = jansson_dump_file(server->settings, fishServer_SETTINGS, JSON_INDENT(1) | JSON_PRESERVE_ORDER);
        r != 0) {
        wrintf("Failed to save data! Jansson dump Errorcode: %i", r);
        return -2;
    }
    return 0;
}

void fishServer_Dispose(fishServer* server)
{
    if (server->session) {
        EventHooks_Unhook(&server->session->session->events, server->sessionHook);
        ComMessage_FuncOut_Set(&server->session->session->funcOut, nullptr, nullptr, nullptr, nullptr);
    }
    server->sessionHook = nullptr;
    while (auto* instance = static_cast<fishServer_Instance*>(LinkedList_RemoveFirst(&server->instances)))
        fishServer_Instance_DisposePtr(&instance);
    if (server->session)
        CloudClientNetwork_CloseSession(server->session->network, server->session);
    server->session = nullptr;
    if (server->app)
        Apps_Unregister(server->app);
    server->app = nullptr;
    LinkedList_Dispose(&server->instances);
    wString_Dispose(&server->domain);
    wString_Dispose(&server->path);
    json_decref(server->settings);
    memset(static_cast<void*>(server), 0, sizeof *server);
}

void fishServer_DisposePtr(fishServer** server) { HeapRecord_DisposePtr(server, fishServer_Dispose); }

// ---- Instance -------------------------------------------------------------------

int fishServer_Instance_Initialize(fishServer_Instance* in, fishServer* server, vOduSession* session)
{
    wrintf("fishServer_Instance_Initialize: %p\r\n", static_cast<void*>(in));
    memset(static_cast<void*>(in), 0, sizeof *in);
    // The folder and URLs are named by the key the client proved, never by an id it merely claims.
    char keyId[37];
    if (vOduSession_ProvenKeyId(session, keyId) != 0) {
        wrintf("fishServer: refused an encrypted session that did not prove its key: %s\r\n",
               ComValue_ToString(&session->remote));
        return -1;
    }
    in->server = server;
    in->session = session;
    wString_Initialize(&in->folder, 64);
    wString_Initialize(&in->baseUrl, 64);
    wString_sprintf(&in->folder, "%s/%s", server->path.text, keyId);
    wString_sprintf(&in->baseUrl, "http%s://%s:%u/%s", server->ssl ? "s" : "", server->domain.text,
                    unsigned(server->port), keyId);
    if (Folder_Create(in->folder.text) < 0) {
        wString_Dispose(&in->folder);
        wString_Dispose(&in->baseUrl);
        return -1;
    }
    in->sessionHook = EventHooks_Hook(&session->events, in, fishServer_Instance_SessionEvent);
    ComMessage_FuncOut_Set(&session->funcOut, in, nullptr, fishServer_Instance_MessageReceived,
                           fishServer_Instance_JSONMessageReceived);
    return 0;
}

int fishServer_Instance_InitializePtr(fishServer* server, vOduSession* session, fishServer_Instance** out)
{
    return HeapRecord_InitializePtr(out, {.zeroed = true}, fishServer_Instance_Initialize, server, session);
}

int fishServer_Instance_SessionEvent(EventHooks*, uint32_t event, EventHook* hook, void*)
{
    wrintf("fishServer_Instance_SessionEvent: %s", EventName(event));
    if (event == vOduSession_Event_Disposed) {
        auto* in = static_cast<fishServer_Instance*>(hook->user);
        fishServer_RemoveInstance(in->server, in);
        fishServer_Instance_DisposePtr(&in);
    }
    return 0;
}

int fishServer_Instance_JSONMessageReceived(void*, ComMessage* m, json_t* params, json_t** data, uint64_t)
{
    char* text = json_dumps(params, JSON_COMPACT);
    wrintf("RX > %s\r\n", text ? text : "");
    JSON_FreeText(text);
    const char* method = MethodOf(m);
    if (method && strcmp(method, "CreateUser") == 0)
        *data = json_pack("{s:s}", "id", "example");
    else
        ComMessage_Print("fishServer_Instance_JSONMessageReceived", m);
    return 0;
}

int fishServer_Instance_MessageReceived(void* user, ComMessage* m, uint64_t)
{
    auto* in = static_cast<fishServer_Instance*>(user);
    ComMessage_Print("fishServer_Instance_MessageReceived", m);
    const char* method = MethodOf(m);
    if (!method || !in->session)
        return 0;
    if (strcmp(method, "req") != 0) {
        ComMessage_Print("fishServer_Instance_MessageReceived", m);
        wrintf("\r\n");
        return 0;
    }
    Buffer* b = &m->buffer;
    uint8_t version = 0;
    if (Buffer_ReadUInt8(b, &version) != 0)
        return 0;
    if (version != 1) {
        wrintf("Unknown message version! > %u", unsigned(version));
        return 0;
    }
    uint32_t size = 0;
    uint8_t type = 0, digest[16];
    char* path = nullptr;
    int8_t code = 0;
    if (Buffer_ReadUInt32(b, &size) != 0)
        code = -1;
    else if (Buffer_ReadUInt8(b, &type) != 0)
        code = -2;
    else if (type != 1)
        code = -3;
    else if (Buffer_ReadBuffer(b, digest, 16) != 16 || Buffer_ReadString(b, &path) != 0 || !path)
        code = -4;
    uint8_t write[16] = {}, read[16] = {};
    if (code == 0) {
        char hex[33];
        wrintf("UPLOAD REQUEST: FileSize: %u, Path: \"%s\", hash: %s", size, path,
               hex_toString(digest, 16, hex, sizeof hex));
        code = Decide(in, path, digest, write, read);
    }
    if (code == 0 || code == 1) {
        ComMessage* reply = nullptr;
        if (vOduSession_CreateResponseMessage(in->session, -64, m, &reply) == 0) {
            char hex[33];
            Buffer_AddUInt8(&reply->buffer, 1);
            Buffer_AddInt8(&reply->buffer, code);
            wString url;
            wString_Initialize(&url, 64);
            wString_sprintf(&url, "%s/%s", in->baseUrl.text, hex_toString(digest, 16, hex, sizeof hex));
            Buffer_AddString(&reply->buffer, url.text);
            wString_Dispose(&url);
            Buffer_AddBuffer(&reply->buffer, read, 16);
            if (code == 0)
                Buffer_AddBuffer(&reply->buffer, write, 16);
            if (SendReply(in->session, reply) == 0)
                return 1;
            code = -6;
        }
    }
    ShortReply(in->session, m, code);
    return 0;
}

void fishServer_Instance_Work(fishServer_Instance*, uint64_t) {}

void fishServer_Instance_Dispose(fishServer_Instance* in)
{
    wrintf("fishServer_Instance_Dispose: %p\r\n", static_cast<void*>(in));
    if (in->session) {
        EventHooks_Unhook(&in->session->events, in->sessionHook);
        ComMessage_FuncOut_Set(&in->session->funcOut, nullptr, nullptr, nullptr, nullptr);
    }
    wString_Dispose(&in->folder);
    wString_Dispose(&in->baseUrl);
    memset(static_cast<void*>(in), 0, sizeof *in);
}

void fishServer_Instance_DisposePtr(fishServer_Instance** in)
{
    HeapRecord_DisposePtr(in, fishServer_Instance_Dispose);
}
