#pragma once
// The growable text string every module builds its messages, paths, file
// contents and JSON texts in. A wString owns one tracked heap block holding a
// NUL-terminated text (any byte values allowed inside); wString_Dispose frees
// it. Parts made by wString_Split belong to the caller: dispose each, then
// WAllocator_Free the array.
#include <cstdint>
#include <cstdio>
#include <cstring>

struct wString {
    char* buffer;       // block of capacity + 1 bytes; the text, NUL at length
    char* data;         // always == buffer
    char* text;         // always == buffer
    uint32_t capacity;  // usable size of the block
    uint32_t chunk;     // first capacity and unit of growth; never 0
    uint32_t length;    // text bytes
    uint64_t size;      // always == length
    FILE* file;         // open line-reading file, NULL when none
    uint32_t encoding;  // 0 UTF-8, 1 ISO-8859-1
};

int wString_Initialize(wString* string, int chunk);  // 0, -1 no memory or chunk < 1
// Set up holding a copy of text (NULL: empty): 0, -1 no memory (nothing left allocated).
int wString_InitializeText(wString* string, int chunk, const char* text);
void wString_Dispose(wString* string);
int wString_ExtendBuffer(wString* string, uint32_t need);  // 0, -1 no memory (string unchanged)
wString* wString_Clear(wString* string);

// The appenders: 0, -1 no memory (string unchanged).
// wString_Append(data, len): len 0 means strlen(data); NULL data does nothing.
int wString_Internal_Append(wString* string, const void* data, int len);  // every case
inline int wString_Append(wString* string, const void* data, int len)
{
    // Inline for the common case: foreign bytes that fit (room for len + 2).
    if (data && len > 0 && string->capacity - string->length >= (uint32_t)len + 2u &&
        (uintptr_t)data - (uintptr_t)string->buffer > string->capacity) {
        memcpy(string->buffer + string->length, data, (uint32_t)len);
        string->length += (uint32_t)len;
        string->size = string->length;
        string->buffer[string->length] = 0;
        return 0;
    }
    return wString_Internal_Append(string, data, len);
}
int wString_Put(wString* string, const char* text);
int wString_Set(wString* string, const char* text);                 // NULL: nothing
int wString_SetBuffer(wString* string, const void* data, int len);  // NULL: nothing
int wString_Concat(wString* string, const wString* other);
int wString_sprintf(wString* string, const char* format, ...)  // -2 format error
    __attribute__((format(printf, 2, 3)));
int wString_AppendAsHex(wString* string, const uint8_t* bytes, int n);  // lower-case pairs
int wString_AppendAsBase64(wString* string, const uint8_t* bytes, int n);
int wString_AppendBase64(wString* string, const char* base64, int len);  // decodes and appends

void wString_TrimStart(wString* string, uint32_t n);  // n beyond the length removes all
void wString_TrimEnd(wString* string, uint32_t n);
// which 0: all, the count replaced; k > 0: the k-th only, its index;
// < 0: the last only, its index; -1 when there is no such occurrence.
int wString_ReplaceChar(wString* string, char from, char to, int which);
int wString_ReplaceAll(wString* string, const char* find,
                       const char* replacement);  // new length, -1 no memory or empty find
int wString_ToJSONSafe(wString* string);          // escapes for a JSON string literal; 0, -1 no memory (unchanged)
int wString_RemoveJSONUnsafe(wString* string);    // keeps the JSON whitelist bytes; the new length
int wString_toLower(wString* string);             // characters changed
int wString_toUpper(wString* string);
int wString_ConvertEncoding(wString* string, int target);  // ISO-8859-1 to UTF-8: 0, 1 nothing to do, -1 no memory

int wString_FindChar(const wString* string, char c);           // index, -1 absent
int wString_Compare(const wString* string, const char* text);  // strcmp
int wString_CaseCompare(const wString* string,
                        const char* text);  // 0 first strlen(text) match, else 1-based index of the first difference
bool wString_Contains(const wString* string, const char* text);
bool wString_StartsWith(const wString* string, const char* text);
bool wString_EndsWith(const wString* string, const char* text);

int wString_SplitCount(const wString* string, const char* separator);  // 1 + matches (overlapping)
// The number of parts (an empty text gives 0), -1 no memory for the array,
// -2 a part could not be made; on failure nothing is handed out.
int wString_Split(const wString* string, const char* separator, wString** parts);

// Values of script declarations "var NAME = ...": 0 found, 1 not found.
int wString_GetJSStringValue(const wString* string, const char* name, wString* out);
int wString_GetJSIntValue(const wString* string, const char* name, int* out);

// Writers, budget in seconds (0 means 5): 0, -2 open failed, -3 the stream
// stopped taking bytes, -4 the budget ran out. Replacing writes are atomic.
int wString_SaveToFile(const wString* string, const char* path, int budget);
int wString_AppendToFile(const wString* string, const char* path, int budget);
int wString_SaveToFilename(const wString* string, const char* folder, const char* name, int budget);
int wString_Internal_SaveToFile(const wString* string, const char* path, int budget, const char* mode);

// Appends the whole file: 0, -1 open failed, -2 empty file or no memory,
// -3 the stream stopped giving bytes, -4 the budget ran out.
int wString_ReadFromFile(wString* string, const char* path, int budget);
int wString_ReadFromFilename(wString* string, const char* folder, const char* name, int budget);

int wString_OpenFile(wString* string, const char* path);  // 0, 1 a file is already open, -1 failed
int wString_ReadLine(wString* string);                    // bytes appended for the line, -1 end of file, -2 read error
int wString_CloseFile(wString* string);                   // 0, 1 none open

// In place up to the first NUL: 0, or the buffer size needed when it does not fit.
int Internal_wString_iso8859_1_to_utf8(char* text, uint32_t capacity);

void wString_Print(const wString* string, const char* title, unsigned char dump);
