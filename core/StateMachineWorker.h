#pragma once
// The single-threaded run loop of the program. Components register tasks that
// are called again and again with the monotonic time and do one short,
// non-blocking step each. One pass runs every priority task, then one
// ordinary task in round-robin order, then paces the loop so that it makes
// about the target number of full cycles through the ordinary tasks a second.
// The pacing sleep is also a wait on the descriptors components register, so
// that a listener, a terminal or a serial port with nothing to say costs no
// system call per pass, and a descriptor that becomes ready ends the sleep.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"

struct StateMachineTask;
using StateMachineTask_Function = void (*)(StateMachineTask* task, uint64_t now_ms);

struct StateMachineTask {
    void* context;   // first, so a task function reads its context through the handle
    void* owner;     // a copy of the context, for owners that recognise their tasks
    uint8_t remove;  // freed when the scheduler next reaches the task
    StateMachineTask_Function function;
    uint64_t suspended_until;  // monotonic ms; 0 runnable, UINT64_MAX indefinitely
    uint64_t wake_at;          // wall-clock ms; 0 none
    int64_t ticks;             // processor time (ns) since the last statistics second
    wString name;
    uint32_t id;
    float load_now;
    float load_max;
    float running_max;
    float load_avg;
    float load_sum;
    uint32_t samples;
};

struct StateMachineWorker {
    LinkedList tasks;
    LinkedList priority_tasks;
    LinkedListNode* cursor;  // next ordinary task; NULL at the start of a cycle
    uint8_t stats_on;
    uint8_t stats_shown;
    uint32_t passes_this_second, cycles_this_second;
    uint32_t cycles_per_second, passes_per_second;
    uint32_t seconds_counted, passes_sum, passes_average;
    int64_t total_ticks;
    uint32_t next_stats_second;
    wString stats_text;
    uint8_t disposed;
    uint32_t next_id;
    uint8_t throttle_on;
    int32_t target_rate;        // full cycles per second
    uint64_t window;            // the caller's measuring window and tolerance, kept as given:
    int32_t tolerance;          // the deadline pacing needs neither
    int32_t step;               // µs: a lead no longer than this is not slept
    uint32_t sleep;             // µs slept at the end of the last cycle
    uint64_t pace_deadline_us;  // monotonic µs by which the next pass is due
};

extern StateMachineWorker g_StateMachineWorker;

void StateMachineWorker_Initialize();
StateMachineTask* StateMachineWorker_CreateTask(void* context, StateMachineTask_Function function, const char* name,
                                                const char* subname);
StateMachineTask* StateMachineWorker_CreatePrio(void* context, StateMachineTask_Function function);
void StateMachineWorker_SuspendTask(StateMachineTask* task, uint64_t ms);  // 0: until resumed
void StateMachineWorker_SuspendTaskUntil(StateMachineTask* task, uint64_t wall_ms);
void StateMachineWorker_ResumeTask(StateMachineTask* task);
void StateMachineWorker_DeleteTask(StateMachineTask* task);
void StateMachineWorker_Abort(StateMachineTask* task);
void StateMachineWorker_SetThrottle(uint8_t on, int32_t target, int32_t tolerance, int32_t step_us, uint64_t window_ms);
void StateMachineWorker_EnableStats();
void StateMachineWorker_DisableStats();
void StateMachineWorker_ToggleStats();
uint64_t StateMachineWorker_Work(const uint64_t* now);  // the pass's time, 0 once disposed
void StateMachineWorker_Dispose();

// Readiness of descriptors. A component watches a descriptor for the events
// it wants; the loop asks the kernel once per cycle, inside its pacing sleep
// (an event ends the sleep early; the rate of cycles stays), and keeps what it heard. Before a read,
// write or accept the component asks Ready; when the call then finds nothing
// (it would block, or the end of a stream) it hands the event back with
// Drained and is told nothing more until the kernel reports something new.
// A descriptor that is not watched, or that the kernel cannot watch, or a
// record the loop has not refreshed for a while, reads as ready: then the
// component simply tries, as it would without this. Unwatch before closing.
enum : uint32_t {
    StateMachineWorker_READ = 1,   // readable, the peer's end of stream or an error
    StateMachineWorker_WRITE = 2,  // writable, or an error
    // Read back only, with READ watched: the peer has closed its end or the
    // connection has failed. It stays until the descriptor is unwatched.
    StateMachineWorker_HANGUP = 4,
};
// 0; -1 bad descriptor or events, or no epoll set; -2 it cannot be watched
// (a regular file, /dev/null, a number of 4096 or more): it then always reads
// as ready. Watching a watched descriptor again replaces its events.
int StateMachineWorker_Watch(int fd, uint32_t events);
void StateMachineWorker_Unwatch(int fd);
uint32_t StateMachineWorker_Ready(int fd);                 // the events that may be ready
void StateMachineWorker_Drained(int fd, uint32_t events);  // a call found nothing there
int StateMachineWorker_WatchedCount();
// Asks the kernel now, waiting at most wait_us for news: for a task that
// serves many peers in one call and would otherwise hear of new ones only at
// the cycle's end. True when something was reported.
bool StateMachineWorker_Poll(uint32_t wait_us);

// Seams for tests and benchmarks: how a pass sleeps and how processor time is read.
void StateMachineWorker_SetSleepFunction(void (*sleep_us)(uint32_t us));  // NULL: usleep
void StateMachineWorker_SetTickFunction(int64_t (*ticks)());              // NULL: process CPU time in ns
