// AnalogFilter, Damper, Average, InstantaneousCounter, PulseCounter, SineWave
// and AnalogScaler: signals shaped, integrated, counted, generated and
// scaled. The filter and the two counters keep Output under the key "output".
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/WAllocator.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"

// Must match the literal "output" that the storage calls below use.
static constexpr const char* s_OutputKey[] = {"output"};

// An unwired port leaves the field alone, so it keeps the document's constant or the last wired
// value.
static void Take(const double* in, double* value)
{
    if (in)
        *value = *in;
}

// Serves any block with a block member and a double named output. It returns 0 whatever the read
// gives, so a value never stored does not stop creation.
template <typename B>
static int RestoreOutput(void* instance)
{
    auto* b = (B*)instance;
    LogicsBlock_GetStorage_WLDEC(b->block, "output", &b->output);
    return 0;
}

// ---- AnalogFilter ------------------------------------------------------------

struct AnalogFilterBlock {
    LogicsBlock* block;
    double* inputIn;
    uint8_t* bypassIn;
    double* levelIn;
    double* thresholdIn;
    double* aggressionIn;
    double output;
    // The divisor's variable part, shown as an output. It is not recalculated during a bypass.
    double strength;
    double startupTime;
    double level, threshold, aggression;
    // Once set, the time at which filtering may begin.
    double start;     // 0 until the first pass
    double previous;  // 0 until filtering starts
};

// Moves Output a fraction of the way to Input on each pass. The fraction is smaller when the two
// are close, which calms small noise, and larger for a big change, which is followed faster.
static void AnalogFilterWork(void* instance, double now, int32_t tick)
{
    auto* f = (AnalogFilterBlock*)instance;
    if (!f->inputIn)
        return;
    Take(f->levelIn, &f->level);
    Take(f->thresholdIn, &f->threshold);
    Take(f->aggressionIn, &f->aggression);
    // The first pass only sets the end of the startup time. Until then Output is left alone and so
    // shows the restored value.
    if (f->start == 0) {
        f->start = now + f->startupTime;
        return;
    }
    if (now < f->start)
        return;
    double c = *f->inputIn;
    // Makes dt 0 on the first filtering pass, since there is no earlier pass to measure from.
    if (f->previous == 0)
        f->previous = now;
    // Output follows Input directly. Filtering later resumes from that value, so ending the bypass
    // causes no jump.
    if (Logics_IsTrue(f->bypassIn))
        f->output = c;
    else {
        double dt = (now - f->previous) / 1000;  // as the filter was tuned: its speed follows the pass rate
        double diff = c - f->output;
        // With Level, Threshold and Aggression at 10 and dt near 0, a difference of 5 is below the
        // threshold: h is 20 and Output moves 5 / 21 = 0.24. A difference of 30 gives h = 10 and a
        // move of 30 / 11 = 2.73.
        double h = f->threshold > fabs(diff) ? f->level + f->aggression : f->level;
        f->strength = (1 + dt) * h;
        // The added 1 keeps the divisor at 1 or more for any strength from 0 up, so a step never
        // passes Input. A strength of 0 reaches it in one pass.
        f->output += diff / (1 + f->strength);
    }
    f->previous = now;
    // A negative tick skips the write; Output itself has been updated either way.
    if (tick >= 0)
        LogicsBlock_SetStorage_WLDEC(f->block, "output", 0, f->output);
}

static constexpr LogicsPortRow s_AnalogFilterPorts[] = {
    {"DEC", "Input", LogicsPort_In, offsetof(AnalogFilterBlock, inputIn)},
    {"BOOL", "Bypass", LogicsPort_In, offsetof(AnalogFilterBlock, bypassIn)},
    {"DEC", "Level", LogicsPort_In, offsetof(AnalogFilterBlock, levelIn)},
    {"DEC", "Threshold", LogicsPort_In, offsetof(AnalogFilterBlock, thresholdIn)},
    {"DEC", "Aggression", LogicsPort_In, offsetof(AnalogFilterBlock, aggressionIn)},
    {"DEC", "Output", LogicsPort_Out, offsetof(AnalogFilterBlock, output)},
    {"DEC", "Strength", LogicsPort_Out, offsetof(AnalogFilterBlock, strength)},
};
static constexpr LogicsConstRow s_AnalogFilterConstants[] = {
    {"Level", LogicsConst_WLDEC, offsetof(AnalogFilterBlock, level), 10},
    {"Threshold", LogicsConst_WLDEC, offsetof(AnalogFilterBlock, threshold), 10},
    {"Aggression", LogicsConst_WLDEC, offsetof(AnalogFilterBlock, aggression), 10},
    {"StartupTime", LogicsConst_WLDEC, offsetof(AnalogFilterBlock, startupTime), 10},
};
static constexpr LogicsTypeDesc s_AnalogFilter{
    714, "AnalogFilter",   sizeof(AnalogFilterBlock),       s_AnalogFilterPorts, s_AnalogFilterConstants, s_OutputKey,
    0,   AnalogFilterWork, RestoreOutput<AnalogFilterBlock>};
