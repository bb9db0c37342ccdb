/*
 * Turns a block's JSON object into a running record and carries it through creation, steps and
 * disposal. Creation reads the numbers and the uuid, finds the type's row, lets its Initialize
 * build the instance and fill in the record's function pointers, then keeps the wiring entries;
 * from there on control reaches the instance through those pointers. The uuid keys both the
 * settings entry and the storage object, so it is settled before either is looked up. Setting a
 * stored value only changes the object in memory and marks the record; the write follows in a
 * later step or at disposal. Blocks of one application share its retry time after a failed write.
 */
#include "logics/LogicsBlock.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Libs/Console.h"
#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"
#include "logics/Logics.h"
#include "logics/LogicsApp.h"
#include "logics/LogicsBlocks.h"

// ---- The type table ----------------------------------------------------------

// Every number the engine knows; a row without Initialize fails to load until its type is built.
static constexpr LogicsBlockType s_Types[] = {
    {0, "InlinePage", Logics_InlinePage_Initialize},
    {2, "BooleanInput", Logics_BooleanInput_Initialize},
    {3, "BooleanOutput", Logics_BooleanOutput_Initialize},
    {4, "DecimalInput", Logics_DecimalInput_Initialize},
    {5, "DecimalOutput", Logics_DecimalOutput_Initialize},
    {6, "StringInput", Logics_StringInput_Initialize},
    {7, "StringOutput", Logics_StringOutput_Initialize},
    {101, "DigitalInput", Logics_DigitalInput_Initialize},
    {102, "AnalogInput", Logics_AnalogInput_Initialize},
    {103, "DigitalOutput", Logics_DigitalOutput_Initialize},
    {104, "AnalogOutput", Logics_AnalogOutput_Initialize},
    {105, "RGB", Logics_RGB_Initialize},
    {106, "InternalDigtalOutput", Logics_InternalDigtalOutput_Initialize},
    {201, "AND", Logics_AND_Initialize},
    {202, "OR", Logics_OR_Initialize},
    {203, "XOR", Logics_XOR_Initialize},
    {204, "NOT", Logics_NOT_Initialize},
    {301, "ToggleSwitch", Logics_ToggleSwitch_Initialize},
    {302, "DecimalSelector", Logics_DecimalSelector_Initialize},
    {303, "StringSelector", Logics_StringSelector_Initialize},
    {304, "Inverter", Logics_Inverter_Initialize},
    {305, "BinaryAlarm", Logics_BinaryAlarm_Initialize},
    {306, "BinarySequencer", Logics_BinarySequencer_Initialize},
    {307, "Dimmer", Logics_Dimmer_Initialize},
    {308, "OnOff", Logics_OnOff_Initialize},
    {309, "16Bitstate", Logics_16Bitstate_Initialize},
    {310, "Sequencer", Logics_Sequencer_Initialize},
    {311, "Hand0Auto", Logics_Hand0Auto_Initialize},
    {501, "SecondsToString", Logics_SecondsToString_Initialize},
    {502, "Alarm", Logics_Alarm_Initialize},
    {503, "Converter", Logics_Converter_Initialize},
    {504, "TimeToString", Logics_TimeToString_Initialize},
    {505, "Memory", Logics_Memory_Initialize},
    {506, "StringConcat", Logics_StringConcat_Initialize},
    {601, "Timer", Logics_Timer_Initialize},
    {602, "Pulser", Logics_Pulser_Initialize},
    {603, "SystemTime", Logics_SystemTime_Initialize},
    {604, "SystemMonotonic", Logics_SystemMonotonic_Initialize},
    {606, "PWM", Logics_PWM_Initialize},
    {607, "IncreaseDecrease", Logics_IncreaseDecrease_Initialize},
    {608, "QORBokning", Logics_QORBokning_Initialize},
    {609, "Solar", Logics_Solar_Initialize},
    {610, "MultiStage", Logics_MultiStage_Initialize},
    {611, "TimeCounter", Logics_TimeCounter_Initialize},
    {612, "TimeSinceBoot", Logics_TimeSinceBoot_Initialize},
    {613, "TimeSinceStart", Logics_TimeSinceStart_Initialize},
    {614, "MinOnMinOff", Logics_MinOnMinOff_Initialize},
    {615, "PreheatPlanner", Logics_PreheatPlanner_Initialize},
    {701, "Math", Logics_Math_Initialize},
    {702, "If", Logics_If_Initialize},
    {703, "Span", Logics_Span_Initialize},
    {704, "Min", Logics_Min_Initialize},
    {705, "Max", Logics_Max_Initialize},
    {706, "PulseCounter", Logics_PulseCounter_Initialize},
    {707, "Dewpoint", Logics_Dewpoint_Initialize},
    {708, "Constant", Logics_Constant_Initialize},
    {709, "Damper", Logics_Damper_Initialize},
    {710, "AnalogScaler", Logics_AnalogScaler_Initialize},
    {711, "Average", Logics_Average_Initialize},
    {712, "InstantaneousCounter", Logics_InstantaneousCounter_Initialize},
    {713, "SineWave", Logics_SineWave_Initialize},
    {714, "AnalogFilter", Logics_AnalogFilter_Initialize},
    {801, "AdvancedSchedule", Logics_AdvancedSchedule_Initialize},
    {1001, "Thermostat", Logics_Thermostat_Initialize},
    {1003, "PIDRegulator", Logics_PIDRegulator_Initialize},
    {1101, "SerialCarrier", Logics_SerialCarrier_Initialize},
    {1102, "TCPCarrier", Logics_TCPCarrier_Initialize},
    {1112, "vOduDataLink", Logics_vOduDataLink_Initialize},
    {1113, "ASCIIDataLink", Logics_ASCIIDataLink_Initialize},
    {1114, "UDPDataLink", Logics_UDPDataLink_Initialize},
    {1121, "vOduNetwork", Logics_vOduNetwork_Initialize},
    {1303, "AnalogAlarm", Logics_AnalogAlarm_Initialize},
    {1304, "MoldRisk", Logics_MoldRisk_Initialize},
    {1401, "Spotprice", Logics_Spotprice_Initialize},
    {1402, "SpotpriceDisplacement", Logics_SpotpriceDisplacement_Initialize},
    {1403, "SpotpriceSelector", Logics_SpotpriceSelector_Initialize},
};
// A new or removed row stops the build until this number is changed too, and the count noted
// beside LogicsBlock_TypeCount in the header goes with it.
static_assert(sizeof(s_Types) / sizeof(s_Types[0]) == 76);

