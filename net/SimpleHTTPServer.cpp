/*
 * Takes HTTP requests from accept to close by polling. Adopt, run from the transport's accept
 * callback, appends a connection, and SimpleHTTPServer_Work then calls Step once per connection
 * and pass, moving it through READ_HEAD, READ_BODY when body bytes are still due, WRITE and
 * CLOSED. SimpleHTTPServer_ParseHead fills the request from the raw bytes, Handle passes it to the
 * owner's handler, and the Send functions only append to the out buffer, which WRITE empties on
 * later passes. Close releases the transport handle and the buffer, while freeing the connection
 * struct is left to whoever holds the array. Work does nothing until Listen has succeeded.
 */
#include "net/SimpleHTTPServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "net/HTTP.h"
#include "net/Socket.h"
#include "net/TCPServer.h"
#include "net/TLSServer.h"

namespace {

// CLOSED means the handle and the reply buffer are gone but the struct still exists; Work drops it
// from the array in the same pass.
enum ConnectionState : uint8_t { READ_HEAD, READ_BODY, WRITE, CLOSED };

}  // namespace

// The function pointers let Step serve both transports without knowing which it has. The struct
// has to stay at one address while it is served, because request.headers points into its own head
// array; the server therefore stores pointers and shifts those, not the structs.
struct SimpleHTTPServer_Connection {
    void* handle;  // Socket or TLSServer_Connection
    int (*read)(void* handle, void* buffer, int size);
    int (*write)(void* handle, const void* data, int length);
    int (*disconnect)(void* handle);
    void (*dispose)(void* handle);  // disconnects and frees the handle
    // Tells Descriptor which type handle really is, so it must agree with the function pointers
    // set in Adopt.
    uint8_t tls;
    // Serving state, advanced one step per pass.
    SimpleHTTPServer* server;
    uint8_t state;                             // ConnectionState
    uint64_t deadline;                         // monotonic ms: the request, then the reply
    char head[SIMPLEHTTPSERVER_HEAD_MAX + 1];  // received bytes until the head is parsed
    // Bytes received into head, at most SIMPLEHTTPSERVER_HEAD_MAX. Body bytes that arrived
    // together with the head are counted too.
    size_t held;
    // Set once the head parses; the bytes from here up to held are the start of the body.
    size_t head_length;
    SimpleHTTPServer_Request request;
    Buffer out;  // the queued reply
    // Set by the first SendResponse, also when queueing failed for lack of memory. Later replies
    // on the same connection are ignored.
    uint8_t replied;
};

struct SimpleHTTPServer {
    uint8_t tls;
    void* transport;  // TCPServer or TLSServer
    SimpleHTTPServer_Handler handler;
    void* user;
    uint8_t refuse_oversize;
    uint8_t listening;
    // Oldest first: Adopt appends, and both GiveWay and Work close gaps without reordering.
    // OldestReading depends on this order.
    SimpleHTTPServer_Connection* connections[SIMPLEHTTPSERVER_MAX_CONNECTIONS];
    int count;
    uint32_t accepted;  // connections taken so far
};

