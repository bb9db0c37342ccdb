/*
 * Exercises a byte ring that takes and gives as many bytes as it can. Write, Read, Peek and
 * Forward return the count they managed, so a short count is how a full or empty ring shows
 * itself. The tests fill one ring, wrap another and discard from a third.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "Libs/CircularBuffer.h"
#include "Libs/WAllocator.h"

TEST(CircularBuffer, CapacityIsCutAndFullRingRefuses)
{
    CircularBuffer cb;
    // 1000 is cut to 512, the largest power of two that fits in it.
    ASSERT_EQ(CircularBuffer_Initialize(&cb, 1000), 0);
    EXPECT_EQ(cb.capacity, 512u);
    for (int i = 0; i < 512; i++) {
        uint8_t b = uint8_t(i);
        ASSERT_EQ(CircularBuffer_Write(&cb, &b, 1), 1u) << i;
    }
    uint8_t b = 0;
    EXPECT_EQ(CircularBuffer_Write(&cb, &b, 1), 0u);
    EXPECT_EQ(CircularBuffer_GetSpaceLeft(&cb), 0u);
    EXPECT_EQ(cb.read, cb.write);  // full: count tells it from empty
    EXPECT_EQ(cb.count, 512u);
    CircularBuffer_Clear(&cb);
    EXPECT_EQ(CircularBuffer_GetSpaceLeft(&cb), 512u);
}

TEST(CircularBuffer, OrderAcrossTheWrapAndPeek)
{
    CircularBuffer cb;
    CircularBuffer_Initialize(&cb, 10);
    std::vector<uint8_t> in(25);
    std::iota(in.begin(), in.end(), 1);
    std::vector<uint8_t> out;
    // Writes of 7 against reads of 4 wrap the positions several times.
    size_t written = 0;
    // written advances by what the ring accepted, so refused bytes are offered again in the next
    // round.
    while (out.size() < in.size()) {
        written += CircularBuffer_Write(&cb, in.data() + written, uint32_t(std::min<size_t>(7, in.size() - written)));
        uint8_t peek[4], got[4];
        // Peek has to run before Read, which consumes the bytes.
        uint32_t p = CircularBuffer_Peek(&cb, peek, 4);
        uint32_t n = CircularBuffer_Read(&cb, got, 4);
        ASSERT_EQ(p, n);
        ASSERT_EQ(std::vector<uint8_t>(peek, peek + p), std::vector<uint8_t>(got, got + n));
        out.insert(out.end(), got, got + n);
        ASSERT_LE(cb.count, cb.capacity);
    }
    EXPECT_EQ(out, in);
    EXPECT_EQ(CircularBuffer_Read(&cb, out.data(), 4), 0u);  // empty
}

TEST(CircularBuffer, DiscardingReads)
{
    CircularBuffer* cb = nullptr;
    ASSERT_EQ(CircularBuffer_InitializePtr(8, &cb), 0);
    // The ring keeps abcdefgh. The null read drops abc and Forward drops de, which leaves fgh.
    EXPECT_EQ(CircularBuffer_Write(cb, "abcdefghij", 10), 8u);
    EXPECT_EQ(CircularBuffer_Read(cb, nullptr, 3), 3u);
    EXPECT_EQ(CircularBuffer_Forward(cb, 2), 2u);
    char rest[8] = {};
    EXPECT_EQ(CircularBuffer_Read(cb, rest, 8), 3u);
    EXPECT_STREQ(rest, "fgh");
    EXPECT_EQ(CircularBuffer_Forward(cb, 5), 0u);
    CircularBuffer_Dispose(cb);
    WAllocator_Free(cb);
}
