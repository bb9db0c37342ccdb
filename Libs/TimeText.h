#pragma once
// Calendar values to text and back without consulting the locale: an own
// strftime with ISO-8601 weeks and fixed English names, a small strptime for
// the date formats the program reads, UTC broken-down time to epoch seconds,
// and the time and duration texts of log lines. Results handed back in
// g_TimeBuffer are owned by this module and valid until the next such call.
#include <cstddef>
#include <cstdint>
#include <ctime>

struct wString;

// Shared result text of ms_time_to_string (without a buffer) and seconds_to_string.
extern char g_TimeBuffer[64];

// Reads tm_sec .. tm_yday (not tm_isdst, tm_zone). Length written without the
// NUL; 0 with buf[0] = NUL when the text does not fit; 0 and nothing written
// when size is 0.
size_t my_strftime(char* buf, size_t size, const char* format, const struct tm* tm);

// The first character of text after the parsed part, NULL when text does not
// match format. Fields no conversion sets keep the caller's values.
const char* my_strptime(const char* text, const char* format, struct tm* tm);

// Seconds since 1970 of tm read as UTC; the fields are not normalised, they
// count arithmetically (tm_hour -1 takes an hour off).
int64_t my_timegm(const struct tm* tm);

// Epoch milliseconds through the system strftime, UTC when utc is 1, else local
// time. format NULL: "%Y-%m-%d %H:%M:%S"; buf NULL: g_TimeBuffer (size 64).
// Returns the buffer used.
char* ms_time_to_string(const char* format, uint64_t ms, int utc, char* buf, size_t size);

// "1d 2h 3m 4s", leading zero units left out ("1h 0m 5s", "59s"), in g_TimeBuffer.
char* seconds_to_string(uint32_t seconds);

// The same duration text appended to str; the result of wString_sprintf.
int time_PrintFromSeconds(wString* str, uint32_t seconds);
