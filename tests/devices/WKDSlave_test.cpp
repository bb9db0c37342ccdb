// Named-datapoint slave: mirrors from the folder's sub-folders and from
// discovery answers (names that would leave the folder add nothing), packets
// handed to every mirror, searches across mirrors; and, on the fake relay
// server, a master's Update reaching a datapoint connected to it on another
// controller while a slave there discovers and mirrors the master.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "devices/WKDSlave.h"
#include "devices/WKDatapoint.h"
#include "devices/WKDatapoints.h"
#include "support/Relay.h"
#include "support/RelayStack.h"
#include "support/Support.h"

namespace {

// A missing path and a plain file both give false, so a false result shows that no folder was
// made, not that nothing exists there.
bool IsDir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names come in the order of the mirror list. Mirrors read from the folder follow the folder's
// order, which is not fixed, so the tests sort the result before comparing.
std::vector<std::string> Names(WKDSlave* slave)
{
    std::vector<std::string> out;
    for (LinkedListNode* n = slave->mirrors.head; n; n = n->next)
        out.push_back(((WKDatapoints*)n->item)->name.text);
    return out;
}

// Runs a fixed number of worker turns after the disposes. It is called while the test's stack or
// controllers still exist, so work still queued can run before their destructors do.
void Drain()
{
    for (int i = 0; i < 20; i++)
        StateMachineWorker_Work(nullptr);
}

TEST(WKDSlave, MirrorsFromFoldersAndDiscoveryAnswers)
{
    vt::TempDir dir;
    vt::FakeClock clock;
    vt::Stack stack;
    wNetworkSubLayer* net = stack.Joined("site", 5);
    std::string folder = dir / "slave/";
    mkdir(folder.c_str(), 0777);
    mkdir((folder + "A").c_str(), 0777);
    mkdir((folder + "B").c_str(), 0777);
    // A plain file beside the two sub-folders: it must not become a mirror, which is why C is
    // absent from the expected names.
    std::ofstream(folder + "C") << "x";

    WKDSlave* slave = nullptr;
    ASSERT_EQ(0, WKDSlave_Initialize(net, folder.c_str(), &slave));
    std::vector<std::string> found = Names(slave);
    std::sort(found.begin(), found.end());
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), found);
    // No server answers in this test, so the channel is put by hand into the state that the relay
    // test below waits for before it discovers.
    slave->channel->state = 2;

    // The Discover request goes to device 0; the answers come back as responses to it.
    ASSERT_EQ(0, WKDSlave_Discover(slave));
    std::vector<vt::Out> sent = stack.Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("Discover", sent[0].method);
    EXPECT_EQ("{\"version\":1}", sent[0].payload);
    EXPECT_EQ(5, sent[0].type);
    EXPECT_EQ(0, sent[0].dst);
    // The two lengths sit on either side of the limit: a name of 134 characters becomes a mirror,
    // one of 135 is refused.
    const std::string long135(135, 'n');
    const std::string long134(134, 'n');
    // Of these thirteen answers two add a mirror: M1 and the 134-character name. Success must be
    // 0, so M2 with 1 adds nothing. The second M1 lacks the success field, and whether it is
    // refused or taken as a duplicate, M1 must appear once. The backslash name reads a\b once the
    // JSON is decoded.
    for (const std::string& answer :
         {std::string("{\"success\":0,\"name\":\"M1\"}"), std::string("{\"name\":\"M1\"}"),
          std::string("{\"success\":1,\"name\":\"M2\"}"), std::string("{\"success\":0,\"name\":\"\"}"),
          std::string("{\"success\":0}"), std::string("{\"success\":0,\"name\":\"../../x\"}"),
          std::string("{\"success\":0,\"name\":\"..\"}"), std::string("{\"success\":0,\"name\":\".hidden\"}"),
          std::string("{\"success\":0,\"name\":\"a/b\"}"), std::string("{\"success\":0,\"name\":\"a\\\\b\"}"),
          "{\"success\":0,\"name\":\"" + long135 + "\"}", "{\"success\":0,\"name\":\"" + long134 + "\"}",
          std::string("not json")})
        stack.Deliver(vt::Pkt(6, TESSOR_PROT_DATA, sent[0].id, "site", 115, 7, 5, "Discover", answer));
    found = Names(slave);
    std::sort(found.begin(), found.end());
    EXPECT_EQ((std::vector<std::string>{"A", "B", "M1", long134}), found);
    EXPECT_TRUE(IsDir(folder + "M1"));
    EXPECT_FALSE(IsDir(dir / "x"));
    EXPECT_FALSE(IsDir(folder + ".hidden"));
    // Taking "a/b" as a path would have needed a folder "a" first, so its absence shows that not
    // even the leading part was created.
    EXPECT_FALSE(IsDir(folder + "a"));

    // Every mirror takes every packet: each answers Discover, one answers its own GetList.
    WKDatapoint *a = nullptr, *b = nullptr;
    WKDatapoints* ma = nullptr;
    WKDatapoints* mb = nullptr;
    ASSERT_EQ(0, WKDSlave_GetWKD(slave, "A", &ma));
    ASSERT_EQ(0, WKDSlave_GetWKD(slave, "B", &mb));
    EXPECT_EQ(-1, WKDSlave_GetWKD(slave, "Z", &ma));
    // The failed lookup of Z was handed the same pointer, so A is looked up again rather than
    // relying on what the failure left in it.
    WKDSlave_GetWKD(slave, "A", &ma);
    WKDatapoints_OpenCreate(ma, "temp1", "C", "FLOAT", 0, &stack, &a);
    WKDatapoints_OpenCreate(mb, "temp2", "C", "FLOAT", 0, &stack, &b);
    WKDatapoint_Update(a, "1");
    WKDatapoint_Update(b, "2");
    // Throws away whatever the opens and updates sent, so that the counts below cover the answers
    // alone.
    stack.Sent();
    stack.Deliver(vt::Pkt(5, TESSOR_PROT_DATA, 40, "site", 115, 9, 5, "Discover", "{}"));
    // Four mirrors exist by now, A, B, M1 and the long name, and each sends one answer.
    EXPECT_EQ(4u, stack.Sent().size());
    // The list request carries a registry name, so the mirror B answers and the other three stay
    // silent.
    stack.Deliver(vt::Pkt(5, TESSOR_PROT_DATA, 41, "site", 115, 9, 5, "GetList", "{\"name\":\"B\"}"));
    sent = stack.Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0u, sent[0].payload.find("{\"success\":0,\"list\":[{\"name\":\"temp2\""));

    wString out;
    wString_Initialize(&out, 64);
    // The result is the sum over the mirrors, one match in each. The text holds the objects joined
    // by a comma, without enclosing brackets.
    EXPECT_EQ(2, WKDSlave_SearchDatapoint(slave, "temp", &out));
    const std::string one = "{\"name\":\"temp1\",\"value\":\"1\",\"unit\":\"C\"}";
    const std::string two = "{\"name\":\"temp2\",\"value\":\"2\",\"unit\":\"C\"}";
    // Mirrors from the folder come in the folder's order.
    EXPECT_EQ(ma == slave->mirrors.head->item ? one + "," + two : two + "," + one, std::string(out.text));
    wString_Dispose(&out);
    EXPECT_EQ(2, WKDSlave_GetDatapointCount(slave));
    WKDSlave_Dispose(slave);
    Drain();
}

