/*
 * Keeps the registry of models and devices, loads devices from their files, carries values between
 * points and answers the front end's JSON commands. All state hangs off the one object in
 * g_VirtualManager, so VirtualManager_Initialize has to run first. Registering a model schedules a
 * later load of its files; loaded, integration-made and front-end devices all come in through
 * CreateDevice, which enters them in a list (order, names) and an index (ids). Destinations of the
 * form "<uuid>.<point>" are turned into a device and a point by Resolve. VirtualManager_Work runs
 * as a task that sleeps until the earliest due time of the devices or the heartbeat.
 */
#include "devices/VirtualManager.h"

#include <algorithm>
#include <cstring>

#include "Libs/CString.h"
#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/JSON/JSONText.h"
#include "Libs/Path.h"
#include "Libs/SystemTime.h"
#include "Libs/UUID.h"
#include "Libs/WAllocator.h"
#include "com/CloudClient.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "core/App.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualIndex.h"
#include "devices/VirtualPoint.h"

// NULL until Initialize has its memory, index and folder, and again after Dispose. Unlist and
// ForEachDevice use it without a check, so their callers must have made sure that it is set.
VirtualManager* g_VirtualManager = nullptr;

// Calls f on the items of a list in order. f may remove and free the item it is given, but not the
// one after it, because that node is already remembered as the next step.
template <class T, class F>
static void ForEach(LinkedList* list, F&& f)
{
    for (LinkedListNode* node = LinkedList_GetFirstNode(list); node;) {
        LinkedListNode* next = node->next;  // f may remove the item
        f((T*)node->item);
        node = next;
    }
}

static void ManagerTask(StateMachineTask* task, uint64_t now) { VirtualManager_Work(task, now); }

// Value reports leave as unacknowledged JSON messages on the manager's session.
static int SessionSend(void* user, const char* method, json_t* body)
{
    // The body is handed over with a reference of its own, since VirtualManager_PointUpdate drops
    // the one it holds as soon as this returns. A message is destroyed here only when sending it
    // failed.
    auto* session = (vOduSession*)user;
    ComMessage* message = nullptr;
    int result =
        vOduSession_CreateJSONMessage(session, nullptr, ComMessage_Type_UnAck, method, json_incref(body), &message);
    if (result != 0)
        return result;
    result = vOduSession_SendMessage(session, message, 0, 1, nullptr, nullptr);
    if (result != 0)
        vOduSession_DestroyMessage(session, message);
    return result;
}

// Returns 0, or 1 when the manager exists already. Up to the assignment of g_VirtualManager a
// failure undoes everything: -1 no memory, -3 no index or folder text, -4 no folder. After it the
// manager stays in use whatever is returned: -2 means no JSON session, and -1 then means only the
// cloud session is absent.
int VirtualManager_Initialize()
{
    if (g_VirtualManager)
        return 1;
    auto* m = (VirtualManager*)WAllocator_Alloc(sizeof(VirtualManager));
    if (!m)
        return -1;
    // The zeros are meaningful: heartbeat 0 says that nobody is watching, and due 0 makes the
    // first pass of the task go through the devices.
    memset(m, 0, sizeof(*m));
    LinkedList_Initialize(&m->models);
    LinkedList_Initialize(&m->devices);
    // The folder text is copied only when the index could be made. If the index failed, folder is
    // still NULL from the memset, so this branch has no folder text to free in either case.
    if (VirtualIndex_Initialize(
            &m->byId, [](const void* d) -> const char* { return ((const VirtualDevice*)d)->id.string; }) != 0 ||
        !(m->folder = strdup_(VIRTUALMANAGER_FOLDER))) {
        VirtualIndex_Dispose(&m->byId);
        WAllocator_Free(m);
        return -3;
    }
    if (Folder_Create(m->folder) < 0) {
        wrintf("Failed to create folder: %s\n", m->folder);
        VirtualIndex_Dispose(&m->byId);
        WAllocator_Free(m->folder);
        WAllocator_Free(m);
        return -4;
    }
    // Has to come before the calls below: VirtualManager_RegisterModel and
    // VirtualManager_SetSender do nothing while the global is NULL.
    g_VirtualManager = m;
    VirtualManager_RegisterModel(nullptr, "process", "process", "Process controller");
    m->task = StateMachineWorker_CreateTask(m, ManagerTask, "VirtualManager", "");
    // The JSON session hangs off "Core"; without it the points, devices and
    // files still work and only the front end's traffic is missing.
    ComValue channel;
    ComValue_Clear(&channel);
    ComValue_Parse("STRING(VirtualDevice)", &channel);
    int spawned = VornCore_SpawnSession(&channel, VIRTUALMANAGER_SESSION_UUID, &m->session);
    if (spawned != 0) {
        m->session = nullptr;
        return -2;
    }
    // From here front-end messages arrive in VirtualManager_JSON_Received and value reports leave
    // through SessionSend. Without a session neither is set up, and VirtualManager_PointUpdate
    // answers -1.
    App_SetSessionHandler(m->session, nullptr, VirtualManager_JSON_Received);
    VirtualManager_SetSender(SessionSend, m->session);
    // The device session on the cloud connection's device, which nothing answers on.
    vOduDevice* cloud = m->session->parent ? m->session->parent->device : nullptr;
    ComValue function, zero;
    ComValue_Clear(&function);
    ComValue_Clear(&zero);
    ComValue_Parse("STRING(VirtualDevice)", &function);
    ComValue_Parse("UI8(0)", &zero);
    if (!cloud || vOduDevice_CreateSession(cloud, VIRTUALMANAGER_CLOUD_SESSION_UUID, &function, &zero, nullptr,
                                           &m->cloudSession) != 0) {
        m->cloudSession = nullptr;
        return -1;
    }
    return 0;
}

