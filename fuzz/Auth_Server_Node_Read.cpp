// Reads arbitrary bytes as a node file (load mode) and checks that the text
// the node writes parses as JSON, reads into a fresh node and is written again
// to the very same text: the writer escapes everything the reader takes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <jansson.h>
#include <string>

#include "services/Auth_Server_Node.h"

namespace {

std::string Written(Auth_Server_Node* n)
{
    wString text;
    if (wString_Initialize(&text, 512) != 0)
        abort();
    if (Auth_Server_Node_Format(n, &text) != 0)
        abort();
    std::string out(text.text, text.length);
    wString_Dispose(&text);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    json_error_t error;
    json_t* document = json_loadb((const char*)data, size, 0, &error);
    if (!document)
        return 0;
    Auth_Server_Node* n;
    if (Auth_Server_Node_Initialize(nullptr, "aaaaaaaa-1111-4222-8333-444444444444", &n) != 0)
        abort();
    if (Auth_Server_Node_Read(n, document, 1) == 0) {
        std::string first = Written(n);
        json_t* again = json_loads(first.c_str(), 0, &error);
        if (!again)
            abort();
        Auth_Server_Node* m;
        if (Auth_Server_Node_Initialize(nullptr, "aaaaaaaa-1111-4222-8333-444444444444", &m) != 0 ||
            Auth_Server_Node_Read(m, again, 1) != 0)
            abort();
        // The links are the store's: without one, neither node has parents to write.
        if (Written(m) != first)
            abort();
        json_decref(again);
        Auth_Server_Node_Dispose(m, 0);
    }
    json_decref(document);
    Auth_Server_Node_Dispose(n, 0);
    return 0;
}