namespace {

// Adapters that give Socket and TLSServer_Connection the same untyped signatures, so that they fit
// the pointers in the connection.
int TCP_Read(void* h, void* b, int n) { return Socket_Read((Socket*)h, (uint8_t*)b, n); }
int TCP_Write(void* h, const void* d, int n) { return Socket_Write((Socket*)h, (const uint8_t*)d, n); }
int TCP_Disconnect(void* h) { return Socket_Disconnect((Socket*)h); }
// The dispose call gets the address of a local copy, so the handle stored in the connection is not
// cleared and must not be used after Close.
void TCP_Dispose(void* h)
{
    Socket* s = (Socket*)h;
    Socket_DisposePtr(&s);
}
int TLS_Read(void* h, void* b, int n) { return TLSServer_Connection_Read((TLSServer_Connection*)h, (uint8_t*)b, n); }
int TLS_Write(void* h, const void* d, int n)
{
    return TLSServer_Connection_Write((TLSServer_Connection*)h, (const uint8_t*)d, n);
}
// Returns 1 to match what Socket_Disconnect reports.
int TLS_Disconnect(void* h)
{
    TLSServer_Connection_Disconnect((TLSServer_Connection*)h);
    return 1;
}
void TLS_Dispose(void* h)
{
    TLSServer_Connection* c = (TLSServer_Connection*)h;
    TLSServer_Connection_DisposePtr(&c);
}

void Close(SimpleHTTPServer_Connection* c);

// The descriptor under the connection, -1 once it is closed.
int Descriptor(const SimpleHTTPServer_Connection* c)
{
    if (c->tls) {
        const Socket* s = ((const TLSServer_Connection*)c->handle)->socket;
        return s ? s->descriptor : -1;
    }
    return ((const Socket*)c->handle)->descriptor;
}

// The peer has closed its end or the connection has failed: nothing more will come.
bool PeerGone(const SimpleHTTPServer_Connection* c)
{
    // A read that returns 0 can mean either nothing yet or end of stream, so Step asks here to
    // tell the two apart. It asks only after such a read, so bytes sent just before the hangup are
    // still taken first.
    int fd = Descriptor(c);
    return fd >= 0 && (StateMachineWorker_Ready(fd) & StateMachineWorker_HANGUP);
}

// The oldest connection still reading its request, -1 none.
int OldestReading(const SimpleHTTPServer* server)
{
    for (int i = 0; i < server->count; i++)
        if (server->connections[i]->state == READ_HEAD || server->connections[i]->state == READ_BODY)
            return i;
    return -1;
}

// Every slot is taken: the oldest connection still reading its request gives
// its slot up, so clients that open connections and say little (or nothing)
// cannot shut real requests out. false when every connection is past its request.
bool GiveWay(SimpleHTTPServer* server)
{
    int i = OldestReading(server);
    if (i < 0)
        return false;
    // Close only releases what the connection holds; the struct is freed here because this
    // connection leaves the array without passing through Work's loop.
    Close(server->connections[i]);
    WAllocator_Free(server->connections[i]);
    // Closes the gap and keeps the age order. With 256 connections and i = 3, the 252 pointers
    // behind it move down by one.
    memmove(&server->connections[i], &server->connections[i + 1],
            size_t(server->count - i - 1) * sizeof server->connections[0]);
    server->count--;
    return true;
}

// Turns an accepted handle into a served connection. On -1 the handle has not been taken over or
// disposed of here; on 0 it belongs to the connection, and Close will dispose of it. GiveWay runs
// only when the array is full, and a null server or handle is refused before that.
int Adopt(SimpleHTTPServer* server, void* handle, bool tls)
{
    if (!server || !handle || (server->count >= SIMPLEHTTPSERVER_MAX_CONNECTIONS && !GiveWay(server)))
        return -1;
    // held, replied, head_length and the request are not set below and rely on the zeroed
    // allocation.
    auto* c = (SimpleHTTPServer_Connection*)WAllocator_Calloc(sizeof(SimpleHTTPServer_Connection));
    if (!c)
        return -1;
    if (Buffer_Allocate(&c->out, 256, 1) != 0) {
        WAllocator_Free(c);
        return -1;
    }
    c->handle = handle;
    c->tls = tls;
    c->read = TCP_Read;
    c->write = TCP_Write;
    c->disconnect = TCP_Disconnect;
    c->dispose = TCP_Dispose;
    if (tls) {
        c->read = TLS_Read;
        c->write = TLS_Write;
        c->disconnect = TLS_Disconnect;
        c->dispose = TLS_Dispose;
    }
    c->server = server;
    c->state = READ_HEAD;
    c->deadline = SystemMonotonicMS(nullptr) + SIMPLEHTTPSERVER_BUDGET_MS;
    // Socket_Read and Socket_Write look at the loop's readiness before they make a system call, so
    // the descriptor is registered before the first Step.
    StateMachineWorker_Watch(Descriptor(c), StateMachineWorker_READ | StateMachineWorker_WRITE);
    server->connections[server->count++] = c;
    server->accepted++;
    return 0;  // the connection keeps the handle
}

int OnTCPConnection(Socket* socket, void* user) { return Adopt((SimpleHTTPServer*)user, socket, false); }
int OnTLSConnection(TLSServer_Connection* connection, void* user)
{
    return Adopt((SimpleHTTPServer*)user, connection, true);
}

// Leaves the struct alive because Step's callers still look at it: Work compares its state and
// then frees it. Runs once per connection, since a CLOSED one does not stay in the array for
// another pass.
void Close(SimpleHTTPServer_Connection* c)
{
    c->dispose(c->handle);
    Buffer_Free(&c->out);
    c->state = CLOSED;
}

// Runs the owner's handler and decides from replied what comes next. The reply has to be queued
// before the handler returns, as an unanswered connection is closed right away. The handler must
// not stop or dispose of the server, because c is read again after the call.
void Handle(SimpleHTTPServer_Connection* c)
{
    SimpleHTTPServer_Request* r = &c->request;
    // Both arrays have one byte beyond their maximum, so the zeros fit even at 4095 and 8191
    // bytes. The zero in head lands on the first body byte received there, which is why StartBody
    // copies the body out before calling Handle.
    r->body[r->body_length] = 0;
    c->head[c->head_length] = 0;
    if (c->server->handler)
        c->server->handler(r, c, c->server->user);
    else
        SimpleHTTPServer_SendError(c, 500, "Internal Server Error", "No handler configured");
    if (!c->replied) {
        Close(c);  // the handler chose not to answer
        return;
    }
    c->state = WRITE;
    c->deadline = SystemMonotonicMS(nullptr) + SIMPLEHTTPSERVER_REPLY_MS;
}

// Answers without involving the handler. If the reply could not be queued, WRITE finds an empty
// buffer and closes.
void Refuse(SimpleHTTPServer_Connection* c, int status, const char* reason, const char* message)
{
    SimpleHTTPServer_SendError(c, status, reason, message);
    c->state = WRITE;
    c->deadline = SystemMonotonicMS(nullptr) + SIMPLEHTTPSERVER_REPLY_MS;
}

void BadRequest(SimpleHTTPServer_Connection* c) { Refuse(c, 400, "Bad Request", "Failed to parse HTTP request"); }

// With refuse_oversize: the answer to a head whose target or body is over its bound; false when it is within.
bool RefuseOversize(SimpleHTTPServer_Connection* c)
{
    const SimpleHTTPServer_Request* r = &c->request;
    if (!c->server->refuse_oversize)
        return false;
    // Compares the length as sent, not the stored target, which is already cut to 511. The target
    // is tested first, so a request over both bounds gets 414. A declared body of 4095 bytes
    // passes and 4096 is refused.
    if (size_t(r->target_length) > SIMPLEHTTPSERVER_TARGET_MAX)
        Refuse(c, 414, "URI Too Long", "Request target longer than 511 characters");
    else if (size_t(r->content_length) > SIMPLEHTTPSERVER_BODY_MAX)
        Refuse(c, 413, "Payload Too Large", "Request body larger than 4095 bytes");
    else
        return false;
    // The refusal is already queued and the state is WRITE, so the caller must not start the body.
    return true;
}

// Moves what came with the head into the body, as far as it is wanted.
void StartBody(SimpleHTTPServer_Connection* c)
{
    SimpleHTTPServer_Request* r = &c->request;
    // Without refuse_oversize a declared 10000 is read only up to 4095; the handler can see the
    // cut by comparing body_length with content_length.
    size_t wanted = r->content_length > 0 ? std::min<size_t>(size_t(r->content_length), SIMPLEHTTPSERVER_BODY_MAX) : 0;
    // With held = 300, head_length = 200 and a declared body of 60, 60 of the 100 extra bytes are
    // copied and the rest is ignored.
    size_t extra = std::min(c->held - c->head_length, wanted);
    memcpy(r->body, c->head + c->head_length, extra);
    r->body_length = int32_t(extra);
    // Also true for a request without a body, where both sides are 0, so the handler runs in the
    // pass that completed the head.
    if (size_t(r->body_length) >= wanted)
        Handle(c);
    else
        c->state = READ_BODY;
}

// Advances one connection with at most one read or one write call, so that a busy peer cannot keep
// the others waiting. now is taken once per pass by Work and shared by all connections.
void Step(SimpleHTTPServer_Connection* c, uint64_t now)
{
    SimpleHTTPServer_Request* r = &c->request;
    switch (c->state) {
    case READ_HEAD: {
        if (now >= c->deadline)
            return BadRequest(c);
        // The size is at least 1 here: a buffer filled to SIMPLEHTTPSERVER_HEAD_MAX without an
        // empty line has already made ParseHead return -3.
        int n = c->read(c->handle, c->head + c->held, int(SIMPLEHTTPSERVER_HEAD_MAX - c->held));
        if (n < 0 || (n == 0 && PeerGone(c)))  // a head that can never be completed
            return BadRequest(c);
        if (n == 0)
            return;
        c->held += size_t(n);
        // The head is parsed from its beginning each time bytes arrive, and a result of 1 leaves
        // the state alone to wait for more.
        int parsed = SimpleHTTPServer_ParseHead(c->head, c->held, r, &c->head_length);
        // This and the -9 case must come before the general test for negative results, which would
        // turn them into a 400. Without refuse_oversize a head that is too long does get the 400.
        if (parsed == -3 && c->server->refuse_oversize)
            return Refuse(c, 431, "Request Header Fields Too Large", "Request head larger than 8191 bytes");
        if (parsed == -9)
            return Refuse(c, 501, "Not Implemented", "Transfer-Encoding is not supported; send Content-Length");
        if (parsed < 0)
            return BadRequest(c);
        if (parsed == 0 && !RefuseOversize(c))
            StartBody(c);
        return;
    }
    case READ_BODY: {
        // content_length is above 0 here, because StartBody enters READ_BODY only when bytes are
        // still due.
        size_t wanted = std::min<size_t>(size_t(r->content_length), SIMPLEHTTPSERVER_BODY_MAX);
        // A body that stops short is handed over as far as it came (refused when strict).
        if (now >= c->deadline)
            return c->server->refuse_oversize ? BadRequest(c) : Handle(c);
        int n = c->read(c->handle, r->body + r->body_length, int(wanted - size_t(r->body_length)));
        if (n > 0)
            r->body_length += n;
        if (n == 0 && PeerGone(c))
            return c->server->refuse_oversize ? BadRequest(c) : Handle(c);
        if (n < 0 && c->server->refuse_oversize)
            return Close(c);  // the peer is gone: nobody to answer
        // A failed read gets here only without refuse_oversize, and the handler then receives the
        // part of the body that came.
        if (n < 0 || size_t(r->body_length) >= wanted)
            Handle(c);
        return;
    }
    case WRITE: {
        uint32_t left = c->out.m_UnreadSize;
        // Nothing is queued when SendResponse ran out of memory; the connection ends without a
        // reply.
        if (left == 0)
            return Close(c);
        // Caps one pass at 65536 bytes. If the transport takes all it is offered, a reply of
        // 150000 bytes goes out as 65536, 65536 and 18928 over three passes.
        int n = c->write(c->handle, c->out.m_ReadPtr, int(left > 65536 ? 65536 : left));
        // Any progress skips the deadline test, so the deadline ends a reply only on a pass that
        // wrote nothing.
        if (n > 0) {
            Buffer_ForwardRead(&c->out, uint32_t(n));
            if (c->out.m_UnreadSize == 0)
                Close(c);
        } else if (n < 0 || now >= c->deadline) {
            // A reply that cannot be written whole is a failed reply, never a sent one.
            wrintf("SimpleHTTPServer: reply not delivered (%i), %u bytes left\r\n", n, left);
            Close(c);
        }
        return;
    }
    default: return;
    }
}

// The decimal value after a Content-Length header in the block, written
// either way the clients have always written it.
int32_t ContentLength(const char* block, size_t n)
{
    // The leading line feed ties the match to the start of a line, so a header such as
    // X-Content-Length is not taken for it. The block therefore has to begin with the line ending
    // of the request line, or the first header would be missed.
    for (const char* name : {"\nContent-Length:", "\ncontent-length:"}) {
        const size_t len = strlen(name);
        for (const char* p = block; (p = (const char*)memmem(p, size_t(block + n - p), name, len)); p++) {
            const char* v = p + len;
            while (v < block + n && *v == ' ')
                v++;
            long value = 0;
            for (int digits = 0; v < block + n && *v >= '0' && *v <= '9' && digits < 10; v++, digits++)
                value = value * 10 + (*v - '0');
            // Ten digits can exceed the return type: 9999999999 is returned as INT32_MAX, which is
            // still over the body bound.
            return value > INT32_MAX ? INT32_MAX : int32_t(value);
        }
    }
    return 0;
}

// The header lines of [p, end) that decide where the body ends: 0; -8 a
// Content-Length that is no number or differs from another; -9 a
// Transfer-Encoding. Names in any capitalisation: two lengths a client and a
// proxy could read differently are refused rather than guessed between.
int Framing(const char* p, const char* end)
{
    // -1 stands for no Content-Length seen yet, as a parsed value is not negative.
    long first = -1;
    while (p < end) {
        const char* eol = (const char*)memmem(p, size_t(end - p), "\r\n", 2);
        if (!eol)
            eol = end;
        const char* colon = (const char*)memchr(p, ':', size_t(eol - p));
        size_t name = colon ? size_t(colon - p) : 0;
        if (name == 17 && strncasecmp(p, "Transfer-Encoding", 17) == 0)
            return -9;
        if (name == 14 && strncasecmp(p, "Content-Length", 14) == 0) {
            const char* v = colon + 1;
            while (v < eol && (*v == ' ' || *v == '\t'))
                v++;
            long value = 0;
            const char* digits = v;
            // Stops growing once past INT32_MAX, so with a 64-bit long even a very long run of
            // digits cannot overflow.
            for (; v < eol && *v >= '0' && *v <= '9'; v++)
                value = value > INT32_MAX ? value : value * 10 + (*v - '0');
            bool number = v > digits;
            while (v < eol && (*v == ' ' || *v == '\t'))
                v++;
            // The value must be digits alone between optional blanks. "5" given twice passes,
            // while "5" then "6", "5, 5", "-5" and an empty value all give -8.
            if (!number || v != eol || (first >= 0 && value != first))
                return -8;
            first = value;
        }
        p = eol + 2;
    }
    return 0;
}

}  // namespace

