// "req" bodies of any bytes to a publishing-server instance in a scratch
// folder: every reply is well formed and nothing escapes the client's folder.
#include <cstdint>
#include <filesystem>

#include "FileServicesWorld.h"
#include "services/fishServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& world = fuzzworld::FileServicesWorld::Get();
    if (!world.ready || size > 4096)
        return 0;
    static fishServer server = [] {
        fishServer s{};
        wString_Initialize(&s.path, 64);
        wString_Initialize(&s.domain, 64);
        wString_Set(&s.path, "fish");
        wString_Set(&s.domain, "files.example");
        s.port = 443;
        s.ssl = 1;
        std::filesystem::create_directory("fish");
        return s;
    }();
    fishServer_Instance instance;
    if (fishServer_Instance_Initialize(&instance, &server, world.session) != 0)
        abort();
    static uint8_t storage[4096 + 64];
    ComMessage m = world.Request("req", data, size, storage, sizeof storage);
    fishServer_Instance_MessageReceived(&instance, &m, 0);
    fishServer_Instance_Dispose(&instance);
    world.Drain();
    for (const auto& entry : std::filesystem::directory_iterator("fish"))
        if (entry.path().filename() != fuzzworld::kClient)
            abort();  // only the client's own folder
    return 0;
}
