/*
 * Turns a JSON array into a list of timed items and runs their actions when they fall due. A
 * worker task wakes about once a second and asks each item for its next occurrence; the item
 * caches that instant with a state and works it out again only after it has passed or its data
 * changed. Falling due means that the cached instant now lies in the past, at which point the item
 * hands a null value to the virtual point its action names. The schedule owns its items, and its
 * task walks the same list that loading and disposal empty.
 */
#include "schedules/Schedule.h"

#include <cstdio>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"

namespace {

constexpr uint64_t kFarFuture = ~0ull;
constexpr const char* kFormat = "%Y-%m-%d %H:%M:%S";

// Monday 0 .. Sunday 6 of a local date.
int MondayFirst(const DateTimeMS& d) { return (d.local.tm_wday + 6) % 7; }

}  // namespace

int ScheduleItem_Initialize(ScheduleItem* item)
{
    *item = {};
    item->state = ScheduleItem_State_Recalculate;
    return 0;
}

int ScheduleItem_InitializePtr(ScheduleItem** out) { return HeapRecord_InitializePtr(out, ScheduleItem_Initialize); }

int ScheduleItem_SetData(ScheduleItem* item, const json_t* json)
{
    const char* date = JSON_getString(json, "startDate", nullptr);
    if (!date)
        return -1;
    // The exact length makes the 11-byte copy below end with the terminator. Only length and
    // dashes are checked here; a date such as "2024-xx-01" is accepted and first meets the parser
    // in ScheduleItem_GetNext.
    if (strlen(date) != 10)
        return -2;
    if (date[4] != '-' || date[7] != '-')
        return -3;
    memcpy(item->startDate, date, 11);
    int kind = 0;
    const char* time = JSON_getString(json, "startTime", "00:00", &kind);
    if (!time || kind == -2)
        return -4;
    if (strlen(time) != 5)
        return -5;
    if (time[2] != ':')
        return -6;
    memcpy(item->startTime, time, 6);
    if (const char* action = JSON_getString(json, "action", nullptr)) {
        if (strlen(action) > 64)
            return -7;
        strcpy(item->action, action);
    }
    // Cleared first, so a string that is not seven characters long means no weekday at all, which
    // makes the item a single one. Any character other than '1' counts as off.
    memset(item->repeat, 0, sizeof item->repeat);
    const char* repeat = JSON_getString(json, "repeat", "0000000");
    if (repeat && strlen(repeat) == 7)
        for (int i = 0; i < 7; i++)
            item->repeat[i] = repeat[i] == '1';
    item->enabled = JSON_getBool(json, "enabled", 1);
    // The cached occurrence belongs to the previous data, so it must not fire; the next
    // ScheduleItem_GetNext computes a new one.
    item->state = ScheduleItem_State_Recalculate;
    return 0;
}

json_t* ScheduleItem_GetData(const ScheduleItem* item)
{
    char repeat[8];
    for (int i = 0; i < 7; i++)
        repeat[i] = item->repeat[i] ? '1' : '0';
    repeat[7] = 0;
    // The packed object is a new reference that the caller has to release. The repeat string has
    // the form ScheduleItem_SetData reads, Monday first.
    return json_pack("{s:s,s:s,s:s,s:s,s:b}", "startDate", item->startDate, "startTime", item->startTime, "action",
                     item->action, "repeat", repeat, "enabled", item->enabled ? 1 : 0);
}

