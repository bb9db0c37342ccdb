// The RSA key object over the crypto library's rsa_key. The library checks
// its arguments by aborting, so every pointer is checked here first.
#include "Libs/Encryption/ComKey.h"

#include <cstring>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/Secret.h"
#include "Libs/WAllocator.h"

namespace {

constexpr long kExponent = 65537;
constexpr unsigned char kLabel[4] = {0, 0, 0, 0};  // ignored by the v1.5 paddings
constexpr unsigned long kSaltLength = 4;           // ignored by the v1.5 paddings
const uint8_t kNothing = 0;                        // stands in for a NULL of length 0

bool Empty(const ComKey* key) { return key->rsa.type == COMKEY_EMPTY; }

void MakeEmpty(ComKey* key)
{
    memset(&key->rsa, 0, sizeof key->rsa);
    key->rsa.type = COMKEY_EMPTY;
}

void Release(ComKey* key)
{
    if (!Empty(key))
        rsa_free(&key->rsa);  // the math library wipes the digits it frees
    MakeEmpty(key);
}

// SHA-256 of the data into digest; 0 or the failing step's code -2/-3/-4.
int Digest(const uint8_t* data, uint32_t length, unsigned char digest[32])
{
    hash_state md;
    int err = sha256_init(&md);
    if (err != CRYPT_OK) {
        wrintf("sha256_init: %i\r\n", err);
        return -2;
    }
    if ((err = sha256_process(&md, data ? data : &kNothing, length)) != CRYPT_OK) {
        wrintf("sha256_process: %i\r\n", err);
        return -3;
    }
    if ((err = sha256_done(&md, digest)) != CRYPT_OK) {
        wrintf("sha256_done: %i\r\n", err);
        return -4;
    }
    return 0;
}

}  // namespace

int ComKey_Initialize(ComKey* key)
{
    int r = KRX_RSA_InitializeLib();
    if (r != 0) {
        wrintf("KRX_RSA_InitializeLib: %i\r\n", r);
        return -1;
    }
    key->heap = 0;
    MakeEmpty(key);
    return 0;
}

int ComKey_InitializePtr(ComKey** out)
{
    return HeapRecord_InitializePtr(out, {.log = "ComKey_Initialize: %i\r\n", .heap = &ComKey::heap},
                                    ComKey_Initialize);
}

int ComKey_Generate(ComKey* key, int sizeIndex)
{
    if (sizeIndex < 0 || sizeIndex >= 3)
        return -1;
    if (sizeIndex == 0)
        return -2;
    Release(key);
    int err = rsa_make_key(&g_KRX_Internal.prng, g_KRX_Internal.prngIndex, ComKey_Size_Value[sizeIndex] / 8, kExponent,
                           &key->rsa);
    if (err != CRYPT_OK) {
        wrintf("rsa_make_key: %i\r\n", err);
        MakeEmpty(key);  // the library has freed what it made
        return -1;
    }
    return 0;
}

int ComKey_FromBytes(ComKey* key, const uint8_t* der, uint32_t length)
{
    Release(key);
    int err = der && length ? rsa_import(der, length, &key->rsa) : CRYPT_INVALID_ARG;
    if (err != CRYPT_OK) {
        wrintf("rsa_import: %i\r\n", err);
        MakeEmpty(key);
        return -1;
    }
    return 0;
}

int ComKey_ToBytes(ComKey* key, int type, uint8_t* out, uint32_t capacity, uint32_t* outLength)
{
    if (type != COMKEY_PUBLIC && type != COMKEY_PRIVATE)
        return -1;
    if (Empty(key))
        return -2;
    unsigned long len = capacity;
    int err = out && outLength ? rsa_export(out, &len, type == COMKEY_PUBLIC ? PK_PUBLIC : PK_PRIVATE, &key->rsa)
                               : CRYPT_INVALID_ARG;
    if (err != CRYPT_OK) {
        wrintf("rsa_export: %i\r\n", err);
        return -3;
    }
    *outLength = uint32_t(len);
    return 0;
}

int ComKey_Encrypt(ComKey* key, const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLength)
{
    if (Empty(key))
        return -1;
    unsigned long len = outLength ? *outLength : 0;
    int err = out && outLength && (data || !length)
                  ? rsa_encrypt_key_ex(data ? data : &kNothing, length, out, &len, kLabel, sizeof kLabel,
                                       &g_KRX_Internal.prng, g_KRX_Internal.prngIndex, g_KRX_Internal.hashIndex,
                                       LTC_PKCS_1_V1_5, &key->rsa)
                  : CRYPT_INVALID_ARG;
    if (err != CRYPT_OK) {
        wrintf("rsa_encrypt_key_ex: %i\r\n", err);
        return -2;
    }
    *outLength = uint32_t(len);
    return 0;
}

int ComKey_Decrypt(ComKey* key, const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLength)
{
    if (Empty(key))
        return -1;
    if (!out || !outLength || !data) {
        wrintf("ComKey_Decrypt: failed\r\n");
        return -2;
    }
    unsigned long len = *outLength;
    int valid = 0;
    int err = rsa_decrypt_key_ex(data, length, out, &len, kLabel, sizeof kLabel, g_KRX_Internal.hashIndex,
                                 LTC_PKCS_1_V1_5, &valid, &key->rsa);
    if (err != CRYPT_OK || valid != 1) {
        // A peer may see this answer: every cause (wrong key, bad padding, no
        // room for what the block holds) reads the same.
        Secret_Wipe(out, *outLength);
        *outLength = 0;
        wrintf("ComKey_Decrypt: failed\r\n");
        return -2;
    }
    *outLength = uint32_t(len);
    return 0;
}

int ComKey_CreateSignature(ComKey* key, const uint8_t* data, uint32_t length, uint8_t* sig, uint32_t* sigLength)
{
    if (key->rsa.type != PK_PRIVATE)
        return -1;
    unsigned char digest[32];
    if (int r = Digest(data, length, digest))
        return r;
    unsigned long len = sigLength ? *sigLength : 0;
    int err = sig && sigLength
                  ? rsa_sign_hash_ex(digest, sizeof digest, sig, &len, LTC_PKCS_1_V1_5_NA1, &g_KRX_Internal.prng,
                                     g_KRX_Internal.prngIndex, g_KRX_Internal.hashIndex, kSaltLength, &key->rsa)
                  : CRYPT_INVALID_ARG;
    if (err != CRYPT_OK) {
        wrintf("rsa_sign_hash_ex: %i\r\n", err);
        return -5;
    }
    *sigLength = uint32_t(len);
    return 0;
}

int ComKey_VerifySignature(ComKey* key, const uint8_t* data, uint32_t length, const uint8_t* sig, uint32_t sigLength)
{
    if (key->rsa.type != PK_PUBLIC)
        return -1;
    unsigned char digest[32];
    if (int r = Digest(data, length, digest))
        return r;
    int valid = 0;
    int err = sig ? rsa_verify_hash_ex(sig, sigLength, digest, sizeof digest, LTC_PKCS_1_V1_5_NA1,
                                       g_KRX_Internal.hashIndex, kSaltLength, &valid, &key->rsa)
                  : CRYPT_INVALID_ARG;
    if (err != CRYPT_OK) {
        wrintf("rsa_verify_hash_ex: %i\r\n", err);
        return -5;
    }
    return valid == 1 ? 0 : -6;
}

void ComKey_Dispose(ComKey* key)
{
    Release(key);
    if (key->heap)
        WAllocator_Free(key);
}

void ComKey_DisposePtr(ComKey** key) { HeapRecord_ReleasePtr(key, ComKey_Dispose); }
