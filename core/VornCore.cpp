#include "core/VornCore.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Libs/Console.h"
#include "Libs/DateTimeMS.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "com/Auth_Client.h"
#include "com/CloudClient.h"
#include "com/wBus.h"
#include "com/vOduSession.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/LeakMonitor.h"
#include "core/LogFile.h"
#include "core/OTA.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "core/VornCoreSession.h"
#include "net/HTTPClient.h"
#include "net/NTPClient.h"
#include "net/SimpleHTTPClient.h"
#include "net/TCPClient.h"
#include "net/TessorClient.h"
#include "net/Vorn_DNSClient.h"
#include "net/wHTTPClient.h"

VornCore g_VornCore;

// The file remover keeps the files named by this device's id, and what is
// kept aside as broken goes into the core's log: both are set as soon as the
// core is part of the program.
[[maybe_unused]] static const bool s_DeviceIDRegistered =
    (File_SetDeviceID(&g_VornCore.device_id), File_SetLog(VornCore_Log), true);
// Calendar conversions wait for the core to apply the time zone.
[[maybe_unused]] static const bool s_TimezoneFlagRegistered =
    (DateTimeMS_SetTimezoneFlag(&g_VornCore.timezone_set), true);

void ComID_FromMAC(ComID* id, const uint8_t mac[6])
{
    ComID_Clear(id);
    memcpy(id->deviceType, VORNCORE_DEVICE_TYPE, sizeof id->deviceType);
    memcpy(id->DeviceID, mac ? mac : VORNCORE_DEFAULT_MAC, sizeof id->DeviceID);
}

// ---- The "Core" session's hooks. The start-up is the one place of the core
// that reaches the message stack; App and Apps go through these.

static vOduSession* CoreSession() { return g_VornCore.core_session ? g_VornCore.core_session->session : nullptr; }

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

// The relay client (vendor 1) for the "relay" endpoint, with the device's
// network named by the network id and its channel 115. An empty endpoint
// leaves the relay idle.
static void StartRelay()
{
    if (!*VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_RELAY) || TessorClient_InitializeGlobal(1) != 0)
        return;
    auto* client = static_cast<TessorClient*>(g_VornCore.relay_client);
    char name[WNETWORK_NAME_MAX + 1];
    snprintf(name, sizeof name, "%s", ComValue_ToString_ex(&g_VornCore.network_id));
    auto* network = TessorClient_CreateNetwork(client, name, uint8_t(strlen(name)), -1, VORNCORE_DEVICE_TYPE_TEXT);
    g_VornCore.core_network = network;
    if (network)
        g_VornCore.channel115 = wNetworkSubLayer_Listen(network, 115, nullptr, nullptr);
}

static void StopRelay()
{
    TessorClient_DisposeGlobal();
    g_VornCore.core_network = nullptr;
    g_VornCore.channel115 = nullptr;
    auto* tcp = static_cast<TCPClient*>(g_VornCore.relay_tcp_client);
    TCPClient_DisposePtr(&tcp);
    g_VornCore.relay_tcp_client = nullptr;
}

bool VornCore_CloudConnected() { return g_AuthClient && g_AuthClient->encrypted; }