// A linear search that needs no order among the rows. The first match wins, so a second row with
// the same number would never be reached.
const LogicsBlockType* LogicsBlock_FindType(uint32_t type)
{
    for (const LogicsBlockType& row : s_Types)
        if (row.type == type)
            return &row;
    // LogicsBlock_InitializeIn turns this into a failed load, so an unknown number never reaches a
    // call through a null row.
    return nullptr;
}

int LogicsBlock_TypeCount() { return int(sizeof(s_Types) / sizeof(s_Types[0])); }

// ---- Creation, step, ports, disposal -----------------------------------------

static json_t* Member(json_t* object, const char* key) { return object ? jansson_object_get(object, key) : nullptr; }

// Reads the block's uuid, or gives it a fresh one (written back) while a template is imported.
static int ReadUUID(LogicsBlock* block)
{
    // The new uuid replaces the template's in the document as well, so importing one template
    // twice gives blocks with separate settings and storage, and the document names the uuid the
    // record uses.
    if (block->app && block->app->importing) {
        uuid_Generate(&block->id_uuid);
        jansson_object_set_new(block->json, "uuid", jansson_string(block->id_uuid.string));
        return 0;
    }
    const char* text = js_getString(block->json, "uuid");
    if (!text || uuid_Parse(&block->id_uuid, text) != 0 || uuid_IsEmpty(block->id_uuid.bytes))
        return -2;                 // an unreadable or all-zero uuid would share one storage file with others
    // The text serves as the key for settings and storage. Without one canonical form, the same
    // uuid written in upper and in lower case would give two different keys.
    uuid_Update(&block->id_uuid);  // the canonical lower-case text
    return 0;
}

