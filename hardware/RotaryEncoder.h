#pragma once
// A quadrature rotary encoder with a push switch: turns in either direction
// (fast when steps come under 25 ms apart), presses, releases and single,
// double and triple clicks, all through one callback. The caller owns the record.
#include <cstdint>

struct RotaryEncoder;
using RotaryEncoder_Callback = void (*)(RotaryEncoder* encoder, int event, void* user);

// Events: 1 pressed, 2 released, 3-5 single/double/triple click, 6/7 step (+1) slow/fast, 8/9 step (-1) slow/fast.
struct RotaryEncoder_Result {
    uint8_t direction;  // 0 none, 1 the -1 direction, 2 the +1 direction
    uint8_t fast;
};

struct RotaryEncoder {
    RotaryEncoder_Callback callback;
    void* user;
    int32_t threshold;  // a step needs more transitions than this
    uint8_t history;    // (previous << 2) | (A << 1 | B)
    uint8_t clicks;
    int32_t countDown, countUp;  // the -1 and +1 counters
    uint64_t clickDeadline, lastTransition, lastSlowStep, lastPress;
    RotaryEncoder_Result result;
    int32_t switchState;  // -1 not read yet, 1 pressed, 0 released
};

int RotaryEncoder_Initialize(RotaryEncoder* encoder, RotaryEncoder_Callback callback, void* user);  // 0
int RotaryEncoder_InitializePtr(RotaryEncoder_Callback callback, void* user,
                                RotaryEncoder** encoder);                     // 0, -1 no memory, -2 set-up
bool RotaryEncoder_isBounce(uint64_t minimum, uint64_t* last, uint64_t now);  // true when too soon (last kept)
RotaryEncoder_Result RotaryEncoder_GetState(RotaryEncoder* encoder, uint64_t now);
void RotaryEncoder_Work(RotaryEncoder* encoder, uint64_t now);
void RotaryEncoder_Dispose(RotaryEncoder* encoder);
void RotaryEncoder_DisposePtr(RotaryEncoder** encoder);
