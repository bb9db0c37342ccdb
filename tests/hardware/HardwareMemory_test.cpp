/*
 * Exercises block storage on a medium held in memory, where each 64-byte block has a 3-byte
 * header, 59 payload bytes and a 2-byte check word. Tests write through HardwareMemory and look at
 * the medium's bytes directly, or plant bytes there and look at the code that comes back. The
 * medium's counters and failure settings are shared state within a test, so they are reset between
 * steps. The fixture attaches a fresh medium for each test.
 */
#include <gtest/gtest.h>

#include "Libs/MD5.h"
#include "hardware/HardwareMemory.h"
#include "support/MemoryMedium.h"
#include "support/Support.h"

namespace {

struct Memory : ::testing::Test {
    // 0x8000 bytes are 32768 / 64 = 512 blocks, numbered 0 to 511.
    vt::MemoryMedium medium{0x8000};
    HardwareMemory m{};
    void SetUp() override { medium.Attach(&m); }
    // Goes past HardwareMemory_ReadBlock, so a mistake shared by writer and reader would still
    // show.
    std::string Block(uint16_t n) { return vt::ToHex(medium.bytes.data() + n * 64, 64); }
};

std::string Zeros(int n) { return std::string(2 * n, '0'); }

}  // namespace

TEST_F(Memory, BlockBytesFollowTheFormat)
{
    EXPECT_EQ(m.count, 512u);
    EXPECT_EQ(crc16(0x0539, std::vector<uint8_t>(62, 0).data(), 62), 0x0409);
    HardwareMemory_ClearBlock(&m, 1);
    EXPECT_EQ(Block(1), "564301" + Zeros(59) + "0419");
    HardwareMemory_GetWriteBuffer(&m);
    ASSERT_EQ(HardwareMemory_WriteBlock(&m, 2), 0);
    EXPECT_EQ(Block(2), "564305" + Zeros(59) + "0009");
    // The pointer is to the payload, behind the header: p[0] is byte 3 of the block and p[58] is
    // byte 61, hex digits 122 and 123.
    uint8_t* p = HardwareMemory_GetWriteBuffer(&m);
    p[0] = 0x11;
    p[58] = 0x22;
    ASSERT_EQ(HardwareMemory_WriteBlock(&m, 3), 0);
    std::string b = Block(3);
    EXPECT_EQ(b.substr(0, 8), "56430511");
    EXPECT_EQ(b.substr(122, 2), "22");
    uint16_t check = crc16(0x0539, medium.bytes.data() + 3 * 64, 62);
    EXPECT_EQ(check & ~0x0539, 0);  // only the seed's bits survive
    EXPECT_EQ(medium.bytes[3 * 64 + 62], check >> 8);
    EXPECT_EQ(medium.bytes[3 * 64 + 63], check & 0xFF);
    uint8_t* payload = nullptr;
    EXPECT_EQ(HardwareMemory_ReadBlock(&m, 3, &payload), 0);
    EXPECT_EQ(payload[0], 0x11);
    EXPECT_EQ(payload[58], 0x22);
}

