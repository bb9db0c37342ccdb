#include "devices/DozedAriDevice.h"

#include <cstring>
#include <string>

#include "Libs/Buffer.h"
#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/UUID.h"
#include "Libs/WAllocator.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"

namespace {

std::string Text(const ComValue& v) { return ComValue_ToString(&v); }
bool None(const ComValue& v) { return v.type == ComValue_Type_NONE; }
bool Same(const ComValue& a, const ComValue& b) { return a.type == b.type && ComValue_Compare(&a, &b) == 0; }
bool IsMethod(const ComMessage* m, const char* name)
{
    return m->method.type == ComValue_Type_STRING && strcmp(m->method.value.text, name) == 0;
}

void SetNodeId(DozedAriDevice* r)
{
    r->hasNodeId = ComID_FromComValue(&r->nodeId, &r->remote) == 0;
    if (!r->hasNodeId)
        ComID_Clear(&r->nodeId);
}

// A value member parsed as value text into out: true when present and good.
bool ParseMember(const json_t* doc, const char* key, ComValue* out) { return ComValue_ParseJSON(doc, key, out) > 0; }

DozedAriPeripheral* Peripheral(LinkedListNode* n) { return static_cast<DozedAriPeripheral*>(n->item); }

bool Writable(const DozedAriPeripheral* p) { return (p->id.S1 & COMID_S1_WRITABLE) != 0; }

// The point's name is the peripheral's id text: unique in the node and the same after a restart.
void AttachPoint(DozedAriPeripheral* p)
{
    VirtualDevice* vd = p->device ? p->device->virtualDevice : nullptr;
    if (!vd || p->point)
        return;
    const char* name = ComID_ToString(&p->id);
    if (VirtualDevice_GetPoint(vd, name, &p->point) != 0) {
        json_t* description =
            json_pack("{s:i s:i s:s}", "direction", Writable(p) ? 0 : 1, "type", int(ComValue_Type_BOOL), "name", name);
        if (int r = VirtualDevice_CreatePoint(vd, description, &p->point); r != 0) {
            wrintf("VirtualDevice_CreatePoint failed: %i\r\n", r);
            p->point = nullptr;
            return;
        }
    }
    // The point starts from what this side already knows, so its first read is no command.
    if (p->local.type == ComValue_Type_BOOL)
        Writable(p) ? (void)VirtualPoint_ReceivedValue(p->point, &p->local)
                    : (void)VirtualPoint_SetValue(p->point, &p->local);
}

int SendOn(vOduSession* s, ComMessage* m, ComMessage_Callback callback, void* user)
{
    if (vOduSession_SendMessage(s, m, DOZEDARIPERIPHERAL_FAST_MS, 1, callback, user) == 0)
        return 0;
    vOduSession_DestroyMessage(s, m);
    return -1;
}

// What follows the id in a "Peripheral" body: 01, 01, two tagged values. Reads a copy of the cursor.
bool WellFormedRest(Buffer body)
{
    uint8_t a = 0, b = 0;
    ComValue v{};
    return Buffer_ReadUInt8(&body, &a) == 0 && Buffer_ReadUInt8(&body, &b) == 0 && a == 1 && b == 1 &&
           Buffer_ReadComValue(&body, &v) == 0 && Buffer_ReadComValue(&body, &v) == 0;
}

}  // namespace

// ------------------------------------------------------------------ peripheral

int DozedAriPeripheral_Initialize(DozedAriPeripheral* p, const ComID* id)
{
    memset(p, 0, sizeof *p);
    ComID_Set(&p->id, id);
    wrintf("DozedAriPeripheral_Initialize: %s\r\n", ComID_ToString(&p->id));
    p->fastInterval = DOZEDARIPERIPHERAL_FAST_MS;
    p->slowInterval = DOZEDARIPERIPHERAL_SLOW_MS;
    p->dirty = 1;
    return 0;
}

