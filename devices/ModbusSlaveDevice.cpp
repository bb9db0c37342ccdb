#include "devices/ModbusSlaveDevice.h"

#include <cstdio>
#include <cstring>

#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"
#include "devices/ModbusMaster.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"

// One SET_REGISTER per register of the point: the number of failed sends.
static int Push(ModbusSlaveDevice* record, ModbusPoint& p, bool report)
{
    uint16_t words[4];
    ModbusPoint_DecomposeFromComValue(&p, &p.point->value, words);
    int failed = 0;
    for (int r = 0; r < p.registerCount; r++) {
        uint16_t address = p.registers[r].address;
        uint8_t payload[ModbusProtocol_Length<ModbusProtocol_MapRegisters>(1)];
        uint8_t* word = ModbusProtocol_Put(payload, ModbusProtocol_MapRegisters{p.registers[r].function, address, 1});
        ModbusProtocol_Put(word, words[r]);
        int result = ModbusDaemon_SendSetRegister(&record->daemon, payload);
        if (result != 0) {
            failed++;
            if (report)
                wrintf("ModbusSlaveDevice: SendSetRegister failed for '%s' addr=%d: %d\n", p.point->name, address,
                       result);
        }
    }
    return failed;
}

static void OnExternalWrite(ModbusSlaveDevice* record, const uint8_t* payload, uint16_t length)
{
    if (length < sizeof(ModbusProtocol_MapRegisters))
        return;
    auto [function, first, count] = ModbusProtocol_Read<ModbusProtocol_MapRegisters>(payload);
    if (length < ModbusProtocol_Length<ModbusProtocol_MapRegisters>(count))
        count = (uint16_t)((length - sizeof(ModbusProtocol_MapRegisters)) / 2);  // only the words the frame holds
    for (int i = 0; i < count; i++) {
        uint16_t address = (uint16_t)(first + i);
        int index = 0;
        ModbusPoint* p = ModbusPoint_FindRegister(record->points, record->pointCount, function, address, &index);
        if (!p || p->point->direction != 1)
            continue;
        p->registers[index].value = ModbusProtocol_Word<ModbusProtocol_MapRegisters>(payload, i);
        p->registers[index].ready = 1;
        if (!ModbusPoint_AllRegistersReady(p))
            continue;
        ComValue value;
        ModbusPoint_CombineToComValue(p, &value);
        int result = VirtualPoint_ReceivedValue(p->point, &value);
        if (result < 0) {
            wrintf("ModbusSlaveDevice: ReceivedValue failed for '%s': %d\n", p->point->name, result);
            continue;
        }
        // The device owns its direction-1 points: a master's write becomes their value at once.
        VirtualPoint_GetValue(p->point, nullptr);
        wrintf("ModbusSlaveDevice: Received write for '%s' fc=%d addr=%d\n", p->point->name, function, address);
    }
}

void ModbusSlaveDevice_OnMessage(const uint8_t* head, const uint8_t* payload, void* user)
{
    auto* record = (ModbusSlaveDevice*)user;
    auto [type, length] = ModbusProtocol_Read<ModbusProtocol_Head>(head);
    printf("ModbusSlaveDevice: Received message type %d\n", type);  // plain, as the process's peers read it
    fflush(stdout);
    switch (type) {
    case ModbusProtocol_STATUS: {
        if (length < sizeof(ModbusProtocol_Status))
            return;
        auto status = ModbusProtocol_Read<ModbusProtocol_Status>(payload);
        if (status.unit != ModbusProtocol_SLAVE_LINK)
            return;
        uint8_t connected = status.state == ModbusProtocol_ONLINE ? 1 : 0;
        if (connected != record->masterConnected) {
            record->masterConnected = connected;
            wrintf("ModbusSlaveDevice(%s): External master %s\n", record->daemon.name,
                   connected ? "connected" : "disconnected");
        }
        return;
    }
    case ModbusProtocol_EXTERNAL_WRITE: OnExternalWrite(record, payload, length); return;
    default: wrintf("ModbusSlaveDevice(%s): Unexpected message type %d\n", record->daemon.name, type); return;
    }
}

void ModbusSlaveDevice_OnState(int ready, void* user)
{
    auto* record = (ModbusSlaveDevice*)user;
    if (!ready) {
        record->masterConnected = 0;
        wrintf("ModbusSlaveDevice(%s): Daemon lost\n", record->daemon.name);
        return;
    }
    wrintf("ModbusSlaveDevice(%s): Daemon ready \xE2\x80\x94 pushing %d point(s)\n", record->daemon.name,
           record->pointCount);
    for (int i = 0; i < record->pointCount; i++) {
        ModbusPoint& p = record->points[i];
        if (p.point->direction != 0)
            continue;
        VirtualPoint_GetValue(p.point, nullptr);
        Push(record, p, false);
    }
}

