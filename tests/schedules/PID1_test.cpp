/*
 * Drives a PID1 controller through its manual and automatic modes and checks the output variable
 * and the stored state. Each case builds a Loop, which starts in manual; PID1_auto must come
 * before PID1_compute acts on the error. Times are passed in by hand, so no clock is involved.
 */
#include <gtest/gtest.h>

#include "schedules/PID1.h"

namespace {

// The controller works through pointers to these members, so a copied Loop would still drive the
// original's variables.
struct Loop {
    double in = 18, out = -1, sp = 20;
    PID1 pid{};
    Loop(double kp, double ki, double kd) { PID1_create(&pid, &in, &out, &sp, kp, ki, kd); }
};

TEST(PID1, ManualAndAutomaticVectors)
{
    Loop l(1, 0, 0);
    // The second argument says whether the last one is to be written as a manual value. Without it
    // a manual step leaves the output alone.
    EXPECT_EQ(PID1_compute(&l.pid, 0, 1, 0), 0);
    EXPECT_EQ(l.out, -1);
    EXPECT_EQ(PID1_compute(&l.pid, 1, 1, 42), 0);
    EXPECT_EQ(l.out, 42);
    EXPECT_EQ(l.pid.manualOutput, 42);
    EXPECT_EQ(PID1_compute(&l.pid, 1, 1, 420), 0);
    EXPECT_EQ(l.out, 420);  // a manual value is written as it is
    PID1_auto(&l.pid);
    EXPECT_EQ(PID1_compute(&l.pid, 0, 7, 0), 1);
    EXPECT_EQ(l.out, 2);
    EXPECT_EQ(l.pid.lastTime, 7);
    PID1_tune(&l.pid, 100, 0, 0);
    PID1_compute(&l.pid, 0, 8, 0);
    // The error is 20 - 18 = 2, so a gain of 100 asks for 200. The output is clamped to 100 while
    // lastOutput keeps the 200.
    EXPECT_EQ(l.out, 100);
    EXPECT_EQ(l.pid.lastOutput, 200);
    EXPECT_TRUE(PID1_need_compute(&l.pid, 9));
    EXPECT_FALSE(PID1_need_compute(&l.pid, 8.5));
}

TEST(PID1, GainsFollowDirectionInAutomaticWhateverTheOrder)
{
    Loop l(1, 1, 1);
    PID1_direction(&l.pid, 1);
    EXPECT_EQ(l.pid.kp, 1);  // manual: stored, not applied
    PID1_tune(&l.pid, 1, 1, 1);
    EXPECT_EQ(l.pid.kp, -1);
    EXPECT_EQ(l.pid.ki, -1);
    EXPECT_EQ(l.pid.kd, -1);
    l.pid.integral = 5;
    PID1_setsampletime(&l.pid, 2);
    EXPECT_EQ(l.pid.sampleTime, 2);
    EXPECT_EQ(l.pid.integral, 5);  // refused re-tune: only the sample time changed

    struct Case {
        const char* name;
        void (*steps)(PID1*);
        double kp;
    } cases[] = {
        {"reverse in manual, then auto", [](PID1* p) { PID1_direction(p, 1), PID1_auto(p); }, -3},
        {"reverse in manual, auto, direct", [](PID1* p) { PID1_direction(p, 1), PID1_auto(p), PID1_direction(p, 0); },
         3},
        {"auto, reverse, reverse again", [](PID1* p) { PID1_auto(p), PID1_direction(p, 1), PID1_direction(p, 1); }, -3},
        {"auto, reverse, manual, direct, auto",
         [](PID1* p) { PID1_auto(p), PID1_direction(p, 1), PID1_manual(p), PID1_direction(p, 0), PID1_auto(p); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop m(3, 2, 1);
        c.steps(&m.pid);
        EXPECT_EQ(m.pid.kp, c.kp);
        // The integral gain must change sign together with kp: -3 goes with -2. Asking for reverse
        // twice must not flip the signs back.
        EXPECT_EQ(m.pid.ki, c.kp / 3 * 2);
    }
}

TEST(PID1, LimitsClampOnlyInAutomatic)
{
    Loop l(1, 0, 0);
    l.out = 150;
    PID1_limits(&l.pid, 0, 50);
    EXPECT_EQ(l.out, 150);
    PID1_auto(&l.pid);
    PID1_limits(&l.pid, 0, 40);
    EXPECT_EQ(l.out, 40);
    // Equal bounds leave no range and are refused, so the earlier maximum stays.
    PID1_limits(&l.pid, 10, 10);
    EXPECT_EQ(l.pid.outMax, 40);
}

}  // namespace
