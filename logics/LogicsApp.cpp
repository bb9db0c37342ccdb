#include "logics/LogicsApp.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#define ASAN_UNPOISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#endif

#include "Libs/CString.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/JSON/JSON.h"
#include "Libs/JSON/JSONText.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "devices/VirtualDevice.h"
#include "logics/Logics.h"
#include "logics/LogicsBlock.h"
#include "services/Displays.h"

// The member object the application is read from: "file" at top level, the root for a page.
static json_t* Body(const LogicsApp* app)
{
    json_t* file = jansson_object_get(app->json, "file");
    return jansson_is_object(file) ? file : app->json;
}

// ---- Template import ---------------------------------------------------------

struct Renamed {
    char old[37];
    char fresh[37];
};

static const char* Lookup(const std::vector<Renamed>& names, const char* old)
{
    for (const Renamed& r : names)
        if (old && strcasecmp(r.old, old) == 0)
            return r.fresh;
    return nullptr;
}

// Gives every block of one document level a fresh uuid and rewrites what
// refers to the old ones: the level's "settings" entries and Input blocks'
// "link". Pages are levels of their own.
static void RenewBlockUUIDs(json_t* level, json_t* blocks)
{
    std::vector<Renamed> names;
    size_t i;
    json_t* block;
    jansson_array_foreach(blocks, i, block)
    {
        if (!jansson_is_object(block))
            continue;
        Renamed r{};
        const char* old = js_getString(block, "uuid");
        snprintf(r.old, sizeof r.old, "%s", old ? old : "");
        uuid fresh;
        uuid_Generate(&fresh);
        memcpy(r.fresh, fresh.string, sizeof r.fresh);
        jansson_object_set_new(block, "uuid", jansson_string(r.fresh));
        names.push_back(r);
        json_t* page = jansson_object_get(block, "pageData");
        if (jansson_is_object(page))
            RenewBlockUUIDs(page, jansson_object_get(page, "block"));
    }
    json_t* entry;
    jansson_array_foreach(JSON_getObject(jansson_object_get(level, "settings"), "block"), i,
                          entry) if (const char* fresh = Lookup(names, js_getString(entry, "uuid")))
        jansson_object_set_new(entry, "uuid", jansson_string(fresh));
    jansson_array_foreach(blocks, i, block)
    {
        uint32_t type = 0;
        jansson_extend_getUIntValueByName(block, "type", &type);
        if (type == 2 || type == 4 || type == 6)
            if (const char* fresh = Lookup(names, js_getString(block, "link")))
                jansson_object_set_new(block, "link", jansson_string(fresh));
    }
}

// ---- Reading -----------------------------------------------------------------

int LogicsApp_Read(LogicsApp* app)
{
    if (!app->json)
        return -1;
    int version = JSON_getInt(app->json, "version", 0);
    if (version != 3 && version != 4)
        return -2;
    if (app->depth > LOGICSAPP_MAX_DEPTH)
        return -5;
    if (app->parent)
        app->importing = app->parent->importing;
    json_t* tmpl = jansson_object_get(app->json, "template");
    if (jansson_is_object(tmpl) && JSON_getBool(tmpl, "active", 0) == 1) {
        app->importing = 1;
        wrintf("Found logic template. Importing from \"%s\"...", JSON_getString(tmpl, "uuid", ""));
    }
    json_t* file = jansson_object_get(app->json, "file");
    json_t* body = app->json;
    if (jansson_is_object(file)) {
        body = file;
        if (app->importing) {
            uuid_Generate(&app->id);
            jansson_object_set_new(file, "uuid", jansson_string(app->id.string));
        } else {
            const char* text = js_getString(file, "uuid");
            if (!text || uuid_Parse(&app->id, text) != 0)
                uuid_Generate(&app->id);
            uuid_Update(&app->id);
        }
        app->pulseInterval = JSON_getDouble(file, "pulseInterval", 1);
        app->storageInterval = JSON_getDouble(file, "storageInterval", 60);
    } else if (!app->parent) {
        return -3;
    } else {
        app->pulseInterval = app->parent->pulseInterval;
        app->storageInterval = app->parent->storageInterval;
    }
    app->enabled = JSON_getBool(body, "enabled", 1);
    wString_Set(&app->name, JSON_getString(body, "name", "NoName!"));
    if (!app->enabled)
        return 0;  // held idle: no blocks are made
    json_t* blocks = jansson_object_get(app->parent ? app->json : body, "block");
    if (!jansson_is_array(blocks))
        return -4;
    int result = 0;
    if (app->importing && jansson_is_object(tmpl)) {
        // Fresh block uuids too, so two imports of one template share no storage or alarm.
        RenewBlockUUIDs(app->json, blocks);
        jansson_object_set_new(tmpl, "active", jansson_false());
        result = 2;
    }
    app->importing = 0;
    if (result == 2)
        wrintf("needSave: %i", result);
    return result;
}

