#include "schedules/Schedule.h"

#include <gtest/gtest.h>

#include <string>

#include "support/Virtual.h"
#include "support/Zone.h"

namespace {

const auto* const kZone = ::testing::AddGlobalTestEnvironment(new vt::ZoneEnvironment("Europe/Stockholm"));
const char* kDev = "5b0c7d1e-2f3a-4b5c-8d9e-0a1b2c3d4e5f";
uint8_t g_ZoneApplied = 1;

struct SimpleSchedule : vt::VirtualWorld {
    VirtualPoint* pulse = nullptr;
    void SetUp() override
    {
        vt::VirtualWorld::SetUp();
        DateTimeMS_SetTimezoneFlag(&g_ZoneApplied);
        g_ZoneApplied = 1;
        VirtualDevice* dev = Device(std::string(R"J({"id":")J") + kDev + R"J(","name":"S","data":{"points":[
            {"name":"Pulse","direction":0,"type":9,"pulse":"BOOL(True)","default":"BOOL(False)"}]}})J");
        ASSERT_NE(dev, nullptr);
        pulse = Point(dev, "Pulse");
    }
    static uint64_t Ms(const char* local)
    {
        DateTimeMS d;
        EXPECT_EQ(DateTimeMS_ParseCustom(&d, local, 0, "%Y-%m-%d %H:%M:%S"), 0) << local;
        return d.epoch;
    }
    static ScheduleItem Item(const std::string& json, int expect = 0)
    {
        json_t* doc = json_loads(json.c_str(), 0, nullptr);
        EXPECT_NE(doc, nullptr) << json;
        ScheduleItem item;
        ScheduleItem_Initialize(&item);
        EXPECT_EQ(ScheduleItem_SetData(&item, doc), expect) << json;
        json_decref(doc);
        return item;
    }
};

TEST_F(SimpleSchedule, NextOccurrences)
{
    struct Case {
        const char* now;
        const char* next;
    } cases[] = {
        {"2024-05-08 12:00:00", "2024-05-12 07:30:00"},  // Wednesday: the coming Sunday
        {"2024-05-06 07:29:59", "2024-05-06 07:30:00"},  // Monday before its time
        {"2024-05-06 07:30:00", "2024-05-12 07:30:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        ScheduleItem item = Item(R"({"startDate":"2024-01-01","startTime":"07:30","repeat":"1000001"})");
        DateTimeMS next;
        EXPECT_EQ(ScheduleItem_GetNext(&item, Ms(c.now), &next), 3);
        EXPECT_EQ(std::string(next.local_text).substr(0, 19), c.next);
    }
    ScheduleItem once = Item(R"({"startDate":"2024-01-01","startTime":"07:30","action":"x"})");
    EXPECT_EQ(ScheduleItem_GetNext(&once, Ms("2024-05-06 07:30:00"), nullptr), 6);
    ScheduleItem off = Item(R"({"startDate":"2024-01-01","enabled":false})");
    off.next.epoch = 1234;
    EXPECT_EQ(ScheduleItem_GetNext(&off, Ms("2024-05-06 07:30:00"), nullptr), 5);
    EXPECT_EQ(off.next.epoch, 1234u);
}

TEST_F(SimpleSchedule, FiringPulsesThePointOnce)
{
    std::string action = std::string(kDev) + ".Pulse";
    ScheduleItem item = Item(R"({"startDate":"2024-05-06","startTime":"07:30","action":")" + action + "\"}");
    EXPECT_EQ(ScheduleItem_GetNext(&item, Ms("2024-05-06 07:00:00"), nullptr), 2);
    EXPECT_EQ(pulse->pulseEnd, 0u);
    EXPECT_EQ(ScheduleItem_GetNext(&item, Ms("2024-05-06 07:29:59"), nullptr), 2);
    EXPECT_EQ(ScheduleItem_GetNext(&item, Ms("2024-05-06 07:30:01"), nullptr), 4);
    EXPECT_NE(pulse->pulseEnd, 0u);
    pulse->pulseEnd = 0;
    vt::CaptureStdout out;
    for (int s = 2; s < 10; s++)
        EXPECT_EQ(ScheduleItem_GetNext(&item, Ms("2024-05-06 07:30:01") + s * 1000, nullptr), 6);
    EXPECT_EQ(pulse->pulseEnd, 0u);
    EXPECT_EQ(out.Take().find("recalculating"), std::string::npos);  // final: no line each second
    // An action that names no point still counts as fired.
    ScheduleItem none = Item(R"({"startDate":"2024-05-06","startTime":"07:30","action":"nothing"})");
    ScheduleItem_GetNext(&none, Ms("2024-05-06 07:00:00"), nullptr);
    EXPECT_EQ(ScheduleItem_GetNext(&none, Ms("2024-05-06 07:31:00"), nullptr), 4);
}

