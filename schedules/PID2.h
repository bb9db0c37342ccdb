#pragma once
// PID controller with the proportional term as a band: trapezoidal integral
// scaled by an integral time, back-calculation at the output limits and a
// deadband on the integral. A forced output and a change of limits or tuning
// are bumpless: the integral is re-based so the output goes on from where it
// was. It works on three doubles that belong to its user (input, output,
// setpoint); the record is the user's (usually embedded), nothing to release.
#include <cstdint>

struct PID2 {
    double* input;            // the measured value, read at every step
    double* output;           // where the controller writes
    double* setpoint;         // read at every step
    double rawOutput;         // the last step's output before the trapezoid, clamped
    double proportionalBand;  // the error spanning the whole output range; negated in reverse action
    double integralTime;      // seconds; negated in reverse action
    double derivative;        // output units per (input unit per second); negated in reverse action
    double outMax;
    double outMin;
    double deadband;           // errors smaller in magnitude hold the integral
    double bias;               // added to the output
    double integral;           // in output units
    double lastIntegralError;  // the error of the last trapezoid, 0 inside the deadband
    double lastError;
    double lastTime;         // seconds of the last step; 0 while the timing is not started
    double sampleTime;       // seconds between steps
    uint32_t direction;      // 0 direct, 1 reverse
    uint8_t integralActive;  // the last step applied the trapezoid
    uint8_t stepped;         // a step or a forced output set the output: new limits or tuning keep it
};

int PID2_init(PID2* pid, double* input, double* output, double* setpoint, double P, double I, double D, double deadband,
              double bias);                     // 0
bool PID2_need_compute(PID2* pid, double now);  // false while re-arming the timing
// One step: 1 computed; 0 nothing changed (a band of 0 or an error that is not finite).
int PID2_compute(PID2* pid, double now);
void PID2_setOutput(PID2* pid, double value);  // forced output, taken over without a bump
void PID2_tune(PID2* pid, double P, double I,
               double D);                             // refused: any negative, or a band of 0; bumpless once stepped
void PID2_setsampletime(PID2* pid, double seconds);   // refused: 0 or below
void PID2_limits(PID2* pid, double min, double max);  // logged; refused when min >= max; bumpless once stepped
void PID2_direction(PID2* pid, uint32_t direction);
