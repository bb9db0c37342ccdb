// Thermostat (an on/off output with a hysteresis band, heating or cooling) and
// PIDRegulator (the band PID controller with live re-tuning from its inputs,
// a dead zone, a pilot position and a rate-limited output).
#include <cmath>
#include <cstddef>

#include "Libs/WAllocator.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"
#include "schedules/PID2.h"

// ---- Thermostat --------------------------------------------------------------

struct ThermostatBlock {
    LogicsBlock* block;
    double* temperatureIn;
    double* setPointIn;
    double* hysteresisIn;
    // Also the memory of the thermostat: inside the band no branch writes it, so the last decision
    // stands.
    uint8_t active;
    uint8_t error;
    double setPoint;
    double hysteresis;
    uint8_t cooling;
};

static void ThermostatWork(void* instance, double, int32_t)
{
    auto* t = (ThermostatBlock*)instance;
    if (!t->temperatureIn)
        return;
    double T = *t->temperatureIn;
    // NaN fails every comparison below and would leave the output in its last state, possibly on.
    // It is switched off and flagged instead, and the next valid reading clears the flag.
    if (std::isnan(T)) {
        t->active = 0, t->error = 1;
        return;
    }
    t->error = 0;
    // The result is written back over the configured value, so the field holds the value last
    // used, not necessarily the constant.
    t->setPoint = Logics_Dec(t->setPointIn, t->setPoint);
    t->hysteresis = Logics_Dec(t->hysteresisIn, t->hysteresis);
    // The hysteresis counts on each side: 20 with 2 gives a band from 18 to 22. Heating switches
    // on at 18 and off at 22, cooling on at 22 and off at 18. With a hysteresis of 0 and the
    // temperature exactly at the setpoint, the on branch is tested first in both modes.
    double high = t->setPoint + t->hysteresis, low = t->setPoint - t->hysteresis;
    if (t->cooling) {
        if (T >= high)
            t->active = 1;
        else if (T <= low)
            t->active = 0;
    } else if (T <= low)
        t->active = 1;
    else if (T >= high)
        t->active = 0;
}

static constexpr LogicsPortRow s_ThermostatPorts[] = {
    {"DEC", "Temperature", LogicsPort_In, offsetof(ThermostatBlock, temperatureIn)},
    {"DEC", "SetPoint", LogicsPort_In, offsetof(ThermostatBlock, setPointIn)},
    {"DEC", "Hysteresis", LogicsPort_In, offsetof(ThermostatBlock, hysteresisIn)},
    {"BOOL", "Active", LogicsPort_Out, offsetof(ThermostatBlock, active)},
    {"BOOL", "Error", LogicsPort_Out, offsetof(ThermostatBlock, error)},
};
static constexpr LogicsConstRow s_ThermostatConstants[] = {
    {"SetPoint", LogicsConst_WLDEC, offsetof(ThermostatBlock, setPoint), 20.0},
    {"Hysteresis", LogicsConst_WLDEC, offsetof(ThermostatBlock, hysteresis), 2.0},
    {"Cooling", LogicsConst_BOOL, offsetof(ThermostatBlock, cooling), 0},
};
static constexpr LogicsTypeDesc s_Thermostat{
    1001, "Thermostat", sizeof(ThermostatBlock), s_ThermostatPorts, s_ThermostatConstants, {}, 0, ThermostatWork};
LOGICS_BLOCK_TYPE(Thermostat, s_Thermostat)

// ---- PIDRegulator ------------------------------------------------------------

// A large application streams its instances through the cache at every pass,
// so the instance holds what a pass needs and the controller lies apart: a
// pass that computes nothing reads only the mirror of its timing.
struct PIDRegulatorBlock {
    LogicsBlock* block;
    double* temperatureIn;
    double* setPointIn;
    double* proportionalIn;
    double* integralIn;
    double* derivativeIn;
    double* lowLimitIn;
    double* highLimitIn;
    uint8_t* pilotIn;
    double* positionIn;
    double output;  // damped, two decimals
    // The controller's output before the ramp, with NaN shown as 0.
    double undamped;
    double raw;
    double error;                                             // Temperature - SetPoint
    double setPoint, deadZone, damping, lowLimit, highLimit;  // working values
    // The controller is given the addresses of pidInput, pidOutput and setPoint at init, so the
    // instance must not move while pid exists.
    double pidInput;
    double pidOutput;
    // The ramp's position in full precision; output is cut from it.
    double damped;
    double lastDamping;
    double rate;        // fixed at load
    double lastTime;    // the controller's, as of its last call
    double sampleTime;  // the constant, then the controller's
    PID2* pid;
    uint8_t integralActive;
    uint8_t computed;                           // the first pass has run
    uint32_t direction;                         // kept with the block; the controller always acts directly
    double proportional, integral, derivative;  // working values, read when their inputs are wired
    double integrErrLimit, offset;              // read at load only
};

