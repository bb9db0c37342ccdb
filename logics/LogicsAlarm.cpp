// The alarm blocks: Alarm (an alarm of the alarm manager, its file under
// "alarms/internal/<block uuid>.json"), BinaryAlarm (an edge-counting latch),
// AnalogAlarm (a delayed level alarm with hysteresis) and MoldRisk (an
// accumulating risk alarm). Only the Alarm block keeps state beyond memory.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "logics/LogicsApp.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"
#include "schedules/wAlarm.h"
#include "schedules/wAlarms.h"

// ---- Alarm -------------------------------------------------------------------

struct AlarmBlock {
    LogicsBlock* block;
    // LogicsApp_ConnectBlock stores the address of the source block's output field here, so a pass
    // reads that field directly. It stays NULL while nothing is wired, which is why each use tests
    // it first. The other fields ending in In work alike.
    uint8_t* stateIn;
    uint8_t* signIn;
    uint8_t* blockIn;
    double* delayIn;
    uint8_t active, signed_, blocked;
    double counter;
    double delayOut;
    const char* title;  // the document's texts
    const char* description;
    double delay;   // the "Delay" constant
    wAlarm* alarm;  // NULL: the block runs without one
    // The input values last forwarded to the alarm; AlarmWork compares against them to act on
    // changes only.
    uint8_t lastSign, lastBlock;
    uint8_t start;  // 0 before the first pass, 1 State not taken yet, 2 taken
};

// Converts a delay to the alarm's unsigned range. A value that Logics_ToInt64 rejects, zero and
// negatives give 0, and large ones are capped instead of wrapping: -5 gives 0, 5000000000 gives
// 4294967295.
static uint32_t WholeSeconds(double v)
{
    int64_t n = 0;
    return Logics_ToInt64(v, &n) && n > 0 ? uint32_t(n > int64_t(UINT32_MAX) ? UINT32_MAX : n) : 0;
}

// Returns true only when the text was replaced, so AlarmInit can tell whether the file needs
// writing. Both texts must be non-NULL, because strcmp reads them.
static bool SetIfDifferent(wString* held, const char* text)
{
    if (strcmp(held->text, text) == 0)
        return false;
    wString_Set(held, text);
    return true;
}

// Ties the block to the alarm stored under its uuid and brings the stored texts in line with the
// document. Each path returns 0, so a block without an alarm still counts as initialized;
// AlarmWork and AlarmDispose then return early on the NULL alarm.
static int AlarmInit(void* instance)
{
    auto* b = (AlarmBlock*)instance;
    if (!g_Alarms)
        return 0;
    wAlarm* a = nullptr;
    int r = wAlarm_Initialize(g_Alarms, b->block->id_uuid.string, nullptr, 1, &a);
    if (r < 0)
        return 0;  // a file of another version: the block works without its alarm
    wAlarms_RegisterAlarm(g_Alarms, a);
    const char* path = JSON_getString(b->block->app ? b->block->app->json : nullptr, "file/name", "Uncategorized");
    wrintf("path: \"%s\"\r\n", path);
    // A positive result forces a save even when the three texts already match. The |= below,
    // unlike ||, runs each comparison, so one changed text does not keep the others from being
    // updated.
    bool changed = r > 0;
    changed |= SetIfDifferent(&a->path, path);
    changed |= SetIfDifferent(&a->title, b->title);
    changed |= SetIfDifferent(&a->description, b->description);
    a->delay = WholeSeconds(b->delay);  // a changed delay alone is stored with the next change
    if (changed)
        wAlarm_Save(a);
    b->alarm = a;
    return 0;
}

