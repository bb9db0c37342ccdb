// SystemTime, SystemMonotonic, TimeSinceBoot, TimeSinceStart and TimeCounter:
// the clocks as outputs, and a total of active time kept under the storage key "time".
#include <cstddef>

#include "Libs/SystemTime.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"

// Two words: a pass over many clocks writes no more than it must.
struct ClockBlock {
    LogicsBlock* block;
    double time;
};

// The clock must stay the first member: this type uses s_TimePorts, whose offset is taken from
// ClockBlock, so Time would point at the wrong bytes if anything stood before it.
struct SinceStartBlock {
    ClockBlock clock;
    double created;  // monotonic seconds at creation
};

static void SystemTimeWork(void* instance, double, int32_t)
{
    // Milliseconds become seconds with the fraction kept, 1500 giving 1.5; a reading of 0 is
    // passed on as 0.
    uint64_t ms = SystemTimeMS(nullptr);
    ((ClockBlock*)instance)->time = ms ? double(ms) / 1000 : 0;
}

// Shows the time handed to the pass and reads no clock itself; SystemMonotonic and TimeSinceBoot
// both use it.
static void MonotonicWork(void* instance, double now, int32_t) { ((ClockBlock*)instance)->time = now; }

static void SinceStartWork(void* instance, double now, int32_t)
{
    auto* c = (SinceStartBlock*)instance;
    // A block created at 12.5 shows 7.5 in the pass at 20.
    c->clock.time = now - c->created;
}

// No pass time is passed in here, so the monotonic clock is read directly and scaled to seconds to
// match the now of the passes.
static int SinceStartInit(void* instance)
{
    ((SinceStartBlock*)instance)->created = double(SystemMonotonicMS(nullptr)) / 1000;
    return 0;
}

static constexpr LogicsPortRow s_TimePorts[] = {{"DEC", "Time", LogicsPort_Out, offsetof(ClockBlock, time)}};
static constexpr LogicsPortRow s_MonotonicPorts[] = {{"DEC", "Monotonic", LogicsPort_Out, offsetof(ClockBlock, time)}};
static constexpr LogicsTypeDesc s_SystemTime{603, "SystemTime",  sizeof(ClockBlock), s_TimePorts, {}, {},
                                             0,   SystemTimeWork};
static constexpr LogicsTypeDesc s_SystemMonotonic{604, "SystemMonotonic", sizeof(ClockBlock), s_MonotonicPorts, {}, {},
                                                  0,   MonotonicWork};
static constexpr LogicsTypeDesc s_TimeSinceBoot{612, "TimeSinceBoot", sizeof(ClockBlock), s_TimePorts, {}, {},
                                                0,   MonotonicWork};
static constexpr LogicsTypeDesc s_TimeSinceStart{613, "TimeSinceStart", sizeof(SinceStartBlock), s_TimePorts, {}, {},
                                                 0,   SinceStartWork,   SinceStartInit};
LOGICS_BLOCK_TYPE(SystemTime, s_SystemTime)
LOGICS_BLOCK_TYPE(SystemMonotonic, s_SystemMonotonic)
LOGICS_BLOCK_TYPE(TimeSinceBoot, s_TimeSinceBoot)
LOGICS_BLOCK_TYPE(TimeSinceStart, s_TimeSinceStart)

struct TimeCounterBlock {
    LogicsBlock* block;
    uint8_t* activeIn;
    uint8_t* resetIn;
    double time;
    uint8_t persistent;  // read and kept; the total is stored either way
    double previous;     // of the last counting pass, 0 none
};

// Only the total is loaded, not the time of the last counting pass, so the time between two runs
// of the program is not added.
static int TimeCounterInit(void* instance)
{
    auto* c = (TimeCounterBlock*)instance;
    LogicsBlock_GetStorage_WLDEC(c->block, "time", &c->time);
    return 0;
}

static void TimeCounterWork(void* instance, double now, int32_t tick)
{
    auto* c = (TimeCounterBlock*)instance;
    if (c->activeIn) {
        // Adds the time between neighbouring active passes. Active at 10, 11 and 13, the total
        // grows by 0, 1 and 2, because the first pass only sets the starting point. An inactive
        // pass clears that point, so a pause is not counted.
        if (*c->activeIn == 1) {
            if (c->previous > 0)
                c->time += now - c->previous;
            c->previous = now;
        } else
            c->previous = 0;
    }
    // Comes after the counting, so a reset wins over Active in the same pass and the total stays 0
    // while it is held. With previous cleared, the next active pass only sets a new starting
    // point.
    if (Logics_IsTrue(c->resetIn))
        c->time = 0, c->previous = 0;
    // A pass with a negative tick still counts, but leaves the stored total alone.
    if (tick >= 0)
        LogicsBlock_SetStorage_WLDEC(c->block, "time", 0, c->time);
}

// Must match the key that TimeCounterInit reads and TimeCounterWork writes.
static constexpr const char* s_TimeKey[] = {"time"};
static constexpr LogicsPortRow s_TimeCounterPorts[] = {
    {"BOOL", "Active", LogicsPort_In, offsetof(TimeCounterBlock, activeIn)},
    {"BOOL", "Reset", LogicsPort_In, offsetof(TimeCounterBlock, resetIn)},
    {"DEC", "Time", LogicsPort_Out, offsetof(TimeCounterBlock, time)},
};
static constexpr LogicsConstRow s_TimeCounterConstants[] = {
    {"Persistent", LogicsConst_BOOL, offsetof(TimeCounterBlock, persistent)}};
static constexpr LogicsTypeDesc s_TimeCounter{
    611, "TimeCounter",   sizeof(TimeCounterBlock), s_TimeCounterPorts, s_TimeCounterConstants, s_TimeKey,
    0,   TimeCounterWork, TimeCounterInit};
LOGICS_BLOCK_TYPE(TimeCounter, s_TimeCounter)
