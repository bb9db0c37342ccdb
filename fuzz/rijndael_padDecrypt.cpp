// Padded AES decryption of arbitrary ciphertext: only the plaintext is
// written, its length fits the padding rule, and a ciphertext that passes
// the padding check is exactly what encrypting that plaintext gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Libs/Encryption/Rijndael.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 14)
        return 0;
    static const uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                    0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    static const uint8_t iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    int mode = data[0] & 1 ? RIJNDAEL_MODE_CBC : RIJNDAEL_MODE_ECB;
    const uint8_t* in = data + 1;
    int len = int(size - 1);

    rijndael_keyInstance enc, dec;
    rijndael_cipherInstance c;
    if (rijndael_makeKey(&enc, RIJNDAEL_DIR_ENCRYPT, 128, key) != 1 ||
        rijndael_makeKey(&dec, RIJNDAEL_DIR_DECRYPT, 128, key) != 1 || rijndael_cipherInit(&c, mode, iv) != 1)
        abort();
    // Room for the plaintext only, the most a valid pad leaves, so a write past it is caught.
    size_t room = len >= 16 ? size_t(len - 1) : 1;
    uint8_t* out = static_cast<uint8_t*>(malloc(room));
    int n = rijndael_padDecrypt(&c, &dec, in, len, out);
    if (len == 0) {
        if (n != 0)
            abort();
    } else if (len % 16) {
        if (n != RIJNDAEL_BAD_DATA)
            abort();
    } else if (n != RIJNDAEL_BAD_DATA) {
        if (n < len - 16 || n >= len)
            abort();
        std::vector<uint8_t> again(static_cast<size_t>(len));
        rijndael_cipherInit(&c, mode, iv);
        if (rijndael_padEncrypt(&c, &enc, out, n, again.data()) != len || memcmp(again.data(), in, size_t(len)))
            abort();
    }
    free(out);
    return 0;
}