LOGICS_BLOCK_TYPE(AnalogFilter, s_AnalogFilter)

// ---- Damper ------------------------------------------------------------------

struct DamperBlock {
    LogicsBlock* block;
    double* inputIn;
    uint8_t* setIn;
    uint8_t* pauseIn;
    double* spanIn;
    double* timeIn;
    double output;
    double span, time;
    double rate;  // |Span| / |Time|
    // Time of the last pass that counted for the ramp; 0 until the first pass.
    double previous;
};

// A Time of 0 makes this infinite or not a number. Work tests Span and Time for 0 before it uses
// the rate.
static void DamperRate(DamperBlock* d) { d->rate = fabs(d->span) / fabs(d->time); }

// The rate must exist before the first ramp, because Work recalculates it only when a wired Span
// or Time changes.
static int DamperInit(void* instance)
{
    DamperRate((DamperBlock*)instance);
    return 0;
}

// Limits how fast Output follows Input. With Span 10 and Time 5 the rate is 2 per unit of time, so
// a step of Input from 0 to 3 is followed as 2 after one unit and 3 after the next.
static void DamperWork(void* instance, double now, int32_t)
{
    auto* d = (DamperBlock*)instance;
    // There is no earlier time to measure from, so the first pass only notes now and leaves Output
    // alone.
    if (d->previous == 0) {
        d->previous = now;
        return;
    }
    if (d->inputIn) {
        double v = *d->inputIn;
        // Set is tested before Pause and wins when both are true.
        if (Logics_IsTrue(d->setIn)) {
            d->output = v == v ? v : 0;  // a value that is not a number maps to 0 here too
            d->previous = now;           // the first ramp step after Set covers one pass, not the whole Set
            return;
        }
        // Output stands still, but the clock moves on; otherwise the first step after the pause
        // would make up for the whole pause at once.
        if (Logics_IsTrue(d->pauseIn)) {
            d->previous = now;
            return;
        }
        bool changed = false;
        // Compared first, so that the rate is recalculated only when a value really differs.
        if (d->spanIn && *d->spanIn != d->span)
            d->span = *d->spanIn, changed = true;
        if (d->timeIn && *d->timeIn != d->time)
            d->time = *d->timeIn, changed = true;
        if (changed)
            DamperRate(d);  // a negative Span or Time counts by its magnitude: never away from the target
        // A Span or Time of 0 means no ramp.
        if (d->span == 0 || d->time == 0)
            d->output = v;  // passed through, a NaN too, and mapped to 0 below
        else {
            double step = d->rate * (now - d->previous);
            // fmin and fmax stop the step at the target, so Output lands on it instead of swinging
            // around it.
            d->output = v > d->output ? fmin(d->output + step, v) : fmax(d->output - step, v);
            d->previous = now;
        }
    }
    // Only a value that is not a number differs from itself. The check lies outside the Input
    // branch, so it also covers passes without an Input.
    if (d->output != d->output)
        d->output = 0;
}

static constexpr LogicsPortRow s_DamperPorts[] = {
    {"DEC", "Input", LogicsPort_In, offsetof(DamperBlock, inputIn)},
    {"BOOL", "Set", LogicsPort_In, offsetof(DamperBlock, setIn)},
    {"BOOL", "Pause", LogicsPort_In, offsetof(DamperBlock, pauseIn)},
    {"DEC", "Span", LogicsPort_In, offsetof(DamperBlock, spanIn)},
    {"DEC", "Time", LogicsPort_In, offsetof(DamperBlock, timeIn)},
    {"DEC", "Output", LogicsPort_Out, offsetof(DamperBlock, output)},
};
// The defaults of 1 and 1 give a rate of 1 per unit of time.
static constexpr LogicsConstRow s_DamperConstants[] = {
    {"Span", LogicsConst_WLDEC, offsetof(DamperBlock, span), 1},
    {"Time", LogicsConst_WLDEC, offsetof(DamperBlock, time), 1},
};
static constexpr LogicsTypeDesc s_Damper{709, "Damper", sizeof(DamperBlock), s_DamperPorts, s_DamperConstants,
                                         {},  0,        DamperWork,          DamperInit};