// Comparing the length first keeps memcmp within the text and rules out prefixes such as "GE".
// Case matters, so "get" gives -1.
int SimpleHTTPServer_ParseMethod(const char* text, size_t length)
{
    for (int m = 0; m < 4; m++)
        if (length == strlen(SimpleHTTPServer_Method_STR[m]) &&
            memcmp(text, SimpleHTTPServer_Method_STR[m], length) == 0)
            return m;
    return -1;
}

// Finds the end of the header block first and looks at the pieces only within it. The request's
// fields are filled after every check has passed, so any result other than 0 leaves the request
// cleared and head_length untouched. On success headers points into data, which must outlive the
// request.
int SimpleHTTPServer_ParseHead(const char* data, size_t n, SimpleHTTPServer_Request* r, size_t* head_length)
{
    memset(r, 0, sizeof *r);
    size_t end = HTTP_HeaderEnd(data, std::min(n, SIMPLEHTTPSERVER_HEAD_MAX));
    // 0 from HTTP_HeaderEnd means no empty line yet: wait for more while there is room, fail once
    // the limit is reached.
    if (!end)
        return n >= SIMPLEHTTPSERVER_HEAD_MAX ? -3 : 1;
    const char* eol = (const char*)memmem(data, end, "\r\n", 2);
    if (!eol)
        return -4;
    const char* space = (const char*)memchr(data, ' ', size_t(eol - data));
    if (!space)
        return -5;
    int method = SimpleHTTPServer_ParseMethod(data, size_t(space - data));
    if (method < 0)
        return -6;
    const char* target = space + 1;
    const char* target_end = (const char*)memchr(target, ' ', size_t(eol - target));
    if (!target_end)
        return -7;
    if (int framing = Framing(eol + 2, data + end); framing != 0)
        return framing;
    size_t length = std::min(size_t(target_end - target), SIMPLEHTTPSERVER_TARGET_MAX);
    r->method = method;
    // Keeps the uncut length: a target of 600 characters is stored as 511 with target_length 600,
    // which is what RefuseOversize tests.
    r->target_length = int32_t(target_end - target);
    memcpy(r->target, target, length);
    r->target[length] = 0;
    // The block from the request line's CR LF to the end of the empty line: body bytes never count.
    r->content_length = ContentLength(eol, end - size_t(eol - data));
    r->headers = eol + 2;
    // Includes the closing empty line. For "GET / HTTP/1.1", "Host: a" and the empty line, the
    // block is 27 bytes, headers starts at 16 and headers_length is 11.
    r->headers_length = int32_t(end - size_t(eol + 2 - data));
    *head_length = end;
    return 0;
}

