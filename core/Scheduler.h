#pragma once
// Periodic callbacks: once after a delay or repeatedly, on the monotonic or
// the wall clock, optionally aligned to calendar units (full minute, hour...).
// Runs as the ordinary task "Scheduler".
#include <cstdint>

#include "Libs/LinkedList.h"
#include "core/StateMachineWorker.h"

constexpr uint8_t SCHEDULER_FLAG_WALLCLOCK = 1;
constexpr uint8_t SCHEDULER_FLAG_REPEAT = 2;
constexpr uint8_t SCHEDULER_FLAG_ALIGNED = 4;

using Scheduler_Callback = void (*)(void* user, uint64_t now_ms, uint64_t wall_ms, uint64_t next_due);

struct Scheduler_Entry {
    void* user;
    Scheduler_Callback callback;
    uint64_t period;    // ms
    uint64_t next_due;  // ms on the entry's clock; 0 ends the entry
    uint8_t flags;
};

struct Scheduler {
    StateMachineTask* task;
    LinkedList entries;
};

extern Scheduler* g_Scheduler;

int Scheduler_Initialize();  // 0, 1 exists, -1 no memory, -2 no task
// NULL when memory is short or an aligned entry has no period.
Scheduler_Entry* Scheduler_New(void* user, Scheduler_Callback callback, uint64_t period_ms, uint8_t flags);
Scheduler_Entry* Scheduler_Get(void* user);
int Scheduler_Remove(void* user);                          // 0, 1 none
uint64_t Scheduler_Align(uint64_t time, uint64_t period);  // 0 for a period above 365 days
void Scheduler_Work(StateMachineTask* task, uint64_t now_ms);
void Scheduler_Dispose();