int DozedAriPeripheral_InitializePtr(const ComID* id, DozedAriPeripheral** out)
{
    return HeapRecord_InitializePtr(out, DozedAriPeripheral_Initialize, id);
}

void DozedAriPeripheral_Dispose(DozedAriPeripheral*) {}

void DozedAriPeripheral_DisposePtr(DozedAriPeripheral** p) { HeapRecord_DisposePtr(p, DozedAriPeripheral_Dispose); }

void DozedAriPeripheral_SetDevice(DozedAriPeripheral* p, DozedAriDevice* record)
{
    p->device = record;
    AttachPoint(p);
}

int DozedAriPeripheral_SetLocalValue(DozedAriPeripheral* p, const ComValue* value)
{
    if (Same(p->local, *value))
        return 1;
    wrintf("DozedAriPeripheral_SetLocalValue: %s\r\n", ComValue_ToString(value));
    p->local = *value;
    if (p->device)
        DozedAriDevice_Save(p->device, 0);
    return 0;
}

int DozedAriPeripheral_SetRemoteValue(DozedAriPeripheral* p, const ComValue* value)
{
    if (Same(p->remote, *value))
        return 1;
    wrintf("DozedAriPeripheral_SetRemoteValue: %s\r\n", ComValue_ToString(value));
    p->remote = *value;
    if (p->device)
        DozedAriDevice_Save(p->device, 0);
    return 0;
}

int DozedAriPeripheral_WriteBody(const DozedAriPeripheral* p, Buffer* body)
{
    uint8_t packed[COMID_PACKED_SIZE];
    ComID_Pack(&p->id, packed);
    if (Buffer_AddUInt8(body, 1) != 0 || Buffer_AddBuffer(body, packed, sizeof packed) != 0 ||
        Buffer_AddUInt8(body, 1) != 0 || Buffer_AddUInt8(body, 1) != 0 || Buffer_AddComValue(body, &p->local) != 0 ||
        Buffer_AddComValue(body, &p->remote) != 0)
        return -1;
    return 0;
}

int DozedAriPeripheral_MessageReceived(DozedAriPeripheral* p, ComMessage* m, uint64_t)
{
    uint8_t a = 0, b = 0;
    ComValue hisLocal{}, hisRemote{};
    if (Buffer_ReadUInt8(&m->buffer, &a) != 0 || Buffer_ReadUInt8(&m->buffer, &b) != 0 || a != 1 || b != 1 ||
        Buffer_ReadComValue(&m->buffer, &hisLocal) != 0 || Buffer_ReadComValue(&m->buffer, &hisRemote) != 0)
        return 0;
    wrintf("------------------\r\nRX (%s)\r\n", ComID_ToString(&p->id));
    wrintf("His Local: %s\r\n", Text(hisLocal).c_str());
    wrintf("His Remote: %s\r\n", Text(hisRemote).c_str());
    wrintf("My Local: %s\r\n", Text(p->local).c_str());
    wrintf("My Remote: %s\r\n----------------\r\n", Text(p->remote).c_str());
    DozedAriDevice* record = p->device;
    if (!record)
        return 0;
    DozedAriPeripheral_SetRemoteValue(p, &hisLocal);
    if (record->role == DozedAriDevice_Role_Master) {
        // A module input is the module's to say: the master follows it and shows it on its point.
        bool input = !Writable(p);
        if (None(p->local) || input) {
            bool adopted = None(p->local);
            DozedAriPeripheral_SetLocalValue(p, &hisLocal);
            if (p->point && hisLocal.type == ComValue_Type_BOOL)
                input ? (void)VirtualPoint_SetValue(p->point, &hisLocal)
                      : (void)VirtualPoint_ReceivedValue(p->point, &hisLocal);
            if (adopted) {
                p->dirty = 1;
                return 0;
            }
        }
    }
    if (!Same(hisRemote, p->local))
        p->dirty = 1;
    return 0;
}

