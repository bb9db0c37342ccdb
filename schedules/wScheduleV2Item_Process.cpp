// The calculation of schedule items: occurrences from the once window or the
// week rule, cut by exclude ranges, excluded and moved occurrences.
#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "schedules/Clock.h"
#include "schedules/wScheduleV2Item.h"

void (*g_wScheduleV2Item_OnEvent)(wScheduleV2Item* item, int event) = nullptr;

namespace {

bool s_Listing;  // a listing logs its period, not every occurrence it computes

template <class T, class F>
void Each(const LinkedList& list, F f)
{
    for (LinkedListNode* n = list.head; n; n = n->next)
        f((T*)n->item, n);
}

// The local time of day of `tod` on the local date of `date`.
void Place(DateTime* out, const DateTime& date, const DateTime& tod)
{
    DateTime_New(out, date.local.tm_year + 1900, date.local.tm_mon + 1, date.local.tm_mday, tod.local.tm_hour,
                 tod.local.tm_min, tod.local.tm_sec, 0);
}

void NoOccurrence(wScheduleV2ItemProcess* r, int state)
{
    DateTime_SetEpoch(&r->m_Start, wScheduleV2Item_NoOccurrence);
    DateTime_SetEpoch(&r->m_End, wScheduleV2Item_NoOccurrence);
    r->m_State = state;
}

void ProcessOnce(wScheduleV2Item* item, int64_t t, wScheduleV2ItemProcess* r)
{
    const wScheduleV2Item_Window* w = item->once;
    if (!w)
        return NoOccurrence(r, wScheduleV2Item_State_Calculating);
    Place(&r->m_Start, item->startDate, w->start);
    // Without an end date the occurrence ends on its start date.
    Place(&r->m_End, item->endDate.epoch > 0 ? item->endDate : item->startDate, w->end);
    wScheduleV2Item_Window *x = nullptr, *last = nullptr;
    if (t < r->m_Start.epoch) {
        if (wScheduleV2Item_GetNextExcludeRange(item, item->startDate.epoch, &x)) {
            if (!s_Listing)
                wrintf("Found next excluded range: %s > %s\r\n", x->start.localText, x->end.localText);
            r->m_End = x->start;
        }
        r->m_State = wScheduleV2Item_State_Unactive;
        return;
    }
    if (t >= r->m_End.epoch)
        return NoOccurrence(r, wScheduleV2Item_State_Ended);
    if (!wScheduleV2Item_GetNextExcludeRange(item, t, &x) || t < x->start.epoch) {
        if (x) {
            if (!s_Listing)
                wrintf("Found next excluded range: %s > %s\r\n", x->start.localText, x->end.localText);
            r->m_End = x->start;
        }
        if (wScheduleV2Item_GetLastExcludeRange(item, t, &last))
            r->m_Start = last->end;
        r->m_State = wScheduleV2Item_State_Active;
        return;
    }
    // t lies in x: the next piece starts where the overlapping ranges end.
    r->m_Start = x->end;
    r->m_State = wScheduleV2Item_State_Unactive;
    wScheduleV2Item_Window* n;
    while (wScheduleV2Item_GetNextExcludeRange(item, x->end.epoch, &n)) {
        if (n->start.epoch >= x->end.epoch) {
            r->m_End = n->start;
            break;
        }
        r->m_Start = n->end;
        x = n;
    }
}

int64_t FloorDay(int64_t wall) { return wall / 86400 - (wall % 86400 < 0); }

int TimeOfDay(const DateTime& d) { return d.local.tm_hour * 3600 + d.local.tm_min * 60 + d.local.tm_sec; }

bool WeekdayChosen(const wScheduleV2Item_Week* week, int weekday)
{
    uint8_t days = week ? week->days : 0;
    return (days & 0x80) || (days & (1u << weekday));
}

// Month-day ranges on the day's own year; a day past its month's end runs on into the next.
bool InRanges(const wScheduleV2Item_Week* week, int64_t year, int yday)
{
    if (!week || week->ranges.count == 0)
        return true;
    for (LinkedListNode* n = week->ranges.head; n; n = n->next) {
        auto* m = (const wScheduleV2Item_MonthDay*)n->item;
        int from = Clock_NumDay(m->startMonth, m->startDay, year, 1),
            to = Clock_NumDay(m->endMonth, m->endDay, year, 1);
        if (from <= yday && yday < to)
            return true;  // the end is exclusive, as stored files expect
    }
    return false;
}

// The week rule's filters on one local calendar day (days since 1970).
bool DayCounts(const wScheduleV2Item_Week* week, int64_t day)
{
    if (!WeekdayChosen(week, int((day % 7 + 11) % 7)))
        return false;  // 1970-01-01 was a Thursday
    int32_t yday;
    int64_t year;
    Clock_Epoch2YearDay(day, &yday, &year);
    return InRanges(week, year, yday);
}

// The day scan in local wall-clock seconds: each day converts its own
// midnight and its windows only, through the zone's offset spans.
void ProcessWeek(wScheduleV2Item* item, int64_t t, wScheduleV2ItemProcess* r, int listMode, int64_t now)
{
    const wScheduleV2Item_Week* week = item->week;
    if (!week)
        return NoOccurrence(r, wScheduleV2Item_State_Calculating);
    bool hasEnd = item->endDate.epoch > 0;
    if (hasEnd && t >= item->endDate.epoch)
        return NoOccurrence(r, wScheduleV2Item_State_Ended);
    int64_t cursor = t < item->startDate.epoch ? item->startDate.epoch : t;  // the epoch the day is examined from
    int64_t limit;
    if (hasEnd) {
        limit = item->endDate.epoch;
    } else {
        DateTime l;
        DateTime_SetEpoch(&l, cursor);
        DateTime_AddDays(&l, 1460);
        limit = l.epoch;
    }
    for (int i = 0; i < 365 && cursor < limit; i++) {
        wScheduleV2Item_Window* x = nullptr;
        DateTime probe;
        probe.epoch = cursor;
        if (!wScheduleV2Item_ProcessExcludeRange(item, &probe, &x)) {
            // The scan goes on from the range's end: the day it ends on is scheduled.
            cursor = x->end.epoch;
            continue;
        }
        int64_t day = FloorDay(DateTime_EpochToWall(cursor));
        if (DayCounts(week, day)) {
            int64_t from = cursor;
            for (;;) {
                // The window with the earliest start among those ending after from, on from's date.
                int64_t d = FloorDay(DateTime_EpochToWall(from));
                const wScheduleV2Item_Window* best = nullptr;
                int64_t bestStart = 0, bestEnd = 0;
                int bestTod = 0;
                for (LinkedListNode* n = week->times.head; n; n = n->next) {
                    auto* w = (const wScheduleV2Item_Window*)n->item;
                    int64_t end = DateTime_WallToEpoch(d * 86400 + TimeOfDay(w->end));
                    int tod = TimeOfDay(w->start);
                    if (end <= from || (best && tod >= bestTod))
                        continue;
                    best = w, bestTod = tod, bestEnd = end;
                }
                if (!best)
                    break;
                bestStart = DateTime_WallToEpoch(d * 86400 + bestTod);
                LinkedListNode* node = nullptr;
                bool had = wScheduleV2Item_ProcessExcludeEvent(item, bestStart, &node) == 0;
                auto* e = had ? (wScheduleV2Item_Event*)node->item : nullptr;
                if (e) {
                    bool moved = e->move.epoch != 0 && e->end.epoch != 0;
                    if ((moved && now >= e->end.epoch && now >= bestEnd) || (!moved && now >= bestEnd)) {
                        LinkedList_Remove(&item->excludeEvents, e);
                        WAllocator_Free(e);
                        e = nullptr;
                        item->needSave = 1;
                    }
                }
                from = bestEnd;
                if (bestEnd <= t || (had && listMode != 1))
                    continue;
                if (e) {
                    r->m_EventStart = e->start;
                    r->m_EventMove = e->move;
                    r->m_EventEnd = e->end;
                } else {
                    DateTime_SetEpoch(&r->m_EventStart, 0);
                    r->m_EventMove = r->m_EventEnd = r->m_EventStart;
                    r->m_EventStart.epoch = r->m_EventMove.epoch = r->m_EventEnd.epoch = 0;
                }
                DateTime_SetEpoch(&r->m_Start, bestStart);
                DateTime_SetEpoch(&r->m_End, bestEnd);
                if (!s_Listing)
                    wrintf("foundFirst: %s > %s\r\n", r->m_Start.localText, r->m_End.localText);
                wScheduleV2Item_Event* m;
                if (listMode == 0 && wScheduleV2Item_GetFirstMovedEvent(item, t, &m) &&
                    m->move.epoch < r->m_Start.epoch) {
                    r->m_Start = m->move;
                    r->m_End = m->end;
                }
                r->m_State = t < r->m_Start.epoch ? wScheduleV2Item_State_Unactive
                             : t < r->m_End.epoch ? wScheduleV2Item_State_Active
                                                  : wScheduleV2Item_State_Calculating;
                return;
            }
        }
        cursor = DateTime_WallToEpoch((day + 1) * 86400);  // 00:00 of the next local date
    }
    // Nothing within the scan: ended only when the end date was reached.
    NoOccurrence(r, hasEnd && cursor >= limit ? wScheduleV2Item_State_Ended : wScheduleV2Item_State_Calculating);
}

}  // namespace

