// The growable string. Every block comes from the tracked allocator; growth is
// by whole chunks, and once a string is several chunks long by at least half
// its capacity, so that building a large text from small pieces stays linear.
// Replacing operations build their result first and only then swap it in, so
// a failure leaves the string as it was.
#include "Libs/wString.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/HexBase64.h"
#include "Libs/Path.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"

namespace {

constexpr uint32_t SPLIT_CHUNK = 64;
// Stands in for a budget of 0. Other budgets are added to the clock as they come, so a negative
// one has expired before the first transfer.
constexpr int DEFAULT_BUDGET_S = 5;
constexpr int MAX_EMPTY_TRANSFERS = 11;  // tolerated empty reads or writes; one more fails
constexpr size_t MAX_FILENAME = 2048;    // "%s/%s" of folder and name, with its NUL

// A window onto the block, not a copy: it dangles as soon as Assign, Reserve or wString_Dispose
// releases that block.
std::string_view View(const wString* s) { return {s->buffer, s->length}; }

// The three pointers are aliases of one block and must change together. The block holds capacity +
// 1 bytes, the extra one being for the NUL at full length.
void SetBlock(wString* s, char* block, uint32_t capacity)
{
    s->buffer = s->data = s->text = block;
    s->capacity = capacity;
}

// Needs length <= capacity, since the NUL is written at that index. Bytes behind the NUL keep
// their old values.
void SetLength(wString* s, uint32_t length)
{
    s->length = length;
    s->size = length;
    s->buffer[length] = 0;
}

// The capacity needed to hold need more bytes behind used ones: the current
// one when it suffices (room for need + 2), else grown by whole chunks covering
// need, or by half the capacity when that is more. 0 when it would not fit
// the allocator's 32-bit sizes.
uint64_t CapacityFor(const wString* s, uint64_t used, uint64_t need)
{
    // With capacity 64 and 60 used, a need of 2 stays (4 >= 4) and a need of 3 grows.
    if (s->capacity >= used && s->capacity - used >= need + 2)
        return s->capacity;
    // chunk is a divisor here, which is why wString_Initialize refuses values below 1.
    uint64_t chunk = s->chunk;
    uint64_t step = chunk * (1 + need / chunk);
    // Rounded up to whole chunks. With chunk 64 and capacity 640, half is 320 and beats a step of
    // 64, giving 960; at capacity 64 both are 64, giving 128. A step exceeds need by at least 1,
    // so a grown block has room for need + 1 bytes behind the used ones.
    uint64_t half = (s->capacity / 2 + chunk - 1) / chunk * chunk;
    uint64_t capacity = s->capacity + (step > half ? step : half);
    // UINT32_MAX itself is refused too, because callers allocate capacity + 1 in 32 bits.
    return capacity < UINT32_MAX ? capacity : 0;
}

// The bytes a (data, len) argument names: len, or strlen(data) for 0; -1 when negative.
int64_t ByteCount(const char* data, int len) { return len < 0 ? -1 : len > 0 ? len : (int64_t)strlen(data); }

// Replaces the text by len bytes of data (which may lie inside the string's
// own block), growing as if cleared first. 0, -1 no memory (unchanged).
int Assign(wString* s, const char* data, uint32_t len)
{
    uint64_t capacity = CapacityFor(s, 0, len);
    if (capacity == 0)
        return -1;
    if (capacity == s->capacity) {
        // Move first, clear second: data may lie in the part of the block that the memset wipes.
        memmove(s->buffer, data, len);
        memset(s->buffer + len, 0, s->capacity + 1 - len);
    } else {
        char* block = (char*)WAllocator_Alloc((uint32_t)capacity + 1);
        if (!block)
            return -1;
        memcpy(block, data, len);
        memset(block + len, 0, capacity + 1 - len);
        // Released after the copy, as data may point into the old block.
        WAllocator_Free(s->buffer);
        SetBlock(s, block, (uint32_t)capacity);
    }
    SetLength(s, len);
    return 0;
}

// ExtendBuffer for sizes computed in 64 bits.
int Reserve(wString* s, uint64_t need)
{
    // need counts bytes behind the present text, not a total. Growth replaces the block, so
    // callers must read string->buffer again afterwards.
    uint64_t capacity = CapacityFor(s, s->length, need);
    if (capacity == s->capacity)
        return 0;
    if (capacity == 0)
        return -1;
    char* block = (char*)WAllocator_Alloc((uint32_t)capacity + 1);
    if (!block)
        return -1;
    memcpy(block, s->buffer, s->length);
    // The copy above leaves out the NUL; this fill supplies it and zeroes the new tail.
    memset(block + s->length, 0, capacity + 1 - s->length);
    WAllocator_Free(s->buffer);
    SetBlock(s, block, (uint32_t)capacity);
    return 0;
}

// Takes in the bytes a codec wrote behind the text: 0, -1 when it failed.
int Advance(wString* s, int written)
{
    // The codecs write straight into the block without touching length, so the new bytes join the
    // text here, with their NUL. A negative count leaves length alone.
    if (written < 0)
        return -1;
    SetLength(s, s->length + (uint32_t)written);
    return 0;
}

// Where the next formatted text may go: capacity - length - 1, never below 0.
size_t FormatRoom(const wString* s) { return s->capacity > s->length ? s->capacity - s->length - 1 : 0; }

// Folder_GetFullPath, refusing paths it would cut (they would name another file).
const char* Resolve(const char* path)
{
    if (!path || strlen(path) >= (size_t)FOLDER_BUFFER_SIZE)
        return nullptr;
    return Folder_GetFullPath(path);
}

int64_t Deadline(int budget) { return (int64_t)SystemMonotonic() + (budget == 0 ? DEFAULT_BUDGET_S : budget); }

bool Expired(int64_t deadline) { return (int64_t)SystemMonotonic() >= deadline; }

// Steps the file position back by one byte.
int wString_RewindFile(FILE* file) { return fseek(file, -1, SEEK_CUR); }

// Script scans give up once the position plus strlen(name) plus 11 reaches the
// length, so a declaration ending closer to the end is not found; kept, as the
// pages read this way have always been parsed so.
size_t ScanBound(const char* name) { return strlen(name) + 11; }

// The position just behind the first " var NAME<assign>" (the blank may also
// be a tab or a line feed), or -1.
int FindDeclaration(const wString* s, const char* name, std::string_view assign)
{
    // p stands on the blank before "var ". In "\tvar id = 42;" followed by more text, the name id
    // with " = " gives 0 + 5 + 2 + 3 = 10, the index of the 4. Without at least one character
    // after that semicolon the text is 13 long, 0 + 13 < 13 fails and nothing is found. A "var" at
    // index 0 has no blank before it and does not match.
    std::string_view text = View(s), key = name;
    for (size_t p = 0; p + ScanBound(name) < text.size(); ++p) {
        std::string_view at = text.substr(p);
        if (at.substr(1, 4) != "var " || (at[0] != ' ' && at[0] != '\t' && at[0] != '\n'))
            continue;
        at.remove_prefix(5);
        if (at.substr(0, key.size()) == key && at.substr(key.size(), assign.size()) == assign)
            return (int)(p + 5 + key.size() + assign.size());
    }
    return -1;
}

// The position of end at or after from, within the same bound, or -1.
int FindValueEnd(const wString* s, const char* name, size_t from, std::string_view end)
{
    std::string_view text = View(s);
    for (size_t q = from; q + ScanBound(name) < text.size(); ++q)
        if (text.substr(q, end.size()) == end)
            return (int)q;
    return -1;
}

}  // namespace

