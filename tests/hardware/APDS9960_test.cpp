#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "hardware/APDS9960.h"
#include "support/I2CChips.h"
#include "support/Support.h"

namespace {

// The sensor: a register file with ID 0xAB, GSTATUS valid while gesture datasets remain,
// GFLVL and the FIFO at 0xFC giving the next scripted dataset (up, down, left, right).
struct SensorChip : vt::RegisterChip {
    std::deque<std::vector<uint8_t>> fifo;
    bool endless = false;
    std::vector<uint8_t> forever;
    SensorChip() { regs[0x92] = 0xAB; }
    void BeforeRead() override
    {
        bool any = endless || !fifo.empty();
        if (pointer == 0xAF)
            regs[0xAF] = any ? 1 : 0;
        if (pointer == 0xAE)
            regs[0xAE] = any ? 4 : 0;  // one dataset of four bytes
        if (pointer == 0xFC && any) {
            std::vector<uint8_t> set = endless ? forever : fifo.front();
            if (!endless)
                fifo.pop_front();
            std::copy(set.begin(), set.end(), regs.begin() + 0xFC);
        }
    }
};

struct Sensor : ::testing::Test {
    vt::FakeClock clock;
    vt::I2CBus bus;
    SensorChip chip;
    I2C i2c;
    APDS9960 dev;
    void SetUp() override
    {
        bus.Hooks().waitMs = [](uint32_t ms) { vt::FakeClock::current->Advance(ms); };
        bus.Attach(0x72, &chip);
        I2C_Initialize(&i2c);
        APDS9960_Initialize(&dev, 0x72);
        dev.bus = &i2c;
        dev.writer = dev.reader = &i2c;
    }
};

}  // namespace

TEST_F(Sensor, RegisterEncodings)
{
    struct Case {
        uint16_t ms;
        uint8_t atime;
    };
    for (Case c : {Case{10, 252}, Case{0, 255}, Case{1000, 0}}) {
        APDS9960_setADCIntegrationTime(&dev, c.ms);
        EXPECT_EQ(chip.regs[0x81], c.atime) << c.ms;
    }
    chip.regs[0x81] = 0xFC;
    EXPECT_NEAR(APDS9960_getADCIntegrationTime(&dev), 11.12f, 0.01f);
    APDS9960_setProxPulse(&dev, 2, 0);
    EXPECT_EQ(chip.regs[0x8E], 0x80);
    APDS9960_setProxPulse(&dev, 1, 100);
    EXPECT_EQ(chip.regs[0x8E], 0x40 | 63);
    dev.pers = 0x05;
    APDS9960_setProximityInterruptThreshold(&dev, 3, 9, 12);
    EXPECT_EQ(chip.regs[0x8C], 0x75);
    EXPECT_EQ(chip.regs[0x89], 3);
    EXPECT_EQ(chip.regs[0x8B], 9);
    chip.written.clear();
    APDS9960_setLED(&dev, 1, 3);
    EXPECT_EQ(vt::ToHex(chip.written.data(), chip.written.size()), "9031"
                                                                   "8f40");
    chip.regs[0x96] = 0x34, chip.regs[0x97] = 0x12;
    uint16_t r, g, b, c;
    APDS9960_getColorData(&dev, &r, &g, &b, &c);
    EXPECT_EQ(r, 0x1234);
    APDS9960_setIntLimits(&dev, 0x1234, 0xABCD);
    EXPECT_EQ(vt::ToHex(chip.regs.data() + 0x84, 4), "3412cdab");
    chip.written.clear();
    APDS9960_clearInterrupt(&dev);
    EXPECT_EQ(vt::ToHex(chip.written.data(), chip.written.size()), "e7");
    EXPECT_EQ(bus.delays, (std::set<int>{64}));
    EXPECT_EQ(g_I2C_SpeedFast, 1);

    dev.reader = nullptr;
    EXPECT_EQ(APDS9960_read8(&dev, 0x92), 0) << "no reader, no read";
}

TEST_F(Sensor, BeginRefusesAnotherChipBeforeAnyWrite)
{
    chip.regs[0x92] = 0xAA;
    chip.written.clear();
    EXPECT_EQ(APDS9960_Begin(&dev, 10, 1), 1);
    EXPECT_EQ(chip.written.size(), 1u) << "only the ID register's address";
    chip.regs[0x92] = 0xAB;
    uint64_t before = clock.Monotonic();
    EXPECT_EQ(APDS9960_Begin(&dev, 10, 1), 0);
    EXPECT_EQ(clock.Monotonic() - before, 20u);
    EXPECT_EQ(chip.regs[0xA6], 0xC9);
    EXPECT_EQ(chip.regs[0xA0], 50);
    EXPECT_EQ(chip.regs[0x80], 0x01) << "powered, everything else off";
}

TEST_F(Sensor, GestureFifo)
{
    chip.fifo = {{10, 40, 0, 0}, {40, 10, 0, 0}};
    EXPECT_EQ(APDS9960_readGesture(&dev), APDS9960_DOWN);
    EXPECT_EQ(dev.up, 0) << "counts reset after the result";

    chip.fifo = {{50, 63, 0, 0}, {0, 0, 30, 16}};  // 13 ignored, 14 counts
    EXPECT_EQ(APDS9960_readGesture(&dev), APDS9960_NONE);
    chip.fifo = {{0, 0, 10, 40}, {0, 0, 40, 10}};
    EXPECT_EQ(APDS9960_readGesture(&dev), APDS9960_RIGHT);
    chip.fifo.clear();
    EXPECT_EQ(APDS9960_readGesture(&dev), APDS9960_NONE);

    // Movement in one direction without end: the call still returns.
    chip.endless = true;
    chip.forever = {10, 40, 0, 0};
    uint64_t start = clock.Monotonic();
    EXPECT_EQ(APDS9960_readGesture(&dev), APDS9960_NONE);
    EXPECT_LE(clock.Monotonic() - start, APDS9960_GESTURE_LIMIT_MS + 30);
}

TEST_F(Sensor, ColourMathsStayDefined)
{
    EXPECT_EQ(APDS9960_calculateColorTemperature(&dev, 0, 0, 0), 0) << "X + Y + Z = 0";
    EXPECT_EQ(APDS9960_calculateLux(&dev, 0, 0, 0), 0);
    EXPECT_EQ(APDS9960_calculateLux(&dev, 65535, 0, 0), 0) << "negative illuminance";
    EXPECT_EQ(APDS9960_calculateLux(&dev, 0, 1000, 0), 1578);
    uint16_t cct = APDS9960_calculateColorTemperature(&dev, 1000, 1000, 1000);
    EXPECT_GT(cct, 1000);
    EXPECT_LT(cct, 20000);
}
