// The Hardware application over a real pty pair (socat): its master node on
// "hardware.dat" in a temporary folder against a board-side node on the far
// end; start, stop and start again with answers arriving late; "Discover";
// the hourly clock reconciliation with the fake clock.
#include <gtest/gtest.h>

#include <jansson.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Libs/File.h"
#include "com/vOduLink.h"
#include "Libs/ComID.h"
#include "com/vOduDevice.h"
#include "com/vOduTransport.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "core/VornCore.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "hardware/HardwareClock.h"
#include "hardware/HardwareVAPP.h"
#include "net/NTPClient.h"
#include "support/FdCarrier.h"
#include "support/MemoryMedium.h"
#include "support/PtyPair.h"
#include "support/Support.h"

namespace {

using vt::FdRead;
using vt::FdWrite;

struct App : ::testing::Test {
    vt::TempDir dir;
    vt::FakeClock clock{HardwareClock_BuildFloorMS() + 86400000ull};  // no time before the build is believed
    vt::PtyPair pty;
    std::string port;  // the pty's /dev name
    // The board's side: a node in the board's role over ttyB.
    vt::BoardMemory board;
    int fd = -1;
    vOduLink link{};
    Hardware* boardNode = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        StateMachineWorker_Initialize();
        ASSERT_EQ(Scheduler_Initialize(), 0);
        ASSERT_EQ(Apps_InitializeGlobal(), 0);
        VirtualManager_Initialize();
        fd = pty.OpenB();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(board.Mount(), 0);
        vOduLink_Initialize(&link, &fd, nullptr, FdRead, FdWrite, nullptr);
        ASSERT_EQ(Hardware_InitializePtr(2, &link, &board.fs, &boardNode), 0);
        // The board holds an RTC and two inputs.
        const char* names[] = {"INT/RTC", "DI0", "DI1"};
        for (uint16_t id = 0; id < 3; ++id) {
            Peripheral* p = nullptr;
            ASSERT_GE(Peripheral_InitializePtr(boardNode, id, &p), 0);
            p->record.type = id == 0 ? Peripheral_Type_RTC : Peripheral_Type_DigitalInput;
            p->record.direction = 1;
            snprintf(p->record.name, sizeof p->record.name, "%s", names[id]);
            Peripheral_SetupType(p, p->record.type, nullptr);
            p->record.saveTime = clock.Wall();
            ASSERT_EQ(Peripheral_Save(p), 0);
        }
        clock.Advance(10);
        ASSERT_EQ(Hardware_ConfigurePeripherals(boardNode), 0);
        ASSERT_EQ(HardwareVAPP_Initialize(), 0);
        EXPECT_EQ(HardwareVAPP_Initialize(), 1) << "never twice";
        char* line = realpath(pty.a().c_str(), nullptr);  // the app takes lines under /dev only
        ASSERT_NE(line, nullptr);
        port = line;
        free(line);
        json_t* settings = json_pack("{s:s}", "port", port.c_str());
        ASSERT_EQ(App_UpdateConfig(g_HardwareVAPP->app, settings), 0);
        json_decref(settings);
    }
    void TearDown() override
    {
        HardwareVAPP_Dispose();
        Hardware_DisposePtr(&boardNode);
        vOduLink_Dispose(&link);
        VirtualManager_Dispose();
        Apps_DisposeGlobal();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
    }
    // The master's task and the board's side, in 5-ms steps of fake time.
    bool RunUntil(const std::function<bool()>& done, uint64_t ms = 60000)
    {
        for (uint64_t t = 0; t < ms && !done(); t += 5) {
            clock.Advance(5);
            uint64_t now = clock.Monotonic();
            if (g_HardwareVAPP->master)
                HardwareMaster_Work(g_HardwareVAPP->master->task, now);
            vOduLink_Work(&link, now);
            Hardware_Work(boardNode, now);
            usleep(200);  // the pty moves the bytes
        }
        return done();
    }
    bool Synced()
    {
        if (!g_Hardware || !g_Hardware->synced || g_Hardware->peripherals.count != 3)
            return false;
        for (LinkedListNode* n = g_Hardware->peripherals.head; n; n = n->next)
            if (static_cast<Peripheral*>(n->item)->syncState != 2)
                return false;
        return true;
    }
};