static void AlarmWork(void* instance, double, int32_t)
{
    auto* b = (AlarmBlock*)instance;
    wAlarm* a = b->alarm;
    if (!a)
        return;
    if (!a->manager && g_Alarms)
        wAlarms_RegisterAlarm(g_Alarms, a);  // "Alarms" was stopped and started again
    // A wired Delay replaces the constant on each pass, before the state is set, so that a state
    // change in this pass already meets the new delay.
    if (b->delayIn)
        a->delay = WholeSeconds(*b->delayIn);
    // On the first pass a source later in the list has not worked yet, so its
    // output is no computed input: the alarm's restored situation stands. The
    // first computed input after a start is the alarm's state, not an event.
    if (b->stateIn && b->start == 2)
        wAlarm_SetState(a, *b->stateIn == 1);
    else if (b->stateIn && b->start == 1) {
        // Reached on the second pass at the earliest. With State wired, pass 1 moves start from 0
        // to 1, pass 2 takes the first state here and sets 2, and from pass 3 on wAlarm_SetState
        // gets the input.
        wAlarm_SetFirstState(a, *b->stateIn == 1);
        b->start = 2;
    }
    // Must stay below the state branches: moved above them, the first pass would already take a
    // State that its source may not have computed.
    if (b->start == 0)
        b->start = 1;
    // Only a change of the input is forwarded, so a constant Sign does not overwrite, pass after
    // pass, a signed state that the alarm got in another way. Block follows the same rule.
    if (b->signIn && *b->signIn != b->lastSign) {
        b->lastSign = *b->signIn;
        wAlarm_SetSigned(a, b->lastSign == 1);
    }
    if (b->blockIn && *b->blockIn != b->lastBlock) {
        b->lastBlock = *b->blockIn;
        wAlarm_SetBlocked(a, b->lastBlock == 1);
    }
    // Copied after the inputs were applied, so blocks later in the pass see the result of this
    // pass's State, Sign and Block.
    b->active = a->active, b->signed_ = a->signed_, b->blocked = a->blocked;
    b->counter = a->counter;
    uint32_t now = uint32_t(SystemMonotonic());
    // The comparison comes before the unsigned subtraction because a deadline already past would
    // wrap: 100 - 103 gives 4294967293, not -3. A deadline of 0 means that none is running.
    b->delayOut = a->deadline != 0 && a->deadline > now ? double(a->deadline - now) : 0;
}

static void AlarmDispose(void* instance)
{
    auto* b = (AlarmBlock*)instance;
    if (!b->alarm)
        return;
    // Unregisters through the alarm's own manager pointer, which may be NULL, and before the alarm
    // is disposed, so that the manager is not left holding a disposed alarm.
    if (b->alarm->manager)
        wAlarms_UnregisterAlarm(b->alarm->manager, b->alarm);
    wAlarm_Dispose(b->alarm);  // the file stays: the situation comes back with the block
    b->alarm = nullptr;
}

// Each row ties a port name to a field by offset, so the type text must fit the field: for outputs
// BOOL is a uint8_t and DEC a double, for inputs a pointer to one. Delay may appear twice because
// one row is an input and the other an output.
static constexpr LogicsPortRow kAlarmPorts[] = {
    {"BOOL", "State", LogicsPort_In, offsetof(AlarmBlock, stateIn)},
    {"BOOL", "Sign", LogicsPort_In, offsetof(AlarmBlock, signIn)},
    {"BOOL", "Block", LogicsPort_In, offsetof(AlarmBlock, blockIn)},
    {"DEC", "Delay", LogicsPort_In, offsetof(AlarmBlock, delayIn)},
    {"BOOL", "Active", LogicsPort_Out, offsetof(AlarmBlock, active)},
    {"BOOL", "Signed", LogicsPort_Out, offsetof(AlarmBlock, signed_)},
    {"BOOL", "Blocked", LogicsPort_Out, offsetof(AlarmBlock, blocked)},
    {"DEC", "Counter", LogicsPort_Out, offsetof(AlarmBlock, counter)},
    {"DEC", "Delay", LogicsPort_Out, offsetof(AlarmBlock, delayOut)},
};
static constexpr LogicsConstRow kAlarmConsts[] = {
    {"Title", LogicsConst_STRING, offsetof(AlarmBlock, title)},
    {"Description", LogicsConst_STRING, offsetof(AlarmBlock, description)},
    {"Delay", LogicsConst_WLDEC, offsetof(AlarmBlock, delay)},
};
static constexpr LogicsTypeDesc kAlarm{502, "Alarm", sizeof(AlarmBlock), kAlarmPorts, kAlarmConsts,
                                       {},  0,       AlarmWork,          AlarmInit,   AlarmDispose};
