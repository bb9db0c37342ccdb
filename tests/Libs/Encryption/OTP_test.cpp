#include <gtest/gtest.h>

#include "Libs/Encryption/OTP.h"
#include "support/Support.h"

namespace {
const uint8_t kSecret[] = "12345678901234567890";  // the RFC test secret, 20 bytes
constexpr int kSecretLength = 20;
}  // namespace

TEST(OTP, Rfc4226HotpValues)
{
    const int codes[] = {755224, 287082, 359152, 969429, 338314, 254676, 287922, 162583, 399871, 520489};
    for (uint64_t counter = 0; counter < 10; counter++) {
        SCOPED_TRACE(counter);
        EXPECT_EQ(Google_Authenticator_Compute(kSecret, kSecretLength, counter), codes[counter]);
    }
}

TEST(OTP, Rfc6238Sha1ValuesThroughTheClock)
{
    struct Case {
        uint64_t seconds;
        int code;
    };  // the published 8 digits cut to 6
    const Case cases[] = {
        {59, 287082},       {1111111109, 81804},  {1111111111, 50471},
        {1234567890, 5924}, {2000000000, 279037}, {20000000000ull, 353130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Google_Authenticator_Compute(kSecret, kSecretLength, c.seconds / 30), c.code);
        if (c.seconds > UINT32_MAX)
            continue;  // past the 32-bit wall clock
        vt::FakeClock clock(c.seconds * 1000);
        EXPECT_EQ(Google_Authenticator_Get_Timestamp(), c.seconds / 30);
        EXPECT_EQ(Google_Authenticator_Check(kSecret, kSecretLength, c.code, 1), 0);
        EXPECT_EQ(Google_Authenticator_Check(kSecret, kSecretLength, (c.code + 1) % 1000000, 1), 1);
    }
}

TEST(OTP, CheckWindowAroundNow)
{
    const uint64_t now = 1767225600;          // a step boundary
    vt::FakeClock clock(now * 1000 + 29999);  // still the same step
    const uint64_t t = now / 30;
    struct Case {
        int window, lowest, highest;
    };
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, -1, 1}, {4, -1, 2}, {5, -2, 2}, {-3, 1, 0}};
    for (const Case& c : cases) {
        for (int offset = -3; offset <= 3; offset++) {
            SCOPED_TRACE(testing::Message() << "window " << c.window << " offset " << offset);
            int code = Google_Authenticator_Compute(kSecret, kSecretLength, t + uint64_t(int64_t(offset)));
            bool inside = offset >= c.lowest && offset <= c.highest;
            EXPECT_EQ(Google_Authenticator_Check(kSecret, kSecretLength, code, c.window), inside ? 0 : 1);
        }
    }
    EXPECT_EQ(Google_Authenticator_Check(kSecret, kSecretLength, 1000000, 3), 1);
    EXPECT_EQ(Google_Authenticator_Check(kSecret, kSecretLength, -1, 3), 1);
}
