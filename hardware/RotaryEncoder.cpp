#include "hardware/RotaryEncoder.h"

#include <cstring>

#include "Libs/HeapRecord.h"
#include "Libs/SystemTime.h"
#include "hardware/BoardIO.h"

static constexpr int8_t encStates[16] = {0, -1, 1, 0, 1, 0, 0, -1, -1, 0, 0, 1, 0, 1, -1, 0};

int RotaryEncoder_Initialize(RotaryEncoder* e, RotaryEncoder_Callback callback, void* user)
{
    memset(e, 0, sizeof *e);
    e->callback = callback;
    e->user = user;
    e->threshold = 1;
    e->switchState = -1;
    uint64_t now = SystemMonotonicMS(nullptr);
    e->clickDeadline = e->lastSlowStep = e->lastPress = now;
    return 0;
}

int RotaryEncoder_InitializePtr(RotaryEncoder_Callback callback, void* user, RotaryEncoder** encoder)
{
    return HeapRecord_InitializePtr(encoder, RotaryEncoder_Initialize, callback, user);
}

bool RotaryEncoder_isBounce(uint64_t minimum, uint64_t* last, uint64_t now)
{
    if (now - *last < minimum)
        return true;
    *last = now;
    return false;
}

// A counted transition in one direction; a step once the counter passes the threshold.
static RotaryEncoder_Result Count(RotaryEncoder* e, int32_t* mine, int32_t* other, uint8_t direction, uint64_t now)
{
    if (RotaryEncoder_isBounce(5, &e->lastTransition, now))
        return {0, 0};
    ++*mine;
    *other = 0;
    if (*mine <= e->threshold)
        return {0, 0};
    *mine = 0;
    return {direction, uint8_t(RotaryEncoder_isBounce(25, &e->lastSlowStep, now))};
}

RotaryEncoder_Result RotaryEncoder_GetState(RotaryEncoder* e, uint64_t now)
{
    const BoardIO& io = BoardIO_Get();
    int a = io.readPin(BoardIO_PinEncoderA) ? 1 : 0;
    int b = io.readPin(BoardIO_PinEncoderB) ? 1 : 0;
    e->history = uint8_t(e->history << 2 | a << 1 | b);
    int t = encStates[e->history & 15];
    e->result = t < 0   ? Count(e, &e->countDown, &e->countUp, 1, now)
                : t > 0 ? Count(e, &e->countUp, &e->countDown, 2, now)
                        : RotaryEncoder_Result{0, 0};
    return e->result;
}

static void Emit(RotaryEncoder* e, int event)
{
    if (e->callback)
        e->callback(e, event, e->user);
}

void RotaryEncoder_Work(RotaryEncoder* e, uint64_t now)
{
    int pressed = BoardIO_Get().readPin(BoardIO_PinEncoderSwitch) == 0 ? 1 : 0;
    if (pressed == e->switchState) {
        if (!pressed) {
            RotaryEncoder_Result r = RotaryEncoder_GetState(e, now);
            if (r.direction == 1)
                Emit(e, r.fast ? 9 : 8);
            else if (r.direction == 2)
                Emit(e, r.fast ? 7 : 6);
        }
    } else if (pressed) {
        if (RotaryEncoder_isBounce(50, &e->lastPress, now))
            return;
        e->switchState = 1;
        Emit(e, 1);
        e->clicks++;
        e->clickDeadline = 0;
    } else {
        e->switchState = 0;  // also the first step after set-up: the first "released" event
        Emit(e, 2);
        e->clickDeadline = now + 250;
    }
    if (e->clickDeadline && now >= e->clickDeadline) {
        if (e->clicks >= 1 && e->clicks <= 3)
            Emit(e, 2 + e->clicks);
        e->clicks = 0;
        e->clickDeadline = 0;
    }
}

void RotaryEncoder_Dispose(RotaryEncoder*) {}

void RotaryEncoder_DisposePtr(RotaryEncoder** encoder) { HeapRecord_DisposePtr(encoder, RotaryEncoder_Dispose); }
