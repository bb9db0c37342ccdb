#pragma once
// The I/O-board node: one end of the board's serial link, with a vOdu stack
// of its own (network header, transport, device, one session) over the
// caller's turn-taking link. It keeps the settings record and the peripheral
// records in step with the other side by save time, walks the peripherals'
// values out one per transport pull and passes firmware-update traffic to
// the update client. The node owns its stack, peripherals and update client;
// the link and the file system stay the caller's.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "Libs/LinkedList.h"
#include "com/vOduNetwork.h"
#include "com/vOduTransport.h"
#include "hardware/HWFS.h"
#include "hardware/HardwareSettings.h"
#include "hardware/Peripheral.h"
#include "hardware/QuenthalBootloaderClient.h"

struct vOduLink;
struct vOduDevice;
struct vOduSession;
struct VirtualDevice;
struct VirtualModel;
struct json_t;

constexpr uint32_t HARDWARE_ROLE_MASTER = 1;
constexpr uint64_t HARDWARE_FIRST_ATTEMPT_MS = 1000;
constexpr uint64_t HARDWARE_DEVICE_RETRY_MS = 6000;
constexpr uint64_t HARDWARE_DEVICE_TIMEOUT_MS = 5000;
constexpr uint64_t HARDWARE_VALUE_RESEND_MS = 10000;

struct Hardware {
    uint32_t role;  // 1 master, else slave
    HWFS* hwfs;     // not owned
    Hardware_Settings settings;
    uint32_t timerArmed;   // 0 until the first turn
    uint8_t synced;        // a settings exchange succeeded; never cleared
    uint64_t nextAttempt;  // monotonic ms
    vOduLink* link;        // not owned
    vOduNetwork network;
    vOduTransport transport;
    vOduDevice* device;                      // the transport's
    vOduSession* session;                    // on the device
    Peripheral* busy;                        // the peripheral whose exchange is in flight
    LinkedList peripherals;                  // owned Peripheral*, in value-walk order
    LinkedListNode* cursor;                  // where the value walk stands
    QuenthalBootloader_HWInfo update;        // shared with the update client
    QuenthalBootloaderClient* updateClient;  // or NULL
    VirtualModel* model;                     // "IO", master only; its device and points go with it
    VirtualDevice* virtualDevice;            // the manager's
};

extern Hardware* g_Hardware;
// Where the update client fetches board firmware; "" keeps it idle.
extern char g_Hardware_FirmwareBaseURL[512];

int Hardware_InitializeGlobal(uint32_t role, vOduLink* link, HWFS* hwfs);                // 0, 1 exists, -1 failed
int Hardware_InitializePtr(uint32_t role, vOduLink* link, HWFS* hwfs, Hardware** out);   // 0, -1 no memory, -2 set-up
int Hardware_Initialize(Hardware* hardware, uint32_t role, vOduLink* link, HWFS* hwfs);  // 0, -1 defaults not saved
void Hardware_Work(Hardware* hardware, uint64_t now);
// The first monotonic ms at which a turn has something to do, its transport
// and update client included: now once synced with peripherals to work.
uint64_t Hardware_NextDue(const Hardware* hardware, uint64_t now);
int Hardware_NextMessage(void* hardware, ComMessage* message, uint64_t now);      // 1 filled, 0
int Hardware_MessageReceived(void* hardware, ComMessage* message, uint64_t now);  // 1 taken, 0
int Hardware_Sync_Device_Callback(void* hardware, ComMessage_Event event, ComMessage* message, ComMessage* reply,
                                  uint64_t now);                       // 1 ends the request
int Hardware_Load(Hardware* hardware);                                 // 0, -1 open failed, -2 short read, -3 invalid
int Hardware_Save(Hardware* hardware, const char* caller, int stamp);  // 0, -2 open failed, -3 write failed
int Hardware_ConfigurePeripherals(Hardware* hardware);  // 0, -1 a peripheral not made, -2 not listed / not saved
int Hardware_RegisterPeripheral(Hardware* hardware, Peripheral* peripheral);    // 0, 1 id listed, -1 no memory
int Hardware_UnregisterPeripheral(Hardware* hardware, Peripheral* peripheral);  // 0, 1 not listed
Peripheral* Hardware_GetPeripheral(Hardware* hardware, uint16_t id);
Peripheral* Hardware_SearchPeripheral(Hardware* hardware, uint8_t type, uint8_t channel, uint8_t direction);
Peripheral* Hardware_SearchPeripheralByName(Hardware* hardware, const char* name);
// The hooks of the "IO" model: create and destroy do nothing (0); get gives {"version": 1}.
int Hardware_CreateHandle(VirtualModel* model, void* owner, json_t* data, VirtualDevice* device);
json_t* Hardware_GetHandle(void* owner);
int Hardware_DestroyHandle(void* owner, const char* idText);
void Hardware_Dispose(Hardware* hardware);
void Hardware_DisposePtr(Hardware** hardware);
void Hardware_DisposeGlobal();

// ---- Peripheral exchange with the other side (the record itself: Peripheral.h).
constexpr uint64_t PERIPHERAL_SYNC_TIMEOUT_MS = 1000;
// 0 record loaded, 1 record made and saved, -3 no file and none could be written.
int Peripheral_Initialize(Peripheral* peripheral, Hardware* node, uint16_t id);
int Peripheral_InitializePtr(Hardware* node, uint16_t id, Peripheral** out);  // as Initialize; -1 no memory, -2 set-up
void Peripheral_DisposePtr(Peripheral** peripheral);
int Peripheral_MessageReceived(Peripheral* peripheral, ComMessage* message, uint64_t now);  // 0
int Peripheral_Sync_Callback(void* peripheral, ComMessage_Event event, ComMessage* request, ComMessage* reply,
                             uint64_t now);
int Peripheral_Work(Peripheral* peripheral, uint64_t now,
                    bool mayStart);  // 1 exchange in flight, 2 type work failed, 0
// On a master with its "IO" device: the point of a configured record, made
// again when a newer record renamed or retyped it. 0 in place, 1 none wanted, -1 not made.
int Peripheral_UpdatePoint(Peripheral* peripheral);