bool wScheduleV2Item_ProcessExcludeRange(const wScheduleV2Item* item, const DateTime* day,
                                         wScheduleV2Item_Window** range)
{
    for (LinkedListNode* n = item->excludeRanges.head; n; n = n->next) {
        auto* w = (wScheduleV2Item_Window*)n->item;
        if (w->start.epoch <= day->epoch && day->epoch < w->end.epoch)
            return *range = w, false;
    }
    return true;
}

bool wScheduleV2Item_GetNextExcludeRange(const wScheduleV2Item* item, int64_t time, wScheduleV2Item_Window** range)
{
    wScheduleV2Item_Window* best = nullptr;
    Each<wScheduleV2Item_Window>(item->excludeRanges, [&](wScheduleV2Item_Window* w, LinkedListNode*) {
        if (w->end.epoch > time && (!best || w->start.epoch < best->start.epoch))
            best = w;
    });
    if (best)
        *range = best;
    return best != nullptr;
}

bool wScheduleV2Item_GetLastExcludeRange(const wScheduleV2Item* item, int64_t time, wScheduleV2Item_Window** range)
{
    wScheduleV2Item_Window* best = nullptr;
    Each<wScheduleV2Item_Window>(item->excludeRanges, [&](wScheduleV2Item_Window* w, LinkedListNode*) {
        if (w->end.epoch < time && (!best || w->end.epoch > best->end.epoch))
            best = w;
    });
    if (best)
        *range = best;
    return best != nullptr;
}