// Cuts the steps into runs of one WorkRun over evenly spaced instances; steps
// without one (or without work) go together as runs without.
static void BuildRuns(LogicsApp* app)
{
    if (!(app->runs = (LogicsAppRun*)WAllocator_Alloc(uint32_t(sizeof(LogicsAppRun) * app->stepCount))))
        return;  // the plain pass then calls each step
    for (int32_t i = 0; i < app->stepCount; i++) {
        const LogicsAppStep& step = app->steps[i];
        LogicsBlock_WorkRunFunc run = step.work ? step.block->WorkRun : nullptr;
        LogicsAppRun* last = app->runCount ? &app->runs[app->runCount - 1] : nullptr;
        if (last && last->run == run) {
            const char *before = (const char*)app->steps[i - 1].instance, *at = (const char*)step.instance;
            size_t stride = run && at > before ? size_t(at - before) : 0;
            if (!run || (stride && (last->count == 1 || stride == last->stride))) {
                last->stride = stride;
                last->count++;
                continue;
            }
        }
        app->runs[app->runCount++] = {run, i, 1, 0};
    }
}

static void BuildIndexAndSteps(LogicsApp* app)
{
    WAllocator_Free(app->index);
    app->index = nullptr;
    app->indexCount = 0;
    if (app->blocks.count == 0)
        return;
    app->index = (LogicsAppIndexEntry*)WAllocator_Alloc(uint32_t(sizeof(LogicsAppIndexEntry) * app->blocks.count));
    if (!app->index)
        return;  // GetBlock then walks the list
    for (LinkedListNode* node = LinkedList_GetFirstNode(&app->blocks); node; node = node->next)
        app->index[app->indexCount++] = {((LogicsBlock*)node->item)->id, (LogicsBlock*)node->item};
    std::stable_sort(app->index, app->index + app->indexCount,
                     [](const auto& a, const auto& b) { return a.id < b.id; });
    app->steps = (LogicsAppStep*)WAllocator_Alloc(uint32_t(sizeof(LogicsAppStep) * app->blocks.count));
    if (!app->steps)
        return;  // the pass then walks the list
    for (LinkedListNode* node = LinkedList_GetFirstNode(&app->blocks); node; node = node->next) {
        auto* block = (LogicsBlock*)node->item;
        app->steps[app->stepCount++] = {block->instance ? block->Work : nullptr, block->instance, block,
                                        block->workDivisor};
        app->divided |= block->workDivisor > 0;
    }
    BuildRuns(app);
}

// ---- Instance arena ----------------------------------------------------------
// Instances lie one after the other in pass order, so that a pass streams
// through memory. Under the address sanitizer each is followed by a poisoned
// gap, so that a write past an instance is still caught.

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kArenaGap = 16;
#else
constexpr size_t kArenaGap = 0;
#endif
struct ArenaChunk {
    ArenaChunk* next;  // the chunk made before
    size_t bytes;      // with this head
};
constexpr size_t kArenaAlign = alignof(std::max_align_t);
constexpr size_t kArenaHead = (sizeof(ArenaChunk) + kArenaAlign - 1) / kArenaAlign * kArenaAlign;

// Carves size bytes at align from the newest chunk of a list, or from a fresh
// chunk of at least chunkBytes; the list is open while next is not NULL.
static void* Carve(void** chunks, char** next, char** end, size_t chunkBytes, size_t size, size_t align, size_t gap)
{
    size_t need = (size + gap + align - 1) / align * align;
    auto* at = (char*)((uintptr_t(*next) + align - 1) / align * align);
    if (at > *end || size_t(*end - at) < need) {
        size_t bytes = kArenaHead + std::max(need, chunkBytes);
        auto* chunk = (ArenaChunk*)WAllocator_Calloc(uint32_t(bytes));
        if (!chunk)
            return nullptr;
        *chunk = {(ArenaChunk*)*chunks, bytes};
        *chunks = chunk;
        *next = (char*)chunk + kArenaHead;
        *end = (char*)chunk + bytes;
        ASAN_POISON_MEMORY_REGION(*next, bytes - kArenaHead);
        at = *next;
    }
    *next = at + need;
    ASAN_UNPOISON_MEMORY_REGION(at, size);
    return at;
}

