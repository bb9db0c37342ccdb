#include "Libs/CString.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Libs/LinkedList.h"
#include "Libs/WAllocator.h"

static constexpr char hexValues[] = "0123456789abcdef";

// Code page 437 small letters ä å ö and their capitals, in matching order.
static constexpr uint8_t s_cp437_small[] = {0x84, 0x86, 0x94};
static constexpr uint8_t s_cp437_capital[] = {0x8E, 0x8F, 0x99};

// UTF-8 Å Ä Ö and å ä ö, in matching order.
static constexpr uint8_t upperLookupChar[3][2] = {{0xC3, 0x85}, {0xC3, 0x84}, {0xC3, 0x96}};
static constexpr uint8_t lowerLookupChar[3][2] = {{0xC3, 0xA5}, {0xC3, 0xA4}, {0xC3, 0xB6}};
static constexpr uint8_t upperLookupSize[3] = {2, 2, 2};
static constexpr uint8_t lowerLookupSize[3] = {2, 2, 2};

static constexpr uint8_t s_bom[3] = {0xEF, 0xBB, 0xBF};

static bool HasBom(const char* text)
{
    // Checking byte by byte stops at the NUL of a shorter text.
    return (uint8_t)text[0] == s_bom[0] && (uint8_t)text[1] == s_bom[1] && (uint8_t)text[2] == s_bom[2];
}

bool String_EndsWith(const char* text, const char* suffix)
{
    size_t len = strlen(text), n = strlen(suffix);
    return n <= len && memcmp(text + len - n, suffix, n) == 0;
}

char* String_Basename(char* path)
{
    size_t len = strlen(path);
    if (len == 1)
        return path;
    if (len > 0 && path[len - 1] == '/')
        path[len - 1] = 0;
    char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

char* String_Dirname(char* path)
{
    char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        // An empty path has no room for "."; hand out a text of our own.
        static char s_dot[2];
        char* out = path[0] != 0 ? path : s_dot;
        out[0] = '.';
        out[1] = 0;
        return out;
    }
    if (slash[1] == 0)
        return slash;
    *slash = 0;
    return path;
}

int String_Compare(const char* a, const char* b, uint32_t len)
{
    for (uint32_t i = 0; i < len; ++i) {
        if (a[i] != b[i])
            return (int)(i + 1);
        if (a[i] == 0)
            return (int)(len - i);
    }
    return 0;
}

// Maps the letters of from to those of to, over at most len bytes.
static char* MapCase(char* text, uint32_t len, char first, char last, int shift, const uint8_t* from, const uint8_t* to)
{
    for (uint32_t i = 0; i < len && text[i] != 0; ++i) {
        char& c = text[i];
        if (c >= first && c <= last) {
            c = (char)(c + shift);
            continue;
        }
        for (int k = 0; k < 3; ++k)
            if ((uint8_t)c == from[k])
                c = (char)to[k];
    }
    return text;
}

char* String_ToUpperCase(char* text, uint32_t len)
{
    return MapCase(text, len, 'a', 'z', 'A' - 'a', s_cp437_small, s_cp437_capital);
}

char* String_ToLowerCase(char* text, uint32_t len)
{
    return MapCase(text, len, 'A', 'Z', 'a' - 'A', s_cp437_capital, s_cp437_small);
}

bool String_Contains(const char* text, const char* pattern)
{
    size_t n = strlen(pattern);
    for (; *text != 0; ++text)
        if (strncmp(text, pattern, n) == 0)
            return true;
    return false;
}

int String_Find(const void* data, uint32_t count, const void* pattern, uint32_t pattern_len)
{
    const uint8_t* bytes = (const uint8_t*)data;
    for (uint32_t i = 0; i < count; ++i)
        if (memcmp(bytes + i, pattern, pattern_len) == 0)
            return (int)i;
    return -1;
}

int String_FindLast(const void* data, uint32_t len, const void* pattern, uint32_t pattern_len)
{
    const uint8_t* bytes = (const uint8_t*)data;
    for (int64_t i = len; i >= 0; --i)
        if (memcmp(bytes + i, pattern, pattern_len) == 0)
            return (int)i;
    return -1;
}

int String_ReplaceChar(char* text, char from, char to)
{
    int replaced = 0;
    for (; *text != 0; ++text)
        if (*text == from) {
            *text = to;
            ++replaced;
        }
    return replaced;
}

int String_CopyHexString(char* destination, const char* source, int len)
{
    if (len <= 0)
        return 0;
    memmove(destination, source, (size_t)len);
    return len;
}

