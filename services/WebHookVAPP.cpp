// The "WebHook" application and its device model "webhook": settings,
// start and stop of the HTTP server, and the per-device context with the
// points made from the device's "data".
#include "services/WebHookVAPP.h"

#include <cstring>

#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/StateMachineWorker.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"
#include "net/SimpleHTTPServer.h"

WebHookVAPP* g_WebHookVAPP = nullptr;

namespace {

bool IsClient(const WebHookDeviceContext* c) { return c && c->mode && strcmp(c->mode, "client") == 0; }

// The zero value of a ComValue type in text form ("FLOAT(0.0)", "BOOL(false)", ...).
const char* ZeroText(uint8_t type)
{
    ComValue zero{};
    zero.type = type < ComValue_Type_Count ? type : uint8_t(ComValue_Type_FLOAT);
    return ComValue_ToString(&zero);
}

// The point description of one "points" element, with the defaults.
json_t* PointDescription(const json_t* element)
{
    const json_t* e = json_is_object(element) ? element : nullptr;
    const json_t* type = e ? json_object_get(e, "type") : nullptr;
    const json_t* direction = e ? json_object_get(e, "direction") : nullptr;
    json_int_t t = json_is_integer(type) ? json_integer_value(type) : json_int_t(ComValue_Type_FLOAT);
    const char* name = e ? js_getString(e, "name") : nullptr;
    const char* value = e ? js_getString(e, "value") : nullptr;
    const char* unit = e ? js_getString(e, "unit") : nullptr;
    return json_pack("{s:s, s:I, s:I, s:s, s:s}", "name", name ? name : "unnamed", "direction",
                     json_is_integer(direction) ? json_integer_value(direction) : json_int_t(1), "type", t, "value",
                     value ? value
                           : ZeroText(uint8_t(t >= 0 && t < ComValue_Type_Count ? t : json_int_t(ComValue_Type_FLOAT))),
                     "unit", unit ? unit : "");
}

void ReadEntry(WebHookClientEntry* entry, const json_t* element)
{
    *entry = {};
    entry->method = 1;
    entry->pollInterval = 60;
    const json_t* hook = json_is_object(element) ? json_object_get(element, "webhook") : nullptr;
    if (!json_is_object(hook))
        return;
    if (const char* url = js_getString(hook, "url"))
        entry->url = strdup_(url);
    if (const char* method = js_getString(hook, "method"))
        entry->method = strcmp(method, "GET") == 0 ? 0 : 1;
    if (const json_t* trigger = json_object_get(hook, "trigger"); json_is_string(trigger))
        entry->trigger = WebHook_ParseTrigger(json_string_value(trigger));
    if (const json_t* interval = json_object_get(hook, "poll_interval_s"); json_is_integer(interval))
        entry->pollInterval = uint32_t(json_integer_value(interval));
}

// Removes the points the model made for the device.
void DestroyPoints(VirtualDevice* device, WebHookDeviceContext* c)
{
    for (int i = 0; c->points && i < c->count; i++)
        if (c->points[i])
            VirtualDevice_DestroyPoint(device, &c->points[i]);
}

void Release(VirtualDevice* device, bool points)
{
    auto* c = (WebHookDeviceContext*)device->modelObject;
    if (!c)
        return;
    if (points)
        DestroyPoints(device, c);
    WebHook_FreeDeviceContext(c);
    WAllocator_Free(c);
    device->modelObject = nullptr;
}

// A server point's value is what came from outside, whatever its direction:
// kept under the device's "values" as a direction-0 point keeps its own, so a
// restart neither loses it nor pushes the configured value over what the
// point's connections were given.
void Keep(VirtualPoint* p)
{
    int opened = p->device ? VirtualDevice_Open(p->device) : -1;
    if (opened < 0)
        return;
    json_t* document = p->device->document;
    json_t* values = json_object_get(document, "values");
    if (!json_is_object(values)) {
        values = json_object();
        json_object_set_new(document, "values", values);
    }
    const char* text = ComValue_ToString(&p->value);
    const char* held = js_getString(values, p->name);
    bool changed = !held || strcmp(held, text) != 0;
    if (changed) {
        json_object_set_new(values, p->name, json_string(text));
        p->saveRequested = 1;
        VirtualDevice_Wake(p->device);
    }
    if (opened == 0)
        VirtualDevice_Close(p->device, changed);
}

// The model owns its points: what came from outside or from a source becomes
// current in the pass after it came, for the manager and connected points as for the API.
void FollowPoints(WebHookDeviceContext* c)
{
    for (int i = 0; c->points && i < c->count; i++)
        if (c->points[i])
            WebHook_FollowPoint(c->points[i]);
}

bool OfModel(const VirtualDevice* d)
{
    return g_WebHookVAPP && g_WebHookVAPP->model && d->model == g_WebHookVAPP->model;
}

}  // namespace