// Overwrites the struct without releasing anything, so a string in use must go through
// wString_Dispose first. On failure buffer stays NULL, which wString_Split relies on to tell
// whether a part needs disposing.
int wString_Initialize(wString* string, int chunk)
{
    *string = {};
    if (chunk < 1)
        return -1;
    char* block = (char*)WAllocator_Calloc((uint32_t)chunk + 1);
    if (!block)
        return -1;
    SetBlock(string, block, (uint32_t)chunk);
    string->chunk = (uint32_t)chunk;
    return 0;
}

// A NULL text succeeds and leaves an empty string, because wString_Set treats NULL as nothing to
// do. If the text cannot be stored, the fresh block is released again.
int wString_InitializeText(wString* string, int chunk, const char* text)
{
    if (wString_Initialize(string, chunk) != 0)
        return -1;
    if (wString_Set(string, text) != 0) {
        wString_Dispose(string);
        return -1;
    }
    return 0;
}

// Can be called twice: the file and the pointers are cleared, and WAllocator_Free ignores NULL. An
// open line-reading file is closed as well. chunk survives, so wString_Set can give the string a
// new block.
void wString_Dispose(wString* string)
{
    if (string->file) {
        fclose(string->file);
        string->file = nullptr;
    }
    WAllocator_Free(string->buffer);
    string->buffer = string->data = string->text = nullptr;
    string->capacity = string->length = 0;
    string->size = 0;
}