// After every call into the controller: what the block shows of it.
static void Mirror(PIDRegulatorBlock* r)
{
    // MayBeDue decides from these two copies, so a controller call without a following Mirror
    // would leave it judging by old times.
    r->lastTime = r->pid->lastTime;
    r->sampleTime = r->pid->sampleTime;
    r->raw = r->pid->rawOutput;
    r->integralActive = r->pid->integralActive;
}

static void PositiveDerivative(void* member)
{
    // Written as a negated comparison so that NaN is replaced too, not only zero and negative
    // values.
    if (!(*(double*)member > 0))
        *(double*)member = 1.0;
}

static int PIDRegulatorInit(void* instance)
{
    auto* r = (PIDRegulatorBlock*)instance;
    if (!(r->pid = (PID2*)WAllocator_Calloc(sizeof(PID2))))
        return -1;
    // Passes addresses for the input, output and setpoint, which later passes simply update in the
    // block, but plain values for the tuning, which must go through PID2_tune to change.
    PID2_init(r->pid, &r->pidInput, &r->pidOutput, &r->setPoint, r->proportional, r->integral, r->derivative,
              r->integrErrLimit, r->offset);
    PID2_limits(r->pid, r->lowLimit, r->highLimit);
    PID2_setsampletime(r->pid, r->sampleTime);
    Mirror(r);
    r->rate = 1.0;
    if (r->damping > 0) {
        // The ramp crosses the whole output range in damping seconds: 0 to 100 with a damping of
        // 50 gives 2 per second. The absolute value keeps the rate positive when the limits are
        // swapped, and an empty range falls back to 1.
        double span = std::fabs(r->highLimit - r->lowLimit);
        r->rate = span != 0 ? span / r->damping : 1.0;
    }
    return 0;
}

static void PIDRegulatorDispose(void* instance) { WAllocator_Free(((PIDRegulatorBlock*)instance)->pid); }

// Takes a connected input into the working value when it differs and
// passes accept; true when the working value changed.
static bool Retake(const double* in, double* working, bool (*accept)(double))
{
    // A refused value leaves the earlier working value in force. An equal one returns false, so a
    // steady input does not re-tune the controller at every pass.
    if (!in || !accept(*in) || *in == *working)
        return false;
    *working = *in;
    return true;
}

// PID2_need_compute as the mirror sees it: false only where the controller
// would say false without changing anything.
static bool MayBeDue(const PIDRegulatorBlock* r, double now)
{
    // With a last call at 10 and a sample time of 1, 10.5 is not due and 11 is. The negated
    // comparison makes NaN count as due, leaving the decision to the controller.
    return r->lastTime == 0 || !(now - r->lastTime < r->sampleTime);
}

static void PIDRegulatorWork(void* instance, double now, int32_t)
{
    auto* r = (PIDRegulatorBlock*)instance;
    if (!r->temperatureIn) {
        // Without a temperature the controller is not called; Raw and Undamped keep their last
        // values.
        r->output = 0, r->error = 0;
    } else {
        double T = *r->temperatureIn;
        r->pidInput = T;
        r->setPoint = Logics_Dec(r->setPointIn, r->setPoint);
        // Values the controller would refuse do not become working values.
        bool tuned = Retake(r->proportionalIn, &r->proportional, [](double v) { return std::isfinite(v) && v > 0; });
        // The |= operator evaluates every Retake, where || would skip the later inputs once one
        // had changed. Integral may be 0, while the other two must be above it.
        tuned |= Retake(r->integralIn, &r->integral, [](double v) { return std::isfinite(v) && v >= 0; });
        tuned |= Retake(r->derivativeIn, &r->derivative, [](double v) { return std::isfinite(v) && v > 0; });
        bool limited = Retake(r->lowLimitIn, &r->lowLimit, [](double v) { return std::isfinite(v); });
        limited |= Retake(r->highLimitIn, &r->highLimit, [](double v) { return std::isfinite(v); });
        // Collects whether the controller was touched in this pass, which is what makes Mirror
        // necessary.
        bool called = tuned || limited;
        if (limited)
            PID2_limits(r->pid, r->lowLimit, r->highLimit);
        // Changed limits lead here too, with the tuning values passed along as they stand.
        if (called)
            PID2_tune(r->pid, r->proportional, r->integral, r->derivative);
        // Pilot takes effect only when Position is connected as well.
        bool pilot = r->pilotIn && r->positionIn && *r->pilotIn == 1;
        if (pilot)
            PID2_setOutput(r->pid, *r->positionIn), called = true;
        // The first pass computes whatever the dead zone and timing say, so the output does not
        // start out from an uncomputed value. Later passes compute only outside the dead zone:
        // with a zone of 0.5, 20.3 against a setpoint of 20 leaves the controller alone.
        if (!r->computed) {
            r->computed = 1;
            if (!pilot)  // the forced output stands
                PID2_compute(r->pid, now), called = true;
        } else if (std::fabs(T - r->setPoint) > r->deadZone && MayBeDue(r, now)) {
            if (PID2_need_compute(r->pid, now))
                PID2_compute(r->pid, now);
            called = true;
        }
        if (called)
            Mirror(r);
        r->undamped = r->pidOutput;
        // Pilot bypasses the ramp, and damped takes the value as well, so that later damped passes
        // go on from it.
        if (pilot)
            r->output = r->damped = r->undamped;
        else if (r->damping > 0) {
            // The first damped pass has no earlier time to measure from, so it moves by 0.
            double dt = r->lastDamping > 0 ? now - r->lastDamping : 0;
            r->lastDamping = now;
            // The limits may have changed since the last pass, so the ramp's position is brought
            // inside them before it moves.
            if (r->damped < r->lowLimit)
                r->damped = r->lowLimit;
            else if (r->damped > r->highLimit)
                r->damped = r->highLimit;
            // Moves by at most rate times dt and stops at the target: from 40 at rate 1 over 2
            // seconds it reaches 42 for a target of 60, but 41 for a target of 41. A NaN target
            // fails both tests, and the position holds.
            if (r->undamped > r->damped)
                r->damped = std::min(r->damped + r->rate * dt, r->undamped);
            else if (r->damped > r->undamped)
                r->damped = std::max(r->damped - r->rate * dt, r->undamped);
            // Cuts toward zero, 42.678 to 42.67 and -1.239 to -1.23. Damped keeps its decimals, so
            // steps smaller than 0.01 still add up.
            r->output = std::trunc(r->damped * 100) / 100;
        } else
            r->output = r->undamped;
        r->error = T - r->setPoint;
    }
    if (std::isnan(r->output))
        r->output = 0;
    if (std::isnan(r->undamped))
        r->undamped = 0;
}

