// Named-datapoint registry: every request of the protocol, as a master and as
// a slave mirror, authenticated or not, to its exact reply or silence, over a
// relay network stack on an in-memory link and from a Python peer through the
// test relay server; mappings with their pacing and
// bound; datapoints and registries leaving while a mapping runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Libs/HexBase64.h"
#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "devices/WKDatapoint.h"
#include "devices/WKDatapoints.h"
#include "support/Relay.h"
#include "support/RelayStack.h"
#include "support/Support.h"

namespace {

std::string B64(const std::string& text)
{
    std::string out(base64_length(uint32_t(text.size())) + 1, '\0');
    out.resize(size_t(base64_encode_s(text.data(), int(text.size()), out.data(), int(out.size()))));
    return out;
}

const std::string kId(16, '\x11');

struct Registry : ::testing::Test {
    vt::TempDir dir;
    vt::FakeClock clock;
    vt::Stack stack;
    wNetworkSubLayer* net = stack.Joined("site", 5);
    wNetworkChannel* channel = vt::Stack::Open(net, 115);
    wNetworkChannel* mirrorChannel = vt::Stack::Open(net, 116);
    WKDatapoints* master = nullptr;
    WKDatapoints* mirror = nullptr;
    WKDatapoint *t1 = nullptr, *ro = nullptr;
    uint16_t nextId = 100;

