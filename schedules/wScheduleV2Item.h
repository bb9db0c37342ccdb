#pragma once
// One entry of a weekly schedule: once, or weekly on chosen days, daily
// windows and month-day ranges, with excluded ranges and excluded or moved
// occurrences, naming the schedule outputs it raises. Read from its JSON
// object and written as the exact file text; the item owns its lists.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/UUID.h"
#include "Libs/wString.h"
#include "schedules/DateTime.h"

struct _json_value;
struct wScheduleV2;

constexpr int wScheduleV2Item_ListMax = 64;  // entries kept per list of a peer's item
constexpr int wScheduleV2Item_TitleMax = 32;

enum wScheduleV2Item_State : uint32_t {
    wScheduleV2Item_State_Calculating = 0,
    wScheduleV2Item_State_Unactive = 1,
    wScheduleV2Item_State_Active = 2,
    wScheduleV2Item_State_Ended = 3,
};
constexpr const char* wScheduleV2Item_DaysStr[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat", "all", nullptr};
constexpr const char* wScheduleV2Item_MonthStr[] = {
    "jan", "feb", "mar", "apr", "may", "jun",  "jul",
    "aug", "sep", "okt", "nov", "dec", nullptr};  // "okt" in stored files
constexpr const char* wScheduleV2Item_HolidaysStr[] = {"ignore", "exclude", "include", "only", nullptr};
constexpr const char* wScheduleV2Item_RepeatTypeStr[] = {"unknown", "once", "week", nullptr};
constexpr const char* wScheduleV2Item_StateStr[] = {"Calculating", "Unactive", "Active", "Ended", nullptr};
static_assert(sizeof wScheduleV2Item_StateStr / sizeof *wScheduleV2Item_StateStr == wScheduleV2Item_State_Ended + 2);

struct wScheduleV2Item_Window {
    DateTime start;
    DateTime end;
};

struct wScheduleV2Item_Event {
    DateTime start;
    DateTime move;  // epoch 0 with end: the occurrence at start is excluded
    DateTime end;
};

struct wScheduleV2Item_MonthDay {
    uint8_t startMonth, startDay, endMonth, endDay;
};

struct wScheduleV2Item_Week {
    uint8_t days;       // bit 0 Sunday .. bit 6 Saturday, bit 7 "all"
    uint8_t every;      // 1..255, stored only
    LinkedList times;   // wScheduleV2Item_Window: daily windows, their local time of day
    LinkedList ranges;  // wScheduleV2Item_MonthDay
};

struct wScheduleV2Item {
    wScheduleV2* schedule;  // the owner
    uint8_t needSave;       // 1: the schedule file must be written
    struct uuid uuid;
    wString title;
    wString description;
    DateTime startDate;  // 00:00:00 local
    DateTime endDate;    // 00:00:00 local; epoch <= 0: none
    uint32_t holidays;   // index in wScheduleV2Item_HolidaysStr, stored only
    int32_t priority;    // stored only
    LinkedList outputs;  // char[33] output titles
    uint8_t valueEnabled;
    double value;
    LinkedList excludeRanges;      // wScheduleV2Item_Window
    LinkedList excludeEvents;      // wScheduleV2Item_Event
    uint32_t repeatType;           // 0 none, 1 once, 2 week
    wScheduleV2Item_Window* once;  // NULL without a window
    wScheduleV2Item_Week* week;    // NULL without a rule
    uint64_t nextWork;             // monotonic ms of the next step
    uint8_t external;
    DateTime start;  // current or next occurrence
    DateTime end;
    uint32_t state;  // wScheduleV2Item_State
};

int wScheduleV2Item_Initialize(wScheduleV2* schedule, const _json_value* json,
                               wScheduleV2Item** out);  // 1 repaired, 0, -1 no memory, -2 refused
int wScheduleV2Item_Read(wScheduleV2Item* item,
                         const _json_value* json);  // 0, 1 repaired, -1 no memory, -2 no "startDate"
int wScheduleV2Item_Write(const wScheduleV2Item* item, wString* text);  // 0, -1 no memory
void wScheduleV2Item_Dispose(wScheduleV2Item* item);
int wScheduleV2Item_DaysGetIntFromStr(const char* text);                            // 0..7, -1
int wScheduleV2Item_MonthGetIntFromStr(const char* text);                           // 1..12, -1
int wScheduleV2Item_ParseMonthDay(const char* text, uint8_t* month, uint8_t* day);  // 0, -1
int wScheduleV2_AppendEscaped(wString* out, const char* text, int length);          // JSON-escaped: 0, -1 no memory

// ---- Calculation: the occurrence at or after a time, the item step, listings.

constexpr int64_t wScheduleV2Item_NoOccurrence = 4294967295;  // start and end when none is left or found

enum wScheduleV2Item_Event_Type : int {
    wScheduleV2Item_Event_Added = 1,
    wScheduleV2Item_Event_Edited = 2,
    wScheduleV2Item_Event_Activated = 3,
    wScheduleV2Item_Event_Unactivated = 4,
    wScheduleV2Item_Event_Ended = 5,
    wScheduleV2Item_Event_Deleted = 6,
};

struct wScheduleV2ItemProcess {
    DateTime m_Start;
    DateTime m_End;
    int32_t m_State;        // wScheduleV2Item_State
    DateTime m_EventStart;  // an excluded or moved occurrence at the window found, else epoch 0
    DateTime m_EventMove;
    DateTime m_EventEnd;
};

// Where item events go: the owning schedule sets it (push and events log).
extern void (*g_wScheduleV2Item_OnEvent)(wScheduleV2Item* item, int event);

void wScheduleV2Item_Work(wScheduleV2Item* item, int64_t nowS, uint64_t nowMs);
void wScheduleV2Item_Process(wScheduleV2Item* item, int64_t t, wScheduleV2ItemProcess* result, int listMode);
// 0, -1 a date does not parse, -2 no usable repeat data
int wScheduleV2Item_GetEvents(wScheduleV2Item* item, const char* startText, const char* endText, int pageSize, int page,
                              wString* text, int includeExcluded);
void wScheduleV2Item_SetEvent(wScheduleV2Item* item, int event);
bool wScheduleV2Item_ProcessExcludeRange(const wScheduleV2Item* item, const DateTime* day,
                                         wScheduleV2Item_Window** range);
bool wScheduleV2Item_GetNextExcludeRange(const wScheduleV2Item* item, int64_t time, wScheduleV2Item_Window** range);
bool wScheduleV2Item_GetLastExcludeRange(const wScheduleV2Item* item, int64_t time, wScheduleV2Item_Window** range);
int wScheduleV2Item_ProcessExcludeEvent(const wScheduleV2Item* item, int64_t time,
                                        LinkedListNode** entry);  // 0 found, 1
bool wScheduleV2Item_GetFirstMovedEvent(const wScheduleV2Item* item, int64_t time, wScheduleV2Item_Event** entry);
bool wScheduleV2Item_ProcessWeekDay(const wScheduleV2Item* item, const DateTime* day);
bool wScheduleV2Item_ProcessWeekRange(const wScheduleV2Item* item, const DateTime* day);
bool wScheduleV2Item_ProcessWeekDayTime(const wScheduleV2Item* item, const DateTime* cursor,
                                        wScheduleV2Item_Window* window);
