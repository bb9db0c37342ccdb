#pragma once
// One input or output of the I/O board as the controller sees it: a persisted
// record {version 2, save time, type, channel, direction, extra, name, type
// block} kept in "/PIO/<id>.pio" and exchanged with the board by save time, a
// current value sent to the board, the value last received from it, and an
// optional exclusive owner. The type object (settings of the six configured
// types) belongs to the peripheral; the node and the point are not owned.
#include <cstdint>

#include "Libs/Buffer.h"
#include "Libs/ComValue.h"
#include "Libs/FaultLog.h"
#include "hardware/HWFS.h"

struct Hardware;
struct VirtualPoint;

constexpr uint8_t PERIPHERAL_RECORD_VERSION = 2;
constexpr int PERIPHERAL_NAME_MAX = 32;
constexpr uint8_t PERIPHERAL_TYPE_MAX = 10;
constexpr uint32_t PERIPHERAL_RECORD_MAX = 80;  // 46 before the type block, 34 at most in it

enum Peripheral_Type : uint8_t {
    Peripheral_Type_NONE,
    Peripheral_Type_1,
    Peripheral_Type_DigitalInput,
    Peripheral_Type_DigitalOutput,
    Peripheral_Type_4,
    Peripheral_Type_AnalogInput,
    Peripheral_Type_AnalogOutput,
    Peripheral_Type_7,
    Peripheral_Type_8,
    Peripheral_Type_RGB,
    Peripheral_Type_RTC,
    Peripheral_Type_Count
};
// The value type of each peripheral type, and its type-block size.
constexpr uint8_t Peripheral_ComValueType[] = {0, 13, 9, 9, 9, 10, 10, 10, 13, 13, 4};
constexpr uint8_t Peripheral_Function_FileSize[] = {0, 0, 34, 34, 0, 14, 13, 0, 0, 1, 3};
static_assert(sizeof Peripheral_ComValueType == Peripheral_Type_Count &&
              sizeof Peripheral_Function_FileSize == Peripheral_Type_Count);

struct Peripheral;

// Type objects: each starts with its peripheral; settings in block order.
struct Peripheral_DigitalInput {
    Peripheral* peripheral;
    uint8_t setting;
    uint64_t settings[4];
};
struct Peripheral_DigitalOutput {
    Peripheral* peripheral;
    uint8_t setting;
    uint64_t settings[4];
};
struct Peripheral_AnalogInput {
    Peripheral* peripheral;
    uint8_t setting;
    uint32_t settings[3];
};  // setting: input mode
struct Peripheral_AnalogOutput {
    Peripheral* peripheral;
    uint32_t settings[3];
};
struct Peripheral_RGB {
    Peripheral* peripheral;
    uint8_t zero;
};
struct Peripheral_RTC {
    Peripheral* peripheral;
    uint16_t setting;
};

// The per-type functions; NULL for the types without an object.
using Peripheral_Function_Init = int (*)(Peripheral* peripheral, void** object);  // 0, -1 no memory
using Peripheral_Function_Read = int (*)(void* object, Buffer* buffer);           // 0, -1 no version, -2 other version
using Peripheral_Function_Write = int (*)(void* object, Buffer* buffer);          // 0, -1 no room
using Peripheral_Function_Work = int (*)(void* object, uint64_t now);             // 0
using Peripheral_Function_Dispose = void (*)(void** object);
extern const Peripheral_Function_Init Peripheral_Functions_Init[Peripheral_Type_Count];
extern const Peripheral_Function_Read Peripheral_Functions_Read[Peripheral_Type_Count];
extern const Peripheral_Function_Write Peripheral_Functions_Write[Peripheral_Type_Count];
extern const Peripheral_Function_Work Peripheral_Functions_Work[Peripheral_Type_Count];
extern const Peripheral_Function_Dispose Peripheral_Functions_Dispose[Peripheral_Type_Count];

struct Peripheral_Record {
    uint64_t saveTime;  // wall-clock ms of the last change; the newer side wins
    uint8_t type;       // Peripheral_Type, 0 to 10
    uint8_t channel;
    uint8_t direction;  // 1 input, 2 output
    uint8_t extra;      // kept and exchanged, not read
    char name[PERIPHERAL_NAME_MAX + 1];
};

// Peripheral::syncState.
enum Peripheral_Sync : int32_t {
    Peripheral_Sync_Needed = 0,  // an exchange with the board is needed
    Peripheral_Sync_InFlight = 1,
    Peripheral_Sync_InStep = 2,
};

struct Peripheral {
    Hardware* node;       // not owned
    uint16_t id;          // the board's numbering
    int32_t syncState;    // Peripheral_Sync
    ComValue current;     // what this side holds and sends
    ComValue received;    // the last value from the board
    uint64_t resendTime;  // monotonic ms; 0 at the next look
    Peripheral_Record record;
    void* typeObject;        // the type's object, or NULL
    uint8_t objectType;      // the type it was made for
    void* owner;             // exclusive user, or NULL
    VirtualPoint* point;     // on the "IO" device, not owned
    HWFS* hwfs;              // where the record file lives (not owned)
    uint64_t retryAt;        // monotonic ms: no record exchange starts before it after a failed one
    FaultLog exchangeFault;  // failed record exchanges in a row: said at the first, once a minute, at the end
    FaultLog refusedFault;   // the other side's requests hold a record this side refuses
};

// The record up to the name (the type block stays unread): 0; -1 no version,
// -2 not version 2, -3 to -7 save time, type, channel, direction, extra
// missing, -8 name missing, -9 type above 10. Names are cut to 32.
int Peripheral_ReadBuffer(Peripheral* peripheral, Buffer* buffer, Peripheral_Record* record);
int Peripheral_BuildBuffer(Peripheral* peripheral, Buffer* buffer);  // 0, -1 no room or the block failed
// Makes the type object fit type and fills it from buffer: 0, -1 creation failed, -2 block read failed, -3 type above 10.
int Peripheral_SetupType(Peripheral* peripheral, uint8_t type, Buffer* buffer);
int Peripheral_Load(Peripheral* peripheral);  // 0, -1 open failed, -2 short read, -3 record invalid, -4 type above 10
int Peripheral_Save(Peripheral* peripheral);  // 0, -1 open or write failed, -2 building failed
const char* Peripheral_GetPath(const Peripheral* peripheral, char out[24]);  // "/PIO/<id>.pio"

int Peripheral_SetValue(Peripheral* peripheral,
                        const ComValue* value);  // 0 changed (sent at the next look), 1 the same
int Peripheral_GetValue(Peripheral* peripheral, uint8_t type, ComValue* value, int clear);  // 0, -1 another type
int Peripheral_TakeOwnership(Peripheral* peripheral, void** typeObject,
                             void* owner);  // 0, 1 held already, -1 another owner
int Peripheral_ReleaseOwnership(Peripheral* peripheral, void** typeObject, void* owner);  // 0, -1 not the owner
void Peripheral_Dispose(Peripheral* peripheral);  // the type object; the point stays on its device