int String_DecimalIPToString(const uint8_t ip[4], char* out)
{
    // The %c writes a NUL that counts in the result, as callers expect.
    return snprintf(out, 16, "%d.%d.%d.%d%c", ip[3], ip[2], ip[1], ip[0], 0);
}

uint32_t String_HexStringToInt(const char* text, uint32_t len)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < len && text[i] != 0; ++i) {
        const char* digit = strchr(hexValues, text[i]);
        if (digit != nullptr)
            value = value << 4 | (uint32_t)(digit - hexValues);
    }
    return value;
}

void String_HexStringToHexArray(char* text, int depth)
{
    (void)depth;
    // From the last pair to the first; each pair is read from its own copy,
    // so the bytes written behind it never take part.
    for (size_t i = strlen(text) / 2; i-- > 0;) {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        long value = strtol(pair, nullptr, 16);
        text[2 * i] = 0;
        text[2 * i + 1] = (char)value;
    }
}

// Byte classes of the JSON whitelist: the ASCII it keeps, the lead bytes C2
// and C3, and the continuation bytes that make °, Å, Ä, Ö, å, ä and ö with them.
enum : uint8_t { JSON_DROP, JSON_ASCII, JSON_LEAD, JSON_CONTINUATION };
static constexpr std::array<uint8_t, 256> s_json_class = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 0x20; c <= 0x7E; ++c)
        table[c] = JSON_ASCII;
    for (int c : {'"', '\\', '^', '`'})
        table[c] = JSON_DROP;
    table[0xC2] = table[0xC3] = JSON_LEAD;
    for (int c : {0x84, 0x85, 0x96, 0xA4, 0xA5, 0xB0, 0xB6})
        table[c] = JSON_CONTINUATION;
    return table;
}();

uint32_t String_FilterJSONSafe(char* data, uint32_t len)
{
    // A lead or continuation byte stays only as part of a pair: alone it
    // would leave invalid UTF-8 (é = C3 A9 would become a lone C3), which
    // JSON parsers refuse.
    uint32_t w = 0;
    for (uint32_t r = 0; r < len; ++r) {
        uint8_t kind = s_json_class[(uint8_t)data[r]];
        if (kind == JSON_ASCII) {
            data[w++] = data[r];
        } else if (kind == JSON_LEAD && r + 1 < len && s_json_class[(uint8_t)data[r + 1]] == JSON_CONTINUATION) {
            data[w++] = data[r];
            data[w++] = data[++r];
        }
    }
    return w;
}

int String_ToJSONSafe(char* text)
{
    uint32_t len = String_FilterJSONSafe(text, (uint32_t)strlen(text));
    text[len] = 0;
    return (int)len + 1;
}

void strToLower(char* text)
{
    for (; *text != 0; ++text)
        *text = (char)tolower((uint8_t)*text);
}

int strcmpi(const char* a, const char* b)
{
    const uint8_t* x = (const uint8_t*)a;
    const uint8_t* y = (const uint8_t*)b;
    int difference;
    while ((difference = tolower(*x) - tolower(*y)) == 0 && *x != 0) {
        ++x;
        ++y;
    }
    return difference;
}

int strspl(char* text, const char* separator, LinkedList* list)
{
    size_t n = strlen(separator);
    int parts = 0;
    for (char* part = text; part != nullptr; ++parts) {
        if (LinkedList_AddLast(list, part) != 0)
            return -1;
        char* found = n > 0 ? strstr(part, separator) : nullptr;
        if (found != nullptr) {
            *found = 0;
            found += n;
        }
        part = found;
    }
    return parts;
}

int strtrim_all(char* text, const char* piece)
{
    size_t n = strlen(piece), w = 0;
    if (n == 0)
        return (int)strlen(text);
    for (size_t r = 0; text[r] != 0;) {
        if (strncmp(text + r, piece, n) == 0)
            r += n;
        else
            text[w++] = text[r++];
    }
    text[w] = 0;
    return (int)w;
}

bool strEndsWith(const char* text, const char* suffix) { return String_EndsWith(text, suffix); }

int strtrim(char* text, const char* piece)
{
    size_t n = strlen(piece), end = strlen(text), start = 0;
    if (n == 0)
        return (int)end;
    while (start + n < end && memcmp(text + start, piece, n) == 0)
        start += n;
    while (end - start >= n && memcmp(text + end - n, piece, n) == 0)
        end -= n;
    memmove(text, text + start, end - start);
    text[end - start] = 0;
    return (int)(end - start);
}

char* strdup_(const char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t size = strlen(text) + 1;
    char* copy = (char*)WAllocator_Alloc((uint32_t)size);
    if (copy != nullptr)
        memcpy(copy, text, size);
    return copy;
}

