/*
 * Computes a clamped PID step from doubles read through the caller's pointers and writes the
 * result back through one of them. The controller starts in manual mode, where a step changes
 * nothing unless the caller passes a value to force. Gains are held with the sign of the action,
 * so the step itself never looks at the direction.
 */
#include "schedules/PID1.h"

// Gains are stored either all non-negative or all non-positive (tune refuses negatives).
static bool Negated(const PID1* pid) { return pid->kp < 0 || pid->ki < 0 || pid->kd < 0; }

// In automatic mode the gains' sign follows direction, whatever the order of calls.
static void FollowDirection(PID1* pid)
{
    if (pid->automatic && Negated(pid) != (pid->direction == 1))
        pid->kp = -pid->kp, pid->ki = -pid->ki, pid->kd = -pid->kd;
}

int PID1_create(PID1* pid, double* input, double* output, double* setpoint, double kp, double ki, double kd)
{
    *pid = PID1{};
    pid->input = input, pid->output = output, pid->setpoint = setpoint;
    // Must stay 0 until the caller switches over: PID1_limits then leaves *output alone, so
    // creation does not write to the user's value.
    pid->automatic = 0;
    pid->outMin = pid->outMax = 0;
    PID1_limits(pid, 0, 100);
    pid->sampleTime = 1.0;
    PID1_direction(pid, 0);
    PID1_tune(pid, kp, ki, kd);
    pid->lastTime = 0;
    return 0;
}

bool PID1_need_compute(PID1* pid, double now) { return now - pid->lastTime >= pid->sampleTime; }

int PID1_compute(PID1* pid, uint8_t manual, uint64_t now, double value)
{
    if (manual == 1) {
        pid->manualOutput = value;
        *pid->output = value;
        return 0;
    }
    if (!pid->automatic)
        return 0;
    double e = *pid->setpoint - *pid->input;
    // Summed before the clamp below, so the integral keeps growing while the output sits at a
    // limit. With gains 2, 0.5, 1, a sample time of 1 and a first error of 10, out is 20 + 5 + 10
    // = 35.
    pid->integral = pid->sampleTime * e + pid->integral;
    double d = (e - pid->lastError) / pid->sampleTime;
    double out = pid->kp * e + pid->ki * pid->integral + pid->kd * d;
    pid->lastError = e;
    pid->lastOutput = out;
    if (out > pid->outMax)
        out = pid->outMax;
    else if (pid->outMin > out)
        out = pid->outMin;
    pid->lastTime = double(now);
    *pid->output = out;
    return 1;
}

void PID1_tune(PID1* pid, double kp, double ki, double kd)
{
    if (kp < 0 || ki < 0 || kd < 0)
        return;
    // The sign is applied in manual mode too, so FollowDirection finds nothing to flip on a later
    // switch to automatic.
    double sign = pid->direction == 1 ? -1 : 1;
    pid->kp = sign * kp, pid->ki = sign * ki, pid->kd = sign * kd;
    pid->integral = 0, pid->lastError = 0;
}

void PID1_setsampletime(PID1* pid, double seconds)
{
    pid->sampleTime = seconds;
    PID1_tune(pid, pid->kp, pid->ki, pid->kd);
}

void PID1_limits(PID1* pid, double min, double max)
{
    if (min >= max)
        return;
    pid->outMin = min, pid->outMax = max;
    if (!pid->automatic)
        return;
    if (*pid->output > max)
        *pid->output = max;
    else if (*pid->output < min)
        *pid->output = min;
}

void PID1_auto(PID1* pid)
{
    pid->automatic = 1;
    FollowDirection(pid);
}

void PID1_manual(PID1* pid) { pid->automatic = 0; }

void PID1_direction(PID1* pid, uint32_t direction)
{
    pid->direction = direction;
    FollowDirection(pid);
}