int SimpleHTTPServer_GetHeader(const SimpleHTTPServer_Request* request, const char* name, char* out, size_t size)
{
    const char* value;
    size_t length;
    // A size of 0 would make size - 1 wrap around below; headers is null in a request whose head
    // did not parse.
    if (!request->headers || size == 0)
        return -1;
    // HTTP_FindHeader skips a first line; the block here starts with the first header.
    if (!HTTP_FindHeader(request->headers - 2, size_t(request->headers_length) + 2, name, &value, &length))
        return -1;
    // Cuts the value to fit with its zero, and the cut length is what is returned: a 20-byte value
    // with size 8 gives 7.
    length = std::min(length, size - 1);
    memcpy(out, value, length);
    out[length] = 0;
    return int(length);
}

// The settings and the transport server: 0, -3 no transport server, -4 the
// certificate and key do not load (the TLS server is released again).
static int Setup(SimpleHTTPServer* s, const SimpleHTTPServer_Config* config)
{
    s->tls = config->tls;
    s->handler = config->handler;
    s->user = config->user;
    s->refuse_oversize = config->refuse_oversize;
    if (s->tls) {
        TLSServer* tls = nullptr;
        // s is handed to the transport as its user pointer and comes back in OnTLSConnection or
        // OnTCPConnection, where Adopt needs it.
        if (int rc = TLSServer_InitializePtr(1, s, &tls); rc != 0) {
            wrintf("SimpleHTTPServer: TLSServer_InitializePtr failed: %i\r\n", rc);
            return -3;
        }
        if (config->certificate_path && config->key_path) {
            if (int rc = TLSServer_SetCertificate(tls, config->certificate_path, config->key_path); rc != 0) {
                wrintf("SimpleHTTPServer: TLSServer_SetCertificate failed: %i\r\n", rc);
                TLSServer_DisposePtr(&tls);
                return -4;
            }
        }
        s->transport = tls;
    } else {
        TCPServer* tcp = nullptr;
        if (int rc = TCPServer_InitializePtr(1, s, &tcp); rc != 0) {
            wrintf("SimpleHTTPServer: TCPServer_InitializePtr failed: %i\r\n", rc);
            return -3;
        }
        s->transport = tcp;
    }
    return 0;
}

