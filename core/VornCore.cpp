#include "core/VornCore.h"

#include <cstring>

#include "Libs/File.h"

VornCore g_VornCore;

// The file remover keeps the files named by this device's id; the record
// hands it the id's place as soon as the core is part of the program.
[[maybe_unused]] static const bool s_DeviceIDRegistered = (File_SetDeviceID(&g_VornCore.device_id), true);

void ComID_FromMAC(ComID* id, const uint8_t mac[6])
{
    ComID_Clear(id);
    memcpy(id->deviceType, VORNCORE_DEVICE_TYPE, sizeof id->deviceType);
    memcpy(id->DeviceID, mac ? mac : VORNCORE_DEFAULT_MAC, sizeof id->DeviceID);
}

int VornCore_SpawnSession(const ComValue* channel, const char* uuid_text, vOduSession** session)
{
    // Children hang off the "Core" session's device. The cloud client that
    // opens that session is not part of the program yet, so there is never a
    // parent device to spawn on.
    return -2;
}
