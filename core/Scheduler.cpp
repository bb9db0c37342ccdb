#include "core/Scheduler.h"

#include <algorithm>
#include <iterator>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"

Scheduler* g_Scheduler = nullptr;

int Scheduler_Initialize()
{
    if (g_Scheduler)
        return 1;
    auto* s = (Scheduler*)WAllocator_Calloc(sizeof(Scheduler));
    if (!s)
        return -1;
    s->task = StateMachineWorker_CreateTask(s, Scheduler_Work, "Scheduler", nullptr);
    if (!s->task) {
        WAllocator_Free(s);
        return -2;
    }
    LinkedList_Initialize(&s->entries);
    g_Scheduler = s;
    return 0;
}

uint64_t Scheduler_Align(uint64_t t, uint64_t period)
{
    static constexpr uint64_t units[] = {1000ull,      60000ull,      3600000ull,    86400000ull,
                                         604800000ull, 2592000000ull, 31536000000ull};
    const uint64_t* unit = std::find_if(std::begin(units), std::end(units), [&](uint64_t u) { return period <= u; });
    if (unit == std::end(units) || period == 0)
        return 0;
    uint64_t r = t % *unit;
    return t - r + std::min((r / period + 1) * period, *unit);
}

// The task sleeps until the earliest entry on each clock; with none, until
// an entry comes. A wall-clock entry due at W wakes it once the wall clock is
// past W - 1, as the pass fires it at W.
static void SleepUntilDue(StateMachineTask* task, uint64_t now, uint64_t wall)
{
    uint64_t mono = UINT64_MAX, onWall = UINT64_MAX;
    for (LinkedListNode* n = g_Scheduler->entries.head; n; n = n->next) {
        const auto* e = (const Scheduler_Entry*)n->item;
        uint64_t& due = (e->flags & SCHEDULER_FLAG_WALLCLOCK) ? onWall : mono;
        due = std::min(due, e->next_due);
    }
    const uint64_t at = std::max(now, SystemMonotonicMS(nullptr));
    if (mono <= at || onWall <= wall)
        return;  // due at the next pass
    if (onWall != UINT64_MAX)
        StateMachineWorker_SuspendTaskUntil(task, onWall - 1);
    if (mono != UINT64_MAX)
        StateMachineWorker_SuspendTask(task, mono - at);
    else if (onWall == UINT64_MAX)
        StateMachineWorker_SuspendTask(task, 0);
}

// An entry came or may change: the task looks at the next pass.
static void Wake()
{
    if (g_Scheduler && g_Scheduler->task)
        StateMachineWorker_ResumeTask(g_Scheduler->task);
}

Scheduler_Entry* Scheduler_New(void* user, Scheduler_Callback callback, uint64_t period_ms, uint8_t flags)
{
    if (!g_Scheduler || ((flags & SCHEDULER_FLAG_ALIGNED) && period_ms == 0))
        return nullptr;  // an aligned entry without a period would have no next time
    auto* e = (Scheduler_Entry*)WAllocator_Alloc(sizeof(Scheduler_Entry));
    if (!e)
        return nullptr;
    uint64_t now = (flags & SCHEDULER_FLAG_WALLCLOCK) ? SystemTimeMS(nullptr) : SystemMonotonicMS(nullptr);
    *e = {user, callback, period_ms,
          (flags & SCHEDULER_FLAG_ALIGNED) ? Scheduler_Align(now, period_ms) : now + period_ms, flags};
    if (LinkedList_AddLast(&g_Scheduler->entries, e) != 0) {
        WAllocator_Free(e);
        return nullptr;
    }
    Wake();
    return e;
}

Scheduler_Entry* Scheduler_Get(void* user)
{
    if (!g_Scheduler)
        return nullptr;
    for (LinkedListNode* n = g_Scheduler->entries.head; n; n = n->next)
        if (((Scheduler_Entry*)n->item)->user == user) {
            Wake();  // the caller may move its entry
            return (Scheduler_Entry*)n->item;
        }
    return nullptr;
}

int Scheduler_Remove(void* user)
{
    Scheduler_Entry* e = Scheduler_Get(user);
    if (!e)
        return 1;
    LinkedList_Remove(&g_Scheduler->entries, e);
    WAllocator_Free(e);
    return 0;
}

void Scheduler_Work(StateMachineTask* task, uint64_t now)
{
    if (!g_Scheduler || task->owner != g_Scheduler) {
        wrintf("Scheduler_Work: Invalid StateMachineTask context!\r\n");
        return;
    }
    uint64_t wall = SystemTimeMS(nullptr);
    for (LinkedListNode *n = g_Scheduler->entries.head, *next; n; n = next) {
        next = n->next;
        auto* e = (Scheduler_Entry*)n->item;
        bool on_wall = e->flags & SCHEDULER_FLAG_WALLCLOCK;
        uint64_t t = on_wall ? wall : now;
        if (e->next_due == 0 || t < e->next_due)
            continue;
        if (!(e->flags & SCHEDULER_FLAG_REPEAT))
            e->next_due = 0;
        else if (e->flags & SCHEDULER_FLAG_ALIGNED)
            e->next_due = Scheduler_Align(t, e->period);
        else if (on_wall && e->next_due + e->period <= t)
            e->next_due = t + e->period;  // the wall clock jumped ahead: fire once, not once per missed period
        else
            e->next_due += e->period;
        e->callback(e->user, now, wall, e->next_due);
        if (e->next_due == 0) {
            LinkedList_Remove(&g_Scheduler->entries, e);
            WAllocator_Free(e);
            break;
        }
    }
    SleepUntilDue(task, now, wall);
}

void Scheduler_Dispose()
{
    if (!g_Scheduler)
        return;
    StateMachineWorker_DeleteTask(g_Scheduler->task);
    while (void* e = LinkedList_RemoveFirst(&g_Scheduler->entries))
        WAllocator_Free(e);
    LinkedList_Dispose(&g_Scheduler->entries);
    WAllocator_Free(g_Scheduler);
    g_Scheduler = nullptr;
}
