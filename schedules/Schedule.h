#pragma once
// The simple schedule: timed actions, each a start date and time of day,
// optionally repeating on chosen weekdays, that hand an empty value to a
// virtual point (a pulse) when an occurrence passes. The schedule owns its
// items and its task "Schedule", which runs once each wall-clock second.
#include <cstdint>
#include <jansson.h>

#include "Libs/DateTimeMS.h"
#include "Libs/LinkedList.h"

struct StateMachineTask;

// ScheduleItem::state, and what ScheduleItem_GetNext returns besides it.
enum ScheduleItem_State : int32_t {
    ScheduleItem_State_NoneFound = 0,
    ScheduleItem_State_Recalculate = 1,
    ScheduleItem_State_SingleAhead = 2,
    ScheduleItem_State_WeeklyAhead = 3,
    ScheduleItem_State_Triggered = 4,     // returned only: the action was triggered now
    ScheduleItem_State_Disabled = 5,      // returned only
    ScheduleItem_State_SinglePassed = 6,  // final
};

struct ScheduleItem {
    char startDate[11];  // "YYYY-MM-DD"
    char startTime[6];   // "hh:mm"
    char action[65];     // point address
    uint8_t repeat[7];   // Monday first
    uint8_t enabled;
    int32_t state;    // ScheduleItem_State
    DateTimeMS next;  // the occurrence computed last
};

struct Schedule {
    LinkedList items;  // ScheduleItem, owned
    StateMachineTask* task;
};

int Schedule_Initialize(Schedule* schedule, const char* name);  // 0
int Schedule_InitializePtr(const char* name, Schedule** out);   // 0, -1 no memory, -2
int Schedule_SetData(Schedule* schedule, const json_t* array);  // 0
void Schedule_Work(StateMachineTask* task, uint64_t now);
int Schedule_GetNext(Schedule* schedule, uint64_t unused, DateTimeMS* out);  // 0
void Schedule_Clear(Schedule* schedule);
void Schedule_Dispose(Schedule* schedule);
void Schedule_DisposePtr(Schedule** schedule);

int ScheduleItem_Initialize(ScheduleItem* item);                   // 0
int ScheduleItem_InitializePtr(ScheduleItem** out);                // 0, -1 no memory
int ScheduleItem_SetData(ScheduleItem* item, const json_t* json);  // 0, -1..-7 the field refused
json_t* ScheduleItem_GetData(const ScheduleItem* item);            // the caller owns it; NULL no memory
// A ScheduleItem_State: the item's, or Triggered or Disabled; now in wall-clock ms
int ScheduleItem_GetNext(ScheduleItem* item, uint64_t now, DateTimeMS* out);
void ScheduleItem_Dispose(ScheduleItem* item);
void ScheduleItem_DisposePtr(ScheduleItem** item);
