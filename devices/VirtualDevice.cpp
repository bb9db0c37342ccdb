#include "devices/VirtualDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Libs/CString.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/JSON/JSONText.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "devices/VirtualIndex.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"

static int SaveOpen(VirtualDevice* device);

static const char* Folder()
{
    return g_VirtualManager && g_VirtualManager->folder ? g_VirtualManager->folder : VIRTUALMANAGER_FOLDER;
}

static int Fill(char* out, int size, int n) { return n < 0 || n >= size ? -1 : n; }

int VirtualDevice_FilePath(const VirtualDevice* device, char* out, int size)
{
    return Fill(out, size,
                snprintf(out, size, "%s/%s.%s", Folder(), device->id.string, device->model ? device->model->key : ""));
}

int VirtualDevice_StagedPath(const VirtualDevice* device, char* out, int size)
{
    return Fill(out, size, snprintf(out, size, "%s/%s.save", Folder(), device->id.string));
}

static int CallCreate(VirtualDevice* device, json_t* data)
{
    VirtualModel* model = device->model;
    return model && model->create ? model->create(model, model->owner, data, device) : 0;
}

static int CallDestroy(VirtualDevice* device)
{
    VirtualModel* model = device->model;
    return model && model->destroy ? model->destroy(model->owner, device->id.string) : 0;
}

// ---- The document's two forms ----------------------------------------------

static bool Shared(const VirtualDevice* device) { return device->model && device->model->keepsData; }

int VirtualDevice_Open(VirtualDevice* device)
{
    if (device->document)
        return 1;
    if (!device->text || !(device->document = jansson_loads(device->text, 0, nullptr)))
        return -1;
    return 0;
}

void VirtualDevice_Close(VirtualDevice* device, bool changed)
{
    if (!device->document || Shared(device))
        return;
    if (changed || !device->text) {
        char* dumped = jansson_dumps(device->document, JSON_COMPACT);
        char* text = dumped ? strdup_(dumped) : nullptr;  // the device's memory is its own, not jansson's
        if (dumped) {
            json_free_t free_fn = nullptr;
            json_malloc_t malloc_fn = nullptr;
            json_get_alloc_funcs(&malloc_fn, &free_fn);
            free_fn(dumped);
        }
        if (!text)
            return;  // no memory for the text: the document stays open
        WAllocator_Free(device->text);
        device->text = text;
    }
    jansson_decref(device->document);
    device->document = nullptr;
}

const char* VirtualDevice_Name(const VirtualDevice* device) { return device->name; }

void VirtualDevice_Wake(VirtualDevice* device)
{
    if (device)
        device->due = 0;
    if (g_VirtualManager) {
        g_VirtualManager->due = 0;
        if (g_VirtualManager->task)
            StateMachineWorker_ResumeTask(g_VirtualManager->task);
    }
}

void VirtualDevice_Offer(VirtualDevice* device)
{
    if (!device)
        return;
    device->offered = 1;
    if (device->model)
        device->model->offered = 1;
}

bool VirtualDevice_TakeOffered(VirtualDevice* device)
{
    if (!device || !device->offered)
        return false;
    device->offered = 0;
    return true;
}

int VirtualDevice_ReadData(VirtualDevice* device)
{
    const char* id = jansson_readString(device->document, "id");
    return uuid_Parse_(&device->id, id, (int)strlen(id)) == 36 ? (uuid_Update(&device->id), 0) : -2;
}

// The device's text: the open document with the data text in the place of
// its stand-in "data" object; false without memory (the document stays open).
static bool CloseWithData(VirtualDevice* device, const char* data, size_t length)
{
    char* dumped = jansson_dumps(device->document, JSON_COMPACT);
    const size_t n = dumped ? strlen(dumped) : 0;
    JSONText_Span root, stand;
    char* text = nullptr;
    if (dumped && JSONText_Root(dumped, n, &root) == 0 && JSONText_Member(dumped, n, root, "data", &stand) == 0)
        text = JSONText_Replace(dumped, n, stand, data, length, nullptr);
    JSON_FreeText(dumped);
    if (!text)
        return false;
    WAllocator_Free(device->text);
    device->text = text;
    jansson_decref(device->document);
    device->document = nullptr;
    return true;
}

