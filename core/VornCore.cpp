#include "core/VornCore.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Libs/Console.h"
#include "Libs/DateTimeMS.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "com/Auth_Client.h"
#include "com/CloudClient.h"
#include "com/wBus.h"
#include "com/vOduSession.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/LeakMonitor.h"
#include "core/LogFile.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "net/NTPClient.h"
#include "net/Vorn_DNSClient.h"

VornCore g_VornCore;

// The file remover keeps the files named by this device's id; the record
// hands it the id's place as soon as the core is part of the program.
[[maybe_unused]] static const bool s_DeviceIDRegistered = (File_SetDeviceID(&g_VornCore.device_id), true);
// Calendar conversions wait for the core to apply the time zone.
[[maybe_unused]] static const bool s_TimezoneFlagRegistered = (DateTimeMS_SetTimezoneFlag(&g_VornCore.timezone_set), true);

void ComID_FromMAC(ComID* id, const uint8_t mac[6])
{
    ComID_Clear(id);
    memcpy(id->deviceType, VORNCORE_DEVICE_TYPE, sizeof id->deviceType);
    memcpy(id->DeviceID, mac ? mac : VORNCORE_DEFAULT_MAC, sizeof id->DeviceID);
}

// ---- The "Core" session's hooks. The start-up is the one place of the core
// that reaches the message stack; App and Apps go through these.

static vOduSession* CoreSession()
{
    return g_VornCore.core_session ? g_VornCore.core_session->session : nullptr;
}

int VornCore_SpawnSession(const ComValue* channel, const char* uuid_text, vOduSession** session)
{
    vOduSession* core = CoreSession();
    if (!core)
        return -2;
    return vOduSession_Spawn(core, uuid_text, nullptr, channel, nullptr, session);
}

void VornCore_ReleaseSession(vOduSession** session)
{
    if (!session || !*session)
        return;
    vOduSession_Unspawn((*session)->parent, *session);
    *session = nullptr;
}

int App_SetSessionHandler(vOduSession* session, void* user, App_MessageFunc handler)
{
    if (!session)
        return -1;
    ComMessage_FuncOut_Set(&session->funcOut, user, nullptr, nullptr, handler);
    return 0;
}

int VornCore_SessionEvent(EventHooks*, uint32_t event, EventHook*, void* argument)
{
    constexpr uint32_t names = sizeof vOduSession_Event_PRI / sizeof vOduSession_Event_PRI[0];
    wrintf("VornCore_SessionEvent: %s\r\n", event < names ? vOduSession_Event_PRI[event] : "UNKNOWN");
    if (event == vOduSession_Event_NewEncryptSpawn && argument)
        wrintf("m_RemoteValidated = %s\r\n", BoolStr(static_cast<vOduSession*>(argument)->m_RemoteValidated));
    return 0;
}

// ---- Start-up, work loop and shutdown ----------------------------------------

static uint64_t s_RebootPrinted;  // monotonic ms of the last countdown line

// The DNS resolver on port 53 of the "dns" endpoint. Without an IPv4 address
// there is none, and only "localhost" and dotted addresses resolve.
static void StartResolver()
{
    const char* host = VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_DNS);
    in_addr address;
    if (inet_pton(AF_INET, host, &address) != 1) {
        wrintf("Vorn_DNSClient: no resolver address\r\n");
        return;
    }
    Vorn_DNSClient_Initialize(ntohl(address.s_addr), 53);
}

static int CentralDataUpdated(void* client) { return CloudClient_CentralData_Updated(static_cast<CloudClient*>(client)); }

