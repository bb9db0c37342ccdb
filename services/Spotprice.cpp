// The spot-price feed: series, daily fetches, reply ingestion and statistics.
#include "services/Spotprice.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "core/VornCore.h"
#include "hardware/ChronoDB.h"
#include "net/SimpleHTTPClient.h"

Spotprice* g_Spotprice = nullptr;

namespace {

constexpr uint64_t DAY_MS = 86400000;
uint32_t s_LastTicket;
int32_t s_SortCtx[2];  // by time, descending: set by every SpotpriceServer_Sortvalues

void EmptyStats(SpotpriceStats* s)
{
    s->min = SPOTPRICE_NO_MIN;
    s->max = SPOTPRICE_NO_MAX;
    s->mid = 0.0f;
    s->average = NAN;
}

// The price of the slot holding t: true and *price.
bool ReadSlot(ChronoDB* db, uint64_t t, float* price)
{
    ComValue v{};
    if (ChronoDB_GetValue(db, &t, &v, 0) != 0 || v.type != ComValue_Type_FLOAT)
        return false;
    *price = v.value.f;
    return true;
}

// The statistics of the slots from start (inclusive) to end (exclusive): the count of slots with a price.
int Collect(ChronoDB* db, uint64_t start, uint64_t end, SpotpriceStats* s)
{
    float min = SPOTPRICE_NO_MIN, max = SPOTPRICE_NO_MAX, sum = 0.0f, count = 0.0f;
    uint64_t minAt = 0, maxAt = 0;
    for (uint64_t t = start; t < end; t += SPOTPRICE_INTERVAL_MS) {
        float p;
        if (!ReadSlot(db, t, &p))
            continue;
        sum += p;
        count += 1.0f;
        if (p < min)  // strict: among equal prices the earliest slot stays
            min = p, minAt = t;
        if (p > max)
            max = p, maxAt = t;
    }
    if (minAt)
        DateTimeMS_SetEpoch(&s->minTime, minAt);
    if (maxAt)
        DateTimeMS_SetEpoch(&s->maxTime, maxAt);
    s->min = min;
    s->max = max;
    s->mid = (max - min) / 2.0f + min;
    s->average = sum / count;
    return int(count);
}

// Local midnight of the day holding ms, n days on (calendar days).
uint64_t LocalMidnight(uint64_t ms, int n)
{
    DateTimeMS d;
    if (DateTimeMS_SetEpoch(&d, ms) != 0)
        return 0;
    DateTimeMS_Set(&d, -1, -1, d.local.tm_mday + n, 0, 0, 0, 0);
    return d.epoch;
}

uint64_t LocalHourStart(uint64_t ms)
{
    DateTimeMS d;
    if (DateTimeMS_SetEpoch(&d, ms) != 0)
        return 0;
    DateTimeMS_Set(&d, -1, -1, -1, -1, 0, 0, 0);
    return d.epoch;
}

const char* LocalText(uint64_t ms)
{
    static DateTimeMS d;
    return DateTimeMS_SetEpoch(&d, ms) == 0 ? d.local_text : "?";
}

bool ZoneApplied()
{
    DateTimeMS d;
    return DateTimeMS_SetEpoch(&d, SystemTimeMS(nullptr)) == 0;
}

int ConfiguredArea()
{
    const json_t* area = g_VornCore.config ? json_object_get(g_VornCore.config, "area") : nullptr;
    return json_is_integer(area) ? int(json_integer_value(area)) : 4;
}

// The polling steps: today's file (UTC date), tomorrow's too from 16:15
// local, then the polling task sleeps until the next 16:15 mark.
void Poll(Spotprice* feed)
{
    uint64_t now = SystemTimeMS(nullptr);
    DateTimeMS day, mark;
    if (DateTimeMS_SetEpoch(&day, now - now % DAY_MS) != 0 || DateTimeMS_SetEpoch(&mark, now) != 0)
        return;
    SpotpriceServer_Poll(feed, &day);
    DateTimeMS_Set(&mark, -1, -1, -1, SPOTPRICE_POLL_HOUR, SPOTPRICE_POLL_MINUTE, 0, 0);
    if (now >= mark.epoch) {
        DateTimeMS_SetEpoch(&day, day.epoch + DAY_MS);
        SpotpriceServer_Poll(feed, &day);
        DateTimeMS_AddDays(&mark, 1);
    }
    wrintf("Spotprice_Work: Sleeping until %s\r\n", mark.local_text);
    StateMachineWorker_SuspendTaskUntil(feed->pollTask, mark.epoch);
}

void UpdateStep(Spotprice* feed)
{
    if (!ZoneApplied()) {  // no pass on conversions that would fail
        StateMachineWorker_SuspendTask(feed->updateTask, SPOTPRICE_ZONE_RETRY_MS);
        return;
    }
    Spotprice_Update(feed);
    DateTimeMS next;
    DateTimeMS_SetEpoch(&next, SystemTimeMS(nullptr));
    DateTimeMS_Set(&next, -1, -1, -1, -1, -1, 0, 0);
    DateTimeMS_AddMinutes(&next, 1);
    wrintf("Spotprice_Work: Update complete. Sleeping until %s\r\n", next.local_text);
    StateMachineWorker_SuspendTaskUntil(feed->updateTask, next.epoch);
    int area = ConfiguredArea();
    if (area == feed->area)
        return;
    feed->area = area;
    wrintf("Spotprice: Change in area-code detected! Forcing a poll...\r\n");
    Poll(feed);
}

Spotprice_Fetch* FetchOf(Spotprice* feed, uint32_t ticket)
{
    for (Spotprice_Fetch& f : feed->fetches)
        if (ticket && f.ticket == ticket)
            return &f;
    return nullptr;
}

// Digits at p into *out: true when all n are digits.
bool Digits(const char* p, int n, int* out)
{
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        v = v * 10 + (p[i] - '0');
    }
    *out = v;
    return true;
}