struct Owner {
    std::vector<std::string> values;
};

// Three controllers share one relay: the first holds the master "reg" with t1, the second the
// slave, and the third the master "home" with x. Nothing is handed over directly between them, so
// the value can reach x by the network alone.
TEST(WKDSlave, UpdatesThroughTheRelayAndDiscovery)
{
    vt::TempDir dir;
    vt::FakeClock clock;
    vt::RelayServer relay;
    ASSERT_TRUE(relay.ok());
    vt::Controller ca(relay.port), cb(relay.port), cc(relay.port);
    wNetworkSubLayer* na = ca.Network("site");
    wNetworkSubLayer* nb = cb.Network("site");
    wNetworkSubLayer* nc = cc.Network("site");
    wNetworkChannel* chA = wNetworkSubLayer_Listen(na, 115, nullptr, nullptr);
    wNetworkChannel* chC = wNetworkSubLayer_Listen(nc, 115, nullptr, nullptr);
    WKDatapoints *reg = nullptr, *home = nullptr;
    ASSERT_EQ(0, WKDatapoints_Initialize(chA, 1, (dir.path() + "/a/").c_str(), "reg", &reg));
    ASSERT_EQ(0, WKDatapoints_Initialize(chC, 1, (dir.path() + "/c/").c_str(), "home", &home));
    WKDatapoint *t1 = nullptr, *x = nullptr;
    WKDatapoints_OpenCreate(reg, "t1", "C", "FLOAT", 1, &ca, &t1);
    WKDatapoints_OpenCreate(home, "x", "C", "FLOAT", 1, &cc, &x);
    // The part before "@" names the registry and the part after it the datapoint, so x follows t1
    // of "reg", which lives on another controller.
    ASSERT_EQ(0, WKDatapoint_Connect(x, 1, "reg@t1"));
    WKDSlave* slave = nullptr;
    ASSERT_EQ(0, WKDSlave_Initialize(nb, (dir.path() + "/b/").c_str(), &slave));

    std::vector<vt::Controller*> all = {&ca, &cb, &cc};
    // Sending before this holds could lose a packet: the three channels must be listening, and the
    // first controller must have a device id other than 0xFFFF.
    auto listening = [&] {
        return chA->state == 2 && chC->state == 2 && slave->channel->state == 2 && na->device_id != 0xFFFF;
    };
    ASSERT_TRUE(vt::Pump(clock, all, listening));
    // The slave's channel came up before the masters listened on theirs: ask again.
    ASSERT_EQ(0, WKDSlave_Discover(slave));
    ASSERT_TRUE(vt::Pump(clock, all, [&] { return slave->mirrors.count == 2; }));
    std::vector<std::string> names = Names(slave);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"home", "reg"}), names);
    EXPECT_TRUE(IsDir(dir / "b/reg"));

    // The master's Update reaches the datapoint connected to it on the other controller.
    WKDatapoint_SetValue(t1, 0, "22.5", 0);
    ASSERT_EQ(0, WKDatapoint_Send(t1));
    ASSERT_TRUE(vt::Pump(clock, all, [&] { return std::string(x->value.text) == "22.5"; }));

    // The slave and both registries use channels and networks owned by the controllers, so they go
    // first, while those still exist.
    WKDSlave_Dispose(slave);
    WKDatapoints_Dispose(reg);
    WKDatapoints_Dispose(home);
    Drain();
}

}  // namespace