void* LogicsApp_TakeInstance(LogicsApp* app, size_t size)
{
    if (!app || !app->arenaNext || size > 1u << 24)
        return nullptr;
    // A type's size is a multiple of its alignment: small instances pack at 8 bytes.
    size_t align = size ? std::min(kArenaAlign, size & (0 - size)) : kArenaAlign;
    return Carve(&app->arena, &app->arenaNext, &app->arenaEnd, app->arenaChunk, size, align, kArenaGap);
}

bool LogicsApp_Reading(const LogicsApp* app) { return app && app->keepNext; }

void* LogicsApp_Keep(LogicsApp* app, size_t size)
{
    if (!LogicsApp_Reading(app) || size > 1u << 24)
        return nullptr;
    return Carve(&app->keep, &app->keepNext, &app->keepEnd, app->arenaChunk / 2, size, alignof(void*), 0);
}

const char* LogicsApp_KeepText(LogicsApp* app, const char* text, size_t n)
{
    if (!LogicsApp_Reading(app) || !text || n > 1u << 24)
        return nullptr;
    auto* copy = (char*)Carve(&app->keep, &app->keepNext, &app->keepEnd, app->arenaChunk / 2, n + 1, 1, 0);
    if (copy) {
        memcpy(copy, text, n);
        copy[n] = '\0';
    }
    return copy;
}

static void FreeChunks(void** chunks)
{
    while (auto* chunk = (ArenaChunk*)*chunks) {
        *chunks = chunk->next;
        ASAN_UNPOISON_MEMORY_REGION(chunk, chunk->bytes);  // the allocator takes it back whole
        WAllocator_Free(chunk);
    }
}

static void FreeArena(LogicsApp* app)
{
    FreeChunks(&app->arena);
    FreeChunks(&app->keep);
    app->arenaNext = app->arenaEnd = app->keepNext = app->keepEnd = nullptr;
}

// The most blocks one application holds: their records are one allocation of
// 32-bit size.
constexpr size_t kMaxBlocks = size_t(1) << 20;

// Records for count blocks, and the arena and the keep opened for them; false
// when there is nothing to read or no memory for the records.
static bool BeginReading(LogicsApp* app, size_t count)
{
    if (count == 0)
        return false;
    if (count > kMaxBlocks) {
        wrintf("LogicsApp_ReadBlocks(%s): %zu blocks, more than %zu: none loaded\r\n", app->id.string, count,
               kMaxBlocks);
        return false;
    }
    if (!(app->records = (LogicsBlock*)WAllocator_Alloc(uint32_t(count * sizeof(LogicsBlock))))) {
        wrintf("LogicsApp_ReadBlocks(%s): no memory for %zu blocks: none loaded\r\n", app->id.string, count);
        return false;
    }
    // Records first, list nodes after; the instances lie side by side in the arena.
    app->arenaChunk = uint32_t(std::clamp<size_t>(count * 128, 1024, 256 * 1024));
    app->arenaNext = app->arenaEnd = (char*)app->records;  // open, no room yet
    app->keepNext = app->keepEnd = (char*)app->records;
    return true;
}

// Makes the block of one element in the next record; the element's nodes are
// not the block's after that.
static void MakeBlock(LogicsApp* app, json_t* element, size_t* made)
{
    LogicsBlock* record = &app->records[*made];
    if (LogicsBlock_InitializeIn(app, element, record) == 0) {
        record->json = record->input = nullptr;
        (*made)++;
    }
}

static void EndReading(LogicsApp* app, size_t made)
{
    app->arenaNext = app->arenaEnd = nullptr;  // later instances are allocated one by one
    app->keepNext = app->keepEnd = nullptr;
    for (size_t i = 0; i < made; i++)
        if (LinkedList_AddLast(&app->blocks, &app->records[i]) != 0)
            LogicsBlock_Dispose(&app->records[i]);
    BuildIndexAndSteps(app);
}

