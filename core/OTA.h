#pragma once
// The firmware update service g_OTA: keeps the controller at the build that
// config.json "firmware/version" asks for. It reads the list of published
// builds from the firmware server (endpoint "firmware"), starts a transfer
// through the updater table that the controller installs, and answers the
// "OTA" session (start, stop, pause, resume, status). The core has no HTTP
// client below it: the start-up plugs the list fetch in with OTA_SetFetch.
// g_OTA lives from OTA_Initialize to OTA_Dispose.
#include <cstdint>

struct ComMessage;
struct json_t;
struct StateMachineTask;
struct vOduSession;

inline constexpr char OTA_SESSION_UUID[] = "0b02c2fc-309c-41fe-aa13-7ca7e3bd1e0a";
inline constexpr char OTA_LIST_PATH[] = "/devices/%s/hw%i/%s/?json=true";
inline constexpr char OTA_FILE_PATH[] = "/devices/%s/hw%i/%s/%i.bin";
constexpr uint64_t OTA_LIST_TIMEOUT_MS = 15000;
constexpr uint64_t OTA_CHECK_INTERVAL_MS = 1000;
constexpr uint64_t OTA_BACKOFF_MAX_MS = 3600000;  // a build the server lacks is asked for at most hourly

struct OTA {
    int (*start)(const char* url);  // begins the transfer: 0
    int (*pause)();
    int (*resume)();
    int (*stop)();
    int (*status)(int* progress);   // the transfer's state
    void (*work)(uint64_t now_ms);  // every pass of the task
    int32_t version;                // build of the update last started
    vOduSession* session;           // the "OTA" child session, NULL without a cloud session
    StateMachineTask* task;         // "OTA"
    uint64_t next_check;            // monotonic ms
    uint8_t updating;               // from a successful start until the transfer ends or is stopped
    uint64_t backoff_ms;            // wait after a failed or fruitless check; doubles up to an hour
    int32_t fetched;                // build whose transfer completed; not fetched again
};

extern OTA* g_OTA;

// The list fetch: GET url, then callback(user, 1 and the body, or 0 and NULL) once. 0 started.
using OTA_FetchCallback = void (*)(void* user, int ok, const char* body);
using OTA_Fetch = int (*)(const char* url, uint64_t timeout_ms, OTA_FetchCallback callback, void* user);
void OTA_SetFetch(OTA_Fetch fetch);  // NULL: no checks

int OTA_Initialize();            // 0, 1 exists, -1 no memory or no task
int OTA_Start(int32_t version);  // 0, -1 no service, -2 stopping failed, -3 the updater's start failed
int OTA_Stop();                  // 0, -1 no service, 1 not updating, -2 the updater's stop failed
int OTA_Pause();                 // 0, -1 no service or operation, -2 it failed
int OTA_Resume();                // the same
int OTA_Status(int* progress);   // the updater's status, -1 no service or operation
void OTA_Dispose();
// The updater reports the end of its transfer: the service leaves "updating";
// a complete one is remembered, a failed one retried after the back-off.
void OTA_Finished(int ok);

// The firmware server's URL for path (printf-style); "" without a "firmware"
// endpoint. An endpoint with "://" is taken as the base, else "https://" + host.
const char* OTA_URL(char* out, unsigned size, const char* path_format, int build);
// The build list as the server answered it (ok 0: the fetch failed).
void OTA_CheckLatest(void* user, int ok, const char* body);
int OTA_JSONMessageReceived(void* user, ComMessage* message, json_t* parameters, json_t** reply, uint64_t now_ms);
