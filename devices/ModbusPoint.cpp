#include "devices/ModbusPoint.h"

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/JSON/JSON.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualPoint.h"

namespace {

struct CombineName {
    const char* name;
    int32_t code;
};
constexpr CombineName kNames[] = {
    {"raw16", 0},     {"raw16s", 1},      {"uint32_be", 10},  {"uint32_le", 11},  {"int32_be", 12},
    {"int32_le", 13}, {"float32_be", 20}, {"float32_le", 21}, {"uint64_be", 30},  {"uint64_le", 31},
    {"int64_be", 32}, {"int64_le", 33},   {"float64_be", 40}, {"float64_le", 41},
};

enum class Kind { Unsigned, Signed, Real };

struct Shape {
    int width;  // registers
    Kind kind;
    bool little;  // the first register holds the least significant word
};

Shape ShapeOf(int32_t code)
{
    switch (code) {
    case 1: return {1, Kind::Signed, false};
    case 10: return {2, Kind::Unsigned, false};
    case 11: return {2, Kind::Unsigned, true};
    case 12: return {2, Kind::Signed, false};
    case 13: return {2, Kind::Signed, true};
    case 20: return {2, Kind::Real, false};
    case 21: return {2, Kind::Real, true};
    case 30: return {4, Kind::Unsigned, false};
    case 31: return {4, Kind::Unsigned, true};
    case 32: return {4, Kind::Signed, false};
    case 33: return {4, Kind::Signed, true};
    case 40: return {4, Kind::Real, false};
    case 41: return {4, Kind::Real, true};
    default: return {1, Kind::Unsigned, false};
    }
}

// Nearest integer of x within [lo, hi]; NaN gives 0.
template <class T>
T RoundClamp(double x)
{
    if (std::isnan(x))
        return 0;
    x = std::nearbyint(x);
    if (x <= (double)std::numeric_limits<T>::lowest())
        return std::numeric_limits<T>::lowest();
    if (x >= (double)std::numeric_limits<T>::max())
        return std::numeric_limits<T>::max();
    return (T)x;
}

// The signed or unsigned integer of the shape's width, from its raw bits.
int64_t SignExtend(uint64_t bits, int width)
{
    switch (width) {
    case 1: return (int16_t)bits;
    case 2: return (int32_t)bits;
    default: return (int64_t)bits;
    }
}

bool IsInteger(uint8_t type) { return type >= ComValue_Type_UI8 && type <= ComValue_Type_I64; }

// The exact integer of value when it holds one (integer types, BOOL), else false.
bool ExactInteger(const ComValue* value, bool* negative, uint64_t* magnitude_bits)
{
    if (value->type == ComValue_Type_BOOL) {
        *negative = false;
        *magnitude_bits = value->value.b == 1;
        return true;
    }
    if (!IsInteger(value->type))
        return false;
    bool is_signed = value->type >= ComValue_Type_I8;
    int64_t s = ComValue_ToInt64(value);
    *negative = is_signed && s < 0;
    *magnitude_bits = is_signed ? (uint64_t)s : ComValue_ToUInt64(value);
    return true;
}

}  // namespace

int32_t ModbusCombine_Parse(const char* name)
{
    if (!name)
        return 0;
    for (const CombineName& n : kNames)
        if (strcmp(n.name, name) == 0)
            return n.code;
    wrintf("ModbusCombine_Parse: Unknown combine mode '%s', defaulting to raw16\n", name);
    return 0;
}

int ModbusCombine_RegisterCount(int32_t code) { return ShapeOf(code).width; }

static uint64_t Assemble(const ModbusPoint* point, const Shape& shape)
{
    uint64_t bits = 0;
    for (int i = 0; i < shape.width; i++) {
        uint16_t w = i < point->registerCount ? point->registers[i].value : 0;
        int slot = shape.little ? i : shape.width - 1 - i;  // word position from the least significant
        bits |= (uint64_t)w << (16 * slot);
    }
    return bits;
}

static void Split(uint64_t bits, const Shape& shape, uint16_t words[4])
{
    for (int i = 0; i < shape.width; i++) {
        int slot = shape.little ? i : shape.width - 1 - i;
        words[i] = (uint16_t)(bits >> (16 * slot));
    }
}

static void SetReal(ComValue* out, double r)
{
    if (out->type == ComValue_Type_STRING) {
        char text[64];
        snprintf(text, sizeof text, "%2.2f", r);
        ComValue_SetString(out, text, 1);
    } else {
        ComValue_SetDouble(out, 0, r);
    }
}

int ModbusPoint_CombineToComValue(const ModbusPoint* point, ComValue* out)
{
    Shape shape = ShapeOf(point->combine);
    uint64_t bits = Assemble(point, shape);
    uint8_t type = point->point ? point->point->value.type : (uint8_t)ComValue_Type_NONE;
    ComValue_Clear(out);
    if (type == ComValue_Type_NONE)  // an untyped point takes the mode's own kind
        type = shape.kind == Kind::Real     ? ComValue_Type_DOUBLE
               : shape.kind == Kind::Signed ? ComValue_Type_I64
                                            : ComValue_Type_UI64;
    out->type = type;
    if (shape.kind == Kind::Real) {
        double x = shape.width == 2 ? (double)std::bit_cast<float>((uint32_t)bits) : std::bit_cast<double>(bits);
        SetReal(out, point->offset + point->scale * x);
        return 0;
    }
    // Integers: exact with scale 1 and offset 0, otherwise through double.
    ComValue exact;
    ComValue_Clear(&exact);
    if (shape.kind == Kind::Signed) {
        exact.type = ComValue_Type_I64;
        exact.value.i64 = SignExtend(bits, shape.width);
    } else {
        exact.type = ComValue_Type_UI64;
        exact.value.u64 = bits;
    }
    if (point->scale == 1.0 && point->offset == 0.0 && (IsInteger(type) || type == ComValue_Type_BOOL)) {
        ComValue_SetSmart(out, &exact);
        return 0;
    }
    SetReal(out, point->offset + point->scale * ComValue_ToDouble(&exact));
    return 0;
}

