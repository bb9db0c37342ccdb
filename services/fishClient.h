#pragma once
// The file publishing client: makes local files fetchable through the cloud
// file service. Per file it asks the service ("req": size, MD5, path) over an
// encrypted session on a cloud network of its own, and uploads the content by
// HTTP PUT with the write key when the service wants it; the read URL is then
// the file's URL plus the read key.
//
// g_FishClient is made by the first call of any fishClient_ operation and owns
// the queue of at most 11 fishClientFile records, stepped by the task
// "fishClient". Callers never own a record: they attach a handle variable of
// their own (fishClient_OpenFile) and detach it (fishClient_CloseFile); a
// record without handles goes 10 s after its last activity, and disposing the
// client frees every record and sets every attached variable to NULL.
#include <cstdint>
#include <cstdio>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/LinkedList.h"
#include "Libs/MD5.h"
#include "Libs/wString.h"

struct CloudClientNetwork;
struct CloudClientSession;
struct EventHook;
struct EventHooks;
struct SimpleHTTPClient;
struct StateMachineTask;
struct json_t;
struct yuarel;

enum fishClientFile_State : int32_t {
    fishClientFile_State_Init = 0,
    fishClientFile_State_NoLocalFile = 1,
    fishClientFile_State_Send = 2,
    fishClientFile_State_SendTimeout = 3,
    fishClientFile_State_SendRequested = 4,
    fishClientFile_State_SendAccepted = 5,
    fishClientFile_State_SendRejected = 6,
    fishClientFile_State_SendNotNeeded = 7,
    fishClientFile_State_Sending = 8,
    fishClientFile_State_Sent = 9,
    fishClientFile_State_Timeout = 10,
    fishClientFile_State_Failed = 11,
    fishClientFile_State_Restart = 12,
    fishClientFile_State_Error = 13,
    fishClientFile_State_Done = 14,
};
inline constexpr const char* fishClientFile_State_PRI[] = {
    "Init",         "NoLocalFile",  "Send",          "SendTimeout", "SendRequested",
    "SendAccepted", "SendRejected", "SendNotNeeded", "Sending",     "Sent",
    "Timeout",      "Failed",       "Restart",       "Error",       "Done",
};
static_assert(sizeof(fishClientFile_State_PRI) / sizeof(fishClientFile_State_PRI[0]) == 15);

inline constexpr char FISHCLIENT_NETWORK_ID[] = "UUID(506e99e1-aea1-4ad0-bc63-3a938a01d1ea)";
inline constexpr char FISHCLIENT_SERVICE_ID[] = "UUID(53455256-0000-0000-0000-464953480a01)";
constexpr int64_t FISHCLIENT_MAX_FILE_SIZE = 10485760;  // 10 MiB
constexpr int FISHCLIENT_MAX_FILES = 11;
constexpr uint64_t FISHCLIENT_IDLE_MS = 10000;
constexpr uint64_t FISHCLIENT_RETRY_MS = 5000;  // after a failure; also between start attempts
constexpr uint64_t FISHCLIENT_PUT_TIMEOUT_MS = 10000;
constexpr uint64_t FISHCLIENT_REQ_TIMEOUT_MS = 4000;
constexpr int32_t FISHCLIENT_REQ_RETRIES = 4;
constexpr uint32_t FISHCLIENT_HASH_SLICE = 65536;  // bytes digested per pass, so a large file never stalls the loop
constexpr uint32_t FISHCLIENT_MAX_URL = 1023;      // characters of a service URL taken from a reply

// Settings. plainHttpUpload: the upload goes by plain HTTP to port 80 of the
// URL's host, for a service whose web server takes uploads only there; off,
// it goes to the URL's own scheme, host and port (HTTPS verified).
struct fishClient_Settings {
    uint8_t plainHttpUpload;
};
extern fishClient_Settings g_fishClient_Settings;

struct fishClient;
struct fishClientFile_Upload;

