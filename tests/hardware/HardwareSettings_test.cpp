/*
 * Covers the settings record from its bytes up to its file. The first test writes and parses the
 * record in a plain buffer, and the others go through the "device" file on a mounted memory
 * medium. The fake clock makes save times exact, and the medium can be told to fail a chosen
 * write. Stored shows the raw file, while Hardware_LoadSettings shows what a restart would see.
 */
#include <gtest/gtest.h>

#include <string>

#include "hardware/HardwareSettings.h"
#include "support/MemoryMedium.h"
#include "support/Support.h"

namespace {

struct Settings : ::testing::Test, vt::BoardMemory {
    vt::FakeClock clock;
    void SetUp() override { ASSERT_EQ(Mount(), 0); }
    // Returns the file's bytes as hex without parsing them, so layout and unchanged content can be
    // compared exactly.
    std::string Stored()
    {
        int h = HWFS_Open(&fs, "device", "r");
        std::string out(HWFS_GetSize(&fs, h), '\0');
        HWFS_Read(&fs, h, out.data(), uint32_t(out.size()));
        HWFS_Close(&fs, h);
        return vt::ToHex(out.data(), out.size());
    }
};

int Parse(const std::string& hex, Hardware_Settings* s)
{
    std::vector<uint8_t> bytes = vt::Hex(hex);
    Buffer b{};
    Buffer_Set(&b, bytes.data(), uint32_t(bytes.size()));
    // Moves the write position past the input, since Buffer_Set alone does not mark those bytes as
    // data to be read.
    Buffer_ForwardWrite(&b, uint32_t(bytes.size()));
    return Hardware_ReadBuffer(nullptr, &b, s);
}

}  // namespace