TEST_F(Memory, ReadBlockChecksInItsOrder)
{
    // Each crafted block carries a valid check word unless the case is the check itself.
    auto craft = [&](uint16_t n, uint16_t magic, uint8_t flags, bool goodCheck) {
        uint8_t* b = medium.bytes.data() + n * 64;
        memset(b, 0, 64);
        b[0] = magic >> 8, b[1] = magic & 0xFF, b[2] = flags;
        // Flipping the lowest bit is enough to make the check word wrong.
        uint16_t c = crc16(0x0539, b, 62) ^ (goodCheck ? 0 : 1);
        b[62] = c >> 8, b[63] = c & 0xFF;
    };
    struct Case {
        uint16_t magic;
        uint8_t flags;
        bool good;
        int failRead;
        int expected;
    };
    // Flags 0x05 read as a written block. 0x06 and 0x00 lack bit 0 and give -4, 0x01 is a cleared
    // block and gives -7, and the added 0x08 in 0x0D gives -8.
    const Case cases[] = {
        {0x5643, 0x05, true, -1, 0},  {0x5643, 0x05, true, 0, -1},  {0x5643, 0x05, false, -1, -3},
        {0x0000, 0x05, true, -1, -5}, {0x5643, 0x06, true, -1, -4}, {0x5643, 0x00, true, -1, -4},
        {0x5643, 0x0D, true, -1, -8}, {0x5643, 0x01, true, -1, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.magic << " " << int(c.flags) << " -> " << c.expected);
        craft(7, c.magic, c.flags, c.good);
        // Zeroed for each case so that failRead 0 hits the first read of this case.
        medium.reads = 0;
        medium.fail_read = c.failRead;
        EXPECT_EQ(HardwareMemory_ReadBlock(&m, 7, nullptr), c.expected);
    }
    medium.fail_read = -1;
    medium.reads = 0;
    // Blocks end at 511, so 512 is turned down before the medium is touched.
    EXPECT_EQ(HardwareMemory_ReadBlock(&m, 512, nullptr), -6);
    EXPECT_EQ(medium.reads, 0);
    // Never written: 62 zero bytes do not carry the check word 0.
    EXPECT_EQ(HardwareMemory_ReadBlock(&m, 100, nullptr), -3);
    // Clearing writes a header and a matching check word, which moves the answer from -3 to -7.
    HardwareMemory_ClearBlock(&m, 100);
    EXPECT_EQ(HardwareMemory_ReadBlock(&m, 100, nullptr), -7);
}

TEST_F(Memory, WriteFailuresAndDroppedWritesAreReported)
{
    medium.fail_write = 0;
    HardwareMemory_GetWriteBuffer(&m);
    EXPECT_EQ(HardwareMemory_WriteBlock(&m, 5), -2);
    medium.fail_write = -1;
    // The medium reports success here, so -10 can only come from comparing what it holds after the
    // write.
    medium.crash_after = 0;  // the medium says yes and keeps nothing
    HardwareMemory_GetWriteBuffer(&m);
    EXPECT_EQ(HardwareMemory_WriteBlock(&m, 5), -10);
}

TEST_F(Memory, FreeBlockSearchWrapsAndNeverHandsOutBlockZero)
{
    // Writes all blocks, block 0 included, then clears the listed ones, so nothing free is left
    // over from the previous case.
    auto fill = [&](std::initializer_list<int> freeBlocks) {
        for (uint32_t b = 0; b < m.count; b++) {
            HardwareMemory_GetWriteBuffer(&m);
            HardwareMemory_WriteBlock(&m, b);
        }
        for (int b : freeBlocks)
            HardwareMemory_ClearBlock(&m, b);
    };
    struct Case {
        std::initializer_list<int> free;
        uint32_t start;
        uint16_t expected;
    };
    // The result 0 means that no block was found, which is why a free block 0 does not count in
    // the last row. From 10 with only 3 free the search wraps round, and a start of 600, past the
    // end, still finds 3.
    const Case cases[] = {
        {{3, 40}, 10, 40}, {{3}, 10, 3}, {{}, 10, 0}, {{}, 600, 0}, {{3, 40}, 600, 3}, {{3, 40}, 0, 3}, {{0}, 1, 0},
    };
    for (const Case& c : cases) {
        fill(c.free);
        medium.reads = 0;
        EXPECT_EQ(HardwareMemory_GetFreeBlock(&m, c.start), c.expected);
        if (c.expected == 0)
            EXPECT_EQ(medium.reads, 511);  // each block 1-511 once
    }
    fill({3, 40});
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&m), 2u);
    memset(medium.bytes.data() + 50 * 64, 0, 64);  // never written: free
    EXPECT_EQ(HardwareMemory_GetFreeBlock(&m, 41), 50);
    // Blocks 3, 40 and 50 make up the count of 3 below; 51 is left out.
    medium.bytes[51 * 64 + 2] = 0x08;  // bad block: never handed out
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&m), 3u);

    // 100 bytes hold one whole block, and that is block 0, so there is nothing to hand out.
    vt::MemoryMedium tiny(100);
    HardwareMemory t{};
    tiny.Attach(&t);
    EXPECT_EQ(t.count, 1u);
    EXPECT_EQ(HardwareMemory_GetFreeBlock(&t, 0), 0);
}