int WebHook_FollowPoint(VirtualPoint* point)
{
    int result = VirtualPoint_GetValue(point, nullptr);
    if (result == 0 && point->direction == 1)
        Keep(point);
    return result;
}

uint32_t WebHook_ParseTrigger(const char* text)
{
    if (!text)
        return 0;
    return strcmp(text, "poll") == 0 ? 1 : strcmp(text, "both") == 0 ? 2 : 0;
}

int WebHookVAPP_Initialize()
{
    if (g_WebHookVAPP)
        return 1;
    auto* v = (WebHookVAPP*)WAllocator_Calloc(sizeof(WebHookVAPP));
    if (!v)
        return -1;
    int r = Apps_Register(WEBHOOKVAPP_UUID, "WebHook", "9854241", 1, v);
    if (r < 0) {
        wrintf("WebHookVAPP: Apps_Register failed: %i\r\n", r);
        WAllocator_Free(v);
        return -2;
    }
    g_WebHookVAPP = v;
    v->app->start = WebHookVAPP_Start;
    v->app->stop = WebHookVAPP_Stop;
    v->app->work = WebHookVAPP_Work;
    v->app->user = v;
    return 0;
}

int WebHookVAPP_Start(void* context)
{
    auto* v = (WebHookVAPP*)context;
    if (!v)
        return -1;
    if (SystemMonotonicMS(nullptr) < v->retryAt)
        return -4;
    SimpleHTTPServer_DisposePtr(&v->server);  // a second start never leaves the first server behind
    v->port = WEBHOOKVAPP_PORT;
    v->tls = 0;
    json_t* settings = App_GetConfig(v->app);
    if (const json_t* port = json_object_get(settings, "port"); json_is_integer(port))
        v->port = uint16_t(json_integer_value(port));
    if (const json_t* tls = json_object_get(settings, "tls"); json_is_boolean(tls))
        v->tls = json_is_true(tls);
    const json_t* cert = json_object_get(settings, "cert_path");
    const json_t* key = json_object_get(settings, "key_path");
    const char* certPath = json_is_string(cert) ? json_string_value(cert) : nullptr;
    const char* keyPath = json_is_string(key) ? json_string_value(key) : nullptr;
    if (!v->model) {
        v->model = VirtualManager_RegisterModel(v, "device", "webhook", "WebHook Device");
        if (!v->model) {
            json_decref(settings);
            wrintf("WebHookVAPP: Failed to register model\r\n");
            return -2;
        }
        v->model->create = WebHook_Create;
        v->model->get = WebHook_Get;
        v->model->destroy = WebHook_Destroy;
    }
    // TLS needs both files: a server without its certificate would fail every handshake.
    if (v->tls && (!certPath || !keyPath)) {
        json_decref(settings);
        wrintf("WebHookVAPP: TLS needs both cert_path and key_path\r\n");
        return -3;
    }
    SimpleHTTPServer_Config config{v->tls, certPath, keyPath, WebHook_HTTPHandler, v, 1};
    int r = SimpleHTTPServer_InitializePtr(&config, &v->server);
    json_decref(settings);
    if (r != 0) {
        wrintf("WebHookVAPP: HTTP server init failed: %i\r\n", r);
        return -3;
    }
    r = SimpleHTTPServer_Listen(v->server, v->port);
    if (r != 0) {
        wrintf("WebHookVAPP: HTTP server listen failed: %i\r\n", r);
        SimpleHTTPServer_DisposePtr(&v->server);
        v->retryAt = SystemMonotonicMS(nullptr) + WEBHOOKVAPP_RETRY_MS;
        return -4;
    }
    wrintf("WebHookVAPP: Started on port %u\r\n", v->port);
    return 0;
}

int WebHookVAPP_Stop(void* context)
{
    auto* v = (WebHookVAPP*)context;
    if (!v)
        return -1;
    SimpleHTTPServer_DisposePtr(&v->server);
    wrintf("WebHookVAPP: Stopped\r\n");
    return 0;
}