int SimpleHTTPServer_InitializePtr(const SimpleHTTPServer_Config* config, SimpleHTTPServer** out)
{
    if (!config || !out)
        return -1;
    const int r = HeapRecord_InitializePtr(out, {.zeroed = true, .failed = HeapRecord_OWN}, Setup, config);
    return r == -1 ? -2 : r;  // -1 is a missing config or out pointer here
}

// Chooses the callback that matches the transport, since the callback fixes how Adopt treats the
// handle. listening is set only on success and is what lets Work run.
int SimpleHTTPServer_Listen(SimpleHTTPServer* s, uint16_t port)
{
    if (!s)
        return -1;
    int rc = s->tls ? TLSServer_Listen((TLSServer*)s->transport, port, OnTLSConnection)
                    : TCPServer_Listen((TCPServer*)s->transport, port, OnTCPConnection);
    if (rc == 0) {
        s->listening = 1;
        wrintf("SimpleHTTPServer: Listening on port %u (%s)\r\n", port, s->tls ? "TLS" : "TCP");
    } else {
        wrintf("SimpleHTTPServer: Listen failed on port %u: %i\r\n", port, rc);
    }
    return rc;
}

int SimpleHTTPServer_Work(SimpleHTTPServer* s)
{
    if (!s || !s->listening)
        return 0;
    // Counts through accepted, not count, because count stays the same when a newcomer replaces a
    // connection that gave way. The unsigned difference taken below stays right when the counter
    // wraps.
    uint32_t accepted = s->accepted;
    // With every slot taken, a new connection is taken only when one can give way; else it waits in the backlog.
    if (s->count < SIMPLEHTTPSERVER_MAX_CONNECTIONS || OldestReading(s) >= 0) {
        if (s->tls)
            TLSServer_Work((TLSServer*)s->transport);
        else
            TCPServer_Work((TCPServer*)s->transport);
    }
    int moved = int(s->accepted - accepted);
    uint64_t now = SystemMonotonicMS(nullptr);
    int kept = 0;
    for (int i = 0; i < s->count; i++) {
        SimpleHTTPServer_Connection* c = s->connections[i];
        // Snapshot of what a step can change, compared after Step to see whether the connection
        // moved. A connection that only waited adds 0; one that read and changed state still adds
        // 1.
        const uint8_t state = c->state;
        const size_t held = c->held;
        const int32_t body = c->request.body_length;
        const uint32_t left = c->out.m_UnreadSize;
        Step(c, now);
        moved += c->state != state || c->held != held || c->request.body_length != body || c->out.m_UnreadSize != left;
        // Survivors are packed to the front in their old order. kept does not run ahead of i, so
        // no pointer is overwritten before it has been visited.
        if (c->state == CLOSED)
            WAllocator_Free(c);
        else
            s->connections[kept++] = c;
    }
    s->count = kept;
    return moved;
}

