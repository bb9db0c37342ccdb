// Timer (seven modes on the monotonic pass time), Pulser (an on/off
// oscillator on exact multiples of its cycle) and MinOnMinOff (minimum on and
// off holds in wall-clock time, kept under "currentOutput" and "nextTime").
#include <cmath>
#include <cstddef>

#include "Libs/SystemTime.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"

// ---- Timer -------------------------------------------------------------------

struct TimerBlock {
    LogicsBlock* block;
    // Unconnected counts as enabled; see TimerWork.
    uint8_t* enabledIn;
    uint8_t* resetIn;
    uint8_t* toggleIn;
    double* timeIn;
    uint8_t active;
    double remaining;
    // Index into s_TimerModes; modes 2 and 3 share a function that reads this member again.
    uint32_t mode;
    double period;
    // Means "a cycle is in progress", not "Active is on": several modes keep it set after the time
    // has run out, until Enabled changes.
    uint8_t running;
    // Set when Reset cuts off a mode 1 pulse, and blocks a new one until Enabled has been off.
    uint8_t resetHold;
    uint8_t retrigger;  // latch of mode 1's edge
    uint8_t toggleLatch;
    // Pass time at which the current interval began; MinOff also uses 0 to say that no off hold is
    // running.
    double start;
};

// Returns to idle with the given time on display. The latches are left alone, so a caller that
// wants them cleared does so itself.
static void TimerStop(TimerBlock* t, double remaining)
{
    t->active = 0, t->remaining = remaining, t->start = 0, t->running = 0;
}

// Mode 1: a pulse of length T that a new rising edge of Enabled extends. With T = 10 and a start
// at 100, Enabled going off and on again at 106 moves the end to 116.
void Logics_Timer_Internal_Work_RetrigPulse(TimerBlock* t, uint8_t en, double now)
{
    bool reset = Logics_IsTrue(t->resetIn);
    double T = t->period;
    if (t->running) {
        if (reset) {
            TimerStop(t, T);
            t->resetHold = 1;
        } else if (now > t->start + T) {  // strictly, unlike the other modes
            // Running stays set while Enabled is still on, which keeps a held input from starting
            // another pulse; Enabled at 0 releases it.
            t->active = 0, t->remaining = 0, t->start = 0;
            if (en == 0)
                t->running = 0;
        } else {
            // The latch turns the level into an edge: it is set on a restart and cleared by a pass
            // with Enabled off, so a steady 1 does not keep pushing start forward.
            if (en == 1 && !t->retrigger) {
                t->start = now, t->active = 1, t->running = 1, t->resetHold = 0, t->retrigger = 1;
            } else if (en != 1)
                t->retrigger = 0;
            t->remaining = T - (now - t->start);
        }
    } else if (t->resetHold && reset) {
        // held by Reset until it drops
    } else if (en == 1) {
        // After a Reset, an Enabled that stayed on starts nothing. The last branch clears
        // resetHold, and it is reached only with Reset dropped and Enabled off.
        if (!t->resetHold)
            t->start = now, t->active = 1, t->remaining = T,
            t->running = 1;  // the latch stays clear: the next pass starts again
    } else
        t->active = 0, t->remaining = T, t->resetHold = 0;
}

// Modes 2 and 3: Active comes on once T has passed and then stays on. With T = 5 and a start at
// 100, a pass at exactly 105 still shows 0 remaining and Active off; the next later pass turns it
// on.
void Logics_Timer_Internal_Work_OnDelay(TimerBlock* t, uint8_t en, double now)
{
    double T = t->period;
    if (t->running) {
        if (Logics_IsTrue(t->resetIn))
            TimerStop(t, T);
        else if (en != 0 || t->mode == 3) {
            // Mode 3 gets here even with Enabled off, so once started it runs on until Reset; in
            // mode 2 losing Enabled ends the delay at once.
            if (now > t->start + T)
                t->active = 1, t->remaining = 0;
            else
                t->remaining = T - (now - t->start);
        } else
            TimerStop(t, 0);
    } else if (en == 1)
        t->start = now, t->active = 0, t->remaining = T, t->running = 1;
    else
        t->active = 0, t->remaining = T;
}