// Returns the item's state, or Triggered for the one call in which a cached occurrence was found
// passed. A disabled item returns at once and leaves out untouched, so callers should fill it
// beforehand.
int ScheduleItem_GetNext(ScheduleItem* item, uint64_t now, DateTimeMS* out)
{
    if (!item->enabled)
        return ScheduleItem_State_Disabled;
    bool triggered = false;
    if (item->state != ScheduleItem_State_Recalculate) {
        if (out)
            *out = item->next;
        if (item->state == ScheduleItem_State_SinglePassed)
            return item->state;  // a passed single one stays passed
        // An item without an occurrence holds kFarFuture and always leaves here, so it is not
        // searched again until its data is set anew.
        if (item->next.epoch >= now)
            return item->state;
        wrintf("Next occurrence for schedule item has passed, recalculating...\r\n");
        if (item->state == ScheduleItem_State_SingleAhead || item->state == ScheduleItem_State_WeeklyAhead) {
            VirtualPoint* point = nullptr;
            if (VirtualManager_GetPoint(item->action, &point) == 0 && point) {
                VirtualPoint_ReceivedValue(point, nullptr);
                wrintf("ScheduleItem_GetNext: Executed action for schedule item: %s\r\n", item->action);
            }
            triggered = true;
            // Falling through to the search replaces the occurrence just fired, so it cannot fire
            // twice. However late the call comes, the action runs once, since the search starts
            // from now and not from the missed instant.
            item->state = ScheduleItem_State_Recalculate;
        }
    }
    DateTimeMS candidate = {};
    candidate.epoch = kFarFuture;
    char text[32];
    DateTimeMS day, today;
    snprintf(text, sizeof text, "%s 00:00:00", item->startDate);
    if (DateTimeMS_ParseCustom(&day, text, 0, kFormat) != 0 || DateTimeMS_SetEpoch(&today, now) != 0)
        return item->state;
    // Both days are local midnights, so the comparison is between dates. An item started months
    // ago is searched from today, one that starts next week from its start date.
    DateTimeMS_Set(&today, -1, -1, -1, 0, 0, 0, 0);
    if (day.epoch < today.epoch)
        day = today;
    item->state = ScheduleItem_State_NoneFound;
    bool repeats = false;
    for (uint8_t r : item->repeat)
        repeats = repeats || r;
    if (repeats) {
        int w = MondayFirst(day);
        // Eight days, not seven: with only Monday set, a start time of 08:00 and now Monday 10:00,
        // day 0 is already past and the match is the same weekday at j = 7.
        for (int j = 0; j <= 7; j++) {
            if (item->repeat[w]) {
                snprintf(text, sizeof text, "%s %s:00", day.local_date, item->startTime);
                if (DateTimeMS_ParseCustom(&candidate, text, 0, kFormat) == 0 && now < candidate.epoch) {
                    item->state = ScheduleItem_State_WeeklyAhead;
                    break;
                }
            }
            DateTimeMS_AddDays(&day, 1);
            w = MondayFirst(day);
        }
        // A rejected day leaves its past instant in candidate; cached like that, it would look
        // like an occurrence that has just gone by.
        if (item->state != ScheduleItem_State_WeeklyAhead)
            candidate.epoch = kFarFuture;
    } else {
        snprintf(text, sizeof text, "%s %s:00", item->startDate, item->startTime);
        // A single item loaded after its time goes straight to SinglePassed without running its
        // action. The same happens right after it fires: the recomputed instant is the old one,
        // now past, and that state ends its checks.
        if (DateTimeMS_ParseCustom(&candidate, text, 0, kFormat) == 0)
            item->state = candidate.epoch < now ? ScheduleItem_State_SinglePassed : ScheduleItem_State_SingleAhead;
    }
    item->next = candidate;
    if (out)
        *out = candidate;
    return triggered ? ScheduleItem_State_Triggered : item->state;
}

void ScheduleItem_Dispose(ScheduleItem*) {}

void ScheduleItem_DisposePtr(ScheduleItem** item) { HeapRecord_DisposePtr(item, ScheduleItem_Dispose); }

int Schedule_Initialize(Schedule* schedule, const char* name)
{
    wrintf("Schedule_Initialize: Initializing schedule...\r\n");
    LinkedList_Initialize(&schedule->items);
    // Created after the list is initialised, because the task's work function walks that list.
    schedule->task = StateMachineWorker_CreateTask(schedule, Schedule_Work, "Schedule", name);
    return 0;
}