TEST_F(SimpleSchedule, ReaderCodesAndWrittenForm)
{
    struct Case {
        const char* json;
        int result;
    } cases[] = {
        {R"({})", -1},
        {R"({"startDate":"2024-9-01"})", -2},
        {R"({"startDate":"2024/09/01"})", -3},
        {R"({"startDate":"2024-09-01","startTime":5})", -4},
        {R"({"startDate":"2024-09-01","startTime":"7:30"})", -5},
        {R"({"startDate":"2024-09-01","startTime":"07-30"})", -6},
        {R"({"startDate":"2024-09-01","action":"12345678901234567890123456789012345678901234567890123456789012345"})",
         -7},
        {R"({"startDate":"2024-09-01","action":"1234567890123456789012345678901234567890123456789012345678901234"})",
         0},
    };
    for (const Case& c : cases)
        Item(c.json, c.result);
    ScheduleItem item = Item(R"({"startDate":"2024-09-01","startTime":"07:30","repeat":"1x10001","action":"a"})");
    json_t* back = ScheduleItem_GetData(&item);
    EXPECT_EQ(vt::Compact(back),
              R"({"startDate":"2024-09-01","startTime":"07:30","action":"a","repeat":"1010001","enabled":true})");
    json_decref(back);
}

TEST_F(SimpleSchedule, TaskPulsesOnItsSecondAndWaitsForTheZone)
{
    Schedule* schedule = nullptr;
    ASSERT_EQ(Schedule_InitializePtr("test", &schedule), 0);
    json_t* items = json_loads((R"([{"startDate":"2024-05-06","startTime":"07:30","repeat":"1111111","action":")" +
                                std::string(kDev) + R"(.Pulse"},{"startDate":"bad"}])")
                                   .c_str(),
                               0, nullptr);
    Schedule_SetData(schedule, items);
    json_decref(items);
    ASSERT_EQ(schedule->items.count, 1);
    clock.SetWall(Ms("2024-05-06 07:29:58") + 500);
    g_ZoneApplied = 0;
    StateMachineWorker_Work(nullptr);
    EXPECT_EQ(((ScheduleItem*)schedule->items.head->item)->state, 1);  // nothing computed before the zone
    g_ZoneApplied = 1;
    for (int k = 0; k < 6; k++) {
        clock.Advance(500);
        StateMachineWorker_Work(nullptr);
    }
    EXPECT_NE(pulse->pulseEnd, 0u);
    // A wall clock set back an hour does not stall the task.
    pulse->pulseEnd = 0;
    clock.SetWall(clock.Wall() - 3600000);
    ((ScheduleItem*)schedule->items.head->item)->state = 1;
    for (int k = 0; k < 4; k++) {
        clock.Advance(500);
        StateMachineWorker_Work(nullptr);
    }
    EXPECT_EQ(((ScheduleItem*)schedule->items.head->item)->state, 3);
    Schedule_DisposePtr(&schedule);
    EXPECT_EQ(schedule, nullptr);
}

}  // namespace