int DaysInMonth(int year, int month)
{
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

int Spotprice_ParseTime(const char* text, uint64_t* ms)
{
    int y, mo, d, h, mi, s;
    if (!text || strlen(text) < 19 || !Digits(text, 4, &y) || text[4] != '-' || !Digits(text + 5, 2, &mo) ||
        text[7] != '-' || !Digits(text + 8, 2, &d) || text[10] != 'T' || !Digits(text + 11, 2, &h) || text[13] != ':' ||
        !Digits(text + 14, 2, &mi) || text[16] != ':' || !Digits(text + 17, 2, &s))
        return -1;
    // A day the month does not have, or a 60th second, would be carried into the
    // next day by the conversion and take another slot's place.
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59)
        return -1;
    const char* p = text + 19;
    if (*p == '.')
        for (p++; *p >= '0' && *p <= '9'; p++) {}
    int64_t offset = 0;  // seconds east of UTC
    if (*p == '+' || *p == '-') {
        int oh = 0, om = 0;
        if (!Digits(p + 1, 2, &oh))
            return -1;
        const char* q = p + 3;
        if (*q == ':')
            q++;
        if (*q && !Digits(q, 2, &om))
            return -1;
        if (oh > 23 || om > 59)
            return -1;
        offset = (*p == '+' ? 1 : -1) * (int64_t(oh) * 3600 + om * 60);
    }
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    int64_t seconds = int64_t(_mkgmtime(&tm)) - offset;
    if (seconds < 0)
        return -1;
    *ms = uint64_t(seconds) * 1000;
    return 0;
}

bool SpotpriceStats_Empty(const SpotpriceStats* s) { return !(s->min <= s->max) || std::isnan(s->average); }

int Spotprice_InitializeGlobal(void* block)
{
    if (!block)
        return -1;
    if (!g_Spotprice) {
        if (int r = Spotprice_InitializePtr(&g_Spotprice); r != 0) {
            wrintf("Spotprice_InitializePtr: %i\r\n", r);
            return -2;
        }
    }
    LinkedList_AddLast(&g_Spotprice->blocks, block);
    return 0;
}

void Spotprice_DisposeGlobal(void* block)
{
    if (!block || !g_Spotprice)
        return;
    LinkedList_Remove(&g_Spotprice->blocks, block);
    if (g_Spotprice->blocks.count == 0)
        Spotprice_DisposePtr(&g_Spotprice);
    else
        wrintf("Spotprice_DisposeGlobal: Still %i instances attached.\r\n", g_Spotprice->blocks.count);
}

int Spotprice_InitializePtr(Spotprice** out)
{
    return HeapRecord_InitializePtr(out, {.zeroed = true}, Spotprice_Initialize);
}

