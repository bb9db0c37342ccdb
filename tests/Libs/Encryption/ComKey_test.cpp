// The RSA key object against the openssl command-line tool: keys, signatures
// (PKCS#1 v1.5 over the bare SHA-256 digest) and PKCS#1 v1.5 encryption in
// both directions, the argument and size limits, and decryption failures that
// all look alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Libs/Encryption/ComKey.h"
#include "Libs/WAllocator.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The length travels with the container, so binary data with zero bytes survives the trip between
// strings and byte vectors.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

using vt::Sh;

// Takes the DER form of one half of the key. The length comes back through len, apart from the
// room, and the buffer is cut to it so that results can be compared as whole vectors.
Bytes Export(ComKey* key, int type)
{
    Bytes der(2048);
    uint32_t len = 0;
    EXPECT_EQ(ComKey_ToBytes(key, type, der.data(), uint32_t(der.size()), &len), 0);
    der.resize(len);
    return der;
}

Bytes Sign(ComKey* key, const Bytes& data)
{
    // Here len works both ways: it goes in as the room of 256 and comes back as the signature's
    // size, 128 for a 1024-bit key.
    Bytes sig(256);
    uint32_t len = uint32_t(sig.size());
    EXPECT_EQ(ComKey_CreateSignature(key, data.data(), uint32_t(data.size()), sig.data(), &len), 0);
    sig.resize(len);
    return sig;
}

// Hands back the raw code: 0 for a match, -5 when the signature does not open with this key, -6
// when it opens but belongs to other data, -1 when the key object cannot verify.
int Verify(ComKey* key, const Bytes& data, const Bytes& sig)
{
    return ComKey_VerifySignature(key, data.data(), uint32_t(data.size()), sig.data(), uint32_t(sig.size()));
}

// What a decryption gives back: code, length, the output room and the printed text.
struct Opened {
    int code;
    uint32_t length;
    // Keeps the full room, not just the plaintext, so a test can also look at the bytes behind
    // length.
    Bytes out;
    std::string printed;
};
// Runs one decryption with its printed output captured. Just the first time stamp is cut off, so a
// second printed line would show up in a comparison.
Opened Decrypt(ComKey* key, const Bytes& block, uint32_t room = 256)
{
    // The 0xEE fill tells bytes the call never wrote from bytes it cleared; length goes in as the
    // room.
    Opened r{0, room, Bytes(room, 0xEE), ""};
    {
        vt::CaptureStdout capture;
        r.code = ComKey_Decrypt(key, block.data(), uint32_t(block.size()), r.out.data(), &r.length);
        r.printed = capture.Take();
    }
    // Without the time stamp of each line.
    if (size_t at = r.printed.find(": "); at != std::string::npos)
        r.printed = r.printed.substr(at + 2);
    return r;
}

// Two private keys made here, and the public key object of the first.
class ComKeyTest : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share these keys and must leave them unchanged. The
    // public object is built by exporting and importing a_'s public half, because an object that
    // holds a private key refuses to verify.
    static void SetUpTestSuite()
    {
        for (ComKey** k : {&a_, &b_, &aPublic_})
            ASSERT_EQ(ComKey_InitializePtr(k), 0);
        // Size code 1 stands for a 1024-bit modulus, which is why blocks and signatures below are
        // 128 bytes long.
        ASSERT_EQ(ComKey_Generate(a_, 1), 0);
        ASSERT_EQ(ComKey_Generate(b_, 1), 0);
        Bytes pub = Export(a_, COMKEY_PUBLIC);
        ASSERT_EQ(ComKey_FromBytes(aPublic_, pub.data(), uint32_t(pub.size())), 0);
    }
    static void TearDownTestSuite()
    {
        for (ComKey** k : {&a_, &b_, &aPublic_})
            ComKey_DisposePtr(k);
    }
    static inline ComKey* a_ = nullptr;
    static inline ComKey* b_ = nullptr;
    static inline ComKey* aPublic_ = nullptr;
};

