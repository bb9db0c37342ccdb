#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "services/Auth_Server.h"

namespace {

void Sign(uint8_t id[16])
{
    uint16_t check = Auth_Server_IDCheck(id);
    id[8] = uint8_t(check >> 8);
    id[9] = uint8_t(check);
}

}  // namespace

TEST(Auth_Server, FreshIdsPassAndCarryTheirKind)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; i++) {
        uint8_t id[16];
        Auth_Server_GenerateID(id);
        ASSERT_EQ(Auth_Server_ValidateID(id), 0);
        EXPECT_EQ(id[6] >> 4, 9);
        seen.insert(std::string((char*)id, 16));
    }
    EXPECT_EQ(seen.size(), 1000u);
    uint8_t id[16];
    Auth_Server_GenerateID(id);
    id[6] = 0x12;
    EXPECT_EQ(Auth_Server_ValidateID(id), -1);
}

// With a seed of all ones (bytes 4 and 5 against the constant) the check keeps
// every bit of the CRC, which catches every single-bit error.
TEST(Auth_Server, EveryFlippedBitIsCaughtUnderAFullSeed)
{
    uint8_t id[16];
    Auth_Server_GenerateID(id);
    id[4] = 0xff;
    id[5] = uint8_t(0xff ^ AUTH_SERVER_ID_CHECK);
    Sign(id);
    ASSERT_EQ(Auth_Server_ValidateID(id), 0);
    for (int byte : {0, 1, 2, 3, 10, 11, 12, 13, 14, 15})
        for (int bit = 0; bit < 8; bit++) {
            uint8_t flipped[16];
            memcpy(flipped, id, 16);
            flipped[byte] ^= uint8_t(1 << bit);
            EXPECT_EQ(Auth_Server_ValidateID(flipped), -2) << byte << "/" << bit;
        }
    // The stored form's seed rule: a seed of zero leaves the check zero.
    id[4] = 0;
    id[5] = AUTH_SERVER_ID_CHECK;
    EXPECT_EQ(Auth_Server_IDCheck(id), 0);
}
