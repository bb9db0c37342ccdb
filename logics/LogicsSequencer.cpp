// Stages switched from one analog demand: BinarySequencer (up to four stages
// weighted 1, 2, 4 and 8 from a percentage) and Sequencer (up to six stages,
// each with its own on and off thresholds, minimum times and shared delays
// between switchings).
#include <cmath>
#include <cstddef>

#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"

// ---- BinarySequencer ---------------------------------------------------------

struct BinarySequencerBlock {
    LogicsBlock* block;
    double* inputIn;
    uint8_t* disableIn;  // wired only: the stages do not follow it
    double* stageNumberIn;
    // Stage1 is index 0 and has weight 1; Stage4 is index 3 and has weight 8.
    uint8_t stage[4];
    // The percentage that the stages now on stand for, which is seldom the demand itself.
    double effective;
    // The gap between the demand and effective. Its sign depends on type, as the end of the Work
    // function shows.
    double remaining;
    double stageNumber;
    uint32_t type;  // 1: no all-off step
};

// Each bit of e drives the stage of the same weight: 5 turns on stages 1 and 3 and turns off 2 and
// 4. All four are written each time, so none keeps an old state.
static void BinarySequencerSet(BinarySequencerBlock* b, unsigned e, double effective, double remaining)
{
    for (int k = 0; k < 4; k++)
        b->stage[k] = (e >> k) & 1;
    b->effective = effective, b->remaining = remaining;
}

// Divides 0 to 100 into equal steps and counts up to the one that holds the demand. The step
// number in binary is the pattern of stages. Without an Input the outputs stay as they are.
static void BinarySequencerWork(void* instance, double, int32_t)
{
    auto* b = (BinarySequencerBlock*)instance;
    if (!b->inputIn)
        return;
    double n = Logics_Dec(b->stageNumberIn, b->stageNumber);
    // Written as a negation so that a count that is not a number also ends here. A count of 1 or
    // less turns all stages off.
    if (!(n > 1))
        return BinarySequencerSet(b, 0, 0, 0);
    // Four is the size of the stage array and the highest weight the mask below covers.
    if (n > 4)
        n = 4;
    double v = *b->inputIn;
    if (!(v >= 0))
        v = 0;  // below every step (or not a number): the first step
    if (v >= 100) {
        // The stages beyond n go off, as at every other demand: left as they
        // were, a stage the lowered count no longer has would run on.
        unsigned all = 1 | (n > 1) << 1 | (n > 2) << 2 | (n > 3) << 3;
        // With n at 3 the mask is 1 + 2 + 4 = 7, so stages 1 to 3 run and stage 4 is off.
        return BinarySequencerSet(b, all, 100, 0);
    }
    bool one = b->type == 1;
    // With two stages, type 1 has 3 steps of 33.3 and begins at stage 1. Otherwise there are 4
    // steps of 25 below 100, beginning with all off. The one extra step starts at 100, which has
    // already returned above.
    double s = std::pow(2.0, n) - (one ? 1 : 0), w = 100 / s, steps = one ? s : s + 1;
    uint8_t e = 0;
    for (int i = 0; i < steps; i++) {
        // Type 1 raises e on the first turn too, so its lowest step is 1 and not 0.
        if (i > 0 || one)
            e++;
        // The upper bound of one step is the same product as the lower bound of the next, so no
        // demand can fall between two steps.
        if (i * w <= v && v < (i + 1) * w)
            break;
    }
    // At a demand of 50 with two stages, type 1 stops at e = 2: effective is 66.7 and remaining
    // 16.7, the surplus of the stages over the demand.
    if (one)
        BinarySequencerSet(b, e, e * w, e * w - v);
    else {
        // The same demand of 50 lies in the step from 50 to 75, so e is 2 here as well. Effective
        // is 2 * 100 / 3 = 66.7, and remaining is the demand less that, -16.7.
        double effective = e * 100 / (std::pow(2.0, n) - 1);
        BinarySequencerSet(b, e, effective, v - effective);
    }
}

static constexpr LogicsPortRow s_BinarySequencerPorts[] = {
    {"DEC", "Input", LogicsPort_In, offsetof(BinarySequencerBlock, inputIn)},
    {"BOOL", "Disable", LogicsPort_In, offsetof(BinarySequencerBlock, disableIn)},
    {"DEC", "StageNumber", LogicsPort_In, offsetof(BinarySequencerBlock, stageNumberIn)},
    {"BOOL", "Stage%i", LogicsPort_Out, offsetof(BinarySequencerBlock, stage), 1, 4, 1},
    {"DEC", "Effective", LogicsPort_Out, offsetof(BinarySequencerBlock, effective)},
    {"DEC", "Remaining", LogicsPort_Out, offsetof(BinarySequencerBlock, remaining)},
};
static constexpr LogicsConstRow s_BinarySequencerConstants[] = {
    {"StageNumber", LogicsConst_WLDEC, offsetof(BinarySequencerBlock, stageNumber), 0},
    {"Type", LogicsConst_ENUM, offsetof(BinarySequencerBlock, type), 0},
};
static constexpr LogicsTypeDesc s_BinarySequencer{
    306, "BinarySequencer",  sizeof(BinarySequencerBlock), s_BinarySequencerPorts, s_BinarySequencerConstants, {},
    0,   BinarySequencerWork};
LOGICS_BLOCK_TYPE(BinarySequencer, s_BinarySequencer)

// ---- Sequencer ---------------------------------------------------------------