LOGICS_BLOCK_TYPE(Damper, s_Damper)

// ---- Average -----------------------------------------------------------------

struct AverageBlock {
    LogicsBlock* block;
    double* input1In;
    double* input2In;
    double* percentIn;
    double output;
    double input1, input2;
    double weight;  // of Input1, a fraction
};

// Turns the constant from percent into the fraction that weight holds: 50 becomes 0.5. It changes
// the member in place, so it must run exactly once per loaded value.
static void PercentFix(void* member) { *(double*)member /= 100; }

// With Input1 at 10, Input2 at 20 and Percent at 25, Output is 10 * 0.25 + 0.75 * 20 = 17.5.
// Percent is not limited to 0 to 100: 150 gives 15 - 10 = 5, outside the two inputs.
static void AverageWork(void* instance, double, int32_t)
{
    auto* a = (AverageBlock*)instance;
    Take(a->input1In, &a->input1);
    Take(a->input2In, &a->input2);
    // The port delivers percent and does not pass through PercentFix, so the division is repeated
    // here.
    if (a->percentIn)
        a->weight = *a->percentIn / 100;
    a->output = a->input1 * a->weight + (1 - a->weight) * a->input2;
}

static constexpr LogicsPortRow s_AveragePorts[] = {
    {"DEC", "Input1", LogicsPort_In, offsetof(AverageBlock, input1In)},
    {"DEC", "Input2", LogicsPort_In, offsetof(AverageBlock, input2In)},
    {"DEC", "Percent", LogicsPort_In, offsetof(AverageBlock, percentIn)},
    {"DEC", "Output", LogicsPort_Out, offsetof(AverageBlock, output)},
};
// Percent is stored into weight, and PercentFix is named in its row because the member is a
// fraction.
static constexpr LogicsConstRow s_AverageConstants[] = {
    {"Input1", LogicsConst_WLDEC, offsetof(AverageBlock, input1), 1},
    {"Input2", LogicsConst_WLDEC, offsetof(AverageBlock, input2), 1},
    {"Percent", LogicsConst_WLDEC, offsetof(AverageBlock, weight), 50, PercentFix},
};
static constexpr LogicsTypeDesc s_Average{711, "Average", sizeof(AverageBlock), s_AveragePorts, s_AverageConstants,
                                          {},  0,         AverageWork};
LOGICS_BLOCK_TYPE(Average, s_Average)

// ---- InstantaneousCounter ----------------------------------------------------

struct InstantaneousCounterBlock {
    LogicsBlock* block;
    uint8_t* enableIn;
    double* valueIn;
    double* factorIn;
    uint8_t* resetIn;
    double output;
    // The time to which Value refers: with 3600, Value is an amount per 3600 units of now.
    double timeframe;
    double factor;
    double previous;
};

// Adds up a rate over time. A Value of 1800 with Timeframe 3600 and Factor 1 adds 1800 * 2 / 3600
// = 1 for a pass 2 units after the last.
static void InstantaneousCounterWork(void* instance, double now, int32_t tick)
{
    auto* c = (InstantaneousCounterBlock*)instance;
    // Nothing runs without a Value, and a Reset has no effect then either.
    if (!c->valueIn)
        return;
    // The first pass only starts the clock, so the time before it is not counted.
    if (c->previous <= 0) {
        c->previous = now;
        return;
    }
    Take(c->factorIn, &c->factor);
    // An unwired Enable counts as on; a wired one must be exactly 1.
    if (!c->enableIn || *c->enableIn == 1)
        c->output += c->factor * (*c->valueIn * ((now - c->previous) / c->timeframe));
    // Moved on while disabled too, so the disabled time is not added when counting resumes.
    c->previous = now;
    // Comes after the adding, so a pass with Reset true ends at 0 and that 0 is what gets stored.
    if (Logics_IsTrue(c->resetIn))
        c->output = 0;
    if (tick >= 0)
        LogicsBlock_SetStorage_WLDEC(c->block, "output", 0, c->output);
}

