// The DozedAri bus: the controller's network and node records against a Python
// module (tests/support/dozedari_module.py) on the far end of a socat pty
// pair at 9600 8N1, our own module-side record over the same pair, and the
// node files on disk. Time runs on the fake clocks, moved on with real time
// while the peer talks and jumped for the minute rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/Folder.h"
#include "Libs/JSON/JSON.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "core/Args.h"
#include "core/VornCore.h"
#include "devices/DozedAri.h"
#include "devices/VirtualPoint.h"
#include "support/FdCarrier.h"
#include "support/PtyPair.h"
#include "support/Virtual.h"
#include "support/VoduStack.h"

namespace {

const std::string kModule = std::string(VORN_SOURCE_DIR) + "/tests/support/dozedari_module.py";

ComID Id(uint16_t index, uint32_t type, uint32_t valueType, uint8_t s1, uint8_t last)
{
    ComID id{};
    const uint8_t kind[4] = {0x44, 0x41, 0x52, 0x49};
    memcpy(id.deviceType, kind, 4);
    id.Index = index;
    id.Type = type;
    id.ValueType = valueType;
    id.S1 = s1;
    const uint8_t device[6] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, last};
    memcpy(id.DeviceID, device, 6);
    return id;
}

std::string Packed(const ComID& id)
{
    uint8_t p[COMID_PACKED_SIZE];
    ComID_Pack(&id, p);
    return vt::ToHex(p, sizeof p);
}

std::string UuidValue(const ComID& id) { return std::string("UUID(") + ComID_ToString(&id) + ")"; }

struct DozedAriTest : vt::VirtualWorld {
    vt::RecordingModel io;
    DozedAri* net = nullptr;
    const ComID node = Id(0, 0, 0, 0, 0x01);
    const ComID output = Id(1, 1, ComValue_Type_BOOL, COMID_S1_WRITABLE | COMID_S1_READABLE, 0x01);
    const ComID input = Id(2, 1, ComValue_Type_BOOL, COMID_S1_READABLE, 0x01);

    void SetUp() override
    {
        VirtualWorld::SetUp();
        io.model = VirtualManager_RegisterModel(&io, "device", "IO", "I/O board");
        io.model->create = vt::RecordingCreate;
        g_VornCore = VornCore{};
        const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        ComID_FromMAC(&g_VornCore.device_id, mac);
        g_VornCore.network_id = vt::Val("UI32(7)");
        Args_Init(0, nullptr);
        Folder_Create("DozedAri");
    }
    void TearDown() override
    {
        DozedAri_DisposePtr(&net);
        Args_Dispose();
        VirtualWorld::TearDown();
    }
    void Start(const std::string& port)
    {
        Args_Add("port", port.c_str());
        ASSERT_EQ(DozedAri_InitializePtr("DozedAri", "/dev/ttyUSB0", &net), 0);
    }
    // Passes with the fake clocks moved on by the real time that went by.
    void Pump(
        int ms, const std::function<bool()>& done = [] { return false; })
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        auto last = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end && !done()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            auto t = std::chrono::steady_clock::now();
            Pass(uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(t - last).count()));
            last = t;
            if (net)
                DozedAri_Work(net->task, clock.Monotonic());
        }
    }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    static size_t Entries(const std::string& folder)
    {
        size_t n = 0;
        tinydir_dir d;
        for (tinydir_open(&d, folder.c_str()); d.has_next; tinydir_next(&d))
            n++;
        tinydir_close(&d);
        return n - 2;
    }
    std::string NodeFile(const ComID& id) { return "DozedAri/" + UuidValue(id) + ".json"; }
    void WriteNode(const std::string& path, const ComID& id, const std::string& peripherals = "[]")
    {
        vt::WriteFile(path,
                      "{\"version\": 1, \"type\": \"master\", \"function\": \"STRING(IO)\", \"channel\": \"UI8(0)\", "
                      "\"power\": 1, \"remote\": \"" +
                          UuidValue(id) + "\", \"peripherals\": " + peripherals + "}");
    }
    std::string Config(const std::string& extra)
    {
        std::string path = dir / "module.json";
        vt::WriteFile(path,
                      "{\"node\": \"" + Packed(node) + "\", \"function\": \"IO\", \"channel\": 0, " + extra + "}");
        return path;
    }
    // The module's log, one document per line (the caller releases them).
    static std::vector<json_t*> Lines(const std::string& path)
    {
        std::vector<json_t*> out;
        std::string text = vt::ReadFile(path);
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            if (json_t* j = json_loads(text.substr(at, nl - at).c_str(), 0, nullptr))
                out.push_back(j);
        return out;
    }
    static int Count(const std::string& path, const std::function<bool(json_t*)>& match)
    {
        int n = 0;
        for (json_t* j : Lines(path)) {
            n += match(j) ? 1 : 0;
            json_decref(j);
        }
        return n;
    }
    static bool What(json_t* j, const char* what) { return strcmp(jansson_readString(j, "what"), what) == 0; }
    DozedAriPeripheral* Held(const ComID& id) { return DozedAri_GetPeripheral(net, &id); }
};