// Also used for a half-made model whose texts could not all be copied. The scheduled load is keyed
// by the model pointer and goes first, otherwise LoadLater could run on freed memory.
static void FreeModel(VirtualModel* model)
{
    Scheduler_Remove(model);
    WAllocator_Free(model->category);
    WAllocator_Free(model->key);
    WAllocator_Free(model->description);
    WAllocator_Free(model);
}

// Takes a device out of the manager's list and index.
static void Unlist(VirtualDevice* device)
{
    // Must run while the device is intact: the index reads the id from the record itself to find
    // its slot. The model's counter goes down here and up in CreateDevice, so a device has to pass
    // through both exactly once.
    VirtualIndex_Remove(&g_VirtualManager->byId, device);
    LinkedList_Remove(&g_VirtualManager->devices, device);
    if (device->model && device->model->devices)
        device->model->devices--;
}

// Takes a device out of memory: its pending save is written first.
static void ReleaseDevice(VirtualDevice* device)
{
    // The save needs the device's document and its model's key for the file name, so it comes
    // before anything is taken apart. The file itself stays on disk, and a later load brings the
    // device back.
    VirtualDevice_SaveIfRequested(device);
    Unlist(device);
    VirtualDevice_DisposePtr(&device);
}

// Does nothing without a manager. Devices go before models because writing and unlisting a device
// still use its model, and the global is cleared last because Unlist works through it.
void VirtualManager_Dispose()
{
    VirtualManager* m = g_VirtualManager;
    if (!m)
        return;
    ForEach<VirtualDevice>(&m->devices, ReleaseDevice);
    ForEach<VirtualModel>(&m->models, FreeModel);
    LinkedList_Dispose(&m->devices);
    LinkedList_Dispose(&m->models);
    if (m->task)
        StateMachineWorker_DeleteTask(m->task);
    VornCore_ReleaseSession(&m->session);
    if (m->cloudSession && m->cloudSession->device)
        vOduDevice_DestroySession(m->cloudSession->device, m->cloudSession);
    m->cloudSession = nullptr;
    VirtualIndex_Dispose(&m->byId);
    WAllocator_Free(m->folder);
    WAllocator_Free(m);
    g_VirtualManager = nullptr;
}

// True from the first heartbeat command until VirtualManager_Work finds the last one too old and
// sets it back to 0.
bool VirtualManager_Watching() { return g_VirtualManager && g_VirtualManager->heartbeat != 0; }

// Replaces the way value reports leave; user is handed back to send unchanged with each report.
// Ignored before Initialize.
void VirtualManager_SetSender(VirtualManager_Sender send, void* user)
{
    if (!g_VirtualManager)
        return;
    g_VirtualManager->send = send;
    g_VirtualManager->sendUser = user;
}

// The scheduler's callback for one model, with the model itself as user. The number of loaded
// devices is dropped.
static void LoadLater(void* user, uint64_t now_ms, uint64_t wall_ms, uint64_t next_due)
{
    VirtualManager_LoadDevices((VirtualModel*)user);
}

// Copies the three texts and keeps owner as it is, to be passed to the model's hooks. Returns NULL
// without a manager or memory. Keys are not compared with those already registered: with two equal
// ones, VirtualManager_GetModel finds the older.
VirtualModel* VirtualManager_RegisterModel(void* owner, const char* category, const char* key, const char* description)
{
    if (!g_VirtualManager)
        return nullptr;
    auto* model = (VirtualModel*)WAllocator_Alloc(sizeof(VirtualModel));
    if (!model)
        return nullptr;
    *model = {owner, strdup_(category), strdup_(key), strdup_(description), nullptr, nullptr, nullptr};
    if (!model->category || !model->key || !model->description ||
        LinkedList_AddLast(&g_VirtualManager->models, model) != 0) {
        FreeModel(model);
        return nullptr;
    }
    // The load is put off so that the caller first gets the model back and can set its hooks. A
    // file read while the model has no create hook would be turned down with -4 by
    // VirtualManager_LoadDevice.
    Scheduler_New(model, LoadLater, VIRTUALMANAGER_LOAD_DELAY_MS, 0);
    return model;
}

VirtualModel* VirtualManager_GetModel(const char* key)
{
    if (!g_VirtualManager || !key)
        return nullptr;
    for (LinkedListNode* node = LinkedList_GetFirstNode(&g_VirtualManager->models); node; node = node->next)
        if (strcmp(((VirtualModel*)node->item)->key, key) == 0)
            return (VirtualModel*)node->item;
    return nullptr;
}

// Writes and frees the model's devices first, since each points to the model. Their files stay and
// the model's destroy hook is not called, so registering the same key again loads them anew.
void VirtualManager_UnregisterModel(VirtualModel* model)
{
    if (!g_VirtualManager || !model)
        return;
    ForEach<VirtualDevice>(&g_VirtualManager->devices, [&](VirtualDevice* device) {
        if (device->model == model)
            ReleaseDevice(device);
    });
    LinkedList_Remove(&g_VirtualManager->models, model);
    FreeModel(model);
}

// Returns how many files became new devices; 0 also when the folder cannot be opened. A device
// that is already in memory is not counted, because CreateDevice reports it as existing and
// VirtualManager_LoadDevice turns that into -2.
int VirtualManager_LoadDevices(VirtualModel* model)
{
    if (!g_VirtualManager || !model)
        return 0;
    int loaded = 0;
    tinydir_dir dir;
    if (tinydir_open(&dir, g_VirtualManager->folder) != 0)
        return 0;
    for (; dir.has_next; tinydir_next(&dir)) {
        tinydir_file file;
        // The extension must equal the model's key exactly. That picks out this model's files from
        // the shared folder and passes over staged "<id>.save" files, whose extension is another
        // one.
        if (tinydir_readfile(&dir, &file) != 0 || file.is_dir || strlen(file.name) <= 7 ||
            strcmp(file.extension, model->key) != 0)
            continue;
        wrintf("Found file: %s\n", file.name);
        uuid id;
        if (uuid_Parse_(&id, file.name, (int)strlen(file.name)) != 36)
            continue;
        // The path is rebuilt from the parsed id and not from the file name, so id.string has to
        // be brought up to date before it is used.
        uuid_Update(&id);
        int result = VirtualManager_LoadDevice(model, id.string);
        if (result != 0)
            wrintf("VirtualManager_LoadDevices(%s): %i\n", file.path, result);
        else
            loaded++;
    }
    tinydir_close(&dir);
    return loaded;
}

