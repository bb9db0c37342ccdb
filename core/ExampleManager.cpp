#include "core/ExampleManager.h"

#include <cstdio>

#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"

ExampleManager* g_ExampleManager;

namespace {

// A file path built from a format; empty when it does not fit.
struct Path {
    char text[4096];
    template <typename... A>
    explicit Path(const char* format, A... args)
    {
        if (std::snprintf(text, sizeof text, format, args...) >= static_cast<int>(sizeof text))
            text[0] = 0;
    }
};

json_t* DefaultDocument() { return json_pack("{ s:i }", "version", 1); }

// The read, write and update of one document kept in *slot and stored at path.
int ReadDocument(const char* path, json_t** slot, json_t** out)
{
    if (out && *slot) {
        *out = *slot;
        return 0;
    }
    json_t* doc = nullptr;
    int loaded = jansson_load_stored(path, &doc);  // a broken file is kept aside first
    if (loaded < 0)
        return -1;
    if (loaded != 0) {
        doc = DefaultDocument();
        if (!doc || jansson_dump_file(doc, path, JSON_INDENT(1)) != 0) {
            json_decref(doc);
            return -1;
        }
    }
    json_decref(*slot);
    *slot = doc;
    if (out)
        *out = doc;
    return 0;
}

int WriteDocument(const char* path, json_t** slot, json_t* doc)
{
    if (doc) {
        json_incref(doc);  // before the old one goes: doc may be the same
        json_decref(*slot);
        *slot = doc;
    } else if (!*slot) {
        *slot = DefaultDocument();
    }
    if (!*slot)
        return -1;
    if (int code = jansson_dump_file(*slot, path, JSON_INDENT(1)); code != 0) {
        wrintf("jansson_dump_file: %i\r\n", code);
        return -2;
    }
    return 0;
}

int UpdateDocument(const char* path, json_t** slot, json_t* update)
{
    json_t* copy = *slot ? json_deep_copy(*slot) : DefaultDocument();
    if (!copy)
        return -1;
    int code = jansson_update(update, copy) == 0 ? WriteDocument(path, slot, copy) : -3;
    json_decref(copy);
    return code;
}

Path ConfigPath(const ExampleManager* manager) { return Path("%s/config.json", manager->folder); }
Path DataPath(const ExampleDevice* device) { return Path("%s/%s.json", device->manager->folder, device->id.string); }

// Calls f on every item of list; the next node is taken first, since f may
// remove the current one.
template <typename T, typename F>
void ForEach(const LinkedList& list, F f)
{
    for (LinkedListNode* node = list.head; node;) {
        LinkedListNode* next = node->next;
        f(static_cast<T*>(node->item));
        node = next;
    }
}

}  // namespace

int ExampleManager_InitializeGlobal()
{
    if (g_ExampleManager)
        return 1;
    if (int code = ExampleManager_InitializePtr("virtual", &g_ExampleManager); code != 0) {
        wrintf("ExampleManager_InitializeGlobal failed with error code: %d\n", code);
        return -1;
    }
    return 0;
}

void ExampleManager_DisposeGlobal() { ExampleManager_DisposePtr(&g_ExampleManager); }

int ExampleManager_Initialize(ExampleManager* manager, const char* folder)
{
    *manager = ExampleManager{};
    LinkedList_Initialize(&manager->devices);
    manager->folder = strdup_(folder);
    if (!manager->folder)
        return -1;
    if (Folder_Create(folder) < 0) {
        WAllocator_Free(manager->folder);
        manager->folder = nullptr;
        return -2;
    }
    if (int code = ExampleManager_ReadConfig(manager, nullptr); code != 0) {
        wrintf("ExampleManager_ReadConfig failed with error code: %d\n", code);
        ExampleManager_Dispose(manager);
        return -3;
    }
    return 0;
}

int ExampleManager_InitializePtr(const char* folder, ExampleManager** manager)
{
    return HeapRecord_InitializePtr(
        manager, {.zeroed = true, .log = "ExampleManager_InitializePtr failed with error code: %d\n"},
        ExampleManager_Initialize, folder);
}

int ExampleManager_ReadConfig(ExampleManager* manager, json_t** out)
{
    return ReadDocument(ConfigPath(manager).text, &manager->configuration, out);
}

int ExampleManager_WriteConfig(ExampleManager* manager, json_t* doc)
{
    return WriteDocument(ConfigPath(manager).text, &manager->configuration, doc);
}

int ExampleManager_UpdateConfig(ExampleManager* manager, json_t* update)
{
    return UpdateDocument(ConfigPath(manager).text, &manager->configuration, update);
}

int ExampleManager_RegisterDevice(ExampleManager* manager, ExampleDevice* device)
{
    return LinkedList_AddLast(&manager->devices, device) == 0 ? 0 : -1;
}

int ExampleManager_UnregisterDevice(ExampleManager* manager, ExampleDevice* device)
{
    return LinkedList_Remove(&manager->devices, device) ? 0 : 1;
}

int ExampleManager_Work(ExampleManager* manager, uint64_t now_ms)
{
    ForEach<ExampleDevice>(manager->devices, [&](ExampleDevice* d) { ExampleDevice_Work(d, now_ms); });
    return 0;
}

