#pragma once
// The everyday HTTP/1.1 client: one client object and one scheduler task per
// request. The caller starts a request with one call; the task connects
// (TLS for "https", else TCP), sends, receives and parses in short
// non-blocking steps, calls the callback exactly once and releases itself on
// its next pass. Five kinds: GET into memory, DOWNLOAD into a file, POST of a
// body in memory, UPLOAD (POST) and PUT of a file. A download is written to a
// temporary file beside the destination, which it replaces only after a
// complete 2xx response. The client belongs to its task; callbacks copy what they keep.
#include <cstdint>

#include "Libs/Buffer.h"
#include "net/ComCarrier.h"
#include "net/HTTP.h"
#include "net/yuarel.h"

struct StateMachineTask;
struct SimpleHTTPClient;

enum SimpleHTTPClient_Event : int {
    SimpleHTTPClient_Event_Done = 0,   // complete, status 200..299
    SimpleHTTPClient_Event_Error = 1,  // the code field says why
};
using SimpleHTTPClient_Callback = void (*)(void* user, int event, SimpleHTTPClient* client);

struct SimpleHTTPClient_Request {
    char url[1024];
    void* user;
    SimpleHTTPClient_Callback callback;
    uint64_t timeout;        // ms without any transfer
    char destination[1024];  // DOWNLOAD only
};

// Own codes; any other code is the HTTP status. There is no code 8.
enum : int32_t {
    SIMPLEHTTPCLIENT_TIMEOUT = 1,
    SIMPLEHTTPCLIENT_CONNECT_FAILED = 2,
    SIMPLEHTTPCLIENT_WRITE_FAILED = 3,
    SIMPLEHTTPCLIENT_READ_FAILED = 4,
    SIMPLEHTTPCLIENT_OUT_OF_MEMORY = 5,
    SIMPLEHTTPCLIENT_INVALID_CODE = 6,
    SIMPLEHTTPCLIENT_INVALID_HEADER = 7,
    SIMPLEHTTPCLIENT_INVALID_CONTENT_TYPE = 9,
    SIMPLEHTTPCLIENT_INVALID_JSON = 10,
    SIMPLEHTTPCLIENT_SAVE_FAILED = 11,
    SIMPLEHTTPCLIENT_NO_LOCAL_FILE = 12,
    SIMPLEHTTPCLIENT_TOO_LARGE = 13,     // the body passed its limit
    SIMPLEHTTPCLIENT_BAD_ENCODING = 14,  // a chunked body that does not decode
    SIMPLEHTTPCLIENT_ABORTED = 15,       // still under way when the program shut down
};

struct SimpleHTTPClient_Header {
    char* name;  // lower case
    char* value;
};

constexpr int SIMPLEHTTPCLIENT_HEADERS = 16;         // entries filled of the 32
constexpr uint32_t SIMPLEHTTPCLIENT_HEAD_STEP = 64;  // header bytes read per pass
constexpr uint32_t SIMPLEHTTPCLIENT_BODY_STEP = 10240;
constexpr uint32_t SIMPLEHTTPCLIENT_HEAD_MAX = 16384;  // a longer header block is refused

// Settings: the largest body held in memory and the largest download, and
// the trust store of "https" requests ("" for the built-in root).
struct SimpleHTTPClient_Settings {
    uint32_t body_max;      // 8 MiB by default
    uint64_t download_max;  // 1 GiB by default
    char ca_bundle[256];
};
extern SimpleHTTPClient_Settings g_SimpleHTTPClient_Settings;

// SimpleHTTPClient::mode: whether a request sends a body.
constexpr int32_t SIMPLEHTTPCLIENT_RECEIVES = 0;  // GET and DOWNLOAD
constexpr int32_t SIMPLEHTTPCLIENT_SENDS = 1;     // POST, UPLOAD and PUT

struct SimpleHTTPClient {
    yuarel url;
    ComCarrier carrier;
    void (*dispose)(void* handle);  // releases the carrier's handle
    int32_t mode;                   // SIMPLEHTTPCLIENT_RECEIVES or SIMPLEHTTPCLIENT_SENDS
    SimpleHTTPClient_Callback callback;
    void* user;
    uint64_t last_activity;  // monotonic ms
    uint64_t timeout;        // ms
    char* path;              // DOWNLOAD destination or UPLOAD/PUT source
    char* status_line;
    char* reason;
    int32_t code;
    int32_t state;
    StateMachineTask* task;
    SimpleHTTPClient_Header headers[32];
    uint32_t request_size;
    uint64_t transferred;
    Buffer request;
    Buffer response;         // the body (in memory), zero-terminated once complete
    int64_t content_length;  // -1 when the response gives none
    void* file;              // FILE* upload source
    // Receiving
    Buffer head;  // the header block, parsed in place
    uint8_t tls;
    uint8_t chunked;      // the body is chunked: decoded as it arrives
    uint8_t until_close;  // no length: the body ends when the server closes
    uint8_t download;     // the body goes to a temporary file
    HTTP_Chunked chunk;   // decoder state of a chunked body
    void* writer;         // File_AtomicWriter of a download
};

// 0 once the request's task exists; the outcome arrives through the callback.
// -1 the client cannot be made (bad URL included), -2 the request text cannot be stored.
int SimpleHTTPClient_GET(const SimpleHTTPClient_Request* request);
int SimpleHTTPClient_DOWNLOAD(const SimpleHTTPClient_Request* request);
// -3 the body cannot be stored.
int SimpleHTTPClient_POST(const char* url, const void* body, int length, uint64_t timeout_ms,
                          SimpleHTTPClient_Callback callback, void* user);
int SimpleHTTPClient_UPLOAD(const char* url, const char* path, uint64_t timeout_ms, SimpleHTTPClient_Callback callback,
                            void* user);
int SimpleHTTPClient_PUT(const char* url, const char* path, uint64_t timeout_ms, SimpleHTTPClient_Callback callback,
                         void* user);

// Shutdown: ends every request still under way. Each one's callback runs as
// usual, with the Error event and code SIMPLEHTTPCLIENT_ABORTED (owners free
// what they gave as user there), then the client is released; requests started
// meanwhile are refused. Callers run it after the owners, before the scheduler goes.
void SimpleHTTPClient_DisposeGlobal();

const char* SimpleHTTPClient_GetResponse(SimpleHTTPClient* client);  // the body; valid in the Done callback
uint32_t SimpleHTTPClient_GetResponseLength(SimpleHTTPClient* client);
const char* SimpleHTTPClient_GetErrorString(SimpleHTTPClient* client);               // "Unknown error" for none
const char* SimpleHTTPClient_GetHeader(SimpleHTTPClient* client, const char* name);  // lower-case name; NULL absent
int SimpleHTTPClient_HTTPStatusValidateCode(int code);  // 1 one of the 62 accepted statuses

// The request head (request line and headers) for a URL: the target is "/",
// the path, and "?" with the query; the Host carries the port when it is not
// the scheme's default. 0; -1 the path or query would break the request line.
int SimpleHTTPClient_FormatHead(Buffer* out, const char* method, const yuarel* url, int64_t content_length);
// Parses a received header block (status line first) in place: 0 and the
// status in client->code; 6 unknown status, 7 malformed status line.
int SimpleHTTPClient_ParseHead(SimpleHTTPClient* client, char* block, uint32_t length);
