/*
 * Holds a colour table for the LED chain and animates groups of four LEDs in it.
 * WS2812B_Effect_Work calls the function chosen by the descriptor, which writes new colours into
 * the table through WS2812B_SetColor and returns 1. Nothing reaches the LEDs until WS2812B_Update
 * shifts the table out, so a caller runs the effects first and then updates. Effect brightness is
 * applied when a colour is stored, global brightness when it is sent.
 */
#include "hardware/WS2812B.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>

#include "Libs/Console.h"
#include "hardware/BoardIO.h"

int WS2812B_Initialize(WS2812B* leds)
{
    memset(leds->colors, 0, sizeof leds->colors);
    leds->brightness = 1.0f;
    return 0;
}

void WS2812B_SetColor(WS2812B* leds, int index, uint8_t red, uint8_t green, uint8_t blue)
{
    if (index < 0 || index >= WS2812B_COUNT)
        return;
    leds->colors[index][0] = red;
    leds->colors[index][1] = green;
    leds->colors[index][2] = blue;
}

int WS2812B_SetAll(WS2812B* leds, uint8_t red, uint8_t green, uint8_t blue)
{
    for (int i = 0; i < WS2812B_COUNT; i++)
        WS2812B_SetColor(leds, i, red, green, blue);
    return WS2812B_COUNT;
}

void WS2812B_SetBrightness(WS2812B* leds, float brightness)
{
    // NaN is caught first because std::clamp would let it through, and converting it to an integer
    // in WS2812B_Update is undefined.
    leds->brightness = std::isnan(brightness) ? 0.0f : std::clamp(brightness, 0.0f, 1.0f);
}

// A 1 cell holds the line high longer than a 0 cell: 80 against 79 no-ops.
void WS2812B_WriteByte(uint8_t byte)
{
    for (int bit = 7; bit >= 0; bit--) {
        int one = (byte >> bit) & 1;
        BoardIO_Get().ledBit(one, one ? 80 : 79);
    }
}

int WS2812B_Update(WS2812B* leds)
{
    BoardIO_Get().ledStart();
    for (const auto& c : leds->colors) {
        for (int channel : {1, 0, 2})  // the chain reads green, red, blue
            WS2812B_WriteByte(uint8_t(unsigned(leds->brightness * c[channel]) % 256));
    }
    BoardIO_Get().ledEnd();
    return 0;
}

void WS2812B_Dispose(WS2812B*) { wrintf("WS2812B_Dispose\r\n"); }

// Descriptor LED i, each colour byte scaled by level and truncated.
static void Show(WS2812B_Effect* e, int i, float level)
{
    const uint8_t* c = e->descriptor + 4 + 3 * i;
    WS2812B_SetColor(e->leds, e->first + i, uint8_t(level * c[0]), uint8_t(level * c[1]), uint8_t(level * c[2]));
}

static bool Due(WS2812B_Effect* e, uint64_t now, uint64_t step)
{
    // Time counts from the last step actually taken, so late calls are not made up. With lastStep
    // 0 after a new descriptor, the first step is due as soon as now reaches step.
    if (now < e->lastStep + step)
        return false;
    e->lastStep = now;
    return true;
}

static int Off(WS2812B_Effect* e, uint64_t now)
{
    if (!Due(e, now, e->period))
        return 0;
    for (int i = 0; i < 4; i++)
        WS2812B_SetColor(e->leds, e->first + i, 0, 0, 0);
    return 1;
}

static int Fixed(WS2812B_Effect* e, uint64_t now)
{
    if (!Due(e, now, e->period))
        return 0;
    for (int i = 0; i < 4; i++)
        Show(e, i, e->factor);
    return 1;
}

static int Chase(WS2812B_Effect* e, uint64_t now)
{
    if (!Due(e, now, e->period))
        return 0;
    for (int i = 0; i < 4; i++)
        Show(e, i, i == e->position ? e->factor : 0.0f);
    e->position = (e->position + 1) % 4;
    return 1;
}

// The period is the length of a whole breath here; the step is fixed at 10 ms. The sine is shifted
// into 0..1: with a period of 2000, level is 0.5 at phase 0, 1 at 500 and 0 at 1500.
static int Breathing(WS2812B_Effect* e, uint64_t now)
{
    if (!Due(e, now, 10))
        return 0;
    // A period of 0 comes from outside and has no cycle: the colours stand still at their factor.
    double level = e->period ? (1 + std::sin(2 * std::numbers::pi * double(now % e->period) / e->period)) / 2 : 1.0;
    for (int i = 0; i < 4; i++) {
        const uint8_t* c = e->descriptor + 4 + 3 * i;
        uint8_t rgb[3];
        for (int k = 0; k < 3; k++)
            rgb[k] = uint8_t(e->factor * float(c[k] * level));
        WS2812B_SetColor(e->leds, e->first + i, rgb[0], rgb[1], rgb[2]);
    }
    return 1;
}

static constexpr WS2812B_EffectFunction kEffects[] = {Off, Fixed, Chase, Breathing};

int WS2812B_Effect_Initialize(WS2812B_Effect* effect, WS2812B* leds, int firstIndex)
{
    memset(effect, 0, sizeof *effect);
    effect->leds = leds;
    effect->first = firstIndex;
    WS2812B_Effect_ClearEffect(effect);
    return 0;
}

int WS2812B_Effect_SetEffect(WS2812B_Effect* effect, const uint8_t* descriptor)
{
    // Writing the same descriptor again must not restart the animation, so position and lastStep
    // are reset only on a change.
    if (memcmp(effect->descriptor, descriptor, WS2812B_DESCRIPTOR) == 0)
        return 0;
    effect->position = 0;
    effect->lastStep = 0;
    memcpy(effect->descriptor, descriptor, WS2812B_DESCRIPTOR);
    if (descriptor[0] < std::size(kEffects))
        effect->function = kEffects[descriptor[0]];
    // Bytes 0x03 0xE8 give 1000 ms.
    effect->period = uint16_t(descriptor[1] << 8 | descriptor[2]);
    effect->factor = descriptor[3] / 255.0f;
    return 1;
}

void WS2812B_Effect_ClearEffect(WS2812B_Effect* effect)
{
    effect->position = 0;
    effect->lastStep = 0;
    // The function pointer is left as it was; with the colours zeroed it can only draw black.
    memset(effect->descriptor, 0, sizeof effect->descriptor);
    for (int i = 0; i < 4; i++)
        WS2812B_SetColor(effect->leds, effect->first + i, 0, 0, 0);
}

int WS2812B_Effect_Work(WS2812B_Effect* effect, uint64_t now)
{
    return effect->function ? effect->function(effect, now) : 0;
}

void WS2812B_Effect_Dispose(WS2812B_Effect*) {}
