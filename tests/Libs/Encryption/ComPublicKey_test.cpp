// The public key record: its image byte for byte (with the signature checked
// against openssl's over the same bytes), the refusal of malformed images, the
// signature flags and the signer check, the key files with their deletion
// rules, the buffer forms and the search by mail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/MD5.h"
#include "KeyImages.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Three distinct ids in the 36-character text form. IdBytes turns them into the 16 raw bytes an
// image holds, and certs file names use the text as it stands.
constexpr char kIdA[] = "11111111-2222-3333-4444-555555555555";
constexpr char kIdB[] = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
constexpr char kIdC[] = "0c0c0c0c-0000-0000-0000-000000000000";
// The low six bytes all differ, so a swapped or shifted expiry shows up in the byte comparisons.
// In an image it reads 00 00 01 9b 7a 3c 2d 10.
constexpr uint64_t kExpires = 0x0000019B7A3C2D10ull;

// Big-endian bytes of v in exactly n places, filled from the last byte back while v shifts right.
// Be(0x8c, 2) gives 00 8c; bits that don't fit in n bytes are dropped.
Bytes Be(uint64_t v, int n)
{
    Bytes b(n);
    for (int i = n - 1; i >= 0; i--, v >>= 8)
        b[i] = uint8_t(v);
    return b;
}

Bytes IdBytes(const char* text)
{
    uuid id;
    EXPECT_EQ(uuid_Parse(&id, text), 0);
    return Bytes(id.bytes, id.bytes + 16);
}

Bytes PublicDer(ComKey* key) { return vt::KeyDer(key, COMKEY_PUBLIC); }

// Reseals an edited image so that its length field and CRC fit the new bytes. Without this an edit
// would stop at those checks and never reach the field under test. Another seed gives a sound
// frame with a CRC the public parser must reject.
Bytes Reframe(const Bytes& img, uint16_t seed = COMPUBLICKEY_CRC_SEED) { return vt::Reframe(img, seed); }

// Three private keys made once: A, B (a signer) and C (a stranger).
class ComPublicKeyTest : public ::testing::Test {
protected:
    // Key generation is slow, so the suite shares one set. The loop runs over the addresses of the
    // static pointers, so that InitializePtr can fill in the pointers themselves.
    static void SetUpTestSuite()
    {
        for (ComKey** k : {&a_, &b_, &c_}) {
            ASSERT_EQ(ComKey_InitializePtr(k), 0);
            ASSERT_EQ(ComKey_Generate(*k, 1), 0);
        }
    }
    static void TearDownTestSuite()
    {
        for (ComKey** k : {&a_, &b_, &c_})
            ComKey_DisposePtr(k);
    }

    // A public record of key with id and mail, unsigned.
    static void Make(ComPublicKey* r, ComKey* key, const char* id, const char* mail = "")
    {
        // ASSERT_* needs a void function and, on failure, leaves just this helper, not the test
        // that called it. The caller owns r afterwards and must dispose of it.
        ASSERT_EQ(ComPublicKey_Initialize(r, nullptr), 0);
        ASSERT_EQ(uuid_Parse(&r->id, id), 0);
        ASSERT_EQ(ComPublicKey_SetMail(r, mail), 0);
        // The key goes through its public DER into a new ComKey. The record thus holds no private
        // half, and disposing of it leaves the suite's shared key alone.
        Bytes der = PublicDer(key);
        ASSERT_EQ(ComKey_InitializePtr(&r->key), 0);
        ASSERT_EQ(ComKey_FromBytes(r->key, der.data(), uint32_t(der.size())), 0);
        // Size code 1 is the 1024-bit key: it appears in the image as 0400, while keyLength counts
        // DER bytes (140, or 008c).
        r->keySize = 1;
        r->keyLength = uint16_t(der.size());
        r->expires = kExpires;
    }
    static Bytes Image(ComPublicKey* r)
    {
        // n goes in as the room available and comes back as the bytes written, so the 4096-byte
        // scratch buffer is cut down to the real image before any comparison.
        Bytes img(4096);
        uint32_t n = uint32_t(img.size());
        EXPECT_GT(ComPublicKey_ToBytes(r, img.data(), &n), 0);
        img.resize(n);
        return img;
    }
    // On success the return value and the updated length both give the bytes consumed; on refusal
    // the return value is a negative code.
    static int Parse(ComPublicKey* r, const Bytes& img, uint32_t* consumed = nullptr)
    {
        uint32_t n = uint32_t(img.size());
        int rc = ComPublicKey_FromBytes(r, img.data(), &n);
        if (consumed)
            *consumed = n;
        return rc;
    }
    // The public record of key as a file in certs, as a signer's key is kept.
    static void StoreKey(ComKey* key, const char* id)
    {
        ComPublicKey r;
        Make(&r, key, id);
        ASSERT_EQ(ComPublicKey_Save(&r), 0);
        ComPublicKey_Dispose(&r);
    }

