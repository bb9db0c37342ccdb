#include "schedules/DateTime.h"

#include <cstdio>
#include <cstring>

namespace {

// Reads "digits sep digits sep ..." like sscanf's "%u" fields, but digits only
// and at most 9 of them, so no field wraps; the text must end after the last
// field, so that only digits and separators reach the files the texts go to.
// The number of fields read.
int ScanFields(const char* text, const char* seps, unsigned* out, int n) {
    const char* p = text;
    for (int i = 0; i < n; i++) {
        if (i > 0) {
            if (*p != seps[i - 1]) return i;
            p++;
        }
        unsigned v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 10) v = v * 10 + unsigned(*p++ - '0'), digits++;
        if (digits == 0 || digits > 9) return i;
        out[i] = v;
    }
    return *p ? n - 1 : n;
}

long Offset(time_t t) {
    struct tm tm;
    return localtime_r(&t, &tm) ? tm.tm_gmtoff : 0;
}

int Format(char* text, char* date, char* time, const struct tm* cal, int64_t epoch, bool have) {
    if (!have) return -1;
    size_t n = strftime(text, 20, "%Y-%m-%d %H:%M:%S", cal);
    if (n != 19) {
        text[0] = 0;
        return -1;
    }
    memcpy(date, text, 10);
    date[10] = 0;
    memcpy(time, text + 11, 8);
    time[8] = 0;
    return 0;
}

}  // namespace

DateTimeHalf DateTime_Half(DateTime* r, int utc) {
    if (utc) return {r->utcText, r->utcDate, r->utcTime, &r->utc};
    return {r->localText, r->localDate, r->localTime, &r->local};
}

int64_t DateTime_LocalToEpoch(const struct tm* local) {
    struct tm fields = *local;
    fields.tm_isdst = 0;
    int64_t wall = (int64_t)timegm(&fields);  // the local fields read as if UTC
    long before = Offset(time_t(wall - 86400)), after = Offset(time_t(wall + 86400));
    if (before == after) return wall - before;
    int64_t early = wall - before, late = wall - after;
    bool earlyFits = Offset(time_t(early)) == before, lateFits = Offset(time_t(late)) == after;
    if (earlyFits && lateFits) return early < late ? early : late;  // occurs twice: the earlier
    if (lateFits) return late;
    return early;  // skipped: the offset before the change moves it forward by the gap
}

namespace {

// The separators stand where the date and time texts are cut from the input.
bool Canonical(const char* text, const char* form) {
    for (size_t i = 0; form[i]; i++)
        if ((form[i] == 'd') != (text[i] >= '0' && text[i] <= '9') || (form[i] != 'd' && form[i] != text[i]))
            return false;
    return true;
}

}  // namespace

int DateTime_Internal_Parse(DateTimeHalf half, const char* text) {
    size_t n = strlen(text);
    unsigned f[6] = {1970, 1, 1, 0, 0, 0};
    switch (n) {
    case 19:
        if (!Canonical(text, "dddd-dd-dd dd:dd:dd") || ScanFields(text, "-- ::", f, 6) != 6) return -2;
        break;
    case 16:
        if (!Canonical(text, "dddd-dd-dd dd:dd") || ScanFields(text, "-- :", f, 5) != 5) return -2;
        break;
    case 10:
        if (!Canonical(text, "dddd-dd-dd") || ScanFields(text, "--", f, 3) != 3) return -3;
        break;
    case 8:
        if (!Canonical(text, "dd:dd:dd") || ScanFields(text, "::", f + 3, 3) != 3) return -4;
        break;
    default: return -1;
    }
    *half.cal = {};
    half.cal->tm_year = int(f[0]) - 1900;
    half.cal->tm_mon = int(f[1]) - 1;
    half.cal->tm_mday = int(f[2]);
    half.cal->tm_hour = int(f[3]);
    half.cal->tm_min = int(f[4]);
    half.cal->tm_sec = int(f[5]);
    half.cal->tm_isdst = -1;
    if (n == 8) {
        strcpy(half.date, "1970-01-01");
        strcpy(half.time, text);
    } else {
        memcpy(half.date, text, 10);
        half.date[10] = 0;
        if (n == 10) strcpy(half.time, "00:00:00");
        else snprintf(half.time, 9, "%s", text + 11);
    }
    snprintf(half.text, 20, "%s %s", half.date, half.time);
    return 0;
}

int DateTime_Parse(DateTime* record, const char* text, int utc) {
    *record = {};
    int r = DateTime_Internal_Parse(DateTime_Half(record, utc), text);
    if (r != 0) return r;
    time_t t;
    if (utc) {
        struct tm fields = record->utc;
        t = timegm(&fields);
    } else {
        t = (time_t)DateTime_LocalToEpoch(&record->local);
    }
    record->epoch = t;
    DateTimeHalf other = DateTime_Half(record, !utc);
    bool have = utc ? localtime_r(&t, other.cal) != nullptr : gmtime_r(&t, other.cal) != nullptr;
    if (Format(other.text, other.date, other.time, other.cal, t, have) != 0) return utc ? -6 : -5;
    return 0;
}

int DateTime_SetEpoch(DateTime* record, int64_t epoch) {
    *record = {};
    record->epoch = epoch;
    time_t t = (time_t)epoch;
    if (Format(record->utcText, record->utcDate, record->utcTime, &record->utc, epoch,
               gmtime_r(&t, &record->utc) != nullptr) != 0)
        return -3;
    if (Format(record->localText, record->localDate, record->localTime, &record->local, epoch,
               localtime_r(&t, &record->local) != nullptr) != 0)
        return -3;
    return 0;
}

int DateTime_SetTM(DateTime* record, int year, int month, int day, int hour, int minute, int second, int utc) {
    struct tm fields = utc ? record->utc : record->local;
    fields.tm_isdst = -1;
    if (year >= 0) fields.tm_year = year;
    if (month >= 0) fields.tm_mon = month;
    if (day >= 0) fields.tm_mday = day;
    if (hour >= 0) fields.tm_hour = hour;
    if (minute >= 0) fields.tm_min = minute;
    if (second >= 0) fields.tm_sec = second;
    int64_t epoch = utc ? (int64_t)timegm(&fields) : DateTime_LocalToEpoch(&fields);
    return DateTime_SetEpoch(record, epoch);
}

int DateTime_Set(DateTime* record, int year, int month, int day, int hour, int minute, int second, int utc) {
    return DateTime_SetTM(record, year < 0 ? -1 : year - 1900, month < 0 ? -1 : month - 1, day, hour, minute, second,
                          utc);
}

int DateTime_New(DateTime* record, int year, int month, int day, int hour, int minute, int second, int utc) {
    *record = {};
    return DateTime_Set(record, year, month, day, hour, minute, second, utc);
}

int DateTime_AddDays(DateTime* record, int days) {
    return DateTime_Set(record, -1, -1, record->local.tm_mday + days, -1, -1, -1, 0);
}
