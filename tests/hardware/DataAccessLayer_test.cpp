/*
 * Exercises the record store, which keeps records by id in 64-byte blocks: an 8-byte header and 56
 * bytes of data. The Store tests run it over an array in memory, where they can inspect and damage
 * the raw headers and make accesses fail; the last two use the serial EEPROM driver and the file
 * EEPROM through small adapters. A restart is played out by disposing the store and initializing
 * it again over the same bytes. Initialize returns 1 after a format, 0 when it finds an existing
 * store and a negative value on failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "hardware/DataAccessLayer.h"
#include "hardware/EEPROM.h"
#include "hardware/FileEEPROM.h"
#include "support/I2CBus.h"
#include "support/Support.h"

namespace {

// A 32 KB EEPROM in memory; failAt makes accesses at that address come back short.
struct Memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(32768, 0xFF);
    // -1 equals no 32-bit address once both sides are 64 bits wide, so nothing fails until a test
    // sets it. Only an access that starts exactly there is refused.
    int64_t failAt = -1;
    static int Read(void* user, uint32_t address, uint8_t* buffer, int count)
    {
        auto* m = static_cast<Memory*>(user);
        if (int64_t(address) == m->failAt || address + count > m->bytes.size())
            return 0;
        memcpy(buffer, m->bytes.data() + address, count);
        return count;
    }
    static int Write(void* user, uint32_t address, const uint8_t* buffer, int count)
    {
        auto* m = static_cast<Memory*>(user);
        if (int64_t(address) == m->failAt || address + count > m->bytes.size())
            return 0;
        memcpy(m->bytes.data() + address, buffer, count);
        return count;
    }
    // Mirrors the stored header byte for byte: id at 0, flags at 2, spare at 3, count at 4. In
    // flags, bit 0 means used, bit 1 excluded, and the bits from 2 up hold the block's signature.
    struct Header {
        uint16_t id;
        uint8_t flags, spare;
        uint32_t count;
    };
    Header HeaderOf(int block) const
    {
        Header h;
        memcpy(&h, bytes.data() + block * 64, 8);
        return h;
    }
    void SetCount(int block, uint32_t count) { memcpy(bytes.data() + block * 64 + 4, &count, 4); }
};

struct Store : ::testing::Test {
    Memory mem;
    DataAccessLayer dal{};
    vt::CaptureStdout out;
    int Init() { return DataAccessLayer_Initialize(&dal, &mem, Memory::Read, Memory::Write); }
    // Also runs when the last Initialize failed, as in OneBadHeaderCostsOnlyItsBlock, so Dispose
    // has to accept a store without a table.
    void TearDown() override { DataAccessLayer_Dispose(&dal); }
};

}  // namespace

TEST_F(Store, BlankEepromIsFormatted)
{
    ASSERT_EQ(Init(), 1);
    for (int b : {0, 1, 20, 21, 511}) {
        SCOPED_TRACE(b);
        auto h = mem.HeaderOf(b);
        EXPECT_EQ(h.id, 0);
        // The signature depends on the block number and repeats every 32 blocks: block 20 gives 31
        // << 2 = 124, block 21 wraps to 0.
        EXPECT_EQ(h.flags, ((b + 11) % 32) << 2);
        EXPECT_EQ(h.spare, 0);
        EXPECT_EQ(h.count, 0u);
    }
    DataAccessLayer_Dispose(&dal);
    EXPECT_EQ(Init(), 0);
}

TEST_F(Store, RecordsWriteReadDeleteAndSurviveARestart)
{
    ASSERT_EQ(Init(), 1);
    // Opening an unknown id isn't an error; there is no record behind the handle until the first
    // write, which is why the read returns -2.
    auto h = DataAccessLayer_Open(&dal, 42);
    EXPECT_EQ(h.flags, 0);
    uint8_t buf[56];
    EXPECT_EQ(DataAccessLayer_Read(&dal, &h, 0, buf, 4), -2);
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Data ends at byte 56, so of 10 bytes from offset 50 just 6 are stored. Offset 56 itself is
    // refused: -2 on write, -3 on read.
    EXPECT_EQ(DataAccessLayer_Write(&dal, &h, 50, data, 10), 6);
    EXPECT_EQ(DataAccessLayer_Write(&dal, &h, 56, data, 1), -2);
    EXPECT_EQ(DataAccessLayer_Read(&dal, &h, 56, buf, 1), -3);
    EXPECT_EQ(h.block, 0);
    EXPECT_EQ(mem.HeaderOf(0).id, 42);
    EXPECT_EQ(mem.HeaderOf(0).count, 1u);
    EXPECT_EQ(mem.HeaderOf(0).flags & 1, 1);

    auto other = DataAccessLayer_Open(&dal, 42);
    EXPECT_EQ(DataAccessLayer_Read(&dal, &other, 50, buf, 56), 6);
    EXPECT_EQ(vt::ToHex(buf, 6), "010203040506");
    EXPECT_EQ(DataAccessLayer_Close(&dal, &other), 0);
    EXPECT_EQ(DataAccessLayer_Read(&dal, &h, 50, buf, 6), -2) << "closing one handle closes the record";

    DataAccessLayer_Dispose(&dal);
    ASSERT_EQ(Init(), 0);
    EXPECT_NE(out.Take().find("Block 0 USED (1) ID: 42\r\n"), std::string::npos);
    h = DataAccessLayer_Open(&dal, 42);
    EXPECT_EQ(DataAccessLayer_Read(&dal, &h, 50, buf, 6), 6);
    EXPECT_EQ(DataAccessLayer_Delete(&dal, &h), 0);
    EXPECT_EQ(DataAccessLayer_Delete(&dal, &h), -1);
    EXPECT_EQ(DataAccessLayer_Write(&dal, &h, 0, data, 1), -1);
    EXPECT_EQ(DataAccessLayer_Close(&dal, &h), -1);
    // The delete changes the header and counts as wear too: one write plus one delete makes 2.
    EXPECT_EQ(mem.HeaderOf(0).count, 2u);
    h = DataAccessLayer_Open(&dal, 42);
    EXPECT_EQ(DataAccessLayer_Read(&dal, &h, 0, buf, 1), -2);
    EXPECT_EQ(DataAccessLayer_Write(&dal, &h, 0, data, 1), 1);
    EXPECT_EQ(h.block, 0) << "the freed block is the first free one again";
}

TEST_F(Store, StreamsSpanRecords)
{
    ASSERT_EQ(Init(), 1);
    std::vector<uint8_t> data(100);
    std::iota(data.begin(), data.end(), 0);
    // Ids 7 to 8 give two records, 2 * 56 = 112 bytes. One call stops at a record's end, so
    // callers have to go on with the rest: 56 + 44 + 12 fills the stream, and the next byte
    // returns -1.
    auto* st = DataAccessLayer_OpenStream(&dal, 7, 8);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(DataAccessLayer_WriteStream(st, data.data(), 100), 56);
    EXPECT_EQ(DataAccessLayer_WriteStream(st, data.data() + 56, 44), 44);
    EXPECT_EQ(st->position, 100);
    std::vector<uint8_t> fill(12, 0xEE);
    EXPECT_EQ(DataAccessLayer_WriteStream(st, fill.data(), 12), 12);
    EXPECT_EQ(DataAccessLayer_WriteStream(st, fill.data(), 1), -1);
    st->position = 0;
    std::vector<uint8_t> back(100);
    EXPECT_EQ(DataAccessLayer_ReadStream(st, back.data(), 100), 56);
    EXPECT_EQ(DataAccessLayer_ReadStream(st, back.data() + 56, 44), 44);
    EXPECT_EQ(back, data);
    DataAccessLayer_CloseStream(st);
    st = DataAccessLayer_OpenStream(&dal, 9, 9);
    EXPECT_EQ(DataAccessLayer_ReadStream(st, back.data(), 5), -1);
    DataAccessLayer_CloseStream(st);
}

TEST_F(Store, OneBadHeaderCostsOnlyItsBlock)
{
    ASSERT_EQ(Init(), 1);
    const uint8_t a[] = {0xAA}, b[] = {0xBB};
    auto h1 = DataAccessLayer_Open(&dal, 1);
    DataAccessLayer_Write(&dal, &h1, 0, a, 1);
    auto h2 = DataAccessLayer_Open(&dal, 2);
    DataAccessLayer_Write(&dal, &h2, 0, b, 1);
    DataAccessLayer_Dispose(&dal);
    // Block 1 holds 12 << 2 = 0x30 plus the used bit; flipping 0x10 leaves 0x21, a signature of 8
    // where 12 is expected.
    mem.bytes[1 * 64 + 2] ^= 0x10;  // block 1's signature garbled
    mem.bytes[5 * 64 + 2] = 0xFF;
    ASSERT_EQ(Init(), 0);
    std::string text = out.Take();
    EXPECT_NE(text.find("Block 1 BAD SIGNATURE, excluded!\r\n"), std::string::npos);
    uint8_t v = 0;
    h1 = DataAccessLayer_Open(&dal, 1);
    EXPECT_EQ(DataAccessLayer_Read(&dal, &h1, 0, &v, 1), 1);
    EXPECT_EQ(v, 0xAA);
    EXPECT_EQ(mem.HeaderOf(0).count, 1u) << "no format, the wear counts stay";
    auto h3 = DataAccessLayer_Open(&dal, 3);
    EXPECT_EQ(DataAccessLayer_Write(&dal, &h3, 0, a, 1), 1);
    EXPECT_EQ(h3.block, 2) << "the garbled blocks are left alone";

    // A header that cannot be read while looking for a block excludes it for the run.
    mem.failAt = 3 * 64;
    auto h4 = DataAccessLayer_Open(&dal, 4);
    EXPECT_EQ(DataAccessLayer_Write(&dal, &h4, 0, a, 1), 1);
    EXPECT_EQ(h4.block, 4);
    EXPECT_NE(out.Take().find("Block 3 temporary excluded!\r\n"), std::string::npos);
    // Unlike a bad signature, a first header that can't be read at start-up ends the whole
    // Initialize, and no table is left behind.
    mem.failAt = 0;
    DataAccessLayer_Dispose(&dal);
    EXPECT_EQ(Init(), -2);
    EXPECT_EQ(dal.table, nullptr);
}

TEST_F(Store, AWornBlockMovesWithItsData)
{
    ASSERT_EQ(Init(), 1);
    std::vector<uint8_t> data(56);
    std::iota(data.begin(), data.end(), 100);
    auto h = DataAccessLayer_Open(&dal, 9);
    ASSERT_EQ(DataAccessLayer_Write(&dal, &h, 0, data.data(), 56), 56);
    // Puts the wear count at the limit in the raw bytes; the next write finds it there and moves
    // the record.
    mem.SetCount(0, DAL_WEAR_LIMIT);
    const uint8_t x[] = {0x55};
    // One byte is written but the whole record has to move: the other 55 bytes must be copied to
    // block 1, which the read-back below checks.
    ASSERT_EQ(DataAccessLayer_Write(&dal, &h, 3, x, 1), 1);
    EXPECT_EQ(h.block, 1);
    EXPECT_EQ(mem.HeaderOf(0).flags & 3, 2) << "retired: excluded, not used";
    EXPECT_EQ(mem.HeaderOf(1).id, 9);
    data[3] = 0x55;
    std::vector<uint8_t> back(56);
    EXPECT_EQ(DataAccessLayer_Read(&dal, &h, 0, back.data(), 56), 56);
    EXPECT_EQ(back, data);
    DataAccessLayer_Dispose(&dal);
    ASSERT_EQ(Init(), 0);
    h = DataAccessLayer_Open(&dal, 9);
    EXPECT_EQ(h.block, 1);
    EXPECT_NE(out.Take().find("Block 0 EXCLUDED (1000001)!\r\n"), std::string::npos);
    // Format clears the records but keeps the excluded mark, so the first free block is 1, not 0.
    EXPECT_EQ(DataAccessLayer_Format(&dal), 0);
    EXPECT_EQ(mem.HeaderOf(0).flags & 2, 2);
    auto again = DataAccessLayer_Open(&dal, 1);
    DataAccessLayer_Write(&dal, &again, 0, x, 1);
    EXPECT_EQ(again.block, 1) << "a worn block stays out after a format";
}

TEST(StoreOverI2C, RecordsOnTheSerialEeprom)
{
    vt::CaptureStdout out;
    vt::I2CBus bus;
    vt::EEPROMChip chip(32768);
    chip.busyPolls = 0;
    bus.Attach(0xA0, &chip);
    I2C i2c;
    I2C_Initialize(&i2c);
    static EEPROM eeprom;
    EEPROM_Initialize(&eeprom, &i2c, 0xA0);
    // EEPROM_Read returns 0 on success, while the store expects the number of bytes, so the
    // adapter turns one into the other and reports a failure as 0 bytes.
    auto rd = [](void* e, uint32_t a, uint8_t* b, int n) {
        return EEPROM_Read(static_cast<EEPROM*>(e), uint16_t(a), b, n) ? 0 : n;
    };
    auto wr = [](void* e, uint32_t a, const uint8_t* b, int n) {
        return EEPROM_Write(static_cast<EEPROM*>(e), uint16_t(a), b, n) ? 0 : n;
    };
    DataAccessLayer dal;
    ASSERT_EQ(DataAccessLayer_Initialize(&dal, &eeprom, rd, wr), 1);
    auto h = DataAccessLayer_Open(&dal, 77);
    const uint8_t data[] = {9, 8, 7};
    EXPECT_EQ(DataAccessLayer_Write(&dal, &h, 20, data, 3), 3);
    DataAccessLayer_Dispose(&dal);
    ASSERT_EQ(DataAccessLayer_Initialize(&dal, &eeprom, rd, wr), 0);
    h = DataAccessLayer_Open(&dal, 77);
    uint8_t back[3];
    EXPECT_EQ(DataAccessLayer_Read(&dal, &h, 20, back, 3), 3);
    EXPECT_EQ(vt::ToHex(back, 3), "090807");
    // Block 0 starts at address 0, so offset 20 of its data lies behind the 8 header bytes, at 28.
    EXPECT_EQ(chip.memory[8 + 20], 9);
    DataAccessLayer_Dispose(&dal);
}

// The store over an EEPROM file: an empty file reads as zeros, gets its first
// format, and keeps its records across a close and a fresh open of the file.
TEST(StoreOverFile, RecordsInTheEepromFile)
{
    vt::CaptureStdout out;
    vt::TempDir dir;
    auto rd = [](void* e, uint32_t a, uint8_t* b, int n) {
        int got = FileEEPROM_Read(static_cast<FileEEPROM*>(e), a, b, uint32_t(n));
        return got >= 0 || got == -2 ? n : 0;  // past the end the file reads as zeros
    };
    auto wr = [](void* e, uint32_t a, const uint8_t* b, int n) {
        return FileEEPROM_Write(static_cast<FileEEPROM*>(e), a, b, uint32_t(n)) == n ? n : 0;
    };
    FileEEPROM file{};
    ASSERT_EQ(FileEEPROM_Initialize(&file, (dir / "eeprom.bin").c_str()), 1);
    DataAccessLayer dal;
    // On a file of zeros, block 21 happens to match its signature, as (21 + 11) % 32 is 0; the
    // store is formatted all the same.
    ASSERT_EQ(DataAccessLayer_Initialize(&dal, &file, rd, wr), 1);
    auto h = DataAccessLayer_Open(&dal, 300);
    const uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(DataAccessLayer_Write(&dal, &h, 54, data, 4), 2);
    DataAccessLayer_Dispose(&dal);
    FileEEPROM_Dispose(&file);

    auto image = vt::ReadFile(dir / "eeprom.bin");
    ASSERT_EQ(image.size(), 511u * 64 + 8) << "every header written, no data past the last one";
    // 300 is 0x012c, stored low byte first; 0x2d is block 0's signature 11 << 2 = 0x2c plus the
    // used bit.
    EXPECT_EQ(vt::ToHex(image.data(), 8), "2c012d0001000000") << "id 300, signature and used, written once";
    // 8 header bytes plus offset 54 make 62, the last two bytes of block 0, so the write was cut
    // at the block's end.
    EXPECT_EQ(vt::ToHex(image.data() + 62, 2), "dead");

    ASSERT_EQ(FileEEPROM_Initialize(&file, (dir / "eeprom.bin").c_str()), 0);
    ASSERT_EQ(DataAccessLayer_Initialize(&dal, &file, rd, wr), 0);
    h = DataAccessLayer_Open(&dal, 300);
    uint8_t back[2];
    EXPECT_EQ(DataAccessLayer_Read(&dal, &h, 54, back, 2), 2);
    EXPECT_EQ(vt::ToHex(back, 2), "dead");
    DataAccessLayer_Dispose(&dal);
    FileEEPROM_Dispose(&file);
}