int wString_ExtendBuffer(wString* string, uint32_t need) { return Reserve(string, need); }

// Zeroes the whole block, the byte at capacity included, and keeps it for reuse. Needs a live
// block, so not a disposed string.
wString* wString_Clear(wString* string)
{
    memset(string->buffer, 0, string->capacity + 1);
    string->length = 0;
    string->size = 0;
    return string;
}

// Length 0 means strlen(data), so callers with possibly empty binary data must test for that
// themselves, as wString_Concat and wString_Split do. NULL data is a successful no-op.
int wString_Internal_Append(wString* string, const void* data, int len)
{
    if (!data)
        return 0;
    const char* bytes = (const char*)data;
    int64_t count = ByteCount(bytes, len);
    if (count < 0)
        return -1;
    uint32_t n = (uint32_t)count;
    // The bytes may be the string's own: find them again in a new block.
    const char* old = string->buffer;
    // One unsigned comparison covers both ends: an address below the block wraps to a huge
    // difference.
    bool own = (uintptr_t)bytes - (uintptr_t)old <= string->capacity;
    if (string->capacity - string->length < (uint64_t)n + 2) {
        if (Reserve(string, n) != 0)
            return -1;
        // Reserve has released the old block, so the offset is carried over to the new one. That
        // works for bytes inside the text, since Reserve copies length bytes.
        if (own)
            bytes = string->buffer + (bytes - old);
    }
    if (own)
        memmove(string->buffer + string->length, bytes, n);
    else
        memcpy(string->buffer + string->length, bytes, n);
    SetLength(string, string->length + n);
    return 0;
}

int wString_Put(wString* string, const char* text) { return wString_Append(string, text, 0); }

// NULL leaves the text as it is and reports success; it does not clear. The text may be a tail of
// the string itself, because Assign copes with overlap.
int wString_Set(wString* string, const char* text) { return text ? Assign(string, text, (uint32_t)strlen(text)) : 0; }

int wString_SetBuffer(wString* string, const void* data, int len)
{
    if (!data)
        return 0;
    int64_t count = ByteCount((const char*)data, len);
    return count < 0 ? -1 : Assign(string, (const char*)data, (uint32_t)count);
}

// The length test matters because wString_Internal_Append reads a length of 0 as strlen, which
// would run over whatever the buffer holds.
int wString_Concat(wString* string, const wString* other)
{
    return other->length ? wString_Append(string, other->buffer, (int)other->length) : 0;
}

// Appends behind the text in up to two passes: one into the present room and, if that was cut,
// another after growing. Arguments must not point into this string's own block, which the first
// pass writes to and Reserve may release before the second. Returns 0, -1 without memory or -2 on
// a format error; both failures keep the text.
int wString_sprintf(wString* string, const char* format, ...)
{
    va_list args, again;
    va_start(args, format);
    // vsnprintf uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    size_t room = FormatRoom(string);
    int n = vsnprintf(string->buffer + string->length, room, format, args);
    va_end(args);
    // n leaves out the NUL while room counts it, so n == room is already cut. With capacity 64 and
    // length 60 room is 3, and a three-character result takes the second pass.
    if (n >= 0 && (size_t)n >= room) {
        // One more than n, so that the room under the same rule takes all of it.
        if (Reserve(string, (uint64_t)n + 1) != 0) {
            // The cut first pass has overwritten the terminator; this ends the text where it ended
            // before.
            string->buffer[string->length] = 0;
            va_end(again);
            return -1;
        }
        room = FormatRoom(string);
        n = vsnprintf(string->buffer + string->length, room, format, again);
    }
    va_end(again);
    if (n < 0) {
        string->buffer[string->length] = 0;
        return -2;
    }
    SetLength(string, string->length + (uint32_t)n);
    return 0;
}

