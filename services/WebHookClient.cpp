// Outgoing web hooks of client-mode devices: one call per point on change,
// on an interval or both, at most one under way per point. A call that does
// not fit its limit is refused and logged, never cut; a GET never leaves the
// scheme, host and port of the configured URL.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "Libs/wString.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"
#include "net/SimpleHTTPClient.h"
#include "net/yuarel.h"
#include "services/WebHookVAPP.h"

namespace {

uint32_t s_LastTicket;

// The entry whose call carries the ticket, or NULL (its device went meanwhile).
WebHookClientEntry* EntryOf(uint32_t ticket)
{
    if (!ticket || !g_VirtualManager || !g_WebHookVAPP)
        return nullptr;
    for (LinkedListNode* n = LinkedList_GetFirstNode(&g_VirtualManager->devices); n; n = n->next) {
        auto* d = (VirtualDevice*)n->item;
        auto* c = (WebHookDeviceContext*)d->modelObject;
        if (d->model != g_WebHookVAPP->model || !c || !c->entries)
            continue;
        for (int i = 0; i < c->count; i++)
            if (c->entries[i].inFlight && c->entries[i].ticket == ticket)
                return &c->entries[i];
    }
    return nullptr;
}

// The same scheme, host and port (and no credentials slipped in).
bool SameOrigin(const char* configured, const char* final)
{
    yuarel a{}, b{};
    bool same = yuarel_init(&a, configured) == 0 && yuarel_init(&b, final) == 0 && a.scheme && b.scheme &&
                strcmp(a.scheme, b.scheme) == 0 && a.host && b.host && strcmp(a.host, b.host) == 0 &&
                a.port == b.port && !b.username == !a.username;
    yuarel_dispose(&a);
    yuarel_dispose(&b);
    return same;
}

// text JSON-escaped into s: 0, -1 no memory.
int Escaped(wString* s, const char* text)
{
    wString_Clear(s);
    if (text && *text && wString_Set(s, text) != 0)
        return -1;
    return wString_ToJSONSafe(s);
}

}  // namespace

int WebHook_PercentEncode(const char* text, char* out, int size)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    int n = 0;
    for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; p++) {
        bool keep = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' ||
                    *p == '.' || *p == '_' || *p == '~';
        if (n + (keep ? 1 : 3) >= size)
            return -1;
        if (keep) {
            out[n++] = char(*p);
        } else {
            out[n++] = '%';
            out[n++] = hex[*p >> 4];
            out[n++] = hex[*p & 15];
        }
    }
    if (size <= 0)
        return -1;
    out[n] = 0;
    return n;
}

int WebHook_FormatGet(const char* url, const VirtualPoint* point, char* out, int size)
{
    char value[WEBHOOK_URL_MAX + 1], name[WEBHOOK_URL_MAX + 1], unit[WEBHOOK_URL_MAX + 1];
    if (WebHook_PercentEncode(ComValue_ToString(&point->value), value, sizeof value) < 0 ||
        WebHook_PercentEncode(point->name, name, sizeof name) < 0 ||
        WebHook_PercentEncode(point->unit, unit, sizeof unit) < 0)
        return -1;
    int n = snprintf(out, size_t(size), "%s?value=%s&name=%s&unit=%s", url, value, name, unit);
    if (n < 0 || n >= size || n > WEBHOOK_URL_MAX)
        return -1;
    return SameOrigin(url, out) ? n : -2;
}

int WebHook_FormatPost(const VirtualPoint* point, char* out, int size)
{
    wString name, value, unit;
    wString_Initialize(&name, 32);
    wString_Initialize(&value, 32);
    wString_Initialize(&unit, 16);
    int n = -1;
    if (Escaped(&name, point->name) == 0 && Escaped(&value, ComValue_ToString(&point->value)) == 0 &&
        Escaped(&unit, point->unit) == 0)
        n = snprintf(out, size_t(size), "{\"name\":\"%s\",\"value\":\"%s\",\"type\":%d,\"unit\":\"%s\"}",
                     name.length ? name.text : "", value.length ? value.text : "", int(point->value.type),
                     unit.length ? unit.text : "");
    wString_Dispose(&name);
    wString_Dispose(&value);
    wString_Dispose(&unit);
    return n < 0 || n >= size || n > WEBHOOK_BODY_MAX ? -1 : n;
}

