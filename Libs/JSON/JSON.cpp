// The jansson layer: path getters, member getters, merge, dotted paths and
// file load and save. Every getter is one lookup plus one kind switch; the
// typed variants differ only in what they accept, written as small lambdas.
#include "Libs/JSON/JSON.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/HexBase64.h"
#include "Libs/JSON/JSONCommon.h"
#include "Libs/Path.h"
#include "Libs/WAllocator.h"

const char* const g_jansson_EmptyString = "";

void* Jansson_config_malloc(size_t size)
{
    // Truncating a larger size to 32 bits would hand jansson a short block.
    return size > UINT32_MAX ? nullptr : WAllocator_Alloc(static_cast<uint32_t>(size));
}

void Jansson_config_free(void* block) { WAllocator_Free(block); }

// ---------------------------------------------------------------------------
// Path getters

json_t* JSON_getObject(const json_t* node, const char* path)
{
    if (!path)
        return nullptr;
    for (bool first = true;; first = false) {
        if (json_t* whole = json_object_get(node, path))
            return whole;
        if (first && *path == '/')  // only the leading one: 'a//b' finds nothing
            path++;
        const char* slash = strchr(path, '/');
        if (!slash)
            return json_object_get(node, path);
        size_t len = static_cast<size_t>(slash - path);
        if (len == 0 || len >= STRING_BUFFER_SIZE)
            return nullptr;
        // Kept on purpose: a path lookup overwrites g_StringBuffer, as every
        // caller expects. memmove, because the path itself may live there.
        memmove(g_StringBuffer, path, len);
        g_StringBuffer[len] = 0;
        node = json_object_get(node, g_StringBuffer);
        if (!node)
            return nullptr;
        path = slash + 1;
    }
}

// The value at the path when accept takes it (0), else def with -1 (nothing
// there), -2 (another kind) or -3 (a number the type cannot hold).
template <class T, class Accept>
static T GetAt(const json_t* node, const char* path, T def, int* error, Accept accept)
{
    T value = def;
    const json_t* found = JSON_getObject(node, path);
    int code = !found ? -1 : accept(found, value);
    if (error)
        *error = code;
    return code == 0 ? value : def;
}

constexpr int kOtherKind = -2, kOutOfRange = -3;

// A kind test as an accept code.
static int Kind(bool taken) { return taken ? 0 : kOtherKind; }

// An integer, a real (truncated) or a text read as far as it is a decimal
// integer ("x" reads as 0, found), as T where T holds it.
template <class T>
static int LenientInteger(const json_t* j, T& v)
{
    switch (json_typeof(j)) {
    case JSON_INTEGER: return JSONCommon_FromInteger(json_integer_value(j), &v) ? 0 : kOutOfRange;
    case JSON_REAL: return JSONCommon_FromReal(json_real_value(j), &v) ? 0 : kOutOfRange;
    case JSON_STRING: {
        char* end;
        T read = 0;
        if (JSONCommon_FromText(json_string_value(j), &end, &read) != 0)
            return kOutOfRange;
        v = read;
        return 0;
    }
    default: return kOtherKind;
    }
}

const char* JSON_getString(const json_t* node, const char* path, const char* def, int* error)
{
    return GetAt(node, path, def, error, [](const json_t* j, const char*& v) {
        return Kind(json_is_string(j) && (v = json_string_value(j), true));
    });
}

int JSON_getInt(const json_t* node, const char* path, int def, int* error)
{
    return GetAt(node, path, def, error, LenientInteger<int>);
}

template <class T>
static T GetIntegerAt(const json_t* node, const char* path, T def, int* error)
{
    return GetAt(node, path, def, error, [](const json_t* j, T& v) {
        if (!json_is_integer(j))
            return kOtherKind;
        return JSONCommon_FromInteger(json_integer_value(j), &v) ? 0 : kOutOfRange;
    });
}

uint8_t JSON_getUInt8(const json_t* node, const char* path, uint8_t def, int* error)
{
    return GetIntegerAt(node, path, def, error);
}

uint32_t JSON_getUInt32(const json_t* node, const char* path, uint32_t def, int* error)
{
    return GetIntegerAt(node, path, def, error);
}

uint64_t JSON_getUInt64(const json_t* node, const char* path, uint64_t def, int* error)
{
    return GetIntegerAt(node, path, def, error);
}

