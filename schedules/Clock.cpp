#include "schedules/Clock.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "Libs/SystemTime.h"

namespace {

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kMonth3[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

int s_TimeZone = 9999;  // hours, 9999 until computed
double s_FixedNow = 0;
bool s_FixedNowSet = false;

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Day number of 1 January of a proleptic Gregorian year.
int64_t DaysFromYear(int64_t y)
{
    y -= 1;  // count whole years before y from year 1
    int64_t d = 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
    return d - 719162;  // days from 0001-01-01 to 1970-01-01
}

int Weekday(int64_t days) { return int(((days + 4) % 7 + 7) % 7); }

// Epoch seconds of a zone-standard instant's year bounds of US daylight saving
// (doubles: far years have day numbers whose seconds an int64 cannot hold).
void UsDaylightBounds(int64_t year, double* start, double* end)
{
    int64_t jan1 = DaysFromYear(year);
    auto sunday = [&](int month, int nth) {
        int64_t first = jan1 + Clock_NumDay(month, 1, year, 1);
        return first + (7 - Weekday(first)) % 7 + 7 * (nth - 1);
    };
    int64_t on, off;
    if (year < 2007) {
        on = sunday(4, 1);
        off = sunday(11, 1) - 7;  // last Sunday of October
    } else {
        on = sunday(3, 2);
        off = sunday(11, 1);
    }
    *start = double(on) * 86400 + 7200;
    *end = double(off) * 86400 + 3600;
}

struct Split {
    int64_t days, year;
    int32_t yday;
    int month, mday, wday;
    int64_t secOfDay;
    double fraction;
};

// An instant with a 64-bit day number: t itself, else (not a number, or too
// far away) 0, so that no conversion leaves the range of its type.
double Representable(double t) { return std::fabs(t) < 7.9e23 ? t : 0; }

Split SplitInstant(double t)
{
    Split s{};
    t = Representable(t);
    s.days = (int64_t)std::floor(t / 86400);
    Clock_Epoch2YearDay(s.days, &s.yday, &s.year);
    s.month = Clock_MonthNum(s.yday, s.year);
    s.mday = s.yday - Clock_NumDay(s.month, 1, s.year, 1) + 1;
    s.wday = Weekday(s.days);
    double within = t - 86400.0 * (double)s.days;
    within = within < 0 ? 0 : within < 86400 ? within : 86399;  // rounding far from 1970: still a time of day
    s.secOfDay = (int64_t)within;
    s.fraction = within - (double)s.secOfDay;
    return s;
}

int ThirdMonday(int w) { return w == 0 ? 16 : w == 1 ? 15 : 23 - w; }
int Memorialday(int w) { return w == 0 ? 30 : w == 6 ? 31 : 30 - w; }
int Laborday(int w) { return w == 0 ? 2 : w == 1 ? 1 : 9 - w; }
int Columbusday(int w) { return w == 0 ? 9 : w == 1 ? 8 : 16 - w; }
int Thanksgivingday(int w) { return w <= 4 ? 26 - w : w == 5 ? 28 : 27; }

const char* Clock_Holiday(int month, int day, int w)
{
    switch (month) {
    case 1: return day == 1 ? "New Years Day" : day == ThirdMonday(w) ? "Martin Luther King Jr Day" : "";
    case 2: return day == ThirdMonday(w) ? "Presidents Day" : "";
    case 5: return day == Memorialday(w) ? "Memorial Day" : "";
    case 7: return day == 4 ? "Independence Day" : "";
    case 9: return day == Laborday(w) ? "Labor Day" : "";
    case 10: return day == Columbusday(w) ? "Columbus Day" : "";
    case 11: return day == 11 ? "Veterans Day" : day == Thanksgivingday(w) ? "Thanksgiving Day" : "";
    case 12: return day == 25 ? "Christmas Day" : "";
    }
    return "";
}

// One conversion letter into buf (at least 64 bytes).
void Clock_FormatParse(char* buf, size_t n, char c, const Split& s)
{
    int hour = int(s.secOfDay / 3600), minute = int(s.secOfDay % 3600 / 60), second = int(s.secOfDay % 60);
    int hour12 = int(s.secOfDay % 43200 / 3600);
    if (hour12 == 0)
        hour12 = 12;
    const char* ampm = s.secOfDay % 86400 < 43200 ? "AM" : "PM";
    int w1 = Weekday(s.days - s.yday);
    switch (c) {
    case 'A': snprintf(buf, n, "%s", kDayNames[s.wday]); break;
    case 'a': snprintf(buf, n, "%.3s", kDayNames[s.wday]); break;
    case 'B': snprintf(buf, n, "%s", kMonthNames[s.month - 1]); break;
    case 'b':
    case 'h': snprintf(buf, n, "%.3s", kMonthNames[s.month - 1]); break;
    case 'D': snprintf(buf, n, "%02d/%02d/%04ld", s.month, s.mday, (long)s.year); break;
    case 'd': snprintf(buf, n, "%02d", s.mday); break;
    case 'E': snprintf(buf, n, "%2d", s.month); break;
    case 'e': snprintf(buf, n, "%d", s.mday); break;
    case 'f': snprintf(buf, n, "%05.2f", (double)((float)(s.secOfDay % 60) + (float)s.fraction)); break;
    case 'G': snprintf(buf, n, "%2d", hour); break;
    case 'H': snprintf(buf, n, "%02d", hour); break;
    case 'I': snprintf(buf, n, "%02d", hour12); break;
    case 'j': snprintf(buf, n, "%03d", s.yday + 1); break;
    case 'M': snprintf(buf, n, "%02d", minute); break;
    case 'm': snprintf(buf, n, "%02d", s.month); break;
    case 'n': snprintf(buf, n, "\n"); break;
    case 'p': snprintf(buf, n, "%s", ampm); break;
    case 'R': snprintf(buf, n, "%02d:%02d", hour, minute); break;
    case 'r': snprintf(buf, n, "%02d:%02d:%02d %s", hour12, minute, second, ampm); break;
    case 'S': snprintf(buf, n, "%02d", second); break;
    case 'T': snprintf(buf, n, "%02d:%02d:%02d", hour, minute, second); break;
    case 't': snprintf(buf, n, "\t"); break;
    case 'U': snprintf(buf, n, "%02d", (s.yday + w1) / 7 + 1); break;
    case 'W': {
        int first = 1 - w1;
        if (s.yday < first)
            snprintf(buf, n, "00");
        else
            snprintf(buf, n, "%02d", (s.yday - first) / 7 + 1);
        break;
    }
    case 'v': {
        const char* name = Clock_Holiday(s.month, s.mday, ((s.wday - (s.mday - 1)) % 7 + 7) % 7);
        snprintf(buf, n, "%s", *name ? name : kDayNames[s.wday]);
        break;
    }
    case 'w': snprintf(buf, n, "%d", s.wday); break;
    case 'Y': snprintf(buf, n, "%04ld", (long)s.year); break;
    case 'y': snprintf(buf, n, "%02d", int((s.year % 100 + 100) % 100)); break;
    case '%': snprintf(buf, n, "%%"); break;
    default: snprintf(buf, n, "unknown %c", c); break;
    }
}

void PrintShifted(char* out, size_t size, const char* format, double t)
{
    Split s = SplitInstant(t);
    size_t len = 0;
    bool marked = false;
    char piece[96];
    for (const char* p = format; *p && len < size; p++) {
        if (*p == '%') {  // a second '%' only marks again: "%%" yields nothing, as stored formats expect
            marked = true;
            continue;
        }
        if (marked)
            Clock_FormatParse(piece, sizeof piece, *p, s);
        else
            piece[0] = *p, piece[1] = 0;
        marked = false;
        for (const char* q = piece; *q && len < size; q++)
            out[len++] = *q;
    }
    out[len] = 0;  // callers give size + 1 bytes
}

}  // namespace

void Clock_Epoch2YearDay(int64_t days, int32_t* dayOfYear, int64_t* year)
{
    // Whole 400-year cycles first, then the civil year of the remainder.
    int64_t cycles = FloorDiv(days, 146097);
    int64_t rest = days - cycles * 146097;  // 0 .. 146096 from 1970-01-01
    int64_t y = 1970 + rest / 366;
    while (DaysFromYear(y + 1) <= rest)
        y++;
    while (DaysFromYear(y) > rest)
        y--;
    *dayOfYear = int32_t(rest - DaysFromYear(y));
    *year = y + 400 * cycles;
}

int Clock_MonthNum(int d, int64_t year)
{
    if (d <= 30)
        return 1;
    if (IsLeap(year))
        d -= 1;
    if (d <= 58)
        return 2;
    if (d < 90)
        return 3;
    if (d == 242)
        return 8;  // the one day the formula puts in September
    return (5 * d + 320) / 153 - 1;
}

int Clock_NumDay(int month, int day, int64_t year, int mode)
{
    if (mode == 1) {
        if (month <= 2)
            return day + 31 * month - 32;
        return day + (153 * (month + 1)) / 5 - (IsLeap(year) ? 63 : 64);
    }
    if (month == 1)
        return 31;
    if (month == 2)
        return IsLeap(year) ? 29 : 28;
    return (month - 3) % 5 % 2 ? 30 : 31;
}

void Clock_PrintDate(int64_t* year, int* month, int* day, int* hour, int* minute, int* second, double epoch)
{
    Split s = SplitInstant(epoch);
    *year = s.year;
    *month = s.month;
    *day = s.mday;
    *hour = int(s.secOfDay / 3600);
    *minute = int(s.secOfDay % 3600 / 60);
    *second = int(s.secOfDay % 60);
}

void Clock_ScanDate(double* epoch, int64_t year, int month, int day)
{
    *epoch = 0;
    if (month < 1 || month > 12 || day < 0 || day > 31 || day > Clock_NumDay(month, 1, year, 0))
        return;
    *epoch = double(DaysFromYear(year) + Clock_NumDay(month, day, year, 1)) * 86400.0;
}

int Clock_ScanDateNumber(double* epoch, const char* text)
{
    *epoch = 0;
    size_t n = strlen(text);
    if (n < 4 || n > 14 || n % 2)
        return 1;
    auto field = [&](size_t at, size_t len, long missing) {
        if (at + len > n)
            return missing;
        char part[5] = {};
        memcpy(part, text + at, len);
        return strtol(part, nullptr, 10);
    };
    double date;
    Clock_ScanDate(&date, field(0, 4, 0), (int)field(4, 2, 1), (int)field(6, 2, 1));
    *epoch = date + 3600.0 * field(8, 2, 0) + 60.0 * field(10, 2, 0) + field(12, 2, 0);
    return 0;
}

int Clock_GetTimeZone()
{
    // Cached in whole hours for the life of the process, as callers expect.
    if (s_TimeZone == 9999) {
        struct tm tm = {};
        tm.tm_year = 70;
        tm.tm_mday = 2;
        tm.tm_isdst = 0;
        time_t t = mktime(&tm);
        struct tm utc;
        gmtime_r(&t, &utc);
        s_TimeZone = utc.tm_hour - (utc.tm_mday == 1 ? 24 : 0);
    }
    return s_TimeZone;
}

int Clock_IsDaylightSaving2(int zone, double epoch)
{
    double x = Representable(epoch - 3600.0 * zone);
    int32_t yday;
    int64_t year;
    Clock_Epoch2YearDay((int64_t)std::floor(x / 86400), &yday, &year);
    double start, end;
    UsDaylightBounds(year, &start, &end);
    return x >= start && x <= end;
}

double Clock_Clicks() { return (double)clock(); }

int Clock_SetSeconds(double* value, int set)
{
    if (set) {
        s_FixedNow = *value;
        s_FixedNowSet = true;
    } else if (s_FixedNowSet) {
        *value = s_FixedNow;
    }
    return s_FixedNowSet;
}

double Clock_Seconds() { return s_FixedNowSet ? s_FixedNow : (double)(SystemTimeMS(nullptr) / 1000); }

namespace {
struct ZoneName {
    int zone;
    const char* standard;
    const char* daylight;
};
constexpr ZoneName kZones[] = {{0, "UTC", "UTC"}, {5, "EST", "EDT"}, {6, "CST", "CDT"},
                               {7, "MST", "MDT"}, {8, "PST", "PDT"}, {9, "YST", "YDT"}};
}  // namespace

int Clock_PrintZone2(char* buffer, int zone, int daylight)
{
    buffer[0] = 0;
    for (const ZoneName& z : kZones)
        if (z.zone == zone) {
            strcpy(buffer, daylight ? z.daylight : z.standard);
            return 0;
        }
    return -1;
}

int Clock_ScanZone2(const char* name, int* zone, int* daylight)
{
    std::string_view n = name;
    if (n == "GMT" || n == "Z") {
        *zone = 0;
        *daylight = 0;
        return 0;
    }
    for (const ZoneName& z : kZones)
        if (n == z.standard || n == z.daylight) {
            *zone = z.zone;
            *daylight = n == z.daylight && z.zone != 0;
            return 0;
        }
    return -1;
}

void Clock_Print(char* out, size_t size, const char* format, int mode, double epoch)
{
    double t = epoch;
    if (mode != 0) {
        t -= 3600.0 * Clock_GetTimeZone();
        if (mode == 1 && Clock_IsDaylightSaving2(0, t))
            t += 3600;
    }
    PrintShifted(out, size, format, t);
}

void Clock_Print2(char* out, size_t size, const char* format, int zone, int daylight, double epoch)
{
    double t = epoch - 3600.0 * zone;
    if (daylight && Clock_IsDaylightSaving2(0, t))
        t += 3600;
    PrintShifted(out, size, format, t);
}

int Clock_ScanMonth(const char* name)
{
    std::string_view n = name;
    for (int m = 0; m < 12; m++) {
        std::string_view full = kMonthNames[m];
        if (n == kMonth3[m])
            return m + 1;
        if (n.size() == full.size() && n.size() > 3) {
            bool same = true;
            for (size_t i = 0; i < n.size(); i++)
                same = same && n[i] == (char)toupper((unsigned char)full[i]);
            if (same)
                return m + 1;
        }
    }
    return -1;
}

void Clock_PrintMonth3(int month, char* out) { strcpy(out, month >= 1 && month <= 12 ? kMonth3[month - 1] : ""); }

void Clock_PrintMonth(int month, char* out) { strcpy(out, month >= 1 && month <= 12 ? kMonthNames[month - 1] : ""); }

int GetIndexFromStr(const char* text, const char* const* table, int* index)
{
    *index = -1;
    if (!text)
        return -1;
    for (int i = 0; table[i]; i++)
        if (strcmp(table[i], text) == 0)
            return *index = i;
    return -1;
}