// The cloud client for the "central" endpoint (an empty host keeps it idle),
// the core's network with its "Core" session, and the central data the client
// uploads, built now and kept up to date through the attached holder.
static void StartCloud()
{
    ComValue device{};
    ComID_ToComValue(&g_VornCore.device_id, &device);
    if (int r = CloudClient_InitializeGlobal(VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_CENTRAL), CloudClient_PORT,
                                             &device);
        r < 0) {
        wrintf("CloudClient_InitializeGlobal: %i\r\n", r);
        return;
    }
    if (int r = CloudClientNetwork_InitializeGlobal(&g_VornCore.network_id); r < 0) {
        wrintf("CloudClientNetwork_InitializeGlobal: %i\r\n", r);
    } else {
        ComValue function{};
        ComValue_SetString(&function, "Core", 0);
        if (int r2 = CloudClientNetwork_OpenSession(g_CloudNetwork, &function, nullptr, nullptr,
                                                    &g_VornCore.core_session);
            r2 != 0) {
            g_VornCore.core_session = nullptr;
            wrintf("CloudClientNetwork_OpenSession(Core): %i\r\n", r2);
        } else {
            // The core's own request handler hooks in here (JSON) when it joins.
            vOduSession* core = g_VornCore.core_session->session;
            ComMessage_FuncOut_Set(&core->funcOut, &g_VornCore, nullptr, nullptr, nullptr);
            EventHooks_Hook(&core->events, &g_VornCore, VornCore_SessionEvent);
            wrintf("CloudClientNetwork_OpenSession(Core): Success\r\n");
        }
    }
    VornCore_CentralData_Attach(&g_CloudClient->centralData, CentralDataUpdated, g_CloudClient);
    VornCore_CentralData_Create();
}

static void StopCloud()
{
    if (g_CloudNetwork && g_VornCore.core_session)
        CloudClientNetwork_CloseSession(g_CloudNetwork, g_VornCore.core_session);
    g_VornCore.core_session = nullptr;
    // Before the client: its device sits on the bus the client takes down with it.
    CloudClientNetwork_DisposeGlobal();
    VornCore_CentralData_Attach(nullptr, nullptr, nullptr);
    CloudClient_DisposeGlobal();
    wBusHandler_Dispose();  // when no client took it
}

// When the wall clock counts as a time stamp. The start-up accepts one the
// program has set, the work loop one it has not (the flag says which); both
// accept a wall clock already past the monotonic one, as on any real host.
static bool WallClockUsable(bool flag)
{
    return flag || SystemMonotonicMS(nullptr) < SystemTimeMS(nullptr);
}

int VornCore_Init(const uint8_t* mac)
{
    wrintf("Initializing VornCore v%u.%u.%u (%u)\r\n", VORNCORE_VERSION_MAJOR, VORNCORE_VERSION_MINOR,
           VORNCORE_VERSION_PATCH, VORNCORE_BUILD);
    g_VornCore = VornCore{};
    s_RebootPrinted = 0;
    VornCore_Log("Initializing VornCore v%u.%u.%u (%u)", VORNCORE_VERSION_MAJOR, VORNCORE_VERSION_MINOR,
                 VORNCORE_VERSION_PATCH, VORNCORE_BUILD);

    if (WallClockUsable(g_SystemTimeMS_IsSet)) {
        g_VornCore.boot_time = SystemTimeMS(nullptr);
        g_VornCore.boot_time_known = 1;
    }
    g_VornCore.post_start_deadline = SystemMonotonicMS(nullptr) + VORNCORE_POST_START_DELAY_MS;
    ComID_FromMAC(&g_VornCore.device_id, mac);

    jansson_set_alloc_funcs(Jansson_config_malloc, Jansson_config_free);  // every document tracked
    Folder_Create("tmp");

    StateMachineWorker_Initialize();
    wrintf("Scheduler_Initialize: %i\r\n", Scheduler_Initialize());
    // The shared curl handle starts here when its module joins.
    NTPClient_InitializeGlobal();  // idle until asked; the time server is the "time" endpoint
    StateMachineWorker_SetThrottle(1, 100, 5, 10, 1000);

    if (!Folder_Exists("certs")) {
        g_VornCore.first_start = 1;
        Folder_Create("certs");
    }
    VornCore_ReadConfig(nullptr);
    // The resolver's address is a setting, so it starts once the settings are read.
    StartResolver();

    if (int r = Auth_Client_InitializeGlobal(); r != 0)
        wrintf("Auth_Client_InitializeGlobal: %i\r\n", r);
    // The device's private key (generated with its public key when none loads,
    // and added to the auth client) follows here when its module joins.
    wBusHandler_Initialize();
    // The relay client with the device's network and its channel 115 starts here when it joins.
    StartCloud();

    Apps_InitializeGlobal();
    // The firmware update service starts here when it joins.

    if (g_VornCore.first_start)
        VornCore_Reboot(30000, VORNCORE_REBOOT_FIRST_START);  // the restart that picks up the new keys
    else
        LeakMonitor_Init(VornCore_LeakMonitorCallback);
    return 0;
}

