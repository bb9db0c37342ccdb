/*
 * Runs HTTP/1.1 requests as clients that a cooperative scheduler advances one short step per pass.
 * The public calls build a client through Initiate, put the request text into its buffer and
 * return; Task then moves it from connecting through Send, ReceiveHead, Parse and ReceiveBody to
 * Report and Release. Every body byte goes through Deliver, which decodes, limits and stores it,
 * and BodyComplete decides when Complete may settle the outcome. Errors go through Fail, which
 * only records a code and a state, so that Report stays the one place that runs the callback. The
 * client owns its buffers, file, writer and connection until Release frees them together.
 */
#include "net/SimpleHTTPClient.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "net/Socket.h"
#include "net/TCPClient.h"
#include "net/TLSClient.h"

// Deliver and Parse read the limits when they check, so a change also affects requests under way,
// while the trust store is taken when a request starts. A body of exactly the limit passes: with
// 8u << 20, 8388608 bytes are kept and one more fails.
SimpleHTTPClient_Settings g_SimpleHTTPClient_Settings = {8u << 20, 1ull << 30, ""};

namespace {

// START is 0, the state of a freshly cleared client. OPEN_FILE lasts only within Parse, which
// leaves it for RECEIVE_BODY or FAILED. DONE and FAILED both lead to Report, which sets RELEASE,
// so the client outlives its callback by one scheduler pass.
enum State : int32_t {
    START = 0,
    SIZE = 1,
    CONNECT = 2,
    CONNECTED = 3,
    SEND = 4,
    RECEIVE_HEAD = 5,
    PARSE = 6,
    OPEN_FILE = 7,
    RECEIVE_BODY = 8,
    DONE = 10,
    FAILED = 11,
    RELEASE = 12,
};

// Used when the caller gives a timeout of 0.
constexpr uint64_t DEFAULT_TIMEOUT_MS = 10000;

struct OwnCode {
    int32_t code;
    const char* text;
};
constexpr OwnCode s_OwnCodes[] = {
    {1, "Timeout"},
    {2, "Connection failed"},
    {3, "Write failed"},
    {4, "Read failed"},
    {5, "Out of memory"},
    {6, "Invalid code"},
    {7, "Invalid header"},
    {9, "Invalid content type"},
    {10, "Invalid JSON"},
    {11, "Failed on save"},
    {12, "Local file not exists"},
    {13, "Body too large"},
    {14, "Invalid chunked body"},
    {15, "Aborted"},
};

bool s_Closing;  // SimpleHTTPClient_DisposeGlobal is ending the requests: no new ones start

// Nothing is freed or reported here, so callers must stop working on the request after it. The
// code replaces what was there, even an HTTP status: a 200 whose file cannot be committed ends as
// 11.
void Fail(SimpleHTTPClient* c, int32_t code)
{
    c->code = code;
    c->state = FAILED;
}

// Release reaches this through the dispose pointer, so it need not know which transport the client
// uses.
void DisposeTCP(void* h)
{
    TCPClient* t = (TCPClient*)h;
    TCPClient_DisposePtr(&t);
}
void DisposeTLS(void* h)
{
    TLSClient* t = (TLSClient*)h;
    TLSClient_DisposePtr(&t);
}

// The connection's descriptor, to tell a closed peer from a quiet one.
int Descriptor(SimpleHTTPClient* c)
{
    // The tls flag must match the type behind the handle, since it alone selects the cast;
    // Initiate sets both together.
    Socket* s = c->tls ? ((TLSClient*)c->carrier.handle)->socket : ((TCPClient*)c->carrier.handle)->socket;
    return s ? s->descriptor : -1;
}

bool PeerClosed(SimpleHTTPClient* c)
{
    int fd = Descriptor(c);
    char byte;
    // A read of 0 can mean a quiet peer or a closed one. Peeking gives 0 on an orderly close, 1
    // when a byte waits and -1 when nothing does, and leaves the byte in the socket, so the
    // transport's own stream is undisturbed. Having no descriptor counts as closed.
    return fd < 0 || recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Also ends clients that Initiate or a start function could only partly build, hence the checks
// for members that may still be null. After it the client pointer is dead.
void Release(SimpleHTTPClient* c)
{
    StateMachineWorker_DeleteTask(c->task);
    if (c->file)
        File_Close((FILE*)c->file);
    // A writer still present here means the download was not committed, so its temporary file is
    // discarded. Complete clears the pointer once it has dealt with the writer itself.
    if (c->writer) {
        File_AtomicWriter_Abort((File_AtomicWriter*)c->writer);
        WAllocator_Free(c->writer);
    }
    if (c->path)
        WAllocator_Free(c->path);
    Buffer_Free(&c->request);
    Buffer_Free(&c->response);
    Buffer_Free(&c->head);
    if (c->dispose)
        c->dispose(c->carrier.handle);
    yuarel_dispose(&c->url);
    WAllocator_Free(c);
}

// Body bytes as received: decoded when chunked, then to the file or memory.
// Bytes past an announced length are not the body and are dropped.
void Deliver(SimpleHTTPClient* c, uint8_t* data, size_t n)
{
    if (c->chunked) {
        // Decoding happens in place, and n becomes the number of body bytes left in data, possibly
        // 0 when the piece held only framing.
        int r = HTTP_Chunked_Decode(&c->chunk, data, &n);
        if (r < 0)
            return Fail(c, SIMPLEHTTPCLIENT_BAD_ENCODING);
        // The end of the chunks turns into a known length, so BodyComplete works for both kinds of
        // body. With 100 bytes stored and 20 in the last piece, the length becomes 120, which is
        // reached once those 20 are added below.
        if (r == 1)
            c->content_length = int64_t(c->transferred + n);  // complete once these are stored
    } else if (c->content_length >= 0 && n > uint64_t(c->content_length) - c->transferred) {
        // With a length of 10, 8 bytes stored and 5 arriving, only 2 are kept.
        n = size_t(uint64_t(c->content_length) - c->transferred);
    }
    if (n == 0)
        return;
    // Checked for each piece, because chunked bodies and those ended by a close announce no size
    // that Parse could refuse beforehand.
    uint64_t limit = c->download ? g_SimpleHTTPClient_Settings.download_max : g_SimpleHTTPClient_Settings.body_max;
    if (c->transferred + n > limit)
        return Fail(c, SIMPLEHTTPCLIENT_TOO_LARGE);
    if (c->download) {
        if (fwrite(data, 1, n, ((File_AtomicWriter*)c->writer)->file) != n)
            return Fail(c, SIMPLEHTTPCLIENT_SAVE_FAILED);
    } else if (Buffer_AddBuffer(&c->response, data, uint32_t(n)) != 0) {
        return Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
    }
    c->transferred += n;
}

// Called once the whole body is stored, whatever the status. The body of a 404 therefore stays
// readable in memory, yet the request ends as FAILED with the status as its code.
void Complete(SimpleHTTPClient* c)
{
    if (c->download) {
        File_AtomicWriter* w = (File_AtomicWriter*)c->writer;
        bool ok = c->code >= 200 && c->code <= 299;
        // When the commit fails, the writer stays with the client and Release aborts and frees it.
        if (ok && File_AtomicWriter_Commit(w) != 0)
            return Fail(c, SIMPLEHTTPCLIENT_SAVE_FAILED);
        if (!ok)
            File_AtomicWriter_Abort(w);  // the destination keeps what it held
        WAllocator_Free(w);
        // Cleared so that Release does not abort and free the writer a second time.
        c->writer = nullptr;
    } else {
        Buffer_AddUInt8(&c->response, 0);
        Buffer_ReverseWrite(&c->response, 1);  // a terminator behind the body, not part of it
    }
    c->state = c->code >= 200 && c->code <= 299 ? DONE : FAILED;
}

// False while the length is -1, so an unsized or unfinished chunked body keeps being read. A
// length of 0 is complete at once.
bool BodyComplete(const SimpleHTTPClient* c)
{
    return c->content_length >= 0 && c->transferred >= uint64_t(c->content_length);
}

// Empties the request buffer first, then refills it from the upload file one piece per pass, until
// the file ends and the response is awaited. A partial write is normal: the read position moves by
// n and the rest goes on a later pass.
void Send(SimpleHTTPClient* c, uint64_t now)
{
    if (c->request.m_UnreadSize) {
        // An error while transferred is 0 is retried, bounded by the idle timeout because
        // last_activity does not move. Once bytes are counted, an error ends the request.
        int n = c->carrier.write(c->carrier.handle, c->request.m_ReadPtr, int(c->request.m_UnreadSize));
        if (n > 0) {
            Buffer_ForwardRead(&c->request, uint32_t(n));
            c->transferred += uint32_t(n);
            c->last_activity = now;
        } else if (n < 0 && c->transferred > 0) {
            Fail(c, SIMPLEHTTPCLIENT_WRITE_FAILED);
        }
        return;  // a refusal before the first byte, or nothing now: again next pass
    }
    // The first time the buffer runs empty, the head and any POST body have gone. Clearing
    // request_size makes this happen once, so transferred then counts the bytes of an upload file.
    if (c->request_size > 0)
        c->transferred = c->request_size = 0;
    if (c->mode == SIMPLEHTTPCLIENT_SENDS && c->file) {
        uint8_t chunk[SIMPLEHTTPCLIENT_BODY_STEP];
        int n = File_Read((FILE*)c->file, chunk, sizeof chunk);
        if (n > 0) {
            // The previous piece has been sent in full, so its space is reused and a large file
            // needs no more than about one piece in memory.
            Buffer_Reset(&c->request);
            Buffer_AddBuffer(&c->request, chunk, uint32_t(n));
        } else if (feof((FILE*)c->file)) {
            // End of file is told from a read error by feof. Clearing the pointer keeps Release
            // from closing the file again.
            File_Close((FILE*)c->file);
            c->file = nullptr;
            c->state = RECEIVE_HEAD;
        } else {
            Fail(c, SIMPLEHTTPCLIENT_WRITE_FAILED);
        }
        return;
    }
    c->state = RECEIVE_HEAD;
}

void ReceiveHead(SimpleHTTPClient* c, uint64_t now)
{
    // Room for one read plus one byte: Parse writes a terminator directly behind the block, which
    // may end exactly where the received data ends. The buffer may move here, which is harmless
    // because pointers into it are only taken in Parse.
    if (Buffer_ExpandTo(&c->head, c->head.m_DataSize + SIMPLEHTTPCLIENT_HEAD_STEP + 1) != 0)
        return Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
    // Small reads limit how much of the body can arrive together with the head, and Parse relies
    // on this bound for its local copy.
    int n = c->carrier.read(c->carrier.handle, c->head.m_WritePtr, int(SIMPLEHTTPCLIENT_HEAD_STEP));
    if (n < 0 || (n == 0 && PeerClosed(c)))
        return Fail(c, SIMPLEHTTPCLIENT_READ_FAILED);  // a close before the empty line ends the request now
    if (n == 0)
        return;
    Buffer_ForwardWrite(&c->head, uint32_t(n));
    c->last_activity = now;
    if (HTTP_HeaderEnd((const char*)c->head.m_Data, c->head.m_DataSize))
        c->state = PARSE;
    else if (c->head.m_DataSize >= SIMPLEHTTPCLIENT_HEAD_MAX)
        Fail(c, SIMPLEHTTPCLIENT_INVALID_HEADER);
}

void Parse(SimpleHTTPClient* c)
{
    char* block = (char*)c->head.m_Data;
    // ReceiveHead sets PARSE only after finding the end, so length is not 0 here.
    uint32_t length = uint32_t(HTTP_HeaderEnd(block, c->head.m_DataSize));
    uint32_t extra = c->head.m_DataSize - length;
    // The bytes behind the block are the body's start; the block is cut off them.
    uint8_t first[SIMPLEHTTPCLIENT_HEAD_STEP];
    // This must come before the terminator, which would overwrite the first body byte. It fits:
    // the previous pass found no end, so the end lies within the last read of at most 64 bytes,
    // leaving at most 63 behind it.
    memcpy(first, block + length, extra);
    block[length] = 0;
    if (int r = SimpleHTTPClient_ParseHead(c, block, length); r != 0)
        return Fail(c, r);
    if (c->code == 204 || c->code == 304 || c->code < 200)
        c->content_length = 0;  // statuses that never carry a body
    else if (c->content_length < 0 && !c->chunked)
        c->until_close = 1;  // neither a length nor chunks: the server's close ends the body
    // An announced length above the limit is refused before a file is created or any body is
    // stored.
    uint64_t limit = c->download ? g_SimpleHTTPClient_Settings.download_max : g_SimpleHTTPClient_Settings.body_max;
    if (c->content_length > 0 && uint64_t(c->content_length) > limit)
        return Fail(c, SIMPLEHTTPCLIENT_TOO_LARGE);
    // Until now this counted sent bytes; from here on it counts stored body bytes.
    c->transferred = 0;
    c->state = c->download ? OPEN_FILE : RECEIVE_BODY;
    if (c->download) {
        auto* w = (File_AtomicWriter*)WAllocator_Calloc(sizeof(File_AtomicWriter));
        // A fresh temporary beside the destination (never through a link at
        // its name); it replaces the destination only when all is in.
        if (!w || File_AtomicWriter_Open(w, c->path) != 0) {
            wrintf("SimpleHTTPClient: Failed to open file (%i): %s\r\n", -1, c->path);
            WAllocator_Free(w);
            return Fail(c, SIMPLEHTTPCLIENT_SAVE_FAILED);
        }
        c->writer = w;
        c->state = RECEIVE_BODY;
    }
    // A short response may be wholly contained in these bytes. Deliver can fail, so the state is
    // checked before completing; a length of 0 also completes here, without another read.
    Deliver(c, first, extra);
    if (c->state == RECEIVE_BODY && BodyComplete(c))
        Complete(c);
}

void ReceiveBody(SimpleHTTPClient* c, uint64_t now)
{
    if (BodyComplete(c))
        return Complete(c);
    uint8_t work[SIMPLEHTTPCLIENT_BODY_STEP];
    int want = int(sizeof work);
    // Reads no further than the announced end. With 10250 bytes outstanding, one full read of
    // 10240 is followed by a request for 10.
    if (c->content_length >= 0 && !c->chunked && uint64_t(c->content_length) - c->transferred < sizeof work)
        want = int(uint64_t(c->content_length) - c->transferred);
    int n = c->carrier.read(c->carrier.handle, work, want);
    if (n > 0) {
        c->last_activity = now;
        Deliver(c, work, size_t(n));
        if (c->state == RECEIVE_BODY && BodyComplete(c))
            Complete(c);
    } else if (n == 0 && PeerClosed(c)) {
        if (!c->until_close)
            return Fail(c, SIMPLEHTTPCLIENT_READ_FAILED);  // closed short of the length or the last chunk
        // The close has fixed the size, so the length field now holds the real total.
        c->content_length = int64_t(c->transferred);
        Complete(c);
    } else if (n < 0) {
        if (c->until_close && c->tls) {  // the close alert ends an unsized body
            c->content_length = int64_t(c->transferred);
            return Complete(c);
        }
        Fail(c, SIMPLEHTTPCLIENT_READ_FAILED);
    }
}

// A Content-Length value: decimal digits, blanks around them allowed; -1 for anything else.
int64_t ParseLength(const char* value)
{
    while (*value == ' ' || *value == '\t')
        value++;
    const char* p = value;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        // Keeps the next step from overflowing: n may be at most 922337203685477579, and ten times
        // that plus 9 still fits in int64_t.
        if (n > (INT64_MAX - 9) / 10)
            return -1;
        n = n * 10 + (*p - '0');
    }
    while (*p == ' ' || *p == '\t')
        p++;
    // "12 " gives 12, while an empty value, "-5" and "1,2" give -1.
    return p == value || *p ? -1 : n;
}

// The request's one callback, once its outcome is known (DONE or FAILED).
void Report(SimpleHTTPClient* c)
{
    const int event = c->state == DONE ? SimpleHTTPClient_Event_Done : SimpleHTTPClient_Event_Error;
    if (event == SimpleHTTPClient_Event_Error)
        wrintf("SimpleHTTPClient: Error occurred: %i (%s)\r\n", c->code, SimpleHTTPClient_GetErrorString(c));
    // Set before the callback, so that a SimpleHTTPClient_DisposeGlobal called from inside it does
    // not report this request again. The client is not touched after the callback returns.
    c->state = RELEASE;
    if (c->callback)
        c->callback(c->user, event, c);
}

// The scheduler's entry point: one state is handled per call, and a state that cannot advance yet
// stays and is tried again on the next pass.
void Task(StateMachineTask* task, uint64_t now)
{
    SimpleHTTPClient* c = (SimpleHTTPClient*)task->context;
    // The limit is on idle time, not total time: each transfer renews last_activity. With activity
    // at 5000 and a timeout of 10000, the request fails at 15000, and the switch below reports it
    // in the same call.
    if (c->state != FAILED && c->state != RELEASE && now >= c->last_activity + c->timeout)
        Fail(c, SIMPLEHTTPCLIENT_TIMEOUT);
    switch (c->state) {
    case START: c->state = SIZE; break;
    case SIZE:
        // Measured by the task rather than in Initiate, because the head and body are added only
        // after Initiate has returned.
        c->request_size = c->request.m_UnreadSize;
        c->state = CONNECT;
        break;
    case CONNECT: {
        // Called again on each pass until it answers connected or failed; any other answer means
        // still in progress.
        int r = c->carrier.connect(c->carrier.handle);
        if (r == ComCarrier_State_Connected)
            c->state = CONNECTED;
        else if (r == ComCarrier_State_Failed)
            Fail(c, SIMPLEHTTPCLIENT_CONNECT_FAILED);
        break;
    }
    case CONNECTED: c->state = SEND; break;
    case SEND: Send(c, now); break;
    case RECEIVE_HEAD: ReceiveHead(c, now); break;
    case PARSE: Parse(c); break;
    case OPEN_FILE:
    case RECEIVE_BODY: ReceiveBody(c, now); break;
    case DONE:
    case FAILED: Report(c); break;
    case RELEASE: Release(c); break;
    default: break;
    }
}

// Builds a client with its transport, buffers and task, or returns null with everything released.
// The caller must add the request text before the scheduler next runs the task, since the task
// sends what the buffer then holds.
SimpleHTTPClient* Initiate(int32_t mode, const char* url, uint64_t timeout_ms, SimpleHTTPClient_Callback callback,
                           void* user)
{
    auto* c = s_Closing ? nullptr : (SimpleHTTPClient*)WAllocator_Calloc(sizeof(SimpleHTTPClient));
    if (!c)
        return nullptr;
    c->mode = mode;
    c->callback = callback;
    c->user = user;
    // 0 would mean a known empty body, so "not given" needs its own value;
    // SimpleHTTPClient_ParseHead also uses it to notice a second, differing length.
    c->content_length = -1;
    if (int r = yuarel_init(&c->url, url); r != 0 || !c->url.host) {
        wrintf("SimpleHTTPClient: Failed to initialize URL (%i): \"%s\"\r\n", r ? r : -4, url ? url : "");
        yuarel_dispose(&c->url);
        WAllocator_Free(c);
        return nullptr;
    }
    // The idle time starts here, so waiting for the first pass and connecting count towards the
    // timeout.
    c->last_activity = SystemMonotonicMS(nullptr);
    c->timeout = timeout_ms ? timeout_ms : DEFAULT_TIMEOUT_MS;
    c->tls = c->url.scheme && strcmp(c->url.scheme, "https") == 0;
    if (c->tls) {
        TLSClient* t = nullptr;
        if (TLSClient_InitializePtr(c->url.host, uint16_t(c->url.port), &t) == 0) {
            TLSClient_SetCABundle(t, g_SimpleHTTPClient_Settings.ca_bundle);
            c->carrier = TLSClient_Carrier(t);
            c->dispose = DisposeTLS;
        }
    } else {
        TCPClient* t = nullptr;
        if (TCPClient_InitializePtr(c->url.host, uint16_t(c->url.port), &t) == 0) {
            c->carrier = TCPClient_Carrier(t);
            c->dispose = DisposeTCP;
        }
    }
    // A null dispose means that no transport could be created.
    if (!c->dispose || Buffer_Allocate(&c->request, 32, 1) != 0 || Buffer_Allocate(&c->response, 32, 1) != 0 ||
        Buffer_Allocate(&c->head, SIMPLEHTTPCLIENT_HEAD_STEP * 4, 1) != 0) {
        Release(c);
        return nullptr;
    }
    c->task = StateMachineWorker_CreateTask(c, Task, "SimpleHTTPClient", url);
    if (!c->task) {
        Release(c);
        return nullptr;
    }
    c->state = START;
    return c;
}

// GET and DOWNLOAD: -1, -2 as documented.
int StartGet(const SimpleHTTPClient_Request* request, bool download)
{
    const char* kind = download ? "DOWNLOAD" : "GET";
    SimpleHTTPClient* c =
        Initiate(SIMPLEHTTPCLIENT_RECEIVES, request->url, request->timeout, request->callback, request->user);
    if (!c) {
        wrintf("SimpleHTTPClient: Failed to initiate %s request for URL: %s\r\n", kind, request->url);
        return -1;
    }
    if (download) {
        c->path = strdup_(request->destination);
        c->download = 1;
    }
    // The -1 leaves out the Content-Length line, as these requests have no body.
    if ((download && !c->path) || SimpleHTTPClient_FormatHead(&c->request, "GET", &c->url, -1) != 0) {
        wrintf("SimpleHTTPClient: Failed to create request buffer for %s request\r\n", kind);
        Release(c);
        return -2;
    }
    return 0;
}

// The length of the URL before its query: uploads carry their write keys there, which no log shows.
int NoQuery(const char* url) { return url ? int(strcspn(url, "?")) : 0; }

// Only the head is stored here; Send reads the file piece by piece later. The length announced is
// the file's size at this moment.
int StartFile(const char* method, const char* url, const char* path, uint64_t timeout_ms,
              SimpleHTTPClient_Callback callback, void* user)
{
    SimpleHTTPClient* c = Initiate(SIMPLEHTTPCLIENT_SENDS, url, timeout_ms, callback, user);
    if (!c) {
        wrintf("SimpleHTTPClient: Failed to initiate UPLOAD request for URL: %.*s\r\n", NoQuery(url), url ? url : "");
        return strcmp(method, "PUT") == 0 ? -2 : -1;
    }
    c->path = strdup_(path ? path : "");
    FILE* file = nullptr;
    int opened = c->path ? File_Open(&file, c->path, "rb") : -1;
    if (opened != 0) {
        wrintf("SimpleHTTPClient: Failed to open file (%i): %s\r\n", opened, path ? path : "");
        // The task already exists, so its next pass finds FAILED and runs the callback. The caller
        // sees 0 and must not treat the request as refused.
        Fail(c, SIMPLEHTTPCLIENT_READ_FAILED);  // reported through the callback
        return 0;
    }
    c->file = file;
    int size = File_GetSize(file);
    if (SimpleHTTPClient_FormatHead(&c->request, method, &c->url, size < 0 ? 0 : size) != 0) {
        wrintf("SimpleHTTPClient: Failed to create request buffer for UPLOAD request\r\n");
        Release(c);
        return -2;
    }
    return 0;
}

}  // namespace

