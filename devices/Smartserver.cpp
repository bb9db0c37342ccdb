#include "devices/Smartserver.h"

#include <mxml.h>

#include <cstring>
#include <string>

#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/JSON/json_extend.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "devices/SmartserverPoint.h"
#include "devices/WKDatapoint.h"
#include "devices/WKDatapoints.h"
#include "net/TessorPacket.h"
#include "net/wHTTPClient.h"
#include "net/wNetwork.h"

Smartserver_AlarmHooks g_Smartserver_AlarmHooks = {};

namespace {

uint32_t Now() { return (uint32_t)SystemMonotonic(); }

constexpr const char* kListPath = "SOAP-ENV:Envelope/SOAP-ENV:Body/ListResponse/iLonItem";
constexpr const char* kReadPath = "SOAP-ENV:Envelope/SOAP-ENV:Body/ReadResponse/iLonItem";
constexpr const char* kDevicePrefixes[] = {"Net/SNM/", "Net/MBS/", "Net/VirtCh/", "Net/LON/iLON App"};
constexpr const char* kGateway = "Net/LON/iLON App";

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Appends text with the five XML specials as entities.
int AppendXML(wString* out, const char* text)
{
    int r = 0;
    for (const char* c = text; *c && r == 0; c++) {
        switch (*c) {
        case '&': r = wString_Append(out, "&amp;", 5); break;
        case '<': r = wString_Append(out, "&lt;", 4); break;
        case '>': r = wString_Append(out, "&gt;", 4); break;
        case '"': r = wString_Append(out, "&quot;", 6); break;
        case '\'': r = wString_Append(out, "&apos;", 6); break;
        default: r = wString_Append(out, c, 1);
        }
    }
    return r;
}

int Head(const Smartserver* client, wString* out)
{
    int r =
        wString_Append(out,
                       "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Envelope xmlns=\"http://schemas.xmlsoap.org/soap/"
                       "envelope/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" encodingStyle=\""
                       "http://schemas.xmlsoap.org/soap/encoding/\"><Header><messageProperties xmlns=\"",
                       0);
    if (r == 0)
        r = AppendXML(out, client->ns.text);
    if (r == 0)
        r = wString_Append(out, "\"></messageProperties></Header><Body>", 0);
    return r;
}

// An alarm text with the device name; the alarms escape their texts wherever they print them.
std::string With(const char* format, const char* name)
{
    std::string f(format);
    size_t at = f.find("%s");
    return f.substr(0, at) + name + f.substr(at + 2);
}

// Creates an alarm through the hooks: the handle, or NULL (logged when failing).
void* NewAlarm(const char* uuid, const char* name, const char* path, const char* title, const char* description,
               uint32_t delay, const char* failure)
{
    Smartserver_AlarmHooks& h = g_Smartserver_AlarmHooks;
    if (!h.initialize)
        return nullptr;
    void* alarm = nullptr;
    int r = h.initialize(h.manager, uuid, name, 1, &alarm);
    if (r < 0 || !alarm) {
        if (failure)
            wrintf(failure, r);
        return nullptr;
    }
    if (r > 1 && h.describe)
        h.describe(alarm, path, title, description, delay);
    if (r > 0 && h.save)
        h.save(alarm);
    if (h.registerAlarm)
        h.registerAlarm(h.manager, alarm);
    return alarm;
}

void SetAlarm(void* alarm, uint8_t state)
{
    if (alarm && g_Smartserver_AlarmHooks.setState)
        g_Smartserver_AlarmHooks.setState(alarm, state);
}

uint8_t AlarmInput(void* alarm)
{
    return alarm && g_Smartserver_AlarmHooks.inputState ? g_Smartserver_AlarmHooks.inputState(alarm) : 0;
}

void DropAlarm(void** alarm)
{
    Smartserver_AlarmHooks& h = g_Smartserver_AlarmHooks;
    if (!*alarm)
        return;
    if (h.unregisterAlarm)
        h.unregisterAlarm(h.manager, *alarm);
    if (h.dispose)
        h.dispose(*alarm);
    *alarm = nullptr;
}

int Post(Smartserver* client, wHTTPClient** http, const wString& body, wHTTPClient_Callback callback, void* user,
         bool authorised)
{
    if (authorised)
        wHTTPClient_SetAuthorization(*http, client->user.text, client->password.text);
    return wHTTPClient_POST(*http, SMARTSERVER_PATH, body.text, callback, SMARTSERVER_HTTP_TIMEOUT_S, user);
}

}  // namespace

