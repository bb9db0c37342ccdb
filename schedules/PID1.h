#pragma once
// A plain PID controller with gains, a summed integral (no anti-windup) and
// clamped output, in manual mode until switched to automatic. It works on
// three doubles of its user through pointers; the record is the user's and
// holds nothing to release.
#include <cstdint>

struct PID1 {
    double* input;
    double* output;
    double* setpoint;
    double lastOutput;    // the last computed output before clamping
    double manualOutput;  // the last value written in manual mode
    double kp, ki, kd;    // negated while the action is reverse and automatic
    double outMin, outMax;
    double lastError;
    double integral;  // sum of error x sampleTime
    double lastTime;
    double sampleTime;
    uint8_t automatic;   // 1 automatic, 0 manual
    uint32_t direction;  // 0 direct, 1 reverse
};

int PID1_create(PID1* pid, double* input, double* output, double* setpoint, double kp, double ki, double kd);  // 0
bool PID1_need_compute(PID1* pid, double now);
// flag 1 writes value (manual output): 0; manual mode: 0, nothing written; automatic: one step, 1.
int PID1_compute(PID1* pid, uint8_t manual, uint64_t now, double value);
void PID1_tune(PID1* pid, double kp, double ki, double kd);  // ignored when any is negative
void PID1_setsampletime(PID1* pid, double seconds);
void PID1_limits(PID1* pid, double min, double max);  // ignored when min >= max
void PID1_auto(PID1* pid);
void PID1_manual(PID1* pid);
void PID1_direction(PID1* pid, uint32_t direction);
