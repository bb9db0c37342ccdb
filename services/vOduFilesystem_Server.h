#pragma once
// The remote file-system service: every user who opens an encrypted session
// to it, signed with the user's own key, gets an instance rooted in a folder
// tree of their own (per-user mode: "<home>/<key id>", first copied from
// "<root>/default") with a trash, ".share" and "desktop", and lists, reads,
// writes, creates, deletes and sends files there. Every path a request names
// passes the instance's path check: resolved lexically inside the user's
// root, then on disk (no symbolic link leads out), before anything is
// touched. The service listens with "STRING(Global)" on the main cloud
// network and owns its instances, session and task until
// vOduFilesystem_Server_Dispose; an instance lives until its session is gone.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/UUID.h"
#include "Libs/wString.h"

struct Buffer;
struct CloudClientSession;
struct ComMessage;
struct EventHook;
struct StateMachineTask;
struct json_t;
struct vOduSession;

constexpr uint32_t vOduFilesystem_PATH_MAX = 4095;       // a requested path beyond is refused
constexpr uint32_t vOduFilesystem_ERRORLOG_MAX = 65536;  // ".errorlog.dat" moves to ".errorlog.dat.1" beyond
constexpr uint32_t vOduFilesystem_SENDTO_MAX = 64;       // sources and addresses one "SendTo" takes
constexpr uint64_t vOduFilesystem_REPLY_TIMEOUT_MS = 1000;
constexpr int vOduFilesystem_WRITE_STALLS = 12;  // writes without progress before "write" gives up
constexpr uint64_t vOduFilesystem_WRITE_BUDGET_S = 5;

struct vOduFilesystem_Server {
    uint8_t allocated;            // made by InitializePtr: Dispose frees it
    wString root;                 // the service's root folder (never empty or "/")
    wString home;                 // the folder of the users' roots (may be empty in per-user mode)
    wString trash;                // "<root>/trash"
    wString defaultFolder;        // "<root>/default": a new user's first root
    uint8_t perUser;              // 1: a root per user; else every user shares home
    CloudClientSession* session;  // "STRING(Global)", or NULL
    EventHook* sessionHook;
    StateMachineTask* task;  // "vOduFilesystem_Server": reaps instances
    LinkedList instances;    // vOduFilesystem_Server_Instance*, owned
};

struct vOduFilesystem_Server_Instance {
    uint8_t allocated;
    vOduFilesystem_Server* server;
    vOduSession* session;  // the user's encrypted session; NULL once gone
    EventHook* sessionHook;
    uuid userId;          // the key the user proved; its text names the user's folders
    wString m_Root;       // the user's root
    wString userTrash;    // the user's trash, ending in "/"
    wString trashFolder;  // the user's folder in the service trash
};

// 0; -2 root empty, "/" or not created; -3 home not created (or empty or "/" when shared); -4 trash or default
int vOduFilesystem_Server_Initialize(vOduFilesystem_Server* server, void* context, const char* root, const char* home,
                                     uint8_t perUser);
int vOduFilesystem_Server_InitializePtr(void* context, const char* root, const char* home, uint8_t perUser,
                                        vOduFilesystem_Server** out);  // 0, -1 no memory, else the above
int vOduFilesystem_Server_NewInstance(vOduFilesystem_Server* server, vOduSession* session);  // 0, -1
int vOduFilesystem_Server_GetInstances(vOduFilesystem_Server* server, const char* userId,
                                       vOduFilesystem_Server_Instance** out);  // 0 found, 1 none
int vOduFilesystem_Server_RemoveInstance(vOduFilesystem_Server* server, vOduFilesystem_Server_Instance* instance);  // 0
int vOduFilesystem_Server_SessionEvent(EventHooks* hooks, uint32_t event, EventHook* hook,
                                       void* argument);                                      // 0, -1 refused
int vOduFilesystem_Server_MessageReceived(void* server, ComMessage* message, uint64_t now);  // 0
int vOduFilesystem_Server_JSONMessageReceived(void* server, ComMessage* message, json_t* params, json_t** data,
                                              uint64_t now);  // 0
void vOduFilesystem_Server_Work(StateMachineTask* task, uint64_t now);
// Unhooks and closes the session and disposes the instances before the record goes; files stay.
void vOduFilesystem_Server_Dispose(vOduFilesystem_Server* server);

// 0; -1 the session did not prove its key; -2 root not made; -3 userTrash; -4 trashFolder; -5 ".share" or "desktop"
int vOduFilesystem_Server_Instance_Initialize(vOduFilesystem_Server_Instance* instance, vOduFilesystem_Server* server,
                                              vOduSession* session);
int vOduFilesystem_Server_Instance_InitializePtr(vOduFilesystem_Server* server, vOduSession* session,
                                                 vOduFilesystem_Server_Instance** out);  // 0, -1 no memory, -2 not made
int vOduFilesystem_Server_Instance_SessionEvent(EventHooks* hooks, uint32_t event, EventHook* hook, void* argument);
int vOduFilesystem_Server_Instance_Work(vOduFilesystem_Server_Instance* instance, uint64_t now);  // 1 session gone
void vOduFilesystem_Server_Instance_Dispose(vOduFilesystem_Server_Instance* instance);
int vOduFilesystem_Server_Instance_JSONMessageReceived(void* instance, ComMessage* message, json_t* params,
                                                       json_t** data, uint64_t now);
// "dir", "read", "read_new", "write": 1 handled, 0 not ours
int vOduFilesystem_Server_Instance_MessageReceived(void* instance, ComMessage* message, uint64_t now);
// full = "<m_Root>/<kept segments>", name = the last kept segment (NULL: not asked). Also refused: over
// vOduFilesystem_PATH_MAX, a ".." above the root, or an existing part that resolves on disk outside the
// root. 0; -1 no path, or refused and logged to ".errorlog.dat"; -2 refused without logging
int vOduFilesystem_Server_Instance_PathCheck(vOduFilesystem_Server_Instance* instance, const char* path, wString* full,
                                             wString* name, uint8_t log);
// The same for requests that act on the last segment itself (create, write, move, remove): a link there is
// not followed, only the folder holding it must resolve inside the root.
int vOduFilesystem_Server_Instance_PathCheckItem(vOduFilesystem_Server_Instance* instance, const char* path,
                                                 wString* full, wString* name, uint8_t log);
void vOduFilesystem_Server_Instance_GetPath(vOduFilesystem_Server_Instance* instance, const char* text, wString* out);
// The listing of a folder (kind byte 255 folder / 128 other, name, NUL; no "." and ".."): 0, -1 not opened
int vOduFilesystem_Server_Instance_ListDirectory(vOduFilesystem_Server_Instance* instance, const char* folder,
                                                 Buffer* out);