double JSON_getDouble(const json_t* node, const char* path, double def, int* error)
{
    return GetAt(node, path, def, error, [](const json_t* j, double& v) {
        switch (json_typeof(j)) {
        case JSON_REAL: v = json_real_value(j); return 0;
        case JSON_INTEGER: v = static_cast<double>(json_integer_value(j)); return 0;
        case JSON_STRING: v = atof(json_string_value(j)); return std::isfinite(v) ? 0 : kOutOfRange;
        default: return kOtherKind;
        }
    });
}

uint8_t JSON_getBool(const json_t* node, const char* path, uint8_t def, int* error)
{
    return GetAt(node, path, def, error,
                 [](const json_t* j, uint8_t& v) { return Kind(json_is_boolean(j) && (v = json_is_true(j), true)); });
}

json_t* JSON_getArray(const json_t* node, const char* path, json_t* def, int* error)
{
    return GetAt(node, path, def, error, [](const json_t* j, json_t*& v) {
        return Kind(json_is_array(j) && (v = const_cast<json_t*>(j), true));
    });
}

const char* jansson_loadString(const json_t* node, const char* path, const char* def)
{
    return JSON_getString(node, path, def);
}

int jansson_loadInt(const json_t* node, const char* path, int def) { return JSON_getInt(node, path, def); }

uint32_t jansson_loadUInt(const json_t* node, const char* path, uint32_t def)
{
    return GetAt(node, path, def, nullptr, LenientInteger<uint32_t>);
}

float jansson_loadFloat(const json_t* node, const char* path, float def)
{
    float v = def;
    return JSONCommon_FromReal(JSON_getDouble(node, path, def), &v) ? v : def;
}

uint8_t jansson_loadBool(const json_t* node, const char* path, uint8_t def) { return JSON_getBool(node, path, def); }

json_t* jansson_loadArray(const json_t* node, const char* path, json_t* def) { return JSON_getArray(node, path, def); }

json_t* jansson_loadObject(const json_t* node, const char* path, json_t* def)
{
    json_t* found = JSON_getObject(node, path);
    return found ? found : def;
}

// ---------------------------------------------------------------------------
// Member getters

// The member a getter examines: the node itself for a NULL key; NULL when the
// node is not an object or has no such member.
static json_t* Member(const json_t* node, const char* key)
{
    return key ? json_object_get(node, key) : const_cast<json_t*>(node);
}

// convert(member, out) gives 0 after setting out, or the getter's code.
template <class T, class Convert>
static int GetMember(const json_t* node, const char* key, T* out, Convert convert)
{
    json_t* member = Member(node, key);
    return member ? convert(member, out) : -2;
}

// Integer and real members as T where T can hold them (JSONCommon_OUT_OF_RANGE
// where it cannot: not wrapped, not clamped), everything else -3.
template <class T>
static int GetNumber(const json_t* node, const char* key, T* out)
{
    return GetMember(node, key, out, [](json_t* j, T* o) {
        switch (json_typeof(j)) {
        case JSON_INTEGER: return JSONCommon_FromInteger(json_integer_value(j), o) ? 0 : JSONCommon_OUT_OF_RANGE;
        case JSON_REAL: return JSONCommon_FromReal(json_real_value(j), o) ? 0 : JSONCommon_OUT_OF_RANGE;
        default: return -3;
        }
    });
}

int jansson_extend_getNodeByName(const json_t* node, const char* key, json_t** out)
{
    return GetMember(node, key, out, [](json_t* j, json_t** o) { return json_is_object(j) ? (*o = j, 0) : -3; });
}

int jansson_extend_getIntValueByName(const json_t* node, const char* key, int32_t* out)
{
    return GetNumber<int32_t>(node, key, out);
}

int jansson_extend_getUIntValueByName(const json_t* node, const char* key, uint32_t* out)
{
    return GetNumber<uint32_t>(node, key, out);
}

int jansson_extend_getUInt64ValueByName(const json_t* node, const char* key, uint64_t* out)
{
    return GetNumber<uint64_t>(node, key, out);
}

int jansson_extend_getLngValueByName(const json_t* node, const char* key, int64_t* out)
{
    return GetNumber<int64_t>(node, key, out);
}

int jansson_extend_getULngValueByName(const json_t* node, const char* key, uint64_t* out)
{
    return GetNumber<uint64_t>(node, key, out);
}

