#pragma once
// One-shot timer: its own scheduler task "wTimeout" calls the function with
// the user pointer once the monotonic millisecond clock reaches the deadline,
// then deletes itself and frees the timer. The timer belongs to itself; a
// holder that goes away first cancels it.
#include <cstdint>

struct StateMachineTask;
using wTimeout_Function = void (*)(void* user);

struct wTimeout {
    StateMachineTask* task;  // "wTimeout"
    void* user;
    wTimeout_Function function;
    uint64_t deadline;  // monotonic ms
};

wTimeout* wTimeout_Set(wTimeout_Function function, uint64_t milliseconds, void* user);  // NULL no memory or task
void wTimeout_Cancel(wTimeout* timer);  // before it fired: it never calls and is freed; NULL allowed
void wTimeout_TaskWork(StateMachineTask* task, uint64_t now_ms);