// Mode 4: Active follows Enabled on at once and goes off T later. Each pass with Enabled at 1
// moves start, so the time counts from the last such pass: last on at 100 with T = 10 means off at
// 110.
void Logics_Timer_Internal_Work_OffDelay(TimerBlock* t, uint8_t en, double now)
{
    double T = t->period;
    // Tested before everything else, so a held Reset keeps Active off even with Enabled on.
    if (Logics_IsTrue(t->resetIn))
        TimerStop(t, T);
    else if (t->running) {
        if (en == 1)
            t->start = now, t->active = 1, t->remaining = T;
        else if (now >= t->start + T)
            t->active = 0, t->remaining = 0;
        else
            t->remaining = T - (now - t->start);
    } else if (en == 1)
        t->start = now, t->active = 1, t->remaining = T, t->running = 1;
    else
        t->active = 0, t->remaining = T;
}

// Mode 5: once on, Active lasts at least T and longer while Enabled stays. With T = 10 and a start
// at 100, releasing at 104 gives off at 110, and releasing at 130 gives off on that pass. Reset is
// not read here.
void Logics_Timer_Internal_Work_MinOn(TimerBlock* t, uint8_t en, double now)
{
    double T = t->period;
    if (t->running) {
        if (en != 0)
            t->remaining = now >= t->start + T ? 0 : T - (now - t->start);
        else {
            t->remaining = T - (now - t->start);
            if (now >= t->start + T)
                t->active = 0, t->remaining = 0, t->running = 0;
        }
    } else if (en == 1)
        t->start = now, t->active = 1, t->remaining = T, t->running = 1;
    else
        t->active = 0, t->remaining = T;
}

// Mode 6: Active follows Enabled, but once off it stays off for at least T. The two members give
// three states: not running is idle, running with start 0 is on, and running with start above 0 is
// the off hold. With T = 10 and a release at 100, Enabled back at 103 takes effect at 110. Reset
// is not read.
void Logics_Timer_Internal_Work_MinOff(TimerBlock* t, uint8_t en, double now)
{
    double T = t->period;
    if (t->running && t->start > 0) {
        // The first pass at or after the end decides: Enabled on goes straight back to on,
        // otherwise the timer becomes idle and can start without waiting.
        if (now < t->start + T)
            t->active = 0, t->remaining = T - (now - t->start);
        else if (en == 1)
            t->active = 1, t->remaining = T, t->start = 0;
        else
            t->active = 0, t->remaining = T, t->start = 0, t->running = 0;
    } else if (t->running) {
        if (en == 1)
            t->active = 1, t->remaining = T;
        else
            t->start = now, t->active = 0, t->remaining = T;
    } else if (en == 1)
        t->start = 0, t->active = 1, t->remaining = T, t->running = 1;
    else
        t->active = 0, t->remaining = T;
}

// Mode 7: Active lasts at most T. After that running stays set, so a held Enabled cannot start it
// again; it has to pass through 0 first. Reset is not read.
void Logics_Timer_Internal_Work_MaxOn(TimerBlock* t, uint8_t en, double now)
{
    double T = t->period;
    if (t->running) {
        if (en == 0)
            t->active = 0, t->remaining = 0, t->running = 0;
        else if (now >= t->start + T)
            t->active = 0, t->remaining = 0;
        else
            t->remaining = T - (now - t->start);
    } else if (en == 1)
        t->start = now, t->active = 1, t->remaining = T, t->running = 1;
    else
        t->active = 0;
}

using TimerMode = void (*)(TimerBlock*, uint8_t, double);
// The position is the mode number, so the order must not change. Slot 0 is empty.
static constexpr TimerMode s_TimerModes[] = {nullptr,
                                             Logics_Timer_Internal_Work_RetrigPulse,
                                             Logics_Timer_Internal_Work_OnDelay,
                                             Logics_Timer_Internal_Work_OnDelay,
                                             Logics_Timer_Internal_Work_OffDelay,
                                             Logics_Timer_Internal_Work_MinOn,
                                             Logics_Timer_Internal_Work_MinOff,
                                             Logics_Timer_Internal_Work_MaxOn};

