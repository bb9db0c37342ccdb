#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "support/Support.h"

namespace {

std::vector<std::string> g_calls;
uint64_t g_slept_us = 0;
uint32_t g_work_us = 0;  // processor time every task call costs on the fake clock

void FakeSleep(uint32_t us)
{
    g_slept_us += us;
    vt::FakeClock::current->Advance(0);
    vt::FakeClock::current->mono_ns += us * 1000ull;
    vt::FakeClock::current->wall_ns += us * 1000ull;
}

void Record(StateMachineTask* task, uint64_t)
{
    g_calls.push_back(task->name.length ? task->name.text : "prio");
    vt::FakeClock::current->mono_ns += g_work_us * 1000ull;
}

struct Scheduler : ::testing::Test {
    vt::FakeClock clock{1767225600000ull, 5000};
    void SetUp() override
    {
        g_calls.clear();
        g_slept_us = 0;
        g_work_us = 0;
        StateMachineWorker_SetSleepFunction(FakeSleep);
        StateMachineWorker_Initialize();
    }
    void TearDown() override
    {
        StateMachineWorker_Dispose();
        StateMachineWorker_SetSleepFunction(nullptr);
        StateMachineWorker_SetTickFunction(nullptr);
    }
    std::string Passes(int n)
    {
        g_calls.clear();
        for (int i = 0; i < n; i++)
            StateMachineWorker_Work(nullptr);
        std::string all;
        for (auto& c : g_calls)
            all += c + " ";
        return all;
    }
};

TEST_F(Scheduler, PriorityEveryPassOrdinaryRoundRobin)
{
    StateMachineTask* prio = StateMachineWorker_CreatePrio(nullptr, Record);
    StateMachineWorker_CreateTask(nullptr, Record, "a", nullptr);
    StateMachineWorker_CreateTask(nullptr, Record, "b", "sub");
    StateMachineWorker_SuspendTask(prio, 0);  // priority tasks ignore suspension
    EXPECT_EQ(Passes(3), "prio a prio b/sub prio a ");
}

TEST_F(Scheduler, NoOrdinaryTaskMeansNoSleep)
{
    StateMachineWorker_SetThrottle(1, 100, 5, 10, 1000);
    StateMachineWorker_CreatePrio(nullptr, Record);
    EXPECT_EQ(Passes(2), "prio prio ");
    EXPECT_EQ(g_slept_us, 0u);
    uint64_t now = 77;
    EXPECT_EQ(StateMachineWorker_Work(&now), 77u);
}

void SpawnOnce(StateMachineTask* task, uint64_t now)
{
    Record(task, now);
    if (task->context) {
        task->context = nullptr;
        StateMachineWorker_CreateTask(nullptr, Record, "late", nullptr);
    }
}

void DeleteSelf(StateMachineTask* task, uint64_t now)
{
    Record(task, now);
    StateMachineWorker_DeleteTask(task);
}

TEST_F(Scheduler, TasksMadeDuringAPassRunInTheSameCycleAndDeletedOnesNever)
{
    static int flag;
    StateMachineWorker_CreateTask(&flag, SpawnOnce, "a", nullptr);
    StateMachineWorker_CreateTask(nullptr, DeleteSelf, "gone", nullptr);
    EXPECT_EQ(Passes(3), "a gone late ");
    EXPECT_EQ(Passes(4), "a late a ");  // the visit that freed "gone" called nothing
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 2);
}

TEST_F(Scheduler, SuspensionRules)
{
    StateMachineTask* t = StateMachineWorker_CreateTask(nullptr, Record, "t", nullptr);
    StateMachineWorker_SuspendTask(t, 0);
    EXPECT_EQ(Passes(3), "");
    StateMachineWorker_ResumeTask(t);
    EXPECT_EQ(Passes(1), "t ");

    StateMachineWorker_SuspendTask(t, 50);
    clock.Advance(49);
    EXPECT_EQ(Passes(1), "");
    clock.Advance(1);
    EXPECT_EQ(Passes(1), "t ");

    uint64_t w = clock.Wall() + 1000;
    StateMachineWorker_SuspendTaskUntil(t, w);
    clock.SetWall(w);
    EXPECT_EQ(Passes(1), "");  // strictly later than the wake time
    clock.SetWall(w + 1);
    EXPECT_EQ(Passes(1), "t ");
    EXPECT_EQ(t->suspended_until, 0u);
    EXPECT_EQ(t->wake_at, 0u);

    StateMachineWorker_SuspendTask(t, 0);  // indefinitely, but an earlier wake time still counts
    t->wake_at = clock.Wall() - 1;
    EXPECT_EQ(Passes(1), "t ");
}