struct fishClientFile {
    fishClient* client;  // the owning client
    wString path;        // local path under the folder root; the queue's key
    wString url;         // the file's URL as the service last gave it
    int32_t noPath;      // 1: made without a path
    int32_t size;        // bytes at creation (0 without a path or unreadable)
    fishClientFile_State state;
    uint64_t idleDeadline;  // monotonic ms a record without handles goes; 0 not armed
    uint64_t retryAt;       // monotonic ms before which the record is left alone; 0 none
    uint8_t writeKey[16];   // of the last accepted request
    uint8_t readKey[16];    // of the last answered request
    float progress;         // 0.0; 100.0 once an upload succeeded
    LinkedList handles;     // fishClientFile** of the callers, not owned
    // Digest in slices across passes of "Send"
    FILE* hashFile;  // open read-only while the digest is taken, else NULL
    MD5_Context hash;
    int64_t hashed;  // bytes digested so far
    uint8_t digest[16];
    uint8_t digestReady;            // digest and hashed stand for the whole file
    fishClientFile_Upload* upload;  // the PUT under way, NULL when none
};

struct fishClient {
    ComValue networkId;           // the client's own cloud network id
    StateMachineTask* task;       // "fishClient": fishClient_Work on every pass
    CloudClientNetwork* network;  // NULL until started
    CloudClientSession* session;  // "STRING(Global)" to the file service, NULL until started
    EventHook* sessionHook;       // on the session's events
    LinkedList files;             // fishClientFile*, owned, at most 11
    uint64_t nextStart;           // monotonic ms of the next start attempt while there is no network
};

extern fishClient* g_FishClient;

int fishClient_Initialize();  // 0 exists or made, -1 no memory
int fishClient_Start();       // 0, 1 already started, -1 no network or session
void fishClient_Stop();
void fishClient_Dispose();  // frees every record and NULLs every attached handle variable
int fishClient_OpenFile(const char* path, fishClientFile** handle);  // 0 attached; -1 refused (too large, queue full)
void fishClient_CloseFile(fishClientFile** handle);
int fishClient_QueueFile(fishClientFile* file);                  // 0, -2 queue full, -1 no client
int fishClient_GetFile(const char* path, fishClientFile** out);  // 0 found, 1 none, -1 no client
void fishClient_DequeueFile(fishClientFile* file);
void fishClient_Work(StateMachineTask* task, uint64_t now);
int fishClient_SessionEvent(EventHooks* hooks, uint32_t event, EventHook* hook, void* argument);  // 0
int fishClient_MessageReceived(void* user, ComMessage* message, uint64_t now);                    // 0
int fishClient_JSONMessageReceived(void* user, ComMessage* message, json_t* params, json_t** reply, uint64_t now);

int fishClientFile_Initialize(fishClientFile* file, fishClient* client,
                              const char* path);  // 0, -1 queue refused, -2 too large
int fishClientFile_InitializePtr(fishClient* client, const char* path,
                                 fishClientFile** out);                    // 0, -1 no memory, -2 refused
int fishClientFile_Attach(fishClientFile* file, fishClientFile** handle);  // 0
void fishClientFile_Detach(fishClientFile* file, fishClientFile** handle);
int fishClientFile_Send(fishClientFile* file);  // 0 asked, 1 already under way, -2 no local file
int fishClientFile_GetState(const fishClientFile* file);
// "<url>?key=<32 hex>": which 1 the write key, else the read key (the URL to
// hand out). In g_StringBuffer, valid until its next use.
const char* fishClientFile_GetURL(fishClientFile* file, int which);
void fishClientFile_Work(fishClientFile* file, uint64_t now);
int fishClientFile_req_callback(void* file, ComMessage_Event event, ComMessage* request, ComMessage* reply,
                                uint64_t now);  // 1 finished with a reply, else 0
void fishClientFile_UPLOAD_Callback(fishClientFile* file, int result, SimpleHTTPClient* http);
void fishClientFile_Dispose(fishClientFile* file);
void fishClientFile_DisposePtr(fishClientFile** file);

// The upload URL for a service URL and write key, into out: the URL's own
// scheme ("http" or "https"), host, port and path, or with plain set
// "http://<host>/<path>". 0; -1 the URL does not parse, has no host or
// another scheme, or does not fit.
int fishClientFile_UploadURL(const char* url, const uint8_t writeKey[16], uint8_t plain, char* out, uint32_t size);
int64_t File_Size(const char* path);  // bytes, opened read-only; 0 when it cannot be opened
void yuarel_printf(const yuarel* url);
