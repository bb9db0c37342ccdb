// Signed-message verification on the session receive path (signature header,
// key record lookup, SHA-256, RSA-1024 verification) against libcrypto's
// EVP_PKEY_verify of the same 100-byte messages' signatures with the same key
// (a bare SHA-256 digest under PKCS#1 v1.5, no DigestInfo, as peers sign).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "com/Auth_Client.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "BenchSupport.h"
#include "Ratio.h"

namespace {

using vb::Quiet;

constexpr char kId[] = "0c0c0c0c-4444-4444-8444-0c0c0c0c0c0c";
constexpr char kPass[] = "bench-pass";

// A key pair in "certs" of a fresh folder, a session to receive on, and one signed message.
struct Fixture {
    vOduTransport t;
    vOduDevice* device = nullptr;
    vOduSession* session = nullptr;
    std::vector<uint8_t> body;  // [id][128][signature][payload]
    std::vector<uint8_t> payload = vb::Pattern(100);
    std::vector<uint8_t> signature;
    std::vector<uint8_t> publicDer;
    // Builds the key pair once, signs the payload with the private half, and lays out the received
    // body by hand as 16 id bytes, one length byte, 128 signature bytes and 100 payload bytes, 245
    // in all. The signature and the exported public key are kept as well, so the libcrypto
    // baseline checks the same data.
    Fixture()
    {
        Quiet quiet;
        char tmpl[] = "/tmp/vorn-bench-XXXXXX";
        // The "certs" folder below is created relative to this directory, and the change of
        // directory stays in force for the whole process.
        if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
            abort();
        std::filesystem::create_directories("certs");
        ComPrivateKey priv;
        ComPublicKey pub;
        ComPrivateKey_Initialize(&priv, kId);
        ComPublicKey_Initialize(&pub, kId);
        ComPrivateKey_Generate(&priv, 1, kId, kPass);
        ComPrivateKey_SavePassphrase(kId, kPass);
        ComPrivateKey_Save(&priv);
        ComPrivateKey_ExportPublicKey(&priv, &pub);
        ComPublicKey_Save(&pub);
        uint8_t sig[256], der[1024];
        uint32_t size = sizeof sig, derLength = 0;
        ComKey_CreateSignature(ComPrivateKey_SoftUnlock(&priv, nullptr), payload.data(), uint32_t(payload.size()), sig,
                               &size);
        signature.assign(sig, sig + size);
        ComKey_ToBytes(ComPublicKey_GetKey(&pub), COMKEY_PUBLIC, der, sizeof der, &derLength);
        publicDer.assign(der, der + derLength);
        body.assign(pub.id.bytes, pub.id.bytes + 16);
        // The signature's length travels in one byte: the 128 bytes of an RSA-1024 signature fit,
        // while the 256 of a 2048-bit key would wrap to 0.
        body.push_back(uint8_t(size));
        body.insert(body.end(), signature.begin(), signature.end());
        body.insert(body.end(), payload.begin(), payload.end());
        ComPrivateKey_Dispose(&priv);
        ComPublicKey_Dispose(&pub);

        vOduTransport_Initialize(&t);
        ComValue id{}, f{};
        id.type = ComValue_Type_UI8, id.size = 1, id.value.u8 = 1;
        vOduTransport_CreateDevice(&t, &id, nullptr, &device);
        ComValue_SetString(&f, "Svc", 0);
        vOduDevice_CreateSession(device, nullptr, &f, nullptr, nullptr, &session);
        // The handler returns the validation flag, so the result of vOduSession_MessageReceived
        // tells the benchmark whether the signature really was checked.
        ComMessage_FuncOut_Set(
            &session->funcOut, nullptr, nullptr,
            [](void*, ComMessage* m, uint64_t) { return int(m->cryptography.RSA_Validated); }, nullptr);
    }
};

// Built on first use and shared, so both benchmarks verify the same signature under the same key,
// whichever runs first.
Fixture& Get()
{
    static Fixture f;
    return f;
}

void BM_vOduSession_SignedReceive(benchmark::State& state)
{
    Fixture& f = Get();
    std::vector<uint8_t> body = f.body;
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_UnAck;
    m.function = f.session->function;
    Quiet quiet;  // the check prints its line per message
    for (auto _ : state) {
        // One message serves all passes, so its buffer and both flags are put back to the state of
        // a new arrival. Without clearing RSA_Validated, a pass that verified nothing could still
        // show the 1 left by the pass before.
        Buffer_Set(&m.buffer, body.data(), uint32_t(body.size()));
        Buffer_ForwardWrite(&m.buffer, uint32_t(body.size()));
        m.cryptography.RSA_Signed = 1;
        m.cryptography.RSA_Validated = 0;
        if (vOduSession_MessageReceived(f.session, &m, 0) != 1)
            state.SkipWithError("signature not validated");
    }
}

void BM_libcrypto_EVP_PKEY_verify(benchmark::State& state)
{
    Fixture& f = Get();
    // d2i_PublicKey moves the pointer it is given past what it has read, hence a local one.
    const unsigned char* p = f.publicDer.data();
    EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, long(f.publicDer.size()));
    EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    // No digest algorithm is set on the context, so EVP_PKEY_verify compares the bare 32 hash
    // bytes under the padding and expects no DigestInfo around them.
    if (!ctx || EVP_PKEY_verify_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1) {
        state.SkipWithError("libcrypto set-up failed");
        return;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    for (auto _ : state) {
        // Hashing belongs inside the timed loop because the receive path hashes each message too.
        SHA256(f.payload.data(), f.payload.size(), digest);
        if (EVP_PKEY_verify(ctx, f.signature.data(), f.signature.size(), digest, sizeof digest) != 1)
            state.SkipWithError("signature does not verify");
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}

}  // namespace

BENCHMARK(BM_vOduSession_SignedReceive);
BENCHMARK(BM_libcrypto_EVP_PKEY_verify);
VORN_RATIO("BM_vOduSession_SignedReceive", "BM_libcrypto_EVP_PKEY_verify");