    void SetUp() override
    {
        ASSERT_EQ(0, WKDatapoints_Initialize(channel, 1, (dir.path() + "/").c_str(), "reg", &master));
        ASSERT_EQ(0, WKDatapoints_Initialize(mirrorChannel, 2, (dir.path() + "/").c_str(), "far", &mirror));
        // A mirror is no utilizer: its slave hands it the packets.
        wNetworkChannel_SetUtilizer(mirrorChannel, "d1126903-bd8a-4405-ab7b-d389634e4a57", WKDatapoints_PacketReceived,
                                    mirror);
        EXPECT_EQ(0, WKDatapoints_OpenCreate(master, "t1", "C", "FLOAT", 1, this, &t1));
        EXPECT_EQ(0, WKDatapoints_OpenCreate(master, "ro", "", "BOOL", 0, this, &ro));
        WKDatapoint_SetValue(t1, 0, "21", 0);
        stack.Sent();
    }
    void TearDown() override
    {
        WKDatapoints_Dispose(master);
        WKDatapoints_Dispose(mirror);
        for (int i = 0; i < 20; i++)
            StateMachineWorker_Work(nullptr);  // frees the deleted tasks
    }
    // Delivers one request; the replies and packets sent on the two channels.
    std::vector<vt::Out> Ask(const std::string& method, const std::string& payload, bool auth = false,
                             uint8_t chan = 115, const std::string& user = "alice")
    {
        std::string p = vt::Pkt(5, TESSOR_PROT_DATA, nextId++, "site", chan, 9, 5, method, payload);
        stack.Deliver(auth ? vt::WithAuth(p, kId, user) : p);
        std::vector<vt::Out> out;
        for (vt::Out& o : stack.Sent())
            if (o.prot == TESSOR_PROT_DATA)
                out.push_back(o);
        return out;
    }
    std::string Reply(const std::string& method, const std::string& payload, bool auth = false, uint8_t chan = 115)
    {
        std::vector<vt::Out> out = Ask(method, payload, auth, chan);
        if (out.empty())
            return "(none)";
        EXPECT_EQ(1u, out.size());
        EXPECT_EQ(9, out[0].dst);
        EXPECT_EQ(method, out[0].method);
        return out[0].payload;
    }
};

const std::string kList =
    "{\"success\":0,\"list\":[{\"name\":\"t1\",\"value\":\"21\",\"unit\":\"C\",\"type\":\"FLOAT\",\"writable\":true,"
    "\"isConnected\":false,\"connection\":{\"enabled\":false,\"name\":\"\"}},{\"name\":\"ro\",\"value\":\"\","
    "\"unit\":\"\",\"type\":\"BOOL\",\"writable\":false,\"isConnected\":false,\"connection\":{\"enabled\":false,"
    "\"name\":\"\"}}]}";

struct Case {
    const char* method;
    bool auth;
    std::string payload;
    std::string reply;
};

// Every request of the protocol against a master "reg" holding t1 (writable,
// "21") and ro (read-only), in an order whose replies follow from each other.
std::vector<Case> Cases()
{
    return {
        {"GetDevice", false, "{\"name\":\"reg\"}",
         "{\"success\":0,\"version\":\"2\",\"name\":\"reg\",\"type\":\"MASTER\",\"size\":\"2\"}"},
        {"GetDevice", false, "{\"version\":1,\"name\":\"reg\"}",
         "{\"success\":0,\"version\":\"2\",\"name\":\"reg\",\"type\":\"MASTER\",\"size\":\"2\"}"},
        {"GetDevice", false, "{\"version\":2,\"name\":\"reg\"}", "(none)"},
        {"GetDevice", false, "{\"name\":\"other\"}", "(none)"},
        {"GetDevice", false, "not json", "(none)"},
        {"Discover", false, "{\"version\":1}", "{\"success\":0,\"name\":\"reg\"}"},
        {"Discover", false, "{\"version\":\"x\"}", "(none)"},
        {"GetList", false, "{\"name\":\"reg\"}", kList},
        {"GetList", false, "{\"name\":\"far\"}", "(none)"},
        {"FastMap", false, B64("{\"name\":\"any\",\"uuid\":\"u\"}"), "{\"success\":0}"},
        {"FastMap", false, B64("{\"version\":2,\"name\":\"any\"}"), "(none)"},
        {"GetDPSettings", false, B64("{\"name\":\"reg@t1\"}"), "(none)"},
        {"GetDPSettings", true, B64("{\"name\":\"reg@t1\"}"), "{\"success\":0,\"data\":{\"alias\":\"\"}}"},
        {"GetDPSettings", true, B64("{\"name\":\"reg@none\"}"), "(none)"},
        {"GetDPSettings", true, B64("{\"name\":\"t1\"}"), "(none)"},
        {"Write", false, B64("{\"name\":\"reg@t1\",\"value\":\"5\"}"), "(none)"},
        {"Write", true, B64("{\"name\":\"other@t1\",\"value\":\"5\"}"), "(none)"},
        {"Write", true, B64("{\"name\":\"reg@none\",\"value\":\"5\"}"), "{\"success\":10}"},
        {"Write", true, B64("{\"name\":\"reg@ro\",\"value\":\"1\"}"), "{\"success\":-1}"},
        {"Write", true, B64("{\"name\":\"reg@t1\",\"value\":\"21\"}"), "{\"success\":1}"},
        {"Write", true, B64("{\"name\":\"reg@t1\",\"value\":\"5\"}"), "{\"success\":0}"},
        {"Write", true, "!!!", "(none)"},
        {"GetChangeLog", false, B64("{\"name\":\"reg@t1\"}"), "(none)"},
        {"GetChangeLog", true, B64("{\"name\":\"reg@t1\"}"),
         "{\"success\":0, \"data\":[{\"t\":1767225600,\"o\":\"21\",\"n\":\"5\",\"u\":\"alice\"}]}"},
        {"GetChangeLog", true, B64("{\"name\":\"reg@none\"}"), "{\"success\":10}"},
        {"GetChangeLog", true, B64("{\"name\":\"t1\"}"), "(none)"},
        {"Connect", false, B64("{\"name\":\"reg@t1\",\"connect\":{\"name\":\"peer@x\"}}"), "(none)"},
        {"Connect", true, B64("{\"name\":\"reg@none\",\"connect\":{\"name\":\"peer@x\"}}"), "{\"success\":10}"},
        {"Connect", true, B64("{\"name\":\"reg@t1\",\"connect\":{\"enabled\":true}}"), "{\"success\":-1}"},
        {"Connect", true, B64("{\"name\":\"reg@t1\",\"connect\":{\"name\":\"peer@x\"}}"), "{\"success\":0}"},
        {"Update", false, "{\"name\":\"peer@x\",\"value\":\"7\"}", "(none)"},
        {"RECON", false, "{\"name\":\"reg@t1\"}", "(none)"},
        {"HighSpeed", false, "", "(none)"},
        {"HighSpeed", true, "", "(none)"},
        {"Unknown", true, "{}", "(none)"},
    };
}

TEST_F(Registry, EveryRequestToItsReplyOrSilence)
{
    const std::vector<Case> cases = Cases();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.payload);
        EXPECT_EQ(c.reply, Reply(c.method, c.payload, c.auth));
    }
    EXPECT_STREQ("7", t1->value.text);  // the Update reached the datapoint connected to peer@x
    EXPECT_EQ(1, t1->confirmed);
    EXPECT_EQ(1, master->highSpeed);
    EXPECT_STREQ("", ro->value.text);

    // A mirror answers the read-only requests and ignores Write, RECON and Connect.
    EXPECT_EQ("{\"success\":0,\"version\":\"2\",\"name\":\"far\",\"type\":\"SLAVE\",\"size\":\"0\"}",
              Reply("GetDevice", "{\"name\":\"far\"}", false, 116));
    EXPECT_EQ("{\"success\":0,\"list\":[]}", Reply("GetList", "{\"name\":\"far\"}", false, 116));
    WKDatapoint* m = nullptr;
    ASSERT_EQ(0, WKDatapoints_OpenCreate(mirror, "m", "", "", 1, this, &m));
    for (const char* method : {"Write", "Connect"})
        EXPECT_EQ("(none)",
                  Reply(method, B64("{\"name\":\"far@m\",\"value\":\"1\",\"connect\":{\"name\":\"a\"}}"), true, 116));
    EXPECT_EQ("(none)", Reply("RECON", "{\"name\":\"far@m\"}", false, 116));
    EXPECT_EQ(0, m->confirmed);
    EXPECT_STREQ("", m->value.text);
}

