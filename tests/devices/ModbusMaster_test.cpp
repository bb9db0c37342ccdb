#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/ModbusMaster.h"
#include "devices/ModbusSlaveDevice.h"
#include "devices/ModbusVAPP.h"
#include "support/Virtual.h"

namespace {

using vt::Text;
using vt::Val;

const std::string kStandin = std::string(VORN_SOURCE_DIR) + "/tests/support/modbus_standin.py";

// Adds the registry and the MBS model to the virtual world, and takes them down again in the
// opposite order.
struct Masters : vt::VirtualWorld {
    void SetUp() override
    {
        vt::VirtualWorld::SetUp();
        ASSERT_EQ(ModbusMasterRegistry_InitializeGlobal(kStandin.c_str()), 0);
        MBS_Register();
    }
    void TearDown() override
    {
        // The records hold masters that belong to the registry, so they are destroyed before it is
        // disposed of. Devices of other models are left to VirtualWorld.
        for (LinkedListNode* n = LinkedList_GetFirstNode(&g_VirtualManager->devices); n; n = n->next) {
            auto* d = (VirtualDevice*)n->item;
            if (strcmp(d->model->key, "MBS") == 0)
                MBS_Destroy(nullptr, d->id.string);
        }
        ModbusMasterRegistry_DisposeGlobal();
        vt::VirtualWorld::TearDown();
    }
    // An "MBS" device made as the front end's "create" makes it: the create result.
    int Create(const std::string& name, const std::string& data)
    {
        // Name and data are spliced in unescaped: data has to be a complete JSON value, and a
        // quote in either would break the document.
        json_t* doc =
            json_loads((R"J({"model":"MBS","name":")J" + name + R"J(","data":)J" + data + "}").c_str(), 0, nullptr);
        EXPECT_NE(doc, nullptr) << data;
        json_t* reply = nullptr;
        int code = VirtualManager_Command("create", doc, &reply, clock.Monotonic());
        // The reply may still be null here, which json_decref accepts.
        json_decref(reply);
        json_decref(doc);
        return code;
    }
    template <class T>
    T* Record(const std::string& name)
    {
        // Null for an unknown name. The cast below is not checked, so T has to be the record type
        // that the device's "type" calls for.
        VirtualDevice* d = nullptr;
        VirtualManager_GetDeviceByName(name.c_str(), &d);
        return d ? (T*)d->modelObject : nullptr;
    }
};

std::vector<uint8_t> Payload(std::initializer_list<int> bytes)
{
    // Each int is cut to its low byte, which lets the tests write plain numbers.
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_F(Masters, ValuesWaitForEveryRegisterAndFramesAreChecked)
{
    ASSERT_EQ(Create("A", R"J({"type":"master","tcp_host":"127.0.0.1","tcp_port":1600,"points":[
        {"name":"Count","direction":1,"type":3,"combine":"uint32_be","registers":[{"address":10},{"address":11}]}]})J"),
              0);
    auto* r = Record<ModbusMasterDevice>("A");
    ASSERT_NE(r, nullptr);
    VirtualPoint* count = r->points[0].point;
    // Wraps the bytes in a head whose length is always the true payload size, so only the contents
    // of the payload can be wrong.
    auto value = [&](std::initializer_list<int> bytes) {
        auto p = Payload(bytes);
        uint8_t head[3] = {ModbusProtocol_VALUE};
        uint16_t length = (uint16_t)p.size();
        memcpy(head + 1, &length, 2);
        ModbusMaster_OnMessage(head, p.data(), r->master);
    };
    // The payload is slave, function, address, count and words, the 16-bit fields low byte first.
    value({1, 3, 10, 0, 1, 0, 0x01, 0x00});  // register 10 = 1
    // Register 11 has not come yet, so the point keeps its first value instead of showing half a
    // number.
    EXPECT_EQ(Text(count->value), "UI32(0)");
    value({1, 3, 11, 0, 1, 0, 0x02, 0x00});  // register 11 = 2
    // The first register is the high word: 1 * 65536 + 2. From here on both words are known, and
    // each new one changes the value at once.
    EXPECT_EQ(Text(count->value), "UI32(65538)");
    value({1, 3, 10, 0, 1, 0, 0x00, 0x00});
    EXPECT_EQ(Text(count->value), "UI32(2)");
    value({1, 3, 10, 0, 5, 0, 0x07, 0x00});  // says 5 words, holds 1: only that one is read
    // 7 * 65536 + 2, with the 2 still kept from register 11.
    EXPECT_EQ(Text(count->value), "UI32(458754)");
    value({1, 3});  // too short to read at all
    vt::CaptureStdout out;
    // Slave 9 belongs to no device on this master.
    value({9, 3, 10, 0, 1, 0, 0x01, 0x00});
    EXPECT_NE(out.Take().find("Value for unknown slave_id=9\n"), std::string::npos);

