// ComValue conversions to and from native numbers, arithmetic on numeric
// values, random values, and the untagged big-endian form that stored records
// use. Every floating-point to integer step saturates at the limits of the
// integer it converts into and turns NaN into 0; integer results are then kept
// in the value's width (so UI8 255 + 1 wraps to 0, as counters expect).
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include "Libs/ByteOrder.h"
#include "Libs/ComValue.h"
#include "Libs/UUID.h"

namespace {

template <class T>
using Field = std::remove_cvref_t<T>;

// x truncated toward zero into I, saturating at I's limits; NaN gives 0.
template <class I>
I Truncate(double x)
{
    if (std::isnan(x))
        return 0;
    // For 64-bit limits the doubles round up to 2^63 / 2^64, which are
    // already out of range, so ">=" keeps the cast below defined.
    constexpr double lo = double(std::numeric_limits<I>::min());
    constexpr double hi = double(std::numeric_limits<I>::max());
    if (x <= lo)
        return std::numeric_limits<I>::min();
    if (x >= hi)
        return std::numeric_limits<I>::max();
    return I(x);
}

// x into an integer or floating field the way values take a real number:
// 8-, 16- and signed 32-bit through int, UI32 and I64 through int64, UI64
// through uint64.
template <class T>
void StoreReal(T& field, double x)
{
    if constexpr (std::is_floating_point_v<T>)
        field = T(x);
    else if constexpr (sizeof(T) < 4 || std::is_same_v<T, int32_t>)
        field = T(Truncate<int32_t>(x));
    else if constexpr (std::is_same_v<T, uint64_t>)
        field = Truncate<uint64_t>(x);
    else
        field = T(Truncate<int64_t>(x));
}

// An integer value's bits, zero- or sign-extended to 64.
struct Integer {
    bool ok;
    bool is_signed;
    uint64_t bits;
};

Integer IntegerOf(const ComValue* v)
{
    Integer r{};
    ComValue_VisitNumber(*v, [&](const auto& f) {
        using T = Field<decltype(f)>;
        if constexpr (std::is_integral_v<T>) {
            r = {true, std::is_signed_v<T>, std::is_signed_v<T> ? uint64_t(int64_t(f)) : uint64_t(f)};
        }
    });
    return r;
}

bool IsReal(const ComValue* v) { return v->type == ComValue_Type_FLOAT || v->type == ComValue_Type_DOUBLE; }
double RealOf(const ComValue* v) { return v->type == ComValue_Type_FLOAT ? double(v->value.f) : v->value.d; }
bool IsTrueBool(const ComValue* v) { return v->type == ComValue_Type_BOOL && v->value.b == 1; }

// The shared integer rule of the native conversions.
template <class I>
I ToNative(const ComValue* v)
{
    if (!v)
        return 0;
    if (const Integer n = IntegerOf(v); n.ok)
        return I(n.bits);
    if (IsReal(v))
        return Truncate<I>(RealOf(v));
    return IsTrueBool(v) ? 1 : 0;
}

template <class R>
R ToReal(const ComValue* v)
{
    if (!v)
        return 0;
    if (const Integer n = IntegerOf(v); n.ok)
        return n.is_signed ? R(int64_t(n.bits)) : R(n.bits);
    if (v->type == ComValue_Type_FLOAT)
        return R(v->value.f);
    if (v->type == ComValue_Type_DOUBLE)
        return R(v->value.d);
    return IsTrueBool(v) ? 1 : 0;
}

// Into dst's field type, by the conversion of its signedness and width.
template <class T>
T Convert(const ComValue* src)
{
    if constexpr (std::is_floating_point_v<T>)
        return ToReal<T>(src);
    else if constexpr (sizeof(T) == 8)
        return std::is_signed_v<T> ? T(ComValue_ToInt64(src)) : T(ComValue_ToUInt64(src));
    else
        return std::is_signed_v<T> ? T(ComValue_ToInt32(src)) : T(ComValue_ToUInt32(src));
}

// x into value's own type; STRING gets x printed with format over its text.
void SetReal(ComValue* value, double x, const char* format)
{
    if (ComValue_VisitNumber(*value, [&](auto& f) { StoreReal(f, x); }))
        return;
    if (value->type == ComValue_Type_BOOL)
        value->value.b = (x >= 1.0 || std::isnan(x)) ? 1 : 0;
    else if (value->type == ComValue_Type_STRING)
        snprintf(value->value.text, ComValue_StringMax + 1, format, x);
}

template <class F>
void Arithmetic(ComValue* value, F&& op)
{
    ComValue_VisitNumber(*value, [&](auto& f) { StoreReal(f, op(double(f))); });
}

// The untagged form's length of a type below 18.
int UntaggedLength(uint8_t type) { return type == ComValue_Type_BOOL ? 1 : ComValue_Type_BitSize[type] / 8; }

template <size_t N>
struct UnsignedOfSize;
template <>
struct UnsignedOfSize<1> {
    using type = uint8_t;
};
template <>
struct UnsignedOfSize<2> {
    using type = uint16_t;
};
template <>
struct UnsignedOfSize<4> {
    using type = uint32_t;
};
template <>
struct UnsignedOfSize<8> {
    using type = uint64_t;
};

int PutBE(uint8_t x, uint8_t* dst) { return Memory_UInt8ToBuffer(&x, dst); }
int PutBE(uint16_t x, uint8_t* dst) { return Memory_UInt16ToBuffer(&x, dst); }
int PutBE(uint32_t x, uint8_t* dst) { return Memory_UInt32ToBuffer(&x, dst); }
int PutBE(uint64_t x, uint8_t* dst) { return Memory_UInt64ToBuffer(&x, dst); }
int GetBE(const uint8_t* src, uint8_t* x) { return Memory_ParseUInt8(src, x); }
int GetBE(const uint8_t* src, uint16_t* x) { return Memory_ParseUInt16(src, x); }
int GetBE(const uint8_t* src, uint32_t* x) { return Memory_ParseUInt32(src, x); }
int GetBE(const uint8_t* src, uint64_t* x) { return Memory_ParseUInt64(src, x); }

}  // namespace

