#include "core/StateMachineWorker.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <sys/epoll.h>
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

// The watched descriptors: one edge-triggered epoll set, and a record per
// descriptor number of what is watched and what the kernel has reported
// since the owner last drained it. Edge-triggered, so a descriptor whose
// owner does not act on it (a full server, a peer that has gone) wakes the
// loop once, not on every cycle.
namespace {

// A record the loop has not refreshed within 100 ms of monotonic time (as the
// program last read it), or after this many answers, is no longer trusted:
// someone is calling its owners outside the loop, and they must try.
constexpr uint64_t READY_STALE_MS = 100;
constexpr uint32_t READY_STALE_ANSWERS = 65536;

struct Watched {
    uint8_t events;       // StateMachineWorker_READ | _WRITE; 0 not watched
    uint8_t ready;        // reported and not drained since; HANGUP for good
    uint8_t unwatchable;  // the kernel cannot watch it: always ready
};

constexpr int READY_DESCRIPTORS = 4096;  // descriptors past this are never watched: always ready

struct Readiness {
    int epoll = -1;
    Watched table[READY_DESCRIPTORS];  // indexed by descriptor
    int count = 0;                     // descriptors watched
    bool checked = false;              // the loop has asked the kernel since the first watch
    uint64_t checked_ms = 0;           // monotonic ms of the last check
    uint32_t answers = 0;              // Ready calls since
    bool no_pwait2 = false;            // the kernel has no epoll_pwait2: milliseconds then
};
Readiness s_Ready;

void Readiness_Reset()
{
    if (s_Ready.epoll >= 0)
        close(s_Ready.epoll);
    s_Ready = Readiness{};
}

uint32_t EpollEvents(uint32_t events)
{
    return EPOLLET | (events & StateMachineWorker_READ ? EPOLLIN | EPOLLRDHUP : 0u) |
           (events & StateMachineWorker_WRITE ? EPOLLOUT : 0u);
}

// Takes what the kernel reports, waiting at most timeout_us: true when something was.
bool Readiness_Check(uint32_t timeout_us)
{
    Readiness& r = s_Ready;
    epoll_event events[64];
    bool any = false;
    for (;;) {
        int n;
        if (!r.no_pwait2) {
            timespec ts = {time_t(timeout_us / 1000000), long(timeout_us % 1000000) * 1000};
            n = epoll_pwait2(r.epoll, events, 64, &ts, nullptr);
            if (n < 0 && errno == ENOSYS) {
                r.no_pwait2 = true;
                continue;
            }
        } else {
            n = epoll_wait(r.epoll, events, 64, int((timeout_us + 500) / 1000));
        }
        if (n <= 0)
            break;  // nothing, or a signal cut the wait short
        any = true;
        for (int i = 0; i < n; i++) {
            int fd = events[i].data.fd;
            if (fd < 0 || fd >= READY_DESCRIPTORS || !r.table[fd].events)
                continue;
            uint32_t e = events[i].events, ready = 0;
            if (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                ready |= StateMachineWorker_READ;
            if (e & (EPOLLOUT | EPOLLHUP | EPOLLERR))
                ready |= StateMachineWorker_WRITE;
            ready &= r.table[fd].events;
            if ((e & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && (r.table[fd].events & StateMachineWorker_READ))
                ready |= StateMachineWorker_HANGUP;
            r.table[fd].ready |= uint8_t(ready);
        }
        if (n < 64)
            break;
        timeout_us = 0;  // more may wait: take them without sleeping
    }
    r.checked_ms = SystemMonotonicMS(nullptr);
    r.checked = true;
    r.answers = 0;
    return any;
}

}  // namespace

int StateMachineWorker_Watch(int fd, uint32_t events)
{
    events &= StateMachineWorker_READ | StateMachineWorker_WRITE;
    if (fd < 0 || !events)
        return -1;
    if (fd >= READY_DESCRIPTORS)
        return -2;
    if (s_Ready.epoll < 0 && (s_Ready.epoll = epoll_create1(EPOLL_CLOEXEC)) < 0)
        return -1;
    Watched& w = s_Ready.table[fd];
    uint8_t hangup = w.events ? w.ready & StateMachineWorker_HANGUP : 0;
    epoll_event ev{};
    ev.events = EpollEvents(events);
    ev.data.fd = fd;
    // A number closed without Unwatch has left the kernel's set already: add it again.
    int rc = epoll_ctl(s_Ready.epoll, w.events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    if (rc != 0 && (errno == ENOENT || errno == EEXIST))
        rc = epoll_ctl(s_Ready.epoll, errno == ENOENT ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
    if (!w.events)
        s_Ready.count++;
    w.events = uint8_t(events);
    w.ready = uint8_t(events) | hangup;  // the owner tries once; the kernel tells of anything after that
    w.unwatchable = rc != 0;
    return rc == 0 ? 0 : -2;
}

void StateMachineWorker_Unwatch(int fd)
{
    if (fd < 0 || fd >= READY_DESCRIPTORS || !s_Ready.table[fd].events)
        return;
    if (!s_Ready.table[fd].unwatchable)
        epoll_ctl(s_Ready.epoll, EPOLL_CTL_DEL, fd, nullptr);
    s_Ready.table[fd] = Watched{};
    s_Ready.count--;
}

uint32_t StateMachineWorker_Ready(int fd)
{
    constexpr uint32_t all = StateMachineWorker_READ | StateMachineWorker_WRITE;
    if (fd < 0 || fd >= READY_DESCRIPTORS || !s_Ready.table[fd].events)
        return all;
    const Watched& w = s_Ready.table[fd];
    if (w.unwatchable || !s_Ready.checked || g_SystemMonotonicMS_LastTime - s_Ready.checked_ms > READY_STALE_MS ||
        ++s_Ready.answers > READY_STALE_ANSWERS)
        return all;
    return w.ready | (all & ~uint32_t(w.events));
}

void StateMachineWorker_Drained(int fd, uint32_t events)
{
    if (fd >= 0 && fd < READY_DESCRIPTORS)
        s_Ready.table[fd].ready &= uint8_t(~events);
}

int StateMachineWorker_WatchedCount() { return s_Ready.count; }

bool StateMachineWorker_Poll(uint32_t wait_us) { return s_Ready.count && Readiness_Check(wait_us); }

void StateMachineWorker_Initialize()
{
    StateMachineWorker& w = g_StateMachineWorker;
    w = StateMachineWorker{};
    Readiness_Reset();
    LinkedList_Initialize(&w.tasks);
    LinkedList_Initialize(&w.priority_tasks);
    w.next_stats_second = (uint32_t)SystemMonotonic() + 1;
    wString_Initialize(&w.stats_text, 1024);
}

static StateMachineTask* NewTask(LinkedList* list, void* context, StateMachineTask_Function function, const char* name,
                                 const char* subname)
{
    auto* task = (StateMachineTask*)WAllocator_Calloc(sizeof(StateMachineTask));
    if (!task)
        return nullptr;
    task->context = task->owner = context;
    task->function = function;
    if (wString_Initialize(&task->name, 32) != 0 || wString_Set(&task->name, name) != 0 ||
        (subname && *subname && wString_sprintf(&task->name, "/%s", subname) != 0) ||
        LinkedList_AddLast(list, task) != 0) {
        wString_Dispose(&task->name);
        WAllocator_Free(task);
        return nullptr;
    }
    task->id = g_StateMachineWorker.next_id++;
    return task;
}

StateMachineTask* StateMachineWorker_CreateTask(void* context, StateMachineTask_Function function, const char* name,
                                                const char* subname)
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

// Sleeps owed microseconds, then up to us more, or less when a watched
// descriptor reports; the watched descriptors are asked once even when there
// is no time to sleep. True when one of them ended the sleep.
static bool Wait(uint32_t owed, uint32_t us)
{
    if (s_Ready.count == 0 || s_Sleep != SleepUS) {  // nothing to wait for, or a test's clock
        if (owed + us)
            s_Sleep(owed + us);
        if (s_Ready.count)
            Readiness_Check(0);
        return false;
    }
    if (owed)
        SleepUS(owed);  // what arrives meanwhile ends the wait below at once
    return Readiness_Check(us);
}

// Paces the loop by a deadline per cycle: a full cycle through the ordinary
// tasks is due every 1/target s. The loop sleeps once, at the end of a cycle,
// and only while it is ahead of the deadline; it follows a change in the
// number of tasks at once and drops a debt of more than one cycle instead of
// racing to catch up. One sleep per cycle rather than per pass keeps an idle
// controller's processor use low. A ready descriptor ends the sleep, so the
// loop answers at once; the cycle that took is made up by sleeping through
// what it was early the next time, so however busy the descriptors the loop
// keeps its rate of full cycles (a component that serves many peers asks
// again itself, StateMachineWorker_Poll).
static void Pace(StateMachineWorker& w)
{
    if (w.target_rate <= 0) {
        Wait(0, 0);
        return;
    }
    uint64_t cycle_us = 1000000u / (uint32_t)w.target_rate;
    uint64_t now_us = SystemMonotonicUS();
    if (w.pace_deadline_us == 0)
        w.pace_deadline_us = now_us;
    w.pace_deadline_us += cycle_us;
    if (w.pace_deadline_us + cycle_us < now_us) {
        w.pace_deadline_us = now_us;
        w.sleep = 0;
        Wait(0, 0);
        return;
    }
    uint64_t lead = w.pace_deadline_us > now_us ? w.pace_deadline_us - now_us : 0;
    if (lead <= (uint64_t)(w.step > 0 ? w.step : 0)) {
        w.sleep = 0;
        Wait(0, 0);
        return;
    }
    lead = lead < 2 * cycle_us ? lead : 2 * cycle_us;  // at most one early cycle to make up
    uint32_t owed = uint32_t(lead > cycle_us ? lead - cycle_us : 0);
    w.sleep = uint32_t(lead);
    Wait(owed, uint32_t(lead) - owed);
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
        task->load_now =
            task->ticks > 0 && w.total_ticks > 0 ? (float)task->ticks / (float)w.total_ticks * 100.0f : 0.0f;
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
        wString_sprintf(t, "T%03u:\t%05.2f%%\t%05.2f%%\t\t%05.2f%%\t\t%s\r\n", task->id, task->load_now, task->load_avg,
                        task->load_max, task->name.length ? task->name.text : "NoName");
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
    if (!w.cursor) {
        if (s_Ready.count)
            Readiness_Check(0);  // no cycle to end: the descriptors are asked on every pass
        return now;
    }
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
        if (cycle_end && s_Ready.count)
            Readiness_Check(0);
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
    Readiness_Reset();
}