#define PR_IN(type, name, field)                                      \
    {                                                                 \
        type, name, LogicsPort_In, offsetof(PIDRegulatorBlock, field) \
    }
#define PR_OUT(type, name, field)                                      \
    {                                                                  \
        type, name, LogicsPort_Out, offsetof(PIDRegulatorBlock, field) \
    }
static constexpr LogicsPortRow s_PIDRegulatorPorts[] = {
    PR_IN("DEC", "Temperature", temperatureIn),
    PR_IN("DEC", "SetPoint", setPointIn),
    PR_IN("DEC", "Proportional", proportionalIn),
    PR_IN("DEC", "Integral", integralIn),
    PR_IN("DEC", "Derivative", derivativeIn),
    PR_IN("DEC", "LowLimit", lowLimitIn),
    PR_IN("DEC", "HighLimit", highLimitIn),
    PR_IN("BOOL", "Pilot", pilotIn),
    PR_IN("DEC", "Position", positionIn),
    PR_OUT("DEC", "Output", output),
    PR_OUT("DEC", "Undamped", undamped),
    PR_OUT("DEC", "Raw", raw),
    PR_OUT("DEC", "Error", error),
    PR_OUT("BOOL", "IntegralActive", integralActive),
};
// __VA_OPT__ adds the comma only when a correcting function is given, as Derivative does with
// PositiveDerivative.
#define PR_CONST(key, field, def, ...)                                                             \
    {                                                                                              \
        key, LogicsConst_WLDEC, offsetof(PIDRegulatorBlock, field), def __VA_OPT__(, ) __VA_ARGS__ \
    }
// SampleTime and Damping are in seconds; with the default limits and damping the ramp moves 1 per
// second.
static constexpr LogicsConstRow s_PIDRegulatorConstants[] = {
    PR_CONST("SetPoint", setPoint, 20.0),
    PR_CONST("Proportional", proportional, 1.0),
    PR_CONST("Integral", integral, 1200.0),
    PR_CONST("Derivative", derivative, 1.0, PositiveDerivative),
    PR_CONST("LowLimit", lowLimit, 0.0),
    PR_CONST("HighLimit", highLimit, 100.0),
    PR_CONST("IntegrErrLimit", integrErrLimit, 0.0),
    PR_CONST("Offset", offset, 0.0),
    PR_CONST("SampleTime", sampleTime, 1.0),
    PR_CONST("DeadZone", deadZone, 0.0),
    PR_CONST("Damping", damping, 100.0),
    {"Direction", LogicsConst_ENUM, offsetof(PIDRegulatorBlock, direction), 0},
};
#undef PR_IN
#undef PR_OUT
#undef PR_CONST
static constexpr LogicsTypeDesc s_PIDRegulator{
    1003, "PIDRegulator",   sizeof(PIDRegulatorBlock), s_PIDRegulatorPorts, s_PIDRegulatorConstants, {},
    0,    PIDRegulatorWork, PIDRegulatorInit,          PIDRegulatorDispose};
LOGICS_BLOCK_TYPE(PIDRegulator, s_PIDRegulator)
