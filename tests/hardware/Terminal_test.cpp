/*
 * Writes characters to a Terminal and checks both its text lines and the picture that reaches a
 * simulated OLED chip on a simulated I2C bus. Text goes into the lines and the display frame at
 * once, but the chip sees nothing until Terminal_Work has brought the panel to its running state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/Terminal.h"
#include "support/I2CChips.h"
#include "support/Support.h"

namespace {

void Write(Terminal* t, const std::string& s)
{
    for (char c : s)
        Terminal_WriteChar(t, uint8_t(c));
}

struct Console : ::testing::Test {
    vt::I2CBus bus;
    vt::OLEDChip chip{true};
    I2C i2c;
    Terminal* t = nullptr;
    void SetUp() override
    {
        bus.Attach(0x78, &chip);
        I2C_Initialize(&i2c);
        ASSERT_EQ(Terminal_InitializePtr(&i2c, &t), 0);
    }
    void TearDown() override
    {
        Terminal_DisposePtr(&t);
        EXPECT_EQ(t, nullptr);
    }
};

}  // namespace

TEST_F(Console, LinesWrapAndScroll)
{
    Write(t, "ab\ncd");
    EXPECT_STREQ(t->lines[0], "ab");
    EXPECT_STREQ(t->lines[1], "cd");
    Write(t, "\n\rx");
    EXPECT_STREQ(t->lines[1], "x") << "a carriage return after a line feed cancels it";
    EXPECT_EQ(t->line, 1);

    Terminal_DisposePtr(&t);
    ASSERT_EQ(Terminal_InitializePtr(&i2c, &t), 0);
    Write(t, std::string(30, 'z'));
    EXPECT_EQ(std::string(t->lines[0]), std::string(23, 'z'));
    EXPECT_EQ(std::string(t->lines[1]), std::string(7, 'z'));

    Terminal_DisposePtr(&t);
    ASSERT_EQ(Terminal_InitializePtr(&i2c, &t), 0);
    // Seven line feeds on six lines: the sixth, after '5', scrolls '0' away and the seventh
    // scrolls '1' away, so '2' is on top and '7' lands on the last line.
    for (char c = '0'; c <= '6'; c++)
        Write(t, std::string(1, c) + "\n");
    Write(t, "7");
    EXPECT_STREQ(t->lines[0], "2") << "the sixth new line scrolls";
    EXPECT_STREQ(t->lines[5], "7");
    EXPECT_EQ(t->line, 5);
}

TEST_F(Console, PanelShowsTheLinesOnceRunning)
{
    vt::FakeClock clock;
    Write(t, "hello");
    EXPECT_EQ(chip.dataWrites, 0) << "the panel refuses flushes before it is set up";
    for (uint64_t now = 0; now <= 5000; now += 50)
        Terminal_Work(t, now);
    EXPECT_EQ(t->panel->state, SH1106_Running);
    EXPECT_GT(chip.dataWrites, 0);
    EXPECT_EQ(chip.Frame(), std::vector<uint8_t>(t->display->frame, t->display->frame + 1024));
    // Once the panel runs, writing alone updates the chip; no Terminal_Work call is needed in
    // between.
    Write(t, " world");
    EXPECT_EQ(chip.Frame(), std::vector<uint8_t>(t->display->frame, t->display->frame + 1024));
}
