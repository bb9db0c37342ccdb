// Crypto library set-up and the random source. The library's PRNG slot is the
// system random source itself (not a PRNG seeded once from it), so every key,
// padding and mask byte comes from arc4random_buf. Short requests (IVs, fillers)
// are cut from a small per-thread pool of its bytes, each wiped once handed
// out, so a message costs no call; a forked child drops the pool it inherits,
// so two processes never share a byte.
#define LTM_DESC
#include "Libs/Encryption/KRX_RSA.h"

#include <bsd/stdlib.h>
#include <algorithm>
#include <cstring>
#include <pthread.h>
#include <tommath.h>

#include "Libs/Console.h"
#include "Libs/Secret.h"

KRX_Internal g_KRX_Internal;
int g_KRX_RSALib_Initialized = 0;

namespace {

struct RandomPool {
    uint8_t bytes[512];
    size_t left = 0;  // unused bytes at the end
};
thread_local RandomPool t_Pool;

void DropPool()
{
    Secret_Wipe(t_Pool.bytes);
    t_Pool.left = 0;
}

}  // namespace

int s_read_KRX_ChosenRandomFunc(void* buffer, size_t length)
{
    static const int forks = pthread_atfork(nullptr, nullptr, DropPool);
    (void)forks;
    auto* out = static_cast<uint8_t*>(buffer);
    RandomPool& pool = t_Pool;
    if (length > sizeof pool.bytes / 4) {
        arc4random_buf(out, length);
        return 0;
    }
    while (length) {
        if (!pool.left) {
            arc4random_buf(pool.bytes, sizeof pool.bytes);
            pool.left = sizeof pool.bytes;
        }
        const size_t n = std::min(pool.left, length);
        uint8_t* from = pool.bytes + sizeof pool.bytes - pool.left;
        memcpy(out, from, n);
        Secret_Wipe(from, n);
        out += n, length -= n, pool.left -= n;
    }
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