int DozedAriPeripheral_Work(DozedAriPeripheral* p, uint64_t)
{
    if (None(p->local) || None(p->remote) || !Same(p->local, p->remote))
        p->dirty = 1;
    if (p->point && p->point->direction == 0) {
        ComValue value{};
        if ((VirtualPoint_GetValue(p->point, &value) == 0 || p->point->connected) && value.type == ComValue_Type_BOOL)
            DozedAriPeripheral_SetLocalValue(p, &value);
    }
    return 0;
}

// ---------------------------------------------------------------------- record

namespace {

json_t* Document(const DozedAriDevice* r)
{
    json_t* doc = json_object();
    json_object_set_new(doc, "version", json_integer(1));
    if (r->role == DozedAriDevice_Role_Master) {
        json_object_set_new(doc, "type", json_string("master"));
        json_object_set_new(doc, "function", json_string(Text(r->function).c_str()));
        json_object_set_new(doc, "channel", json_string(Text(r->channel).c_str()));
        json_object_set_new(doc, "power", json_integer(r->power));
    } else if (r->role == DozedAriDevice_Role_Slave) {
        json_object_set_new(doc, "type", json_string("slave"));
        json_object_set_new(doc, "network", json_string(Text(r->networkId).c_str()));
    }
    json_object_set_new(doc, "remote", json_string(Text(r->remote).c_str()));
    json_t* list = json_array();
    for (LinkedListNode* n = r->peripherals.head; n; n = n->next) {
        DozedAriPeripheral* p = Peripheral(n);
        json_t* entry = json_object();
        json_object_set_new(entry, "id", json_string(ComID_ToString(&p->id)));
        json_object_set_new(entry, "local", json_string(Text(p->local).c_str()));
        json_object_set_new(entry, "remote", json_string(Text(p->remote).c_str()));
        json_array_append_new(list, entry);
    }
    json_object_set_new(doc, "peripherals", list);
    return doc;
}

void CreateVirtualDevice(DozedAriDevice* r)
{
    if (!g_VirtualManager)
        return;
    std::string key = ComValue_ToString_ex(&r->function);
    uuid id;
    uuid_GenerateHash(&id, Text(r->remote).c_str());
    std::string name = ComValue_ToString_ex(&r->remote);
    json_t* doc = json_pack("{s:s s:s}", "id", id.string, "name", name.c_str());
    int result = VirtualManager_CreateDevice(key.c_str(), doc, &r->virtualDevice);
    json_decref(doc);
    wrintf("DozedAriDevice: VirtualManager_CreateDevice: %i\r\n", result);
    if (result != 0 && result != 1)
        r->virtualDevice = nullptr;
}

}  // namespace

int DozedAriDevice_Initialize(DozedAriDevice* r, vOduSession* parentSession, const char* path,
                              const DozedAriDevice_Descriptor* d)
{
    memset(r, 0, sizeof *r);
    r->parentSession = parentSession;
    r->path = strdup_(path ? path : "");
    if (!d || !r->path)
        return -1;
    r->role = d->role >= 0 && d->role <= 2 ? d->role : 0;
    r->networkId = d->network;
    r->function = d->function;
    r->channel = d->channel;
    r->remote = d->remote;
    r->power = d->power >= 0 && d->power <= 2 ? d->power : 0;
    SetNodeId(r);
    json_t* content = nullptr;
    int loaded = DozedAriDevice_Load(r, &content);
    wrintf("DozedAriDevice_Load: %i\r\n", loaded);
    if (loaded < 0) {
        wrintf("DozedAriDevice_Load failed: %i\r\n", loaded);
        // What could not be read is kept beside the fresh file for a person to look at.
        if (File_KeepBroken(r->path, "no node record") < 0)
            return -2;
        if (int s = DozedAriDevice_Save(r, 1); s != 0) {
            wrintf("DozedAriDevice_Save failed: %i\r\n", s);
            return -2;
        }
        wrintf("DozedAriDevice_Save success\r\n");
    } else {
        wrintf("DozedAriDevice_Load success\r\n");
    }
    DozedAriDevice_Print(r);
    if (r->role == DozedAriDevice_Role_Slave && parentSession && parentSession->device)
        vOduDevice_SetNetworkID(parentSession->device, &r->networkId);
    CreateVirtualDevice(r);
    DozedAriDevice_LoadPeripherals(r, content);
    json_decref(content);
    if (!parentSession)
        return -4;
    if (int s = vOduSession_Spawn(parentSession, DOZEDARIDEVICE_SESSION_UUID, &r->function, &r->channel, &r->remote,
                                  &r->nodeSession);
        s != 0) {
        wrintf("vOduSession_Spawn failed: %i\r\n", s);
        r->nodeSession = nullptr;
        return -4;
    }
    ComMessage_FuncOut_Set(&r->nodeSession->funcOut, r, DozedAriDevice_NextMessage, DozedAriDevice_MessageReceived,
                           nullptr);
    return 0;
}

