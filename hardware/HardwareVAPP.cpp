#include "hardware/HardwareVAPP.h"

#include <jansson.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "core/VornCore.h"
#include "Libs/ComID.h"
#include "hardware/HardwareClock.h"
#include "hardware/QuenthalBootloaderClient.h"
#include "net/NTPClient.h"

HardwareVAPP* g_HardwareVAPP = nullptr;
vOduDevice* g_HardwareVAPP_CloudDevice = nullptr;

namespace {

int SerialRead(void* s, void* b, int n) { return Serial_Read(static_cast<Serial*>(s), b, n); }
int SerialWrite(void* s, const void* d, int n) { return Serial_Write(static_cast<Serial*>(s), d, n); }
int SerialOpen(void* s) { return Serial_Open(static_cast<Serial*>(s)) == 0 ? 0 : -1; }
int SerialClose(void* s) { return Serial_Close(static_cast<Serial*>(s)); }

const char* UTCText(uint64_t ms, char out[32])
{
    time_t s = time_t(ms / 1000);
    tm t{};
    gmtime_r(&s, &t);
    strftime(out, 32, "%Y-%m-%d %H:%M:%S", &t);
    return out;
}

// The config.json entry key as text, "" without one.
void ConfigText(json_t* config, const char* key, char* out, size_t size)
{
    const char* text = json_string_value(json_object_get(config, key));
    snprintf(out, size, "%s", text ? text : "");
}

// A device line: under "/dev/", never climbing out of it.
bool DeviceLine(const char* text)
{
    return text && strncmp(text, "/dev/", 5) == 0 && !strstr(text, "..") && strlen(text) < 256;
}

// The memory file as it is, kept beside it (".broken") before a mount drops what it holds.
void KeepMemoryFile(HardwareVAPP* v, const char* why)
{
    const uint32_t size = uint32_t(v->eeprom.size);
    auto* bytes = static_cast<uint8_t*>(WAllocator_Alloc(size ? size : 1));
    if (bytes && FileEEPROM_Read(&v->eeprom, 0, bytes, size) == int(size))
        File_KeepBrokenBytes(v->memoryFile, bytes, size, why);
    else
        wrintf("Error! %s cannot be used (%s) nor read to be kept aside\r\n", v->memoryFile, why);
    WAllocator_Free(bytes);
}

}  // namespace

json_t* HardwareVAPP_Configure(void* context, json_t* settings)
{
    auto* v = static_cast<HardwareVAPP*>(context);
    const char* port = js_getString(settings, "port");
    const char* file = js_getString(settings, "memory_file");
    snprintf(v->port, sizeof v->port, "%s", DeviceLine(port) ? port : HARDWAREVAPP_DEFAULT_PORT);
    // A plain name: the board memory stays in the working directory.
    bool plain = QuenthalBootloader_SafeName(file) && strlen(file) < sizeof v->memoryFile;
    snprintf(v->memoryFile, sizeof v->memoryFile, "%s", plain ? file : HARDWAREVAPP_DEFAULT_MEMORY_FILE);
    return json_pack("{s:s s:s}", "port", v->port, "memory_file", v->memoryFile);
}

int HardwareMaster_Initialize(HardwareMaster* m, Hardware* hardware)
{
    memset(m, 0, sizeof *m);
    m->hardware = hardware;
    if (g_HardwareVAPP_CloudDevice) {
        ComValue function{}, channel{};
        ComValue_Parse("STRING(Hardware)", &function);
        ComValue_Parse("UI8(1)", &channel);
        int r = vOduDevice_CreateSession(g_HardwareVAPP_CloudDevice, HARDWAREMASTER_SESSION_UUID, &function, &channel,
                                         nullptr, &m->session);
        ComValue_Clear(&function);
        ComValue_Clear(&channel);
        if (r != 0)
            return -1;
        ComMessage_FuncOut_Set(&m->session->funcOut, m, nullptr, HardwareMaster_MessageReceived, nullptr);
    }
    m->task = StateMachineWorker_CreatePrio(m, HardwareMaster_Work);
    if (!m->task) {
        HardwareMaster_Dispose(m);
        return -2;
    }
    // Monotonic and repeating: the first run an hour after start.
    Scheduler_New(m, HardwareMaster_SchedulerTask, HARDWAREMASTER_CLOCK_PERIOD_MS, 2);
    return 0;
}

int HardwareMaster_InitializePtr(Hardware* hardware, HardwareMaster** out)
{
    return HeapRecord_InitializePtr(out, HardwareMaster_Initialize, hardware);
}

