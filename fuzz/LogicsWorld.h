// What the logic engine's fuzz targets share: once per process a temporary
// working folder, the worker, the scheduler, the device manager, a board node
// (on a RAM board memory) with one peripheral for each hardware block and a
// started "Logics" module, with the console sent to /dev/null; all removed at exit.
#pragma once
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "devices/VirtualManager.h"
#include "hardware/Hardware.h"
#include "hardware/HardwareMemory.h"
#include "logics/Logics.h"

namespace fuzzworld {

inline std::string g_folder;
inline Logics* g_module;
inline uint8_t g_boardBytes[0x8000];
inline HardwareMemory g_boardMemory;
inline HWFS g_boardFS;

inline int BoardRead(void*, uint32_t address, void* buffer, uint32_t len)
{
    return address + uint64_t(len) <= sizeof g_boardBytes ? (memcpy(buffer, g_boardBytes + address, len), 0) : -1;
}
inline int BoardWrite(void*, uint32_t address, const void* data, uint32_t len)
{
    return address + uint64_t(len) <= sizeof g_boardBytes ? (memcpy(g_boardBytes + address, data, len), 0) : -1;
}

// Channel 0 of every kind, the three named ones, and board values that are
// not plain numbers, so the hardware blocks run their whole steps.
inline void Board()
{
    HardwareMemory_Initialize(&g_boardMemory, nullptr, sizeof g_boardBytes, BoardRead, BoardWrite);
    if (HWFS_Initialize(&g_boardFS, &g_boardMemory) < 0 || Hardware_InitializeGlobal(0, nullptr, &g_boardFS) < 0)
        abort();
    struct Kind {
        uint8_t type, direction;
        const char* name;
    };
    const Kind kinds[] = {{Peripheral_Type_DigitalInput, 1, ""},
                          {Peripheral_Type_AnalogInput, 1, ""},
                          {Peripheral_Type_DigitalOutput, 2, ""},
                          {Peripheral_Type_AnalogOutput, 2, ""},
                          {Peripheral_Type_RGB, 2, "INT/Logo"},
                          {Peripheral_Type_RGB, 2, "INT/Knob"},
                          {Peripheral_Type_DigitalOutput, 2, "INT/A5V_OUT_ENABLE"}};
    uint16_t id = 0;
    for (const Kind& k : kinds) {
        Peripheral* p = nullptr;
        if (Peripheral_InitializePtr(g_Hardware, id++, &p) < 0)
            abort();
        p->record.type = k.type;
        p->record.channel = k.name[0] ? 9 : 0;
        p->record.direction = k.direction;
        snprintf(p->record.name, sizeof p->record.name, "%s", k.name);
        Peripheral_SetupType(p, k.type, nullptr);
        ComValue_SetFloat(&p->received, 1, k.type == Peripheral_Type_AnalogInput ? NAN : INFINITY);
    }
}

inline void End()
{
    Logics_Dispose(g_module);
    Hardware_DisposeGlobal();
    HWFS_Dispose(&g_boardFS);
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
        Board();
        if (Logics_Initialize("Logics", &g_module) != 0)
            abort();
        atexit(End);
    }
    return g_module;
}

}  // namespace fuzzworld