int wScheduleV2Item_ProcessExcludeEvent(const wScheduleV2Item* item, int64_t time, LinkedListNode** entry)
{
    for (LinkedListNode* n = item->excludeEvents.head; n; n = n->next)
        if (((wScheduleV2Item_Event*)n->item)->start.epoch == time)
            return *entry = n, 0;
    return 1;
}

bool wScheduleV2Item_GetFirstMovedEvent(const wScheduleV2Item* item, int64_t time, wScheduleV2Item_Event** entry)
{
    wScheduleV2Item_Event* best = nullptr;
    Each<wScheduleV2Item_Event>(item->excludeEvents, [&](wScheduleV2Item_Event* e, LinkedListNode*) {
        if (e->move.epoch != 0 && e->end.epoch != 0 && e->end.epoch > time &&
            (!best || e->move.epoch < best->move.epoch))
            best = e;
    });
    if (best)
        *entry = best;
    return best != nullptr;
}

bool wScheduleV2Item_ProcessWeekDay(const wScheduleV2Item* item, const DateTime* day)
{
    return WeekdayChosen(item->week, day->local.tm_wday);
}

bool wScheduleV2Item_ProcessWeekRange(const wScheduleV2Item* item, const DateTime* day)
{
    return InRanges(item->week, day->local.tm_year + 1900, day->local.tm_yday);
}

bool wScheduleV2Item_ProcessWeekDayTime(const wScheduleV2Item* item, const DateTime* cursor,
                                        wScheduleV2Item_Window* window)
{
    if (!item->week)
        return false;
    bool have = false;
    int bestTod = 0;
    for (LinkedListNode* n = item->week->times.head; n; n = n->next) {
        auto* w = (const wScheduleV2Item_Window*)n->item;
        DateTime end;
        Place(&end, *cursor, w->end);
        if (end.epoch <= cursor->epoch)
            continue;
        int tod = w->start.local.tm_hour * 3600 + w->start.local.tm_min * 60 + w->start.local.tm_sec;
        if (have && tod >= bestTod)
            continue;
        have = true;
        bestTod = tod;
        Place(&window->start, *cursor, w->start);
        window->end = end;
    }
    return have;
}

void wScheduleV2Item_Process(wScheduleV2Item* item, int64_t t, wScheduleV2ItemProcess* result, int listMode)
{
    memset(result, 0, sizeof *result);
    result->m_State = wScheduleV2Item_State_Calculating;
    if (item->repeatType == 1)
        ProcessOnce(item, t, result);
    else if (item->repeatType == 2)
        ProcessWeek(item, t, result, listMode, (int64_t)SystemTime());
    else
        NoOccurrence(result, wScheduleV2Item_State_Calculating);
}