static int CentralDataUpdated(void* client)
{
    return CloudClient_CentralData_Updated(static_cast<CloudClient*>(client));
}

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
        if (int r2 =
                CloudClientNetwork_OpenSession(g_CloudNetwork, &function, nullptr, nullptr, &g_VornCore.core_session);
            r2 != 0) {
            g_VornCore.core_session = nullptr;
            wrintf("CloudClientNetwork_OpenSession(Core): %i\r\n", r2);
        } else {
            vOduSession* core = g_VornCore.core_session->session;
            ComMessage_FuncOut_Set(&core->funcOut, &g_VornCore, nullptr, nullptr, VornCore_JSONMessageReceived);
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
static bool WallClockUsable(bool flag) { return flag || SystemMonotonicMS(nullptr) < SystemTimeMS(nullptr); }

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
    // Before anything writes: what killed writers left behind, in any folder, goes.
    VornCore_RemoveTemporaries(".");
    Folder_Create("tmp");

    StateMachineWorker_Initialize();
    wrintf("Scheduler_Initialize: %i\r\n", Scheduler_Initialize());
    wrintf("CurlGlobal_Initialize: %i\r\n", CurlGlobal_Initialize());
    NTPClient_InitializeGlobal();  // idle until asked; the time server is the "time" endpoint
    StateMachineWorker_SetThrottle(1, 100, 5, 10, 1000);

    struct stat certs;
    if (lstat("certs", &certs) == 0 && !S_ISDIR(certs.st_mode)) {
        wrintf("Error! \"certs\" exists but is not a folder; move it away. Not starting.\r\n");
        VornCore_Log("\"certs\" is not a folder; not starting");
        return -1;
    }
    if (!Folder_Exists("certs")) {
        g_VornCore.first_start = 1;
        Folder_Create("certs");
    }
    if (int rc = VornCore_ReadConfig(nullptr); rc != 0) {
        VornCore_Log("config.json cannot be used (%i); not starting", rc);
        return -2;
    }
    // The resolver's address is a setting, so it starts once the settings are read.
    StartResolver();
    // The key records the sessions look their peers' keys up in; the device's
    // own keys join them.
    if (int r = Auth_Client_InitializeGlobal(); r != 0)
        wrintf("Auth_Client_InitializeGlobal: %i\r\n", r);
    int keys = VornCore_LoadKeys();
    wrintf("VornCore_LoadKeys: %i\r\n", keys);
    if (keys >= 0) {
        // On every start with a pair, not only the first: a "SetKey" the first
        // start's 30 s did not finish is sent on a later one.
        char id[40];
        snprintf(id, sizeof id, "%s", ComID_ToString(&g_VornCore.device_id));
        wrintf("Auth_Client_AddKey(%s): %i\r\n", id, Auth_Client_AddKey(id, AUTH_CLIENTKEY_OWN, nullptr));
    }
    wBusHandler_Initialize();
    StartRelay();
    StartCloud();

    Apps_InitializeGlobal();
    wrintf("OTA_Initialize: %i\r\n", OTA_Initialize());
    OTA_SetFetch(VornCore_OTAFetch);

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

void VornCore_DeliverBeforeQuit(uint64_t budget_ms)
{
    auto uplink = [] { return g_CloudClient && g_CloudClient->backoff.connectedAt != 0; };
    int waiting = Auth_Client_Undelivered(g_AuthClient);
    if (waiting == 0 || !uplink())
        return;
    wrintf("Waiting up to %llu ms for the auth server to take %i notices\r\n", (unsigned long long)budget_ms, waiting);
    // A notice whose sending timed out goes again at once, not after the usual pause.
    const uint64_t end = SystemMonotonicMS(nullptr) + budget_ms;
    while (Auth_Client_Undelivered(g_AuthClient) > 0 && uplink() && SystemMonotonicMS(nullptr) < end) {
        Auth_Client_Flush(g_AuthClient, SystemMonotonicMS(nullptr));
        VornCore_Work();
    }
    if (int left = Auth_Client_Undelivered(g_AuthClient))
        wrintf("%i notices not answered yet: kept for the next start\r\n", left);
}

void VornCore_Dispose()
{
    Apps_DisposeGlobal();
    OTA_Dispose();
    Auth_Client_DisposeGlobal();
    StopRelay();
    StopCloud();
    NTPClient_DisposeGlobal();
    // HTTP requests still under way end here, after their owners: each owner's
    // callback copes with its owner gone and frees what it gave as user; the
    // reusable clients their owners gave up are freed, as their next pass would.
    SimpleHTTPClient_DisposeGlobal();
    wHTTPClient_DisposeGlobal();
    CurlGlobal_Dispose();
    Vorn_DNSClient_Dispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    if (g_VornCore.config) {
        json_decref(g_VornCore.config);
        g_VornCore.config = nullptr;
    }
}

namespace {

// One list fetch in flight: the service's callback and its user.
struct OTAFetch {
    void (*callback)(void* user, int ok, const char* body);
    void* user;
};

void OTAFetchDone(void* user, int event, SimpleHTTPClient* client)
{
    OTAFetch* fetch = (OTAFetch*)user;
    if (event == SimpleHTTPClient_Event_Done)
        fetch->callback(fetch->user, 1, SimpleHTTPClient_GetResponse(client));
    else
        fetch->callback(fetch->user, 0, nullptr);
    WAllocator_Free(fetch);
}

}  // namespace

int VornCore_OTAFetch(const char* url, uint64_t timeout_ms, void (*callback)(void* user, int ok, const char* body),
                      void* user)
{
    auto* fetch = (OTAFetch*)WAllocator_Alloc(sizeof(OTAFetch));
    if (!fetch)
        return -1;
    *fetch = {callback, user};
    SimpleHTTPClient_Request request{};
    snprintf(request.url, sizeof request.url, "%s", url);
    request.callback = OTAFetchDone;
    request.user = fetch;
    request.timeout = timeout_ms;
    if (SimpleHTTPClient_GET(&request) != 0) {
        WAllocator_Free(fetch);
        return -1;
    }
    return 0;
}

bool VornCore_IsTemporary(const char* name)
{
    // The atomic writer's "<target>.tmp.XXXXXX", six letters or digits.
    const char* tmp = strstr(name, ".tmp.");
    if (!tmp || tmp == name)
        return false;
    while (const char* next = strstr(tmp + 1, ".tmp."))
        tmp = next;
    const char* suffix = tmp + 5;
    if (strlen(suffix) != 6)
        return false;
    for (const char* p = suffix; *p; p++)
        if (!isalnum((unsigned char)*p))
            return false;
    return true;
}

static int RemoveTemporaries(const char* folder, int depth)
{
    DIR* dir = opendir(folder);
    if (!dir)
        return 0;
    int removed = 0;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        char path[1024];
        if (snprintf(path, sizeof path, "%s%s%s", strcmp(folder, ".") == 0 ? "" : folder,
                     strcmp(folder, ".") == 0 ? "" : "/", entry->d_name) >= int(sizeof path))
            continue;
        struct stat st;
        if (lstat(path, &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth < 16)
                removed += RemoveTemporaries(path, depth + 1);
        } else if (S_ISREG(st.st_mode) && VornCore_IsTemporary(entry->d_name) && unlink(path) == 0) {
            wrintf("Removed %s, left by an interrupted write\r\n", path);
            removed++;
        }
    }
    closedir(dir);
    return removed;
}

int VornCore_RemoveTemporaries(const char* folder) { return RemoveTemporaries(folder, 0); }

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
