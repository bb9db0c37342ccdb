#include "net/wHTTPClient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>

#include "Libs/Console.h"
#include "Libs/Secret.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "net/TCPClient.h"

uint32_t g_wHTTPClient_BodyMax = 8u << 20;

namespace {

constexpr int DEFAULT_TIMEOUT_S = 10;

uint32_t NowSeconds() { return uint32_t(SystemMonotonicMS(nullptr) / 1000); }

bool Expired(uint32_t now, uint32_t deadline) { return int32_t(now - deadline) >= 0; }

bool HasLineBreak(const char* text) { return text && strpbrk(text, "\r\n"); }

void FreeHeader(wHTTPClient_Header* h)
{
    wString_Dispose(&h->name);
    wString_Dispose(&h->value);
    WAllocator_Free(h);
}

bool PeerClosed(wHTTPClient* c)
{
    int fd = c->tcp->socket ? c->tcp->socket->descriptor : -1;
    char byte;
    return fd < 0 || recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void Finish(wHTTPClient* c, int event)
{
    c->state = wHTTPClient_STATE_IDLE;
    TCPClient_Disconnect(c->tcp);
    if (c->callback && c->callback(c, event, c->user) == 1)
        c->dispose_requested = 1;
}

void Fail(wHTTPClient* c) { c->state = wHTTPClient_STATE_TIMEOUT; }

void ParseHead(wHTTPClient* c, uint32_t head_length)
{
    char* block = c->response.text;
    block[head_length - 2] = 0;  // the lines, each ended by CR LF
    for (char* line = block; *line;) {
        char* eol = strstr(line, "\r\n");
        if (eol)
            *eol = 0;
        if (strncmp(line, "HTTP/", 5) == 0) {
            char* first = strchr(line, ' ');
            char* second = first ? strchr(first + 1, ' ') : nullptr;
            if (second) {
                *second = 0;
                char* end;
                long status = strtol(first + 1, &end, 0);
                c->status = end != first + 1 && *end == 0 ? int32_t(status) : -100;
            }
        } else {
            char *name, *value;
            if (wHTTPClient_ParseHeader(line, &name, &value) == 0) {
                wHTTPClient_Internal_SetHeader(&c->response_headers, name, value, nullptr);
                // Header names are not case-sensitive on the wire.
                if (strcasecmp(name, "Content-Length") == 0) {
                    c->content_length = uint32_t(strtoul(value, nullptr, 10));
                    c->has_length = 1;
                } else if (strcasecmp(name, "Transfer-Encoding") == 0 && strcasecmp(value, "chunked") == 0) {
                    c->chunked = 1;
                }
            }
        }
        if (!eol)
            break;
        line = eol + 2;
    }
    wString_TrimStart(&c->response, head_length);
    if (c->chunked) {
        c->has_length = 0;
        size_t n = c->response.length;
        int r = HTTP_Chunked_Decode(&c->chunk, (uint8_t*)c->response.text, &n);
        wString_TrimEnd(&c->response, c->response.length - uint32_t(n));
        if (r < 0)
            return Fail(c);
        if (r == 1) {
            c->content_length = uint32_t(n);
            c->has_length = 1;
        }
    }
    if (c->status == 204 || c->status == 304 || (c->status >= 100 && c->status < 200)) {
        c->has_length = 1;
        c->content_length = 0;
    }
    c->progress = 0;
    c->state = wHTTPClient_STATE_RECEIVING_BODY;
}

bool BodyDone(wHTTPClient* c) { return c->has_length && c->response.length >= c->content_length; }

void Release(wHTTPClient* c)
{
    if (c->task)
        StateMachineWorker_DeleteTask(c->task);
    wHTTPClient_Internal_ClearHeaders(&c->request_headers);
    wHTTPClient_Internal_ClearHeaders(&c->response_headers);
    wString_Dispose(&c->request);
    wString_Dispose(&c->response);
    TCPClient_DisposePtr(&c->tcp);
    wString_Dispose(&c->host);
    WAllocator_Free(c);
}

void Task(StateMachineTask* task, uint64_t)
{
    wHTTPClient* c = (wHTTPClient*)task->context;
    if (c->dispose_requested)
        return Release(c);
    uint32_t now = NowSeconds();
    switch (c->state) {
    case wHTTPClient_STATE_CONNECTING: {
        int r = TCPClient_Connect(c->tcp);
        if (r == ComCarrier_State_Connected)
            c->state = wHTTPClient_STATE_SENDING;
        else if (r != ComCarrier_State_Pending)
            Fail(c);
        break;
    }
    case wHTTPClient_STATE_SENDING: {
        int n = c->remaining ? TCPClient_Write(c->tcp, c->send_position, int(c->remaining)) : 0;
        if (n > 0) {
            c->send_position += n;
            c->remaining -= uint32_t(n);
            c->send_deadline = now + uint32_t(c->timeout);
        } else if (Expired(now, c->send_deadline)) {
            return Fail(c);
        }
        if (c->remaining == 0) {
            if (c->callback)
                c->callback(c, wHTTPClient_STATUS_SENT, c->user);
            c->status = 0;
            c->content_length = 0;
            c->read_deadline = now + uint32_t(c->timeout);
            c->state = wHTTPClient_STATE_RECEIVING_HEADERS;
        }
        break;
    }
    case wHTTPClient_STATE_RECEIVING_HEADERS: {
        char buf[2048];
        int n = TCPClient_Read(c->tcp, buf, sizeof buf);
        if (n > 0) {
            if (wString_Append(&c->response, buf, n) != 0)
                return Fail(c);
            c->read_deadline = now + uint32_t(c->timeout);
        } else if (Expired(now, c->read_deadline) || n < 0 || PeerClosed(c)) {
            return Fail(c);  // a close before the empty line is a failure now, not at the deadline
        }
        uint32_t end = uint32_t(HTTP_HeaderEnd(c->response.text, c->response.length));
        if (end)
            ParseHead(c, end);
        else if (c->response.length > WHTTPCLIENT_HEAD_MAX)
            Fail(c);
        break;
    }
    case wHTTPClient_STATE_RECEIVING_BODY: {
        if (!BodyDone(c)) {
            uint8_t buf[2047];
            int n = TCPClient_Read(c->tcp, buf, sizeof buf);
            if (n > 0) {
                size_t got = size_t(n);
                if (c->chunked) {
                    int r = HTTP_Chunked_Decode(&c->chunk, buf, &got);
                    if (r < 0)
                        return Fail(c);
                    if (r == 1) {
                        c->content_length = c->response.length + uint32_t(got);
                        c->has_length = 1;
                    }
                }
                // A read may hold only chunk syntax: nothing to append (and a length
                // of 0 would make the append measure buf as a text).
                if (c->response.length + got > g_wHTTPClient_BodyMax ||
                    (got && wString_Append(&c->response, buf, int(got)) != 0)) {
                    wrintf("wHTTPClient: body over %u bytes refused\r\n", g_wHTTPClient_BodyMax);
                    return Fail(c);
                }
                c->read_deadline = now + uint32_t(c->timeout);
                c->progress = c->content_length ? float(c->response.length) / float(c->content_length) : 0.f;
                if (c->callback)
                    c->callback(c, wHTTPClient_STATUS_PROGRESS, c->user);
            } else if (PeerClosed(c)) {
                if (c->has_length || c->chunked)
                    return Fail(c);  // closed short of the length or the last chunk: no deadline to wait for
                c->content_length = c->response.length;  // the close ends an unsized body
                c->has_length = 1;
            } else if (Expired(now, c->read_deadline)) {
                return Fail(c);
            }
        }
        if (BodyDone(c))
            c->state = wHTTPClient_STATE_RESPONSE;
        break;
    }
    case wHTTPClient_STATE_RESPONSE: Finish(c, wHTTPClient_STATUS_RESPONSE); break;
    case wHTTPClient_STATE_TIMEOUT: Finish(c, wHTTPClient_STATUS_TIMEOUT); break;
    default: break;
    }
}

int Start(wHTTPClient* c, int method, const char* path, const char* body, wHTTPClient_Callback callback, int timeout_s,
          void* user)
{
    if (c->state != wHTTPClient_STATE_IDLE)
        return 1;
    if (!path || !HTTP_TargetIsSafe(path))
        return -2;
    wHTTPClient_Header* stale;
    if (method == wHTTPClient_METHOD_GET && wHTTPClient_GetHeader(c, "Content-Length", &stale) == 0)
        wHTTPClient_RemoveHeader(c, stale);  // a POST's length would make the server wait for a body
    if (method == wHTTPClient_METHOD_POST) {
        char length[16];
        snprintf(length, sizeof length, "%u", uint32_t(body ? strlen(body) : 0));
        if (wHTTPClient_SetHeader(c, "Content-Length", length, nullptr) != 0)
            return -1;
    }
    c->callback = callback;
    c->user = user;
    c->method = method;
    c->timeout = timeout_s > 0 ? timeout_s : DEFAULT_TIMEOUT_S;
    c->send_deadline = NowSeconds() + uint32_t(c->timeout);
    wString_Clear(&c->request);
    wString_Clear(&c->response);
    wHTTPClient_Internal_ClearHeaders(&c->response_headers);
    c->has_length = c->chunked = 0;
    c->chunk = HTTP_Chunked{};
    c->status = 0;
    c->content_length = 0;
    int r = wString_sprintf(&c->request, "%s %s HTTP/1.1\r\n", wHTTPClient_Method_str[method], path);
    for (LinkedListNode* n = c->request_headers.head; n && r == 0; n = n->next) {
        auto* h = (wHTTPClient_Header*)n->item;
        r = wString_sprintf(&c->request, "%s: %s\r\n", h->name.text, h->value.text);
    }
    if (r == 0)
        r = wString_Append(&c->request, "\r\n", 2);
    c->body_length = method == wHTTPClient_METHOD_POST && body ? uint32_t(strlen(body)) : 0;
    if (r == 0 && c->body_length)
        r = wString_Append(&c->request, body, int(c->body_length));
    if (r != 0)
        return -1;
    c->send_position = c->request.text;
    c->remaining = c->request.length;
    c->progress = 0;
    c->state = wHTTPClient_STATE_CONNECTING;
    return 0;
}

}  // namespace

int wHTTPClient_Initialize(const char* host, uint16_t port, wHTTPClient** out)
{
    auto* c = (wHTTPClient*)WAllocator_Calloc(sizeof(wHTTPClient));
    if (!c)
        return -1;
    int rc = 0;
    if (wString_Initialize(&c->host, 16) != 0 || wString_Set(&c->host, host ? host : "") != 0)
        rc = -1;
    else if (TCPClient_InitializePtr(c->host.text, port, &c->tcp) != 0)
        rc = -2;
    else if (LinkedList_Initialize(&c->request_headers) != 0 || LinkedList_Initialize(&c->response_headers) != 0)
        rc = -3;
    else if (wString_Initialize(&c->request, 16) != 0 || wString_Initialize(&c->response, 16) != 0)
        rc = -4;
    else if (!(c->task = StateMachineWorker_CreateTask(c, Task, "wHTTPClient", nullptr)))
        rc = -5;
    c->port = port;
    char hostHeader[300];
    // The port belongs in Host whenever it is not the scheme's own.
    snprintf(hostHeader, sizeof hostHeader, port == 80 ? "%s" : "%s:%u", c->host.text ? c->host.text : "",
             unsigned(port));
    if (rc == 0 && (wHTTPClient_SetHeader(c, "Host", hostHeader, nullptr) != 0 ||
                    wHTTPClient_SetHeader(c, "User-Agent", "Vorn wHTTPClient", nullptr) != 0 ||
                    wHTTPClient_SetHeader(c, "Connection", "close", nullptr) != 0))
        rc = -1;
    if (rc != 0) {
        Release(c);
        return rc;
    }
    *out = c;
    return 0;
}

int wHTTPClient_Internal_GetHeader(LinkedList* list, const char* name, wHTTPClient_Header** header)
{
    for (LinkedListNode* n = list->head; n; n = n->next) {
        auto* h = (wHTTPClient_Header*)n->item;
        if (strcmp(h->name.text, name) == 0) {
            if (header)
                *header = h;
            return 0;
        }
    }
    return 1;
}

int wHTTPClient_Internal_SetHeader(LinkedList* list, const char* name, const char* value, wHTTPClient_Header** header)
{
    wHTTPClient_Header* h = nullptr;
    if (wHTTPClient_Internal_GetHeader(list, name, &h) == 0) {
        if (wString_Set(&h->value, value) != 0)
            return -1;
    } else {
        h = (wHTTPClient_Header*)WAllocator_Calloc(sizeof(wHTTPClient_Header));
        if (!h || wString_Initialize(&h->name, 16) != 0 || wString_Initialize(&h->value, 16) != 0 ||
            wString_Set(&h->name, name) != 0 || wString_Set(&h->value, value) != 0 ||
            LinkedList_AddLast(list, h) != 0) {
            if (h)
                FreeHeader(h);
            return -1;
        }
    }
    if (header)
        *header = h;
    return 0;
}

int wHTTPClient_Internal_RemoveHeader(LinkedList* list, wHTTPClient_Header* header)
{
    LinkedList_Remove(list, header);
    FreeHeader(header);
    return 0;
}

void wHTTPClient_Internal_ClearHeaders(LinkedList* list)
{
    while (auto* h = (wHTTPClient_Header*)LinkedList_RemoveFirst(list))
        FreeHeader(h);
}

int wHTTPClient_SetHeader(wHTTPClient* c, const char* name, const char* value, wHTTPClient_Header** header)
{
    // A line break in either would let a value write headers of its own.
    if (!name || !value || HasLineBreak(name) || HasLineBreak(value))
        return -2;
    return wHTTPClient_Internal_SetHeader(&c->request_headers, name, value, header);
}

int wHTTPClient_GetHeader(wHTTPClient* c, const char* name, wHTTPClient_Header** header)
{
    return wHTTPClient_Internal_GetHeader(&c->request_headers, name, header);
}

int wHTTPClient_RemoveHeader(wHTTPClient* c, wHTTPClient_Header* header)
{
    return wHTTPClient_Internal_RemoveHeader(&c->request_headers, header);
}

void wHTTPClient_ClearHeaders(wHTTPClient* c) { wHTTPClient_Internal_ClearHeaders(&c->request_headers); }

int wHTTPClient_SetAuthorization(wHTTPClient* c, const char* user, const char* password)
{
    wString pair, value;
    if (wString_Initialize(&pair, 64) != 0)
        return -1;
    if (wString_Initialize(&value, 64) != 0) {
        wString_Dispose(&pair);
        return -1;
    }
    int r = wString_sprintf(&pair, "%s:%s", user ? user : "", password ? password : "");
    if (r == 0)
        r = wString_Set(&value, "Basic ");
    if (r == 0)
        r = wString_AppendAsBase64(&value, (const uint8_t*)pair.text, int(pair.length));
    wHTTPClient_Header* old;
    if (r == 0 && wHTTPClient_GetHeader(c, "Authorization", &old) == 0)
        wHTTPClient_RemoveHeader(c, old);
    if (r == 0)
        r = wHTTPClient_Internal_SetHeader(&c->request_headers, "Authorization", value.text, nullptr);
    Secret_Wipe(pair.buffer, pair.capacity);  // the password does not linger in freed memory
    wString_Dispose(&pair);
    wString_Dispose(&value);
    return r == 0 ? 0 : -1;
}

int wHTTPClient_GET(wHTTPClient* c, const char* path, wHTTPClient_Callback callback, int timeout_s, void* user)
{
    return Start(c, wHTTPClient_METHOD_GET, path, nullptr, callback, timeout_s, user);
}

int wHTTPClient_POST(wHTTPClient* c, const char* path, const char* body, wHTTPClient_Callback callback, int timeout_s,
                     void* user)
{
    return Start(c, wHTTPClient_METHOD_POST, path, body, callback, timeout_s, user);
}

void wHTTPClient_Dispose(wHTTPClient* c)
{
    if (c)
        c->dispose_requested = 1;
}

void wHTTPClient_DisposeGlobal()
{
    // The clients are the contexts of their tasks, which leave the list only in a scheduler pass.
    for (LinkedListNode* n = g_StateMachineWorker.tasks.head; n; n = n->next) {
        auto* task = (StateMachineTask*)n->item;
        if (task->function == Task && !task->remove && ((wHTTPClient*)task->context)->dispose_requested)
            Release((wHTTPClient*)task->context);
    }
}

int wHTTPClient_ParseHeader(char* line, char** name, char** value)
{
    char* colon = strchr(line, ':');
    if (!colon)
        return -1;
    *colon = 0;
    *name = line;
    char* v = colon + 1;
    while (*v == ' ')
        v++;
    *value = v;
    return 0;
}
