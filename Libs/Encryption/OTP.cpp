// TOTP codes: HMAC-SHA1 of the big-endian step counter, dynamically truncated.
#include "Libs/Encryption/OTP.h"

#include <cstring>

#include "Libs/Encryption/SHA1.h"
#include "Libs/Secret.h"
#include "Libs/SystemTime.h"

namespace {
constexpr int kModulus = 1000000;  // 6 digits
constexpr int kStepSeconds = 30;
}  // namespace

uint64_t Google_Authenticator_Get_Timestamp() { return SystemTime() / kStepSeconds; }

int Google_Authenticator_Compute(const uint8_t* secret, int secretLength, uint64_t step)
{
    uint8_t counter[8], mac[SHA1_DIGEST_SIZE];
    for (int i = 7; i >= 0; i--, step >>= 8)
        counter[i] = uint8_t(step);
    VornCore_hmac_sha1(secret, secretLength > 0 ? size_t(secretLength) : 0, counter, sizeof counter, mac, sizeof mac);
    int offset = mac[19] & 15;
    uint32_t truncated = (uint32_t(mac[offset]) & 0x7F) << 24 | uint32_t(mac[offset + 1]) << 16 |
                         uint32_t(mac[offset + 2]) << 8 | mac[offset + 3];
    Secret_Wipe(counter);
    Secret_Wipe(mac);
    return int(truncated % kModulus);
}

int Google_Authenticator_Check(const uint8_t* secret, int secretLength, int code, int window)
{
    if (code < 0 || code >= kModulus)
        return 1;
    uint64_t t = Google_Authenticator_Get_Timestamp();
    for (int i = -((window - 1) / 2); i <= window / 2; i++)
        if (Google_Authenticator_Compute(secret, secretLength, t + uint64_t(int64_t(i))) == code)
            return 0;
    return 1;
}
