// A Shelly device file of any bytes loaded from the devices folder: the load
// never crashes, gives at most one device, and leaves exactly one device file.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Libs/File.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "devices/Shelly2Server.h"
#include "devices/VirtualManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static const std::string folder = "/tmp/vorn_fuzz_shelly_" + std::to_string(getpid());
    static bool ready = [] {
        std::filesystem::create_directories(folder);
        if (chdir(folder.c_str()) != 0)
            abort();
        StateMachineWorker_Initialize();
        Scheduler_Initialize();
        VirtualManager_Initialize();
        return true;
    }();
    (void)ready;
    std::filesystem::remove_all("Shelly/devices");
    std::filesystem::create_directories("Shelly/devices");
    if (File_WriteAtomic("Shelly/devices/plug.json", data, size) != 0)
        return 0;
    Shelly2Server server;
    if (Shelly2Server_Initialize(&server, "Shelly", 0) != 0)
        abort();
    if (server.devices.count > 1)
        abort();
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator("Shelly/devices"))
        files += entry.path().extension() == ".json";
    if (files != 1)
        abort();
    Shelly2Server_Dispose(&server);
    return 0;
}
