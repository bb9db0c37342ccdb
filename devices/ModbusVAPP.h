#pragma once
// The Modbus application: its setting "daemon_path" names the external Modbus
// executable; its start creates the master registry and registers the device
// model "MBS" (masters and slaves, by the data's "type"), its work drives every
// "MBS" device, and its stop releases every device's bus before the registry
// goes. The context g_ModbusVAPP is this module's; the registry owns the App.
#include <cstdint>

#include "devices/ModbusDaemon.h"

struct App;
struct json_t;
struct VirtualModel;
struct VirtualDevice;

inline constexpr char MODBUSVAPP_UUID[] = "a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17";

struct ModbusVAPP {
    App* app;  // first field: the registry stores the App here
    char executablePath[MODBUSDAEMON_PATH];
    VirtualModel* model;  // "MBS" while started
};

extern ModbusVAPP* g_ModbusVAPP;

int ModbusVAPP_Initialize();  // 0, 1 exists, -1 no memory, -2 not registered (printed)
void ModbusVAPP_Dispose();
void MBS_Register();
int MBS_Create(VirtualModel* model, void* owner, json_t* data,
               VirtualDevice* device);             // -1 no "type", -2 unknown, else the kind's
int MBS_Destroy(void* owner, const char* idText);  // -1 no such device, else the kind's
