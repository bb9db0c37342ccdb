// Blocks that drive equipment over time: MultiStage (up to eight timed stages
// in turn with a gap between them), PWM (a duty cycle as on and off phases),
// IncreaseDecrease (a three-point actuator toward a position, with a modelled
// travel) and PreheatPlanner (its ports and data file; its step does nothing yet).
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "Libs/Console.h"
#include "Libs/Folder.h"
#include "hardware/FileEEPROM.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"

// ---- MultiStage --------------------------------------------------------------

struct MultiStageBlock {
    LogicsBlock* block;
    uint8_t* enabledIn;
    uint8_t* pauseIn;
    uint8_t* nextStageIn;
    uint8_t* inhibitIn;
    double* forceStageIn;
    // Each connected input is copied into stageTime on every pass that is not disabled, over the
    // configured constant, so the last value stays if the input goes away.
    double* stageTimeIn[8];
    uint8_t active;
    double currentStage;
    double timeToNext;
    uint8_t stage[8];
    double delay;
    double stageTime[8];
    int32_t index;       // 0..7, -1 none
    double stageEnd;     // 0: not started
    double gapEnd;       // 0: no gap runs
    double pausedSince;  // the last paused pass, 0 while not paused
    uint8_t nextLatch;
};

static void MultiStageOutputs(MultiStageBlock* m, int on)
{
    // An index of -1 matches no stage and switches all eight off; otherwise exactly one is on.
    for (int n = 0; n < 8; n++)
        m->stage[n] = n == on;
}

// The next stage after the current one with a time, stage 1 on every try at the first start.
static void MultiStageNext(MultiStageBlock* m, double now)
{
    m->gapEnd = 0;
    int candidate = m->index, found = -1;
    for (int k = 0; k < 8 && found < 0; k++) {
        // The search goes round from the stage after the current one: from index 2 with Stage4Time
        // 0 and Stage5Time 10 it skips 3 and takes 4. The eighth try is the current stage itself,
        // so a lone timed stage repeats.
        candidate = m->stageEnd == 0 ? 0 : (candidate + 1) % 8;  // index -1 gives stage 1 too
        if (m->stageTime[candidate] != 0)
            found = candidate;
    }
    m->index = found;
    double t = found >= 0 ? m->stageTime[found] : 0;
    // Without a usable time the end is set one second ahead, so the search is tried again then.
    // This also moves stageEnd off 0, which would mean not started.
    m->stageEnd = now + (t <= 0 ? 1 : t);
}

