#include <gtest/gtest.h>

#include "Libs/CString.h"
#include "support/Virtual.h"

namespace {

using vt::Text;
using vt::Val;

constexpr char kDev[] = "11111111-2222-4333-8444-555555555555";
constexpr char kSrc[] = "aaaaaaaa-2222-4333-8444-555555555555";

struct Points : vt::VirtualWorld {
    VirtualDevice* dev = nullptr;
    void SetUp() override
    {
        vt::VirtualWorld::SetUp();
        dev = Device(std::string(R"J({"id":")J") + kDev + R"J(","name":"P","data":{"points":[
            {"name":"Bool0","direction":0,"type":9,"value":"BOOL(True)"},
            {"name":"Dbl0","direction":0,"type":11,"value":"DOUBLE(1.0)"},
            {"name":"Out1","direction":1,"type":11,"value":"DOUBLE(0.0)"},
            {"name":"Pulse","direction":0,"type":9,"pulse":"BOOL(True)","default":"BOOL(False)"},
            {"name":"PulseNoDefault","direction":0,"type":7,"pulse":"I32(7)"},
            {"name":"Mismatch","direction":0,"type":7,"value":"BOOL(True)"}]}})J");
        ASSERT_NE(dev, nullptr);
    }
};

TEST_F(Points, ValueRulesAcrossSetReceivedAndGet)
{
    VirtualPoint* b = Point(dev, "Bool0");
    ComValue out;
    EXPECT_EQ(VirtualPoint_GetValue(b, &out), 0);  // first read applies the initial value
    EXPECT_EQ(Text(out), "BOOL(True)");
    EXPECT_EQ(VirtualPoint_GetValue(b, &out), 1);

    VirtualPoint* d = Point(dev, "Dbl0");
    VirtualPoint_GetValue(d, nullptr);
    ComValue f1 = Val("FLOAT(1.0)"), f2 = Val("FLOAT(2.0)"), i5 = Val("I32(5)"), d5 = Val("DOUBLE(5.0)"),
             s = Val("STRING(x)");
    EXPECT_EQ(VirtualPoint_SetValue(d, &f1), 1);  // equal as numbers
    EXPECT_EQ(VirtualPoint_SetValue(d, &f2), -1);
    EXPECT_EQ(VirtualPoint_SetValue(d, nullptr), -1);
    EXPECT_EQ(VirtualPoint_ReceivedValue(d, &i5), 0);
    EXPECT_EQ(Text(d->received), "DOUBLE(5.0000)");
    EXPECT_EQ(VirtualPoint_ReceivedValue(d, &i5), 0);  // types differ, so never equal
    EXPECT_EQ(VirtualPoint_ReceivedValue(d, &d5), 1);
    EXPECT_EQ(VirtualPoint_ReceivedValue(d, &s), -1);
    EXPECT_EQ(VirtualPoint_ReceivedValue(d, nullptr), -1);
    EXPECT_EQ(Text(d->received), "DOUBLE(5.0000)");

    EXPECT_EQ(Point(dev, "Mismatch")->value.type, ComValue_Type_I32);  // empty value of the declared type

    // An outside write into an owner-set point waits for the owner.
    VirtualPoint* o = Point(dev, "Out1");
    VirtualPoint_GetValue(o, nullptr);
    o->saveRequested = 0;
    EXPECT_EQ(VirtualPoint_ReceivedValue(o, &d5), 0);
    EXPECT_EQ(o->saveRequested, 1);
    EXPECT_EQ(Text(o->value), "DOUBLE(0.0000)");
    EXPECT_EQ(VirtualPoint_GetValue(o, &out), 0);
    EXPECT_EQ(Text(out), "DOUBLE(5.0000)");

    // A direction-0 point fed by a connection refuses, pulse points included.
    for (const char* name : {"Bool0", "Pulse"}) {
        VirtualPoint* p = Point(dev, name);
        VirtualPoint_Connect(p, (std::string(kSrc) + ".X").c_str());
        EXPECT_EQ(VirtualPoint_ReceivedValue(p, &f1), 2) << name;
    }
}

