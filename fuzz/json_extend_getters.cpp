// The json-parser getters on any document: every member of the root (and of
// its first object member) is read by every getter; codes stay in range, the
// node getter finds the first member of a name, a failed string read leaves
// NULL, and a list form agrees with the single getter.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Libs/JSON/json_extend.h"

static void ReadAll(const json_value* node)
{
    if (node->type != json_object)
        return;
    for (const json_object_entry& entry : node->u.object) {
        const char* key = entry.name;
        json_value* member = nullptr;
        if (json_extend_getNodeByName(node, key, &member) != 0)
            abort();
        for (const json_object_entry& first : node->u.object)
            if (strcmp(first.name, key) == 0) {
                if (first.value != member)
                    abort();
                break;
            }
        int32_t i32;
        uint32_t u32;
        uint64_t u64;
        int64_t i64;
        double dbl;
        float flt;
        uint8_t b;
        const char* text = "x";
        json_value* array;
        int codes[] = {
            json_extend_getIntValueByName(node, key, &i32),    json_extend_getUIntValueByName(node, key, &u32),
            json_extend_getUInt64ValueByName(node, key, &u64), json_extend_getLngValueByName(node, key, &i64),
            json_extend_getULngValueByName(node, key, &u64),   json_extend_getDblValueByName(node, key, &dbl),
            json_extend_getFloatValueByName(node, key, &flt),  json_extend_getBoolValueByName(node, key, &b),
            json_extend_getArrayByName(node, key, &array)};
        for (int code : codes)
            if (code != 0 && code != -3 && code != -4 && code != -5)
                abort();
        int code = json_extend_getStringValueByName(node, key, &text);
        if ((code == 0) != (text != nullptr))
            abort();
        const json_value* list[] = {nullptr, node};
        if (json_extend_getIntValueByName_(list, 2, key, &i32) != codes[0])
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    json_value* root = json_extend_parse(reinterpret_cast<const char*>(data), size, nullptr);
    if (!root)
        return 0;
    ReadAll(root);
    if (root->type == json_object)
        for (const json_object_entry& entry : root->u.object)
            if (entry.value->type == json_object) {
                ReadAll(entry.value);
                break;
            }
    int32_t v;
    if (root->type != json_object && json_extend_getIntValueByName(root, "a", &v) != -1)
        abort();
    json_extend_free(root);
    return 0;
}