// Set-up; loaded: the document is the device file's own content, not read
// again; data: the text of "data", for which the document holds a stand-in.
static int Setup(VirtualDevice* device, VirtualModel* model, json_t* document, bool loaded, const char* data = nullptr,
                 size_t dataLength = 0)
{
    memset(device, 0, sizeof(*device));
    LinkedList_Initialize(&device->points);
    VirtualIndex_Initialize(&device->byName, [](const void* p) -> const char* {
        return ((const VirtualPoint*)p)->name;
    });  // without slots, points are searched in the list
    device->model = model;
    device->document = json_incref(document);
    int result = VirtualDevice_ReadData(device);
    if (result != 0) {
        wrintf("VirtualDevice_ReadData failed with error code: %d\n", result);
        return -1;
    }
    int file = loaded ? 0 : VirtualDevice_LoadFile(device);
    if (file < 0)
        return -2;  // a file that could not be kept aside is not written over
    bool fresh = file != 0;
    if (fresh && (result = VirtualDevice_SaveFile(device)) != 0) {
        wrintf("VirtualDevice_SaveFile failed with error code: %d\n", result);
        return -2;
    }
    json_t* stand = data ? json_object_get(document, "data") : nullptr;
    if (model && model->create) {
        result = stand && model->createText
                     ? model->createText(model, model->owner, data, dataLength, device)
                     : model->create(model, model->owner, json_object_get(document, "data"), device);
        if (result != 0) {
            wrintf("VirtualManager_JSON_Received: create > _Model->create failed: %i", result);
            // A device refused at creation must not come back at the next start.
            char path[1024];
            if (fresh && VirtualDevice_FilePath(device, path, sizeof path) >= 0)
                File_Remove(path);
            return -3;
        }
    }
    const char* name = js_getString(device->document, "name");
    device->name = name ? strdup_(name) : nullptr;  // without memory for it the device is found by id only
    // The model may have replaced the stand-in (a template import): then the document holds all.
    if (!stand || json_object_get(device->document, "data") != stand || !CloseWithData(device, data, dataLength))
        VirtualDevice_Close(device, true);
    return 0;
}

int VirtualDevice_Initialize(VirtualDevice* device, VirtualModel* model, json_t* document)
{
    return Setup(device, model, document, false);
}

static int InitializePtr(VirtualModel* model, json_t* document, VirtualDevice** device, bool loaded,
                         const char* data = nullptr, size_t dataLength = 0)
{
    return HeapRecord_InitializePtr(
        device, {.log = "VirtualDevice_InitializePtr failed with error code: %d\n", .undo = VirtualDevice_Dispose},
        Setup, model, document, loaded, data, dataLength);
}

int VirtualDevice_InitializePtr(VirtualModel* model, json_t* document, VirtualDevice** device)
{
    return InitializePtr(model, document, device, false);
}

int VirtualDevice_InitializePtrLoaded(VirtualModel* model, json_t* document, VirtualDevice** device)
{
    return InitializePtr(model, document, device, true);
}

int VirtualDevice_InitializePtrText(VirtualModel* model, json_t* document, const char* data, size_t length,
                                    VirtualDevice** device)
{
    return InitializePtr(model, document, device, true, data, length);
}

json_t* VirtualDevice_GetMember(VirtualDevice* device, const char* key)
{
    if (device->document)
        return json_incref(json_object_get(device->document, key));
    const size_t n = device->text ? strlen(device->text) : 0;
    JSONText_Span root, member;
    if (!device->text || JSONText_Root(device->text, n, &root) != 0 ||
        JSONText_Member(device->text, n, root, key, &member) != 0)
        return nullptr;
    return jansson_loadb(device->text + member.begin, member.end - member.begin, JSON_DECODE_ANY, nullptr);
}

int VirtualDevice_SetMember(VirtualDevice* device, const char* const* keys, int count, json_t* value)
{
    if (count < 1 || !value)
        return -1;
    if (device->document) {
        json_t* object = device->document;
        for (int i = 0; i < count - 1 && object; i++)
            object = json_object_get(object, keys[i]);
        return json_is_object(object) && json_object_set(object, keys[count - 1], value) == 0 ? 0 : -1;
    }
    if (!device->text)
        return -1;
    const size_t n = strlen(device->text);
    JSONText_Span span;
    bool found = JSONText_Root(device->text, n, &span) == 0;
    for (int i = 0; found && i < count; i++)
        found = JSONText_Member(device->text, n, span, keys[i], &span) == 0;
    if (!found) {
        // A member that is not there yet: through the parsed document.
        int opened = VirtualDevice_Open(device);
        int result = opened < 0 ? -1 : VirtualDevice_SetMember(device, keys, count, value);
        if (opened == 0)
            VirtualDevice_Close(device, result == 0);
        return result;
    }
    char* dumped = jansson_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
    char* text = dumped ? JSONText_Replace(device->text, n, span, dumped, strlen(dumped), nullptr) : nullptr;
    JSON_FreeText(dumped);
    if (!text)
        return -1;
    WAllocator_Free(device->text);
    device->text = text;
    return 0;
}