int DozedAriDevice_InitializePtr(vOduSession* parentSession, const char* path, const DozedAriDevice_Descriptor* d,
                                 DozedAriDevice** out)
{
    const HeapRecord_Rule<DozedAriDevice> rule{.onlyNegativeFails = true,
                                               .undo = [](DozedAriDevice* failed) { DozedAriDevice_Dispose(failed); }};
    return HeapRecord_InitializePtr(out, rule, DozedAriDevice_Initialize, parentSession, path, d);
}

int DozedAriDevice_Load(DozedAriDevice* r, json_t** content)
{
    wrintf("Loading DozedAriDevice data from: %s\r\n", r->path);
    char* text = File_LoadString(r->path);
    json_t* doc = text ? json_loads(text, 0, nullptr) : nullptr;
    WAllocator_Free(text);
    if (!json_is_object(doc)) {
        json_decref(doc);
        return -1;
    }
    DozedAriDevice copy = *r;  // taken over only when every value is good
    int result = 0;
    if (copy.role == DozedAriDevice_Role_Unknown) {
        const char* type = js_getString(doc, "type");
        copy.role = !type ? 0 : strcmp(type, "master") == 0 ? 1 : strcmp(type, "slave") == 0 ? 2 : 0;
    }
    if (copy.role == DozedAriDevice_Role_Master) {
        wrintf("Loading master data...\r\n");
        json_int_t power = json_integer_value(json_object_get(doc, "power"));
        copy.power = power >= 0 && power <= 2 ? int32_t(power) : 0;
        if (!ParseMember(doc, "function", &copy.function))
            result = -3;
        else if (!ParseMember(doc, "channel", &copy.channel))
            result = -4;
    } else if (copy.role == DozedAriDevice_Role_Slave) {
        if (!ParseMember(doc, "network", &copy.networkId))
            result = -5;
    } else {
        result = -6;
    }
    if (result == 0 && !ParseMember(doc, "remote", &copy.remote))
        result = -7;
    if (result != 0) {
        json_decref(doc);
        return result;
    }
    r->role = copy.role;
    r->power = copy.power;
    r->function = copy.function;
    r->channel = copy.channel;
    r->networkId = copy.networkId;
    r->remote = copy.remote;
    SetNodeId(r);
    if (content)
        *content = doc;
    else
        json_decref(doc);
    return 0;
}