// The file's "data" as text, for a model that reads it so; NULL otherwise.
struct DataText {
    // Borrowed from the buffer in LoadDeviceText, not owned. A NULL text is how CreateDevice tells
    // that the data was not passed this way.
    const char* text;
    size_t length;
};

static int CreateDevice(const char* key, json_t* document, VirtualDevice** device, bool hold, bool loaded = false,
                        DataText data = {});

// A model with createText: the file is read once as text and only what lies
// around its "data" object is parsed here. 1: not such a file (no "data"
// object), to be read the ordinary way with its messages.
static int LoadDeviceText(VirtualModel* model, const char* path)
{
    // Besides 1 it returns 0 for a new device and -2 for a failure. A device that exists already
    // also becomes -2, so CreateDevice's own 1 cannot be mistaken for the request to read the file
    // the ordinary way.
    FILE* file = nullptr;
    if (!File_Exist(path) || File_Open(&file, path, "rb") != 0)
        return 1;
    const int size = File_GetSize(file);
    // One byte more than the file, for the terminator set below. A negative size leaves text NULL,
    // which falls through to the answer 1.
    char* text = size >= 0 ? (char*)WAllocator_Alloc(uint32_t(size) + 1) : nullptr;
    if (text && (fread(text, 1, size_t(size), file) != size_t(size) || memchr(text, 0, size_t(size)))) {
        WAllocator_Free(text);  // short, or not text: the ordinary reading says so
        text = nullptr;
    }
    File_Close(file);
    if (text)
        text[size] = '\0';
    const size_t length = text ? JSONText_Compact(text, size_t(size)) : 0;
    JSONText_Span root, data;
    json_t* shell = nullptr;  // the document with "data" as an empty object
    if (text && JSONText_Root(text, length, &root) == 0 && text[root.begin] == '{' &&
        JSONText_Member(text, length, root, "data", &data) == 0 && text[data.begin] == '{') {
        // For example {"id":"x","data":{"a":1},"name":"Pump"} gives rest
        // {"id":"x","data":{},"name":"Pump"}, which is all that gets parsed. The span of data
        // still marks {"a":1} in text, and that part goes to CreateDevice as it stands.
        size_t n = 0;
        char* rest = JSONText_Replace(text, length, data, "{}", 2, &n);
        shell = rest ? jansson_loadb(rest, n, 0, nullptr) : nullptr;
        WAllocator_Free(rest);
    }
    if (!json_is_object(shell)) {
        jansson_decref(shell);
        WAllocator_Free(text);
        return 1;
    }
    wrintf("Loading JSON file: %s\n", Folder_GetFullPath(path));
    VirtualDevice* device = nullptr;
    // The last argument points into text, so text can be freed only after this call. The shell can
    // be released then too, as the device takes its own reference.
    int created = CreateDevice(model->key, shell, &device, false, true, {text + data.begin, data.end - data.begin});
    if (created != 0)
        wrintf("VirtualManager_LoadDevice: VirtualManager_CreateDevice(%s) failed with error code: %d\n", path,
               created);
    jansson_decref(shell);
    WAllocator_Free(text);
    return created != 0 ? -2 : 0;
}

// Returns 0, -1 no readable JSON object, -2 the device was not made or exists already, -4 the
// model has no create hook, -5 "data" is no object. idText becomes part of the path unchanged.
int VirtualManager_LoadDevice(VirtualModel* model, const char* idText)
{
    char path[1024];
    snprintf(path, sizeof path, "%s/%s.%s", g_VirtualManager->folder, idText, model->key);
    // Any result but 1 is final. With 1 the file is opened again below, which gives the precise
    // message and code for what is wrong with it.
    if (model->createText && model->create)
        if (int result = LoadDeviceText(model, path); result != 1)
            return result;
    json_t* document = File_Exist(path) ? jansson_load_file(path, 0, nullptr) : nullptr;
    if (!json_is_object(document)) {
        wrintf("Failed to load virtual device data from file: %s\n", path);
        jansson_decref(document);
        return -1;
    }
    int result = 0;
    if (!model->create) {
        wrintf("Virtual %s/%s create function not implemented!", idText, model->key);
        result = -4;
    } else if (!json_is_object(json_object_get(document, "data"))) {
        wrintf("Data object missing in device file: %s\n", path);
        result = -5;
    } else {
        // The device pointer is not used afterwards: the manager's list owns the new device. It is
        // made with hold false, so the front end may delete it until an integration claims it
        // through VirtualManager_CreateDevice.
        VirtualDevice* device = nullptr;
        int created = CreateDevice(model->key, document, &device, false, true);  // the file is read once
        if (created != 0) {
            wrintf("VirtualManager_LoadDevice: VirtualManager_CreateDevice(%s) failed with error code: %d\n", path,
                   created);
            result = -2;
        }
    }
    jansson_decref(document);
    return result;
}

