// The jansson path getters on any document and path (the input's first line
// is the path, the rest the document): codes stay in range, a failed lookup
// gives the default, and merging a document into its own copy or into an
// empty object changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/JSON/JSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const char* newline = static_cast<const char*>(memchr(text, '\n', size));
    std::string path(text, newline ? static_cast<size_t>(newline - text) : size);
    size_t rest = newline ? size - path.size() - 1 : 0;
    json_t* doc = jansson_loadb(newline ? newline + 1 : text, rest, 0, nullptr);

    json_t* found = JSON_getObject(doc, path.c_str());
    int error = 99;
    int i = JSON_getInt(doc, path.c_str(), -12345, &error);
    if (error < -3 || error > 0 || (error == -1) != !found || (error != 0 && i != -12345))
        abort();
    double d = JSON_getDouble(doc, path.c_str(), 0.5, &error);
    if (error < -3 || error > 0 || (error != 0 && d != 0.5))
        abort();
    const char* s = JSON_getString(doc, path.c_str(), nullptr, &error);
    if ((error == 0) != (s != nullptr))
        abort();
    JSON_getBool(doc, path.c_str(), 2, &error);
    JSON_getUInt64(doc, path.c_str(), 0, &error);
    JSON_getArray(doc, path.c_str(), nullptr, &error);
    jansson_getPath(doc, path.c_str());

    int32_t i32;
    uint64_t u64;
    double dbl;
    uint8_t b;
    const char* key = path.c_str();
    for (int code :
         {jansson_extend_getIntValueByName(doc, key, &i32), jansson_extend_getUInt64ValueByName(doc, key, &u64),
          jansson_extend_getDblValueByName(doc, key, &dbl), jansson_extend_getBoolValueByName(doc, key, &b)})
        if (code > 0 || code < -5 || code == -1)
            abort();

    if (json_is_object(doc)) {
        json_t* copy = json_deep_copy(doc);
        json_t* empty = json_object();
        if (jansson_update(doc, copy) != 0 || !json_equal(copy, doc) || jansson_update(doc, empty) != 0 ||
            !json_equal(empty, doc))
            abort();
        json_decref(copy);
        json_decref(empty);
    }
    json_decref(doc);
    return 0;
}
