/*
 * Checks the Display drawing code by looking at its frame buffer, and its update policy by
 * recording flushes. Drawing calls work in d->frame; Display_Update then hands the frame and a map
 * of dirty tiles to a callback. The Panel tests put Sink there, which stores the map and can
 * refuse the flush, while the last test uses SSD1306_OnUpdate and compares the controller's memory
 * with the frame. Colour 0 sets a pixel, 1 clears it and 2 inverts it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hardware/Display.h"
#include "hardware/SSD1306.h"
#include "support/I2CChips.h"
#include "support/Support.h"

namespace {

// Flushes recorded: the dirty map of each, and a switch to refuse them.
struct Sink {
    std::vector<std::string> dirty;
    int result = 0;
    static int Flush(const uint8_t*, const uint8_t* map, void* user)
    {
        auto* s = static_cast<Sink*>(user);
        // The map is 64 bytes that may be zero, so the length is passed; as a C string it would
        // end at the first tile that isn't dirty.
        s->dirty.emplace_back(reinterpret_cast<const char*>(map), 64);
        return s->result;
    }
};

struct Panel : ::testing::Test {
    Sink sink;
    Display* d = nullptr;
    void SetUp() override { ASSERT_EQ(Display_Initialize(128, 64, Sink::Flush, &sink, &d), 0); }
    void TearDown() override { Display_Dispose(d); }
    int Lit() const
    {
        int n = 0;
        for (uint8_t b : d->frame)
            n += __builtin_popcount(b);
        return n;
    }
    // A byte holds 8 rows of one column, top row in bit 0: pixel (5, 13) is bit 5 of byte 5 + 128
    // = 133.
    bool Pixel(int x, int y) const { return d->frame[x + (y / 8) * 128] >> (y & 7) & 1; }
};

}  // namespace

TEST_F(Panel, PixelAndLineVectors)
{
    Display_SetPixel(d, 5, 13, 0);
    EXPECT_EQ(d->frame[133], 1 << 5);
    Display_SetPixel(d, 5, 13, 2);
    Display_SetPixel(d, 5, 13, 2);
    EXPECT_EQ(d->frame[133], 1 << 5);
    Display_SetPixel(d, 5, 13, 7);
    Display_SetPixel(d, 5, 13, 1);
    EXPECT_EQ(d->frame[133], 0);
    // Without a range check, x = 128 would land on byte 128, which is pixel (0, 8).
    Display_SetPixel(d, -1, 0, 0), Display_SetPixel(d, 128, 0, 0), Display_SetPixel(d, 0, 64, 0);
    EXPECT_EQ(Lit(), 0);

    Display_DrawHorizontalLine(d, -10, 3, 20, 0);
    EXPECT_EQ(Lit(), 10);
    EXPECT_TRUE(Pixel(0, 3) && Pixel(9, 3) && !Pixel(10, 3));
    Display_Clear(d);
    Display_DrawVerticalLine(d, 0, 5, 12, 0);
    EXPECT_EQ(d->frame[0], 0xE0);
    EXPECT_EQ(d->frame[128], 0xFF);
    EXPECT_EQ(d->frame[256], 0x01);
    EXPECT_EQ(Lit(), 12);
    Display_Clear(d);
    Display_DrawLine(d, 0, 0, 127, 63, 0);
    EXPECT_EQ(Lit(), 128);
    EXPECT_TRUE(Pixel(127, 63));
    Display_Clear(d);
    // The outline has 2 * 5 + 2 * 2 = 14 pixels; inverting the full 20 clears those and lights the
    // 3 by 2 inside.
    Display_DrawRect(d, 10, 10, 5, 4, 0);
    EXPECT_EQ(Lit(), 14);
    Display_FillRect(d, 10, 10, 5, 4, 2);
    EXPECT_EQ(Lit(), 6);

    Display_Clear(d);
    Display_DrawProgressBar(d, 0, 0, 100, 10, 150, 0);
    std::vector<uint8_t> full(d->frame, d->frame + 1024);
    Display_Clear(d);
    Display_DrawProgressBar(d, 0, 0, 100, 10, 100, 0);
    EXPECT_EQ(std::vector<uint8_t>(d->frame, d->frame + 1024), full) << "150 % is drawn as 100 %";

    Display_Clear(d);
    Display_DrawCircle(d, 64, 32, 10, 0);
    EXPECT_TRUE(Pixel(74, 32) && Pixel(54, 32) && Pixel(64, 22) && Pixel(64, 42));
    Display_FillCircle(d, 64, 32, 10, 0);
    EXPECT_TRUE(Pixel(64, 32));
    const uint8_t xbm[] = {0x81, 0x01};  // 9 wide: bits 0 and 7, then bit 8
    Display_Clear(d);
    Display_DrawXbm(d, 2, 2, 9, 1, xbm, 0);
    EXPECT_TRUE(Pixel(2, 2) && Pixel(9, 2) && Pixel(10, 2));
    EXPECT_EQ(Lit(), 3);
}

TEST_F(Panel, TextMeasuresAndWraps)
{
    // The bytes C3 A9 are one UTF-8 character, so the width is 2 * 5 = 10. With line breaks, the
    // widest line counts.
    EXPECT_EQ(Display_GetStringWidth(d, "H\xC3\xA9", Monospaced_plain_8), 10);
    EXPECT_EQ(Display_GetStringWidth(d, "a\nbcd", Monospaced_plain_8), 15);
    EXPECT_EQ(Display_FontTableLookupFunction('A'), 'A');
    // The function takes one byte at a time and remembers earlier ones: E2 and 82 give 0, as the
    // character isn't complete, and AC finishes it. The order of these calls matters.
    EXPECT_EQ(Display_FontTableLookupFunction(0xE2), 0);
    EXPECT_EQ(Display_FontTableLookupFunction(0x82), 0);
    EXPECT_EQ(Display_FontTableLookupFunction(0xAC), 0x80) << "the euro sign";
    std::string huge(2048, 'a');
    EXPECT_EQ(Display_GetStringWidth(d, huge.c_str(), Monospaced_plain_8), 0);
    Display_DrawString(d, 0, 0, huge.c_str(), Monospaced_plain_8, 0, 0);
    EXPECT_EQ(Lit(), 0);

    // Alignment 2 of a 30-pixel text at 64 starts at 49.
    Display_DrawString(d, 64, 0, "IIIIII", Monospaced_plain_8, 2, 0);
    int first = 128;
    for (int x = 0; x < 128; x++)
        for (int y = 0; y < 10; y++)
            if (Pixel(x, y))
                first = std::min(first, x);
    EXPECT_GE(first, 49);
    EXPECT_LT(first, 54);
    Display_Clear(d);
    Display_DrawString(d, 0, 0, "ab", Monospaced_plain_8, 0, 0);
    std::vector<uint8_t> ab(d->frame, d->frame + 1024);

    // Word wrap: "aaa bbb" at 20 px gives two lines, the space not drawn.
    Display_Clear(d);
    Display_DrawStringMaxWidth(d, 0, 0, 20, "aaa bbb", Monospaced_plain_8, 0, 0);
    std::vector<uint8_t> wrapped(d->frame, d->frame + 1024);
    Display_Clear(d);
    Display_DrawString(d, 0, 0, "aaa\nbbb", Monospaced_plain_8, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(d->frame, d->frame + 1024), wrapped);

    // A forced break keeps the breaking character: it starts the next line.
    Display_Clear(d);
    // Three characters take 15 pixels; a fourth would reach 20, which already breaks the line, so
    // the lines are abc, def and gh.
    Display_DrawStringMaxWidth(d, 0, 0, 20, "abcdefgh", Monospaced_plain_8, 0, 0);
    std::vector<uint8_t> forced(d->frame, d->frame + 1024);
    Display_Clear(d);
    Display_DrawString(d, 0, 0, "abc\ndef\ngh", Monospaced_plain_8, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(d->frame, d->frame + 1024), forced);
}

TEST_F(Panel, FlushPolicy)
{
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(Display_Update(d, 0), 0);
    EXPECT_EQ(sink.dirty.size(), 4u);
    EXPECT_EQ(sink.dirty[3], std::string(64, '\1')) << "the first four flushes repaint";
    EXPECT_EQ(Display_Update(d, 0), 1) << "nothing changed";
    Display_SetPixel(d, 20, 20, 0);  // tile (page 2, group 1)
    sink.result = 1;
    EXPECT_EQ(Display_Update(d, 0), 1);
    sink.result = 0;
    // Display_Update returns 1 both when there is nothing to send and when the callback refuses;
    // the tiles become clean only after an accepted flush.
    EXPECT_EQ(Display_Update(d, 0), 0) << "a refused flush keeps the tiles dirty";
    std::string one(64, '\0');
    // Pixel (20, 20) is in page 20 / 8 = 2 and group 20 / 16 = 1, so index 17 of the map.
    one[2 * 8 + 1] = 1;
    EXPECT_EQ(sink.dirty.back(), one);
    EXPECT_EQ(Display_Update(d, 1), 0);
    EXPECT_EQ(sink.dirty.back(), std::string(64, '\1'));
    while (d->flushes < 100) {
        // Inverting one pixel gives each update something to send; without a change no flush would
        // happen and the loop would not end.
        Display_SetPixel(d, 0, 0, 2);
        Display_Update(d, 0);
    }
    EXPECT_EQ(Display_Update(d, 0), 0) << "every hundredth repaints";
    EXPECT_EQ(sink.dirty.back(), std::string(64, '\1'));
}

TEST(DisplayOverTheBus, ControllerRamEqualsTheFrame)
{
    vt::I2CBus bus;
    vt::OLEDChip chip(false);
    bus.Attach(0x78, &chip);
    I2C i2c;
    I2C_Initialize(&i2c);
    SSD1306* ssd = nullptr;
    ASSERT_EQ(SSD1306_Initialize(&i2c, 0x78, 0, &ssd), 0);
    SSD1306_Work(ssd), SSD1306_Work(ssd);
    Display* d = nullptr;
    ASSERT_EQ(Display_Initialize(128, 64, SSD1306_OnUpdate, ssd, &d), 0);
    Display_DrawString(d, 3, 5, "Vorn 1.2 \xE2\x82\xAC", Monospaced_plain_8, 0, 0);
    Display_DrawCircle(d, 100, 40, 15, 0);
    // The first flush repaints all tiles, so the whole controller memory can be compared, not just
    // the parts drawn on.
    ASSERT_EQ(Display_Update(d, 0), 0);
    EXPECT_EQ(chip.Frame(), std::vector<uint8_t>(d->frame, d->frame + 1024));
    // The display holds ssd as its callback argument, so it goes first.
    Display_Dispose(d);
    SSD1306_Dispose(ssd);
}
