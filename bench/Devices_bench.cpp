// The data-point model and Modbus, each against a plain baseline in one run:
//  - polls reaching points through the whole stack (the Modbus executable as
//    master polling the Modbus executable as slave on loopback, frames through
//    the supervisor into a master device's points) against modbus_read_registers
//    in a loop on the same slave process;
//  - destination writes through VirtualManager_TransmitPoint over 200 devices
//    of 50 points against a std::unordered_map keyed by destination text;
//  - one manager pass pushing 1000 changed points to their connections.
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "BenchSupport.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Ratio.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "devices/ModbusMaster.h"
#include "devices/ModbusSlaveDevice.h"
#include "devices/ModbusVAPP.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"
#include "support/Support.h"

namespace {

// Measures the device model in three ways: Modbus polls over loopback, writes addressed by
// destination text, and a manager pass over connected points. World() sets up the worker,
// scheduler, manager and models once for the process and has to run before any device is made.
// Stack(), Destinations() and the pass benchmark then add their devices on first use and keep them
// for later calls. The poll benchmark advances the model through Turn(), while the pass benchmark
// calls VirtualManager_Work with a clock of its own.
void NoSleep(uint32_t) {}

// The create callback of model "B": makes one point for each entry of the "points" array, and none
// if the array is absent. Each point gets a deep copy, independent of the document that Device()
// releases after creation.
int MakePoints(VirtualModel*, void*, json_t* data, VirtualDevice* device)
{
    size_t i;
    json_t* entry;
    json_array_foreach(json_object_get(data, "points"), i, entry)
        VirtualDevice_CreatePoint(device, json_deep_copy(entry), nullptr);
    return 0;
}

// One manager with the "MBS" model and a plain model "B", in a private folder.
void World()
{
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    // Static, so the folder object lasts until the process exits and not just until this call
    // returns.
    static vt::TempDir dir;
    StateMachineWorker_SetSleepFunction(NoSleep);
    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    VirtualManager_Initialize();
    ModbusMasterRegistry_InitializeGlobal(VORN_MODBUSD);
    MBS_Register();
    VirtualModel* model = VirtualManager_RegisterModel(nullptr, "device", "B", "Bench device");
    model->create = MakePoints;
}

// Creates a device from JSON text and drops its own reference to the parsed document. The result
// is null unless the manager fills it in, which Stack() checks for.
VirtualDevice* Device(const std::string& key, const std::string& document)
{
    json_t* doc = json_loads(document.c_str(), 0, nullptr);
    VirtualDevice* device = nullptr;
    VirtualManager_CreateDevice(key.c_str(), doc, &device);
    json_decref(doc);
    return device;
}

// ---- Polls --------------------------------------------------------------------------

uint64_t g_values = 0;
// The handler that CountValues replaced. While null it also tells Stack() that the hook is not yet
// in place.
ModbusDaemon_MessageCallback g_masterHandler = nullptr;

// Stands in front of the master's own message handler: adds one for a VALUE message, zero for
// others, and passes every message on unchanged so that the master keeps working.
void CountValues(const uint8_t* head, const uint8_t* payload, void* user)
{
    g_values += head[0] == ModbusProtocol_VALUE;
    g_masterHandler(head, payload, user);
}

void Turn() { StateMachineWorker_Work(nullptr); }

// A nonzero port means that setup was tried; ok means that values arrived. The two are separate so
// that a failed setup is not tried again by the next benchmark.
struct Loopback {
    uint16_t port = 0;
    ModbusMasterDevice* master = nullptr;
    bool ok = false;
};

// Brings up a slave and a master that polls it, then turns the worker until more than 100 values
// have come in or ten seconds have passed. On failure it returns with ok still false.
Loopback& Stack()
{
    static Loopback stack;
    if (stack.port)
        return stack;
    World();
    vb::Quiet quiet;
    stack.port = vt::FreePort();
    std::string port = std::to_string(stack.port);
    VirtualDevice* slave =
        Device("MBS", R"J({"name":"BenchSlave","data":{"type":"slave","tcp_bind":"127.0.0.1","tcp_port":)J" + port +
                          R"J(,"nb_registers":100}})J");
    std::string points;
    // One point per register, with address i for point i; the comma goes before every entry but
    // the first.
    for (int i = 0; i < MODBUSPOINT_MAX; i++)
        points += std::string(i ? "," : "") + R"J({"name":"R)J" + std::to_string(i) +
                  R"J(","direction":1,"type":2,"poll_interval":1,"modbus_address":)J" + std::to_string(i) + "}";
    VirtualDevice* master =
        Device("MBS", R"J({"name":"BenchMaster","data":{"type":"master","tcp_host":"127.0.0.1","tcp_port":)J" + port +
                          R"J(,"points":[)J" + points + "]}}");
    if (!slave || !master || !master->modelObject)
        return stack;
    stack.master = (ModbusMasterDevice*)master->modelObject;
    auto* s = (ModbusSlaveDevice*)slave->modelObject;
    for (uint64_t end = SystemMonotonicMS(nullptr) + 10000; SystemMonotonicMS(nullptr) < end;) {
        Turn();
        // The hook goes in once, when both sides are ready. The old handler must be saved before
        // it is replaced, since CountValues calls it.
        if (ModbusDaemon_IsReady(&s->daemon) && ModbusMaster_IsReady(stack.master->master) && g_values == 0 &&
            !g_masterHandler) {
            g_masterHandler = stack.master->master->daemon.onMessage;
            stack.master->master->daemon.onMessage = CountValues;
        }
        if (g_values > 100) {
            stack.ok = true;
            break;
        }
        usleep(100);
    }
    return stack;
}