TEST_F(Registry, HostileTextsStayInsideTheirStrings)
{
    const std::string hostile = "x\",\"connection\":{\"enabled\":true,\"name\":\"r@dp\"},\"time\":1,\"lastValue\":\"y";
    std::string json = "{\"name\":\"reg@t1\",\"value\":\"" + hostile + "\"}";
    // The request carries the value JSON-escaped.
    std::string escaped =
        "{\"name\":\"reg@t1\",\"value\":\"x\\\",\\\"connection\\\":{\\\"enabled\\\":true,\\\"name\\\":"
        "\\\"r@dp\\\"},\\\"time\\\":1,\\\"lastValue\\\":\\\"y\"}";
    EXPECT_EQ("{\"success\":0}", Reply("Write", B64(escaped), true));
    EXPECT_EQ(hostile, t1->value.text);
    std::string list = Reply("GetList", "{\"name\":\"reg\"}");
    EXPECT_NE(std::string::npos, list.find("\"value\":\"x\\\",\\\"connection"));
    EXPECT_EQ(std::string::npos, list.find("\"enabled\":true"));

    // After a restart the file gives back the same text and no connection.
    WKDatapoints_Close(master, t1, this);
    WKDatapoints_WorkTurn(master);
    WKDatapoints_WorkTurn(master);
    ASSERT_EQ(0, WKDatapoints_OpenCreate(master, "t1", "C", "FLOAT", 1, this, &t1));
    EXPECT_EQ(hostile, t1->value.text);
    EXPECT_EQ(0, t1->connectionEnabled);
    EXPECT_EQ(0u, t1->restoreTime);
}