int Spotprice_Initialize(Spotprice* feed)
{
    LinkedList_Initialize(&feed->blocks);
    feed->database = nullptr;
    feed->area = 0;
    EmptyStats(&feed->today);
    EmptyStats(&feed->ahead);
    EmptyStats(&feed->month);
    Spotprice_CreateDatabase(feed);
    if (ZoneApplied())  // otherwise the update task's first pass waits for the zone
        Spotprice_Update(feed);
    feed->pollTask = StateMachineWorker_CreateTask(feed, Spotprice_Work, "Spotprice", "Polling");
    feed->updateTask = StateMachineWorker_CreateTask(feed, Spotprice_Work, "Spotprice", "Update");
    StateMachineWorker_SuspendTask(feed->pollTask, SPOTPRICE_FIRST_SUSPEND_MS);
    StateMachineWorker_SuspendTask(feed->updateTask, SPOTPRICE_FIRST_SUSPEND_MS);
    return 0;
}

void Spotprice_Dispose(Spotprice* feed)
{
    if (!feed)
        return;
    wrintf("Spotprice_Dispose: %p\r\n", (void*)feed);
    StateMachineWorker_DeleteTask(feed->pollTask);
    StateMachineWorker_DeleteTask(feed->updateTask);
    feed->pollTask = feed->updateTask = nullptr;
    ChronoDB_DisposePtr(&feed->database);  // syncs and closes
    LinkedList_Clear(&feed->blocks);
    for (Spotprice_Fetch& f : feed->fetches)
        f = {};  // their replies find no feed and are dropped
}

void Spotprice_DisposePtr(Spotprice** feed) { HeapRecord_DisposePtr(feed, Spotprice_Dispose); }

int Spotprice_CreateDatabase(Spotprice* feed)
{
    int r = ChronoDB_InitializePtr(nullptr, SPOTPRICE_DB_ID, &feed->database);
    if (r == 0) {
        wrintf("CDB loaded from disk\r\n");
        ChronoDB_Print(feed->database);
        if (feed->database->interval == SPOTPRICE_INTERVAL_MS)
            return 1;
        wrintf("CDB interval mismatch. Expected %lu, got %lu! Resetting database!\r\n",
               (unsigned long)SPOTPRICE_INTERVAL_MS, (unsigned long)feed->database->interval);
        ChronoDB_Delete(feed->database);
        ChronoDB_DisposePtr(&feed->database);
        r = ChronoDB_InitializePtr(nullptr, SPOTPRICE_DB_ID, &feed->database);
        if (r != 1) {
            wrintf("Failed to re-initiate empty CDB. Errorcode: %i\r\n", r);
            ChronoDB_DisposePtr(&feed->database);
            return -3;
        }
    }
    if (r == 1) {
        r = ChronoDB_Create(feed->database, SPOTPRICE_START_MS, SPOTPRICE_INTERVAL_MS, ComValue_Type_FLOAT);
        if (r != 0) {
            wrintf("Failed to create CDB on disk. Errorcode: %i\r\n", r);
            ChronoDB_DisposePtr(&feed->database);
            return -2;
        }
        wrintf("CDB created on disk\r\n");
        ChronoDB_SetUnit(feed->database, SPOTPRICE_UNIT);
        ChronoDB_WriteHeader(feed->database);
        ChronoDB_Print(feed->database);
        return 0;
    }
    wrintf("Failed to initiate CDB. Errorcode: %i\r\n", r);
    ChronoDB_DisposePtr(&feed->database);
    return -1;
}

void Spotprice_Work(StateMachineTask* task, uint64_t now)
{
    auto* feed = (Spotprice*)task->context;
    if (task == feed->updateTask)
        UpdateStep(feed);
    else if (ZoneApplied())
        Poll(feed);
    else
        StateMachineWorker_SuspendTask(task, SPOTPRICE_ZONE_RETRY_MS);
}

