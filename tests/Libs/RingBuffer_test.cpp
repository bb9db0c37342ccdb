#include <gtest/gtest.h>

#include <vector>

#include "Libs/RingBuffer.h"

TEST(RingBuffer, HoldsOneLessThanItsStorage)
{
    RingBuffer rb;
    RingBuffer_Initiate(&rb);
    EXPECT_EQ(RingBuffer_GetAvailableWrite(&rb), 511);
    std::vector<uint8_t> data(600, 0x5A);
    EXPECT_EQ(RingBuffer_Write(&rb, data.data(), 600), 511);
    EXPECT_EQ(RingBuffer_WriteByte(&rb, 1), 0);
    EXPECT_EQ(RingBuffer_GetAvailableRead(&rb), 511);
    EXPECT_EQ(RingBuffer_GetAvailableWrite(&rb), 0);
    uint8_t b;
    EXPECT_EQ(RingBuffer_ReadByte(&rb, &b), 1);
    EXPECT_EQ(RingBuffer_WriteByte(&rb, 1), 1);
    EXPECT_EQ(RingBuffer_WriteByte(&rb, 1), 0);
}

TEST(RingBuffer, OrderAcrossTheEndAndPeeks)
{
    RingBuffer rb;
    RingBuffer_Initiate(&rb);
    std::vector<uint8_t> skip(500);
    RingBuffer_Write(&rb, skip.data(), 500);
    EXPECT_EQ(RingBuffer_Step(&rb, 600), 500);  // positions now 12 short of the end
    EXPECT_EQ(RingBuffer_StepByte(&rb), 0);

    std::vector<uint8_t> in(40);
    for (int i = 0; i < 40; i++)
        in[i] = uint8_t(i + 1);
    ASSERT_EQ(RingBuffer_Write(&rb, in.data(), 40), 40);
    EXPECT_EQ(RingBuffer_GetAvailableRead(&rb), 40);  // write position has wrapped
    EXPECT_EQ(RingBuffer_GetAvailableWrite(&rb), 471);

    std::vector<uint8_t> peek(40), out(40);
    EXPECT_EQ(RingBuffer_ReadPeek(&rb, peek.data(), 40), 40);
    uint8_t first;
    EXPECT_EQ(RingBuffer_PeekByte(&rb, &first), 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(RingBuffer_Read(&rb, out.data(), 50), 40);
    EXPECT_EQ(peek, in);
    EXPECT_EQ(out, in);
    EXPECT_EQ(RingBuffer_ReadByte(&rb, &first), 0);
    EXPECT_EQ(RingBuffer_PeekByte(&rb, &first), 0);

    RingBuffer_Reset(&rb);
    EXPECT_EQ(rb.read, rb.storage);
    EXPECT_EQ(rb.storage[12], 0);  // storage zeroed
}