// The "Bind" requests the network takes from its session, counted on their way.
struct BindsTaken {
    DozedAri* net;
    int binds = 0;
    static int Received(void* user, ComMessage* m, uint64_t now)
    {
        auto* t = static_cast<BindsTaken*>(user);
        t->binds += m->method.type == ComValue_Type_STRING && strcmp(m->method.value.text, "Bind") == 0;
        return DozedAri_MessageReceived(t->net, m, now);
    }
};

TEST_F(DozedAriTest, BindAnswersOnlyInsideTheWindowWithTheNewOrKnownNode)
{
    vt::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Start(pty.a());
    BindsTaken taken{net};
    ComMessage_FuncOut_Set(&net->session->funcOut, &taken, nullptr, BindsTaken::Received, nullptr);
    auto sent = [](const std::string& log) { return Count(log, [](json_t* j) { return What(j, "sent"); }); };
    std::string log = dir / "bind.log";
    {
        // Each module runs on its own clock: the controller takes every request
        // it sent before the window opens, so none is left to be answered inside it.
        vt::Peer module({"/usr/bin/python3", kModule, pty.b(), log, Config("\"seconds\": 2.5, \"bind_every\": 0.5")});
        Pump(30000, [&] { return !module.Running() && taken.binds == sent(log); });
        EXPECT_FALSE(module.Running());
        EXPECT_GE(sent(log), 2) << vt::ReadFile(log);
        EXPECT_EQ(taken.binds, sent(log));
        EXPECT_EQ(Count(log, [](json_t* j) { return What(j, "bound"); }), 0);
        EXPECT_FALSE(Exists(NodeFile(node)));
    }
    // The request body is the bus's own example: version, STRING IO, UI8 0.
    EXPECT_GE(Count(log, [](json_t* j) { return strcmp(jansson_readString(j, "payload"), "010c494f000100") == 0; }), 1);

    DozedAri_ListenForDevices(net, 600000);
    int firstId = 100;
    for (const char* known : {"0", "1"}) {
        SCOPED_TRACE(known);
        std::string lg = dir / (std::string("bind") + known + ".log");
        // Answers to an earlier module's requests are not this one's; a module
        // that asked again while its answer was under way is answered again, as known.
        firstId += 100;
        vt::Peer module({"/usr/bin/python3", kModule, pty.b(), lg,
                         Config("\"seconds\": 60, \"bind_every\": 0.5, \"first_id\": " + std::to_string(firstId))});
        std::string first;
        Pump(30000, [&] {
            for (json_t* j : Lines(lg)) {
                if (first.empty() && What(j, "bound"))
                    first = jansson_readString(j, "reply");
                json_decref(j);
            }
            return !first.empty();
        });
        // version 1, known, the controller's network id UI32(7)
        EXPECT_EQ(first, std::string("01") + (known[0] == '0' ? "00" : "01") + "0300000007") << vt::ReadFile(lg);
        EXPECT_EQ(net->nodes.count, 1);
    }
    json_t* file = json_loads(vt::ReadFile(NodeFile(node)).c_str(), 0, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(jansson_readString(file, "type"), "master");
    EXPECT_STREQ(jansson_readString(file, "function"), "STRING(IO)");
    EXPECT_STREQ(jansson_readString(file, "channel"), "UI8(0)");
    EXPECT_EQ(jansson_readString(file, "remote"), UuidValue(node));
    json_decref(file);
}

TEST_F(DozedAriTest, BindFromASourceThatIsNoUuidGetsNoRecordNoFileNoReply)
{
    WriteNode(NodeFile(node), node);  // a node with a file must keep its folder as it is
    Start(dir / "no-such-tty");
    DozedAri_ListenForDevices(net, 60000);
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_Request, -64);
    ComMessage_SetMethodString(&m, "Bind");
    std::vector<uint8_t> body = vt::Hex("010c494f000100");
    Buffer_AddBuffer(&m.buffer, body.data(), uint32_t(body.size()));
    for (const char* src : {"STRING(../../etc/x)", "UI32(5)", "NONE()"}) {
        m.src = vt::Val(src);
        Buffer_ResetRead(&m.buffer);
        EXPECT_EQ(DozedAri_MessageReceived(net, &m, clock.Monotonic()), 0) << src;
    }
    ComMessage_Dispose(&m);
    EXPECT_EQ(net->nodes.count, 1);
    EXPECT_EQ(Entries("DozedAri"), 1u);
}

