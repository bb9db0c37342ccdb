#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Libs/JSON/json_extend.h"
#include "schedules/wScheduleV2Item.h"
#include "support/Shell.h"
#include "support/Support.h"
#include "support/Zone.h"

namespace {

const auto* const kZone = ::testing::AddGlobalTestEnvironment(new vt::ZoneEnvironment("Europe/Stockholm"));

std::vector<int> g_events;
void OnEvent(wScheduleV2Item*, int event) { g_events.push_back(event); }

using vt::Local;

std::string LocalText(int64_t epoch)
{
    DateTime d;
    DateTime_SetEpoch(&d, epoch);
    return d.localText;
}

struct Item {
    wScheduleV2Item* item = nullptr;
    uint64_t ms = 1000000;
    explicit Item(const std::string& fields)
    {
        std::string text = "{\"uuid\":\"0f8e4c52-3b1a-4d7e-9a6b-2c5d8e1f4a70\"," + fields + "}";
        json_value* tree = json_extend_parse(text.data(), text.size(), nullptr);
        EXPECT_NE(tree, nullptr) << text;
        EXPECT_GE(wScheduleV2Item_Initialize(nullptr, tree, &item), 0) << text;
        json_extend_free(tree);
        g_wScheduleV2Item_OnEvent = OnEvent;
        g_events.clear();
    }
    ~Item()
    {
        wScheduleV2Item_Dispose(item);
        g_wScheduleV2Item_OnEvent = nullptr;
    }
    // One step at a local time, a second of the monotonic clock after the last.
    void Step(const char* at)
    {
        ms += 1000;
        wScheduleV2Item_Work(item, Local(at), ms);
    }
    std::string Events(const char* from, const char* to, int includeExcluded = 1, int pageSize = 0, int page = 0)
    {
        wString s;
        wString_Initialize(&s, 256);
        int r = wScheduleV2Item_GetEvents(item, from, to, pageSize, page, &s, includeExcluded);
        std::string out = r == 0 ? std::string(s.text, s.length) : "error " + std::to_string(r);
        wString_Dispose(&s);
        return out;
    }
};

std::string Week(const char* days, const char* times, const char* extra = "")
{
    return std::string("\"startDate\":\"2024-01-01\",\"repeat\":{\"type\":\"week\",\"days\":[") + days +
           "],\"time\":[" + times + "],\"range\":[]}" + extra;
}

const char* kDay = R"({"start":"08:00:00","end":"17:00:00"})";

TEST(wScheduleV2ItemProcess, MondayWindowThroughItsSteps)
{
    Item i(Week("\"mon\"", kDay));
    i.Step("2024-05-06 10:00:00");  // a Monday
    EXPECT_EQ(i.item->state, (uint32_t)wScheduleV2Item_State_Active);
    EXPECT_EQ(LocalText(i.item->end.epoch), "2024-05-06 17:00:00");
    EXPECT_TRUE(g_events.empty());  // from Calculating nothing is raised
    i.Step("2024-05-06 16:59:59");
    EXPECT_EQ(i.item->state, (uint32_t)wScheduleV2Item_State_Active);
    i.Step("2024-05-06 17:00:00");
    EXPECT_EQ(i.item->state, (uint32_t)wScheduleV2Item_State_Unactive);
    EXPECT_EQ(LocalText(i.item->start.epoch), "2024-05-13 08:00:00");
    EXPECT_EQ(g_events, std::vector<int>{wScheduleV2Item_Event_Unactivated});
    i.Step("2024-05-13 08:00:00");
    EXPECT_EQ(g_events.back(), wScheduleV2Item_Event_Activated);
    uint64_t before = i.ms;
    wScheduleV2Item_Work(i.item, Local("2024-05-13 08:00:01"), before + 999);  // inside the second: no step
    EXPECT_EQ(g_events.size(), 2u);
}

TEST(wScheduleV2ItemProcess, DatesStartsAndEnds)
{
    {
        Item i(Week("\"all\"", kDay, ",\"endDate\":\"2024-05-06\""));
        i.Step("2024-05-05 12:00:00");
        EXPECT_EQ(i.item->state, (uint32_t)wScheduleV2Item_State_Active);
        i.Step("2024-05-06 00:00:00");
        EXPECT_EQ(i.item->state, (uint32_t)wScheduleV2Item_State_Ended);
        EXPECT_EQ(g_events, std::vector<int>{wScheduleV2Item_Event_Ended});
        EXPECT_EQ(i.item->start.epoch, wScheduleV2Item_NoOccurrence);
    }
    {
        Item i(Week("\"all\"", kDay, ",\"endDate\":\"2024-05-07\""));
        i.Step("2024-05-06 12:00:00");
        EXPECT_EQ(i.item->state, (uint32_t)wScheduleV2Item_State_Active);
    }
    {
        std::string f = Week("\"all\"", kDay);
        f.replace(f.find("2024-01-01"), 10, "2024-06-01");
        Item i(f);
        i.Step("2024-05-06 12:00:00");
        EXPECT_EQ(i.item->state, (uint32_t)wScheduleV2Item_State_Unactive);
        EXPECT_EQ(LocalText(i.item->start.epoch), "2024-06-01 08:00:00");
    }
    {
        Item i(Week("\"all\"", R"({"start":"22:00:00","end":"06:00:00"})"));
        for (const char* at : {"2024-05-06 21:00:00", "2024-05-06 23:00:00", "2024-05-07 03:00:00"}) {
            i.Step(at);
            EXPECT_NE(i.item->state, (uint32_t)wScheduleV2Item_State_Active) << at;
        }
    }
    {
        // No days, or a range over the year end: nothing found, the item stays and is retried hourly.
        for (std::string f : {Week("", kDay), std::string("\"startDate\":\"2024-01-01\",\"repeat\":{\"type\":\"week\","
                                                          "\"days\":[\"all\"],\"time\":[") +
                                                  kDay + "],\"range\":[{\"start\":\"nov,1\",\"end\":\"feb,28\"}]}"}) {
            Item i(f);
            i.Step("2024-05-06 12:00:00");
            EXPECT_EQ(i.item->state, (uint32_t)wScheduleV2Item_State_Calculating);
            EXPECT_EQ(i.item->start.epoch, wScheduleV2Item_NoOccurrence);
            EXPECT_EQ(i.item->nextWork, i.ms + 3600000);
            EXPECT_TRUE(g_events.empty());
        }
    }
}

TEST(wScheduleV2ItemProcess, OnceItems)
{
    {
        // Without an end date the occurrence runs on its start date.
        Item i(R"("startDate":"2024-05-06","repeat":{"type":"once","time":{"start":"08:00:00","end":"09:00:00"}})");
        i.Step("2024-05-06 07:00:00");
        EXPECT_EQ(i.item->state, (uint32_t)wScheduleV2Item_State_Unactive);
        i.Step("2024-05-06 08:30:00");
        EXPECT_EQ(i.item->state, (uint32_t)wScheduleV2Item_State_Active);
        i.Step("2024-05-06 09:00:00");
        EXPECT_EQ(i.item->state, (uint32_t)wScheduleV2Item_State_Ended);
        EXPECT_EQ(g_events, (std::vector<int>{wScheduleV2Item_Event_Activated, wScheduleV2Item_Event_Ended}));
    }
    Item i(
        R"("startDate":"2024-05-06","endDate":"2024-05-20",)"
        R"("excludes":{"range":[{"start":"2024-05-08","end":"2024-05-10"},{"start":"2024-05-12","end":"2024-05-13"}]},)"
        R"("repeat":{"type":"once","time":{"start":"08:00:00","end":"09:00:00"}})");
    EXPECT_EQ(i.Events("2024-05-01", "2024-06-01"), R"({"start":"2024-05-06 08:00:00","end":"2024-05-08 00:00:00"},)"
                                                    R"({"start":"2024-05-10 00:00:00","end":"2024-05-12 00:00:00"},)"
                                                    R"({"start":"2024-05-13 00:00:00","end":"2024-05-20 09:00:00"})");
}

TEST(wScheduleV2ItemProcess, ExclusionsAndMoves)
{
    vt::FakeClock clock(Local("2024-05-01 00:00:00") * 1000ull);
    Item i(Week("\"all\"", R"({"start":"08:00:00","end":"09:00:00"})",
                R"(,"excludes":{"range":[{"start":"2024-12-24","end":"2024-12-27"}],"event":[)"
                R"({"start":"2024-05-06 08:00:00"},)"
                R"({"start":"2024-05-07 08:00:00","move":"2024-05-07 06:00:00","end":"2024-05-07 07:00:00"}]})"));
    EXPECT_EQ(i.Events("2024-12-23", "2024-12-29"), R"({"start":"2024-12-23 08:00:00","end":"2024-12-23 09:00:00"},)"
                                                    R"({"start":"2024-12-27 08:00:00","end":"2024-12-27 09:00:00"},)"
                                                    R"({"start":"2024-12-28 08:00:00","end":"2024-12-28 09:00:00"})");
    EXPECT_EQ(i.Events("2024-05-05 12:00", "2024-05-08"),
              R"({"start":"2024-05-06 08:00:00","end":"2024-05-06 09:00:00","excluded":true},)"
              R"({"start":"2024-05-07 08:00:00","end":"2024-05-07 09:00:00","moved":)"
              R"({"start":"2024-05-07 06:00:00","end":"2024-05-07 07:00:00"}})");
    EXPECT_EQ(i.Events("2024-05-05 12:00", "2024-05-08", 0),
              R"({"start":"2024-05-07 06:00:00","end":"2024-05-07 07:00:00"})");
    i.item->needSave = 0;
    i.Step("2024-05-05 12:00:00");
    EXPECT_EQ(LocalText(i.item->start.epoch), "2024-05-07 06:00:00");  // the 6th is excluded, the move comes first
    EXPECT_EQ(i.item->needSave, 0);
    // Once its window is over, a listing retires the excluded occurrence.
    clock.SetWall(Local("2024-05-06 10:00:00") * 1000ull);
    i.Events("2024-05-06", "2024-05-07");
    EXPECT_EQ(i.item->needSave, 1);
    EXPECT_EQ(i.item->excludeEvents.count, 1);
    // Paging: page 1 of size 5 is entries 6 to 10 of the whole list.
    std::string all = i.Events("2024-06-01", "2024-06-30"), page = i.Events("2024-06-01", "2024-06-30", 1, 5, 1);
    size_t at = 0;
    for (int k = 0; k < 5; k++)
        at = all.find("},{", at) + 2;
    EXPECT_EQ(all.substr(at, page.size()), page);
    EXPECT_EQ(std::count(page.begin(), page.end(), '{'), 5);
    EXPECT_EQ(i.Events("2024-06-01", "2024-6-30"), "error -1");
}

TEST(wScheduleV2ItemProcess, DaylightSavingDays)
{
    Item i(Week("\"all\"", R"({"start":"02:00:00","end":"03:00:00"},{"start":"01:30:00","end":"02:30:00"})"));
    // 02:30 on the spring day is 03:30; the 02:00 to 03:00 window does not exist that day.
    EXPECT_EQ(i.Events("2024-03-30 12:00", "2024-04-02"),
              R"({"start":"2024-03-31 01:30:00","end":"2024-03-31 03:30:00"},)"
              R"({"start":"2024-04-01 01:30:00","end":"2024-04-01 02:30:00"},)"
              R"({"start":"2024-04-01 02:00:00","end":"2024-04-01 03:00:00"})");
    // On the autumn day the repeated hour counts once, from its first pass.
    EXPECT_EQ(i.Events("2024-10-27", "2024-10-28"), R"({"start":"2024-10-27 01:30:00","end":"2024-10-27 02:30:00"},)"
                                                    R"({"start":"2024-10-27 02:00:00","end":"2024-10-27 03:00:00"})");
}

// Random week rules expanded by dateutil's rrule: the listing without
// excluded occurrences gives the same windows, month by month over 2024.
TEST(wScheduleV2ItemProcess, WeekRulesAgreeWithRrule)
{
    std::istringstream in(
        vt::Sh(std::string("/usr/bin/python3 ") + VORN_SOURCE_DIR + "/tests/support/week_rrule.py 3 60"));
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        ASSERT_EQ(line.substr(0, 2), "R ");
        std::string json = line.substr(2);
        std::string want, sep;
        while (std::getline(in, line) && line != "E") {
            std::string a = line.substr(2, 19), b = line.substr(22, 19);
            a[10] = b[10] = ' ';
            want += sep + "{\"start\":\"" + a + "\",\"end\":\"" + b + "\"}";
            sep = ",";
        }
        SCOPED_TRACE(json);
        Item i(json.substr(1, json.size() - 2));
        std::string got;
        sep = "";
        for (int m = 1; m <= 12; m++) {
            char from[11], to[11];
            snprintf(from, sizeof from, "2024-%02d-01", m);
            snprintf(to, sizeof to, m < 12 ? "2024-%02d-01" : "2025-01-01", m + 1);
            std::string part = i.Events(from, to, 0);
            if (!part.empty())
                got += sep + part, sep = ",";
        }
        EXPECT_EQ(got, want);
        cases++;
    }
    EXPECT_EQ(cases, 60);
}

}  // namespace
