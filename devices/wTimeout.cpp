/*
 * Polls a deadline from a scheduler task whose context is the timer; both firing and cancelling
 * delete the task before freeing that context.
 */
#include "devices/wTimeout.h"

#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"

wTimeout* wTimeout_Set(wTimeout_Function function, uint64_t milliseconds, void* user)
{
    auto* timer = (wTimeout*)WAllocator_Calloc(sizeof(wTimeout));
    if (!timer)
        return nullptr;
    timer->user = user;
    timer->function = function;
    // Set before the task that compares it exists. At clock 1000 with 250 milliseconds, a run at
    // 1249 returns and one at 1250 fires.
    timer->deadline = SystemMonotonicMS(nullptr) + milliseconds;
    timer->task = StateMachineWorker_CreateTask(timer, wTimeout_TaskWork, "wTimeout", "");
    if (!timer->task) {
        WAllocator_Free(timer);
        return nullptr;
    }
    return timer;
}

void wTimeout_Cancel(wTimeout* timer)
{
    if (!timer)
        return;
    StateMachineWorker_DeleteTask(timer->task);
    WAllocator_Free(timer);
}

void wTimeout_TaskWork(StateMachineTask* task, uint64_t now_ms)
{
    auto* timer = (wTimeout*)task->context;
    if (now_ms < timer->deadline)
        return;
    StateMachineWorker_DeleteTask(task);
    // Copied out because the timer is freed before the call.
    wTimeout_Function function = timer->function;
    void* user = timer->user;
    WAllocator_Free(timer);  // first: the function may set a new timer
    if (function)
        function(user);
}
