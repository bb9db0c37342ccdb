/*
 * Runs the alarm blocks pass by pass: the Alarm block, which owns a wAlarm kept by the global
 * manager and saved to a file, and the BinaryAlarm, AnalogAlarm and MoldRisk conditions, which
 * just compute outputs. Inputs are pointers to local variables, so a test changes the variable and
 * calls Work with the time in seconds. The outlet records what the manager tells the outside, and
 * the last test joins a condition and an alarm in one application across restarts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "schedules/wAlarm.h"
#include "schedules/wAlarms.h"
#include "support/Alarms.h"
#include "support/Logic.h"

using vt::Block;
using vt::BlockHarness;

namespace {

// The logic world with a running alarm manager (its outlet recording).
struct AlarmBlocks : vt::LogicWorld {
    vt::Quiet quiet;
    vt::AlarmOutlet out;
    // Alarm blocks look the manager up through g_Alarms, so it has to be there before a test
    // creates its block.
    void SetUp() override
    {
        LogicWorld::SetUp();
        ASSERT_EQ(wAlarms_InitializePtr("alarms", "50469327-0000-0000-0000-001122334455", "Norr", "Pannrum", &g_Alarms),
                  0);
    }
    void TearDown() override
    {
        wAlarms_DisposeGlobal();
        LogicWorld::TearDown();
    }
    static std::string AlarmBlock(const std::string& constants) { return Block(1, 502, constants); }
    // The alarm goes by its block's UUID, so the same block finds the same file again after a
    // restart.
    static std::string File() { return "alarms/internal/" + vt::BlockUUID(1, 502) + ".json"; }
};

}  // namespace

TEST_F(AlarmBlocks, AlarmWithoutDelayRaisesInThePassAndSignsToIdle)
{
    BlockHarness h(AlarmBlock(R"({"Title":"Pump \"1\"","Description":"Fel\u0001"})"));
    ASSERT_EQ(h.code, 0);
    wAlarm* a = wAlarms_GetAlarm(g_Alarms, vt::BlockUUID(1, 502).c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->internal, 1);
    // The first save at creation: the whole file, texts escaped once, the path "Uncategorized".
    EXPECT_EQ(vt::ReadFile(File()),
              "{\r\n\t\"version\":1,\r\n\t\"priority\":0,\r\n\t\"path\":\"Uncategorized\",\r\n\t\"title\":\"Pump "
              "\\\"1\\\"\",\r\n\t\"description\":\"Fel\\u0001\",\r\n\t\"delay\":0,\r\n\t\"active\":false,\r\n\t"
              "\"state\":false,\r\n\t\"signed\":false,\r\n\t\"blocked\":false,\r\n\t\"counter\":0\r\n}");
    uint8_t state = 0, sign = 1, block = 0;
    ASSERT_TRUE(h.In("BOOL", "State", &state));
    ASSERT_TRUE(h.In("BOOL", "Sign", &sign));
    ASSERT_TRUE(h.In("BOOL", "Block", &block));
    h.Work(1);
    EXPECT_EQ(h.Bool("Signed"), 0);  // a Sign already true at the first pass signs nothing
    state = 1;
    h.Work(2);
    EXPECT_EQ(h.Bool("Active"), 1);  // in the same pass
    ASSERT_EQ(out.notes.size(), 1u);
    EXPECT_EQ(out.notes[0].title, "Norr/Pannrum: Pump \"1\" larmar!");
    EXPECT_EQ(out.notes[0].message, "Fel\x01");
    h.Work(3);
    EXPECT_EQ(h.Bool("Signed"), 0);  // Sign must go false and true again
    state = 0;
    h.Work(4);
    EXPECT_EQ(h.Bool("Active"), 1);  // returned, waiting for its signing
    // Sign works on its rising edge, so it is lowered for one pass first. State has already
    // returned, so this signing ends the alarm, and Active and Signed are both 0 afterwards.
    sign = 0;
    h.Work(5);
    sign = 1;
    h.Work(6);
    EXPECT_EQ(h.Bool("Active"), 0);
    EXPECT_EQ(h.Bool("Signed"), 0);
    EXPECT_EQ(out.Events(), (std::vector<int>{1, 2, 3, 0}));
    // Raised at 7, returned at 8 and raised again at 9 with no signing in between: the counter
    // holds the repeats, not the first raise, so it is 1. Sign is still true from before and signs
    // nothing without a new edge.
    state = 1;
    h.Work(7);
    state = 0;
    h.Work(8);
    state = 1;
    h.Work(9);
    EXPECT_EQ(h.Dec("Counter"), 1);
    block = 1;
    h.Work(10);
    EXPECT_EQ(h.Bool("Blocked"), 1);
    EXPECT_EQ(h.Bool("Active"), 0);
}

TEST_F(AlarmBlocks, AlarmDelayCountsDownInWholeSeconds)
{
    BlockHarness h(AlarmBlock(R"({"Title":"T","Delay":10.9})"));
    uint8_t state = 1;
    h.In("BOOL", "State", &state);
    h.Work(0);  // the first pass takes no State: a source behind the block has not worked yet
    EXPECT_EQ(out.Functions(), std::vector<std::string>{});
    // The second pass takes State and starts the delay, with 10.9 cut to 10 whole seconds.
    h.Work(0);
    EXPECT_EQ(h.Bool("Active"), 0);
    EXPECT_EQ(h.Dec("Delay"), 10);
    for (int s = 1; s <= 9; s++) {
        clock.Advance(1000);
        // The manager counts the delay down and the block copies what is left to its output, so
        // the manager has to step first for Delay to match in the same round.
        wAlarms_Work(g_Alarms->task, clock.Monotonic());
        h.Work(s);
        EXPECT_EQ(h.Dec("Delay"), 10 - s) << s;
        EXPECT_EQ(h.Bool("Active"), 0);
    }
    clock.Advance(1000);
    wAlarms_Work(g_Alarms->task, clock.Monotonic());  // the manager's step raises it
    h.Work(10);
    EXPECT_EQ(h.Bool("Active"), 1);
    EXPECT_EQ(h.Dec("Delay"), 0);
    EXPECT_EQ(out.Functions(), (std::vector<std::string>{"STATE", "ALARMING_DELAYED", "ALARMING"}));
}

// Each scope is one life of the block: its end releases the alarm, and the next harness with the
// same UUID reads the file back. Active, Signed and Counter come from the file, title and delay
// from the new constants.
TEST_F(AlarmBlocks, AlarmComesBackAfterARestart)
{
    {
        BlockHarness h(AlarmBlock(R"({"Title":"T"})"));
        uint8_t state = 1, block = 0;
        h.In("BOOL", "State", &state);
        h.In("BOOL", "Block", &block);
        h.Work(0.5);
        h.Work(1);
        state = 0;
        h.Work(2);
        state = 1;
        h.Work(3);  // raised again: counter 1
    }
    EXPECT_EQ(g_Alarms->alarms.count, 0);  // released with the block
    std::string before = vt::ReadFile(File());
    {
        BlockHarness h(AlarmBlock(R"({"Title":"T","Delay":5})"));
        EXPECT_EQ(vt::ReadFile(File()), before);  // a changed delay alone is not written
        h.Work(4);
        EXPECT_EQ(h.Bool("Active"), 1);
        EXPECT_EQ(h.Dec("Counter"), 1);
        // Sign was not connected in the pass before, so a true value now counts as a rising edge.
        uint8_t sign = 1;
        h.In("BOOL", "Sign", &sign);
        h.Work(5);
        EXPECT_EQ(h.Bool("Signed"), 1);
    }
    {
        BlockHarness h(AlarmBlock(R"({"Title":"New title"})"));
        EXPECT_NE(vt::ReadFile(File()).find("\"title\":\"New title\""), std::string::npos);
        h.Work(6);
        EXPECT_EQ(h.Bool("Active"), 1);
        EXPECT_EQ(h.Bool("Signed"), 1);
        EXPECT_EQ(h.Dec("Counter"), 1);
    }
}

// The block keeps its alarm while the manager is gone: State still sets Active, but no ALARMING
// goes out. With a new manager in g_Alarms, the block's next pass registers the alarm there.
TEST_F(AlarmBlocks, AlarmOutlivesAStopAndStartOfTheManager)
{
    BlockHarness h(AlarmBlock(R"({"Title":"T"})"));
    uint8_t state = 0;
    h.In("BOOL", "State", &state);
    h.Work(1);
    wAlarms_DisposeGlobal();  // "Alarms" stopped while the block holds its alarm
    state = 1;
    h.Work(2);
    EXPECT_EQ(h.Bool("Active"), 1);
    EXPECT_TRUE(out.updates.empty() || out.updates.back().function != "ALARMING");
    ASSERT_EQ(wAlarms_InitializePtr("alarms", nullptr, "", "", &g_Alarms), 0);
    h.Work(3);
    EXPECT_NE(wAlarms_GetAlarm(g_Alarms, vt::BlockUUID(1, 502).c_str()), nullptr);  // registered again
}

// Unlike the test above, the block is created with no manager at all. Creation still succeeds, but
// the block has no alarm to raise, so a true State leaves Active at 0 and no file is written.
TEST_F(AlarmBlocks, AlarmWithoutManagerRunsWithoutAlarm)
{
    wAlarms_DisposeGlobal();
    BlockHarness h(AlarmBlock(R"({"Title":"T"})"));
    ASSERT_EQ(h.code, 0);
    uint8_t state = 1;
    h.In("BOOL", "State", &state);
    h.Work(1);
    EXPECT_EQ(h.Bool("Active"), 0);
    EXPECT_FALSE(std::filesystem::exists(File()));
}

// Loaded as part of an application, the alarm takes the application's name as its path; the block
// on its own in the first test got "Uncategorized".
TEST_F(AlarmBlocks, AlarmPathIsTheApplicationName)
{
    LogicsApp* app =
        Load(vt::AppDoc("[" + Block(1, 2) + "," +
                        Block(2, 502, R"({"Title":"T"})", "[" + vt::Wire("BOOL", "State", 1, "Value") + "]") + "]"));
    ASSERT_NE(app, nullptr);
    wAlarm* a = wAlarms_GetAlarm(g_Alarms, vt::BlockUUID(2, 502).c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->path.text, "App");
}

TEST(BinaryAlarm, LatchesOnCountedEdgesWithinItsWindow)
{
    vt::Quiet quiet;
    struct Row {
        const char* name;
        const char* constants;
        std::vector<std::pair<double, uint8_t>> passes;  // now, input
        uint8_t status, latch;
        double counter, timer;
    };
    // In the row over two windows, the window opened at 1 ends at 11 and drops its two edges. The
    // edge at 12 is the first of the next one, so the counter is 1 and at 13 the timer has 8 of 10
    // seconds left. The counter does not stop at LatchCount: both latching rows have three rising
    // edges and end at 4.
    const Row rows[] = {
        {"no window, third edge latches",
         R"({"LatchTime":0,"LatchCount":3})",
         {{1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}},
         1,
         1,
         4,
         0},
        {"two edges only", R"({"LatchTime":0,"LatchCount":3})", {{1, 1}, {2, 0}, {3, 1}, {4, 0}}, 0, 0, 2, 0},
        {"three edges in one window",
         R"({"LatchTime":10,"LatchCount":3})",
         {{1, 1}, {2, 1}, {3, 0}, {4, 1}, {5, 0}, {6, 1}, {7, 0}},
         1,
         1,
         4,
         10},
        {"edges over two windows",
         R"({"LatchTime":10,"LatchCount":3})",
         {{1, 0}, {2, 1}, {3, 0}, {4, 1}, {5, 0}, {11, 0}, {12, 1}, {13, 0}},
         0,
         0,
         1,
         8},
        {"the first pass opens the window", R"({"LatchTime":10,"LatchCount":1})", {{1, 1}}, 0, 0, 0, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BlockHarness h(Block(1, 305, row.constants));
        ASSERT_EQ(h.code, 0);
        uint8_t input = 0;
        h.In("BOOL", "Input", &input);
        for (auto [now, in] : row.passes) {
            input = in;
            h.Work(now);
        }
        EXPECT_EQ(h.Bool("Status"), row.status);
        EXPECT_EQ(h.Bool("Latch"), row.latch);
        EXPECT_EQ(h.Dec("LatchCounter"), row.counter);
        EXPECT_EQ(h.Dec("LatchTimer"), row.timer);
    }
    // Without a window no pass is spent on opening one, so an input true at the first pass latches
    // at once. Reset then clears Latch and Status although the input is still true, a held input
    // being no new edge.
    BlockHarness h(Block(1, 305, R"({"LatchTime":0,"LatchCount":1})"));
    uint8_t input = 1, reset = 0;
    h.In("BOOL", "Input", &input);
    h.In("BOOL", "Reset", &reset);
    h.Work(1);
    EXPECT_EQ(h.Bool("Latch"), 1);
    reset = 1;
    h.Work(2);
    EXPECT_EQ(h.Bool("Latch"), 0);
    EXPECT_EQ(h.Bool("Status"), 0);
}

// The delay runs from the first pass above the reference: at 100 there are 60 seconds left, at 130
// there are 30, and at 160 Status rises. It falls at reference minus differential, so 24 still
// holds it and 23 clears it.
TEST(AnalogAlarm, RaisesAfterItsDelayAndClearsPastTheDifferential)
{
    vt::Quiet quiet;
    BlockHarness h(Block(1, 1303, R"({"Type":0,"Reference":25,"Differential":2,"DelayTime":60})"));
    ASSERT_EQ(h.code, 0);
    double x = 26;
    h.In("DEC", "Input", &x);
    h.Work(100);
    EXPECT_EQ(h.Dec("TimeToAlarm"), 60);
    h.Work(130);
    EXPECT_EQ(h.Dec("TimeToAlarm"), 30);
    EXPECT_EQ(h.Bool("Status"), 0);
    h.Work(160);
    EXPECT_EQ(h.Bool("Status"), 1);
    x = 24;
    h.Work(161);
    EXPECT_EQ(h.Bool("Status"), 1);  // within the differential
    x = 23;
    h.Work(162);
    EXPECT_EQ(h.Bool("Status"), 0);

    struct Row {
        const char* constants;
        double input;
        uint8_t after_two;  // Status after two passes
    };
    // Type 0 raises at or above the reference and type 1 at or below it, equality counting for
    // both. ReferenceShift is added to the reference: 20 and 6 make 26, which 25 does not reach.
    const Row rows[] = {
        {R"({"Type":0,"Reference":25})", 25, 1},  // one pass late even without delay
        {R"({"Type":1,"Reference":25})", 25, 1},
        {R"({"Type":1,"Reference":25})", 26, 0},
        {R"({"Type":5,"Reference":25})", 1000, 0},  // never raises
        {R"({"Type":0,"Reference":20,"ReferenceShift":6})", 25, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.constants);
        BlockHarness r(Block(1, 1303, row.constants));
        double in = row.input;
        r.In("DEC", "Input", &in);
        r.Work(1);
        EXPECT_EQ(r.Bool("Status"), 0);
        r.Work(2);
        EXPECT_EQ(r.Bool("Status"), row.after_two);
    }
}

// Warm, humid air for nine passes a minute apart leaves the risk at 0 with the default constants.
// A threshold of -1 lies below that 0, so the alarm rises without any risk having built up.
TEST(MoldRisk, StaysQuietAtItsDefaults)
{
    vt::Quiet quiet;
    BlockHarness h(Block(1, 1304));
    ASSERT_EQ(h.code, 0);
    double t = 22, rh = 90;
    h.In("DEC", "Temperature", &t);
    h.In("DEC", "Humidity", &rh);
    for (int s = 1; s < 10; s++)
        h.Work(s * 60.0);
    EXPECT_EQ(h.Dec("Risk"), 0);
    EXPECT_EQ(h.Dec("Cumulative"), 0);
    EXPECT_EQ(h.Bool("Alarm"), 0);
    EXPECT_EQ(h.Bool("AnyName"), 0);  // every BOOL output is the alarm
    // A negative threshold raises at the second computing pass.
    BlockHarness n(Block(1, 1304, R"({"TrigThreshold":-1})"));
    n.In("DEC", "Temperature", &t);
    n.In("DEC", "Humidity", &rh);
    n.Work(1);
    EXPECT_EQ(n.Bool("Alarm"), 0);
    n.Work(2);
    EXPECT_EQ(n.Bool("Alarm"), 1);
}

// A room (the value of a DecimalOutput the test sets) under an AnalogAlarm
// (high, 28, differential 1) and the Alarm "Overheat" on its Status, across
// restarts of the application: the alarm's file carries its situation, and
// the first computed input after a start is its state, not an event.
TEST_F(AlarmBlocks, ARestartDuringAnAlarmSendsNoFalseAllClearAndTheRealReturnIsTold)
{
    const std::string analog =
        Block(2, 1303, R"({"Reference":28,"Differential":1})", "[" + vt::Wire("DEC", "Input", 1, "Value") + "]");
    const std::string alarm =
        Block(3, 502, R"({"Title":"Overheat"})", "[" + vt::Wire("BOOL", "State", 2, "Status") + "]");
    // Both orders matter because blocks work one after the other: an alarm placed before its
    // condition reads the Status of the previous pass.
    struct Case {
        const char* name;
        std::string blocks;
    } orders[] = {
        {"condition before the alarm", "[" + Block(1, 5) + "," + analog + "," + alarm + "]"},
        {"condition after the alarm", "[" + Block(1, 5) + "," + alarm + "," + analog + "]"},
    };
    for (const Case& c : orders) {
        SCOPED_TRACE(c.name);
        // The alarm's file would carry the first order's situation into the second, so each order
        // starts with an empty folder.
        std::filesystem::remove_all("alarms/internal");
        std::filesystem::create_directories("alarms/internal");
        out.notes.clear();
        double now = 100;
        // Sets the room temperature and runs some passes 10 ms apart. now is shared by all runs,
        // so time keeps rising across the restarts.
        auto run = [&](LogicsApp* app, double temperature, int passes) {
            *(double*)Output(app, 1, "DEC", "Value") = temperature;
            for (int k = 0; k < passes; k++)
                Work(app, now += 0.01);
        };
        LogicsApp* app = Load(vt::AppDoc(c.blocks));
        ASSERT_NE(app, nullptr);
        run(app, 30, 5);
        EXPECT_EQ(out.Events(), std::vector<int>{wAlarm_Event_Active});
        // After each start the AnalogAlarm is one pass late, so its Status is false at first
        // although the room is at 30. The restored alarm must not take that for a return, which
        // would tell Returned and then raise again.
        for (int restart = 0; restart < 3; restart++) {
            Unload(app);  // stopped; the alarm file holds it raised
            app = Load(vt::AppDoc(c.blocks));
            run(app, 30, 5);
        }
        EXPECT_EQ(out.Events(), std::vector<int>{wAlarm_Event_Active});  // nothing told at any restart
        EXPECT_EQ(Bool(app, 3, "Active"), 1);
        // 25 is below 27, the reference less the differential, so the condition really clears.
        run(app, 25, 3);  // it really cools
        EXPECT_EQ(out.Events(), (std::vector<int>{wAlarm_Event_Active, wAlarm_Event_Returned}));
        Unload(app);

        // Cooled while stopped: found so at the start, recorded without a word;
        // heated and cooled again, the return is told.
        app = Load(vt::AppDoc(c.blocks));
        run(app, 25, 3);
        out.notes.clear();
        run(app, 30, 3);
        run(app, 25, 3);
        // Heating again tells no new Active, since the alarm was still waiting for its signing;
        // the one event is the return that follows.
        EXPECT_EQ(out.Events(), std::vector<int>{wAlarm_Event_Returned});
        EXPECT_EQ(Bool(app, 3, "Active"), 1);  // waiting for its signing
        Unload(app);
    }
    // Idle when stopped and hot at the start: a present condition is an alarm, told.
    std::filesystem::remove_all("alarms/internal");
    std::filesystem::create_directories("alarms/internal");
    out.notes.clear();
    LogicsApp* app = Load(vt::AppDoc(orders[0].blocks));
    double now = 200;
    *(double*)Output(app, 1, "DEC", "Value") = 20;
    Work(app, now += 0.01);
    Work(app, now += 0.01);
    Unload(app);
    app = Load(vt::AppDoc(orders[0].blocks));
    *(double*)Output(app, 1, "DEC", "Value") = 30;
    // Three passes, as the condition needs two to set its Status and the alarm has to see it
    // afterwards. The file holds an idle alarm, so this raise is told once.
    for (int k = 0; k < 3; k++)
        Work(app, now += 0.01);
    EXPECT_EQ(out.Events(), std::vector<int>{wAlarm_Event_Active});
}