// Appends to the buffer, so a body added afterwards follows the empty line directly. Path "a/b"
// with query "x=1" gives "GET /a/b?x=1 HTTP/1.1". A negative length writes no Content-Length line,
// while 0 writes one.
int SimpleHTTPClient_FormatHead(Buffer* out, const char* method, const yuarel* url, int64_t content_length)
{
    const char* path = url->path ? url->path : "";
    const char* query = url->query ? url->query : "";
    // A CR, LF or space from a configured or received URL would start a new header line.
    if (!HTTP_TargetIsSafe(path) || !HTTP_TargetIsSafe(query) || !url->host || !HTTP_TargetIsSafe(url->host))
        return -1;
    const bool https = url->scheme && strcmp(url->scheme, "https") == 0;
    char port[16] = "";
    // For http, port 80 is left out and 8080 adds ":8080"; for https the port left out is 443.
    if (url->port != (https ? 443 : 80))
        snprintf(port, sizeof port, ":%d", (int)url->port);
    int r = Buffer_Addsprintf(out, "%s /%s%s%s HTTP/1.1\r\nHost: %s%s\r\n", method, path, url->query ? "?" : "", query,
                              url->host, port);
    if (r >= 0 && content_length >= 0)
        r = Buffer_Addsprintf(out, "Content-Length: %lld\r\n", (long long)content_length);
    if (r >= 0)
        r = Buffer_Addsprintf(out, "\r\n");
    return r < 0 ? -2 : 0;
}