LOGICS_BLOCK_TYPE(Alarm, kAlarm)

// ---- BinaryAlarm --------------------------------------------------------------

struct BinaryAlarmBlock {
    LogicsBlock* block;
    uint8_t* inputIn;
    uint8_t* resetIn;
    double* latchTimeIn;
    double* latchCountIn;
    uint8_t status, latch;
    double latchTimer, latchCounter;
    double latchTime, latchCount;  // constants
    // The input level at the last counted look, for finding edges. Reset leaves it alone, so an
    // input held at 1 through a reset is no new edge.
    uint8_t lastInput;
    double windowStart;  // 0: no window
};

// Counts rising edges of Input within windows of LatchTime seconds and latches when LatchCount is
// reached. Reset is tested first, so it wins over the latch and works even with Input unwired.
static void BinaryAlarmWork(void* instance, double now, int32_t)
{
    auto* b = (BinaryAlarmBlock*)instance;
    if (Logics_IsTrue(b->resetIn)) {
        b->status = b->latch = 0, b->latchTimer = b->latchCounter = 0, b->windowStart = 0;
        return;
    }
    if (!b->inputIn)
        return;
    double T = Logics_Dec(b->latchTimeIn, b->latchTime), N = Logics_Dec(b->latchCountIn, b->latchCount);
    // Once latched, only Reset leads out. The outputs show fixed values instead of running ones:
    // with a LatchCount of 3, LatchCounter reads 4.
    if (b->latch) {
        b->status = 1, b->latchTimer = T, b->latchCounter = N + 1;
        return;
    }
    // Opens a window, or the next one once T seconds have passed, and drops the old count. With T
    // = 10, N = 3 and a window opened at 100, edges at 101 and 104 are forgotten at 110. With T at
    // 0 or below there is no window, and the count grows until the latch or a reset.
    if (T > 0 && (b->windowStart == 0 || now >= b->windowStart + T)) {
        b->windowStart = now, b->latchCounter = 0;  // the input is looked at from the next pass on
    } else {
        uint8_t in = *b->inputIn;
        if (in != b->lastInput) {
            // The count rises only on a change to 1; a fall just updates lastInput. An N of 1 or
            // less therefore latches on the first rising edge.
            if (in == 1 && ++b->latchCounter >= N)
                b->latch = 1;
            b->lastInput = in;
        }
        b->status = b->latch ? 1 : in;
    }
    // Whole seconds left, rounded down: a window opened at 100 with T = 10 shows 6 at 103.4.
    b->latchTimer = T > 0 ? std::floor(b->windowStart + T - now) : 0;
}

static constexpr LogicsPortRow kBinaryAlarmPorts[] = {
    {"BOOL", "Input", LogicsPort_In, offsetof(BinaryAlarmBlock, inputIn)},
    {"BOOL", "Reset", LogicsPort_In, offsetof(BinaryAlarmBlock, resetIn)},
    {"DEC", "LatchTime", LogicsPort_In, offsetof(BinaryAlarmBlock, latchTimeIn)},
    {"DEC", "LatchCount", LogicsPort_In, offsetof(BinaryAlarmBlock, latchCountIn)},
    {"BOOL", "Status", LogicsPort_Out, offsetof(BinaryAlarmBlock, status)},
    {"BOOL", "Latch", LogicsPort_Out, offsetof(BinaryAlarmBlock, latch)},
    {"DEC", "LatchCounter", LogicsPort_Out, offsetof(BinaryAlarmBlock, latchCounter)},
    {"DEC", "LatchTimer", LogicsPort_Out, offsetof(BinaryAlarmBlock, latchTimer)},
};
static constexpr LogicsConstRow kBinaryAlarmConsts[] = {
    {"LatchTime", LogicsConst_WLDEC, offsetof(BinaryAlarmBlock, latchTime)},
    {"LatchCount", LogicsConst_WLDEC, offsetof(BinaryAlarmBlock, latchCount)},
};
static constexpr LogicsTypeDesc kBinaryAlarm{
    305, "BinaryAlarm", sizeof(BinaryAlarmBlock), kBinaryAlarmPorts, kBinaryAlarmConsts, {}, 0, BinaryAlarmWork};
