// Dimmer: push buttons and commands turned into a dimming level kept between
// an off value and a minimum-to-maximum range. One handler per command input
// runs in a fixed order every pass; a later one overrides an earlier one.
#include <cmath>
#include <cstddef>

#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"

// The values index the command array, and SetMax, SetMin, SetLast and SetOff must stay consecutive
// in this order, because DimmerWork walks them as Dim_SetMax + k beside a table in the same order.
enum : int {
    Dim_Push,
    Dim_Toogle,
    Dim_Up,
    Dim_Down,
    Dim_SetMax,
    Dim_SetMin,
    Dim_SetLast,
    Dim_SetOff,
    Dim_SetInput,
    Dim_HoldInput,
    Dim_TempInput,
    Dim_Commands
};

struct DimmerBlock {
    LogicsBlock* block;
    uint8_t* command[Dim_Commands];  // Push .. TempInput, in handler order
    double* inputIn;
    double* maxIn;
    double* minIn;
    double* speedIn;
    // Carries over from pass to pass; the handlers change it freely and the end of DimmerWork
    // brings it back into range.
    double level;  // Output
    uint8_t active, atMax, atMin;
    double delayOut;
    double max, min, off, speed, delay;                           // this pass
    double maxValue, minValue, speedValue, delayValue, offValue;  // configured
    double last;                                                  // the level to switch on to
    uint32_t down;  // fade direction: 0 up, 1 down; this and what follows only the commands use
    // Points in pass time, where 0 means not running.
    double pressDeadline, shortDeadline, limitDeadline, fadeTime;
    // One latch per command that must notice its rising edge; each is cleared when its command
    // goes false.
    uint8_t toogleLatch, upLatch, downLatch, setInputLatch, tempLatch;
};

static bool On(const DimmerBlock* d, int command) { return Logics_IsTrue(d->command[command]); }

// One fade step: the range over speed seconds; a speed of 0 jumps to the limit
// (the clamp of Work), a negative one counts by its magnitude.
void Logics_Dimmer_Fade(DimmerBlock* d, bool down, double now)
{
    // A fadeTime of 0 marks the first pass of a fade, which only records the time. With a range of
    // 10 to 100 and a speed of 5, a pass 0.5 seconds later moves the level by 90 / 5 * 0.5 = 9.
    if (d->fadeTime > 0) {
        double speed = std::fabs(d->speed);
        double step = speed == 0 ? INFINITY : (d->max - d->min) / speed * (now - d->fadeTime);
        d->level += down ? -step : step;
    }
    d->fadeTime = now;
}

// From 60 with an off value of 0, the first call stores 60 in last and goes to 0, and the next
// call returns to 60.
static void Switch(DimmerBlock* d)
{
    if (d->level > d->off)
        d->last = d->level, d->level = d->off;
    else
        d->level = d->last;
}

// At a fade limit: hold delay seconds, then turn the direction.
static void HoldAtLimit(DimmerBlock* d, double now)
{
    // Reaching the limit at 5 with a delay of 1 sets the deadline to 6. When it passes, fadeTime
    // is cleared so that the waiting time does not count as fading in the new direction.
    if (d->limitDeadline == 0)
        d->limitDeadline = now + d->delay;
    else if (now >= d->limitDeadline)
        d->delayOut = 0, d->fadeTime = 0, d->down = !d->down;
    else
        d->delayOut = d->limitDeadline - now;
}