TEST_F(ComKeyTest, KeyMadeHereWorksWithOpenssl)
{
    vt::TempDir dir;
    Bytes pub = Export(a_, COMKEY_PUBLIC), priv = Export(a_, COMKEY_PRIVATE);
    // 30 81 89 opens a sequence of 137 bytes and 02 81 81 an integer of 129: the modulus and a
    // leading zero, needed because its top bit is set. With the 3 header bytes that makes 140.
    EXPECT_EQ(vt::ToHex(pub.data(), 7), "30818902818100") << "PKCS#1 RSAPublicKey of a 1024-bit modulus";
    EXPECT_EQ(pub.size(), 140u);
    vt::WriteFile("pub.der", S(pub));
    vt::WriteFile("priv.der", S(priv));
    std::string modulus = Sh("openssl rsa -inform DER -in priv.der -noout -modulus");
    EXPECT_EQ(modulus.rfind("Modulus=", 0), 0u) << modulus;
    // Both halves must show the same modulus line, which ties the exported public key to the
    // exported private one.
    EXPECT_EQ(Sh("openssl rsa -pubin -inform DER -RSAPublicKey_in -in pub.der -noout -modulus"), modulus);
    EXPECT_EQ(Sh("openssl rsa -inform DER -in priv.der -check -noout"), "RSA key ok\n");

    // Our signature opens with openssl as raw PKCS#1 type 1 over the digest.
    Bytes data = B("Sign me: the device's challenge");
    Bytes sig = Sign(a_, data);
    ASSERT_EQ(sig.size(), 128u);
    vt::WriteFile("data", S(data));
    vt::WriteFile("sig", S(sig));
    // The digest is made separately and given to pkeyutl without a digest option, so the padding
    // wraps the bare 32 bytes, the form ComKey_CreateSignature produces.
    ASSERT_NE(Sh("openssl dgst -sha256 -binary -out digest data"), "<failed>");
    EXPECT_NE(Sh("openssl pkeyutl -verify -pubin -inkey pub.der -keyform DER -in digest -sigfile sig"), "<failed>");
    // openssl's signature with our private key verifies here.
    ASSERT_NE(Sh("openssl pkeyutl -sign -inkey priv.der -keyform DER -in digest -out osig"), "<failed>");
    EXPECT_EQ(Verify(aPublic_, data, B(vt::ReadFile("osig"))), 0);

    // Our encryption decrypts with openssl.
    Bytes secret = B("0123456789abcdef0123456789abcdef and 3 more");
    Bytes ct(128);
    uint32_t len = uint32_t(ct.size());
    ASSERT_EQ(ComKey_Encrypt(aPublic_, secret.data(), uint32_t(secret.size()), ct.data(), &len), 0);
    vt::WriteFile("ct", S(ct));
    EXPECT_EQ(Sh("openssl pkeyutl -decrypt -inkey priv.der -keyform DER -pkeyopt rsa_padding_mode:pkcs1 -in ct"),
              S(secret));
}