void BM_PollsThroughTheStack(benchmark::State& state)
{
    Loopback& stack = Stack();
    if (!stack.ok) {
        state.SkipWithError("the Modbus stack did not come up");
        return;
    }
    vb::Quiet quiet;
    for (auto _ : state) {
        // The goal is relative to the running count: from 250 it is 350. If the last turn
        // overshoots to 353, the next iteration aims for 453, so surplus values earn no credit.
        uint64_t goal = g_values + 100;
        while (g_values < goal)
            Turn();
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
// Much of the work happens in the Modbus processes, so wall time is compared and not the CPU time
// of this process.
BENCHMARK(BM_PollsThroughTheStack)->UseRealTime();

void BM_ReadRegistersLoop(benchmark::State& state)
{
    Loopback& stack = Stack();
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", stack.port);
    if (!stack.ok || modbus_connect(ctx) != 0) {
        state.SkipWithError("no slave to poll");
        modbus_free(ctx);
        return;
    }
    modbus_set_slave(ctx, 1);
    uint16_t word;
    // 100 requests of one register each, cycling through the addresses that the master's points
    // use, to match the 100 values per iteration of the other benchmark.
    for (auto _ : state)
        for (int i = 0; i < 100; i++)
            benchmark::DoNotOptimize(modbus_read_registers(ctx, i % MODBUSPOINT_MAX, 1, &word));
    modbus_close(ctx);
    modbus_free(ctx);
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ReadRegistersLoop)->UseRealTime();
VORN_RATIO("BM_PollsThroughTheStack/real_time", "BM_ReadRegistersLoop/real_time");

// ---- A manager pass ----------------------------------------------------------------------

// 1000 owner-set points, each connected to its own point of another device.
void BM_ManagerPass1000Connections(benchmark::State& state)
{
    World();
    // The library may call this function several times while it settles the iteration count;
    // static lists keep the devices from being made again.
    static std::vector<VirtualPoint*> sources, targets;
    if (sources.empty()) {
        vb::Quiet quiet;
        // Targets first: their devices' turn in a pass comes before the pushes into them,
        // so the pass measured starts no file writes.
        for (int d = 0; d < 40; d++) {
            // Devices 0 to 19 hold the targets with direction 0, devices 20 to 39 the sources with
            // direction 1: 20 x 50 = 1000 of each.
            bool source = d >= 20;
            std::string points;
            for (int p = 0; p < 50; p++)
                points += std::string(p ? "," : "") + R"J({"name":"P)J" + std::to_string(p) + R"J(","direction":)J" +
                          (source ? "1" : "0") + R"J(,"type":11})J";
            VirtualDevice* device =
                Device("B", R"J({"name":"Pass)J" + std::to_string(d) + R"J(","data":{"points":[)J" + points + "]}}");
            for (LinkedListNode* n = LinkedList_GetFirstNode(&device->points); n; n = n->next)
                (source ? sources : targets).push_back((VirtualPoint*)n->item);
        }
        // Pairs source i with target i by the text "device id.point name"; index 57, for example,
        // lies in the second device of each group.
        for (size_t i = 0; i < sources.size(); i++)
            VirtualPoint_Connect(sources[i],
                                 (std::string(targets[i]->device->id.string) + "." + targets[i]->name).c_str());
    }
    vb::Quiet quiet;
    uint64_t now = SystemMonotonicMS(nullptr);
    ComValue v;
    ComValue_Clear(&v);
    double x = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // x grows by one each pass, so every source gets a value it did not have before and has
        // something to push.
        ComValue_SetDouble(&v, 1, x += 1);
        for (VirtualPoint* p : sources)
            VirtualPoint_SetValue(p, &v);
        // Clears the save requests left on the targets, outside the timing, so that they do not
        // add file writes to the measured pass.
        for (VirtualPoint* p : targets)
            p->saveRequested = 0;
        // Moves the time given to the manager on by 60 ms without waiting for it.
        now += 60;
        state.ResumeTiming();
        VirtualManager_Work(nullptr, now);
    }
}
BENCHMARK(BM_ManagerPass1000Connections)->Unit(benchmark::kMicrosecond);

// ---- Destinations ----------------------------------------------------------------------

struct Grid {
    std::vector<std::string> destinations;  // 200 x 50
    std::unordered_map<std::string, VirtualPoint*> map;
};

// Builds 200 devices of 50 points on the first call; a filled list marks it as done. The map holds
// plain pointers to points that belong to the devices, which stay in place for the whole run.
Grid& Destinations()
{
    static Grid grid;
    if (!grid.destinations.empty())
        return grid;
    World();
    vb::Quiet quiet;
    for (int d = 0; d < 200; d++) {
        std::string points;
        for (int p = 0; p < 50; p++)
            points += std::string(p ? "," : "") + R"J({"name":"Point)J" + std::to_string(p) +
                      R"J(","direction":0,"type":11})J";
        VirtualDevice* device =
            Device("B", R"J({"name":"G)J" + std::to_string(d) + R"J(","data":{"points":[)J" + points + "]}}");
        for (LinkedListNode* n = LinkedList_GetFirstNode(&device->points); n; n = n->next) {
            auto* point = (VirtualPoint*)n->item;
            std::string destination = std::string(device->id.string) + "." + point->name;
            // The same text goes into the map and the list, so each lookup taken from the list
            // finds its point.
            grid.map.emplace(destination, point);
            grid.destinations.push_back(destination);
        }
    }
    return grid;
}