    static ComKey *a_, *b_, *c_;
};
ComKey *ComPublicKeyTest::a_, *ComPublicKeyTest::b_, *ComPublicKeyTest::c_;

TEST_F(ComPublicKeyTest, UnsignedImageIsByteExact)
{
    ComPublicKey r;
    Make(&r, a_, kIdA);
    Bytes der = PublicDer(a_);
    // 30 81 89 opens a sequence of 137 bytes, 3 + 137 = 140. 02 81 81 00 then opens a 129-byte
    // integer: a zero sign byte and the 128 bytes of a 1024-bit modulus.
    ASSERT_EQ(der.size(), 140u);
    EXPECT_EQ(vt::ToHex(der.data(), 7), "30818902818100");
    // Offsets used throughout these tests: version 0, L 1, id 3, mail length 19, expires 20, key
    // size 28, key length 30, DER 32, signature bits 172, CRC 174. L counts what lies between
    // itself and the CRC: 16 + 1 + 8 + 2 + 2 + 140 + 2 = 171 = 0xab. The final 0000 holds the
    // place of the CRC until Reframe fills it in.
    Bytes want = Reframe(vt::Cat({vt::Hex("02 00ab"), IdBytes(kIdA), vt::Hex("00"), Be(kExpires, 8),
                                  vt::Hex("0400 008c"), der, vt::Hex("0000"), vt::Hex("0000")}));
    Bytes img = Image(&r);
    EXPECT_EQ(img.size(), 176u);
    EXPECT_EQ(vt::ToHex(img.data(), img.size()), vt::ToHex(want.data(), want.size()));
    // This is the payload length L, not the whole image: 176 less one version byte, two length
    // bytes and two CRC bytes.
    EXPECT_EQ(ComPublicKey_GetBytesSize(&r), 171);

    // The one-shot length is the room: one byte short is refused.
    uint32_t room = 175;
    // The refused call must also leave img untouched, since the same bytes are parsed next.
    EXPECT_EQ(ComPublicKey_ToBytes(&r, img.data(), &room), -3);

    ComPublicKey back;
    ASSERT_EQ(ComPublicKey_Initialize(&back, nullptr), 0);
    uint32_t consumed = 0;
    EXPECT_EQ(Parse(&back, img, &consumed), 176);
    EXPECT_EQ(consumed, 176u);
    EXPECT_EQ(Image(&back), img);
    EXPECT_EQ(back.expires, kExpires);
    EXPECT_STREQ(back.id.string, kIdA);
    EXPECT_EQ(back.keySize, 1u);
    EXPECT_FALSE(back.isSigned);
    ComPublicKey_Dispose(&back);
    ComPublicKey_Dispose(&r);
}