TEST_F(ComKeyTest, KeyMadeByOpensslWorksHere)
{
    vt::TempDir dir;
    // -traditional writes the PKCS#1 private key, the form ComKey exports; -pubout writes the
    // X.509 wrapping instead of the bare RSAPublicKey, so the import has to accept that form too.
    ASSERT_NE(Sh("openssl genrsa -out k.pem 1024 && openssl rsa -in k.pem -traditional -outform DER -out priv.der"
                 " && openssl rsa -in k.pem -pubout -outform DER -out spki.der"),
              "<failed>");
    ComKey priv, spki;
    ASSERT_EQ(ComKey_Initialize(&priv), 0);
    ASSERT_EQ(ComKey_Initialize(&spki), 0);
    Bytes der = B(vt::ReadFile("priv.der")), spkiDer = B(vt::ReadFile("spki.der"));
    ASSERT_EQ(ComKey_FromBytes(&priv, der.data(), uint32_t(der.size())), 0);
    ASSERT_EQ(ComKey_FromBytes(&spki, spkiDer.data(), uint32_t(spkiDer.size())), 0) << "X.509 public key";
    // Import and export must lose nothing: the private key comes back byte for byte as openssl
    // wrote it.
    EXPECT_EQ(Export(&priv, COMKEY_PRIVATE), der);

    Bytes secret = B("session key: 32 bytes of secret!");
    vt::WriteFile("secret", S(secret));
    ASSERT_NE(Sh("openssl pkeyutl -encrypt -pubin -inkey spki.der -keyform DER -pkeyopt rsa_padding_mode:pkcs1"
                 " -in secret -out ct"),
              "<failed>");
    Opened r = Decrypt(&priv, B(vt::ReadFile("ct")));
    ASSERT_EQ(r.code, 0);
    // The buffer still has its full 256 bytes, so it is cut to the plaintext before the
    // comparison.
    r.out.resize(r.length);
    EXPECT_EQ(r.out, secret);

    Bytes data = B("signed by an imported key");
    vt::WriteFile("data", S(data));
    ASSERT_NE(Sh("openssl dgst -sha256 -binary -out digest data && "
                 "openssl pkeyutl -sign -inkey k.pem -in digest -out sig"),
              "<failed>");
    EXPECT_EQ(Verify(&spki, data, B(vt::ReadFile("sig"))), 0);
    EXPECT_EQ(Verify(&spki, data, Sign(&priv, data)), 0);
    ComKey_Dispose(&priv);
    ComKey_Dispose(&spki);
}

TEST_F(ComKeyTest, RefusedArgumentsLeaveTheKeyAsItWas)
{
    Bytes before = Export(a_, COMKEY_PRIVATE);
    // Size 0 has a code of its own, while values outside the range give -1. The key already held
    // must outlive both refusals, which the export below confirms.
    EXPECT_EQ(ComKey_Generate(a_, 0), -2);
    EXPECT_EQ(ComKey_Generate(a_, 3), -1);
    EXPECT_EQ(ComKey_Generate(a_, -1), -1);
    EXPECT_EQ(Export(a_, COMKEY_PRIVATE), before);

    Bytes data = B("x"), sig(256), out(256);
    uint32_t len = 256;
    EXPECT_EQ(ComKey_CreateSignature(aPublic_, data.data(), 1, sig.data(), &len), -1) << "public key signs";
    // Roles are strict: a private key object contains the public numbers too, yet it does not
    // verify.
    EXPECT_EQ(Verify(a_, data, Sign(a_, data)), -1) << "private key object verifies";
    EXPECT_EQ(ComKey_ToBytes(a_, 0, out.data(), 256, &len), -1);
    EXPECT_EQ(ComKey_ToBytes(a_, 3, out.data(), 256, &len), -1);
    // -3 covers both a half the object does not hold and a buffer that is too small; the public
    // key needs 140 bytes, so 139 fails.
    EXPECT_EQ(ComKey_ToBytes(aPublic_, COMKEY_PRIVATE, out.data(), 256, &len), -3);
    EXPECT_EQ(ComKey_ToBytes(a_, COMKEY_PUBLIC, out.data(), 139, &len), -3) << "one byte short";
    EXPECT_EQ(Export(a_, COMKEY_PUBLIC), Export(aPublic_, COMKEY_PUBLIC));

    ComKey empty;
    ASSERT_EQ(ComKey_Initialize(&empty), 0);
    // Earlier calls may have written len, so it is set to the room again.
    len = 256;
    EXPECT_EQ(ComKey_ToBytes(&empty, COMKEY_PUBLIC, out.data(), 256, &len), -2);
    EXPECT_EQ(ComKey_Encrypt(&empty, data.data(), 1, out.data(), &len), -1);
    EXPECT_EQ(ComKey_Decrypt(&empty, out.data(), 128, out.data(), &len), -1);
    EXPECT_EQ(ComKey_CreateSignature(&empty, data.data(), 1, sig.data(), &len), -1);
    EXPECT_EQ(Verify(&empty, data, Bytes(128)), -1);

    // A failed import empties a key that held one.
    Bytes pub = Export(aPublic_, COMKEY_PUBLIC);
    // The object has to hold a real key first; otherwise the failed import below would not show
    // that it is emptied.
    ASSERT_EQ(ComKey_FromBytes(&empty, pub.data(), uint32_t(pub.size())), 0);
    // The flip turns the length byte 0x81 into 0x80, the indefinite form that DER forbids.
    pub[1] ^= 0x01;  // wrong outer length
    EXPECT_EQ(ComKey_FromBytes(&empty, pub.data(), uint32_t(pub.size())), -1);
    EXPECT_EQ(ComKey_FromBytes(&empty, nullptr, 0), -1);
    EXPECT_EQ(empty.rsa.type, COMKEY_EMPTY);
    EXPECT_EQ(ComKey_ToBytes(&empty, COMKEY_PUBLIC, out.data(), 256, &len), -2);
    ComKey_Dispose(&empty);
}