// The block must be zero-terminated and content_length must be -1 on entry. Line ends and colons
// are overwritten with zeros, and the status line, reason and header entries point into the block,
// so they live only as long as it does.
int SimpleHTTPClient_ParseHead(SimpleHTTPClient* c, char* block, uint32_t length)
{
    c->status_line = block;
    char* end = block + length;
    char* eol = strstr(block, "\r\n");
    char* space = (char*)memchr(block, ' ', size_t((eol ? eol : end) - block));
    if (!eol || !space)
        return SIMPLEHTTPCLIENT_INVALID_HEADER;
    // In "HTTP/1.1 404 Not Found" the number behind the first space is 404, and the text behind
    // the second space, "Not Found", becomes the reason. The second space is required.
    long status = strtol(space + 1, nullptr, 10);
    if (!SimpleHTTPClient_HTTPStatusValidateCode(int(status)))
        return SIMPLEHTTPCLIENT_INVALID_CODE;
    c->code = int32_t(status);
    char* second = (char*)memchr(space + 1, ' ', size_t(eol - space - 1));
    if (!second)
        return SIMPLEHTTPCLIENT_INVALID_HEADER;
    *eol = 0;
    c->reason = second + 1;
    int count = 0;
    for (char* line = eol + 2; line < end;) {
        char* next = strstr(line, "\r\n");
        if (!next || next == line)
            break;  // the empty line ends the block
        *next = 0;
        // A line without a colon, or with nothing before it, is skipped without failing the
        // response.
        char* colon = strchr(line, ':');
        if (colon && colon != line) {
            *colon = 0;
            char* value = colon + 1;
            while (*value == ' ')
                value++;
            // Lower case makes the comparisons below, and those in SimpleHTTPClient_GetHeader,
            // independent of how the server writes names.
            strToLower(line);
            // The length and the encoding count wherever they are; the table holds the first 16.
            if (strcmp(line, "content-length") == 0) {
                // A length that is no number, or two that differ, leave the body's end unknown.
                int64_t n = ParseLength(value);
                // The same length given twice is accepted: 10 and 10 pass, 10 and 12 do not.
                if (n < 0 || (c->content_length >= 0 && c->content_length != n))
                    return SIMPLEHTTPCLIENT_INVALID_HEADER;
                c->content_length = n;
            } else if (strcmp(line, "transfer-encoding") == 0 && strcasecmp(value, "chunked") == 0)
                c->chunked = 1;
            if (count < SIMPLEHTTPCLIENT_HEADERS)
                c->headers[count++] = {line, value};
        }
        line = next + 2;
    }
    if (c->chunked)
        c->content_length = -1;  // the chunks decide, not a length beside them
    return 0;
}

