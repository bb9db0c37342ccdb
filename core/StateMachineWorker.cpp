#include "core/StateMachineWorker.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <unistd.h>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"

StateMachineWorker g_StateMachineWorker;

static void SleepUS(uint32_t us) { usleep(us); }
static int64_t ProcessTicks()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}
static void (*s_Sleep)(uint32_t) = SleepUS;
static int64_t (*s_Ticks)() = ProcessTicks;

void StateMachineWorker_SetSleepFunction(void (*sleep_us)(uint32_t)) { s_Sleep = sleep_us ? sleep_us : SleepUS; }
void StateMachineWorker_SetTickFunction(int64_t (*ticks)()) { s_Ticks = ticks ? ticks : ProcessTicks; }

void StateMachineWorker_Initialize()
{
    StateMachineWorker& w = g_StateMachineWorker;
    w = StateMachineWorker{};
    LinkedList_Initialize(&w.tasks);
    LinkedList_Initialize(&w.priority_tasks);
    w.next_stats_second = (uint32_t)SystemMonotonic() + 1;
    wString_Initialize(&w.stats_text, 1024);
}

static StateMachineTask* NewTask(LinkedList* list, void* context, StateMachineTask_Function function, const char* name, const char* subname)
{
    auto* task = (StateMachineTask*)WAllocator_Calloc(sizeof(StateMachineTask));
    if (!task)
        return nullptr;
    task->context = task->owner = context;
    task->function = function;
    if (wString_Initialize(&task->name, 32) != 0 || wString_Set(&task->name, name) != 0 ||
        (subname && *subname && wString_sprintf(&task->name, "/%s", subname) != 0) || LinkedList_AddLast(list, task) != 0) {
        wString_Dispose(&task->name);
        WAllocator_Free(task);
        return nullptr;
    }
    task->id = g_StateMachineWorker.next_id++;
    return task;
}

StateMachineTask* StateMachineWorker_CreateTask(void* context, StateMachineTask_Function function, const char* name, const char* subname)
{
    return NewTask(&g_StateMachineWorker.tasks, context, function, name, subname);
}

StateMachineTask* StateMachineWorker_CreatePrio(void* context, StateMachineTask_Function function)
{
    return NewTask(&g_StateMachineWorker.priority_tasks, context, function, "", nullptr);
}

void StateMachineWorker_SuspendTask(StateMachineTask* task, uint64_t ms)
{
    uint64_t until = ms > 0 ? SystemMonotonicMS(nullptr) + ms : UINT64_MAX;
    if (task->suspended_until != until)
        task->suspended_until = until;
}

void StateMachineWorker_SuspendTaskUntil(StateMachineTask* task, uint64_t wall_ms)
{
    task->wake_at = wall_ms;
    task->suspended_until = UINT64_MAX;
}

void StateMachineWorker_ResumeTask(StateMachineTask* task)
{
    if (task->suspended_until != 0 || task->wake_at != 0)
        task->suspended_until = task->wake_at = 0;
}

void StateMachineWorker_DeleteTask(StateMachineTask* task) { task->remove = 1; }
void StateMachineWorker_Abort(StateMachineTask* task) { task->remove = 1; }

void StateMachineWorker_SetThrottle(uint8_t on, int32_t target, int32_t tolerance, int32_t step_us, uint64_t window_ms)
{
    StateMachineWorker& w = g_StateMachineWorker;
    w.throttle_on = on;
    w.target_rate = on ? target : 0;
    w.tolerance = on ? tolerance : 0;
    w.step = on ? step_us : 0;
    w.window = on ? window_ms : 0;
    w.sleep = on ? 100 : 0;
    w.pace_deadline_us = 0;
}

void StateMachineWorker_EnableStats()
{
    if (system("clear") < 0) {}
    wrintf("StateMachineWorker stats enabled!\r\n");
    g_StateMachineWorker.stats_on = g_StateMachineWorker.stats_shown = 1;
}

void StateMachineWorker_DisableStats()
{
    g_StateMachineWorker.stats_on = g_StateMachineWorker.stats_shown = 0;
    if (system("clear") < 0) {}
    wrintf("StateMachineWorker stats disabled!\r\n");
}

void StateMachineWorker_ToggleStats()
{
    if (g_StateMachineWorker.stats_on)
        StateMachineWorker_DisableStats();
    else
        StateMachineWorker_EnableStats();
}

static void FreeTask(LinkedList* list, StateMachineTask* task)
{
    LinkedList_Remove(list, task);
    wString_Dispose(&task->name);
    WAllocator_Free(task);
}

// Paces the loop by a deadline per cycle: a full cycle through the ordinary
// tasks is due every 1/target s. The loop sleeps once, at the end of a cycle,
// and only while it is ahead of the deadline (never longer than one cycle);
// it follows a change in the number of tasks at once and drops a debt of
// more than one cycle instead of racing to catch up. One sleep per cycle
// rather than per pass keeps an idle controller's processor use low.
static void Pace(StateMachineWorker& w)
{
    if (w.target_rate <= 0)
        return;
    uint64_t cycle_us = 1000000u / (uint32_t)w.target_rate;
    uint64_t now_us = SystemMonotonicUS();
    if (w.pace_deadline_us == 0)
        w.pace_deadline_us = now_us;
    w.pace_deadline_us += cycle_us;
    if (w.pace_deadline_us + cycle_us < now_us) {
        w.pace_deadline_us = now_us;
        w.sleep = 0;
        return;
    }
    uint64_t lead = w.pace_deadline_us > now_us ? w.pace_deadline_us - now_us : 0;
    w.sleep = lead > (uint64_t)(w.step > 0 ? w.step : 0) ? (uint32_t)(lead < cycle_us ? lead : cycle_us) : 0;
    if (w.sleep)
        s_Sleep(w.sleep);
}