    // Set by hand so that the error has something to change.
    r->online = 1;
    // Bytes 4 to 7 hold the code, here 110, as a 32-bit number.
    uint8_t timeout[8] = {1, 3, 10, 0, 110, 0, 0, 0};
    ModbusMasterDevice_OnError(r, timeout, 8);
    EXPECT_EQ(r->online, 0);
    std::string log = out.Take();
    EXPECT_NE(log.find("ModbusMasterDevice: Error slave_id=1 fc=3 addr=10 code=110\n"), std::string::npos);
    // Going offline through an error prints the error alone; the "is now" line belongs to status
    // messages.
    EXPECT_EQ(log.find("is now"), std::string::npos);
    uint8_t online[2] = {1, 1};
    ModbusMasterDevice_OnStatus(r, online, 2);
    EXPECT_NE(out.Take().find("ModbusMasterDevice: slave_id=1 is now ONLINE\n"), std::string::npos);
}

// A slave that stopped answering, polled ten times a second for 70 s: the
// first error is printed, then one line with the count a minute, then its
// end. A point the slave refuses is that point's error: the slave stays online
// while its other points answer, and the point's run ends with its first value.
TEST_F(Masters, ErrorRunsAreSaidAtTheirStartAndEndAndCountedBetween)
{
    ASSERT_EQ(Create("E", R"J({"type":"master","tcp_host":"127.0.0.1","tcp_port":1603,"points":[
        {"name":"A","direction":1,"type":2,"modbus_address":10},
        {"name":"B","direction":1,"type":2,"modbus_address":150}]})J"),
              0);
    auto* r = Record<ModbusMasterDevice>("E");
    ASSERT_NE(r, nullptr);
    auto frame = [&](uint8_t type, std::vector<uint8_t> p) {
        uint8_t head[3] = {type};
        uint16_t length = (uint16_t)p.size();
        memcpy(head + 1, &length, 2);
        ModbusMaster_OnMessage(head, p.data(), r->master);
    };
    auto error = [&](uint8_t address, int32_t code) {
        // The address fills only the low byte, enough for 10 and 150; the code is copied over the
        // last four bytes.
        std::vector<uint8_t> p = {1, 3, address, 0, 0, 0, 0, 0};
        memcpy(&p[4], &code, 4);
        frame(ModbusProtocol_ERROR, p);
    };
    auto value = [&](uint8_t address) { frame(ModbusProtocol_VALUE, {1, 3, address, 0, 1, 0, 5, 0}); };
    // What the handlers print (taken before anything is checked: the checks print too).
    auto printed = [](const std::function<void()>& run) {
        // Capturing ends when the lambda returns, so failures reported by the checks reach the
        // real output.
        vt::CaptureStdout out;
        run();
        return out.Take();
    };
    std::string log = printed([&] {
        // No run of errors is open yet, so this prints nothing, which the total of two lines below
        // confirms.
        value(10);
        for (int i = 0; i < 700; i++) {
            error(10, 110);
            clock.Advance(100);
        }
    });
    // The newline in the text keeps this count apart from the minute line, which goes on after the
    // code.
    EXPECT_EQ(vt::Count(log, "ModbusMasterDevice: Error slave_id=1 fc=3 addr=10 code=110\n"), 1) << log;
    // Errors come every 100 ms from time 0. The one at 60 s is the 601st, which makes 600 after
    // the first, and the 99 behind it stay below the next minute.
    EXPECT_EQ(
        vt::Count(log, "ModbusMasterDevice: Error slave_id=1 fc=3 addr=10 code=110 (again 600 times in 60 s)\r\n"), 1)
        << log;
    EXPECT_EQ(vt::Count(log, "ModbusMasterDevice:"), 2) << log;
    EXPECT_EQ(r->online, 0);
    // The clock has moved on after the last error, so the answer comes 70 s after the first.
    log = printed([&] { value(10); });
    EXPECT_EQ(vt::Count(log, "ModbusMasterDevice: slave_id=1 answers again after errors (700 times in 70 s)\r\n"), 1)
        << log;
    // A code above the base is an exception the slave itself answered with, unlike 110 above. It
    // is printed as 112345680.
    const int32_t illegalAddress = ModbusProtocol_EXCEPTION_BASE + 2;
    log = printed([&] {
        for (int i = 0; i < 50; i++) {
            error(150, illegalAddress);
            // Point A answers in each round, which keeps the slave online but must not end the run
            // of point B.
            value(10);
            clock.Advance(100);
        }
        value(150);
    });
    EXPECT_EQ(vt::Count(log, "ModbusMasterDevice: Error slave_id=1 fc=3 addr=150 code=112345680\n"), 1) << log;
    EXPECT_EQ(
        vt::Count(log, "ModbusMasterDevice: slave_id=1 point 'B' answers again after errors (50 times in 5 s)\r\n"), 1)
        << log;
    EXPECT_EQ(vt::Count(log, "ModbusMasterDevice:"), 2) << log;
    EXPECT_EQ(r->online, 1);
}

