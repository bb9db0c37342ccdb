// One soft unlock of a locked private key record (PBKDF2-HMAC-MD5 over 1024
// iterations, AES-256-CBC decryption of the key data, DER import) against the
// same three steps in libcrypto, the library `openssl` uses (looked up at run
// time, as the program does not link it).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "Libs/Encryption/ComPrivateKey.h"
#include "BenchSupport.h"
#include "Ratio.h"

namespace {

using vb::Crypto;
using vb::Libcrypto;
using vb::Quiet;  // the unlock prints its progress lines

constexpr char kPass[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ{}";

ComPrivateKey& Locked()
{
    static ComPrivateKey record = [] {
        ComPrivateKey r;
        Quiet quiet;
        ComPrivateKey_Initialize(&r, nullptr);
        ComPrivateKey_Generate(&r, 1, nullptr, kPass);
        return r;
    }();
    return record;
}

void BM_ComPrivateKey_SoftUnlock(benchmark::State& state)
{
    ComPrivateKey& r = Locked();
    Quiet quiet;
    for (auto _ : state) {
        if (!ComPrivateKey_SoftUnlock(&r, kPass))
            state.SkipWithError("unlock failed");
        ComPrivateKey_SoftLock(&r);
    }
}

void BM_openssl_soft_unlock(benchmark::State& state)
{
    const Libcrypto& c = Crypto();
    if (!c.ok) {
        state.SkipWithError("libcrypto.so.3 not found");
        return;
    }
    const ComPrivateKey& r = Locked();
    unsigned char key[32], clear[COMPRIVATEKEY_DATA_MAX + 16];
    for (auto _ : state) {
        c.pbkdf2(kPass, int(sizeof kPass - 1), r.salt, int(sizeof r.salt), COMPRIVATEKEY_ITERATIONS, c.md5(), 32, key);
        void* ctx = c.ctxNew();
        int n = 0, tail = 0;
        c.decryptInit(ctx, c.aes256cbc(), nullptr, key, r.iv);
        c.decryptUpdate(ctx, clear, &n, r.keyData, r.keyDataLength);
        int ok = c.decryptFinal(ctx, clear + n, &tail);
        c.ctxFree(ctx);
        const unsigned char* p = clear;
        void* rsa = ok == 1 ? c.d2iPrivate(nullptr, &p, n + tail) : nullptr;
        if (!rsa)
            state.SkipWithError("unlock failed");
        c.rsaFree(rsa);
    }
}

}  // namespace

BENCHMARK(BM_ComPrivateKey_SoftUnlock);
BENCHMARK(BM_openssl_soft_unlock);
VORN_RATIO("BM_ComPrivateKey_SoftUnlock", "BM_openssl_soft_unlock");