// Each byte gives two digits, so 3 bytes lengthen the text by 6. bytes must lie outside this
// string's block, which Reserve may release before they are read.
int wString_AppendAsHex(wString* string, const uint8_t* bytes, int n)
{
    if (n < 0 || Reserve(string, 2 * (uint64_t)n + 1) != 0)
        return -1;
    if (n == 0)
        return 0;
    hex_toString(bytes, (uint32_t)n, string->buffer + string->length, string->capacity + 1 - string->length);
    SetLength(string, string->length + 2 * (uint32_t)n);
    return 0;
}

// The reservation comes from base64_length, but the text grows by the count the encoder returns.
// As with hex, the source must not be the string's own block.
int wString_AppendAsBase64(wString* string, const uint8_t* bytes, int n)
{
    if (n < 0 || Reserve(string, (uint64_t)base64_length((uint32_t)n) + 1) != 0)
        return -1;
    return Advance(string, base64_encode_w(bytes, n, string->buffer + string->length));
}

// Four characters carry three bytes, so reserving the encoded length is ample: 8 characters decode
// to at most 6 bytes. Here len 0 means no input, not strlen.
int wString_AppendBase64(wString* string, const char* base64, int len)
{
    if (len < 0 || Reserve(string, (uint64_t)len + 1) != 0)
        return -1;
    return Advance(string, base64_decode_w(base64, len, string->buffer + string->length));
}

void wString_TrimStart(wString* string, uint32_t n)
{
    if (n > string->length)
        n = string->length;
    // The ranges overlap, hence memmove. Trimming 2 from "abcdef" moves "cdef" down and ends it at
    // index 4; stale bytes stay behind the NUL.
    memmove(string->buffer, string->buffer + n, string->length - n);
    SetLength(string, string->length - n);
}

void wString_TrimEnd(wString* string, uint32_t n)
{
    if (n > string->length)
        n = string->length;
    SetLength(string, string->length - n);
}

// which picks the mode: negative replaces the last match, 0 all of them, and k > 0 the k-th
// counted from 1. For '.' in "a.b.c", -1 and 2 both return index 3, while 0 returns the count 2.
// No match gives -1, except in mode 0, where it gives 0.
int wString_ReplaceChar(wString* string, char from, char to, int which)
{
    char* text = string->buffer;
    if (which < 0) {
        for (int i = (int)string->length - 1; i >= 0; --i)
            if (text[i] == from) {
                text[i] = to;
                return i;
            }
        return -1;
    }
    int seen = 0;
    for (uint32_t i = 0; i < string->length; ++i) {
        if (text[i] != from)
            continue;
        ++seen;
        if (which == 0)
            text[i] = to;
        else if (seen == which) {
            text[i] = to;
            return (int)i;
        }
    }
    return which == 0 ? seen : -1;
}

// Returns the new length, or -1 on failure. No match returns the present length, so the result
// alone does not tell whether anything was replaced.
int wString_ReplaceAll(wString* string, const char* find, const char* replacement)
{
    // An empty find text matches everywhere without advancing: refuse it.
    if (!find || !*find || !replacement)
        return -1;
    // These views stay valid until the final Assign, since the result is built in a separate
    // block; find and replacement may therefore point into the string itself.
    std::string_view text = View(string), key = find, repl = replacement;
    uint64_t count = 0;
    for (size_t at = text.find(key); at != text.npos; at = text.find(key, at + key.size()))
        ++count;
    if (count == 0)
        return (int)string->length;
    // Turning "-" into "::" in "a-b-c" gives 5 + 4 - 2 = 7. The limit and the allocation below use
    // the sum before the subtraction, an upper bound.
    uint64_t total = text.size() + count * repl.size() - count * key.size();
    if (text.size() + count * repl.size() >= UINT32_MAX)
        return -1;
    char* temp = (char*)WAllocator_Alloc((uint32_t)(text.size() + count * repl.size() + 1));
    if (!temp)
        return -1;
    char* out = temp;
    size_t from = 0;
    for (size_t at = text.find(key); at != text.npos; at = text.find(key, from)) {
        memcpy(out, text.data() + from, at - from);
        out += at - from;
        memcpy(out, repl.data(), repl.size());
        out += repl.size();
        // The search resumes behind the match in the source text, so inserted text is not searched
        // again and replacing "a" by "aa" ends.
        from = at + key.size();
    }
    memcpy(out, text.data() + from, text.size() - from);
    temp[total] = 0;
    int result = Assign(string, temp, (uint32_t)total);
    WAllocator_Free(temp);
    return result == 0 ? (int)total : -1;
}

