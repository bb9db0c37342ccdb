/*
 * Exercises the file-backed EEPROM against real files: growth, clipping, formatting and lifecycle.
 * Files are given by bare name but read back through the temporary directory, so an EEPROM call
 * and a direct look at the bytes meet on the same file. The fixture disposes of the EEPROM in
 * TearDown, before its members, the directory among them, are destroyed.
 */
#include <gtest/gtest.h>

#include <string>

#include "hardware/FileEEPROM.h"
#include "support/Support.h"

namespace {

struct FileEEPROMTest : ::testing::Test {
    vt::TempDir dir;
    FileEEPROM e{};
    void TearDown() override { FileEEPROM_Dispose(&e); }
};

}  // namespace

TEST_F(FileEEPROMTest, NewFileGrowsWithZerosAndKeepsItsSizeAcrossReopen)
{
    ASSERT_EQ(FileEEPROM_Initialize(&e, "hardware.dat"), 1);  // created empty
    EXPECT_EQ(FileEEPROM_Write(&e, 0, "0123456789", 10), 10);
    // Starting at 100 leaves a gap of 90 bytes after the first ten; the gap must read as zeros,
    // and the size becomes 100 + 2 = 102.
    EXPECT_EQ(FileEEPROM_Write(&e, 100, "ab", 2), 2);
    EXPECT_EQ(e.size, 102u);
    std::string content = vt::ReadFile(dir / "hardware.dat");
    ASSERT_EQ(content.size(), 102u);
    EXPECT_EQ(content.substr(0, 10), "0123456789");
    EXPECT_EQ(content.substr(10, 90), std::string(90, '\0'));
    EXPECT_EQ(content.substr(100), "ab");

    EXPECT_EQ(FileEEPROM_Write(&e, 10, nullptr, 40), 40);  // no data: zeros
    EXPECT_EQ(vt::ReadFile(dir / "hardware.dat").substr(0, 12), std::string("01") + "23456789" + std::string(2, '\0'));

    FileEEPROM_Close(&e);
    // A closed EEPROM answers -1 even to a read of no bytes. Opening it again finds the existing
    // file, hence 0 and not the 1 of a new one.
    EXPECT_EQ(FileEEPROM_Read(&e, 0, nullptr, 0), -1);
    EXPECT_EQ(FileEEPROM_Write(&e, 0, "x", 1), -1);
    EXPECT_EQ(FileEEPROM_Open(&e), 0);
    EXPECT_EQ(e.size, 102u);
}

TEST_F(FileEEPROMTest, ReadsAreClippedAndZeroFilled)
{
    vt::WriteFile(dir / "m.dat", std::string(100, 'x'));
    ASSERT_EQ(FileEEPROM_Initialize(&e, "m.dat"), 0);
    uint8_t buf[64];
    memset(buf, 0xAA, sizeof buf);
    // Only 100 - 60 = 40 bytes exist, so 40 is returned and the other 24 bytes of the buffer are
    // cleared.
    EXPECT_EQ(FileEEPROM_Read(&e, 60, buf, 64), 40);
    EXPECT_EQ(buf[39], 'x');
    for (int i = 40; i < 64; i++)
        EXPECT_EQ(buf[i], 0) << i;
    memset(buf, 0xAA, sizeof buf);
    // An offset equal to the size has nothing to give: -2, yet the buffer is still zeroed.
    EXPECT_EQ(FileEEPROM_Read(&e, 100, buf, 8), -2);
    EXPECT_EQ(buf[0], 0);
    // Another writer grew the file: a read past the cached size looks again.
    vt::WriteFile(dir / "m.dat", std::string(120, 'y'));
    EXPECT_EQ(FileEEPROM_Read(&e, 110, buf, 8), 8);
    EXPECT_EQ(buf[0], 'y');
}

TEST_F(FileEEPROMTest, FormatInsideTheFileKeepsTheSize)
{
    vt::WriteFile(dir / "m.dat", std::string(100, 'x'));
    ASSERT_EQ(FileEEPROM_Initialize(&e, "m.dat"), 0);
    EXPECT_EQ(FileEEPROM_Format(&e, 10, 5), 0);
    EXPECT_EQ(e.size, 100u);
    // A write past the old end must not zero what lies between.
    EXPECT_EQ(FileEEPROM_Write(&e, 100, "z", 1), 1);
    std::string content = vt::ReadFile(dir / "m.dat");
    EXPECT_EQ(content, std::string(10, 'x') + std::string(5, '\0') + std::string(85, 'x') + "z");
    // Formatting beyond the end does grow the file, to 200 + 10 = 210.
    EXPECT_EQ(FileEEPROM_Format(&e, 200, 10), 0);
    EXPECT_EQ(e.size, 210u);
}

TEST(FileEEPROM, PtrLifecycleAndUnopenableFile)
{
    vt::TempDir dir;
    FileEEPROM* p = nullptr;
    EXPECT_EQ(FileEEPROM_InitializePtr("no/such/folder/x.dat", &p), -2);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(FileEEPROM_InitializePtr("x.dat", &p), 1);
    EXPECT_EQ(FileEEPROM_MemoryWrite(p, 0, "abcd", 4), 0);
    char out[4];
    EXPECT_EQ(FileEEPROM_MemoryRead(p, 0, out, 4), 0);
    // Two bytes remain from offset 2, and the memory callbacks accept nothing less than the full
    // count.
    EXPECT_EQ(FileEEPROM_MemoryRead(p, 2, out, 4), -1);  // short
    FileEEPROM_DisposePtr(&p);
    EXPECT_EQ(p, nullptr);
    FileEEPROM_DisposePtr(&p);
}