// A text the block keeps: a copy while its application reads its blocks (the
// document goes after), else the document's own (its owner keeps it).
static const char* KeptText(LogicsBlock* block, const char* text)
{
    // A null result means either that there was no text or that the copy could not be kept.
    // KeepWires passes only texts it has already checked, so there null can only mean that memory
    // ran out.
    return text && LogicsApp_Reading(block->app) ? LogicsApp_KeepText(block->app, text, strlen(text)) : text;
}

// The port types as the engine's own texts, so that wires need no copy of them.
static const char* PortType(const char* type)
{
    for (const char* known : {"BOOL", "DEC", "STRING", "CARRIER_LINE", "NETWORK_LINE"})
        if (strcmp(type, known) == 0)
            return known;
    // Not an error: for an unknown type KeepWires falls back to keeping the entry's own text.
    return nullptr;
}

// Keeps the wiring entries: 0, -1 no memory.
static int KeepWires(LogicsBlock* block)
{
    // A missing "input" or one that is not an array counts as no wiring, and the block still
    // loads.
    const size_t count = jansson_is_array(block->input) ? jansson_array_size(block->input) : 0;
    if (count == 0)
        return 0;
    const bool reading = LogicsApp_Reading(block->app);
    const size_t bytes = sizeof(LogicsWire) * count;
    // The array has room for every entry, including those skipped below, so the loop needs no
    // bounds check. The limit of 1048576 entries protects the narrowing to uint32_t: with 8-byte
    // pointers a LogicsWire takes 32 bytes, so the largest request is 33554432 bytes.
    block->wires = (LogicsWire*)(reading ? LogicsApp_Keep(block->app, bytes)
                                         : (count > 1u << 20 ? nullptr : WAllocator_Alloc(uint32_t(bytes))));
    // Memory from the application's keep is not this block's to free; ReleaseDocument goes by this
    // flag.
    block->wiresOwned = !reading;
    if (!block->wires)
        return -1;
    size_t i;
    json_t* entry;
    jansson_array_foreach(block->input, i, entry)
    {
        const char* type = js_getString(entry, "type");
        const char* name = js_getString(entry, "name");
        const char* output = js_getString(entry, "output");
        uint32_t source = 0;
        if (!type || !name || !output)
            continue;  // an entry that names no port is never wired
        // A number that is out of range is kept as an entry with its flag set, unlike a missing or
        // non-numeric one, so that the wiring can still report it.
        const int code = jansson_extend_getUIntValueByName(entry, "block", &source);
        if (code != 0 && code != JSONCommon_OUT_OF_RANGE)
            continue;  // nor one that names no source
        // The slot is taken by wireCount, not by i, so skipped entries leave no holes. With
        // entries 0 and 2 usable and entry 1 lacking a name, the wires are 0 and 1 and wireCount
        // is 2.
        LogicsWire& w = block->wires[block->wireCount];
        w.source = source;
        w.outOfRange = code != 0;  // said at every wiring
        w.type = PortType(type);
        if (!w.type && !(w.type = KeptText(block, type)))
            return -1;
        if (!(w.name = KeptText(block, name)) || !(w.output = KeptText(block, output)))
            return -1;
        // Counted only once all its texts are in place, so wireCount never covers a half-filled
        // entry.
        block->wireCount++;
    }
    return 0;
}

