#pragma once
// One side's record of the other end of a DozedAri serial link: on the
// controller a master record per expansion module (its file, its spawned
// session, its virtual device and one Boolean point per peripheral), on a
// module a slave record of its master (network id, heartbeat, "Bind"). The
// network (devices/DozedAri.h) owns the records; a record owns its peripherals,
// its spawned session and its path; the manager owns the virtual device.
#include <cstdint>

#include "Libs/ComID.h"
#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/LinkedList.h"

struct json_t;
struct vOduSession;
struct VirtualDevice;
struct VirtualPoint;
struct DozedAri;

inline constexpr char DOZEDARIDEVICE_SESSION_UUID[] = "be998d87-ef5d-47d9-a71a-c85b1ea96bd8";
constexpr uint64_t DOZEDARIDEVICE_HEARTBEAT_MS = 10000;
constexpr uint64_t DOZEDARIDEVICE_SAVE_MS = 60000;  // wall clock
constexpr uint64_t DOZEDARIPERIPHERAL_FAST_MS = 1000;
constexpr uint64_t DOZEDARIPERIPHERAL_SLOW_MS = 60000;
constexpr uint64_t DOZEDARIDEVICE_BIND_TIMEOUT_MS = 5000;
constexpr int DOZEDARIDEVICE_BIND_TRIES = 5;
constexpr int DOZEDARIDEVICE_MAX_PERIPHERALS = 64;  // a "Peripheral" for a new id beyond is ignored

enum DozedAriDevice_Role : int32_t {
    DozedAriDevice_Role_Unknown = 0,
    DozedAriDevice_Role_Master = 1,
    DozedAriDevice_Role_Slave = 2
};
inline constexpr const char* DozedAriDevice_Type_String[] = {"Unknown", "Master", "Slave"};
inline constexpr const char* DozedAriDevice_Power_String[] = {"Unknown", "Constant", "Battery"};

// What the network asks a record for; the record copies it.
struct DozedAriDevice_Descriptor {
    int32_t role;
    ComID nodeId;
    ComValue network, function, channel, remote;
    int32_t power;
};

struct DozedAriDevice {
    DozedAri* network;             // holds this record; not owned
    vOduSession* parentSession;    // the network session nodeSession is spawned from
    char* path;                    // the record's file, owned
    int32_t role;                  // DozedAriDevice_Role
    ComID nodeId;                  // packed in remote; valid when hasNodeId
    uint8_t hasNodeId;             // remote is a UUID value that unpacks
    ComValue networkId;            // role 2: what the master gave
    ComValue function, channel;    // role 1: from the node's "Bind"
    ComValue remote;               // the other side's address
    int32_t power;                 // 0 Unknown, 1 Constant, 2 Battery
    vOduSession* nodeSession;      // spawned for the other side, owned
    VirtualDevice* virtualDevice;  // the manager's, or NULL
    LinkedList peripherals;        // DozedAriPeripheral*, owned; the send rotation
    uint8_t binding;               // role 2: a "Bind" under way
    uint8_t savePending;           // a save was put off
    uint8_t saveNow;               // a message introduced a peripheral; stays set
    uint64_t lastSave;             // wall-clock ms of the last write
    uint64_t nextHeartbeat;        // task ms (role 2)
    uint64_t lastHeartbeat;        // task ms of the node's last heartbeat (role 1)
};

struct DozedAriPeripheral {
    ComID id;                // S1's writable flag makes the point written from outside
    DozedAriDevice* device;  // not owned
    VirtualPoint* point;     // its device's, or NULL
    ComValue local;          // this side's value; NONE until known
    ComValue remote;         // the other side's local as last heard
    uint64_t fastInterval;   // 1000 ms while dirty
    uint64_t slowInterval;   // 60000 ms refresh
    uint64_t lastSent;       // task ms; 0 at creation
    uint8_t dirty;           // the other side must hear from this side soon
};

// 0; -1 no descriptor, -2 the fresh file after a failed load could not be written, -4 no session spawned
int DozedAriDevice_Initialize(DozedAriDevice* record, vOduSession* parentSession, const char* path,
                              const DozedAriDevice_Descriptor* descriptor);
int DozedAriDevice_InitializePtr(vOduSession* parentSession, const char* path,
                                 const DozedAriDevice_Descriptor* descriptor,
                                 DozedAriDevice** out);  // 0, -1 no memory, -2 set-up failed (freed)
// 0; -1 unreadable or not JSON; -3 function, -4 channel, -5 network, -6 role, -7 remote do not parse
int DozedAriDevice_Load(DozedAriDevice* record, json_t** content);
int DozedAriDevice_LoadPeripherals(DozedAriDevice* record, const json_t* content);  // 0
int DozedAriDevice_Save(DozedAriDevice* record, int force);  // 0 written, 1 put off, -2 not written
int DozedAriDevice_MessageReceived(void* record, ComMessage* message, uint64_t now);
int DozedAriDevice_NextMessage(void* record, ComMessage* message, uint64_t now);  // 0: never a message
int DozedAriDevice_Bind(DozedAriDevice* record);  // 0 sent, 1 under way or not made, -1 role 1, -2 not sent
int DozedAriDevice_BindCallback(void* record, ComMessage_Event event, ComMessage* request, ComMessage* reply,
                                uint64_t now);
int DozedAriDevice_HeartCallback(void* user, ComMessage_Event event, ComMessage* request, ComMessage* reply,
                                 uint64_t now);
int DozedAriDevice_RegisterPeripheral(DozedAriDevice* record, DozedAriPeripheral* peripheral);  // 0, 1 id held
DozedAriPeripheral* DozedAriDevice_GetPeripheral(DozedAriDevice* record, const ComID* id);
int DozedAriDevice_UnregisterPeripheral(DozedAriDevice* record, DozedAriPeripheral* peripheral);  // 0, 1 not held
void DozedAriDevice_ResetPeripherals(DozedAriDevice* record);
void DozedAriDevice_Work(DozedAriDevice* record, uint64_t now);
void DozedAriDevice_Print(const DozedAriDevice* record);
int DozedAriDevice_Dispose(DozedAriDevice* record);  // 0; a put-off save is written first
void DozedAriDevice_DisposePtr(DozedAriDevice** record);

int DozedAriPeripheral_Initialize(DozedAriPeripheral* peripheral, const ComID* id);  // 0
int DozedAriPeripheral_InitializePtr(const ComID* id, DozedAriPeripheral** out);     // 0, -1 no memory
void DozedAriPeripheral_Dispose(DozedAriPeripheral* peripheral);
void DozedAriPeripheral_DisposePtr(DozedAriPeripheral** peripheral);
void DozedAriPeripheral_SetDevice(DozedAriPeripheral* peripheral, DozedAriDevice* record);
int DozedAriPeripheral_SetLocalValue(DozedAriPeripheral* peripheral, const ComValue* value);   // 0, 1 equal
int DozedAriPeripheral_SetRemoteValue(DozedAriPeripheral* peripheral, const ComValue* value);  // 0, 1 equal
int DozedAriPeripheral_MessageReceived(DozedAriPeripheral* peripheral, ComMessage* message, uint64_t now);  // 0
int DozedAriPeripheral_Work(DozedAriPeripheral* peripheral, uint64_t now);                                  // 0
// The "Peripheral" body: 01, packed id, 01, 01, local, remote. 0, -1 no room
int DozedAriPeripheral_WriteBody(const DozedAriPeripheral* peripheral, Buffer* body);
