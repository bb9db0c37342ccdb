/*
 * Runs a PID2 controller first on hand-calculated single steps and then in closed loop against
 * simulated first-order plants. The gain is 100 divided by the proportional band, the integral is
 * stored in output units, and the output stays within 0 to 100. A test sets the input and
 * setpoint, calls PID2_compute with a time in seconds and reads the output the controller wrote.
 * PID2_setOutput hands over a value and restarts the timing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "schedules/PID2.h"
#include "support/Support.h"

namespace {

// A controller over its own three variables, console kept quiet.
struct Loop {
    // The controller holds pointers to these three, so a Loop must stay where it was built; a copy
    // would drive the original's variables.
    double in = 18, out = 0, sp = 20;
    PID2 pid{};
    Loop(double P, double I, double D, double deadband = 0, double start = 0)
    {
        // Has to precede PID2_init, which clamps whatever the output variable holds at that
        // moment.
        out = start;
        vt::CaptureStdout quiet;
        PID2_init(&pid, &in, &out, &sp, P, I, D, deadband, 0);
    }
};

TEST(PID2, Vectors)
{
    {
        SCOPED_TRACE("init clamps the output variable into 0..100");
        Loop l(1, 1200, 1, 0, 150);
        EXPECT_EQ(l.out, 100);
        EXPECT_EQ(l.pid.sampleTime, 1.0);
    }
    {
        SCOPED_TRACE("first step with e = 2 saturates and back-calculates");
        Loop l(1, 1200, 1);
        EXPECT_EQ(PID2_compute(&l.pid, 5), 1);
        EXPECT_EQ(l.out, 100);
        // The proportional part is 100 * 2 = 200 and the derivative part 1 * 2 = 2, as the
        // previous error counts as 0. The integral is set to what brings the sum back to the
        // limit: 100 - 202 = -102.
        EXPECT_EQ(l.pid.integral, -102);
        EXPECT_EQ(l.pid.rawOutput, 100);
        EXPECT_EQ(l.pid.lastTime, 5);
    }
    {
        SCOPED_TRACE("in range the trapezoid of the last two errors times gain / Ti");
        Loop l(1, 1200, 0);
        // An error of 0.1 asks for 10, well inside the limits, so no back-calculation disturbs the
        // integral. The first trapezoid runs from 0 to 0.1 and adds about 0.0042; the second has
        // 0.1 at both ends and adds twice that.
        l.in = 0, l.sp = 0.1;
        PID2_compute(&l.pid, 1);
        double first = l.pid.integral;
        EXPECT_DOUBLE_EQ(first, 0.1 * (100.0 / 1200) / 2);
        PID2_compute(&l.pid, 2);
        EXPECT_DOUBLE_EQ(l.pid.integral - first, (0.1 + 0.1) * (100.0 / 1200) / 2);
        EXPECT_EQ(l.pid.integralActive, 1);
        EXPECT_DOUBLE_EQ(l.out, 100 * 0.1 + l.pid.integral);
    }
    {
        SCOPED_TRACE("inside the deadband the integral holds");
        Loop l(1, 1200, 0, 0.5);
        l.pid.integral = 3, l.pid.lastIntegralError = 0.7;
        l.in = 0, l.sp = 0.2;
        PID2_compute(&l.pid, 1);
        EXPECT_EQ(l.pid.integral, 3);
        EXPECT_EQ(l.pid.integralActive, 0);
        // Clearing the remembered error makes the next trapezoid outside the deadband start from 0
        // and not from the old 0.7.
        EXPECT_EQ(l.pid.lastIntegralError, 0);
        EXPECT_NEAR(l.out, 100 * 0.2 + 3, 1e-12);
    }
    {
        SCOPED_TRACE("an integral time of 0 holds the integral too");
        Loop l(1, 0, 0);
        l.pid.integral = 3, l.in = 19.9;
        PID2_compute(&l.pid, 1);
        EXPECT_EQ(l.pid.integral, 3);
        EXPECT_EQ(l.pid.integralActive, 0);
    }
    {
        SCOPED_TRACE("setOutput clamps, re-arms the timing, and compute goes on from it");
        Loop l(1, 1200, 1);
        PID2_setOutput(&l.pid, 150);
        EXPECT_EQ(l.out, 100);
        EXPECT_EQ(l.pid.lastTime, 0);
        // After a handover the first query starts the interval instead of reporting a step as due.
        // It therefore changes state: asking at 10 makes the step due at 11.
        EXPECT_FALSE(PID2_need_compute(&l.pid, 10));
        EXPECT_FALSE(PID2_need_compute(&l.pid, 10.5));
        EXPECT_TRUE(PID2_need_compute(&l.pid, 11));
        PID2_compute(&l.pid, 11);  // the same error: back at the limit, no step
        EXPECT_EQ(l.out, 100);
        EXPECT_EQ(l.pid.integral, -102);
    }
    {
        SCOPED_TRACE("refused settings change nothing; limits log even when refused");
        Loop l(1, 1200, 1);
        // One bad value refuses the whole call, so the valid band of 2 is not taken over either.
        PID2_tune(&l.pid, 2, 100, -1);
        PID2_tune(&l.pid, 0, 100, 1);
        EXPECT_EQ(l.pid.proportionalBand, 1);
        EXPECT_EQ(l.pid.integralTime, 1200);
        EXPECT_EQ(l.pid.derivative, 1);
        PID2_setsampletime(&l.pid, 0);
        PID2_setsampletime(&l.pid, -1);
        EXPECT_EQ(l.pid.sampleTime, 1);
        std::string text;
        {
            vt::CaptureStdout log;
            PID2_limits(&l.pid, 50, 50);
            text = log.Take();
        }
        EXPECT_NE(text.find("PID2_limits: 50.00 - 50.00\r\n"), std::string::npos) << text;
        EXPECT_EQ(l.pid.outMin, 0);
        EXPECT_EQ(l.pid.outMax, 100);
    }
}

TEST(PID2, ZeroBandOrNonFiniteErrorLeavesIntegralAndOutput)
{
    // A band of 0 would make the gain infinite, so the step returns 0 and touches nothing. Setting
    // the output by hand still works, without deriving an integral from that gain.
    Loop zero(0, 1200, 1, 0, 42);
    EXPECT_EQ(PID2_compute(&zero.pid, 1), 0);
    EXPECT_EQ(zero.out, 42);
    EXPECT_EQ(zero.pid.integral, 0);
    PID2_setOutput(&zero.pid, 30);
    EXPECT_EQ(zero.out, 30);
    EXPECT_EQ(zero.pid.integral, 0);

    Loop nan(1, 1200, 1, 0, 42);
    nan.pid.integral = 7;
    nan.in = std::nan("");
    EXPECT_EQ(PID2_compute(&nan.pid, 1), 0);
    EXPECT_EQ(nan.out, 42);
    EXPECT_EQ(nan.pid.integral, 7);
    // The failed step must not have stored its error, or the trapezoid and the derivative would
    // carry the NaN into this one.
    nan.in = 19;
    EXPECT_EQ(PID2_compute(&nan.pid, 2), 1);
    EXPECT_TRUE(std::isfinite(nan.pid.integral));
}

// A cooling plant and its mirror image, heated: y' = (gain u + disturbance - y) / tau,
// sampled every second. Both settle at 20 with the output at 33.3 %.
struct FirstOrder {
    double gain, disturbance, y;
    void Step(double u) { y += (gain * u + disturbance - y) / 120.0; }
};

TEST(PID2, ReverseActionIsTheMirrorOfDirectActionInClosedLoop)
{
    for (double integralTime : {60.0, 600.0}) {
        SCOPED_TRACE(integralTime);
        Loop cooling(50, integralTime, 0), heating(50, integralTime, 0);
        PID2_direction(&cooling.pid, 1);
        FirstOrder room{-0.3, 30, 30}, mirror{0.3, 10, 10};
        cooling.sp = heating.sp = 20;
        int atZero = 0;
        const int steps = int(50 * integralTime);  // about eight closed-loop time constants
        for (int t = 1; t <= steps; t++) {
            cooling.in = room.y, heating.in = mirror.y;
            PID2_compute(&cooling.pid, t);
            PID2_compute(&heating.pid, t);
            // Compared before the plants advance, as each output feeds the next input and a small
            // difference would otherwise build up unnoticed.
            ASSERT_NEAR(cooling.out, heating.out, 1e-9) << "step " << t;
            atZero += cooling.out == 0;
            room.Step(cooling.out);
            mirror.Step(heating.out);
        }
        // A cooling controller acting in the wrong direction would sit at 0, so fewer than one
        // step in a hundred may be there: under 30 of 3000 for the shorter integral time.
        EXPECT_LT(atZero, steps / 100);
        EXPECT_NEAR(room.y, 20, 0.01);
        EXPECT_NEAR(cooling.out, 100.0 / 3, 0.05);
        EXPECT_NEAR(mirror.y, 20, 0.01);
    }
    {
        SCOPED_TRACE("a change of tuning keeps the direction");
        Loop l(2, 600, 1);
        PID2_direction(&l.pid, 1);
        PID2_tune(&l.pid, 3, 300, 2);
        // Repeating the direction must not reverse it a second time. The error is 20 - 21 = -1,
        // which reverse action turns into a positive output; direct action afterwards asks for a
        // negative one and is clamped to 0.
        PID2_direction(&l.pid, 1);
        l.in = 21, l.sp = 20;  // too warm: a cooling controller opens
        PID2_compute(&l.pid, 1);
        EXPECT_GT(l.out, 0);
        PID2_direction(&l.pid, 0);
        PID2_compute(&l.pid, 2);
        EXPECT_EQ(l.out, 0);
    }
}

// A first-order plant (time constant 60 s, gain 0.3 per output unit), sampled every second.
struct Plant {
    double y = 0;
    void Step(double u) { y += (0.3 * u - y) / 60.0; }
};

TEST(PID2, ClosedLoopReachesTheSetpointWithoutWindupAndHandsOverWithoutBump)
{
    Loop l(10, 30, 0);
    Plant plant;
    l.sp = 50;  // unreachable: the plant tops out at 30
    double t = 0;
    for (; t < 600; t++) {
        l.in = plant.y;
        PID2_compute(&l.pid, t + 1);
        ASSERT_GE(l.out, 0);
        ASSERT_LE(l.out, 100);
        plant.Step(l.out);
    }
    EXPECT_EQ(l.out, 100);
    // The plant is now close to 30 with the output at its limit. An integral that had kept growing
    // would hold the output up long after this drop. The time runs on from the first loop, because
    // the controller remembers its last step.
    l.sp = 20;
    double peak = 0;
    for (; t < 1800; t++) {
        l.in = plant.y;
        PID2_compute(&l.pid, t + 1);
        ASSERT_GE(l.out, 0);
        ASSERT_LE(l.out, 100);
        plant.Step(l.out);
        // Leaves out the descent from 30, which takes roughly 24 seconds with the output at 0, so
        // that the peak measures only the later overshoot.
        if (t > 700)
            peak = std::max(peak, plant.y);
    }
    EXPECT_NEAR(plant.y, 20, 0.05);
    EXPECT_LT(peak - 20, 0.5);

    double before = l.out;
    // Handing over the current value must fit the integral to it, so that the next computed step
    // continues from there. The output here is near 20 / 0.3 = 66.7.
    PID2_setOutput(&l.pid, before);
    EXPECT_DOUBLE_EQ(l.out, before);
    EXPECT_FALSE(PID2_need_compute(&l.pid, t + 1));
    EXPECT_TRUE(PID2_need_compute(&l.pid, t + 2));
    PID2_compute(&l.pid, t + 2);
    EXPECT_NEAR(l.out, before, 0.05);
}

}  // namespace