void BM_TransmitPoint(benchmark::State& state)
{
    Grid& grid = Destinations();
    ComValue v;
    ComValue_Clear(&v);
    size_t i = 0;
    for (auto _ : state) {
        // The value changes on every write: as 7919 leaves 7 when divided by 8, it runs 0, 7, 6, 5
        // and so on.
        ComValue_SetDouble(&v, 1, (double)(i & 7));
        benchmark::DoNotOptimize(
            VirtualManager_TransmitPoint(nullptr, grid.destinations[i % grid.destinations.size()].c_str(), &v));
        // 7919 shares no factor with the 10000 destinations, so the walk jumps about (0, 7919,
        // 5838, 3757) and visits each one before repeating.
        i += 7919;
    }
}
BENCHMARK(BM_TransmitPoint);

void BM_UnorderedMapWrite(benchmark::State& state)
{
    Grid& grid = Destinations();
    ComValue v;
    ComValue_Clear(&v);
    size_t i = 0;
    for (auto _ : state) {
        ComValue_SetDouble(&v, 1, (double)(i & 7));
        auto found = grid.map.find(grid.destinations[i % grid.destinations.size()]);
        // Gives the value straight to the point, so the baseline's cost is one hash lookup and the
        // point's own handling.
        benchmark::DoNotOptimize(VirtualPoint_ReceivedValue(found->second, &v));
        i += 7919;
    }
}
BENCHMARK(BM_UnorderedMapWrite);
VORN_RATIO("BM_TransmitPoint", "BM_UnorderedMapWrite");

}  // namespace
