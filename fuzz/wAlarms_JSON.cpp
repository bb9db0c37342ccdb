// The cloud-session handler on any request: the first byte picks the command,
// the rest is the request's JSON text (or, when it does not parse, none).
// Data comes only with a reply, and it dumps as JSON.
#include <cstdint>
#include <cstdlib>

#include "AlarmsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* commands[] = {"Discover", "GetList", "GetAlarm", "Sign", "Unsign",
                                     "Block",    "Unblock", "Other",    nullptr};
    if (size < 1 || size > 1 << 16)
        return 0;
    wAlarms* m = alarmsfuzz::Manager();
    json_t* request = json_loadb((const char*)data + 1, size - 1, JSON_DECODE_ANY, nullptr);
    json_t* reply = nullptr;
    int code = wAlarms_HandleJSON(m, commands[data[0] % 9], request, &reply);
    if (code < 0 || code > 2 || (code != 0 && !reply))
        abort();
    if (reply) {
        char* text = json_dumps(reply, JSON_COMPACT);
        if (!text)
            abort();
        free(text);
    }
    json_decref(reply);
    json_decref(request);
    return 0;
}