static void TimerWork(void* instance, double now, int32_t)
{
    auto* t = (TimerBlock*)instance;
    uint8_t en = t->enabledIn ? *t->enabledIn : 1;
    // The result goes back into period because the mode functions read it there, and it is also
    // what the next pass hands in as its second argument.
    t->period = Logics_Number(t->timeIn, t->period);
    if (t->toggleIn) {
        // Acts on the rising edge only. If Active is on, the timer stops and the mode function is
        // skipped for this pass, since it could start again at once.
        if (*t->toggleIn == 1 && !t->toggleLatch) {
            t->toggleLatch = 1;
            if (t->active == 1) {
                TimerStop(t, 0);
                t->resetHold = 0, t->retrigger = 0;
                return;
            }
            // Holds for this pass alone; the next one reads Enabled again, so mode 2 with Enabled
            // at 0 stops right after.
            en = 1;
        } else if (*t->toggleIn != 1)
            t->toggleLatch = 0;
    }
    // A mode outside the table, or 0, leaves the outputs as they are.
    if (t->mode < sizeof s_TimerModes / sizeof s_TimerModes[0] && s_TimerModes[t->mode])
        s_TimerModes[t->mode](t, en, now);
}

// Time appears twice: the input is the period, the output is what remains of it.
static constexpr LogicsPortRow s_TimerPorts[] = {
    {"BOOL", "Enabled", LogicsPort_In, offsetof(TimerBlock, enabledIn)},
    {"BOOL", "Reset", LogicsPort_In, offsetof(TimerBlock, resetIn)},
    {"BOOL", "Toggle", LogicsPort_In, offsetof(TimerBlock, toggleIn)},
    {"DEC", "Time", LogicsPort_In, offsetof(TimerBlock, timeIn)},
    {"BOOL", "Active", LogicsPort_Out, offsetof(TimerBlock, active)},
    {"DEC", "Time", LogicsPort_Out, offsetof(TimerBlock, remaining)},
};
static constexpr LogicsConstRow s_TimerConstants[] = {
    {"Type", LogicsConst_ENUM, offsetof(TimerBlock, mode), 1},
    {"Time", LogicsConst_WLDEC, offsetof(TimerBlock, period), 1.0},
};
static constexpr LogicsTypeDesc s_Timer{601, "Timer", sizeof(TimerBlock), s_TimerPorts, s_TimerConstants,
                                        {},  0,       TimerWork};
LOGICS_BLOCK_TYPE(Timer, s_Timer)

// ---- Pulser ------------------------------------------------------------------

struct PulserBlock {
    LogicsBlock* block;
    uint8_t* enabledIn;
    uint8_t* resetIn;
    double* onPeriodIn;
    double* offPeriodIn;
    uint8_t state;
    double timeToOn;
    double timeToOff;
    double onPeriod;
    double offPeriod;
    uint8_t started;
    double next;  // the next switching time, 0 none
    uint8_t resetLatch;
};

// Zero, negative and NaN values become 0.001; v != v is true only for a NaN. This keeps the cycle
// above zero, which PulserSwitch divides by.
static double AtLeastAMillisecond(double v) { return v < 0.001 || v != v ? 0.001 : v; }
// Applies the same lower limit to the constants that PulserWork applies to the inputs.
static void PeriodFix(void* member) { *(double*)member = AtLeastAMillisecond(*(double*)member); }

// Switches the phase that ends at next. After a stall of a whole cycle or
// more, next moves on by whole cycles first, so the phase stays on the
// cycle's multiples and a relay is not chattered to catch up.
static void PulserSwitch(PulserBlock* p, double now)
{
    double ending = p->state ? p->onPeriod : p->offPeriod;  // the phase now ending
    double coming = p->state ? p->offPeriod : p->onPeriod;
    double cycle = ending + coming;
    // A fresh start comes here with state 0, so the oscillator begins with an on phase counted
    // from now.
    if (!p->started || p->next == 0) {
        p->next = now + coming;
        p->state = !p->state;
    } else {
        // With 2 s on, 3 s off and an on phase that ended at 100, a pass at 112 moves next by
        // floor(12 / 5) = 2 cycles to 110. Afterwards now is less than one cycle past next, so the
        // test below has just two cases.
        if (now - p->next >= cycle)
            p->next += floor((now - p->next) / cycle) * cycle;
        // At 112 this holds (112 < 113): off until 113. At 114 it does not, so the on phase goes
        // on until 115. Adding to next rather than to now keeps late passes from shifting the
        // rhythm.
        if (now < p->next + coming) {
            p->next += coming;
            p->state = !p->state;
        } else
            p->next += cycle;  // now lies in the next phase like this one: it goes on
    }
    p->started = 1;
    p->timeToOn = p->state ? 0 : p->next - now;
    p->timeToOff = p->state ? p->next - now : 0;
}