// Runs the loop for simulated seconds and returns the full cycles of the last one.
static uint32_t CyclesInLastSecond(int seconds)
{
    uint64_t end = vt::FakeClock::current->Monotonic() + (uint64_t)seconds * 1000;
    uint32_t cycles = 0;
    while (vt::FakeClock::current->Monotonic() < end) {
        bool last_second = vt::FakeClock::current->Monotonic() >= end - 1000;
        StateMachineWorker_Work(nullptr);
        if (last_second && g_StateMachineWorker.cursor == nullptr)
            cycles++;
    }
    return cycles;
}

TEST_F(Scheduler, ThrottleHoldsTheTargetRateFromOneToAThousandTasks)
{
    StateMachineWorker_SetThrottle(1, 100, 5, 10, 1000);
    g_work_us = 5;
    int made = 0;
    for (int n : {1, 10, 100, 1000}) {
        SCOPED_TRACE(n);
        for (; made < n; made++)
            StateMachineWorker_CreateTask(nullptr, Record, "t", nullptr);
        uint32_t cycles = CyclesInLastSecond(1);  // within a second of the change
        EXPECT_GE(cycles, 95u);
        EXPECT_LE(cycles, 105u);
        EXPECT_LE(g_StateMachineWorker.sleep, 10000u);  // never longer than one cycle
    }
}

TEST_F(Scheduler, ThrottleDoesNotSleepWhileBehind)
{
    StateMachineWorker_SetThrottle(1, 100, 5, 10, 1000);
    g_work_us = 20000;  // every call takes two cycles' time
    StateMachineWorker_CreateTask(nullptr, Record, "slow", nullptr);
    Passes(1);  // the first pass starts the schedule
    g_slept_us = 0;
    Passes(50);
    EXPECT_EQ(g_slept_us, 0u);
}

int64_t g_ticks = 0;
int64_t FakeTicks() { return g_ticks += 1000; }

TEST_F(Scheduler, StatisticsScreen)
{
    StateMachineWorker_SetTickFunction(FakeTicks);
    StateMachineWorker_CreateTask(nullptr, Record, "a", nullptr);
    StateMachineWorker_CreateTask(nullptr, Record, "", nullptr);
    vt::CaptureStdout out;
    StateMachineWorker_EnableStats();
    Passes(2);
    clock.Advance(1000);
    Passes(2);
    std::string screen = out.Take();
    EXPECT_NE(screen.find("StateMachineWorker stats enabled!\r\n"), std::string::npos);
    EXPECT_NE(screen.find("Main: 4/s                   \r\nAvg: ?/s                   \r\nThrottling: OFF\r\n"
                          "---------------- Tasks (2/s) ----------------\r\nID\tACT\tAVG (60s)\tMAX (60s)\tNAME\r\n"
                          "T000:\t50.00%\t00.00%\t\t50.00%\t\ta\r\n"
                          "T001:\t50.00%\t00.00%\t\t50.00%\t\tNoName\r\n"
                          "     \t100.00%\t00.00%\t\t100.00%\r\n"
                          "----------------------------------------------\r\n"),
              std::string::npos)
        << screen;
    StateMachineWorker_ToggleStats();
    EXPECT_NE(out.Take().find("StateMachineWorker stats disabled!\r\n"), std::string::npos);
    EXPECT_EQ(g_StateMachineWorker.stats_on, 0);
}

TEST_F(Scheduler, DisposedPassesDoNothing)
{
    StateMachineWorker_CreateTask(nullptr, Record, "a", nullptr);
    StateMachineWorker_Dispose();
    uint64_t now = 5;
    EXPECT_EQ(StateMachineWorker_Work(&now), 0u);
    EXPECT_TRUE(g_calls.empty());
    StateMachineWorker_Initialize();  // for TearDown
}