static constexpr LogicsPortRow s_InstantaneousCounterPorts[] = {
    {"BOOL", "Enable", LogicsPort_In, offsetof(InstantaneousCounterBlock, enableIn)},
    {"DEC", "Value", LogicsPort_In, offsetof(InstantaneousCounterBlock, valueIn)},
    {"DEC", "Factor", LogicsPort_In, offsetof(InstantaneousCounterBlock, factorIn)},
    {"BOOL", "Reset", LogicsPort_In, offsetof(InstantaneousCounterBlock, resetIn)},
    {"DEC", "Output", LogicsPort_Out, offsetof(InstantaneousCounterBlock, output)},
};
static constexpr LogicsConstRow s_InstantaneousCounterConstants[] = {
    {"Timeframe", LogicsConst_WLDEC, offsetof(InstantaneousCounterBlock, timeframe), 3600},
    {"Factor", LogicsConst_WLDEC, offsetof(InstantaneousCounterBlock, factor), 1},
};
static constexpr LogicsTypeDesc s_InstantaneousCounter{712,
                                                       "InstantaneousCounter",
                                                       sizeof(InstantaneousCounterBlock),
                                                       s_InstantaneousCounterPorts,
                                                       s_InstantaneousCounterConstants,
                                                       s_OutputKey,
                                                       0,
                                                       InstantaneousCounterWork,
                                                       RestoreOutput<InstantaneousCounterBlock>};
LOGICS_BLOCK_TYPE(InstantaneousCounter, s_InstantaneousCounter)

// ---- PulseCounter ------------------------------------------------------------

struct PulseCounterBlock {
    LogicsBlock* block;
    uint8_t* inputIn;
    uint8_t* resetIn;
    double output;
    double factor;
    // The count at which Output starts again from 0; 0 or less turns this off.
    double autoResetAt;
    uint8_t previous;  // the Input byte of the last pass
};

// Logs the limit, then leaves the rest to the shared restore.
static int PulseCounterInit(void* instance)
{
    auto* c = (PulseCounterBlock*)instance;
    wrintf("_PulseCounter->m_AutoResetAt: %2.2f\r\n", c->autoResetAt);
    return RestoreOutput<PulseCounterBlock>(instance);
}

// Adds Factor at each change of Input to 1. Comparing with the previous byte makes a held Input
// count once.
static void PulseCounterWork(void* instance, double, int32_t)
{
    auto* c = (PulseCounterBlock*)instance;
    if (!c->inputIn)
        return;
    if (Logics_IsTrue(c->resetIn)) {
        // A Reset that stays true writes the storage once, since Output is 0 from then on.
        if (c->output != 0) {
            c->output = 0;
            LogicsBlock_SetStorage_WLDEC(c->block, "output", 0, 0);
        }
        return;
    }
    uint8_t a = *c->inputIn;
    if (a == c->previous)
        return;
    // Noted for every change, not only for a change to 1; the fall to 0 has to be seen for the
    // next rise to count.
    c->previous = a;
    if (a != 1)
        return;
    c->output += c->factor;
    // With Factor 1 and a limit of 10 the tenth pulse shows 0, never 10. Any excess is dropped:
    // with Factor 3 the count runs 3, 6, 9 and then 0.
    if (c->autoResetAt > 0 && c->output >= c->autoResetAt)
        c->output = 0;
    // Stored after the automatic reset, so the storage holds the value that Output shows.
    LogicsBlock_SetStorage_WLDEC(c->block, "output", 0, c->output);
}

static constexpr LogicsPortRow s_PulseCounterPorts[] = {
    {"BOOL", "Input", LogicsPort_In, offsetof(PulseCounterBlock, inputIn)},
    {"BOOL", "Reset", LogicsPort_In, offsetof(PulseCounterBlock, resetIn)},
    {"DEC", "Output", LogicsPort_Out, offsetof(PulseCounterBlock, output)},
};
static constexpr LogicsConstRow s_PulseCounterConstants[] = {
    {"Factor", LogicsConst_WLDEC, offsetof(PulseCounterBlock, factor), 1},
    {"AutoResetAt", LogicsConst_WLDEC, offsetof(PulseCounterBlock, autoResetAt), 0},
};
static constexpr LogicsTypeDesc s_PulseCounter{
    706, "PulseCounter",   sizeof(PulseCounterBlock), s_PulseCounterPorts, s_PulseCounterConstants, s_OutputKey,
    0,   PulseCounterWork, PulseCounterInit};