static void MultiStageWork(void* instance, double now, int32_t)
{
    auto* m = (MultiStageBlock*)instance;
    // Disabling forgets the progress, unlike Inhibit: stageEnd 0 makes the next enabled start
    // begin at stage 1. A gapEnd left over does no harm, as MultiStageNext clears it on that
    // start.
    if (m->enabledIn && *m->enabledIn == 0) {
        m->active = 0, m->currentStage = 0, m->timeToNext = 0;
        MultiStageOutputs(m, -1);
        m->stageEnd = 0, m->index = 0, m->pausedSince = 0;
        return;
    }
    bool inhibit = Logics_IsTrue(m->inhibitIn);
    bool pause = inhibit || Logics_IsTrue(m->pauseIn);
    // A pause moves both the stage end and a running gap with the clock, so
    // the stage (or gap) resumes with what it had left, and nothing changes meanwhile.
    if (pause) {
        // The first paused pass only notes the time, and each later one adds the time since the
        // pass before. Paused passes at 100, 101 and 103 shift by 0, 1 and 2. The tests for > 0
        // keep the zeros that mean not started and no gap.
        double shift = m->pausedSince > 0 ? now - m->pausedSince : 0;
        if (m->stageEnd > 0)
            m->stageEnd += shift;
        if (m->gapEnd > 0)
            m->gapEnd += shift;
        // Renewed on every paused pass; otherwise the same stretch would be added again and again.
        m->pausedSince = now;
    } else
        m->pausedSince = 0;
    // A new time takes effect when its stage next begins, because the end of the running stage is
    // already fixed in stageEnd.
    for (int n = 0; n < 8; n++)
        if (m->stageTimeIn[n])
            m->stageTime[n] = *m->stageTimeIn[n];
    if (m->forceStageIn) {
        double v = *m->forceStageIn;
        // Values outside 1 to 8, and NaN, fall through to the normal sequence. While a stage is
        // forced, stageEnd is not moved, so the sequence's own time runs on underneath unless it
        // is paused.
        if (v >= 1 && v <= 8) {
            for (int n = 0; n < 8; n++)
                m->stage[n] = n + 1 == v;
            m->currentStage = v, m->timeToNext = 0;
            return;
        }
    }
    if (m->nextStageIn) {
        // The latch gives one step per rise, however long the input stays at 1. Setting stageEnd
        // to now lets the test below treat it as an ordinary end, gap included; during a pause the
        // step waits until the pause is over.
        if (*m->nextStageIn == 1 && !m->nextLatch)
            m->nextLatch = 1, m->stageEnd = now;
        else if (*m->nextStageIn != 1)
            m->nextLatch = 0;
    }
    if (!pause && now >= m->stageEnd) {
        // A stage that ends at 100 with a delay of 5 sets gapEnd to 105 and turns the outputs off.
        // Later passes find gapEnd set and wait, and the pass at 105 starts the next stage. The
        // first start has stageEnd 0 and so has no gap before it.
        if (m->stageEnd > 0 && m->delay > 0 && m->gapEnd == 0) {
            m->gapEnd = now + m->delay;
            MultiStageOutputs(m, -1);
        } else if (m->stageEnd == 0 || m->delay == 0 || now >= m->gapEnd)
            MultiStageNext(m, now);
    }
    bool started = m->index >= 0 && m->stageEnd > 0;  // a pause from the first pass starts nothing
    m->currentStage = started ? m->index + 1 : 0;
    // This counts to the start of the next stage, gap included: with stageEnd 110 and delay 5 it
    // reads 12 at 103 and, inside the gap, 3 at 112.
    m->timeToNext = started ? m->delay + m->stageEnd - now : 0;
    // Inhibit switches the outputs off but keeps index and the shifted times, so the same stage
    // continues afterwards. Pause alone leaves the running stage's output on.
    if (inhibit) {
        m->active = 0, m->currentStage = 0;
        MultiStageOutputs(m, -1);
        return;
    }
    // Outputs are written on every pass outside a gap, which brings the stage back after Inhibit
    // or a forced stage. Within a gap they must not be, or the finished stage would come on again.
    if (m->gapEnd == 0)
        MultiStageOutputs(m, started ? m->index : -1);
    m->active = 1;
}

#define MS_IN(type, name, field)                                    \
    {                                                               \
        type, name, LogicsPort_In, offsetof(MultiStageBlock, field) \
    }
// A name with %i covers eight ports, numbered from 1. The last value is the distance between
// neighbouring elements, so it must match the array's element type: a pointer for the times, one
// byte for the outputs.
static constexpr LogicsPortRow s_MultiStagePorts[] = {
    MS_IN("BOOL", "Enabled", enabledIn),
    MS_IN("BOOL", "Pause", pauseIn),
    MS_IN("BOOL", "NextStage", nextStageIn),
    MS_IN("BOOL", "Inhibit", inhibitIn),
    MS_IN("DEC", "ForceStage", forceStageIn),
    {"DEC", "Stage%iTime", LogicsPort_In, offsetof(MultiStageBlock, stageTimeIn), 1, 8, sizeof(double*)},
    {"BOOL", "Active", LogicsPort_Out, offsetof(MultiStageBlock, active)},
    {"DEC", "CurrentStage", LogicsPort_Out, offsetof(MultiStageBlock, currentStage)},
    {"DEC", "TimeToNext", LogicsPort_Out, offsetof(MultiStageBlock, timeToNext)},
    {"BOOL", "Stage%i", LogicsPort_Out, offsetof(MultiStageBlock, stage), 1, 8, 1},
};
#undef MS_IN
// The number must be a plain literal, since it is pasted into the name as well as used for the
// offset: 3 gives Stage3Time at two doubles past the array's start.
#define MS_TIME(n)                                                                                                  \
    {                                                                                                               \
        "Stage" #n "Time", LogicsConst_WLDEC, offsetof(MultiStageBlock, stageTime) + (n - 1) * sizeof(double), 10.0 \
    }
