/*
 * Runs HTTP transfers without blocking, on one libcurl multi handle that a state machine task
 * drives. A request function prepares the client's body or file and calls Start, which sets the
 * options and puts the handle into the shared g_CurlGlobal list. Pass then lets libcurl work,
 * which calls Receive, Transmit and Progress, and reports an end or a time-out to HandleEvent,
 * which closes the files, takes the handle out and calls the user's callback.
 * CurlGlobal_Initialize must come before the first client, and a client carries one transfer at a
 * time.
 */
#include "net/HTTPClient.h"

#include <cstring>
#include <curl/curl.h>
#include <dlfcn.h>
#include <type_traits>

#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Secret.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"

CurlGlobal g_CurlGlobal;
// 8388608 bytes, the limit for a body kept in memory; bodies written to a file are not measured
// against it.
uint32_t g_HTTPClient_BodyMax = 8u << 20;

namespace {

char s_CABundle[256];  // "": libcurl's default bundle

// libcurl is loaded with the first transfer's handle, not linked: the
// controller never makes one (its own requests use the other HTTP clients),
// and linked it would map some thirty libraries at every start, costing
// about 8 MB of memory and most of the start-up time.
struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    void (*global_cleanup)();
    CURLM* (*multi_init)();
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_cleanup)(CURLM* multi);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* easy);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};
CurlLibrary s_curl;  // all null until loaded
// Makes a failed load final, so later clients fail at once instead of trying dlopen again.
bool s_curl_failed = false;

// Loads libcurl, starts it with every feature and makes the multi handle: true once done.
bool CurlLoad()
{
    if (g_CurlGlobal.multi)
        return true;
    if (s_curl_failed)
        return false;
    // The function table outlives CurlGlobal_Dispose, so a later start skips the loading and only
    // repeats the global and multi setup.
    if (!s_curl.global_init) {
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);  // kept for the process's life
        CurlLibrary l{};
        auto get = [lib](auto& fn, const char* name) {
            // With a null lib dlsym is not called, which leaves the dlopen error in place for the
            // dlerror below.
            fn = lib ? reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name)) : nullptr;
            return fn != nullptr;
        };
        if (!(get(l.global_init, "curl_global_init") && get(l.global_cleanup, "curl_global_cleanup") &&
              get(l.multi_init, "curl_multi_init") && get(l.multi_add_handle, "curl_multi_add_handle") &&
              get(l.multi_perform, "curl_multi_perform") && get(l.multi_info_read, "curl_multi_info_read") &&
              get(l.multi_remove_handle, "curl_multi_remove_handle") && get(l.multi_cleanup, "curl_multi_cleanup") &&
              get(l.easy_init, "curl_easy_init") && get(l.easy_setopt, "curl_easy_setopt") &&
              get(l.easy_getinfo, "curl_easy_getinfo") && get(l.easy_cleanup, "curl_easy_cleanup") &&
              get(l.slist_append, "curl_slist_append") && get(l.slist_free_all, "curl_slist_free_all"))) {
            wrintf("CurlGlobal: libcurl cannot be loaded: %s\r\n", lib ? "a function is missing" : dlerror());
            s_curl_failed = true;
            return false;
        }
        // Copied only when complete: a non-null global_init therefore means that every pointer in
        // the table is set.
        s_curl = l;
    }
    s_curl.global_init(CURL_GLOBAL_ALL);
    g_CurlGlobal.multi = s_curl.multi_init();
    return g_CurlGlobal.multi != nullptr;
}

