/*
 * Checks setting and reading of the system time on a vt::FakeClock that each test builds first, so
 * wall and monotonic time hold the values the test gives them. Results are compared with the
 * clock's state and with two global flags, which outlive a test and are therefore cleared before a
 * test reads them.
 */
#include <gtest/gtest.h>

#include "Libs/SystemTime.h"
#include "support/Support.h"

TEST(SystemTime, SetThresholdsGoThroughTheSeam)
{
    vt::FakeClock clock(1767225600000ull);
    struct Case {
        int64_t offset;
        int result;
        int calls;
    };
    // One second is the limit on either side: 999 ms off returns 1 without a set call, 1000 ms off
    // sets the clock and returns 0.
    for (Case c : {Case{999, 1, 0}, Case{-999, 1, 0}, Case{1000, 0, 1}, Case{-1000, 0, 1}}) {
        SCOPED_TRACE(c.offset);
        clock.SetWall(1767225600000ull);
        clock.set_calls = 0;
        g_SystemTimeMS_IsSet = g_SystemTimeMS_Changed = 0;
        // A negative offset converts to a huge uint64_t and the sum wraps modulo 2^64, so -1000
        // really subtracts 1000.
        uint64_t wanted = 1767225600000ull + c.offset;
        EXPECT_EQ(SetSystemTimeMS(&wanted), c.result);
        EXPECT_EQ(clock.set_calls, c.calls);
        EXPECT_EQ(g_SystemTimeMS_Changed, c.calls);
        EXPECT_EQ(g_SystemTimeMS_IsSet, c.calls);
        if (c.calls) {
            EXPECT_EQ(clock.Wall(), wanted);
        }
    }
}

TEST(SystemTime, RefusedSetLeavesFlags)
{
    vt::FakeClock clock;
    clock.refuse_set = true;
    g_SystemTimeMS_IsSet = g_SystemTimeMS_Changed = 0;
    uint64_t wanted = clock.Wall() + 5000;
    EXPECT_EQ(SetSystemTimeMS(&wanted), -1);
    EXPECT_EQ(g_SystemTimeMS_IsSet, 0);
    EXPECT_EQ(g_SystemTimeMS_Changed, 0);
}

TEST(SystemTime, ZeroSetsEpochAndLeavesIsSet)
{
    vt::FakeClock clock;
    g_SystemTimeMS_IsSet = 0;
    g_SystemTimeMS_Changed = 0;
    EXPECT_EQ(SetSystemTimeMS(nullptr), 0);
    EXPECT_EQ(clock.Wall(), 0u);
    EXPECT_EQ(g_SystemTimeMS_Changed, 1);
    EXPECT_EQ(g_SystemTimeMS_IsSet, 0);
}

TEST(SystemTime, ReversalWarnsOnceMillisecondsFirst)
{
    vt::FakeClock clock(1767225600000ull);
    // This first reading is what the next one is compared with; without it the step back of 5 s
    // could not show.
    SystemTime();
    clock.SetWall(1767225600000ull - 5000);
    vt::CaptureStdout out;
    EXPECT_EQ(SystemTime(), 1767225595u);
    EXPECT_EQ(out.Take(), "Warning! SystemTimeMS har been reversed by 5000 ms!\r\n"
                          "Warning! SystemTime har been reversed!\r\n");
    SystemTime();
    EXPECT_EQ(out.Take(), "");
}

TEST(SystemTime, MonotonicIgnoresWallClockAndOutParams)
{
    vt::FakeClock clock(1767225600000ull, 42000);
    uint64_t wanted = 5000;
    SetSystemTimeMS(&wanted);
    uint64_t out = 0;
    EXPECT_EQ(SystemMonotonicMS(&out), 42000u);
    EXPECT_EQ(out, 42000u);
    EXPECT_EQ(SystemMonotonic(), 42u);
    EXPECT_EQ(SystemTimeMS(&out), 5000u);
    EXPECT_EQ(out, 5000u);
    EXPECT_EQ(abs_uint64(3, 10), 7u);
    EXPECT_EQ(abs_uint64(10, 3), 7u);
}