TEST_F(Registry, MappingsStreamPointsAndAreBounded)
{
    WKDatapoint* t3 = nullptr;
    WKDatapoints_OpenCreate(master, "t3", "", "", 1, this, &t3);
    std::string reply = Reply("MappList", "{\"name\":\"any\"}");
    ASSERT_EQ(59u, reply.size()) << reply;
    std::string id = reply.substr(21, 36);
    EXPECT_EQ("{\"success\":0,\"uuid\":\"" + id + "\"}", reply);

    // The same id is given back and the mapping is not restarted.
    EXPECT_EQ(reply, Reply("MappList", "{\"name\":\"any\",\"mappingID\":\"" + id + "\"}"));
    EXPECT_EQ(1, master->mappings.count);

    std::vector<vt::Out> points;
    std::vector<uint64_t> at;
    for (int i = 0; i < 40 && master->mappings.count; i++) {
        StateMachineWorker_Work(nullptr);
        for (vt::Out& o : stack.Sent())
            if (o.method == "PointMap") {
                points.push_back(o);
                at.push_back(clock.Monotonic());
            }
        clock.Advance(1);
    }
    ASSERT_EQ(3u, points.size());
    EXPECT_EQ(0, master->mappings.count);
    EXPECT_EQ(1, points[0].type);
    EXPECT_EQ(9, points[0].dst);
    EXPECT_EQ("{\"name\":\"t1\",\"value\":\"21\",\"unit\":\"C\",\"type\":\"FLOAT\",\"writable\":\"true\","
              "\"isConnected\":false,\"connection\":{\"enabled\":false,\"name\":\"\"}}",
              points[0].payload);
    EXPECT_EQ("{\"name\":\"t3\",\"value\":\"\",\"unit\":\"\",\"type\":\"\",\"writable\":\"true\","
              "\"isConnected\":false,\"connection\":{\"enabled\":false,\"name\":\"\"}}",
              points[2].payload);
    EXPECT_LE(at[1] - at[0], 6u);  // 1 ms, and the scheduler runs one ordinary task per pass

    // Beyond the bound: the code for no mapping. An empty id asks for a new one.
    master->maxMappings = 2;
    std::string a = Reply("MappList", "{\"name\":\"any\",\"mappingID\":\"\"}");
    std::string b = Reply("MappList", "{\"name\":\"any\",\"mappingID\":\"not-a-uuid\"}");
    EXPECT_NE(a, b);
    EXPECT_EQ("{\"success\":-1}", Reply("MappList", "{\"name\":\"any\"}"));
    EXPECT_EQ(2, master->mappings.count);

    // A datapoint leaving the registry leaves the snapshots; the rest still goes out.
    WKDatapoints_Close(master, t1, this);
    for (int i = 0; i < 3; i++)
        WKDatapoints_WorkTurn(master);
    std::vector<std::string> names;
    for (int i = 0; i < 40 && master->mappings.count; i++) {
        StateMachineWorker_Work(nullptr);
        for (vt::Out& o : stack.Sent())
            if (o.method == "PointMap")
                names.push_back(o.payload.substr(9, 2));
        clock.Advance(1);
    }
    EXPECT_EQ((std::vector<std::string>{"ro", "ro", "t3", "t3"}), names);
}

TEST_F(Registry, MappingDeadlineAndDisposeWhileATimerIsPending)
{
    // Sends that fail are retried every 500 ms until the deadline ends the mapping.
    master->send = [](WKDatapoints*, uint8_t, uint16_t, const char*, const char*, uint32_t) { return -1; };
    WKDatapoints_Mapping* mapping = nullptr;
    ASSERT_EQ(0, WKDatapoints_StartMapping(master, 9, nullptr, &mapping));
    for (int i = 0; i < 700 && master->mappings.count; i++) {
        StateMachineWorker_Work(nullptr);
        clock.Advance(500);
    }
    EXPECT_EQ(0, master->mappings.count);

    // A registry disposed with a step pending: the timer never touches it (shown under ASan).
    master->send = nullptr;
    ASSERT_EQ(0, WKDatapoints_StartMapping(master, 9, nullptr, &mapping));
    ASSERT_EQ(1, master->mappings.count);
    WKDatapoints_Dispose(master);
    master = nullptr;
    for (int i = 0; i < 10; i++) {
        clock.Advance(1);
        StateMachineWorker_Work(nullptr);
    }
}