TEST_F(ComKeyTest, SizeLimitsOfEncryptionAndSignatures)
{
    // PKCS#1 v1.5 spends 3 fixed bytes and at least 8 of padding, so a 128-byte modulus carries up
    // to 117 bytes. Even one byte of data needs the full 128 of output room.
    struct Case {
        uint32_t length, room;
        int code;
    } cases[] = {
        {117, 128, 0},  // modulus less 11
        {118, 128, -2},
        {1, 127, -2},  // the output is always a whole block
        {1, 128, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes into " << c.room);
        Bytes data(c.length, 0x5A), ct(c.room);
        uint32_t len = c.room;
        EXPECT_EQ(ComKey_Encrypt(aPublic_, data.data(), c.length, ct.data(), &len), c.code);
        if (c.code == 0) {
            EXPECT_EQ(len, 128u);
            Opened r = Decrypt(a_, ct);
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + r.length), data);
        }
    }

    Bytes data = B("the data"), sig = Sign(a_, data);
    EXPECT_EQ(sig.size(), 128u);
    Bytes padded = sig;
    // The first 128 bytes are still the good signature, so it is the length that gets this one
    // refused.
    padded.resize(256);
    Bytes flipped = sig;
    // A single changed bit scrambles the whole opened block, so this fails as an unreadable
    // signature (-5) and not as a digest mismatch (-6).
    flipped[64] ^= 0x10;
    ComKey bPublic;
    ASSERT_EQ(ComKey_Initialize(&bPublic), 0);
    Bytes bPub = Export(b_, COMKEY_PUBLIC);
    ASSERT_EQ(ComKey_FromBytes(&bPublic, bPub.data(), uint32_t(bPub.size())), 0);
    EXPECT_EQ(Verify(aPublic_, data, sig), 0);
    EXPECT_EQ(Verify(aPublic_, data, padded), -5) << "signature length 256";
    EXPECT_EQ(Verify(aPublic_, B("other data"), sig), -6);
    EXPECT_EQ(Verify(aPublic_, data, flipped), -5);
    EXPECT_EQ(Verify(&bPublic, data, sig), -5) << "another key";
    // An empty vector may hand over a null pointer with length 0; both sides must take it as the
    // digest of no bytes.
    EXPECT_EQ(Verify(aPublic_, Bytes(), Sign(a_, Bytes())), 0) << "empty data";
    ComKey_Dispose(&bPublic);
}

