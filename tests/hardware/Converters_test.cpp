/*
 * Runs the MCP3424, MAX5825 and AmbiMate drivers against chip models on a simulated I2C bus. The
 * tests step each driver's Work function with made-up times, then check the bytes the model
 * received, the values the driver holds or the text it printed. The ADC model answers from a fixed
 * table and the DAC model records commands, which shows the order of the bus traffic as well as
 * its result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hardware/AmbiMate.h"
#include "hardware/MAX5825.h"
#include "hardware/MCP3424.h"
#include "support/I2CChips.h"
#include "support/Support.h"

namespace {

// The converter: a configuration byte starts a conversion, reads give high, low, configuration.
struct ADCChip : vt::I2CChip {
    std::vector<uint8_t> configs;
    uint8_t out[4][2] = {{0xFF, 0xFE}, {0x07, 0xFF}, {0x00, 0x10}, {0x80, 0x00}};
    int index = 0;
    bool Start(bool read) override
    {
        index = 0;
        return true;
    }
    bool Write(uint8_t b) override
    {
        configs.push_back(b);
        return true;
    }
    uint8_t Read() override
    {
        // Bits 5 and 6 of the last configuration byte select the channel: 0xA0 >> 5 is 5, and 5 &
        // 3 gives 1. A configuration must have been written before the first read, as back() needs
        // an entry.
        uint8_t ch = (configs.back() >> 5) & 3;
        return index < 2 ? out[ch][index++] : configs.back();
    }
};

// Every three-byte command as hex.
struct DACChip : vt::I2CChip {
    std::vector<std::string> commands;
    std::string current;
    bool present = true;
    bool Start(bool) override
    {
        current.clear();
        return present;
    }
    bool Write(uint8_t b) override
    {
        current += vt::ToHex(&b, 1);
        return true;
    }
    void Stop() override
    {
        // A start that was refused, or had no data after it, leaves current empty and adds no
        // command.
        if (!current.empty())
            commands.push_back(current);
    }
};

}  // namespace

TEST(MCP3424, ConvertsChannelsInTurnWithThePause)
{
    vt::CaptureStdout out;
    vt::I2CBus bus;
    ADCChip chip;
    bus.Attach(0xD0, &chip);
    I2C i2c;
    I2C_Initialize(&i2c);
    MCP3424 adc;
    MCP3424_Initialize(&adc, &i2c, 0xD0);
    EXPECT_EQ(MCP3424_SetupChannel(&adc, 6), 0);
    EXPECT_EQ(chip.configs.back(), 0xC0) << "6 is masked to channel 2";
    chip.configs.clear();
    std::vector<uint64_t> converts;
    for (uint64_t now = 0; now < 2400; now += 5) {
        size_t before = chip.configs.size();
        MCP3424_Work(&adc, now);
        if (chip.configs.size() > before)
            converts.push_back(now);
    }
    EXPECT_EQ(vt::ToHex(chip.configs.data(), 5), "80a0c0e080");
    ASSERT_GE(converts.size(), 5u);
    EXPECT_GE(converts[3] - converts[2], 1000u) << "pause before channel 3";
    EXPECT_LT(converts[1] - converts[0], 100u);
    // 0xFFFE has its top three bits set and reads as 65534 - 65536 = -2; 0x8000 has just one of
    // them and stays 32768.
    EXPECT_EQ(adc.values[0], -2.0f);
    EXPECT_EQ(adc.values[1], 2047.0f);
    EXPECT_EQ(adc.values[2], 16.0f);
    EXPECT_EQ(adc.values[3], 32768.0f) << "only the top three bits mark a negative code";
    EXPECT_EQ(g_I2C_SpeedFast, 1);

    vt::I2CBus empty;
    MCP3424_Initialize(&adc, &i2c, 0xD0);
    out.Take();
    for (uint64_t now = 0; now < 3000; now += 10)
        MCP3424_Work(&adc, now);
    std::string text = out.Take();
    int failed = 0;
    for (size_t at = 0; (at = text.find("MCP3424_SetupChannel: FAILED\r\n", at)) != std::string::npos; at++)
        failed++;
    // A failed set-up is tried again about once a second, not on each of the 300 calls.
    EXPECT_EQ(failed, 3);
    EXPECT_EQ(adc.values[0], 0.0f);
}

TEST(MAX5825, StartsUpThenWritesChangesAndRefreshes)
{
    vt::I2CBus bus;
    DACChip chip;
    bus.Attach(0x20, &chip);
    I2C i2c;
    I2C_Initialize(&i2c);
    MAX5825 dac;
    MAX5825_Initialize(&dac, &i2c, 0x20);
    uint64_t now = 0;
    // now is captured by reference, so each run goes on from where the last one stopped.
    auto run = [&](uint64_t until) {
        for (; now < until; now += 10)
            MAX5825_Work(&dac, now);
    };
    run(2000);
    // Three set-up commands, then a zero for each of the eight outputs: 3 + 8 = 11.
    ASSERT_EQ(chip.commands.size(), 11u);
    EXPECT_EQ(chip.commands[0], "359630");
    EXPECT_EQ(chip.commands[1], "60ff20");
    EXPECT_EQ(chip.commands[2], "250000");
    EXPECT_EQ(chip.commands[3], "a00000");
    EXPECT_EQ(chip.commands[10], "a70000");
    chip.commands.clear();
    dac.outputs[3].requested = 5.0f;
    dac.outputs[5].requested = 10.0f;
    run(3000);
    // The channel walk may stand anywhere when the values change, so the order of the two writes
    // isn't fixed.
    std::sort(chip.commands.begin(), chip.commands.end());
    EXPECT_EQ(chip.commands, (std::vector<std::string>{"a37fff", "a5ffff"}));
    chip.commands.clear();
    run(7000);
    // The refresh pass runs from where the channel walk stands up to channel 7.
    EXPECT_FALSE(chip.commands.empty());
    EXPECT_LE(chip.commands.size(), 8u);
    EXPECT_EQ(g_I2C_SpeedFast, 1);

    chip.present = false;
    dac.outputs[0].requested = 1.0f;
    run(9900);
    EXPECT_EQ(dac.outputs[0].sent, 0.0f) << "a failed write is tried again";
    chip.present = true;
    run(11000);
    EXPECT_EQ(dac.outputs[0].sent, 1.0f);

    struct Case {
        float value;
        uint16_t code;
    };
    // The scale is 6553.5 per unit with the fraction dropped: 5.0 gives 32767. Results aren't
    // clamped but keep their low 16 bits: 20.0 gives 131070, less 65536 is 65534, and -1.0 gives
    // -6553, stored as 58983. NaN, infinity and 1e30 come out as 0.
    const Case cases[] = {{5.0f, 0x7FFF},        {10.0f, 0xFFFF}, {0.0f, 0},
                          {-1.0f, 65536 - 6553}, {20.0f, 65534},  {std::numeric_limits<float>::quiet_NaN(), 0},
                          {INFINITY, 0},         {1e30f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(MAX5825_Code(c.value), c.code);
    }
}

TEST(AmbiMate, ScansAndPrintsTheBlock)
{
    vt::CaptureStdout out;
    vt::I2CBus bus;
    vt::RegisterChip chip;
    bus.Attach(0x54, &chip);
    I2C i2c;
    I2C_Initialize(&i2c);
    AmbiMate sensor;
    AmbiMate_Initialize(&sensor, &i2c, 0x2A);
    // The 7-bit address 0x2A shifted left by one gives 0x54, the form used on this bus.
    EXPECT_EQ(sensor.address, 0x54);
    // A leading byte, seven big-endian 16-bit values and a last byte, 16 in all. 0x00fa is 250
    // tenths, printed as 25.00; 0xffff is signed and prints as -1; the battery has another scale,
    // with 256 printed as 2.50.
    const auto block = vt::Hex("00 00fa 01f4 ffff 0010 0100 0002 fffe 00");
    std::copy(block.begin(), block.end(), chip.regs.begin());
    for (uint64_t now = 0; now <= 1200; now += 10)
        AmbiMate_Work(&sensor, now);
    EXPECT_EQ(chip.regs[0xC0], 0xFF);
    std::string text = out.Take();
    for (const char* line : {"AmbiMate_Initialize: 2A\r\n", "00,00,fa,01,f4,ff,ff,00,10,01,00,00,02,ff,fe,00\r\n",
                             "Temperature: 25.00\r\n", "Humidity: 50.00%\r\n", "Light: -1\r\n", "Sound: 16\r\n",
                             "Battery: 2.50\r\n", "Gas: 2\r\n", "VOC: -2\r\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    chip.present = false;
    for (uint64_t now = 1200; now <= 2300; now += 10)
        AmbiMate_Work(&sensor, now);
    EXPECT_NE(out.Take().find("AmbiMate_State_Error\r\n"), std::string::npos);
}