// Not repeatable: a second call escapes the backslashes the first one added. Bytes from 0x80 up
// pass unchanged, so UTF-8 sequences survive.
int wString_ToJSONSafe(wString* string)
{
    // The two-character escapes; every other control character becomes \u00XX.
    auto escape = [](unsigned char c) -> char {
        switch (c) {
        case '\b': return 'b';
        case '\t': return 't';
        case '\n': return 'n';
        case '\f': return 'f';
        case '\r': return 'r';
        case '"': return '"';
        case '/': return '/';
        case '\\': return '\\';
        // 'u' also tells both passes to use the six-character form; 0 means copy the byte.
        default: return c < 0x20 ? 'u' : 0;
        }
    };
    uint64_t total = 0;
    for (unsigned char c : View(string))
        total += escape(c) == 0 ? 1 : escape(c) == 'u' ? 6 : 2;
    // An escape takes more than one character, so an equal total proves there is nothing to do.
    // The four bytes a, quote, b, 0x01 need 1 + 2 + 1 + 6 = 10.
    if (total == string->length)
        return 0;
    if (total >= UINT32_MAX)
        return -1;
    char* temp = (char*)WAllocator_Alloc((uint32_t)total + 1);
    if (!temp)
        return -1;
    static constexpr char digits[] = "0123456789abcdef";
    char* out = temp;
    for (unsigned char c : View(string)) {
        char e = escape(c);
        if (e == 0) {
            *out++ = (char)c;
            continue;
        }
        *out++ = '\\';
        *out++ = e;
        if (e == 'u') {
            *out++ = '0';
            *out++ = '0';
            *out++ = digits[c >> 4];
            *out++ = digits[c & 15];
        }
    }
    int result = Assign(string, temp, (uint32_t)total);
    WAllocator_Free(temp);
    return result;
}

int wString_RemoveJSONUnsafe(wString* string)
{
    uint32_t kept = String_FilterJSONSafe(string->buffer, string->length);
    // Needs kept <= length, or the unsigned difference would wrap. The bytes left over by the
    // in-place filter are wiped, not just cut off.
    memset(string->buffer + kept, 0, string->length - kept);
    SetLength(string, kept);
    return (int)kept;
}

int wString_toLower(wString* string) { return toLowerCase(string->buffer); }

int wString_toUpper(wString* string) { return toUpperCase(string->buffer); }

// Converts in place. Each byte from 0x80 up becomes two: 0xE9 turns into 0xC3 0xA9. When the
// result does not fit, the text is untouched and the size it needs, NUL included, is returned; 0
// means converted.
int Internal_wString_iso8859_1_to_utf8(char* text, uint32_t capacity)
{
    size_t n = strlen(text), converted = n;
    for (size_t i = 0; i < n; ++i)
        converted += (unsigned char)text[i] >= 0x80;
    if (converted >= capacity)
        return (int)(converted + 1);
    text[converted] = 0;
    // Runs from the end, because the text grows: the write position j stays at or behind the read
    // position i, so no byte is overwritten before it is read.
    for (size_t i = n, j = converted; i-- > 0;) {
        unsigned char b = (unsigned char)text[i];
        if (b < 0x80) {
            text[--j] = (char)b;
        } else {
            text[--j] = (char)(0x80 | (b & 0x3F));
            text[--j] = (char)(0xC0 | (b >> 6));
        }
    }
    return 0;
}