int SimpleHTTPServer_ConnectionCount(const SimpleHTTPServer* s) { return s ? s->count : 0; }

// Ends the listener first, then all connections at once; replies not yet written out are dropped.
// With listening at 0, Work returns at once afterwards.
void SimpleHTTPServer_Stop(SimpleHTTPServer* s)
{
    if (!s)
        return;
    if (s->tls)
        TLSServer_Disconnect((TLSServer*)s->transport);
    else
        TCPServer_Disconnect((TCPServer*)s->transport);
    for (int i = 0; i < s->count; i++) {
        Close(s->connections[i]);
        WAllocator_Free(s->connections[i]);
    }
    s->count = 0;
    s->listening = 0;
}

void SimpleHTTPServer_Dispose(SimpleHTTPServer* s)
{
    if (!s)
        return;
    // Stop still uses the transport, so it has to run before the transport is disposed of.
    SimpleHTTPServer_Stop(s);
    if (s->tls) {
        TLSServer* tls = (TLSServer*)s->transport;
        TLSServer_DisposePtr(&tls);
    } else {
        TCPServer* tcp = (TCPServer*)s->transport;
        TCPServer_DisposePtr(&tcp);
    }
    s->transport = nullptr;
}

void SimpleHTTPServer_DisposePtr(SimpleHTTPServer** s) { HeapRecord_DisposePtr(s, SimpleHTTPServer_Dispose); }