int LogicsApp_ReadBlocks(LogicsApp* app)
{
    json_t* blocks = jansson_object_get(app->parent ? app->json : Body(app), "block");
    if (!jansson_is_array(blocks)) {
        wrintf("LogicsApp_ReadBlocks(%s) no blocks", app->id.string);
        return 0;
    }
    size_t count = jansson_array_size(blocks), made = 0;
    if (!BeginReading(app, count))
        return 0;
    for (size_t i = 0; i < count; i++)
        MakeBlock(app, jansson_array_get(blocks, i), &made);
    EndReading(app, made);
    return 0;
}

// The blocks from the array at span of the document's text, each element
// parsed on its own: 0, -1 an element that cannot be read (the document then
// cannot be read as a whole either).
static int ReadBlocksText(LogicsApp* app, const char* text, size_t length, JSONText_Span array)
{
    const int count = JSONText_Count(text, length, array);
    if (count < 0)
        return -1;
    if (!BeginReading(app, size_t(count)))
        return 0;
    size_t cursor = 0, made = 0;
    JSONText_Span at;
    int code;
    while ((code = JSONText_Next(text, length, array, &cursor, &at)) == 0) {
        json_t* element = jansson_loadb(text + at.begin, at.end - at.begin, JSON_DECODE_ANY, nullptr);
        if (!element) {
            code = -1;
            break;
        }
        MakeBlock(app, element, &made);
        jansson_decref(element);
    }
    EndReading(app, made);
    return code < 0 ? -1 : 0;
}

// The document without the array its blocks are read from (an empty one in
// its place), parsed; *array the span cut out (end 0 when there was none).
// NULL when the text cannot be read.
static json_t* ParseShell(const char* text, size_t length, bool page, JSONText_Span* array)
{
    *array = {0, 0};
    JSONText_Span root, body, blocks;
    if (JSONText_Root(text, length, &root) == 0 && text[root.begin] == '{') {
        body = root;
        if (!page && JSONText_Member(text, length, root, "file", &blocks) == 0 && text[blocks.begin] == '{')
            body = blocks;
        if (JSONText_Member(text, length, body, "block", &blocks) == 0 && text[blocks.begin] == '[') {
            size_t n = 0;
            char* rest = JSONText_Replace(text, length, blocks, "[]", 2, &n);
            json_t* shell = rest ? jansson_loadb(rest, n, 0, nullptr) : nullptr;
            WAllocator_Free(rest);
            if (shell)
                *array = blocks;
            return shell;
        }
    }
    return jansson_loadb(text, length, 0, nullptr);
}

// The same for a parsed document: a copy sharing every member but the array.
static json_t* Shell(json_t* document, bool page)
{
    json_t* shell = jansson_copy(document);
    json_t* file = page ? nullptr : jansson_object_get(shell, "file");
    json_t* body = jansson_is_object(file) ? jansson_copy(file) : nullptr;
    if (body)
        jansson_object_set_new(shell, "file", body);
    else
        body = shell;
    if (jansson_is_array(jansson_object_get(body, "block")))
        jansson_object_set_new(body, "block", jansson_array());
    return shell;
}

// ---- Wiring ------------------------------------------------------------------

void LogicsApp_ConnectBlock(LogicsApp* app, LogicsBlock* block)
{
    for (const LogicsWire *w = block->wires, *end = w + block->wireCount; w != end; w++) {
        if (w->outOfRange) {  // 2^32 + 1 is not block 1
            wrintf("Failed to connect input \"%s\" of block #%u: source block outside 0 to 4294967295\r\n", w->name,
                   block->id);
            continue;
        }
        LogicsBlock* source = LogicsApp_GetBlock(app, w->source);
        if (!source)
            continue;
        void** slot = nullptr;
        if (!LogicsBlock_GetInput(block, w->type, w->name, &slot)) {
            wrintf("Failed to connect output \"%s\" from block #%u to input \"%s\" of block #%u (GetInput returned "
                   "False)\r\n",
                   w->output, w->source, w->name, block->id);
            continue;
        }
        void* value = nullptr;
        if (!LogicsBlock_GetOutput(source, w->type, w->output, &value)) {
            wrintf("Failed to connect output \"%s\" from block #%u to input \"%s\" of block #%u (GetOutput returned "
                   "False)\r\n",
                   w->output, w->source, w->name, block->id);
            value = nullptr;
        }
        *slot = value;
    }
}