int VirtualDevice_LoadFile(VirtualDevice* device)
{
    char path[1024];
    if (VirtualDevice_FilePath(device, path, sizeof path) < 0)
        return 1;
    wrintf("VirtualDevice_LoadFile: %s", path);
    json_t* file = nullptr;
    if (int r = jansson_load_stored(path, &file); r != 0)
        return r < 0 ? -1 : 1;  // an unreadable file is kept aside first
    for (const char* key : {"connections", "values"})
        if (json_t* member = json_object_get(file, key))
            json_object_set(device->document, key, member);
    jansson_decref(file);
    return 0;
}

int VirtualDevice_SaveFile(VirtualDevice* device)
{
    int opened = VirtualDevice_Open(device);
    if (opened < 0)
        return -1;
    int result = SaveOpen(device);
    if (opened == 0)
        VirtualDevice_Close(device, true);
    return result;
}

// The write of SaveFile on the open document.
static int SaveOpen(VirtualDevice* device)
{
    json_t* connections = json_array();
    json_t* values = json_object_get(device->document, "values");
    if (!json_is_object(values)) {
        values = json_object();
        json_object_set_new(device->document, "values", values);
    }
    for (LinkedListNode* node = LinkedList_GetFirstNode(&device->points); node; node = node->next) {
        auto* point = (VirtualPoint*)node->item;
        if (point->direction == 0)
            json_object_set_new(values, point->name, json_string(ComValue_ToString(&point->received)));
        for (const char* slot : point->connections)
            if (slot)
                json_array_append_new(connections, json_sprintf("%s>%s", point->name, slot));
    }
    json_object_set_new(device->document, "connections", connections);
    char path[1024];
    int result = VirtualDevice_FilePath(device, path, sizeof path) < 0
                     ? -1
                     : jansson_dump_file(device->document, path, JSON_INDENT(1));
    uint64_t now = SystemMonotonicMS(nullptr);
    if (result != 0) {
        // A full disk lasts: one line, not one per attempt, and attempts ever further apart.
        FaultLog_Seen(&device->saveFault, "VirtualDevice_SaveFile(%s): jansson_dump_file: %i", path, result);
        device->saveRetryAt =
            now + FaultLog_RetryDelay(&device->saveFault, VIRTUALDEVICE_SAVE_RETRY_MS, VIRTUALDEVICE_SAVE_RETRY_MAX_MS);
        return -2;
    }
    FaultLog_End(&device->saveFault, "VirtualDevice_SaveFile(%s): saved again", path);
    for (LinkedListNode* node = LinkedList_GetFirstNode(&device->points); node; node = node->next)
        ((VirtualPoint*)node->item)->saveRequested = 0;
    device->lastSave = now;
    return 0;
}

static bool SaveRequested(const VirtualDevice* device)
{
    for (LinkedListNode* node = LinkedList_GetFirstNode(&device->points); node; node = node->next)
        if (((VirtualPoint*)node->item)->saveRequested)
            return true;
    return false;
}

int VirtualDevice_SaveIfRequested(VirtualDevice* device)
{
    return SaveRequested(device) ? VirtualDevice_SaveFile(device) : 1;
}

int VirtualDevice_Work(VirtualDevice* device, uint64_t now)
{
    if (now < device->due)
        return 0;              // nothing is due: a pass over a quiet device touches none of its points
    device->due = UINT64_MAX;  // a wake while the points work brings it back to 0
    uint64_t due = UINT64_MAX;
    for (LinkedListNode* node = LinkedList_GetFirstNode(&device->points); node; node = node->next) {
        VirtualPoint_Work((VirtualPoint*)node->item, now);
        due = std::min(due, VirtualPoint_NextDue((VirtualPoint*)node->item, now));
    }
    // A failed write waits (longer each time) instead of being tried on every pass.
    if (now >= device->lastSave + VIRTUALDEVICE_SAVE_MS && now >= device->saveRetryAt && SaveRequested(device))
        VirtualDevice_SaveFile(device);
    if (SaveRequested(device))
        due = std::min(due, std::max(device->lastSave + VIRTUALDEVICE_SAVE_MS, device->saveRetryAt));
    device->due = std::min(device->due, due);
    return 0;
}

