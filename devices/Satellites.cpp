#include "devices/Satellites.h"

#include <cstring>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "core/StateMachineWorker.h"

Satellites* g_Satellites = nullptr;

namespace {

bool Same(const ComValue& a, const ComValue& b) { return a.type == b.type && ComValue_Compare(&a, &b) == 0; }

template <class T>
T* Item(LinkedListNode* n)
{
    return static_cast<T*>(n->item);
}

std::string FamilyFolder(const SatellitesFamily* f) { return std::string(f->registry->folder) + "/" + f->id.string; }

bool IsUuidText(const char* text)
{
    uuid id;
    return text && strlen(text) == 36 && uuid_Parse(&id, text) == 0;
}

}  // namespace

// ------------------------------------------------------------------ registry

int Satellites_InitializeGlobal(vOduDevice* device, Satellites** holder)
{
    *holder = nullptr;
    if (!g_Satellites) {
        if (int r = Satellites_InitializePtr(device, &g_Satellites); r != 0) {
            wrintf("Satellites_InitializePtr: %i\r\n", r);
            return -1;
        }
    }
    LinkedList_AddLast(&g_Satellites->holders, holder);
    *holder = g_Satellites;
    return 0;
}

int Satellites_DisposeGlobal(Satellites** holder)
{
    *holder = nullptr;
    if (!g_Satellites)
        return 0;
    LinkedList_Remove(&g_Satellites->holders, holder);
    if (g_Satellites->holders.count > 0)
        return g_Satellites->holders.count;
    Satellites_DisposePtr(&g_Satellites);
    return 0;
}

int Satellites_Initialize(Satellites* s, vOduDevice* device)
{
    wrintf("Satellites_Initialize: %p\r\n", (void*)s);
    memset(s, 0, sizeof *s);
    s->device = device;
    s->folder = strdup_(SATELLITES_FOLDER);
    if (!s->folder || Folder_Create(s->folder) < 0) {
        WAllocator_Free(s->folder);
        s->folder = nullptr;
        return -1;
    }
    ComValue function{};
    ComValue_SetString(&function, "Satellites", 0);
    if (device &&
        vOduDevice_CreateSession(device, SATELLITES_SESSION_UUID, &function, nullptr, nullptr, &s->session) == 0)
        ComMessage_FuncOut_Set(&s->session->funcOut, s, nullptr, Satellites_MessageReceived, nullptr);
    else
        s->session = nullptr;
    s->task = StateMachineWorker_CreateTask(s, Satellites_Work, "Satellites", "");
    return s->task ? 0 : -2;
}

int Satellites_InitializePtr(vOduDevice* device, Satellites** out)
{
    return HeapRecord_InitializePtr(out, {.undo = Satellites_Dispose}, Satellites_Initialize, device);
}

void Satellites_Work(StateMachineTask* task, uint64_t now)
{
    auto* s = static_cast<Satellites*>(task->context);
    for (LinkedListNode* n = s->families.head; n; n = n->next)
        SatellitesFamily_Work(Item<SatellitesFamily>(n), now);
    for (LinkedListNode* n = s->devices.head; n; n = n->next)
        SatellitesDevice_Work(Item<SatellitesDevice>(n), now);
}

int Satellites_RegisterFamily(Satellites* s, const char* text, SatellitesFamily** out)
{
    json_t* description = text ? json_loads(text, 0, nullptr) : nullptr;
    if (!description)
        return -1;
    const char* id = js_getString(description, "id");
    if (!id) {
        json_decref(description);
        return -2;
    }
    SatellitesFamily* family = nullptr;
    if (Satellites_FindFamily(s, id, &family) == 0) {
        json_decref(description);
        return -3;
    }
    std::string idText = id;
    if (SatellitesFamily_InitializePtr(s, idText.c_str(), description, &family) != 0)
        return -4;
    LinkedList_AddLast(&s->families, family);
    if (out)
        *out = family;
    return 0;
}

int Satellites_FindFamily(Satellites* s, const char* idText, SatellitesFamily** out)
{
    for (LinkedListNode* n = s->families.head; n; n = n->next)
        if (strcmp(Item<SatellitesFamily>(n)->id.string, idText) == 0) {
            *out = Item<SatellitesFamily>(n);
            return 0;
        }
    return 1;
}

void Satellites_UnregisterFamily(Satellites* s, SatellitesFamily* family)
{
    if (LinkedList_Remove(&s->families, family))
        SatellitesFamily_DisposePtr(&family);
}

int Satellites_AddDevice(Satellites* s, SatellitesDevice* device)
{
    SatellitesDevice* held = nullptr;
    if (Satellites_GetDevice(s, device->id.string, &held) == 0)
        return 1;
    LinkedList_AddLast(&s->devices, device);
    return 0;
}

int Satellites_GetDevice(Satellites* s, const char* idText, SatellitesDevice** out)
{
    for (LinkedListNode* n = s->devices.head; n; n = n->next)
        if (strcmp(Item<SatellitesDevice>(n)->id.string, idText) == 0) {
            *out = Item<SatellitesDevice>(n);
            return 0;
        }
    return 1;
}