void LogicsApp_ConnectBlocks(LogicsApp* app)
{
    for (LinkedListNode* node = LinkedList_GetFirstNode(&app->blocks); node; node = node->next)
        LogicsApp_ConnectBlock(app, (LogicsBlock*)node->item);
}

LogicsBlock* LogicsApp_GetBlock(LogicsApp* app, uint32_t id)
{
    if (app->index) {
        LogicsAppIndexEntry* end = app->index + app->indexCount;
        LogicsAppIndexEntry* at =
            std::lower_bound(app->index, end, id, [](const LogicsAppIndexEntry& e, uint32_t v) { return e.id < v; });
        return at != end && at->id == id ? at->block : nullptr;
    }
    for (LinkedListNode* node = LinkedList_GetFirstNode(&app->blocks); node; node = node->next)
        if (((LogicsBlock*)node->item)->id == id)
            return (LogicsBlock*)node->item;
    return nullptr;
}

LogicsBlock* LogicsApp_GetBlockByUUID(LogicsApp* app, const char* uuidText)
{
    for (LinkedListNode* node = LinkedList_GetFirstNode(&app->blocks); node; node = node->next)
        if (uuidText && strcmp(((LogicsBlock*)node->item)->id_uuid.string, uuidText) == 0)
            return (LogicsBlock*)node->item;
    return nullptr;
}

void* LogicsApp_GetBlockByTypeAndName(LogicsApp* app, uint32_t type, const char* name)
{
    for (LinkedListNode* node = LinkedList_GetFirstNode(&app->blocks); node; node = node->next) {
        auto* block = (LogicsBlock*)node->item;
        json_t* constant = nullptr;
        if (block->type == type && LogicsBlock_GetConstant(block, "Name", &constant) != 0 &&
            jansson_is_string(constant) && name && strcmp(jansson_string_value(constant), name) == 0)
            return block->instance;
    }
    return nullptr;
}

json_t* LogicsApp_GetBlockSettings(LogicsApp* app, const char* uuidText)
{
    size_t i;
    json_t* entry;
    jansson_array_foreach(JSON_getObject(jansson_object_get(app->json, "settings"), "block"), i, entry)
    {
        const char* id = js_getString(entry, "uuid");
        if (id && uuidText && strcmp(id, uuidText) == 0)
            return entry;
    }
    return nullptr;
}

// ---- Storage files -----------------------------------------------------------

static bool StoragePath(LogicsApp* app, const char* uuidText, char* path, size_t size)
{
    if (!app || !app->module || !app->module->storageFolder.text)
        return false;
    int n = snprintf(path, size, "%s/%s.json", app->module->storageFolder.text, uuidText);
    return n > 0 && size_t(n) < size;
}

json_t* LogicsApp_GetBlockStorage(LogicsApp* app, const char* uuidText)
{
    char path[512];
    if (!StoragePath(app, uuidText, path, sizeof path))
        return nullptr;
    json_t* object = nullptr;
    jansson_load_stored(path, &object);  // one that is no object is kept aside before the block writes anew
    return object;
}

int LogicsApp_SetBlockStorage(LogicsApp* app, const char* uuidText, json_t* object)
{
    char path[512];
    if (!StoragePath(app, uuidText, path, sizeof path))
        return -1;
    int code = jansson_dump_file(object, path, JSON_INDENT(1));
    if (code != 0) {
        FaultLog_Seen(&app->storageFault, "jansson_dump_file(%s): %i", path, code);
        return -1;
    }
    FaultLog_End(&app->storageFault, "Logics storage written again (%s)", path);
    app->storageRetryAt = 0;
    return 0;
}

// ---- Creation, passes, disposal ----------------------------------------------

// The record before reading, holding one reference to document; NULL without memory.
static LogicsApp* NewApp(Logics* module, VirtualDevice* device, json_t* document, LogicsApp* parent, const char* name)
{
    auto* app = (LogicsApp*)WAllocator_Calloc(sizeof(LogicsApp));
    if (!app)
        return nullptr;
    app->module = module;
    app->device = device;
    app->parent = parent;
    app->json = jansson_incref(document);
    app->pulseInterval = 1;
    app->storageInterval = 60;
    app->depth = parent ? parent->depth + 1 : 0;
    if (wString_Initialize(&app->name, 16) != 0) {
        jansson_decref(app->json);
        WAllocator_Free(app);
        return nullptr;
    }
    wString_Set(&app->name, name ? name : "NotSetYet");
    LinkedList_Initialize(&app->blocks);
    return app;
}

