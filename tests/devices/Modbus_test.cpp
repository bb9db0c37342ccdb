#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "Libs/SystemTime.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "devices/ModbusMaster.h"
#include "devices/ModbusSlaveDevice.h"
#include "devices/ModbusVAPP.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"
#include "support/PtyPair.h"
#include "support/Shell.h"
#include "support/Support.h"
#include "support/Virtual.h"

namespace {

const std::string kExe = std::filesystem::path(VORN_BINARY).parent_path() / "ModbusDaemon";
const std::string kPeer = std::string(VORN_SOURCE_DIR) + "/tests/support/modbus_peer.py";

void NoSleep(uint32_t) {}

// The manager, the scheduler and the master registry over the real clock, with
// the "MBS" model registered as the application's start does.
struct ModbusWorld : ::testing::Test {
    vt::TempDir dir;
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(kExe)) << kExe;
        StateMachineWorker_SetSleepFunction(NoSleep);
        StateMachineWorker_Initialize();
        Scheduler_Initialize();
        VirtualManager_Initialize();
        ASSERT_EQ(ModbusMasterRegistry_InitializeGlobal(kExe.c_str()), 0);
        MBS_Register();
    }
    void TearDown() override
    {
        ForEachMBS([](VirtualDevice* d) { MBS_Destroy(nullptr, d->id.string); });
        ModbusMasterRegistry_DisposeGlobal();
        VirtualManager_Dispose();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        StateMachineWorker_SetSleepFunction(nullptr);
    }
    template <class F>
    void ForEachMBS(F&& f)
    {
        for (LinkedListNode* n = LinkedList_GetFirstNode(&g_VirtualManager->devices); n;) {
            LinkedListNode* next = n->next;
            auto* d = (VirtualDevice*)n->item;
            if (strcmp(d->model->key, "MBS") == 0)
                f(d);
            n = next;
        }
    }
    void Turn()
    {
        StateMachineWorker_Work(nullptr);
        ForEachMBS([](VirtualDevice* d) {
            auto* kind = (uint32_t*)d->modelObject;
            if (kind && *kind == MODBUS_RECORD_MASTER)
                ModbusMasterDevice_Work((ModbusMasterDevice*)d->modelObject, SystemMonotonicMS(nullptr));
            else if (kind && *kind == MODBUS_RECORD_SLAVE)
                ModbusSlaveDevice_Work((ModbusSlaveDevice*)d->modelObject, SystemMonotonicMS(nullptr));
        });
        usleep(1000);
    }
    template <class P>
    bool Until(P pred, int ms = 10000)
    {
        for (uint64_t end = SystemMonotonicMS(nullptr) + ms; SystemMonotonicMS(nullptr) < end;) {
            if (pred())
                return true;
            Turn();
        }
        return pred();
    }
    std::string Command(const char* method, const std::string& params)
    {
        json_t* p = json_loads(params.c_str(), 0, nullptr);
        EXPECT_NE(p, nullptr) << params;
        json_t* data = nullptr;
        int code = VirtualManager_Command(method, p, &data, SystemMonotonicMS(nullptr));
        std::string out = std::to_string(code) + (data ? " " + vt::Compact(data) : "");
        json_decref(data);
        json_decref(p);
        return out;
    }
    VirtualDevice* ByName(const char* name)
    {
        VirtualDevice* d = nullptr;
        VirtualManager_GetDeviceByName(name, &d);
        return d;
    }
    std::string Value(VirtualDevice* d, const char* point)
    {
        VirtualPoint* p = nullptr;
        if (!d || VirtualDevice_GetPoint(d, point, &p) != 0)
            return "none";
        return ComValue_ToString(&p->value);
    }
    // A point write as the front end makes it.
    std::string Set(VirtualDevice* d, const char* point, const char* value)
    {
        return Command("point", std::string(R"J({"cmd":"set","id":")J") + d->id.string + "." + point +
                                    R"J(","value":")J" + value + "\"}");
    }
};

