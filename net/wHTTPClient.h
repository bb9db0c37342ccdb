#pragma once
// A reusable HTTP/1.1 client bound to one host and port over plain TCP: its
// own header list (Host, User-Agent and Connection first), Basic
// authorisation, and one request at a time, each reported through the
// callback. The connection closes after every exchange. The owner releases the
// client with wHTTPClient_Dispose; its task frees it on the next pass.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"
#include "net/HTTP.h"

struct StateMachineTask;
struct TCPClient;

enum wHTTPClient_State : int32_t {
    wHTTPClient_STATE_IDLE = 0,
    wHTTPClient_STATE_CONNECTING = 1,
    wHTTPClient_STATE_SENDING = 2,
    wHTTPClient_STATE_RECEIVING_HEADERS = 3,
    wHTTPClient_STATE_RECEIVING_BODY = 4,
    wHTTPClient_STATE_RESPONSE = 5,
    wHTTPClient_STATE_TIMEOUT = 6,
};
inline constexpr const char* wHTTPClient_State_str[] = {
    "wHTTPClient_STATE_IDLE",           "wHTTPClient_STATE_CONNECTING",
    "wHTTPClient_STATE_SENDING",        "wHTTPClient_STATE_RECEIVING_HEADERS",
    "wHTTPClient_STATE_RECEIVING_BODY", "wHTTPClient_STATE_RESPONSE",
    "wHTTPClient_STATE_TIMEOUT",
};
static_assert(sizeof wHTTPClient_State_str / sizeof wHTTPClient_State_str[0] == 7);

enum wHTTPClient_Status : int {
    wHTTPClient_STATUS_SENT = 0,      // the whole request was written
    wHTTPClient_STATUS_PROGRESS = 1,  // body bytes arrived
    wHTTPClient_STATUS_RESPONSE = 2,  // complete
    wHTTPClient_STATUS_TIMEOUT = 3,   // connect failed, silence past a deadline, or a response refused
};

enum wHTTPClient_Method : int32_t {
    wHTTPClient_METHOD_GET = 0,
    wHTTPClient_METHOD_POST = 1,
};
inline constexpr const char* wHTTPClient_Method_str[] = {"GET", "POST"};
static_assert(sizeof wHTTPClient_Method_str / sizeof wHTTPClient_Method_str[0] == wHTTPClient_METHOD_POST + 1);

struct wHTTPClient;
// For events 2 and 3 a result of 1 releases the client.
using wHTTPClient_Callback = uint8_t (*)(wHTTPClient* client, int event, void* user);

struct wHTTPClient_Header {
    wString name;
    wString value;
};

constexpr uint32_t WHTTPCLIENT_HEAD_MAX = 16384;  // a longer header block is refused
extern uint32_t g_wHTTPClient_BodyMax;            // the largest body (8 MiB by default)

struct wHTTPClient {
    wString host;
    uint16_t port;
    TCPClient* tcp;
    StateMachineTask* task;
    int32_t state;               // wHTTPClient_State
    int32_t method;              // wHTTPClient_Method
    LinkedList request_headers;  // wHTTPClient_Header*, sent in order
    wString request;
    uint32_t body_length;
    uint32_t remaining;
    const char* send_position;
    uint32_t send_deadline;  // monotonic seconds
    LinkedList response_headers;
    wString response;         // header block, then only the body
    int32_t status;           // 0 until parsed, -100 not a number
    uint32_t content_length;  // 0 when absent
    uint32_t read_deadline;
    wHTTPClient_Callback callback;
    void* user;
    int32_t timeout;  // seconds
    float progress;   // body received / content length
    uint8_t dispose_requested;
    // How the body ends: its length, its last chunk, or the server's close.
    uint8_t has_length;
    uint8_t chunked;
    HTTP_Chunked chunk;
};

// 0; -1 no memory, -2 no TCP client, -3 header list, -4 text buffer, -5 no task.
int wHTTPClient_Initialize(const char* host, uint16_t port, wHTTPClient** client);
// 0, -1 no memory, -2 a CR or LF in the name or value. *header (may be NULL) gets the record.
int wHTTPClient_SetHeader(wHTTPClient* client, const char* name, const char* value, wHTTPClient_Header** header);
int wHTTPClient_GetHeader(wHTTPClient* client, const char* name, wHTTPClient_Header** header);  // 0, 1 absent
int wHTTPClient_RemoveHeader(wHTTPClient* client, wHTTPClient_Header* header);                  // 0
void wHTTPClient_ClearHeaders(wHTTPClient* client);
int wHTTPClient_SetAuthorization(wHTTPClient* client, const char* user, const char* password);  // 0, -1
// 0 started; 1 busy; -2 the path would break the request line. A GET time-out of 0 is 10 s.
int wHTTPClient_GET(wHTTPClient* client, const char* path, wHTTPClient_Callback callback, int timeout_s, void* user);
// As GET; -1 the Content-Length header cannot be stored. A time-out of 0 is 10 s too.
int wHTTPClient_POST(wHTTPClient* client, const char* path, const char* body, wHTTPClient_Callback callback,
                     int timeout_s, void* user);
void wHTTPClient_Dispose(wHTTPClient* client);  // the task frees it on its next pass
// Shutdown: frees the clients given up whose next pass will not come; those
// still held stay their owners'. Runs before the scheduler goes.
void wHTTPClient_DisposeGlobal();
int wHTTPClient_ParseHeader(char* line, char** name, char** value);  // 0, -1 no ":"
// Internal forms over any of the two lists.
int wHTTPClient_Internal_GetHeader(LinkedList* list, const char* name, wHTTPClient_Header** header);
int wHTTPClient_Internal_SetHeader(LinkedList* list, const char* name, const char* value, wHTTPClient_Header** header);
int wHTTPClient_Internal_RemoveHeader(LinkedList* list, wHTTPClient_Header* header);
void wHTTPClient_Internal_ClearHeaders(LinkedList* list);
