/*
 * Connects virtual devices to Modbus slaves through one daemon process per bus. A registry keeps
 * one master for each serial port or host and port, and devices on the same bus share it. Creating
 * a device checks its configuration, finds or makes the master, reads the points and subscribes
 * them. Frames then come back through the daemon's message callback, are routed by slave id to a
 * device record and end as point values, while the work call sends output points the other way.
 * The global registry must exist before a device is created, otherwise no master can be had.
 */
#include "devices/ModbusMaster.h"

#include <cstdio>
#include <cstring>

#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"

ModbusMasterRegistry* g_ModbusMasterRegistry = nullptr;

// ---- Registry ----------------------------------------------------------------------

int ModbusMasterRegistry_InitializeGlobal(const char* executable)
{
    // A second call keeps the first registry and its executable path; the new argument is ignored
    // and 1 tells the caller so.
    if (g_ModbusMasterRegistry)
        return 1;
    auto* r = (ModbusMasterRegistry*)WAllocator_Alloc(sizeof(ModbusMasterRegistry));
    if (!r)
        return -1;
    // Zeroing makes every slot null and the count 0, which the searches for a name or a free slot
    // rely on.
    memset(r, 0, sizeof(*r));
    snprintf(r->executablePath, sizeof r->executablePath, "%s", executable ? executable : MODBUSDAEMON_DEFAULT_PATH);
    g_ModbusMasterRegistry = r;
    return 0;
}

// Ends the daemon first, because its record lies inside the master's memory and holds the master
// as callback argument. Dispose makes no callback, so the slaves get no offline notice here; they
// only lose their pointer.
static void FreeMaster(ModbusMaster* m)
{
    ModbusDaemon_Dispose(&m->daemon);
    for (ModbusMasterDevice*& slave : m->slaves) {
        if (slave)
            slave->master = nullptr;  // its record must not reach a freed master
        slave = nullptr;
    }
    WAllocator_Free(m);
}

// Devices may outlive the registry: their master pointer is null afterwards, so their work,
// subscribe and release steps return early, while their points and records are still freed by
// their own destroy call.
void ModbusMasterRegistry_DisposeGlobal()
{
    ModbusMasterRegistry* r = g_ModbusMasterRegistry;
    if (!r)
        return;
    for (ModbusMaster*& m : r->masters)
        if (m) {
            FreeMaster(m);
            m = nullptr;
        }
    WAllocator_Free(r);
    g_ModbusMasterRegistry = nullptr;
}

// The match is exact, byte for byte, so two spellings of the same host count as two buses.
ModbusMaster* ModbusMasterRegistry_Find(ModbusMasterRegistry* r, const char* name)
{
    for (ModbusMaster* m : r->masters)
        if (m && strcmp(m->name, name) == 0)
            return m;
    return nullptr;
}

static void OnReady(int ready, void* user);