int Schedule_InitializePtr(const char* name, Schedule** out)
{
    return HeapRecord_InitializePtr(out, {.zeroed = true}, Schedule_Initialize, name);
}

void Schedule_Clear(Schedule* schedule)
{
    wrintf("Schedule_Clear: Clearing schedule...\r\n");
    // Each item is taken off the list before it is freed, so the list never holds a freed item.
    while (auto* item = (ScheduleItem*)LinkedList_RemoveFirst(&schedule->items))
        ScheduleItem_DisposePtr(&item);
}

int Schedule_SetData(Schedule* schedule, const json_t* array)
{
    wrintf("Schedule_SetData: Setting schedule data...\r\n");
    Schedule_Clear(schedule);
    // The old items are already gone here, so null or a non-array leaves an empty schedule and
    // still counts as success.
    if (!array || !json_is_array(array))
        return 0;
    for (size_t i = 0; i < json_array_size(array); i++) {
        const json_t* element = json_array_get(array, i);
        if (!element)
            break;
        ScheduleItem* item;
        int r = ScheduleItem_InitializePtr(&item);
        if (r != 0) {
            wrintf("Schedule_SetData: Failed to initialize schedule item %zu: %i\r\n", i, r);
            continue;
        }
        r = ScheduleItem_SetData(item, element);
        // One bad element does not stop the load. The item is freed here because it has not joined
        // the list, and Schedule_Clear would never reach it.
        if (r != 0 || LinkedList_AddLast(&schedule->items, item) != 0) {
            wrintf("Schedule_SetData: Failed to set data for schedule item %zu: %i\r\n", i, r);
            ScheduleItem_DisposePtr(&item);
            continue;
        }
        wrintf("Schedule_SetData: Added schedule item %zu\r\n", i);
    }
    return 0;
}

int Schedule_GetNext(Schedule* schedule, uint64_t, DateTimeMS* out)
{
    out->epoch = 0;
    for (LinkedListNode* n = schedule->items.head; n; n = n->next)
        wrintf("Schedule_GetNext: Checking schedule item...\r\n");
    return 0;
}

void Schedule_Work(StateMachineTask* task, uint64_t)
{
    auto* schedule = (Schedule*)task->context;
    // One reading serves all items and the sleep below: at 250 ms past a second the task sleeps
    // 750 ms, exactly on a second it sleeps 1000, so the delay is never 0.
    uint64_t now = SystemTimeMS(nullptr);
    DateTimeMS probe;
    // Until the time zone is applied every local date would be wrong: wait.
    if (DateTimeMS_SetEpoch(&probe, now) == 0) {
        for (LinkedListNode* n = schedule->items.head; n; n = n->next) {
            // Zeroed because a disabled item does not fill it, and the log line prints its text
            // and epoch either way.
            DateTimeMS next = {};
            int s = ScheduleItem_GetNext((ScheduleItem*)n->item, now, &next);
            wrintf("Schedule_Work: Checking schedule item, next: %d at %s (%lld)\r\n", s, next.local_text,
                   (long long)(next.epoch - now));
        }
    }
    // Sleep on the monotonic clock to the next wall-clock second, so a clock
    // set backwards cannot stall the task.
    StateMachineWorker_SuspendTask(task, 1000 - now % 1000);
}

void Schedule_Dispose(Schedule* schedule)
{
    wrintf("Schedule_Dispose: Disposing schedule...\r\n");
    // The task goes first, since it reads the items freed below. Clearing the pointer keeps a
    // second call from deleting it again.
    if (schedule->task)
        StateMachineWorker_DeleteTask(schedule->task);
    schedule->task = nullptr;
    Schedule_Clear(schedule);
    LinkedList_Dispose(&schedule->items);
}

void Schedule_DisposePtr(Schedule** schedule) { HeapRecord_DisposePtr(schedule, Schedule_Dispose); }
