/*
 * Checks the binary sequencer (type 306), the stage sequencer (type 310) and the dimmer (type
 * 307), each as a single block in a harness. The binary sequencer depends on its present input, so
 * it is compared with a formula and a table. The other two depend on elapsed time, so their tests
 * feed a series of passes with chosen times and look at the outputs between them. Stage outputs
 * are packed into a bit mask, and Dim wires the dimmer's inputs and runs its passes at a fixed
 * step.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/Logic.h"

using vt::Block;
using vt::BlockHarness;

namespace {

// Stage1 becomes bit 0, so a mask of 5 means that stages 1 and 3 are on.
int Mask(BlockHarness& h, int count)
{
    int mask = 0;
    for (int n = 1; n <= count; n++)
        mask |= h.Bool(("Stage" + std::to_string(n)).c_str()) << (n - 1);
    return mask;
}

TEST(BinarySequencer, SweepAgainstTheStepFormula)
{
    for (int n = 2; n <= 4; n++)
        for (int type = 0; type <= 1; type++) {
            SCOPED_TRACE("n " + std::to_string(n) + " type " + std::to_string(type));
            BlockHarness h(
                Block(1, 306, R"({"StageNumber":)" + std::to_string(n) + R"(,"Type":)" + std::to_string(type) + "}"));
            double v = 0;
            h.In("DEC", "Input", &v);
            int full = (1 << n) - 1;
            // Inputs run from -2 to 102 in steps of 0.5, so both ends are also tried beyond the
            // range.
            for (int k = -4; k <= 204; k++) {
                v = k * 0.5;
                SCOPED_TRACE(v);
                h.Work();
                double clamped = std::max(v, 0.0);
                // Type 0 splits the range into 2^n steps and rounds down; type 1 uses 2^n - 1
                // steps and has one on already at 0. With two stages and an input of 40, type 0
                // gives floor(1.6) = 1 and type 1 gives floor(1.2) + 1 = 2. An input of 100 is
                // handled apart, because both formulas would give 4 there, one more than the two
                // stages can show.
                int e = clamped >= 100 ? full
                        : type == 0    ? int(std::floor(clamped * (1 << n) / 100))
                                       : int(std::floor(clamped * full / 100)) + 1;
                double effective = clamped >= 100 ? 100 : e * 100.0 / full;
                // All four stages are read even for a smaller n, so those above the count must
                // stay off.
                EXPECT_EQ(Mask(h, 4), e);
                EXPECT_NEAR(h.Dec("Effective"), effective, 1e-9);
                // The sign depends on the type. For the input 40 above, type 0 gives 40 - 33.33 =
                // 6.67 and type 1 gives 66.67 - 40 = 26.67.
                EXPECT_NEAR(h.Dec("Remaining"),
                            clamped >= 100 ? 0
                            : type == 0    ? clamped - effective
                                           : effective - clamped,
                            1e-9);
            }
        }
}

TEST(BinarySequencer, VectorsAndEdges)
{
    // A missing count or a count of 1 switches nothing on, and 7 works as 4: 99.9 then gives the
    // mask 15 and a remainder of 99.9 - 100 = -0.1. A NaN input counts as 0.
    struct Case {
        const char* constants;
        double stageNumberIn;  // NaN: unconnected
        double v;
        int mask;
        double effective, remaining;
    } cases[] = {
        {R"({"StageNumber":2})", NAN, 30, 1, 33.33, -3.33},
        {R"({"StageNumber":2})", NAN, 75, 3, 100, -25},
        {R"({"StageNumber":2})", NAN, 100, 3, 100, 0},
        {R"({"StageNumber":3,"Type":1})", NAN, 0, 1, 14.29, 14.29},
        {R"({"StageNumber":3,"Type":1})", NAN, 50, 4, 57.14, 7.14},
        {R"({"StageNumber":2})", NAN, -3, 0, 0, 0},
        {R"({"StageNumber":2})", NAN, NAN, 0, 0, 0},
        {R"({"StageNumber":3,"Type":1})", NAN, -1, 1, 14.29, 14.29},
        {"{}", NAN, 50, 0, 0, 0},
        {R"({"StageNumber":1})", NAN, 50, 0, 0, 0},
        {R"({"StageNumber":7})", NAN, 99.9, 15, 100, -0.1},
        {R"({"StageNumber":4})", 2, 100, 3, 100, 0},  // a lowered count switches the higher stages off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.constants) + " " + std::to_string(c.v));
        BlockHarness h(Block(1, 306, c.constants));
        double v = 100, n = c.stageNumberIn;
        h.In("DEC", "Input", &v);
        h.Work();  // all stages on first
        v = c.v;
        // Wired only after the first pass, so that stages 3 and 4 are already on and the lowered
        // count has to switch them off.
        if (!std::isnan(n))
            h.In("DEC", "StageNumber", &n);
        h.Work();
        EXPECT_EQ(Mask(h, 4), c.mask);
        // The table is rounded to two decimals, hence the wide tolerance.
        EXPECT_NEAR(h.Dec("Effective"), c.effective, 0.01);
        EXPECT_NEAR(h.Dec("Remaining"), c.remaining, 0.01);
    }
}

// One pass at the time "at", with the inputs it sees and the outputs expected right after it.
struct SeqStep {
    double at;
    int enable;    // -1 unconnected
    double input;  // NaN unconnected
    int enabled;
    int mask;
    double count;
};

TEST(Sequencer, Timelines)
{
    // Stage1_ON above Stage1_OFF switches on at high values; the other way round, low values
    // switch on, and an input between the limits keeps the state. Stages go off in the order they
    // came on: in the second case the mask runs 1, 3, 2, 0. Enable false cuts through the minimum
    // times: stages switched on at 100 are off at 100.5 and on again at 101.
    struct Case {
        const char* name;
        const char* constants;
        std::vector<SeqStep> steps;
    } cases[] = {
        {"mode 1 held by MinOn plus one pass",
         R"({"Stage1_ON":20,"Stage1_OFF":10})",
         {{100, -1, 25, 1, 1, 1},
          {100.5, -1, 5, 1, 1, 1},
          {101, -1, 5, 1, 1, 1},
          {101.5, -1, 5, 1, 0, 0},
          {102, -1, 25, 1, 0, 0},
          {103, -1, 25, 1, 0, 0},
          {103.5, -1, 25, 1, 1, 1}}},
        {"second stage waits StageDelayOn, the second switch-off StageDelayOff",
         R"({"Stage1_ON":20,"Stage1_OFF":10,"Stage2_ON":30,"Stage2_OFF":20})",
         {{100, -1, 35, 1, 1, 1},
          {101, -1, 35, 1, 1, 1},
          {102, -1, 35, 1, 3, 2},
          {104, -1, 5, 1, 2, 1},
          {104.5, -1, 5, 1, 2, 1},
          {105, -1, 5, 1, 0, 0}}},
        {"mode 2 on low values",
         R"({"Stage1_ON":10,"Stage1_OFF":20})",
         {{100, -1, 5, 1, 1, 1}, {102, -1, 15, 1, 1, 1}, {103, -1, 20, 1, 0, 0}}},
        {"nothing connected stays disabled",
         R"({"Stage1_ON":20,"Stage1_OFF":10})",
         {{100, -1, NAN, 0, 0, 0}, {101, 1, NAN, 0, 0, 0}}},
        {"Enable false turns everything off at once, Enable true without Input as disabled",
         R"({"Stage1_ON":20,"Stage1_OFF":10,"Stage2_ON":30,"Stage2_OFF":20,"StageDelayOn":0})",
         {{100, 1, 35, 1, 3, 2},
          {100.5, 0, 35, 0, 0, 0},
          {101, 1, 35, 1, 3, 2},
          {101.5, 1, NAN, 0, 0, 0},
          {102, 1, 35, 1, 3, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockHarness h(Block(1, 310, c.constants));
        ASSERT_EQ(h.code, 0);
        // Declared outside the step loop because the block reads them through their addresses. A
        // null pointer disconnects an input again, so the byte made from -1 is not read.
        uint8_t enable = 0;
        double input = 0;
        for (const SeqStep& s : c.steps) {
            SCOPED_TRACE(s.at);
            enable = uint8_t(s.enable);
            h.In("BOOL", "Enable", s.enable < 0 ? nullptr : &enable);
            input = s.input;
            h.In("DEC", "Input", std::isnan(s.input) ? nullptr : &input);
            h.Work(s.at);
            EXPECT_EQ(h.Bool("Enabled"), s.enabled);
            EXPECT_EQ(Mask(h, 6), s.mask);
            EXPECT_EQ(h.Dec("StageCount"), s.count);
        }
    }
}

// ---- Dimmer ------------------------------------------------------------------

struct Dim {
    BlockHarness h;
    // The constructor hands the addresses of these members to the block, so a Dim must stay where
    // it was built and not be copied or moved.
    uint8_t push = 0, toogle = 0, up = 0, hold = 0, temp = 0, setMin = 0;
    double input = 0, max = 100, speed = 5;
    int k = 0;  // passes every 0.1 s from 100 s
    explicit Dim(const char* constants = "{}") : h(Block(1, 307, constants))
    {
        // MaxValue and Speed are left unwired here; the tests that need max or speed connect them
        // themselves.
        h.In("BOOL", "Push", &push), h.In("BOOL", "Toogle", &toogle), h.In("BOOL", "Up", &up);
        h.In("BOOL", "HoldInput", &hold), h.In("BOOL", "TempInput", &temp), h.In("BOOL", "SetMin", &setMin);
        h.In("DEC", "Input", &input);
    }
    // Worked out from the pass count, so rounding errors of 0.1 do not add up over a long
    // timeline.
    double Now() const { return 100 + k / 10.0; }
    void Until(double t)
    {
        // Runs the passes before t but not the one at t itself: from the start, Until(100.3) runs
        // 100.0, 100.1 and 100.2. The small margin keeps a rounding error from adding a pass.
        while (Now() < t - 1e-9)
            h.Work(Now()), k++;
    }
    double Level() { return h.Dec("Output"); }
};

TEST(Dimmer, ToogleSwitchesBetweenOffAndTheLastLevel)
{
    Dim d;
    d.Until(100.1);
    EXPECT_EQ(d.Level(), 0);
    EXPECT_EQ(d.h.Bool("Active"), 0);
    EXPECT_EQ(d.h.Bool("AtMin"), 0);
    // With no earlier level to return to, the first switch-on goes to the minimum of 10.
    d.toogle = 1;
    d.Until(100.3);
    EXPECT_EQ(d.Level(), 10);
    EXPECT_EQ(d.h.Bool("Active"), 1);
    EXPECT_EQ(d.h.Bool("AtMin"), 1);
    // The input has to fall for a pass or more, since it is the rising edge that switches.
    d.toogle = 0, d.Until(100.5), d.toogle = 1, d.Until(100.7);
    EXPECT_EQ(d.Level(), 0);
    d.toogle = 0, d.Until(100.9), d.toogle = 1, d.Until(101.1);
    EXPECT_EQ(d.Level(), 10);
}

TEST(Dimmer, PushTimeline)
{
    {
        SCOPED_TRACE("short press switches delay / 2 after the release");
        Dim d;
        // The last pass is at 100.2, so 0.2 of the one second is used up and 0.8 is left. The
        // release is seen at 100.3 and starts a countdown of 0.5, which stands at 0.4 in the pass
        // at 100.4 and ends at 100.8.
        d.push = 1, d.Until(100.3);
        EXPECT_NEAR(d.h.Dec("Delay"), 0.8, 1e-9);
        d.push = 0, d.Until(100.5);
        EXPECT_NEAR(d.h.Dec("Delay"), 0.4, 1e-9);
        d.Until(100.8);
        EXPECT_EQ(d.Level(), 0);
        d.Until(100.9);
        EXPECT_EQ(d.Level(), 10);
    }
    {
        SCOPED_TRACE("long press from off: timing, hold at the bottom, jump to the minimum, fade at 18/s, hold at the "
                     "top, fade down");
        Dim d;
        d.push = 1;
        d.Until(101.6);
        EXPECT_EQ(d.Level(), 0);
        // The first second of the press ended at 101.0 and the hold at the bottom began a new
        // countdown, of which 0.5 is left at 101.5.
        EXPECT_NEAR(d.h.Dec("Delay"), 0.5, 1e-9);
        d.Until(102.3);
        EXPECT_EQ(d.Level(), 10);
        // The last pass is at 103.2, one second after the fade began at 10, which gives 10 + 18 *
        // 1 = 28.
        d.Until(103.3);
        EXPECT_NEAR(d.Level(), 28, 1e-6);
        d.Until(107.5);
        EXPECT_EQ(d.Level(), 100);
        EXPECT_EQ(d.h.Bool("AtMax"), 1);
        d.Until(108.1);
        EXPECT_EQ(d.Level(), 100);
        d.Until(109.5);
        EXPECT_LT(d.Level(), 90);
        EXPECT_GT(d.Level(), 70);
        d.push = 0, d.Until(110);
        double kept = d.Level();
        // Waits far longer than the half second after which a short press would have switched.
        d.Until(112);
        EXPECT_EQ(d.Level(), kept);  // a long press leaves no short press behind
    }
    {
        SCOPED_TRACE("two short presses: the first switch is cancelled and the direction reverses");
        Dim d;
        // The first release, seen at 100.2, would switch at 100.7, but the second press comes
        // before that. Its own release is seen at 100.6, so the switch falls at 101.1.
        d.push = 1, d.Until(100.2), d.push = 0, d.Until(100.4);
        d.push = 1, d.Until(100.6), d.push = 0;
        d.Until(101.0);
        EXPECT_EQ(d.Level(), 0);
        d.Until(101.2);
        EXPECT_EQ(d.Level(), 10);
        d.push = 1, d.Until(102.8);  // the fade up starts at once: the direction is up now
        EXPECT_GT(d.Level(), 10);
    }
}

TEST(Dimmer, ClampsInputsAndLimits)
{
    // An input above the off value but below the minimum is raised to the minimum, as 5 becomes
    // 10, while -3 and NaN end at the off value. A minimum below OffValue gives way to it, so 15
    // and 10 both become 20.
    struct Case {
        const char* constants;
        double input;
        double level;
    } cases[] = {
        {"{}", 5, 10},
        {"{}", -3, 0},
        {"{}", 150, 100},
        {"{}", NAN, 0},
        {R"({"OffValue":20,"MinValue":10})", 15, 20},
        {R"({"OffValue":20,"MinValue":10})", 10, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.constants) + " " + std::to_string(c.input));
        Dim d(c.constants);
        d.hold = 1, d.input = c.input;
        d.Until(100.2);
        EXPECT_EQ(d.Level(), c.level);
    }
    Dim m(R"({"OffValue":20,"MinValue":10})");
    m.setMin = 1, m.Until(100.2);
    EXPECT_EQ(m.Level(), 20);
    EXPECT_EQ(m.h.Bool("AtMin"), 1);

    Dim x;
    x.h.In("DEC", "MaxValue", &x.max);
    x.hold = 1, x.input = 80, x.Until(100.2), x.hold = 0;
    // Lowering the limit pulls the level down from 80 to 50 even with HoldInput released. Raising
    // it again does not bring the 80 back.
    x.max = 50, x.Until(100.4);
    EXPECT_EQ(x.Level(), 50);
    x.max = 90, x.Until(100.6);
    EXPECT_EQ(x.Level(), 50);
}

TEST(Dimmer, TempInputReturnsAndSharesTheLastLevel)
{
    Dim d;
    d.hold = 1, d.input = 40, d.Until(100.2), d.hold = 0;
    d.temp = 1, d.input = 80, d.Until(100.4);
    EXPECT_EQ(d.Level(), 80);
    // Releasing TempInput returns to the 40 from before it. Switching off and on afterwards gives
    // 40 too, not the temporary 80.
    d.temp = 0, d.Until(100.6);
    EXPECT_EQ(d.Level(), 40);
    d.toogle = 1, d.Until(100.8);
    EXPECT_EQ(d.Level(), 0);
    d.toogle = 0, d.Until(101), d.toogle = 1, d.Until(101.2);
    EXPECT_EQ(d.Level(), 40);
}

TEST(Dimmer, SpeedZeroJumpsAndNegativeCountsByMagnitude)
{
    Dim z;
    z.h.In("DEC", "Speed", &z.speed);
    z.speed = 0;
    z.hold = 1, z.input = 40, z.Until(100.1), z.hold = 0;
    z.up = 1;
    // No time passes between these two calls, so a fade that depends on elapsed time could not
    // move the level in the second.
    z.h.Work(101), z.h.Work(101);  // two passes at the same time
    EXPECT_EQ(z.Level(), 100);

    Dim n;
    n.h.In("DEC", "Speed", &n.speed);
    // The sign is ignored, and the range of 90 from minimum to maximum in 5 seconds gives 18 per
    // second.
    n.speed = -5;
    n.hold = 1, n.input = 40, n.Until(100.1), n.hold = 0;
    // The passes run from 100.1 to 101.0. The first one starts the fade, so 0.9 seconds count and
    // the level reaches 40 + 16.2 = 56.2.
    n.up = 1, n.Until(101.1);
    EXPECT_NEAR(n.Level(), 40 + 18 * 0.9, 1e-6);
}

}  // namespace