int jansson_extend_getDblValueByName(const json_t* node, const char* key, double* out)
{
    return GetMember(node, key, out, [](json_t* j, double* o) {
        switch (json_typeof(j)) {
        case JSON_INTEGER: *o = static_cast<double>(json_integer_value(j)); return 0;
        case JSON_REAL: *o = json_real_value(j); return 0;
        case JSON_STRING: {
            char* end;
            double v = strtod(json_string_value(j), &end);
            if (*end)
                return -4;  // not a number to its end ("" reads as 0)
            if (!std::isfinite(v))
                return JSONCommon_OUT_OF_RANGE;  // "nan", "inf", "1e999"
            *o = v;
            return 0;
        }
        default: return -3;
        }
    });
}

int jansson_extend_getFloatValueByName(const json_t* node, const char* key, float* out)
{
    return GetNumber<float>(node, key, out);
}

int jansson_extend_getBoolValueByName(const json_t* node, const char* key, uint8_t* out)
{
    return GetMember(node, key, out, [](json_t* j, uint8_t* o) {
        switch (json_typeof(j)) {
        case JSON_TRUE: *o = 1; return 0;
        case JSON_FALSE: *o = 0; return 0;
        case JSON_INTEGER: *o = json_integer_value(j) > 0; return 0;
        case JSON_REAL: *o = json_real_value(j) > 0.0; return 0;
        default: return -3;
        }
    });
}

int jansson_extend_getStringValueByName(const json_t* node, const char* key, const char** out)
{
    return GetMember(node, key, out,
                     [](json_t* j, const char** o) { return json_is_string(j) ? (*o = json_string_value(j), 0) : -1; });
}

int jansson_extend_getArrayByName(const json_t* node, const char* key, json_t** out)
{
    return GetMember(node, key, out, [](json_t* j, json_t** o) {
        if (json_is_array(j))
            *o = j;
        return 0;  // another kind leaves out as it was and still counts as found
    });
}

JSONCommon_LIST_FORM(jansson_extend_getNodeByName, json_t, json_t*)
JSONCommon_LIST_FORM(jansson_extend_getIntValueByName, json_t, int32_t)
JSONCommon_LIST_FORM(jansson_extend_getUIntValueByName, json_t, uint32_t)
JSONCommon_LIST_FORM(jansson_extend_getUInt64ValueByName, json_t, uint64_t)
JSONCommon_LIST_FORM(jansson_extend_getLngValueByName, json_t, int64_t)
JSONCommon_LIST_FORM(jansson_extend_getULngValueByName, json_t, uint64_t)
JSONCommon_LIST_FORM(jansson_extend_getDblValueByName, json_t, double)
JSONCommon_LIST_FORM(jansson_extend_getFloatValueByName, json_t, float)
JSONCommon_LIST_FORM(jansson_extend_getBoolValueByName, json_t, uint8_t)
JSONCommon_LIST_FORM(jansson_extend_getStringValueByName, json_t, const char*)
JSONCommon_LIST_FORM(jansson_extend_getArrayByName, json_t, json_t*)

int jansson_extend_check(const json_t* node, const char* key, int kind)
{
    const json_t* member = Member(node, key);
    return !member ? -1 : json_typeof(member) == kind ? 0 : -2;
}

const char* js_getString(const json_t* node, const char* key) { return json_string_value(Member(node, key)); }

const char* jansson_readString(const json_t* node, const char* key)
{
    const char* text = js_getString(node, key);
    return text ? text : g_jansson_EmptyString;
}

// ---------------------------------------------------------------------------
// Merge, dotted paths, parse and print

int jansson_update(json_t* update, json_t* target)
{
    if (!json_is_object(update) || !json_is_object(target))
        return -1;
    const char* key;
    json_t* value;
    json_object_foreach(update, key, value)
    {
        json_t* existing = json_object_get(target, key);
        if (json_is_object(value) && json_is_object(existing))
            jansson_update(value, existing);
        else
            json_object_set(target, key, value);
    }
    return 0;
}

int JSON_update(json_t* update, json_t* target) { return jansson_update(update, target); }

json_t* jansson_getPath(const json_t* node, const char* path)
{
    if (!node || !path)
        return nullptr;
    json_t* at = const_cast<json_t*>(node);
    for (const char* segment = path;;) {
        const char* dot = strchr(segment, '.');
        size_t len = dot ? static_cast<size_t>(dot - segment) : strlen(segment);
        if (json_is_object(at)) {
            at = json_object_getn(at, segment, len);
        } else if (json_is_array(at)) {
            int index = atoi(segment);  // stops at the '.', so it stays in the segment
            at = index >= 0 && static_cast<size_t>(index) < json_array_size(at) ? json_array_get(at, index) : nullptr;
        } else {
            return nullptr;
        }
        if (!at || !dot)
            return at;
        segment = dot + 1;
    }
}

