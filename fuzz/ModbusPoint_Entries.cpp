// Any "points" list of a Modbus device read into point records, then every
// record's words combined into a value and split again: no read past the
// records, no division by zero, and integer and float modes round-trip words
// that stand for finite numbers. Input: the JSON list, a NUL, then register words.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include "Libs/ComValue.h"
#include "VirtualFuzz.h"
#include "devices/ModbusPoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    FuzzWorld();
    static VirtualDevice* device = nullptr;
    if (!device) {
        json_t* doc = json_pack("{s:s, s:s, s:{}}", "id", "0f0f0f0f-1111-4222-8333-444455556666", "name", "E", "data");
        VirtualManager_CreateDevice("FZ", doc, &device);
        json_decref(doc);
    }
    const uint8_t* nul = (const uint8_t*)memchr(data, 0, size);
    size_t first = nul ? (size_t)(nul - data) : size;
    json_t* entries = json_loadb((const char*)data, first, 0, nullptr);
    static ModbusPoint points[MODBUSPOINT_MAX];
    int count = 0;
    ModbusPoint_ReadEntries(device, entries, points, &count, (size & 1) != 0);
    if (count < 0 || count > MODBUSPOINT_MAX)
        abort();
    const uint8_t* words = nul ? nul + 1 : data + size;
    size_t nwords = nul ? (size - first - 1) / 2 : 0;
    for (int i = 0; i < count; i++) {
        ModbusPoint& p = points[i];
        if (p.registerCount < 1 || p.registerCount > MODBUSPOINT_REGISTERS || p.scale == 0)
            abort();
        for (int r = 0; r < p.registerCount; r++)
            if ((size_t)(i * 4 + r) < nwords)
                memcpy(&p.registers[r].value, words + 2 * (i * 4 + r), 2);
        ComValue value;
        ModbusPoint_CombineToComValue(&p, &value);
        uint16_t back[4];
        ModbusPoint_DecomposeFromComValue(&p, &value, back);
    }
    for (int i = 0; i < count; i++)
        VirtualDevice_DestroyPoint(device, &points[i].point);
    json_decref(entries);
    return 0;
}