// A long press fades, a short one switches after a wait, and a second press within that wait
// cancels the switch and turns the fade direction instead.
static void WorkPush(DimmerBlock* d, double now)
{
    if (!d->command[Dim_Push])
        return;
    if (On(d, Dim_Push)) {
        if (d->shortDeadline > 0)
            d->shortDeadline = 0, d->down = !d->down;
        // First pass of a press: starts the long-press time and clears what an earlier fade left
        // behind.
        if (d->pressDeadline == 0) {
            d->pressDeadline = now + d->delay, d->limitDeadline = 0, d->fadeTime = 0;
            return;
        }
        if (now < d->pressDeadline) {
            d->delayOut = d->pressDeadline - now;
            return;
        }
        d->delayOut = 0;
        // Fading goes on only while there is room in the current direction; otherwise the press
        // waits at the limit.
        if (d->down ? d->level > d->min : d->max > d->level) {
            Logics_Dimmer_Fade(d, d->down, now);
            d->limitDeadline = 0;
        } else
            HoldAtLimit(d, now);
        return;
    }
    // With a delay of 1, a press at 10 released at 10.4 switches at 10.9, unless a new press comes
    // first. A press held past its deadline has already faded, so its release switches nothing.
    if (d->shortDeadline == 0) {
        if (d->pressDeadline > 0 && d->pressDeadline > now)
            d->shortDeadline = now + d->delay / 2;  // released before the long-press time
        d->delayOut = 0;
    } else if (now >= d->shortDeadline) {
        d->shortDeadline = 0;
        Switch(d);
    } else
        d->delayOut = d->shortDeadline - now;
    // Cleared on every released pass, so the next press starts its own timing.
    d->pressDeadline = 0;
}

// Runs act on the first pass of a rising edge; clears the latch while false.
template <typename F>
static void OnEdge(DimmerBlock* d, int command, uint8_t* latch, F act)
{
    if (!On(d, command))
        *latch = 0;
    else if (!*latch)
        *latch = 1, act();
}

static void WorkFade(DimmerBlock* d, int command, uint8_t* latch, bool down, double now)
{
    if (!d->command[command])
        return;
    if (!On(d, command)) {
        *latch = 0;
        return;
    }
    // fadeTime is shared with Push and the other fade command, so it is cleared on the rising
    // edge; otherwise the time since an earlier fade would count as one large step.
    if (!*latch)
        d->fadeTime = 0, *latch = 1;
    Logics_Dimmer_Fade(d, down, now);
}

static void DimmerWork(void* instance, double now, int32_t)
{
    auto* d = (DimmerBlock*)instance;
    // Starts from the configured values each pass, so last pass's adjustments below do not build
    // up.
    d->max = d->maxValue, d->min = d->minValue, d->off = d->offValue, d->speed = d->speedValue,
    d->delay = d->delayValue;
    // Compares with the configured minimum, before MinValue is read. A last level of 0 with a
    // minimum of 10 becomes 10, so switching on gives light.
    if (d->min > d->last)
        d->last = d->min;
    d->max = Logics_Dec(d->maxIn, d->max);
    d->min = Logics_Dec(d->minIn, d->min);
    d->speed = Logics_Dec(d->speedIn, d->speed);
    // Enforces off <= min <= max, in this order because the second step uses the raised minimum.
    // Off 8, min 5 and max 6 become 8, 8 and 8.
    if (d->off > d->min)
        d->min = d->off;
    if (d->min > d->max)
        d->max = d->min;

    WorkPush(d, now);
    if (d->command[Dim_Toogle])
        OnEdge(d, Dim_Toogle, &d->toogleLatch, [d] { Switch(d); });
    WorkFade(d, Dim_Up, &d->upLatch, false, now);
    WorkFade(d, Dim_Down, &d->downLatch, true, now);
    const double* sets[] = {&d->max, &d->min, &d->last, &d->off};
    // These act on every pass while held, and the last one held wins, so SetOff beats SetMax.
    for (int k = 0; k < 4; k++)
        if (On(d, Dim_SetMax + k))
            d->level = *sets[k];
    // SetInput copies the value once per rising edge, HoldInput on every pass while held.
    // TempInput takes it once and stores the old level: at 40 with an input of 80 the level
    // becomes 80, and releasing it returns to 40.
    if (d->inputIn) {
        double v = *d->inputIn;
        if (d->command[Dim_SetInput])
            OnEdge(d, Dim_SetInput, &d->setInputLatch, [d, v] { d->level = v; });
        if (On(d, Dim_HoldInput))
            d->level = v;
        if (d->command[Dim_TempInput]) {
            if (On(d, Dim_TempInput)) {
                if (!d->tempLatch)
                    d->tempLatch = 1, d->last = d->level, d->level = v;
            } else if (d->tempLatch)
                d->tempLatch = 0, d->level = d->last;
        }
    }

    // NaN would slip through all the comparisons below, so it is replaced first.
    if (std::isnan(d->level))
        d->level = 0;
    // With off 0, min 10 and max 100, 130 becomes 100, -3 becomes 0 and 4 becomes 10. The off
    // value itself stays, since it may lie below the minimum.
    if (d->level > d->max)
        d->level = d->max;
    else if (d->off > d->level)
        d->level = d->off;
    else if (d->level != d->off && d->min > d->level)
        d->level = d->min;
    // Exact comparison works because the clamp assigns these very values. When off equals min,
    // AtMin is set while Active is clear.
    d->atMax = d->level == d->max, d->atMin = d->level == d->min, d->active = d->level != d->off;
}