int VirtualDevice_CreatePoint(VirtualDevice* device, json_t* description, VirtualPoint** point)
{
    const char* name = js_getString(description, "name");
    if (!name) {
        wrintf("VirtualDevice_CreatePoint: name not found in _Data\r\n");
        jansson_decref(description);
        return -1;
    }
    int opened = VirtualDevice_Open(device);
    const char* saved = nullptr;
    json_t* values = json_object_get(device->document, "values");
    if (values) {
        saved = js_getString(values, name);
        wrintf("VirtualDevice_CreatePoint: Found value for point %s: %s\r\n", name, saved ? saved : "NULL");
    } else {
        wrintf("VirtualDevice_CreatePoint: No values object found in device data\r\n");
    }
    VirtualPoint* p = nullptr;
    int result = VirtualPoint_InitializePtr(device, description, saved, &p);
    if (result == 0 && LinkedList_AddLast(&device->points, p) != 0) {
        VirtualPoint_DisposePtr(&p);
        result = -1;
    }
    if (result != 0) {
        if (result != -1)
            wrintf("VirtualPoint_InitializePtr failed with error code: %d\n", result);
        if (opened == 0)
            VirtualDevice_Close(device, false);
        return -2;
    }
    VirtualIndex_Add(&device->byName, p);
    VirtualDevice_ConnectPoints(device);
    if (opened == 0)
        VirtualDevice_Close(device, false);
    VirtualDevice_Wake(device);   // a new point reports in its first pass
    VirtualDevice_Offer(device);  // and its owner reads it once
    if (point)
        *point = p;
    return 0;
}

int VirtualDevice_ConnectPoints(VirtualDevice* device)
{
    int opened = VirtualDevice_Open(device);
    int made = 0;
    size_t index;
    json_t* entry;
    json_array_foreach(json_object_get(device->document, "connections"), index, entry)
    {
        const char* text = json_string_value(entry);
        const char* mark = text ? strchr(text, '>') : nullptr;
        VirtualPoint* point = nullptr;
        if (mark && VirtualDevice_GetPoint(device, text, &point) == 0 && VirtualPoint_Connect(point, mark + 1) == 0)
            made++;
    }
    wrintf("%s: %i new connections made", device->id.string, made);
    if (opened == 0)
        VirtualDevice_Close(device, false);
    return made;
}

int VirtualDevice_GetPoint(VirtualDevice* device, const char* name, VirtualPoint** point)
{
    const char* mark = strchr(name, '>');
    size_t length = mark ? (size_t)(mark - name) : strlen(name);
    if (device->byName.slots) {
        auto* p = (VirtualPoint*)VirtualIndex_Find(&device->byName, std::string_view(name, length));
        if (p && point)
            *point = p;
        return p ? 0 : 1;
    }
    for (LinkedListNode* node = LinkedList_GetFirstNode(&device->points); node; node = node->next) {
        auto* p = (VirtualPoint*)node->item;
        if (strlen(p->name) == length && memcmp(p->name, name, length) == 0) {
            if (point)
                *point = p;
            return 0;
        }
    }
    return 1;
}

int VirtualDevice_ConnectPoint(VirtualDevice* device, const char* pointName, const char* destination)
{
    wrintf("VirtualDevice_ConnectPoint: %s > %s", pointName, destination);
    VirtualPoint* point = nullptr;
    return VirtualDevice_GetPoint(device, pointName, &point) == 0 ? VirtualPoint_Connect(point, destination) : -1;
}

int VirtualDevice_DisconnectPoint(VirtualDevice* device, const char* pointName, const char* destination)
{
    wrintf("VirtualDevice_DisconnectPoint: %s > %s", pointName, destination);
    VirtualPoint* point = nullptr;
    return VirtualDevice_GetPoint(device, pointName, &point) == 0 ? VirtualPoint_Disconnect(point, destination) : -1;
}

int VirtualDevice_DestroyPoint(VirtualDevice* device, VirtualPoint** point)
{
    if (!point || !*point)
        return -1;
    // Written while every point is still there: a value or connection of the
    // last 10 s must not go with its point (a logic application at shutdown).
    VirtualDevice_SaveIfRequested(device);
    LinkedList_Remove(&device->points, *point);
    VirtualIndex_Remove(&device->byName, *point);
    for (LinkedListNode* node = LinkedList_GetFirstNode(&device->points); node; node = node->next)
        if (strcmp(((VirtualPoint*)node->item)->name, (*point)->name) == 0) {
            VirtualIndex_Add(&device->byName, node->item);  // the next oldest of that name
            break;
        }
    VirtualPoint_DisposePtr(point);
    return 0;
}

int VirtualDevice_TransmitPoint(VirtualDevice* device, VirtualPoint* point, const char* destination,
                                const ComValue* value)
{
    return VirtualManager_TransmitPoint(point, destination, value);
}