// Reads the document; 0, or -3 after disposing the application (printed unless quiet).
static int Read(LogicsApp* app, bool quiet, int* result)
{
    *result = LogicsApp_Read(app);
    if (*result >= 0)
        return 0;
    if (!quiet)
        wrintf("Failed to read Logics application! Errorcode: %i", *result);
    LogicsApp_Dispose(app);
    return -3;
}

// The last step of creation: a top-level application's task. 0, or -6 after disposing it.
static int Finish(LogicsApp* app, LogicsApp** out)
{
    if (!app->parent) {
        app->task = StateMachineWorker_CreateTask(app, LogicsApp_TaskWork, "LogicsApp", app->id.string);
        if (!app->task) {
            LogicsApp_Dispose(app);
            return -6;
        }
    }
    *out = app;
    return 0;
}

int LogicsApp_Create(Logics* module, VirtualDevice* device, json_t* document, LogicsApp* parent, const char* name,
                     bool quiet, LogicsApp** out)
{
    LogicsApp* app = NewApp(module, device, document, parent, name);
    if (!app)
        return -1;
    int read = 0;
    if (Read(app, quiet, &read) != 0)
        return -3;
    if (read == 2 && device)
        VirtualDevice_SaveFile(device);  // the import happens once: a restart keeps these uuids
    if (app->enabled) {
        LogicsApp_ReadBlocks(app);
        LogicsApp_ConnectBlocks(app);
    }
    if (json_t* shell = Shell(app->json, parent != nullptr)) {
        jansson_decref(app->json);  // the blocks keep what they need of theirs
        app->json = shell;
    }
    return Finish(app, out);
}

int LogicsApp_CreateText(Logics* module, VirtualDevice* device, const char* text, size_t length, LogicsApp* parent,
                         const char* name, bool quiet, LogicsApp** out)
{
    JSONText_Span blocks;
    json_t* shell = ParseShell(text, length, parent != nullptr, &blocks);
    json_t* tmpl = jansson_object_get(shell, "template");
    if (jansson_is_object(tmpl) && JSON_getBool(tmpl, "active", 0) == 1) {
        // An import renews uuids all through the document: it is read whole, once,
        // and becomes the device's "data", which keeps the import.
        jansson_decref(shell);
        json_t* full = jansson_loadb(text, length, 0, nullptr);
        const char* data = "data";
        if (full && device)
            VirtualDevice_SetMember(device, &data, 1, full);
        int result = LogicsApp_Create(module, device, full, parent, name, quiet, out);
        jansson_decref(full);
        return result;
    }
    LogicsApp* app = NewApp(module, device, shell, parent, name);
    jansson_decref(shell);  // the application's reference is the one left
    if (!app)
        return -1;
    int read = 0;
    if (Read(app, quiet, &read) != 0)
        return -3;
    if (app->enabled && blocks.end) {
        if (ReadBlocksText(app, text, length, blocks) != 0) {
            if (!quiet)
                wrintf("Failed to read Logics application! Errorcode: %i", -1);
            LogicsApp_Dispose(app);
            return -3;
        }
    } else if (app->enabled) {
        LogicsApp_ReadBlocks(app);  // prints that there are none
    }
    if (app->enabled)
        LogicsApp_ConnectBlocks(app);
    return Finish(app, out);
}

int LogicsApp_Initialize(Logics* module, VirtualDevice* device, json_t* document, LogicsApp* parent, const char* name,
                         LogicsApp** app)
{
    return LogicsApp_Create(module, device, document, parent, name, false, app);
}

void LogicsApp_TaskWork(StateMachineTask* task, uint64_t ms)
{
    auto* app = (LogicsApp*)task->context;
    double now = double(ms) / 1000.0;
    int32_t tick = -1;
    if (now >= app->nextPulse) {
        app->nextPulse = now + app->pulseInterval;
        tick = ++app->pulseCount;
    }
    LogicsApp_Work(app, now, tick);
}

