// ComValue text form, comparison, setters and the type and unit tables.
// Parsing is strict: one TYPE(value) per call, a distinct negative code for
// every cause, and the output value is written only on success.
#include "Libs/ComValue.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>
#include <type_traits>

#include "Libs/Console.h"
#include "Libs/HexBase64.h"
#include "Libs/JSON/JSON.h"
#include "Libs/UUID.h"
#include "Libs/WAllocator.h"

ComValue g_ComValue;

namespace {

constexpr int kNameMax = 15;

// The first of each type's parse failure codes; the second is one below it.
constexpr int8_t kParseCode[ComValue_Type_Count] = {
    0, -6, -8, -10, -12, -14, -16, -18, -20, -22, -25, -27, 0, -29, -30, -31, -33, -35,
};

// The type whose name is exactly this text, -1 for none.
int FindType(std::string_view name)
{
    for (int t = 0; t < ComValue_Type_Count; ++t)
        if (name == ComValue_Type_PRI[t])
            return t;
    return -1;
}

// A NUL-terminated copy of the text between the parentheses, so that the
// scanners can never run past the ")". Long texts go to the heap.
class ValueText {
public:
    ValueText(const char* text, size_t n)
        : m_Text(n < sizeof m_Local ? m_Local : static_cast<char*>(WAllocator_Alloc(uint32_t(n + 1))))
    {
        if (m_Text) {
            memcpy(m_Text, text, n);
            m_Text[n] = '\0';
        }
    }
    ~ValueText()
    {
        if (m_Text != m_Local)
            WAllocator_Free(m_Text);
    }
    ValueText(const ValueText&) = delete;
    ValueText& operator=(const ValueText&) = delete;
    const char* get() const { return m_Text; }

private:
    char m_Local[128];
    char* m_Text;
};

// A minus sign that "%u" would have wrapped into a huge number.
bool IsNegative(const char* text, unsigned long long x)
{
    while (isspace(static_cast<unsigned char>(*text)))
        ++text;
    return *text == '-' && x != 0;
}

// 0 parsed, 1 nothing converted or outside T's range, 2 characters left over.
// Scanned as "%u%n" or "%i%n" scans it, but a number outside T is refused rather
// than wrapped, so "UI8(300)" never becomes 44.
template <class T>
int ScanInteger(const char* text, size_t n, T* out)
{
    ValueText copy(text, n);
    if (!copy.get())
        return 1;
    int used = -1;
    errno = 0;
    if constexpr (std::is_signed_v<T>) {
        long long x = 0;
        if (sscanf(copy.get(), "%lli%n", &x, &used) != 1 || errno == ERANGE || x < std::numeric_limits<T>::min() ||
            x > std::numeric_limits<T>::max())
            return 1;
        *out = T(x);
    } else {
        unsigned long long x = 0;
        if (sscanf(copy.get(), "%llu%n", &x, &used) != 1 || errno == ERANGE || x > std::numeric_limits<T>::max() ||
            IsNegative(copy.get(), x))
            return 1;
        *out = T(x);
    }
    return size_t(used) == n ? 0 : 2;
}

template <class T>
int ScanReal(const char* text, size_t n, T* out)
{
    ValueText copy(text, n);
    if (!copy.get())
        return 1;
    int used = -1;
    if (sscanf(copy.get(), std::is_same_v<T, float> ? "%f%n" : "%lf%n", out, &used) != 1)
        return 1;
    return size_t(used) == n ? 0 : 2;
}

// "%hhu.%hhu.%hhu.%hhu%n", each part refused outside 0..255 like the integers.
int ScanIP(const char* text, size_t n, uint8_t* out)
{
    ValueText copy(text, n);
    if (!copy.get())
        return 1;
    unsigned long long part[4];
    int end[4] = {-1, -1, -1, -1};
    errno = 0;
    if (sscanf(copy.get(), "%llu%n.%llu%n.%llu%n.%llu%n", &part[0], &end[0], &part[1], &end[1], &part[2], &end[2],
               &part[3], &end[3]) != 4 ||
        errno == ERANGE)
        return 1;
    for (int i = 0; i < 4; ++i) {
        if (part[i] > 255 || IsNegative(copy.get() + (i ? end[i - 1] + 1 : 0), part[i]))
            return 1;
        out[i] = uint8_t(part[i]);
    }
    return size_t(end[3]) == n ? 0 : 2;
}

// Converts the n characters of text (between the parentheses; the whole rest
// of the text stays readable behind them) into out, whose type is set.
// 0, or the parse code.
int ParseValue(const char* text, size_t n, ComValue* out)
{
    const int code = kParseCode[out->type];
    int r = 0;
    if (ComValue_VisitNumber(*out, [&](auto& field) {
            if constexpr (std::is_floating_point_v<std::remove_reference_t<decltype(field)>>)
                r = ScanReal(text, n, &field);
            else
                r = ScanInteger(text, n, &field);
        }))
        return r ? code - (r - 1) : 0;

    switch (out->type) {
    case ComValue_Type_NONE: return 0;
    case ComValue_Type_BOOL: {
        const std::string_view s(text, n);
        if (n == 4) {
            if (s != "true" && s != "True")
                return -22;
            out->value.b = 1;
        } else if (n == 5) {
            if (s != "false" && s != "False")
                return -23;
        } else {
            return -24;
        }
        return 0;
    }
    case ComValue_Type_STRING: memcpy(out->value.text, text, n < ComValue_StringMax ? n : ComValue_StringMax); return 0;
    case ComValue_Type_BUFFER: {
        // Reads on past the ")" to the end of the whole text, so a BUFFER
        // parses only as the last value of a text; stored texts rely on it.
        const int got = hex_parse_string(text, out->value.bytes, ComValue_BufferMax, nullptr);
        if (got <= 0)
            return code;
        out->size = uint8_t(got);
        return 0;
    }
    case ComValue_Type_UUID: {
        uuid id;
        if (n < 36 || uuid_Parse_(&id, text, int(n)) != 36)
            return code;
        memcpy(out->value.bytes, id.bytes, 16);
        return 0;
    }
    case ComValue_Type_E48ID:
    case ComValue_Type_MAC: {
        int used = 0;
        if (hex_parse_string(text, out->value.bytes, 6, &used) != 6)
            return code;
        return size_t(used) == n ? 0 : code - 1;
    }
    case ComValue_Type_IP: {
        const int rip = ScanIP(text, n, out->value.bytes);
        return rip ? code - (rip - 1) : 0;
    }
    }
    return 0;
}

// Writes the bare value text (BOOL capitalised unless bare) into out; types
// without a text give an empty one.
void WriteValueText(const ComValue* v, char* out, size_t cap, bool bare)
{
    const auto& x = v->value;
    out[0] = '\0';
    if (ComValue_VisitNumber(*v, [&](const auto& field) {
            using T = std::remove_cvref_t<decltype(field)>;
            if constexpr (std::is_same_v<T, float>)
                snprintf(out, cap, "%2.2f", double(field));
            else if constexpr (std::is_same_v<T, double>)
                snprintf(out, cap, "%2.4lf", field);
            else if constexpr (std::is_signed_v<T>)
                snprintf(out, cap, "%lld", static_cast<long long>(field));
            else
                snprintf(out, cap, "%llu", static_cast<unsigned long long>(field));
        }))
        return;

    switch (v->type) {
    case ComValue_Type_BOOL:
        snprintf(out, cap, "%s", x.b == 1 ? (bare ? "true" : "True") : (bare ? "false" : "False"));
        break;
    case ComValue_Type_STRING: snprintf(out, cap, "%.128s", x.text); break;
    case ComValue_Type_BUFFER:
        hex_toString(x.bytes, v->size < ComValue_BufferMax ? v->size : ComValue_BufferMax, out, uint32_t(cap));
        break;
    case ComValue_Type_UUID:
        if (cap > 36)
            uuid_ToString(x.bytes, out);
        break;
    case ComValue_Type_E48ID:
    case ComValue_Type_MAC:
        snprintf(out, cap, "%02x%02x%02x%02x%02x%02x", x.bytes[0], x.bytes[1], x.bytes[2], x.bytes[3], x.bytes[4],
                 x.bytes[5]);
        break;
    case ComValue_Type_IP: snprintf(out, cap, "%u.%u.%u.%u", x.bytes[0], x.bytes[1], x.bytes[2], x.bytes[3]); break;
    }
}

// Floating-point difference against a tolerance. NaN equals only NaN, so a
// change to or from NaN is seen; equal infinities (whose difference is NaN)
// are equal.
template <class R>
int RealDiffers(R a, R b, R tolerance, bool strict)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) ? 0 : 1;
    const R d = std::fabs(a - b);
    return (strict ? d > tolerance : d >= tolerance) ? 1 : 0;
}

