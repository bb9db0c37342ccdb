// A booking service reply of any bytes handed to the booking block as a
// complete response, then a pulse pass: the outputs always describe a
// consistent booking (none, coming with its end not before its start, or
// running), and NextSetpoint stays a number bounded by SetpMax for positive codes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Libs/JSON/JSON.h"
#include "Libs/wString.h"
#include "logics/LogicsBlock.h"
#include "logics/LogicsBlocks.h"
#include "net/wHTTPClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    json_t* block = jansson_object();
    jansson_object_set_new(block, "id", jansson_integer(1));
    jansson_object_set_new(block, "type", jansson_integer(608));
    jansson_object_set_new(block, "uuid", jansson_string("00000002-0000-4000-8000-000000000261"));
    LogicsBlock* b = nullptr;
    if (LogicsBlock_Initialize(nullptr, block, &b) != 0)
        abort();
    double high = 21, max = 24;
    void** slot = nullptr;
    if (LogicsBlock_GetInput(b, "DEC", "SetpHigh", &slot) == 1)
        *slot = &high;
    if (LogicsBlock_GetInput(b, "DEC", "SetpMax", &slot) == 1)
        *slot = &max;
    wHTTPClient client{};
    wString_Initialize(&client.response, 64);
    if (size > 0)  // a length of 0 would mean "up to the NUL"
        wString_SetBuffer(&client.response, data, int(size));
    Logics_QORBokning_PostStatus(&client, wHTTPClient_STATUS_RESPONSE, b->instance);
    Logics_QORBokning_PostStatus(&client, wHTTPClient_STATUS_TIMEOUT, b->instance);
    wString_Dispose(&client.response);
    LogicsBlock_Work(b, 1, 1);
    void* v = nullptr;
    auto dec = [&](const char* name) { return LogicsBlock_GetOutput(b, "DEC", name, &v) == 1 ? *(double*)v : NAN; };
    auto flag = [&](const char* name) { return LogicsBlock_GetOutput(b, "BOOL", name, &v) == 1 ? *(uint8_t*)v : 0xFF; };
    double toStart = dec("TimeToStart"), toEnd = dec("TimeToEnd"), setpoint = dec("NextSetpoint");
    uint8_t has = flag("HasBooking"), active = flag("Active");
    if (has > 1 || active > 1 || (active && !has) || std::isnan(setpoint) || setpoint > max)
        abort();
    if (!has && (toStart != 4294967295.0 || toEnd != 4294967295.0))
        abort();
    if (has && !active && toEnd < toStart)
        abort();  // an end before the start is never kept
    LogicsBlock_Dispose(b);
    json_decref(block);
    return 0;
}