json_t* jansson_parse(const char* text) { return text ? json_loads(text, 0, nullptr) : nullptr; }

void jansson_free(json_t* document) { json_decref(document); }

// A dumped text goes back to the allocator jansson was given (WAllocator once
// the core has set the hooks).
void JSON_FreeText(char* text)
{
    json_malloc_t alloc;
    json_free_t release;
    json_get_alloc_funcs(&alloc, &release);
    if (text)
        release(text);
}

void JSON_Printf(const json_t* document)
{
    if (!document) {
        wrintf("JSON_Printf: JSON is NULL\r\n");
        return;
    }
    char* text = json_dumps(document, JSON_INDENT(1));
    if (!text) {
        wrintf("JSON_Printf: failed to dump JSON\r\n");
        return;
    }
    wrintf_block("%s\r\n", text);  // indented; its strings are escaped by the dump
    JSON_FreeText(text);
}

void jansson_printf(void* ignored, const json_t* document)
{
    if (char* text = json_dumps(document, JSON_INDENT(1)))
        JSON_FreeText(text);
}

// ---------------------------------------------------------------------------
// Files

static void ErrorInit(json_error_t* error, const char* source)
{
    if (!error)
        return;
    error->line = -1;
    error->column = -1;
    error->position = 0;
    error->text[0] = 0;
    error->text[JSON_ERROR_TEXT_LENGTH - 1] = json_error_unknown;
    size_t len = strlen(source);
    if (len < JSON_ERROR_SOURCE_LENGTH) {
        memcpy(error->source, source, len + 1);
    } else {  // as jansson shortens it: "..." and the end of the path
        memcpy(error->source, "...", 3);
        memcpy(error->source + 3, source + len - (JSON_ERROR_SOURCE_LENGTH - 4), JSON_ERROR_SOURCE_LENGTH - 3);
    }
}

__attribute__((format(printf, 3, 4))) static void ErrorSet(json_error_t* error, enum json_error_code code,
                                                           const char* format, ...)
{
    if (!error)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(error->text, JSON_ERROR_TEXT_LENGTH - 1, format, args);
    va_end(args);
    error->text[JSON_ERROR_TEXT_LENGTH - 1] = static_cast<char>(code);  // where json_error_code() reads it
}

json_t* jansson_load_file(const char* path, size_t flags, json_error_t* error)
{
    const char* full = Folder_GetFullPath(path);
    wrintf("Loading JSON file: %s\n", full);
    ErrorInit(error, full);
    if (!path) {
        ErrorSet(error, json_error_invalid_argument, "wrong arguments");
        return nullptr;
    }
    FILE* file = fopen(full, "rb");
    if (!file) {
        ErrorSet(error, json_error_cannot_open_file, "unable to open %s: %s", full, strerror(errno));
        return nullptr;
    }
    json_t* document = json_loadf(file, flags, error);
    fclose(file);
    return document;
}

int jansson_load_stored(const char* path, json_t** doc)
{
    *doc = nullptr;
    if (!path)
        return 1;
    struct stat st;
    if (lstat(Folder_GetFullPath(path), &st) != 0)
        return 1;
    json_error_t error;
    json_t* loaded = jansson_load_file(path, 0, &error);
    if (json_is_object(loaded)) {
        *doc = loaded;
        return 0;
    }
    char reason[JSON_ERROR_TEXT_LENGTH + 32];
    if (loaded)
        snprintf(reason, sizeof reason, "not an object");
    else
        snprintf(reason, sizeof reason, "%s, line %d", error.text, error.line);
    json_decref(loaded);
    int kept = File_KeepBroken(path, reason);
    return kept == 0 ? 2 : kept;
}

int jansson_dump_file(const json_t* document, const char* path, size_t flags)
{
    if (!path)
        return -1;
    // Whole in memory first, so an unchanged file is compared, not rewritten.
    char* text = json_dumps(document, flags);
    if (!text)
        return -1;
    const size_t length = strlen(text);
    File_AtomicWriter writer;
    int code = 0;
    if (File_Holds(Folder_GetFullPath(path), text, length))
        code = 0;
    else if (File_AtomicWriter_Open(&writer, Folder_GetFullPath(path)) != 0)
        code = -1;
    else if (length && fwrite(text, 1, length, writer.file) != length)
        File_AtomicWriter_Abort(&writer), code = -2;
    else
        code = File_AtomicWriter_Commit(&writer) == 0 ? 0 : -2;
    JSON_FreeText(text);
    return code;
}
