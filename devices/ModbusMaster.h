#pragma once
// Modbus masters: the registry g_ModbusMasterRegistry holds up to 8 buses (a
// serial port or a TCP endpoint), each a ModbusMaster owning the supervisor of
// one external master process shared by up to 32 slave devices. A slave the
// controller polls is an "MBS" virtual device whose model object is a
// ModbusMasterDevice: its points, the registers it subscribes and the writes
// it sends. The registry owns the masters; the device record is the model's.
#include <cstdint>

#include "Libs/FaultLog.h"
#include "devices/ModbusDaemon.h"
#include "devices/ModbusPoint.h"

struct json_t;
struct VirtualDevice;
struct VirtualModel;
struct ModbusMasterDevice;

constexpr int MODBUSMASTER_MAX = 8;
constexpr int MODBUSMASTER_SLAVES = 32;
constexpr uint32_t MODBUS_RECORD_MASTER = 0x4d425331;  // "MBS1": first field of a master-device record
constexpr uint32_t MODBUS_RECORD_SLAVE = 0x4d425332;   // "MBS2": first field of a slave-device record

struct ModbusMaster {
    char name[64];  // device path or "host:port"; the registry's key
    int32_t baud;
    char parity;
    int32_t dataBits, stopBits;
    char host[64];
    int32_t port;
    ModbusDaemon daemon;  // its user is this master
    ModbusMasterDevice* slaves[MODBUSMASTER_SLAVES];
    int32_t slaveCount;
};

struct ModbusMasterRegistry {
    ModbusMaster* masters[MODBUSMASTER_MAX];
    int32_t count;
    char executablePath[MODBUSDAEMON_PATH];
};

struct ModbusMasterDevice {
    uint32_t kind;  // MODBUS_RECORD_MASTER
    VirtualDevice* device;
    uint8_t slaveId;
    ModbusMaster* master;  // NULL once released
    ModbusPoint points[MODBUSPOINT_MAX];
    int32_t pointCount;
    uint8_t online;                         // only for logging changes
    uint8_t writePending[MODBUSPOINT_MAX];  // a value taken from the point still has to go out
    // Runs of errors, each said when it starts, at most once a minute while it
    // lasts (with the count) and when it ends:
    FaultLog failing;                   // polls the slave did not answer (time-outs, link trouble)
    FaultLog refused[MODBUSPOINT_MAX];  // each point's exception answers: its own error, the slave is online
};

extern ModbusMasterRegistry* g_ModbusMasterRegistry;

int ModbusMasterRegistry_InitializeGlobal(const char* executable);  // 0, 1 exists, -1 no memory
void ModbusMasterRegistry_DisposeGlobal();                          // stops every master's process
ModbusMaster* ModbusMasterRegistry_Find(ModbusMasterRegistry* registry, const char* name);
ModbusMaster* ModbusMasterRegistry_GetOrCreate(ModbusMasterRegistry* registry, const char* device, int baud,
                                               char parity, int dataBits, int stopBits);
ModbusMaster* ModbusMasterRegistry_GetOrCreateTCP(ModbusMasterRegistry* registry, const char* host, int port);

int ModbusMaster_AddSlave(ModbusMaster* master, ModbusMasterDevice* record);  // 0, -1 full
void ModbusMaster_RemoveSlave(ModbusMaster* master, ModbusMasterDevice* record);
ModbusMasterDevice* ModbusMaster_FindSlave(ModbusMaster* master, uint8_t slaveId);
int ModbusMaster_IsReady(ModbusMaster* master);

// Create hook: 0, -1 no memory, -2 build failed (printed). Destroy hook: 0, -1 no such device.
int ModbusMasterDevice_Create(VirtualModel* model, void* owner, json_t* data, VirtualDevice* device);
int ModbusMasterDevice_Destroy(void* owner, const char* idText);
void ModbusMasterDevice_Subscribe(ModbusMasterDevice* record);
// Frame handlers: each checks that the payload holds what it reads. An error
// is printed when a run of them starts, counted after that, and the end of the
// run is printed with its count.
void ModbusMasterDevice_OnValue(ModbusMasterDevice* record, const uint8_t* payload, uint16_t length);
void ModbusMasterDevice_OnError(ModbusMasterDevice* record, const uint8_t* payload, uint16_t length);
void ModbusMasterDevice_OnStatus(ModbusMasterDevice* record, const uint8_t* payload, uint16_t length);
void ModbusMasterDevice_Work(ModbusMasterDevice* record, uint64_t now);
// The master's frame dispatch (the supervisor's message callback); user is the master.
void ModbusMaster_OnMessage(const uint8_t* head, const uint8_t* payload, void* user);