// Drops what the block holds of its document.
static void ReleaseDocument(LogicsBlock* block)
{
    // Only what the record holds a reference to is dropped. json, input and settings are borrowed
    // and stay with their owners.
    jansson_decref(block->constant);
    jansson_decref(block->persistent);
    // Cleared so that a second call cannot drop the same references again.
    block->constant = block->persistent = nullptr;
    if (block->wiresOwned)
        WAllocator_Free(block->wires);
    block->wires = nullptr;
    block->wireCount = 0;
}

// A block number ("id", "type"): 0, else the getter's code after saying why
// the block is not loaded. A number outside 0..2^32-1 is refused, not wrapped:
// 4294967497 is no AND gate (201).
static int ReadNumber(json_t* blockJson, const char* key, uint32_t* out)
{
    // The code is handed back as well as printed, but LogicsBlock_InitializeIn only asks whether
    // it is 0.
    int code = jansson_extend_getUIntValueByName(blockJson, key, out);
    if (code != 0)
        wrintf("Failed to load block: \"%s\" is %s\r\n", key,
               code == -2                        ? "missing"
               : code == JSONCommon_OUT_OF_RANGE ? "outside 0 to 4294967295"
                                                 : "not a number");
    return code;
}

// Fills a record the caller provides, and on failure leaves freeing that memory to the caller.
// Each failure returns -2, even when memory ran out inside; -1 comes only from
// LogicsBlock_Initialize, when the record itself cannot be allocated.
int LogicsBlock_InitializeIn(LogicsApp* app, json_t* blockJson, LogicsBlock* block)
{
    // Overwrites the record without releasing anything, so it must not hold a live block. The
    // later steps rely on the zeros: wireCount starts at 0, and function pointers the type does
    // not set stay null.
    memset(block, 0, sizeof *block);
    block->embedded = 1;
    block->app = app;
    block->json = blockJson;
    block->input = Member(blockJson, "input");
    // The id is read first because the uuid message below prints it.
    if (ReadNumber(blockJson, "id", &block->id) != 0 || ReadNumber(blockJson, "type", &block->type) != 0)
        return -2;
    if (ReadUUID(block) != 0) {
        wrintf("Failed to load block #%u: \"uuid\" is missing or not a uuid\r\n", block->id);
        return -2;
    }
    block->constant = jansson_incref(Member(blockJson, "constant"));  // they outlive the rest of the block's object
    block->persistent = jansson_incref(Member(blockJson, "persistent"));
    // Must come after ReadUUID, which fills in the key, and before the type's Initialize, so that
    // constants looked up there already see the settings.
    block->settings = app ? LogicsApp_GetBlockSettings(app, block->id_uuid.string) : nullptr;
    const LogicsBlockType* row = LogicsBlock_FindType(block->type);
    int result = row && row->initialize ? row->initialize(block, &block->instance) : -2;
    if (result == 0 && KeepWires(block) != 0)
        result = -1;
    wrintf("%s block type #%u as blockID #%u into %p\r\n", result == 0 ? "Loaded" : "Failed to load", block->type,
           block->id, (void*)block);
    if (result != 0) {
        // A type may fail after allocating part of its instance, and KeepWires may fail after the
        // type succeeded. In both cases the instance goes through its own Dispose, provided the
        // type got as far as setting both fields.
        if (block->instance && block->Dispose)
            block->Dispose(block->instance);
        block->instance = nullptr;
        ReleaseDocument(block);
        return -2;
    }
    return 0;
}

int LogicsBlock_Initialize(LogicsApp* app, json_t* blockJson, LogicsBlock** out)
{
    // The stand-alone form: the record has its own allocation, which LogicsBlock_Dispose frees
    // later.
    auto* block = (LogicsBlock*)WAllocator_Alloc(sizeof(LogicsBlock));
    if (!block)
        return -1;
    if (int result = LogicsBlock_InitializeIn(app, blockJson, block); result != 0) {
        WAllocator_Free(block);
        return result;
    }
    // LogicsBlock_InitializeIn marks the record as embedded. Clearing the mark is what makes
    // LogicsBlock_Dispose free it.
    block->embedded = 0;
    *out = block;
    return 0;
}

