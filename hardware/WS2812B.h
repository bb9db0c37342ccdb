#pragma once
// A chain of 8 WS2812B LEDs: one colour per LED scaled by a global brightness
// and shifted out G, R, B through the BoardIO LED hooks. WS2812B_Effect runs an
// animation (off, fixed, chase, breathing) on a group of 4 of them from the
// 16-byte descriptor the controller writes. Records belong to the caller.
#include <cstdint>

constexpr int WS2812B_COUNT = 8;
constexpr int WS2812B_DESCRIPTOR = 16;  // kind, period u16 big-endian, brightness, 4 x RGB

struct WS2812B {
    uint8_t colors[WS2812B_COUNT][3];  // red, green, blue
    float brightness;                  // 0..1
};

struct WS2812B_Effect;
using WS2812B_EffectFunction = int (*)(WS2812B_Effect* effect, uint64_t now);

struct WS2812B_Effect {
    WS2812B* leds;                           // not owned
    int32_t first;                           // drives LEDs first..first+3
    int32_t position;                        // chase position 0..3
    uint64_t lastStep;                       // ms
    uint16_t period;                         // ms, from the descriptor
    float factor;                            // descriptor brightness / 255
    uint8_t descriptor[WS2812B_DESCRIPTOR];  // the current descriptor
    WS2812B_EffectFunction function;         // or NULL
};

int WS2812B_Initialize(WS2812B* leds);  // 0
void WS2812B_SetColor(WS2812B* leds, int index, uint8_t red, uint8_t green,
                      uint8_t blue);                                          // index outside 0..7 ignored
int WS2812B_SetAll(WS2812B* leds, uint8_t red, uint8_t green, uint8_t blue);  // 8
void WS2812B_SetBrightness(WS2812B* leds, float brightness);                  // clamped to [0, 1]
int WS2812B_Update(WS2812B* leds);                                            // 0
void WS2812B_WriteByte(uint8_t byte);
void WS2812B_Dispose(WS2812B* leds);

int WS2812B_Effect_Initialize(WS2812B_Effect* effect, WS2812B* leds, int firstIndex);  // 0
int WS2812B_Effect_SetEffect(WS2812B_Effect* effect, const uint8_t* descriptor);       // 0 same as now, 1 taken
void WS2812B_Effect_ClearEffect(WS2812B_Effect* effect);
int WS2812B_Effect_Work(WS2812B_Effect* effect, uint64_t now);  // 1 colours changed, 0 not
void WS2812B_Effect_Dispose(WS2812B_Effect* effect);
