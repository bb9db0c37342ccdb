// "dir", "read" and "write" bodies of any bytes (the first byte picks the
// request) against a user's temporary root: nothing crashes and nothing is
// written outside that root.
#include <cstdint>
#include <filesystem>

#include "FileServicesWorld.h"
#include "services/vOduFilesystem_Server.h"

namespace {

vOduFilesystem_Server s_Server;
vOduFilesystem_Server_Instance s_User;

bool Prepare(fuzzworld::FileServicesWorld& world)
{
    if (vOduFilesystem_Server_Initialize(&s_Server, nullptr, "vfs", "vfs/home", 1) != 0 ||
        vOduFilesystem_Server_Instance_Initialize(&s_User, &s_Server, world.session) != 0)
        return false;
    std::filesystem::create_directories(std::string(s_User.m_Root.text) + "/docs");
    FILE* f = fopen((std::string(s_User.m_Root.text) + "/docs/a.txt").c_str(), "w");
    if (f) {
        fputs("hello", f);
        fclose(f);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& world = fuzzworld::FileServicesWorld::Get();
    static const bool ready = world.ready && Prepare(world);
    if (!ready || size < 1 || size > 4096)
        return 0;
    static const char* methods[] = {"dir", "read", "write", "read_new"};
    static uint8_t storage[4096 + 64];
    ComMessage m = world.Request(methods[data[0] % 4], data + 1, size - 1, storage, sizeof storage);
    vOduFilesystem_Server_Instance_MessageReceived(&s_User, &m, 0);
    world.Drain();
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename() != "vfs")
            abort();
    return 0;
}
