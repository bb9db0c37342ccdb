/*
 * Checks formatting, parsing and conversion of dates and durations. Where the C library should
 * give the same answer, it serves as the reference: CompareWithLibrary runs a list of formats on
 * one date and returns the first mismatch as text, over each day of 51 years and over random
 * dates. Where the behaviour is this code's own, as for unknown conversions, short buffers or
 * failed parses, tables hold the expected values. The duration and time-stamp functions share
 * g_TimeBuffer, so their tests also check who overwrites it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "Libs/TimeText.h"
#include "Libs/wString.h"

namespace {

struct tm Utc(int64_t seconds)
{
    time_t t = time_t(seconds);
    struct tm tm;
    gmtime_r(&t, &tm);
    return tm;
}

// Takes the year and month as written on a calendar and shifts them to the struct's counting:
// Date(2024, 3, 5) stores year 124 and month 2. The trip through timegm and back gives a struct
// with all its fields in agreement.
struct tm Date(int year, int mon, int mday, int hour = 0, int min = 0, int sec = 0)
{
    struct tm tm = {};
    tm.tm_year = year - 1900, tm.tm_mon = mon - 1, tm.tm_mday = mday;
    tm.tm_hour = hour, tm.tm_min = min, tm.tm_sec = sec;
    time_t t = timegm(&tm);  // fills tm_wday and tm_yday
    return Utc(t);
}

// Formats through my_strftime and checks on the way that the returned count is the length of the
// text, so each comparison made through it covers the return value too.
std::string Mine(const char* format, const struct tm& tm)
{
    char buf[256];
    size_t n = my_strftime(buf, sizeof buf, format, &tm);
    EXPECT_EQ(n, strlen(buf));
    return buf;
}

// Every conversion with the same text as the C library's in the C locale,
// alone, behind a modifier and all in one format.
const char* const kConversions[] = {
    "%%",
    "%a",
    "%A",
    "%b",
    "%h",
    "%B",
    "%c",
    "%C",
    "%d",
    "%D",
    "%x",
    "%e",
    "%F",
    "%G",
    "%g",
    "%H",
    "%I",
    "%j",
    "%m",
    "%M",
    "%n",
    "%t",
    "%p",
    "%r",
    "%R",
    "%S",
    "%T",
    "%X",
    "%u",
    "%U",
    "%V",
    "%w",
    "%W",
    "%y",
    "%Y",
    "%Ec",
    "%EY",
    "%Ex",
    "%OH",
    "%Od",
    "%OV",
    "%Ou",
    "<%a|%A|%b|%B|%c|%C|%d|%D|%e|%F|%G|%g|%H|%I|%j|%m|%M|%p|%r|%R|%S|%T|%u|%U|%V|%w|%W|%y|%Y>",
};

// The date the first mismatch was seen on, empty when all agree.
std::string CompareWithLibrary(const struct tm& tm)
{
    for (const char* format : kConversions) {
        char theirs[256];
        strftime(theirs, sizeof theirs, format, &tm);
        std::string mine = Mine(format, tm);
        if (mine != theirs) {
            char date[32];
            strftime(date, sizeof date, "%F %T", &tm);
            return std::string(date) + " " + format + ": '" + mine + "' vs '" + theirs + "'";
        }
    }
    return "";
}

}  // namespace

TEST(TimeText, StrftimeAgreesWithLibraryEveryDay1990To2040)
{
    // Every day, so each ISO-week year end, leap day and %U/%W turn is met.
    const int64_t first = 631152000, end = 2240611200;  // 1990-01-01 to 2041-01-01
    int failures = 0;
    for (int64_t day = first; day < end; day += 86400) {
        // The day number times 3607, modulo 86400, is added as a time of day. It moves on by 1 h 0
        // min 7 s per day and stays below 86400, so the date is unchanged. 1990-01-01 is day 7305
        // and is tested at 23:12:15.
        std::string fault = CompareWithLibrary(Utc(day + (day / 86400 * 3607) % 86400));  // the hour moves too
        if (!fault.empty()) {
            ADD_FAILURE() << fault;
            // One broken conversion would fail on nearly all of the 18628 days, so ten reports end
            // the test.
            if (++failures == 10)
                return;
        }
    }
}

TEST(TimeText, StrftimeAgreesWithLibraryOnRandomDates)
{
    // The fixed seed makes a failing date come up again on the next run.
    std::mt19937_64 rng(104);
    // Years 1000 to 9999: the library pads neither %Y nor %C below 1000.
    std::uniform_int_distribution<int64_t> when(-30610224000, 253402300799);
    int failures = 0;
    for (int i = 0; i < 20000; i++) {
        std::string fault = CompareWithLibrary(Utc(when(rng)));
        if (!fault.empty()) {
            ADD_FAILURE() << fault;
            if (++failures == 10)
                return;
        }
    }
}

TEST(TimeText, StrftimeOwnTexts)
{
    // Half past midnight on 5 March of a leap year: the day of the year is 31 + 29 + 5 = 65,
    // printed as "065", and hour 0 reads as 12 AM.
    struct tm tm = Date(2024, 3, 5, 0, 30, 0);
    struct Case {
        const char* format;
        const char* text;
    } cases[] = {
        {"%q", "%q"},        // unknown conversion
        {"a%Zb%zc", "abc"},  // no zone texts
        {"%j %e %I %p", "065  5 12 AM"},
        {"abc%", "abc%"},  // a lone "%" ends the format
        {"x%E", "x%"},
        {"%Eq", "%q"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Mine(c.format, tm), c.text);
    }

    // Names outside the tables, as a tm filled by hand may hold.
    tm.tm_mon = 12, tm.tm_wday = -1;
    // Month 12 is one past December and weekday -1 one before Sunday, so a lookup without a range
    // check would read outside the name tables.
    EXPECT_EQ(Mine("%a %A %b %B", tm), "? ? ? ?");
}

TEST(TimeText, StrftimeFitsOrWritesNothing)
{
    struct tm tm = Date(1970, 1, 1);  // "%c" is "Thu Jan  1 00:00:00 1970", 24 characters
    struct Case {
        size_t size;
        const char* format;
        size_t result;
        const char* text;
    } cases[] = {
        {1, "x", 0, ""},
        {2, "x", 1, "x"},
        {2, "xy", 0, ""},
        {24, "%c", 0, ""},
        {25, "%c", 24, "Thu Jan  1 00:00:00 1970"},
        {7, "%B", 0, ""},
        {8, "%B", 7, "January"},
        {6, "ab%Y", 0, ""},
        {7, "ab%Y", 6, "ab1970"},
        {5, "%F", 0, ""},
        {1, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + c.format);
        char buf[40];
        // The marks show both a missing terminator and a write beyond the given size.
        memset(buf, '#', sizeof buf);
        // The size includes the terminator: the 24 characters of "%c" fit in 25 bytes, while 24
        // bytes give 0 and an empty string, not a shortened text.
        EXPECT_EQ(my_strftime(buf, c.size, c.format, &tm), c.result);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.size], '#');  // nothing past size
    }
    char untouched = '#';
    // With size 0 there is no room even for the terminator, so the byte must keep its mark.
    EXPECT_EQ(my_strftime(&untouched, 0, "x", &tm), 0u);
    EXPECT_EQ(untouched, '#');
}

TEST(TimeText, StrptimeTable)
{
    constexpr int K = -7;  // a field the parse must leave as the caller set it
    struct Case {
        const char* text;
        const char* format;
        int rest;  // characters of text after the parsed part, -1 no match
        // Counted as in struct tm, the year from 1900 and the month from 0: "24-07-05" gives 124
        // and 6. For "%y", 69 stays 69 (1969) while 68 becomes 168 (2068).
        int year, mon, mday, hour, min, sec, wday;
    } cases[] = {
        {"24-07-05", "%y-%m-%d", 0, 124, 6, 5, K, K, K, K},
        {"69", "%y", 0, 69, K, K, K, K, K, K},
        {"68", "%y", 0, 168, K, K, K, K, K, K},
        {"00", "%y", 0, 100, K, K, K, K, K, K},
        {"2025-06-01 12:34:56Z", "%Y-%m-%d %H:%M:%S", 1, 125, 5, 1, 12, 34, 56, K},
        {"7", "%e", 0, K, K, 7, K, K, K, K},
        {"99:1", "%H:%M", 0, K, K, K, 99, 1, K, K},  // no range check
        {"Wed, 09 Dec", "%a, %d %b", 0, K, 11, 9, K, K, K, 3},
        {"sUN jUL", "%A %h", 0, K, 6, K, K, K, K, 0},  // case-insensitive
        {"Monday", "%A", 3, K, K, K, K, K, K, 1},      // only 3 letters are taken
        {"12", "%a%d", 0, K, K, 12, K, K, K, K},       // no name: nothing taken
        {"Sa", "%a", 2, K, K, K, K, K, K, K},
        {"Xyz 12", "%a %d", -1, K, K, K, K, K, K, K},  // the blank meets the X
        {"100%", "%d%%", 0, K, K, 100, K, K, K, K},
        {"100x", "%d%%", -1, K, K, 100, K, K, K, K},
        {"abc", "ab", 1, K, K, K, K, K, K, K},
        {"a", "A", -1, K, K, K, K, K, K, K},    // case-sensitive
        {" 5", "%d", -1, K, K, K, K, K, K, K},  // no blank skipping
        {"-5", "%d", -1, K, K, K, K, K, K, K},
        {"", "%d", -1, K, K, K, K, K, K, K},
        {"5", "%d%", -1, K, K, 5, K, K, K, K},
        {"5", "%q", -1, K, K, K, K, K, K, K},
        {"5", "%Ed", -1, K, K, K, K, K, K, K},
        {"x", "", 1, K, K, K, K, K, K, K},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.format);
        struct tm tm;
        tm.tm_year = tm.tm_mon = tm.tm_mday = tm.tm_hour = tm.tm_min = tm.tm_sec = tm.tm_wday = K;
        const char* end = my_strptime(c.text, c.format, &tm);
        if (c.rest < 0) {
            EXPECT_EQ(end, nullptr);
        } else {
            // The parse stops where the format ends: after "2025-06-01 12:34:56Z" the result
            // points at the Z, one character before the terminator.
            EXPECT_EQ(end, c.text + strlen(c.text) - c.rest);
        }
        if (c.rest < 0)
            continue;  // what a failed parse set is of no use
        EXPECT_EQ(tm.tm_year, c.year);
        EXPECT_EQ(tm.tm_mon, c.mon);
        EXPECT_EQ(tm.tm_mday, c.mday);
        EXPECT_EQ(tm.tm_hour, c.hour);
        EXPECT_EQ(tm.tm_min, c.min);
        EXPECT_EQ(tm.tm_sec, c.sec);
        EXPECT_EQ(tm.tm_wday, c.wday);
    }
}

TEST(TimeText, TimegmAgreesWithLibrary)
{
    std::mt19937_64 rng(1104);
    std::uniform_int_distribution<int64_t> when(0, 4133980799);  // 1970 to 2100
    for (int i = 0; i < 10000; i++) {
        int64_t t = when(rng);
        struct tm tm = Utc(t);
        ASSERT_EQ(my_timegm(&tm), t) << i;
    }

    struct tm june = Date(2025, 6, 1, 12);
    EXPECT_EQ(my_timegm(&june), 1748779200);

    // Fields out of range count arithmetically, as the library normalises them;
    // years before 0 fall into the right 400-year era.
    struct Case {
        // The month counts from 0 here, unlike in Date. So {2025, 12, 15} is 15 January 2026,
        // {2024, 2, 0} is 29 February 2024, and 25:61:61 on 1 February 2000 is 02:02:01 the next
        // day.
        int year, mon, mday, hour, min, sec;
    } cases[] = {
        {2025, -1, 15, 0, 0, 0},  {2025, 12, 15, 0, 0, 0}, {2024, 2, 0, 0, 0, 0},   {2024, 0, 1, -1, 0, 0},
        {2000, 1, 1, 25, 61, 61}, {1960, 5, 5, 5, 5, 5},   {0, 0, 1, 0, 0, 0},      {-1, 11, 31, 23, 59, 59},
        {-401, 1, 29, 0, 0, 0},   {-4000, 6, 6, 0, 0, 0},  {9999, 11, 31, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year * 100 + c.mon);
        struct tm tm = {};
        tm.tm_year = c.year - 1900, tm.tm_mon = c.mon, tm.tm_mday = c.mday;
        tm.tm_hour = c.hour, tm.tm_min = c.min, tm.tm_sec = c.sec;
        // timegm normalises the struct it is given, so the library works on a copy and cannot
        // change what my_timegm reads.
        struct tm copy = tm;
        EXPECT_EQ(my_timegm(&tm), int64_t(timegm(&copy)));
    }
}

TEST(TimeText, DurationTexts)
{
    struct Case {
        uint32_t seconds;
        // Units start at the largest one that is not zero, and the smaller ones follow even when
        // zero. UINT32_MAX is 49710 * 86400 + 23295 seconds, and 23295 s is 6h 28m 15s.
        const char* text;
    } cases[] = {
        {0, "0s"},
        {59, "59s"},
        {60, "1m 0s"},
        {3600, "1h 0m 0s"},
        {3661, "1h 1m 1s"},
        {86399, "23h 59m 59s"},
        {86400, "1d 0h 0m 0s"},
        {90061, "1d 1h 1m 1s"},
        {UINT32_MAX, "49710d 6h 28m 15s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(seconds_to_string(c.seconds), g_TimeBuffer);
        EXPECT_STREQ(g_TimeBuffer, c.text);

        wString s;
        // Starting at size 8, the string has to grow: "in 49710d 6h 28m 15s" has 20 characters.
        // What was already in it must survive.
        ASSERT_EQ(wString_Initialize(&s, 8), 0);
        wString_Put(&s, "in ");
        // This mark shows that printing into a wString does not pass through the shared buffer.
        strcpy(g_TimeBuffer, "kept");
        EXPECT_GE(time_PrintFromSeconds(&s, c.seconds), 0);
        EXPECT_EQ(std::string(s.text), std::string("in ") + c.text);
        EXPECT_STREQ(g_TimeBuffer, "kept");
        wString_Dispose(&s);
    }
}

TEST(TimeText, MsTimeToString)
{
    const uint64_t ms = 1748779200999;  // 2025-06-01 12:00:00.999 UTC
    // A null format selects the full date and time, and a null buffer selects g_TimeBuffer. The
    // 999 ms are cut off, not rounded up to the next second.
    EXPECT_EQ(ms_time_to_string(NULL, ms, 1, NULL, 0), g_TimeBuffer);
    EXPECT_STREQ(g_TimeBuffer, "2025-06-01 12:00:00");

    // The duration text shares the same buffer.
    const char* stamp = ms_time_to_string("%H:%M", ms, 1, NULL, 0);
    seconds_to_string(5);
    // The earlier result points into the buffer just rewritten, so a caller who wants to keep a
    // text must copy it or pass a buffer.
    EXPECT_STREQ(stamp, "5s");

    char own[16];
    EXPECT_EQ(ms_time_to_string("%Y-%m", ms, 1, own, sizeof own), own);
    EXPECT_STREQ(own, "2025-06");
    // "2025-06-01" has 10 characters and needs 11 bytes with its terminator.
    EXPECT_STREQ(ms_time_to_string("%Y-%m-%d", ms, 1, own, 10), "");  // does not fit

    const char* saved = getenv("TZ");
    // setenv may invalidate the pointer from getenv, so the text is copied first. The pointer
    // itself then only tells whether TZ was set.
    std::string previous = saved ? saved : "";
    // POSIX zone offsets count west of UTC as positive, so "XST-2" lies two hours east and 12:00
    // UTC prints as 14:00. The 0 passed below selects local time.
    setenv("TZ", "XST-2", 1);
    tzset();
    EXPECT_STREQ(ms_time_to_string("%H:%M:%S", ms, 0, own, sizeof own), "14:00:00");
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    // The restored zone takes effect for the tests that follow only once it is read again.
    tzset();
}