static void PulserWork(void* instance, double now, int32_t)
{
    auto* p = (PulserBlock*)instance;
    // Clears resetLatch too, so a Reset still at 1 when the block is enabled again counts as a new
    // edge.
    if (p->enabledIn && *p->enabledIn != 1) {
        p->state = 0, p->timeToOn = 0, p->timeToOff = 0, p->started = 0, p->next = 0, p->resetLatch = 0;
        return;
    }
    if (p->resetIn) {
        // Clearing started sends this same pass into PulserSwitch, so Reset restarts with a full
        // on phase. The latch makes a held Reset do this once.
        if (*p->resetIn == 1 && !p->resetLatch)
            p->state = 0, p->started = 0, p->next = 0, p->resetLatch = 1;
        else if (*p->resetIn != 1)
            p->resetLatch = 0;
    }
    // Periods are refreshed before the switch below, which uses them for the coming phase.
    if (p->offPeriodIn)
        p->offPeriod = AtLeastAMillisecond(*p->offPeriodIn);
    if (p->onPeriodIn)
        p->onPeriod = AtLeastAMillisecond(*p->onPeriodIn);
    if (!p->started || now >= p->next)
        return PulserSwitch(p, now);
    double period = p->state ? p->onPeriod : p->offPeriod;
    double left = p->next - now;
    // A phase with 40 s left and a period cut to 5 s ends 5 s from now. A longer period does not
    // extend the running phase; it applies from the next one.
    if (left > period)  // the period was shortened
        left = period, p->next = now + period;
    p->timeToOn = p->state ? 0 : left;
    p->timeToOff = p->state ? left : 0;
}

static constexpr LogicsPortRow s_PulserPorts[] = {
    {"BOOL", "Enabled", LogicsPort_In, offsetof(PulserBlock, enabledIn)},
    {"BOOL", "Reset", LogicsPort_In, offsetof(PulserBlock, resetIn)},
    {"DEC", "OnPeriod", LogicsPort_In, offsetof(PulserBlock, onPeriodIn)},
    {"DEC", "OffPeriod", LogicsPort_In, offsetof(PulserBlock, offPeriodIn)},
    {"BOOL", "State", LogicsPort_Out, offsetof(PulserBlock, state)},
    {"DEC", "TimeToOn", LogicsPort_Out, offsetof(PulserBlock, timeToOn)},
    {"DEC", "TimeToOff", LogicsPort_Out, offsetof(PulserBlock, timeToOff)},
};
static constexpr LogicsConstRow s_PulserConstants[] = {
    {"OnPeriod", LogicsConst_WLDEC, offsetof(PulserBlock, onPeriod), 1.0, PeriodFix},
    {"OffPeriod", LogicsConst_WLDEC, offsetof(PulserBlock, offPeriod), 1.0, PeriodFix},
};
static constexpr LogicsTypeDesc s_Pulser{602, "Pulser", sizeof(PulserBlock), s_PulserPorts, s_PulserConstants,
                                         {},  0,        PulserWork};
LOGICS_BLOCK_TYPE(Pulser, s_Pulser)

// ---- MinOnMinOff -------------------------------------------------------------

struct MinOnMinOffBlock {
    LogicsBlock* block;
    uint8_t* inputIn;
    double* minOnIn;
    double* minOffIn;
    uint8_t output;
    uint8_t blocked;
    double time;
    double minOn;
    double minOff;
    // Clear until one pass with a connected input has gone by.
    uint8_t firstPassDone;
    double holdEnd;  // wall-clock seconds, 0 none
};

// Restores the output with the end of its hold, so a hold continues across a restart. That needs
// an end in wall-clock time, because pass time would not be comparable.
static int MinOnMinOffInit(void* instance)
{
    auto* m = (MinOnMinOffBlock*)instance;
    LogicsBlock_GetStorage_Bool(m->block, "currentOutput", &m->output);
    LogicsBlock_GetStorage_WLDEC(m->block, "nextTime", &m->holdEnd);
    return 0;
}