// The master of a bus, made on first use: tcp selects host and port, else the serial settings.
static ModbusMaster* GetOrCreate(ModbusMasterRegistry* r, bool tcp, const char* text, int port, int baud, char parity,
                                 int dataBits, int stopBits)
{
    // The name is the bus's key in the registry: host "plc" with port 502 gives "plc:502", a
    // serial bus is known by its device path alone.
    char name[64];
    if (tcp)
        snprintf(name, sizeof name, "%s:%d", text, port);
    else
        snprintf(name, sizeof name, "%s", text);
    // The first device on a bus fixes its serial settings. Baud, parity and bits given by later
    // devices are not compared with those of the running master.
    if (ModbusMaster* m = ModbusMasterRegistry_Find(r, name)) {
        wrintf(tcp ? "ModbusMasterRegistry: Reusing TCP master for %s\n"
                   : "ModbusMasterRegistry: Reusing master for %s\n",
               name);
        return m;
    }
    // The count can't serve as the index, since a dropped master leaves a hole: with slots 0 and 2
    // taken the count is 2, but slot 1 is the free one.
    int slot = 0;
    while (slot < MODBUSMASTER_MAX && r->masters[slot])
        slot++;
    if (r->count >= MODBUSMASTER_MAX || slot == MODBUSMASTER_MAX) {
        wrintf("ModbusMasterRegistry: Max masters reached\n");
        return nullptr;
    }
    auto* m = (ModbusMaster*)WAllocator_Alloc(sizeof(ModbusMaster));
    if (!m)
        return nullptr;
    memset(m, 0, sizeof(*m));
    snprintf(m->name, sizeof m->name, "%s", name);
    m->baud = baud;
    m->parity = parity;
    m->dataBits = dataBits;
    m->stopBits = stopBits;
    m->port = port;
    if (tcp)
        snprintf(m->host, sizeof m->host, "%s", text);
    // The master itself is the user pointer of both callbacks, so it must stay at this address
    // until its daemon is disposed.
    int result =
        tcp ? ModbusDaemon_InitializeTCP(&m->daemon, text, port, r->executablePath, ModbusMaster_OnMessage, OnReady, m)
            : ModbusDaemon_Initialize(&m->daemon, text, baud, parity, dataBits, stopBits, r->executablePath,
                                      ModbusMaster_OnMessage, OnReady, m);
    // The master is not in the table yet, so disposing the daemon and freeing the memory is all
    // the undoing needed.
    if (result != 0) {
        wrintf(tcp ? "ModbusMasterRegistry: Failed to initialize TCP master for %s\n"
                   : "ModbusMasterRegistry: Failed to initialize master for %s\n",
               name);
        ModbusDaemon_Dispose(&m->daemon);
        WAllocator_Free(m);
        return nullptr;
    }
    // Entered only once the daemon is set up, so a search by name can't return a half-built
    // master.
    r->masters[slot] = m;
    r->count++;
    if (tcp)
        wrintf("ModbusMasterRegistry: Created TCP master for %s\n", name);
    else
        wrintf("ModbusMasterRegistry: Created master for %s @ %d baud\n", name, baud);
    return m;
}

ModbusMaster* ModbusMasterRegistry_GetOrCreate(ModbusMasterRegistry* r, const char* device, int baud, char parity,
                                               int dataBits, int stopBits)
{
    return r && device ? GetOrCreate(r, false, device, 0, baud, parity, dataBits, stopBits) : nullptr;
}

// A TCP bus has no serial settings, so zeros fill their places; a null registry or host gives
// nullptr.
ModbusMaster* ModbusMasterRegistry_GetOrCreateTCP(ModbusMasterRegistry* r, const char* host, int port)
{
    return r && host ? GetOrCreate(r, true, host, port, 0, 0, 0, 0) : nullptr;
}

// Drops a master no slave uses any more (after a failed build).
static void DropIfUnused(ModbusMaster* m)
{
    ModbusMasterRegistry* r = g_ModbusMasterRegistry;
    // Other devices may share the bus, so one failed build must not take the process away from
    // them.
    if (!r || m->slaveCount)
        return;
    for (ModbusMaster*& slot : r->masters)
        if (slot == m) {
            // The slot is emptied before the memory goes, so the table holds no pointer to a freed
            // master.
            slot = nullptr;
            r->count--;
            FreeMaster(m);
            return;
        }
}

// ---- Master --------------------------------------------------------------------------

int ModbusMaster_AddSlave(ModbusMaster* m, ModbusMasterDevice* record)
{
    for (ModbusMasterDevice*& slot : m->slaves)
        if (!slot) {
            slot = record;
            m->slaveCount++;
            return 0;
        }
    wrintf("ModbusMaster(%s): Max slaves reached\n", m->name);
    return -1;
}

// A record that is not listed changes nothing, so the slave count keeps matching the filled slots.
void ModbusMaster_RemoveSlave(ModbusMaster* m, ModbusMasterDevice* record)
{
    for (ModbusMasterDevice*& slot : m->slaves)
        if (slot == record) {
            slot = nullptr;
            m->slaveCount--;
            return;
        }
}

// Slots are searched in order, so if two records carry the same id the lower slot gets the frames.
ModbusMasterDevice* ModbusMaster_FindSlave(ModbusMaster* m, uint8_t slaveId)
{
    for (ModbusMasterDevice* slot : m->slaves)
        if (slot && slot->slaveId == slaveId)
            return slot;
    return nullptr;
}

int ModbusMaster_IsReady(ModbusMaster* m) { return m ? ModbusDaemon_IsReady(&m->daemon) : 0; }