void ExampleManager_Dispose(ExampleManager* manager)
{
    WAllocator_Free(manager->folder);
    manager->folder = nullptr;
    ForEach<ExampleDevice>(manager->devices, ExampleDevice_Unregister);
    LinkedList_Dispose(&manager->devices);
    json_decref(manager->configuration);
    manager->configuration = nullptr;
}

void ExampleManager_DisposePtr(ExampleManager** manager) { HeapRecord_DisposePtr(manager, ExampleManager_Dispose); }

int ExampleDevice_Initialize(ExampleDevice* device, const char* uuid_text, const char* name)
{
    *device = ExampleDevice{};
    LinkedList_Initialize(&device->points);
    if (!uuid_text || uuid_Parse(&device->id, uuid_text) != 0)
        return -1;
    device->name = strdup_(name);
    if (!device->name)
        return -2;
    return 0;  // the data is read once a manager gives the device its folder
}

int ExampleDevice_InitializePtr(const char* uuid_text, const char* name, ExampleDevice** device)
{
    return HeapRecord_InitializePtr(device,
                                    {.zeroed = true,
                                     .log = "ExampleDevice_InitializePtr failed with error code: %d\n",
                                     .undo = ExampleDevice_Dispose},
                                    ExampleDevice_Initialize, uuid_text, name);
}

int ExampleDevice_Register(ExampleDevice* device, ExampleManager* manager)
{
    if (int code = ExampleManager_RegisterDevice(manager, device); code != 0) {
        wrintf("ExampleDevice_RegisterDevice failed with error code: %d\n", code);
        return -1;
    }
    if (device->manager)
        ExampleManager_UnregisterDevice(device->manager, device);
    device->manager = manager;
    if (device->data)
        return 0;
    if (int code = ExampleDevice_ReadData(device, nullptr); code != 0) {
        wrintf("ExampleDevice_ReadData failed with error code: %d\n", code);
        return -2;
    }
    return 0;
}

int ExampleDevice_Unregister(ExampleDevice* device)
{
    if (!device->manager)
        return 1;
    const int code = ExampleManager_UnregisterDevice(device->manager, device);
    device->manager = nullptr;
    return code;
}

int ExampleDevice_RegisterPoint(ExampleDevice* device, ExamplePoint* point)
{
    return LinkedList_AddLast(&device->points, point) == 0 ? 0 : -1;
}

int ExampleDevice_UnregisterPoint(ExampleDevice* device, ExamplePoint* point)
{
    return LinkedList_Remove(&device->points, point) ? 0 : 1;
}

int ExampleDevice_ReadData(ExampleDevice* device, json_t** out)
{
    return device->manager ? ReadDocument(DataPath(device).text, &device->data, out) : 1;
}

int ExampleDevice_WriteData(ExampleDevice* device, json_t* doc)
{
    return device->manager ? WriteDocument(DataPath(device).text, &device->data, doc) : -4;
}

int ExampleDevice_UpdateData(ExampleDevice* device, json_t* update)
{
    return device->manager ? UpdateDocument(DataPath(device).text, &device->data, update) : -4;
}

int ExampleDevice_Work(ExampleDevice* device, uint64_t now_ms)
{
    ForEach<ExamplePoint>(device->points, [&](ExamplePoint* p) { ExamplePoint_Work(p, now_ms); });
    return 0;
}

void ExampleDevice_Dispose(ExampleDevice* device)
{
    ExampleDevice_Unregister(device);
    ForEach<ExamplePoint>(device->points, ExamplePoint_Unregister);
    LinkedList_Dispose(&device->points);
    json_decref(device->data);
    device->data = nullptr;
    WAllocator_Free(device->name);
    device->name = nullptr;
}

void ExampleDevice_DisposePtr(ExampleDevice** device) { HeapRecord_DisposePtr(device, ExampleDevice_Dispose); }

int ExamplePoint_Initialize(ExamplePoint* point, json_t* settings)
{
    *point = ExamplePoint{nullptr, json_incref(settings)};
    return 0;
}

int ExamplePoint_InitializePtr(json_t* settings, ExamplePoint** point)
{
    return HeapRecord_InitializePtr(point,
                                    {.zeroed = true, .log = "ExamplePoint_InitializePtr failed with error code: %d\n"},
                                    ExamplePoint_Initialize, settings);
}

int ExamplePoint_Register(ExamplePoint* point, ExampleDevice* device)
{
    if (int code = ExampleDevice_RegisterPoint(device, point); code != 0) {
        wrintf("ExamplePoint_RegisterDevice failed with error code: %d\n", code);
        return -1;
    }
    if (point->device)
        ExampleDevice_UnregisterPoint(point->device, point);
    point->device = device;
    return 0;
}

int ExamplePoint_Unregister(ExamplePoint* point)
{
    if (!point->device)
        return 1;
    const int code = ExampleDevice_UnregisterPoint(point->device, point);
    point->device = nullptr;
    return code;
}

int ExamplePoint_Work(ExamplePoint* point, uint64_t now_ms) { return 0; }

void ExamplePoint_Dispose(ExamplePoint* point)
{
    ExamplePoint_Unregister(point);
    json_decref(point->settings);
    point->settings = nullptr;
}

void ExamplePoint_DisposePtr(ExamplePoint** point) { HeapRecord_DisposePtr(point, ExamplePoint_Dispose); }