// Queues head and body for WRITE to send. A null body or a length of 0 or less gives a reply with
// Content-Length 0.
void SimpleHTTPServer_SendResponse(SimpleHTTPServer_Connection* c, int status, const char* reason,
                                   const char* content_type, const char* body, int length)
{
    if (!c || c->replied)
        return;
    char head[512];
    int n = snprintf(head, sizeof head,
                     "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n"
                     "Access-Control-Allow-Origin: *\r\n\r\n",
                     status, reason ? reason : "", content_type ? content_type : "text/plain",
                     body && length > 0 ? length : 0);
    // snprintf returns the length it would have needed, which can exceed the array: 600 comes down
    // to 511, the bytes really in head.
    n = n < 0 ? 0 : n > int(sizeof head) - 1 ? int(sizeof head) - 1 : n;  // cut to 511 as it always was
    if (Buffer_AddBuffer(&c->out, head, uint32_t(n)) != 0 ||
        (body && length > 0 && Buffer_AddBuffer(&c->out, body, uint32_t(length)) != 0)) {
        wrintf("SimpleHTTPServer: no memory for a %d reply\r\n", length);
        // Drops a head that was queued without its body, so no partial reply goes out. replied is
        // still set, and WRITE then closes the connection.
        Buffer_Reset(&c->out);
    }
    c->replied = 1;
}