void Pass(StateMachineTask* task, uint64_t now)
{
    CurlGlobal& g = g_CurlGlobal;
    if (!g.multi) {  // no transfer yet: libcurl is not even loaded
        // CurlGlobal_StartHandle resumes the task when there is work again.
        StateMachineWorker_SuspendTask(task, 0);
        return;
    }
    s_curl.multi_perform(g.multi, &g.running);
    int left = 0;
    // Takes at most one message per pass. Others stay queued in libcurl, and their handles stay in
    // the list, which keeps the task awake for the next pass.
    CURLMsg* msg = s_curl.multi_info_read(g.multi, &left);
    for (LinkedListNode* n = g.handles.head; n;) {
        LinkedListNode* next = n->next;  // an event may remove its record
        auto* h = (CurlGlobalHandle*)n->item;
        if (now < h->deadline) {
            if (msg && msg->easy_handle == h->easy) {
                CURLMsg* done = msg;
                // Cleared before the event because HandleEvent removes the easy handle from the
                // multi handle, after which libcurl no longer guarantees the message.
                msg = nullptr;
                if (done->msg == CURLMSG_DONE)
                    h->event(h->user, 0);
            }
        } else {
            h->event(h->user, 1);
        }
        n = next;
    }
    if (g.handles.count == 0 && g.running == 0)
        StateMachineWorker_SuspendTask(task, 0);
}

// Called by libcurl during multi_perform. A return value other than the number of bytes offered
// makes libcurl stop the transfer, which is how a short fwrite or the 0 below takes effect.
size_t Receive(char* data, size_t size, size_t count, void* user)
{
    HTTPClient* c = (HTTPClient*)user;
    size_t n = size * count;
    CurlGlobal_ResetHandleTimeout(c->handle);
    if (c->writer)
        return fwrite(data, 1, n, ((File_AtomicWriter*)c->writer)->file);
    // What cannot be kept whole stops the transfer instead of passing as complete.
    if (c->response.m_DataSize + n > g_HTTPClient_BodyMax || Buffer_AddBuffer(&c->response, data, uint32_t(n)) != 0) {
        c->store_failed = 1;
        return 0;
    }
    return n;
}

size_t Transmit(char* data, size_t size, size_t count, void* user)
{
    HTTPClient* c = (HTTPClient*)user;
    CurlGlobal_ResetHandleTimeout(c->handle);
    // A return of 0 tells libcurl that the body is finished.
    return c->file ? fread(data, 1, size * count, c->file) : 0;
}

// Leaves the deadline alone: libcurl calls this on idle connections too, so a reset here would
// keep a silent transfer alive for ever. A nonzero result from the user's callback makes libcurl
// abort the transfer.
int Progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    HTTPClient* c = (HTTPClient*)user;
    double seconds = 0;
    s_curl.easy_getinfo(c->handle->easy, CURLINFO_TOTAL_TIME, &seconds);
    // 25 of 200 bytes give 12.5 percent. An unknown total arrives as 0 and gives 0, so the
    // callback hears nothing until a total is known and bytes have moved.
    HTTPClient_Progress p{int32_t(seconds), dltotal > 0 && dlnow > 0 ? float(dlnow) / float(dltotal) * 100 : 0.f,
                          ultotal > 0 && ulnow > 0 ? float(ulnow) / float(ultotal) * 100 : 0.f};
    if ((p.download > 0 || p.upload > 0) && c->callback)
        return c->callback(c, HTTPClient_Event_Progress, &p, c->user);
    return 0;
}

void CloseFiles(HTTPClient* c, bool keep)
{
    if (c->file) {
        fclose(c->file);
        c->file = nullptr;
    }
    if (c->writer) {
        File_AtomicWriter* w = (File_AtomicWriter*)c->writer;
        // The writer is aborted when the caller does not want the file and also when the commit
        // fails; its memory is freed either way.
        if (!keep || File_AtomicWriter_Commit(w) != 0) {
            File_AtomicWriter_Abort(w);
            keep = false;
        }
        WAllocator_Free(w);
        c->writer = nullptr;
    }
}

void HandleEvent(void* user, int event)
{
    HTTPClient* c = (HTTPClient*)user;
    if (event == 0) {
        // libcurl writes a long through this pointer, so the 32-bit field cannot be passed
        // directly.
        long code = 0;
        s_curl.easy_getinfo(c->handle->easy, CURLINFO_RESPONSE_CODE, &code);
        c->response_code = int32_t(code);
        // Only status 200 counts as done; a 204, for instance, reaches the callback as failed,
        // with response_code telling why. store_failed is needed because a body that Receive
        // refused may still carry status 200.
        bool ok = code == 200 && !c->store_failed;
        CloseFiles(c, ok);
        // Files and handle are settled before the callback, and c is not touched after it, so the
        // callback may start the next request on this client.
        CurlGlobal_StopHandle(c->handle);
        if (c->callback)
            c->callback(c, ok ? HTTPClient_Event_Done : HTTPClient_Event_Failed, c->second, c->user);
    } else {
        CloseFiles(c, false);
        CurlGlobal_StopHandle(c->handle);
        if (c->callback)
            c->callback(c, HTTPClient_Event_Timeout, c->second, c->user);
    }
}