void SimpleHTTPClient_DisposeGlobal()
{
    // The clients are the contexts of their tasks; a released one's task is
    // only marked, and no task leaves the list before the scheduler's next pass.
    s_Closing = true;
    for (LinkedListNode* n = g_StateMachineWorker.tasks.head; n; n = n->next) {
        auto* task = (StateMachineTask*)n->item;
        // Other users share the scheduler, so the task function identifies this client's tasks. A
        // task already marked for removal must be passed over, because Release has freed its
        // context.
        if (task->function != Task || task->remove)
            continue;
        auto* c = (SimpleHTTPClient*)task->context;
        // A request whose outcome is already known keeps it: a DONE one still gets its Done event
        // here. One in RELEASE has had its callback and is only freed.
        if (c->state != DONE && c->state != FAILED && c->state != RELEASE)
            Fail(c, SIMPLEHTTPCLIENT_ABORTED);
        if (c->state != RELEASE)
            Report(c);
        Release(c);
    }
    // Requests can be started again after this point.
    s_Closing = false;
}

int SimpleHTTPClient_GET(const SimpleHTTPClient_Request* request)
{
    wrintf("SimpleHTTPClient_GET(%s)\r\n", request->url);
    return StartGet(request, false);
}

int SimpleHTTPClient_DOWNLOAD(const SimpleHTTPClient_Request* request)
{
    wrintf("SimpleHTTPClient_DOWNLOAD(%s, %s)\r\n", request->url, request->destination);
    return StartGet(request, true);
}