// The signature covers id, expires and DER (not the mail), as PKCS#1 v1.5
// over the bare SHA-256 digest: openssl makes the same bytes.
TEST_F(ComPublicKeyTest, SignedImageCarriesOpensslsSignature)
{
    vt::TempDir dir;
    ComPublicKey r;
    Make(&r, a_, kIdA, "a@b.c");
    // The signer id differs from the record's own id, so the record counts as signed but not as
    // self-signed.
    ASSERT_EQ(ComPublicKey_Sign(&r, kExpires, IdBytes(kIdB).data(), b_), 0);
    EXPECT_TRUE(r.isSigned);
    EXPECT_FALSE(r.isSelfSigned);
    Bytes img = Image(&r);
    // On top of the plain 176 bytes come 5 of mail, 16 of signer id and 128 of signature, 325 in
    // all.
    ASSERT_EQ(img.size(), 176u + 5 + 16 + 128);
    EXPECT_EQ(vt::ToHex(img.data(), 3), "020140");  // L = 47 + 5 + 140 + 128
    EXPECT_EQ(std::string(img.begin() + 20, img.begin() + 25), "a@b.c");
    // The five mail bytes push everything after them along: signature bits at 177, signer id at
    // 179 to 194, signature from 195 up to the two CRC bytes.
    EXPECT_EQ(vt::ToHex(&img[32 + 5 + 140], 2), "0400");
    EXPECT_EQ(Bytes(img.begin() + 34 + 5 + 140, img.begin() + 50 + 5 + 140), IdBytes(kIdB));
    Bytes sig(img.begin() + 50 + 5 + 140, img.end() - 2);

    // Raw concatenation with no lengths or separators, in this order. Changing the order or adding
    // a field breaks the match with openssl.
    Bytes signedBytes = vt::Cat({IdBytes(kIdA), Be(kExpires, 8), PublicDer(a_)});
    Bytes priv = vt::KeyDer(b_, COMKEY_PRIVATE);
    vt::WriteFile(dir / "b.der", std::string(priv.begin(), priv.end()));
    vt::WriteFile(dir / "signed.bin", std::string(signedBytes.begin(), signedBytes.end()));
    // The digest is made first because pkeyutl signs its input as given, with no digest name
    // wrapped around it. The bare file names rely on dir being the working directory.
    vt::Sh("openssl dgst -sha256 -binary -out digest.bin signed.bin");
    vt::Sh("openssl pkeyutl -sign -inkey b.der -keyform DER -in digest.bin -out sig.bin");
    std::string theirs = vt::ReadFile(dir / "sig.bin");
    ASSERT_EQ(theirs.size(), 128u);
    EXPECT_EQ(std::string(sig.begin(), sig.end()), theirs);
    ComPublicKey_Dispose(&r);
}

TEST_F(ComPublicKeyTest, VersionOneImageReadsAndWritesBackAsVersionTwo)
{
    ComPublicKey r, back;
    Make(&r, a_, kIdA);
    Bytes v2 = Image(&r);
    Bytes v1 = v2;
    v1[0] = 1;
    // Version one has no mail length byte at offset 19, so expires starts there. With that byte
    // gone L is 170 and the image 175 bytes long.
    v1.erase(v1.begin() + 19);  // no mail length
    v1 = Reframe(v1);
    ASSERT_EQ(ComPublicKey_Initialize(&back, nullptr), 0);
    EXPECT_EQ(Parse(&back, v1), int(v1.size()));
    // The version is not kept from the image read: writing always yields version two, here with a
    // mail length of 0.
    EXPECT_EQ(Image(&back), v2);
    ComPublicKey_Dispose(&back);
    ComPublicKey_Dispose(&r);
}

