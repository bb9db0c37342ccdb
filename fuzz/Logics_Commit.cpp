// The "Commit" request's parameters: every reply is one of the four coded
// texts, and no request changes the running applications.
#include <cstdint>
#include <cstdlib>

#include "Libs/JSON/JSON.h"
#include "LogicsWorld.h"
#include "logics/LogicsApp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    Logics* module = fuzzworld::Module();
    if (module->apps.count == 0) {
        json_t* doc = jansson_pack("{si s{ss s[]}}", "version", 4, "file", "uuid",
                                   "0a0b0c0d-1111-4222-8333-444455556666", "block");
        Logics_LoadApplication(module, nullptr, doc, nullptr);
        json_decref(doc);
    }
    json_t* params = jansson_loadb((const char*)data, size, JSON_DECODE_ANY, nullptr);
    json_t* reply = nullptr;
    int code = Logics_Command(module, "Commit", params, &reply);
    if (code < -4 || code > -1 || !json_is_string(reply) || module->apps.count != 1)
        abort();
    json_decref(reply);
    json_decref(params);
    return 0;
}
