// What the logic engine's fuzz targets share: once per process a temporary
// working folder, the worker, the scheduler, the device manager and a started
// "Logics" module, with the console sent to /dev/null; all removed at exit.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "devices/VirtualManager.h"
#include "logics/Logics.h"

namespace fuzzworld {

inline std::string g_folder;
inline Logics* g_module;

inline void End()
{
    Logics_Dispose(g_module);
    VirtualManager_Dispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(g_folder);
}

inline Logics* Module()
{
    if (!g_module) {
        char folder[] = "/tmp/vorn-fuzz-logics-XXXXXX";
        if (!mkdtemp(folder) || chdir(folder) != 0)
            abort();
        g_folder = folder;
        if (!freopen("/dev/null", "w", stdout))
            abort();
        StateMachineWorker_Initialize();
        Scheduler_Initialize();
        VirtualManager_Initialize();
        if (Logics_Initialize("Logics", &g_module) != 0)
            abort();
        atexit(End);
    }
    return g_module;
}

}  // namespace fuzzworld