int32_t ComValue_ToInt32(const ComValue* value) { return ToNative<int32_t>(value); }
uint32_t ComValue_ToUInt32(const ComValue* value) { return ToNative<uint32_t>(value); }
int64_t ComValue_ToInt64(const ComValue* value) { return ToNative<int64_t>(value); }
uint64_t ComValue_ToUInt64(const ComValue* value) { return ToNative<uint64_t>(value); }
float ComValue_ToFloat(const ComValue* value) { return ToReal<float>(value); }
double ComValue_ToDouble(const ComValue* value) { return ToReal<double>(value); }

bool ComValue_ToBool(const ComValue* value)
{
    if (!value)
        return false;
    if (const Integer n = IntegerOf(value); n.ok)
        return n.is_signed ? int64_t(n.bits) > 0 : n.bits != 0;
    if (IsReal(value))
        return RealOf(value) >= 1.0 || std::isnan(RealOf(value));
    switch (value->type) {
    case ComValue_Type_BOOL: return value->value.b != 0;
    case ComValue_Type_STRING: {
        const std::string_view s(value->value.text, strnlen(value->value.text, ComValue_StringMax));
        return s == "true" || s == "True";
    }
    default: return false;
    }
}

int ComValue_ToUUID(const ComValue* value, uuid* out)
{
    if (!out)
        return -1;
    if (!value || value->type != ComValue_Type_UUID)
        return -2;
    uuid_Set(out, value->value.bytes);
    return 0;
}

// With force the value becomes a FLOAT (DOUBLE), which then takes x unchanged.
void ComValue_SetFloat(ComValue* value, int force, float x)
{
    if (force)
        value->type = ComValue_Type_FLOAT;
    SetReal(value, x, "%2.2f");
}

void ComValue_SetDouble(ComValue* value, int force, double x)
{
    if (force)
        value->type = ComValue_Type_DOUBLE;
    SetReal(value, x, "%2.4lf");
}

int ComValue_SetSmart(ComValue* dst, const ComValue* src)
{
    if (ComValue_VisitNumber(*dst, [&](auto& f) { f = Convert<Field<decltype(f)>>(src); }))
        return 0;
    switch (dst->type) {
    case ComValue_Type_BOOL: dst->value.b = ComValue_ToBool(src) ? 1 : 0; return 0;
    case ComValue_Type_STRING:
        snprintf(dst->value.text, ComValue_StringMax + 1, "%s", ComValue_ToString_ex(src));
        return 0;
    default: return -1;
    }
}

