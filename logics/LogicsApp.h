#pragma once
// A logic application: one user program of blocks read from a JSON document
// (a "LOGIC" virtual device's "data", or a page block's "pageData"). It creates
// its blocks in document order, wires their inputs to other blocks' outputs,
// runs them in passes on its own task with a pulse tick every pulseInterval
// seconds, keeps the blocks' storage files and registers its display page.
// The module (logics/Logics.h) owns top-level applications; a page block owns
// its page. The application holds one reference on its document.
#include <cstddef>
#include <cstdint>

#include "Libs/FaultLog.h"
#include "Libs/LinkedList.h"
#include "Libs/UUID.h"
#include "Libs/wString.h"

struct json_t;
struct Logics;
struct LogicsBlock;
struct StateMachineTask;
struct VirtualDevice;

constexpr int LOGICSAPP_MAX_DEPTH = 32;  // pages nested deeper fail like an invalid page

struct LogicsAppIndexEntry {
    uint32_t id;
    LogicsBlock* block;
};

// One entry of the pass: the block's work with its instance, laid out
// flat at wiring so that a pass touches no list node and no block record.
struct LogicsAppStep {
    void (*work)(void* instance, double now, int32_t tick);  // NULL: storage only
    void* instance;
    LogicsBlock* block;
    int32_t divisor;
};

// Consecutive steps whose instances are of one type and lie evenly apart (as
// the arena lays them): the plain pass hands them to the type's WorkRun in one
// call. run NULL: the steps are called one by one.
struct LogicsAppRun {
    void (*run)(char* first, size_t stride, int32_t count, double now, int32_t tick);
    int32_t first;  // the first step
    int32_t count;
    size_t stride;  // bytes from one instance to the next
};

// The document is read once: its blocks one at a time, each keeping what it
// needs later, so that the application then holds its document without them.
struct LogicsApp {
    Logics* module;         // gives the storage folder
    VirtualDevice* device;  // NULL for a page
    LogicsApp* parent;      // NULL at top level
    uuid id;                // all zero for a page without "file"
    json_t* json;  // the document, one reference; once the blocks are made, without them (an empty "block" array)
    int32_t pulseCount;
    double pulseInterval;    // seconds, default 1
    double nextPulse;        // monotonic seconds; 0: the first pass pulses
    double storageInterval;  // seconds, default 60
    uint8_t enabled;         // "enabled" false: held idle, no blocks, no pass, no page
    uint8_t importing;       // a template is being imported
    uint8_t displayRegistered;
    uint8_t displayRefused;  // the refusal was printed once
    wString name;
    char* fullName;              // made on first request
    StateMachineTask* task;      // NULL for a page
    LinkedList blocks;           // LogicsBlock*, document order
    LogicsAppIndexEntry* index;  // blocks sorted by id, the first of equal ids first
    int32_t indexCount;
    int32_t depth;         // 0 at top level
    LogicsAppStep* steps;  // the blocks in list order; NULL: the pass walks the list
    int32_t stepCount;
    uint8_t storageActive;  // some block holds a storage object: the pass checks writes
    uint8_t divided;        // some step has a work divisor: the pass checks ticks
    LogicsAppRun* runs;     // the steps in runs of one type; NULL: the plain pass calls each step
    int32_t runCount;
    uint8_t displayNone;   // the document has no display page to register
    LogicsBlock* records;  // the block records, side by side, in document order (holes for refused blocks)
    void* arena;           // the instance chunks, newest first, each linking the one before; freed with the application
    char* arenaNext;       // the free part of the newest chunk while the blocks are read, else NULL
    char* arenaEnd;
    uint32_t arenaChunk;    // bytes of a fresh chunk
    FaultLog storageFault;  // failed writes of block storage files, until one works
    double storageRetryAt;  // block time (s) before which a failed saveNow write waits; 0 none
    void* keep;      // chunks of what blocks keep from the document (wires, names, texts), freed with the application
    char* keepNext;  // the free part of the newest while the blocks are read, else NULL
    char* keepEnd;
    uint8_t displaySaved;  // the filled display object went into the device's document
};

// 0, -1 no memory, -3 the document cannot be read, -6 no task.
int LogicsApp_Initialize(Logics* module, VirtualDevice* device, json_t* document, LogicsApp* parent, const char* name,
                         LogicsApp** app);
// The same; quiet leaves out the "Failed to read" line (a page that keeps failing prints it once).
int LogicsApp_Create(Logics* module, VirtualDevice* device, json_t* document, LogicsApp* parent, const char* name,
                     bool quiet, LogicsApp** app);
// The same from the document's text (length bytes): its blocks are parsed one
// at a time, never the whole document, unless a template is imported.
int LogicsApp_CreateText(Logics* module, VirtualDevice* device, const char* text, size_t length, LogicsApp* parent,
                         const char* name, bool quiet, LogicsApp** app);
int LogicsApp_Read(
    LogicsApp* app);  // 0, 2 template imported, -1 no document, -2 version, -3 no "file" and no parent, -4 no "block"
int LogicsApp_ReadBlocks(LogicsApp* app);  // 0
void LogicsApp_ConnectBlocks(LogicsApp* app);
void LogicsApp_ConnectBlock(LogicsApp* app, LogicsBlock* block);
LogicsBlock* LogicsApp_GetBlock(LogicsApp* app, uint32_t id);
LogicsBlock* LogicsApp_GetBlockByUUID(LogicsApp* app, const char* uuidText);
void* LogicsApp_GetBlockByTypeAndName(LogicsApp* app, uint32_t type, const char* name);  // the instance
json_t* LogicsApp_GetBlockSettings(LogicsApp* app, const char* uuidText);
json_t* LogicsApp_GetBlockStorage(LogicsApp* app, const char* uuidText);              // new object, or NULL
int LogicsApp_SetBlockStorage(LogicsApp* app, const char* uuidText, json_t* object);  // 0, -1 (printed)
// Zeroed memory for a block instance, carved in pass order from the application's
// arena while its blocks are read (the application frees it); NULL otherwise or without memory.
void* LogicsApp_TakeInstance(LogicsApp* app, size_t size);
// While the blocks are read (LogicsApp_Reading): a copy of n bytes of text,
// NUL-terminated, or zeroed pointer-aligned memory, living as long as the
// application; NULL otherwise or without memory.
bool LogicsApp_Reading(const LogicsApp* app);
const char* LogicsApp_KeepText(LogicsApp* app, const char* text, size_t n);
void* LogicsApp_Keep(LogicsApp* app, size_t size);
void LogicsApp_TaskWork(StateMachineTask* task, uint64_t ms);
void LogicsApp_Work(LogicsApp* app, double now, int32_t tick);
const char* LogicsApp_GetFullName(LogicsApp* app);
void LogicsApp_Dispose(LogicsApp* app);