// Writes the storage object; a failed write keeps it dirty for the next
// attempt, which a saveNow makes only after a back-off (a full disk lasts).
static void WriteStorage(LogicsBlock* block, double now)
{
    // The flags are cleared only on success, so a failed write loses no request. storageAbsent
    // goes too, since there is now something to find.
    if (LogicsApp_SetBlockStorage(block->app, block->id_uuid.string, block->storage) == 0) {
        block->dirty = 0;
        block->saveNow = 0;
        block->storageAbsent = 0;
    } else if (LogicsApp* app = block->app) {
        // The delay is in milliseconds and now in seconds, hence the division: a delay of 1000
        // allows the next try at now + 1. The time belongs to the application, so one block's
        // failure also holds back the saveNow writes of its other blocks.
        app->storageRetryAt = now + double(FaultLog_RetryDelay(&app->storageFault, 1000, 60000)) / 1000;
    }
}

void LogicsBlock_Store(LogicsBlock* block, double now)
{
    // Without an application there is nowhere to keep a retry time, so nothing is held back.
    bool retry = !block->app || now >= block->app->storageRetryAt;
    // A saveNow write waits only for the back-off, a plain change only for the interval. With an
    // interval of 60 and a write at 100, a plain change at 110 is written at the first step from
    // 160 on, while one with saveNow goes at the next step. nextSave starts at 0, so a block's
    // first change does not wait.
    if (block->storage && ((block->saveNow && retry) || (block->dirty && now >= block->nextSave))) {
        // Moved on before the write is tried, so after a failure a plain change waits a whole
        // interval again instead of trying at each step.
        block->nextSave = now + (block->app ? block->app->storageInterval : 60);
        WriteStorage(block, now);
    }
}

void LogicsBlock_Work(LogicsBlock* block, double now, int32_t tick)
{
    // Runs ahead of the divisor test, so blocks that skip this pass still get their due writes.
    // What Work stores below is written at the next step at the earliest.
    LogicsBlock_Store(block, now);
    // A negative tick marks a pass that is not a pulse. With a divisor of 10, ticks 0 and 20 run
    // the block, while 25 and -1 do not; a divisor of 0 runs it on each pass.
    if (block->workDivisor > 0 && (tick < 0 || tick % block->workDivisor != 0))
        return;
    if (block->Work && block->instance)
        block->Work(block->instance, now, tick);
}

int LogicsBlock_GetOutput(LogicsBlock* block, const char* type, const char* name, void** value)
{
    // A type that sets no lookup function simply has no outputs: the answer is 0 and *value is not
    // written.
    return block->GetOutputPtr && block->instance ? block->GetOutputPtr(block->instance, type, name, value) : 0;
}

int LogicsBlock_GetInput(LogicsBlock* block, const char* type, const char* name, void*** slot)
{
    // Hands out the address of the instance's own input pointer, not its value, so that the wiring
    // can store an output's address there.
    return block->GetInputPtr && block->instance ? block->GetInputPtr(block->instance, type, name, slot) : 0;
}

void LogicsBlock_Dispose(LogicsBlock* block)
{
    if (!block)
        return;
    // The instance goes first: values it stores while closing still reach the write below, and its
    // constants are still held while it runs.
    if (block->Dispose && block->instance)
        block->Dispose(block->instance);
    // Neither the interval nor the back-off is consulted, because no later step will come for this
    // record.
    if (block->storage && (block->dirty || block->saveNow))
        WriteStorage(block, 0);  // reload, commit, page removal and shutdown lose nothing
    jansson_decref(block->storage);
    block->storage = nullptr;
    ReleaseDocument(block);
    // An embedded record is part of its application's array, so freeing it here would hand the
    // allocator an address inside another allocation.
    if (!block->embedded)
        WAllocator_Free(block);
}

// ---- Constants ---------------------------------------------------------------