void HardwareMaster_Work(StateMachineTask* task, uint64_t now)
{
    auto* m = static_cast<HardwareMaster*>(task->context);
    if (!m->hardware)  // no node: nothing to run
        return;
    // A board that does not answer leaves the link down and the node waiting on
    // timers: until the next of them, a pass touches nothing else. Only the
    // node's transport can be given work from outside this task.
    if (now < m->due && now < m->hardware->transport.due)
        return;
    vOduLink* link = m->hardware->link;
    if (link)
        vOduLink_Work(link, now);
    Hardware_Work(m->hardware, now);
    m->due = Hardware_NextDue(m->hardware, now);
    if (link)
        m->due = std::min(m->due, vOduLink_NextDue(link, now));
}

int HardwareMaster_MessageReceived(void* user, ComMessage* msg, uint64_t)
{
    auto* m = static_cast<HardwareMaster*>(user);
    if (msg->method.type != ComValue_Type_STRING)
        return 0;
    if (strcmp(msg->method.value.text, "Discover") != 0) {
        ComMessage_Print("HardwareMaster_MessageReceived", msg);
        return 0;
    }
    uint8_t version = 0;
    if (Buffer_ReadUInt8(&msg->buffer, &version) != 0 || version != 1)
        return 1;
    ComMessage* answer = nullptr;
    if (!m->session || vOduSession_CreateResponseMessage(m->session, -1, msg, &answer) != 0) {
        wrintf("Failed to create reponse message!\r\n");
        return 1;
    }
    char name[256], area[256];
    json_t* config = nullptr;
    VornCore_ReadConfig(&config);
    ConfigText(config, "name", name, sizeof name);
    ConfigText(config, "area", area, sizeof area);
    json_decref(config);
    // The identifier: the controller's device id, packed (never memory contents).
    uint8_t id[COMID_PACKED_SIZE] = {};
    ComID_Pack(&g_VornCore.device_id, id);
    Buffer_AddUInt8(&answer->buffer, 1);
    Buffer_AddBuffer(&answer->buffer, id, sizeof id);
    Buffer_AddString(&answer->buffer, name);
    Buffer_AddString(&answer->buffer, area);
    if (int r = vOduSession_SendMessage(m->session, answer, 1000, 1, nullptr, nullptr); r != 0) {
        wrintf("vOduSession_SendMessage: %i\r\n", r);
        vOduSession_DestroyMessage(m->session, answer);
    }
    return 1;
}

void HardwareMaster_SchedulerTask(void* user, uint64_t, uint64_t, uint64_t)
{
    wrintf("NTPClient_Get: %i\r\n", NTPClient_Get(nullptr, user, HardwareMaster_NTP_Callback));
}

void HardwareMaster_NTP_Callback(NTPClient*, uint64_t, int failed, void* user, uint64_t ntpTime)
{
    auto* m = static_cast<HardwareMaster*>(user);
    Peripheral* rtc = m && m->hardware ? Hardware_SearchPeripheralByName(m->hardware, "INT/RTC") : nullptr;
    if (!rtc) {
        wrintf("NTPClient_Event_Response: INT/RTC Peripheral not found!\r\n");
        return;
    }
    char text[32];
    ComValue value{};
    uint64_t board = 0;
    bool fresh = Peripheral_GetValue(rtc, ComValue_Type_UI64, &value, 1) == 0;
    if (fresh) {
        board = value.value.u64;
        wrintf("Remote time: %s\r\n", UTCText(board, text));
    }
    ComValue_Clear(&value);
    if (!failed)
        wrintf("NTP time: %s\r\n", UTCText(ntpTime, text));
    HardwareClock_Plan plan = HardwareClock_Reconcile(fresh ? &board : nullptr, SystemTimeMS(nullptr),
                                                      failed ? nullptr : &ntpTime, HardwareClock_BuildFloorMS());
    if (plan.setSystem && SetSystemTimeMS(&plan.system) == 0)
        wrintf(failed ? "RTC: Synced local time to remote time\r\n" : "RTC: Synced local time to NTP time\r\n");
    if (!plan.setBoard)
        return;
    if (Peripheral_TakeOwnership(rtc, nullptr, m) < 0) {
        wrintf("Failed to take ownership of RTC!\r\n");
        return;
    }
    ComValue now{};
    now.type = ComValue_Type_UI64;
    now.value.u64 = plan.board;
    Peripheral_SetValue(rtc, &now);
    wrintf("RTC: Synced remote time to NTP time\r\n");
    Peripheral_ReleaseOwnership(rtc, nullptr, m);
}

