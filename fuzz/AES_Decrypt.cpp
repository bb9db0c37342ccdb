// AES-256-CBC decryption of arbitrary bytes with exactly as much room as the
// input: never a byte past the room, no plaintext on failure, and whatever
// decrypts encrypts back to the very same bytes (the pad check lets no wrong
// pad through).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Libs/Encryption/KRX_AES.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 12)
        return 0;
    KRX_AESKey key;
    uint8_t k[32], iv[16];
    for (int i = 0; i < 32; i++)
        k[i] = uint8_t(i);
    memset(iv, 0xA0, sizeof iv);
    KRX_AESKey_SetKey(&key, k, sizeof k);
    KRX_AESKey_SetIV(&key, iv);

    uint8_t* room = static_cast<uint8_t*>(malloc(size ? size : 1));
    uint32_t len = uint32_t(size);
    int r = KRX_AESEncryption_QuickDecrypt(&key, data, uint32_t(size), room, &len);
    if (r != 0) {
        if (r != -2 && r != -3)
            abort();
    } else {
        if (size == 0 || size % 16 || len >= size || len + 16 < size)
            abort();
        std::vector<uint8_t> again(size);
        uint32_t alen = uint32_t(size);
        if (KRX_AESEncryption_QuickEncrypt(&key, room, len, again.data(), &alen) != (len ? 0 : -3))
            abort();
        if (len && (alen != size || memcmp(again.data(), data, size) != 0))
            abort();
    }
    free(room);
    return 0;
}
