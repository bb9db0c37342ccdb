#include "devices/WKDatapoints.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Libs/Console.h"
#include "Libs/Folder.h"
#include "Libs/HexBase64.h"
#include "Libs/JSON/json_extend.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "devices/WKDatapoint.h"
#include "devices/wTimeout.h"
#include "net/TessorPacket.h"
#include "net/wNetwork.h"

namespace {

uint32_t Now() { return (uint32_t)SystemMonotonic(); }

// The datapoint name after "<registry name>@", or NULL without that prefix.
const char* LocalName(const WKDatapoints* registry, const char* name)
{
    size_t n = registry->name.length;
    if (!name || strncmp(name, registry->name.text, n) != 0 || name[n] != '@')
        return nullptr;
    return name + n + 1;
}

// A missing "version" counts as 1; anything but 1 gets no reply.
bool VersionOne(const json_value* doc)
{
    int32_t version = 0;
    int r = json_extend_getIntValueByName(doc, "version", &version);
    return r == -2 || (r == 0 && version == 1);
}

const char* Str(const json_value* doc, const char* key)
{
    const char* text = nullptr;
    return json_extend_getStringValueByName(doc, key, &text) == 0 ? text : nullptr;
}

// Appends "<key>":"<escaped text>" pieces; 0, -1 no memory.
int Quoted(wString* out, const char* before, const char* text)
{
    if (wString_Append(out, before, 0) != 0)
        return -1;
    return WKDatapoint_AppendJSONText(out, text);
}

// GetList item (writable as JSON true/false) or mapping point (writable quoted).
int AppendItem(wString* out, const WKDatapoint* dp, bool quotedWritable)
{
    const char* w = dp->writable ? "true" : "false";
    int r = Quoted(out, "{\"name\":\"", dp->name.text);
    if (r == 0)
        r = Quoted(out, "\",\"value\":\"", dp->value.text);
    if (r == 0)
        r = Quoted(out, "\",\"unit\":\"", dp->unit.text);
    if (r == 0)
        r = Quoted(out, "\",\"type\":\"", dp->type.text);
    if (r == 0)
        r = wString_sprintf(out, quotedWritable ? "\",\"writable\":\"%s\"" : "\",\"writable\":%s", w);
    if (r == 0)
        r = wString_sprintf(out, ",\"isConnected\":%s,\"connection\":{\"enabled\":%s", dp->confirmed ? "true" : "false",
                            dp->connectionEnabled ? "true" : "false");
    if (r == 0)
        r = Quoted(out, ",\"name\":\"", dp->connectionEnabled ? dp->connectionName.text : "");
    if (r == 0)
        r = wString_Append(out, "\"}}", 0);
    return r;
}

void Reply(wNetworkChannel* channel, TessorPacket* request, const char* text, uint32_t length)
{
    if (!channel)
        return;
    TessorPacket answer{};
    if (wNetworkChannel_CreateResponse(channel, &answer, request, length) != 0)
        return;  // no request, or the queue is full
    TessorLayer_AddString(&answer, text, length);
    wNetworkChannel_SendPacket(channel, &answer, nullptr, 5, nullptr);
}

void Reply(wNetworkChannel* channel, TessorPacket* request, const wString& text)
{
    Reply(channel, request, text.text, text.length);
}

void ReplyCode(wNetworkChannel* channel, TessorPacket* request, int code)
{
    char text[32];
    int n = snprintf(text, sizeof text, "{\"success\":%i}", code);
    Reply(channel, request, text, (uint32_t)n);
}

// The payload as text: JSON as it came, or base64 decoded. Empty when a
// decoding yields nothing.
std::string Payload(const TessorPacket* packet, bool base64)
{
    std::string text((const char*)packet->m_Payload, packet->m_PayloadLength);
    if (!base64)
        return text;
    std::string out(text.size() + 4, '\0');
    int n = base64_decode_w(text.c_str(), (int)text.size(), out.data());
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

struct Doc {
    json_value* tree = nullptr;
    ~Doc() { json_extend_free(tree); }
};

// Parses with the logging each request asks for: 0 silent, 1 the parser's
// message, 2 the message and the text with the given length.
bool Parse(Doc& doc, const std::string& text, int logging, uint32_t length)
{
    char error[json_error_max] = "";
    doc.tree = json_extend_parse(text.data(), text.size(), error);
    if (doc.tree)
        return true;
    if (logging >= 1)
        wrintf("JSON error: %s\r\n", error);
    if (logging >= 2)
        wrintf("JSON data(%u): \"%s\"\r\n", length, text.c_str());
    return false;
}

bool Authenticated(const TessorPacket* packet) { return packet->m_AuthKind == TESSOR_AUTH_TEXT; }

// The authenticated sender's name ("" when its record holds none).
const char* Sender(const TessorPacket* packet)
{
    return packet->m_AuthKind == TESSOR_AUTH_TEXT && packet->m_AuthTextCopy.text ? packet->m_AuthTextCopy.text : "";
}

int FreeMapping(WKDatapoints_Mapping* mapping)
{
    wTimeout_Cancel(mapping->timer);
    LinkedList_Dispose(&mapping->points);
    WAllocator_Free(mapping);
    return 0;
}

// A datapoint leaving the registry leaves every running snapshot.
void ForgetInMappings(WKDatapoints* registry, WKDatapoint* dp)
{
    for (LinkedListNode* m = registry->mappings.head; m; m = m->next)
        for (LinkedListNode* p = ((WKDatapoints_Mapping*)m->item)->points.head; p; p = p->next)
            if (p->item == dp)
                p->item = nullptr;
}

void DisposeDatapoint(WKDatapoints* registry, WKDatapoint* dp)
{
    // A value taken since the last save (a peer's write among them) is not lost with the record.
    if (dp->savePending)
        WKDatapoint_Save(dp, 1, "WKDatapoints_Dispose");
    ForgetInMappings(registry, dp);
    WKDatapoint_Dispose(dp);
}

}  // namespace

int WKDatapoints_InitializeBase(WKDatapoints* registry, const char* folder, const char* name, uint8_t type)
{
    memset(registry, 0, sizeof *registry);
    registry->type = type;
    registry->maxMappings = WKDATAPOINTS_MAX_MAPPINGS;
    LinkedList_Initialize(&registry->datapoints);
    LinkedList_Initialize(&registry->connected);
    LinkedList_Initialize(&registry->mappings);
    if (wString_Initialize(&registry->folder, 256) != 0)
        return -1;
    if (wString_Initialize(&registry->name, 64) != 0) {
        wString_Dispose(&registry->folder);
        return -1;
    }
    if (wString_Set(&registry->folder, folder ? folder : "") != 0 ||
        wString_Set(&registry->name, name ? name : "") != 0) {
        WKDatapoints_DisposeBase(registry);
        return -1;
    }
    return 0;
}

void WKDatapoints_DisposeBase(WKDatapoints* registry)
{
    while (auto* mapping = (WKDatapoints_Mapping*)LinkedList_RemoveFirst(&registry->mappings))
        FreeMapping(mapping);
    LinkedList_Dispose(&registry->mappings);
    while (auto* dp = (WKDatapoint*)LinkedList_RemoveFirst(&registry->datapoints))
        DisposeDatapoint(registry, dp);
    registry->workCursor = nullptr;
    LinkedList_Dispose(&registry->datapoints);
    LinkedList_Dispose(&registry->connected);
    wString_Dispose(&registry->folder);
    wString_Dispose(&registry->name);
}

int WKDatapoints_AddConnected(WKDatapoints* registry, WKDatapoint* datapoint)
{
    wrintf("WKDatapoints_AddConnected: %s\r\n", datapoint->name.text);
    if (LinkedList_IndexOf(&registry->connected, datapoint) >= 0)
        return 1;
    return LinkedList_AddLast(&registry->connected, datapoint) == 0 ? 0 : -1;
}

int WKDatapoints_RemoveConnected(WKDatapoints* registry, WKDatapoint* datapoint)
{
    wrintf("WKDatapoints_RemoveConnected: %s\r\n", datapoint->name.text);
    return LinkedList_Remove(&registry->connected, datapoint) ? 0 : 1;
}

void WKDatapoints_UpdateConnected(WKDatapoints* registry, const char* name, const char* value)
{
    for (LinkedListNode* node = registry->connected.head; node;) {
        LinkedListNode* next = node->next;  // a listener may disconnect the datapoint
        auto* dp = (WKDatapoint*)node->item;
        if (dp->connectionEnabled && strcmp(dp->connectionName.text, name ? name : "") == 0)
            WKDatapoint_SetValue(dp, 2, value, 0);
        node = next;
    }
}

int WKDatapoints_SendPacket(WKDatapoints* registry, uint8_t packetType, uint16_t destination, const char* method,
                            const char* payload, uint32_t timeoutSeconds)
{
    if (!registry)
        return -1;
    if (registry->send)
        return registry->send(registry, packetType, destination, method, payload, timeoutSeconds);
    if (!registry->channel)
        return -1;
    uint32_t length = (uint32_t)strlen(payload);
    TessorPacket packet{};
    if (wNetworkChannel_CreatePacket(registry->channel, &packet, packetType, 0, destination, method,
                                     (uint8_t)strlen(method), length) != 0)
        return -1;
    if (TessorLayer_AddString(&packet, payload, length) != length) {
        wNetworkChannel_CancelPacket(registry->channel, &packet);
        return -1;
    }
    return wNetworkChannel_SendPacket(registry->channel, &packet, nullptr, (uint8_t)timeoutSeconds, nullptr) == 0 ? 0
                                                                                                                  : -1;
}

int WKDatapoints_Send(WKDatapoints* registry, WKDatapoint* datapoint)
{
    WKDatapoints_UpdateConnected(registry, datapoint->name.text, datapoint->value.text);
    wString payload;
    if (wString_Initialize(&payload, 128) != 0)
        return -1;
    int result = wString_Append(&payload, "{\"name\":\"", 0);
    if (result == 0 && registry->name.length)
        result = WKDatapoint_AppendJSONText(&payload, registry->name.text) == 0 ? wString_Append(&payload, "@", 1) : -1;
    if (result == 0)
        result = WKDatapoint_AppendJSONText(&payload, datapoint->name.text);
    if (result == 0)
        result = wString_Append(&payload, "\",\"unit\":\"", 0);
    if (result == 0)
        result = WKDatapoint_AppendJSONText(&payload, datapoint->unit.text);
    if (result == 0)
        result = wString_Append(&payload, "\",\"value\":\"", 0);
    if (result == 0)
        result = WKDatapoint_AppendJSONText(&payload, datapoint->value.text);
    if (result == 0)
        result = wString_Append(&payload, "\"}", 0);
    if (result == 0)
        result = WKDatapoints_SendPacket(registry, 4, 0, "Update", payload.text, 5);
    wString_Dispose(&payload);
    return result == 0 ? 0 : -1;
}

int WKDatapoints_Find(WKDatapoints* registry, const char* name, WKDatapoint** out)
{
    *out = nullptr;
    for (LinkedListNode* node = registry->datapoints.head; node; node = node->next) {
        auto* dp = (WKDatapoint*)node->item;
        if (strcmp(dp->name.text, name ? name : "") == 0) {
            *out = dp;
            return 0;
        }
    }
    return -1;
}

int WKDatapoints_OpenCreate(WKDatapoints* registry, const char* name, const char* unit, const char* type,
                            uint8_t writable, void* owner, WKDatapoint** out)
{
    int existed = WKDatapoints_Find(registry, name, out) == 0;
    if (!existed) {
        if (WKDatapoint_Initialize(registry, name, unit, type, writable, out) != 0)
            return -1;
        if (LinkedList_AddLast(&registry->datapoints, *out) != 0) {
            WKDatapoint_Dispose(*out);
            *out = nullptr;
            return -1;
        }
    }
    WKDatapoint_Open(*out, owner);
    return existed;
}

int WKDatapoints_Close(WKDatapoints* registry, WKDatapoint* datapoint, void* owner)
{
    WKDatapoint_Close(datapoint, owner);
    registry->workCursor = nullptr;
    return 1;
}

int WKDatapoints_SearchDatapoint(WKDatapoints* registry, const char* pattern, wString* out, uint8_t* first)
{
    int count = 0;
    for (LinkedListNode* node = registry->datapoints.head; node; node = node->next) {
        auto* dp = (WKDatapoint*)node->item;
        if (!strstr(dp->name.text, pattern ? pattern : ""))
            continue;
        int result = wString_Append(out, *first ? "{\"name\":\"" : ",{\"name\":\"", 0);
        if (result == 0)
            result = WKDatapoint_AppendJSONText(out, dp->name.text);
        if (result == 0)
            result = wString_Append(out, "\",\"value\":\"", 0);
        if (result == 0)
            result = WKDatapoint_AppendJSONText(out, dp->value.text);
        if (result == 0)
            result = wString_Append(out, "\",\"unit\":\"", 0);
        if (result == 0)
            result = WKDatapoint_AppendJSONText(out, dp->unit.text);
        if (result == 0)
            result = wString_Append(out, "\"}", 0);
        *first = 0;
        count++;
    }
    return count;
}

void WKDatapoints_WorkTurn(WKDatapoints* registry)
{
    if (registry->highSpeed && (uint32_t)SystemMonotonic() >= registry->highSpeedUntil)
        registry->highSpeed = 0;
    if (!registry->workCursor)
        registry->workCursor = registry->datapoints.head;
    LinkedListNode* node = registry->workCursor;
    if (!node)
        return;
    registry->workCursor = node->next;
    auto* dp = (WKDatapoint*)node->item;
    WKDatapoint_Work(dp);
    if (dp->openers.count == 0) {
        LinkedList_Remove(&registry->datapoints, dp);
        DisposeDatapoint(registry, dp);
    }
}

int WKDatapoints_Initialize(wNetworkChannel* channel, int type, const char* baseFolder, const char* name,
                            WKDatapoints** out)
{
    *out = nullptr;
    if (!name)
        name = "";
    if (strlen(name) > WKDATAPOINTS_NAME_MAX)
        return -2;
    auto* registry = (WKDatapoints*)WAllocator_Calloc(sizeof(WKDatapoints));
    if (!registry)
        return -1;
    std::string base(baseFolder ? baseFolder : "");
    std::string folder = base + name;  // no separator: a base ending in "/" gives a sub-folder
    if (WKDatapoints_InitializeBase(registry, folder.c_str(), name, (uint8_t)type) != 0) {
        WAllocator_Free(registry);
        return -1;
    }
    if (wString_Initialize(&registry->baseFolder, 64) != 0 || wString_Set(&registry->baseFolder, base.c_str()) != 0) {
        WKDatapoints_DisposeBase(registry);
        WAllocator_Free(registry);
        return -1;
    }
    if ((!base.empty() && Folder_Create(base.c_str()) < 0) || Folder_Create(folder.c_str()) < 0) {
        wString_Dispose(&registry->baseFolder);
        WKDatapoints_DisposeBase(registry);
        WAllocator_Free(registry);
        return -2;
    }
    registry->channel = channel;
    if (type == 1 && channel)
        wNetworkChannel_SetUtilizer(channel, WKDATAPOINTS_UTILIZER, WKDatapoints_PacketReceived, registry);
    registry->task = StateMachineWorker_CreateTask(registry, WKDatapoints_Work, "WKDatapoints", name);
    *out = registry;
    return 0;
}

void WKDatapoints_Dispose(WKDatapoints* registry)
{
    if (!registry)
        return;
    WKDatapoints_DisposeBase(registry);
    wString_Dispose(&registry->baseFolder);
    // A mirror shares the slave's channel: only a master gives it up.
    if (registry->type == 1 && registry->channel && registry->channel->user == registry)
        wNetworkChannel_SetUtilizer(registry->channel, WKDATAPOINTS_NO_UTILIZER, nullptr, nullptr);
    if (registry->task)
        StateMachineWorker_DeleteTask(registry->task);
    WAllocator_Free(registry);
}

void WKDatapoints_Work(StateMachineTask* task, uint64_t) { WKDatapoints_WorkTurn((WKDatapoints*)task->context); }

void WKDatapoints_PacketReceived(wNetworkChannel* channel, TessorPacket* packet)
{
    if (channel && channel->user)
        WKDatapoints_ReadPacket((WKDatapoints*)channel->user, channel, packet);
}

int WKDatapoints_SetName(WKDatapoints* registry, const char* name)
{
    if (!name || strcmp(name, registry->name.text) == 0)
        return 1;
    if (strlen(name) > WKDATAPOINTS_NAME_MAX)
        return -2;
    std::string folder = std::string(registry->baseFolder.text ? registry->baseFolder.text : "") + name;
    if (rename(registry->folder.text, folder.c_str()) != 0)
        return -2;
    if (wString_Set(&registry->folder, folder.c_str()) != 0 || wString_Set(&registry->name, name) != 0)
        return -1;
    return 0;
}

int WKDatapoints_GetMapping(WKDatapoints* registry, const char* id, WKDatapoints_Mapping** out)
{
    if (out)
        *out = nullptr;
    if (!id)
        return -1;
    for (LinkedListNode* node = registry->mappings.head; node; node = node->next) {
        auto* mapping = (WKDatapoints_Mapping*)node->item;
        if (strcmp(mapping->id.string, id) == 0) {
            if (out)
                *out = mapping;
            return 0;
        }
    }
    return 1;
}

int WKDatapoints_StartMapping(WKDatapoints* registry, uint16_t requester, const char* id, WKDatapoints_Mapping** out)
{
    *out = nullptr;
    if (id && *id && WKDatapoints_GetMapping(registry, id, out) == 0)
        return 0;
    if ((uint32_t)registry->mappings.count >= registry->maxMappings)
        return -1;
    auto* mapping = (WKDatapoints_Mapping*)WAllocator_Calloc(sizeof(WKDatapoints_Mapping));
    if (!mapping)
        return -1;
    // An id that is no UUID is not taken: the mapping gets a fresh one.
    if (!(id && uuid_Validate(id) && uuid_Parse(&mapping->id, id) == 0))
        uuid_Generate(&mapping->id);
    mapping->registry = registry;
    mapping->requester = requester;
    mapping->deadline = Now() + WKDATAPOINTS_MAPPING_DEADLINE_S;
    LinkedList_Initialize(&mapping->points);
    bool ok = true;
    for (LinkedListNode* node = registry->datapoints.head; node && ok; node = node->next)
        ok = LinkedList_AddLast(&mapping->points, node->item) == 0;
    mapping->cursor = mapping->points.head;
    // The first step follows on the next pass, so the mapping given out is
    // still alive when the caller answers with its id.
    if (ok)
        mapping->timer = wTimeout_Set(WKDatapoints_NextMapping, 0, mapping);
    if (!ok || !mapping->timer || LinkedList_AddLast(&registry->mappings, mapping) != 0) {
        FreeMapping(mapping);
        return -1;
    }
    *out = mapping;
    return 0;
}

void WKDatapoints_EndMapping(WKDatapoints* registry, WKDatapoints_Mapping* mapping)
{
    LinkedList_Remove(&registry->mappings, mapping);
    FreeMapping(mapping);
}

void WKDatapoints_NextMapping(void* user)
{
    auto* mapping = (WKDatapoints_Mapping*)user;
    WKDatapoints* registry = mapping->registry;
    mapping->timer = nullptr;  // the timer that called is gone
    while (mapping->cursor && !mapping->cursor->item)
        mapping->cursor = mapping->cursor->next;  // a datapoint that left the registry
    if (Now() >= mapping->deadline || !mapping->cursor) {
        WKDatapoints_EndMapping(registry, mapping);
        return;
    }
    wString text;
    int result = wString_Initialize(&text, 256);
    if (result == 0) {
        result = AppendItem(&text, (WKDatapoint*)mapping->cursor->item, true);
        if (result == 0)
            result = WKDatapoints_SendPacket(registry, 1, mapping->requester, "PointMap", text.text, 2);
        wString_Dispose(&text);
    }
    if (result == 0) {
        mapping->deadline = Now() + WKDATAPOINTS_MAPPING_DEADLINE_S;
        mapping->cursor = mapping->cursor->next;
    }
    mapping->timer = wTimeout_Set(WKDatapoints_NextMapping, result == 0 ? 1 : 500, mapping);
    if (!mapping->timer)
        WKDatapoints_EndMapping(registry, mapping);  // nothing would ever step it again
}

// ---- Requests ---------------------------------------------------------------------

namespace {

using Handler = void (*)(WKDatapoints* registry, wNetworkChannel* channel, TessorPacket* packet);

// A JSON request of the right version (naming this registry when own is set).
bool Accepted(Doc& doc, const WKDatapoints* r, const TessorPacket* p, int logging, bool own)
{
    if (!Parse(doc, Payload(p, false), logging, 0) || !VersionOne(doc.tree))
        return false;
    const char* name = Str(doc.tree, "name");
    return !own || (name && strcmp(name, r->name.text) == 0);
}

// A reply text released at the end of the handler.
struct Text {
    wString s;
    bool ok;
    explicit Text(int chunk) { ok = wString_Initialize(&s, chunk) == 0; }
    ~Text()
    {
        if (ok)
            wString_Dispose(&s);
    }
};

// A base64 request decoded and parsed; a decoding that yields nothing ends it silently.
bool Decoded(Doc& doc, const TessorPacket* p, int logging, bool packetLength = false)
{
    std::string text = Payload(p, true);
    return !text.empty() && Parse(doc, text, logging, packetLength ? p->m_PayloadLength : (uint32_t)text.size());
}

void GetDevice(WKDatapoints* r, wNetworkChannel* c, TessorPacket* p)
{
    Doc doc;
    Text text(128);
    if (!Accepted(doc, r, p, 0, true) || !text.ok)
        return;
    if (Quoted(&text.s, "{\"success\":0,\"version\":\"2\",\"name\":\"", r->name.text) == 0 &&
        wString_sprintf(&text.s, "\",\"type\":\"%s\",\"size\":\"%i\"}", r->type == 1 ? "MASTER" : "SLAVE",
                        (int)r->datapoints.count) == 0)
        Reply(c, p, text.s);
}

void Discover(WKDatapoints* r, wNetworkChannel* c, TessorPacket* p)
{
    Doc doc;
    Text text(64);
    if (!Accepted(doc, r, p, 1, false) || !text.ok)
        return;
    if (Quoted(&text.s, "{\"success\":0,\"name\":\"", r->name.text) == 0 && wString_Append(&text.s, "\"}", 0) == 0)
        Reply(c, p, text.s);
}

void GetList(WKDatapoints* r, wNetworkChannel* c, TessorPacket* p)
{
    Doc doc;
    Text text(1024);
    if (!Accepted(doc, r, p, 1, true) || !text.ok)
        return;
    int result = wString_Append(&text.s, "{\"success\":0,\"list\":[", 0);
    for (LinkedListNode* node = r->datapoints.head; node && result == 0; node = node->next) {
        if (node != r->datapoints.head)
            result = wString_Append(&text.s, ",", 1);
        if (result == 0)
            result = AppendItem(&text.s, (WKDatapoint*)node->item, false);
    }
    if (result == 0 && wString_Append(&text.s, "]}", 0) == 0)
        Reply(c, p, text.s);
}

void MappList(WKDatapoints* r, wNetworkChannel* c, TessorPacket* p)
{
    Doc doc;
    if (!Accepted(doc, r, p, 1, false) || !Str(doc.tree, "name"))
        return;
    const char* id = Str(doc.tree, "mappingID");
    WKDatapoints_Mapping* mapping = nullptr;
    int result = WKDatapoints_StartMapping(r, p->m_SrcDevice, id && *id ? id : nullptr, &mapping);
    if (result != 0) {
        ReplyCode(c, p, result);
        return;
    }
    char text[80];
    int n = snprintf(text, sizeof text, "{\"success\":0,\"uuid\":\"%s\"}", mapping->id.string);
    Reply(c, p, text, (uint32_t)n);
}

void FastMap(WKDatapoints* r, wNetworkChannel* c, TessorPacket* p)
{
    Doc doc;
    if (!Decoded(doc, p, 1) || !VersionOne(doc.tree) || !Str(doc.tree, "name"))
        return;
    ReplyCode(c, p, 0);
}

void GetDPSettings(WKDatapoints* r, wNetworkChannel* c, TessorPacket* p)
{
    if (!Authenticated(p))
        return;
    Doc doc;
    if (!Decoded(doc, p, 1) || !VersionOne(doc.tree))
        return;
    const char* name = Str(doc.tree, "name");
    if (!name)
        return;
    wrintf("\"%s\"\r\n", name);
    const char* local = LocalName(r, name);
    if (!local)
        return;
    WKDatapoint* dp = nullptr;
    int found = WKDatapoints_Find(r, local, &dp);
    if (found != 0) {
        wrintf("success: %i\r\n", found);
        return;
    }
    static constexpr char kSettings[] = "{\"success\":0,\"data\":{\"alias\":\"\"}}";
    Reply(c, p, kSettings, sizeof kSettings - 1);
}

void Write(WKDatapoints* r, wNetworkChannel* c, TessorPacket* p)
{
    if (!Authenticated(p))
        return;
    Doc doc;
    if (!Decoded(doc, p, 2))
        return;
    const char* local = LocalName(r, Str(doc.tree, "name"));
    const char* value = Str(doc.tree, "value");
    if (!local || !value)
        return;
    int64_t time = 0;
    uint64_t delay = json_extend_getLngValueByName(doc.tree, "time", &time) == 0 && time > 0 ? (uint64_t)time : 0;
    WKDatapoint* dp = nullptr;
    int result = WKDatapoints_Find(r, local, &dp) == 0 ? WKDatapoint_Write(dp, value, delay, Sender(p))
                                                       : WKDATAPOINTS_NO_DATAPOINT;
    ReplyCode(c, p, result);
}

void Update(WKDatapoints* r, wNetworkChannel*, TessorPacket* p)
{
    Doc doc;
    if (!Parse(doc, Payload(p, false), 0, 0))
        return;
    const char* name = Str(doc.tree, "name");
    const char* value = Str(doc.tree, "value");
    if (name && value)
        WKDatapoints_UpdateConnected(r, name, value);
}

void Recon(WKDatapoints* r, wNetworkChannel*, TessorPacket* p)
{
    Doc doc;
    if (!Parse(doc, Payload(p, false), 0, 0))
        return;
    const char* local = LocalName(r, Str(doc.tree, "name"));
    WKDatapoint* dp = nullptr;
    if (local && WKDatapoints_Find(r, local, &dp) == 0)
        WKDatapoint_ConnectedReminded(dp);
}

void GetChangeLog(WKDatapoints* r, wNetworkChannel* c, TessorPacket* p)
{
    if (!Authenticated(p)) {
        wrintf("GetChangeLog: NO VERIFICATION!\r\n");
        return;
    }
    Doc doc;
    if (!Decoded(doc, p, 2, true))
        return;
    const char* name = Str(doc.tree, "name");
    const char* local = LocalName(r, name);
    if (!local)
        return;
    WKDatapoint* dp = nullptr;
    if (WKDatapoints_Find(r, local, &dp) != 0) {
        ReplyCode(c, p, WKDATAPOINTS_NO_DATAPOINT);
        return;
    }
    Text out(1024);
    if (!out.ok)
        return;
    wString_Append(&out.s, "{\"success\":0, \"data\":[", 0);
    int result = WKDatapoint_GetChangeLog(dp, &out.s);
    wrintf("WKDatapoint_GetChangeLog(%s): %i\r\n", name, result);
    if (result != 0)
        ReplyCode(c, p, -1);
    else if (wString_Append(&out.s, "]}", 0) == 0)
        Reply(c, p, out.s);
}

void HighSpeed(WKDatapoints* r, wNetworkChannel*, TessorPacket* p)
{
    if (!Authenticated(p))
        return;
    r->highSpeed = 1;
    r->highSpeedUntil = Now() + WKDATAPOINTS_HIGHSPEED_S;
}

void Connect(WKDatapoints* r, wNetworkChannel* c, TessorPacket* p)
{
    if (!Authenticated(p))
        return;
    Doc doc;
    if (!Decoded(doc, p, 2))
        return;
    const char* name = Str(doc.tree, "name");
    json_value* connect = nullptr;
    if (!name || json_extend_getNodeByName(doc.tree, "connect", &connect) != 0 || connect->type != json_object)
        return;
    const char* target = Str(connect, "name");
    uint8_t enabled = 1;
    json_extend_getBoolValueByName(connect, "enabled", &enabled);
    const char* local = LocalName(r, name);
    if (!local)
        return;
    WKDatapoint* dp = nullptr;
    int result = WKDATAPOINTS_NO_DATAPOINT;
    if (WKDatapoints_Find(r, local, &dp) == 0)
        // Enabling without a name to take updates from leaves the datapoint as it is.
        result = enabled && !(target && *target) ? -1 : WKDatapoint_Connect(dp, enabled, target);
    ReplyCode(c, p, result);
}

struct Method {
    const char* name;
    Handler handler;
    bool masterOnly;
};

constexpr Method kMethods[] = {
    {"GetDevice", GetDevice, false}, {"Discover", Discover, false},
    {"GetList", GetList, false},     {"MappList", MappList, false},
    {"FastMap", FastMap, false},     {"GetDPSettings", GetDPSettings, false},
    {"Write", Write, true},          {"Update", Update, false},
    {"RECON", Recon, true},          {"GetChangeLog", GetChangeLog, false},
    {"HighSpeed", HighSpeed, false}, {"Connect", Connect, true},
};

}  // namespace

void WKDatapoints_ReadPacket(WKDatapoints* registry, wNetworkChannel* channel, TessorPacket* packet)
{
    if (!registry || !packet || !packet->m_Method)
        return;
    for (const Method& m : kMethods)
        if (strcmp(packet->m_Method, m.name) == 0) {
            if (!m.masterOnly || registry->type == 1)
                m.handler(registry, channel, packet);
            return;
        }
}
