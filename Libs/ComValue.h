#pragma once
// ComValue: the one tagged value of the system (point values, message header
// fields, configured addresses). A plain record copied by value, with a text
// form TYPE(value), a bare text form, a tolerant comparison, conversions to
// native numbers, arithmetic and an untagged big-endian binary form. The
// tagged binary form lives in Libs/Buffer.h. Texts are returned in the shared
// g_StringBuffer and stay valid only until its next user; copy what you keep.
#include <cstddef>
#include <cstdint>

struct uuid;
struct json_t;

enum ComValue_Type : uint8_t {
    ComValue_Type_NONE = 0,
    ComValue_Type_UI8 = 1,
    ComValue_Type_UI16 = 2,
    ComValue_Type_UI32 = 3,
    ComValue_Type_UI64 = 4,
    ComValue_Type_I8 = 5,
    ComValue_Type_I16 = 6,
    ComValue_Type_I32 = 7,
    ComValue_Type_I64 = 8,
    ComValue_Type_BOOL = 9,
    ComValue_Type_FLOAT = 10,
    ComValue_Type_DOUBLE = 11,
    ComValue_Type_STRING = 12,
    ComValue_Type_BUFFER = 13,
    ComValue_Type_UUID = 14,
    ComValue_Type_E48ID = 15,
    ComValue_Type_MAC = 16,
    ComValue_Type_IP = 17,
};
constexpr int ComValue_Type_Count = 18;

inline constexpr const char* ComValue_Type_PRI[] = {
    "NONE", "UI8",   "UI16",   "UI32",   "UI64",   "I8",   "I16",   "I32", "I64",
    "BOOL", "FLOAT", "DOUBLE", "STRING", "BUFFER", "UUID", "E48ID", "MAC", "IP",
};
// Used as stored: BOOL 1 bit (0 bytes), STRING 1024 (128 bytes), BUFFER 136 (17 bytes).
inline constexpr uint16_t ComValue_Type_BitSize[] = {
    0, 8, 16, 32, 64, 8, 16, 32, 64, 1, 32, 64, 1024, 136, 128, 48, 48, 32,
};
static_assert(sizeof(ComValue_Type_PRI) / sizeof(ComValue_Type_PRI[0]) == ComValue_Type_Count);
static_assert(sizeof(ComValue_Type_BitSize) / sizeof(ComValue_Type_BitSize[0]) == ComValue_Type_Count);

constexpr int ComValue_StringMax = 128;  // STRING characters; a NUL follows
constexpr int ComValue_BufferMax = 129;  // BUFFER bytes
constexpr int ComValue_AreaSize = 136;

struct ComValue {
    uint8_t type;  // a ComValue_Type code
    uint8_t size;  // BUFFER: bytes held; STRING: length + 1 when set; otherwise informative
    union {
        uint8_t bytes[ComValue_AreaSize];  // BUFFER, UUID (16), E48ID and MAC (6), IP (4, a first of a.b.c.d)
        char text[ComValue_AreaSize];      // STRING: up to 128 characters and a NUL
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        int8_t i8;
        int16_t i16;
        int32_t i32;
        int64_t i64;
        uint8_t b;  // BOOL: 1 true, 0 false; only 1 counts as true
        float f;
        double d;
    } value;  // host byte order
};

// Calls f with the value's numeric field (the integer types, FLOAT or DOUBLE)
// and returns true; false, without a call, for every other type.
template <class V, class F>
bool ComValue_VisitNumber(V& value, F&& f)
{
    auto& x = value.value;
    switch (value.type) {
    case ComValue_Type_UI8: f(x.u8); return true;
    case ComValue_Type_UI16: f(x.u16); return true;
    case ComValue_Type_UI32: f(x.u32); return true;
    case ComValue_Type_UI64: f(x.u64); return true;
    case ComValue_Type_I8: f(x.i8); return true;
    case ComValue_Type_I16: f(x.i16); return true;
    case ComValue_Type_I32: f(x.i32); return true;
    case ComValue_Type_I64: f(x.i64); return true;
    case ComValue_Type_FLOAT: f(x.f); return true;
    case ComValue_Type_DOUBLE: f(x.d); return true;
    default: return false;
    }
}