// What a request does with a body.
enum Kind : int { kReceive = 0, kPost = 1, kUpload = 2 };  // GET and Download; POST; Upload, a PUT of a file

// Call it only when the client's previous transfer is over: the callback, the response buffer and
// the options are replaced before CurlGlobal_StartHandle can refuse the handle.
int Start(HTTPClient* c, const char* url, int kind, HTTPClient_Callback callback, uint64_t timeout_ms, void* user)
{
    CURL* e = c->handle->easy;
    c->callback = callback;
    c->user = user;
    c->store_failed = 0;
    c->response_code = 0;
    Buffer_Reset(&c->response);
    // The easy handle keeps its options between requests, so those that differ by kind are set
    // again each time. easy_setopt is variadic and converts nothing: numbers must be passed as
    // long, or as curl_off_t for the _LARGE options.
    s_curl.easy_setopt(e, CURLOPT_URL, url);
    // Never verbose: libcurl would print the request headers, the Authorization among them.
    s_curl.easy_setopt(e, CURLOPT_VERBOSE, 0L);
    s_curl.easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    s_curl.easy_setopt(e, CURLOPT_USERAGENT, "QUIL-HTTPClient/1.0");
    s_curl.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, Progress);
    s_curl.easy_setopt(e, CURLOPT_XFERINFODATA, c);
    s_curl.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    // libcurl keeps the pointer and does not copy the list, so the headers must not be changed or
    // freed while the transfer runs.
    s_curl.easy_setopt(e, CURLOPT_HTTPHEADER, c->headers);
    if (s_CABundle[0])
        s_curl.easy_setopt(e, CURLOPT_CAINFO, s_CABundle);
    if (kind == kUpload) {  // an HTTP PUT
        s_curl.easy_setopt(e, CURLOPT_UPLOAD, 1L);
        s_curl.easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(c->file_status.st_size));
        s_curl.easy_setopt(e, CURLOPT_READFUNCTION, Transmit);
        s_curl.easy_setopt(e, CURLOPT_READDATA, c);
    } else {
        s_curl.easy_setopt(e, CURLOPT_UPLOAD, 0L);
        s_curl.easy_setopt(e, CURLOPT_POST, kind == kPost ? 1L : 0L);
        s_curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE, kind == kPost ? long(c->post_body.length) : 0L);
        if (kind == kPost)
            s_curl.easy_setopt(e, CURLOPT_POSTFIELDS, c->post_body.text);
        else
            s_curl.easy_setopt(e, CURLOPT_HTTPGET, 1L);
        s_curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, Receive);
        s_curl.easy_setopt(e, CURLOPT_WRITEDATA, c);
        if (kind == kReceive)
            s_curl.easy_setopt(e, CURLOPT_ERRORBUFFER, c->error);
    }
    return CurlGlobal_StartHandle(c->handle, timeout_ms, c, HandleEvent);
}

}  // namespace

int CurlGlobal_Initialize()
{
    // Drops whatever the record held, so this must run before the first CurlGlobal_NewHandle makes
    // the multi handle.
    g_CurlGlobal = CurlGlobal{};
    g_CurlGlobal.task = StateMachineWorker_CreateTask(&g_CurlGlobal, Pass, "CurlGlobal", "");
    if (!g_CurlGlobal.task)
        return -1;
    LinkedList_Initialize(&g_CurlGlobal.handles);
    return 0;
}