LOGICS_BLOCK_TYPE(PulseCounter, s_PulseCounter)

// ---- SineWave ----------------------------------------------------------------

struct SineWaveBlock {
    LogicsBlock* block;
    uint8_t* enableIn;
    uint8_t* syncIn;
    uint8_t* pauseIn;
    double* frequencyIn;
    double* amplitudeIn;
    double* offsetIn;
    double output;
    double phase;  // degrees
    double frequency, amplitude, offset;
    // Time of the last pass, 0 until the clock is started by the first pass or by Sync.
    double previous;
    // Set from a Sync of 1 until a Sync of 0, so a held Sync restarts the wave only once.
    uint8_t syncLatch;
};

// Moves the phase on by dt and returns the value there. Frequency 1 and dt 0.25 move it from 0 to
// 90 degrees; with amplitude 1 and offset 1 the result is 2. The caller keeps the phase, so a
// change of frequency bends the wave without a jump.
double generate_sine_wave(double* phase, double amplitude, double frequency, double offset, double dt)
{
    *phase = fmod(*phase + 360 * frequency * dt, 360);  // keeps the sign: a negative frequency stays in (-360, 0]
    return amplitude * sin(*phase * M_PI / 180) + offset;
}

static void SineWaveWork(void* instance, double now, int32_t)
{
    auto* s = (SineWaveBlock*)instance;
    // A disabled block gives 0, not Offset, and the wave starts again from phase 0.
    if (s->enableIn && *s->enableIn == 0) {
        s->output = 0, s->phase = 0;
        return;
    }
    if (s->syncIn) {
        // Setting previous to now as well makes dt 0 below, so this pass gives the wave at phase
        // 0, which is Offset. This happens before the pause check, so Sync also works while
        // paused.
        if (!s->syncLatch && *s->syncIn == 1)
            s->previous = now, s->phase = 0, s->syncLatch = 1;
        else if (s->syncLatch && *s->syncIn == 0)
            s->syncLatch = 0;
    }
    // Output and phase are held, and the clock moves on so that the wave continues where it
    // stopped.
    if (Logics_IsTrue(s->pauseIn)) {
        s->previous = now;
        return;
    }
    Take(s->frequencyIn, &s->frequency);
    Take(s->amplitudeIn, &s->amplitude);
    Take(s->offsetIn, &s->offset);
    if (s->previous == 0) {
        // Rounding down ties the phase to whole units of time. A start at 12.3 counts from 12, so
        // at 12.4 and frequency 1 the phase is 144 degrees, the same for any block started within
        // that unit.
        s->previous = floor(now);
        return;
    }
    s->output = generate_sine_wave(&s->phase, s->amplitude, s->frequency, s->offset, now - s->previous);
    s->previous = now;
}

static constexpr LogicsPortRow s_SineWavePorts[] = {
    {"BOOL", "Enable", LogicsPort_In, offsetof(SineWaveBlock, enableIn)},
    {"BOOL", "Sync", LogicsPort_In, offsetof(SineWaveBlock, syncIn)},
    {"BOOL", "Pause", LogicsPort_In, offsetof(SineWaveBlock, pauseIn)},
    {"DEC", "Frequency", LogicsPort_In, offsetof(SineWaveBlock, frequencyIn)},
    {"DEC", "Amplitude", LogicsPort_In, offsetof(SineWaveBlock, amplitudeIn)},
    {"DEC", "Offset", LogicsPort_In, offsetof(SineWaveBlock, offsetIn)},
    {"DEC", "Output", LogicsPort_Out, offsetof(SineWaveBlock, output)},
    {"DEC", "Phase", LogicsPort_Out, offsetof(SineWaveBlock, phase)},
};
static constexpr LogicsConstRow s_SineWaveConstants[] = {
    {"Frequency", LogicsConst_WLDEC, offsetof(SineWaveBlock, frequency), 1},
    {"Amplitude", LogicsConst_WLDEC, offsetof(SineWaveBlock, amplitude), 1},
    {"Offset", LogicsConst_WLDEC, offsetof(SineWaveBlock, offset), 1},
};
static constexpr LogicsTypeDesc s_SineWave{713, "SineWave", sizeof(SineWaveBlock), s_SineWavePorts, s_SineWaveConstants,
                                           {},  0,          SineWaveWork};
