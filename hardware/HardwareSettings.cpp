#include "hardware/HardwareSettings.h"

#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"

namespace {

void Print(const char* title, const Hardware_Settings* s)
{
    char release[18];
    wrintf("%s HARDWARE SETTINGS\r\n", title);
    wrintf("Version: %u\r\n", HARDWARE_SETTINGS_VERSION);
    wrintf("SaveTime: %llu\r\n", static_cast<unsigned long long>(s->saveTime));
    wrintf("Peripherals: %u\r\n", s->peripherals);
    wrintf("FW Target: %u\r\n", s->fwTarget);
    wrintf("FW Release: %s\r\n", Hardware_Settings_Release(s, release));
    wrintf("END %s HARDWARE SETTINGS\r\n", title);
}

}  // namespace

const char* Hardware_Settings_Release(const Hardware_Settings* settings, char out[18])
{
    memcpy(out, settings->release, sizeof settings->release);
    out[17] = 0;
    return out;
}

int Hardware_ReadBuffer(Hardware*, Buffer* buffer, Hardware_Settings* settings)
{
    uint8_t version = 0;
    Hardware_Settings s{};
    if (Buffer_ReadUInt8(buffer, &version) != 0)
        return -1;
    if (version != HARDWARE_SETTINGS_VERSION)
        return -2;
    if (Buffer_ReadUInt64(buffer, &s.saveTime) != 0)
        return -3;
    if (Buffer_ReadUInt16(buffer, &s.peripherals) != 0)
        return -4;
    if (Buffer_ReadUInt32(buffer, &s.fwTarget) != 0)
        return -5;
    if (Buffer_ReadBuffer(buffer, s.release, sizeof s.release) != sizeof s.release)
        return -6;
    // The count drives how many peripheral files are made: no more than fit.
    if (s.peripherals > HARDWARE_MAX_PERIPHERALS)
        return -7;
    *settings = s;
    Print("READ", settings);
    return 0;
}

int Hardware_WriteBuffer(Hardware*, Buffer* buffer, const Hardware_Settings* settings)
{
    if (Buffer_AddUInt8(buffer, HARDWARE_SETTINGS_VERSION) != 0 || Buffer_AddUInt64(buffer, settings->saveTime) != 0 ||
        Buffer_AddUInt16(buffer, settings->peripherals) != 0 || Buffer_AddUInt32(buffer, settings->fwTarget) != 0 ||
        Buffer_AddBuffer(buffer, settings->release, sizeof settings->release) != 0)
        return -1;
    Print("WRITE", settings);
    return 0;
}

int Hardware_LoadSettings(HWFS* hwfs, Hardware_Settings* settings)
{
    int h = HWFS_Open(hwfs, HARDWARE_SETTINGS_FILE, "r");
    if (h < 0) {
        wrintf("Hardware: %s > %s\r\n", HARDWARE_SETTINGS_FILE, HWFS_Error_String(hwfs->error));
        return -1;
    }
    uint8_t bytes[HARDWARE_SETTINGS_SIZE];
    uint32_t size = HWFS_GetSize(hwfs, h);
    int n = size < sizeof bytes ? static_cast<int>(size) : HWFS_Read(hwfs, h, bytes, sizeof bytes);
    HWFS_Close(hwfs, h);
    if (n != static_cast<int>(sizeof bytes)) {
        if (n < 0)
            wrintf("Hardware: READ: %s\r\n", HWFS_Error_String(hwfs->error));
        else
            wrintf("Hardware: READ: %i\r\n", n);
        return -2;
    }
    Buffer buffer{};
    Buffer_Set(&buffer, bytes, sizeof bytes);
    Buffer_ForwardWrite(&buffer, sizeof bytes);
    int r = Hardware_ReadBuffer(nullptr, &buffer, settings);
    if (r != 0) {
        wrintf("Hardware: ReadBuffer: %i\r\n", r);
        return -3;
    }
    return 0;
}

int Hardware_SaveSettings(HWFS* hwfs, Hardware_Settings* settings, const char* caller, int stamp)
{
    wrintf("Hardware: Hardware_Save(%s)\r\n", caller);
    int h = HWFS_Open(hwfs, HARDWARE_SETTINGS_FILE, "w");
    if (h < 0) {
        wrintf("Hardware: %s > %s\r\n", HARDWARE_SETTINGS_FILE, HWFS_Error_String(hwfs->error));
        return -2;
    }
    if (stamp == 1)
        settings->saveTime = SystemTimeMS(nullptr);
    uint8_t bytes[HARDWARE_SETTINGS_SIZE];
    Buffer buffer{};
    Buffer_Set(&buffer, bytes, sizeof bytes);
    Hardware_WriteBuffer(nullptr, &buffer, settings);
    // The new record replaces the old one only at close: a kill leaves one of them.
    bool written = HWFS_Write(hwfs, h, bytes, sizeof bytes) == 0;
    if (!written)
        HWFS_Abort(hwfs, h);  // the old record stays
    if (!written || HWFS_Close(hwfs, h) != 0) {
        wrintf("Hardware: HWFS_Write: %s\r\n", HWFS_Error_String(hwfs->error));
        return -3;
    }
    return 0;
}

int Hardware_StartSettings(HWFS* hwfs, Hardware_Settings* settings, bool master)
{
    int r = Hardware_LoadSettings(hwfs, settings);
    if (r == 0)
        return 0;
    if (r != -1)  // there but unusable: kept before the defaults replace it
        HWFS_KeepBroken(hwfs, HARDWARE_SETTINGS_FILE, r == -2 ? "short record" : "record does not parse");
    // A fresh controller follows the development line (a board follows the
    // stable one); once chosen, the stable line or a pinned target survives
    // every restart. One write: the memory is flash.
    *settings = {};
    strcpy(settings->release, master ? "develop" : "stable");
    return Hardware_SaveSettings(hwfs, settings, "Hardware_Initialize", 1) == 0 ? 1 : -1;
}
