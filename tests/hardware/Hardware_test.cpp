// The board node on both ends of one line: a master and a slave (the role the
// board's side runs) over a socket pair, each with its own board memory in
// RAM, time from the fake clock. Settings and peripheral records sync both
// ways by save time, values flow and are echoed, hostile records are refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cstring>

#include "Libs/ComValue.h"
#include "com/vOduLink.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"
#include "hardware/Hardware.h"
#include "support/FdCarrier.h"
#include "support/MemoryMedium.h"
#include "support/Support.h"

namespace {

using vt::FdRead;
using vt::FdWrite;

struct End {
    vt::BoardMemory memory;
    int fd = -1;
    vOduLink link{};
    Hardware* node = nullptr;
    int Start(uint32_t role)
    {
        EXPECT_EQ(memory.Mount(), 0);
        vOduLink_Initialize(&link, &fd, nullptr, FdRead, FdWrite, nullptr);
        return Hardware_InitializePtr(role, &link, &memory.fs, &node);
    }
    void Stop()
    {
        Hardware_DisposePtr(&node);
        vOduLink_Dispose(&link);
    }
    void Work(uint64_t now)
    {
        vOduLink_Work(&link, now);
        if (node)
            Hardware_Work(node, now);
    }
};

struct Line : ::testing::Test {
    vt::FakeClock clock;
    End master, slave;
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        master.fd = fds[0];
        slave.fd = fds[1];
    }
    void TearDown() override
    {
        master.Stop();
        slave.Stop();
        close(master.fd);
        close(slave.fd);
    }
    // Both ends in turn, ms of fake time in 5-ms steps.
    void Run(uint64_t ms)
    {
        for (uint64_t t = 0; t < ms; t += 5) {
            clock.Advance(5);
            master.Work(clock.Monotonic());
            slave.Work(clock.Monotonic());
        }
    }
    bool RunUntil(const std::function<bool()>& done, uint64_t ms = 60000)
    {
        for (uint64_t t = 0; t < ms && !done(); t += 5)
            Run(5);
        return done();
    }
};

// The board's side holds a newer record of 12 peripherals, each named.
void BoardWith12(End& slave, vt::FakeClock& clock)
{
    Hardware* h = slave.node;
    for (uint16_t id = 0; id < 12; ++id) {
        Peripheral* p = nullptr;
        ASSERT_GE(Peripheral_InitializePtr(h, id, &p), 0);
        p->record.type = id % 2 ? Peripheral_Type_DigitalInput : Peripheral_Type_DigitalOutput;
        p->record.direction = id % 2 ? 1 : 2;
        snprintf(p->record.name, sizeof p->record.name, "IO%u", id);
        ASSERT_EQ(Peripheral_SetupType(p, p->record.type, nullptr), 0);
        p->record.saveTime = clock.Wall();
        ASSERT_EQ(Peripheral_Save(p), 0);
    }
    clock.Advance(10);
    ASSERT_EQ(Hardware_ConfigurePeripherals(h), 0);  // a slave takes its count from the list and stamps it
    EXPECT_EQ(h->settings.peripherals, 12);
}

TEST_F(Line, FreshMasterTakesTheBoardsSettingsAndPeripherals)
{
    ASSERT_EQ(master.Start(HARDWARE_ROLE_MASTER), 0);
    char release[18];
    EXPECT_STREQ(Hardware_Settings_Release(&master.node->settings, release), "develop");
    EXPECT_EQ(master.node->settings.peripherals, 0);
    ASSERT_EQ(slave.Start(2), 0);
    BoardWith12(slave, clock);
    ASSERT_TRUE(RunUntil([&] { return master.node->synced; }));
    EXPECT_EQ(master.node->settings.peripherals, 12);
    EXPECT_EQ(master.node->settings.saveTime, slave.node->settings.saveTime);
    ASSERT_EQ(master.node->peripherals.count, 12u);
    int h = HWFS_Open(&master.memory.fs, "/PIO/11.pio", "r");
    EXPECT_GE(h, 0);
    HWFS_Close(&master.memory.fs, h);

    // One exchange at a time, until every record is the board's.
    int most = 0;
    auto allSynced = [&] {
        int inFlight = 0, done = 0;
        for (LinkedListNode* n = master.node->peripherals.head; n; n = n->next) {
            auto* p = static_cast<Peripheral*>(n->item);
            inFlight += p->syncState == 1;
            done += p->syncState == 2;
        }
        most = std::max(most, inFlight);
        return done == 12;
    };
    ASSERT_TRUE(RunUntil(allSynced));
    EXPECT_EQ(most, 1);
    Peripheral* p5 = Hardware_SearchPeripheralByName(master.node, "IO5");
    ASSERT_NE(p5, nullptr);
    EXPECT_EQ(p5->record.type, Peripheral_Type_DigitalInput);
    EXPECT_NE(p5->typeObject, nullptr);
    EXPECT_EQ(Hardware_SearchPeripheral(master.node, Peripheral_Type_DigitalOutput, 0, 2)->record.name,
              std::string("IO0"));

    // A restart of the master keeps everything.
    master.Stop();
    ASSERT_EQ(master.Start(HARDWARE_ROLE_MASTER), 0);
    EXPECT_EQ(master.node->settings.peripherals, 12);
    ASSERT_NE(Hardware_SearchPeripheralByName(master.node, "IO5"), nullptr);
}

