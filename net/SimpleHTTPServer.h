#pragma once
// A small HTTP/1.1 server over the TCP or TLS server. Each accepted
// connection is a non-blocking state machine advanced by SimpleHTTPServer_Work:
// it reads one request, hands it to the owner's handler, writes the reply
// completely (over as many passes as the peer needs) and closes. At most
// SIMPLEHTTPSERVER_MAX_CONNECTIONS are served at once, each with its own
// deadline, so no client, however slow, holds up the main loop or the others;
// the loop watches every connection, so one that waits costs no system call.
// A connection whose peer has gone ends at once, and when every slot is taken
// a new connection takes the slot of the oldest one still reading its request.
// The server owns its connections; the request is valid during the handler call.
#include <cstddef>
#include <cstdint>
#include <string>

struct json_t;
struct SimpleHTTPServer;
struct SimpleHTTPServer_Connection;

enum SimpleHTTPServer_Method : int32_t {
    SimpleHTTPServer_GET = 0,
    SimpleHTTPServer_PUT = 1,
    SimpleHTTPServer_POST = 2,
    SimpleHTTPServer_DELETE = 3,
};
inline constexpr const char* SimpleHTTPServer_Method_STR[] = {"GET", "PUT", "POST", "DELETE"};
static_assert(sizeof SimpleHTTPServer_Method_STR / sizeof SimpleHTTPServer_Method_STR[0] == 4);

constexpr size_t SIMPLEHTTPSERVER_HEAD_MAX = 8191;  // header block, request line included
constexpr size_t SIMPLEHTTPSERVER_TARGET_MAX = 511;
constexpr size_t SIMPLEHTTPSERVER_BODY_MAX = 4095;
constexpr uint64_t SIMPLEHTTPSERVER_BUDGET_MS = 5000;  // from accept to the request read
constexpr uint64_t SIMPLEHTTPSERVER_REPLY_MS = 30000;  // for writing the reply
constexpr int SIMPLEHTTPSERVER_MAX_CONNECTIONS = 256;

struct SimpleHTTPServer_Request {
    int32_t method;                                // SimpleHTTPServer_Method
    char target[SIMPLEHTTPSERVER_TARGET_MAX + 1];  // as sent, cut to 511 characters
    char body[SIMPLEHTTPSERVER_BODY_MAX + 1];      // at most 4095 bytes and a zero
    int32_t body_length;
    int32_t content_length;  // declared, 0 when absent
    const char* headers;     // the header lines after the request line
    int32_t headers_length;
    int32_t target_length;  // as sent, before any cut
};

using SimpleHTTPServer_Handler = void (*)(SimpleHTTPServer_Request* request, SimpleHTTPServer_Connection* connection,
                                          void* user);

struct SimpleHTTPServer_Config {
    uint8_t tls;                   // 1: TLS, 0: plain TCP
    const char* certificate_path;  // TLS only
    const char* key_path;          // TLS only
    SimpleHTTPServer_Handler handler;
    void* user;
    // 1: what exceeds a bound is answered here and never reaches the handler:
    // a target over 511 characters (414), a declared body over 4095 bytes
    // (413), a header block over 8191 bytes (431) or a body that stops short (400).
    uint8_t refuse_oversize;
};

// 0; -1 config or out missing, -2 no memory, -3 the transport server, -4 certificate or key.
int SimpleHTTPServer_InitializePtr(const SimpleHTTPServer_Config* config, SimpleHTTPServer** server);
int SimpleHTTPServer_Listen(SimpleHTTPServer* server, uint16_t port);  // the transport's result; -1 no server
// One pass: accepts at most one connection and advances every open one by one
// step. The connections that moved (taken, read, written or ended): 0 means
// another pass now would do nothing, everything waits for its peer.
int SimpleHTTPServer_Work(SimpleHTTPServer* server);
void SimpleHTTPServer_Stop(SimpleHTTPServer* server);  // closes the listener and every connection
void SimpleHTTPServer_Dispose(SimpleHTTPServer* server);
void SimpleHTTPServer_DisposePtr(SimpleHTTPServer** server);
int SimpleHTTPServer_ConnectionCount(const SimpleHTTPServer* server);

// Queue a reply on the connection; it is written over the next passes and the
// connection closes once it is all out (or ends as an error when it cannot be).
void SimpleHTTPServer_SendResponse(SimpleHTTPServer_Connection* connection, int status, const char* reason,
                                   const char* content_type, const char* body, int length);
void SimpleHTTPServer_SendJSON(SimpleHTTPServer_Connection* connection, int status, const char* reason, json_t* json);
void SimpleHTTPServer_SendError(SimpleHTTPServer_Connection* connection, int status, const char* reason,
                                const char* message);

// The value of a request header (any capitalisation) into out: its length, -1 absent.
int SimpleHTTPServer_GetHeader(const SimpleHTTPServer_Request* request, const char* name, char* out, size_t size);

int SimpleHTTPServer_ParseMethod(const char* text, size_t length);  // 0..3, -1 other
// Parses a request's head from n received bytes into request (cleared first):
// 0 and *head_length (the block with its empty line); 1 not complete yet;
// -3 no empty line within 8191 bytes, -4 no request line end, -5 no space
// after the method, -6 unknown method, -7 no space after the target, -8 a
// Content-Length that is no number or differs from another (any
// capitalisation), -9 a Transfer-Encoding (bodies come by Content-Length only).
// Content-Length is read from the header block only.
int SimpleHTTPServer_ParseHead(const char* data, size_t n, SimpleHTTPServer_Request* request, size_t* head_length);
