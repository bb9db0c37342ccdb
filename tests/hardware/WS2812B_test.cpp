/*
 * Checks the LED driver at two levels: the bits that WS2812B_Update shifts out through the BoardIO
 * hooks, and the colours that WS2812B_Effect writes into the driver's table as time passes. An
 * effect works on four LEDs from a given index, and its Work returns 1 when it has changed them.
 * Time is an argument, so the effect tests need neither clock nor hooks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "hardware/BoardIO.h"
#include "hardware/WS2812B.h"
#include "support/Support.h"

namespace {

// Collects the bytes shifted out between the transfer's start and end.
struct LedCapture {
    static inline std::vector<uint8_t> bytes;
    static inline int bits = 0, starts = 0, ends = 0;
    static inline std::vector<int> cycles;
    BoardIO io = *BoardIO_Defaults();
    LedCapture()
    {
        bytes.clear(), bits = 0, starts = 0, ends = 0, cycles.clear();
        io.ledStart = [] { starts++; };
        io.ledEnd = [] { ends++; };
        io.ledBit = [](int one, int n) {
            if (bits++ % 8 == 0)
                bytes.push_back(0);
            bytes.back() = uint8_t(bytes.back() << 1 | one);
            cycles.push_back(n);
        };
        BoardIO_Set(&io);
    }
    ~LedCapture() { BoardIO_Set(nullptr); }
};

// Builds an effect descriptor: kind, period as two bytes with the high one first, brightness, then
// four colours. They differ in red (10, 20, 30, 40) and green (100 to 103), so a test can tell
// which one an LED shows.
std::vector<uint8_t> Descriptor(uint8_t kind, uint16_t period, uint8_t brightness)
{
    std::vector<uint8_t> d = {kind, uint8_t(period >> 8), uint8_t(period), brightness};
    for (int i = 0; i < 4; i++)
        d.insert(d.end(), {uint8_t(10 * (i + 1)), uint8_t(100 + i), 200});
    return d;
}

}  // namespace

TEST(WS2812B, UpdateSendsGreenRedBlueScaled)
{
    LedCapture cap;
    WS2812B leds;
    ASSERT_EQ(WS2812B_Initialize(&leds), 0);
    EXPECT_EQ(leds.brightness, 1.0f);
    WS2812B_SetColor(&leds, 0, 255, 100, 3);
    WS2812B_SetColor(&leds, 7, 1, 2, 3);
    WS2812B_SetColor(&leds, 8, 9, 9, 9);
    WS2812B_SetColor(&leds, -1, 9, 9, 9);
    WS2812B_SetBrightness(&leds, 0.5f);
    ASSERT_EQ(WS2812B_Update(&leds), 0);
    EXPECT_EQ(cap.starts, 1);
    EXPECT_EQ(cap.ends, 1);
    ASSERT_EQ(cap.bytes.size(), 24u);
    // Scaling happens on sending and cuts fractions off: green 100 gives 50, red 255 gives 127 and
    // blue 3 gives 1 at brightness 0.5. LED 7 with red 1 therefore sends 0 for it.
    EXPECT_EQ(vt::ToHex(cap.bytes.data(), 3), "327f01");  // 50, 127, 1
    EXPECT_EQ(vt::ToHex(cap.bytes.data() + 21, 3), "010001");
    EXPECT_EQ(cap.cycles[0], 79);  // 50 = 0b00110010: first bit 0
    EXPECT_EQ(cap.cycles[2], 80);

    for (auto [in, out] : {std::pair{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}}) {
        WS2812B_SetBrightness(&leds, in);
        EXPECT_EQ(leds.brightness, out);
    }
    EXPECT_EQ(WS2812B_SetAll(&leds, 4, 5, 6), 8);
    EXPECT_EQ(leds.colors[3][1], 5);
}

TEST(WS2812B, EffectsStepOnTheClock)
{
    WS2812B leds;
    WS2812B_Initialize(&leds);
    WS2812B_Effect fx;
    WS2812B_SetAll(&leds, 9, 9, 9);
    ASSERT_EQ(WS2812B_Effect_Initialize(&fx, &leds, 4), 0);
    EXPECT_EQ(leds.colors[4][0], 0);
    EXPECT_EQ(leds.colors[3][0], 9) << "only the group is cleared";
    EXPECT_EQ(WS2812B_Effect_Work(&fx, 5000), 0) << "no effect chosen";

    auto chase = Descriptor(2, 200, 255);
    ASSERT_EQ(WS2812B_Effect_SetEffect(&fx, chase.data()), 1);
    // Work is called each 50 ms but steps each 200 ms, at 1000, 1200, 1400, 1600 and 1800. The
    // chase starts at the first LED whatever the clock reads, so a restart at 1300 would show as a
    // second 0 in the list.
    std::vector<int> lit;
    for (uint64_t now = 1000; now < 2000; now += 50) {
        if (WS2812B_Effect_Work(&fx, now)) {
            int on = -1;
            for (int i = 0; i < 4; i++)
                if (leds.colors[4 + i][0])
                    on = i;
            lit.push_back(on);
        }
        if (now == 1300) {
            EXPECT_EQ(WS2812B_Effect_SetEffect(&fx, chase.data()), 0) << "same descriptor does not restart";
        }
    }
    EXPECT_EQ(lit, (std::vector<int>{0, 1, 2, 3, 0}));
    EXPECT_EQ(leds.colors[4][1], 100);

    auto breathe = Descriptor(3, 2000, 255);
    ASSERT_EQ(WS2812B_Effect_SetEffect(&fx, breathe.data()), 1);
    // Breathing follows the time within the period: blue 200 is at 100 for phase 0 and reaches 200
    // a quarter period later, at 4500.
    ASSERT_EQ(WS2812B_Effect_Work(&fx, 4000), 1);  // now mod 2000 = 0: half level
    EXPECT_EQ(leds.colors[4][2], 100);
    EXPECT_EQ(WS2812B_Effect_Work(&fx, 4005), 0) << "10 ms steps";
    ASSERT_EQ(WS2812B_Effect_Work(&fx, 4500), 1);
    EXPECT_EQ(leds.colors[4][2], 200);

    auto unknown = Descriptor(7, 0, 128);
    WS2812B_EffectFunction breathing = fx.function;
    ASSERT_EQ(WS2812B_Effect_SetEffect(&fx, unknown.data()), 1);
    EXPECT_EQ(fx.function, breathing);
    ASSERT_EQ(WS2812B_Effect_Work(&fx, 9000), 1) << "kind 7 keeps breathing, and period 0 shows steady colours";
    EXPECT_EQ(leds.colors[4][2], 100);  // 200 at factor 128/255
    EXPECT_EQ(leds.colors[4][0], 5);

    auto fixed = Descriptor(1, 0, 255), off = Descriptor(0, 100, 0);
    WS2812B_Effect_SetEffect(&fx, fixed.data());
    // Time may go back from 9000 to 10 here, as a new descriptor starts the timing afresh.
    EXPECT_EQ(WS2812B_Effect_Work(&fx, 10), 1);
    EXPECT_EQ(leds.colors[7][0], 40);
    WS2812B_Effect_SetEffect(&fx, off.data());
    EXPECT_EQ(WS2812B_Effect_Work(&fx, 50), 0);
    EXPECT_EQ(WS2812B_Effect_Work(&fx, 100), 1);
    EXPECT_EQ(leds.colors[7][0], 0);
}
