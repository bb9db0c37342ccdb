/*
 * Exercises a fixed number of equal-sized slots that are filled in rotation and searched by
 * content. Push returns the slot index from 0, while Contains returns that index plus 1, so that 0
 * can mean not found. Both return -1 once the list is disposed of.
 */
#include <gtest/gtest.h>

#include "Libs/CircularList.h"

TEST(CircularList, ContainsAndRotation)
{
    CircularList list;
    ASSERT_EQ(CircularList_Initialize(&list, 4, 3), 0);
    const uint32_t zero = 0;
    EXPECT_EQ(CircularList_Contains(&list, &zero, 4), 1);  // unused slots are zero
    EXPECT_EQ(CircularList_Push(&list, "aaaa", 4), 0);
    EXPECT_EQ(CircularList_Push(&list, "bbbb", 4), 1);
    EXPECT_EQ(CircularList_Contains(&list, "aaaa", 4), 1);
    EXPECT_EQ(CircularList_Contains(&list, "bbbb", 4), 2);
    // Slots 0 and 1 are taken, so the zero pattern is first met in slot 2, reported as 3.
    EXPECT_EQ(CircularList_Contains(&list, &zero, 4), 3);
    EXPECT_EQ(CircularList_Push(&list, "cccc", 4), 2);
    EXPECT_EQ(CircularList_Contains(&list, &zero, 4), 0);
    EXPECT_EQ(CircularList_Push(&list, "dddd", 4), 0);  // overwrites slot 0
    EXPECT_EQ(CircularList_Contains(&list, "aaaa", 4), 0);
    EXPECT_EQ(CircularList_Contains(&list, "dddd", 4), 1);
    EXPECT_EQ(CircularList_Contains(&list, "dd", 2), 1);  // only the first len bytes
    CircularList_Dispose(&list);
    EXPECT_EQ(CircularList_Push(&list, "x", 1), -1);
    EXPECT_EQ(CircularList_Contains(&list, "x", 1), -1);
}

TEST(CircularList, LongItemsStayInTheirSlot)
{
    CircularList list;
    ASSERT_EQ(CircularList_Initialize(&list, 3, 2), 0);
    EXPECT_EQ(CircularList_Push(&list, "abcdefgh", 8), 0);  // cut to the item size
    EXPECT_EQ(CircularList_Contains(&list, "abcdefgh", 8), 1);
    const char zero[3] = {};
    EXPECT_EQ(CircularList_Contains(&list, zero, 3), 2);  // slot 1 untouched
    EXPECT_EQ(CircularList_Push(&list, "xyzuvw", 6), 1);
    EXPECT_EQ(CircularList_Contains(&list, "xyzuvw", 6), 2);  // the last slot: no read past the block
    CircularList_Dispose(&list);

    EXPECT_EQ(CircularList_Initialize(&list, 0, 4), -1);
    // 65536 times 65536 is 2^32, one more than 32 bits can hold, so this pair has to be refused.
    EXPECT_EQ(CircularList_Initialize(&list, 1 << 16, 1 << 16), -1);
}