void ModbusMaster_OnMessage(const uint8_t* head, const uint8_t* payload, void* user)
{
    auto* m = (ModbusMaster*)user;
    auto [type, length] = ModbusProtocol_Read<ModbusProtocol_Head>(head);
    // Payloads start with the slave id. An empty one has no id to read, so it is treated as coming
    // from an unknown slave and printed as -1 if it is a value.
    ModbusMasterDevice* record = length >= 1 ? ModbusMaster_FindSlave(m, payload[0]) : nullptr;
    switch (type) {
    case ModbusProtocol_VALUE:
        if (!record)
            wrintf("ModbusMaster(%s): Value for unknown slave_id=%d\n", m->name, length >= 1 ? payload[0] : -1);
        else
            ModbusMasterDevice_OnValue(record, payload, length);
        break;
    // Unlike values, errors and status frames for an unknown slave are dropped without a message.
    case ModbusProtocol_ERROR:
        if (record)
            ModbusMasterDevice_OnError(record, payload, length);
        break;
    case ModbusProtocol_STATUS:
        if (record)
            ModbusMasterDevice_OnStatus(record, payload, length);
        break;
    default: wrintf("ModbusMaster(%s): Unknown message type %d\n", m->name, type); break;
    }
}

static void OnReady(int ready, void* user)
{
    auto* m = (ModbusMaster*)user;
    if (ready) {
        wrintf("ModbusMaster(%s): Daemon ready \xE2\x80\x94 re-subscribing %d slave(s)\n", m->name, m->slaveCount);
        // Subscriptions are sent anew each time the daemon becomes ready, which also covers
        // devices created before the link was up, whose first attempt returned early.
        for (ModbusMasterDevice* slot : m->slaves)
            if (slot)
                ModbusMasterDevice_Subscribe(slot);
    } else {
        wrintf("ModbusMaster(%s): Daemon lost \xE2\x80\x94 notifying %d slave(s)\n", m->name, m->slaveCount);
        for (ModbusMasterDevice* slot : m->slaves)
            if (slot) {
                // A lost link takes the same path as a status frame from the process, so a slave
                // already marked offline prints nothing more.
                ModbusProtocol_Status status{slot->slaveId, 0};
                ModbusMasterDevice_OnStatus(slot, (const uint8_t*)&status, sizeof status);
            }
    }
}

// ---- Master device ---------------------------------------------------------------------

void ModbusMasterDevice_Subscribe(ModbusMasterDevice* record)
{
    if (!record->master || !ModbusMaster_IsReady(record->master))
        return;
    wrintf("ModbusMasterDevice: Subscribing slave_id=%d (%d points)\n", record->slaveId, record->pointCount);
    for (int i = 0; i < record->pointCount; i++) {
        const ModbusPoint& p = record->points[i];
        // Direction 1 marks points read from the bus. Points of direction 0 are written by the
        // work call and need no polling.
        if (p.point->direction != 1)
            continue;
        for (int r = 0; r < p.registerCount; r++) {
            // Each register gets its own subscription of count 1, so a point of two registers
            // sends two frames with the same poll interval.
            ModbusProtocol_Subscribe s{record->slaveId, p.registers[r].function, p.registers[r].address, 1,
                                       (uint32_t)p.pollInterval};
            ModbusDaemon_SendSubscribe(&record->master->daemon, (const uint8_t*)&s);
        }
    }
}

// The point a frame's register belongs to; a write's function names the table it wrote.
static ModbusPoint* PointOf(ModbusMasterDevice* record, uint8_t function, uint16_t address, int* index)
{
    // The function is tried as it stands first, because a point may be configured with a write
    // code and is then sent unchanged. Only if that finds nothing is the table behind the write
    // searched: a refused WRITE_REGISTER leads to the point configured as HOLDING_REGISTERS.
    ModbusPoint* p = ModbusPoint_FindRegister(record->points, record->pointCount, function, address, index);
    uint8_t table = 0;
    if (function == ModbusProtocol_FC_WRITE_COIL || function == ModbusProtocol_FC_WRITE_COILS)
        table = ModbusProtocol_FC_COILS;
    else if (function == ModbusProtocol_FC_WRITE_REGISTER || function == ModbusProtocol_FC_WRITE_REGISTERS)
        table = ModbusProtocol_FC_HOLDING_REGISTERS;
    return p || !table ? p : ModbusPoint_FindRegister(record->points, record->pointCount, table, address, index);
}

