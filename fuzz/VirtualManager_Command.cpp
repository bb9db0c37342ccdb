// The manager's front-end commands on any parameters: the input's first line
// is the method, the rest the JSON body. Replies are new references or none,
// and the manager's list of devices stays sound (under ASan).
#include <cstdint>
#include <cstring>
#include <string>

#include "VirtualFuzz.h"

static void EnsureDevices()
{
    const char* ids[2] = {"0c0c0c0c-1111-4222-8333-444455556666", "0d0d0d0d-1111-4222-8333-444455556666"};
    for (const char* id : ids) {
        if (VirtualManager_GetDeviceByID(id, nullptr) == 0)
            continue;
        json_t* doc = json_pack("{s:s, s:s, s:s, s:{s:[{s:s, s:i, s:i}, {s:s, s:i, s:s, s:s}]}}", "id", id, "name", id,
                                "model", "FZ", "data", "points", "name", "Out", "direction", 0, "type", 9, "name",
                                "Pulse", "type", 9, "pulse", "BOOL(True)", "default", "BOOL(False)");
        VirtualDevice* device = nullptr;
        VirtualManager_CreateDevice("FZ", doc, &device);
        if (device)
            device->held = 0;  // as if the front end made it
        json_decref(doc);
    }
    // Keep the list short: drop what the inputs created beyond a few.
    while (g_VirtualManager->devices.count > 16) {
        auto* last = (VirtualDevice*)LinkedList_GetLast(&g_VirtualManager->devices);
        VirtualManager_DestroyDevice(&last);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    FuzzWorld();
    EnsureDevices();
    const char* text = (const char*)data;
    const char* newline = (const char*)memchr(text, '\n', size);
    std::string method(text, newline ? (size_t)(newline - text) : size);
    json_t* params = newline ? json_loadb(newline + 1, size - method.size() - 1, 0, nullptr) : nullptr;
    json_t* reply = nullptr;
    VirtualManager_Command(method.c_str(), params, &reply, 1000);
    json_decref(reply);
    json_decref(params);
    VirtualManager_Work(nullptr, 2000);
    return 0;
}