// Handles one pair, encoding 1 to target 0; anything else returns 1 with the text unchanged.
int wString_ConvertEncoding(wString* string, int target)
{
    if (string->encoding != 1 || target != 0)
        return 1;
    int needed = Internal_wString_iso8859_1_to_utf8(string->buffer, string->capacity);
    if (needed > 0) {
        // The first call has merely measured. needed covers the whole converted text, yet is
        // reserved on top of the present length, so the second call has enough room.
        if (wString_ExtendBuffer(string, (uint32_t)needed + 1) != 0 ||
            Internal_wString_iso8859_1_to_utf8(string->buffer, string->capacity) != 0)
            return -1;
    }
    // The converter works up to the first NUL and knows nothing of length, so both counters are
    // taken afresh from the text.
    uint32_t length = (uint32_t)strlen(string->buffer);
    string->length = length;
    string->size = length;
    return 0;
}

int wString_FindChar(const wString* string, char c)
{
    size_t at = View(string).find(c);
    return at == std::string_view::npos ? -1 : (int)at;
}

int wString_Compare(const wString* string, const char* text) { return strcmp(string->buffer, text); }

// Returns 0 or the position of the first difference counted from 1. The walk ends with text, so
// this is a prefix test: "HELLO world" against "hello" gives 0, and "help" against "hello" gives
// 4.
int wString_CaseCompare(const wString* string, const char* text)
{
    // The string's NUL at its length differs from any text character, so the
    // walk never leaves the string.
    for (size_t i = 0; text[i]; ++i)
        if (toupper((unsigned char)string->buffer[i]) != toupper((unsigned char)text[i]))
            return (int)i + 1;
    return 0;
}

// strstr stops at the first NUL, whereas the prefix and suffix tests below cover the full length.
// An empty text is found in any string.
bool wString_Contains(const wString* string, const char* text) { return strstr(string->buffer, text) != nullptr; }

bool wString_StartsWith(const wString* string, const char* text) { return View(string).starts_with(text); }

bool wString_EndsWith(const wString* string, const char* text) { return View(string).ends_with(text); }

int wString_SplitCount(const wString* string, const char* separator)
{
    if (!separator || !*separator)
        return -1;
    std::string_view text = View(string), sep = separator;
    int count = 1;
    // Advancing by one counts overlapping separators too: "aaa" with "aa" gives 3. The result is
    // thus an upper bound for wString_Split, which steps over whole separators.
    for (size_t at = text.find(sep); at != text.npos; at = text.find(sep, at + 1))
        ++count;
    return count;
}

// On success the caller owns the array and each of the returned number of parts: dispose the
// parts, then release the array with WAllocator_Free. An empty string returns 0 but still hands
// over an array. On failure everything is released and *parts is not set.
int wString_Split(const wString* string, const char* separator, wString** parts)
{
    int count = wString_SplitCount(string, separator);
    if (count < 1)
        return -1;
    // Sized by the upper bound. Just the first made entries get initialized, so loop over the
    // return value, not over wString_SplitCount.
    auto* array = (wString*)WAllocator_Alloc((uint32_t)count * sizeof(wString));
    if (!array)
        return -1;
    std::string_view text = View(string), sep = separator;
    int made = 0;
    // "a,,b," gives "a", "" and "b": an empty piece between separators is kept, but a trailing
    // separator adds none, as from has then reached the end.
    for (size_t from = 0; from < text.size(); ++made) {
        size_t at = text.find(sep, from);
        size_t end = at == text.npos ? text.size() : at;
        wString* part = &array[made];
        if (wString_Initialize(part, SPLIT_CHUNK) != 0 ||
            (end > from && wString_Append(part, text.data() + from, (int)(end - from)) != 0)) {
            // The failing part is not yet counted in made, so it is disposed on its own, and only
            // if it got a block.
            if (part->buffer)
                wString_Dispose(part);
            while (made > 0)
                wString_Dispose(&array[--made]);
            WAllocator_Free(array);
            return -2;
        }
        from = at == text.npos ? text.size() : at + sep.size();
    }
    *parts = array;
    return made;
}