int DozedAriDevice_LoadPeripherals(DozedAriDevice* r, const json_t* content)
{
    json_t* list = json_object_get(content, "peripherals");
    if (!json_is_array(list)) {
        wrintf("No peripherals found in device data\r\n");
        return 0;
    }
    wrintf("Loading peripherals...\r\n");
    size_t i;
    json_t* entry;
    json_array_foreach(list, i, entry)
    {
        const char* idText = js_getString(entry, "id");
        ComID id;
        if (!idText) {
            wrintf("No id found!\r\n");
            continue;
        }
        if (!ComID_Parse(idText, &id)) {
            wrintf("Failed to parse peripheral id: %s\r\n", idText);
            continue;
        }
        if (DozedAriDevice_GetPeripheral(r, &id) || r->peripherals.count >= DOZEDARIDEVICE_MAX_PERIPHERALS)
            continue;
        DozedAriPeripheral* p = nullptr;
        if (DozedAriPeripheral_InitializePtr(&id, &p) != 0)
            continue;
        ParseMember(entry, "local", &p->local);
        ParseMember(entry, "remote", &p->remote);
        DozedAriDevice_RegisterPeripheral(r, p);
    }
    return 0;
}

int DozedAriDevice_Save(DozedAriDevice* r, int force)
{
    wrintf("DozedAriDevice_Save: %s > ", r->path);
    uint64_t wall = SystemTimeMS(nullptr);
    if (!force && wall < r->lastSave + DOZEDARIDEVICE_SAVE_MS) {
        wrintf("Save time not reached yet!\r\n");
        r->savePending = 1;
        return 1;
    }
    wrintf("Saving data to: %s\r\n", r->path);
    json_t* doc = Document(r);
    int result = jansson_dump_file(doc, r->path, JSON_INDENT(1));
    json_decref(doc);
    if (result != 0) {
        wrintf("Failed to save DozedAriDevice data! Jansson dump Errorcode: %i\r\n", result);
        return -2;
    }
    r->lastSave = wall;
    r->savePending = 0;
    return 0;
}

int DozedAriDevice_NextMessage(void*, ComMessage*, uint64_t) { return 0; }

int DozedAriDevice_MessageReceived(void* user, ComMessage* m, uint64_t now)
{
    auto* r = static_cast<DozedAriDevice*>(user);
    if (m->method.type != ComValue_Type_STRING)
        return 0;
    if (IsMethod(m, "Heartbeat")) {
        if (Same(m->src, r->remote))
            r->lastHeartbeat = now;
        // The module sends its heartbeat unacknowledged: only a request could be answered.
        ComMessage* reply = nullptr;
        if (!vOduTransport_ExpectsReply(m->type) ||
            vOduSession_CreateResponseMessage(r->nodeSession, -64, m, &reply) != 0)
            return 0;
        Buffer_AddUInt8(&reply->buffer, 1);
        SendOn(r->nodeSession, reply, nullptr, nullptr);
        return 1;
    }
    if (!IsMethod(m, "Peripheral"))
        return 0;
    uint8_t version = 0;
    uint8_t packed[COMID_PACKED_SIZE];
    ComID id;
    if (Buffer_ReadUInt8(&m->buffer, &version) != 0 || version != 1)
        return 0;
    if (m->buffer.m_UnreadSize < COMID_PACKED_SIZE ||
        Buffer_ReadBuffer(&m->buffer, packed, sizeof packed) != sizeof packed || !ComID_Unpack(packed, &id)) {
        wrintf("Failed to unpack peripheral id\r\n");
        return 0;
    }
    wrintf("Peripheral message received: %s\r\n", ComID_ToString(&id));
    DozedAriPeripheral* p = DozedAriDevice_GetPeripheral(r, &id);
    if (!p && !WellFormedRest(m->buffer))
        return 0;  // a body that does not read makes no peripheral
    if (!p) {
        wrintf("Peripheral not found: %s\r\n", ComID_ToString(&id));
        if (r->peripherals.count >= DOZEDARIDEVICE_MAX_PERIPHERALS) {
            wrintf("DozedAriDevice: %i peripherals held, %s ignored\r\n", DOZEDARIDEVICE_MAX_PERIPHERALS,
                   ComID_ToString(&id));
            return 0;
        }
        if (DozedAriPeripheral_InitializePtr(&id, &p) != 0)
            return 0;
        DozedAriDevice_RegisterPeripheral(r, p);
        r->saveNow = 1;
        r->savePending = 1;
    }
    return DozedAriPeripheral_MessageReceived(p, m, now);
}