// Walks the list in creation order, so the oldest match wins. Its cost grows with the number of
// devices, which is why ids are looked up in the index instead. NULL for a NULL text or no
// manager.
static VirtualDevice* FindDevice(bool (*match)(const VirtualDevice*, const char*), const char* text)
{
    if (!g_VirtualManager || !text)
        return nullptr;
    for (LinkedListNode* node = LinkedList_GetFirstNode(&g_VirtualManager->devices); node; node = node->next)
        if (match((VirtualDevice*)node->item, text))
            return (VirtualDevice*)node->item;
    return nullptr;
}

// A device without a name matches nothing, not even an empty text.
static bool ByName(const VirtualDevice* device, const char* name)
{
    const char* own = VirtualDevice_Name(device);
    return own && strcmp(own, name) == 0;
}

static bool BeginsWithUUID(const char* text)
{
    uuid id;
    return uuid_Parse_(&id, text, (int)strlen(text)) == 36;
}

// Returns 0 for a new device, 1 for one already there, -1 unknown model, -2 neither id nor name,
// -3 set-up or memory. *device is set for 0 and 1 only. The document is changed on the way
// ("type", perhaps "id"), and the caller keeps its own reference to it.
static int CreateDevice(const char* key, json_t* document, VirtualDevice** device, bool hold, bool loaded,
                        DataText data)
{
    VirtualModel* model = VirtualManager_GetModel(key);
    if (!model)
        return -1;
    // Whatever type the document brought along is replaced by the model's category, so a file or
    // request cannot carry a type that differs from its model.
    json_object_set_new(document, "type", json_string(model->category));
    const char* id = jansson_readString(document, "id");
    VirtualDevice* found = nullptr;
    if (!BeginsWithUUID(id)) {
        uuid fresh;
        uuid_Generate(&fresh);
        // Without an id the name decides whether the device exists. A second request named "Pump"
        // with no id therefore finds the first device and makes none, although the document has
        // received a fresh id by then.
        json_object_set_new(document, "id", json_string(fresh.string));
        const char* name = js_getString(document, "name");
        if (!name || !*name) {
            wrintf("VirtualManager_CreateDevice: Device name is empty or not set.\n");
            return -2;
        }
        found = FindDevice(ByName, name);
    } else {
        // With an id the name plays no part: two devices may share a name, and one may have none.
        // Only the first 36 characters are parsed, and the updated text is the form used as key in
        // the index.
        uuid parsed;
        uuid_Parse_(&parsed, id, 36);
        uuid_Update(&parsed);
        found = (VirtualDevice*)VirtualIndex_Find(&g_VirtualManager->byId, parsed.string);
    }
    if (found) {
        // A claim is only ever added here. When an integration asks for a device that was loaded
        // from its file, the device becomes held and DeleteCommand refuses it from then on; a
        // later call with hold false does not undo that.
        found->held |= hold ? 1 : 0;
        if (device)
            *device = found;
        return 1;
    }
    VirtualDevice* made = nullptr;
    int result = data.text ? VirtualDevice_InitializePtrText(model, document, data.text, data.length, &made)
                 : loaded  ? VirtualDevice_InitializePtrLoaded(model, document, &made)
                           : VirtualDevice_InitializePtr(model, document, &made);
    if (result != 0) {
        wrintf("VirtualDevice_InitializePtr failed with error code: %d\n", result);
        return -3;
    }
    // The list is the owner, so a device that cannot enter it is freed at once. The index entry
    // and the counter follow only after that succeeded and need no undoing.
    if (LinkedList_AddLast(&g_VirtualManager->devices, made) != 0) {
        VirtualDevice_DisposePtr(&made);
        return -3;
    }
    VirtualIndex_Add(&g_VirtualManager->byId, made);
    model->devices++;
    made->held = hold ? 1 : 0;
    const char* name = VirtualDevice_Name(made);
    wrintf("Virtual device added: %s (%s)\n", name ? name : "No name!", made->id.string);
    if (device)
        *device = made;
    return 0;
}

// The entry for integrations: the device is held, whether made now or found. The answer 1 for an
// existing device is a normal outcome, with *device set to it.
int VirtualManager_CreateDevice(const char* key, json_t* document, VirtualDevice** device)
{
    return g_VirtualManager ? CreateDevice(key, document, device, true) : -1;
}

// Compares the text byte for byte with the stored id and does not parse it. A caller with an id in
// another form has to run it through uuid_Parse_ and uuid_Update first, as PointCommand does.
// *device is left alone when nothing is found, and may be NULL to ask only whether the device
// exists.
int VirtualManager_GetDeviceByID(const char* idText, VirtualDevice** device)
{
    VirtualDevice* found =
        g_VirtualManager && idText ? (VirtualDevice*)VirtualIndex_Find(&g_VirtualManager->byId, idText) : nullptr;
    if (found && device)
        *device = found;
    return found ? 0 : 1;
}

int VirtualManager_GetDeviceByName(const char* name, VirtualDevice** device)
{
    VirtualDevice* found = FindDevice(ByName, name);
    if (found && device)
        *device = found;
    return found ? 0 : 1;
}

// Takes the device out of memory after its pending save and clears the caller's pointer. It
// neither looks at held nor calls the model's destroy hook, and the file stays; DeleteCommand is
// the path that removes files.
int VirtualManager_DestroyDevice(VirtualDevice** device)
{
    if (!device || !*device || !g_VirtualManager)
        return -1;
    ReleaseDevice(*device);
    *device = nullptr;
    return 0;
}

// Splits at the first full stop, so "<uuid>.a.b" names the point "a.b". *name points into text and
// lives no longer than it; it may be empty. Returns 0, -1 to -3 for a NULL argument, -4 no full
// stop, -5 no UUID in front.
int VirtualManager_ParseDestination(const char* text, uuid* id, const char** name)
{
    if (!text)
        return -1;
    if (!id)
        return -2;
    if (!name)
        return -3;
    const char* stop = strchr(text, '.');
    if (!stop)
        return -4;
    if (uuid_Parse_(id, text, (int)strlen(text)) != 36)
        return -5;
    uuid_Update(id);
    *name = stop + 1;
    return 0;
}

