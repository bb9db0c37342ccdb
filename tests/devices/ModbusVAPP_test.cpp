#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "core/App.h"
#include "core/Apps.h"
#include "devices/ModbusMaster.h"
#include "devices/ModbusSlaveDevice.h"
#include "devices/ModbusVAPP.h"
#include "support/Virtual.h"

namespace {

int CountModels(const char* key)
{
    int n = 0;
    for (LinkedListNode* node = LinkedList_GetFirstNode(&g_VirtualManager->models); node; node = node->next)
        n += strcmp(((VirtualModel*)node->item)->key, key) == 0;
    return n;
}

struct ModbusApp : vt::VirtualWorld {
    void SetUp() override
    {
        vt::VirtualWorld::SetUp();
        ASSERT_EQ(Apps_InitializeGlobal(), 0);
    }
    void TearDown() override
    {
        if (g_ModbusVAPP && g_ModbusVAPP->app)
            App_Stop(g_ModbusVAPP->app);
        Apps_DisposeGlobal();
        ModbusVAPP_Dispose();
        vt::VirtualWorld::TearDown();
    }
    void Load()
    {
        clock.Advance(1000);
        for (int i = 0; i < 5; i++)
            Scheduler_Work(g_Scheduler->task, clock.Monotonic());
    }
};

TEST_F(ModbusApp, ConfigureStartStopAndStartAgain)
{
    ASSERT_EQ(ModbusVAPP_Initialize(), 0);
    EXPECT_EQ(ModbusVAPP_Initialize(), 1);
    App* app = g_ModbusVAPP->app;
    json_t* config = json_pack("{s:i}", "daemon_path", 5);
    App_SetConfig(app, config);
    json_decref(config);
    EXPECT_STREQ(g_ModbusVAPP->executablePath, "/usr/bin/ModbusDaemon");
    std::string exe = std::filesystem::path(VORN_BINARY).parent_path() / "ModbusDaemon";
    config = json_pack("{s:s}", "daemon_path", exe.c_str());
    App_SetConfig(app, config);
    json_decref(config);
    EXPECT_EQ(g_ModbusVAPP->executablePath, exe);

    ASSERT_EQ(App_Start(app), 0);
    EXPECT_NE(g_ModbusMasterRegistry, nullptr);
    EXPECT_EQ(CountModels("MBS"), 1);
    json_t* params =
        json_loads((R"J({"model":"MBS","name":"Map","data":{"type":"slave","tcp_bind":"127.0.0.1","tcp_port":)J" +
                    std::to_string(vt::FreePort()) + R"J(,"points":[{"name":"P","direction":0,"type":2}]}})J")
                       .c_str(),
                   0, nullptr);
    json_t* reply = nullptr;
    ASSERT_EQ(VirtualManager_Command("create", params, &reply, clock.Monotonic()), 0);
    json_decref(reply);
    json_decref(params);
    VirtualDevice* device = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByName("Map", &device), 0);
    std::string id = device->id.string;
    auto* slave = (ModbusSlaveDevice*)device->modelObject;
    for (int i = 0; i < 2000 && slave->daemon.pid <= 0; i++)
        ModbusDaemon_Work(&slave->daemon, 0);
    pid_t pid = slave->daemon.pid;
    ASSERT_GT(pid, 0);

    // Stop: the slave's process goes with its device's destroy hook, the model leaves, the file stays.
    ASSERT_EQ(App_Stop(app), 0);
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_EQ(g_ModbusMasterRegistry, nullptr);
    EXPECT_EQ(CountModels("MBS"), 0);
    EXPECT_EQ(VirtualManager_GetDeviceByID(id.c_str(), nullptr), 1);
    EXPECT_TRUE(std::filesystem::exists("virtual/" + id + ".MBS"));

    // Start again: one model, and the device comes back through its create hook a second later.
    ASSERT_EQ(App_Start(app), 0);
    EXPECT_EQ(CountModels("MBS"), 1);
    Load();
    ASSERT_EQ(VirtualManager_GetDeviceByID(id.c_str(), &device), 0);
    ASSERT_NE(device->modelObject, nullptr);
    EXPECT_EQ(*(uint32_t*)device->modelObject, MODBUS_RECORD_SLAVE);
}

// A path written while the application runs reaches the buses set up after it.
TEST_F(ModbusApp, NewDaemonPathReachesBusesSetUpAfterwards)
{
    ASSERT_EQ(ModbusVAPP_Initialize(), 0);
    App* app = g_ModbusVAPP->app;
    ASSERT_EQ(App_Start(app), 0);
    const std::string other = dir / "OtherModbusDaemon";
    json_t* config = json_pack("{s:s}", "daemon_path", other.c_str());
    ASSERT_EQ(App_SetConfig(app, config), 0);
    json_decref(config);
    auto create = [&](const std::string& name, const std::string& data) -> void* {
        json_t* params =
            json_loads((R"J({"model":"MBS","name":")J" + name + R"J(","data":)J" + data + "}").c_str(), 0, nullptr);
        json_t* reply = nullptr;
        EXPECT_EQ(VirtualManager_Command("create", params, &reply, clock.Monotonic()), 0) << data;
        json_decref(reply);
        json_decref(params);
        VirtualDevice* device = nullptr;
        return VirtualManager_GetDeviceByName(name.c_str(), &device) == 0 ? device->modelObject : nullptr;
    };
    auto* master = (ModbusMasterDevice*)create("M", R"J({"type":"master","tcp_host":"127.0.0.1","tcp_port":1604})J");
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->master->daemon.executablePath, other);
    auto* slave = (ModbusSlaveDevice*)create("S", R"J({"type":"slave","tcp_bind":"127.0.0.1","tcp_port":1605})J");
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(slave->daemon.executablePath, other);
}

}  // namespace
