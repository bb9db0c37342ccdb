/*
 * Runs the scheduler on a fake clock and checks when entries fire and which next due time they are
 * handed. Fired entries land in the shared list g_fired through Note; a test moves the clock, runs
 * a pass and reads the list. Pass calls Scheduler_Work directly, while the sleeping-task test goes
 * through StateMachineWorker_Work so that the task's own suspension counts too. The worker must be
 * up before the scheduler and go down after it, because the scheduler runs as one of its tasks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Scheduler.h"
#include "support/Support.h"

namespace {

struct Fired {
    std::string who;
    uint64_t next_due;
};
std::vector<Fired> g_fired;

// Reads user as a C string, so an entry that can fire with this callback needs a text as its key.
void Note(void* user, uint64_t, uint64_t, uint64_t next_due) { g_fired.push_back({(const char*)user, next_due}); }

struct PeriodicScheduler : ::testing::Test {
    vt::FakeClock clock{1767225600000ull, 100000};
    void SetUp() override
    {
        g_fired.clear();
        StateMachineWorker_Initialize();
        ASSERT_EQ(Scheduler_Initialize(), 0);
        ASSERT_EQ(Scheduler_Initialize(), 1);
    }
    void TearDown() override
    {
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
    }
    // Hands over the scheduler's own task, since Scheduler_Work turns down any other. The clock
    // stands still during a pass, so repeated passes see the same time.
    void Pass()
    {
        uint64_t now = clock.Monotonic();
        Scheduler_Work(g_Scheduler->task, now);
    }
};

TEST(SchedulerAlign, Table)
{
    const uint64_t day = 1767225600000ull;  // 2026-01-01 00:00:00 UTC
    auto at = [&](int h, int m, int s, int ms = 0) { return day + ((h * 60 + m) * 60 + s) * 1000ull + ms; };
    struct Case {
        uint64_t period, time, expected;
    };
    // The result lies strictly after the time: 11:00 with 7 minutes gives 11:07. The grid restarts
    // on the hour, so 10:58 gives 11:00, not 11:05. A period of 0 or above 31536000000 ms gives 0.
    const Case cases[] = {
        {15 * 60000, at(10, 7, 30), at(10, 15, 0)},
        {7 * 60000, at(10, 58, 0), at(11, 0, 0)},
        {7 * 60000, at(11, 0, 0), at(11, 7, 0)},
        {3600000, at(10, 7, 30), at(11, 0, 0)},
        {250, 12345, 12500},
        {31536000000ull, 5, 31536000000ull},
        {31536000001ull, 5, 0},
        {0, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        EXPECT_EQ(Scheduler_Align(c.time, c.period), c.expected);
    }
}

TEST_F(PeriodicScheduler, OneShotFiresOnceAndStopsThePass)
{
    ASSERT_NE(Scheduler_New((void*)"once", Note, 1000, 0), nullptr);
    ASSERT_NE(Scheduler_New((void*)"rep", Note, 1000, SCHEDULER_FLAG_REPEAT), nullptr);
    clock.Advance(999);
    Pass();
    EXPECT_TRUE(g_fired.empty());
    clock.Advance(1);
    Pass();
    ASSERT_EQ(g_fired.size(), 1u);  // the one-shot ended the pass
    EXPECT_EQ(g_fired[0].who, "once");
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 1);
    Pass();
    ASSERT_EQ(g_fired.size(), 2u);
    EXPECT_EQ(g_fired[1].who, "rep");
    EXPECT_EQ(g_Scheduler->entries.count, 1);
}

TEST_F(PeriodicScheduler, MonotonicRepeatKeepsItsPhaseAfterADelay)
{
    Scheduler_New((void*)"rep", Note, 100, SCHEDULER_FLAG_REPEAT);
    clock.Advance(350);
    for (int i = 0; i < 5; i++)
        Pass();
    ASSERT_EQ(g_fired.size(), 3u);  // 100, 200, 300 on consecutive passes
    // The subtraction gives the creation time. The next due time is 400 after it, not 100 after
    // the late pass at 350, which would be 450.
    EXPECT_EQ(g_fired[2].next_due, clock.Monotonic() - 350 + 400);
}

TEST_F(PeriodicScheduler, WallClockJumpFiresOnceAndReschedulesFromNow)
{
    Scheduler_New((void*)"wall", Note, 60000, SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_WALLCLOCK);
    // The jump skips 600 periods, yet only one call follows: unlike the monotonic entry above,
    // this one does not catch up.
    clock.SetWall(clock.Wall() + 10 * 3600000ull);
    for (int i = 0; i < 5; i++)
        Pass();
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].next_due, clock.Wall() + 60000);
}

TEST_F(PeriodicScheduler, AlignedHourlyOnTheWallClock)
{
    clock.SetWall(1767225600000ull + 7 * 60000);  // 00:07
    Scheduler_New((void*)"hour", Note, 3600000,
                  SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_ALIGNED | SCHEDULER_FLAG_WALLCLOCK);
    EXPECT_EQ(Scheduler_New((void*)"bad", Note, 0, SCHEDULER_FLAG_ALIGNED), nullptr);
    clock.SetWall(1767225600000ull + 3600000 - 1);
    Pass();
    EXPECT_TRUE(g_fired.empty());
    // Firing 5 ms late does not shift the grid: the next due time is 02:00 sharp.
    clock.SetWall(1767225600000ull + 3600000 + 5);
    Pass();
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].next_due, 1767225600000ull + 2 * 3600000);
}

// Run by the task scheduler, the task sleeps until its next entry on either
// clock: entries still fire on time, also one made while it sleeps and one
// whose wall clock jumps ahead.
TEST_F(PeriodicScheduler, TheSleepingTaskFiresEachEntryOnTime)
{
    static vt::FakeClock* fake;
    static uint64_t t0;
    static std::vector<std::pair<std::string, uint64_t>> at;
    fake = &clock;
    t0 = clock.Monotonic();
    at.clear();
    // Without captures the lambda converts to a plain function pointer, which is why its data is
    // static and cleared first.
    auto when = [](void* user, uint64_t, uint64_t, uint64_t) {
        at.push_back({(const char*)user, fake->Monotonic() - t0});
    };
    Scheduler_New((void*)"m", when, 1500, 0);
    Scheduler_New((void*)"w", when, 1000, SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_WALLCLOCK);
    for (uint64_t t = 0; t <= 3000; t += 10) {
        if (t == 500)
            Scheduler_New((void*)"late", when, 200, 0);
        if (t == 1700)
            clock.SetWall(clock.Wall() + 10000);
        StateMachineWorker_Work(nullptr);
        clock.Advance(10);
    }
    // "late" is made at 500 and due 200 later. The jump at 1700 makes "w", due at 2000, fire at
    // once and then count its 1000 from there.
    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"late", 700}, {"w", 1000}, {"m", 1500}, {"w", 1700}, {"w", 2700}};
    EXPECT_EQ(at, expected);
}

TEST_F(PeriodicScheduler, RemoveAndForeignTask)
{
    static int user;
    Scheduler_New(&user, Note, 10, 0);
    EXPECT_EQ(Scheduler_Get(&user)->period, 10u);
    EXPECT_EQ(Scheduler_Remove(&user), 0);
    EXPECT_EQ(Scheduler_Remove(&user), 1);
    StateMachineTask foreign{};
    vt::CaptureStdout out;
    Scheduler_Work(&foreign, 0);
    EXPECT_NE(out.Take().find("Scheduler_Work: Invalid StateMachineTask context!\r\n"), std::string::npos);
}

}  // namespace