// Readiness: what a watched descriptor reads as, on the fake clock.
TEST_F(Scheduler, ReadinessRecordsWhatTheKernelReportsUntilDrained)
{
    constexpr uint32_t R = StateMachineWorker_READ, W = StateMachineWorker_WRITE;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    int null = open("/dev/null", O_RDONLY);
    StateMachineWorker_CreateTask(nullptr, Record, "t", nullptr);

    EXPECT_EQ(StateMachineWorker_Ready(pair[0]), R | W);  // not watched: try
    EXPECT_EQ(StateMachineWorker_Watch(null, R), -2);     // the kernel cannot watch it: always try
    EXPECT_EQ(StateMachineWorker_Watch(pair[0], R), 0);
    EXPECT_EQ(StateMachineWorker_Watch(-1, R), -1);
    EXPECT_EQ(StateMachineWorker_Watch(pair[0], 0), -1);
    Passes(1);
    EXPECT_EQ(StateMachineWorker_Ready(pair[0]) & R, R);  // tried once after watching
    StateMachineWorker_Drained(pair[0], R);
    Passes(3);
    EXPECT_EQ(StateMachineWorker_Ready(pair[0]), W);  // quiet; writing was never watched
    EXPECT_EQ(StateMachineWorker_Ready(null), R | W);

    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_EQ(StateMachineWorker_Ready(pair[0]) & R, 0u);  // heard of at the cycle's end, not before
    Passes(1);
    EXPECT_EQ(StateMachineWorker_Ready(pair[0]) & R, R);
    Passes(2);
    EXPECT_EQ(StateMachineWorker_Ready(pair[0]) & R, R);  // until drained, however many cycles pass
    StateMachineWorker_Drained(pair[0], R);
    Passes(2);
    EXPECT_EQ(StateMachineWorker_Ready(pair[0]) & R, 0u);  // edge-triggered: unread bytes wake nobody again

    clock.Advance(1000);  // a record the loop has not refreshed is not trusted
    SystemMonotonicMS(nullptr);
    EXPECT_EQ(StateMachineWorker_Ready(pair[0]), R | W);
    Passes(1);
    EXPECT_EQ(StateMachineWorker_Ready(pair[0]), W);  // refreshed: quiet again
    for (int i = 0; i < 70000; i++)                   // nor one asked about again and again without a pass
        StateMachineWorker_Ready(pair[0]);
    EXPECT_EQ(StateMachineWorker_Ready(pair[0]), R | W);
    Passes(1);
    StateMachineWorker_Drained(pair[0], R);
    EXPECT_EQ(StateMachineWorker_Ready(pair[0]) & StateMachineWorker_HANGUP, 0u);
    close(pair[1]);  // the peer's end of stream is news too, and stays
    Passes(1);
    EXPECT_EQ(StateMachineWorker_Ready(pair[0]), R | W | StateMachineWorker_HANGUP);
    StateMachineWorker_Drained(pair[0], R);
    EXPECT_EQ(StateMachineWorker_Ready(pair[0]), W | StateMachineWorker_HANGUP);

    EXPECT_EQ(StateMachineWorker_WatchedCount(), 2);
    StateMachineWorker_Unwatch(pair[0]);
    StateMachineWorker_Unwatch(null);
    StateMachineWorker_Unwatch(null);
    EXPECT_EQ(StateMachineWorker_WatchedCount(), 0);
    EXPECT_EQ(StateMachineWorker_Ready(pair[0]), R | W);
    close(pair[0]);
    close(null);
}

// The real clock and the real wait: a descriptor that turns ready ends the
// pacing sleep, yet however often that happens the loop keeps its rate.
TEST(SchedulerWait, AReadyDescriptorEndsTheSleepAndTheRateStays)
{
    using Clock = std::chrono::steady_clock;
    StateMachineWorker_Initialize();
    StateMachineWorker_SetThrottle(1, 20, 0, 10, 1000);  // a cycle every 50 ms
    StateMachineWorker_CreateTask(
        nullptr, [](StateMachineTask*, uint64_t) {}, "t", nullptr);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    ASSERT_EQ(StateMachineWorker_Watch(pair[0], StateMachineWorker_READ), 0);
    StateMachineWorker_Drained(pair[0], StateMachineWorker_READ);
    auto ms = [](Clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    };

    auto start = Clock::now();
    StateMachineWorker_Work(nullptr);  // the first cycle sets the pace and sleeps
    EXPECT_GE(ms(start), 40);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    start = Clock::now();
    StateMachineWorker_Work(nullptr);
    EXPECT_LT(ms(start), 30);  // not the 50 ms of an idle cycle
    EXPECT_TRUE(StateMachineWorker_Ready(pair[0]) & StateMachineWorker_READ);

    start = Clock::now();
    for (int i = 0; i < 8; i++) {  // news before every wait: still a cycle per 50 ms
        ASSERT_EQ(write(pair[1], "x", 1), 1);
        StateMachineWorker_Work(nullptr);
    }
    EXPECT_GE(ms(start), 7 * 50 - 20);

    StateMachineWorker_Dispose();
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