LOGICS_BLOCK_TYPE(BinaryAlarm, kBinaryAlarm)

// ---- AnalogAlarm --------------------------------------------------------------

struct AnalogAlarmBlock {
    LogicsBlock* block;
    double* inputIn;
    double* referenceIn;
    double* referenceShiftIn;
    double* differentialIn;
    double* delayTimeIn;
    uint8_t* disableIn;
    uint8_t status;
    double timeToAlarm;
    // Selects the direction: 0 alarms at or above the level, 1 at or below it. With another value
    // the condition is never met.
    uint32_t type;
    double reference, referenceShift, differential, delayTime;
    double start;  // 0: no pending condition
};

// Raises Status when the input has met the level without a break for DelayTime seconds, and drops
// it without delay once the input has moved back by Differential. Without an Input the outputs
// keep their last values.
static void AnalogAlarmWork(void* instance, double now, int32_t)
{
    auto* b = (AnalogAlarmBlock*)instance;
    if (!b->inputIn)
        return;
    if (Logics_IsTrue(b->disableIn)) {
        b->status = 0, b->timeToAlarm = 0, b->start = 0;
        return;
    }
    // The result goes back into the field that also holds the constant, so the fallback passed on
    // the next pass is the value last used, not necessarily the document's.
    b->reference = Logics_Dec(b->referenceIn, b->reference);
    b->referenceShift = Logics_Dec(b->referenceShiftIn, b->referenceShift);
    b->differential = Logics_Dec(b->differentialIn, b->differential);
    b->delayTime =
        Logics_Number(b->delayTimeIn, b->delayTime);  // a delay that is no number would leave TimeToAlarm none
    double x = *b->inputIn, level = b->referenceShift + b->reference;
    if (b->status) {
        // With type 0, Reference 20, ReferenceShift 2 and Differential 1, Status rises from 22 up
        // and clears at 21 or below; with type 1 it rises from 22 down and clears at 23 or above.
        // A NaN input fails both comparisons and leaves a raised Status standing.
        if ((b->type == 0 && level - b->differential >= x) || (b->type == 1 && x >= level + b->differential))
            b->status = 0, b->timeToAlarm = 0, b->start = 0;
        return;
    }
    bool met = (b->type == 0 && x >= level) || (b->type == 1 && x <= level);
    // One pass outside the condition cancels the wait, and the next match starts the full delay
    // again.
    if (!met) {
        b->status = 0, b->timeToAlarm = 0, b->start = 0;
    } else if (b->start > 0) {
        // The delay is read anew each pass, so changing it also affects a wait in progress.
        // Started at 100 with a delay of 30, TimeToAlarm shows 18 at 112 and Status rises at 130.
        if (now >= b->start + b->delayTime)
            b->status = 1, b->timeToAlarm = 0;
        else
            b->timeToAlarm = b->start + b->delayTime - now;
    } else {
        b->start = now, b->timeToAlarm = b->delayTime;  // so Status rises one pass late at the earliest
    }
}

