/*
 * Drives the DS3231 and RTC_3225 clock code against a simulated bus, chip and system clock. The
 * register conversion is checked by itself with byte vectors; the other tests attach the chip, or
 * leave it off, and pass made-up millisecond times to the Work functions. The DS3231 code keeps
 * its own estimate between reads, while the RTC_3225 code exchanges time with the system clock in
 * both directions, with g_SystemTimeMS_Changed deciding when the chip is written.
 */
#include <gtest/gtest.h>

#include <string>

#include "Libs/SystemTime.h"
#include "core/VornCore.h"
#include "hardware/DS3231.h"
#include "hardware/RTC_3225.h"
#include "support/I2CChips.h"
#include "support/Support.h"

namespace {

constexpr uint32_t k2000 = 946684800;   // 2000-01-01 00:00:00 UTC
constexpr uint32_t k2026 = 1767225600;  // 2026-01-01 00:00:00 UTC

struct ClockBus : ::testing::Test {
    // The wall clock starts 250 ms past a full second, so a time taken from the chip, which counts
    // whole seconds, can't equal it by accident.
    vt::FakeClock clock{uint64_t(k2026) * 1000 + 250};
    vt::I2CBus bus;
    vt::ClockChip chip;
    I2C i2c;
    void SetUp() override
    {
        g_VornCore.timezone_set = 1;
        chip.clock = &clock;
        I2C_Initialize(&i2c);
    }
    // timezone_set is a global and outlives the fixture; left at 1 it would carry over into later
    // tests in the same process.
    void TearDown() override { g_VornCore.timezone_set = 0; }
};

}  // namespace

TEST(ClockRegisters, ParseAndBuildVectors)
{
    struct Case {
        const char* regs;
        int result;
        uint32_t epoch;
    };
    // Seven BCD bytes: seconds, minutes, hours, weekday, day, month, year. Bit 7 of the month adds
    // 100 years, so 0x92 with year 00 is December 2100. The weekday isn't compared with the date:
    // 2000-01-01 parses with weekday 1, though DS3231_Build writes 7 for it.
    const Case cases[] = {
        {"00000001010100", 0, k2000},
        {"00000001011200", 0, 975628800},    // 2000-12-01: month 0x12 is December
        {"00000001019200", 0, 4131302400u},  // century bit: 2100-12-01
        {"59592306311299", 0, 4102444799u},  // 2099-12-31 23:59:59
        {"000000010101", -1, 0},             // too short
        {"60000001010100", -1, 0},
        {"0a000001010100", -1, 0},
        {"00600001010100", -1, 0},
        {"00002401010100", -1, 0},
        {"00000001000100", -1, 0},
        {"00000001320100", -1, 0},
        {"00000001010000", -1, 0},
        {"59591906129231", -1, 0},  // 2131: past the 32-bit epoch {"00000001011300", -1, 0}, {"0000000101010a", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.regs);
        auto regs = vt::Hex(c.regs);
        // 12345 is a marker: a refused parse must leave the caller's value as it was.
        uint32_t epoch = 12345;
        EXPECT_EQ(DS3231_Parse(regs.data(), int(regs.size()), &epoch), c.result);
        EXPECT_EQ(epoch, c.result ? 12345 : c.epoch);
    }
    uint8_t regs[7];
    uint32_t epoch = k2000;
    ASSERT_EQ(DS3231_Build(regs, 7, &epoch), 0);
    EXPECT_EQ(vt::ToHex(regs, 7), "00000007010100");  // a Saturday is weekday 7
    // 2100-12-01 is a Wednesday, weekday 4 counted from Sunday as 1, and the century goes into the
    // month as 0x80 + 0x12 = 0x92.
    epoch = 4131302400u;
    ASSERT_EQ(DS3231_Build(regs, 7, &epoch), 0);
    EXPECT_EQ(vt::ToHex(regs, 7), "00000004019200");
    epoch = k2000 - 1;
    EXPECT_EQ(DS3231_Build(regs, 7, &epoch), -1);
    EXPECT_EQ(DS3231_Build(regs, 6, &epoch), -1);
}

TEST_F(ClockBus, DS3231ReadsEveryTenSecondsAndEstimates)
{
    bus.Attach(0xD0, &chip);
    DS3231 ds;
    DS3231_Initialize(&ds, &i2c, 0xD0);
    chip.SetTime(k2026 + 100);
    DS3231_Work(&ds, 5000);
    EXPECT_EQ(ds.current, k2026 + 100);
    EXPECT_EQ(bus.delays, (std::set<int>{64}));
    EXPECT_EQ(g_I2C_SpeedFast, 1);
    bus.Clear();
    DS3231_Work(&ds, 9999);
    EXPECT_EQ(bus.trace, "") << "no read before 10 s";
    // The last read was at 5000, so 4999 ms have passed; the estimate adds whole seconds only, 100
    // + 4 = 104.
    EXPECT_EQ(ds.current, k2026 + 104);

    uint32_t want = k2026 + 5000;
    EXPECT_EQ(DS3231_Set(&ds, &want), 0);
    EXPECT_EQ(chip.Now(), want);
    // With the chip one second ahead after the write, the read-back differs from the value
    // written: DS3231_Set returns -4 and prints both times.
    chip.tickAfterWrite = 1;
    std::string printed;
    {
        vt::CaptureStdout out;
        EXPECT_EQ(DS3231_Set(&ds, &want), -4);
        printed = out.Take();
    }
    EXPECT_NE(printed.find(std::to_string(want + 1) + " > " + std::to_string(want) + "\r\n"), std::string::npos);

    chip.frozen = true;
    chip.regs[0] = 0x7A;  // a garbled seconds register
    uint32_t got = 7;
    EXPECT_EQ(DS3231_Get(&ds, &got), -1);
    EXPECT_EQ(got, 7u);

    chip.present = false;
    EXPECT_EQ(DS3231_Get(&ds, &got), 1);
    EXPECT_EQ(DS3231_Set(&ds, &want), -2);
    EXPECT_EQ(g_I2C_SpeedFast, 1);
}

