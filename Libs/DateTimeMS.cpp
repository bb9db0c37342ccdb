/*
 * Turns a millisecond epoch into a value that holds broken-down local and UTC times with their
 * texts, and converts calendar fields back to an epoch. The setters converge on
 * DateTimeMS_SetEpoch, which rebuilds the whole value, so epoch, fields and texts change together.
 * It refuses to work until the byte registered through DateTimeMS_SetTimezoneFlag is nonzero. The
 * VF_ functions and _mkgmtime work on plain seconds and don't consult that flag.
 */
#include "Libs/DateTimeMS.h"

#include <cstdio>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/TimeText.h"

static const uint8_t* s_TimezoneApplied = nullptr;

// Keeps the pointer, not the byte: later changes to the flag take effect at once, and the byte
// must outlive its use here.
void DateTimeMS_SetTimezoneFlag(const uint8_t* applied) { s_TimezoneApplied = applied; }

// Relies on fixed columns: in "2024-05-06 07:08:09.123" the date fills 0-9, the time 11-18 and the
// milliseconds start at 19.
static void FillTexts(char* text, char* date, char* time_of_day, const struct tm* tm, unsigned ms)
{
    my_strftime(text, 128, "%Y-%m-%d %H:%M:%S", tm);
    snprintf(text + 19, 128 - 19, ".%03u", ms);
    memcpy(date, text, 10);
    date[10] = 0;
    memcpy(time_of_day, text + 11, 8);
    time_of_day[8] = 0;
}

// On -1 the value is left as it was.
int DateTimeMS_SetEpoch(DateTimeMS* dt, uint64_t ms)
{
    if (!s_TimezoneApplied || !*s_TimezoneApplied) {
        wrintf("DateTimeMS_SetEpoch: Timezone not set yet\r\n");
        return -1;
    }
    *dt = {};
    dt->epoch = ms;
    time_t seconds = (time_t)(ms / 1000);
    localtime_r(&seconds, &dt->local);
    gmtime_r(&seconds, &dt->utc);
    FillTexts(dt->local_text, dt->local_date, dt->local_time, &dt->local, (unsigned)(ms % 1000));
    FillTexts(dt->utc_text, dt->utc_date, dt->utc_time, &dt->utc, (unsigned)(ms % 1000));
    return 0;
}

int DateTimeMS_Clear(DateTimeMS* dt)
{
    *dt = {};
    return DateTimeMS_SetEpoch(dt, 0);
}

int DateTimeMS_AddSeconds(DateTimeMS* dt, int64_t s)
{
    // A negative count works through unsigned wraparound: -1 adds 2^64 - 1000, which takes 1000 ms
    // off the epoch.
    return DateTimeMS_SetEpoch(dt, dt->epoch + (uint64_t)s * 1000u);
}
int DateTimeMS_AddMinutes(DateTimeMS* dt, int64_t m)
{
    return DateTimeMS_SetEpoch(dt, dt->epoch + (uint64_t)m * 60000u);
}

// Milliseconds are dropped, since the new epoch is built from whole seconds.
int DateTimeMS_SetTM(DateTimeMS* dt, const struct tm* in, int utc)
{
    struct tm tm = utc == 1 ? dt->utc : dt->local;
    tm.tm_sec = in->tm_sec;
    tm.tm_min = in->tm_min;
    tm.tm_hour = in->tm_hour;
    tm.tm_mday = in->tm_mday;
    tm.tm_mon = in->tm_mon;
    tm.tm_year = in->tm_year;
    int64_t seconds;
    if (utc == 0) {
        // Lets mktime decide whether daylight saving applies on the new date, instead of reusing
        // the old date's setting.
        tm.tm_isdst = -1;
        seconds = (int64_t)mktime(&tm);
    } else {
        seconds = my_timegm(&tm);
    }
    // Also catches mktime's -1 for failure.
    if (seconds <= 0) {
        wrintf("DateTimeMS_SetTM: Non-positive epoch (%lld), clamping to 0\r\n", (long long)seconds);
        seconds = 0;
    }
    int r = DateTimeMS_SetEpoch(dt, (uint64_t)seconds * 1000u);
    if (r != 0) {
        wrintf("DateTimeMS_SetTM: DateTimeMS_SetEpoch failed: %d\r\n", r);
        return -1;
    }
    return 0;
}

// A negative argument keeps the current field. Year is the full year and month counts from 1.
void DateTimeMS_Set(DateTimeMS* dt, int year, int month, int day, int hour, int minute, int second, int utc)
{
    struct tm tm = utc == 1 ? dt->utc : dt->local;
    if (year >= 0)
        tm.tm_year = year - 1900;
    if (month >= 0)
        tm.tm_mon = month - 1;
    if (day >= 0)
        tm.tm_mday = day;
    if (hour >= 0)
        tm.tm_hour = hour;
    if (minute >= 0)
        tm.tm_min = minute;
    if (second >= 0)
        tm.tm_sec = second;
    DateTimeMS_SetTM(dt, &tm, utc);
}