// The device and point a destination names: 0, or the parse code, -3 no device, -2 no point.
// True when text starts with a UUID in canonical lower-case form followed by a full stop.
static bool CanonicalPrefix(const char* text)
{
    // Reads up to 37 characters, so the caller must know that the text is that long. The dashes
    // sit at 8, 13, 18 and 23; a capital "A" fails the test and sends the text to the parser.
    for (int i = 0; i < 36; i++) {
        char c = text[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return text[36] == '.';
}

// Shared by the three point functions below, which each turn its codes into their own. *parse is
// nonzero only together with -1. Without a manager the index is NULL, the search finds nothing and
// the result is -3.
static int Resolve(const char* destination, VirtualDevice** device, VirtualPoint** point, int* parse)
{
    const VirtualIndex* byId = g_VirtualManager ? &g_VirtualManager->byId : nullptr;
    const char* name = nullptr;
    *parse = 0;
    if (destination && strnlen(destination, 37) == 37 && CanonicalPrefix(destination)) {
        // The usual form needs no parsing: its first 36 characters are the device's key.
        *device = (VirtualDevice*)VirtualIndex_Find(byId, std::string_view(destination, 36));
        // 36 characters of id and the full stop lie before the name. The text "<uuid>." passes as
        // well and gives an empty name, which is then looked up like another.
        name = destination + 37;
    } else {
        uuid id;
        *parse = VirtualManager_ParseDestination(destination, &id, &name);
        if (*parse != 0)
            return -1;
        *device = (VirtualDevice*)VirtualIndex_Find(byId, id.string);
    }
    if (!*device)
        return -3;
    return VirtualDevice_GetPoint(*device, name, point) == 0 ? 0 : -2;
}

// Returns the codes of Resolve as they are. A missing device (-3) is not logged, unlike a bad
// destination or a missing point.
int VirtualManager_GetPoint(const char* destination, VirtualPoint** point)
{
    VirtualDevice* device = nullptr;
    int parse = 0, result = Resolve(destination, &device, point, &parse);
    if (result == -1)
        wrintf("VirtualManager_GetPoint: VirtualManager_ParseDestination failed with error code: %d", parse);
    else if (result == -2)
        wrintf("VirtualManager_GetPoint(%s): VirtualDevice_GetPoint failed with error code %i",
               strchr(destination, '.') + 1, 1);
    return result;
}

// Hands a value to the point that destination names. A NULL destination counts as done. The codes
// differ from those of Resolve: its -3 for a missing device becomes -4, because -3 here says that
// the point could not take the value.
int VirtualManager_TransmitPoint(VirtualPoint* point, const char* destination, const ComValue* value)
{
    if (!destination)
        return 0;
    VirtualDevice* device = nullptr;
    VirtualPoint* target = nullptr;
    int parse = 0, result = Resolve(destination, &device, &target, &parse);
    if (result == -1) {
        wrintf("VirtualManager_TransmitPoint: VirtualManager_ParseDestination failed with error code: %d", parse);
        return -1;
    }
    if (result == -3)
        return -4;
    if (result == -2) {
        wrintf("VirtualManager_GetPoint(%s): VirtualDevice_GetPoint failed with error code %i",
               strchr(destination, '.') + 1, 1);
        return -2;
    }
    // Only negative results are failures. A positive one, such as 1 for a value equal to the
    // present one, is reported as 0.
    result = VirtualPoint_ReceivedValue(target, value);
    if (result < 0) {
        wrintf("VirtualManager_TransmitPoint: VirtualPoint_ReceivedValue failed with error code: %i", result);
        return -3;
    }
    return 0;
}

// Reads the present value of the point that destination names. Returns 0, 1 no such device, -1 no
// value pointer or a bad destination, -2 no such point; *value is written only with 0.
int VirtualManager_ReceivePoint(const char* destination, ComValue* value)
{
    if (!value)
        return -1;
    VirtualDevice* device = nullptr;
    VirtualPoint* point = nullptr;
    int parse = 0, result = Resolve(destination, &device, &point, &parse);
    if (result == -1) {
        wrintf("VirtualManager_ReceivePoint: VirtualManager_ParseDestination failed with error code: %d", parse);
        return -1;
    }
    if (result == -3)
        return 1;
    if (result == -2) {
        wrintf("VirtualManager_ReceivePoint: VirtualDevice_GetPoint failed");
        return -2;
    }
    *value = point->value;
    return 0;
}

// Reports a point's value to the front end as "value" with its source and the value as text.
// Returns the sender's result, or -1 without manager, sender, point or value. zero is not used.
int VirtualManager_PointUpdate(VirtualPoint* point, int zero, const ComValue* value)
{
    VirtualManager* m = g_VirtualManager;
    if (!m || !m->send || !point || !value)
        return -1;
    char src[128];
    // An id takes 36 characters and the full stop one, which leaves 89 for the point's name. A
    // longer name is cut by snprintf and the terminator below, not refused.
    snprintf(src, sizeof src, "%s.%s", point->device ? point->device->id.string : "", point->name);
    src[126] = '\0';  // the front end takes at most 126 characters
    json_t* body = json_object();
    json_object_set_new(body, "src", json_string(src));
    json_object_set_new(body, "value", json_string(ComValue_ToString(value)));
    int result = m->send(m->sendUser, "value", body);
    jansson_decref(body);
    return result;
}

// One pass of the manager's task: drops an old heartbeat, lets the devices work when one is due,
// then sleeps until the next due time.
void VirtualManager_Work(StateMachineTask* task, uint64_t now)
{
    VirtualManager* m = g_VirtualManager;
    if (!m)
        return;
    // The comparison is strict, so a pass exactly at the limit still counts as watched. That is
    // why the sleep worked out below ends one millisecond after the limit: waking at the limit
    // itself would find nothing to do.
    if (m->heartbeat && now > m->heartbeat + VIRTUALMANAGER_HEARTBEAT_MS) {
        wrintf("VirtualManager_Work: Heartbeat timeout\r\n");
        m->heartbeat = 0;
    }
    // Devices keep the time their points next have something to do: while
    // none is due, a pass costs one comparison, whatever the number of points.
    if (now >= m->due) {
        // Starting from the largest value, the minimum over the devices remains: due times 500,
        // 200 and UINT64_MAX give 200. Since only minima are taken, a 0 set by a wake during the
        // loop survives it and the next pass goes through the devices again.
        m->due = UINT64_MAX;  // a wake while the devices work brings it back to 0
        for (LinkedListNode* node = LinkedList_GetFirstNode(&m->devices); node; node = node->next) {
            auto* device = (VirtualDevice*)node->item;
            VirtualDevice_Work(device, now);
            m->due = std::min(m->due, device->due);
        }
    }
    // Until then the task sleeps; a device woken by its points wakes it.
    uint64_t due = m->heartbeat ? std::min(m->due, m->heartbeat + VIRTUALMANAGER_HEARTBEAT_MS + 1) : m->due;
    // The devices' work may have taken time, so the sleep is measured from the present clock. With
    // due 1000, now 900 and a clock at 950 the task sleeps 50 ms. If due has passed meanwhile, the
    // task is not suspended at all.
    const uint64_t at = std::max(now, SystemMonotonicMS(nullptr));
    if (m->task && due > at)
        StateMachineWorker_SuspendTask(m->task, due == UINT64_MAX ? 0 : due - at);
}

// ---- The front end's commands ------------------------------------------------

#define LINE "VirtualManager_JSON_Received: "

// Passes the reference to value on to the caller through *data. A command that returns without it
// leaves *data NULL, as VirtualManager_Command set it, and so answers with a bare code.
static int Reply(json_t** data, int code, json_t* value)
{
    *data = value;
    return code;
}

static json_t* DeviceSummary(VirtualDevice* device)
{
    // The array's reference goes into the summary with the "o" format, so it is not released here.
    json_t* points = json_array();
    for (LinkedListNode* node = LinkedList_GetFirstNode(&device->points); node; node = node->next)
        json_array_append_new(points, VirtualPoint_GetData((VirtualPoint*)node->item));
    // Three short members: a document kept as text is not parsed whole for them.
    json_t* members[3];
    const char* keys[] = {"type", "name", "model"};
    for (int i = 0; i < 3; i++)
        members[i] = VirtualDevice_GetMember(device, keys[i]);
    const char* type = json_string_value(members[0]);
    const char* name = json_string_value(members[1]);
    json_t* summary =
        json_pack("{s:s, s:s, s:s, s:s, s:o}", "id", device->id.string, "type", type ? type : "device", "model",
                  jansson_readString(members[2], nullptr), "name", name ? name : "No name!", "points", points);
    // type and name point into these members, which is why they are released only after json_pack
    // has copied the texts.
    for (json_t* member : members)
        jansson_decref(member);
    return summary;
}

template <class F>
static void ForEachDevice(F&& f)
{
    for (LinkedListNode* node = LinkedList_GetFirstNode(&g_VirtualManager->devices); node; node = node->next)
        f((VirtualDevice*)node->item);
}

// "get" lists the id and name of each point of each device. Another cmd is no error: it gets an
// empty array and code 0.
static int PointsCommand(json_t* params, json_t** data)
{
    const char* cmd = js_getString(params, "cmd");
    if (!cmd) {
        wrintf(LINE "points > cmd missing\r\n");
        return Reply(data, -1, json_object());
    }
    json_t* list = json_array();
    if (strcmp(cmd, "get") == 0)
        ForEachDevice([&](VirtualDevice* device) {
            for (LinkedListNode* node = LinkedList_GetFirstNode(&device->points); node; node = node->next)
                json_array_append_new(
                    list, json_pack("{s:s, s:s}", "id", device->id.string, "name", ((VirtualPoint*)node->item)->name));
        });
    return Reply(data, 0, list);
}

// Reads, sets or pulses one point. Failures carry a code and mostly a text for the user; an
// unknown device is the exception and answers 0 with no data.
static int PointCommand(json_t* params, json_t** data)
{
    const char* cmd = js_getString(params, "cmd");
    if (!cmd) {
        wrintf(LINE "point > cmd missing\r\n");
        return Reply(data, -1, json_object());
    }
    uuid id;
    const char* name = nullptr;
    int parsed = VirtualManager_ParseDestination(js_getString(params, "id"), &id, &name);
    if (parsed != 0) {
        wrintf(LINE "point > ParseDestination failed: %d\r\n", parsed);
        return Reply(data, -1, json_object());
    }
    wrintf(LINE "point > cmd = %s, id = %s, name = %s\r\n", cmd, id.string, name);
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(id.string, &device) != 0)
        return 0;
    VirtualPoint* point = nullptr;
    int found = VirtualDevice_GetPoint(device, name, &point);
    if (found != 0) {
        wrintf(LINE "point > VirtualDevice_GetPoint failed: %d\r\n", found);
        return Reply(data, -2, json_string("Point not found!"));
    }
    if (strcmp(cmd, "get") == 0) {
        wrintf(LINE "point > get(%s.%s)\r\n", id.string, name);
        return Reply(data, 0, json_pack("{s:s}", "value", ComValue_ToString(&point->value)));
    }
    bool set = strcmp(cmd, "set") == 0;
    if (!set && strcmp(cmd, "pulse") != 0)
        return Reply(data, -3, json_string("Unknown command!"));
    // "set" needs a value that parses, while "pulse" takes one if there is one. parse stays 0 for
    // a missing text, which the test for none below treats like an unreadable one.
    ComValue value;
    ComValue_Clear(&value);
    const char* text = js_getString(params, "value");
    int parse = text ? ComValue_Parse(text, &value) : 0;
    if (set && !text) {
        wrintf(LINE "point > set > value missing\r\n");
        return Reply(data, -5, json_string("Value missing!"));
    }
    if (set && parse <= 0) {
        wrintf(LINE "point > set > ComValue_Parse failed: %d\r\n", parse);
        return Reply(data, -6, json_string("Invalid value!"));
    }
    // NULL stands for no value: a pulse without a usable one, or a text that parses to the type
    // NONE, which "set" may send as well.
    bool none = parse <= 0 || value.type == ComValue_Type_NONE;
    int result = VirtualPoint_ReceivedValue(point, none ? nullptr : &value);
    if (result == 0)
        return Reply(data, 0, json_pack("{s:s}", "value", ComValue_ToString(&point->received)));
    // Code 1 is shared by an equal value and by a failure; only the text of the reply tells them
    // apart.
    if (result == 1)
        return Reply(data, 1, json_string("No difference in value!"));
    wrintf(LINE "point > set > VirtualPoint_ReceivedValue failed: %d\r\n", result);
    return Reply(data, 1, json_string("Failed to set value!"));
}

// Adds or removes the connection from src to dst, both "<uuid>.<point>". Requests it cannot read,
// or whose source device is unknown, answer 0 without data; otherwise the code is that of the
// device's function, for example -1 for no such point.
static int ConnectCommand(json_t* params, json_t** data, bool connect)
{
    const char* src = js_getString(params, "src");
    const char* dst = js_getString(params, "dst");
    if (!src || !dst)
        return 0;
    wrintf(LINE "connect > src = %s, dst = %s\r\n", src, dst);
    uuid id, other;
    // dst must parse as well, but its id is not looked up here; the whole text goes to the source
    // device. Only src has to name a device that is present.
    if (!uuid_tryParse(&id, src) || !uuid_tryParse(&other, dst)) {
        wrintf(LINE "connect > uuid_tryParse failed");
        return 0;
    }
    uuid_Update(&id);
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(id.string, &device) != 0) {
        wrintf(LINE "connect > srcDevice not found");
        return 0;
    }
    const char* stop = strchr(src, '.');
    if (!stop) {
        wrintf("Name not found in destination: \"%s\"", src);
        return 0;
    }
    if (stop[1] == '\0') {
        wrintf("Name to short in destination: \"%s\"", src);
        return 0;
    }
    int result = connect ? VirtualDevice_ConnectPoint(device, stop + 1, dst)
                         : VirtualDevice_DisconnectPoint(device, stop + 1, dst);
    wrintf(LINE "connect > result = %d\r\n", result);
    return Reply(data, result, json_object());
}

