// The scanner walks the text once per call with an explicit stack of open
// containers (as deep as the parser allows), so no input can recurse it.
#include "Libs/JSON/JSONText.h"

#include <bitset>
#include <cstdint>
#include <cstring>

#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"

namespace {

constexpr size_t kMaxDepth = 2048;  // the parser's own limit

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(const char* text, size_t length, size_t at)
{
    while (at < length && Space(text[at]))
        at++;
    return at;
}

// Past the string whose quote is at at; 0 when it does not end or holds a raw control character.
size_t SkipString(const char* text, size_t length, size_t at)
{
    for (at++; at < length; at++) {
        const unsigned char c = (unsigned char)text[at];
        if (c == '"')
            return at + 1;
        if (c < 0x20)
            return 0;
        if (c == '\\' && ++at == length)
            return 0;
    }
    return 0;
}

// Past the number or literal at at; 0 when its characters cannot form one.
size_t SkipScalar(const char* text, size_t length, size_t at)
{
    for (const char* word : {"true", "false", "null"}) {
        const size_t n = strlen(word);
        if (length - at >= n && memcmp(text + at, word, n) == 0)
            return at + n;
    }
    const size_t begin = at;
    while (at < length && (strchr("0123456789+-.eE", text[at]) != nullptr && text[at] != '\0'))
        at++;
    return at > begin && (text[begin] == '-' || (text[begin] >= '0' && text[begin] <= '9')) ? at : 0;
}

// Past the value at at (white space before it skipped); 0 when it is not well formed.
size_t SkipValue(const char* text, size_t length, size_t at)
{
    std::bitset<kMaxDepth> inObject;  // per open container: an object (else an array)
    size_t depth = 0;
    enum { Value, Key, After } state = Value;
    for (;;) {
        at = SkipSpace(text, length, at);
        if (at == length)
            return 0;
        const char c = text[at];
        if (state == Key) {
            if (c != '"' || !(at = SkipString(text, length, at)))
                return 0;
            at = SkipSpace(text, length, at);
            if (at == length || text[at] != ':')
                return 0;
            at++;
            state = Value;
            continue;
        }
        if (state == After) {
            if (depth == 0)
                return at;  // only reached through a value, below
            const char close = inObject[depth - 1] ? '}' : ']';
            if (c == ',') {
                at++;
                state = inObject[depth - 1] ? Key : Value;
            } else if (c == close) {
                at++;
                if (--depth == 0)
                    return at;
            } else {
                return 0;
            }
            continue;
        }
        if (c == '{' || c == '[') {
            if (depth == kMaxDepth)
                return 0;
            inObject[depth++] = c == '{';
            at = SkipSpace(text, length, at + 1);
            if (at < length && text[at] == (c == '{' ? '}' : ']')) {
                at++;
                if (--depth == 0)
                    return at;
                state = After;
            } else {
                state = c == '{' ? Key : Value;
            }
            continue;
        }
        at = c == '"' ? SkipString(text, length, at) : SkipScalar(text, length, at);
        if (!at)
            return 0;
        if (depth == 0)
            return at;
        state = After;
    }
}

// Whether the key string at span names key; an escaped key is decoded first.
bool KeyIs(const char* text, JSONText_Span span, const char* key)
{
    const size_t n = span.end - span.begin - 2;
    const char* raw = text + span.begin + 1;
    if (!memchr(raw, '\\', n))
        return strlen(key) == n && memcmp(raw, key, n) == 0;
    json_t* decoded = jansson_loadb(text + span.begin, span.end - span.begin, JSON_DECODE_ANY, nullptr);
    const bool same = jansson_is_string(decoded) && strlen(key) == jansson_string_length(decoded) &&
                      memcmp(jansson_string_value(decoded), key, strlen(key)) == 0;
    jansson_decref(decoded);
    return same;
}

}  // namespace