TEST_F(DozedAriTest, PeripheralsSettleOutputsKeepTheModuleStateInputsFollowAndPointWritesReachTheModule)
{
    WriteNode(NodeFile(node), node);
    vt::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Start(pty.a());
    ASSERT_EQ(net->nodes.count, 1);
    uint8_t packed[COMID_PACKED_SIZE];
    ComID_Pack(&g_VornCore.device_id, packed);
    std::string master = vt::ToHex(packed, sizeof packed);
    std::string log = dir / "module.log";
    vt::Peer module(
        {"/usr/bin/python3", kModule, pty.b(), log,
         Config("\"seconds\": 12, \"bind\": false, \"heartbeat\": 1, \"master\": \"" + master +
                "\", \"peripherals\": [{\"id\": \"" + Packed(output) + "\", \"local\": true}, {\"id\": \"" +
                Packed(input) + "\", \"local\": false, \"output\": false}], \"events\": [[2.0, 1, true]]")});
    Pump(5000, [&] {
        return Held(input) && Held(input)->local.type == ComValue_Type_BOOL && Held(input)->local.value.b == 1;
    });
    DozedAriPeripheral* out = Held(output);
    DozedAriPeripheral* in = Held(input);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out->point, nullptr);
    ASSERT_NE(in->point, nullptr);
    // The output kept the module's True: the point's first read was no command.
    EXPECT_EQ(vt::Text(out->local), "BOOL(True)");
    ComValue seen{};
    VirtualPoint_GetValue(out->point, &seen);
    EXPECT_EQ(vt::Text(seen), "BOOL(True)");
    EXPECT_EQ(Count(log,
                    [&](json_t* j) {
                        return What(j, "peripheral") && Packed(output) == jansson_readString(j, "id") &&
                               strcmp(jansson_readString(j, "local"), "BOOL(False)") == 0;
                    }),
              0)
        << vt::ReadFile(log);
    // The input followed the module and shows on its point.
    EXPECT_EQ(vt::Text(in->point->value), "BOOL(True)");
    EXPECT_STREQ(in->point->name, ComID_ToString(&input));
    EXPECT_STREQ(out->point->name, ComID_ToString(&output));
    EXPECT_GT(net->nodes.head ? static_cast<DozedAriDevice*>(net->nodes.head->item)->lastHeartbeat : 0u, 0u);

    // A write into the output's point reaches the module within about a second.
    ComValue off = vt::Val("BOOL(False)");
    ASSERT_EQ(VirtualPoint_ReceivedValue(out->point, &off), 0);
    auto heardOff = [&] {
        return Count(log, [&](json_t* j) {
                   return What(j, "peripheral") && strcmp(jansson_readString(j, "id"), Packed(output).c_str()) == 0 &&
                          strcmp(jansson_readString(j, "local"), "BOOL(False)") == 0;
               }) > 0;
    };
    auto t0 = std::chrono::steady_clock::now();
    Pump(3000, heardOff);
    EXPECT_TRUE(heardOff()) << vt::ReadFile(log);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    Pump(1500, [&] { return !out->dirty && !in->dirty; });
    EXPECT_EQ(vt::Text(out->remote), "BOOL(False)");  // the module's output followed
    EXPECT_FALSE(out->dirty);
    EXPECT_FALSE(in->dirty);
}