int ModbusPoint_DecomposeFromComValue(const ModbusPoint* point, const ComValue* value, uint16_t words[4])
{
    memset(words, 0, 4 * sizeof(uint16_t));
    Shape shape = ShapeOf(point->combine);
    double x = value ? (point->scale != 0 ? (ComValue_ToDouble(value) - point->offset) / point->scale : 0) : 0;
    uint64_t bits = 0;
    if (shape.kind == Kind::Real) {
        bits = shape.width == 2 ? std::bit_cast<uint32_t>((float)x) : std::bit_cast<uint64_t>(x);
    } else {
        bool negative = false;
        uint64_t exact = 0;
        bool plain = value && point->scale == 1.0 && point->offset == 0.0 && ExactInteger(value, &negative, &exact);
        bool is_signed = shape.kind == Kind::Signed;
        switch (shape.width) {
        case 1: bits = is_signed ? (uint16_t)RoundClamp<int16_t>(x) : RoundClamp<uint16_t>(x); break;
        case 2: bits = is_signed ? (uint32_t)RoundClamp<int32_t>(x) : RoundClamp<uint32_t>(x); break;
        default: bits = is_signed ? (uint64_t)RoundClamp<int64_t>(x) : RoundClamp<uint64_t>(x); break;
        }
        // Integers beyond double's 53 bits go out exactly, clamped to the mode's range.
        if (plain && shape.width == 4) {
            if (is_signed)
                bits = negative ? exact : (exact > (uint64_t)INT64_MAX ? (uint64_t)INT64_MAX : exact);
            else
                bits = negative ? 0 : exact;
        }
    }
    Split(bits, shape, words);
    return 0;
}

static void Say(bool master, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void Say(bool master, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    Console_FormatEscaped(line, sizeof line, format, args);  // names escaped, the format's line end kept
    va_end(args);
    wrintf_block("%s: %s", master ? "ModbusMasterDevice" : "ModbusSlaveDevice", line);
}

int ModbusPoint_ReadEntries(VirtualDevice* device, const json_t* entries, ModbusPoint* points, int* count, bool master)
{
    size_t index;
    json_t* entry;
    json_array_foreach(entries, index, entry)
    {
        if (*count >= MODBUSPOINT_MAX) {
            Say(master, "Max points reached\n");
            break;
        }
        const char* name = js_getString(entry, "name");
        if (!name)
            continue;
        VirtualPoint* vp = nullptr;
        int result = VirtualDevice_CreatePoint(device, json_deep_copy(entry), &vp);
        if (result != 0) {
            Say(master, "CreatePoint(%s) failed: %d\n", name, result);
            continue;
        }
        ModbusPoint& p = points[*count];
        memset(&p, 0, sizeof p);
        p.point = vp;
        p.pollInterval = master ? JSON_getInt(entry, "poll_interval", 1000) : 0;
        p.combine = ModbusCombine_Parse(js_getString(entry, "combine"));
        p.scale = JSON_getDouble(entry, "scale", 1);
        if (p.scale == 0)
            p.scale = 1;
        p.offset = JSON_getDouble(entry, "offset", 0);
        size_t r;
        json_t* reg;
        json_array_foreach(json_object_get(entry, "registers"), r, reg)
        {
            if (p.registerCount >= MODBUSPOINT_REGISTERS) {
                Say(master, "Max registers per point reached for '%s'\n", name);
                break;
            }
            p.registers[p.registerCount++] = {(uint8_t)JSON_getInt(reg, "function", 3),
                                              (uint16_t)JSON_getInt(reg, "address", 0), 0, 0};
        }
        if (p.registerCount == 0)
            p.registers[p.registerCount++] = {(uint8_t)JSON_getInt(entry, "modbus_function", 3),
                                              (uint16_t)JSON_getInt(entry, "modbus_address", 0), 0, 0};
        int expected = ModbusCombine_RegisterCount(p.combine);
        if (expected != p.registerCount)
            Say(master,
                master ? "Point '%s' combine mode expects %d registers but got %d\n"
                       : "Point '%s' combine mode expects %d register(s) but got %d\n",
                name, expected, p.registerCount);
        (*count)++;
    }
    return *count;
}

ModbusPoint* ModbusPoint_FindRegister(ModbusPoint* points, int count, uint8_t function, uint16_t address, int* index)
{
    for (int i = 0; i < count; i++)
        for (int r = 0; r < points[i].registerCount; r++)
            if (points[i].registers[r].function == function && points[i].registers[r].address == address) {
                if (index)
                    *index = r;
                return &points[i];
            }
    return nullptr;
}

bool ModbusPoint_AllRegistersReady(const ModbusPoint* point)
{
    for (int r = 0; r < point->registerCount; r++)
        if (!point->registers[r].ready)
            return false;
    return true;
}