static constexpr LogicsPortRow kAnalogAlarmPorts[] = {
    {"DEC", "Input", LogicsPort_In, offsetof(AnalogAlarmBlock, inputIn)},
    {"DEC", "Reference", LogicsPort_In, offsetof(AnalogAlarmBlock, referenceIn)},
    {"DEC", "ReferenceShift", LogicsPort_In, offsetof(AnalogAlarmBlock, referenceShiftIn)},
    {"DEC", "Differential", LogicsPort_In, offsetof(AnalogAlarmBlock, differentialIn)},
    {"DEC", "DelayTime", LogicsPort_In, offsetof(AnalogAlarmBlock, delayTimeIn)},
    {"BOOL", "Disable", LogicsPort_In, offsetof(AnalogAlarmBlock, disableIn)},
    {"BOOL", "Status", LogicsPort_Out, offsetof(AnalogAlarmBlock, status)},
    {"DEC", "TimeToAlarm", LogicsPort_Out, offsetof(AnalogAlarmBlock, timeToAlarm)},
};
static constexpr LogicsConstRow kAnalogAlarmConsts[] = {
    {"Type", LogicsConst_ENUM, offsetof(AnalogAlarmBlock, type)},
    {"Reference", LogicsConst_WLDEC, offsetof(AnalogAlarmBlock, reference)},
    {"ReferenceShift", LogicsConst_WLDEC, offsetof(AnalogAlarmBlock, referenceShift)},
    {"Differential", LogicsConst_WLDEC, offsetof(AnalogAlarmBlock, differential)},
    {"DelayTime", LogicsConst_WLDEC, offsetof(AnalogAlarmBlock, delayTime)},
};
static constexpr LogicsTypeDesc kAnalogAlarm{
    1303, "AnalogAlarm", sizeof(AnalogAlarmBlock), kAnalogAlarmPorts, kAnalogAlarmConsts, {}, 0, AnalogAlarmWork};
LOGICS_BLOCK_TYPE(AnalogAlarm, kAnalogAlarm)

// ---- MoldRisk ------------------------------------------------------------------

struct MoldRiskBlock {
    LogicsBlock* block;
    double* temperatureIn;
    double* humidityIn;
    double* speedIn;
    double* trigThresholdIn;
    double* trigHysteresisIn;
    double* tempThresholdIn;
    double* humidThresholdIn;
    uint8_t* resetIn;
    uint8_t alarm;
    double risk, cumulative;
    double speed, trigThreshold, trigHysteresis, tempThreshold, humidThreshold;
    // The running sum that the alarm is judged by; cumulative is the copy other blocks see,
    // refreshed at the end of a full pass.
    double accumulator;
    double lastStep;  // 0: none
};

// The momentary risk: 0.0 for every input, as the type is given.
double Logics_MoldRisk_CalculateRisk(void* instance) { return 0.0; }

// Adds speed times risk times elapsed time to a running sum and switches the alarm on that sum
// with hysteresis.
static void MoldRiskWork(void* instance, double now, int32_t)
{
    auto* b = (MoldRiskBlock*)instance;
    if (!b->temperatureIn || !b->humidityIn || Logics_IsTrue(b->resetIn)) {
        b->alarm = 0, b->risk = 0, b->cumulative = 0, b->lastStep = 0;
        return;
    }
    // The first pass, and the first after a reset or a missing input, only notes the time. The
    // time spent in that state is thus never counted as one long step.
    if (b->lastStep == 0) {
        b->lastStep = now;
        return;
    }
    b->speed = Logics_Dec(b->speedIn, b->speed);
    b->trigThreshold = Logics_Dec(b->trigThresholdIn, b->trigThreshold);
    b->trigHysteresis = Logics_Dec(b->trigHysteresisIn, b->trigHysteresis);
    b->tempThreshold = Logics_Dec(b->tempThresholdIn, b->tempThreshold);
    b->humidThreshold = Logics_Dec(b->humidThresholdIn, b->humidThreshold);
    double dt = (now - b->lastStep) / 1000;
    b->risk = Logics_MoldRisk_CalculateRisk(b);
    double step = b->speed * (b->risk * dt);
    if (std::isfinite(step))  // a Speed of NaN or infinity times no risk is no risk: the sum is not lost
        b->accumulator += step;
    // The alarm turns on strictly above the threshold and off strictly below threshold minus
    // hysteresis. With 10 and 2 it turns on above 10, off below 8, and keeps its state in between.
    // The message is printed on a change only.
    if (b->accumulator > b->trigThreshold) {
        if (!b->alarm) {
            b->alarm = 1;
            wrintf("ALARM ON: %2.2lf\r\n", b->accumulator);
        }
    } else if (b->accumulator < b->trigThreshold - b->trigHysteresis && b->alarm) {
        b->alarm = 0;
        wrintf("ALARM OFF: %2.2lf\r\n", b->accumulator);
    }
    // Moves on even when the step was skipped as not finite, so that its time is not added to the
    // next one.
    b->lastStep = now;
    b->cumulative = b->accumulator;
}