TEST_F(DozedAriTest, SavesAtTheFirstChangeAndAMinuteLaterAndRestartsFromEveryFile)
{
    Folder_CreateRecursive("DozedAri/sub/deeper");
    const ComID second = Id(0, 0, 0, 0, 0x02);
    const std::string periph = "[{\"id\": \"" + std::string(ComID_ToString(&output)) +
                               "\", \"local\": \"BOOL(true)\", \"remote\": \"BOOL(true)\"}]";
    WriteNode(NodeFile(node), node, periph);
    WriteNode("DozedAri/sub/deeper/" + UuidValue(second) + ".json", second);
    WriteNode("DozedAri/sub/again.json", node);  // the same node once more: no second record
    vt::WriteFile("DozedAri/sub/x.txt", "{}");
    vt::WriteFile("DozedAri/broken.json", "{\"version\": 1, \"type\": \"mas");
    Start(dir / "no-such-tty");
    // node and second; the broken file is kept aside and replaced by a fresh one, whose
    // record (no channel to speak on) is not kept
    EXPECT_EQ(net->nodes.count, 2);
    EXPECT_NE(vt::ReadFile("DozedAri/broken.json").find("\"version\": 1"), std::string::npos);
    EXPECT_EQ(vt::ReadFile("DozedAri/broken.json.broken"), "{\"version\": 1, \"type\": \"mas");
    DozedAriPeripheral* p = Held(output);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vt::Text(p->local), "BOOL(True)");
    ASSERT_NE(p->point, nullptr);

    auto saved = [&] {
        json_t* doc = json_loads(vt::ReadFile(NodeFile(node)).c_str(), 0, nullptr);
        std::string v = jansson_readString(json_array_get(json_object_get(doc, "peripherals"), 0), "local");
        json_decref(doc);
        return v;
    };
    ComValue value = vt::Val("BOOL(False)");
    VirtualPoint_ReceivedValue(p->point, &value);
    Pump(50);
    EXPECT_EQ(saved(), "BOOL(False)");  // the first change is written at once
    clock.Advance(10000);
    value = vt::Val("BOOL(True)");
    VirtualPoint_ReceivedValue(p->point, &value);
    Pump(50);
    EXPECT_EQ(saved(), "BOOL(False)");  // ten seconds later: put off
    clock.Advance(49000);
    Pump(50);
    EXPECT_EQ(saved(), "BOOL(False)");
    clock.Advance(1100);
    Pump(50);
    EXPECT_EQ(saved(), "BOOL(True)");  // a minute after the first write

    DozedAri_DisposePtr(&net);
    ASSERT_EQ(DozedAri_InitializePtr("DozedAri", "/dev/ttyUSB0", &net), 0);
    EXPECT_EQ(net->nodes.count, 2);
    EXPECT_EQ(vt::ReadFile("DozedAri/broken.json.broken"), "{\"version\": 1, \"type\": \"mas");
    ASSERT_NE(DozedAri_GetDevice(net, &second), nullptr);
    ASSERT_NE(Held(output), nullptr);
    EXPECT_EQ(vt::Text(Held(output)->local), "BOOL(True)");
    DozedAriDevice* r = DozedAri_GetDevice(net, &node);
    EXPECT_EQ(vt::Text(r->function), "STRING(IO)");
    EXPECT_EQ(vt::Text(r->channel), "UI8(0)");
    EXPECT_EQ(r->power, 1);
}

