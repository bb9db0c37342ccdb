// JSON parameters of any bytes for "Makefilefolder", "Delete" and "SendTo"
// (the first byte picks the request) against a user's temporary root: the
// root itself always stays, and nothing appears outside the service folder.
#include <jansson.h>

#include <cstdint>
#include <filesystem>

#include "FileServicesWorld.h"
#include "services/vOduFilesystem_Server.h"

namespace {

vOduFilesystem_Server s_Server;
vOduFilesystem_Server_Instance s_User;

bool Prepare(fuzzworld::FileServicesWorld& world)
{
    return vOduFilesystem_Server_Initialize(&s_Server, nullptr, "vfs", "vfs/home", 1) == 0 &&
           vOduFilesystem_Server_Instance_Initialize(&s_User, &s_Server, world.session) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& world = fuzzworld::FileServicesWorld::Get();
    static const bool ready = world.ready && Prepare(world);
    if (!ready || size < 1 || size > 4096)
        return 0;
    json_t* params = json_loadb(reinterpret_cast<const char*>(data + 1), size - 1, 0, nullptr);
    if (!params)
        return 0;
    static const char* methods[] = {"Makefilefolder", "Delete", "SendTo"};
    static uint8_t storage[64];
    ComMessage m = world.Request(methods[data[0] % 3], nullptr, 0, storage, sizeof storage, true);
    json_t* reply = nullptr;
    vOduFilesystem_Server_Instance_JSONMessageReceived(&s_User, &m, params, &reply, 0);
    json_decref(reply);
    json_decref(params);
    if (!std::filesystem::is_directory(s_User.m_Root.text))
        abort();
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename() != "vfs")
            abort();
    return 0;
}