std::string PeerRead(uint16_t port, int address, int count)
{
    std::string out = vt::Sh("/usr/bin/python3 " + kPeer + " read tcp " + std::to_string(port) + " " +
                             std::to_string(address) + " " + std::to_string(count));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::string MasterDocument(const std::string& name, const std::string& bus)
{
    return R"J({"model":"MBS","name":")J" + name + R"J(","data":{"type":"master",)J" + bus +
           R"J(,"slave_id":1,"points":[
        {"name":"Count","direction":1,"type":3,"combine":"uint32_be","poll_interval":100,
         "registers":[{"function":3,"address":10},{"function":3,"address":11}]},
        {"name":"Set","direction":0,"type":2,"modbus_function":3,"modbus_address":20}]}})J";
}

TEST_F(ModbusWorld, MasterOverTcpReadsWritesAndResubscribes)
{
    uint16_t port = vt::FreePort();
    auto slave = std::make_unique<vt::Peer>(
        std::vector<std::string>{"/usr/bin/python3", kPeer, "server", "tcp", std::to_string(port), "10=1,11=2"});
    ASSERT_TRUE(vt::WaitForPort(port));
    ASSERT_EQ(
        Command("create", MasterDocument("PLC", R"J("tcp_host":"127.0.0.1","tcp_port":)J" + std::to_string(port))),
        "0 {}");
    VirtualDevice* plc = ByName("PLC");
    ASSERT_NE(plc, nullptr);
    EXPECT_TRUE(Until([&] { return Value(plc, "Count") == "UI32(65538)"; })) << Value(plc, "Count");

    EXPECT_EQ(Set(plc, "Set", "UI16(777)"), R"J(0 {"value":"UI16(777)"})J");
    EXPECT_TRUE(Until([&] { return PeerRead(port, 20, 1) == "777"; }, 5000));

    // A killed executable is started again and gets every subscription again.
    auto* record = (ModbusMasterDevice*)plc->modelObject;
    kill(record->master->daemon.pid, SIGKILL);
    vt::Sh("/usr/bin/python3 " + kPeer + " write tcp " + std::to_string(port) + " 11 3");
    EXPECT_TRUE(Until([&] { return Value(plc, "Count") == "UI32(65539)"; }, 15000)) << Value(plc, "Count");

    // The slave goes away and comes back: the executable connects to it again.
    slave.reset();
    EXPECT_TRUE(Until([&] { return record->online == 0; }, 5000));
    slave = std::make_unique<vt::Peer>(
        std::vector<std::string>{"/usr/bin/python3", kPeer, "server", "tcp", std::to_string(port), "10=0,11=9"});
    EXPECT_TRUE(Until([&] { return Value(plc, "Count") == "UI32(9)"; }, 15000)) << Value(plc, "Count");
    EXPECT_EQ(record->online, 1);
}

// A point at an address the slave refuses, polled ten times a second beside
// one it answers: the slave stays online and the refusal is printed once.
TEST_F(ModbusWorld, RefusedPointLeavesTheSlaveOnline)
{
    uint16_t port = vt::FreePort();
    vt::Peer slave({"/usr/bin/python3", kPeer, "server", "tcp", std::to_string(port), "10=7"});
    ASSERT_TRUE(vt::WaitForPort(port));
    std::string log;
    {
        vt::CaptureStdout out;
        Command("create",
                R"J({"model":"MBS","name":"R","data":{"type":"master","tcp_host":"127.0.0.1","tcp_port":)J" +
                    std::to_string(port) +
                    R"J(,"points":[{"name":"Good","direction":1,"type":2,"poll_interval":100,"modbus_address":10},
                                             {"name":"Refused","direction":1,"type":2,"poll_interval":100,"modbus_address":150}]}})J");
        Until([&] { return false; }, 3000);
        log = out.Take();
    }
    VirtualDevice* r = ByName("R");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Value(r, "Good"), "UI16(7)");
    EXPECT_EQ(((ModbusMasterDevice*)r->modelObject)->online, 1);
    auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count("is now OFFLINE"), 0u) << log;
    EXPECT_EQ(count("ModbusMasterDevice: Error slave_id=1 fc=3 addr=150 code=112345680"), 1u) << log;
}