void WebHookVAPP_Work(void* context, uint64_t now)
{
    auto* v = (WebHookVAPP*)context;
    if (!v)
        return;
    // The server takes one connection per pass: while connections move, passes
    // run on here within a short budget, waiting briefly for news whenever a
    // pass moved nothing, so the paced loop of 100 rounds a second serves
    // thousands of requests a second and keeps its rounds. A first pass that
    // moves nothing ends it at once: nothing is waiting.
    uint64_t start = SystemMonotonicUS();
    for (int i = 0; i < WEBHOOKVAPP_WORK_PASSES && v->server; i++) {
        if (SimpleHTTPServer_Work(v->server) == 0 && (i == 0 || !StateMachineWorker_Poll(WEBHOOKVAPP_WORK_IDLE_US)))
            break;
        if (SystemMonotonicUS() - start >= WEBHOOKVAPP_WORK_BUDGET_US)
            break;
    }
    if (!g_VirtualManager || !v->model || v->model->devices == 0)
        return;  // no web-hook device: nothing to walk
    // Server-mode points change only when offered a pending value, which marks
    // the model: while nothing was offered and no client-mode device exists, a
    // pass walks nothing.
    if (!v->model->offered && v->clients == 0)
        return;
    v->model->offered = 0;
    int32_t clients = 0;
    for (LinkedListNode* n = LinkedList_GetFirstNode(&g_VirtualManager->devices); n; n = n->next) {
        auto* d = (VirtualDevice*)n->item;
        auto* c = (WebHookDeviceContext*)d->modelObject;
        if (!OfModel(d) || !c)
            continue;
        bool offered = VirtualDevice_TakeOffered(d);
        if (IsClient(c)) {
            clients++;
            WebHook_ClientWork(d, c, now);
        } else if (offered) {
            FollowPoints(c);
        }
    }
    v->clients = clients;  // a device made since is offered its new points, so it is counted in the next walk
}

void WebHookVAPP_Dispose()
{
    WebHookVAPP* v = g_WebHookVAPP;
    if (!v)
        return;
    if (v->app && v->app->running)
        App_Stop(v->app);
    else
        WebHookVAPP_Stop(v);
    if (v->model && g_VirtualManager) {
        for (LinkedListNode* n = LinkedList_GetFirstNode(&g_VirtualManager->devices); n; n = n->next)
            if (OfModel((VirtualDevice*)n->item))
                Release((VirtualDevice*)n->item, false);  // the devices leave with the model
        VirtualManager_UnregisterModel(v->model);
    }
    if (v->app)
        Apps_Unregister(v->app);  // the controller's next start registers it again
    WAllocator_Free(v);
    g_WebHookVAPP = nullptr;
}

int WebHook_Create(VirtualModel* model, void* owner, json_t* data, VirtualDevice* device)
{
    if (!device)
        return -1;
    Release(device, true);  // a create over a living context replaces it whole
    auto* c = (WebHookDeviceContext*)WAllocator_Calloc(sizeof(WebHookDeviceContext));
    if (!c)
        return -2;
    const char* mode = js_getString(data, "mode");
    c->mode = strdup_(mode ? mode : "server");
    if (!c->mode) {
        WAllocator_Free(c);
        return -2;
    }
    device->modelObject = c;
    const char* name = js_getString(device->document, "name");
    json_t* points = json_object_get(data, "points");
    if (!json_is_array(points))
        return 0;
    c->count = int32_t(json_array_size(points));
    if (c->count > 0) {
        c->points = (VirtualPoint**)WAllocator_Calloc(sizeof(VirtualPoint*) * size_t(c->count));
        if (!c->points) {
            Release(device, false);
            return -2;
        }
    }
    if (c->count > 0 && IsClient(c))
        c->entries = (WebHookClientEntry*)WAllocator_Calloc(sizeof(WebHookClientEntry) * size_t(c->count));
    for (int i = 0; i < c->count; i++) {
        json_t* element = json_array_get(points, size_t(i));
        if (json_t* description = PointDescription(element))
            VirtualDevice_CreatePoint(device, description, &c->points[i]);  // a point that fails stays NULL
        if (c->entries)
            ReadEntry(&c->entries[i], element);
    }
    wrintf("WebHookVAPP: Created %s-mode device '%s' with %i points\r\n", c->mode, name ? name : "", c->count);
    return 0;
}

json_t* WebHook_Get(void* owner)
{
    return json_pack("{s:s, s:i}", "description", "WebHook integration (server and client modes)", "port",
                     g_WebHookVAPP ? int(g_WebHookVAPP->port) : 0);
}

int WebHook_Destroy(void* owner, const char* idText)
{
    VirtualDevice* device = nullptr;
    if (idText && VirtualManager_GetDeviceByID(idText, &device) == 0 && device)
        Release(device, true);
    return 0;
}

void WebHook_FreeDeviceContext(WebHookDeviceContext* c)
{
    if (!c)
        return;
    WAllocator_Free(c->mode);
    c->mode = nullptr;
    for (int i = 0; c->entries && i < c->count; i++)
        WAllocator_Free(c->entries[i].url);  // a call under way finds no entry with its ticket
    WAllocator_Free(c->entries);
    c->entries = nullptr;
    WAllocator_Free(c->points);
    c->points = nullptr;
    c->count = 0;
}

VirtualDevice* WebHook_FindDeviceByName(const char* name)
{
    if (!name || !g_WebHookVAPP || !g_VirtualManager)
        return nullptr;
    for (LinkedListNode* n = LinkedList_GetFirstNode(&g_VirtualManager->devices); n; n = n->next) {
        auto* d = (VirtualDevice*)n->item;
        const char* own = VirtualDevice_Name(d);
        if (OfModel(d) && own && strcmp(own, name) == 0)
            return d;
    }
    return nullptr;
}
