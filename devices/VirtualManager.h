#pragma once
// The virtual-device manager, the registry of the system's data points.
// Integrations register models (kinds of device with create, get and destroy
// hooks); the manager loads each model's device files from "virtual" one
// second after registration, owns every device, resolves destination texts
// "<uuid>.<point>" for propagation, runs the devices' work in its task
// "VirtualManager", reports values to the front end and answers its JSON
// commands on its child of "Core" (channel STRING(VirtualDevice)). Without
// that session the manager still runs: commands then come only through
// VirtualManager_Command, and reports fail until a sender is set.
#include <cstddef>
#include <cstdint>

#include "Libs/LinkedList.h"

struct json_t;
struct uuid;
struct ComValue;
struct ComMessage;
struct StateMachineTask;
struct vOduSession;
struct VirtualDevice;
struct VirtualPoint;
struct VirtualModel;
#include "devices/VirtualIndex.h"

inline constexpr char VIRTUALMANAGER_CLOUD_SESSION_UUID[] = "9d1a8bdd-ec98-2a4f-a1a2-689f5b743d5f";
inline constexpr char VIRTUALMANAGER_SESSION_UUID[] = "5989d600-0b1f-2622-6cf2-50f6ec2d644e";
inline constexpr char VIRTUALMANAGER_FOLDER[] = "virtual";
constexpr uint64_t VIRTUALMANAGER_HEARTBEAT_MS = 30000;
constexpr uint64_t VIRTUALMANAGER_LOAD_DELAY_MS = 1000;

using VirtualModel_Create = int (*)(VirtualModel* model, void* owner, json_t* data, VirtualDevice* device);  // 0 built
using VirtualModel_Get = json_t* (*)(void* owner);                      // new object or NULL
using VirtualModel_Destroy = int (*)(void* owner, const char* idText);  // 0 released
// create for a device loaded from its file: "data" as its compact JSON text
// (length bytes, not NUL-terminated), so that a large document is never parsed whole.
using VirtualModel_CreateText = int (*)(VirtualModel* model, void* owner, const char* data, size_t length,
                                        VirtualDevice* device);  // 0 built

struct VirtualModel {
    void* owner;                 // the registering module's object; not owned
    char* category;              // "device" or "process"; the devices' "type"
    char* key;                   // file extension and front-end name
    char* description;           // display name
    VirtualModel_Create create;  // each hook may stay NULL
    VirtualModel_Get get;
    VirtualModel_Destroy destroy;
    uint8_t keepsData;  // create keeps its own reference to "data" and changes it: the device shares the document
    VirtualModel_CreateText createText;  // NULL: loading parses the file whole and calls create
    uint32_t devices;  // devices of this model in the manager: an integration with none skips its walk
    uint8_t offered;   // a device of this model was offered a pending value since its owner last looked
};

// How value reports leave: by default an unacknowledged JSON message on the
// manager's session. 0 queued, negative not sent.
using VirtualManager_Sender = int (*)(void* user, const char* method, json_t* body);

struct VirtualManager {
    char* folder;                // "virtual", owned
    vOduSession* cloudSession;   // on the cloud client's device; NULL while there is none
    vOduSession* session;        // child of "Core", channel STRING(VirtualDevice); NULL while there is none
    StateMachineTask* task;      // "VirtualManager"
    LinkedList models;           // VirtualModel records, owned
    LinkedList devices;          // VirtualDevice records, owned
    uint64_t heartbeat;          // task ms of the front end's last "heartbeat"; 0 nobody watching
    VirtualManager_Sender send;  // NULL: reports fail
    void* sendUser;
    VirtualIndex byId;  // devices by id text
    uint64_t due;       // task ms before which no device has anything to do; 0 at the next pass
};

extern VirtualManager* g_VirtualManager;

// 0, 1 exists, -1 no memory or no device session, -2 no child session (the
// manager runs without either), -3 no memory for the folder text, -4 folder cannot be made.
int VirtualManager_Initialize();
void VirtualManager_Dispose();   // writes pending saves, frees devices and models; calls no hook
bool VirtualManager_Watching();  // a front end sent a heartbeat within 30 s
void VirtualManager_SetSender(VirtualManager_Sender send, void* user);

VirtualModel* VirtualManager_RegisterModel(void* owner, const char* category, const char* key,
                                           const char* description);  // NULL no memory
VirtualModel* VirtualManager_GetModel(const char* key);               // the first with that key, or NULL
// Takes the model's devices out of memory (pending saves written, files kept,
// no hook), drops its pending load, frees it.
void VirtualManager_UnregisterModel(VirtualModel* model);
int VirtualManager_LoadDevices(VirtualModel* model);  // the number of devices loaded
int VirtualManager_LoadDevice(
    VirtualModel* model, const char* idText);  // 0, -1 unreadable, -2 create failed, -4 no create hook, -5 no "data"
// For an integration's own device, which it then holds: the front end cannot
// delete it. 0 made, 1 found (device set), -1 no model, -2 no name, -3 set-up failed.
int VirtualManager_CreateDevice(const char* key, json_t* document, VirtualDevice** device);
int VirtualManager_GetDeviceByID(const char* idText, VirtualDevice** device);  // 0, 1 none
int VirtualManager_GetDeviceByName(const char* name, VirtualDevice** device);  // 0, 1 none
int VirtualManager_DestroyDevice(VirtualDevice** device);  // 0 (pending save written, file kept, no hook), -1 NULL
// 0 and name after the first full stop; -1 NULL text, -2 NULL uuid, -3 NULL name, -4 no full stop, -5 no UUID.
int VirtualManager_ParseDestination(const char* text, uuid* id, const char** name);
int VirtualManager_GetPoint(const char* destination,
                            VirtualPoint** point);  // 0, -1 bad text, -2 no point, -3 no device
// 0 (also refused or unchanged, or a NULL destination), -1 bad text, -2 no point, -3 refused with an error, -4 no device
int VirtualManager_TransmitPoint(VirtualPoint* point, const char* destination, const ComValue* value);
int VirtualManager_ReceivePoint(const char* destination, ComValue* value);  // 0, 1 no device, -1 bad, -2 no point
int VirtualManager_PointUpdate(VirtualPoint* point, int zero, const ComValue* value);  // the sender's result, -1 none
void VirtualManager_Work(StateMachineTask* task, uint64_t now);

// The session's JSON handler: the request's method names the command.
int VirtualManager_JSON_Received(void* user, ComMessage* message, json_t* params, json_t** data, uint64_t now);
// One command: the reply code with data (a new reference) or none; code 0
// without data means no reply, as the session convention has it.
int VirtualManager_Command(const char* method, json_t* params, json_t** data, uint64_t now);