static void CloseStatsSecond(StateMachineWorker& w)
{
    w.cycles_per_second = (uint32_t)(float)w.cycles_this_second;
    w.passes_per_second = (uint32_t)(float)w.passes_this_second;
    w.cycles_this_second = w.passes_this_second = 0;
    w.passes_sum += w.passes_per_second;
    w.seconds_counted++;
    if (w.seconds_counted > 10) {
        w.passes_average = w.passes_sum && w.seconds_counted ? w.passes_sum / w.seconds_counted : 0;
        w.passes_sum = w.seconds_counted = 0;
        if (w.passes_average == 0)
            w.passes_average = 1;
    }

    wString* t = &w.stats_text;
    wString_Clear(t);
    wString_sprintf(t, "Main: %u/s                   \r\n", w.passes_per_second);
    if (w.passes_average)
        wString_sprintf(t, "Avg: %u/s                   \r\n", w.passes_average);
    else
        wString_Put(t, "Avg: ?/s                   \r\n");
    if (w.throttle_on)
        wString_sprintf(t, "Throttling: %i (%2.3fms)\r\n", w.target_rate, w.sleep / 1000.0);
    else
        wString_Put(t, "Throttling: OFF\r\n");
    wString_sprintf(t, "---------------- Tasks (%u/s) ----------------\r\n", w.cycles_per_second);
    wString_Put(t, "ID\tACT\tAVG (60s)\tMAX (60s)\tNAME\r\n");

    float sum_now = 0, sum_avg = 0, sum_max = 0;
    for (LinkedListNode* node = w.tasks.head; node; node = node->next) {
        auto* task = (StateMachineTask*)node->item;
        task->load_now = task->ticks > 0 && w.total_ticks > 0 ? (float)task->ticks / (float)w.total_ticks * 100.0f : 0.0f;
        if (task->load_now > task->running_max)
            task->running_max = task->load_now;
        if (task->load_now > task->load_max)
            task->load_max = task->load_now;
        sum_now += task->load_now;
        sum_avg += task->load_avg;
        sum_max += task->load_max;
        task->load_sum += task->load_now;
        if (++task->samples > 59) {
            task->load_avg = task->load_sum / (float)task->samples;
            task->load_sum = 0;
            task->samples = 0;
            task->load_max = task->running_max;
            task->running_max = task->load_now;
        }
        wString_sprintf(t, "T%03u:\t%05.2f%%\t%05.2f%%\t\t%05.2f%%\t\t%s\r\n", task->id, task->load_now, task->load_avg, task->load_max,
                        task->name.length ? task->name.text : "NoName");
        task->ticks = 0;
    }
    wString_sprintf(t, "     \t%05.2f%%\t%05.2f%%\t\t%05.2f%%\r\n", sum_now, sum_avg, sum_max);
    wString_Put(t, "----------------------------------------------\r\n");
    if (system("clear") < 0) {}
    wrintf_block("%s\r\n", t->text);  // the table keeps its tabs and lines
    w.total_ticks = 0;
    w.next_stats_second = (uint32_t)SystemMonotonic() + 1;
}

uint64_t StateMachineWorker_Work(const uint64_t* now_in)
{
    StateMachineWorker& w = g_StateMachineWorker;
    if (w.disposed)
        return 0;
    uint64_t now = now_in ? *now_in : SystemMonotonicMS(nullptr);
    uint64_t wall = SystemTimeMS(nullptr);

    for (LinkedListNode *node = w.priority_tasks.head, *next; node; node = next) {
        next = node->next;
        auto* task = (StateMachineTask*)node->item;
        if (task->remove)
            FreeTask(&w.priority_tasks, task);
        else
            task->function(task, now);
    }

    if (!w.cursor)
        w.cursor = w.tasks.head;
    if (!w.cursor)
        return now;
    auto* task = (StateMachineTask*)w.cursor->item;
    w.cursor = w.cursor->next;

    if (task->remove) {
        FreeTask(&w.tasks, task);
    } else {
        if (task->suspended_until && (now >= task->suspended_until || (task->wake_at && task->wake_at < wall)))
            task->suspended_until = task->wake_at = 0;
        if (!task->suspended_until) {
            if (w.stats_on) {
                int64_t before = s_Ticks();
                task->function(task, now);
                int64_t used = s_Ticks() - before;
                if (used > 0) {  // a clock that went backwards charges nothing
                    task->ticks += used;
                    w.total_ticks += used;
                }
            } else {
                task->function(task, now);
            }
        }
    }

    bool cycle_end = w.cursor == nullptr;
    if (w.throttle_on) {
        if (cycle_end)
            Pace(w);
    } else {
        s_Sleep(0);
    }

    if (w.stats_on) {
        w.passes_this_second++;
        if (cycle_end) {
            w.cycles_this_second++;
            if (SystemMonotonic() >= w.next_stats_second)
                CloseStatsSecond(w);
        }
    }
    return now;
}

void StateMachineWorker_Dispose()
{
    StateMachineWorker& w = g_StateMachineWorker;
    wString_Dispose(&w.stats_text);
    for (LinkedList* list : {&w.tasks, &w.priority_tasks}) {
        while (auto* task = (StateMachineTask*)LinkedList_RemoveFirst(list)) {
            wString_Dispose(&task->name);
            WAllocator_Free(task);
        }
        LinkedList_Dispose(list);
    }
    w.cursor = nullptr;
    w.disposed = 1;
}
