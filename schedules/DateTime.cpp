#include "schedules/DateTime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads "digits sep digits sep ..." like sscanf's "%u" fields, but digits only
// and at most 9 of them, so no field wraps; the text must end after the last
// field, so that only digits and separators reach the files the texts go to.
// The number of fields read.
int ScanFields(const char* text, const char* seps, unsigned* out, int n)
{
    const char* p = text;
    for (int i = 0; i < n; i++) {
        if (i > 0) {
            if (*p != seps[i - 1])
                return i;
            p++;
        }
        unsigned v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 10)
            v = v * 10 + unsigned(*p++ - '0'), digits++;
        if (digits == 0 || digits > 9)
            return i;
        out[i] = v;
    }
    return *p ? n - 1 : n;
}

// ---- Civil calendar arithmetic (proleptic Gregorian, days since 1970-01-01).

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    int64_t era = FloorDiv(y, 400);
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int* m, int* d)
{
    z += 719468;
    int64_t era = FloorDiv(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

// The fields read as UTC, normalised as timegm does.
int64_t FieldsToEpoch(const struct tm* f)
{
    int64_t mon = f->tm_mon, y = int64_t(f->tm_year) + 1900 + FloorDiv(mon, 12);
    mon -= FloorDiv(mon, 12) * 12;
    int64_t days = DaysFromCivil(y, mon + 1, 1) + f->tm_mday - 1;
    return days * 86400 + int64_t(f->tm_hour) * 3600 + int64_t(f->tm_min) * 60 + f->tm_sec;
}

// ---- The zone's offset, by spans between its transitions. A span is found
// once with the C library (stepping a week, then halving to the second) and
// serves every conversion inside it, until TZ names another zone.

struct ZoneSpan {
    int64_t from, to;  // [from, to)
    long offset;
    int isdst;
    const char* zone;
};

struct ZoneCache {
    char tz[256];
    const char* pointer;  // what getenv gave for it
    bool known;
    ZoneSpan spans[8];  // a listing visits a few: its year's, 1970's for empty fields, 2106's for none left
    int count, next;
} s_Zone;

constexpr int64_t kStep = 7 * 86400, kReach = 400 * 86400;

bool Probe(int64_t t, struct tm* out)
{
    time_t tt = time_t(t);
    return localtime_r(&tt, out) != nullptr;
}

bool Same(int64_t t, const struct tm& at)
{
    struct tm x;
    return Probe(t, &x) && x.tm_gmtoff == at.tm_gmtoff && x.tm_isdst == at.tm_isdst;
}

// The last second from t towards dir (+1, -1) with t's offset, within kReach.
int64_t Edge(int64_t t, const struct tm& at, int dir)
{
    int64_t same = t, other = t;
    bool found = false;
    while (!found && (same - t) * dir < kReach) {
        other = same + dir * kStep;
        if (Same(other, at))
            same = other;
        else
            found = true;
    }
    if (!found)
        return same;
    while ((other - same) * dir > 1) {
        int64_t mid = same + (other - same) / 2;
        if (Same(mid, at))
            same = mid;
        else
            other = mid;
    }
    return same;
}

// The cache of the zone TZ names now, emptied when TZ names another. The C
// library keeps every "TZ=value" text it made, so an unchanged pointer is an unchanged zone.
ZoneCache* Zone()
{
    const char* env = getenv("TZ");
    if (s_Zone.known && env == s_Zone.pointer)
        return &s_Zone;
    const char* tz = env ? env : "";
    if (!s_Zone.known || strcmp(s_Zone.tz, tz) != 0) {
        snprintf(s_Zone.tz, sizeof s_Zone.tz, "%s", tz);
        s_Zone.count = s_Zone.next = 0;
        tzset();  // the C library reads TZ again only when told, and the spans come from it
    }
    s_Zone.known = strlen(tz) < sizeof s_Zone.tz;
    s_Zone.pointer = env;
    return &s_Zone;
}

const ZoneSpan* Span(ZoneCache* z, int64_t t)
{
    for (int i = 0; i < z->count; i++)
        if (z->spans[i].from <= t && t < z->spans[i].to)
            return &z->spans[i];
    struct tm at;
    if (!Probe(t, &at))
        return nullptr;
    ZoneSpan& s = z->spans[z->next];
    s = {Edge(t, at, -1), Edge(t, at, 1) + 1, at.tm_gmtoff, at.tm_isdst, at.tm_zone};
    z->next = (z->next + 1) % 8;
    if (z->count < 8)
        z->count++;
    return &s;
}

long Offset(ZoneCache* z, int64_t t)
{
    const ZoneSpan* s = Span(z, t);
    return s ? s->offset : 0;
}

// Calendar fields of t shifted by offset.
void Fill(struct tm* out, int64_t t, long offset, int isdst, const char* zone)
{
    int64_t local = t + offset, days = FloorDiv(local, 86400), rem = local - days * 86400, y;
    int m, d;
    CivilFromDays(days, &y, &m, &d);
    *out = {};
    out->tm_year = int(y - 1900);
    out->tm_mon = m - 1;
    out->tm_mday = d;
    out->tm_hour = int(rem / 3600);
    out->tm_min = int(rem / 60 % 60);
    out->tm_sec = int(rem % 60);
    out->tm_wday = int(days - FloorDiv(days + 4, 7) * 7 + 4);
    out->tm_yday = int(days - DaysFromCivil(y, 1, 1));
    out->tm_isdst = isdst;
    out->tm_gmtoff = offset;
    out->tm_zone = zone;
}

void Digits(char* out, int value, int n)
{
    for (int i = n - 1; i >= 0; i--, value /= 10)
        out[i] = char('0' + value % 10);
}

// "%Y-%m-%d %H:%M:%S" with its date and time parts; -1 for a year without four digits.
int Format(char* text, char* date, char* time, const struct tm* cal)
{
    int year = cal->tm_year + 1900;
    if (cal->tm_year > 9999 - 1900 || year < 1000) {
        text[0] = 0;
        return -1;
    }
    memcpy(text, "0000-00-00 00:00:00", 20);
    Digits(text, year, 4);
    Digits(text + 5, cal->tm_mon + 1, 2);
    Digits(text + 8, cal->tm_mday, 2);
    Digits(text + 11, cal->tm_hour, 2);
    Digits(text + 14, cal->tm_min, 2);
    Digits(text + 17, cal->tm_sec, 2);
    memcpy(date, text, 10);
    date[10] = 0;
    memcpy(time, text + 11, 8);
    time[8] = 0;
    return 0;
}

// One side of a record from its epoch: 0, -1 out of range.
int SetHalf(DateTime* r, int utc, int64_t t)
{
    DateTimeHalf h = DateTime_Half(r, utc);
    if (t < -(int64_t(1) << 40) || t > (int64_t(1) << 40))
        return -1;  // far outside four-digit years
    if (utc) {
        Fill(h.cal, t, 0, 0, "GMT");
    } else {
        const ZoneSpan* s = Span(Zone(), t);
        if (!s)
            return -1;
        Fill(h.cal, t, s->offset, s->isdst, s->zone);
    }
    return Format(h.text, h.date, h.time, h.cal);
}

}  // namespace

DateTimeHalf DateTime_Half(DateTime* r, int utc)
{
    if (utc)
        return {r->utcText, r->utcDate, r->utcTime, &r->utc};
    return {r->localText, r->localDate, r->localTime, &r->local};
}

int64_t DateTime_WallToEpoch(int64_t wall)
{
    ZoneCache* z = Zone();
    long before = Offset(z, wall - 86400), after = Offset(z, wall + 86400);
    if (before == after)
        return wall - before;
    int64_t early = wall - before, late = wall - after;
    bool earlyFits = Offset(z, early) == before, lateFits = Offset(z, late) == after;
    if (earlyFits && lateFits)
        return early < late ? early : late;  // occurs twice: the earlier
    if (lateFits)
        return late;
    return early;  // skipped: the offset before the change moves it forward by the gap
}

int64_t DateTime_EpochToWall(int64_t epoch) { return epoch + Offset(Zone(), epoch); }

int64_t DateTime_LocalToEpoch(const struct tm* local) { return DateTime_WallToEpoch(FieldsToEpoch(local)); }

namespace {

// The separators stand where the date and time texts are cut from the input.
bool Canonical(const char* text, const char* form)
{
    for (size_t i = 0; form[i]; i++)
        if ((form[i] == 'd') != (text[i] >= '0' && text[i] <= '9') || (form[i] != 'd' && form[i] != text[i]))
            return false;
    return true;
}

}  // namespace

int DateTime_Internal_Parse(DateTimeHalf half, const char* text)
{
    size_t n = strlen(text);
    unsigned f[6] = {1970, 1, 1, 0, 0, 0};
    switch (n) {
    case 19:
        if (!Canonical(text, "dddd-dd-dd dd:dd:dd") || ScanFields(text, "-- ::", f, 6) != 6)
            return -2;
        break;
    case 16:
        if (!Canonical(text, "dddd-dd-dd dd:dd") || ScanFields(text, "-- :", f, 5) != 5)
            return -2;
        break;
    case 10:
        if (!Canonical(text, "dddd-dd-dd") || ScanFields(text, "--", f, 3) != 3)
            return -3;
        break;
    case 8:
        if (!Canonical(text, "dd:dd:dd") || ScanFields(text, "::", f + 3, 3) != 3)
            return -4;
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
        if (n == 10)
            strcpy(half.time, "00:00:00");
        else
            snprintf(half.time, 9, "%s", text + 11);
    }
    snprintf(half.text, 20, "%s %s", half.date, half.time);
    return 0;
}

int DateTime_Parse(DateTime* record, const char* text, int utc)
{
    *record = {};
    int r = DateTime_Internal_Parse(DateTime_Half(record, utc), text);
    if (r != 0)
        return r;
    record->epoch = utc ? FieldsToEpoch(&record->utc) : DateTime_LocalToEpoch(&record->local);
    if (SetHalf(record, !utc, record->epoch) != 0)
        return utc ? -6 : -5;
    return 0;
}

int DateTime_SetEpoch(DateTime* record, int64_t epoch)
{
    *record = {};
    record->epoch = epoch;
    return SetHalf(record, 1, epoch) != 0 || SetHalf(record, 0, epoch) != 0 ? -3 : 0;
}

int DateTime_SetTM(DateTime* record, int year, int month, int day, int hour, int minute, int second, int utc)
{
    struct tm fields = utc ? record->utc : record->local;
    fields.tm_isdst = -1;
    if (year >= 0)
        fields.tm_year = year;
    if (month >= 0)
        fields.tm_mon = month;
    if (day >= 0)
        fields.tm_mday = day;
    if (hour >= 0)
        fields.tm_hour = hour;
    if (minute >= 0)
        fields.tm_min = minute;
    if (second >= 0)
        fields.tm_sec = second;
    int64_t epoch = utc ? FieldsToEpoch(&fields) : DateTime_LocalToEpoch(&fields);
    return DateTime_SetEpoch(record, epoch);
}

int DateTime_Set(DateTime* record, int year, int month, int day, int hour, int minute, int second, int utc)
{
    return DateTime_SetTM(record, year < 0 ? -1 : year - 1900, month < 0 ? -1 : month - 1, day, hour, minute, second,
                          utc);
}

int DateTime_New(DateTime* record, int year, int month, int day, int hour, int minute, int second, int utc)
{
    *record = {};
    return DateTime_Set(record, year, month, day, hour, minute, second, utc);
}

int DateTime_AddDays(DateTime* record, int days)
{
    return DateTime_Set(record, -1, -1, record->local.tm_mday + days, -1, -1, -1, 0);
}