TEST_F(DozedAriTest, ThePortArgumentReplacesTheDefaultOnlyWithAValue)
{
    struct Case {
        const char* argument;
        const char* expected;
    } cases[] = {{"port=/dev/x", "/dev/x"}, {"port", "/dev/ttyUSB0"}, {"other=/dev/y", "/dev/ttyUSB0"}};
    for (const Case& c : cases) {
        char app[] = "vorn";
        std::string a = c.argument;
        char* argv[] = {app, a.data()};
        Args_Init(2, argv);
        ASSERT_EQ(DozedAri_InitializePtr("DozedAri", "/dev/ttyUSB0", &net), 0);
        EXPECT_STREQ(net->serial.path.text, c.expected) << c.argument;
        EXPECT_EQ(net->serial.baud, 9600);
        DozedAri_DisposePtr(&net);
    }
}

// Our own module-side record binds to the controller over the pair, beats and
// announces a peripheral the controller did not know.
TEST_F(DozedAriTest, AModuleSideRecordBindsBeatsAndIntroducesAPeripheral)
{
    vt::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Start(pty.a());
    DozedAri_ListenForDevices(net, 600000);

    int fd = pty.OpenB();
    DataLink link;
    vOduNetwork network;
    vOduTransport transport;
    DataLink_Initialize(&link);
    DataLink_Carrier carrier{&fd, nullptr, vt::FdRead, vt::FdWrite, nullptr, nullptr};
    DataLink_Setup(&link, &carrier);
    vOduNetwork_Initialize(&network, nullptr, nullptr);
    vOduTransport_Initialize(&transport);
    vt::JoinLink(link, network);
    vt::JoinTransport(network, transport);
    ComValue me = vt::Val(UuidValue(node).c_str());
    vOduDevice* device = nullptr;
    ASSERT_EQ(vOduTransport_CreateDevice(&transport, &me, nullptr, &device), 0);
    vOduSession* parent = nullptr;
    ASSERT_EQ(vOduDevice_CreateSession(device, DOZEDARI_SESSION_UUID, nullptr, nullptr, nullptr, &parent), 0);
    DozedAriDevice_Descriptor d{};
    d.role = DozedAriDevice_Role_Slave;
    d.function = vt::Val("STRING(IO)");
    d.channel = vt::Val("UI8(0)");
    d.power = 1;
    Folder_Create("module");
    DozedAriDevice* slave = nullptr;
    ASSERT_EQ(DozedAriDevice_InitializePtr(parent, "module/master.json", &d, &slave), 0);
    DozedAriPeripheral* p = nullptr;
    ASSERT_EQ(DozedAriPeripheral_InitializePtr(&input, &p), 0);
    p->local = vt::Val("BOOL(True)");
    DozedAriDevice_RegisterPeripheral(slave, p);
    ASSERT_EQ(DozedAriDevice_Bind(slave), 0);
    EXPECT_EQ(DozedAriDevice_Bind(slave), 1);  // one under way

    auto both = [&](uint64_t now) {
        DataLink_Work(&link, now);
        vOduTransport_Work(&transport, now);
        DozedAriDevice_Work(slave, now);
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    DozedAriDevice* master = nullptr;
    while (std::chrono::steady_clock::now() < end) {
        Pump(5);
        both(clock.Monotonic());
        master = DozedAri_GetDevice(net, &node);
        if (master && master->lastHeartbeat && Held(input) && vt::Text(Held(input)->local) == "BOOL(True)" && !p->dirty)
            break;
    }
    // A minute on, in steps the links' heartbeats bridge: the put-off save and the heartbeats.
    for (int i = 0; i < 31; i++) {
        clock.Advance(2000);
        for (int k = 0; k < 10; k++) {
            Pump(2);
            both(clock.Monotonic());
        }
    }
    EXPECT_EQ(vt::Text(slave->networkId), "UI32(7)");
    EXPECT_EQ(vt::Text(device->networkId), "UI32(7)");
    ComValue controller{};
    ComID_ToComValue(&g_VornCore.device_id, &controller);
    EXPECT_EQ(vt::Text(slave->remote), vt::Text(controller));
    ASSERT_NE(master, nullptr);
    EXPECT_GT(master->lastHeartbeat, 0u);
    ASSERT_NE(Held(input), nullptr);
    EXPECT_EQ(vt::Text(Held(input)->local), "BOOL(True)");
    EXPECT_FALSE(p->dirty);
    json_t* file = json_loads(vt::ReadFile("module/master.json").c_str(), 0, nullptr);
    EXPECT_STREQ(jansson_readString(file, "type"), "slave");
    EXPECT_STREQ(jansson_readString(file, "network"), "UI32(7)");
    json_decref(file);
    // The new peripheral made the controller write the node's file in the next pass.
    EXPECT_NE(vt::ReadFile(NodeFile(node)).find(ComID_ToString(&input)), std::string::npos);

    DozedAriDevice_DisposePtr(&slave);
    vOduSession_Dispose(parent);
    vOduTransport_Dispose(&transport);
    vOduNetwork_Dispose(&network);
    DataLink_Dispose(&link);
}

TEST(DozedAriPeripheral, TheBodyOfABoolPeripheralIs22Bytes)
{
    ComID id = Id(1, 1, ComValue_Type_BOOL, COMID_S1_WRITABLE, 0x01);
    DozedAriPeripheral p;
    DozedAriPeripheral_Initialize(&p, &id);
    p.local = vt::Val("BOOL(True)");
    Buffer body{};
    ASSERT_EQ(Buffer_Allocate(&body, 8, 1), 0);
    ASSERT_EQ(DozedAriPeripheral_WriteBody(&p, &body), 0);
    EXPECT_EQ(vt::ToHex(body.m_Data, body.m_DataSize), "01" + Packed(id) + "0101" + "0901" + "00");
    EXPECT_EQ(body.m_DataSize, 22u);
    Buffer_Free(&body);
}

}  // namespace