TEST_F(Settings, RecordBytesAndParseErrors)
{
    Hardware_Settings s{0x0102030405060708ull, 12, 7, "develop"};
    uint8_t bytes[40];
    Buffer b{};
    Buffer_Set(&b, bytes, sizeof bytes);
    ASSERT_EQ(Hardware_WriteBuffer(nullptr, &b, &s), 0);
    // 32 bytes, high byte first: 1 for the leading 04, 8 for saveTime, 2 for the count, 4 for
    // fwTarget and 17 for the release, padded with zeros.
    const std::string vector = "04"
                               "0102030405060708"
                               "000c"
                               "00000007"
                               "646576656c6f70" +
                               std::string(20, '0');
    EXPECT_EQ(vt::ToHex(bytes, b.m_DataSize), vector);
    Hardware_Settings back{};
    ASSERT_EQ(Parse(vector, &back), 0);
    EXPECT_EQ(back.saveTime, s.saveTime);
    EXPECT_EQ(back.peripherals, 12);
    EXPECT_STREQ(back.release, "develop");

    // A release of all 17 characters has no terminator and stays 17 long.
    Hardware_Settings full{};
    ASSERT_EQ(Parse("04" + std::string(28, '0') + vt::ToHex("abcdefghijklmnopq", 17), &full), 0);
    // One more than the 17 stored characters, for the terminator that the helper adds.
    char text[18];
    EXPECT_STREQ(Hardware_Settings_Release(&full, text), "abcdefghijklmnopq");

    struct Case {
        std::string hex;
        int code;
    };
    // The cuts fall inside successive fields. 20 hex digits are 10 bytes, which end halfway
    // through the count (-4); 28 end one byte short of fwTarget (-5) and 62 one byte short of the
    // release (-6).
    const Case cases[] = {
        {"", -1},
        {"03" + vector.substr(2), -2},
        {"040102", -3},
        {vector.substr(0, 20), -4},
        {vector.substr(0, 28), -5},
        {vector.substr(0, 62), -6},
        {"04"
         "0102030405060708"
         "007c" +
             vector.substr(22),
         -7},  // 124 peripherals
        {"04"
         "0102030405060708"
         "ffff" +
             vector.substr(22),
         -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        // Starts as a full record, so a parse that fails late, with earlier fields already read,
        // must still leave the target as it was.
        Hardware_Settings untouched = s;
        EXPECT_EQ(Parse(c.hex, &untouched), c.code);
        EXPECT_EQ(memcmp(&untouched, &s, sizeof s), 0);
    }
    EXPECT_EQ(Parse("04"
                    "0102030405060708"
                    "007b" +
                        vector.substr(22),
                    &back),
              0);  // 123 fit
}

TEST_F(Settings, DevelopOnlyForAFreshMaster)
{
    Hardware_Settings s{};
    EXPECT_EQ(Hardware_StartSettings(&fs, &s, true), 1);
    EXPECT_STREQ(s.release, "develop");
    EXPECT_EQ(s.fwTarget, 0u);
    EXPECT_EQ(s.saveTime, clock.Wall());
    // The time is 1767225600000 ms, which is 0x19b76daa800.
    EXPECT_EQ(Stored(), "04"
                        "0000019b76daa800"
                        "0000"
                        "00000000"
                        "646576656c6f70" +
                            std::string(20, '0'));

    // The user picks the stable line and a pinned target: a restart keeps both.
    memset(s.release, 0, sizeof s.release);
    strcpy(s.release, "stable");
    s.fwTarget = 42;
    // Moves time on so that the saveTime checked below can't be the one from the first start. The
    // save passes 1 as its last argument; the next test passes 0 and gets its own times back.
    clock.Advance(5000);
    ASSERT_EQ(Hardware_SaveSettings(&fs, &s, "test", 1), 0);
    Hardware_Settings again{};
    EXPECT_EQ(Hardware_StartSettings(&fs, &again, true), 0);
    EXPECT_STREQ(again.release, "stable");
    EXPECT_EQ(again.fwTarget, 42u);
    EXPECT_EQ(again.saveTime, clock.Wall());

    // A second, blank medium is needed because fs already holds a record, and the defaults apply
    // only where none is found.
    HWFS other{};
    vt::MemoryMedium blank(0x8000);
    HardwareMemory bm{};
    blank.Attach(&bm);
    HWFS_Initialize(&other, &bm);
    Hardware_Settings slave{};
    EXPECT_EQ(Hardware_StartSettings(&other, &slave, false), 1);
    EXPECT_STREQ(slave.release, "stable");
}

TEST_F(Settings, FailedSaveKeepsTheOldRecord)
{
    Hardware_Settings s{1000, 3, 0, "stable"};
    ASSERT_EQ(Hardware_SaveSettings(&fs, &s, "test", 0), 0);
    std::string before = Stored();
    // Fails a different write of the save each round. Whichever it is, the file must load, and the
    // return code must agree with it: 0 means the new record is there, anything else the old one.
    for (int n = 0; n < 12; n++) {
        SCOPED_TRACE(n);
        Hardware_Settings changed{2000, 9, 5, "develop"};
        // Restarts the count so that n is relative to this save.
        medium.writes = 0;
        medium.fail_write = n;
        int r = Hardware_SaveSettings(&fs, &changed, "test", 0);
        medium.fail_write = -1;
        Hardware_Settings loaded{};
        ASSERT_EQ(Hardware_LoadSettings(&fs, &loaded), 0);
        EXPECT_EQ(loaded.saveTime, r == 0 ? 2000u : 1000u);
        // Puts the old record back after a save that went through, so the next round starts from
        // the same content.
        if (r == 0)
            ASSERT_EQ(Hardware_SaveSettings(&fs, &s, "test", 0), 0);
    }
    EXPECT_EQ(Stored(), before);
    // A short file does not load.
    int h = HWFS_Open(&fs, "device", "w");
    HWFS_Write(&fs, h, "\x04", 1);
    HWFS_Close(&fs, h);
    Hardware_Settings loaded{};
    // The single byte is the accepted 04, so this -2 is the loader's own code and not the parser's
    // -2 for a wrong first byte.
    EXPECT_EQ(Hardware_LoadSettings(&fs, &loaded), -2);
}
