// Effect descriptors of any content, stepped over arbitrary times: colours
// stay within the table and no step divides by zero.
#include <cstdint>
#include <cstring>

#include "hardware/WS2812B.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WS2812B leds;
    WS2812B_Initialize(&leds);
    WS2812B_Effect fx;
    WS2812B_Effect_Initialize(&fx, &leds, data && size ? int(int8_t(data[0])) % 8 : 0);
    uint64_t now = 0;
    for (size_t at = 1; at + WS2812B_DESCRIPTOR <= size; at += WS2812B_DESCRIPTOR + 2) {
        WS2812B_Effect_SetEffect(&fx, data + at);
        now += at + WS2812B_DESCRIPTOR + 1 < size ? data[at + WS2812B_DESCRIPTOR] * 37u : 1;
        for (int i = 0; i < 4; i++)
            WS2812B_Effect_Work(&fx, now + i * 11);
        WS2812B_SetBrightness(&leds, float(data[at]) / 100.0f - 0.5f);
        WS2812B_Update(&leds);
    }
    return 0;
}