void wScheduleV2Item_SetEvent(wScheduleV2Item* item, int event)
{
    if (g_wScheduleV2Item_OnEvent)
        g_wScheduleV2Item_OnEvent(item, event);
}

void wScheduleV2Item_Work(wScheduleV2Item* item, int64_t nowS, uint64_t nowMs)
{
    if (nowMs < item->nextWork)
        return;
    item->nextWork = nowMs + 1000;
    uint32_t previous = item->state;
    if (item->state == wScheduleV2Item_State_Unactive || item->state == wScheduleV2Item_State_Active)
        item->state = nowS >= item->end.epoch    ? wScheduleV2Item_State_Calculating
                      : nowS < item->start.epoch ? wScheduleV2Item_State_Unactive
                                                 : wScheduleV2Item_State_Active;
    if (item->state == wScheduleV2Item_State_Calculating) {
        wScheduleV2ItemProcess r;
        wScheduleV2Item_Process(item, nowS, &r, 0);
        item->start = r.m_Start;
        item->end = r.m_End;
        item->state = uint32_t(r.m_State);
        if (item->state == wScheduleV2Item_State_Calculating)
            item->nextWork = nowMs + 3600000;  // nothing found: hourly
    }
    if (item->state == previous)
        return;
    if (previous == wScheduleV2Item_State_Unactive && item->state == wScheduleV2Item_State_Active)
        wScheduleV2Item_SetEvent(item, wScheduleV2Item_Event_Activated);
    else if (previous == wScheduleV2Item_State_Active && item->state == wScheduleV2Item_State_Unactive)
        wScheduleV2Item_SetEvent(item, wScheduleV2Item_Event_Unactivated);
    else if (item->state == wScheduleV2Item_State_Ended)
        wScheduleV2Item_SetEvent(item, wScheduleV2Item_Event_Ended);
}

int wScheduleV2Item_GetEvents(wScheduleV2Item* item, const char* startText, const char* endText, int pageSize, int page,
                              wString* text, int includeExcluded)
{
    wrintf("wScheduleV2Item_GetEvents(%s > %s)\r\n", startText, endText);
    DateTime from, to;
    if (DateTime_Parse(&from, startText, 0) != 0 || DateTime_Parse(&to, endText, 0) != 0)
        return -1;
    if (item->repeatType == 0 || (item->repeatType == 1 && !item->once) || (item->repeatType == 2 && !item->week))
        return -2;
    if (item->repeatType == 2) {
        if (from.epoch < item->startDate.epoch)
            from = item->startDate;
        if (item->endDate.epoch > 0 && item->endDate.epoch < to.epoch)
            to = item->endDate;
    }
    wrintf("GetEvent: %s > %s\r\n", from.localText, to.localText);
    int64_t cursor = from.epoch;
    const char* sep = "";
    int count = 0, index = 0, state = 0;
    s_Listing = true;
    for (int round = 0; cursor < to.epoch && state != 3 && (pageSize <= 0 || index <= page) && round < 365; round++) {
        wScheduleV2ItemProcess r;
        wScheduleV2Item_Process(item, cursor, &r, includeExcluded);
        state = r.m_State;
        if (state == 1 || state == 2) {
            if (r.m_Start.epoch >= to.epoch)
                break;
            if (pageSize <= 0 || index == page) {
                int w;
                if (r.m_EventStart.epoch != 0 && r.m_EventMove.epoch != 0)
                    w = wString_sprintf(
                        text, "%s{\"start\":\"%s\",\"end\":\"%s\",\"moved\":{\"start\":\"%s\",\"end\":\"%s\"}}", sep,
                        r.m_Start.localText, r.m_End.localText, r.m_EventMove.localText, r.m_EventEnd.localText);
                else if (r.m_EventStart.epoch != 0)
                    w = wString_sprintf(text, "%s{\"start\":\"%s\",\"end\":\"%s\",\"excluded\":true}", sep,
                                        r.m_Start.localText, r.m_End.localText);
                else
                    w = wString_sprintf(text, "%s{\"start\":\"%s\",\"end\":\"%s\"}", sep, r.m_Start.localText,
                                        r.m_End.localText);
                if (w < 0)
                    return s_Listing = false, -1;
                sep = ",";
            }
            if (pageSize > 0 && ++count == pageSize)
                count = 0, index++;
        } else if (state == 3) {
            wrintf("currentProcess.m_State == wScheduleV2Item_State_Ended\r\n");
            break;
        }
        if (r.m_End.epoch == 0) {
            wrintf("currentProcess.m_End.epoch == 0!\r\n");
            break;
        }
        cursor = r.m_End.epoch;
    }
    s_Listing = false;
    return 0;
}