int VirtualDevice_PointUpdate(VirtualDevice* device, VirtualPoint* point, int zero, const ComValue* value)
{
    return VirtualManager_PointUpdate(point, zero, value);
}

int VirtualDevice_ReceivePoint(VirtualDevice* device, const char* destination, ComValue* value)
{
    return VirtualManager_ReceivePoint(destination, value);
}

json_t* VirtualDevice_GetData(VirtualDevice* device)
{
    if (device->document) {
        json_t* data = json_object_get(device->document, "data");
        return data ? json_deep_copy(data) : nullptr;
    }
    json_t* document = device->text ? jansson_loads(device->text, 0, nullptr) : nullptr;  // a fresh parse is the copy
    json_t* data = json_incref(json_object_get(document, "data"));
    jansson_decref(document);
    return data;
}

int VirtualDevice_SetData(VirtualDevice* device, json_t* data)
{
    char path[1024];
    int result =
        VirtualDevice_StagedPath(device, path, sizeof path) < 0 ? -1 : jansson_dump_file(data, path, JSON_INDENT(1));
    if (result != 0) {
        wrintf("jansson_dump_file: %i\r\n", result);
        return -1;
    }
    return 0;
}

static int CommitOpen(VirtualDevice* device, json_t* staged, const char* path);

int VirtualDevice_CommitData(VirtualDevice* device)
{
    const char* id = device->id.string;
    char path[1024];
    if (VirtualDevice_StagedPath(device, path, sizeof path) < 0 || !File_Exist(path)) {
        wrintf("VirtualDevice_CommitData: No save file found for device %s\n", id);
        return -1;
    }
    json_t* staged = jansson_load_file(path, 0, nullptr);
    if (!staged) {
        wrintf("VirtualDevice_CommitData: Failed to load save file for device %s\n", id);
        File_KeepBroken(path, "not JSON");  // out of the way of the next "set", but not lost
        return -2;
    }
    int result = CallDestroy(device);
    if (result != 0) {
        wrintf("VirtualDevice_CommitData: Model destroy function failed for device %s with error code: %d\n", id,
               result);
        jansson_decref(staged);
        return -3;
    }
    int opened = VirtualDevice_Open(device);
    result = CommitOpen(device, staged, path);
    if (opened == 0)
        VirtualDevice_Close(device, result == 0 || result == -5);
    return result;
}

// The commit's steps from the create hook on, on the open document; takes staged.
static int CommitOpen(VirtualDevice* device, json_t* staged, const char* path)
{
    const char* id = device->id.string;
    json_t* old = json_incref(json_object_get(device->document, "data"));
    int result = CallCreate(device, staged);
    if (result != 0) {
        wrintf("VirtualDevice_CommitData: Model create failed for device %s with error code: %d\n", id, result);
        wrintf("Restoring old data for device %s\n", id);
        if (old && (result = CallCreate(device, old)) != 0)
            wrintf("VirtualDevice_CommitData: Restore create also failed for device %s with error code: %d\n", id,
                   result);
        jansson_decref(old);
        jansson_decref(staged);
        return -4;
    }
    json_object_set_new(device->document, "data", staged);
    result = VirtualDevice_SaveFile(device);
    if (result != 0) {
        wrintf("VirtualDevice_CommitData: VirtualDevice_SaveFile failed with error code: %d\n", result);
        // The model tears down what it built from the new data before the old data is back.
        if ((result = CallDestroy(device)) != 0)
            wrintf("VirtualDevice_CommitData: Rollback destroy failed for device %s with error code: %d\n", id, result);
        if (old)
            json_object_set(device->document, "data", old);
        else
            json_object_del(device->document, "data");
        if (old && (result = CallCreate(device, old)) != 0)
            wrintf("VirtualDevice_CommitData: Rollback create failed for device %s with error code: %d\n", id, result);
        jansson_decref(old);
        return -5;
    }
    jansson_decref(old);
    File_Remove(path);
    return 0;
}

void VirtualDevice_Dispose(VirtualDevice* device)
{
    while (auto* point = (VirtualPoint*)LinkedList_RemoveFirst(&device->points))
        VirtualPoint_DisposePtr(&point);
    LinkedList_Dispose(&device->points);
    VirtualIndex_Dispose(&device->byName);
    jansson_decref(device->document);
    device->document = nullptr;
    WAllocator_Free(device->text);
    WAllocator_Free(device->name);
    device->text = device->name = nullptr;
}

void VirtualDevice_DisposePtr(VirtualDevice** device) { HeapRecord_DisposePtr(device, VirtualDevice_Dispose); }
