#include "Libs/HexBase64.h"

#include <array>
#include <cstdio>
#include <cstring>

char g_StringBuffer[STRING_BUFFER_SIZE];

static constexpr char s_base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char* const global_base64_chars = s_base64_alphabet;

static const char s_hex_digits[] = "0123456789abcdef";

// The value of one hex digit, -1 for any other character.
static int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads one pair as sscanf "%02x" does, so "0g", " f" or "+f" give what they
// always gave; plain digit pairs take the quick way. -1 when not hexadecimal.
static int HexPair(const char* pair)
{
    int high = HexDigit(pair[0]), low = HexDigit(pair[1]);
    if (high >= 0 && low >= 0)
        return high << 4 | low;
    char copy[3] = {pair[0], pair[1], 0};
    unsigned int value;
    if (sscanf(copy, "%02x", &value) != 1)
        return -1;
    return (uint8_t)value;
}

// The common parser: limit < 0 means no character limit.
static int HexParse(const char* text, int limit, uint8_t* out, int max, const char* separators, int* consumed)
{
    int pos = 0, stored = 0;
    auto within = [&] { return limit < 0 || pos < limit; };
    while (stored < max) {
        while (within() && text[pos] != 0 && strchr(separators, text[pos]) != nullptr)
            ++pos;
        if (!within() || text[pos] == 0 || text[pos + 1] == 0)
            break;
        int value = HexPair(text + pos);
        if (value < 0) {
            stored = -1;
            break;
        }
        out[stored++] = (uint8_t)value;
        pos += 2;
    }
    if (consumed != nullptr)
        *consumed = pos;
    return stored;
}

int hex_parse(const char* text, int len, void* out, int max)
{
    if (len < 0)
        return 0;
    return HexParse(text, len == 0 ? -1 : len & ~1, (uint8_t*)out, max, ":", nullptr);
}

int hex_parse_ex(const char* text, int len, void* out, int max)
{
    if (len < 0)
        return 0;
    return HexParse(text, len == 0 ? -1 : len & ~1, (uint8_t*)out, max, ":-", nullptr);
}

int hex_parse_string(const char* text, void* out, int max, int* consumed)
{
    return HexParse(text, -1, (uint8_t*)out, max, ":", consumed);
}

int Convert_HEXStringToUInt8Array(const char* text, int len, void* out, int max)
{
    return HexParse(text, len <= 0 ? -1 : len & ~1, (uint8_t*)out, max, "", nullptr);
}

char* hex_toString(const void* bytes, uint32_t n, char* out, uint32_t size)
{
    if (out == nullptr) {
        out = g_StringBuffer;
        size = STRING_BUFFER_SIZE;
    }
    if (size == 0)
        return nullptr;
    const uint8_t* in = (const uint8_t*)bytes;
    uint64_t fit = ((uint64_t)size - 1) / 2;
    uint32_t count = fit < n ? (uint32_t)fit : n;
    for (uint32_t i = 0; i < count; ++i) {
        out[2 * i] = s_hex_digits[in[i] >> 4];
        out[2 * i + 1] = s_hex_digits[in[i] & 15];
    }
    out[2 * count] = 0;
    return count == n ? out : nullptr;
}

// Renders pairs joined by separator (0: none) into out; once the text is
// longer than cut, "..." ends it and the rest is left out. out holds cut + 7.
static void HexJoin(const uint8_t* bytes, uint32_t n, char separator, size_t cut, char* out)
{
    size_t len = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (len > cut) {
            memcpy(out + len, "...", 3);
            len += 3;
            break;
        }
        if (i > 0 && separator != 0)
            out[len++] = separator;
        out[len++] = s_hex_digits[bytes[i] >> 4];
        out[len++] = s_hex_digits[bytes[i] & 15];
    }
    out[len] = 0;
}

void hex_printf(const void* bytes, uint32_t n)
{
    char text[4096];
    HexJoin((const uint8_t*)bytes, n, ':', 4088, text);
    fputs(text, stdout);
}

void hex_printf2(const char* title, const void* bytes, uint32_t n)
{
    char text[1024];
    HexJoin((const uint8_t*)bytes, n < 1024 ? n : 1024, ':', 1016, text);
    printf("%s(%u): %s\r\n", title, n, text);
}

void hex_printf_ex(const void* bytes, uint32_t n)
{
    char text[1024];
    HexJoin((const uint8_t*)bytes, n, 0, 1016, text);
    fputs(text, stdout);
}

uint32_t base64_length(uint32_t n) { return (uint32_t)(((uint64_t)n + 2) / 3 * 4); }

int base64_encode_s(const void* bytes, int n, char* out, int limit)
{
    if (n < 0)
        n = 0;
    if (limit > 0 && (uint64_t)limit < (uint64_t)base64_length((uint32_t)n) + 1)
        return -1;
    const uint8_t* in = (const uint8_t*)bytes;
    char* o = out;
    int i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t group = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        *o++ = s_base64_alphabet[group >> 18];
        *o++ = s_base64_alphabet[(group >> 12) & 63];
        *o++ = s_base64_alphabet[(group >> 6) & 63];
        *o++ = s_base64_alphabet[group & 63];
    }
    if (i < n) {
        bool two = i + 1 < n;
        uint32_t group = (uint32_t)in[i] << 16 | (two ? (uint32_t)in[i + 1] << 8 : 0);
        *o++ = s_base64_alphabet[group >> 18];
        *o++ = s_base64_alphabet[(group >> 12) & 63];
        *o++ = two ? s_base64_alphabet[(group >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o = 0;
    return (int)(o - out);
}

int base64_encode_w(const void* bytes, int n, char* out) { return base64_encode_s(bytes, n, out, 0); }

// Alphabet index of every byte, -1 for those outside the alphabet. The
// alphabet is exactly the ASCII letters and digits with '+' and '/', so the
// table also answers base64_is_base64 without a locale.
static constexpr std::array<int8_t, 256> s_base64_index = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[(uint8_t)s_base64_alphabet[i]] = (int8_t)i;
    return table;
}();

bool base64_is_base64(char c) { return s_base64_index[(uint8_t)c] >= 0; }

int base64_findChar(char c)
{
    int8_t index = s_base64_index[(uint8_t)c];
    return index < 0 ? 0 : index;
}

int base64_decode_s(const char* text, int len, void* out, int limit)
{
    int taken = 0;
    while (taken < len && s_base64_index[(uint8_t)text[taken]] >= 0)
        ++taken;
    int tail = taken % 4;
    int produced = taken / 4 * 3 + (tail > 1 ? tail - 1 : 0);
    if (limit > 0 && produced > limit)
        return -1;
    uint8_t* o = (uint8_t*)out;
    auto at = [&](int i) { return (uint32_t)s_base64_index[(uint8_t)text[i]]; };
    int i = 0;
    for (; i + 4 <= taken; i += 4) {
        uint32_t group = at(i) << 18 | at(i + 1) << 12 | at(i + 2) << 6 | at(i + 3);
        *o++ = (uint8_t)(group >> 16);
        *o++ = (uint8_t)(group >> 8);
        *o++ = (uint8_t)group;
    }
    if (tail > 1) {
        uint32_t group = at(i) << 18 | at(i + 1) << 12 | (tail == 3 ? at(i + 2) << 6 : 0);
        *o++ = (uint8_t)(group >> 16);
        if (tail == 3)
            *o++ = (uint8_t)(group >> 8);
    }
    return produced;
}

int base64_decode_w(const char* text, int len, void* out) { return base64_decode_s(text, len, out, 0); }