// " point 'name'" for a point's run, "" for the slave's.
static const char* RunName(ModbusMasterDevice* record, const FaultLog& run, char* text, size_t size)
{
    // The run is recognised by its address, so it must be a reference into this record, not a
    // copy. The position in the refused array is also the index of the point.
    if (&run == &record->failing)
        return "";
    snprintf(text, size, " point '%s'", record->points[&run - record->refused].point->name);
    return text;
}

static void RunEnd(ModbusMasterDevice* record, FaultLog& run)
{
    // Called for every good value, so it has to leave quietly when no errors were running.
    if (!FaultLog_Active(&run))
        return;
    char name[96];
    FaultLog_End(&run, "ModbusMasterDevice: slave_id=%d%s answers again after errors", record->slaveId,
                 RunName(record, run, name, sizeof name));
}

void ModbusMasterDevice_OnValue(ModbusMasterDevice* record, const uint8_t* payload, uint16_t length)
{
    if (length < sizeof(ModbusProtocol_Registers))
        return;
    auto [slave, function, first, count] = ModbusProtocol_Read<ModbusProtocol_Registers>(payload);
    // The count in the frame is not trusted beyond its length: a 12-byte payload that claims 10
    // words has 6 bytes of header and room for 3, so 3 are read.
    if (length < ModbusProtocol_Length<ModbusProtocol_Registers>(count))
        count = (uint16_t)((length - sizeof(ModbusProtocol_Registers)) / 2);  // only the words the frame holds
    // Any value shows that the slave answers, which ends the slave's own error run. A point's run
    // ends only when one of its own registers arrives.
    RunEnd(record, record->failing);
    for (int i = 0; i < count; i++) {
        int index = 0;
        ModbusPoint* p =
            ModbusPoint_FindRegister(record->points, record->pointCount, function, (uint16_t)(first + i), &index);
        if (!p)
            continue;
        RunEnd(record, record->refused[p - record->points]);
        p->registers[index].value = ModbusProtocol_Word<ModbusProtocol_Registers>(payload, i);
        p->registers[index].ready = 1;
        // Registers can arrive in separate frames. Until each has come in once, combining would
        // mix in words that were never received.
        if (!ModbusPoint_AllRegistersReady(p))
            continue;
        ComValue value;
        ModbusPoint_CombineToComValue(p, &value);
        int result = VirtualPoint_SetValue(p->point, &value);
        if (result < 0)
            wrintf("ModbusMasterDevice: ReceivedValue failed for '%s': %d\n", p->point->name, result);
    }
    // A value is proof enough that the slave is online; a later status frame saying the same finds
    // no change and prints nothing.
    record->online = 1;
}

// An exception answer is the error of the point it was about: the slave
// answered and stays online. Anything else (a time-out, a broken link) is the
// slave's; 110 marks it offline.
void ModbusMasterDevice_OnError(ModbusMasterDevice* record, const uint8_t* payload, uint16_t length)
{
    if (length < sizeof(ModbusProtocol_Error))
        return;
    auto [slave, function, address, code] = ModbusProtocol_Read<ModbusProtocol_Error>(payload);
    bool refused = ModbusProtocol_Refused(code);
    int index = 0;
    // An exception answer that matches no point is counted in the slave's run instead.
    ModbusPoint* p = refused ? PointOf(record, function, address, &index) : nullptr;
    FaultLog* run = &record->failing;
    if (p) {
        // A refusal is still an answer, so the slave's run of missing answers ends before the
        // error is booked on the point.
        RunEnd(record, record->failing);
        run = &record->refused[p - record->points];
    }
    FaultLog_Seen(run, "ModbusMasterDevice: Error slave_id=%d fc=%d addr=%d code=%d\n", slave, function, address, code);
    // Only the flag changes: the points keep their last values and their registers stay ready.
    if (code == ModbusProtocol_NO_ANSWER)
        record->online = 0;
}

