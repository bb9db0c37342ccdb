#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hardware/SH1106.h"
#include "hardware/SSD1306.h"
#include "support/I2CChips.h"
#include "support/Support.h"

namespace {

const char* kInit[2] = {"aed5f0a87fd300408d142000a0c0da12"
                        "81cfd9f1db40a4a62eaf",
                        "aed5f0a87fd300408d142000a0c0da02"
                        "818fd9f1db40a4a62eaf"};

// The SH1106's owner: a transport whose ready flag the test sets, writing over the simulated bus.
struct Owner {
    I2C i2c{};
    uint8_t readyFlag = 1;
    std::vector<std::string> writes;  // every write as hex
    static uint8_t Ready(void* u) { return static_cast<Owner*>(u)->readyFlag; }
    static int Write(void* u, uint8_t address, const uint8_t* data, int length)
    {
        auto* o = static_cast<Owner*>(u);
        o->writes.push_back(vt::ToHex(data, length));
        return I2C_Write(&o->i2c, address, data, length);
    }
    std::string Commands() const
    {
        std::string s;
        for (const std::string& w : writes)
            if (w.size() == 4 && w.compare(0, 2, "80") == 0)
                s += w.substr(2);
        return s;
    }
};

std::vector<uint8_t> Pattern()
{
    std::vector<uint8_t> f(1024);
    for (int i = 0; i < 1024; i++)
        f[i] = uint8_t(i * 7 + (i >> 7));
    return f;
}

}  // namespace

TEST(SSD1306, StartsUpAndSendsTheWholeFrame)
{
    for (int geometry : {0, 1}) {
        SCOPED_TRACE(geometry);
        vt::I2CBus bus;
        vt::OLEDChip chip(false);
        bus.Attach(0x78, &chip);
        I2C i2c;
        I2C_Initialize(&i2c);
        SSD1306* ssd = nullptr;
        ASSERT_EQ(SSD1306_Initialize(&i2c, 0x78, geometry, &ssd), 0);
        auto frame = Pattern();
        EXPECT_EQ(SSD1306_Update(ssd, frame.data()), 1);
        SSD1306_Work(ssd);
        EXPECT_EQ(SSD1306_OnUpdate(frame.data(), nullptr, ssd), 1) << "before two Work calls";
        EXPECT_TRUE(bus.trace.empty());
        SSD1306_Work(ssd);
        EXPECT_EQ(vt::ToHex(chip.commands.data(), chip.commands.size()), std::string(kInit[geometry]) + "a1c8");
        chip.commands.clear();
        ASSERT_EQ(SSD1306_Update(ssd, frame.data()), 0);
        EXPECT_EQ(vt::ToHex(chip.commands.data(), chip.commands.size()), "21007f220007");
        EXPECT_EQ(chip.Frame(), frame);
        EXPECT_EQ(chip.dataWrites, 1);
        SSD1306_Dispose(ssd);
    }
}

TEST(SH1106, BrightnessVectors)
{
    struct Case {
        uint8_t b;
        const char* bytes;
    };
    const Case cases[] = {
        {0, "d9008100db00a4a6af"},   {127, "d9f18194db0fa4a6af"}, {128, "d9f1816adb10a4a6af"},
        {200, "d9f181bfdb19a4a6af"}, {255, "d9f181ffdb1fa4a6af"},
    };
    vt::I2CBus bus;
    Owner owner;
    SH1106* sh = nullptr;
    ASSERT_EQ(SH1106_Initialize(0x78, 0, Owner::Ready, Owner::Write, &owner, &sh), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.b));
        owner.writes.clear();
        SH1106_SetBrightness(sh, c.b);
        EXPECT_EQ(owner.Commands(), c.bytes);
    }
    owner.writes.clear();
    EXPECT_EQ(SH1106_DisplayOff(sh), 1) << "no chip: the write's result comes back";
    EXPECT_EQ(sh->displayOn, 1);
    SH1106_Dispose(sh);
}

TEST(SH1106, StatesAndPartialUpdates)
{
    vt::CaptureStdout out;
    vt::I2CBus bus;
    vt::OLEDChip chip(true);
    bus.Attach(0x78, &chip);
    Owner owner;
    I2C_Initialize(&owner.i2c);
    SH1106* sh = nullptr;
    ASSERT_EQ(SH1106_Initialize(0x78, 1, Owner::Ready, Owner::Write, &owner, &sh), 0);
    EXPECT_EQ(sh->displayOn, 1);
    uint8_t dirty[64] = {};
    auto frame = Pattern();
    SH1106_Work(sh, 1000);  // Init
    EXPECT_EQ(SH1106_Update(sh, dirty, frame.data()), 2);
    SH1106_Work(sh, 2000);
    EXPECT_EQ(sh->state, SH1106_Init + 1) << "waits 1500 ms";
    SH1106_Work(sh, 2500);  // Boot
    owner.readyFlag = 0;
    SH1106_Work(sh, 2510);
    EXPECT_EQ(sh->state, SH1106_WaitReady);
    EXPECT_EQ(SH1106_Update(sh, dirty, frame.data()), 1);
    owner.readyFlag = 1;
    SH1106_Work(sh, 2520);
    SH1106_Work(sh, 2530);  // Setup
    EXPECT_EQ(owner.Commands(), kInit[1]);
    SH1106_Work(sh, 2600);
    EXPECT_EQ(sh->state, SH1106_Setup + 1);
    SH1106_Work(sh, 2630);  // Clear
    EXPECT_EQ(sh->state, SH1106_Running);

    owner.writes.clear();
    dirty[3 * 8 + 5] = 1;
    ASSERT_EQ(SH1106_OnUpdate(frame.data(), dirty, sh), 0);
    ASSERT_EQ(owner.writes.size(), 4u);
    EXPECT_EQ(owner.Commands(), "b30215");
    EXPECT_EQ(owner.writes[3], "40" + vt::ToHex(frame.data() + (3 * 8 + 5) * 16, 16));

    memset(dirty, 1, sizeof dirty);
    ASSERT_EQ(SH1106_Update(sh, dirty, frame.data()), 0);
    EXPECT_EQ(chip.Frame(), frame) << "the controller's RAM from column 2 holds the frame";

    owner.writes.clear();
    sh->flipRequested = 1;
    SH1106_Work(sh, 3700);
    SH1106_Work(sh, 3800);
    EXPECT_EQ(owner.Commands(), "a1c8");
    SH1106_Dispose(sh);
}