static int DimmerInit(void* instance)
{
    auto* d = (DimmerBlock*)instance;
    // A negative delay would put the deadlines in the past.
    if (d->delayValue < 0)
        d->delayValue = 0;
    // The first long press therefore fades down, or, when the level is already at or below the
    // minimum, waits there and then turns up.
    d->down = 1;
    return 0;
}

// Steps from the start of the command array by k pointers, tying each port name to its enum value.
#define DIM_CMD(name, k)                                                                   \
    {                                                                                      \
        "BOOL", name, LogicsPort_In, offsetof(DimmerBlock, command) + k * sizeof(uint8_t*) \
    }
static constexpr LogicsPortRow s_DimmerPorts[] = {
    DIM_CMD("Push", Dim_Push),
    DIM_CMD("Toogle", Dim_Toogle),
    DIM_CMD("Up", Dim_Up),
    DIM_CMD("Down", Dim_Down),
    DIM_CMD("SetMax", Dim_SetMax),
    DIM_CMD("SetMin", Dim_SetMin),
    DIM_CMD("SetLast", Dim_SetLast),
    DIM_CMD("SetOff", Dim_SetOff),
    DIM_CMD("SetInput", Dim_SetInput),
    DIM_CMD("HoldInput", Dim_HoldInput),
    DIM_CMD("TempInput", Dim_TempInput),
    {"DEC", "Input", LogicsPort_In, offsetof(DimmerBlock, inputIn)},
    {"DEC", "MaxValue", LogicsPort_In, offsetof(DimmerBlock, maxIn)},
    {"DEC", "MinValue", LogicsPort_In, offsetof(DimmerBlock, minIn)},
    {"DEC", "Speed", LogicsPort_In, offsetof(DimmerBlock, speedIn)},
    {"DEC", "Output", LogicsPort_Out, offsetof(DimmerBlock, level)},
    {"BOOL", "Active", LogicsPort_Out, offsetof(DimmerBlock, active)},
    {"BOOL", "AtMax", LogicsPort_Out, offsetof(DimmerBlock, atMax)},
    {"BOOL", "AtMin", LogicsPort_Out, offsetof(DimmerBlock, atMin)},
    {"DEC", "Delay", LogicsPort_Out, offsetof(DimmerBlock, delayOut)},
};
#undef DIM_CMD
// With these defaults a fade covers 90 in 5 seconds, 18 per second.
static constexpr LogicsConstRow s_DimmerConstants[] = {
    {"MaxValue", LogicsConst_WLDEC, offsetof(DimmerBlock, maxValue), 100},
    {"MinValue", LogicsConst_WLDEC, offsetof(DimmerBlock, minValue), 10},
    {"OffValue", LogicsConst_WLDEC, offsetof(DimmerBlock, offValue), 0},
    {"Speed", LogicsConst_WLDEC, offsetof(DimmerBlock, speedValue), 5},
    {"Delay", LogicsConst_WLDEC, offsetof(DimmerBlock, delayValue), 1},
};
static constexpr LogicsTypeDesc s_Dimmer{307, "Dimmer", sizeof(DimmerBlock), s_DimmerPorts, s_DimmerConstants,
                                         {},  0,        DimmerWork,          DimmerInit};
LOGICS_BLOCK_TYPE(Dimmer, s_Dimmer)