namespace {

// Three dirty peripherals on a record whose session queues into a transport
// with nothing below: one send per pass, in turn, each at most once a second;
// settled ones every minute.
TEST_F(DozedAriTest, DirtyPeripheralsTakeTurnsOncePerSecondAndSettledOnesOncePerMinute)
{
    vOduTransport transport;
    vOduTransport_Initialize(&transport);
    ComValue me = vt::Val("UUID(11111111-2222-3333-4444-555555555555)");
    vOduDevice* device = nullptr;
    ASSERT_EQ(vOduTransport_CreateDevice(&transport, &me, nullptr, &device), 0);
    vOduSession* parent = nullptr;
    ASSERT_EQ(vOduDevice_CreateSession(device, DOZEDARI_SESSION_UUID, nullptr, nullptr, nullptr, &parent), 0);
    WriteNode(NodeFile(node), node);
    DozedAriDevice_Descriptor d{};
    DozedAriDevice* r = nullptr;
    ASSERT_EQ(DozedAriDevice_InitializePtr(parent, NodeFile(node).c_str(), &d, &r), 0);
    std::vector<DozedAriPeripheral*> ps;
    for (uint16_t i = 1; i <= 3; i++) {
        ComID id = Id(i, 1, ComValue_Type_BOOL, COMID_S1_READABLE, 0x01);
        DozedAriPeripheral* p = nullptr;
        ASSERT_EQ(DozedAriPeripheral_InitializePtr(&id, &p), 0);
        p->local = vt::Val("BOOL(True)");
        ASSERT_EQ(DozedAriDevice_RegisterPeripheral(r, p), 0);
        ps.push_back(p);
    }
    auto sent = [&](uint64_t now) {
        std::vector<DozedAriPeripheral*> before;
        for (auto* p : ps)
            if (p->lastSent == now)
                before.push_back(p);
        DozedAriDevice_Work(r, now);
        for (auto* p : ps)
            if (p->lastSent == now && std::find(before.begin(), before.end(), p) == before.end())
                return int(p->id.Index);
        return 0;
    };
    const uint64_t t = 5000000;
    EXPECT_EQ(sent(t), 1);
    EXPECT_EQ(sent(t), 2);
    EXPECT_EQ(sent(t), 3);
    EXPECT_EQ(sent(t + 999), 0);
    EXPECT_EQ(sent(t + 1000), 1);
    EXPECT_EQ(sent(t + 1000), 2);
    for (auto* p : ps)
        p->remote = p->local;  // the module agrees: a send now settles each
    EXPECT_EQ(sent(t + 1000), 3);
    EXPECT_EQ(sent(t + 2000), 1);  // its send went out before the module agreed
    for (uint64_t now = t + 3000; now < t + 61000; now += 1000)
        ASSERT_EQ(sent(now), 0) << now - t;
    EXPECT_EQ(sent(t + 61000), 2);
    EXPECT_EQ(sent(t + 61000), 3);
    EXPECT_EQ(sent(t + 61000), 0);
    EXPECT_EQ(sent(t + 62000), 1);
    DozedAriDevice_DisposePtr(&r);
    vOduSession_Dispose(parent);
    vOduTransport_Dispose(&transport);
}

}  // namespace

