// The json-parser layer: one member lookup, then one kind switch per getter.
// The parser's memory goes through WAllocator via the settings hooks.
#include "Libs/JSON/json_extend.h"

#include <cstdlib>
#include <cstring>

#include "Libs/JSON/JSONCommon.h"
#include "Libs/WAllocator.h"

void* json_extend_mem_alloc(size_t size, int zero, void* user_data)
{
    if (size == 0)
        size = 16;  // never a zero-size block
    if (size > UINT32_MAX)
        return nullptr;
    void* block = WAllocator_Alloc(static_cast<uint32_t>(size));
    if (block && zero)
        memset(block, 0, size);
    return block;
}

void json_extend_mem_free(void* block, void* user_data) { WAllocator_Free(block); }

static json_settings Settings()
{
    json_settings settings{};
    settings.mem_alloc = json_extend_mem_alloc;
    settings.mem_free = json_extend_mem_free;
    return settings;
}

json_value* json_extend_parse(const char* text, size_t length, char* error)
{
    json_settings settings = Settings();
    return json_parse_ex(&settings, text ? text : "", text ? length : 0, error);
}

void json_extend_free(json_value* tree)
{
    if (!tree)
        return;
    json_settings settings = Settings();
    json_value_free_ex(&settings, tree);
}

// The first member named key into *member: 0, -3 NULL node, -1 not an
// object, -2 no such member.
static int Find(const json_value* node, const char* key, const json_value** member)
{
    if (!node)
        return -3;
    if (node->type != json_object)
        return -1;
    if (key)
        for (const json_object_entry& entry : node->u.object)
            if (strcmp(entry.name, key) == 0) {
                *member = entry.value;
                return 0;
            }
    return -2;
}

// convert(member, out) gives 0 after setting out, or the getter's code.
template <class T, class Convert>
static int Get(const json_value* node, const char* key, T* out, Convert convert)
{
    const json_value* member;
    int code = Find(node, key, &member);
    return code ? code : convert(*member, out);
}

// Numbers as T where T can hold them (JSONCommon_OUT_OF_RANGE where it
// cannot), strings through fromText when it reads the whole text (-4 else);
// every other kind -3.
template <class T>
static int GetNumber(const json_value* node, const char* key, T* out, int (*fromText)(const char*, char**, T*))
{
    return Get(node, key, out, [=](const json_value& m, T* o) {
        T v;
        switch (m.type) {
        case json_integer: return JSONCommon_FromInteger(m.u.integer, o) ? 0 : JSONCommon_OUT_OF_RANGE;
        case json_double: return JSONCommon_FromReal(m.u.dbl, o) ? 0 : JSONCommon_OUT_OF_RANGE;
        case json_string: {
            char* end;
            int code = fromText(m.u.string.ptr, &end, &v);
            if (end != m.u.string.ptr + m.u.string.length)
                return -4;
            if (code == 0)
                *o = v;
            return code;
        }
        default: return -3;
        }
    });
}

// A decimal text as a double, or narrowed to float where float can hold it.
template <class T>
static int RealText(const char* text, char** end, T* out)
{
    return JSONCommon_FromReal(strtod(text, end), out) ? 0 : JSONCommon_OUT_OF_RANGE;
}

int json_extend_getNodeByName(const json_value* node, const char* key, json_value** out)
{
    if (node)
        *out = nullptr;
    return Get(node, key, out, [](const json_value& m, json_value** o) {
        *o = const_cast<json_value*>(&m);
        return 0;
    });
}

int json_extend_getIntValueByName(const json_value* node, const char* key, int32_t* out)
{
    return GetNumber<int32_t>(node, key, out, JSONCommon_FromText);
}

int json_extend_getUIntValueByName(const json_value* node, const char* key, uint32_t* out)
{
    return GetNumber<uint32_t>(node, key, out, JSONCommon_FromText);
}

int json_extend_getUInt64ValueByName(const json_value* node, const char* key, uint64_t* out)
{
    return GetNumber<uint64_t>(node, key, out, JSONCommon_FromText);
}

int json_extend_getLngValueByName(const json_value* node, const char* key, int64_t* out)
{
    return GetNumber<int64_t>(node, key, out, JSONCommon_FromText);
}

int json_extend_getULngValueByName(const json_value* node, const char* key, uint64_t* out)
{
    return GetNumber<uint64_t>(node, key, out, JSONCommon_FromText);
}

int json_extend_getDblValueByName(const json_value* node, const char* key, double* out)
{
    return GetNumber<double>(node, key, out, RealText);
}

int json_extend_getFloatValueByName(const json_value* node, const char* key, float* out)
{
    return GetNumber<float>(node, key, out, RealText);
}

int json_extend_getBoolValueByName(const json_value* node, const char* key, uint8_t* out)
{
    return Get(node, key, out, [](const json_value& m, uint8_t* o) {
        switch (m.type) {
        case json_boolean: *o = m.u.boolean != 0; return 0;
        case json_integer: *o = m.u.integer > 0; return 0;
        case json_double: *o = m.u.dbl > 0.0; return 0;
        case json_string: {
            const char* t = m.u.string.ptr;
            if (!strcmp(t, "True") || !strcmp(t, "true"))
                *o = 1;
            else if (!strcmp(t, "False") || !strcmp(t, "false"))
                *o = 0;
            else
                return -4;
            return 0;
        }
        default: return -3;
        }
    });
}

int json_extend_getStringValueByName(const json_value* node, const char* key, const char** out)
{
    if (node)
        *out = nullptr;
    return Get(node, key, out, [](const json_value& m, const char** o) {
        return m.type == json_string ? (*o = m.u.string.ptr, 0) : -3;
    });
}

int json_extend_getArrayByName(const json_value* node, const char* key, json_value** out)
{
    return Get(node, key, out, [](const json_value& m, json_value** o) {
        return m.type == json_array ? (*o = const_cast<json_value*>(&m), 0) : -3;
    });
}

JSONCommon_LIST_FORM(json_extend_getNodeByName, json_value, json_value*)
JSONCommon_LIST_FORM(json_extend_getIntValueByName, json_value, int32_t)
JSONCommon_LIST_FORM(json_extend_getUIntValueByName, json_value, uint32_t)
JSONCommon_LIST_FORM(json_extend_getLngValueByName, json_value, int64_t)
JSONCommon_LIST_FORM(json_extend_getULngValueByName, json_value, uint64_t)
JSONCommon_LIST_FORM(json_extend_getDblValueByName, json_value, double)
JSONCommon_LIST_FORM(json_extend_getFloatValueByName, json_value, float)
JSONCommon_LIST_FORM(json_extend_getBoolValueByName, json_value, uint8_t)
JSONCommon_LIST_FORM(json_extend_getStringValueByName, json_value, const char*)
JSONCommon_LIST_FORM(json_extend_getArrayByName, json_value, json_value*)