// Replaces out by the raw characters between the quotes, with escapes left undecoded. Returns 1
// both when nothing is found and when out cannot grow.
int wString_GetJSStringValue(const wString* string, const char* name, wString* out)
{
    int start = FindDeclaration(string, name, " = \"");
    if (start < 0)
        return 1;
    int end = FindValueEnd(string, name, (size_t)start, "\";");
    if (end < 0)
        return 1;
    return Assign(out, string->buffer + start, (uint32_t)(end - start)) == 0 ? 0 : 1;
}

// atoi reads up to the first non-digit, so a value that is not a number yields 0 with success.
// *out is left alone when 1 is returned.
int wString_GetJSIntValue(const wString* string, const char* name, int* out)
{
    int start = FindDeclaration(string, name, " = ");
    if (start < 0 || FindValueEnd(string, name, (size_t)start, ";") < 0)
        return 1;
    *out = atoi(string->buffer + start);
    return 0;
}

// Returns 0, -2 when the path is refused or the file cannot be opened, -3 for a failed write,
// flush, close or commit, and -4 when time is up. A failed append may leave part of the data in
// the file.
int wString_Internal_SaveToFile(const wString* string, const char* path, int budget, const char* mode)
{
    const char* resolved = Resolve(path);
    if (!resolved)
        return -2;
    // A replacing write goes to a temporary file renamed over the target, so
    // a failed or interrupted write leaves the previous file whole.
    bool replace = mode[0] == 'w';
    // Content already in place skips the write altogether. A disposed string has a NULL buffer and
    // counts as empty.
    if (replace && File_Holds(resolved, string->buffer ? string->buffer : "", string->length))
        return 0;
    File_AtomicWriter writer{};
    FILE* file;
    // Only the first letter of mode matters for a replacing write; the mode string itself is
    // passed to fopen when appending.
    if (replace) {
        if (File_AtomicWriter_Open(&writer, resolved) != 0)
            return -2;
        file = writer.file;
    } else if (!(file = fopen(resolved, mode))) {
        return -2;
    }
    // Every exit after the open must pass through here, or the file stays open and the temporary
    // one is neither committed nor aborted.
    auto finish = [&](int result) {
        if (replace) {
            if (result != 0) {
                File_AtomicWriter_Abort(&writer);
                return result;
            }
            return File_AtomicWriter_Commit(&writer) == 0 ? 0 : -3;
        }
        // Buffered data can fail as late as the flush or close. The close runs even after a failed
        // flush, so the handle is not leaked.
        bool failed = fflush(file) != 0;
        failed |= fclose(file) != 0;
        return result == 0 && failed ? -3 : result;
    };
    int64_t deadline = Deadline(budget);
    const char* data = string->buffer;
    size_t remaining = string->length;
    int empty = 0;
    while (remaining > 0) {
        // Checked between transfers; a single fwrite that blocks is not interrupted.
        if (Expired(deadline))
            return finish(-4);
        size_t n = fwrite(data, 1, remaining, file);
        if (n == 0) {
            if (++empty > MAX_EMPTY_TRANSFERS)
                return finish(-3);
            continue;
        }
        data += n;
        remaining -= n;
    }
    return finish(0);
}

int wString_SaveToFile(const wString* string, const char* path, int budget)
{
    return wString_Internal_SaveToFile(string, path, budget, "w+b");
}

int wString_AppendToFile(const wString* string, const char* path, int budget)
{
    return wString_Internal_SaveToFile(string, path, budget, "a+b");
}

int wString_SaveToFilename(const wString* string, const char* folder, const char* name, int budget)
{
    char path[MAX_FILENAME];
    // The cast also turns a negative snprintf result into a huge value, so an error and a cut path
    // are both refused. The longest accepted path has 2047 characters.
    if ((size_t)snprintf(path, sizeof path, "%s/%s", folder, name) >= sizeof path)
        return -2;
    return wString_SaveToFile(string, path, budget);
}

