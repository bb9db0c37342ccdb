// AES-256-CBC through the wrapper and RSA-1024 signatures of the key object
// against the library that `openssl speed` times (libcrypto, looked up at run
// time as the program does not link it), on the same bytes and the same key.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Libs/Encryption/ComKey.h"
#include "Libs/Encryption/KRX_AES.h"
#include "BenchSupport.h"
#include "Ratio.h"

namespace {

using vb::Crypto;
using vb::Libcrypto;

// Measures AES-256-CBC on a 4096-byte message and RSA-1024 signing and verifying, with libcrypto
// doing the same work as the baseline. Plain(), AesKey() and Rsa() each build their data on the
// first call and share it between benchmarks; the RSA key crosses to libcrypto as DER bytes. The
// libcrypto functions come from Crypto(), and the benchmarks that need them skip themselves when
// its ok flag is false. Encryption and decryption are both set against libcrypto's encryption.
constexpr int kBytes = 4096;
constexpr int kPkcs1Padding = 1;  // RSA_PKCS1_PADDING: type 1 for private encryption, no DigestInfo

const std::vector<uint8_t>& Plain()
{
    static const std::vector<uint8_t> bytes = vb::Pattern(kBytes);
    return bytes;
}

// The key and IV are computed, so every run uses the same ones: key bytes 0, 7, 14 up to 217, IV
// bytes 0xF0 down to 0xE1. The libcrypto benchmark reads the key and iv fields of this same
// object.
const KRX_AESKey& AesKey()
{
    static KRX_AESKey key = [] {
        KRX_AESKey k;
        uint8_t bytes[32], iv[16];
        for (int i = 0; i < 32; i++)
            bytes[i] = uint8_t(i * 7);
        for (int i = 0; i < 16; i++)
            iv[i] = uint8_t(0xF0 - i);
        KRX_AESKey_SetKey(&k, bytes, sizeof bytes);
        KRX_AESKey_SetIV(&k, iv);
        return k;
    }();
    return key;
}

void BM_KRX_AES_Encrypt(benchmark::State& state)
{
    std::vector<uint8_t> out(kBytes + 16);
    for (auto _ : state) {
        // Goes in by pointer as the capacity, so it is set afresh each time instead of carrying
        // over what the last call left there.
        uint32_t len = uint32_t(out.size());
        if (KRX_AESEncryption_QuickEncrypt(&AesKey(), Plain().data(), kBytes, out.data(), &len) != 0)
            state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_KRX_AES_Decrypt(benchmark::State& state)
{
    std::vector<uint8_t> ct(kBytes + 16), out(kBytes + 16);
    uint32_t ctLen = uint32_t(ct.size());
    // Encrypted once before the loop, so that only decryption is timed. ctLen enters as the
    // capacity and is then used as the length of the ciphertext.
    KRX_AESEncryption_QuickEncrypt(&AesKey(), Plain().data(), kBytes, ct.data(), &ctLen);
    for (auto _ : state) {
        uint32_t len = uint32_t(out.size());
        if (KRX_AESEncryption_QuickDecrypt(&AesKey(), ct.data(), ctLen, out.data(), &len) != 0)
            state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_openssl_aes_256_cbc(benchmark::State& state)
{
    const Libcrypto& c = Crypto();
    if (!c.ok) {
        state.SkipWithError("libcrypto.so.3 not found");
        return;
    }
    // CBC padding adds a full block when the input is a whole number of blocks: 4096 bytes become
    // 4112, hence the extra 16.
    std::vector<uint8_t> out(kBytes + 16);
    void* ctx = c.ctxNew();
    for (auto _ : state) {
        int n = 0, m = 0;
        // Initialising inside the loop restarts the chain from the IV for each message and makes
        // key setup part of the timed work; only the context is reused.
        c.encryptInit(ctx, c.aes256cbc(), nullptr, AesKey().key, AesKey().iv);
        c.encryptUpdate(ctx, out.data(), &n, Plain().data(), kBytes);
        // The final block goes right after the n bytes that the update wrote.
        c.encryptFinal(ctx, out.data() + n, &m);
        benchmark::DoNotOptimize(out.data());
    }
    c.ctxFree(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

// One 1024-bit key, as a private object, a public object and its two DERs.
struct RsaKeys {
    ComKey priv, pub;
    std::vector<uint8_t> privDer, pubDer;
};
// Generates the key pair on the first call and returns the same object from then on. It is never
// freed, so references and DER pointers taken from it stay valid until the process ends.
RsaKeys& Rsa()
{
    static RsaKeys* k = [] {
        auto* r = new RsaKeys;
        ComKey_Initialize(&r->priv);
        ComKey_Initialize(&r->pub);
        ComKey_Generate(&r->priv, 1);
        // Both DERs are exported from the private object, which holds the public half too.
        for (auto [type, der] : {std::pair{COMKEY_PRIVATE, &r->privDer}, std::pair{COMKEY_PUBLIC, &r->pubDer}}) {
            // 1300 bytes is only the capacity for the export; the second resize trims the vector
            // to the length reported.
            der->resize(1300);
            uint32_t len = 0;
            ComKey_ToBytes(&r->priv, type, der->data(), uint32_t(der->size()), &len);
            der->resize(len);
        }
        // The verifying object is loaded from the public DER alone, so it takes nothing else from
        // the private one.
        ComKey_FromBytes(&r->pub, r->pubDer.data(), uint32_t(r->pubDer.size()));
        return r;
    }();
    return *k;
}

// 31 characters and the terminating zero fill the 32 bytes exactly.
const uint8_t kMessage[32] = "a 32-byte challenge to sign....";

void BM_ComKey_Sign1024(benchmark::State& state)
{
    // A 1024-bit modulus gives signatures of 128 bytes.
    uint8_t sig[128];
    for (auto _ : state) {
        uint32_t len = sizeof sig;
        if (ComKey_CreateSignature(&Rsa().priv, kMessage, sizeof kMessage, sig, &len) != 0)
            state.SkipWithError("signing failed");
    }
    // kIsRate divides the count by the elapsed time, giving signatures per second.
    state.counters["per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ComKey_Verify1024(benchmark::State& state)
{
    uint8_t sig[128];
    uint32_t len = sizeof sig;
    // One signature, made outside the timing, serves every verification; len then holds its
    // length.
    ComKey_CreateSignature(&Rsa().priv, kMessage, sizeof kMessage, sig, &len);
    for (auto _ : state)
        if (ComKey_VerifySignature(&Rsa().pub, kMessage, sizeof kMessage, sig, len) != 0)
            state.SkipWithError("verification failed");
    state.counters["per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same key in libcrypto; signing the 32 message bytes as the digest is
// the same work as signing a digest of them.
void BM_openssl_rsa1024_sign(benchmark::State& state)
{
    const Libcrypto& c = Crypto();
    if (!c.ok) {
        state.SkipWithError("libcrypto.so.3 not found");
        return;
    }
    // The d2i functions advance the pointer they are given, so they get a local copy.
    const unsigned char* p = Rsa().privDer.data();
    void* rsa = c.d2iPrivate(nullptr, &p, long(Rsa().privDer.size()));
    uint8_t sig[128];
    for (auto _ : state)
        if (c.privateEncrypt(sizeof kMessage, kMessage, sig, rsa, kPkcs1Padding) != 128)
            state.SkipWithError("signing failed");
    state.counters["per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_openssl_rsa1024_verify(benchmark::State& state)
{
    const Libcrypto& c = Crypto();
    if (!c.ok) {
        state.SkipWithError("libcrypto.so.3 not found");
        return;
    }
    const unsigned char* p = Rsa().pubDer.data();
    void* rsa = c.d2iPublic(nullptr, &p, long(Rsa().pubDer.size()));
    // The pointer was moved past the public DER, so it is set again for the private one, which is
    // needed only to make the signature below.
    p = Rsa().privDer.data();
    void* priv = c.d2iPrivate(nullptr, &p, long(Rsa().privDer.size()));
    uint8_t sig[128], opened[128];
    c.privateEncrypt(sizeof kMessage, kMessage, sig, priv, kPkcs1Padding);
    for (auto _ : state)
        if (c.publicDecrypt(sizeof sig, sig, opened, rsa, kPkcs1Padding) != int(sizeof kMessage))
            state.SkipWithError("verification failed");
    state.counters["per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_KRX_AES_Encrypt);
BENCHMARK(BM_KRX_AES_Decrypt);
BENCHMARK(BM_openssl_aes_256_cbc);
BENCHMARK(BM_ComKey_Sign1024);
BENCHMARK(BM_ComKey_Verify1024);
BENCHMARK(BM_openssl_rsa1024_sign);
BENCHMARK(BM_openssl_rsa1024_verify);
VORN_RATIO("BM_KRX_AES_Encrypt", "BM_openssl_aes_256_cbc");
VORN_RATIO("BM_KRX_AES_Decrypt", "BM_openssl_aes_256_cbc");
VORN_RATIO("BM_ComKey_Sign1024", "BM_openssl_rsa1024_sign");
VORN_RATIO("BM_ComKey_Verify1024", "BM_openssl_rsa1024_verify");

}  // namespace