// Engineering units, indexed by unit code, UTF-8.
inline constexpr const char* ComUnit_PRI[] = {
    "",    "V",  "\xCE\xA9", "mA", "A",   "\xC2\xB0\x43", "F", "%", "lux", "W", "kW", "MW", "Wh", "kWh",
    "MWh", "Hz", "ppm",      "Pa", "kPa", "ms",           "s", "m", "h",   "d", "w",  "M",  "y",
};
static_assert(sizeof(ComUnit_PRI) / sizeof(ComUnit_PRI[0]) == 27);

extern ComValue g_ComValue;  // filled by ComValue_QuickParse

// Type table
const char* ComValue_Type_ToString(uint8_t type);  // "UNKNOWN" for codes >= 18
uint8_t ComValue_Type_Parse(const char* name);     // exact, case-sensitive; NONE when no name matches
uint16_t ComValue_GetBitSize(uint8_t type);        // 0 for codes >= 18
bool ComValue_IsNumber(const ComValue* value);     // integers, FLOAT, DOUBLE
uint16_t ComUnit_Parse(const char* text);          // unit code, 65535 when not a unit

// Setting
void ComValue_Clear(ComValue* value);
void ComValue_Set(ComValue* dst, const ComValue* src);  // copies when both are non-NULL
void ComValue_SetUInt8(ComValue* value, uint8_t n);
// 0; -1 text longer than 128 characters and cut 0 (value untouched)
int ComValue_SetString(ComValue* value, const char* text, int cut);
void ComValue_SetFloat(ComValue* value, int force, float x);    // force: becomes FLOAT; else x into its type
void ComValue_SetDouble(ComValue* value, int force, double x);  // force: becomes DOUBLE; else x into its type
int ComValue_SetSmart(ComValue* dst, const ComValue* src);      // 0, -1 dst type cannot take a conversion
void ComValue_Randomize(ComValue* value, uint8_t type);

// Text (in g_StringBuffer)
const char* ComValue_ToString(const ComValue* value);     // TYPE(value); "NULL()" for NULL
const char* ComValue_ToString_ex(const ComValue* value);  // the bare value text; BOOL "true"/"false"
const char* ComValue_RandomizeToString(uint8_t type);
// Characters consumed up to and including ")", or -1..-36 by cause; value
// (may be NULL to only validate) is untouched on failure.
int ComValue_Parse(const char* text, ComValue* value);
// Clears value; ComValue_Parse of the string member key, -1 when it is missing or not a string
int ComValue_ParseJSON(const json_t* object, const char* key, ComValue* value);
// &g_ComValue, or NULL (the failure printed); overwritten by the next call
ComValue* ComValue_QuickParse(const char* text);

// Comparison with the tolerances 0.01 (FLOAT) and 0.0001 (DOUBLE): 0 equal, 1 different
int ComValue_Compare(const ComValue* a, const ComValue* b);

// Conversions to native types: 0 (false) for types they do not convert.
// Floating point saturates at the target's limits; NaN gives 0.
int32_t ComValue_ToInt32(const ComValue* value);
uint32_t ComValue_ToUInt32(const ComValue* value);
int64_t ComValue_ToInt64(const ComValue* value);
uint64_t ComValue_ToUInt64(const ComValue* value);
float ComValue_ToFloat(const ComValue* value);
double ComValue_ToDouble(const ComValue* value);
bool ComValue_ToBool(const ComValue* value);
int ComValue_ToUUID(const ComValue* value, uuid* out);  // 0, -1 out NULL, -2 not a UUID

// Arithmetic
int ComValue_GetDelta(const ComValue* a, const ComValue* b, ComValue* out);  // 0, 1 types differ
void ComValue_Increment(ComValue* value, double step);
void ComValue_Decrement(ComValue* value, int32_t step);
void ComValue_Multiply(ComValue* value, double factor);

// Sizes and the untagged big-endian form
int ComValue_GetSize(ComValue* value);  // bytes; stores the fixed sizes, ends a STRING at 128
// Bytes written, -1 type >= 18, -2 len below the type's untagged length
int ComValue_WriteToBuffer(const ComValue* value, uint8_t* dst, int len);
// Bytes read for the type already set, -1 type >= 18, -2 len too small; size untouched
int ComValue_ReadFromBuffer(ComValue* value, const uint8_t* src, int len);