int DozedAriDevice_Bind(DozedAriDevice* r)
{
    if (r->role == DozedAriDevice_Role_Master)
        return -1;
    ComMessage* m = nullptr;
    if (r->binding || !r->parentSession ||
        vOduSession_CreateMessage(r->parentSession, nullptr, ComMessage_Type_Request, "Bind", -64, &m) != 0)
        return 1;
    ComValue_Clear(&m->network);
    ComValue_Clear(&m->function);
    ComValue_Clear(&m->channel);
    Buffer_AddUInt8(&m->buffer, 1);
    Buffer_AddComValue(&m->buffer, &r->function);
    Buffer_AddComValue(&m->buffer, &r->channel);
    if (vOduSession_SendMessage(r->parentSession, m, DOZEDARIDEVICE_BIND_TIMEOUT_MS, DOZEDARIDEVICE_BIND_TRIES,
                                DozedAriDevice_BindCallback, r) != 0) {
        vOduSession_DestroyMessage(r->parentSession, m);
        return -2;
    }
    r->binding = 1;
    return 0;
}

int DozedAriDevice_BindCallback(void* user, ComMessage_Event event, ComMessage*, ComMessage* reply, uint64_t)
{
    auto* r = static_cast<DozedAriDevice*>(user);
    if (event == ComMessage_Event_REMOVED) {
        r->binding = 0;
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !reply)
        return 0;
    uint8_t version = 0;
    int8_t known = 0;
    if (int e = Buffer_ReadUInt8(&reply->buffer, &version); e != 0) {
        wrintf("Buffer_ReadUInt8: %i\r\n", e);
        return 1;
    }
    if (int e = Buffer_ReadInt8(&reply->buffer, &known); e != 0) {
        wrintf("Buffer_ReadUInt8: %i\r\n", e);
        return 1;
    }
    ComValue networkId{};
    if (int e = Buffer_ReadComValue(&reply->buffer, &networkId); e != 0) {
        wrintf("Buffer_ReadComValue: %i\r\n", e);
        return 1;
    }
    if (version != 1 || known < 0)
        return 1;
    r->networkId = networkId;
    if (r->parentSession && r->parentSession->device)
        vOduDevice_SetNetworkID(r->parentSession->device, &networkId);
    r->remote = reply->src;
    SetNodeId(r);
    if (r->nodeSession)
        vOduSession_SetRemoteID(r->nodeSession, &r->remote);
    DozedAriDevice_Save(r, 0);
    DozedAriDevice_ResetPeripherals(r);
    return 1;
}

int DozedAriDevice_HeartCallback(void*, ComMessage_Event event, ComMessage*, ComMessage*, uint64_t)
{
    return event == ComMessage_Event_RESPONSE ? 1 : 0;
}

int DozedAriDevice_RegisterPeripheral(DozedAriDevice* r, DozedAriPeripheral* p)
{
    if (DozedAriDevice_GetPeripheral(r, &p->id))
        return 1;
    LinkedList_AddLast(&r->peripherals, p);
    DozedAriPeripheral_SetDevice(p, r);
    return 0;
}

DozedAriPeripheral* DozedAriDevice_GetPeripheral(DozedAriDevice* r, const ComID* id)
{
    for (LinkedListNode* n = r->peripherals.head; n; n = n->next)
        if (ComID_Compare(&Peripheral(n)->id, id))
            return Peripheral(n);
    return nullptr;
}

int DozedAriDevice_UnregisterPeripheral(DozedAriDevice* r, DozedAriPeripheral* p)
{
    return LinkedList_Remove(&r->peripherals, p) ? 0 : 1;
}