LOGICS_BLOCK_TYPE(SineWave, s_SineWave)

// ---- AnalogScaler ------------------------------------------------------------

struct AnalogScalerPoint {
    // The order matters: GetPoints hands out the address of x, and Work reads y as the next
    // double.
    double x, y;
};

struct AnalogScalerBlock {
    LogicsBlock* block;
    double* inputIn;
    double output;
    uint8_t error, saturatedHigh, saturatedLow;
    const char* curve;          // the document's text
    AnalogScalerPoint* points;  // ascending by x, owned
    // Points in use and points allocated; count never exceeds capacity.
    uint32_t count, capacity;
    uint8_t curveFailed;  // for the life of the block
};

// Used at the start of a parse and as the release function of the type. Resetting the pointer and
// both counts lets it run again without freeing the same memory twice.
void Logics_AnalogScaler_Clear(void* scaler)
{
    auto* s = (AnalogScalerBlock*)scaler;
    WAllocator_Free(s->points);
    s->points = nullptr;
    s->count = s->capacity = 0;
}

// Inserts in order of x. Returns 0 when added, 1 when x is already there, in which case the
// earlier point stays, and -1 when no memory was available, with the list unchanged.
int Logics_AnalogScaler_AddPoint(void* scaler, double x, double y)
{
    auto* s = (AnalogScalerBlock*)scaler;
    uint32_t at = 0;
    while (at < s->count && s->points[at].x < x)
        at++;
    if (at < s->count && s->points[at].x == x)
        return 1;
    if (s->count == s->capacity) {
        // Grows 4, 8, 16 and so on, so adding many points needs few copies.
        uint32_t capacity = s->capacity ? 2 * s->capacity : 4;
        auto* grown = (AnalogScalerPoint*)WAllocator_Alloc(capacity * uint32_t(sizeof(AnalogScalerPoint)));
        if (!grown)
            return -1;
        // An empty list has no array yet, and memcpy must not be given a null pointer.
        if (s->count)
            memcpy(grown, s->points, s->count * sizeof(AnalogScalerPoint));
        WAllocator_Free(s->points);
        s->points = grown, s->capacity = capacity;
    }
    // Opens a gap at the insertion place; the growth above guarantees the free slot. Adding x = 5
    // to 0 and 10 gives at = 1, and one point moves up. The ranges overlap, hence memmove.
    memmove(s->points + at + 1, s->points + at, (s->count - at) * sizeof(AnalogScalerPoint));
    s->points[at] = {x, y};
    s->count++;
    return 0;
}

// One item "x>y": leading blanks before each number, nothing between x and
// ">", anything after y ignored. Numbers that are not finite are refused.
static bool ParseItem(const char* item, size_t n, double* x, double* y)
{
    char text[128];
    // Leaves room for the terminator, so an item may have up to 127 characters; a longer one is
    // refused, not cut.
    if (n >= sizeof text)
        return false;
    // strtod reads up to a terminator, while the item ends at a ";" or at the end of the curve.
    // The copy keeps the reading inside this item.
    memcpy(text, item, n);
    text[n] = 0;
    char* end = nullptr;
    *x = strtod(text, &end);
    // Refuses an item without a first number, or with something other than ">" right after it.
    if (end == text || *end != '>')
        return false;
    const char* second = end + 1;
    *y = strtod(second, &end);
    // An end equal to the start means that no second number was read.
    return end != second && std::isfinite(*x) && std::isfinite(*y);
}

// Rebuilds the points from the curve text: "0>0;10>100" gives two. Returns 0 when every item was
// taken, 1 for an empty or absent text and 2 when an item was refused; the accepted points stay in
// the list even then.
int Logics_AnalogScaler_Parse(void* scaler)
{
    auto* s = (AnalogScalerBlock*)scaler;
    Logics_AnalogScaler_Clear(s);
    const char* text = s->curve ? s->curve : "";
    if (!*text)
        return 1;
    bool clean = true;
    for (const char* p = text; *p;) {
        size_t n = strcspn(p, ";");
        double x, y;
        // An item that fails to parse is not added. The loop goes on after a failure, and empty
        // items, as after a trailing ";", are skipped without counting as one.
        if (n > 0)
            clean &= ParseItem(p, n, &x, &y) && Logics_AnalogScaler_AddPoint(s, x, y) == 0;
        p += n;
        if (*p == ';')
            p++;
    }
    return clean ? 0 : 2;
}

