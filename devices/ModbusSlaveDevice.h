#pragma once
// A Modbus register map the controller serves: an "MBS" virtual device whose
// model object is a ModbusSlaveDevice with its own external slave process.
// Values of its direction-0 points are pushed into the map; writes of an
// external master to registers of its direction-1 points become their values.
#include <cstdint>

#include "devices/ModbusDaemon.h"
#include "devices/ModbusPoint.h"

struct json_t;
struct VirtualDevice;
struct VirtualModel;

struct ModbusSlaveDevice {
    uint32_t kind;  // MODBUS_RECORD_SLAVE (devices/ModbusMaster.h)
    VirtualDevice* device;
    ModbusDaemon daemon;      // its user is this record
    uint8_t masterConnected;  // only for logging changes
    ModbusPoint points[MODBUSPOINT_MAX];
    int32_t pointCount;
};

// Create hook: 0, -1 no memory, -2 build failed (printed). Destroy hook (stops
// the process): 0, -1 no such device.
int ModbusSlaveDevice_Create(VirtualModel* model, void* owner, json_t* data, VirtualDevice* device);
int ModbusSlaveDevice_Destroy(void* owner, const char* idText);
void ModbusSlaveDevice_Work(ModbusSlaveDevice* record, uint64_t now);
// The supervisor's callbacks; user is the record.
void ModbusSlaveDevice_OnMessage(const uint8_t* head, const uint8_t* payload, void* user);
void ModbusSlaveDevice_OnState(int ready, void* user);
