#include <gtest/gtest.h>

#include <vector>

#include "Libs/WAllocator.h"
#include "core/LeakMonitor.h"
#include "support/Support.h"

namespace {

std::vector<LeakMonitor_Notification> g_notes;
void Collect(const LeakMonitor_Notification* n) { g_notes.push_back(*n); }

// Drives a synthetic stack record far from the one the live tracker uses.
struct Monitor : ::testing::Test {
    static constexpr int kIndex = 1500;
    LeakTracker_Stack* record = nullptr;
    uint64_t now = 0;
    void SetUp() override
    {
        if (!LeakTracker_IsInitialized())
            LeakTracker_Init();
        record = &LeakTracker_GetStacks()[kIndex];
        *record = {};
        record->hash = 0xABCD1234;
        record->pc[0] = 0xC0001234;
        g_notes.clear();
        LeakMonitor_Init(Collect);
        LeakMonitor_Work(now);  // baseline at once
    }
    void TearDown() override
    {
        *record = {};
        LeakMonitor_Dispose();
    }
    void Sample(int32_t add, uint64_t add_bytes)
    {
        record->outstanding += add;
        record->outstanding_bytes += add_bytes;
        now += LEAKMONITOR_INTERVAL_MS;
        LeakMonitor_Work(now);
    }
};

TEST_F(Monitor, FifthRiseFlagsWithSeverityAndAFallClearsIt)
{
    for (int i = 0; i < 4; i++)
        Sample(1, 983040);
    EXPECT_TRUE(g_notes.empty());
    Sample(1, 983040);
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0].hash, 0xABCD1234u);
    EXPECT_EQ(g_notes[0].severity, 100);
    EXPECT_EQ(g_notes[0].outstanding, 5);
    EXPECT_EQ(g_notes[0].pcs[0], 0x40001234u);
    EXPECT_EQ(LeakMonitor_GetEntries()[kIndex].state, 2);
    EXPECT_EQ(LeakMonitor_GetMaxSeverity(), 100);

    LeakMonitor_Summary s;
    LeakMonitor_GetSummary(&s);
    EXPECT_EQ(s.leakers, 1u);
    EXPECT_EQ(s.max_severity, 100);

    Sample(0, 0);  // streak 5 -> 3: the all-clear
    ASSERT_EQ(g_notes.size(), 2u);
    EXPECT_EQ(g_notes[1].severity, 0);
    EXPECT_EQ(LeakMonitor_GetEntries()[kIndex].state, 0);
}

TEST_F(Monitor, LongStreakSurvivesOneFlatSample)
{
    for (int i = 0; i < 7; i++)
        Sample(1, 100);
    Sample(0, 0);  // streak 7 -> 5: still leaking
    EXPECT_EQ(LeakMonitor_GetEntries()[kIndex].state, 2);
    EXPECT_EQ(g_notes.size(), 1u);
}

TEST_F(Monitor, PauseStopsSamplingAndKeepsTheSchedule)
{
    LeakMonitor_Pause();
    for (int i = 0; i < 10; i++)
        Sample(1, 100);
    EXPECT_EQ(LeakMonitor_GetEntries()[kIndex].streak, 0);
    LeakMonitor_Resume();
    LeakMonitor_Work(now);  // due long ago: samples at once
    EXPECT_EQ(LeakMonitor_GetEntries()[kIndex].streak, 1);
    LeakMonitor_Work(now + 4999);
    EXPECT_EQ(LeakMonitor_GetEntries()[kIndex].streak, 1);
}

TEST_F(Monitor, WipedRecordResetsItsEntryAndEmptySummary)
{
    Sample(1, 100);
    record->hash = 0;
    Sample(0, 0);
    EXPECT_EQ(LeakMonitor_GetEntries()[kIndex].hash, 0u);
    LeakMonitor_Summary s;
    LeakMonitor_GetSummary(&s);
    EXPECT_EQ(s.leakers, 0u);
    EXPECT_EQ(s.combined_severity, 0);
    EXPECT_EQ(s.free_memory, 1048576u);
}

}  // namespace
