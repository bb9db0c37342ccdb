#pragma once
// One instant held at once as epoch milliseconds, as UTC and local broken-down
// times and as ready-made texts for both. Local time follows the process time
// zone, which the core applies once after start; until then every conversion
// is refused, because a local time computed before would be wrong.
#include <cstdint>
#include <ctime>

struct DateTimeMS {
    char utc_text[128];  // YYYY-MM-DD HH:MM:SS.mmm
    char utc_date[11];
    char utc_time[13];  // HH:MM:SS
    struct tm utc;
    char local_text[128];
    char local_date[11];
    char local_time[13];
    struct tm local;
    uint64_t epoch;  // ms since 1970-01-01 UTC
};

// The core's time-zone-applied flag, which every conversion waits for; the
// core hands its place over as soon as it is part of the program.
void DateTimeMS_SetTimezoneFlag(const uint8_t* applied);

int DateTimeMS_SetEpoch(DateTimeMS* dt, uint64_t ms);  // 0, -1 time zone not applied (untouched)
int DateTimeMS_Clear(DateTimeMS* dt);
int DateTimeMS_AddSeconds(DateTimeMS* dt, int64_t s);
int DateTimeMS_AddMinutes(DateTimeMS* dt, int64_t m);
int DateTimeMS_SetTM(DateTimeMS* dt, const struct tm* tm, int utc);  // 0, -1
// Changes chosen calendar fields (-1 keeps one); month 1-12; utc 0 works on the local view.
void DateTimeMS_Set(DateTimeMS* dt, int year, int month, int day, int hour, int minute, int second, int utc);
void DateTimeMS_AddDays(DateTimeMS* dt, int n);  // calendar days in local time, keeping the time of day
// 0, -1 no match or no full date in it (untouched), -2 the set failed
int DateTimeMS_ParseCustom(DateTimeMS* dt, const char* text, int utc, const char* format);

time_t _mkgmtime(const struct tm* tm);
void VF_PrintTime(uint32_t seconds, uint8_t utc);
int VF_IsDaylightSavingTime(uint32_t seconds);
int VF_ExtractDateAndTime(time_t t, uint32_t* date, uint32_t* time_of_day);
bool VF_ExtractDateTimeDetails(time_t t, struct tm* tm);
uint32_t VF_GetTotalDaysDiff(uint32_t a, uint32_t b);
int VF_GetTotalWeeksDiff(uint32_t a, uint32_t b);
