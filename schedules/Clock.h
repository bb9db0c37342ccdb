#pragma once
// Calendar arithmetic on epoch seconds: the UTC date of an instant, day of
// year and month lengths of the Gregorian calendar, the local zone offset, the
// United States daylight-saving rule and zone names, a formatter with its own
// conversion letters (US holidays among them) and small date parsers.
// Pure functions; the only state is the cached zone offset and a fixed "now".
#include <cstddef>
#include <cstdint>

void Clock_Epoch2YearDay(int64_t days, int32_t* dayOfYear, int64_t* year);  // day 0 = 1 January
int Clock_MonthNum(int dayOfYear, int64_t year);                            // 1 to 12
int Clock_NumDay(int month, int day, int64_t year, int mode);  // mode 1: 0-based day of year, else days in month
// An instant that is not a number, or beyond the 64-bit day numbers, counts as
// 1970-01-01 00:00:00 here, in Clock_Print, Clock_Print2 and Clock_IsDaylightSaving2.
void Clock_PrintDate(int64_t* year, int* month, int* day, int* hour, int* minute, int* second, double epoch);
void Clock_ScanDate(double* epoch, int64_t year, int month, int day);  // 00:00 UTC; 0 for an invalid date
int Clock_ScanDateNumber(double* epoch, const char* text);             // 0, 1 another length (epoch 0)

int Clock_GetTimeZone();                                     // hours to add to local standard time to reach UTC
int Clock_IsDaylightSaving2(int zone, double epoch);         // 1 in US daylight saving, else 0
double Clock_Clicks();                                       // processor time in clock ticks
int Clock_SetSeconds(double* value, int set);                // 1 a fixed "now" is present, else 0
double Clock_Seconds();                                      // the fixed "now", else the wall clock in whole seconds
int Clock_PrintZone2(char* buffer, int zone, int daylight);  // 0, -1 unknown zone (empty text); 4 bytes
int Clock_ScanZone2(const char* name, int* zone, int* daylight);  // 0, -1 unknown name (outputs untouched)

// out holds size + 1 bytes: at most size characters and the terminator.
void Clock_Print(char* out, size_t size, const char* format, int mode,
                 double epoch);  // mode 0 UTC, 1 local with US DST, else local standard
void Clock_Print2(char* out, size_t size, const char* format, int zone, int daylight, double epoch);
int Clock_ScanMonth(const char* name);         // 1 to 12, -1
void Clock_PrintMonth3(int month, char* out);  // "JAN"; 4 bytes, empty outside 1 to 12
void Clock_PrintMonth(int month, char* out);   // "January"; 10 bytes, empty outside 1 to 12
int GetIndexFromStr(const char* text, const char* const* table, int* index);  // index of text in a NULL-ended table, -1