// Past the null checks this uses up the caller's reference to json, which must not be touched
// afterwards. The text is freed once SendResponse returns.
void SimpleHTTPServer_SendJSON(SimpleHTTPServer_Connection* c, int status, const char* reason, json_t* json)
{
    if (!c || !json)
        return;
    char* text = json_dumps(json, JSON_COMPACT | JSON_PRESERVE_ORDER);
    json_decref(json);
    if (!text) {
        SimpleHTTPServer_SendError(c, 500, "Internal Server Error", "JSON serialization failed");
        return;
    }
    SimpleHTTPServer_SendResponse(c, status, reason, "application/json", text, int(strlen(text)));
    json_malloc_t allocate;
    json_free_t release;
    json_get_alloc_funcs(&allocate, &release);  // the text came from jansson's allocator
    release(text);
}

// Sends the error as JSON: status 404 with message "no such file" gives {"error":404,"message":"no
// such file"}. Without a message the reason is used.
void SimpleHTTPServer_SendError(SimpleHTTPServer_Connection* c, int status, const char* reason, const char* message)
{
    if (!c)
        return;
    json_t* error = json_pack("{s:i, s:s}", "error", status, "message", message ? message : reason ? reason : "");
    // json_pack fails on a lack of memory or on a message that is not valid UTF-8. The constant
    // text needs no JSON object, and the status becomes 500 whatever was asked for.
    if (!error) {
        static constexpr char fallback[] = "{\"error\":\"internal\"}";
        SimpleHTTPServer_SendResponse(c, 500, "Internal Server Error", "application/json", fallback,
                                      int(sizeof fallback - 1));
        return;
    }
    SimpleHTTPServer_SendJSON(c, status, reason, error);
}