void WebHook_ClientWork(VirtualDevice* device, WebHookDeviceContext* c, uint64_t now)
{
    if (!device || !c || !c->entries || c->count == 0 || !c->points)
        return;
    // Entry i belongs to the i-th point element, which made points[i].
    for (int i = 0; i < c->count; i++) {
        WebHookClientEntry* e = &c->entries[i];
        VirtualPoint* p = c->points[i];
        if (!p || !e->url || !*e->url || e->inFlight)
            continue;
        VirtualPoint_GetValue(p, nullptr);  // the model owns the point: a value from outside becomes current
        bool fire = false;
        if (e->trigger == 0 || e->trigger == 2)
            fire = ComValue_Compare(&p->value, &e->lastValue) != 0;
        if ((e->trigger == 1 || e->trigger == 2) && e->pollInterval != 0 &&
            now - e->lastFired >= uint64_t(e->pollInterval) * 1000)
            fire = true;
        if (fire)
            WebHook_FireWebhook(e, p);
    }
}

void WebHook_FireWebhook(WebHookClientEntry* e, VirtualPoint* p)
{
    if (!e || !p || !e->url)
        return;
    e->lastValue = p->value;  // a failed call counts as sent: receivers wanting retries use "both"
    e->lastFired = SystemMonotonicMS(nullptr);
    if (++s_LastTicket == 0)
        s_LastTicket = 1;
    e->ticket = s_LastTicket;
    void* user = (void*)uintptr_t(e->ticket);
    if (e->method == 1) {
        char body[WEBHOOK_BODY_MAX + 2];
        int n = WebHook_FormatPost(p, body, sizeof body);
        if (n < 0) {
            wrintf("WebHookVAPP: POST body over %i characters for %s, not sent\r\n", WEBHOOK_BODY_MAX, e->url);
            return;
        }
        e->inFlight = 1;
        if (int r = SimpleHTTPClient_POST(e->url, body, n, WEBHOOK_TIMEOUT_MS, WebHook_ClientCallback, user); r != 0) {
            wrintf("WebHookVAPP: POST failed to start for %s: %i\r\n", e->url, r);
            e->inFlight = 0;
        }
        return;
    }
    SimpleHTTPClient_Request request{};
    int n = WebHook_FormatGet(e->url, p, request.url, sizeof request.url);
    if (n < 0) {
        wrintf(n == -2 ? "WebHookVAPP: GET URL would leave the host of %s, not sent\r\n"
                       : "WebHookVAPP: GET URL over 1023 characters for %s, not sent\r\n",
               e->url);
        return;
    }
    request.user = user;
    request.callback = WebHook_ClientCallback;
    request.timeout = WEBHOOK_TIMEOUT_MS;
    e->inFlight = 1;
    if (int r = SimpleHTTPClient_GET(&request); r != 0) {
        wrintf("WebHookVAPP: GET failed to start for %s: %i\r\n", e->url, r);
        e->inFlight = 0;
    }
}

void WebHook_ClientCallback(void* user, int event, SimpleHTTPClient* request)
{
    WebHookClientEntry* e = EntryOf(uint32_t(uintptr_t(user)));
    if (!e)
        return;  // the device or its context went while the call was under way
    if (event == SimpleHTTPClient_Event_Error)
        wrintf("WebHookVAPP: Webhook error for %s: %s\r\n", e->url ? e->url : "?",
               request ? SimpleHTTPClient_GetErrorString(request) : "unknown");
    e->inFlight = 0;
    e->ticket = 0;
}