size_t JSONText_Compact(char* text, size_t length)
{
    size_t out = 0;
    bool inString = false;
    for (size_t i = 0; i < length; i++) {
        const char c = text[i];
        if (inString) {
            text[out++] = c;
            if (c == '\\' && i + 1 < length)
                text[out++] = text[++i];
            else if (c == '"')
                inString = false;
        } else if (!Space(c)) {
            text[out++] = c;
            inString = c == '"';
        }
    }
    if (out < length)
        text[out] = '\0';
    return out;
}

int JSONText_Value(const char* text, size_t length, size_t at, JSONText_Span* value)
{
    if (!text || at > length)
        return -1;
    const size_t begin = SkipSpace(text, length, at);
    const size_t end = SkipValue(text, length, begin);
    if (!end)
        return -1;
    *value = {begin, end};
    return 0;
}

int JSONText_Root(const char* text, size_t length, JSONText_Span* value)
{
    JSONText_Span span;
    if (JSONText_Value(text, length, 0, &span) != 0 || SkipSpace(text, length, span.end) != length)
        return -1;
    *value = span;
    return 0;
}

int JSONText_Member(const char* text, size_t length, JSONText_Span object, const char* key, JSONText_Span* value)
{
    if (object.end > length || object.end - object.begin < 2 || text[object.begin] != '{')
        return -1;
    int found = 1;
    size_t at = SkipSpace(text, object.end, object.begin + 1);
    if (at < object.end && text[at] == '}')
        return 1;
    for (;;) {
        if (at >= object.end || text[at] != '"')
            return -1;
        const JSONText_Span name = {at, SkipString(text, object.end, at)};
        if (!name.end)
            return -1;
        at = SkipSpace(text, object.end, name.end);
        if (at == object.end || text[at] != ':')
            return -1;
        JSONText_Span member;
        if (JSONText_Value(text, object.end, at + 1, &member) != 0)
            return -1;
        if (KeyIs(text, name, key)) {
            *value = member;
            found = 0;
        }
        at = SkipSpace(text, object.end, member.end);
        if (at == object.end)
            return -1;
        if (text[at] == '}')
            return found;
        if (text[at] != ',')
            return -1;
        at = SkipSpace(text, object.end, at + 1);
        if (at == object.end)
            return -1;
    }
}

int JSONText_Next(const char* text, size_t length, JSONText_Span array, size_t* cursor, JSONText_Span* element)
{
    if (array.end > length || array.end - array.begin < 2 || text[array.begin] != '[')
        return -1;
    size_t at = SkipSpace(text, array.end, *cursor ? *cursor : array.begin + 1);
    if (at == array.end)
        return -1;
    if (text[at] == ']')
        return 1;
    if (*cursor) {
        if (text[at] != ',')
            return -1;
        at++;
    }
    JSONText_Span found;
    if (JSONText_Value(text, array.end, at, &found) != 0)
        return -1;
    *element = found;
    *cursor = found.end;
    return 0;
}

int JSONText_Count(const char* text, size_t length, JSONText_Span array)
{
    size_t cursor = 0;
    JSONText_Span element;
    int count = 0, code;
    while ((code = JSONText_Next(text, length, array, &cursor, &element)) == 0)
        count++;
    return code < 0 ? -1 : count;
}

char* JSONText_Replace(const char* text, size_t length, JSONText_Span span, const char* value, size_t valueLength,
                       size_t* newLength)
{
    const size_t size = length - (span.end - span.begin) + valueLength;
    if (span.end > length || span.begin > span.end || size >= UINT32_MAX)
        return nullptr;
    auto* out = (char*)WAllocator_Alloc(uint32_t(size + 1));
    if (!out)
        return nullptr;
    memcpy(out, text, span.begin);
    memcpy(out + span.begin, value, valueLength);
    memcpy(out + span.begin + valueLength, text + span.end, length - span.end);
    out[size] = '\0';
    if (newLength)
        *newLength = size;
    return out;
}