// Day overflow is left to mktime: 31 January plus 1 becomes day 32, hence 1 February. The local
// clock time stays the same across a daylight saving change.
void DateTimeMS_AddDays(DateTimeMS* dt, int n) { DateTimeMS_Set(dt, -1, -1, dt->local.tm_mday + n, -1, -1, -1, 0); }

int DateTimeMS_ParseCustom(DateTimeMS* dt, const char* text, int utc, const char* format)
{
    struct tm tm = {};
    // -1 marks the fields the format doesn't set.
    tm.tm_sec = tm.tm_min = tm.tm_hour = tm.tm_mday = tm.tm_mon = tm.tm_year = -1;
    if (!my_strptime(text, format, &tm))
        return -1;
    // A format without a full date would feed -1 fields into the conversion
    // and land silently on the epoch: refuse it. Unset time fields mean
    // midnight, not one second, minute and hour before it.
    if (tm.tm_mday < 0 || tm.tm_mon < 0 || tm.tm_year < 0)
        return -1;
    tm.tm_sec = tm.tm_sec < 0 ? 0 : tm.tm_sec;
    tm.tm_min = tm.tm_min < 0 ? 0 : tm.tm_min;
    tm.tm_hour = tm.tm_hour < 0 ? 0 : tm.tm_hour;
    // Fields that DateTimeMS_SetTM doesn't copy then come from the epoch, not from the previous
    // value.
    DateTimeMS_Clear(dt);
    int r = DateTimeMS_SetTM(dt, &tm, utc);
    if (r != 0) {
        wrintf("DateTimeMS_ParseCustom: DateTimeMS_SetTM failed: %d\r\n", r);
        return -2;
    }
    return 0;
}

time_t _mkgmtime(const struct tm* tm)
{
    static constexpr int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int month = tm->tm_mon % 12;
    int year = tm->tm_year + tm->tm_mon / 12;
    // C++ remainders keep the sign: month -1 becomes 11 of the year before.
    if (month < 0) {
        month += 12;
        year--;
    }
    // From March on, the year's own leap day counts too. For 1 March 1972 leap is 73, giving 59 +
    // 730 + 1 = 790 days.
    int leap = month > 1 ? year + 1 : year;
    int32_t days =
        tm->tm_mday - 1 + before[month] + (year - 70) * 365 + (leap - 69) / 4 - (leap - 1) / 100 + (leap + 299) / 400;
    uint32_t seconds =
        (((uint32_t)days * 24u + (uint32_t)tm->tm_hour) * 60u + (uint32_t)tm->tm_min) * 60u + (uint32_t)tm->tm_sec;
    return (time_t)(int32_t)seconds;  // computed in 32 bits, then widened
}

void VF_PrintTime(uint32_t seconds, uint8_t utc)
{
    time_t t = seconds;
    struct tm tm;
    char text[32] = "";
    if (utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm))
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    wrintf("%s", text);
}

int VF_IsDaylightSavingTime(uint32_t seconds)
{
    time_t t = seconds;
    struct tm tm;
    return localtime_r(&t, &tm) && tm.tm_isdst ? 1 : 0;
}

int VF_ExtractDateAndTime(time_t t, uint32_t* date, uint32_t* time_of_day)
{
    struct tm tm;
    if (!gmtime_r(&t, &tm))
        return 0;
    *time_of_day = (uint32_t)(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    *date = (uint32_t)mktime(&tm);
    return 1;
}

bool VF_ExtractDateTimeDetails(time_t t, struct tm* out) { return gmtime_r(&t, out) != nullptr; }

// The spare hour lets a 23-hour day count as whole: 82800 + 3600 = 86400.
uint32_t VF_GetTotalDaysDiff(uint32_t a, uint32_t b) { return (b - a + 3600u) / 86400u; }

int VF_GetTotalWeeksDiff(uint32_t a, uint32_t b)
{
    if (b < a)
        return 0;
    // Moves a midnight one hour ahead of UTC (23:00 UTC) onto its own weekday.
    a += 3601;
    b += 3601;
    time_t ta = a, tb = b;
    struct tm ma, mb;
    if (!gmtime_r(&ta, &ma) || !gmtime_r(&tb, &mb))
        return -1;
    uint32_t d = VF_GetTotalDaysDiff(a, b);
    int wa = (ma.tm_wday + 6) % 7, wb = (mb.tm_wday + 6) % 7;  // Monday 0 ... Sunday 6
    // Counts Mondays crossed, not full weeks: Sunday to the next day gives 1 + 7 = 8 days, so 1
    // week.
    if (wa > wb)
        d += 7;
    return (int)(d / 7);
}