namespace {

// A node holds at most 64 peripherals: a "Peripheral" for a new id beyond is ignored;
// malformed bodies are ignored without a peripheral.
TEST_F(DozedAriTest, PeripheralMessagesMakeAtMost64PeripheralsAndMalformedOnesNone)
{
    WriteNode(NodeFile(node), node);
    Start(dir / "no-such-tty");
    DozedAriDevice* r = DozedAri_GetDevice(net, &node);
    ASSERT_NE(r, nullptr);
    auto offer = [&](const std::string& hex) {
        ComMessage m;
        ComMessage_Initialize(&m, ComMessage_Type_UnAck, -64);
        ComMessage_SetMethodString(&m, "Peripheral");
        m.src = r->remote;
        std::vector<uint8_t> body = vt::Hex(hex);
        Buffer_AddBuffer(&m.buffer, body.data(), uint32_t(body.size()));
        DozedAriDevice_MessageReceived(r, &m, clock.Monotonic());
        ComMessage_Dispose(&m);
    };
    const std::string tail = "0101"
                             "0901"
                             "00";
    for (const std::string& bad :
         {std::string("02") + Packed(input) + tail, std::string("01") + Packed(input).substr(0, 30),
          std::string("01") + Packed(input) + "0201" + "0901" + "00",
          std::string("01") + std::string(12, '0') + "ff" + std::string(18, '0') + tail})
        offer(bad);
    EXPECT_EQ(r->peripherals.count, 0);
    EXPECT_EQ(r->saveNow, 0);
    for (uint16_t i = 1; i <= 70; i++)
        offer("01" + Packed(Id(i, 1, ComValue_Type_BOOL, COMID_S1_READABLE, 0x01)) + tail);
    EXPECT_EQ(r->peripherals.count, DOZEDARIDEVICE_MAX_PERIPHERALS);
    EXPECT_EQ(r->saveNow, 1);
    const ComID last = Id(64, 1, ComValue_Type_BOOL, COMID_S1_READABLE, 0x01),
                beyond = Id(65, 1, ComValue_Type_BOOL, COMID_S1_READABLE, 0x01);
    ASSERT_NE(DozedAriDevice_GetPeripheral(r, &last), nullptr);
    EXPECT_EQ(vt::Text(DozedAriDevice_GetPeripheral(r, &last)->local), "BOOL(True)");  // an input follows the module
    EXPECT_EQ(DozedAriDevice_GetPeripheral(r, &beyond), nullptr);
}

}  // namespace