void Spotprice_Update(Spotprice* feed)
{
    wrintf("Spotprice_Update\r\n");
    if (!feed->database) {
        wrintf("No database!\r\n");
        return;
    }
    uint64_t now = SystemTimeMS(nullptr);
    wrintf("Updating Spotprice at %s\r\n", LocalText(now));
    uint64_t t = now;
    ComValue v{};
    int r = ChronoDB_GetValue(feed->database, &t, &v, 0);
    if (r == 0 && v.type == ComValue_Type_FLOAT)
        feed->current = v.value.f;
    else
        wrintf("ChronoDB_GetValue(%i): %s\r\n", r, ComValue_ToString(&v));
    uint64_t today = LocalMidnight(now, 0), tomorrow = LocalMidnight(now, 1), after = LocalMidnight(now, 2);
    wrintf("Finding today values from %s to %s\r\n", LocalText(today), LocalText(tomorrow));
    Collect(feed->database, today, tomorrow, &feed->today);
    uint64_t hour = LocalHourStart(now);
    wrintf("Finding forward values from %s to %s\r\n", LocalText(hour), LocalText(after));
    Collect(feed->database, hour, after, &feed->ahead);
    DateTimeMS first;
    DateTimeMS_SetEpoch(&first, today);
    DateTimeMS_Set(&first, -1, -1, 1, 0, 0, 0, 0);
    wrintf("Finding month values from %s to %s\r\n", LocalText(first.epoch), LocalText(now));
    Collect(feed->database, first.epoch, now, &feed->month);
    wrintf("Spotprice_Update: Now: %.2f öre/kWh\r\n", double(feed->current));
}

int SpotpriceServer_Poll(Spotprice* feed, const DateTimeMS* day)
{
    if (feed->area < 1 || feed->area > 4) {
        wrintf("Spotprice: Invalid area (%i)\r\n", feed->area);
        return -1;
    }
    const char* host = VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_SPOTPRICE);
    if (!host || !*host) {
        if (!feed->hostNoted)
            wrintf("Spotprice: No spot-price host configured (endpoints/spotprice): nothing is fetched\r\n");
        feed->hostNoted = 1;
        return 0;
    }
    Spotprice_Fetch* slot = nullptr;
    for (Spotprice_Fetch& f : feed->fetches)
        if (!f.ticket && !slot)
            slot = &f;
    if (!slot) {
        wrintf("Spotprice: %i fetches under way already\r\n", SPOTPRICE_FETCHES);
        return 0;
    }
    SimpleHTTPClient_Request request{};
    char path[64];
    snprintf(path, sizeof path, SPOTPRICE_PATH, day->utc.tm_year + 1900, day->utc.tm_mon + 1, day->utc.tm_mday,
             int(feed->area));
    // "host" takes the fixed port; "host:port" names its own.
    snprintf(request.url, sizeof request.url, strchr(host, ':') ? "https://%s%s" : "https://%s:8182%s", host, path);
    if (++s_LastTicket == 0)
        s_LastTicket = 1;
    *slot = {s_LastTicket, day->epoch - day->epoch % DAY_MS};
    request.user = (void*)uintptr_t(slot->ticket);
    request.callback = Spotprice_Callback;
    request.timeout = SPOTPRICE_FETCH_TIMEOUT_MS;
    wrintf("Fetching spotprice from %s\r\n", request.url);
    if (SimpleHTTPClient_GET(&request) != 0)
        *slot = {};
    return 0;
}

void Spotprice_Callback(void* ticket, int result, SimpleHTTPClient* client)
{
    Spotprice_Fetch* f = g_Spotprice ? FetchOf(g_Spotprice, uint32_t(uintptr_t(ticket))) : nullptr;
    if (!f)
        return;  // the feed that asked is gone
    uint64_t day = f->day;
    *f = {};
    if (result == SimpleHTTPClient_Event_Error) {
        wrintf("Spotprice_Callback: Error fetching spotprice! Errorcode: %i\r\n", client ? client->code : -1);
        return;
    }
    if (result != SimpleHTTPClient_Event_Done)
        return;
    const char* body = client ? SimpleHTTPClient_GetResponse(client) : nullptr;
    if (!body) {
        wrintf("Spotprice_Callback: No data received.\r\n");
        return;
    }
    Spotprice_Ingest(g_Spotprice, body, SimpleHTTPClient_GetResponseLength(client), day);
}

