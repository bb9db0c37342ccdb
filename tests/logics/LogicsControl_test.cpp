/*
 * Checks the thermostat's switching and the PID regulator's output by changing variables that are
 * connected to block inputs and running passes at chosen times. The thermostat cases depend on the
 * order of their steps, since inside the band the output keeps its earlier state. The regulator
 * cases tell apart Undamped, the limited controller value, and Output, which follows it at the
 * damping rate. One case runs the PID2 controller beside the block, and the last closes the loop
 * through a simulated plant.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "schedules/PID2.h"
#include "support/Logic.h"

using vt::Block;
using vt::BlockHarness;

namespace {

TEST(Thermostat, SwitchesAcrossItsBandBothWays)
{
    // One temperature and the outputs expected after its pass; the block is kept between steps, so
    // each result also depends on the steps before.
    struct Step {
        double T;
        uint8_t active, error;
    };
    // With set point 20 and hysteresis 2, heating goes on at 18 and off at 22, so 21.9 stays on
    // and 19 stays off. Cooling swaps the two edges. A NaN switches off and raises Error, and the
    // following 20 lies inside the band, so the output stays off.
    struct Case {
        const char* name;
        const char* constants;
        std::vector<Step> steps;
    } cases[] = {
        {"heating",
         R"({"SetPoint":20,"Hysteresis":2})",
         {{18.0, 1, 0}, {21.9, 1, 0}, {22.0, 0, 0}, {19, 0, 0}, {18, 1, 0}}},
        {"cooling",
         R"({"SetPoint":20,"Hysteresis":2,"Cooling":true})",
         {{22.0, 1, 0}, {19, 1, 0}, {18.0, 0, 0}, {21, 0, 0}}},
        {"not a number", "{}", {{17, 1, 0}, {std::nan(""), 0, 1}, {20, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockHarness h(Block(1, 1001, c.constants));
        ASSERT_EQ(h.code, 0);
        double T = 0;
        // The block reads through this pointer on its passes, so assigning T later is enough to
        // change the input.
        h.In("DEC", "Temperature", &T);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.T);
            T = s.T;
            h.Work();
            EXPECT_EQ(h.Bool("Active"), s.active);
            EXPECT_EQ(h.Bool("Error"), s.error);
        }
    }
}

TEST(Thermostat, InputsReplaceTheWorkingValuesAndUnconnectedHolds)
{
    BlockHarness h(Block(1, 1001));
    double T = 10, sp = 10, hy = 1;
    h.In("DEC", "Temperature", &T);
    h.Work();
    EXPECT_EQ(h.Bool("Active"), 1);
    h.In("DEC", "SetPoint", &sp);
    h.In("DEC", "Hysteresis", &hy);
    // The connected inputs give a band of 9 to 11, so 11 is already the upper edge and switches
    // off.
    T = 11;
    h.Work();
    EXPECT_EQ(h.Bool("Active"), 0);
    h.In<double>("DEC", "Temperature", nullptr);
    // A temperature of 0 would switch heating on if the block still read T; disconnected, it holds
    // its last state.
    T = 0;
    h.Work();
    EXPECT_EQ(h.Bool("Active"), 0);
}

// Only Temperature is connected here; sp, high, position and pilot have no effect until a test
// connects them. The block holds addresses of these members, so a Regulator must stay where it was
// built.
struct Regulator {
    BlockHarness h;
    double T = 18, sp = 20, high = 100, position = 0;
    uint8_t pilot = 0;
    explicit Regulator(const char* constants = "{}") : h(Block(1, 1003, constants)) { h.In("DEC", "Temperature", &T); }
    void Work(double now)
    {
        vt::CaptureStdout quiet;
        h.Work(now);
    }
};

TEST(PIDRegulator, FirstPassComputesThenOutputRisesAtTheDampingRate)
{
    Regulator r;
    ASSERT_EQ(r.h.code, 0);
    r.Work(10);
    EXPECT_EQ(r.h.Dec("Undamped"), 100);
    EXPECT_EQ(r.h.Dec("Output"), 0);
    EXPECT_EQ(r.h.Dec("Raw"), 100);
    // Error is temperature minus set point: 18 - 20 = -2, negative when heat is needed.
    EXPECT_EQ(r.h.Dec("Error"), -2);
    // The default damping spreads the range of 100 over 100 seconds, so Output gains 1.0 a second
    // although Undamped is at 100 from the start.
    for (int s = 1; s <= 5; s++) {
        r.Work(10 + s);
        EXPECT_NEAR(r.h.Dec("Output"), s * 1.0, 1e-9);
    }
    Regulator undamped(R"({"Damping":0})");
    undamped.Work(10);
    EXPECT_EQ(undamped.h.Dec("Output"), 100);
}

TEST(PIDRegulator, OutputTruncatesToTwoDecimals)
{
    // Both signs are needed to tell truncation from its neighbours: rounding would give 12.35, and
    // flooring would give -12.35 for the negative value.
    for (double v : {12.3456, -12.3456}) {
        SCOPED_TRACE(v);
        // A damping range reached in one step: the damped value follows the controller exactly.
        Regulator r(
            R"({"LowLimit":-50,"HighLimit":50,"Damping":0.0000001,"Proportional":1e9,"Integral":0,"Derivative":1e-12})");
        r.sp = 0, r.T = 0;
        r.h.In("BOOL", "Pilot", &r.pilot);
        r.h.In("DEC", "Position", &r.position);
        r.Work(10);
        r.pilot = 1, r.position = v;
        r.Work(11);
        r.pilot = 0;
        r.Work(12);  // inside the dead zone of a zero error nothing recomputes: Undamped holds v
        EXPECT_NEAR(r.h.Dec("Undamped"), v, 1e-9);
        EXPECT_EQ(r.h.Dec("Output"), v > 0 ? 12.34 : -12.34);
    }
}

TEST(PIDRegulator, PilotForcesFromTheFirstPass)
{
    Regulator r;
    r.h.In("BOOL", "Pilot", &r.pilot);
    r.h.In("DEC", "Position", &r.position);
    r.pilot = 1, r.position = 30;
    r.T = 0;  // the controller alone would saturate at 100
    r.Work(10);
    EXPECT_EQ(r.h.Dec("Undamped"), 30);
    EXPECT_EQ(r.h.Dec("Output"), 30);
    r.position = 150;
    // Position is clamped to the high limit of 100, and Pilot bypasses damping: Output goes from
    // 30 to 100 in one second, where the ramp would reach 31.
    r.Work(11);
    EXPECT_EQ(r.h.Dec("Undamped"), 100);
    EXPECT_EQ(r.h.Dec("Output"), 100);
    r.Work(20);
    EXPECT_EQ(r.h.Dec("Undamped"), 100);
}

TEST(PIDRegulator, DeadZoneHoldsAndHighLimitReLimitsKeepingTheRate)
{
    Regulator r(R"({"DeadZone":0.5})");
    r.Work(10);
    double held = r.h.Dec("Undamped");
    // The error is now -0.3, inside the dead zone of 0.5, so nine passes leave Undamped as it was.
    r.T = 19.7;
    for (double t = 11; t < 20; t++)
        r.Work(t);
    EXPECT_EQ(r.h.Dec("Undamped"), held);

    Regulator l;
    l.h.In("DEC", "HighLimit", &l.high);
    l.Work(10);
    l.Work(11);
    EXPECT_NEAR(l.h.Dec("Output"), 1.0, 1e-9);
    l.high = 50;
    // Half a second at the old rate adds 0.5. A rate taken from the new range of 50 would add only
    // 0.25 and give 1.25.
    l.Work(11.5);
    EXPECT_EQ(l.h.Dec("Undamped"), 50);
    EXPECT_NEAR(l.h.Dec("Output"), 1.5, 1e-9);  // still 1.0 a second (100 / 100)
}

TEST(PIDRegulator, ChangedLimitsOrBandKeepTheOutputContinuous)
{
    // The error stays the same throughout: only the change may move the output,
    // and after it the output goes on from where it was (clamped into new limits).
    struct Case {
        const char* name;
        const char* constants;
        double T;
        const char* input;
        double before, after;
        double settled;  // the output just after the change
    } cases[] = {
        {"HighLimit lowered at full output", R"({"Damping":0})", 10, "HighLimit", 100, 50, 50},
        {"HighLimit lowered in range", R"({"Damping":0,"Proportional":20})", 18, "HighLimit", 100, 50, -1},
        {"LowLimit raised above the output", R"({"Damping":0,"Proportional":20})", 18, "LowLimit", 0, 30, 30},
        {"band widened in range", R"({"Damping":0,"Proportional":20})", 18, "Proportional", 20, 40, -1},
        {"band narrowed in range", R"({"Damping":0,"Proportional":20})", 18, "Proportional", 20, 10, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Regulator r(c.constants);
        r.T = c.T;
        double value = c.before;
        // Connected with its old value before the first pass, so that the later assignment is the
        // only change the block sees.
        ASSERT_TRUE(r.h.In("DEC", c.input, &value));
        double now = 10;
        for (; now < 20; now++)
            r.Work(now);
        double last = r.h.Dec("Output");
        value = c.after;
        for (int k = 0; k < 20; k++, now++) {
            SCOPED_TRACE(k);
            r.Work(now);
            double out = r.h.Dec("Output");
            // The pass with k == 0 is the first to see the new value. A settled of -1 means no
            // jump is expected, so that pass too is compared with the output before it.
            if (k == 0 && c.settled >= 0)
                EXPECT_NEAR(out, c.settled, 0.05);
            else
                EXPECT_NEAR(out, last, 0.05);  // the integral's own step, nothing more
            last = out;
        }
    }
}

TEST(PIDRegulator, PassesBetweenSamplesFollowTheControllersTiming)
{
    // The block against its controller driven directly, four passes a sample.
    Regulator r(R"({"Proportional":10,"Damping":0})");
    PID2 pid{};
    double in = 0, out = 0, sp = 20;
    {
        vt::CaptureStdout quiet;
        // The 10 matches the block's Proportional; the other tuning arguments have to agree with
        // what the block uses for constants left out, or the exact comparisons below fail.
        PID2_init(&pid, &in, &out, &sp, 10, 1200, 1, 0, 0);
        PID2_limits(&pid, 0, 100);
    }
    for (int k = 0; k < 40; k++) {
        SCOPED_TRACE(k);
        double now = 10 + 0.25 * k;
        // The input climbs 0.07 a pass and crosses the set point between k = 14 (19.98) and k = 15
        // (20.05), so both signs of the error are covered.
        r.T = in = 19 + 0.07 * k;
        r.Work(now);
        // The first pass computes unconditionally; later ones only when there is an error and the
        // controller says a sample is due.
        if (k == 0 || (in != sp && PID2_need_compute(&pid, now)))
            PID2_compute(&pid, now);
        EXPECT_EQ(r.h.Dec("Undamped"), out);
        EXPECT_EQ(r.h.Dec("Raw"), pid.rawOutput);
        EXPECT_EQ(r.h.Bool("IntegralActive"), pid.integralActive);
    }
}

TEST(PIDRegulator, RefusedTuningInputsAreNotTaken)
{
    Regulator r, plain;
    double band = -1;
    r.h.In("DEC", "Proportional", &band);
    double now = 10;
    // NaN needs its own case because it compares false with everything, so a test for band <= 0
    // alone would let it through.
    for (double b : {-1.0, 0.0, std::nan(""), -5.0}) {
        SCOPED_TRACE(b);
        band = b;
        r.Work(now), plain.Work(now);
        now++;
        EXPECT_TRUE(std::isfinite(r.h.Dec("Undamped")));
        EXPECT_EQ(r.h.Dec("Undamped"), plain.h.Dec("Undamped"));  // still the band of 1
    }
    r.h.In<double>("DEC", "Temperature", nullptr);
    // Losing the temperature drops Output to 0 at once instead of holding the ramp it had built
    // up.
    r.Work(14);
    EXPECT_EQ(r.h.Dec("Output"), 0);
    EXPECT_EQ(r.h.Dec("Error"), 0);
}

}  // namespace

namespace {

TEST(PIDRegulator, ClosedLoopOnAFirstOrderPlantStaysWithinItsLimits)
{
    // Plant: time constant 60 s, 0.3 degrees per output unit, sampled every second.
    Regulator r(R"({"Proportional":10,"Integral":30,"Derivative":0.000001,"Damping":10,"HighLimit":90})");
    r.sp = 20, r.T = 0;
    r.h.In("DEC", "SetPoint", &r.sp);
    double peak = 0;
    for (int t = 1; t <= 1800; t++) {
        r.Work(t);
        double out = r.h.Dec("Output");
        ASSERT_GE(out, 0) << t;
        ASSERT_LE(out, 90) << t;
        // One-second Euler step. Holding 20 degrees takes an output of 20 / 0.3, about 66.7, which
        // the limit of 90 leaves room for.
        r.T += (0.3 * out - r.T) / 60.0;
        // The peak is taken from the second half only, so overshoot during warm-up does not count.
        if (t > 900)
            peak = std::max(peak, r.T);
    }
    EXPECT_NEAR(r.T, 20, 0.1);
    EXPECT_LT(peak - 20, 0.5);
}

}  // namespace