void ComValue_Randomize(ComValue* value, uint8_t type)
{
    value->type = type;
    if (type >= ComValue_Type_Count || type == ComValue_Type_NONE || type == ComValue_Type_STRING ||
        type == ComValue_Type_BUFFER)
        return;
    uuid id;
    uuid_Generate(&id);
    if (type == ComValue_Type_BOOL)
        value->value.b = id.bytes[0] > 128 ? 1 : 0;
    else
        memcpy(value->value.bytes, id.bytes, ComValue_Type_BitSize[type] / 8);
}

const char* ComValue_RandomizeToString(uint8_t type)
{
    ComValue v{};
    ComValue_Randomize(&v, type);
    return ComValue_ToString(&v);
}

int ComValue_GetDelta(const ComValue* a, const ComValue* b, ComValue* out)
{
    if (a->type != b->type)
        return 1;
    ComValue_VisitNumber(*a, [&](const auto& fa) {
        using T = Field<decltype(fa)>;
        T fb;
        memcpy(&fb, &b->value, sizeof fb);
        T d;
        if constexpr (std::is_integral_v<T>) {
            using U = std::make_unsigned_t<T>;
            d = T(U(U(fa) - U(fb)));
        } else {
            d = fa - fb;
        }
        memcpy(&out->value, &d, sizeof d);
    });
    if (a->type == ComValue_Type_BOOL)
        out->value.b = a->value.b != b->value.b ? 1 : 0;
    return 0;
}

void ComValue_Increment(ComValue* value, double step)
{
    Arithmetic(value, [step](double x) { return x + step; });
}

void ComValue_Decrement(ComValue* value, int32_t step) { ComValue_Increment(value, -double(step)); }

void ComValue_Multiply(ComValue* value, double factor)
{
    Arithmetic(value, [factor](double x) { return x * factor; });
}

int ComValue_GetSize(ComValue* value)
{
    switch (value->type) {
    case ComValue_Type_NONE: return 0;
    case ComValue_Type_BOOL: return 1;
    case ComValue_Type_STRING: value->value.text[ComValue_StringMax] = '\0'; return int(strlen(value->value.text)) + 1;
    case ComValue_Type_BUFFER: return value->size;
    default:
        if (value->type >= ComValue_Type_Count)
            return 0;
        value->size = uint8_t(ComValue_Type_BitSize[value->type] / 8);
        return value->size;
    }
}

int ComValue_WriteToBuffer(const ComValue* value, uint8_t* dst, int len)
{
    if (value->type >= ComValue_Type_Count)
        return -1;
    const int n = UntaggedLength(value->type);
    if (len < n || (!dst && n))
        return -2;
    const auto& x = value->value;
    if (ComValue_VisitNumber(
            *value, [&](const auto& f) { PutBE(std::bit_cast<typename UnsignedOfSize<sizeof f>::type>(f), dst); }))
        return n;
    switch (value->type) {
    case ComValue_Type_BOOL: dst[0] = x.b == 1 ? 1 : 0; break;
    case ComValue_Type_STRING: {
        // Zero-filled to 128 bytes; a 128-character text has no terminator.
        const size_t used = strnlen(x.text, ComValue_StringMax);
        memcpy(dst, x.text, used);
        memset(dst + used, 0, ComValue_StringMax - used);
        break;
    }
    default:  // BUFFER (its first 17 bytes: stored records have a fixed length), UUID, E48ID, MAC, IP
        memcpy(dst, x.bytes, size_t(n));
        break;
    }
    return n;
}

int ComValue_ReadFromBuffer(ComValue* value, const uint8_t* src, int len)
{
    if (value->type >= ComValue_Type_Count)
        return -1;
    const int n = UntaggedLength(value->type);
    if (len < n || (!src && n))
        return -2;
    auto& x = value->value;
    if (ComValue_VisitNumber(*value, [&](auto& f) {
            typename UnsignedOfSize<sizeof f>::type bits;
            GetBE(src, &bits);
            f = std::bit_cast<Field<decltype(f)>>(bits);
        }))
        return n;
    switch (value->type) {
    case ComValue_Type_BOOL: x.b = src[0] == 1 ? 1 : 0; break;
    case ComValue_Type_STRING:
        memcpy(x.text, src, ComValue_StringMax);
        x.text[ComValue_StringMax] = '\0';
        break;
    default: memcpy(x.bytes, src, size_t(n)); break;
    }
    return n;
}