// A silent board: the master asks "Device" a second after start and then
// every 6 s (the 5-s answer time and a second more), and syncs once it answers.
TEST_F(Line, ASilentBoardIsAskedEverySixSeconds)
{
    ASSERT_EQ(master.Start(HARDWARE_ROLE_MASTER), 0);
    const uint64_t start = clock.Monotonic();
    std::vector<uint64_t> asked;
    std::vector<uint8_t> bytes;
    for (uint64_t t = 0; t < 20000; t += 5) {
        clock.Advance(5);
        master.Work(clock.Monotonic());
        uint8_t chunk[512];
        for (ssize_t n; (n = read(slave.fd, chunk, sizeof chunk)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        // Whole frames: kind, length, header check, then body and body check when there is a body.
        while (bytes.size() >= 5) {
            size_t len = size_t(bytes[1]) << 8 | bytes[2];
            size_t whole = 5 + (len ? len + 2 : 0);
            if (bytes.size() < whole)
                break;
            std::string body(bytes.begin() + 5, bytes.begin() + 5 + len);
            if (bytes[0] == 0xFF && body.find("Device") != std::string::npos)
                asked.push_back(clock.Monotonic() - start);
            bytes.erase(bytes.begin(), bytes.begin() + whole);
        }
    }
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_NEAR(double(asked[0]), 1000.0, 50.0) << "a few passes of transport and link after the first attempt";
    for (size_t i = 1; i < asked.size(); ++i)
        EXPECT_NEAR(double(asked[i] - asked[i - 1]), 6000.0, 10.0) << i;
    EXPECT_FALSE(master.node->synced);
    ASSERT_EQ(slave.Start(2), 0);
    EXPECT_TRUE(RunUntil([&] { return master.node->synced; }, 10000));
}

TEST_F(Line, NewerMasterSettingsWinAndReachTheBoard)
{
    ASSERT_EQ(slave.Start(2), 0);
    ASSERT_EQ(master.Start(HARDWARE_ROLE_MASTER), 0);
    clock.Advance(1000);
    master.node->settings.fwTarget = 7;
    ASSERT_EQ(Hardware_Save(master.node, "test", 1), 0);
    ASSERT_TRUE(RunUntil([&] { return master.node->synced && slave.node->synced; }));
    EXPECT_EQ(slave.node->settings.fwTarget, 7u);
    EXPECT_EQ(slave.node->update.fwTarget, 7u);
    EXPECT_EQ(slave.node->settings.saveTime, master.node->settings.saveTime);
    Hardware_Settings saved{};
    ASSERT_EQ(Hardware_LoadSettings(&slave.memory.fs, &saved), 0);
    EXPECT_EQ(saved.fwTarget, 7u);
}

TEST_F(Line, ValuesFlowAndInputsAreEchoed)
{
    ASSERT_EQ(master.Start(HARDWARE_ROLE_MASTER), 0);
    ASSERT_EQ(slave.Start(2), 0);
    BoardWith12(slave, clock);
    ASSERT_TRUE(RunUntil([&] { return master.node->synced && master.node->peripherals.count == 12; }));
    Peripheral* input = Hardware_GetPeripheral(slave.node, 1);  // a digital input
    ComValue on{};
    ComValue_Parse("BOOL(true)", &on);
    ASSERT_EQ(Peripheral_SetValue(input, &on), 0);
    ASSERT_TRUE(RunUntil([&] {
        ComValue got{};
        return Peripheral_GetValue(Hardware_GetPeripheral(master.node, 1), ComValue_Type_BOOL, &got, 0) == 0;
    }));
    Peripheral* mine = Hardware_GetPeripheral(master.node, 1);
    EXPECT_EQ(ComValue_Compare(&mine->current, &on), 0) << "the master echoes an input";
    ASSERT_TRUE(RunUntil([&] { return ComValue_Compare(&input->received, &on) == 0; }));
    EXPECT_EQ(Peripheral_SetValue(mine, &on), 1);

    // An output set on the master reaches the board as a received value only.
    Peripheral* out = Hardware_GetPeripheral(master.node, 0);
    ASSERT_EQ(Peripheral_SetValue(out, &on), 0);
    ASSERT_TRUE(RunUntil([&] { return ComValue_Compare(&Hardware_GetPeripheral(slave.node, 0)->received, &on) == 0; }));
    ComValue_Clear(&on);
}

// The same line with the virtual-device manager running: the master's "IO" device.
struct WithManager : Line {
    vt::TempDir dir;
    void SetUp() override
    {
        Line::SetUp();
        StateMachineWorker_Initialize();
        ASSERT_EQ(Scheduler_Initialize(), 0);
        VirtualManager_Initialize();
    }
    void TearDown() override
    {
        Line::TearDown();
        VirtualManager_Dispose();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
    }
    int Points()
    {
        VirtualDevice* io = master.node ? master.node->virtualDevice : nullptr;
        return io ? int(io->points.count) : -1;
    }
};

TEST_F(WithManager, PointsComeWithConfiguredRecordsOnly)
{
    ASSERT_EQ(master.Start(HARDWARE_ROLE_MASTER), 0);
    ASSERT_NE(master.node->virtualDevice, nullptr);
    ASSERT_NE(VirtualManager_GetModel("IO"), nullptr);
    ASSERT_EQ(slave.Start(2), 0);
    BoardWith12(slave, clock);
    ASSERT_TRUE(RunUntil([&] { return master.node->synced && master.node->peripherals.count == 12; }));
    EXPECT_EQ(Points(), 0) << "no point from an empty record";
    ASSERT_TRUE(RunUntil([&] { return Points() == 12; }));
    VirtualPoint* point = nullptr;
    ASSERT_EQ(VirtualDevice_GetPoint(master.node->virtualDevice, "IO3", &point), 0);
    EXPECT_EQ(point->value.type, ComValue_Type_BOOL);
    EXPECT_EQ(point->direction, 1);

    // A front-end write to an unowned output reaches the board; an owned one is left alone.
    Peripheral* out = Hardware_GetPeripheral(master.node, 0);
    ComValue on{};
    ComValue_Parse("BOOL(true)", &on);
    ASSERT_EQ(VirtualPoint_ReceivedValue(out->point, &on), 0);
    ASSERT_TRUE(RunUntil([&] { return ComValue_Compare(&Hardware_GetPeripheral(slave.node, 0)->received, &on) == 0; }));
    int owner = 0;
    ASSERT_EQ(Peripheral_TakeOwnership(out, nullptr, &owner), 0);
    ComValue off{};
    ComValue_Parse("BOOL(false)", &off);
    VirtualPoint_ReceivedValue(out->point, &off);
    Run(100);
    EXPECT_EQ(ComValue_Compare(&out->current, &on), 0);
    ComValue_Clear(&on);
    ComValue_Clear(&off);

    // Stop and start leave one point each; fewer peripherals leave fewer points.
    master.Stop();
    ASSERT_EQ(master.Start(HARDWARE_ROLE_MASTER), 0);
    EXPECT_TRUE(RunUntil([&] { return Points() == 12; }));
    Run(8000);
    EXPECT_EQ(Points(), 12);
    master.node->settings.peripherals = 5;
    ASSERT_EQ(Hardware_ConfigurePeripherals(master.node), 0);
    EXPECT_EQ(Points(), 5);
    EXPECT_EQ(VirtualDevice_GetPoint(master.node->virtualDevice, "IO7", nullptr), 1);
}

// Messages straight into a node, as the transport hands them over.
struct Direct : ::testing::Test {
    vt::FakeClock clock;
    vt::BoardMemory memory;
    Hardware* node = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(memory.Mount(), 0);
        ASSERT_EQ(Hardware_InitializePtr(HARDWARE_ROLE_MASTER, nullptr, &memory.fs, &node), 0);
    }
    void TearDown() override { Hardware_DisposePtr(&node); }
    int Deliver(const char* method, const std::vector<uint8_t>& body)
    {
        ComMessage* m = nullptr;
        EXPECT_EQ(ComMessage_InitializePtr(ComMessage_Type_UnAck, -1, &m), 0);
        if (method)
            ComMessage_SetMethodString(m, method);
        Buffer_AddBuffer(&m->buffer, body.data(), uint32_t(body.size()));
        int r = Hardware_MessageReceived(node, m, clock.Monotonic());
        ComMessage_DisposePtr(&m);
        return r;
    }
};

TEST_F(Direct, HostileInputIsRefused)
{
    // A count above what the board memory holds does not parse.
    std::vector<uint8_t> device = {4, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 124, 0, 0, 0, 0};
    device.resize(32, 0);
    Deliver("Device", device);
    EXPECT_EQ(node->settings.peripherals, 0);
    EXPECT_EQ(node->peripherals.count, 0u);
    // An older record with another count: the count is taken in memory only.
    device[1] = 0;
    device[10] = 2;
    Deliver("Device", device);
    EXPECT_EQ(node->settings.peripherals, 2);
    EXPECT_EQ(node->peripherals.count, 0u);
    // A newer record the board memory holds is taken over and applied.
    device[1] = 0x7F;
    device[10] = 3;
    Deliver("Device", device);
    EXPECT_EQ(node->settings.peripherals, 3);
    ASSERT_EQ(node->peripherals.count, 3u);
    // A peripheral record of type 11 or 255 never reaches the type tables.
    for (uint8_t type : {11, 255}) {
        std::vector<uint8_t> pio = {0, 1, 2, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, type, 0, 1, 0, 'x', 0, 1, 2, 3};
        Deliver("Peripheral", pio);
        EXPECT_EQ(Hardware_GetPeripheral(node, 1)->record.type, 0) << int(type);
    }
    // Value updates for unknown ids and cut bodies.
    EXPECT_EQ(Deliver(nullptr, {0, 40, 9, 1}), 0);
    EXPECT_EQ(Deliver(nullptr, {0}), 0);
}

// A board's firmware record is printed once it parses whole; a model name
// over 32 characters, another record version or a cut record prints no
// firmware line, only the reason where there is one.
TEST_F(Direct, FirmwareRecordIsPrintedOnlyWhenItParses)
{
    auto record = [](uint8_t version, const std::string& name, bool whole = true) {
        std::vector<uint8_t> b = {version, 2, 3};
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
        for (uint8_t x : {1, 0, 0, 0, 0, 12})  // hardware 1, not beta, firmware 12
            b.push_back(x);
        if (!whole)
            b.resize(b.size() - 2);
        return b;
    };
    const std::string longest(32, 'A');
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        std::string printed;  // "" for no line
        bool firmwareLine;
    } cases[] = {
        {"plain", record(1, "IO4"), "Firmware: 2, 3, IO4, 1, 0, 12", true},
        {"32 characters", record(1, longest), "Firmware: 2, 3, " + longest + ", 1, 0, 12", true},
        {"33 characters", record(1, longest + "B"), "Model name is too long! > " + longest, false},
        {"name without its end", {1, 2, 3, 'I', 'O'}, "", false},
        {"cut version number", record(1, "IO4", false), "", false},
        {"version 2", record(2, "IO4"), "Unknown message version! > 2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        {
            vt::CaptureStdout out;
            EXPECT_EQ(Deliver("Firmware", c.body), 0);
            text = out.Take();
        }
        if (!c.printed.empty())
            EXPECT_NE(text.find(c.printed), std::string::npos) << text;
        EXPECT_EQ(text.find("Firmware: ") != std::string::npos, c.firmwareLine) << text;
        if (c.printed.empty())
            EXPECT_EQ(text, "");
    }
}

}  // namespace