TEST_F(App, StartsOnAFreshMemoryFileSyncsAndRestartsKeepingIt)
{
    ASSERT_EQ(HardwareVAPP_Start(nullptr), 0);
    ASSERT_NE(g_Hardware, nullptr);
    ASSERT_NE(g_HardwareVAPP->master, nullptr);
    EXPECT_TRUE(File_Exist("hardware.dat"));
    ASSERT_TRUE(RunUntil([&] { return Synced(); }));
    ASSERT_NE(Hardware_SearchPeripheralByName(g_Hardware, "INT/RTC"), nullptr);

    // A network-time query still out at stop answers into nothing.
    NTPClient client{};
    g_NTPClient = &client;
    client.user = g_HardwareVAPP->master;
    client.callback = HardwareMaster_NTP_Callback;
    ASSERT_EQ(HardwareVAPP_Stop(nullptr), 0);
    g_NTPClient = nullptr;
    EXPECT_EQ(client.callback, nullptr);
    EXPECT_EQ(client.user, nullptr);
    EXPECT_EQ(g_Hardware, nullptr);
    EXPECT_EQ(g_HardwareVAPP->master, nullptr);
    ASSERT_EQ(HardwareVAPP_Start(nullptr), 0);
    ASSERT_NE(g_Hardware, nullptr);
    EXPECT_EQ(g_Hardware->settings.peripherals, 3) << "kept in hardware.dat";
    ASSERT_NE(Hardware_SearchPeripheralByName(g_Hardware, "DI1"), nullptr);
    EXPECT_TRUE(RunUntil([&] { return Synced(); }));
    EXPECT_EQ(g_Hardware->virtualDevice ? int(g_Hardware->virtualDevice->points.count) : -1, 3);
}

// Stops while the board still owes answers: its late answers to the first
// start's requests reach the second start's node, which syncs all the same.
TEST_F(App, LateAnswersAfterAStopAndAStartFindTheNewNode)
{
    auto masterOnly = [&](uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 5) {
            clock.Advance(5);
            if (g_HardwareVAPP->master)
                HardwareMaster_Work(g_HardwareVAPP->master->task, clock.Monotonic());
            usleep(200);
        }
    };
    ASSERT_EQ(HardwareVAPP_Start(g_HardwareVAPP), 0);
    masterOnly(1500);  // the "Device" request is out, the board has not looked yet
    ASSERT_EQ(HardwareVAPP_Stop(g_HardwareVAPP), 0);
    ASSERT_EQ(HardwareVAPP_Start(g_HardwareVAPP), 0);
    ASSERT_TRUE(RunUntil([&] { return g_Hardware->synced != 0; }));
    // Again in the middle of the record exchanges.
    ASSERT_TRUE(RunUntil([&] {
        for (LinkedListNode* n = g_Hardware->peripherals.head; n; n = n->next)
            if (static_cast<Peripheral*>(n->item)->syncState == 1)
                return true;
        return false;
    }));
    ASSERT_EQ(HardwareVAPP_Stop(g_HardwareVAPP), 0);
    for (int i = 0; i < 200; ++i) {  // the board answers into a closed line
        clock.Advance(5);
        vOduLink_Work(&link, clock.Monotonic());
        Hardware_Work(boardNode, clock.Monotonic());
        usleep(200);
    }
    ASSERT_EQ(HardwareVAPP_Start(g_HardwareVAPP), 0);
    EXPECT_TRUE(RunUntil([&] { return Synced(); }));
    EXPECT_EQ(g_Hardware->virtualDevice ? int(g_Hardware->virtualDevice->points.count) : -1, 3);
    ASSERT_EQ(HardwareVAPP_Stop(g_HardwareVAPP), 0);
}

