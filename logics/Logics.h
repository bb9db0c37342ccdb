#pragma once
// The logic engine: the application "Logics" of the registry and its module.
// Started, the module makes its folders and settings file, registers the
// virtual-device model "LOGIC" (the manager then creates one application per
// device file "virtual/<uuid>.LOGIC" and destroys it before the device's data
// is replaced or the device deleted) and opens its session under "Core" once
// the cloud network's local device exists. The module owns its top-level
// applications; the manager owns the devices.
#include <cstddef>
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"

struct App;
struct ComMessage;
struct ComValue;
struct json_t;
struct LogicsApp;
struct StateMachineTask;
struct VirtualDevice;
struct VirtualModel;
struct vOduSession;

inline constexpr char LOGICS_APP_UUID[] = "b999e320-d113-4907-9ba5-3da944334b15";
inline constexpr char LOGICS_SESSION_UUID[] = "f2ded3eb-ff9f-47fb-8fc4-ef01bf704fff";
constexpr int LOGICS_SETTINGS_VERSION = 5;

struct Logics {
    char* folder;            // "Logics", owned
    wString storageFolder;   // "<folder>/storage"
    vOduSession* session;    // child of "Core", or NULL
    json_t* settings;        // the settings document
    StateMachineTask* task;  // "Logics/<folder>"
    LinkedList apps;         // top-level LogicsApp*, creation order
    VirtualModel* model;     // "LOGIC", or NULL when the manager refused it
};

struct LogicsVAPP {
    App* app;        // filled by Apps_Register
    Logics* module;  // while running
};
extern LogicsVAPP* g_LogicsVAPP;

// Where the cloud network's local device's network id comes from (the cloud
// client sets it): NULL while there is no such device.
using Logics_NetworkSource = const ComValue* (*)();
void Logics_SetNetworkSource(Logics_NetworkSource source);
const ComValue* Logics_GetNetworkID();

int LogicsVAPP_Initialize();       // 0, -1 no memory, -2 not registered (printed)
int LogicsVAPP_Start(void* user);  // 0, -1
int LogicsVAPP_Stop(void* user);   // 0, -1 no context
void LogicsVAPP_Dispose();         // stops, takes the App out of the registry, frees the context

// 0, -1 no memory, -2..-4 module, "apps", "storage" folder not made, -5 no session, -6 no task.
int Logics_Initialize(const char* folder, Logics** module);
int Logics_Load(Logics* module);  // 0, -1 load error, -2 nothing loaded
int Logics_Read(Logics* module);  // 0 version 5, -1 no settings, -2 another version
int Logics_Save(Logics* module);  // 0, -1 no memory, -2 write failed
int Logics_LoadApplication(Logics* module, VirtualDevice* device, json_t* document,
                           LogicsApp** app);  // 0, -1 (printed)
LogicsApp* Logics_GetApplication(Logics* module, const char* uuidText);
int Logics_RemoveApplication(Logics* module, LogicsApp* app);                                         // 0
int Logics_CreateHandle(VirtualModel* model, void* module, json_t* document, VirtualDevice* device);  // 0, -1
// The same from the text of the device's "data", read one block at a time.
int Logics_CreateHandleText(VirtualModel* model, void* module, const char* data, size_t length,
                            VirtualDevice* device);                // 0, -1
json_t* Logics_GetHandle(void* module);                            // new {"version": 5}
int Logics_DestroyHandle(void* module, const char* deviceIdText);  // 0, 1 no application of that device
int Logics_JSONMessageReceived(void* module, ComMessage* message, json_t* params, json_t** data, uint64_t now);
// The same request by method text, as the session hands it over.
int Logics_Command(Logics* module, const char* method, json_t* params, json_t** data);
void Logics_Work(StateMachineTask* task, uint64_t ms);
void Logics_Dispose(Logics* module);