TEST_F(Points, PullKeepsTheTypeAndTheHighestSlotWins)
{
    VirtualDevice* src = Device(std::string(R"J({"id":")J") + kSrc + R"J(","name":"S","data":{"points":[
        {"name":"A","direction":1,"type":10,"value":"FLOAT(3.5)"},
        {"name":"B","direction":1,"type":11,"value":"DOUBLE(9.25)"},
        {"name":"T","direction":1,"type":12,"value":"STRING(hi)"}]}})J");
    for (const char* n : {"A", "B", "T"})
        VirtualPoint_GetValue(Point(src, n), nullptr);
    VirtualPoint* d = Point(dev, "Dbl0");
    VirtualPoint_Connect(d, (std::string(kSrc) + ".A").c_str());
    d->connections[3] = strdup_((std::string(kSrc) + ".B").c_str());
    Pass();
    EXPECT_EQ(Text(d->received), "DOUBLE(1.0000)");  // the first pull is a second after the first pass
    Pass(999);
    EXPECT_EQ(Text(d->received), "DOUBLE(1.0000)");
    Pass(1);
    EXPECT_EQ(Text(d->received), "DOUBLE(9.2500)");

    // A bool point fed by a float source converts; a text source leaves it as it was.
    VirtualPoint* b = Point(dev, "Bool0");
    VirtualPoint_Connect(b, (std::string(kSrc) + ".T").c_str());
    Pass(1000);
    Pass(1000);
    EXPECT_EQ(b->received.type, ComValue_Type_BOOL);
    EXPECT_EQ(Text(b->received), "BOOL(True)");
    ComValue mine = Val("BOOL(False)");
    VirtualPoint_GetValue(b, nullptr);
    EXPECT_EQ(VirtualPoint_SetValue(b, &mine), 0);  // the owner can still set its own type
}

TEST_F(Points, PushOncePerChangeWithin50ms)
{
    VirtualDevice* src = Device(std::string(R"J({"id":")J") + kSrc + R"J(","name":"S","data":{"points":[
        {"name":"In","direction":0,"type":11,"value":"DOUBLE(0.0)"}]}})J");
    VirtualPoint* in = Point(src, "In");
    VirtualPoint* o = Point(dev, "Out1");
    VirtualPoint_Connect(o, (std::string(kSrc) + ".In").c_str());
    ComValue v = Val("DOUBLE(1.5)");
    VirtualPoint_SetValue(o, &v);
    Pass();
    EXPECT_EQ(Text(in->received), "DOUBLE(1.5000)");
    v = Val("DOUBLE(4.5)");
    EXPECT_EQ(VirtualPoint_SetValue(o, &v), 0);
    Pass(10);
    EXPECT_EQ(o->transmitPending, 1);  // 50 ms since the last push have not passed
    Pass(40);
    EXPECT_EQ(o->transmitPending, 0);
    EXPECT_EQ(Text(in->received), "DOUBLE(4.5000)");
    in->received = Val("DOUBLE(0.0)");
    Pass(100);
    EXPECT_EQ(Text(in->received), "DOUBLE(0.0000)");  // no change, no push
}

// A destination follows a direction-1 source whatever came first: a device
// made after the push (loaded later at start) gets the value within a second,
// the owner's first value goes out although it equals the initial one (the
// destination kept another across a restart), and a new connection gets the
// value the others have, while a point without an owner value owes none.
TEST_F(Points, DestinationsGetTheValueTheyMissed)
{
    VirtualPoint* o = Point(dev, "Out1");
    VirtualPoint* idle = nullptr;
    ASSERT_EQ(
        VirtualDevice_CreatePoint(dev, json_pack("{s:s, s:i, s:i}", "name", "Idle", "direction", 1, "type", 11), &idle),
        0);
    const std::string in = std::string(kSrc) + ".In", late = std::string(kSrc) + ".Late";
    ASSERT_EQ(VirtualPoint_Connect(o, in.c_str()), 0);
    ComValue zero = Val("DOUBLE(0.0)");
    EXPECT_EQ(VirtualPoint_SetValue(o, &zero), 0);
    EXPECT_EQ(VirtualPoint_SetValue(o, &zero), 1);
    Pass();  // the destination's device is not there
    VirtualDevice* src = Device(std::string(R"J({"id":")J") + kSrc + R"J(","name":"S","data":{"points":[
        {"name":"In","direction":0,"type":11,"value":"DOUBLE(7.0)"},
        {"name":"Late","direction":0,"type":11,"value":"DOUBLE(7.0)"}]}})J");
    VirtualPoint* p = Point(src, "In");
    Pass(999);
    EXPECT_EQ(Text(p->received), "DOUBLE(7.0000)");
    Pass(1);
    EXPECT_EQ(Text(p->received), "DOUBLE(0.0000)");
    p->received = Val("DOUBLE(7.0)");
    Pass(1000);
    EXPECT_EQ(Text(p->received), "DOUBLE(7.0000)");  // delivered: owed no longer

    ComValue v = Val("DOUBLE(4.5)");
    VirtualPoint_SetValue(o, &v);
    Pass(100);
    p->received = Val("DOUBLE(7.0)");
    ASSERT_EQ(VirtualPoint_Connect(o, late.c_str()), 0);
    ASSERT_EQ(VirtualPoint_Connect(idle, late.c_str()), 0);
    Pass(1000);
    EXPECT_EQ(Text(Point(src, "Late")->received), "DOUBLE(4.5000)");  // within a second
    EXPECT_EQ(Text(p->received), "DOUBLE(7.0000)");                   // only the new connection
    ASSERT_EQ(VirtualPoint_Disconnect(o, late.c_str()), 0);
    Point(src, "Late")->received = Val("DOUBLE(1.0)");
    Pass(2000);
    EXPECT_EQ(Text(Point(src, "Late")->received), "DOUBLE(1.0000)");  // the idle point gave nothing
}