int SimpleHTTPClient_POST(const char* url, const void* body, int length, uint64_t timeout_ms,
                          SimpleHTTPClient_Callback callback, void* user)
{
    wrintf("SimpleHTTPClient_POST(%s, body length: %i)\r\n", url ? url : "", length);
    SimpleHTTPClient* c = Initiate(SIMPLEHTTPCLIENT_SENDS, url, timeout_ms, callback, user);
    if (!c) {
        wrintf("SimpleHTTPClient: Failed to initiate POST request for URL: %s\r\n", url ? url : "");
        return -1;
    }
    // A negative length is announced as 0, and no body is added.
    if (SimpleHTTPClient_FormatHead(&c->request, "POST", &c->url, length < 0 ? 0 : length) != 0) {
        wrintf("SimpleHTTPClient: Failed to create request buffer for POST request\r\n");
        Release(c);
        return -2;
    }
    // The body joins the head in one buffer, so Send writes both as a single run and needs no
    // file.
    if (length > 0 && Buffer_AddBuffer(&c->request, body, uint32_t(length)) != 0) {
        wrintf("SimpleHTTPClient: Failed to add body to request buffer for POST request\r\n");
        Release(c);
        return -3;
    }
    return 0;
}

int SimpleHTTPClient_UPLOAD(const char* url, const char* path, uint64_t timeout_ms, SimpleHTTPClient_Callback callback,
                            void* user)
{
    wrintf("SimpleHTTPClient_UPLOAD(%.*s, %s)\r\n", NoQuery(url), url ? url : "", path ? path : "");
    return StartFile("POST", url, path, timeout_ms, callback, user);
}

