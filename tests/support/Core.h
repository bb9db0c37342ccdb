#pragma once
// A fresh core record for tests that need config.json loaded but not the
// whole start-up: the device id from mac, the default document in the
// current folder. Release drops the document again.
#include "Libs/JSON/JSON.h"
#include "core/VornConfig.h"
#include "core/VornCore.h"

namespace vt {

inline constexpr uint8_t kTestMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

inline int FreshCore(const uint8_t* mac = kTestMac)
{
    json_decref(g_VornCore.config);
    g_VornCore = VornCore{};
    ComID_FromMAC(&g_VornCore.device_id, mac);
    return VornCore_ReadConfig(nullptr);
}

inline void ReleaseCore()
{
    json_decref(g_VornCore.config);
    g_VornCore.config = nullptr;
}

}  // namespace vt