std::string_view TextOf(const ComValue* v) { return {v->value.text, strnlen(v->value.text, ComValue_StringMax)}; }

}  // namespace

const char* ComValue_Type_ToString(uint8_t type)
{
    return type < ComValue_Type_Count ? ComValue_Type_PRI[type] : "UNKNOWN";
}

uint8_t ComValue_Type_Parse(const char* name)
{
    const int t = name ? FindType(name) : -1;
    return t < 0 ? uint8_t(ComValue_Type_NONE) : uint8_t(t);
}

uint16_t ComValue_GetBitSize(uint8_t type) { return type < ComValue_Type_Count ? ComValue_Type_BitSize[type] : 0; }

bool ComValue_IsNumber(const ComValue* value)
{
    return value && ComValue_VisitNumber(*value, [](const auto&) {});
}

uint16_t ComUnit_Parse(const char* text)
{
    if (text)
        for (uint16_t i = 0; i < std::size(ComUnit_PRI); ++i)
            if (strcmp(text, ComUnit_PRI[i]) == 0)
                return i;
    return 65535;
}

void ComValue_Clear(ComValue* value) { memset(value, 0, sizeof *value); }

void ComValue_Set(ComValue* dst, const ComValue* src)
{
    if (dst && src)
        *dst = *src;
}