// Whatever is wrong with a block, a peer sees the same code and message and
// gets no bytes: no padding oracle.
TEST_F(ComKeyTest, EveryDecryptionFailureLooksTheSame)
{
    vt::TempDir dir;
    vt::WriteFile("pub.der", S(Export(a_, COMKEY_PUBLIC)));
    // Raw RSA over a chosen 128-byte block, so the padding itself is wrong.
    auto raw = [](const std::string& hexBlock) {
        Bytes block = vt::Hex(hexBlock);
        // The fill byte 0x42 is not zero, so the block's zero bytes are just the ones a test
        // spells out; "0002" alone therefore has no separator.
        block.resize(128, 0x42);
        vt::WriteFile("block", S(block));
        // Without padding openssl needs a block as long as the modulus and smaller in value.
        // Leading bytes 00 and 01 meet that, as the modulus starts with its top bit set.
        EXPECT_NE(Sh("openssl pkeyutl -encrypt -pubin -inkey pub.der -keyform DER -pkeyopt rsa_padding_mode:none"
                     " -in block -out raw"),
                  "<failed>");
        return B(vt::ReadFile("raw"));
    };
    Bytes secret(20, 0x33), good(128);
    uint32_t len = 128;
    ASSERT_EQ(ComKey_Encrypt(aPublic_, secret.data(), uint32_t(secret.size()), good.data(), &len), 0);
    Bytes damaged = good;
    damaged[5] ^= 0x80;
    Bytes longer = good;
    longer.push_back(0);

    // Each row breaks one thing. The secret is 20 bytes, so a room of 19 is one short, and seven
    // padding bytes are one below the minimum of eight.
    struct Case {
        const char* what;
        ComKey* key;
        Bytes block;
        uint32_t room;
    } cases[] = {
        {"wrong key", b_, good, 256},
        {"damaged block", a_, damaged, 256},
        {"127 bytes", a_, Bytes(good.begin(), good.end() - 1), 256},
        {"129 bytes", a_, longer, 256},
        {"room below the plaintext", a_, good, 19},
        {"public key object", aPublic_, good, 256},
        {"block type 1", a_, raw("0001ffffffffffffffffffff00"), 256},
        {"no zero after the padding", a_, raw("0002"), 256},
        {"7 padding bytes", a_, raw("00020102030405060700"), 256},
        {"leading byte not zero", a_, raw("0102010203040506070800"), 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opened r = Decrypt(c.key, c.block, c.room);
        EXPECT_EQ(r.code, -2);
        EXPECT_EQ(r.length, 0u);
        // Decrypt filled the room with 0xEE, so zeros here mean the call cleared the buffer over
        // its whole length.
        EXPECT_EQ(r.out, Bytes(c.room, 0)) << "no plaintext left behind";
        EXPECT_EQ(r.printed, "ComKey_Decrypt: failed\r\n");
    }
    // The raw path itself is sound: a well-formed block opens.
    Opened ok = Decrypt(a_, raw("00020102030405060708090a00"));
    EXPECT_EQ(ok.code, 0);
    // Two leading bytes, ten of padding and the zero make 13, which leaves 115 bytes of fill as
    // the plaintext.
    EXPECT_EQ(ok.length, 128u - 13u);
}

TEST(ComKey, HeapObjectsAreReleased)
{
    // The counters are global and other code moves them too, so the test compares their growth and
    // not their values.
    uint32_t allocs = g_total_allocs, frees = g_total_frees;
    ComKey* key = nullptr;
    ASSERT_EQ(ComKey_InitializePtr(&key), 0);
    EXPECT_EQ(key->heap, 1);
    ASSERT_EQ(ComKey_Generate(key, 1), 0);
    // The counts balance at the end only if this call also releases what the first key had
    // allocated.
    ASSERT_EQ(ComKey_Generate(key, 1), 0) << "replaces the held key";
    ComKey_DisposePtr(&key);
    EXPECT_EQ(key, nullptr);
    // The pointer is null by now; disposing it again, or passing no pointer at all, must do
    // nothing.
    ComKey_DisposePtr(&key);
    ComKey_DisposePtr(nullptr);
    EXPECT_EQ(g_total_allocs - allocs, g_total_frees - frees);
}

}  // namespace