// ---- SOAP ---------------------------------------------------------------------------

int Smartserver_BuildList(const Smartserver* client, int kind, wString* out)
{
    int r = Head(client, out);
    if (r == 0)
        r = wString_Append(out, "<List xmlns=\"", 0);
    if (r == 0)
        r = AppendXML(out, client->ns.text);
    if (r == 0)
        r = wString_sprintf(out,
                            "\"><iLonItem><xSelect>//Item[@xsi:type=\"%s\"][starts-with(UCPTname,\"Net/\")]"
                            "[UCPThidden=0]</xSelect></iLonItem></List></Body></Envelope>",
                            SMARTSERVER_KIND[kind & 3]);
    return r == 0 ? 0 : -1;
}

int Smartserver_BuildRead(const Smartserver* client, const char* device, wString* out)
{
    if (strchr(device, '"'))
        return -2;  // the XPath literal is in double quotes and has no escape
    int r = Head(client, out);
    if (r == 0)
        r = wString_Append(out, "<Read xmlns=\"", 0);
    if (r == 0)
        r = AppendXML(out, client->ns.text);
    if (r == 0)
        r = wString_Append(out, "\"><iLonItem><xSelect>//Item[@xsi:type=\"Dp_Cfg\"][starts-with(UCPTname,\"", 0);
    if (r == 0)
        r = AppendXML(out, device);
    if (r == 0)
        r = wString_Append(out, "/\")][UCPThidden=0]</xSelect></iLonItem></Read></Body></Envelope>", 0);
    return r == 0 ? 0 : -1;
}

int Smartserver_WalkItems(const char* text, const char* path, void (*visit)(void* item, void* user), void* user)
{
    static const bool quiet = [] {
        mxmlSetErrorCallback([](const char* message) { wrintf("mxml: %s\r\n", message); });  // the console, not stderr
        return true;
    }();
    (void)quiet;
    // A reply that is not UTF-8 is not XML; Mini-XML would refuse it too, but
    // on a close tag that begins with a broken sequence it loses its node.
    if (text && utf8_check_validity(text) < 0)
        return 1;
    mxml_node_t* top = mxmlNewElement(MXML_NO_PARENT, "");
    if (!top)
        return 1;
    int result = 1;
    if (mxmlLoadString(top, text ? text : "", MXML_OPAQUE_CALLBACK)) {
        mxml_node_t* found = mxmlFindPath(top, path);
        // The search gives iLonItem's first child when that is text (an indented reply).
        if (found && mxmlGetType(found) != MXML_ELEMENT)
            found = mxmlGetParent(found);
        if (found) {
            result = 0;
            for (mxml_node_t* c = mxmlGetFirstChild(found); c; c = mxmlGetNextSibling(c))
                if (mxmlGetType(c) == MXML_ELEMENT && strcmp(mxmlGetElement(c), "Item") == 0)
                    visit(c, user);
        }
    }
    mxmlDelete(top);
    return result;
}

const char* Smartserver_ItemText(void* item, const char* element, void** node)
{
    auto* top = (mxml_node_t*)item;
    mxml_node_t* e = mxmlFindElement(top, top, element, nullptr, nullptr, MXML_DESCEND);
    if (node)
        *node = e;
    return e ? mxmlGetOpaque(e) : nullptr;
}

// ---- Client -------------------------------------------------------------------------