uint64_t VornCore_Work()
{
    uint64_t now = StateMachineWorker_Work(nullptr);
    LeakMonitor_Work(now);

    if (!g_VornCore.boot_time_known && WallClockUsable(!g_SystemTimeMS_IsSet)) {
        g_VornCore.boot_time = SystemTimeMS(nullptr);
        g_VornCore.boot_time_known = 1;
    }
    if (!g_VornCore.post_start_done && now >= g_VornCore.post_start_deadline) {
        VornCore_CheckOTA();
        VornCore_CentralData_Refresh();
    }
    if (g_VornCore.reboot_deadline) {
        if (now >= g_VornCore.reboot_deadline) {
            g_VornCore.reboot_now = 1;
        } else if (now - s_RebootPrinted >= 1000) {
            s_RebootPrinted = now;
            wrintf("Rebooting in %lu ms (reason: %d)...\r\n", (unsigned long)(g_VornCore.reboot_deadline - now),
                   g_VornCore.reboot_reason);
        }
    }
    if (!g_VornCore.timezone_set && WallClockUsable(!g_SystemTimeMS_IsSet)) {
        const char* tz = JSON_getString(g_VornCore.config, "timezone/TZ", VORNCONFIG_DEFAULT_TZ);
        wrintf("Setting timezone to %s\r\n\r\n", tz);
        setenv("TZ", tz, 1);
        tzset();
        g_VornCore.timezone_set = 1;
    }
    return now;
}

void VornCore_Dispose()
{
    Apps_DisposeGlobal();
    Auth_Client_DisposeGlobal();
    // The relay client stops here once it joins.
    StopCloud();
    NTPClient_DisposeGlobal();
    // The curl handle stops here once it joins.
    Vorn_DNSClient_Dispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    if (g_VornCore.config) {
        json_decref(g_VornCore.config);
        g_VornCore.config = nullptr;
    }
}

void VornCore_Reboot(uint64_t delay_ms, int32_t reason)
{
    g_VornCore.reboot_deadline = SystemMonotonicMS(nullptr) + delay_ms;
    g_VornCore.reboot_reason = reason;
}

void VornCore_Shutdown() { g_VornCore.shutdown = 1; }

void VornCore_CheckOTA()
{
    g_VornCore.post_start_done = 1;
    wrintf("Checking for OTA updates...\r\n");
}

void VornCore_Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogFile_Write(VORNCORE_LOG_FILE, format, args);
    va_end(args);
}

void VornCore_LeakMonitorCallback(const LeakMonitor_Notification* n)
{
    wrintf("LeakMonitor Notification: severity=%u, outstanding=%d, bytes/sec=%.2f, est_time_to_oom=%u sec, task=%s",
           n->severity, n->outstanding, (double)n->rate, n->seconds_to_exhaustion, n->task ? n->task : "NULL");
}

int VornCore_RegisterButton(void* button)
{
    if (!button)
        return -1;
    if (g_VornCore.button)
        return -2;
    g_VornCore.button = button;
    return 0;
}

int VornCore_UnregisterButton(void* button)
{
    if (!button)
        return -1;
    if (g_VornCore.button != button)
        return -2;
    g_VornCore.button = nullptr;
    return 0;
}

int VormCore_FactoryReset()
{
    // Folder_RemoveAll reports only kept device files; what could not be
    // removed must count as a failure here, so every entry is removed and judged.
    tinydir_dir dir;
    if (Folder_Open(&dir, ".") != 0)
        return -2;
    int result = 0;
    Folder_Item item;
    for (; Folder_HasNext(&dir); Folder_Next(&dir)) {
        if (Folder_ReadItem(&dir, &item) != 0 || strcmp(item.name, ".") == 0 || strcmp(item.name, "..") == 0)
            continue;
        char path[TINYDIR_PATH_MAX];
        snprintf(path, sizeof path, "%s", item.file.path);  // the removals reuse the shared path buffer
        if ((item.is_folder ? Folder_Remove(path) : File_Remove(path)) < 0)
            result = -1;
    }
    Folder_Close(&dir);
    return result;
}
