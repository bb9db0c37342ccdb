// Crypto library set-up and the random source. The library's PRNG slot is the
// system random source itself (not a PRNG seeded once from it), so every key,
// padding and mask byte comes fresh from arc4random_buf, and forked processes
// share no generator state.
#define LTM_DESC
#include "Libs/Encryption/KRX_RSA.h"

#include <bsd/stdlib.h>
#include <cstring>
#include <tommath.h>

#include "Libs/Console.h"

KRX_Internal g_KRX_Internal;
int g_KRX_RSALib_Initialized = 0;

int s_read_KRX_ChosenRandomFunc(void* buffer, size_t length)
{
    if (length)
        arc4random_buf(buffer, length);
    return 0;
}

namespace {

// The random source as the library's PRNG: nothing to seed, nothing to keep.
int NoState(prng_state*) { return CRYPT_OK; }
int NoEntropy(const unsigned char*, unsigned long, prng_state*) { return CRYPT_OK; }
unsigned long Read(unsigned char* out, unsigned long length, prng_state*)
{
    s_read_KRX_ChosenRandomFunc(out, length);
    return length;
}
int NoExport(unsigned char*, unsigned long* length, prng_state*)
{
    *length = 0;
    return CRYPT_OK;
}
int NoImport(const unsigned char*, unsigned long, prng_state*) { return CRYPT_OK; }
int NoTest() { return CRYPT_NOP; }

const ltc_prng_descriptor krx_random_desc = {
    "krx_random", 0, NoState, NoEntropy, NoState, Read, NoState, NoExport, NoImport, NoTest,
};

mp_err MathRandom(void* out, size_t length)
{
    s_read_KRX_ChosenRandomFunc(out, length);
    return MP_OKAY;
}

}  // namespace

int KRX_RSA_InitializeLib()
{
    if (g_KRX_RSALib_Initialized)
        return 0;
    wrintf("KRX_RSA_InitializeLib\r\n");
    ltc_mp = ltm_desc;
    mp_rand_source(MathRandom);
    memset(&g_KRX_Internal, 0, sizeof g_KRX_Internal);
    if (register_prng(&krx_random_desc) < 0)
        return -1;
    if (register_hash(&sha1_desc) < 0)
        return -2;
    g_KRX_Internal.prngIndex = find_prng(krx_random_desc.name);
    g_KRX_Internal.hashIndex = find_hash("sha1");
    g_KRX_RSALib_Initialized = 1;
    return 0;
}
