#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "hardware/EEPROM.h"
#include "hardware/I2C.h"
#include "support/I2CBus.h"
#include "support/Support.h"

namespace {

// A register chip: every write byte acknowledged until refuseAt bytes, reads count up from 0x11.
struct Echo : vt::I2CChip {
    int refuseAt = -1, seen = 0;
    uint8_t next = 0x11;
    bool refuseRead = false;
    bool Start(bool read) override { return !(read && refuseRead); }
    bool Write(uint8_t) override { return refuseAt < 0 || seen++ < refuseAt; }
    uint8_t Read() override { return next++; }
};

}  // namespace

TEST(I2C, TransactionsOnTheLines)
{
    vt::I2CBus bus;
    Echo chip;
    bus.Attach(0x78, &chip);
    I2C i2c;
    I2C_Initialize(&i2c);
    const uint8_t data[] = {0xAB, 0xCD};
    uint8_t in[4] = {};

    EXPECT_EQ(I2C_BeginTransmission(&i2c, 0x78, 5), 0);
    EXPECT_EQ(I2C_BeginTransmission(&i2c, 0x78, 0), 2);
    EXPECT_EQ(I2C_ReadByte(&i2c), 0x11);
    EXPECT_EQ(I2C_EndTransmission(&i2c), 0);
    EXPECT_EQ(bus.trace, "S 79+ P") << "second Begin sends nothing; a read by hand ends without acknowledge";
    EXPECT_TRUE(bus.Idle());

    struct Case {
        const char* name;
        int (*run)(I2C*, const uint8_t*, uint8_t*);
        int code;
        const char* trace;
    };
    const Case cases[] = {
        {"begin write clears bit 0",
         [](I2C* b, const uint8_t*, uint8_t*) {
             int r = I2C_BeginTransmission(b, 0x79, 0);
             I2C_WriteByte(b, 0x42);
             I2C_EndTransmission(b);
             return r;
         },
         0, "S 78+ 42+ P"},
        {"zero-length write", [](I2C* b, const uint8_t* d, uint8_t*) { return I2C_Write(b, 0x78, d, 0); }, 0,
         "S 78+ P"},
        {"write", [](I2C* b, const uint8_t* d, uint8_t*) { return I2C_Write(b, 0x78, d, 2); }, 0, "S 78+ ab+ cd+ P"},
        {"register of 2", [](I2C* b, const uint8_t* d, uint8_t*) { return I2C_WriteBuffer(b, 0x78, 0x1234, 2, d, 1); },
         0, "S 78+ 12+ 34+ ab+ P"},
        {"register of 1", [](I2C* b, const uint8_t* d, uint8_t*) { return I2C_WriteBuffer(b, 0x78, 0x1234, 1, d, 1); },
         0, "S 78+ 34+ ab+ P"},
        {"read of 1", [](I2C* b, const uint8_t*, uint8_t* in) { return I2C_Read(b, 0x78, in, 1); }, 0,
         "S 78+ Sr 79+ 11- P"},
        {"read of 3", [](I2C* b, const uint8_t*, uint8_t* in) { return I2C_Read(b, 0x78, in, 3); }, 0,
         "S 78+ Sr 79+ 11+ 12+ 13- P"},
        {"register read", [](I2C* b, const uint8_t*, uint8_t* in) { return I2C_ReadBuffer(b, 0x78, 0x0102, 2, in, 2); },
         0, "S 78+ 01+ 02+ Sr 79+ 11+ 12- P"},
        {"read from register",
         [](I2C* b, const uint8_t*, uint8_t* in) { return I2C_ReadFromReg(b, 0x78, 0x07, in, 1); }, 0,
         "S 78+ 07+ P | S 78+ Sr 79+ 11- P"},
        {"missing chip", [](I2C* b, const uint8_t* d, uint8_t*) { return I2C_Write(b, 0x50, d, 2); }, 1, "S 50- P"},
        {"missing chip read", [](I2C* b, const uint8_t*, uint8_t* in) { return I2C_ReadBuffer(b, 0x50, 1, 1, in, 1); },
         1, "S 50- P"},
        {"missing chip begin", [](I2C* b, const uint8_t*, uint8_t*) { return I2C_BeginTransmission(b, 0x50, 0); }, 1,
         "S 50- P"},
        {"missing chip from register",
         [](I2C* b, const uint8_t*, uint8_t* in) { return I2C_ReadFromReg(b, 0x50, 1, in, 1); }, 1,
         "S 50- P | S 50- P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.Clear();
        chip.next = 0x11;
        memset(in, 0, sizeof in);
        EXPECT_EQ(c.run(&i2c, data, in), c.code);
        EXPECT_EQ(bus.trace, c.trace);
        EXPECT_TRUE(bus.Idle());
        EXPECT_EQ(i2c.open, 0);
    }
    bus.Clear();
    chip.next = 0x11;
    ASSERT_EQ(I2C_Read(&i2c, 0x78, in, 3), 0);
    EXPECT_EQ(vt::ToHex(in, 3), "111213");
    EXPECT_EQ(bus.delays, (std::set<int>{16}));
}

TEST(I2C, EachPhaseReportsItsMissingAcknowledge)
{
    vt::I2CBus bus;
    Echo chip;
    bus.Attach(0x78, &chip);
    I2C i2c;
    I2C_Initialize(&i2c);
    const uint8_t data[] = {1, 2, 3};
    uint8_t in[2];
    struct Case {
        int refuseAt;
        bool refuseRead;
        int write, writeBuffer, read, readBuffer;
    };
    const Case cases[] = {
        {0, false, 2, 2, 0, 2},  // first byte after the address refused
        {1, false, 2, 3, 0, 0},  // second byte (data after a 1-byte register)
        {-1, true, 0, 0, 3, 3},  // read address refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refuseAt);
        chip.refuseRead = c.refuseRead;
        chip.refuseAt = c.refuseAt, chip.seen = 0;
        EXPECT_EQ(I2C_Write(&i2c, 0x78, data, 3), c.write);
        chip.seen = 0;
        EXPECT_EQ(I2C_WriteBuffer(&i2c, 0x78, 9, 1, data, 3), c.writeBuffer);
        chip.seen = 0;
        EXPECT_EQ(I2C_Read(&i2c, 0x78, in, 2), c.read);
        chip.seen = 0;
        EXPECT_EQ(I2C_ReadBuffer(&i2c, 0x78, 9, 1, in, 2), c.readBuffer);
        EXPECT_TRUE(bus.Idle()) << bus.trace;
    }
}

TEST(I2C, PlaceholderLinesNeverAcknowledge)
{
    BoardIO_Set(nullptr);
    I2C i2c;
    I2C_Initialize(&i2c);
    uint8_t b = 0;
    EXPECT_EQ(I2C_Write(&i2c, 0x78, &b, 1), 1);
    EXPECT_EQ(I2C_ReadBuffer(&i2c, 0x78, 0, 1, &b, 1), 1);
    EXPECT_EQ(I2C_BeginTransmission(&i2c, 0x78, 0), 1);
}

TEST(EEPROM, ChunksFollowThePagesAtSlowTiming)
{
    vt::I2CBus bus;
    vt::EEPROMChip chip;
    bus.Attach(0xA0, &chip);
    I2C i2c;
    I2C_Initialize(&i2c);
    EEPROM eeprom;
    EEPROM_Initialize(&eeprom, &i2c, 0xA0);
    EXPECT_EQ(eeprom.pageSize, 64);

    std::vector<uint8_t> data(100);
    std::iota(data.begin(), data.end(), 1);
    bus.delays.clear();
    ASSERT_EQ(EEPROM_Write(&eeprom, 60, data.data(), 100), 0);
    EXPECT_EQ(chip.chunks, (std::vector<std::pair<uint16_t, int>>{{60, 4}, {64, 64}, {128, 32}}));
    EXPECT_EQ(bus.delays, (std::set<int>{64}));
    EXPECT_EQ(g_I2C_SpeedFast, 1);
    EXPECT_EQ(std::vector<uint8_t>(chip.memory.begin() + 60, chip.memory.begin() + 160), data);

    chip.chunks.clear();
    std::vector<uint8_t> back(100);
    ASSERT_EQ(EEPROM_Read(&eeprom, 60, back.data(), 100), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(chip.chunks, (std::vector<std::pair<uint16_t, int>>{{60, 4}, {64, 64}, {128, 32}}));

    // The address wraps from 65535 to 0.
    chip.chunks.clear();
    const uint8_t two[] = {0xEE, 0xDD, 0xCC};
    ASSERT_EQ(EEPROM_Write(&eeprom, 65534, two, 3), 0);
    EXPECT_EQ(chip.chunks, (std::vector<std::pair<uint16_t, int>>{{65534, 2}, {0, 1}}));
    EXPECT_EQ(chip.memory[65535], 0xDD);
    EXPECT_EQ(chip.memory[0], 0xCC);
    EXPECT_EQ(EEPROM_Write(&eeprom, 5, two, 0), 0);
}

TEST(EEPROM, FailuresReportOneAndRestoreTheTiming)
{
    vt::I2CBus bus;
    vt::EEPROMChip chip;
    bus.Attach(0xA0, &chip);
    I2C i2c;
    I2C_Initialize(&i2c);
    EEPROM eeprom;
    EEPROM_Initialize(&eeprom, &i2c, 0xA0);
    std::vector<uint8_t> data(100, 0x5A);

    chip.failAfterWrites = 1;  // the second chunk is refused
    EXPECT_EQ(EEPROM_Write(&eeprom, 60, data.data(), 100), 1);
    EXPECT_EQ(chip.writes, 1);
    EXPECT_EQ(g_I2C_SpeedFast, 1);
    EXPECT_TRUE(bus.Idle());

    chip.failAfterWrites = -1;
    chip.busyPolls = -1;  // a write cycle that never ends
    EXPECT_EQ(EEPROM_Write(&eeprom, 0, data.data(), 10), 1);
    EXPECT_TRUE(bus.Idle());
    EXPECT_EQ(g_I2C_SpeedFast, 1);

    g_I2C_SpeedFast = 0;  // whatever the caller had is what it gets back
    uint8_t b;
    EXPECT_EQ(EEPROM_Read(&eeprom, 0, &b, 1), 1);
    EXPECT_EQ(g_I2C_SpeedFast, 0);
    g_I2C_SpeedFast = 1;

    vt::I2CBus empty;
    EXPECT_EQ(EEPROM_Read(&eeprom, 0, &b, 1), 1);
    EXPECT_EQ(EEPROM_Write(&eeprom, 0, &b, 1), 1);
}