static json_t* ModelSummary(const VirtualModel* model)
{
    return json_pack("{s:s, s:s, s:s}", "type", model->category, "model", model->key, "name", model->description);
}

// "list" gives the summaries of the models, "get" one summary with whatever the model's own hook
// adds. The codes -1 no key, -2 no such model and -3 unknown cmd come without data.
static int ModelCommand(json_t* params, json_t** data)
{
    const char* cmd = js_getString(params, "cmd");
    if (!cmd) {
        wrintf(LINE "model > cmd missing\r\n");
        return Reply(data, -1, json_object());
    }
    if (strcmp(cmd, "list") == 0) {
        json_t* list = json_array();
        for (LinkedListNode* node = LinkedList_GetFirstNode(&g_VirtualManager->models); node; node = node->next)
            json_array_append_new(list, ModelSummary((VirtualModel*)node->item));
        return Reply(data, 0, list);
    }
    if (strcmp(cmd, "get") == 0) {
        const char* key = js_getString(params, "model");
        if (!key)
            return -1;
        VirtualModel* model = VirtualManager_GetModel(key);
        if (!model)
            return -2;
        json_t* summary = ModelSummary(model);
        // The hook returns a new reference, which the summary takes over. Without a hook, or when
        // it returns NULL, the summary simply has no "data".
        if (json_t* extra = model->get ? model->get(model->owner) : nullptr)
            json_object_set_new(summary, "data", extra);
        return Reply(data, 0, summary);
    }
    wrintf(LINE "model > unknown cmd: %s\r\n", cmd);
    return -3;
}