int Smartserver_Initialize(Smartserver* client, const char* host, uint16_t port, WKDatapoints* registry)
{
    memset(client, 0, sizeof *client);
    client->registry = registry;
    client->port = port;
    client->maxDevices = SMARTSERVER_MAX_DEVICES;
    client->maxPoints = SMARTSERVER_MAX_POINTS;
    wString_Initialize(&client->host, 16);
    wString_Set(&client->host, host ? host : "");
    wString_Initialize(&client->user, 8);
    wString_Set(&client->user, "Vorn");
    wString_Initialize(&client->password, 8);
    wString_Initialize(&client->ns, 64);
    wString_Set(&client->ns, SMARTSERVER_NAMESPACE);
    if (SmartserverDevices_Initialize(client, &client->devices) != 0) {
        for (wString* s : {&client->host, &client->user, &client->password, &client->ns})
            wString_Dispose(s);
        return -2;
    }
    auto* network = (wNetworkSubLayer*)g_VornCore.core_network;
    if (network) {
        client->channel = wNetworkSubLayer_Listen(network, SMARTSERVER_CHANNEL, nullptr, Smartserver_PacketReceived);
        if (client->channel)
            wNetworkChannel_SetUtilizer(client->channel, SMARTSERVER_UTILIZER, Smartserver_PacketReceived, client);
    }
    client->task = StateMachineWorker_CreateTask(client, Smartserver_Work, "Smartserver", "");
    return 0;
}

int Smartserver_SetCredentials(Smartserver* client, const char* user, const char* password)
{
    return wString_Set(&client->user, user ? user : "") == 0 &&
                   wString_Set(&client->password, password ? password : "") == 0
               ? 0
               : -1;
}

int Smartserver_SetNamespace(Smartserver* client, const char* uri)
{
    return wString_Set(&client->ns, uri ? uri : "") == 0 ? 0 : -1;
}

void Smartserver_Work(StateMachineTask* task, uint64_t)
{
    auto* client = (Smartserver*)task->context;
    if (client->devices)
        SmartserverDevices_Work(client->devices);
}

int Smartserver_GetPoint(Smartserver* client, const char* name, SmartserverPoint** out)
{
    return SmartserverDevices_GetPoint(client->devices, name, out);
}

void Smartserver_Dispose(Smartserver* client)
{
    wrintf("Smartserver_Dispose();\r\n");
    if (client->channel && client->channel->user == client)
        wNetworkChannel_SetUtilizer(client->channel, WKDATAPOINTS_NO_UTILIZER, nullptr, nullptr);
    SmartserverDevices_Dispose(client->devices);
    client->devices = nullptr;
    if (client->task)
        StateMachineWorker_DeleteTask(client->task);
    client->task = nullptr;
    for (wString* s : {&client->host, &client->user, &client->password, &client->ns})
        wString_Dispose(s);
}

namespace {

void Respond(wNetworkChannel* channel, TessorPacket* request, const wString& text)
{
    TessorPacket answer{};
    if (wNetworkChannel_CreateResponse(channel, &answer, request, text.length) != 0)
        return;
    TessorLayer_AddString(&answer, text.text, text.length);
    wNetworkChannel_SendPacket(channel, &answer, nullptr, 5, nullptr);
}

}  // namespace

void Smartserver_PacketReceived(wNetworkChannel* channel, TessorPacket* packet)
{
    auto* client = channel ? (Smartserver*)channel->user : nullptr;
    if (!client || !packet->m_Method)
        return;
    wrintf("Smartserver_PacketReceived(%u): %s\r\n", packet->m_MessageType, packet->m_Method);
    bool getList = strcmp(packet->m_Method, "GetList") == 0;
    if (!getList && strcmp(packet->m_Method, "UpdateList") != 0)
        return;
    char error[json_error_max] = "";
    json_value* doc = json_extend_parse((const char*)packet->m_Payload, packet->m_PayloadLength, error);
    if (!doc) {
        if (getList)
            wrintf("JSON error: %s\r\n", error);
        return;
    }
    int32_t version = 0;
    bool one = json_extend_getIntValueByName(doc, "version", &version) == 0 && version == 1;
    json_extend_free(doc);
    if (!one)
        return;
    wString text;
    if (wString_Initialize(&text, 256) != 0)
        return;
    if (getList) {
        wString_Append(&text, "{\"success\":0, \"list\": [", 0);
        SmartserverDevices_PrintPointList(client->devices, &text);
        wString_Append(&text, "]}", 0);
        wrintf("%s\r\n", text.text);
    } else {
        SmartserverDevices_UpdateList(client->devices);
        wString_Append(&text, "{\"success\":0}", 0);
    }
    Respond(channel, packet, text);
    wString_Dispose(&text);
}

// ---- Device list -----------------------------------------------------------------------