// Finds the neighbours of v: upper is the first point at or above it, lower the last point below
// it. Either may be null at the ends. The pointers lead into the points array, so they hold only
// until the list is changed or cleared.
int Logics_AnalogScaler_GetPoints(void* scaler, double v, const double** lower, const double** upper)
{
    auto* s = (AnalogScalerBlock*)scaler;
    *lower = *upper = nullptr;
    for (uint32_t k = 0; k < s->count && !*upper; k++) {
        const AnalogScalerPoint& p = s->points[k];
        // The points ascend by x, so the first hit is the nearest one and ends the loop. A v equal
        // to a point's x always yields that point as upper.
        if (p.x >= v)
            *upper = &p.x;
        else if (p.x <= v)
            *lower = &p.x;
    }
    return 0;
}

// Creation succeeds even with a bad curve; the block then exists and reports the problem through
// Error. One refused item is enough to fail the whole curve.
static int AnalogScalerInit(void* instance)
{
    auto* s = (AnalogScalerBlock*)instance;
    s->curveFailed = Logics_AnalogScaler_Parse(s) != 0;
    return 0;
}

// Interpolates between the two neighbours: with points 0>0 and 10>100 an Input of 2.5 gives 25.
// Outside the curve the y of the nearest end is held and a saturation flag is set.
static void AnalogScalerWork(void* instance, double, int32_t)
{
    auto* s = (AnalogScalerBlock*)instance;
    if (!s->inputIn)
        return;
    // Output stays untouched here, so Error is the only sign of the failed curve.
    if (s->curveFailed) {
        s->error = 1;
        return;
    }
    // The flags describe the current pass only and are set again below where they apply.
    s->error = s->saturatedHigh = s->saturatedLow = 0;
    double v = *s->inputIn;
    const double *lower, *upper;  // each an x followed by its y
    Logics_AnalogScaler_GetPoints(s, v, &lower, &upper);
    // No neighbour at all means a curve without points, such as a text of separators only, or an
    // Input that is not a number. Output keeps its last value.
    if (!lower && !upper)
        s->error = 1;
    else if (!lower) {
        s->output = upper[1];
        // An Input exactly on the first point also has no lower neighbour, but it lies on the
        // curve and is not saturated.
        s->saturatedLow = upper[0] != v;
    } else if (!upper) {
        s->output = lower[1];
        // Needs no comparison: an Input equal to the last x would have had that point as upper, so
        // it is truly beyond the end.
        s->saturatedHigh = 1;
    } else if (lower[0] == upper[0])
        s->error = 1;
    else
        s->output = lower[1] + (upper[1] - lower[1]) * (v - lower[0]) / (upper[0] - lower[0]);
}

static constexpr LogicsPortRow s_AnalogScalerPorts[] = {
    {"DEC", "Input", LogicsPort_In, offsetof(AnalogScalerBlock, inputIn)},
    {"DEC", "Output", LogicsPort_Out, offsetof(AnalogScalerBlock, output)},
    {"BOOL", "Error", LogicsPort_Out, offsetof(AnalogScalerBlock, error)},
    {"BOOL", "SaturatedHigh", LogicsPort_Out, offsetof(AnalogScalerBlock, saturatedHigh)},
    {"BOOL", "SaturatedLow", LogicsPort_Out, offsetof(AnalogScalerBlock, saturatedLow)},
};
static constexpr LogicsConstRow s_AnalogScalerConstants[] = {
    {"Curve", LogicsConst_STRING, offsetof(AnalogScalerBlock, curve)}};
// The entry after Init is the release function. This block needs one because it owns the points
// array.
static constexpr LogicsTypeDesc s_AnalogScaler{
    710, "AnalogScaler",   sizeof(AnalogScalerBlock), s_AnalogScalerPorts,      s_AnalogScalerConstants, {},
    0,   AnalogScalerWork, AnalogScalerInit,          Logics_AnalogScaler_Clear};
LOGICS_BLOCK_TYPE(AnalogScaler, s_AnalogScaler)