void ModbusMasterDevice_OnStatus(ModbusMasterDevice* record, const uint8_t* payload, uint16_t length)
{
    if (length < sizeof(ModbusProtocol_Status))
        return;
    uint8_t online = ModbusProtocol_Read<ModbusProtocol_Status>(payload).state == ModbusProtocol_ONLINE ? 1 : 0;
    if (online == record->online)
        return;
    record->online = online;
    wrintf("ModbusMasterDevice: slave_id=%d is now %s\n", record->slaveId, online ? "ONLINE" : "OFFLINE");
}

void ModbusMasterDevice_Work(ModbusMasterDevice* record, uint64_t now)
{
    if (!record->master || !ModbusMaster_IsReady(record->master))
        return;
    for (int i = 0; i < record->pointCount; i++) {
        ModbusPoint& p = record->points[i];
        if (p.point->direction != 0)
            continue;
        // A result of 0 is taken as a new value to send. The flag remembers it across turns, so a
        // write that failed is tried again even if the value doesn't change.
        if (VirtualPoint_GetValue(p.point, nullptr) == 0)
            record->writePending[i] = 1;
        if (!record->writePending[i])
            continue;
        // There is room for four words, so an output point must not have more than four registers.
        uint16_t words[4];
        // The words are made from the point's present value on each try, so a retry sends the
        // newest value, not the one that failed.
        ModbusPoint_DecomposeFromComValue(&p, &p.point->value, words);
        bool all = true;
        for (int r = 0; r < p.registerCount; r++) {
            uint8_t function = p.registers[r].function;
            // A holding point on registers 100 and 101 goes out as two WRITE_REGISTER frames, one
            // word each. Other function codes pass unchanged.
            if (function == ModbusProtocol_FC_COILS)  // one single write per register
                function = ModbusProtocol_FC_WRITE_COIL;
            else if (function == ModbusProtocol_FC_HOLDING_REGISTERS)
                function = ModbusProtocol_FC_WRITE_REGISTER;
            uint8_t payload[ModbusProtocol_Length<ModbusProtocol_Registers>(1)];
            uint8_t* word = ModbusProtocol_Put(
                payload, ModbusProtocol_Registers{record->slaveId, function, p.registers[r].address, 1});
            ModbusProtocol_Put(word, words[r]);
            // A result of 0 means sent or queued, not accepted by the slave; a refusal comes back
            // later as an error frame and does not set the pending flag again.
            int result = ModbusDaemon_SendWrite(&record->master->daemon, payload);
            if (result != 0) {
                wrintf("ModbusMasterDevice: Write failed slave_id=%d addr=%d: %d\n", record->slaveId,
                       p.registers[r].address, result);
                // The loop goes on with the other registers, and the next turn sends the whole
                // point again, including words that already went out.
                all = false;
            }
        }
        if (all) {
            record->writePending[i] = 0;
            wrintf("ModbusMasterDevice: Write slave_id=%d point='%s' (%d regs)\n", record->slaveId, p.point->name,
                   p.registerCount);
        }
    }
}

static void DestroyPoints(ModbusMasterDevice* record)
{
    for (int i = 0; i < record->pointCount; i++)
        VirtualDevice_DestroyPoint(record->device, &record->points[i].point);
    // With the count at 0 a second call finds nothing to destroy.
    record->pointCount = 0;
}

static void Release(ModbusMasterDevice* record)
{
    ModbusMaster* m = record->master;
    // The master is already gone if the registry was disposed first; there is nobody left to
    // unsubscribe from.
    if (!m)
        return;
    // Must run before the points are destroyed, since the direction is read through each point.
    for (int i = 0; i < record->pointCount; i++) {
        const ModbusPoint& p = record->points[i];
        if (p.point->direction != 1)
            continue;
        for (int r = 0; r < p.registerCount; r++) {
            ModbusProtocol_Registers u{record->slaveId, p.registers[r].function, p.registers[r].address, 1};
            ModbusDaemon_SendUnsubscribe(&m->daemon, (const uint8_t*)&u);
        }
    }
    // The master stays in the registry even when this was its last slave, so a device created
    // later on the same bus reuses it and its process.
    ModbusMaster_RemoveSlave(m, record);
    record->master = nullptr;
}