// Replaces the character at position when it is one of the from letters,
// else maps the byte with ascii; counts a change. The character's byte count.
static int LookupChar(char* position, int* count, const uint8_t (*from)[2], const uint8_t* from_size,
                      const uint8_t (*to)[2], int (*ascii)(int))
{
    for (int k = 0; k < 3; ++k)
        if (strncmp(position, (const char*)from[k], from_size[k]) == 0) {
            memcpy(position, to[k], from_size[k]);
            if (count != nullptr)
                ++*count;
            return from_size[k];
        }
    char mapped = (char)ascii((uint8_t)*position);
    if (mapped != *position) {
        *position = mapped;
        if (count != nullptr)
            ++*count;
    }
    return 1;
}

int caseLowerLookupChar(char* position, int* count)
{
    return LookupChar(position, count, upperLookupChar, upperLookupSize, lowerLookupChar, tolower);
}

int caseUpperLookupChar(char* position, int* count)
{
    return LookupChar(position, count, lowerLookupChar, lowerLookupSize, upperLookupChar, toupper);
}

int toLowerCase(char* text)
{
    int changed = 0;
    while (*text != 0)
        text += caseLowerLookupChar(text, &changed);
    return changed;
}

int toUpperCase(char* text)
{
    int changed = 0;
    while (*text != 0)
        text += caseUpperLookupChar(text, &changed);
    return changed;
}

static bool IsContinuation(char c) { return ((uint8_t)c & 0xC0) == 0x80; }

int utf8_strlen(const char* text)
{
    int count = 0;
    for (const char* p = HasBom(text) ? text + 3 : text; *p != 0; ++p)
        count += !IsContinuation(*p);
    return count;
}

int utf8_get_nth_char(const char* text, char* out, int* index, uint8_t* bom, int n, uint8_t out_size)
{
    bool has_bom = HasBom(text);
    if (bom != nullptr)
        *bom = has_bom;
    int count = 0;
    for (const char* p = has_bom ? text + 3 : text; *p != 0; ++p) {
        if (IsContinuation(*p) || ++count != n)
            continue;
        int k = 1;
        if ((uint8_t)*p >= 0x80) {
            while (IsContinuation(p[k]))
                ++k;
            if (out != nullptr && k >= out_size)
                return -2;
            if (k == 1)
                return -1;
        } else if (out != nullptr && out_size < 2) {
            return -2;
        }
        if (out != nullptr) {
            memcpy(out, p, (size_t)k);
            out[k] = 0;
        }
        if (index != nullptr)
            *index = (int)(p - text);
        return 1;
    }
    return 0;
}

int utf8_strip_bom(const char* text, char* out, uint32_t out_size)
{
    const char* from = HasBom(text) ? text + 3 : text;
    size_t len = strlen(from);
    if (len + 1 > out_size)
        return -2;
    memmove(out, from, len + 1);
    return 1;
}

int utf8_check_validity(const char* text)
{
    int expected = 0, seen = 0;
    for (const char* p = HasBom(text) ? text + 3 : text; *p != 0; ++p) {
        uint8_t c = (uint8_t)*p;
        if (expected == 0) {
            if (c < 0x80)
                continue;
            if (c < 0xC0 || c >= 0xFE)
                return -1;
            // The count of leading 1 bits is the sequence length (2 to 6).
            expected = __builtin_clz((uint32_t)(uint8_t)~c << 24);
            seen = 1;
        } else {
            if (!IsContinuation(*p))
                return -1;
            if (seen == expected - 1)
                expected = seen = 0;
            else
                ++seen;
        }
    }
    return 1;
}

int utf8_is_bom_present(const char* text) { return HasBom(text) ? 1 : 0; }

int String_Escape(const void* bytes, int n, char* out, int size)
{
    if (size <= 0)
        return 0;
    static constexpr char digits[] = "0123456789abcdef";
    const auto* in = static_cast<const uint8_t*>(bytes);
    int length = 0;
    for (int i = 0; i < n; i++) {
        uint8_t c = in[i];
        char piece[4];
        int width = 0;
        if (c == '\\') {
            piece[width++] = '\\';
            piece[width++] = '\\';
        } else if (c >= 0x20 && c < 0x7F) {
            piece[width++] = char(c);
        } else {
            piece[width++] = '\\';
            piece[width++] = 'x';
            piece[width++] = digits[c >> 4];
            piece[width++] = digits[c & 15];
        }
        if (length + width >= size)
            break;
        for (int k = 0; k < width; k++)
            out[length++] = piece[k];
    }
    out[length] = 0;
    return length;
}
