// The block storage loader on any file content: reads give their codes, a
// write after them always leaves a file that loads as an object.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Libs/File.h"
#include "Libs/JSON/JSON.h"
#include "LogicsWorld.h"
#include "logics/LogicsApp.h"
#include "logics/LogicsBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    Logics* module = fuzzworld::Module();
    const char* id = "0a0b0c0d-1111-4222-8333-444455556666";
    std::string path = std::string("Logics/storage/") + id + ".json";
    if (File_WriteAtomic(path.c_str(), data, size) != 0)
        abort();
    json_t* doc = jansson_pack("{si s{s[{si si ss}]}}", "version", 4, "file", "block", "id", 1, "type", 5, "uuid", id);
    LogicsApp* app = nullptr;
    if (LogicsApp_Initialize(module, nullptr, doc, nullptr, nullptr, &app) != 0)
        abort();
    LogicsBlock* block = LogicsApp_GetBlock(app, 1);
    double d;
    uint8_t b;
    for (const char* key : {"Value", "State", "", "k"}) {
        int c1 = LogicsBlock_GetStorage_WLDEC(block, key, &d), c2 = LogicsBlock_GetStorage_Bool(block, key, &b);
        if (c1 < -2 || c1 > 0 || c2 < -2 || c2 > 0)
            abort();
    }
    if (LogicsBlock_SetStorage_WLDEC(block, "k", 1, 1.5) < 0)
        abort();
    LogicsApp_Dispose(app);  // writes the dirty storage
    json_t* stored = jansson_load_file(path.c_str(), 0, nullptr);
    if (!json_is_object(stored) || json_real_value(json_object_get(stored, "k")) != 1.5)
        abort();
    json_decref(stored);
    json_decref(doc);
    return 0;
}
