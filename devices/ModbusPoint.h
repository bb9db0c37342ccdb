#pragma once
// A Modbus-backed virtual point: the one to four 16-bit registers it is tied
// to, the combine mode that makes one value of their words, and a linear scale
// and offset. Shared by master and slave devices, which keep up to 64 of these
// records inline and own the virtual points through their device.
#include <cstdint>

struct ComValue;
struct VirtualDevice;
struct VirtualPoint;
struct json_t;

constexpr int MODBUSPOINT_MAX = 64;
constexpr int MODBUSPOINT_REGISTERS = 4;

enum ModbusCombine : int32_t {
    ModbusCombine_RAW16 = 0,
    ModbusCombine_RAW16S = 1,
    ModbusCombine_UINT32_BE = 10,
    ModbusCombine_UINT32_LE = 11,
    ModbusCombine_INT32_BE = 12,
    ModbusCombine_INT32_LE = 13,
    ModbusCombine_FLOAT32_BE = 20,
    ModbusCombine_FLOAT32_LE = 21,
    ModbusCombine_UINT64_BE = 30,
    ModbusCombine_UINT64_LE = 31,
    ModbusCombine_INT64_BE = 32,
    ModbusCombine_INT64_LE = 33,
    ModbusCombine_FLOAT64_BE = 40,
    ModbusCombine_FLOAT64_LE = 41,
};

struct ModbusPointRegister {
    uint8_t function;  // register table: 1 coils, 2 discrete inputs, 3 holding, 4 input registers
    uint16_t address;
    uint16_t value;  // last word received
    uint8_t ready;   // 1 from the first word on
};

struct ModbusPoint {
    VirtualPoint* point;  // fed or read; owned by the device
    int32_t combine;      // a ModbusCombine code
    double scale;         // never 0
    double offset;
    int32_t pollInterval;  // ms between polls (masters); 0 in slaves
    ModbusPointRegister registers[MODBUSPOINT_REGISTERS];
    int32_t registerCount;  // 0 to 4, in configuration order
};

int32_t ModbusCombine_Parse(const char* name);  // the code; raw16 for NULL or an unknown name (printed)
int ModbusCombine_RegisterCount(int32_t code);  // 1, 2 or 4
// The point's value from its words, in the type of the point's current value;
// words the mode needs beyond the point's registers count as 0. 0.
int ModbusPoint_CombineToComValue(const ModbusPoint* point, ComValue* out);
// Four words from a value, rounded to nearest and clamped to the mode's range;
// the caller sends the first registerCount of them. 0.
int ModbusPoint_DecomposeFromComValue(const ModbusPoint* point, const ComValue* value, uint16_t words[4]);
// Reads a device's "points" list into points[*count ...], creating each
// virtual point from a copy of its entry; master selects the master's texts
// and poll intervals. The number of records in points afterwards.
int ModbusPoint_ReadEntries(VirtualDevice* device, const json_t* entries, ModbusPoint* points, int* count, bool master);
// The first register, in point order then register order, of that table and
// address: its point record, with its index in index; NULL when none.
ModbusPoint* ModbusPoint_FindRegister(ModbusPoint* points, int count, uint8_t function, uint16_t address, int* index);
bool ModbusPoint_AllRegistersReady(const ModbusPoint* point);