int SmartserverDevices_Initialize(Smartserver* owner, SmartserverDevices** out)
{
    auto* devices = (SmartserverDevices*)WAllocator_Calloc(sizeof(SmartserverDevices));
    if (!devices)
        return -1;
    devices->owner = owner;
    LinkedList_Initialize(&devices->devices);
    devices->nextPoll = Now() + 10;
    *out = devices;
    return 0;
}

void SmartserverDevices_Work(SmartserverDevices* devices)
{
    uint32_t now = Now();
    if (!devices->alarm && g_Smartserver_AlarmHooks.initialize) {
        devices->alarm = NewAlarm(SMARTSERVER_ALARM_WEBSERVER, nullptr, "Services/SmartserverService",
                                  "Den interna webbservern svarar inte!",
                                  "Detta beror oftast p\xC3\xA5 fel HTTP portinst\xC3\xA4llningar.", 10, nullptr);
        if (AlarmInput(devices->alarm) == 1)
            devices->timeouts = 5;
    }
    if (now >= devices->nextPoll) {
        if (devices->client) {
            devices->nextPoll = now + 10;
        } else {
            devices->nextPoll = now + 300;
            Smartserver* client = devices->owner;
            int r = wHTTPClient_Initialize(client->host.text, client->port, &devices->client);
            if (r != 0) {
                wrintf("SmartserverDevices_Work: Failed to initiate wHTTPClient: %i!\r\n", r);
                devices->client = nullptr;
                devices->nextPoll = now + 10;
            } else {
                wString body;
                r = wString_Initialize(&body, 512) == 0 ? Smartserver_BuildList(client, devices->kind, &body) : -1;
                if (r == 0)
                    r = Post(client, &devices->client, body, SmartserverDevices_ListDeviceStatus, devices, true);
                wString_Dispose(&body);
                if (r != 0) {
                    wrintf("Failed to call wHTTPClient_POST (%s)! Errorcode: %i\r\n",
                           SMARTSERVER_KIND[devices->kind & 3], r);
                    wHTTPClient_Dispose(devices->client);
                    devices->client = nullptr;
                }
            }
        }
    }
    if (!devices->cursor)
        devices->cursor = devices->devices.head;
    if (LinkedListNode* node = devices->cursor) {
        devices->cursor = node->next;
        SmartserverDevice_Work((SmartserverDevice*)node->item);
    }
}

namespace {

void ListItem(void* item, void* user)
{
    auto* devices = (SmartserverDevices*)user;
    const char* name = Smartserver_ItemText(item, "UCPTname", nullptr);
    if (!name)
        return;
    for (const char* prefix : kDevicePrefixes)
        if (StartsWith(name, prefix)) {
            SmartserverDevices_AddDevice(devices, name, nullptr);
            return;
        }
}

}  // namespace

uint8_t SmartserverDevices_ListDeviceStatus(wHTTPClient* http, int event, void* user)
{
    auto* devices = (SmartserverDevices*)user;
    uint32_t now = Now();
    if (event == wHTTPClient_STATUS_RESPONSE) {
        devices->timeouts = 0;
        SetAlarm(devices->alarm, 0);
        if (Smartserver_WalkItems(http->response.text, kListPath, ListItem, devices) != 0) {
            wrintf("%s\r\n", http->response.text ? http->response.text : "");
            wrintf("Did not found path: %s\r\n", kListPath);
        }
        if (devices->kind < 3) {
            devices->kind++;
            devices->nextPoll = now + 20;
        } else {
            devices->kind = 0;
            devices->nextPoll = now + 300;
        }
        devices->client = nullptr;
        return 1;
    }
    if (event == wHTTPClient_STATUS_TIMEOUT) {
        devices->timeouts++;
        devices->nextPoll = now + 60;
        if (devices->timeouts > 4)
            SetAlarm(devices->alarm, 1);
        devices->client = nullptr;
        return 1;
    }
    return 0;
}