// Fills in the display object and registers it, once the cloud network's local device exists.
static void RegisterDisplay(LogicsApp* app)
{
    const ComValue* network = Logics_GetNetworkID();
    if (!network)
        return;
    json_t* display = JSON_getObject(jansson_object_get(app->json, "file"), "display");
    json_t* list = jansson_object_get(display, "list");
    if (!jansson_is_object(display) || !jansson_is_array(list) || jansson_array_size(list) == 0) {
        app->displayNone = 1;  // the document is fixed while the application lives
        return;
    }
    jansson_object_set_new(display, "uuid", jansson_string(app->id.string));
    jansson_object_set_new(display, "device", jansson_string(JSON_getString(g_VornCore.config, "name", "")));
    jansson_object_set_new(display, "path", jansson_string(LogicsApp_GetFullName(app)));
    jansson_object_set_new(display, "network", jansson_string(ComValue_ToString(network)));
    jansson_object_set_new(display, "editable", jansson_false());
    if (app->device && !app->displaySaved) {
        const char* path[] = {"data", "file", "display"};  // the members are saved with the device's document
        app->displaySaved = VirtualDevice_SetMember(app->device, path, 3, display) == 0;
    }
    int result = Displays_RegisterDisplay(&g_Displays, display);
    if (result == 0) {
        app->displayRegistered = 1;
    } else if (!app->displayRefused) {
        app->displayRefused = 1;  // retried every pass, printed once
        wrintf("Displays_RegisterDisplay: %i", result);
    }
}

void LogicsApp_Work(LogicsApp* app, double now, int32_t tick)
{
    if (!app->enabled)
        return;
    if (app->runs && !app->storageActive && !app->divided) {
        // The common pass: nothing to store and no divisor, only the work, a run of one type at a time.
        for (const LogicsAppRun *run = app->runs, *end = run + app->runCount; run != end; run++) {
            const LogicsAppStep* step = app->steps + run->first;
            if (run->run)
                run->run((char*)step->instance, run->stride, run->count, now, tick);
            else
                for (const LogicsAppStep* last = step + run->count; step != last; step++)
                    if (step->work)
                        step->work(step->instance, now, tick);
        }
    } else if (app->steps) {
        const bool storage = app->storageActive;
        for (const LogicsAppStep *step = app->steps, *end = step + app->stepCount; step != end; step++) {
            if (end - step > 8)
                __builtin_prefetch(step[8].instance);  // instances are what a pass waits for
            if (storage)
                LogicsBlock_Store(step->block, now);
            if (step->divisor > 0 && (tick < 0 || tick % step->divisor != 0))
                continue;
            if (step->work)
                step->work(step->instance, now, tick);
        }
    } else {
        for (LinkedListNode* node = LinkedList_GetFirstNode(&app->blocks); node;) {
            LinkedListNode* next = node->next;
            LogicsBlock_Work((LogicsBlock*)node->item, now, tick);
            node = next;
        }
    }
    if (app->json && !app->displayRegistered && !app->displayNone)
        RegisterDisplay(app);
}

const char* LogicsApp_GetFullName(LogicsApp* app)
{
    if (!app->fullName) {
        if (!app->parent) {
            app->fullName = strdup_(app->name.text);
        } else {
            const char* parent = LogicsApp_GetFullName(app->parent);
            size_t size = strlen(parent) + app->name.length + 2;
            if ((app->fullName = (char*)WAllocator_Alloc(uint32_t(size))))
                snprintf(app->fullName, size, "%s/%s", parent, app->name.text);
        }
    }
    return app->fullName ? app->fullName : "";
}

void LogicsApp_Dispose(LogicsApp* app)
{
    if (!app)
        return;
    app->stepCount = 0;
    if (app->displayRegistered) {
        if (json_t* display = JSON_getObject(jansson_object_get(app->json, "file"), "display"))
            Displays_UnregisterDisplay(&g_Displays, display);
        app->displayRegistered = 0;
    }
    while (auto* block = (LogicsBlock*)LinkedList_RemoveFirst(&app->blocks))
        LogicsBlock_Dispose(block);
    jansson_decref(app->json);
    LinkedList_Dispose(&app->blocks);
    if (app->task)
        StateMachineWorker_DeleteTask(app->task);
    wString_Dispose(&app->name);
    WAllocator_Free(app->fullName);
    WAllocator_Free(app->index);
    WAllocator_Free(app->steps);
    WAllocator_Free(app->runs);
    WAllocator_Free(app->records);
    FreeArena(app);
    WAllocator_Free(app);
}
