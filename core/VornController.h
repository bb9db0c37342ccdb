#pragma once
// The controller application: registered first, its start brings up the
// controller's integrations and its stop takes them down again. The registry
// owns its App; VornController_Dispose leaves freeing it to the core's shutdown.
#include <cstdint>

struct App;

inline constexpr char VORNCONTROLLER_UUID[] = "b3c99a29-8a48-4cd1-8236-475447509b44";

struct VornController {
    App* app;  // first field: the registry stores the App here
};

extern VornController g_VornController;

int VornController_Init();             // 0, -1 not registered (printed)
int VornController_Start(void* user);  // 0: a failing integration is only printed
void VornController_Work(void* user, uint64_t now_ms);
// Stops the applications registered after the controller, latest first, so
// none of them outlives the shared state it uses; then frees that state. 0.
int VornController_Stop(void* user);
void VornController_Dispose();

// The firmware service's download updater: fetches the build into
// g_Updater_Destination (a private file under the working folder, replaced
// only by a complete download) and tells the service when the transfer ends.
extern char g_Updater_Destination[1024];  // "tmp/firmware.bin"
constexpr uint64_t UPDATER_TIMEOUT_MS = 20000;
int Updater_Initialize();            // fills g_OTA's operations: 0, -1 no service
int Updater_Start(const char* url);  // 0, -1 the download did not start (printed)
int Updater_Status(int* progress);   // 0 idle, 1 downloading, 2 done, 3 failed