// A line that stays closed leaves the board task idle between its timers:
// the connect attempts still come every 6 s to the step, and the one after
// the line opens finds it and the node syncs.
TEST_F(App, ALineThatOpensLateIsTriedOnTimeAndSyncs)
{
    static int (*open)(void*);
    static bool closed;
    static std::vector<uint64_t> attempts;
    static vt::FakeClock* fake;
    fake = &clock;
    attempts.clear();
    closed = true;
    ASSERT_EQ(HardwareVAPP_Start(g_HardwareVAPP), 0);
    vOduLink& line = g_HardwareVAPP->link;
    open = line.connect;
    line.connect = [](void* handle) {
        attempts.push_back(fake->Monotonic());
        return closed ? -1 : open(handle);
    };
    RunUntil([] { return attempts.size() == 4; });
    EXPECT_FALSE(g_Hardware->synced);
    closed = false;
    ASSERT_TRUE(RunUntil([&] { return line.connected != 0; }, 6100));
    ASSERT_EQ(attempts.size(), 5u);
    for (size_t i = 1; i < attempts.size(); ++i)
        EXPECT_LE(attempts[i] - attempts[i - 1], vOduLink_RX_TIMEOUT_MS + 5) << i;
    EXPECT_TRUE(RunUntil([&] { return Synced(); }, 20000));
}

TEST_F(App, SettingsNameTheLineAndTheMemoryFileElseTheDefaults)
{
    struct Case {
        const char* json;
        const char* port;
        const char* file;
    } cases[] = {
        {"{}", "/dev/ttyUSB4", "hardware.dat"},
        {R"({"port": "/dev/ttyS1", "memory_file": "board-2.dat"})", "/dev/ttyS1", "board-2.dat"},
        {R"({"port": "/etc/passwd", "memory_file": "../hardware.dat"})", "/dev/ttyUSB4", "hardware.dat"},
        {R"({"port": "/dev/../etc/x", "memory_file": "/tmp/x.dat"})", "/dev/ttyUSB4", "hardware.dat"},
        {R"({"port": 4, "memory_file": ".hidden"})", "/dev/ttyUSB4", "hardware.dat"},
    };
    for (const Case& c : cases) {
        json_t* in = json_loads(c.json, 0, nullptr);
        ASSERT_NE(in, nullptr);
        json_t* kept = HardwareVAPP_Configure(g_HardwareVAPP, in);
        EXPECT_STREQ(json_string_value(json_object_get(kept, "port")), c.port) << c.json;
        EXPECT_STREQ(json_string_value(json_object_get(kept, "memory_file")), c.file) << c.json;
        json_decref(kept);
        json_decref(in);
    }
    // Saved in the app's settings file, taken by the next start.
    json_t* settings = json_pack("{s:s}", "memory_file", "board.dat");
    ASSERT_EQ(App_UpdateConfig(g_HardwareVAPP->app, settings), 0);
    json_decref(settings);
    ASSERT_EQ(HardwareVAPP_Start(g_HardwareVAPP), 0);
    EXPECT_STREQ(g_HardwareVAPP->port, port.c_str());
    EXPECT_TRUE(File_Exist("board.dat"));
    EXPECT_FALSE(File_Exist("hardware.dat"));
    std::string text = vt::ReadFile("apps/0efaeefa-135f-487b-aea1-4067078e4d5f/config.json");
    EXPECT_NE(text.find("\"board.dat\""), std::string::npos) << text;
}

TEST_F(App, ClockReconciliation)
{
    ASSERT_EQ(HardwareVAPP_Start(nullptr), 0);
    HardwareMaster* master = g_HardwareVAPP->master;
    // Without the RTC peripheral the job is skipped.
    auto said = [](const std::function<void()>& f) {
        vt::CaptureStdout out;
        f();
        return out.Take();
    };
    EXPECT_NE(said([&] {
                  HardwareMaster_NTP_Callback(nullptr, 0, 0, master, clock.Wall());
              }).find("INT/RTC Peripheral not found!"),
              std::string::npos);
    ASSERT_TRUE(RunUntil([&] { return Synced(); }));
    Peripheral* rtc = Hardware_SearchPeripheralByName(g_Hardware, "INT/RTC");
    ASSERT_NE(rtc, nullptr);
    auto boardSays = [&](uint64_t ms) {
        rtc->received.type = ComValue_Type_UI64;
        rtc->received.value.u64 = ms;
    };
    const uint64_t sys = clock.Wall();
    // The query failed: the board 5 s ahead sets the system clock; 3 s does nothing.
    boardSays(sys + 5000);
    HardwareMaster_NTP_Callback(nullptr, 0, 1, master, 0);
    EXPECT_EQ(clock.Wall(), sys + 5000);
    clock.SetWall(sys);
    boardSays(sys + 3000);
    HardwareMaster_NTP_Callback(nullptr, 0, 1, master, 0);
    EXPECT_EQ(clock.Wall(), sys);
    // Network time answered: it wins for both; the board is sent network time.
    boardSays(sys - 600000);
    HardwareMaster_NTP_Callback(nullptr, 0, 0, master, sys + 10000);
    EXPECT_EQ(clock.Wall(), sys + 10000);
    EXPECT_EQ(rtc->current.type, ComValue_Type_UI64);
    EXPECT_EQ(rtc->current.value.u64, sys + 10000);
    // An RTC held by a logic block is left alone.
    int block = 0;
    ASSERT_EQ(Peripheral_TakeOwnership(rtc, nullptr, &block), 0);
    EXPECT_NE(said([&] {
                  HardwareMaster_NTP_Callback(nullptr, 0, 0, master, sys + 900000);
              }).find("Failed to take ownership of RTC!"),
              std::string::npos);
    EXPECT_EQ(rtc->current.value.u64, sys + 10000);
}

}  // namespace