TEST_F(ClockBus, DS3231AbsentKeepsTheEstimateAtZero)
{
    DS3231 ds;
    DS3231_Initialize(&ds, &i2c, 0xD0);
    int reads = 0;
    // A failed read also waits the full ten seconds: 61 calls give just 4 attempts.
    for (uint64_t now = 0; now <= 30000; now += 500) {
        bus.Clear();
        DS3231_Work(&ds, now);
        reads += !bus.trace.empty();
    }
    EXPECT_EQ(reads, 4);  // 0, 10000, 20000, 30000
    EXPECT_EQ(ds.current, 0u);
}

TEST_F(ClockBus, RTC3225FollowsAndCorrectsTheSystemClock)
{
    vt::CaptureStdout out;
    chip.century = false;
    bus.Attach(RTC_3225_ADDRESS, &chip);
    chip.SetTime(k2026 + 3600);
    chip.regs[3] = 5;
    chip.regs[9] = 0x77;
    RTC_3225 rtc;
    ASSERT_EQ(RTC_3225_Initialize(&rtc, &i2c), 0);
    EXPECT_EQ(clock.Wall(), (uint64_t(k2026) + 3600) * 1000) << "set from the chip";
    // Taking the time from the chip must not count as a change, or the next Work call would write
    // it straight back.
    EXPECT_EQ(g_SystemTimeMS_Changed, 0);
    EXPECT_NE(out.Take().find("RTC TIME: 2026-01-01 01:00:00.000\r\n"), std::string::npos);

    // 800 ms apart: nothing; 1200 ms: the system clock follows the chip.
    chip.SetTime(k2026 + 3600);
    clock.SetWall((uint64_t(k2026) + 3600) * 1000 + 800);
    RTC_3225_Work(&rtc, 100);
    EXPECT_EQ(clock.Wall(), (uint64_t(k2026) + 3600) * 1000 + 800);
    clock.SetWall((uint64_t(k2026) + 3600) * 1000 + 1200);
    chip.SetTime(k2026 + 3600);
    // The call at 100 put the next comparison at 1100, so 600 is too early even with 1200 ms of
    // difference.
    RTC_3225_Work(&rtc, 600);
    EXPECT_EQ(clock.Wall(), (uint64_t(k2026) + 3600) * 1000 + 1200) << "not before the 1-s deadline";
    RTC_3225_Work(&rtc, 1100);
    EXPECT_EQ(clock.Wall(), (uint64_t(k2026) + 3600) * 1000);
    EXPECT_EQ(g_SystemTimeMS_Changed, 0) << "the correction is not written back";

    // Someone sets the system clock: the chip is written in that call and not read.
    uint64_t later = (uint64_t(k2026) + 86400 * 40 + 7) * 1000;
    ASSERT_EQ(SetSystemTimeMS(&later), 0);
    bus.Clear();
    RTC_3225_Work(&rtc, 1200);
    EXPECT_EQ(bus.trace.find("Sr"), std::string::npos) << bus.trace;
    EXPECT_EQ(chip.Now(), int64_t(later / 1000));
    EXPECT_EQ(chip.regs[3], 5) << "weekday left as last read";
    EXPECT_EQ(chip.regs[9], 0);
    // 40 days and 7 seconds after the new year is 2026-02-10 00:00:07; the 05 is the weekday kept
    // from the chip.
    EXPECT_EQ(vt::ToHex(chip.regs.data(), 7), "07000005100226");
    EXPECT_EQ(g_SystemTimeMS_Changed, 0);

    // Garbled or too early chip times never reach the system clock.
    chip.frozen = true;
    chip.regs[1] = 0x61;
    RTC_3225_Work(&rtc, 5000);
    EXPECT_EQ(clock.Wall(), later);
    chip.regs[1] = 0, chip.regs[6] = 0x01;  // 2001
    RTC_3225_Work(&rtc, 6000);
    EXPECT_EQ(clock.Wall(), later);
    EXPECT_EQ(g_I2C_SpeedFast, 1);
}

TEST_F(ClockBus, RTC3225LeavesTheClockAloneWithoutAChipTime)
{
    vt::CaptureStdout out;
    uint64_t before = clock.Wall();
    RTC_3225 rtc;
    RTC_3225_Initialize(&rtc, &i2c);  // no chip
    EXPECT_EQ(clock.Wall(), before);
    EXPECT_NE(out.Take().find("RTC READ ERROR: 1\r\n"), std::string::npos);

    bus.Attach(RTC_3225_ADDRESS, &chip);
    chip.century = false;
    chip.frozen = true;
    chip.regs[4] = 0x00;  // day 0
    RTC_3225_Initialize(&rtc, &i2c);
    EXPECT_EQ(clock.Wall(), before);
    // Comparing the time alone would miss a call that set the clock to the value it already had.
    EXPECT_EQ(clock.set_calls, 0);
}