TEST(RegistryFolders, NameBoundFolderAndRename)
{
    vt::TempDir dir;
    WKDatapoints* r = nullptr;
    EXPECT_EQ(-2, WKDatapoints_Initialize(nullptr, 1, (dir.path() + "/").c_str(), std::string(135, 'n').c_str(), &r));
    EXPECT_EQ(nullptr, r);
    EXPECT_EQ(-2, WKDatapoints_Initialize(nullptr, 1, "/proc/none/", "reg", &r));
    // The base folder is followed by the name without a separator.
    ASSERT_EQ(0, WKDatapoints_Initialize(nullptr, 1, (dir.path() + "/wkd_").c_str(), "reg", &r));
    EXPECT_EQ(dir / "wkd_reg", std::string(r->folder.text));
    WKDatapoint* dp = nullptr;
    ASSERT_EQ(0, WKDatapoints_OpenCreate(r, "a/b", "", "", 1, &dir, &dp));
    EXPECT_EQ(dir / "wkd_reg/a_b.json", std::string(dp->filePath.text));
    EXPECT_EQ(1, WKDatapoints_SetName(r, "reg"));
    EXPECT_EQ(0, WKDatapoints_SetName(r, "other"));
    EXPECT_EQ(dir / "wkd_other", std::string(r->folder.text));
    EXPECT_TRUE(vt::ReadFile(dir / "wkd_other/a_b.json").size() > 0);
    WKDatapoints_Dispose(r);
    for (int i = 0; i < 5; i++)
        StateMachineWorker_Work(nullptr);
}

// The same requests from a Python peer (tests/support/relay_peer.py) through
// the relay server, the master on a relay client of its own.
TEST(RegistryOnTheRelay, APeerGetsTheSameReplies)
{
    vt::TempDir dir;
    vt::FakeClock clock;
    vt::RelayServer relay;
    ASSERT_TRUE(relay.ok());
    vt::Controller controller(relay.port);
    wNetworkSubLayer* net = controller.Network("site");
    wNetworkChannel* channel = wNetworkSubLayer_Listen(net, 115, nullptr, nullptr);
    WKDatapoints* master = nullptr;
    ASSERT_EQ(0, WKDatapoints_Initialize(channel, 1, (dir.path() + "/").c_str(), "reg", &master));
    WKDatapoint *t1 = nullptr, *ro = nullptr;
    WKDatapoints_OpenCreate(master, "t1", "C", "FLOAT", 1, &dir, &t1);
    WKDatapoints_OpenCreate(master, "ro", "", "BOOL", 0, &dir, &ro);
    WKDatapoint_SetValue(t1, 0, "21", 0);
    ASSERT_TRUE(vt::Pump(clock, {&controller}, [&] { return channel->state == 2; }));

    const std::vector<Case> cases = Cases();
    std::vector<vt::PeerRequest> requests;
    for (const Case& c : cases)
        requests.push_back({c.method, c.payload, c.auth ? "alice" : nullptr});
    // The clock stands still: the change log's time is the one the table expects.
    std::vector<std::string> replies =
        vt::AskFromPeer(clock, controller, relay.port, "site", 115, requests, dir.path());
    ASSERT_EQ(cases.size(), replies.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(std::string(cases[i].method) + " " + cases[i].payload);
        EXPECT_EQ(cases[i].reply, replies[i]);
    }
    EXPECT_STREQ("7", t1->value.text);
    WKDatapoints_Dispose(master);
    for (int i = 0; i < 20; i++)
        StateMachineWorker_Work(nullptr);
}

}  // namespace
