#include "schedules/PID2.h"

#include <cmath>

#include "Libs/Console.h"

int PID2_init(PID2* pid, double* input, double* output, double* setpoint, double P, double I, double D, double deadband,
              double bias)
{
    pid->input = input, pid->output = output, pid->setpoint = setpoint;
    pid->sampleTime = 1.0;
    pid->deadband = deadband, pid->bias = bias;
    pid->rawOutput = pid->integral = pid->lastIntegralError = pid->lastError = 0;
    pid->outMin = pid->outMax = 0;
    pid->stepped = 0;
    PID2_limits(pid, 0, 100);
    pid->direction = 0;
    pid->proportionalBand = pid->integralTime = pid->derivative = 0;
    PID2_tune(pid, P, I, D);
    pid->lastTime = 0;
    pid->integralActive = 0;
    pid->stepped = 0;
    return 0;
}

bool PID2_need_compute(PID2* pid, double now)
{
    if (pid->lastTime == 0) {
        pid->lastTime = now;
        return false;
    }
    return now - pid->lastTime >= pid->sampleTime;
}

int PID2_compute(PID2* pid, double now)
{
    double e = *pid->setpoint - *pid->input;
    if (pid->proportionalBand == 0 || !std::isfinite(e))
        return 0;  // a NaN would stick in the integral for good
    double gain = (pid->outMax - pid->outMin) / pid->proportionalBand;
    double p = gain * e;
    double i = pid->sampleTime * e + pid->integral;
    double d = pid->derivative * ((e - pid->lastError) / pid->sampleTime);
    double out = pid->bias + (p + i + d);
    pid->rawOutput = out;
    pid->integralActive = 0;
    if (out > pid->outMax) {
        i -= out - pid->outMax;
        out = pid->rawOutput = pid->outMax;
    } else if (pid->outMin > out) {
        i += pid->outMin - out;
        out = pid->rawOutput = pid->outMin;
    } else {
        // In range the trapezoid alone integrates (unscaled by the sample time:
        // tuned applications rely on it); inside the deadband or without an
        // integral time the integral holds. The gain carries the direction, so
        // the integral of reverse action is the mirror of direct action's.
        double o = std::fabs(e) >= pid->deadband ? e : 0;
        i = pid->integral;
        if (o != 0 && pid->integralTime != 0) {
            i = (pid->lastIntegralError + o) * (gain / std::fabs(pid->integralTime)) / 2 + pid->integral;
            pid->integralActive = 1;
        }
        out = pid->bias + (p + i + d);
        pid->lastIntegralError = o;
    }
    pid->integral = i;
    pid->lastError = e;
    pid->lastTime = now;
    pid->stepped = 1;
    *pid->output = out;
    return 1;
}

// Sets the integral so that the output, computed from the present error, is x:
// a forced output or a change of limits or tuning goes on from where it was.
static void Rebase(PID2* pid, double x)
{
    double e = *pid->setpoint - *pid->input;
    if (pid->proportionalBand == 0 || !std::isfinite(e) || !std::isfinite(x))
        return;  // the integral is not poisoned
    double p = (pid->outMax - pid->outMin) / pid->proportionalBand * e;
    double d = pid->derivative * ((e - pid->lastError) / pid->sampleTime);
    pid->integral -= (pid->bias + (p + pid->integral + d)) - x;
    *pid->output = pid->bias + (p + pid->integral + d);
}

// The output clamped into the limits.
static double Clamp(const PID2* pid, double x)
{
    return x < pid->outMin ? pid->outMin : x > pid->outMax ? pid->outMax : x;
}

void PID2_setOutput(PID2* pid, double x)
{
    x = Clamp(pid, x);
    pid->lastTime = 0;
    pid->stepped = 1;
    *pid->output = x;  // stands as it is where the controller cannot compute
    Rebase(pid, x);
}

void PID2_tune(PID2* pid, double P, double I, double D)
{
    if (!(P > 0 && I >= 0 && D >= 0) || !std::isfinite(P + I + D))
        return;
    double sign = pid->direction == 1 ? -1 : 1;
    pid->proportionalBand = sign * P, pid->integralTime = sign * I, pid->derivative = sign * D;
    if (pid->stepped)
        Rebase(pid, *pid->output);  // a new band changes the gain: the output holds
}

void PID2_setsampletime(PID2* pid, double seconds)
{
    if (!(seconds > 0))
        return;
    pid->sampleTime = seconds;
    PID2_tune(pid, pid->proportionalBand, pid->integralTime, pid->derivative);
}

void PID2_limits(PID2* pid, double min, double max)
{
    wrintf("PID2_limits: %2.2lf - %2.2lf\r\n", min, max);
    if (!(min < max))  // also refuses a NaN limit
        return;
    pid->outMin = min, pid->outMax = max;
    *pid->output = Clamp(pid, *pid->output);
    if (pid->stepped)
        Rebase(pid, *pid->output);  // new limits change the gain: the output goes on from the clamp
}

void PID2_direction(PID2* pid, uint32_t direction)
{
    if (direction != pid->direction) {
        pid->proportionalBand = -pid->proportionalBand;
        pid->integralTime = -pid->integralTime;
        pid->derivative = -pid->derivative;
    }
    pid->direction = direction;
}