void DozedAriDevice_ResetPeripherals(DozedAriDevice* r)
{
    for (LinkedListNode* n = r->peripherals.head; n; n = n->next) {
        Peripheral(n)->lastSent = 0;
        Peripheral(n)->dirty = 1;
    }
}

void DozedAriDevice_Work(DozedAriDevice* r, uint64_t now)
{
    if (r->savePending && (r->saveNow || SystemTimeMS(nullptr) >= r->lastSave + DOZEDARIDEVICE_SAVE_MS))
        DozedAriDevice_Save(r, 1);
    if (r->role == DozedAriDevice_Role_Slave && r->power == 1 && now >= r->nextHeartbeat && r->nodeSession) {
        r->nextHeartbeat = now + DOZEDARIDEVICE_HEARTBEAT_MS;
        ComMessage* m = nullptr;
        vOduDevice* device = r->parentSession ? r->parentSession->device : nullptr;
        if (device && !None(device->networkId) &&
            vOduSession_CreateMessage(r->nodeSession, nullptr, ComMessage_Type_UnAck, "Heartbeat", -64, &m) == 0) {
            Buffer_AddUInt8(&m->buffer, 1);
            if (SendOn(r->nodeSession, m, DozedAriDevice_HeartCallback, r) == 0)
                return;
        }
    }
    DozedAriPeripheral* chosen = nullptr;
    for (LinkedListNode* n = r->peripherals.head; n; n = n->next) {
        DozedAriPeripheral* p = Peripheral(n);
        DozedAriPeripheral_Work(p, now);
        if (!chosen && (now >= p->lastSent + p->slowInterval || (p->dirty && now >= p->lastSent + p->fastInterval)))
            chosen = p;
    }
    if (!chosen || !r->nodeSession)
        return;
    chosen->lastSent = now;
    ComMessage* m = nullptr;
    if (vOduSession_CreateMessage(r->nodeSession, nullptr, ComMessage_Type_UnAck, "Peripheral", -64, &m) == 0) {
        if (DozedAriPeripheral_WriteBody(chosen, &m->buffer) != 0)
            vOduSession_DestroyMessage(r->nodeSession, m);
        else if (SendOn(r->nodeSession, m, nullptr, nullptr) == 0)
            chosen->dirty = 0;
    }
    LinkedList_MoveToEnd(&r->peripherals, chosen);
}

void DozedAriDevice_Print(const DozedAriDevice* r)
{
    wrintf("----------------New DozedAriDevice Loaded----------------\r\n");
    wrintf("type: %s\r\n", DozedAriDevice_Type_String[r->role]);
    if (r->role == DozedAriDevice_Role_Slave)
        wrintf("network: %s\r\n", Text(r->networkId).c_str());
    wrintf("function: %s\r\n", Text(r->function).c_str());
    wrintf("channel: %s\r\n", Text(r->channel).c_str());
    wrintf("remote: %s\r\n", Text(r->remote).c_str());
    wrintf("power: %s\r\n", DozedAriDevice_Power_String[r->power]);
    wrintf("--------------------------------------------------------\r\n");
}

int DozedAriDevice_Dispose(DozedAriDevice* r)
{
    wrintf("DozedAriDevice_Dispose(%p)\r\n", (void*)r);
    if (r->savePending && r->path)
        DozedAriDevice_Save(r, 1);
    if (r->nodeSession)
        vOduSession_Unspawn(r->parentSession, r->nodeSession);
    r->nodeSession = nullptr;
    while (auto* p = static_cast<DozedAriPeripheral*>(LinkedList_RemoveFirst(&r->peripherals)))
        DozedAriPeripheral_DisposePtr(&p);
    WAllocator_Free(r->path);
    r->path = nullptr;
    return 0;
}

void DozedAriDevice_DisposePtr(DozedAriDevice** r) { HeapRecord_DisposePtr(r, DozedAriDevice_Dispose); }