// Appends the file behind the present text; clear the string first to replace it. Returns 0, -1
// when it cannot be opened, -2 for an empty or too large file or no memory, -3 when reads stay
// empty and -4 when time is up.
int wString_ReadFromFile(wString* string, const char* path, int budget)
{
    const char* resolved = Resolve(path);
    FILE* file = resolved ? fopen(resolved, "rb") : nullptr;
    if (!file)
        return -1;
    // Closes the file on each of the returns below.
    struct Closer {
        FILE* f;
        ~Closer() { fclose(f); }
    } closer{file};
    long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
    // size - 1 suffices because Reserve leaves room for at least need + 1 bytes, with the NUL's
    // byte on top. An empty string of capacity 64 takes 63 bytes without growing; 64 bytes grow
    // it.
    if (size <= 0 || (unsigned long)size >= UINT32_MAX || wString_ExtendBuffer(string, (uint32_t)size - 1) != 0)
        return -2;
    rewind(file);
    int64_t deadline = Deadline(budget);
    size_t remaining = (size_t)size;
    int empty = 0;
    while (remaining > 0) {
        if (Expired(deadline))
            return -4;
        size_t n = fread(string->buffer + string->length, 1, remaining, file);
        // A file that shrank after being measured ends up here: its reads stay empty until the
        // limit gives -3.
        if (n == 0) {
            if (++empty > MAX_EMPTY_TRANSFERS)
                return -3;
            continue;
        }
        empty = 0;
        remaining -= n;
        // Updated after each read, so the text stays terminated and a later failure keeps what has
        // arrived so far.
        SetLength(string, string->length + (uint32_t)n);
    }
    return 0;
}

int wString_ReadFromFilename(wString* string, const char* folder, const char* name, int budget)
{
    char path[MAX_FILENAME];
    if ((size_t)snprintf(path, sizeof path, "%s/%s", folder, name) >= sizeof path)
        return -1;
    return wString_ReadFromFile(string, path, budget);
}

// Opens the file that wString_ReadLine reads. One already open is kept and reported as 1; it ends
// with wString_CloseFile or wString_Dispose.
int wString_OpenFile(wString* string, const char* path)
{
    if (string->file)
        return 1;
    const char* resolved = Resolve(path);
    string->file = resolved ? fopen(resolved, "rb") : nullptr;
    return string->file ? 0 : -1;
}

// Appends one line without its line end and returns the number of bytes added, 0 for an empty
// line. Clear the string between calls to get lines singly. A last line without a line end returns
// -1 although its bytes were appended, so look at the text before stopping. -2 means no open file,
// a read error or no memory.
int wString_ReadLine(wString* string)
{
    FILE* file = string->file;
    if (!file)
        return -2;
    int appended = 0;
    for (;;) {
        int c = getc(file);
        if (c == EOF) {
            if (ferror(file))
                return -2;
            wrintf("FOUND EOF!\r\n");
            return -1;
        }
        if (c == '\r' || c == '\n') {
            // "\r\n" and "\n\r" each count as one line end. In "a\n\nb" the second '\n' is stepped
            // back over, so the empty line between is still reported.
            int next = getc(file);
            // At the end there is nothing to step back over: stepping back
            // would read this line end again, forever.
            if (next != EOF && next != (c == '\r' ? '\n' : '\r'))
                wString_RewindFile(file);
            return appended;
        }
        char byte = (char)c;
        if (wString_Append(string, &byte, 1) != 0)
            return -2;
        ++appended;
    }
}

int wString_CloseFile(wString* string)
{
    if (!string->file)
        return 1;
    fclose(string->file);
    string->file = nullptr;
    return 0;
}

// The text is printed up to its first NUL, while the hex dump covers the full length. The dump
// needs exactly 1, not just any nonzero value.
void wString_Print(const wString* string, const char* title, unsigned char dump)
{
    if (title)
        wrintf("%s = \"%s\"\r\n", title, string->buffer);
    else
        wrintf("%s\r\n", string->buffer);
    if (dump != 1)
        return;
    wrintf("---------------wString data(%u/%u)---------------\r\n", string->length, string->capacity);
    for (unsigned char c : View(string))
        wrintf("%2X:", c);
    wrintf("\r\n------------------------------------------\r\n\r\n");
}