void HardwareMaster_Dispose(HardwareMaster* m)
{
    Scheduler_Remove(m);
    if (m->task)
        StateMachineWorker_DeleteTask(m->task);
    m->task = nullptr;
    if (m->session)
        vOduSession_Dispose(m->session);  // a later "Discover" finds no session
    m->session = nullptr;
    // A network-time answer still to come finds nobody.
    if (g_NTPClient && g_NTPClient->user == m)
        g_NTPClient->callback = nullptr, g_NTPClient->user = nullptr;
    m->hardware = nullptr;
}

void HardwareMaster_DisposePtr(HardwareMaster** m) { HeapRecord_DisposePtr(m, HardwareMaster_Dispose); }

int HardwareVAPP_Start(void*)
{
    HardwareVAPP* v = g_HardwareVAPP;
    if (!v)
        return -1;
    wrintf("HardwareVAPP_Start();\r\n");
    json_t* settings = App_GetConfig(v->app);
    json_decref(HardwareVAPP_Configure(v, settings));
    json_decref(settings);
    Serial_Initialize(&v->serial, v->port, 115200, 'n', 8, 1);
    vOduLink_Initialize(&v->link, &v->serial, SerialOpen, SerialRead, SerialWrite, SerialClose);
    if (FileEEPROM_Initialize(&v->eeprom, v->memoryFile) >= 0)
        v->eepromOpen = 1;
    HardwareMemory_Initialize(&v->memory, &v->eeprom, HARDWAREVAPP_MEMORY_SIZE, FileEEPROM_MemoryRead,
                              FileEEPROM_MemoryWrite);
    if (int loses = HWFS_Check(&v->memory))
        KeepMemoryFile(v, loses == 1 ? "no valid start block: formatted anew" : "a table block does not read");
    HWFS_Initialize(&v->hwfs, &v->memory);
    v->hwfs.keptAs = v->memoryFile;  // records that cannot be read are kept beside it
    // Board firmware comes from the firmware endpoint; none keeps the update client idle.
    const char* host = VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_FIRMWARE);
    g_Hardware_FirmwareBaseURL[0] = 0;
    if (*host)
        snprintf(g_Hardware_FirmwareBaseURL, sizeof g_Hardware_FirmwareBaseURL, "%s%s/VornController/firmware2",
                 strstr(host, "://") ? "" : "https://", host);
    Hardware_InitializeGlobal(HARDWARE_ROLE_MASTER, &v->link, &v->hwfs);
    if (g_Hardware)
        HardwareMaster_InitializePtr(g_Hardware, &v->master);
    return 0;
}

int HardwareVAPP_Stop(void*)
{
    HardwareVAPP* v = g_HardwareVAPP;
    if (!v)
        return -1;
    wrintf("HardwareVAPP_Stop();\r\n");
    HardwareMaster_DisposePtr(&v->master);
    Hardware_DisposeGlobal();
    vOduLink_Dispose(&v->link);
    Serial_Dispose(&v->serial);
    HWFS_Dispose(&v->hwfs);
    if (v->eepromOpen)
        FileEEPROM_Dispose(&v->eeprom);  // a restart opens "hardware.dat" again
    v->eepromOpen = 0;
    return 0;
}

int HardwareVAPP_Initialize()
{
    if (g_HardwareVAPP)
        return 1;
    auto* v = static_cast<HardwareVAPP*>(WAllocator_Alloc(sizeof(HardwareVAPP)));
    if (!v)
        return -1;
    memset(v, 0, sizeof *v);
    int r = Apps_Register(HARDWAREVAPP_UUID, "Hardware", "5807222", 1, v);
    if (r < 0) {
        wrintf("Apps_Register: Failed to initialize App for %s. Errorocode: %i\r\n", "Hardware", r);
        WAllocator_Free(v);
        return r == -3 ? 1 : -2;
    }
    g_HardwareVAPP = v;
    v->app->start = HardwareVAPP_Start;
    v->app->stop = HardwareVAPP_Stop;
    v->app->configure = HardwareVAPP_Configure;  // taken at the next start
    v->app->user = v;
    return 0;
}

void HardwareVAPP_Dispose()
{
    HardwareVAPP* v = g_HardwareVAPP;
    if (!v)
        return;
    HardwareVAPP_Stop(nullptr);
    if (v->app)
        Apps_Unregister(v->app);  // the controller's next start registers it again
    WAllocator_Free(v);
    g_HardwareVAPP = nullptr;
}