// Returns 0, -2 without a bus, -3 without a master, -4 when the master is full and -5 for a
// refused setting. When both are given, tcp_host wins over port.
static int Build(ModbusMasterDevice* record, json_t* data, VirtualDevice* device)
{
    const char* host = js_getString(data, "tcp_host");
    const char* port = js_getString(data, "port");
    if (!host && !port) {
        wrintf("ModbusMasterDevice: Config must have 'port' (RTU) or 'tcp_host' (TCP)\n");
        return -2;
    }
    int tcpPort = JSON_getInt(data, "tcp_port", 502);
    int baud = JSON_getInt(data, "baud", 9600);
    const char* parityText = js_getString(data, "parity");
    // Only the first character counts, so "Even" gives 'E'; a missing or empty text means no
    // parity.
    char parity = parityText && *parityText ? parityText[0] : 'N';
    int dataBits = JSON_getInt(data, "data_bits", 8), stopBits = JSON_getInt(data, "stop_bits", 1);
    record->kind = MODBUS_RECORD_MASTER;
    record->device = device;
    record->slaveId = (uint8_t)JSON_getInt(data, "slave_id", 1);
    record->online = 0;
    // Checking here, before a master is made, lets the message name the configuration key at
    // fault. Settings the chosen kind of bus doesn't use are passed as 0.
    const char* refused =
        host ? ModbusDaemon_CheckBus(ModbusDaemon_MasterTCP, host, tcpPort, 0, 0, 0, 0, 0, 0, 0, 0)
             : ModbusDaemon_CheckBus(ModbusDaemon_MasterRTU, port, 0, baud, parity, dataBits, stopBits, 0, 0, 0, 0);
    if (refused) {
        wrintf("ModbusMasterDevice: Refusing '%s'\n", refused);
        return -5;
    }
    ModbusMaster* m =
        host ? ModbusMasterRegistry_GetOrCreateTCP(g_ModbusMasterRegistry, host, tcpPort)
             : ModbusMasterRegistry_GetOrCreate(g_ModbusMasterRegistry, port, baud, parity, dataBits, stopBits);
    if (!m) {
        wrintf("ModbusMasterDevice: Failed to get/create master for %s\n", host ? host : port);
        return -3;
    }
    // The points are read before the record joins the master, so a frame can't reach a record
    // whose points are still being filled in.
    ModbusPoint_ReadEntries(device, json_object_get(data, "points"), record->points, &record->pointCount, true);
    int result = ModbusMaster_AddSlave(m, record);
    if (result != 0) {
        wrintf("ModbusMasterDevice: ModbusMaster_AddSlave failed: %d\n", result);
        DestroyPoints(record);
        DropIfUnused(m);
        return -4;
    }
    // Must be set before subscribing, which returns at once without a master. On a newly made bus
    // the daemon isn't ready yet, and OnReady subscribes later.
    record->master = m;
    ModbusMasterDevice_Subscribe(record);
    wrintf("ModbusMasterDevice: Initialized slave_id=%d on %s (%d points)\n", record->slaveId, m->name,
           record->pointCount);
    return 0;
}

int ModbusMasterDevice_Create(VirtualModel* model, void* owner, json_t* data, VirtualDevice* device)
{
    auto* record = (ModbusMasterDevice*)WAllocator_Alloc(sizeof(ModbusMasterDevice));
    if (!record)
        return -1;
    memset(record, 0, sizeof(*record));
    int result = Build(record, data, device);
    if (result != 0) {
        wrintf("ModbusMasterDevice_Create: _Initialize failed: %d\n", result);
        // Build leaves no points and no slot in a master behind when it fails, so only the
        // record's own memory remains to free.
        WAllocator_Free(record);
        return -2;
    }
    // Set only on success, so the device never points to a freed record; the destroy call finds
    // the record here.
    device->modelObject = record;
    return 0;
}

int ModbusMasterDevice_Destroy(void* owner, const char* idText)
{
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(idText, &device) != 0) {
        wrintf("ModbusMasterDevice_Destroy: Device %s not found\n", idText);
        return -1;
    }
    auto* record = (ModbusMasterDevice*)device->modelObject;
    // The kind set in Build is checked so that a record of another type is not released as a
    // master's.
    if (record && record->kind == MODBUS_RECORD_MASTER) {
        // The order matters: unsubscribing reads the points, and the master must have dropped its
        // pointer before the record's memory is freed.
        Release(record);
        DestroyPoints(record);
        WAllocator_Free(record);
    }
    device->modelObject = nullptr;
    return 0;
}
