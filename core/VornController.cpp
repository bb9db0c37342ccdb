#include "core/VornController.h"

#include <cstdio>
#include <cstring>

#include "Libs/Console.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/OTA.h"
#include "net/SimpleHTTPClient.h"
#include "devices/DozedAri.h"
#include "devices/ModbusVAPP.h"
#include "devices/Shelly2Server.h"
#include "devices/VirtualManager.h"
#include "hardware/HardwareVAPP.h"
#include "logics/Logics.h"
#include "schedules/wAlarms.h"
#include "schedules/wSchedulesV2.h"
#include "services/Displays.h"
#include "services/fishClient.h"
#include "services/WebHookVAPP.h"

VornController g_VornController;
char g_Updater_Destination[1024] = "tmp/firmware.bin";

namespace {

int s_UpdaterState;  // Updater_Status's value

void DownloadCallback(void* user, int event, SimpleHTTPClient* client)
{
    printf("Updater_DownloadCallback: Event: %i\r\n", event);  // straight to the console, no time stamp
    s_UpdaterState = event == SimpleHTTPClient_Event_Done ? 2 : 3;
    OTA_Finished(event == SimpleHTTPClient_Event_Done);
}

int Nothing() { return 0; }
void NoWork(uint64_t) {}

}  // namespace

int Updater_Start(const char* url)
{
    SimpleHTTPClient_Request request{};
    snprintf(request.url, sizeof request.url, "%s", url);
    snprintf(request.destination, sizeof request.destination, "%s", g_Updater_Destination);
    request.callback = DownloadCallback;
    request.timeout = UPDATER_TIMEOUT_MS;
    int r = SimpleHTTPClient_DOWNLOAD(&request);
    if (r != 0) {
        wrintf("Updater_Start: Failed to start download: %i\r\n", r);
        return -1;
    }
    s_UpdaterState = 1;
    return 0;
}

int Updater_Status(int* progress) { return s_UpdaterState; }

int Updater_Initialize()
{
    if (!g_OTA)
        return -1;
    g_OTA->start = Updater_Start;
    g_OTA->pause = Nothing;
    g_OTA->resume = Nothing;
    g_OTA->stop = Nothing;
    g_OTA->status = Updater_Status;
    g_OTA->work = NoWork;
    s_UpdaterState = 0;
    return 0;
}

int VornController_Init()
{
    wrintf("VornController_Init\r\n");
    int result = Apps_Register(VORNCONTROLLER_UUID, "VornController", "5881095", 1, &g_VornController);
    if (result < 0) {
        wrintf("Apps_Register: Failed to initialize App. Errorocode: %i\r\n", result);
        return -1;
    }
    g_VornController.app->start = VornController_Start;
    g_VornController.app->work = VornController_Work;
    g_VornController.app->stop = VornController_Stop;
    return 0;
}

int VornController_Start(void* user)
{
    wrintf("Updater_Initialize: %i\r\n", Updater_Initialize());
    // Each integration is printed with its result and none stops the next.
    // DozedAri runs on "/dev/ttyUSB0" unless the "port" argument names another
    // line. An application whose UUID is already registered (the controller
    // enabled again) is not initialised a second time.
    wrintf("VirtualManager_InitializeGlobal: %i\r\n", VirtualManager_Initialize());
    wrintf("DisplaysVAPP_Initialize: %i\r\n", DisplaysVAPP_Initialize());
    wrintf("wAlarmsVAPP_Initialize: %i\r\n", wAlarmsVAPP_Initialize());  // before Logics: its blocks find g_Alarms
    wrintf("HardwareVAPP_Initialize: %i\r\n", HardwareVAPP_Initialize());
    wrintf("LogicsVAPP_Initialize: %i\r\n", LogicsVAPP_Initialize());
    wrintf("WebHookVAPP_Initialize: %i\r\n", WebHookVAPP_Initialize());
    wrintf("Shelly2Server_InitializeGlobal: %i\r\n", Shelly2Server_InitializeGlobal());
    wrintf("DozedAriVAPP_Initialize: %i\r\n", DozedAriVAPP_Initialize("/dev/ttyUSB0"));
    wrintf("ModbusVAPP_Initialize: %i\r\n", ModbusVAPP_Initialize());
    return 0;
}

void VornController_Work(void* user, uint64_t now_ms) {}

int VornController_Stop(void* user)
{
    // Every application after the controller was registered by its start and
    // uses what the controller frees, so they stop first, latest first. At
    // shutdown the registry has already taken the controller out of its list,
    // so then all that remain are after it. The registry later finds them stopped.
    // So "Logics" stops before "Alarms": the blocks release their alarms first.
    for (LinkedListNode* node = g_Apps ? LinkedList_GetLastNode(&g_Apps->applications) : nullptr;
         node && strcmp(((App*)node->item)->id.string, VORNCONTROLLER_UUID) != 0; node = node->prev)
        App_Stop((App*)node->item);
    // Then the shared state, in this order: the Shelly device server and the
    // logic applications drop their points while their devices still exist.
    Shelly2Server_DisposeGlobal();
    fishClient_Dispose();   // its network and session before the cloud client goes; made again on first use
    WebHookVAPP_Dispose();  // its device contexts before the manager frees the devices
    LogicsVAPP_Dispose();
    wSchedulesV2_DisposeGlobal();  // its blocks have unloaded their schedules
    wAlarmsVAPP_Dispose();         // its blocks have released their alarms
    HardwareVAPP_Dispose();
    VirtualManager_Dispose();
    return 0;
}

void VornController_Dispose()
{
    wrintf("VornController_Dispose\r\n");
    g_VornController.app = nullptr;  // the registry frees it in the core's shutdown
}