int Spotprice_Ingest(Spotprice* feed, const char* body, size_t length, uint64_t day)
{
    if (length > SPOTPRICE_REPLY_MAX) {
        wrintf("Spotprice_Callback: Reply of %lu bytes refused\r\n", (unsigned long)length);
        return 0;
    }
    json_t* doc = json_loadb(body, length, 0, nullptr);
    if (!doc) {
        wrintf("Spotprice_Callback: Failed to parse JSON response.\r\n");
        return 0;
    }
    int stored = 0;
    json_t* element;
    for (size_t i = 0; (element = json_array_get(doc, i)); i++) {
        const json_t* price = json_object_get(element, "SEK_per_kWh");
        if (!json_is_number(price))
            continue;
        const char* text = js_getString(element, "time_start");
        uint64_t t = 0;
        if (Spotprice_ParseTime(text, &t) != 0) {
            wrintf("Failed to parse time \"%s\"\r\n", text ? text : "");
            continue;
        }
        float value = float(json_number_value(price) * 100.0);
        // Only finite prices of the fetched day and the days beside it: no reply moves the series elsewhere.
        if (!std::isfinite(value) || t + DAY_MS < day || t >= day + 2 * DAY_MS) {
            wrintf("Spotprice_Callback: Skipped %f at %s\r\n", double(value), text);
            continue;
        }
        DateTimeMS at;
        DateTimeMS_SetEpoch(&at, t);
        if (!feed->database)
            continue;
        wrintf("Inserting %f at %s (%s)\r\n", double(value), at.utc_text, at.local_text);
        ComValue v{};
        ComValue_SetFloat(&v, 1, value);
        int r = ChronoDB_SetValue(feed->database, &t, &v, 1);
        if (r == 0 || r == 1)
            stored++;
        else
            wrintf("Spotprice_Callback: Failed to insert value into ChronoDB. Errorcode: %i\r\n", r);
    }
    if (feed->database)
        ChronoDB_Sync(feed->database);
    json_decref(doc);
    return stored;
}

int SpotpriceServer_GetValue(Spotprice* feed, const DateTimeMS* time, float* price)
{
    if (!feed || !feed->database)
        return -2;
    float p;
    if (!ReadSlot(feed->database, time->epoch, &p))
        return -1;
    if (price)
        *price = p;
    return 0;
}

int SpotpriceServer_Getvalues(Spotprice* feed, const DateTimeMS* from, SpotpriceValue* items, int n)
{
    if (!feed || !feed->database)
        return -1;
    uint64_t t = LocalHourStart(from->epoch);
    for (int i = 0; i < n; i++, t += SPOTPRICE_INTERVAL_MS) {
        SpotpriceValue* item = &items[i];
        item->flags &= uint8_t(~SPOTPRICE_CHOSEN);
        item->value = 0;
        DateTimeMS_SetEpoch(&item->time, t);
        if (ReadSlot(feed->database, t, &item->value))
            item->flags |= SPOTPRICE_HAS_PRICE;
        else
            item->flags &= uint8_t(~SPOTPRICE_HAS_PRICE), item->value = 0;
    }
    return 0;
}

void SpotpriceServer_Sortvalues(SpotpriceValue* items, int n, int byTime, int descending)
{
    s_SortCtx[0] = byTime;
    s_SortCtx[1] = descending;
    qsort(items, size_t(n), sizeof *items, [](const void* pa, const void* pb) {
        auto* a = (const SpotpriceValue*)pa;
        auto* b = (const SpotpriceValue*)pb;
        int sign = s_SortCtx[1] ? -1 : 1;
        int byTimeOrder = a->time.epoch < b->time.epoch ? -1 : a->time.epoch > b->time.epoch ? 1 : 0;
        if (s_SortCtx[0])
            return sign * byTimeOrder;
        bool ha = a->flags & SPOTPRICE_HAS_PRICE, hb = b->flags & SPOTPRICE_HAS_PRICE;
        if (ha != hb)
            return ha ? -1 : 1;  // slots without a price last, either way
        if (ha && a->value != b->value)
            return sign * (a->value < b->value ? -1 : 1);
        return byTimeOrder;  // equal prices: the earlier slot first, so choices are fixed
    });
}

int SpotpriceServer_GetSpanStats(Spotprice* feed, const DateTimeMS* from, const DateTimeMS* to, SpotpriceStats* out)
{
    if (!feed || !feed->database || !out)
        return -1;
    uint64_t start = from ? from->epoch : LocalHourStart(SystemTimeMS(nullptr));
    uint64_t end = to ? to->epoch : start;  // no end: an empty span
    return Collect(feed->database, start, end, out) > 0 ? 0 : -1;
}

int Spotprice_JSONMessageReceived(void* user, ComMessage* message, json_t* params, json_t** data, uint64_t now)
{
    if (!message || message->method.type != ComValue_Type_STRING)
        return 0;
    if (strcmp(message->method.value.text, "Discover") == 0) {
        *data = json_pack("{s:i}", "version", 1);
        return 0;
    }
    ComMessage_Print("Spotprice_JSONMessageReceived", message);
    return 0;
}