int SmartserverDevices_AddDevice(SmartserverDevices* devices, const char* name, SmartserverDevice** out)
{
    // One line each: the console ends every print with a line end of its own.
    SmartserverDevice* device = nullptr;
    if (SmartserverDevices_GetDevice(devices, name, &device) == 0) {
        wrintf("SmartserverDevices_AddDevice(%s):  EXIST\r\n", name);
        if (out)
            *out = device;
        return 1;
    }
    if ((uint32_t)devices->devices.count >= devices->owner->maxDevices) {
        wrintf("SmartserverDevices_AddDevice(%s):  FULL (%u devices)\r\n", name, devices->owner->maxDevices);
        return -1;
    }
    wrintf("SmartserverDevices_AddDevice(%s):  CREATE\r\n", name);
    int r = SmartserverDevice_Initialize(devices, name, devices->devices.count, &device);
    if (r != 0 || LinkedList_AddLast(&devices->devices, device) != 0) {
        wrintf("ERROR! SmartserverDevice_Initialize: %i\r\n", r);
        if (r == 0)
            SmartserverDevice_Dispose(device);
        return -1;
    }
    if (out)
        *out = device;
    return 0;
}

int SmartserverDevices_GetDevice(SmartserverDevices* devices, const char* name, SmartserverDevice** out)
{
    for (LinkedListNode* n = devices->devices.head; n; n = n->next) {
        auto* device = (SmartserverDevice*)n->item;
        if (strcmp(device->name.text, name) == 0) {
            if (out)
                *out = device;
            return 0;
        }
    }
    return 1;
}

int SmartserverDevices_GetPoint(SmartserverDevices* devices, const char* name, SmartserverPoint** out)
{
    for (LinkedListNode* n = devices->devices.head; n; n = n->next)
        if (SmartserverDevice_GetPointByName((SmartserverDevice*)n->item, name, out) == 0)
            return 0;
    return 1;
}

void SmartserverDevices_UpdateList(SmartserverDevices* devices)
{
    devices->nextPoll = 0;
    for (LinkedListNode* n = devices->devices.head; n; n = n->next)
        ((SmartserverDevice*)n->item)->nextRead = 0;
}

int SmartserverDevices_PrintList(SmartserverDevices* devices, wString* text)
{
    for (LinkedListNode* n = devices->devices.head; n; n = n->next) {
        wString_Append(text, "{\"name\":\"", 0);
        WKDatapoint_AppendJSONText(text, ((SmartserverDevice*)n->item)->name.text);
        wString_Append(text, n->next ? "\"}," : "\"}", 0);
    }
    return 0;
}

int SmartserverDevices_PrintPointList(SmartserverDevices* devices, wString* text)
{
    bool first = true;
    for (LinkedListNode* d = devices->devices.head; d; d = d->next)
        for (LinkedListNode* p = ((SmartserverDevice*)d->item)->points.head; p; p = p->next) {
            wString_Append(text, first ? "{\"name\":\"" : ",{\"name\":\"", 0);
            WKDatapoint_AppendJSONText(text, ((SmartserverPoint*)p->item)->name.text);
            wString_Append(text, "\"}", 0);
            first = false;
        }
    return 0;
}

void SmartserverDevices_Dispose(SmartserverDevices* devices)
{
    if (!devices)
        return;
    DropAlarm(&devices->alarm);
    if (devices->client)
        wHTTPClient_Dispose(devices->client);
    while (auto* device = (SmartserverDevice*)LinkedList_RemoveFirst(&devices->devices))
        SmartserverDevice_Dispose(device);
    LinkedList_Dispose(&devices->devices);
    WAllocator_Free(devices);
}

// ---- Device ---------------------------------------------------------------------------

int SmartserverDevice_Initialize(SmartserverDevices* owner, const char* name, int index, SmartserverDevice** out)
{
    wrintf("SmartserverDevice_Initialize: %s\r\n", name);
    auto* device = (SmartserverDevice*)WAllocator_Calloc(sizeof(SmartserverDevice));
    if (!device)
        return -1;
    if (wString_Initialize(&device->name, 8) != 0 || wString_Set(&device->name, name) != 0) {
        wString_Dispose(&device->name);
        WAllocator_Free(device);
        return -1;
    }
    uint32_t now = Now();
    device->owner = owner;
    LinkedList_Initialize(&device->points);
    device->nextRead = now + 20 * (uint32_t)(index + 1);
    device->lastChange = now;
    device->nextAlarmCheck = now + 60;
    device->gateway = StartsWith(name, kGateway);
    *out = device;
    return 0;
}