namespace {

TEST_F(App, DiscoverAnswersVersionOneWithTheIdentifierNameAndArea)
{
    vOduTransport cloud{};
    vOduTransport_Initialize(&cloud);
    ComValue id{};
    ComValue_Parse("UI8(9)", &id);
    ASSERT_EQ(vOduTransport_CreateDevice(&cloud, &id, nullptr, &g_HardwareVAPP_CloudDevice), 0);
    json_t* config = json_pack("{s:s, s:s}", "name", "Boiler room", "area", "North");
    ASSERT_EQ(VornCore_WriteConfig(config), 0);
    json_decref(config);
    ASSERT_EQ(HardwareVAPP_Start(nullptr), 0);
    HardwareMaster* master = g_HardwareVAPP->master;
    ASSERT_NE(master->session, nullptr);
    auto discover = [&](uint8_t version) {
        ComMessage* m = nullptr;
        EXPECT_EQ(ComMessage_InitializePtr(ComMessage_Type_Request, -1, &m), 0);
        ComMessage_SetMethodString(m, "Discover");
        Buffer_AddUInt8(&m->buffer, version);
        int r = HardwareMaster_MessageReceived(master, m, clock.Monotonic());
        ComMessage_DisposePtr(&m);
        return r;
    };
    EXPECT_EQ(discover(2), 1);
    EXPECT_EQ(cloud.queue.count, 0u) << "no answer to version 2";
    EXPECT_EQ(discover(1), 1);
    ASSERT_EQ(cloud.queue.count, 1u);
    auto* answer = static_cast<ComMessage*>(cloud.queue.head->item);
    std::string body(reinterpret_cast<char*>(answer->buffer.m_ReadPtr), answer->buffer.m_UnreadSize);
    uint8_t packed[COMID_PACKED_SIZE] = {};
    ComID_Pack(&g_VornCore.device_id, packed);
    EXPECT_EQ(body, std::string("\x01", 1) + std::string(reinterpret_cast<char*>(packed), sizeof packed) +
                        std::string("Boiler room\0North\0", 18));
    // Stop releases the session: the device lists no session of ours.
    ComValue function{}, channel{};
    ComValue_Parse("STRING(Hardware)", &function);
    ComValue_Parse("UI8(1)", &channel);
    vOduSession* ours = nullptr;
    EXPECT_EQ(vOduDevice_GetSession(g_HardwareVAPP_CloudDevice, HARDWAREMASTER_SESSION_UUID, &function, &channel,
                                    nullptr, &ours),
              0);
    ASSERT_EQ(HardwareVAPP_Stop(nullptr), 0);
    EXPECT_NE(vOduDevice_GetSession(g_HardwareVAPP_CloudDevice, HARDWAREMASTER_SESSION_UUID, &function, &channel,
                                    nullptr, &ours),
              0);
    ComValue_Clear(&function);
    ComValue_Clear(&channel);
    vOduTransport_Dispose(&cloud);
    g_HardwareVAPP_CloudDevice = nullptr;
}

}  // namespace