int LogicsBlock_GetConstant(LogicsBlock* block, const char* key, json_t** node)
{
    // A key under "persistent" hides the same key under "constant" and is the only kind that
    // settings can override. With 5 under "persistent" and 7 in the settings data the result is 7
    // as Setting; without a data object it is 5 as Persistent.
    json_t* found = nullptr;
    int source = Logics_ConstantType_None;
    if (Member(block->persistent, key)) {
        found = Member(block->persistent, key);
        source = Logics_ConstantType_Persistent;
        // Once a data object exists it alone decides: a key it lacks gives None, not the value
        // under "persistent".
        json_t* data = Member(block->settings, "data");
        if (jansson_is_object(data)) {
            found = Member(data, key);
            source = Logics_ConstantType_Setting;
        }
    } else {
        found = Member(block->constant, key);
        source = Logics_ConstantType_Constant;
    }
    if (!found)
        return Logics_ConstantType_None;
    *node = found;
    // The node is borrowed from the document or the settings; callers must not release it.
    return source;
}

// The typed getters: the source when reader accepts the node, else 0.
template <typename T, typename R>
static int TypedConstant(LogicsBlock* block, const char* key, T* value, R reader)
{
    // Callers may set their default in *value before the call and ignore the result when a
    // constant is optional. A node of the wrong kind gives 0, just like a missing key.
    json_t* node = nullptr;
    int source = LogicsBlock_GetConstant(block, key, &node);
    return source != 0 && reader(node, value) ? source : 0;
}

int LogicsBlock_GetConstant_BOOL(LogicsBlock* block, const char* key, uint8_t* value)
{
    return TypedConstant(block, key, value,
                         [](json_t* n, uint8_t* v) { return jansson_extend_getBoolValueByName(n, nullptr, v) == 0; });
}

int LogicsBlock_GetConstant_WLDEC(LogicsBlock* block, const char* key, double* value)
{
    // An empty text counts as found, so it replaces the caller's default with 0 and still reports
    // its source.
    return TypedConstant(block, key, value, [](json_t* n, double* v) {
        if (jansson_is_string(n) && jansson_string_length(n) == 0) {
            *v = 0;  // an empty text is a valid 0
            return true;
        }
        return jansson_extend_getDblValueByName(n, nullptr, v) == 0;
    });
}

int LogicsBlock_GetConstant_STRING(LogicsBlock* block, const char* key, const char** value)
{
    return TypedConstant(block, key, value, [](json_t* n, const char** v) {
        return jansson_extend_getStringValueByName(n, nullptr, v) == 0;
    });
}

int LogicsBlock_GetConstant_ENUM(LogicsBlock* block, const char* key, uint32_t* value)
{
    // Captured by the reader because TypedConstant reports a refusal and a missing key alike as 0.
    // For a missing key the reader never runs, code stays 0 and nothing is printed.
    int code = 0;
    int source = TypedConstant(block, key, value, [&code](json_t* n, uint32_t* v) {
        return (code = jansson_extend_getUIntValueByName(n, nullptr, v)) == 0;
    });
    if (code == JSONCommon_OUT_OF_RANGE)  // -1 is not 4294967295: the default stands
        wrintf("Block #%u: constant \"%s\" is outside 0 to 4294967295, its default stands\r\n", block->id, key);
    return source;
}

// ---- Storage -----------------------------------------------------------------

// Loads the storage file once; a missing one is remembered until the block writes one.
static json_t* Storage(LogicsBlock* block)
{
    // Either the object or the absent mark ends the search, so a block that reads its storage
    // repeatedly without having any asks the application only once.
    if (!block->storage && !block->storageAbsent) {
        block->storage = LogicsApp_GetBlockStorage(block->app, block->id_uuid.string);
        block->storageAbsent = block->storage == nullptr;
    }
    if (block->storage && block->app)
        block->app->storageActive = 1;
    return block->storage;
}