// Checks model, hook and "data" before anything is made, with a code of its own for each. An id or
// name that is already in use ends in -5 like a failed set-up, since only a new device counts as
// created here.
static int CreateCommand(json_t* params)
{
    const char* key = js_getString(params, "model");
    if (!key)
        return -1;
    VirtualModel* model = VirtualManager_GetModel(key);
    if (!model)
        return -2;
    if (!model->create) {
        wrintf("Virtual %s create function not implemented!", key);
        return -3;
    }
    if (!json_is_object(json_object_get(params, "data")))
        return -4;
    // The device keeps its own copy: the request's document goes when the reply has gone.
    json_t* document = json_deep_copy(params);
    VirtualDevice* device = nullptr;
    int result = CreateDevice(key, document, &device, false);
    jansson_decref(document);
    if (result != 0) {
        wrintf(LINE "create > VirtualManager_CreateDevice failed: %i", result);
        return -5;
    }
    return 0;
}

// Finds the device a request names in "id". On NULL, *code is -1 for no id or -2 for no device;
// otherwise it is untouched, so callers start it at 0. A NULL command keeps the miss out of the
// log.
static VirtualDevice* DeviceOf(json_t* params, const char* command, int* code)
{
    const char* id = js_getString(params, "id");
    if (!id) {
        *code = -1;
        return nullptr;
    }
    VirtualDevice* device = nullptr;
    int result = VirtualManager_GetDeviceByID(id, &device);
    if (result != 0) {
        if (command)
            wrintf(LINE "%s > VirtualManager_GetDeviceByID(%s) failed: %i", command, id, result);
        *code = -2;
    }
    return device;
}