static constexpr LogicsConstRow s_MultiStageConstants[] = {
    {"Delay", LogicsConst_WLDEC, offsetof(MultiStageBlock, delay), 1.0},
    MS_TIME(1),
    MS_TIME(2),
    MS_TIME(3),
    MS_TIME(4),
    MS_TIME(5),
    MS_TIME(6),
    MS_TIME(7),
    MS_TIME(8),
};
#undef MS_TIME
static constexpr LogicsTypeDesc s_MultiStage{
    610, "MultiStage", sizeof(MultiStageBlock), s_MultiStagePorts, s_MultiStageConstants, {}, 0, MultiStageWork};
LOGICS_BLOCK_TYPE(MultiStage, s_MultiStage)

// ---- PWM ---------------------------------------------------------------------

struct PWMBlock {
    LogicsBlock* block;
    double* dutyIn;
    double* intervalIn;
    uint8_t output;
    double timeToNext;
    double interval;
    double minWidth;
    uint8_t startMode;
    double phaseStart;  // -1 at creation: the first pass ends the first phase at once
};

static int PWMInit(void* instance) { return ((PWMBlock*)instance)->phaseStart = -1, 0; }

static void PWMWork(void* instance, double now, int32_t)
{
    auto* p = (PWMBlock*)instance;
    if (!p->dutyIn)
        return;
    double duty = *p->dutyIn, interval = Logics_Dec(p->intervalIn, p->interval);
    if (std::isnan(duty) || !std::isfinite(interval)) {
        p->output = 0, p->timeToNext = 0;  // no duty cycle: off, and no time that is not a number
        return;
    }
    // At either limit the output is constant and phaseStart stays put. When the duty returns
    // between the limits and the old phase has outlasted its width, the output switches on that
    // pass.
    if (duty <= 0 || duty >= 100) {
        p->output = duty >= 100, p->timeToNext = 0;
        return;
    }
    // A duty of 25 with an interval of 240 gives 60 on and 180 off. If minWidth is 100, the short
    // side grows to 100 and the other shrinks to 140, so the two still add up to the interval.
    double on = duty / 100 * interval, off = interval - on;
    if (p->minWidth > on)
        on = p->minWidth, off = interval - on;
    else if (p->minWidth > off)
        off = p->minWidth, on = interval - off;
    // The phase whose Output equals StartMode lasts the off width, the other the on width.
    double width = p->output == p->startMode ? off : on;
    // Taken before the switch, so the pass that ends a phase reports 0 after the clamp below, and
    // the new phase's time appears on the next pass.
    p->timeToNext = p->phaseStart + width - now;
    // The new phase counts from now, not from the planned end, so a late pass delays the following
    // phases instead of shortening one.
    if (now >= p->phaseStart + width)
        p->phaseStart = now, p->output = !p->output;
    if (p->timeToNext < 0)
        p->timeToNext = 0;
}

static constexpr LogicsPortRow s_PWMPorts[] = {
    {"DEC", "Duty", LogicsPort_In, offsetof(PWMBlock, dutyIn)},
    {"DEC", "Interval", LogicsPort_In, offsetof(PWMBlock, intervalIn)},
    {"BOOL", "Output", LogicsPort_Out, offsetof(PWMBlock, output)},
    {"DEC", "TimeToNext", LogicsPort_Out, offsetof(PWMBlock, timeToNext)},
};
static constexpr LogicsConstRow s_PWMConstants[] = {
    {"Interval", LogicsConst_WLDEC, offsetof(PWMBlock, interval), 240.0},
    {"MinWidth", LogicsConst_WLDEC, offsetof(PWMBlock, minWidth), 1.0},
    {"StartMode", LogicsConst_BOOL, offsetof(PWMBlock, startMode), 0},
};
static constexpr LogicsTypeDesc s_PWM{606, "PWM", sizeof(PWMBlock), s_PWMPorts, s_PWMConstants,
                                      {},  0,     PWMWork,          PWMInit};
LOGICS_BLOCK_TYPE(PWM, s_PWM)

// ---- IncreaseDecrease --------------------------------------------------------