TEST_F(Points, ReportsThrottledForcedAndRetried)
{
    VirtualPoint* o = Point(dev, "Out1");
    reports.clear();
    Pass();
    ASSERT_FALSE(reports.empty());  // a new point reports in its first pass
    auto count = [&] {
        int n = 0;
        for (auto& r : reports)
            n += r.src == std::string(kDev) + ".Out1";
        return n;
    };
    EXPECT_EQ(count(), 1);
    ComValue v = Val("DOUBLE(2.0)");
    VirtualPoint_SetValue(o, &v);
    Pass(1999);
    EXPECT_EQ(count(), 1);  // 2000 ms without a watching front end
    Pass(1);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(reports.back().value, "DOUBLE(2.0000)");
    Pass(4999);
    EXPECT_EQ(count(), 2);
    Pass(1);
    EXPECT_EQ(count(), 3);  // forced after 5000 ms

    json_t* data = nullptr;
    VirtualManager_Command("heartbeat", nullptr, &data, clock.Monotonic());
    json_decref(data);
    v = Val("DOUBLE(3.0)");
    VirtualPoint_SetValue(o, &v);
    Pass(500);
    EXPECT_EQ(count(), 4);  // watched: 500 ms
    Pass(3999);
    EXPECT_EQ(count(), 4);
    Pass(1);
    EXPECT_EQ(count(), 5);  // forced after 4000 ms

    send_result = -1;  // the transport cannot take it
    v = Val("DOUBLE(4.0)");
    VirtualPoint_SetValue(o, &v);
    Pass(500);
    EXPECT_EQ(o->reportPending, 1);
    Pass(100);
    send_result = 0;
    Pass(100);
    EXPECT_EQ(count(), 5);  // not before the next interval
    Pass(300);
    EXPECT_EQ(count(), 6);
    EXPECT_EQ(reports.back().value, "DOUBLE(4.0000)");
}

TEST_F(Points, PulsesRunOnTheMonotonicClock)
{
    VirtualPoint* p = Point(dev, "Pulse");
    ComValue out;
    VirtualPoint_GetValue(p, &out);
    EXPECT_EQ(VirtualPoint_ReceivedValue(p, nullptr), 0);
    EXPECT_EQ(VirtualPoint_GetValue(p, &out), 0);
    EXPECT_EQ(Text(out), "BOOL(True)");
    Pass(200);
    EXPECT_EQ(VirtualPoint_ReceivedValue(p, nullptr), 0);  // restarts the 250 ms
    clock.SetWall(clock.Wall() - 3600000);                 // the wall clock steps back an hour
    Pass(200);
    VirtualPoint_GetValue(p, &out);
    EXPECT_EQ(Text(out), "BOOL(True)");
    Pass(50);
    VirtualPoint_GetValue(p, &out);
    EXPECT_EQ(Text(out), "BOOL(False)");

    VirtualPoint* q = Point(dev, "PulseNoDefault");
    VirtualPoint_GetValue(q, nullptr);
    VirtualPoint_ReceivedValue(q, nullptr);
    VirtualPoint_GetValue(q, &out);
    EXPECT_EQ(Text(out), "I32(7)");
    Pass(250);
    EXPECT_EQ(VirtualPoint_GetValue(q, &out), 0);
    EXPECT_EQ(out.type, ComValue_Type_I32);  // an empty value of the point's type, not NONE
    ComValue eight = Val("I32(8)");
    EXPECT_EQ(VirtualPoint_SetValue(q, &eight), 0);
}

TEST_F(Points, SixteenSlotsWithHoles)
{
    VirtualPoint* p = Point(dev, "Out1");
    auto dest = [](int i) { return std::string(kSrc) + ".P" + std::to_string(i); };
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(VirtualPoint_Connect(p, dest(i).c_str()), 0);
    EXPECT_EQ(VirtualPoint_Connect(p, dest(16).c_str()), -1);
    EXPECT_EQ(VirtualPoint_Disconnect(p, dest(5).c_str()), 0);
    EXPECT_EQ(p->connections[5], nullptr);
    EXPECT_STREQ(p->connections[6], dest(6).c_str());
    EXPECT_EQ(VirtualPoint_Connect(p, dest(16).c_str()), 0);
    EXPECT_STREQ(p->connections[5], dest(16).c_str());
    p->saveRequested = 0;
    EXPECT_EQ(VirtualPoint_Connect(p, dest(3).c_str()), 1);
    EXPECT_EQ(p->saveRequested, 0);
    for (int i = 0; i < 17; i++)
        VirtualPoint_Disconnect(p, dest(i).c_str());
    EXPECT_EQ(p->connected, 0);
    EXPECT_EQ(VirtualPoint_Disconnect(p, dest(0).c_str()), 1);
}

}  // namespace
