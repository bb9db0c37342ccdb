// The web-hook HTTP API: list the "webhook" devices, read one point, write
// one point, by device name and point name under "/api/webhook/". The server
// has already refused what exceeds its bounds; every answer is JSON.
#include <cmath>
#include <cstring>

#include "Libs/JSON/JSON.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"
#include "net/SimpleHTTPServer.h"
#include "services/WebHookVAPP.h"

namespace {

void BadRequest(SimpleHTTPServer_Connection* c, const char* message)
{
    SimpleHTTPServer_SendError(c, 400, "Bad Request", message);
}

void NotFound(SimpleHTTPServer_Connection* c, const char* message)
{
    SimpleHTTPServer_SendError(c, 404, "Not Found", message);
}

// A reply that could not be built (a text that is not UTF-8) is still answered.
void Reply(SimpleHTTPServer_Connection* c, json_t* json)
{
    if (json)
        SimpleHTTPServer_SendJSON(c, 200, "OK", json);
    else
        SimpleHTTPServer_SendError(c, 500, "Internal Server Error", "JSON serialization failed");
}

// The point's current value: the model owns its points, so a value written
// from outside becomes current here.
const ComValue* Current(VirtualPoint* p)
{
    WebHook_FollowPoint(p);
    return &p->value;
}

json_t* PointObject(VirtualPoint* p)
{
    const ComValue* v = Current(p);
    return json_pack("{s:s, s:i, s:i, s:s, s:s}", "name", p->name ? p->name : "", "direction", int(p->direction),
                     "type", int(v->type), "value", ComValue_ToString(v), "unit", p->unit ? p->unit : "");
}

// Device and point, or the 404 answered.
VirtualPoint* Find(SimpleHTTPServer_Connection* c, const char* device, const char* point)
{
    VirtualDevice* d = WebHook_FindDeviceByName(device);
    if (!d) {
        NotFound(c, "Device not found");
        return nullptr;
    }
    VirtualPoint* p = nullptr;
    if (VirtualDevice_GetPoint(d, point, &p) != 0 || !p) {
        NotFound(c, "Point not found");
        return nullptr;
    }
    return p;
}

// Why a parsed value cannot be taken as sent, or nullptr: a text the point
// would cut, or a number that is not one (nan, an infinity, a FLOAT beyond range).
const char* Unfit(const char* text, int parsed, const ComValue& v)
{
    if (v.type == ComValue_Type_STRING) {
        const char* open = strchr(text, '(');
        if (open && parsed - int(open + 1 - text) - 1 > ComValue_StringMax)
            return "STRING longer than 128 characters";
        static_assert(ComValue_StringMax == 128);
    }
    if ((v.type == ComValue_Type_FLOAT && !std::isfinite(v.value.f)) ||
        (v.type == ComValue_Type_DOUBLE && !std::isfinite(v.value.d)))
        return "Not a finite number";
    return nullptr;
}

}  // namespace

void WebHook_HTTPHandler(SimpleHTTPServer_Request* request, SimpleHTTPServer_Connection* connection, void* user)
{
    if (!request || !connection)
        return;
    constexpr size_t prefix = sizeof WEBHOOK_PREFIX - 1;
    if (strncmp(request->target, WEBHOOK_PREFIX, prefix) != 0)
        return NotFound(connection, "Unknown endpoint. Use /api/webhook/...");
    const char* rest = request->target + prefix;
    if (strcmp(rest, "list") == 0 && request->method == SimpleHTTPServer_GET)
        return WebHook_HandleList(connection);
    const char* slash = strchr(rest, '/');
    if (!slash)
        return BadRequest(connection, "Expected /api/webhook/{deviceName}/{pointName}");
    size_t length = size_t(slash - rest);
    if (length == 0 || length > size_t(WEBHOOK_NAME_MAX))
        return BadRequest(connection, "Invalid device name");
    if (slash[1] == 0)
        return BadRequest(connection, "Point name is empty");
    char device[WEBHOOK_NAME_MAX + 1];
    memcpy(device, rest, length);
    device[length] = 0;
    if (request->method == SimpleHTTPServer_GET)
        return WebHook_HandleGetPoint(connection, device, slash + 1);
    if (request->method == SimpleHTTPServer_PUT)
        return WebHook_HandleSetPoint(connection, device, slash + 1, request->body);
    SimpleHTTPServer_SendError(connection, 405, "Method Not Allowed", "Use GET or PUT");
}

void WebHook_HandleList(SimpleHTTPServer_Connection* connection)
{
    json_t* list = json_array();
    for (LinkedListNode* n = g_VirtualManager ? LinkedList_GetFirstNode(&g_VirtualManager->devices) : nullptr; n;
         n = n->next) {
        auto* d = (VirtualDevice*)n->item;
        if (!g_WebHookVAPP || !g_WebHookVAPP->model || d->model != g_WebHookVAPP->model)
            continue;
        auto* c = (WebHookDeviceContext*)d->modelObject;
        const char* name = VirtualDevice_Name(d);
        json_t* points = json_array();
        for (LinkedListNode* pn = LinkedList_GetFirstNode(&d->points); pn; pn = pn->next)
            json_array_append_new(points, PointObject((VirtualPoint*)pn->item));
        char id[64];
        snprintf(id, sizeof id, "%s", d->id.string);
        json_array_append_new(list, json_pack("{s:s, s:s, s:s, s:o}", "name", name ? name : "", "id", id, "mode",
                                              c && c->mode ? c->mode : "server", "points", points));
    }
    Reply(connection, list);
}

void WebHook_HandleGetPoint(SimpleHTTPServer_Connection* connection, const char* device, const char* point)
{
    if (VirtualPoint* p = Find(connection, device, point))
        Reply(connection, PointObject(p));
}

void WebHook_HandleSetPoint(SimpleHTTPServer_Connection* connection, const char* device, const char* point,
                            const char* body)
{
    VirtualPoint* p = Find(connection, device, point);
    if (!p)
        return;
    if (!body || !*body)
        return BadRequest(connection, "Empty body");
    json_t* doc = json_loads(body, 0, nullptr);
    if (!doc)
        return BadRequest(connection, "Invalid JSON in request body");
    const json_t* text = json_object_get(doc, "value");
    if (!json_is_string(text)) {
        json_decref(doc);
        return BadRequest(connection, "Missing or invalid 'value' field");
    }
    ComValue value{};
    int parsed = ComValue_Parse(json_string_value(text), &value);
    const char* unfit = parsed < 0 ? nullptr : Unfit(json_string_value(text), parsed, value);
    json_decref(doc);
    if (parsed < 0)
        return BadRequest(connection, "Failed to parse ComValue string");
    if (unfit)
        return BadRequest(connection, unfit);
    int result = VirtualPoint_ReceivedValue(p, &value);
    Reply(connection, json_pack("{s:s, s:i}", "value", ComValue_ToString(Current(p)), "result", result));
}