int LogicsBlock_GetStorageValue(LogicsBlock* block, const char* key, json_t** node)
{
    json_t* storage = Storage(block);
    if (!storage)
        return -1;
    // The node stays owned by the storage object; replacing the key can end its life, so it should
    // not be kept across a later set.
    json_t* found = jansson_object_get(storage, key);
    if (!found)
        return -2;
    *node = found;
    return 0;
}

int LogicsBlock_SetStorageValue(LogicsBlock* block, const char* key, json_t* value, uint8_t saveNow)
{
    // The value is taken over in every case, so refusals release it here and callers never do. NaN
    // and infinities are refused because JSON has no form for them.
    if (!value || (jansson_is_real(value) && !std::isfinite(jansson_real_value(value)))) {
        jansson_decref(value);
        return -1;
    }
    // The first value of a block without storage starts an empty object. storageAbsent stays set
    // until a write succeeds, but Storage returns the new object all the same.
    if (!Storage(block) && !(block->storage = jansson_object())) {
        jansson_decref(value);
        return -1;
    }
    if (block->app)
        block->app->storageActive = 1;
    // The set_new call takes the reference even when it fails, so releasing value here as well
    // would drop it twice.
    if (jansson_object_set_new(block->storage, key, value) != 0)
        return -1;
    // Once asked, a write at the next step stays asked: a later setter of the
    // same step without saveNow must not take back the durability asked for.
    block->saveNow |= saveNow;
    block->dirty = 1;
    return 0;
}

// A stored value of the kind accepted: 0, -1 no storage or key (printed), -2 another kind.
template <typename T, typename Read>
static int StoredValue(LogicsBlock* block, const char* key, T* value, Read read)
{
    json_t* node = nullptr;
    // Both lookup failures become -1, because -2 is used here for a value of the wrong kind. The
    // printed code still tells them apart: -1 for no storage, -2 for no key.
    if (int code = LogicsBlock_GetStorageValue(block, key, &node); code != 0) {
        wrintf("LogicsBlock_GetStorageValue: %i\r\n", code);
        return -1;
    }
    return read(node, value) ? 0 : -2;
}

int LogicsBlock_GetStorage_WLDEC(LogicsBlock* block, const char* key, double* value)
{
    return StoredValue(block, key, value, [](json_t* n, double* v) {
        // The comma makes the test true after the assignment. Without it a stored 0 would count as
        // the wrong kind.
        return jansson_is_number(n) && (*v = jansson_number_value(n), true);
    });
}

int LogicsBlock_GetStorage_Bool(LogicsBlock* block, const char* key, uint8_t* value)
{
    return StoredValue(block, key, value,
                       [](json_t* n, uint8_t* v) { return jansson_is_boolean(n) && (*v = jansson_is_true(n), true); });
}

// saveNow comes before value here but after it in LogicsBlock_SetStorage_Bool. Numbers convert
// silently between the two types, so swapped arguments still compile.
int LogicsBlock_SetStorage_WLDEC(LogicsBlock* block, const char* key, uint8_t saveNow, double value)
{
    json_t* old = Storage(block) ? jansson_object_get(block->storage, key) : nullptr;
    // An unchanged number returns before saveNow is looked at and does not mark the object dirty,
    // so a block can store its value at each step without causing writes. A stored integer 5
    // equals 5.0 here.
    if (old && jansson_is_number(old) && jansson_number_value(old) == value)
        return 1;
    if (!std::isfinite(value))
        return -1;
    return LogicsBlock_SetStorageValue(block, key, jansson_real(value), saveNow);
}

int LogicsBlock_SetStorage_Bool(LogicsBlock* block, const char* key, uint8_t value, uint8_t saveNow)
{
    // Unlike the decimal setter this does not compare with the old value, so each successful call
    // marks the storage dirty, even when nothing changes.
    return LogicsBlock_SetStorageValue(block, key, jansson_boolean(value), saveNow);
}