void ComValue_SetUInt8(ComValue* value, uint8_t n)
{
    ComValue_Clear(value);
    value->type = ComValue_Type_UI8;
    value->size = 1;
    value->value.u8 = n;
}

int ComValue_SetString(ComValue* value, const char* text, int cut)
{
    if (!text)
        return -1;
    size_t n = strlen(text);
    if (n > ComValue_StringMax) {
        if (!cut)
            return -1;
        n = ComValue_StringMax;
    }
    ComValue_Clear(value);
    value->type = ComValue_Type_STRING;
    value->size = uint8_t(n + 1);
    memcpy(value->value.text, text, n);
    return 0;
}

const char* ComValue_ToString(const ComValue* value)
{
    if (!value)
        return strcpy(g_StringBuffer, "NULL()");
    const int head = snprintf(g_StringBuffer, STRING_BUFFER_SIZE, "%s(", ComValue_Type_ToString(value->type));
    WriteValueText(value, g_StringBuffer + head, STRING_BUFFER_SIZE - head - 1, false);
    strcat(g_StringBuffer + head, ")");
    return g_StringBuffer;
}

const char* ComValue_ToString_ex(const ComValue* value)
{
    g_StringBuffer[0] = '\0';
    if (value)
        WriteValueText(value, g_StringBuffer, STRING_BUFFER_SIZE, true);
    return g_StringBuffer;
}

int ComValue_Parse(const char* text, ComValue* value)
{
    if (!text)
        return -1;
    const char* open = strchr(text, '(');
    if (!open)
        return -2;
    const size_t name_len = size_t(open - text);
    if (name_len < 1 || name_len > kNameMax)
        return -3;
    const int type = FindType({text, name_len});
    if (type < 0)
        return -4;
    const char* body = open + 1;
    const char* close = strchr(body, ')');
    if (!close)
        return -5;
    // A STRING runs to the last ")", so texts with parentheses survive a round trip.
    if (type == ComValue_Type_STRING)
        close = strrchr(close, ')');

    ComValue parsed{};
    parsed.type = uint8_t(type);
    parsed.size = uint8_t(ComValue_Type_BitSize[type] / 8);
    if (const int r = ParseValue(body, size_t(close - body), &parsed))
        return r;
    if (value)
        *value = parsed;
    return int(close + 1 - text);
}

int ComValue_ParseJSON(const json_t* object, const char* key, ComValue* value)
{
    if (value)
        ComValue_Clear(value);
    const char* text = nullptr;
    if (jansson_extend_getStringValueByName(object, key, &text) != 0 || !text)
        return -1;
    return ComValue_Parse(text, value);
}

ComValue* ComValue_QuickParse(const char* text)
{
    const int r = ComValue_Parse(text, &g_ComValue);
    if (r < 0) {
        wrintf("ComValue_QuickParse: Failed to parse string: \"%s\" error: %i\r\n", text ? text : "(null)", r);
        return nullptr;
    }
    return &g_ComValue;
}

int ComValue_Compare(const ComValue* a, const ComValue* b)
{
    if (!a || !b)
        return a == b ? 0 : 1;
    const auto& x = a->value;
    const auto& y = b->value;
    if (a->type != b->type) {
        if (a->type == ComValue_Type_FLOAT && b->type == ComValue_Type_DOUBLE)
            return RealDiffers(x.f, float(y.d), 0.01f, true);
        if (a->type == ComValue_Type_DOUBLE && b->type == ComValue_Type_FLOAT)
            return RealDiffers(x.d, double(y.f), 0.0001, true);
        return 1;
    }
    switch (a->type) {
    case ComValue_Type_FLOAT: return RealDiffers(x.f, y.f, 0.01f, false);
    case ComValue_Type_DOUBLE: return RealDiffers(x.d, y.d, 0.0001, false);
    case ComValue_Type_STRING: return TextOf(a) == TextOf(b) ? 0 : 1;
    case ComValue_Type_BUFFER:
        if (a->size != b->size)
            return 1;
        return memcmp(x.bytes, y.bytes, a->size < ComValue_BufferMax ? a->size : ComValue_BufferMax) ? 1 : 0;
    case ComValue_Type_BOOL: return x.b != y.b;
    default:  // integers by their bits, UUID, E48ID, MAC and IP by their bytes
        return a->type < ComValue_Type_Count && memcmp(x.bytes, y.bytes, ComValue_Type_BitSize[a->type] / 8) ? 1 : 0;
    }
}