void ModbusSlaveDevice_Work(ModbusSlaveDevice* record, uint64_t now)
{
    if (!ModbusDaemon_IsReady(&record->daemon))
        return;
    for (int i = 0; i < record->pointCount; i++) {
        ModbusPoint& p = record->points[i];
        if (p.point->direction == 0 && VirtualPoint_GetValue(p.point, nullptr) == 0)
            Push(record, p, true);
    }
}

static int Build(ModbusSlaveDevice* record, json_t* data, VirtualDevice* device)
{
    const char* bind = js_getString(data, "tcp_bind");
    const char* port = js_getString(data, "port");
    if (!bind && !port) {
        wrintf("ModbusSlaveDevice: Config must have 'port' (RTU) or 'tcp_bind' (TCP)\n");
        return -1;
    }
    if (!g_ModbusMasterRegistry) {
        wrintf("ModbusSlaveDevice: g_ModbusMasterRegistry is NULL \xE2\x80\x94 call InitializeGlobal first\n");
        return -2;
    }
    int tcpPort = JSON_getInt(data, "tcp_port", 502), baud = JSON_getInt(data, "baud", 9600);
    const char* parityText = js_getString(data, "parity");
    char parity = parityText && *parityText ? parityText[0] : 'N';
    int dataBits = JSON_getInt(data, "data_bits", 8), stopBits = JSON_getInt(data, "stop_bits", 1);
    int coils = JSON_getInt(data, "nb_bits", 0), inputs = JSON_getInt(data, "nb_input_bits", 0);
    int holding = JSON_getInt(data, "nb_registers", 100), inputRegisters = JSON_getInt(data, "nb_input_registers", 0);
    record->kind = MODBUS_RECORD_SLAVE;
    record->device = device;
    const char* refused = bind ? ModbusDaemon_CheckBus(ModbusDaemon_SlaveTCP, bind, tcpPort, 0, 0, 0, 0, coils, inputs,
                                                       holding, inputRegisters)
                               : ModbusDaemon_CheckBus(ModbusDaemon_SlaveRTU, port, 0, baud, parity, dataBits, stopBits,
                                                       coils, inputs, holding, inputRegisters);
    if (refused) {
        wrintf("ModbusSlaveDevice: Refusing '%s'\n", refused);
        return -4;
    }
    const char* path = g_ModbusMasterRegistry->executablePath;
    int result =
        bind ? ModbusDaemon_InitializeSlaveTCP(&record->daemon, bind, tcpPort, coils, inputs, holding, inputRegisters,
                                               path, ModbusSlaveDevice_OnMessage, ModbusSlaveDevice_OnState, record)
             : ModbusDaemon_InitializeSlaveRTU(&record->daemon, port, baud, parity, dataBits, stopBits, coils, inputs,
                                               holding, inputRegisters, path, ModbusSlaveDevice_OnMessage,
                                               ModbusSlaveDevice_OnState, record);
    if (result != 0) {
        wrintf("ModbusSlaveDevice: Failed to initialize daemon: %d\n", result);
        ModbusDaemon_Dispose(&record->daemon);
        return -3;
    }
    ModbusPoint_ReadEntries(device, json_object_get(data, "points"), record->points, &record->pointCount, false);
    wrintf("ModbusSlaveDevice: Initialized on %s (%d points, mapping: %d coils, %d ibits, %d regs, %d iregs)\n",
           record->daemon.name, record->pointCount, coils, inputs, holding, inputRegisters);
    return 0;
}

int ModbusSlaveDevice_Create(VirtualModel* model, void* owner, json_t* data, VirtualDevice* device)
{
    auto* record = (ModbusSlaveDevice*)WAllocator_Alloc(sizeof(ModbusSlaveDevice));
    if (!record)
        return -1;
    memset(record, 0, sizeof(*record));
    int result = Build(record, data, device);
    if (result != 0) {
        wrintf("ModbusSlaveDevice_Create: _Initialize failed: %d\n", result);
        WAllocator_Free(record);
        return -2;
    }
    device->modelObject = record;
    return 0;
}

int ModbusSlaveDevice_Destroy(void* owner, const char* idText)
{
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(idText, &device) != 0) {
        wrintf("ModbusSlaveDevice_Destroy: Device %s not found\n", idText);
        return -1;
    }
    auto* record = (ModbusSlaveDevice*)device->modelObject;
    if (record && record->kind == MODBUS_RECORD_SLAVE) {
        for (int i = 0; i < record->pointCount; i++)
            VirtualDevice_DestroyPoint(device, &record->points[i].point);
        ModbusDaemon_Dispose(&record->daemon);
        WAllocator_Free(record);
    }
    device->modelObject = nullptr;
    return 0;
}