void Satellites_RemoveDevice(Satellites* s, SatellitesDevice* device) { LinkedList_Remove(&s->devices, device); }

int Satellites_MessageReceived(void*, ComMessage* message, uint64_t)
{
    ComMessage_Print("Satellites_MessageReceived", message);
    return 0;
}

int Satellites_HandleMessage(Satellites* s, vOduSession* session, ComMessage* m, uint64_t now)
{
    ComMessage_Print("Satellites_HandleMessage", m);
    if (m->method.type == ComValue_Type_STRING && strcmp(m->method.value.text, "Bind") == 0) {
        if (!session)
            return 0;
        ComMessage* reply = nullptr;
        if (vOduSession_CreateResponseMessage(session, 1, m, &reply) == 0) {
            Buffer_AddUInt8(&reply->buffer, 1);
            if (vOduSession_SendMessage(session, reply, SATELLITES_REPLY_TIMEOUT_MS, 1, nullptr, nullptr) != 0)
                vOduSession_DestroyMessage(session, reply);
        }
        return 1;
    }
    int result = 0;
    for (LinkedListNode* n = s->devices.head; n; n = n->next) {
        SatellitesDevice* d = Item<SatellitesDevice>(n);
        if (Same(d->function, m->function) && Same(d->channel, m->channel) && Same(d->src, m->src) &&
            SatellitesDevice_MessageReceived(d, m, now) == 1)
            result = 1;
    }
    return result;
}

void Satellites_Dispose(Satellites* s)
{
    wrintf("Satellites_Dispose: %p\r\n", (void*)s);
    while (auto* family = static_cast<SatellitesFamily*>(LinkedList_RemoveFirst(&s->families)))
        SatellitesFamily_DisposePtr(&family);
    if (s->session && s->device)
        vOduDevice_DestroySession(s->device, s->session);
    s->session = nullptr;
    LinkedList_Clear(&s->devices);
    LinkedList_Clear(&s->holders);
    WAllocator_Free(s->folder);
    s->folder = nullptr;
    if (s->task)
        StateMachineWorker_DeleteTask(s->task);
    s->task = nullptr;
}

void Satellites_DisposePtr(Satellites** s) { HeapRecord_DisposePtr(s, Satellites_Dispose); }

// ------------------------------------------------------------------- family

int SatellitesFamily_Initialize(SatellitesFamily* f, Satellites* registry, const char* idText, json_t* description)
{
    memset(f, 0, sizeof *f);
    f->registry = registry;
    f->description = description;  // taken over in every case
    if (!IsUuidText(idText) || uuid_Parse(&f->id, idText) != 0)
        return -1;
    if (Folder_Create(FamilyFolder(f).c_str()) < 0)
        return -2;
    return 0;
}

int SatellitesFamily_InitializePtr(Satellites* registry, const char* idText, json_t* description,
                                   SatellitesFamily** out)
{
    const int r = HeapRecord_InitializePtr(out, {.undo = SatellitesFamily_Dispose}, SatellitesFamily_Initialize,
                                           registry, idText, description);
    if (r == -1)
        json_decref(description);  // taken over even when no record could be made
    return r;
}

int SatellitesFamily_LoadDevices(SatellitesFamily* f)
{
    tinydir_dir dir;
    if (tinydir_open(&dir, FamilyFolder(f).c_str()) != 0)
        return -1;
    std::vector<std::string> paths;  // read first: loading renames files in this folder
    for (; dir.has_next; tinydir_next(&dir)) {
        tinydir_file file;
        if (tinydir_readfile(&dir, &file) == 0 && !file.is_dir && strcmp(file.extension, "json") == 0)
            paths.push_back(file.path);
    }
    tinydir_close(&dir);
    for (const std::string& path : paths)
        SatellitesFamily_LoadDevice(f, path.c_str());
    return 0;
}

int SatellitesFamily_LoadDevice(SatellitesFamily* f, const char* path)
{
    wrintf("SatellitesFamily_LoadDevice: %s\r\n", path);
    char* text = File_LoadString(path);
    json_t* doc = text ? json_loads(text, 0, nullptr) : nullptr;
    WAllocator_Free(text);
    if (!json_is_object(doc)) {
        json_decref(doc);
        return -1;
    }
    if (!IsUuidText(js_getString(doc, "id"))) {
        const char* slash = strrchr(path, '/');
        if (!slash) {
            json_decref(doc);
            return -2;
        }
        uuid id;
        uuid_Generate(&id);
        uint8_t* bytes = uuid_GetData(&id);
        bytes[14] = bytes[15] = 0;
        uuid_Update(&id);
        json_object_set_new(doc, "id", json_string(id.string));
        // The new id goes into the file where it lies, then the file takes the id's name:
        // a stop in between leaves one file, whose id the next load keeps.
        std::string renamed = std::string(path, size_t(slash - path)) + "/" + id.string + ".json";
        if (jansson_dump_file(doc, path, JSON_INDENT(1)) != 0 || File_Rename(path, renamed.c_str()) != 0) {
            json_decref(doc);
            return -3;
        }
    }
    SatellitesDevice* member = nullptr;
    if (int r = SatellitesDevice_InitializePtr(f->registry, doc, &member); r != 0) {
        wrintf("SatellitesDevice_InitializePtr: %i\r\n", r);
        return -3;
    }
    if (int r = Satellites_AddDevice(f->registry, member); r != 0) {
        wrintf("Satellites_AddDevice: %i\r\n", r);
        SatellitesDevice_DisposePtr(&member);
        return -4;
    }
    LinkedList_AddLast(&f->members, member);
    if (f->onDeviceAdded)
        f->onDeviceAdded(f->user, f, member);
    return 0;
}