int SimpleHTTPClient_PUT(const char* url, const char* path, uint64_t timeout_ms, SimpleHTTPClient_Callback callback,
                         void* user)
{
    wrintf("SimpleHTTPClient_PUT(%.*s, %s)\r\n", NoQuery(url), url ? url : "", path ? path : "");
    return StartFile("PUT", url, path, timeout_ms, callback, user);
}

// Also usable in an Error callback caused by an HTTP status, as Complete terminates that body too.
// A download leaves this buffer empty.
const char* SimpleHTTPClient_GetResponse(SimpleHTTPClient* c) { return (const char*)c->response.m_Data; }
uint32_t SimpleHTTPClient_GetResponseLength(SimpleHTTPClient* c) { return c->response.m_DataSize; }

const char* SimpleHTTPClient_GetErrorString(SimpleHTTPClient* c)
{
    // The client's own codes come first; anything not listed is looked up as an HTTP status.
    for (const OwnCode& own : s_OwnCodes)
        if (own.code == c->code)
            return own.text;
    const char* text = HTTP_StatusText(c->code);
    return text ? text : "Unknown error";
}

const char* SimpleHTTPClient_GetHeader(SimpleHTTPClient* c, const char* name)
{
    // Unfilled entries have a null name and are passed over. When a header occurs twice, the first
    // one wins.
    for (const SimpleHTTPClient_Header& h : c->headers)
        if (h.name && strcmp(h.name, name) == 0)
            return h.value;
    return nullptr;
}

int SimpleHTTPClient_HTTPStatusValidateCode(int code) { return HTTP_StatusText(code) ? 1 : 0; }
