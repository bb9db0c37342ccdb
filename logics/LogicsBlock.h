#pragma once
// Logic blocks: the record the engine keeps for every block of an
// application, the table from block type number to implementation, the lookup
// of a block's constants and its storage object with throttled writes.
//
// Design: an application (logics/LogicsApp.h) owns its blocks in document
// order; a block owns the instance its type allocates. Wiring copies an
// output's address into an input slot of another instance once; a pass then
// reads every input through its slot, with no lookup and no allocation. Time
// comes from the caller: `now` in monotonic seconds, `tick` the pulse count.
#include <cstddef>
#include <cstdint>

#include "Libs/UUID.h"

struct json_t;
struct LogicsApp;

using LogicsBlock_WorkFunc = void (*)(void* instance, double now, int32_t tick);
using LogicsBlock_GetOutputFunc = int (*)(void* instance, const char* type, const char* name,
                                          void** value);  // 1 found, 0
using LogicsBlock_GetInputFunc = int (*)(void* instance, const char* type, const char* name,
                                         void*** slot);  // 1 found, 0
using LogicsBlock_DisposeFunc = void (*)(void* instance);
// Work over count instances of one type lying stride bytes apart from first, in
// order: the same as each one's own Work.
using LogicsBlock_WorkRunFunc = void (*)(char* first, size_t stride, int32_t count, double now, int32_t tick);

// One wiring entry of a block's "input", kept from the document at creation:
// the port type, this block's input, the source's output and the source's id.
struct LogicsWire {
    const char* type;
    const char* name;
    const char* output;
    uint32_t source;
    uint8_t outOfRange;  // the entry's source is a number outside 0..2^32-1: refused, never wired
};

enum Logics_ConstantType : int {
    Logics_ConstantType_None,
    Logics_ConstantType_Constant,
    Logics_ConstantType_Persistent,
    Logics_ConstantType_Setting
};
inline constexpr const char* Logics_ConstantType_Str[] = {"None", "Constant", "Persistent", "Setting"};
static_assert(sizeof(Logics_ConstantType_Str) / sizeof(Logics_ConstantType_Str[0]) == Logics_ConstantType_Setting + 1);

struct LogicsBlock {
    uint8_t dirty;    // the storage object changed since its last write
    uint8_t saveNow;  // write the storage at the next step whatever the interval
    LogicsApp* app;   // the owning application
    // The block's object and its "input" member, or NULL; not owned. A block
    // its application reads has them only while it is created (the wiring is
    // kept as wires), so that the document need not stay whole.
    json_t* json;
    json_t* input;
    json_t* constant;  // its "constant" and "persistent" members, or NULL; one reference each
    json_t* persistent;
    json_t* settings;     // the application's settings entry for this block (its document keeps it), or NULL
    json_t* storage;      // the storage object (owned), or NULL until first used
    double nextSave;      // monotonic seconds of the next interval write
    uuid id_uuid;         // its text names the storage file
    uint32_t id;          // number within the application, named by wiring
    uint32_t type;        // row of the type table
    int32_t workDivisor;  // > 0: only on pulse passes whose tick is a multiple
    void* instance;       // the type's record, first field pointing back here
    LogicsBlock_GetOutputFunc GetOutputPtr;
    LogicsBlock_GetInputFunc GetInputPtr;
    LogicsBlock_WorkFunc Work;
    LogicsBlock_DisposeFunc Dispose;
    uint8_t storageAbsent;    // no storage file was found: not looked for again until one is written
    uint8_t embedded;         // the record lies in its application's array: Dispose does not free it
    uint8_t instanceInArena;  // the instance lies in its application's arena: its Dispose does not free it
    LogicsBlock_WorkRunFunc
        WorkRun;  // NULL, or Work over a run of blocks of this type in one call (a type that replaces Work clears it)
    LogicsWire* wires;  // its "input" entries that name a port and a source, in order
    uint32_t wireCount;
    uint8_t wiresOwned;  // the array is the block's own (else it lies in its application's keep)
};

// A block type: its number, name and Initialize (NULL until the type is built).
using LogicsBlock_InitFunc = int (*)(LogicsBlock* block, void** instance);  // 0, -1 no memory, negative failed
struct LogicsBlockType {
    uint32_t type;
    const char* name;
    LogicsBlock_InitFunc initialize;
};
const LogicsBlockType* LogicsBlock_FindType(uint32_t type);  // the table row, NULL outside the table
int LogicsBlock_TypeCount();                                 // 76

// 0 and the block; -1 no memory; -2 "id", "type" or "uuid" missing, of the wrong
// kind, a number outside 0..2^32-1 (said on the console), a uuid that does not
// parse or is all zero, or the type failed to load.
int LogicsBlock_Initialize(LogicsApp* app, json_t* blockJson, LogicsBlock** block);
// The same in the caller's memory (the application keeps its records side by
// side, so that the instances its blocks make follow each other too).
int LogicsBlock_InitializeIn(LogicsApp* app, json_t* blockJson, LogicsBlock* record);
void LogicsBlock_Work(LogicsBlock* block, double now, int32_t tick);
void LogicsBlock_Store(LogicsBlock* block, double now);  // the storage write of a step, when due
int LogicsBlock_GetOutput(LogicsBlock* block, const char* type, const char* name, void** value);  // 1 found, 0
int LogicsBlock_GetInput(LogicsBlock* block, const char* type, const char* name, void*** slot);   // 1 found, 0
void LogicsBlock_Dispose(LogicsBlock* block);  // a dirty storage object is written first

// Constants: the source (Logics_ConstantType) and the value, or 0 with the destination untouched.
int LogicsBlock_GetConstant(LogicsBlock* block, const char* key, json_t** node);
int LogicsBlock_GetConstant_BOOL(LogicsBlock* block, const char* key, uint8_t* value);
int LogicsBlock_GetConstant_WLDEC(LogicsBlock* block, const char* key, double* value);
int LogicsBlock_GetConstant_STRING(LogicsBlock* block, const char* key,
                                   const char** value);  // the block's constant text
int LogicsBlock_GetConstant_ENUM(LogicsBlock* block, const char* key,
                                 uint32_t* value);  // a number in 0..2^32-1 (a real truncated)

// Storage.
int LogicsBlock_GetStorageValue(LogicsBlock* block, const char* key,
                                json_t** node);  // 0, -1 no storage file, -2 no key
int LogicsBlock_SetStorageValue(LogicsBlock* block, const char* key, json_t* value,
                                uint8_t saveNow);                                      // takes value; 0, -1 refused
int LogicsBlock_GetStorage_WLDEC(LogicsBlock* block, const char* key, double* value);  // 0, -1 missing, -2 wrong kind
int LogicsBlock_GetStorage_Bool(LogicsBlock* block, const char* key, uint8_t* value);  // the same
int LogicsBlock_SetStorage_WLDEC(LogicsBlock* block, const char* key, uint8_t saveNow, double value);  // 1 equal, 0, -1
int LogicsBlock_SetStorage_Bool(LogicsBlock* block, const char* key, uint8_t value, uint8_t saveNow);  // 0, -1