void SmartserverDevice_Work(SmartserverDevice* device)
{
    uint32_t now = Now();
    if (!device->readPending && device->client) {
        wHTTPClient_Dispose(device->client);
        device->client = nullptr;
    }
    if (now >= device->nextRead) {
        device->nextRead = now + 600;
        Smartserver* client = device->owner->owner;
        wString body;
        int built = -1;
        if (device->client) {
            device->nextRead = now + 10;
        } else if (wString_Initialize(&body, 512) == 0) {
            built = Smartserver_BuildRead(client, device->name.text, &body);
            if (built == -2)
                wrintf("SmartserverDevice_Work: \"%s\" holds a double quote and is not read\r\n", device->name.text);
            int r = built == 0 ? wHTTPClient_Initialize(client->host.text, client->port, &device->client) : 0;
            if (r != 0) {
                wrintf("SmartserverDevices_Work: Failed to initiate wHTTPClient: %i!\r\n", r);
                device->client = nullptr;
                device->nextRead = now + 10;
            } else if (built == 0 &&
                       Post(client, &device->client, body, SmartserverDevice_ReadStatus, device, false) == 0) {
                device->readPending = 1;
            }
            wString_Dispose(&body);
        }
    }
    if (!device->cursor)
        device->cursor = device->points.head;
    if (LinkedListNode* node = device->cursor) {
        device->cursor = node->next;
        SmartserverPoint_Work((SmartserverPoint*)node->item);
        if (!device->cursor && !device->gateway)
            SmartserverDevice_AlarmsWork(device);
    }
}

namespace {

void ReadItem(void* item, void* user)
{
    auto* device = (SmartserverDevice*)user;
    const char* name = Smartserver_ItemText(item, "UCPTname", nullptr);
    if (!name)
        return;
    void* valueNode = nullptr;
    const char* value = Smartserver_ItemText(item, "UCPTvalue", &valueNode);
    if (!valueNode)
        return;
    const char* annotation = Smartserver_ItemText(item, "UCPTannotation", nullptr);
    const char* unit = mxmlElementGetAttr((mxml_node_t*)valueNode, "Unit");
    int format = SmartserverDevice_GetLonFormat(mxmlElementGetAttr((mxml_node_t*)valueNode, "LonFormat"));
    if (format == 0)
        return;
    wString clean;
    if (wString_Initialize(&clean, 64) != 0)
        return;
    wString_Set(&clean, name);
    wString_RemoveJSONUnsafe(&clean);
    SmartserverPoint* point = nullptr;
    if (SmartserverDevice_GetPointByName(device, clean.text, &point) == 0) {
        wrintf("%s already exists.\r\n", clean.text);
    } else if (SmartserverDevice_CheckSkipList(name)) {
        // Only names never seen are looked up in the skip list: a known point passed it.
    } else if ((uint32_t)device->points.count >= device->owner->owner->maxPoints) {
        wrintf("%s: no room for another point (%u)\r\n", device->name.text, device->owner->owner->maxPoints);
    } else if (SmartserverPoint_Initialize(device, clean.text, unit, format, annotation, &point) == 0 &&
               LinkedList_AddLast(&device->points, point) != 0) {
        SmartserverPoint_Dispose(point);
        point = nullptr;
    }
    if (point && value)
        SmartserverPoint_SetValue(point, value);
    wString_Dispose(&clean);
}

}  // namespace

uint8_t SmartserverDevice_ReadStatus(wHTTPClient* http, int event, void* user)
{
    auto* device = (SmartserverDevice*)user;
    uint32_t now = Now();
    if (event == wHTTPClient_STATUS_RESPONSE) {
        wrintf("SmartserverDevice_ReadStatus: RESPONSE\r\n");
        device->nextRead = now + 15;
        if (Smartserver_WalkItems(http->response.text, kReadPath, ReadItem, device) != 0)
            wrintf("Did not found path: %s\r\n", kReadPath);
        device->readPending = 0;
    } else if (event == wHTTPClient_STATUS_TIMEOUT) {
        wrintf("SmartserverDevice_ReadStatus: TIMEOUT\r\n");
        device->nextRead = now + 10;
        device->readPending = 0;
    }
    return 0;
}

