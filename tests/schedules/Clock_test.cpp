/*
 * Checks calendar arithmetic, date scanning, formatted printing, daylight saving and zone names
 * against independent sources: std::chrono, the C library's strftime, and Python's zoneinfo and
 * dateutil. Instants are doubles counting seconds since 1970 in UTC, and most expectations are
 * built with Epoch and read back through Print. The zone is set once for the whole program, and
 * the local-time checks depend on it being New York. The last test fixes the current time for the
 * process and does not release it.
 */
#include "schedules/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>
#include <string>

#include "support/Shell.h"
#include "support/Support.h"
#include "support/Zone.h"

namespace {

// The initializer registers the environment before main, so its setup runs ahead of the first
// test. GoogleTest owns and deletes the object, so it must not be deleted here.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new vt::ZoneEnvironment("America/New_York"));

// Counts the days with std::chrono, not with the code under test, so a calendar mistake there
// cannot cancel itself out. No zone is applied: Epoch(1970, 1, 2, 1) is 86400 + 3600 = 90000.
double Epoch(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0)
{
    using namespace std::chrono;
    return double(sys_days(year_month_day(year(y), month(m), day(d))).time_since_epoch().count()) * 86400 + hh * 3600 +
           mm * 60 + ss;
}

// Clock_Print may write size + 1 bytes, the last being the terminator, so size must stay at or
// below 63 for this 64-byte buffer.
std::string Print(const char* format, double epoch, size_t size = 63, int mode = 0)
{
    char out[64];
    Clock_Print(out, size, format, mode, epoch);
    return out;
}

TEST(Clock, CalendarMatchesTheCivilCalendarForTwoMillionDays)
{
    using namespace std::chrono;
    // Reaches about 2738 years to each side of 1970, so negative day numbers and negative years
    // are covered as well as the century rules.
    for (int64_t d = -1000000; d <= 1000000; d++) {
        year_month_day ymd{sys_days{days{d}}};
        int64_t y = int(ymd.year());
        int m = unsigned(ymd.month()), md = unsigned(ymd.day());
        int yday = int(d - sys_days(year_month_day(ymd.year(), January, day(1))).time_since_epoch().count());
        int32_t gotDay;
        int64_t gotYear;
        Clock_Epoch2YearDay(d, &gotDay, &gotYear);
        int month = Clock_MonthNum(gotDay, gotYear);
        int64_t py;
        int pm, pd, hh, mi, ss;
        // 3723.5 seconds is 01:02:03.5, and the half second must be dropped. Before 1970 the split
        // has to round down rather than towards zero: day -1 gives -82676.5, which is 01:02:03 on
        // 31 December 1969.
        Clock_PrintDate(&py, &pm, &pd, &hh, &mi, &ss, double(d) * 86400 + 3723.5);
        double scanned;
        Clock_ScanDate(&scanned, y, m, md);
        // Clock_NumDay has two uses: a last argument of 1 gives the day of the year counted from
        // 0, and 0 gives the length of the month. FAIL returns from the test, so the first wrong
        // day is the one reported.
        if (gotYear != y || gotDay != yday || month != m || Clock_NumDay(m, md, y, 1) != yday || py != y || pm != m ||
            pd != md || hh != 1 || mi != 2 || ss != 3 || scanned != double(d) * 86400 ||
            Clock_NumDay(m, 1, y, 0) !=
                int(unsigned(year_month_day_last(ymd.year(), month_day_last(ymd.month())).day())))
            FAIL() << "day " << d << " is " << y << "-" << m << "-" << md << " (" << yday << "), got " << gotYear << " "
                   << gotDay << " month " << month << " print " << py << "-" << pm << "-" << pd;
    }
}

TEST(Clock, CalendarEdgeCases)
{
    // Days of the year count from 0. Day 789 is 365 + 365 + 59, hence 29 February 1972. The span
    // 146097 is one full Gregorian cycle of 400 years, so it lands on 1 January again in both
    // directions.
    struct Case {
        int64_t days;
        int64_t year;
        int32_t yday;
    } cases[] = {{0, 1970, 0},       {-1, 1969, 364},   {789, 1972, 59},   {-366, 1968, 365},
                 {-1460, 1966, 1},   {-1095, 1967, 1},  {-730, 1968, 1},   {-1461, 1966, 0},
                 {-1462, 1965, 364}, {146097, 2370, 0}, {-146097, 1570, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        int32_t yday;
        int64_t year;
        Clock_Epoch2YearDay(c.days, &yday, &year);
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(yday, c.yday);
    }
    // Day 242 is 31 August in a common year and 30 August in a leap year, so both fall just before
    // the month boundary.
    EXPECT_EQ(Clock_MonthNum(242, 2023), 8);
    EXPECT_EQ(Clock_MonthNum(242, 2024), 8);
    EXPECT_EQ(Clock_NumDay(2, 1, 2024, 0), 29);
    EXPECT_EQ(Clock_NumDay(3, 1, 2024, 1), 60);
    double e;
    // Day 0 is accepted and means the day before the first, here 29 February. A day past the end
    // of the month or a month of 13 gives 0 instead, which is also the valid instant 1 January
    // 1970.
    Clock_ScanDate(&e, 2024, 3, 0);
    EXPECT_EQ(e, Epoch(2024, 2, 29));
    Clock_ScanDate(&e, 2023, 2, 29);
    EXPECT_EQ(e, 0);
    Clock_ScanDate(&e, 2024, 13, 1);
    EXPECT_EQ(e, 0);
}

// Instants a wire or a typing error can bring, in a child with a time limit:
// every conversion ends, nothing crashes (no conversion leaves its type's
// range), and the fields stay calendar fields.
TEST(Clock, NonFiniteOrHugeInstantsGiveCalendarFields)
{
    std::string failures = vt::RunInChild(
        [](FILE* out) {
            // Converting a double to an integer type that cannot hold it is undefined, so each
            // conversion needs its own range check. 1e19 is already beyond a signed 64-bit count
            // of seconds. 7.8e23 seconds is about 9.03e18 days, which does fit, so a check on the
            // days alone would let the seconds through.
            for (double t :
                 {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e300, 1e19, -1e19, 7.8e23, 9e18 * 86400}) {
                fprintf(out, "at %g\n", t);
                int64_t year;
                int month, day, hour, minute, second;
                Clock_PrintDate(&year, &month, &day, &hour, &minute, &second, t);
                if (!(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour < 24 && minute >= 0 &&
                      minute < 60 && second >= 0 && second < 60))
                    fprintf(out, "PrintDate of %g: %d-%d %d:%d:%d\n", t, month, day, hour, minute, second);
                char text[512];
                for (int mode : {0, 1, 2}) {
                    Clock_Print(text, sizeof text - 1,
                                "%A %a %B %b %D %d %E %e %f %G %H %I %j %M %m %p %R %r %S %T %U %W %v %w %Y %y", mode,
                                t);
                    Clock_Print2(text, sizeof text - 1, "%D %T %v", 5, mode, t);
                }
                if (Clock_IsDaylightSaving2(8, t) > 1)
                    fprintf(out, "IsDaylightSaving2 of %g\n", t);
            }
        },
        20000);
    EXPECT_EQ(failures, "");
}

TEST(Clock, ScanDateNumber)
{
    struct Case {
        const char* text;
        int result;
        double epoch;
    } cases[] = {
        {"20240229", 0, Epoch(2024, 2, 29)},
        {"2024", 0, Epoch(2024, 1, 1)},
        {"202403", 0, Epoch(2024, 3, 1)},
        {"20240301123456", 0, Epoch(2024, 3, 1, 12, 34, 56)},
        {"2024030112", 0, Epoch(2024, 3, 1, 12)},
        {"2024022", 1, 0},
        {"", 1, 0},
        {"2024010100000000", 1, 0},
        {"20230229", 0, 0},
        {"202302291200", 0, 12 * 3600},  // an invalid date leaves only the time of day
    };
    // The number of digits decides which fields are read, and missing ones take their lowest
    // value: "202403" is 1 March at midnight. An odd count such as "2024022" returns 1. A result
    // of 0 does not prove the date exists, since "20230229" returns 0 with epoch 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from -1 shows that a refused text also sets the output to 0.
        double e = -1;
        EXPECT_EQ(Clock_ScanDateNumber(&e, c.text), c.result);
        EXPECT_EQ(e, c.epoch);
    }
}

TEST(Clock, PrintLetters)
{
    // %v prints the holiday's name, or the weekday when there is none. For Monday 1 January 2024
    // %U gives 01 where strftime would give 00, and the format compared with strftime below has
    // neither %U nor %W. %E, %G and %f pad to two places, the first two with a blank, while %e
    // does not pad. Midnight reads as 12 AM on the twelve-hour clock.
    struct Case {
        const char* format;
        double epoch;
        const char* out;
    } cases[] = {
        {"%v", Epoch(2024, 11, 28), "Thanksgiving Day"},
        {"%v", Epoch(2024, 11, 29), "Friday"},
        {"%v", Epoch(2024, 1, 15), "Martin Luther King Jr Day"},
        {"%v", Epoch(2024, 5, 27), "Memorial Day"},
        {"%v", Epoch(2024, 9, 2), "Labor Day"},
        {"%v", Epoch(2024, 10, 14), "Columbus Day"},
        {"%v", Epoch(2024, 2, 19), "Presidents Day"},
        {"%v", Epoch(2024, 12, 25), "Christmas Day"},
        {"%U %W", Epoch(2024, 1, 1), "01 01"},
        {"%U %W", Epoch(2023, 1, 1), "01 00"},
        {"%D %R %T", Epoch(2024, 7, 4, 13, 5, 9), "07/04/2024 13:05 13:05:09"},
        {"%r|%I|%p", Epoch(2024, 7, 4, 0, 5, 9), "12:05:09 AM|12|AM"},
        {"%r", Epoch(2024, 7, 4, 13, 5, 9), "01:05:09 PM"},
        {"%E|%e|%G|%j|%w|%y", Epoch(2024, 3, 5, 7), " 3|5| 7|065|2|24"},
        {"%A %a %B %b %h", Epoch(2024, 3, 5), "Tuesday Tue March Mar Mar"},
        {"%f", Epoch(2024, 3, 5, 0, 0, 7) + 0.25, "07.25"},
        {"a%%b%n%t", 0, "aJan\n\t"},  // a second '%' only marks again: stored formats rely on it
        {"%q", 0, "unknown q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Print(c.format, c.epoch), c.out);
    }
    char out[6];
    // The filler exposes a missing terminator: size 5 must leave five characters and then a zero
    // in the sixth byte. The strings are built with an explicit length of 6 so that this zero is
    // compared too.
    memset(out, 'x', sizeof out);
    Clock_Print(out, 5, "%Y-%m-%d", 0, Epoch(2024, 3, 5));  // size + 1 bytes, as callers allocate
    EXPECT_EQ(std::string(out, 6), std::string("2024-\0", 6));
}

TEST(Clock, PrintAgreesWithStrftimeInUtcAndNewYork)
{
    const char* format = "%Y-%m-%d %H:%M:%S %j %a %A %b %B %p %I %w %y %R %T";
    // A fixed seed repeats the same instants on each run, so a reported failure can be reproduced.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> pick(Epoch(1987, 1, 1), Epoch(2037, 12, 31));
    for (int i = 0; i < 20000; i++) {
        time_t t = (time_t)pick(rng);
        struct tm tm;
        char want[128];
        gmtime_r(&t, &tm);
        strftime(want, sizeof want, format, &tm);
        char got[128];
        Clock_Print(got, 127, format, 0, (double)t);
        ASSERT_STREQ(got, want) << t;
        // Mode 1 prints local time, so it is compared with localtime_r, whereas mode 0 above is
        // UTC and is compared with gmtime_r. Instants in summer and winter both occur, so the
        // daylight hour is covered as well.
        localtime_r(&t, &tm);
        strftime(want, sizeof want, format, &tm);
        Clock_Print(got, 127, format, 1, (double)t);
        ASSERT_STREQ(got, want) << t;
    }
    // The value is hours west of UTC in standard time; it stays 5 in summer, when New York is 4
    // hours behind.
    EXPECT_EQ(Clock_GetTimeZone(), 5);
}

TEST(Clock, UsDaylightSavingFollowsTheZoneDatabase)
{
    // Python's zoneinfo reads the same zone files glibc does; it lists each change.
    std::string out = vt::Sh("/usr/bin/python3 -c '\n"
                             "import datetime as d, zoneinfo\n"
                             "z = zoneinfo.ZoneInfo(\"America/New_York\")\n"
                             "t = int(d.datetime(1987, 1, 1, tzinfo=d.timezone.utc).timestamp())\n"
                             "end = int(d.datetime(2038, 1, 1, tzinfo=d.timezone.utc).timestamp())\n"
                             "was = 0\n"
                             "while t < end:\n"
                             "    now = int(bool(d.datetime.fromtimestamp(t, z).dst()))\n"
                             "    if now != was: print(t, now)\n"
                             "    was = now; t += 3600\n"
                             "'");
    std::istringstream lines(out);
    long t;
    int state, changes = 0;
    while (lines >> t >> state) {
        SCOPED_TRACE(t);
        changes++;
        // The script steps by whole hours and prints the first hour with the new state, so half an
        // hour to either side lies clearly after or before the change. Zone 6 switches at the same
        // wall-clock time, which is 3600 seconds later as an instant.
        EXPECT_EQ(Clock_IsDaylightSaving2(5, t + 1800), state);
        EXPECT_EQ(Clock_IsDaylightSaving2(5, t - 1800), !state);
        EXPECT_EQ(Clock_IsDaylightSaving2(6, t + 3600 + 1800), state);  // Central changes an hour later
    }
    // Two changes in each year from 1987 to 2037. Without this count, empty output from the script
    // would pass.
    EXPECT_EQ(changes, 2 * 51);
    // A common year starting on a Thursday: saving ends at 01:00 standard time on 25 October.
    EXPECT_EQ(Clock_IsDaylightSaving2(0, Epoch(2006, 10, 29, 1)), 1);
    EXPECT_EQ(Clock_IsDaylightSaving2(0, Epoch(2006, 10, 29, 1) + 1), 0);
}

// Every day of one year of each of the 14 kinds (the weekday of 1 January,
// leap or not) against the holidays worked out with dateutil's relativedelta.
TEST(Clock, HolidaysFollowRelativedeltaForEveryKindOfYear)
{
    // setdefault keeps the first year found for each pair of starting weekday and leapness, which
    // leaves 14 years. Blanks in holiday names become underscores, because the stream extraction
    // below splits at white space.
    std::string out = vt::Sh(
        "/usr/bin/python3 -c '\n"
        "import datetime as d, calendar\n"
        "from dateutil.relativedelta import relativedelta as r, MO, TH\n"
        "kinds = {}\n"
        "for y in range(1990, 2100):\n"
        "    kinds.setdefault((d.date(y, 1, 1).weekday(), calendar.isleap(y)), y)\n"
        "for y in sorted(kinds.values()):\n"
        "    h = {d.date(y,1,1): \"New Years Day\", d.date(y,1,1)+r(weekday=MO(3)): \"Martin Luther King Jr Day\",\n"
        "         d.date(y,2,1)+r(weekday=MO(3)): \"Presidents Day\", d.date(y,5,31)+r(weekday=MO(-1)): \"Memorial "
        "Day\",\n"
        "         d.date(y,7,4): \"Independence Day\", d.date(y,9,1)+r(weekday=MO(1)): \"Labor Day\",\n"
        "         d.date(y,10,1)+r(weekday=MO(2)): \"Columbus Day\", d.date(y,11,11): \"Veterans Day\",\n"
        "         d.date(y,11,1)+r(weekday=TH(4)): \"Thanksgiving Day\", d.date(y,12,25): \"Christmas Day\"}\n"
        "    day = d.date(y, 1, 1)\n"
        "    while day.year == y:\n"
        "        print(day.isoformat(), h.get(day, day.strftime(\"%A\")).replace(\" \", \"_\"))\n"
        "        day += d.timedelta(days=1)\n"
        "'");
    std::istringstream in(out);
    std::string date, name;
    int days = 0;
    while (in >> date >> name) {
        SCOPED_TRACE(date);
        for (char& c : name)
            c = c == '_' ? ' ' : c;
        int y = std::stoi(date.substr(0, 4)), m = std::stoi(date.substr(5, 2)), d = std::stoi(date.substr(8, 2));
        // Noon instead of midnight shows that the holiday lookup ignores the time of day.
        ASSERT_EQ(Print("%v", Epoch(y, unsigned(m), unsigned(d), 12)), name);
        days++;
    }
    // Seven common and seven leap years make 5117 days, so truncated script output fails here.
    EXPECT_EQ(days, 7 * 365 + 7 * 366);
}

TEST(Clock, ZoneAndMonthNames)
{
    // The initial text shows that a zone without a name clears the buffer as well as returning -1.
    // Zone 0 has no summer name and stays "UTC" with the daylight flag set.
    char buf[16] = "x";
    EXPECT_EQ(Clock_PrintZone2(buf, 3, 0), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(Clock_PrintZone2(buf, 8, 1), 0);
    EXPECT_STREQ(buf, "PDT");
    EXPECT_EQ(Clock_PrintZone2(buf, 0, 1), 0);
    EXPECT_STREQ(buf, "UTC");
    struct Case {
        const char* name;
        int result, zone, daylight;
    } zones[] = {{"EDT", 0, 5, 1}, {"YST", 0, 9, 0},    {"GMT", 0, 0, 0}, {"Z", 0, 0, 0},
                 {"UTC", 0, 0, 0}, {"edt", -1, 42, 42}, {"", -1, 42, 42}};
    for (const Case& c : zones) {
        SCOPED_TRACE(c.name);
        // 42 is no valid answer, so finding it afterwards proves that a refused name leaves both
        // outputs alone. Matching is case-sensitive: "EDT" is known and "edt" is not.
        int zone = 42, daylight = 42;
        EXPECT_EQ(Clock_ScanZone2(c.name, &zone, &daylight), c.result);
        EXPECT_EQ(zone, c.zone);
        EXPECT_EQ(daylight, c.daylight);
    }
    EXPECT_EQ(Clock_ScanMonth("JAN"), 1);
    EXPECT_EQ(Clock_ScanMonth("SEPTEMBER"), 9);
    EXPECT_EQ(Clock_ScanMonth("MAY"), 5);
    EXPECT_EQ(Clock_ScanMonth("Jan"), -1);
    EXPECT_EQ(Clock_ScanMonth("SEPT"), -1);
    Clock_PrintMonth3(10, buf);
    EXPECT_STREQ(buf, "OCT");
    Clock_PrintMonth(9, buf);
    EXPECT_STREQ(buf, "September");
    // The null entry ends the table, so a table without it would be read past its end. A miss
    // overwrites the index with -1 and does not keep the earlier position.
    const char* table[] = {"a", "b", nullptr};
    int index = 7;
    EXPECT_EQ(GetIndexFromStr("b", table, &index), 1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(GetIndexFromStr("c", table, &index), -1);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(GetIndexFromStr(nullptr, table, &index), -1);
}

TEST(Clock, FixedNow)
{
    // A second argument of 1 stores the instant and 0 reads it back; the result tells whether one
    // is fixed. The first call expects 0, so nothing earlier in the process may have fixed the
    // time. From the store onwards Clock_Seconds returns 1234.5, which tests added after this one
    // would see.
    double v = 0;
    EXPECT_EQ(Clock_SetSeconds(&v, 0), 0);
    v = 1234.5;
    EXPECT_EQ(Clock_SetSeconds(&v, 1), 1);
    double got = 0;
    EXPECT_EQ(Clock_SetSeconds(&got, 0), 1);
    EXPECT_EQ(got, 1234.5);
    EXPECT_EQ(Clock_Seconds(), 1234.5);
}

}  // namespace