// The copy belongs to the reply, so what happens to the reply cannot change the device's own
// document.
static int GetCommand(json_t* params, json_t** data)
{
    int code = 0;
    VirtualDevice* device = DeviceOf(params, "get", &code);
    if (!device)
        return code;
    json_t* copy = VirtualDevice_GetData(device);
    if (!copy) {
        wrintf(LINE "VirtualDevice_GetData failed!");
        return -3;
    }
    return Reply(data, 0, copy);
}

// Only stages the new data; the device goes on with its present data until "commit". staged is
// borrowed from params and is not released here.
static int SetCommand(json_t* params, json_t** data)
{
    int code = 0;
    VirtualDevice* device = DeviceOf(params, "set", &code);
    if (!device)
        return code;
    json_t* staged = json_object_get(params, "data");
    if (!json_is_object(staged))
        return -3;
    int result = VirtualDevice_SetData(device, staged);
    if (result != 0) {
        wrintf(LINE "set > VirtualDevice_SetData failed: %i", result);
        return -4;
    }
    return Reply(data, 0, json_object());
}

// Puts staged data into effect. The device's code for the failed step goes to the log, and the
// front end sees -4 for each of them.
static int CommitCommand(json_t* params, json_t** data)
{
    int code = 0;
    VirtualDevice* device = DeviceOf(params, "commit", &code);
    if (!device)
        return code;
    int result = VirtualDevice_CommitData(device);
    if (result != 0) {
        wrintf(LINE "commit > VirtualDevice_CommitData failed: %i", result);
        return -4;
    }
    return Reply(data, 0, json_object());
}

// Frees the device only once its model let go of it, and removes its files so
// that it stays deleted. Devices an integration holds are refused.
static int DeleteCommand(json_t* params, json_t** data)
{
    int code = 0;
    VirtualDevice* device = DeviceOf(params, nullptr, &code);
    if (!device)
        return code;
    // A held device gives -1 before the model is asked, so its destroy hook does not run for a
    // deletion that will be refused. A model may refuse too, by any nonzero result, and then the
    // device and its files stay as they are.
    int result = device->held ? -1 : 0;
    if (result == 0 && device->model && device->model->destroy)
        result = device->model->destroy(device->model->owner, device->id.string);
    if (result != 0) {
        wrintf(LINE "delete > VirtualManager_DestroyDevice failed: %i", result);
        return -3;
    }
    char file[1024], staged[1024];
    // The paths come from the device and have to be taken before it is freed. If either does not
    // fit its buffer, neither file is removed, as a cut path could name something else.
    bool paths = VirtualDevice_FilePath(device, file, sizeof file) >= 0 &&
                 VirtualDevice_StagedPath(device, staged, sizeof staged) >= 0;
    // ReleaseDevice is passed over on purpose of the order here: its save would only write a file
    // that is removed a moment later.
    Unlist(device);
    VirtualDevice_DisposePtr(&device);
    if (paths) {
        File_Remove(file);
        if (File_Exist(staged))
            File_Remove(staged);
    }
    return Reply(data, 0, json_object());
}

// Carries out one front-end command. The result is the reply's code, and *data, when set, is a new
// reference for the caller. An unknown method, or no manager, gives 0 with *data NULL.
int VirtualManager_Command(const char* method, json_t* params, json_t** data, uint64_t now)
{
    *data = nullptr;
    if (!g_VirtualManager || !method)
        return 0;
    if (strcmp(method, "list") == 0) {
        json_t* list = json_array();
        ForEachDevice([&](VirtualDevice* device) { json_array_append_new(list, DeviceSummary(device)); });
        return Reply(data, 0, list);
    }
    if (strcmp(method, "heartbeat") == 0) {
        // Only the first heartbeat after a silence wakes the devices. With heartbeat 0, one at
        // 5000 wakes them all; the next at 7000 only moves the time on, so regular heartbeats cost
        // nothing extra.
        if (!g_VirtualManager->heartbeat)  // reports now come sooner: every device works out its times again
            ForEachDevice([](VirtualDevice* device) { VirtualDevice_Wake(device); });
        g_VirtualManager->heartbeat = now ? now : 1;  // 0 means nobody watching
        return Reply(data, 0, json_pack("{s:s}", "status", "alive"));
    }
    if (strcmp(method, "points") == 0)
        return PointsCommand(params, data);
    if (strcmp(method, "point") == 0)
        return PointCommand(params, data);
    if (strcmp(method, "connect") == 0 || strcmp(method, "disconnect") == 0)
        return ConnectCommand(params, data, method[0] == 'c');
    if (strcmp(method, "model") == 0)
        return ModelCommand(params, data);
    if (strcmp(method, "create") == 0) {
        int result = CreateCommand(params);
        return result == 0 ? Reply(data, 0, json_object()) : result;
    }
    if (strcmp(method, "get") == 0)
        return GetCommand(params, data);
    if (strcmp(method, "set") == 0)
        return SetCommand(params, data);
    if (strcmp(method, "commit") == 0)
        return CommitCommand(params, data);
    if (strcmp(method, "delete") == 0)
        return DeleteCommand(params, data);
    return 0;
}

// The session's handler: unpacks the method name and leaves the rest to VirtualManager_Command. A
// method that is not a string is ignored with 0 and *data is not touched.
int VirtualManager_JSON_Received(void* user, ComMessage* message, json_t* params, json_t** data, uint64_t now)
{
    if (!message || message->method.type != ComValue_Type_STRING)
        return 0;
    return VirtualManager_Command(message->method.value.text, params, data, now);
}
