#pragma once
// The schedule items' date-time record: one instant with its UTC and local
// breakdowns and texts ("%Y-%m-%d %H:%M:%S"). Local means the zone TZ names.
// A local time that occurs twice is the earlier instant; one that a clock
// change skips moves forward by the gap, whatever was converted before.
#include <cstdint>
#include <ctime>

struct DateTime {
    char utcText[20];    // UTC "YYYY-MM-DD hh:mm:ss", or the parsed text's form
    char utcDate[11];    // its date
    char utcTime[9];     // its time of day
    struct tm utc;       // UTC calendar fields
    char localText[20];  // local date and time, same form
    char localDate[11];
    char localTime[9];
    struct tm local;  // local calendar fields
    int64_t epoch;    // seconds since 1970-01-01 00:00 UTC
};

// One half of a record: the texts and fields of its UTC or local side.
struct DateTimeHalf {
    char* text;
    char* date;
    char* time;
    struct tm* cal;
};
DateTimeHalf DateTime_Half(DateTime* record, int utc);

// 0, -1 length not 19/16/10/8, -2 a 19/16-character text, -3 a 10-character, -4 an 8-character text does not scan
int DateTime_Internal_Parse(DateTimeHalf half, const char* text);
int DateTime_Parse(DateTime* record, const char* text,
                   int utc);                             // 0, the parse result, -5/-6 the other half out of range
int DateTime_SetEpoch(DateTime* record, int64_t epoch);  // 0, -3 out of range
int DateTime_SetTM(DateTime* record, int year, int month, int day, int hour, int minute, int second,
                   int utc);  // tm values (year - 1900, month 0..11); negative keeps; DateTime_SetEpoch's result
int DateTime_Set(DateTime* record, int year, int month, int day, int hour, int minute, int second, int utc);
int DateTime_New(DateTime* record, int year, int month, int day, int hour, int minute, int second, int utc);
int DateTime_AddDays(DateTime* record, int days);       // local calendar days, the local time of day kept
int64_t DateTime_LocalToEpoch(const struct tm* local);  // normalises out-of-range fields
// Local wall-clock seconds (the local date and time counted as if UTC) and back,
// by the zone's offset spans: one C library conversion per offset change, not per call.
int64_t DateTime_WallToEpoch(int64_t wall);
int64_t DateTime_EpochToWall(int64_t epoch);