TEST_F(Masters, RegistryLimitsAndRefusedTexts)
{
    // The %d is filled in by the lambda below; each device gets its own slave id on the same port.
    std::string rtu = R"J({"type":"master","port":"/dev/ttyQ0","slave_id":%d,"points":[{"name":"P","type":2}]})J";
    auto slave = [&](int id) {
        char data[256];
        snprintf(data, sizeof data, rtu.c_str(), id);
        return std::string(data);
    };
    vt::CaptureStdout out;
    for (int id = 1; id <= 32; id++)
        ASSERT_EQ(Create("S" + std::to_string(id), slave(id)), 0) << id;
    EXPECT_NE(out.Take().find("ModbusMasterRegistry: Reusing master for /dev/ttyQ0\n"), std::string::npos);
    // All 32 devices share the one master, so only one place in the registry is taken.
    EXPECT_EQ(g_ModbusMasterRegistry->count, 1);
    EXPECT_EQ(Create("S33", slave(33)), -5);
    EXPECT_NE(out.Take().find("ModbusMaster(/dev/ttyQ0): Max slaves reached\n"), std::string::npos);
    VirtualDevice* failed = nullptr;
    EXPECT_EQ(VirtualManager_GetDeviceByName("S33", &failed), 1);  // not kept, in memory or on disk
    for (auto& entry : std::filesystem::directory_iterator("virtual"))
        EXPECT_EQ(vt::ReadFile(entry.path()).find("\"S33\""), std::string::npos) << entry.path();

    // Together with /dev/ttyQ0 these make eight masters, the most the registry holds, and the next
    // bus is refused.
    for (int bus = 1; bus <= 7; bus++)
        ASSERT_EQ(Create("B" + std::to_string(bus),
                         R"J({"type":"master","tcp_host":"10.0.0.)J" + std::to_string(bus) + R"J("})J"),
                  0);
    EXPECT_EQ(Create("B8", R"J({"type":"master","tcp_host":"10.0.0.8"})J"), -5);
    EXPECT_NE(out.Take().find("ModbusMasterRegistry: Max masters reached\n"), std::string::npos);

    // Bad data, and a piece of the message that must name what is wrong with it.
    struct Row {
        const char* data;
        const char* key;
    } rows[] = {
        {R"J({"type":"master","port":"/dev/../etc/shadow"})J", "'port'"},
        {R"J({"type":"master","tcp_host":"--config=/tmp/x"})J", "'tcp_host'"},
        {R"J({"type":"master","tcp_host":"h","tcp_port":0})J", "'tcp_port'"},
        {R"J({"type":"master","port":"/dev/ttyQ1","parity":"X"})J", "'parity'"},
        {R"J({"type":"slave","tcp_bind":"any","tcp_port":1502})J", "'tcp_bind'"},
        {R"J({"type":"slave","tcp_bind":"0.0.0.0","tcp_port":1502,"nb_registers":70000})J", "'nb_registers'"},
        {R"J({"type":"gateway"})J", "unknown type 'gateway'"},
        {R"J({})J", "missing required 'type'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.data);
        // The registry is still full here, yet the message has to name the bad key. The name X can
        // be used for each row because a refused device is not kept.
        EXPECT_EQ(Create("X", row.data), -5);
        EXPECT_NE(out.Take().find(row.key), std::string::npos);
    }
}

// Writes taken from the points survive a process that is not ready yet; a
// holding register goes out with function 6, a coil with 5, an input register as it is.
TEST_F(Masters, WritesWaitForTheProcessAndMapFunctions)
{
    std::string sent = dir / "sent";
    // Set before the daemon is turned, since the child gets its environment when it is forked.
    setenv("MODBUS_STANDIN", "peer", 1);
    setenv("MODBUS_STANDIN_OUT", sent.c_str(), 1);
    unsetenv("MODBUS_STANDIN_SEND");
    ASSERT_EQ(Create("W", R"J({"type":"master","tcp_host":"127.0.0.1","tcp_port":)J" + std::to_string(vt::FreePort()) +
                              R"J(,"slave_id":7,"points":[
        {"name":"Coil","direction":0,"type":9,"modbus_function":1,"modbus_address":4},
        {"name":"Hold","direction":0,"type":2,"modbus_function":3,"modbus_address":258},
        {"name":"In","direction":0,"type":2,"modbus_function":4,"modbus_address":5}]})J"),
              0);
    auto* r = Record<ModbusMasterDevice>("W");
    ASSERT_NE(r, nullptr);
    // 513 is 0x0201 and the address 258 is 0x0102: their two bytes differ, so a wrong byte order
    // would be seen in the frames.
    ComValue t = Val("BOOL(True)"), h = Val("UI16(513)"), i = Val("UI16(9)");
    EXPECT_EQ(VirtualPoint_ReceivedValue(r->points[0].point, &t), 0);
    EXPECT_EQ(VirtualPoint_ReceivedValue(r->points[1].point, &h), 0);
    EXPECT_EQ(VirtualPoint_ReceivedValue(r->points[2].point, &i), 0);
    ModbusMasterDevice_Work(r, clock.Monotonic());  // not ready: nothing goes, nothing is taken
    Pass(100);                                      // the manager's push step passes
    ModbusDaemon& d = r->master->daemon;
    // Up to 2500 turns of 2 ms, about 5 s, for the process to start and the link to become ready.
    for (int n = 0; n < 2500 && d.state != ModbusDaemon_Ready; n++) {
        ModbusDaemon_Work(&d, 0);
        usleep(2000);
    }
    ASSERT_EQ(d.state, ModbusDaemon_Ready);
    ModbusMasterDevice_Work(r, clock.Monotonic());
    ModbusMasterDevice_Work(r, clock.Monotonic());  // nothing new: nothing sent twice
    for (int n = 0; n < 500 && vt::ReadFile(sent).size() < 3 * 18 * 2; n++)
        usleep(2000);
    std::string all;
    // The newlines depend on how the frames fell into reads, so they are dropped and only the
    // bytes are compared.
    for (char c : vt::ReadFile(sent))
        if (c != '\n')
            all += c;
    // Each frame is type 3 and length 8, then slave, function, address, count and one word. 513
    // goes out as 0102, low byte first.
    EXPECT_EQ(all, "030800"
                   "0705040001000100"  // WRITE slave 7, function 5, address 4, count 1, 1
                   "030800"
                   "0706020101000102"  // function 6, address 258, 513
                   "030800"
                   "0704050001000900");  // function 4 kept
}