void SatellitesFamily_UnloadDevices(SatellitesFamily* f)
{
    while (auto* member = static_cast<SatellitesDevice*>(LinkedList_RemoveFirst(&f->members))) {
        if (f->registry)
            Satellites_RemoveDevice(f->registry, member);
        if (f->onDeviceRemoved)
            f->onDeviceRemoved(f->user, f, member);
        SatellitesDevice_DisposePtr(&member);
    }
}

int SatellitesFamily_GetFunction(SatellitesFamily* f, ComValue* value)
{
    const char* text = js_getString(f->description, "function");
    if (!text)
        return -1;
    if (int r = ComValue_Parse(text, value); r <= 0) {
        wrintf("ComValue_Parse(%s): %i\r\n", text, r);
        return -2;
    }
    return 0;
}

int SatellitesFamily_GetChannel(SatellitesFamily* f, const char* kindId, ComValue* value)
{
    json_t* kinds = json_object_get(f->description, "devices");
    if (!json_is_array(kinds))
        return -1;
    size_t i;
    json_t* kind;
    json_array_foreach(kinds, i, kind)
    {
        const char* id = js_getString(kind, "id");
        const char* channel = js_getString(kind, "channel");
        if (id && kindId && channel && strcmp(id, kindId) == 0 && ComValue_Parse(channel, value) > 0)
            return 0;
    }
    return 1;
}

void SatellitesFamily_Work(SatellitesFamily* f, uint64_t)
{
    if (f->loaded)
        return;
    if (int r = SatellitesFamily_LoadDevices(f); r == 0)
        f->loaded = 1;
    else
        wrintf("SatellitesFamily_LoadDevices: %i\r\n", r);
}

void SatellitesFamily_Dispose(SatellitesFamily* f)
{
    wrintf("SatellitesFamily_Dispose: %p\r\n", (void*)f);
    SatellitesFamily_UnloadDevices(f);
    json_decref(f->description);
    f->description = nullptr;
}

void SatellitesFamily_DisposePtr(SatellitesFamily** f) { HeapRecord_DisposePtr(f, SatellitesFamily_Dispose); }

// ------------------------------------------------------------------- member

int SatellitesDevice_Initialize(SatellitesDevice* d, Satellites* registry, json_t* document)
{
    wrintf("SatellitesDevice_Initialize(%p)\r\n", (void*)d);
    memset(d, 0, sizeof *d);
    d->registry = registry;
    d->document = document;
    const char* id = js_getString(document, "id");
    if (!id)
        return -1;
    if (!IsUuidText(id) || uuid_Parse(&d->id, id) != 0)
        return -2;
    const char* src = js_getString(document, "src");
    if (!src)
        return -3;
    if (int r = ComValue_Parse(src, &d->src); r <= 0) {
        wrintf("ComValue_Parse: %i\r\n", r);
        return -4;
    }
    return 0;
}

int SatellitesDevice_InitializePtr(Satellites* registry, json_t* document, SatellitesDevice** out)
{
    const int r = HeapRecord_InitializePtr(out, {.undo = SatellitesDevice_Dispose}, SatellitesDevice_Initialize,
                                           registry, document);
    if (r == -1)
        json_decref(document);  // taken over even when no record could be made
    return r;
}

int SatellitesDevice_MessageReceived(SatellitesDevice* d, ComMessage* m, uint64_t now)
{
    return d->received ? d->received(d->user, d, m, now) : 0;
}

void SatellitesDevice_Work(SatellitesDevice* d, uint64_t)
{
    if (d->function.type != ComValue_Type_NONE || !d->registry)
        return;
    SatellitesFamily* family = nullptr;
    const char* familyId = js_getString(d->document, "family");
    if (!familyId || Satellites_FindFamily(d->registry, familyId, &family) != 0 ||
        SatellitesFamily_GetFunction(family, &d->function) != 0)
        return ComValue_Clear(&d->function);
    if (SatellitesFamily_GetChannel(family, js_getString(d->document, "device"), &d->channel) != 0) {
        ComValue_Clear(&d->function);
        ComValue_Clear(&d->channel);
    }
}

void SatellitesDevice_Dispose(SatellitesDevice* d)
{
    wrintf("SatellitesDevice_Dispose: %p\r\n", (void*)d);
    json_decref(d->document);
    d->document = nullptr;
}

void SatellitesDevice_DisposePtr(SatellitesDevice** d) { HeapRecord_DisposePtr(d, SatellitesDevice_Dispose); }
