/*
 * Runs the schedule block (type 801) and the solar block (type 609) against a fake clock and
 * compares their named outputs with expected values. The schedule tests load a whole application,
 * because the block works through the global store g_wSchedulesV2: one pass creates the store, a
 * later one opens the schedule, and the store then works out its state. ScheduleBlockWorld::At
 * moves the clock, the store and the application on together for this. The solar tests need no
 * store and run a single block in a harness, with inputs wired by address.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <string>

#include "Libs/SystemTime.h"
#include "schedules/Clock.h"
#include "schedules/DateTime.h"
#include "schedules/Sun.h"
#include "schedules/wScheduleV2.h"
#include "schedules/wSchedulesV2.h"
#include "support/Logic.h"
#include "support/Support.h"
#include "support/Zone.h"

namespace {

// The pointer is there so that the registration runs during static initialisation, before the
// tests start. GoogleTest owns the environment object and deletes it, so nothing here may free it.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new vt::ZoneEnvironment("Europe/Stockholm"));

constexpr const char* kId = vt::kScheduleId;

using vt::Local;

// One item that repeats daily from 08:00 to 17:00 with the value 21.5 on "Pump", the second of the
// two outputs. The title is pasted in unescaped, so it must not hold quotes or backslashes.
std::string ScheduleFile(const char* title)
{
    return std::string("{\"version\":2,\"uuid\":\"") + kId +
           "\",\"name\":\"Kept\",\"outputs\":[\"Lights\",\"Pump\"],\"items\":[{\"uuid\":\"11111111-1111-4111-8111-"
           "111111111111\","
           "\"title\":\"" +
           title +
           "\",\"startDate\":\"2024-01-01\",\"outputs\":[\"Pump\"],\"value\":{\"enabled\":true,\"value\":21.5},"
           "\"repeat\":{\"type\":\"week\",\"days\":[\"all\"],\"time\":[{\"start\":\"08:00:00\",\"end\":\"17:00:00\"}],"
           "\"range\":[]}}]}";
}

struct ScheduleBlockWorld : vt::LogicWorld {
    vt::Quiet quiet;
    void TearDown() override
    {
        // Applications go before the store, because their blocks hold schedules inside it.
        // Clearing the list afterwards keeps the base TearDown from seeing pointers that are
        // already disposed.
        for (LogicsApp* app : apps)
            LogicsApp_Dispose(app);
        apps.clear();
        wSchedulesV2_DisposeGlobal();
        vt::LogicWorld::TearDown();
    }
    // A pulse pass of the application and a step of the store at a local wall-clock time.
    void At(LogicsApp* app, const char* when)
    {
        // The wall clock jumps to the given time in milliseconds, while the monotonic clock moves
        // on by just one second per call. Going from 07:00 to 10:00 is therefore a jump of three
        // hours on one clock and 1000 ms on the other, and repeating the same wall time still
        // makes a new pass.
        clock.SetWall(uint64_t(Local(when)) * 1000);
        clock.SetMonotonic(clock.Monotonic() + 1000);
        // The store does not exist until a block's pass has created it, so the first call skips
        // this step. Later the store runs before the application, and the block reads a state
        // worked out for the same instant.
        if (g_wSchedulesV2)
            wSchedulesV2_Work(g_wSchedulesV2->task, clock.Monotonic());
        Work(app, double(clock.Monotonic()) / 1000, 0);
    }
    // The constants are a JSON object in text form and go into the document as they are.
    static std::string Doc(const std::string& constants, uint32_t id = 1)
    {
        return vt::AppDoc("[" + vt::Block(id, 801, constants) + "]");
    }
};

TEST_F(ScheduleBlockWorld, CopiesTheScheduleStateToItsOutputs)
{
    mkdir("wSchedules", 0755);
    vt::WriteFile(std::string("wSchedules/") + kId + ".json", ScheduleFile("Day"));
    LogicsApp* app =
        Load(Doc(std::string("{\"UUID\":\"") + "5B0C1D2E-3F40-4A51-8B62-7C8D9E0F1A2B" + "\",\"Output1\":\"Lights\"}"));
    ASSERT_NE(app, nullptr);
    // Opening takes several passes: this one creates the store, the next opens the schedule, and
    // the third lets the store compute its state. Until then TimeToNext keeps its initial 0.
    At(app, "2024-05-06 06:00:00");  // starts the store
    ASSERT_NE(g_wSchedulesV2, nullptr);
    EXPECT_EQ(vt::LogicWorld::Dec(app, 1, "TimeToNext"), 0);
    At(app, "2024-05-06 06:00:00");  // opens the schedule
    ASSERT_EQ(g_wSchedulesV2->schedules.count, 1);
    At(app, "2024-05-06 06:00:00");  // the store arms it
    At(app, "2024-05-06 07:00:00");
    EXPECT_EQ(Bool(app, 1, "Active"), 0);
    EXPECT_EQ(Dec(app, 1, "TimeToNext"), 3600);
    EXPECT_EQ(Dec(app, 1, "NextStart"), double(Local("2024-05-06 08:00:00")));
    // "Pump" is the second output listed in the file, so it shows here as 2 and drives Output2
    // below, although the block's own constants name only Output1.
    EXPECT_EQ(Dec(app, 1, "NextOutput"), 2);
    EXPECT_EQ(Dec(app, 1, "Value"), 0);
    EXPECT_EQ(Str(app, 1, "NextTitle"), "Day");
    At(app, "2024-05-06 10:00:00");
    EXPECT_EQ(Bool(app, 1, "Active"), 1);
    EXPECT_EQ(Bool(app, 1, "Output2"), 1);
    EXPECT_EQ(Bool(app, 1, "Output1"), 0);
    // While the item is active TimeToNext is 0, and TimeToEnd counts from 10:00 to 17:00, which is
    // 7 * 3600 = 25200 seconds. The value -1 is kept for "nothing to come", as after the disabling
    // below.
    EXPECT_EQ(Dec(app, 1, "TimeToNext"), 0);
    EXPECT_EQ(Dec(app, 1, "TimeToEnd"), 7 * 3600);
    EXPECT_EQ(Dec(app, 1, "Value"), 21.5);
    uint8_t disabled = 1;
    LogicsBlock* block = LogicsApp_GetBlock(app, 1);
    void** slot = nullptr;
    // The slot takes the address of the byte, not a copy, so the variable has to stay alive
    // through the passes that follow.
    ASSERT_EQ(LogicsBlock_GetInput(block, "BOOL", "Disabled", &slot), 1);
    *slot = &disabled;
    // Two passes, since At steps the store before the application: what the block reads from its
    // input in the first can affect the store's step only in the second.
    At(app, "2024-05-06 10:00:01");
    At(app, "2024-05-06 10:00:02");
    EXPECT_EQ(Bool(app, 1, "Active"), 0);
    EXPECT_EQ(Dec(app, 1, "TimeToNext"), -1);
    EXPECT_EQ(Dec(app, 1, "NextEnd"), -1);
    EXPECT_EQ(Str(app, 1, "NextTitle"), "");
    EXPECT_EQ(Bool(app, 1, "Output2"), 0);
    EXPECT_EQ(Dec(app, 1, "Value"), 0);
}

TEST_F(ScheduleBlockWorld, NamesTitlesAndTheUuidOfABlockWithoutOne)
{
    // The schedule's name is the application's name and the block's name joined by a slash. An
    // empty block name drops the slash as well, and a missing one becomes "NoName".
    struct Case {
        std::string constants;
        const char* name;
    } cases[] = {
        {",\"Name\":\"Week\"", "App/Week"},
        {",\"Name\":\"\"", "App"},
        {"", "App/NoName"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.constants);
        // The title is 31 + 2 + 7 = 40 bytes, with the two-byte UTF-8 character at offsets 31 and
        // 32. A cut after 32 bytes would split it, so the expected text ends after the 31 letters.
        std::string title = std::string(31, 'a') + "\xc3\xa5" + "bbbbbbb";
        LogicsApp* app = Load(Doc("{\"Output1\":\"" + title + "\"" + c.constants + "}"));
        ASSERT_NE(app, nullptr);
        At(app, "2024-05-06 06:00:00");
        At(app, "2024-05-06 06:00:00");
        ASSERT_EQ(g_wSchedulesV2->schedules.count, 1);
        auto* s = (wScheduleV2*)LinkedList_GetFirst(&g_wSchedulesV2->schedules);
        EXPECT_STREQ(s->name.text, c.name);
        EXPECT_EQ(std::string(s->outputs[0].title), std::string(31, 'a')) << "cut before a broken character";
        EXPECT_EQ(std::string(s->uuid.string), vt::BlockUUID(1, 801)) << "the block's own uuid names the file";
        // Unloading has to release the schedule while the store itself lives on for the next case.
        Unload(app);
        EXPECT_EQ(g_wSchedulesV2->schedules.count, 0);
        // The next case uses the same block id and so the same file name. A file left behind would
        // let it start from this case's schedule.
        remove((std::string("wSchedules/") + vt::BlockUUID(1, 801) + ".json").c_str());
    }
}

TEST_F(ScheduleBlockWorld, ASecondBlockOnTheSameScheduleStaysInactive)
{
    // Both blocks name the same schedule, and the store lets just one of them hold it. The test
    // writes no schedule file, so the holder has no items and reports -1, which tells it apart
    // from the block still at its initial 0.
    std::string c = std::string("{\"UUID\":\"") + kId + "\"}";
    LogicsApp* app = Load(vt::AppDoc("[" + vt::Block(1, 801, c) + "," + vt::Block(2, 801, c) + "]"));
    ASSERT_NE(app, nullptr);
    At(app, "2024-05-06 06:00:00");
    At(app, "2024-05-06 06:00:00");
    ASSERT_EQ(g_wSchedulesV2->schedules.count, 1);
    for (int i = 0; i < 3; i++)
        At(app, "2024-05-06 06:00:00");
    // The store starts in the first block's pass, so the second opens first; the other fails with code 1.
    EXPECT_EQ(Dec(app, 2, "TimeToNext"), -1) << "the holder shows the empty schedule";
    EXPECT_EQ(Dec(app, 1, "TimeToNext"), 0) << "the other keeps its initial values";
    EXPECT_NE(quiet.out.Take().find("Failed to initialize new wSchedulesV2! Errorcode: 1\r\n"), std::string::npos);
}

// ---- Solar

double Utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    // struct tm counts years from 1900 and months from 0, so June 2024 becomes 124 and 5. timegm
    // reads the fields as UTC, where mktime would apply the Stockholm zone set for these tests.
    struct tm t = {};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
    return double(timegm(&t));
}

struct SolarCase {
    const char* what;
    double lat, lon, now;
    double sunset, nextSunset, sunrise, nextSunrise;  // -1 none; else within 90 s
    int night, day;
};

TEST(LogicsSolar, TodaysAndComingEventsOnUtcDates)
{
    // Once the date's sunset has passed, TodaysSunrise moves on with NextSunrise: at 21:00 on 21
    // June both are 01:31 on the 22nd, while TodaysSunset stays on the 21st. In the polar cases
    // there is no event at all, yet the two flags still tell day from night.
    SolarCase cases[] = {
        {"Stockholm midsummer noon", 59.33, 18.07, Utc(2024, 6, 21, 12, 0), Utc(2024, 6, 21, 20, 8),
         Utc(2024, 6, 21, 20, 8), Utc(2024, 6, 21, 1, 31), Utc(2024, 6, 22, 1, 31), 0, 1},
        {"after the sunset", 59.33, 18.07, Utc(2024, 6, 21, 21, 0), Utc(2024, 6, 21, 20, 8), Utc(2024, 6, 22, 20, 8),
         Utc(2024, 6, 22, 1, 31), Utc(2024, 6, 22, 1, 31), 1, 0},
        {"polar night", 78.2, 15.6, Utc(2024, 12, 21, 12, 0), -1, -1, -1, -1, 1, 0},
        {"polar day", 78.2, 15.6, Utc(2024, 6, 21, 12, 0), -1, -1, -1, -1, 0, 1},
        {"null island", 0, 0, Utc(2000, 1, 1, 3, 0), Utc(2000, 1, 1, 18, 7), Utc(2000, 1, 1, 18, 7),
         Utc(2000, 1, 1, 5, 59), Utc(2000, 1, 1, 5, 59), 1, 0},
    };
    for (const SolarCase& c : cases) {
        SCOPED_TRACE(c.what);
        vt::FakeClock clock(uint64_t(c.now) * 1000);
        vt::BlockHarness h(vt::Block(
            1, 609, "{\"Latitude\":" + std::to_string(c.lat) + ",\"Longitude\":" + std::to_string(c.lon) + "}"));
        ASSERT_EQ(h.code, 0);
        h.Work(0, 0);
        EXPECT_EQ(h.Dec("SystemTime"), c.now);
        // A negative expectation means "no event" and demands exactly -1. Other times get 90
        // seconds of slack, because the table gives them to the minute.
        auto near = [](double got, double want) { return want < 0 ? got == -1 : std::fabs(got - want) <= 90; };
        EXPECT_PRED2(near, h.Dec("TodaysSunset"), c.sunset);
        EXPECT_PRED2(near, h.Dec("NextSunset"), c.nextSunset);
        EXPECT_PRED2(near, h.Dec("TodaysSunrise"), c.sunrise);
        EXPECT_PRED2(near, h.Dec("NextSunrise"), c.nextSunrise);
        // Checked exactly, because it is compared with the block's own NextSunset and not with the
        // rounded table.
        EXPECT_EQ(h.Dec("TimeToNextSunset"), c.nextSunset < 0 ? -1 : h.Dec("NextSunset") - c.now);
        EXPECT_EQ(h.Bool("IsNight"), c.night);
        EXPECT_EQ(h.Bool("IsDay"), c.day);
    }
}

TEST(LogicsSolar, InputsOverrideConstantsAndOffsetsShiftTheFlags)
{
    double now = Utc(2024, 6, 21, 19, 50);  // some 18 minutes before the Stockholm sunset
    vt::FakeClock clock(uint64_t(now) * 1000);
    // The wired latitude must win over the constant 10. With an offset of 1800 seconds, night
    // already counts from about 19:38, half an hour before the sunset at 20:08, so at 19:50 both
    // flags are set.
    vt::BlockHarness h(vt::Block(1, 609, "{\"Latitude\":10,\"IsNightOffset\":1800}"));
    double lat = 59.33, lon = 18.07, dayOffset = -1800, past = Utc(2023, 6, 21, 12, 0);
    ASSERT_TRUE(h.In("DEC", "Latitude", &lat));
    ASSERT_TRUE(h.In("DEC", "Longitude", &lon));
    ASSERT_TRUE(h.In("DEC", "IsDayOffset", &dayOffset));
    h.Work(0, 0);
    EXPECT_EQ(h.Bool("IsNight"), 1) << "within 30 minutes of the sunset";
    EXPECT_EQ(h.Bool("IsDay"), 1);
    // Time chooses the date, but whether an event has passed is judged by the system clock in
    // 2024. The sunset of 21 June 2023 is thus over, the next is that of the 22nd, and the time
    // left is about 365 days below zero.
    ASSERT_TRUE(h.In("DEC", "Time", &past));
    h.Work(0, 0);
    EXPECT_NEAR(h.Dec("TodaysSunset"), Utc(2023, 6, 21, 20, 8), 120);
    EXPECT_NEAR(h.Dec("NextSunset"), Utc(2023, 6, 22, 20, 8), 120) << "passed by the system time";
    EXPECT_LT(h.Dec("TimeToNextSunset"), 0);
    EXPECT_NEAR(h.Dec("TodaysSunrise"), Utc(2023, 6, 22, 1, 31), 120);
    EXPECT_NEAR(h.Dec("NextSunrise"), Utc(2023, 6, 23, 1, 31), 120);
}

// A wired number that is not a place or not an instant gives the block's
// "no value" outputs: -1 for every time, false for the flag it concerns; a
// huge offset no longer hangs the pass. In a child, so that a hang is a failure.
TEST(LogicsSolar, NonFiniteOrHugeInputsGiveNoValueAndHangNothing)
{
    struct Case {
        const char* port;
        double value;
        bool times;      // the six times are -1
        int night, day;  // -1: as for the place without the odd input
    } cases[] = {
        {"Latitude", NAN, true, 0, 0},        {"Latitude", INFINITY, true, 0, 0},
        {"Latitude", -1e300, true, 0, 0},     {"Longitude", NAN, true, 0, 0},
        {"Longitude", -INFINITY, true, 0, 0}, {"Time", NAN, true, 0, 0},
        {"Time", INFINITY, true, 0, 0},       {"Time", 1e19, true, 0, 0},
        {"Time", -1e300, true, 0, 0},         {"IsNightOffset", 1e300, false, 0, -1},
        {"IsNightOffset", NAN, false, 0, -1}, {"IsDayOffset", -INFINITY, false, -1, 0},
        {"IsDayOffset", 1e19, false, -1, 0},
    };
    double now = Utc(2024, 6, 21, 12, 0);
    vt::FakeClock clock(uint64_t(now) * 1000);
    // Mismatches are written as text and compared in the parent, because a failed expectation
    // inside a child process would not count in the parent's result.
    std::string failures = vt::RunInChild(
        [&](FILE* out) {
            for (const Case& c : cases) {
                fprintf(out, "at %s %g\n", c.port, c.value);
                vt::BlockHarness h(vt::Block(1, 609, R"({"Latitude":59.33,"Longitude":18.07})"));
                double v = c.value;
                h.In("DEC", c.port, &v);
                h.Work(0, 1);
                for (const char* t : {"TodaysSunset", "NextSunset", "TimeToNextSunset", "TodaysSunrise", "NextSunrise",
                                      "TimeToNextSunrise"}) {
                    double got = h.Dec(t);
                    // For a bad offset the four instants must still be positive, while the two
                    // TimeTo outputs are not checked. The negated comparison also reports a NaN,
                    // which a plain "got <= 0" would let through.
                    if (c.times ? got != -1 : !(got > 0 || std::string(t).find("TimeTo") == 0))
                        fprintf(out, "%s %g: %s %g\n", c.port, c.value, t, got);
                }
                // A bad offset clears just its own flag: with a bad IsNightOffset, IsDay must
                // remain 1, and with a bad IsDayOffset, IsNight must remain 0.
                int night = h.Bool("IsNight"), day = h.Bool("IsDay");
                if ((c.night >= 0 && night != c.night) || (c.day >= 0 && day != c.day) || (c.night < 0 && night != 0) ||
                    (c.day < 0 && day != 1))
                    fprintf(out, "%s %g: IsNight %d IsDay %d\n", c.port, c.value, night, day);  // midsummer noon: day
            }
        },
        20000);
    EXPECT_EQ(failures, "");
}

// Where a date's sunset or sunrise falls just past its UTC midnight, that
// date has none of its own: the coming one is the next date's, never a stale value.
TEST(LogicsSolar, AnEventPastTheUtcDateGivesTheNextDatesEvent)
{
    int found = 0;
    // The sun moves 15 degrees an hour, so near 90 degrees west an equatorial sunset at about
    // 18:00 local time falls close to 24:00 UTC. The search looks there for a date without a
    // sunset followed by one that has it, and stops after three.
    for (double lon = -100; lon <= -80 && found < 3; lon += 0.5)
        for (int day = 0; day < 366 && found < 3; day++) {
            double noon = Utc(2024, 1, 1, 12, 0) + day * 86400.0;
            int64_t y;
            int mo, d, h, mi, se;
            Clock_PrintDate(&y, &mo, &d, &h, &mi, &se, noon);
            if (sunTime(int(y), mo, d, 0, lon, 0, &h, &mi, &se) == 0)
                continue;
            // The second call leaves the next date's sunset in h, mi and se, which the expectation
            // below uses.
            Clock_PrintDate(&y, &mo, &d, &h, &mi, &se, noon + 86400);
            if (sunTime(int(y), mo, d, 0, lon, 0, &h, &mi, &se) != 0)
                continue;
            SCOPED_TRACE(std::to_string(lon) + " " + std::to_string(day));
            found++;
            vt::FakeClock clock(uint64_t(noon) * 1000);
            vt::BlockHarness b(vt::Block(1, 609, "{\"Longitude\":" + std::to_string(lon) + "}"));
            b.Work(0, 0);
            EXPECT_EQ(b.Dec("TodaysSunset"), -1);
            // Twelve hours after noon is the next UTC midnight, to which the time of day is added.
            // A sunset at 00:00:20 would give noon + 43220.
            EXPECT_EQ(b.Dec("NextSunset"), noon + 12 * 3600 + 3600 * h + 60 * mi + se);
            EXPECT_EQ(b.Dec("TimeToNextSunset"), b.Dec("NextSunset") - noon);
            EXPECT_EQ(b.Bool("IsDay"), 1) << "noon at the equator";
        }
    // Without this the test would pass even if the search had found no such date and checked
    // nothing.
    EXPECT_EQ(found, 3);
}

}  // namespace