TEST_F(ModbusWorld, SlaveOverTcpServesMbpoll)
{
    uint16_t port = vt::FreePort();
    ASSERT_EQ(
        Command("create", R"J({"model":"MBS","name":"Map","data":{"type":"slave","tcp_bind":"127.0.0.1","tcp_port":)J" +
                              std::to_string(port) + R"J(,"points":[
        {"name":"Served","direction":0,"type":11,"value":"DOUBLE(12.5)","combine":"float32_be","registers":[{"address":10},{"address":11}]},
        {"name":"Written","direction":1,"type":2,"modbus_address":30}]}})J"),
        "0 {}");
    VirtualDevice* map = ByName("Map");
    ASSERT_NE(map, nullptr);
    auto* record = (ModbusSlaveDevice*)map->modelObject;
    ASSERT_TRUE(Until([&] { return ModbusDaemon_IsReady(&record->daemon) == 1; }));
    std::string out;
    EXPECT_TRUE(Until(
        [&] {
            out = vt::Sh("mbpoll -m tcp -p " + std::to_string(port) + " -0 -r 10 -c 2 -t 4:hex -1 127.0.0.1");
            return out.find("0x4148") != std::string::npos;
        },
        5000))
        << out;
    EXPECT_NE(out.find("[11]: \t0x0000"), std::string::npos) << out;

    vt::Sh("mbpoll -m tcp -p " + std::to_string(port) + " -0 -r 30 -t 4 -1 127.0.0.1 555");
    EXPECT_TRUE(Until([&] { return Value(map, "Written") == "UI16(555)"; }, 5000)) << Value(map, "Written");
}

}  // namespace

namespace {

TEST_F(ModbusWorld, MasterAndSlaveOverRtu)
{
    vt::PtyPair line;
    ASSERT_TRUE(line.ok());
    std::string a = std::filesystem::canonical(line.a()), b = std::filesystem::canonical(line.b());
    {
        vt::Peer slave({"/usr/bin/python3", kPeer, "server", "rtu", b, "10=0,11=5"});
        usleep(800000);  // the serial server has no port to wait for
        ASSERT_EQ(Command("create", MasterDocument("RTU", R"J("port":")J" + a + "\"")), "0 {}");
        VirtualDevice* rtu = ByName("RTU");
        ASSERT_NE(rtu, nullptr);
        EXPECT_TRUE(Until([&] { return Value(rtu, "Count") == "UI32(5)"; }, 15000)) << Value(rtu, "Count");
        MBS_Destroy(nullptr, rtu->id.string);
        ModbusMasterRegistry_DisposeGlobal();  // the bus is free again
        ModbusMasterRegistry_InitializeGlobal(kExe.c_str());
    }
    ASSERT_EQ(
        Command("create", R"J({"model":"MBS","name":"RtuMap","data":{"type":"slave","port":")J" + a + R"J(","points":[
        {"name":"Served","direction":0,"type":2,"value":"UI16(4660)","modbus_address":3},
        {"name":"Written","direction":1,"type":2,"modbus_address":4}]}})J"),
        "0 {}");
    VirtualDevice* map = ByName("RtuMap");
    auto* record = (ModbusSlaveDevice*)map->modelObject;
    ASSERT_TRUE(Until([&] { return ModbusDaemon_IsReady(&record->daemon) == 1; }));
    std::string out;
    EXPECT_TRUE(Until(
        [&] {
            out = vt::Sh("mbpoll -m rtu -b 9600 -P none -0 -a 1 -r 3 -t 4 -1 -o 1 " + b);
            return out.find("[3]: \t4660") != std::string::npos;
        },
        10000))
        << out;
    vt::Sh("mbpoll -m rtu -b 9600 -P none -0 -a 1 -r 4 -t 4 -1 -o 1 " + b + " 99");
    EXPECT_TRUE(Until([&] { return Value(map, "Written") == "UI16(99)"; }, 5000)) << Value(map, "Written");
}

}  // namespace
