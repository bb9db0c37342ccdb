/*
 * Checks signal and counter blocks pass by pass: each test runs a block at chosen times and
 * compares its outputs. The small tests give a BlockHarness the address of a local variable
 * through In, so a later assignment is seen by the next Work without wiring again. The Counters
 * tests load a whole document instead, write straight into the outputs of source blocks and let
 * the wires carry the values. They also unload and reload the same document to show that a block's
 * state outlives the app.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/Logic.h"

using vt::Block;
using vt::BlockHarness;
using vt::Wire;

namespace {

// A bad curve or a NaN input gives Error with Output 0 and both flags clear. An input beyond the
// curve is no error: Output holds the end value and one flag is raised. Spaces before a number,
// empty segments and a trailing unit are accepted, while a space before the > or a repeated input
// value is refused.
TEST(AnalogScaler, CurvesSegmentsAndLastingErrors)
{
    struct Case {
        const char* curve;
        double in, out;
        uint8_t error, high, low;
    } cases[] = {
        {"0>0;10>100", 5, 50, 0, 0, 0},
        {"10>100;0>0", 5, 50, 0, 0, 0},
        {"0>0;10>100", 0, 0, 0, 0, 0},
        {"0>0;10>100", -1, 0, 0, 0, 1},
        {"0>0;10>100", 11, 100, 0, 1, 0},
        {"0>0;10>100", 10, 100, 0, 0, 0},
        {" 0> 0;;10>100kW;", 2.5, 25, 0, 0, 0},
        {"0>0;10>100", NAN, 0, 1, 0, 0},
        {"10>5;10>5", 10, 0, 1, 0, 0},
        {"0>0;5 >50;10>100", 5, 0, 1, 0, 0},
        {"", 1, 0, 1, 0, 0},
        {"0>0;x>1", 0, 0, 1, 0, 0},
        {"0>nan;1>1", 1, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.curve << " " << c.in);
        BlockHarness h(Block(1, 710, std::string(R"({"Curve":")") + c.curve + "\"}"));
        double v = c.in;
        h.Work();
        EXPECT_EQ(h.Bool("Error"), 0);  // nothing without Input
        h.In("DEC", "Input", &v);
        h.Work();
        EXPECT_EQ(h.Bool("Error"), c.error);
        EXPECT_DOUBLE_EQ(h.Dec("Output"), c.out);
        EXPECT_EQ(h.Bool("SaturatedHigh"), c.high);
        EXPECT_EQ(h.Bool("SaturatedLow"), c.low);
    }
}

TEST(Damper, RampsSetsAndNeverRunsAway)
{
    BlockHarness h(Block(1, 709));
    double in = 10;
    uint8_t set = 0;
    h.In("DEC", "Input", &in);
    h.In("BOOL", "Set", &set);
    h.Work(100);  // the first pass only takes the time
    for (int k = 1; k <= 12; k++) {
        h.Work(100 + k);
        // The default ramp moves one unit per second, so pass k shows k until the target 10 is
        // reached and then stays there.
        EXPECT_DOUBLE_EQ(h.Dec("Output"), std::min(k, 10)) << k;
    }
    in = 0, set = 1;
    // Set takes the input over at once: Output falls from 10 to 0 in this single pass.
    h.Work(200);
    EXPECT_EQ(h.Dec("Output"), 0);
    h.Work(300);  // a long Set
    set = 0, in = 5;
    h.Work(300.5);
    EXPECT_DOUBLE_EQ(h.Dec("Output"), 0.5);  // one pass of ramp, not the whole Set period
    // A negative Span or Time ramps by its magnitude, toward the target.
    for (const char* constants : {R"({"Span":-1})", R"({"Time":-2})"}) {
        BlockHarness n(Block(1, 709, constants));
        double target = 4;
        n.In("DEC", "Input", &target);
        n.Work(1);
        n.Work(2);
        n.Work(3);
        EXPECT_GT(n.Dec("Output"), 0) << constants;
        EXPECT_LE(n.Dec("Output"), 4) << constants;
        for (double t = 4; t < 40; t++)
            n.Work(t);
        EXPECT_EQ(n.Dec("Output"), 4) << constants;
    }
    // With Time 0 there is no ramp, so Output equals the input, and a NaN input gives 0 instead of
    // staying in the state.
    BlockHarness pass(Block(1, 709, R"({"Time":0})"));
    double v = 7;
    pass.In("DEC", "Input", &v);
    pass.Work(1);
    pass.Work(2);
    EXPECT_EQ(pass.Dec("Output"), 7);
    v = NAN;
    pass.Work(3);
    EXPECT_EQ(pass.Dec("Output"), 0);
}

TEST(Average, WeightOfInput1)
{
    BlockHarness d(Block(1, 711, R"({"Input1":4,"Input2":2})"));
    d.Work();
    EXPECT_EQ(d.Dec("Output"), 3);
    // Percent is the weight of Input1: 0.25 * 100 + 0.75 * 0 = 25. At 150 the weights are 1.5 and
    // -0.5, which gives 150.
    BlockHarness h(Block(1, 711, R"({"Percent":25,"Input1":100,"Input2":0})"));
    h.Work();
    EXPECT_EQ(h.Dec("Output"), 25);
    double p = 150;
    h.In("DEC", "Percent", &p);
    h.Work();
    EXPECT_EQ(h.Dec("Output"), 150);  // not limited
}

TEST(SineWave, SyncPhaseAndNegativeFrequency)
{
    BlockHarness h(Block(1, 713));
    uint8_t sync = 0;
    h.In("BOOL", "Sync", &sync);
    h.Work(10.3);
    sync = 1;
    h.Work(11);
    EXPECT_EQ(h.Dec("Phase"), 0);
    EXPECT_EQ(h.Dec("Output"), 1);  // the Offset
    // Sync is still 1 here, yet the phase moves on, so a held Sync does not pin it to 0. A quarter
    // second at one turn per second is 90 degrees, where the sine adds its full 1 to the Offset.
    h.Work(11.25);
    EXPECT_NEAR(h.Dec("Phase"), 90, 1e-9);
    EXPECT_NEAR(h.Dec("Output"), 2, 1e-9);
    BlockHarness n(Block(1, 713, R"({"Frequency":-0.3})"));
    n.Work(5.5);
    for (double t = 6; t < 20; t += 0.7) {
        n.Work(t);
        EXPECT_LE(n.Dec("Phase"), 0);
        EXPECT_GT(n.Dec("Phase"), -360);
    }
}

struct Counters : vt::LogicWorld {};

// A Value of 1000 for 1800 s is half an hour, hence 500; the second half hour runs with Enable 0
// and must add nothing. One pass of 10 ms is worth about 0.0028, more than the tolerance of
// 0.0005, so a single pass too many or too few fails.
TEST_F(Counters, InstantaneousCounterIntegratesAndComesBack)
{
    const std::string doc = vt::AppDoc(
        "[" + Block(1, 4) + "," + Block(3, 2) + "," +
        Block(2, 712, "{}", "[" + Wire("DEC", "Value", 1, "Value") + "," + Wire("BOOL", "Enable", 3, "Value") + "]") +
        "]");
    LogicsApp* app = Load(doc);
    ASSERT_NE(app, nullptr);
    *(double*)Output(app, 1, "DEC", "Value") = 1000;
    auto* enable = (uint8_t*)Output(app, 3, "BOOL", "Value");
    *enable = 1;
    int k = 0;
    for (; k <= 360000; k++) {
        *enable = k <= 180000 ? 1 : 0;
        Work(app, 10 + k * 0.01, k % 100 == 0 ? k / 100 : -1);
    }
    EXPECT_NEAR(Dec(app, 2, "Output"), 500, 500 * 1e-6);
    Unload(app);
    app = Load(doc);
    ASSERT_NE(app, nullptr);
    EXPECT_NEAR(Dec(app, 2, "Output"), 500, 500 * 1e-6);
}

TEST_F(Counters, PulseCounterCountsEdgesWrapsAndComesBack)
{
    const std::string doc = vt::AppDoc(
        "[" + Block(1, 2) + "," +
        Block(2, 706, R"({"Factor":0.5,"AutoResetAt":2})", "[" + Wire("BOOL", "Input", 1, "Value") + "]") + "]");
    LogicsApp* app = nullptr;
    {
        vt::CaptureStdout out;
        app = Load(doc);
        EXPECT_NE(out.Take().find("_PulseCounter->m_AutoResetAt: 2.00\r\n"), std::string::npos);
    }
    ASSERT_NE(app, nullptr);
    auto* in = (uint8_t*)Output(app, 1, "BOOL", "Value");
    double now = 1;
    const double expected[] = {0.5, 1.0, 1.5, 0};
    // Each rising edge adds the Factor 0.5; the fourth would reach AutoResetAt 2 and so shows 0.
    for (double e : expected) {
        *in = 1;
        Work(app, now++);
        Work(app, now++);  // held: no second count
        EXPECT_EQ(Dec(app, 2, "Output"), e);
        *in = 0;
        Work(app, now++);
    }
    *in = 1;
    Work(app, now++);
    Unload(app);
    app = Load(doc);
    ASSERT_NE(app, nullptr);
    // No pass has run since the reload, so the 0.5 of the fifth edge can only come from the stored
    // state.
    EXPECT_EQ(Dec(app, 2, "Output"), 0.5);
}

TEST_F(Counters, AnalogFilterWaitsItsStartupAndComesBack)
{
    const std::string doc = vt::AppDoc(
        "[" + Block(1, 4) + "," + Block(3, 2) + "," +
        Block(2, 714, "{}", "[" + Wire("DEC", "Input", 1, "Value") + "," + Wire("BOOL", "Bypass", 3, "Value") + "]") +
        "]");
    LogicsApp* app = Load(doc);
    ASSERT_NE(app, nullptr);
    *(double*)Output(app, 1, "DEC", "Value") = 42;
    Work(app, 1, 1);
    Work(app, 10.9, 2);
    EXPECT_EQ(Dec(app, 2, "Output"), 0);  // within StartupTime
    Work(app, 11, 3);
    EXPECT_NEAR(Dec(app, 2, "Output"), 42.0 / 11, 1e-12);  // a change above the threshold: divided by 11
    *(uint8_t*)Output(app, 3, "BOOL", "Value") = 1;
    Work(app, 12, 4);
    EXPECT_EQ(Dec(app, 2, "Output"), 42);
    Work(app, 13, -1);
    Unload(app);
    app = Load(doc);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Dec(app, 2, "Output"), 42);
    *(double*)Output(app, 1, "DEC", "Value") = 0;
    // The input differs from the stored 42 on purpose: a block that filtered during the wait would
    // move toward 0.
    Work(app, 20, 1);
    Work(app, 25, 2);
    EXPECT_EQ(Dec(app, 2, "Output"), 42);  // kept during StartupTime after the restart
}

}  // namespace