struct SequencerBlock {
    LogicsBlock* block;
    uint8_t* enableIn;
    double* inputIn;
    uint8_t enabled;
    uint8_t stage[6];
    double stageCount;
    // The first two hold a single stage in its state after a switch; the other two space out the
    // switches of different stages.
    double minOn, minOff, stageDelayOn, stageDelayOff;
    double on[6];
    double off[6];
    // Times before which no stage may switch on, or off. The two are separate, so a switch on does
    // not delay a switch off.
    double nextOn, nextOff;  // shared by all stages
    uint8_t mode[6];         // 0 unused, 1 on at high values, 2 on at low values
    double timer[6];         // end of the stage's minimum time, 0 not running
};

// The order of the two levels tells the direction: on 60 and off 50 gives 1, on 20 and off 30
// gives 2. Equal levels, like the default pair of zeros, leave the stage unused.
uint8_t Logics_Sequencer_GetMode(double on, double off) { return on > off ? 1 : on < off ? 2 : 0; }

// Moves one stage by at most one switch and returns its state as 0 or 1. A mode of 0 would be
// handled like 2, so the caller must skip unused stages.
uint8_t Logics_Sequencer_SetState(void* sequencer, double v, uint8_t* stage, uint8_t mode, double* timer, double on,
                                  double off, double now)
{
    auto* s = (SequencerBlock*)sequencer;
    // The stage is held while its minimum time runs. The pass that finds the time over only clears
    // the timer, so the next switch comes one pass later at the earliest.
    if (*timer > 0) {
        if (now >= *timer)
            *timer = 0;
        return *stage;
    }
    bool high = mode == 1;
    // With on at 60 and off at 50 the stage starts at 60 and stops below 50; in between it keeps
    // its state. A start at 100 with StageDelayOn 2 moves nextOn to 102, so the stages checked
    // later in the same pass already have to wait.
    if (!*stage && (high ? v >= on : v < on) && now >= s->nextOn) {
        *stage = 1, *timer = now + s->minOn, s->nextOn = now + s->stageDelayOn;
    } else if (*stage && (high ? v < off : v >= off) && now >= s->nextOff) {
        *stage = 0, *timer = now + s->minOff, s->nextOff = now + s->stageDelayOff;
    }
    return *stage;
}

static void SequencerWork(void* instance, double now, int32_t)
{
    auto* s = (SequencerBlock*)instance;
    // Without an Input there is nothing to compare: disabled, whatever Enable says.
    bool enable = s->inputIn && (s->enableIn ? *s->enableIn != 0 : true);
    if (!enable) {
        // The clearing runs once, on the change to disabled, and ignores minimum times. nextOn and
        // nextOff are kept, so a delay still running also applies after enabling again.
        if (s->enabled) {
            for (int k = 0; k < 6; k++)
                s->timer[k] = 0, s->stage[k] = 0;
            s->enabled = 0, s->stageCount = 0;
        }
        return;
    }
    // The count is rebuilt from zero on each pass by adding the states returned below.
    s->enabled = 1, s->stageCount = 0;
    // Stages are checked in ascending order, so when several are due together the lowest number
    // takes the shared delay first.
    for (int k = 0; k < 6; k++)
        if (s->mode[k])
            s->stageCount += Logics_Sequencer_SetState(s, *s->inputIn, &s->stage[k], s->mode[k], &s->timer[k], s->on[k],
                                                       s->off[k], now);
}

// The modes are worked out once, from on and off, so both must be filled in before this runs. The
// levels have no ports and Work never recalculates the modes.
static int SequencerInit(void* instance)
{
    auto* s = (SequencerBlock*)instance;
    for (int k = 0; k < 6; k++)
        s->mode[k] = Logics_Sequencer_GetMode(s->on[k], s->off[k]);
    return 0;
}

static constexpr LogicsPortRow s_SequencerPorts[] = {
    {"BOOL", "Enable", LogicsPort_In, offsetof(SequencerBlock, enableIn)},
    {"DEC", "Input", LogicsPort_In, offsetof(SequencerBlock, inputIn)},
    {"BOOL", "Enabled", LogicsPort_Out, offsetof(SequencerBlock, enabled)},
    {"BOOL", "Stage%i", LogicsPort_Out, offsetof(SequencerBlock, stage), 1, 6, 1},
    {"DEC", "StageCount", LogicsPort_Out, offsetof(SequencerBlock, stageCount)},
};
// Makes the ON and OFF rows of one stage. The stage number n counts from 1, hence n - 1 for the
// array offset: SQ_LEVELS(3) fills on[2] and off[2].
#define SQ_LEVELS(n)                                                                                      \
    {"Stage" #n "_ON", LogicsConst_WLDEC, offsetof(SequencerBlock, on) + (n - 1) * sizeof(double), 0},    \
    {                                                                                                     \
        "Stage" #n "_OFF", LogicsConst_WLDEC, offsetof(SequencerBlock, off) + (n - 1) * sizeof(double), 0 \
    }
static constexpr LogicsConstRow s_SequencerConstants[] = {
    {"MinOn", LogicsConst_WLDEC, offsetof(SequencerBlock, minOn), 1},
    {"MinOff", LogicsConst_WLDEC, offsetof(SequencerBlock, minOff), 1},
    {"StageDelayOn", LogicsConst_WLDEC, offsetof(SequencerBlock, stageDelayOn), 2},
    {"StageDelayOff", LogicsConst_WLDEC, offsetof(SequencerBlock, stageDelayOff), 1},
    SQ_LEVELS(1),
    SQ_LEVELS(2),
    SQ_LEVELS(3),
    SQ_LEVELS(4),
    SQ_LEVELS(5),
    SQ_LEVELS(6),
};
#undef SQ_LEVELS
static constexpr LogicsTypeDesc s_Sequencer{
    310, "Sequencer", sizeof(SequencerBlock), s_SequencerPorts, s_SequencerConstants,
    {},  0,           SequencerWork,          SequencerInit};
LOGICS_BLOCK_TYPE(Sequencer, s_Sequencer)
