/*
 * Checks millisecond date handling against fixed texts and epochs: setting, parsing, shifting and
 * clamping a DateTimeMS, and the week, day and UTC helpers beside it. The Calendar fixture
 * installs a Central European zone and raises g_VornCore.timezone_set, then undoes both after each
 * test. Zone and flag are process-wide, so the gate test, which runs outside the fixture, clears
 * the flag itself before its first call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Libs/DateTimeMS.h"
#include "core/VornCore.h"
#include "support/Support.h"

namespace {

// Central European rules as a POSIX TZ text, so no zone database is needed.
struct Calendar : ::testing::Test {
    void SetUp() override
    {
        // POSIX counts offsets westward, so CET-1 is UTC+1. Summer time runs from the last Sunday
        // of March to the last Sunday of October; tzset makes the C library take up the new value.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        g_VornCore.timezone_set = 1;
    }
    void TearDown() override
    {
        g_VornCore.timezone_set = 0;
        unsetenv("TZ");
        tzset();
    }
};

TEST(DateTimeMSGate, EveryOperationWaitsForTheTimeZone)
{
    vt::FakeClock clock;
    g_VornCore.timezone_set = 0;
    DateTimeMS dt;
    // A non-zero fill tells a refused call that wrote nothing from one that zeroed the struct.
    memset(&dt, 0x5A, sizeof dt);
    vt::CaptureStdout out;
    EXPECT_EQ(DateTimeMS_SetEpoch(&dt, 1500), -1);
    EXPECT_EQ(((uint8_t*)&dt)[0], 0x5A);  // untouched
    EXPECT_EQ(DateTimeMS_Clear(&dt), -1);
    EXPECT_EQ(dt.epoch, 0u);  // Clear zeroes first
    EXPECT_EQ(DateTimeMS_ParseCustom(&dt, "2025-06-01T12:00:00", 1, "%Y-%m-%dT%H:%M:%S"), -2);
    std::string text = out.Take();
    EXPECT_NE(text.find("DateTimeMS_SetEpoch: Timezone not set yet\r\n"), std::string::npos);
    EXPECT_NE(text.find("DateTimeMS_ParseCustom: DateTimeMS_SetTM failed: -1\r\n"), std::string::npos);
}

TEST_F(Calendar, TextsFromTheEpoch)
{
    DateTimeMS dt;
    ASSERT_EQ(DateTimeMS_SetEpoch(&dt, 1500), 0);
    EXPECT_STREQ(dt.utc_text, "1970-01-01 00:00:01.500");
    EXPECT_STREQ(dt.utc_date, "1970-01-01");
    EXPECT_STREQ(dt.utc_time, "00:00:01");
    EXPECT_STREQ(dt.local_text, "1970-01-01 01:00:01.500");
    EXPECT_STREQ(dt.local_time, "01:00:01");
}

TEST_F(Calendar, ParseCustom)
{
    DateTimeMS dt;
    struct Case {
        const char* text;
        const char* format;
        int utc;
        int result;
        uint64_t epoch;
    };
    const Case cases[] = {
        {"2025-06-01T12:00:00", "%Y-%m-%dT%H:%M:%S", 1, 0, 1748779200000ull},
        {"2025-06-01T12:00:00", "%Y-%m-%dT%H:%M:%S", 0, 0, 1748772000000ull},  // CEST is UTC+2
        {"2025-06-01", "%Y-%m-%d", 1, 0, 1748736000000ull},                    // unset time is midnight
        {"12:30", "%H:%M", 1, -1, 0},                                          // no date: refused
        {"junk", "%Y-%m-%d", 1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The marker 777 must survive a refused parse, so a failure may not leave a half-computed
        // epoch.
        dt.epoch = 777;
        EXPECT_EQ(DateTimeMS_ParseCustom(&dt, c.text, c.utc, c.format), c.result);
        EXPECT_EQ(dt.epoch, c.result == 0 ? c.epoch : 777u);
    }
}

TEST_F(Calendar, DaysAcrossDaylightSavingKeepTheLocalTimeOfDay)
{
    DateTimeMS dt;
    ASSERT_EQ(DateTimeMS_ParseCustom(&dt, "2026-03-28 10:15:00", 0, "%Y-%m-%d %H:%M:%S"), 0);
    uint64_t before = dt.epoch;
    // Clocks skip from 02:00 to 03:00 on 2026-03-29, so the same local time comes 23 hours later;
    // in October the repeated hour makes it 25.
    DateTimeMS_AddDays(&dt, 1);
    EXPECT_EQ(dt.epoch - before, 23 * 3600000ull);
    EXPECT_STREQ(dt.local_text, "2026-03-29 10:15:00.000");

    ASSERT_EQ(DateTimeMS_ParseCustom(&dt, "2026-10-24 10:15:00", 0, "%Y-%m-%d %H:%M:%S"), 0);
    before = dt.epoch;
    DateTimeMS_AddDays(&dt, 1);
    EXPECT_EQ(dt.epoch - before, 25 * 3600000ull);
    EXPECT_STREQ(dt.local_text, "2026-10-25 10:15:00.000");

    // A field of -1 keeps its value, and the last argument picks UTC (1) or local time (0) for the
    // fields.
    DateTimeMS_Set(&dt, -1, -1, -1, 0, 0, 0, 1);
    EXPECT_STREQ(dt.utc_text, "2026-10-25 00:00:00.000");
    DateTimeMS_Set(&dt, -1, -1, -1, 0, 0, 0, 0);
    EXPECT_STREQ(dt.local_text, "2026-10-25 00:00:00.000");
    // October 32 becomes November 1, and the kept hour 0 with minute 75 becomes 01:15.
    DateTimeMS_Set(&dt, -1, -1, 32, -1, 75, -1, 0);  // day 32 and minute 75 roll over
    EXPECT_STREQ(dt.local_text, "2026-11-01 01:15:00.000");
    ASSERT_EQ(DateTimeMS_AddMinutes(&dt, -15), 0);
    EXPECT_STREQ(dt.local_text, "2026-11-01 01:00:00.000");
}

TEST_F(Calendar, BeforeTheEpochClampsToZero)
{
    DateTimeMS dt;
    vt::CaptureStdout out;
    // Clamping still counts as success: the result is 0 and the printed line tells of it.
    ASSERT_EQ(DateTimeMS_ParseCustom(&dt, "1969-12-31", 1, "%Y-%m-%d"), 0);
    EXPECT_EQ(dt.epoch, 0u);
    EXPECT_NE(out.Take().find("DateTimeMS_SetTM: Non-positive epoch (-86400), clamping to 0\r\n"), std::string::npos);
}

TEST(CalendarFunctions, WeeksAndMkgmtime)
{
    const uint32_t sunday = 1767484800;  // 2026-01-04 00:00 UTC
    // The week changes between Sunday and Monday: one day on from Sunday gives 1, Monday to the
    // next Sunday gives 0.
    EXPECT_EQ(VF_GetTotalWeeksDiff(sunday, sunday + 86400), 1);
    EXPECT_EQ(VF_GetTotalWeeksDiff(sunday + 86400, sunday + 7 * 86400), 0);
    EXPECT_EQ(VF_GetTotalWeeksDiff(sunday + 10, sunday), 0);
    // A span of 23 hours still counts as one day.
    EXPECT_EQ(VF_GetTotalDaysDiff(sunday, sunday + 86400 - 3600), 1u);
    // The step is about 90 days but no whole number of them, so the time of day varies as well as
    // the date.
    for (time_t t = 0; t < 2000000000; t += 7777777) {
        struct tm tm;
        gmtime_r(&t, &tm);
        EXPECT_EQ(_mkgmtime(&tm), timegm(&tm)) << t;
    }
}

}  // namespace