// A commit from master to slave that cannot be saved tears down the slave
// record it built, by its own kind, before the master comes back.
TEST_F(Masters, RollbackDispatchesOnTheRecordsKind)
{
    ASSERT_EQ(
        Create(
            "R",
            R"J({"type":"master","tcp_host":"127.0.0.1","tcp_port":1601,"points":[{"name":"P","direction":1,"type":2}]})J"),
        0);
    VirtualDevice* d = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByName("R", &d), 0);
    std::string id = d->id.string;
    // Puts the pending data in place by hand; the commit below reads it as the device's new
    // configuration.
    vt::WriteFile("virtual/" + id + ".save",
                  R"J({"type":"slave","tcp_bind":"127.0.0.1","tcp_port":1602,"points":[{"name":"Q","type":2}]})J");
    std::string file = "virtual/" + id + ".MBS";
    // A directory under the name of the saved file makes saving fail, after the new slave record
    // has already been built.
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    EXPECT_EQ(VirtualDevice_CommitData(d), -5);
    ASSERT_NE(d->modelObject, nullptr);
    // The kind is read as the first 32 bits of the record, so it has to stay the first field of
    // both record types.
    EXPECT_EQ(*(uint32_t*)d->modelObject, MODBUS_RECORD_MASTER);
    // 0 means found and 1 not found: the master's point is back, and the slave's has gone.
    EXPECT_EQ(VirtualDevice_GetPoint(d, "P", nullptr), 0);
    EXPECT_EQ(VirtualDevice_GetPoint(d, "Q", nullptr), 1);
    // With the directory gone the same commit succeeds, so the failed one must have left the
    // pending data in place.
    rmdir(file.c_str());
    EXPECT_EQ(VirtualDevice_CommitData(d), 0);
    EXPECT_EQ(*(uint32_t*)d->modelObject, MODBUS_RECORD_SLAVE);
}

}  // namespace