void SmartserverDevice_AlarmsWork(SmartserverDevice* device)
{
    uint32_t now = Now();
    if (now < device->nextAlarmCheck)
        return;
    device->nextAlarmCheck = now + 10;
    const char* name = device->name.text;
    if (!device->m_Alarms.m_DeviceError) {
        device->m_Alarms.m_DeviceError =
            NewAlarm(SMARTSERVER_ALARM_DEVICE, name, With("Services/SmartserverService/%s", name).c_str(),
                     With("Ett internt LonWorks fel uppt\xC3\xA4"
                          "cktes i %s!",
                          name)
                         .c_str(),
                     "Detta beror oftast p\xC3\xA5 ett felande LonWorks-kort i enheten.", 0,
                     "Failed to initiate _SmartserverDevice->m_Alarms.m_DeviceError, errorcode: %i\r\n");
        if (AlarmInput(device->m_Alarms.m_DeviceError) == 1)
            device->lastChange = 0;
    }
    if (device->m_Alarms.m_DeviceError)
        SetAlarm(device->m_Alarms.m_DeviceError, now >= device->lastChange + SMARTSERVER_DEVICE_ERROR_S ? 1 : 0);
    if (!device->m_Alarms.m_UnsetSetpoint) {
        device->m_Alarms.m_UnsetSetpoint =
            NewAlarm(SMARTSERVER_ALARM_SETPOINT, name, With("Services/SmartserverService/%s", name).c_str(),
                     With("Inst\xC3\xA4llningsfel uppt\xC3\xA4"
                          "cktes i %s!",
                          name)
                         .c_str(),
                     "En eller flera inst\xC3\xA4llningsv\xC3\xA4rden \xC3\xA4r utanf\xC3\xB6r satta gr\xC3\xA4nser!",
                     0, "Failed to initiate _SmartserverDevice->m_Alarms.m_UnsetSetpoint, errorcode: %i\r\n");
        return;
    }
    bool invalid = false;
    for (LinkedListNode* n = device->points.head; n; n = n->next) {
        auto* point = (SmartserverPoint*)n->item;
        if (point->direction == 0)
            continue;
        if (!point->written)
            return;
        if (point->invalid) {
            wrintf("\"%s\" IS UNSET > \"%s\"\r\n", point->name.text,
                   point->datapoint ? point->datapoint->value.text : "UNKNOWN VALUE");
            invalid = true;
        }
    }
    SetAlarm(device->m_Alarms.m_UnsetSetpoint, invalid ? 1 : 0);
}

int SmartserverDevice_GetPointByName(SmartserverDevice* device, const char* name, SmartserverPoint** out)
{
    // From the hint round to it: a reply in the order of the last one finds each point at once.
    LinkedListNode* start = device->hint ? device->hint : device->points.head;
    for (LinkedListNode* n = start; n;) {
        auto* point = (SmartserverPoint*)n->item;
        if (strcmp(point->name.text, name) == 0) {
            device->hint = n->next;
            if (out)
                *out = point;
            return 0;
        }
        n = n->next ? n->next : device->points.head;
        if (n == start)
            break;
    }
    if (out)
        *out = nullptr;
    return -1;
}

void SmartserverDevice_PointChanged(SmartserverDevice* device, SmartserverPoint*) { device->lastChange = Now(); }

int SmartserverDevice_PrintList(SmartserverDevice* device, wString* text)
{
    for (LinkedListNode* n = device->points.head; n; n = n->next) {
        wString_Append(text, "{\"name\":\"", 0);
        WKDatapoint_AppendJSONText(text, ((SmartserverPoint*)n->item)->name.text);
        wString_Append(text, n->next ? "\"}," : "\"}", 0);
    }
    return 0;
}

WKDatapoints* SmartserverDevice_Registry(const SmartserverDevice* device)
{
    return device && device->owner && device->owner->owner ? device->owner->owner->registry : nullptr;
}

void SmartserverDevice_Dispose(SmartserverDevice* device)
{
    if (!device)
        return;
    DropAlarm(&device->m_Alarms.m_UnsetSetpoint);
    DropAlarm(&device->m_Alarms.m_DeviceError);
    if (device->client)
        wHTTPClient_Dispose(device->client);
    while (auto* point = (SmartserverPoint*)LinkedList_RemoveFirst(&device->points))
        SmartserverPoint_Dispose(point);
    LinkedList_Dispose(&device->points);
    wString_Dispose(&device->name);
    WAllocator_Free(device);
}