// There is no row for the alarm itself: Logics_MoldRisk_GetOutputPtr hands it out before this
// table is searched.
static constexpr LogicsPortRow kMoldRiskPorts[] = {
    {"DEC", "Temperature", LogicsPort_In, offsetof(MoldRiskBlock, temperatureIn)},
    {"DEC", "Humidity", LogicsPort_In, offsetof(MoldRiskBlock, humidityIn)},
    {"DEC", "Speed", LogicsPort_In, offsetof(MoldRiskBlock, speedIn)},
    {"DEC", "TrigThreshold", LogicsPort_In, offsetof(MoldRiskBlock, trigThresholdIn)},
    {"DEC", "TrigHysteresis", LogicsPort_In, offsetof(MoldRiskBlock, trigHysteresisIn)},
    {"DEC", "TempThreshold", LogicsPort_In, offsetof(MoldRiskBlock, tempThresholdIn)},
    {"DEC", "HumidThreshold", LogicsPort_In, offsetof(MoldRiskBlock, humidThresholdIn)},
    {"BOOL", "Reset", LogicsPort_In, offsetof(MoldRiskBlock, resetIn)},
    {"DEC", "Risk", LogicsPort_Out, offsetof(MoldRiskBlock, risk)},
    {"DEC", "Cumulative", LogicsPort_Out, offsetof(MoldRiskBlock, cumulative)},
};
static constexpr LogicsConstRow kMoldRiskConsts[] = {
    {"Speed", LogicsConst_WLDEC, offsetof(MoldRiskBlock, speed), 1.0},
    {"TrigThreshold", LogicsConst_WLDEC, offsetof(MoldRiskBlock, trigThreshold)},
    {"TrigHysteresis", LogicsConst_WLDEC, offsetof(MoldRiskBlock, trigHysteresis)},
    {"TempThreshold", LogicsConst_WLDEC, offsetof(MoldRiskBlock, tempThreshold), 20.0},
    {"HumidThreshold", LogicsConst_WLDEC, offsetof(MoldRiskBlock, humidThreshold), 60.0},
};
static constexpr LogicsTypeDesc kMoldRisk{1304, "MoldRisk", sizeof(MoldRiskBlock), kMoldRiskPorts, kMoldRiskConsts,
                                          {},   0,          MoldRiskWork};

// Every BOOL output name gives the alarm; the other outputs by the table.
int Logics_MoldRisk_GetOutputPtr(void* i, const char* t, const char* n, void** v)
{
    if (strcmp(t, "BOOL") == 0) {
        *v = &((MoldRiskBlock*)i)->alarm;
        // Nonzero means found; on 0 LogicsApp_ConnectBlock prints a failure and sets the input to
        // NULL.
        return 1;
    }
    return LogicsType_GetOutput<kMoldRisk>(i, t, n, v);
}
int Logics_MoldRisk_GetInputPtr(void* i, const char* t, const char* n, void*** s)
{
    return LogicsType_GetInput<kMoldRisk>(i, t, n, s);
}
void Logics_MoldRisk_Work(void* i, double now, int32_t tick) { MoldRiskWork(i, now, tick); }
void Logics_MoldRisk_Dispose(void* i) { LogicsType_Dispose(kMoldRisk, i); }
int Logics_MoldRisk_Initialize(LogicsBlock* b, void** i)
{
    int r = LogicsType_InitializeOf<kMoldRisk>(b, i);
    // Set after the general initialization, so that this lookup is the one in force; through the
    // table alone a BOOL output would not be found.
    b->GetOutputPtr = Logics_MoldRisk_GetOutputPtr;
    return r;
}
