#pragma once
// A second HTTP client over libcurl's multi interface. CurlGlobal owns the
// one process-wide multi handle and the scheduler task that drives every
// transfer; HTTPClient wraps one easy handle: GET into memory or a file, POST
// of a text, PUT of a file. The core creates CurlGlobal at start-up and
// removes it at shutdown; an HTTPClient belongs to its creator.
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

#include "Libs/Buffer.h"
#include "Libs/LinkedList.h"
#include "Libs/wString.h"

struct StateMachineTask;
struct curl_slist;
typedef void CURL;
typedef void CURLM;
struct File_AtomicWriter;

struct CurlGlobalHandle {
    CURL* easy;
    uint64_t deadline;                     // monotonic ms
    uint64_t timeout;                      // ms of inactivity
    void* user;                            // the HTTPClient
    void (*event)(void* user, int event);  // 0 done, 1 timed out
};

struct CurlGlobal {
    CURLM* multi;
    int32_t running;
    LinkedList handles;  // CurlGlobalHandle* of running transfers
    StateMachineTask* task;
};
extern CurlGlobal g_CurlGlobal;

int CurlGlobal_Initialize();               // 0, -1 no task; libcurl is loaded and started with the first handle
CurlGlobalHandle* CurlGlobal_NewHandle();  // NULL no memory, or libcurl cannot be loaded or started
int CurlGlobal_StartHandle(CurlGlobalHandle* handle, uint64_t timeout_ms, void* user,
                           void (*event)(void* user, int event));  // 0, -1
void CurlGlobal_ResetHandleTimeout(CurlGlobalHandle* handle);
void CurlGlobal_StopHandle(CurlGlobalHandle* handle);
void CurlGlobal_DisposeHandle(CurlGlobalHandle* handle);
void CurlGlobal_Dispose();  // stops every running transfer too

enum HTTPClient_Event : int {
    HTTPClient_Event_Progress = 1,
    HTTPClient_Event_Done = 2,     // status 200
    HTTPClient_Event_Timeout = 3,  // no data for the time-out
    HTTPClient_Event_Failed = 4,   // another status, no response (code 0), or a body that could not be kept whole
};

struct HTTPClient;
using HTTPClient_Callback = int (*)(HTTPClient* client, int event, void* data, void* user);

struct HTTPClient_Progress {
    int32_t seconds;  // total transfer time
    float download;   // percent
    float upload;
};

struct HTTPClient {
    CurlGlobalHandle* handle;
    char error[256];
    HTTPClient_Callback callback;
    void* user;
    curl_slist* headers;
    wString post_body;
    curl_slist* second;  // never filled
    Buffer response;
    int32_t response_code;
    FILE* file;  // upload source
    struct stat file_status;
    File_AtomicWriter* writer;  // download target, replaced only by a complete 200
    uint8_t store_failed;       // a body byte could not be kept
};

extern uint32_t g_HTTPClient_BodyMax;  // the largest body kept in memory (8 MiB by default)

int HTTPClient_Initialize(HTTPClient** client);  // 0, -1 no memory, -2 no handle
// The PEM file every later transfer verifies servers against; NULL or "" the system's bundle.
void HTTPClient_SetCABundle(const char* path);
int HTTPClient_SetHeader(HTTPClient* client, const char* name, const char* value);  // 0, -1 a line break or no memory
void HTTPClient_ClearHeaders(HTTPClient* client);
int HTTPClient_SetAuthorization(HTTPClient* client, const char* user, const char* password);  // 0
int HTTPClient_GET(HTTPClient* client, const char* url, HTTPClient_Callback callback, uint64_t timeout_ms, void* user);
int HTTPClient_Download(HTTPClient* client, const char* url, const char* path, HTTPClient_Callback callback,
                        uint64_t timeout_ms, void* user);  // 0, -1 the destination cannot be prepared
int HTTPClient_POST(HTTPClient* client, const char* url, const char* body, HTTPClient_Callback callback,
                    uint64_t timeout_ms, void* user);
int HTTPClient_Upload(HTTPClient* client, const char* url, const char* path, HTTPClient_Callback callback,
                      uint64_t timeout_ms, void* user);  // 0, -1 cannot open, 1 no status
void HTTPClient_Dispose(HTTPClient* client);