struct IncreaseDecreaseBlock {
    LogicsBlock* block;
    double* inputIn;
    uint8_t* disableIn;
    // The position is computed from drive time alone; no input reports where the actuator really
    // stands.
    double position;
    uint8_t increase;
    uint8_t decrease;
    double startup;
    double time;
    double max;
    double min;
    double edges;
    double deadZone;
    double previous;  // time of the previous movement pass, 0 none
    // Stays set from leaving the dead zone until the target is reached, so a movement does not
    // stop as soon as it is back within the zone.
    uint8_t moving;
    double startupEnd;  // 0 not begun, -1 done
    double lastPass;    // time of the previous pass, 0 none
};

static void TravelTime(void* member)
{
    // Time is a divisor in the movement step. The negated test replaces NaN as well as zero and
    // negatives.
    if (!(*(double*)member > 0))
        *(double*)member = 120.0;
}
static void DeadZoneFix(void* member)
{
    // Zero is allowed and makes any difference start a movement; a negative zone would do so even
    // with none.
    if (*(double*)member < 0)
        *(double*)member = 0.2;
}

static void IncreaseDecreaseWork(void* instance, double now, int32_t)
{
    auto* a = (IncreaseDecreaseBlock*)instance;
    double last = a->lastPass;
    // Stored before the first return, so that the next pass knows the elapsed time whichever way
    // this one ends.
    a->lastPass = now;
    a->increase = 0, a->decrease = 0;
    if (Logics_IsTrue(a->disableIn)) {
        if (a->startupEnd > 0 && last > 0)
            a->startupEnd += now - last;  // the start-up travel waits while not driven
        // Keeps the disabled time from being counted as travel on the first pass that drives
        // again.
        a->previous = now;
        return;
    }
    if (a->startupEnd == 0) {
        // The first enabled pass only sets the end of the start-up. Later passes drive down for
        // one full Time, so that the modelled position begins from a known end: started at 1000
        // with Time 120, Startup reads 70 at 1050.
        a->startupEnd = now + a->time, a->startup = a->time;
        return;
    }
    if (a->startupEnd > 0) {
        if (now < a->startupEnd) {
            a->position = 0, a->decrease = 1, a->startup = a->startupEnd - now;
            return;
        }
        // Nothing sets this back to 0, so the start-up run happens once in the block's life.
        a->startupEnd = -1, a->startup = 0;
    }
    if (!a->inputIn)
        return;
    // With no earlier pass there is no elapsed time to turn into a step.
    if (a->previous == 0) {
        a->previous = now;
        return;
    }
    double target = *a->inputIn;
    if (target < a->min)
        target = a->min;
    else if (target > a->max)
        target = a->max;
    if (a->moving || std::fabs(a->position - target) > a->deadZone) {
        a->moving = 1;
        // The full range takes Time seconds: with 0 to 100 and 120, one second moves about 0.83,
        // so going from 30 to 60 takes 36 seconds.
        double step = (a->max - a->min) / a->time * (now - a->previous);
        if (target > a->position) {
            a->increase = 1, a->position += step;
            // A step past the target is cut back to it, which ends the movement without swinging
            // around the target.
            if (a->position >= target)
                a->position = target, a->moving = 0;
        } else {
            a->decrease = 1, a->position -= step;
            if (a->position <= target)
                a->position = target, a->moving = 0;
        }
    }
    // Held against an end stop; never both drives at once.
    if (target < a->min + a->edges)
        a->decrease = 1, a->increase = 0;
    else if (target > a->max - a->edges)
        a->increase = 1, a->decrease = 0;
    // Also renewed while standing still, so a later movement does not begin with a step for the
    // whole idle time.
    a->previous = now;
}