// The first call loads libcurl. Null means that the library, the memory or the easy handle could
// not be had.
CurlGlobalHandle* CurlGlobal_NewHandle()
{
    if (!CurlLoad())
        return nullptr;
    auto* h = (CurlGlobalHandle*)WAllocator_Calloc(sizeof(CurlGlobalHandle));
    if (h && !(h->easy = s_curl.easy_init())) {
        WAllocator_Free(h);
        return nullptr;
    }
    return h;
}

int CurlGlobal_StartHandle(CurlGlobalHandle* h, uint64_t timeout_ms, void* user, void (*event)(void*, int))
{
    // Added to libcurl first, so that a refusal leaves the list and the task as they were.
    if (CURLMcode r = s_curl.multi_add_handle(g_CurlGlobal.multi, h->easy); r != CURLM_OK) {
        wrintf("curl_multi_add_handle: %i\r\n", int(r));
        return -1;
    }
    h->timeout = timeout_ms;
    // With a timeout of 5000, a start at 1000 sets the deadline to 6000; data arriving at 4000
    // moves it to 9000.
    h->deadline = SystemMonotonicMS(nullptr) + timeout_ms;
    h->user = user;
    h->event = event;
    LinkedList_AddLast(&g_CurlGlobal.handles, h);
    StateMachineWorker_ResumeTask(g_CurlGlobal.task);
    return 0;
}

// Receive and Transmit call this for each block, so the timeout limits the silence between blocks
// and not the length of the whole transfer.
void CurlGlobal_ResetHandleTimeout(CurlGlobalHandle* h) { h->deadline = SystemMonotonicMS(nullptr) + h->timeout; }

void CurlGlobal_StopHandle(CurlGlobalHandle* h)
{
    // The list tells whether the handle is running, so stopping one that has already ended does
    // nothing. HTTPClient_Dispose relies on this after HandleEvent has stopped the handle.
    if (LinkedList_Remove(&g_CurlGlobal.handles, h))
        s_curl.multi_remove_handle(g_CurlGlobal.multi, h->easy);
}

void CurlGlobal_DisposeHandle(CurlGlobalHandle* h)
{
    if (!h)
        return;
    // The handle must have been stopped before: libcurl wants an easy handle out of its multi
    // handle before the cleanup.
    s_curl.easy_cleanup(h->easy);
    WAllocator_Free(h);
}

void CurlGlobal_Dispose()
{
    // The running transfers' records belong to their clients: they are only taken out of the multi handle.
    while (auto* h = (CurlGlobalHandle*)LinkedList_RemoveFirst(&g_CurlGlobal.handles))
        s_curl.multi_remove_handle(g_CurlGlobal.multi, h->easy);
    // libcurl needs this order: easy handles out, then the multi handle, and the global cleanup
    // last.
    if (g_CurlGlobal.multi)
        s_curl.multi_cleanup(g_CurlGlobal.multi);
    if (g_CurlGlobal.task)
        StateMachineWorker_DeleteTask(g_CurlGlobal.task);
    if (g_CurlGlobal.multi)
        s_curl.global_cleanup();
    g_CurlGlobal = CurlGlobal{};
}

void HTTPClient_SetCABundle(const char* path) { snprintf(s_CABundle, sizeof s_CABundle, "%s", path ? path : ""); }

int HTTPClient_Initialize(HTTPClient** out)
{
    auto* c = (HTTPClient*)WAllocator_Calloc(sizeof(HTTPClient));
    if (!c)
        return -1;
    if (!(c->handle = CurlGlobal_NewHandle())) {
        wrintf("Failed to initialize a new CurlGlobal handle!\r\n");
        WAllocator_Free(c);
        return -2;
    }
    if (wString_Initialize(&c->post_body, 64) != 0 || Buffer_Allocate(&c->response, 16, 1) != 0 ||
        !(c->headers = s_curl.slist_append(nullptr, "Connection: close"))) {
        HTTPClient_Dispose(c);
        return -1;
    }
    *out = c;
    return 0;
}

