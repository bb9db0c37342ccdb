// Locale-free time texts. my_strftime writes piece by piece into the caller's
// buffer, always keeping a byte for the NUL, and gives up on the first piece
// that does not fit; composite conversions recurse into the same writer.
#include "Libs/TimeText.h"

#include "Libs/wString.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Calls that use this buffer overwrite each other's result, so two of them in one printf argument
// list would show the same text. my_strftime and time_PrintFromSeconds never touch it.
char g_TimeBuffer[64];

namespace {

constexpr const char* kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
// my_strptime matches only these three-letter forms.
constexpr const char* kWeekdayAbbr[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthAbbr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Floor division, so that years before 0 fall into the right era and weekday.
constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

constexpr bool is_leap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Weekday of a Gregorian date, Sunday 0 (Sakamoto's method).
constexpr int day_of_week(int64_t year, int month, int day)
{
    constexpr int offset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, which puts the leap day at the end of the
    // counted year. For 2024-01-01 year becomes 2023 and n = 2023 + 505 - 20 + 5 + 0 + 1 = 2514,
    // which leaves 1, a Monday.
    if (month < 3)
        year -= 1;
    int64_t n = year + floor_div(year, 4) - floor_div(year, 100) + floor_div(year, 400) + offset[month - 1] + day;
    // The floored remainder stays within 0..6 even when n is negative; a plain % would not.
    return int(n - floor_div(n, 7) * 7);
}

// An ISO year has 53 weeks when it holds 53 Thursdays: it starts on a Thursday, or on a Wednesday
// in a leap year, as 2020 did.
constexpr int iso_weeks_in_year(int64_t year)
{
    int jan1 = day_of_week(year, 1, 1);
    return (jan1 == 4 || (jan1 == 3 && is_leap(year))) ? 53 : 52;
}

struct IsoWeek {
    int64_t year;
    int64_t week;
};

// Works from tm_yday and tm_wday as given, without checking them against the date. Friday
// 2021-01-01 gives (0 + 1 - 5 + 10) / 7 = 0, so it belongs to the last week of 2020, week 53.
// Monday 2024-12-30 gives (364 + 1 - 1 + 10) / 7 = 53, more than the 52 weeks of 2024, so it is
// week 1 of 2025.
IsoWeek iso_week_and_year(const struct tm* tm)
{
    int64_t year = int64_t(tm->tm_year) + 1900;
    int64_t w = tm->tm_wday == 0 ? 7 : tm->tm_wday;
    int64_t week = (int64_t(tm->tm_yday) + 1 - w + 10) / 7;
    if (week < 1)
        return {year - 1, iso_weeks_in_year(year - 1)};
    if (week > iso_weeks_in_year(year))
        return {year + 1, 1};
    return {year, week};
}

// A name from a table, "?" for an index outside it (a tm filled by hand).
template <size_t N>
const char* name_of(const char* const (&table)[N], int index)
{
    return index >= 0 && size_t(index) < N ? table[index] : "?";
}

class Writer {
public:
    Writer(char* buf, size_t size) : buf_(buf), size_(size) {}

    size_t pos() const { return pos_; }

    bool put(std::string_view s)
    {
        // A piece goes in whole or not at all. With >= the last byte stays free: size 11 just
        // holds the ten characters of "2024-03-05".
        if (pos_ + s.size() >= size_)
            return false;
        memcpy(buf_ + pos_, s.data(), s.size());
        pos_ += s.size();
        return true;
    }

    // Decimal as an unsigned 32-bit value, padded on the left to width.
    bool number(int64_t value, int width, char pad = '0')
    {
        // Ten digits hold the largest 32-bit value, 4294967295. The padded text has the same room,
        // so width must not exceed 10.
        char digits[10];
        int n = 0;
        // Testing n == 0 lets the value 0 still produce one digit. Digits come out lowest first
        // and are turned round below.
        for (uint32_t v = uint32_t(value); n == 0 || v != 0; v /= 10)
            digits[n++] = char('0' + v % 10);
        char text[10];
        int len = 0;
        for (int i = n; i < width; i++)
            text[len++] = pad;
        while (n > 0)
            text[len++] = digits[--n];
        return put({text, size_t(len)});
    }

    bool format(const char* f, const struct tm* tm);

private:
    bool conversion(char c, const struct tm* tm);

    char* buf_;
    size_t size_;
    size_t pos_ = 0;
};

bool Writer::format(const char* f, const struct tm* tm)
{
    for (; *f; f++) {
        if (*f != '%') {
            if (!put({f, 1}))
                return false;
            continue;
        }
        // The E and O modifiers are skipped, so "%Ey" gives the same as "%y".
        if (f[1] == 'E' || f[1] == 'O')
            f++;
        if (f[1] == '\0')
            return put("%");  // a lone "%" at the end stays as it is
        // Leaves f on the conversion letter, which the loop's own step then passes.
        if (!conversion(*++f, tm))
            return false;
    }
    return true;
}

bool Writer::conversion(char c, const struct tm* tm)
{
    const int64_t year = int64_t(tm->tm_year) + 1900;
    switch (c) {
    case '%': return put("%");
    case 'a': return put(std::string_view(name_of(kWeekdays, tm->tm_wday)).substr(0, 3));
    case 'A': return put(name_of(kWeekdays, tm->tm_wday));
    case 'b':
    case 'h': return put(std::string_view(name_of(kMonths, tm->tm_mon)).substr(0, 3));
    case 'B': return put(name_of(kMonths, tm->tm_mon));
    case 'c': return format("%a %b %e %H:%M:%S %Y", tm);
    case 'C': return number(year / 100, 2);
    case 'd': return number(tm->tm_mday, 2);
    case 'D':
    case 'x': return format("%m/%d/%y", tm);
    case 'e': return number(tm->tm_mday, 2, ' ');
    case 'F': return format("%Y-%m-%d", tm);
    case 'G': return number(iso_week_and_year(tm).year, 4);
    case 'g': return number(iso_week_and_year(tm).year % 100, 2);
    case 'H': return number(tm->tm_hour, 2);
    // Hours 0 and 12 both show as 12, and 13 shows as 01.
    case 'I': return number(tm->tm_hour % 12 == 0 ? 12 : tm->tm_hour % 12, 2);
    case 'j': return number(int64_t(tm->tm_yday) + 1, 3);
    case 'm': return number(int64_t(tm->tm_mon) + 1, 2);
    case 'M': return number(tm->tm_min, 2);
    case 'n': return put("\n");
    case 't': return put("\t");
    case 'p': return put(tm->tm_hour < 12 ? "AM" : "PM");
    case 'r': return format("%I:%M:%S %p", tm);
    case 'R': return format("%H:%M", tm);
    case 'S': return number(tm->tm_sec, 2);
    case 'T':
    case 'X': return format("%H:%M:%S", tm);
    case 'u': return number(tm->tm_wday == 0 ? 7 : tm->tm_wday, 1);
    // Weeks start on Sunday and days before the first one are week 0: January 1 on a Sunday gives
    // 7 / 7 = 1, on a Monday 6 / 7 = 0.
    case 'U': return number((int64_t(tm->tm_yday) + 7 - tm->tm_wday) / 7, 2);
    case 'V': return number(iso_week_and_year(tm).week, 2);
    case 'w': return number(tm->tm_wday, 1);
    // The same count with weeks starting on Monday; (tm_wday + 6) % 7 renumbers the days so that
    // Monday is 0 and Sunday 6.
    case 'W': return number((int64_t(tm->tm_yday) + 7 - (int64_t(tm->tm_wday) + 6) % 7) / 7, 2);
    case 'y': return number(year % 100, 2);
    case 'Y': return number(year, 4);
    // Zone conversions succeed but write nothing, as tm_zone is not read.
    case 'Z':
    case 'z': return true;
    default: {
        const char unknown[2] = {'%', c};
        return put({unknown, 2});
    }
    }
}

// Index of the name in table whose three letters start text, ignoring case; -1 none.
template <size_t N>
int match_name(const char* text, const char* const (&table)[N])
{
    for (size_t i = 0; i < N; i++) {
        int k = 0;
        // A NUL in text differs from every table letter, so the comparison stops there and never
        // reads beyond a short text.
        while (k < 3 && tolower((unsigned char)text[k]) == tolower((unsigned char)table[i][k]))
            k++;
        if (k == 3)
            return int(i);
    }
    return -1;
}

// The text of a duration, largest non-zero unit first.
void duration_text(char* out, size_t size, uint32_t seconds)
{
    // The days are not capped, but 32-bit seconds keep them to five digits, so the text has at
    // most 18 characters and fits both callers' buffers.
    int d = int(seconds / 86400), h = int(seconds / 3600 % 24), m = int(seconds / 60 % 60), s = int(seconds % 60);
    if (d)
        snprintf(out, size, "%id %ih %im %is", d, h, m, s);
    else if (h)
        snprintf(out, size, "%ih %im %is", h, m, s);
    else if (m)
        snprintf(out, size, "%im %is", m, s);
    else
        snprintf(out, size, "%is", s);
}

}  // namespace

size_t my_strftime(char* buf, size_t size, const char* format, const struct tm* tm)
{
    // Must come first: both ways out below store a NUL, which needs at least one byte.
    if (size == 0)
        return 0;
    Writer out(buf, size);
    // Pieces written before the failure are dropped by the NUL at the start. A format that yields
    // no text also returns 0, so 0 alone does not prove that the buffer was too small.
    if (!out.format(format, tm)) {
        buf[0] = '\0';
        return 0;
    }
    buf[out.pos()] = '\0';
    return out.pos();
}

// Literal characters, spaces included, must match exactly. Fields are stored as they are read, so
// those set before a mismatch stay changed when NULL is returned.
const char* my_strptime(const char* text, const char* format, struct tm* tm)
{
    for (const char* f = format; *f; f++) {
        if (*f != '%') {
            if (*text != *f)
                return nullptr;
            text++;
            continue;
        }
        // At the end of the format this reads the NUL, and the switch returns before the loop
        // could step past it.
        const char c = *++f;
        if (c == '%') {
            if (*text != '%')
                return nullptr;
            text++;
            continue;
        }
        if (c == 'a' || c == 'A' || c == 'b' || c == 'B' || c == 'h') {
            // An unknown name is skipped over without failing; a full name leaves all but its first 3 letters.
            const bool day = c == 'a' || c == 'A';
            int i = day ? match_name(text, kWeekdayAbbr) : match_name(text, kMonthAbbr);
            if (i >= 0) {
                (day ? tm->tm_wday : tm->tm_mon) = i;
                text += 3;
            }
            continue;
        }
        int* field;
        long offset = 0;
        switch (c) {
        case 'd':
        case 'e': field = &tm->tm_mday; break;
        case 'H': field = &tm->tm_hour; break;
        case 'M': field = &tm->tm_min; break;
        case 'S': field = &tm->tm_sec; break;
        case 'Y': field = &tm->tm_year, offset = -1900; break;
        case 'm': field = &tm->tm_mon, offset = -1; break;
        case 'y': field = &tm->tm_year; break;
        default: return nullptr;  // also a "%" that ends the format
        }
        // strtol alone would also accept leading spaces and a sign; this check refuses both.
        if (!isdigit((unsigned char)*text))
            return nullptr;
        char* end;
        // Takes the whole run of digits, whatever the field, so numbers need a separator: "%Y%m"
        // on "202403" reads 202403 as the year and then fails at the month.
        long value = strtol(text, &end, 10);
        text = end;
        // Two-digit years 0 to 68 mean 2000 to 2068, so 24 is stored as 124; 69 to 99 stay as they
        // are and mean 1969 to 1999.
        if (c == 'y' && value <= 68)
            offset = 100;
        *field = int(value + offset);
    }
    return text;
}

int64_t my_timegm(const struct tm* tm)
{
    int64_t y = int64_t(tm->tm_year) + 1900, m = int64_t(tm->tm_mon) + 1, d = tm->tm_mday;
    // Years are counted from March, with January and February as months 13 and 14 of the year
    // before, so a leap day is the last day and shifts no month start.
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    // The calendar repeats every 400 years, or 146097 days. Flooring keeps yoe within 0..399 for
    // negative years too.
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    // The fraction gives the days before each month counted from March: 0 for March, 31 for April,
    // 61 for May.
    const int64_t doy = (153 * (m - 3) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For that date era is 4, yoe 369,
    // doy 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
    const int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + int64_t(tm->tm_hour) * 3600 + int64_t(tm->tm_min) * 60 + tm->tm_sec;
}

char* ms_time_to_string(const char* format, uint64_t ms, int utc, char* buf, size_t size)
{
    if (!buf) {
        buf = g_TimeBuffer;
        size = sizeof g_TimeBuffer;
    }
    if (size == 0)
        return buf;
    const time_t seconds = time_t(ms / 1000);
    struct tm tm;
    // Either call can fail, and strftime returning 0 leaves the buffer contents undefined, so the
    // text is made empty explicitly. Any utc value other than 1 means local time.
    if (!(utc == 1 ? gmtime_r(&seconds, &tm) : localtime_r(&seconds, &tm)) ||
        strftime(buf, size, format ? format : "%Y-%m-%d %H:%M:%S", &tm) == 0)
        buf[0] = '\0';
    return buf;
}

char* seconds_to_string(uint32_t seconds)
{
    duration_text(g_TimeBuffer, sizeof g_TimeBuffer, seconds);
    return g_TimeBuffer;
}

int time_PrintFromSeconds(wString* str, uint32_t seconds)
{
    char text[32];  // g_TimeBuffer stays the caller's
    duration_text(text, sizeof text, seconds);
    return wString_sprintf(str, "%s", text);
}
