#pragma once
// The file publishing server: the service side of the "req" exchange. Per
// client and per content it keeps a record "<path>/<key id>/<md5>.fish" with
// a write and a read key (in clear: the outside web server that shares the
// folder checks uploads and downloads against them) and answers whether the
// content must be uploaded and under which URL it is served. It listens with
// "STRING(Global)" on the main cloud network and makes one instance per
// encrypted sub-session of a client that proved its key; the instance goes
// with that sub-session. The server owns its instances, its session and its
// registered App until fishServer_Dispose.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"

struct App;
struct CloudClientSession;
struct ComMessage;
struct EventHook;
struct json_t;
struct vOduSession;

inline constexpr char fishServer_APP_ID[] = "13a31537-a4a8-4713-99cf-4fd17aa17169";
inline constexpr char fishServer_SETTINGS[] = "settings.json";
constexpr uint64_t fishServer_RECORD_LIFE_MS = 86400000;  // "expires": one day, for the web server
constexpr uint64_t fishServer_REPLY_TIMEOUT_MS = 1000;

struct fishServer {
    uint8_t ssl;                  // "server/ssl": URLs use "https"
    wString path;                 // "server/path": the folder of the records and files
    wString domain;               // "server/domain": the web server's host in URLs
    uint16_t port;                // "server/port"
    json_t* settings;             // the loaded "settings.json", owned
    CloudClientSession* session;  // "STRING(Global)" on the main cloud network, or NULL
    EventHook* sessionHook;       // on the session's events
    LinkedList instances;         // fishServer_Instance*, owned
    App* app;                     // the registered application (the registry owns it)
};

struct fishServer_Instance {
    fishServer* server;
    vOduSession* session;    // the client's validated encrypted sub-session
    EventHook* sessionHook;  // on its events
    wString folder;          // "<path>/<key id>": the client's records and files
    wString baseUrl;         // "http[s]://<domain>:<port>/<key id>"
};

// 0; -1 the root folder cannot be created or the application cannot be registered
int fishServer_Initialize(fishServer* server, const char* path, const char* domain, uint16_t port, uint8_t ssl);
int fishServer_InitializePtr(const char* path, const char* domain, uint16_t port, uint8_t ssl,
                             fishServer** out);  // 0, -1 no memory, else the initialisation's result
int fishServer_Start(void* user);                // 0
void fishServer_Work(void* user, uint64_t now);
int fishServer_Stop(void* user);                                                   // 0
int fishServer_NewInstance(fishServer* server, vOduSession* session);              // 0, -1 refused or not made
int fishServer_RemoveInstance(fishServer* server, fishServer_Instance* instance);  // 0
int fishServer_SessionEvent(EventHooks* hooks, uint32_t event, EventHook* hook, void* argument);  // 0, -1 refused
int fishServer_MessageReceived(void* server, ComMessage* message, uint64_t now);                  // 0
int fishServer_JSONMessageReceived(void* server, ComMessage* message, json_t* params, json_t** data, uint64_t now);
int fishServer_Load(fishServer* server);  // 0, -1 not loaded
int fishServer_Save(fishServer* server);  // 0, -1 no settings, -2 not written
// Unhooks and closes the session, disposes the instances and leaves the registry before the texts go.
void fishServer_Dispose(fishServer* server);
void fishServer_DisposePtr(fishServer** server);

// 0; -1 the session has not proved its key (vOduSession_ProvenKeyId) or the folder cannot be made
int fishServer_Instance_Initialize(fishServer_Instance* instance, fishServer* server, vOduSession* session);
int fishServer_Instance_InitializePtr(fishServer* server, vOduSession* session,
                                      fishServer_Instance** out);  // 0, -1 no memory, -2 not made
int fishServer_Instance_SessionEvent(EventHooks* hooks, uint32_t event, EventHook* hook, void* argument);  // 0
int fishServer_Instance_JSONMessageReceived(void* instance, ComMessage* message, json_t* params, json_t** data,
                                            uint64_t now);
int fishServer_Instance_MessageReceived(void* instance, ComMessage* message,
                                        uint64_t now);  // 1 full reply sent, else 0
void fishServer_Instance_Work(fishServer_Instance* instance, uint64_t now);
void fishServer_Instance_Dispose(fishServer_Instance* instance);
void fishServer_Instance_DisposePtr(fishServer_Instance** instance);