int HTTPClient_SetHeader(HTTPClient* c, const char* name, const char* value)
{
    // A line break inside a name or value would start a further header line in the request.
    if (strpbrk(name, "\r\n") || strpbrk(value, "\r\n"))
        return -1;
    char line[1024];
    snprintf(line, sizeof line, "%s: %s", name, value);
    // Appends without looking for the same name, so setting a header twice sends it twice. On
    // failure slist_append returns null and leaves the old list intact, hence the separate
    // variable.
    curl_slist* grown = s_curl.slist_append(c->headers, line);
    if (!grown)
        return -1;
    c->headers = grown;
    return 0;
}

void HTTPClient_ClearHeaders(HTTPClient* c)
{
    // The easy handle may still point at the freed list until Start hands over the new one, so
    // this must not be called during a transfer.
    s_curl.slist_free_all(c->headers);
    c->headers = s_curl.slist_append(nullptr, "Connection: close");
}

// The credentials stay with the easy handle for all later requests until a call with a null user
// or password removes them.
int HTTPClient_SetAuthorization(HTTPClient* c, const char* user, const char* password)
{
    CURL* e = c->handle->easy;
    if (user && password) {
        char pair[512];
        snprintf(pair, sizeof pair, "%s:%s", user, password);
        s_curl.easy_setopt(e, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        s_curl.easy_setopt(e, CURLOPT_USERPWD, pair);  // libcurl keeps its own copy
        Secret_Wipe(pair);
    } else {
        s_curl.easy_setopt(e, CURLOPT_HTTPAUTH, 0L);
        s_curl.easy_setopt(e, CURLOPT_USERPWD, "");
    }
    return 0;
}

int HTTPClient_GET(HTTPClient* c, const char* url, HTTPClient_Callback callback, uint64_t timeout_ms, void* user)
{
    return Start(c, url, kReceive, callback, timeout_ms, user);
}

int HTTPClient_Download(HTTPClient* c, const char* url, const char* path, HTTPClient_Callback callback,
                        uint64_t timeout_ms, void* user)
{
    wrintf("HTTPClient_Download: \"%s\"... \r\n", url);
    // Drops files left over from a request that could not be started.
    CloseFiles(c, false);
    // Without a path the body is collected in response, as with HTTPClient_GET.
    if (path) {
        // A fresh temporary beside the destination, which only a complete 200 replaces.
        auto* w = (File_AtomicWriter*)WAllocator_Calloc(sizeof(File_AtomicWriter));
        if (!w || File_AtomicWriter_Open(w, path) != 0) {
            wrintf("DST FILE ERROR!\r\n");
            WAllocator_Free(w);
            return -1;
        }
        c->writer = w;
    }
    return Start(c, url, kReceive, callback, timeout_ms, user);
}

int HTTPClient_POST(HTTPClient* c, const char* url, const char* body, HTTPClient_Callback callback, uint64_t timeout_ms,
                    void* user)
{
    // The copy lets the caller release body at once; a null body is posted as an empty one.
    if (wString_Set(&c->post_body, body ? body : "") != 0)
        return -1;
    return Start(c, url, kPost, callback, timeout_ms, user);
}

int HTTPClient_Upload(HTTPClient* c, const char* url, const char* path, HTTPClient_Callback callback,
                      uint64_t timeout_ms, void* user)
{
    CloseFiles(c, false);
    if (File_Open(&c->file, path, "rb") != 0)
        return -1;
    // Start announces st_size as the length of the upload, so the status has to be read before it.
    if (fstat(fileno(c->file), &c->file_status) != 0) {
        wrintf("STAT ERROR!\r\n");
        fclose(c->file);
        c->file = nullptr;
        return 1;
    }
    return Start(c, url, kUpload, callback, timeout_ms, user);
}

void HTTPClient_Dispose(HTTPClient* c)
{
    if (!c)
        return;
    if (c->handle)
        CurlGlobal_StopHandle(c->handle);
    CloseFiles(c, false);
    wString_Dispose(&c->post_body);
    Buffer_Free(&c->response);
    if (c->handle) {  // made only once libcurl was loaded
        s_curl.slist_free_all(c->headers);
        s_curl.slist_free_all(c->second);
    }
    CurlGlobal_DisposeHandle(c->handle);
    WAllocator_Free(c);
}
