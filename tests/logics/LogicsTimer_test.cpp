/*
 * Drives the timer (601), pulser (602) and minimum on/off (614) blocks through chosen times and
 * checks their state and remaining time along the way. 601 and 602 run alone in a BlockHarness and
 * take their time from the argument of Work. 614 runs in a loaded application, because it holds
 * against the wall clock and stores the end of the hold on disk; there the pass argument and the
 * clock are moved separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/Logic.h"

using vt::Block;
using vt::BlockHarness;
using vt::Wire;

namespace {

constexpr int U = -1;  // unconnected / not checked

// One pass at time now, with the outputs expected after it. An input given as U is not touched: it
// stays unconnected if no earlier step of the case set it, and otherwise keeps its last value.
struct TimerStep {
    double now;
    int enabled, reset, toggle;
    uint8_t active;
    double time;  // NaN: not checked
};

struct TimerCase {
    const char* name;
    const char* constants;
    std::vector<TimerStep> steps;
};

// The timer reacts to edges of Enabled as well as to its level. Once a pulse has ended or been
// reset, Enabled must go false before another can start; in the first case it is still true at 30
// and nothing happens, and only the false steps at 31 and 32 let 33 start a new pulse.
TEST(Timer, ModesOverTimelines)
{
    const double X = std::nan("");
    // The remaining time is Time minus the time since the start. In the first case the start moves
    // from 10 to 11, so 16 gives 5 - (16 - 11) = 0 and is still active, and 16.5 is off. Types 1
    // and 2 thus switch after the end has passed, whereas minimum on, minimum off and maximum on
    // switch right at it: started at 10, types 5 and 7 are off at 15.
    const TimerCase cases[] = {
        {"pulse held: the start is taken again on the second pass, strict end",
         R"({"Type":1,"Time":5})",
         {{10, 1, U, U, 1, 5},
          {11, 1, U, U, 1, 5},
          {16, 1, U, U, 1, 0},
          {16.5, 1, U, U, 0, 0},
          {30, 1, U, U, 0, 0},
          {31, 0, U, U, 0, 0},
          {32, 0, U, U, 0, 5},
          {33, 1, U, U, 1, 5}}},
        {"pulse retriggered by a new edge",
         R"({"Type":1,"Time":5})",
         {{10, 1, U, U, 1, 5},
          {11, 1, U, U, 1, 5},
          {12, 0, U, U, 1, 4},
          {13, 1, U, U, 1, 5},
          {18, 1, U, U, 1, 0},
          {18.1, 1, U, U, 0, 0}}},
        {"pulse reset holds until Enabled has been false",
         R"({"Type":1,"Time":5})",
         {{10, 1, 0, U, 1, 5},
          {11, 1, 1, U, 0, 5},
          {12, 1, 1, U, 0, 5},
          {13, 1, 0, U, 0, 5},
          {14, 0, 0, U, 0, 5},
          {15, 1, 0, U, 1, 5}}},
        {"on-delay falling early",
         R"({"Type":2,"Time":5})",
         {{10, 1, U, U, 0, 5},
          {12, 1, U, U, 0, 3},
          {13, 0, U, U, 0, 0},
          {14, 0, U, U, 0, 5},
          {15, 1, U, U, 0, 5},
          {20.5, 1, U, U, 1, 0}}},
        {"on-delay with nothing connected turns on after T and stays",
         R"({"Type":2,"Time":2})",
         {{10, U, U, U, 0, 2}, {12, U, U, U, 0, 0}, {12.1, U, U, U, 1, 0}, {100, U, U, U, 1, 0}}},
        {"latching on-delay",
         R"({"Type":3,"Time":5})",
         {{10, 1, 0, U, 0, 5},
          {11, 0, 0, U, 0, 4},
          {15.5, 0, 0, U, 1, 0},
          {50, 0, 0, U, 1, 0},
          {51, 0, 1, U, 0, 5},
          {52, 0, 0, U, 0, 5}}},
        {"off-delay shows 0 idle after its first run",
         R"({"Type":4,"Time":5})",
         {{10, 1, U, U, 1, 5}, {11, 0, U, U, 1, 4}, {16, 0, U, U, 0, 0}, {20, 0, U, U, 0, 0}, {21, 1, U, U, 1, 5}}},
        {"minimum on",
         R"({"Type":5,"Time":5})",
         {{10, 1, U, U, 1, 5}, {11, 0, U, U, 1, 4}, {15, 0, U, U, 0, 0}, {16, 0, U, U, 0, 5}}},
        {"minimum off",
         R"({"Type":6,"Time":5})",
         {{10, 1, U, U, 1, 5},
          {11, 0, U, U, 0, 5},
          {12, 1, U, U, 0, 4},
          {16, 1, U, U, 1, 5},
          {17, 0, U, U, 0, 5},
          {23, 0, U, U, 0, 5},
          {24, 0, U, U, 0, 5}}},
        {"maximum on",
         R"({"Type":7,"Time":5})",
         {{10, 1, U, U, 1, 5}, {12, 1, U, U, 1, 3}, {15, 1, U, U, 0, 0}, {16, 0, U, U, 0, 0}, {17, 1, U, U, 1, 5}}},
        {"toggle starts for one pass and cancels while active",
         R"({"Type":4,"Time":5})",
         {{10, 0, U, 1, 1, 5}, {11, 0, U, 0, 1, 4}, {12, 0, U, 1, 0, 0}, {13, 0, U, 1, 0, 5}}},
        {"mode 0 and 8 change nothing", R"({"Type":8})", {{10, 1, U, U, 0, 0}, {20, 0, U, U, 0, 0}}},
    };
    for (const TimerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new block, so no start time or edge carries over from the one before.
        BlockHarness h(Block(1, 601, c.constants));
        ASSERT_EQ(h.code, 0);
        uint8_t en = 0, reset = 0, toggle = 0;
        for (const TimerStep& s : c.steps) {
            SCOPED_TRACE(s.now);
            if (s.enabled != U)
                en = uint8_t(s.enabled), h.In("BOOL", "Enabled", &en);
            if (s.reset != U)
                reset = uint8_t(s.reset), h.In("BOOL", "Reset", &reset);
            if (s.toggle != U)
                toggle = uint8_t(s.toggle), h.In("BOOL", "Toggle", &toggle);
            h.Work(s.now);
            EXPECT_EQ(h.Bool("Active"), s.active);
            if (!std::isnan(s.time))
                EXPECT_DOUBLE_EQ(h.Dec("Time"), s.time);
        }
    }
    (void)X;
}

TEST(Timer, DefaultsAndTheTimeInput)
{
    BlockHarness h(Block(1, 601));
    h.Work(10);
    EXPECT_EQ(h.Bool("Active"), 1);
    EXPECT_EQ(h.Dec("Time"), 1);  // mode 1, one second
    // The new Time takes effect in the middle of a run. The full 3 is left, not 2.5, because the
    // start is taken again on the second pass.
    double t = 3;
    EXPECT_TRUE(h.In("DEC", "Time", &t));
    h.Work(10.5);
    EXPECT_EQ(h.Dec("Time"), 3);
}

// Pulser On 2 s / Off 3 s over 10,000 cycles with jittered passes: every switch
// lies on the cycle's multiples from the first pass.
TEST(Pulser, SwitchesOnExactMultiplesWithJitteredPasses)
{
    BlockHarness h(Block(1, 602, R"({"OnPeriod":2,"OffPeriod":3})"));
    // The fixed seed repeats the same jitter from run to run. The longest step, 0.4 s, is shorter
    // than either period, so no phase can fall between two passes and counting the changes of
    // State counts the switches: 10,000 cycles with two each make 20,000.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> step(0.01, 0.4);
    const double t0 = 100;
    double now = t0;
    h.Work(now);
    ASSERT_EQ(h.Bool("State"), 1);
    EXPECT_EQ(h.Dec("TimeToOff"), 2);
    uint8_t last = 1;
    int switches = 0;
    while (now < t0 + 5 * 10000) {
        now += step(random);
        h.Work(now);
        uint8_t s = h.Bool("State");
        // The phase is worked out from t0 on each pass, so drift in the block would show up as a
        // growing error. At phase 1.2 the state is on with 2 - 1.2 = 0.8 left; at 3.5 it is off
        // with 5 - 3.5 = 1.5 left.
        double phase = fmod(now - t0, 5);
        EXPECT_EQ(s, phase < 2 ? 1 : 0) << now;  // never late by more than the pass
        if (s != last)
            switches++;
        last = s;
        double left = s ? h.Dec("TimeToOff") : h.Dec("TimeToOn");
        ASSERT_NEAR(left, s ? 2 - phase : 5 - phase, 1e-6) << now;
    }
    // The last pass can overshoot the end of the run, so a small difference is allowed.
    EXPECT_NEAR(switches, 20000, 2);
}

TEST(Pulser, AStallKeepsThePhaseWithoutChatter)
{
    BlockHarness h(Block(1, 602, R"({"OnPeriod":2,"OffPeriod":3})"));
    // Phases are counted from 0.0001: 53.5001 lies 53.5 s later, which is ten cycles of 5 s and a
    // phase of 3.5, and 56.5 has phase 1.4999. The on phase then began at 55.0001, during the
    // second stall.
    h.Work(0.0001);  // the phase starts here
    h.Work(1);
    h.Work(53.5001);  // a stall of over ten cycles, into an off phase (phase 3.5)
    EXPECT_EQ(h.Bool("State"), 0);
    EXPECT_NEAR(h.Dec("TimeToOn"), 1.5, 1e-9);
    h.Work(53.6);
    EXPECT_EQ(h.Bool("State"), 0);  // no catch-up toggling
    h.Work(56.5);                   // a stall into the following on phase: stays on, no off blip
    EXPECT_EQ(h.Bool("State"), 1);
    h.Work(56.6);
    EXPECT_EQ(h.Bool("State"), 1);
    EXPECT_NEAR(h.Dec("TimeToOff"), 2 - 1.5999, 1e-6);
}

TEST(Pulser, PeriodsAtLeastAMillisecondAndEnabledOrResetRestartTheOnPhase)
{
    BlockHarness h(Block(1, 602, R"({"OnPeriod":0,"OffPeriod":-5})"));
    // Both periods are raised to 0.001, which makes a cycle of 2 ms. At 1.0015, 1.5 ms have
    // passed, so the off phase is half over and 0.5 ms remains.
    h.Work(1);
    EXPECT_NEAR(h.Dec("TimeToOff"), 0.001, 1e-12);
    h.Work(1.0015);
    EXPECT_EQ(h.Bool("State"), 0);
    EXPECT_NEAR(h.Dec("TimeToOn"), 0.0005, 1e-9);
    BlockHarness p(Block(1, 602, R"({"OnPeriod":2,"OffPeriod":3})"));
    uint8_t en = 1, reset = 0;
    p.In("BOOL", "Enabled", &en);
    p.In("BOOL", "Reset", &reset);
    p.Work(0);
    p.Work(2.5);
    EXPECT_EQ(p.Bool("State"), 0);
    // Without the reset the off phase would last until 5. Reset then stays 1, and the later passes
    // show that this does not keep Enabled from stopping the pulser or starting it again.
    reset = 1;
    p.Work(3);
    EXPECT_EQ(p.Bool("State"), 1);
    EXPECT_EQ(p.Dec("TimeToOff"), 2);
    en = 2;  // anything but true stops it
    p.Work(3.5);
    EXPECT_EQ(p.Bool("State"), 0);
    EXPECT_EQ(p.Dec("TimeToOn"), 0);
    en = 1;
    p.Work(4);
    EXPECT_EQ(p.Bool("State"), 1);
}

// Block 1 is the source of the wire, so the tests write its Value directly to change the input of
// block 2. The clock counts in milliseconds while the block stores and shows seconds, hence the
// division in wall().
struct MinOnMinOff : vt::LogicWorld {
    const std::string doc =
        vt::AppDoc("[" + Block(1, 2) + "," +
                   Block(2, 614, R"({"MinOn":60,"MinOff":30})", "[" + Wire("BOOL", "Input", 1, "Value") + "]") + "]");
    const std::string file = "Logics/storage/" + vt::BlockUUID(2, 614) + ".json";
    double wall() const { return double(clock.Wall()) / 1000; }
};

TEST_F(MinOnMinOff, HoldsAndComesBackMidHold)
{
    LogicsApp* app = Load(doc);
    ASSERT_NE(app, nullptr);
    auto* in = (uint8_t*)Output(app, 1, "BOOL", "Value");
    *in = 1;
    Work(app, 1);
    EXPECT_EQ(Bool(app, 2, "Output"), 0);  // the first pass only arms
    Work(app, 2);
    EXPECT_EQ(Bool(app, 2, "Output"), 1);
    EXPECT_EQ(Bool(app, 2, "Blocked"), 1);
    EXPECT_EQ(Dec(app, 2, "Time"), 60);
    Work(app, 3);  // saveNow: written at the next step
    std::string stored = vt::ReadFile(file);
    EXPECT_NE(stored.find("\"currentOutput\": true"), std::string::npos) << stored;
    // nextTime is the wall-clock second at which the hold ends, not the time left, so time spent
    // unloaded counts towards the hold.
    EXPECT_NE(stored.find("\"nextTime\": " + std::to_string(int64_t(wall()) + 60)), std::string::npos) << stored;
    clock.Advance(10000);
    *in = 0;
    // The pass argument went from 2 to 13 while the clock moved 10 s, and Time is 60 - 10 = 50:
    // the hold follows the clock, not the passes.
    Work(app, 13);
    EXPECT_EQ(Bool(app, 2, "Output"), 1);
    EXPECT_EQ(Dec(app, 2, "Time"), 50);
    Unload(app);
    clock.Advance(20000);
    // The clock moved 20 s while nothing was loaded, so 60 - 10 - 20 = 30 is left. Pointers into
    // the unloaded application are dead, which is why in is fetched again below.
    app = Load(doc);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Bool(app, 2, "Output"), 1);
    in = (uint8_t*)Output(app, 1, "BOOL", "Value");
    *in = 0;
    Work(app, 40);
    Work(app, 41);
    EXPECT_EQ(Bool(app, 2, "Output"), 1);
    EXPECT_EQ(Dec(app, 2, "Time"), 30);
    clock.Advance(30000);
    Work(app, 71);  // the hold ends
    EXPECT_EQ(Bool(app, 2, "Blocked"), 0);
    Work(app, 72);  // and the input is followed with a MinOff hold
    EXPECT_EQ(Bool(app, 2, "Output"), 0);
    EXPECT_EQ(Dec(app, 2, "Time"), 30);
}

TEST_F(MinOnMinOff, AClockSetBackOrAFarStoredEndNeverHoldsLongerThanTheHold)
{
    // to_string writes the double without an exponent, as a plain JSON number. An end 1e8 s ahead
    // has to be cut to now plus MinOn, and the shortened end is written back to the file.
    vt::WriteFile(file, R"({"currentOutput":true,"nextTime":)" + std::to_string(wall() + 1e8) + "}");
    LogicsApp* app = Load(doc);
    ASSERT_NE(app, nullptr);
    auto* in = (uint8_t*)Output(app, 1, "BOOL", "Value");
    *in = 1;
    Work(app, 1);
    Work(app, 2);
    EXPECT_EQ(Bool(app, 2, "Output"), 1);
    EXPECT_EQ(Dec(app, 2, "Time"), 60);  // capped at MinOn
    Work(app, 3);
    EXPECT_NE(vt::ReadFile(file).find("\"nextTime\": " + std::to_string(int64_t(wall()) + 60)), std::string::npos)
        << vt::ReadFile(file);
    // Measured against the old end, 3600 + 60 seconds would now remain. The rest is cut to MinOn
    // again, so 60 s of clock time are enough to end the hold.
    clock.SetWall(clock.Wall() - 3600 * 1000);  // set back an hour mid-hold
    Work(app, 4);
    EXPECT_EQ(Dec(app, 2, "Time"), 60);
    clock.Advance(60000);
    Work(app, 5);
    EXPECT_EQ(Bool(app, 2, "Blocked"), 0);
}

// Without a wire the output stays false and no hold begins, so Time is 0 on the second pass, the
// one on which a true input would start a hold.
TEST_F(MinOnMinOff, UnconnectedInputForcesFalse)
{
    LogicsApp* app = Load(vt::AppDoc("[" + Block(2, 614) + "]"));
    ASSERT_NE(app, nullptr);
    Work(app, 1);
    Work(app, 2);
    EXPECT_EQ(Bool(app, 2, "Output"), 0);
    EXPECT_EQ(Dec(app, 2, "Time"), 0);
}

}  // namespace