static constexpr LogicsPortRow s_IncreaseDecreasePorts[] = {
    {"DEC", "Input", LogicsPort_In, offsetof(IncreaseDecreaseBlock, inputIn)},
    {"BOOL", "Disable", LogicsPort_In, offsetof(IncreaseDecreaseBlock, disableIn)},
    {"DEC", "Position", LogicsPort_Out, offsetof(IncreaseDecreaseBlock, position)},
    {"BOOL", "Increase", LogicsPort_Out, offsetof(IncreaseDecreaseBlock, increase)},
    {"BOOL", "Decrease", LogicsPort_Out, offsetof(IncreaseDecreaseBlock, decrease)},
    {"DEC", "Startup", LogicsPort_Out, offsetof(IncreaseDecreaseBlock, startup)},
};
static constexpr LogicsConstRow s_IncreaseDecreaseConstants[] = {
    {"Time", LogicsConst_WLDEC, offsetof(IncreaseDecreaseBlock, time), 120.0, TravelTime},
    {"Max", LogicsConst_WLDEC, offsetof(IncreaseDecreaseBlock, max), 100.0},
    {"Min", LogicsConst_WLDEC, offsetof(IncreaseDecreaseBlock, min), 0.0},
    {"Edges", LogicsConst_WLDEC, offsetof(IncreaseDecreaseBlock, edges), 0.2},
    {"DeadZone", LogicsConst_WLDEC, offsetof(IncreaseDecreaseBlock, deadZone), 0.2, DeadZoneFix},
};
static constexpr LogicsTypeDesc s_IncreaseDecrease{
    607, "IncreaseDecrease",  sizeof(IncreaseDecreaseBlock), s_IncreaseDecreasePorts, s_IncreaseDecreaseConstants, {},
    0,   IncreaseDecreaseWork};
LOGICS_BLOCK_TYPE(IncreaseDecrease, s_IncreaseDecrease)

// ---- PreheatPlanner ----------------------------------------------------------

struct PreheatPlannerBlock {
    LogicsBlock* block;
    double* indoorTempIn;
    double* setpointIn;
    double* outdoorTempIn;
    double* leadTimeIn;
    uint8_t active;
    double timeToOn;
    double leadTime;
    uint8_t useWeatherForecast;
    FileEEPROM store;
    uint8_t opened;  // the store was set up and needs its Dispose
    char path[48];   // "PH/<uuid>.ph"
};

static int PreheatPlannerInit(void* instance)
{
    auto* p = (PreheatPlannerBlock*)instance;
    Folder_Create("PH");
    // The file name comes from the block's UUID, so the id must be set before this runs and every
    // block has its own file. A 36-character UUID makes 42 characters, which fit in path with the
    // terminator.
    snprintf(p->path, sizeof p->path, "PH/%s.ph", p->block->id_uuid.string);
    int result = FileEEPROM_Initialize(&p->store, p->path);
    p->opened = 1;  // even a failed set-up holds its path copy
    // Both 0 and 1 count as success. Negative results are logged and return -2; other positive
    // ones return -3 without a log line.
    if (result == 0 || result == 1)
        return 0;
    if (result < 0) {
        wrintf("FileEEPROM_Initialize: %i", result);
        return -2;
    }
    return -3;
}

static void PreheatPlannerDispose(void* instance)
{
    auto* p = (PreheatPlannerBlock*)instance;
    // The flag keeps Dispose away from a store that Init never reached.
    if (p->opened)
        FileEEPROM_Dispose(&p->store);
}

static constexpr LogicsPortRow s_PreheatPlannerPorts[] = {
    {"DEC", "IndoorTemp", LogicsPort_In, offsetof(PreheatPlannerBlock, indoorTempIn)},
    {"DEC", "Setpoint", LogicsPort_In, offsetof(PreheatPlannerBlock, setpointIn)},
    {"DEC", "OutdoorTemp", LogicsPort_In, offsetof(PreheatPlannerBlock, outdoorTempIn)},
    {"DEC", "LeadTime", LogicsPort_In, offsetof(PreheatPlannerBlock, leadTimeIn)},
    {"BOOL", "Active", LogicsPort_Out, offsetof(PreheatPlannerBlock, active)},
    {"DEC", "TimeToOn", LogicsPort_Out, offsetof(PreheatPlannerBlock, timeToOn)},
};
static constexpr LogicsConstRow s_PreheatPlannerConstants[] = {
    {"LeadTime", LogicsConst_WLDEC, offsetof(PreheatPlannerBlock, leadTime), 3600.0},
    {"UseWeatherForecast", LogicsConst_BOOL, offsetof(PreheatPlannerBlock, useWeatherForecast), 0},
};
static constexpr LogicsTypeDesc s_PreheatPlanner{
    615, "PreheatPlanner", sizeof(PreheatPlannerBlock), s_PreheatPlannerPorts, s_PreheatPlannerConstants, {},
    0,   nullptr,          PreheatPlannerInit,          PreheatPlannerDispose};
LOGICS_BLOCK_TYPE(PreheatPlanner, s_PreheatPlanner)
