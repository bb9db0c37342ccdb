#pragma once
// The satellite registry: devices reached through one vOdu device, grouped in
// families (a JSON description: id, the members' function, the kinds and
// their channels). Each family loads its members from "satellites/<family id>",
// resolves their function and channel, and receives the messages whose
// function, channel and source match a member through the hook the member's
// user sets. One registry (g_Satellites) is shared by its holders and goes
// with the last; it owns its families, and each family its members.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/LinkedList.h"
#include "Libs/UUID.h"

struct json_t;
struct StateMachineTask;
struct vOduDevice;
struct vOduSession;
struct SatellitesFamily;
struct SatellitesDevice;

inline constexpr char SATELLITES_SESSION_UUID[] = "2c308818-79d5-4301-8e20-9e03bd2ede42";
inline constexpr char SATELLITES_FOLDER[] = "satellites";
constexpr uint64_t SATELLITES_REPLY_TIMEOUT_MS = 1000;

struct Satellites {
    LinkedList holders;      // the holders' pointer variables (Satellites**)
    char* folder;            // "satellites", owned
    vOduDevice* device;      // not owned
    vOduSession* session;    // function STRING(Satellites), owned; NULL when it could not be made
    LinkedList families;     // SatellitesFamily*, owned
    LinkedList devices;      // SatellitesDevice* of every family, owned by their families
    StateMachineTask* task;  // "Satellites"
};
extern Satellites* g_Satellites;

using SatellitesFamily_DeviceHook = void (*)(void* user, SatellitesFamily* family, SatellitesDevice* device);
using SatellitesDevice_Received = int (*)(void* user, SatellitesDevice* device, ComMessage* message, uint64_t now);

struct SatellitesFamily {
    uint8_t loaded;  // the member files were read
    Satellites* registry;
    void* user;  // the hooks, set by the family's user; each may stay NULL
    SatellitesFamily_DeviceHook onDeviceAdded;
    SatellitesFamily_DeviceHook onDeviceRemoved;
    json_t* description;  // owned
    uuid id;
    LinkedList members;  // SatellitesDevice*, owned
};

struct SatellitesDevice {
    Satellites* registry;
    void* user;  // the message hook, set by the member's user
    SatellitesDevice_Received received;
    json_t* document;  // owned
    uuid id;
    ComValue function;  // NONE until resolved
    ComValue channel;   // NONE until resolved
    ComValue src;       // the member's address
};

int Satellites_InitializeGlobal(vOduDevice* device, Satellites** holder);  // 0, -1 not made
int Satellites_DisposeGlobal(Satellites** holder);  // the holders left, 0 when the registry went (or there was none)
int Satellites_Initialize(Satellites* registry, vOduDevice* device);  // 0, -1 folder, -2 no task
int Satellites_InitializePtr(vOduDevice* device, Satellites** out);   // 0, -1 no memory, -2 set-up failed
void Satellites_Work(StateMachineTask* task, uint64_t now);
// 0; -1 not JSON, -2 no "id" string, -3 registered already, -4 not set up
int Satellites_RegisterFamily(Satellites* registry, const char* descriptionText, SatellitesFamily** family);
int Satellites_FindFamily(Satellites* registry, const char* idText, SatellitesFamily** family);  // 0, 1 none
void Satellites_UnregisterFamily(Satellites* registry, SatellitesFamily* family);
int Satellites_AddDevice(Satellites* registry, SatellitesDevice* device);                       // 0, 1 that id is held
int Satellites_GetDevice(Satellites* registry, const char* idText, SatellitesDevice** device);  // 0, 1 none
void Satellites_RemoveDevice(Satellites* registry, SatellitesDevice* device);
int Satellites_MessageReceived(void* registry, ComMessage* message, uint64_t now);                            // 0
int Satellites_HandleMessage(Satellites* registry, vOduSession* session, ComMessage* message, uint64_t now);  // 1 taken
void Satellites_Dispose(Satellites* registry);  // its families and their members too
void Satellites_DisposePtr(Satellites** registry);

int SatellitesFamily_Initialize(SatellitesFamily* family, Satellites* registry, const char* idText,
                                json_t* description);  // 0, -1 id, -2 folder
int SatellitesFamily_InitializePtr(Satellites* registry, const char* idText, json_t* description,
                                   SatellitesFamily** out);
int SatellitesFamily_LoadDevices(SatellitesFamily* family);  // 0, -1 folder unreadable
int SatellitesFamily_LoadDevice(
    SatellitesFamily* family, const char* path);  // 0; -1 not JSON, -2 no folder, -3 not written or set up, -4 id held
void SatellitesFamily_UnloadDevices(SatellitesFamily* family);
int SatellitesFamily_GetFunction(SatellitesFamily* family, ComValue* value);  // 0, -1 no "function", -2 does not parse
int SatellitesFamily_GetChannel(SatellitesFamily* family, const char* kindId,
                                ComValue* value);  // 0, 1 none, -1 no "devices"
void SatellitesFamily_Work(SatellitesFamily* family, uint64_t now);
void SatellitesFamily_Dispose(SatellitesFamily* family);
void SatellitesFamily_DisposePtr(SatellitesFamily** family);

// 0; -1 no "id", -2 not a UUID, -3 no "src", -4 "src" does not parse. Takes document over.
int SatellitesDevice_Initialize(SatellitesDevice* device, Satellites* registry, json_t* document);
int SatellitesDevice_InitializePtr(Satellites* registry, json_t* document, SatellitesDevice** out);  // 0, -1, -2
int SatellitesDevice_MessageReceived(SatellitesDevice* device, ComMessage* message, uint64_t now);
void SatellitesDevice_Work(SatellitesDevice* device, uint64_t now);
void SatellitesDevice_Dispose(SatellitesDevice* device);
void SatellitesDevice_DisposePtr(SatellitesDevice** device);