// Writes both values together so that a restored output comes with its own hold. Called after each
// change of either in the steps below.
static void MinOnMinOffStore(MinOnMinOffBlock* m)
{
    LogicsBlock_SetStorage_Bool(m->block, "currentOutput", m->output, 0);
    LogicsBlock_SetStorage_WLDEC(m->block, "nextTime", 1, m->holdEnd);
}

static void MinOnMinOffWork(void* instance, double, int32_t)
{
    auto* m = (MinOnMinOffBlock*)instance;
    // Forces the outputs off without touching holdEnd or storage, so a hold still running applies
    // again once an input is connected.
    if (!m->inputIn) {
        m->output = 0, m->time = 0;
        return;
    }
    // The restored output stands through this pass; the input is first acted on in the next one.
    if (!m->firstPassDone) {
        m->firstPassDone = 1;
        return;
    }
    uint8_t in = *m->inputIn;
    double minOn = Logics_Dec(m->minOnIn, m->minOn), minOff = Logics_Dec(m->minOffIn, m->minOff);
    double t = double(SystemTimeMS(nullptr)) / 1000;
    double length = m->output == 1 ? minOn : minOff;  // of the hold that Output started
    // With a 60 s hold ending at 1000 and the clock set back to 900, 100 s would remain, so the
    // end becomes 960. A shortened MinOn or MinOff also takes effect this way; a negative or NaN
    // length is passed over.
    if (m->holdEnd != 0 && m->holdEnd - t > length && length >= 0) {
        m->holdEnd = t + length;  // a clock set back or a stored end far ahead: never longer than the hold itself
        MinOnMinOffStore(m);
    }
    // Ending a hold and switching are separate passes: this one only clears holdEnd, and the next
    // compares the input with the output.
    if (m->holdEnd != 0 && t >= m->holdEnd) {
        m->holdEnd = 0;
        MinOnMinOffStore(m);
    } else if (m->holdEnd == 0 && m->output != in) {
        // With MinOn 60 and the input going to 1 at 1000, the output is held until 1060. A 0 at
        // 1010 is ignored, and if it persists the output drops on the pass after the hold is
        // cleared.
        m->holdEnd = t + (in == 1 ? minOn : minOff);
        m->output = in;
        MinOnMinOffStore(m);
    }
    if (m->holdEnd > t)
        m->blocked = 1, m->time = m->holdEnd - t;
    else
        m->blocked = 0, m->time = 0;
}

// Must match the keys used in MinOnMinOffInit and MinOnMinOffStore.
static constexpr const char* s_MinOnMinOffKeys[] = {"currentOutput", "nextTime"};
static constexpr LogicsPortRow s_MinOnMinOffPorts[] = {
    {"BOOL", "Input", LogicsPort_In, offsetof(MinOnMinOffBlock, inputIn)},
    {"DEC", "MinOn", LogicsPort_In, offsetof(MinOnMinOffBlock, minOnIn)},
    {"DEC", "MinOff", LogicsPort_In, offsetof(MinOnMinOffBlock, minOffIn)},
    {"BOOL", "Output", LogicsPort_Out, offsetof(MinOnMinOffBlock, output)},
    {"BOOL", "Blocked", LogicsPort_Out, offsetof(MinOnMinOffBlock, blocked)},
    {"DEC", "Time", LogicsPort_Out, offsetof(MinOnMinOffBlock, time)},
};
// Both are in seconds, since they are added to the clock time in seconds.
static constexpr LogicsConstRow s_MinOnMinOffConstants[] = {
    {"MinOn", LogicsConst_WLDEC, offsetof(MinOnMinOffBlock, minOn), 60.0},
    {"MinOff", LogicsConst_WLDEC, offsetof(MinOnMinOffBlock, minOff), 60.0},
};
static constexpr LogicsTypeDesc s_MinOnMinOff{
    614, "MinOnMinOff",   sizeof(MinOnMinOffBlock), s_MinOnMinOffPorts, s_MinOnMinOffConstants, s_MinOnMinOffKeys,
    0,   MinOnMinOffWork, MinOnMinOffInit};
LOGICS_BLOCK_TYPE(MinOnMinOff, s_MinOnMinOff)