TEST_F(ComPublicKeyTest, MalformedImagesAreRefusedWithTheirCodes)
{
    ComPublicKey r;
    Make(&r, a_, kIdA);
    const Bytes plain = Image(&r);
    ASSERT_EQ(ComPublicKey_Sign(&r, kExpires, IdBytes(kIdB).data(), b_), 0);
    const Bytes sign = Image(&r);
    // Neither image has a mail, so the DER starts at 32 and the signature bits at 172 in both.
    const size_t der = 32, sigBits = 32 + 140;

    struct Case {
        const char* name;
        Bytes image;
        int code;
    };
    // Overwrites bytes at a given offset and reseals the image, so that a case reaches the check
    // it names instead of ending in the CRC's -4.
    auto edit = [](const Bytes& b, size_t at, const Bytes& with) {
        return vt::Edit(b, at, with, COMPUBLICKEY_CRC_SEED);
    };
    Bytes crcFlipped = plain;
    crcFlipped.back() ^= 1;
    Bytes longL = plain;
    // L becomes 172 and asks for 177 bytes where 176 exist. The CRC no longer fits either, so the
    // expected -3 also pins that length is checked before CRC.
    longL[2] += 1;
    Bytes cutSignature = sign;
    // The last two bytes are the CRC, so the third from the end is the signature's last byte.
    cutSignature.erase(cutSignature.end() - 3);  // one signature byte short
    // Several causes share -3, each a length that runs past the data. A key length of 0x0100 wants
    // 256 bytes where 142 are left, and a mail length of 0xff wants 255 where 154 are left.
    // Signature bits of 0400 call for a signer id and 128 signature bytes that the unsigned image
    // lacks.
    const Case cases[] = {
        {"four bytes", Bytes(plain.begin(), plain.begin() + 4), -1},
        {"version 3", edit(plain, 0, {3}), -2},
        {"version 0", edit(plain, 0, {0}), -2},
        {"L past the end", longL, -3},
        {"CRC flipped", crcFlipped, -4},
        {"CRC of a private image", Reframe(plain, 0xFAFA), -4},
        {"key size 3072", edit(plain, 28, {0x0c, 0x00}), -5},
        {"key size 0", edit(plain, 28, {0x00, 0x00}), -5},
        {"K past the payload", edit(plain, 30, {0x01, 0x00}), -3},
        {"mail past the payload", edit(plain, 19, {0xff}), -3},
        {"signature bits 512", edit(plain, sigBits, {0x02, 0x00}), -8},
        {"signature block cut", Reframe(cutSignature), -3},
        {"signed bits on an unsigned image", edit(plain, sigBits, {0x04, 0x00}), -3},
        {"DER that is no key", edit(plain, der, Bytes(140, 0xab)), -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPublicKey t;
        // The target starts as a full record of another key and id, so a parser that writes fields
        // before it has finished checking would be caught.
        Make(&t, c_, kIdC);
        EXPECT_EQ(Parse(&t, c.image), c.code);
        // A record whose key did not import holds none; any other refusal leaves it as it was.
        EXPECT_EQ(ComPublicKey_IsValid(&t), c.code != -7);
        if (c.code != -7) {
            EXPECT_STREQ(t.id.string, kIdC);
        }
        ComPublicKey_Dispose(&t);
    }
    ComPublicKey_Dispose(&r);
}

TEST_F(ComPublicKeyTest, MailLengthAbove64IsSkipped)
{
    ComPublicKey r;
    Make(&r, a_, kIdA);
    // A mail of 65 characters is refused by the setter and the old value stays; 64 is the longest
    // accepted.
    EXPECT_EQ(ComPublicKey_SetMail(&r, std::string(65, 'm').c_str()), -1);
    EXPECT_STREQ(r.mail, "");
    ASSERT_EQ(ComPublicKey_SetMail(&r, std::string(64, 'm').c_str()), 0);
    Bytes img64 = Image(&r);
    EXPECT_EQ(img64[19], 64);

    ComPublicKey t;
    ASSERT_EQ(ComPublicKey_Initialize(&t, nullptr), 0);
    EXPECT_EQ(Parse(&t, img64), int(img64.size()));
    EXPECT_EQ(std::string(t.mail), std::string(64, 'm'));

    Bytes img65 = img64;
    img65[19] = 65;
    // The extra letter makes the mail really 65 bytes long, so the image is consistent and nothing
    // but the limit is tested.
    img65.insert(img65.begin() + 20, 'm');
    img65 = Reframe(img65);
    EXPECT_EQ(Parse(&t, img65), int(img65.size()));
    // t still held 64 letters from the parse before, so this shows the old mail is cleared. The
    // right expires below shows that the parser stepped over all 65 bytes.
    EXPECT_STREQ(t.mail, "");
    EXPECT_EQ(t.expires, kExpires);
    ComPublicKey_Dispose(&t);
    ComPublicKey_Dispose(&r);
}

TEST_F(ComPublicKeyTest, SlackInsidePayloadIsConsumedSoTheNextImageStaysAligned)
{
    ComPublicKey r, t;
    Make(&r, a_, kIdA);
    Bytes img = Image(&r);
    Bytes slack = img;
    // Three unknown bytes go between the signature bits and the CRC. L grows from 171 to 174, so
    // they belong to the payload though no field claims them.
    slack.insert(slack.end() - 2, {0xde, 0xad, 0xbe});
    slack = Reframe(slack);

    Buffer buf;
    ASSERT_EQ(Buffer_Allocate(&buf, 16, 1), 0);
    Buffer_AddBuffer(&buf, slack.data(), uint32_t(slack.size()));
    Buffer_AddBuffer(&buf, img.data(), uint32_t(img.size()));
    ASSERT_EQ(ComPublicKey_Initialize(&t, nullptr), 0);
    EXPECT_EQ(ComPublicKey_FromBuffer(&t, &buf), 0);
    // The read position must move by the whole frame of 179 bytes. Stopping after the last known
    // field would leave the next parse starting inside the slack.
    EXPECT_EQ(buf.m_UnreadSize, img.size());
    EXPECT_EQ(ComPublicKey_FromBuffer(&t, &buf), 0);
    EXPECT_EQ(buf.m_UnreadSize, 0u);
    EXPECT_EQ(ComPublicKey_FromBuffer(&t, &buf), -1);
    Buffer_Free(&buf);
    ComPublicKey_Dispose(&t);
    ComPublicKey_Dispose(&r);
}

TEST_F(ComPublicKeyTest, ToBufferGrowsOnlyOwnedExpandableBuffers)
{
    ComPublicKey r, copy;
    Make(&r, a_, kIdA, "x@y");
    Bytes img = Image(&r);

    uint8_t small[100];
    Buffer fixed;
    // This buffer wraps the caller's 100-byte array and cannot grow, while the image with its
    // three mail bytes needs 179.
    Buffer_Set(&fixed, small, sizeof small);
    uint32_t length = 0;
    EXPECT_EQ(ComPublicKey_ToBuffer(&r, &fixed, &length), -3);
    // The needed size is reported even on refusal, so a caller can allocate and try again, and
    // nothing partial is left in the buffer.
    EXPECT_EQ(length, img.size());
    EXPECT_EQ(fixed.m_DataSize, 0u);

    Buffer grow;
    ASSERT_EQ(Buffer_Allocate(&grow, 8, 1), 0);
    // A byte already in the 8-byte buffer proves that the image is appended after existing data,
    // with the buffer growing to hold 180 bytes.
    Buffer_AddUInt8(&grow, 0x55);
    EXPECT_EQ(ComPublicKey_ToBuffer(&r, &grow, nullptr), 0);
    ASSERT_EQ(grow.m_DataSize, 1 + img.size());
    EXPECT_EQ(Bytes(grow.m_Data + 1, grow.m_Data + grow.m_DataSize), img);
    Buffer_Free(&grow);

    ComPublicKey empty;
    ASSERT_EQ(ComPublicKey_Initialize(&empty, nullptr), 0);
    EXPECT_EQ(ComPublicKey_ToBuffer(&empty, &fixed, nullptr), -1);

    ASSERT_EQ(ComPublicKey_Initialize(&copy, nullptr), 0);
    ComPublicKey_Copy(&copy, &r);
    EXPECT_EQ(Image(&copy), img);
    ComPublicKey_Dispose(&copy);
    ComPublicKey_Dispose(&r);
}

TEST_F(ComPublicKeyTest, SelfSignedImagesAreCheckedWhenParsed)
{
    ComPublicKey r, t;
    Make(&r, a_, kIdA);
    // Self-signed takes both: the signer id is the record's own and the signature is made with the
    // record's own key.
    ASSERT_EQ(ComPublicKey_Sign(&r, kExpires, r.id.bytes, a_), 0);
    EXPECT_TRUE(r.isSelfSigned);
    Bytes good = Image(&r);
    Bytes bad = good;
    // The signature fills bytes 190 to 317 of this 320-byte image, so index 310 is inside it.
    // Resealing keeps the CRC from rejecting the image first.
    bad[bad.size() - 10] ^= 0x01;  // inside the signature
    bad = Reframe(bad);
    ComPublicKey u;
    Make(&u, a_, kIdA);
    Bytes plain = Image(&u);
    ComPublicKey_Dispose(&u);

    ASSERT_EQ(ComPublicKey_Initialize(&t, nullptr), 0);
    struct Case {
        const char* name;
        const Bytes& image;
        bool isSigned, isVerified, isSelfSigned;
    } const cases[] = {
        {"good self signature", good, true, true, true},
        {"bad self signature parses", bad, true, false, false},
        {"good again", good, true, true, true},
        {"unsigned over signed clears all", plain, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(Parse(&t, c.image), 0);
        EXPECT_EQ(bool(t.isSigned), c.isSigned);
        EXPECT_EQ(bool(t.isVerified), c.isVerified);
        EXPECT_EQ(bool(t.isSelfSigned), c.isSelfSigned);
    }
    ComPublicKey_Dispose(&t);
    ComPublicKey_Dispose(&r);
}

// A signature by another key verifies only with the key on file for signID.
TEST_F(ComPublicKeyTest, VerifyWantsTheNamedSignersKey)
{
    vt::TempDir dir;
    mkdir("certs", 0700);
    ComPublicKey pubB, pubC;
    Make(&pubB, b_, kIdB);
    Make(&pubC, c_, kIdC);

    ComPublicKey r, t;
    Make(&r, a_, kIdA);
    ASSERT_EQ(ComPublicKey_Sign(&r, kExpires, IdBytes(kIdB).data(), b_), 0);
    ASSERT_EQ(ComPublicKey_Initialize(&t, nullptr), 0);
    ASSERT_GT(Parse(&t, Image(&r)), 0);
    EXPECT_TRUE(t.isSigned);
    // Parsing cannot vouch for a signature by someone else; the flag stays down until Verify is
    // given the signer's key.
    EXPECT_FALSE(t.isVerified);

    EXPECT_EQ(ComPublicKey_Verify(&t, pubB.key), -7);  // B's key is not on file yet
    EXPECT_FALSE(t.isVerified);
    // Must come after the -7 check above, which needs certs to have no file for B. From here on
    // the same call can succeed.
    StoreKey(b_, kIdB);
    // Code -6 means the signature does not open with the key given; -7 means it opens, but the key
    // is not the one on file for the named signer.
    EXPECT_EQ(ComPublicKey_Verify(&t, pubC.key), -6);
    EXPECT_FALSE(t.isVerified);
    EXPECT_EQ(ComPublicKey_Verify(&t, pubB.key), 0);
    EXPECT_TRUE(t.isVerified);
    EXPECT_FALSE(t.isSelfSigned);

    // Signed by C while naming B as the signer: C's key opens the signature but is not B's.
    ComPublicKey forged;
    Make(&forged, a_, kIdA);
    ASSERT_EQ(ComPublicKey_Sign(&forged, kExpires, IdBytes(kIdB).data(), c_), 0);
    EXPECT_EQ(ComPublicKey_Verify(&forged, pubC.key), -7);
    EXPECT_FALSE(forged.isVerified);

    ComPublicKey unsignedRecord;
    Make(&unsignedRecord, a_, kIdA);
    EXPECT_EQ(ComPublicKey_Verify(&unsignedRecord, pubB.key), -5);
    ComPublicKey empty;
    ASSERT_EQ(ComPublicKey_Initialize(&empty, nullptr), 0);
    // A record without a key gives -1 even though it is also unsigned, so the key is looked at
    // before the signature flag.
    EXPECT_EQ(ComPublicKey_Verify(&empty, pubB.key), -1);
    EXPECT_EQ(ComPublicKey_Sign(&empty, 0, IdBytes(kIdB).data(), b_), -1);
    EXPECT_EQ(ComPublicKey_Sign(&unsignedRecord, 0, IdBytes(kIdB).data(), pubB.key), -3);  // not a private key

    for (ComPublicKey* p : {&pubB, &pubC, &r, &t, &forged, &unsignedRecord})
        ComPublicKey_Dispose(p);
}

TEST_F(ComPublicKeyTest, FilesLoadSaveAndDeleteWhatDoesNotParse)
{
    vt::TempDir dir;
    mkdir("certs", 0700);
    ComPublicKey r, t;
    Make(&r, a_, kIdA, "me@here");
    const std::string path = std::string("certs/") + kIdA + ".public";
    EXPECT_STREQ(ComPublicKey_GetPath(kIdA), path.c_str());
    ASSERT_EQ(ComPublicKey_Save(&r), 0);
    Bytes img = Image(&r);
    EXPECT_EQ(vt::ReadFile(path), std::string(img.begin(), img.end()));

    // Given an id, Initialize also loads the file kept for it and returns 1, as against 0 for a
    // blank record.
    EXPECT_EQ(ComPublicKey_Initialize(&t, kIdA), 1);
    EXPECT_STREQ(t.mail, "me@here");
    EXPECT_EQ(Image(&t), img);

    uint8_t digest[16], fileDigest[16];
    EXPECT_EQ(ComPublicKey_GetHash(&t, digest), 0);
    // The file holds exactly the image bytes, so hashing the record and hashing the file must
    // agree.
    EXPECT_EQ(ComPublicKey_GetHashFromFile(kIdA, fileDigest), 0);
    EXPECT_EQ(vt::ToHex(digest, 16), vt::ToHex(fileDigest, 16));
    EXPECT_EQ(ComPublicKey_ValidateHashFromFile(kIdA, digest), 0);
    digest[0] ^= 1;
    EXPECT_EQ(ComPublicKey_ValidateHashFromFile(kIdA, digest), -1);

    // A keyless record is not saved and the file stays as it was.
    ComPublicKey empty;
    ASSERT_EQ(ComPublicKey_Initialize(&empty, nullptr), 0);
    EXPECT_EQ(ComPublicKey_SaveToFile(&empty, path.c_str()), -2);
    EXPECT_EQ(vt::ReadFile(path), std::string(img.begin(), img.end()));
    EXPECT_EQ(ComPublicKey_GetHash(&empty, digest), -1);

    // Only the first 4096 bytes are read; what follows the image is ignored.
    std::string big(img.begin(), img.end());
    big.resize(5000, 'x');
    vt::WriteFile("certs/big.public", big);
    // The 176-byte image is followed by filler up to 5000 bytes, past the read limit, and loading
    // must still succeed.
    EXPECT_EQ(ComPublicKey_LoadFromFile(&t, "certs/big.public"), 0);

    struct Case {
        const char* name;
        std::string content;
        // An empty file has its own code, while content that fails to parse gives -5 whatever the
        // parser's reason was. Either way the file is removed, which is why each round writes it
        // again.
        int code;
    } const cases[] = {
        {"empty", "", -2},
        {"garbage", "not a key at all", -5},
        {"cut image", std::string(img.begin(), img.end() - 1), -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::WriteFile("certs/bad.public", c.content);
        EXPECT_EQ(ComPublicKey_LoadFromFile(&t, "certs/bad.public"), c.code);
        EXPECT_FALSE(File_Exist("certs/bad.public"));
    }
    // A file that isn't there gives -1, distinct from the -2 of an empty one.
    EXPECT_EQ(ComPublicKey_LoadFromFile(&t, "certs/missing.public"), -1);
    EXPECT_EQ(ComPublicKey_Initialize(&empty, "not-an-id"), -2);

    for (ComPublicKey* p : {&r, &t, &empty})
        ComPublicKey_Dispose(p);
}

TEST_F(ComPublicKeyTest, MailToIdFindsTheExactMail)
{
    vt::TempDir dir;
    uuid found;
    // A missing folder counts as not found, code 1, and not as an error.
    EXPECT_EQ(ComPublicKey_MailToID("a@x", &found), 1);  // no folder yet
    mkdir("certs", 0700);
    const char* ids[] = {kIdA, kIdB, kIdC};
    const char* mails[] = {"a@x", "B@x", "c@x"};
    ComKey* keys[] = {a_, b_, c_};
    for (int i = 0; i < 3; i++) {
        ComPublicKey r;
        Make(&r, keys[i], ids[i], mails[i]);
        ASSERT_EQ(ComPublicKey_Save(&r), 0);
        ComPublicKey_Dispose(&r);
    }
    // Two bystanders for the search: a .public file that does not parse, and a file with another
    // ending that must be passed over.
    vt::WriteFile("certs/corrupt.public", "junk");
    vt::WriteFile("certs/other.private", "kept");

    struct Case {
        const char* mail;
        int code;
        // B@x against b@x shows that case matters. Where nothing matches, id is null and found is
        // not looked at.
        const char* id;
    } const cases[] = {{"B@x", 0, kIdB}, {"b@x", 1, nullptr}, {"c@x", 0, kIdC}, {"", 1, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mail);
        EXPECT_EQ(ComPublicKey_MailToID(c.mail, &found), c.code);
        if (c.id) {
            EXPECT_STREQ(found.string, c.id);
        }
    }
    // The search loads the .public files it goes through, so the loader's rule of deleting what
    // does not parse applies here too.
    EXPECT_FALSE(File_Exist("certs/corrupt.public"));
    EXPECT_TRUE(File_Exist("certs/other.private"));
}

}  // namespace
