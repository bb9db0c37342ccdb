// The AES-256-CBC wrapper against openssl enc and the SP 800-38A vectors, the
// PBKDF2-HMAC-MD5 derivation against Python's hashlib, and the length, padding
// and room rules of the one-shot and streaming forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Libs/Encryption/KRX_AES.h"
#include "Libs/WAllocator.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using vt::Sh;

KRX_AESKey MakeKey(const std::string& keyHex, const std::string& ivHex)
{
    KRX_AESKey key;
    Bytes k = vt::Hex(keyHex), iv = vt::Hex(ivHex);
    KRX_AESKey_SetKey(&key, k.data(), k.size());
    KRX_AESKey_SetIV(&key, iv.data());
    return key;
}

const std::string kKeyHex = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string kIvHex = "000102030405060708090a0b0c0d0e0f";

// code, and the output cut to the length reported.
using Quick = int (*)(const KRX_AESKey*, const uint8_t*, uint32_t, uint8_t*, uint32_t*);
std::pair<int, Bytes> OneShot(Quick fn, const KRX_AESKey& key, const Bytes& in, uint32_t room)
{
    Bytes out(room);
    uint32_t len = room;
    int r = fn(&key, in.data(), uint32_t(in.size()), out.data(), &len);
    out.resize(r == 0 ? len : 0);
    return {r, out};
}
auto Encrypt(const KRX_AESKey& key, const Bytes& in, uint32_t room)
{
    return OneShot(KRX_AESEncryption_QuickEncrypt, key, in, room);
}
auto Decrypt(const KRX_AESKey& key, const Bytes& in, uint32_t room)
{
    return OneShot(KRX_AESEncryption_QuickDecrypt, key, in, room);
}
uint32_t Padded(size_t n) { return uint32_t(16 * (n / 16 + 1)); }

TEST(KRX_AES, Sp800_38aCbcAes256PlusOnePadBlock)
{
    KRX_AESKey key = MakeKey(kKeyHex, kIvHex);
    Bytes plain = vt::Hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                          "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
    Bytes cipher = vt::Hex("f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
                           "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b");
    auto [r, out] = Encrypt(key, plain, 80);
    ASSERT_EQ(r, 0);
    ASSERT_EQ(out.size(), 80u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), cipher);
    EXPECT_EQ(Decrypt(key, out, 80), std::make_pair(0, plain));
}

TEST(KRX_AES, CiphertextMatchesOpensslForEveryLengthUpTo48)
{
    vt::TempDir dir;
    const std::string keyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    const std::string ivHex = "f0e0d0c0b0a090807060504030201000";
    KRX_AESKey key = MakeKey(keyHex, ivHex);
    for (size_t n = 1; n <= 48; n++) {
        SCOPED_TRACE(n);
        Bytes plain(n);
        for (size_t i = 0; i < n; i++)
            plain[i] = uint8_t(i * 37 + n);
        vt::WriteFile("p", std::string(plain.begin(), plain.end()));
        std::string expected = Sh("openssl enc -aes-256-cbc -K " + keyHex + " -iv " + ivHex + " -in p");
        auto [r, out] = Encrypt(key, plain, Padded(n));
        ASSERT_EQ(r, 0);
        EXPECT_EQ(std::string(out.begin(), out.end()), expected);
        EXPECT_EQ(Decrypt(key, out, uint32_t(out.size())), std::make_pair(0, plain));
    }
}

TEST(KRX_AES, PassphraseKeyMatchesPythonPbkdf2HmacMd5)
{
    struct Case {
        std::string passphrase, saltHex;
        int iterations;
    } cases[] = {
        {"pw", "73616c74", 1024},
        {"7Gq}a!Zr#0p~Lm@4^x&2Wv*9(Kd)_+=-[]{};:,.<>?/|abcdefghijklmnopqr", "0011223344556677", 1024},
        {std::string(100, 'p'), "ffeeddccbbaa99887766554433221100", 1024},  // longer than an MD5 block
        {"once", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passphrase);
        Bytes salt = vt::Hex(c.saltHex);
        std::string pwHex = vt::ToHex(c.passphrase.data(), c.passphrase.size());
        std::string expected =
            Sh("python3 -c \"import hashlib;print(hashlib.pbkdf2_hmac('md5', bytes.fromhex('" + pwHex +
               "'), bytes.fromhex('" + c.saltHex + "'), " + std::to_string(c.iterations) + ", 32).hex())\"");
        KRX_AESKey key = MakeKey("", "aa55aa55aa55aa55aa55aa55aa55aa55");
        ASSERT_EQ(KRX_AESKeyGenerateFromPassphrase(reinterpret_cast<const uint8_t*>(c.passphrase.data()),
                                                   uint32_t(c.passphrase.size()), salt.data(), uint32_t(salt.size()),
                                                   c.iterations, &key),
                  0);
        EXPECT_EQ(vt::ToHex(key.key, 32) + "\n", expected);
        EXPECT_EQ(key.keyLength, 32u);
        EXPECT_EQ(vt::ToHex(key.iv, 16), "aa55aa55aa55aa55aa55aa55aa55aa55") << "the IV is the caller's";
    }
    KRX_AESKey key;
    EXPECT_EQ(KRX_AESKeyGenerateFromPassphrase(nullptr, 0, nullptr, 0, 1024, nullptr), 1);
    EXPECT_EQ(KRX_AESKeyGenerateFromPassphrase(reinterpret_cast<const uint8_t*>("pw"), 2, nullptr, 0, 0, &key), 1);
}

TEST(KRX_AES, LengthsOfOneShotRuns)
{
    KRX_AESKey key = MakeKey(kKeyHex, kIvHex);
    EXPECT_EQ(Encrypt(key, Bytes(15, 1), 64).second.size(), 16u);
    EXPECT_EQ(Encrypt(key, Bytes(16, 1), 64).second.size(), 32u);
    EXPECT_EQ(Encrypt(key, Bytes(), 64).first, -3) << "an empty plaintext is refused";
    EXPECT_EQ(Decrypt(key, Bytes(), 64).first, -2);
    EXPECT_EQ(Decrypt(key, Bytes(20, 1), 64).first, -3) << "not whole blocks";
    EXPECT_EQ(Decrypt(key, Bytes(15, 1), 64).first, -3);
}

// Last blocks that decrypt to the given bytes (a one-block ciphertext made by
// encrypting exactly those 16 bytes and keeping the first block).
TEST(KRX_AES, PaddingOfTheLastBlockIsChecked)
{
    KRX_AESKey key = MakeKey(kKeyHex, kIvHex);
    struct Case {
        const char* lastBlock;
        int code;
        size_t kept;
    } cases[] = {
        {"00112233445566778899aabbccddee00", -3, 0},                                               // pad 0
        {"00112233445566778899aabbccddee11", -3, 0},                                               // pad 17
        {"00112233445566778899aabbccddeeff", -3, 0}, {"00112233445566778899aabb03040404", -3, 0},  // pad bytes differ
        {"00112233445566778899aa0404040404", 0, 12}, {"00112233445566778899aabbccddee01", 0, 15},
        {"10101010101010101010101010101010", 0, 0},  // a whole pad block
        {"01101010101010101010101010101010", -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastBlock);
        Bytes block = vt::Hex(c.lastBlock);
        Bytes ct = Encrypt(key, block, 32).second;
        ct.resize(16);
        auto [r, out] = Decrypt(key, ct, 16);
        EXPECT_EQ(r, c.code);
        if (r == 0) {
            EXPECT_EQ(out, Bytes(block.begin(), block.begin() + c.kept));
        }
        // The same block after a good one: the check is on the last block only.
        Bytes two = Encrypt(key, Bytes(16, 0x77), 48).second;
        KRX_AESKey next = key;
        KRX_AESKey_SetIV(&next, two.data());  // chaining continues from block 1
        Bytes tail = Encrypt(next, block, 32).second;
        Bytes ct2(two.begin(), two.begin() + 16);
        ct2.insert(ct2.end(), tail.begin(), tail.begin() + 16);
        EXPECT_EQ(Decrypt(key, ct2, 32).first, c.code);
    }
}

TEST(KRX_AES, RoomOneByteShortFailsAndLeavesNothingAllocated)
{
    KRX_AESKey key = MakeKey(kKeyHex, kIvHex);
    for (size_t n : {1, 15, 16, 40, 64}) {
        SCOPED_TRACE(n);
        uint32_t allocs = g_total_allocs, frees = g_total_frees;
        EXPECT_EQ(Encrypt(key, Bytes(n, 9), Padded(n) - 1).first, -3);
        Bytes ct = Encrypt(key, Bytes(n, 9), Padded(n)).second;
        EXPECT_NE(Decrypt(key, ct, uint32_t(n) - 1).first, 0);
        EXPECT_EQ(Decrypt(key, ct, uint32_t(n)).first, 0);
        EXPECT_EQ(g_total_allocs - allocs, g_total_frees - frees);
    }
}

TEST(KRX_AES, KeyLengthIsTakenFromTheKeyObject)
{
    KRX_AESKey key = MakeKey(kKeyHex, kIvHex);
    Bytes big(33, 1);
    KRX_AESKey_SetKey(&key, big.data(), big.size());
    EXPECT_EQ(key.keyLength, 33u);
    EXPECT_EQ(vt::ToHex(key.key, 32), kKeyHex) << "a key too long is not copied";
    EXPECT_EQ(Encrypt(key, Bytes(4, 1), 16).first, -1);
    EXPECT_EQ(Decrypt(key, Bytes(16, 1), 16).first, -1);
    KRX_AESEncrypt run;
    EXPECT_EQ(KRX_AESEncrypt_Initialize(&run, &key), 1);
    EXPECT_EQ(run.m_I, nullptr);
    EXPECT_EQ(KRX_AESEncrypt_Dispose(&run), 1);
    key.keyLength = 20;
    EXPECT_EQ(Encrypt(key, Bytes(4, 1), 16).first, -1);

    // AES-128 (FIPS-197 C.1 key) through the same object.
    vt::TempDir dir;
    KRX_AESKey small = MakeKey("000102030405060708090a0b0c0d0e0f", kIvHex);
    vt::WriteFile("p", "abc");
    Bytes ct = Encrypt(small, {'a', 'b', 'c'}, 16).second;
    EXPECT_EQ(std::string(ct.begin(), ct.end()),
              Sh("openssl enc -aes-128-cbc -K 000102030405060708090a0b0c0d0e0f -iv " + kIvHex + " -in p"));

    KRX_AESKey_Clear(&key);
    EXPECT_EQ(vt::ToHex(&key, sizeof key), std::string(2 * sizeof key, '0'));
}

TEST(KRX_AES, StreamingInPiecesEqualsOneShot)
{
    KRX_AESKey key = MakeKey(kKeyHex, kIvHex);
    Bytes plain(100);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = uint8_t(i * 11);
    Bytes whole = Encrypt(key, plain, 112).second;
    for (size_t piece : {1, 7, 16, 17, 33}) {
        SCOPED_TRACE(piece);
        KRX_AESEncrypt run;
        ASSERT_EQ(KRX_AESEncrypt_Initialize(&run, &key), 0);
        Bytes out(112);
        uint32_t at = 0;
        for (size_t i = 0; i < plain.size(); i += piece) {
            uint32_t n = uint32_t(std::min(piece, plain.size() - i)), room = uint32_t(out.size()) - at;
            ASSERT_EQ(KRX_AESEncrypt_EncryptBytes(&run, plain.data() + i, n, out.data() + at, &room), 0);
            at += room;
        }
        uint32_t room = uint32_t(out.size()) - at;
        ASSERT_EQ(KRX_AESEncrypt_FinishEncryption(&run, out.data() + at, &room), 0);
        EXPECT_EQ(at + room, 112u);
        EXPECT_EQ(out, whole);
        EXPECT_EQ(KRX_AESEncrypt_Dispose(&run), 0);
        EXPECT_EQ(KRX_AESEncrypt_Dispose(&run), 1);

        ASSERT_EQ(KRX_AESEncrypt_Initialize(&run, &key), 0);
        Bytes back(112);
        at = 0;
        for (size_t i = 0; i < whole.size(); i += piece) {
            uint32_t n = uint32_t(std::min(piece, whole.size() - i)), room2 = uint32_t(back.size()) - at;
            ASSERT_EQ(KRX_AESEncrypt_DecryptBytes(&run, whole.data() + i, n, back.data() + at, &room2), 0);
            at += room2;
        }
        EXPECT_EQ(at, 96u) << "the last block waits for the finish";
        room = uint32_t(back.size()) - at;
        ASSERT_EQ(KRX_AESEncrypt_FinishDecryption(&run, back.data() + at, &room), 0);
        back.resize(at + room);
        EXPECT_EQ(back, plain);
        KRX_AESEncrypt_Dispose(&run);
    }
}

}  // namespace

// A kept schedule gives the one-shot results byte for byte and code for code,
// follows a change of key bytes, and holds nothing once cleared.
TEST(KRX_AES, ScheduleRunsEqualOneShotRunsAcrossKeyChanges)
{
    KRX_AESSchedule schedule{};
    uint32_t allocs = g_total_allocs, frees = g_total_frees;
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
    KRX_AESKey key = MakeKey(kKeyHex, kIvHex);
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        if (round % 20 == 10)
            key.key[round % 32] ^= 0x80;  // a new session key: the schedule must not keep the old one
        Bytes iv(16), in(next() % 80);
        for (auto& b : iv)
            b = next();
        for (auto& b : in)
            b = next();
        KRX_AESKey_SetIV(&key, iv.data());
        const uint32_t room = round % 7 == 3 ? Padded(in.size()) - 1 : Padded(in.size());
        Bytes want(room + 1), got(room + 1);
        uint32_t wantLen = room, gotLen = room;
        int r1 = KRX_AESEncryption_QuickEncrypt(&key, in.data(), uint32_t(in.size()), want.data(), &wantLen);
        int r2 = KRX_AESSchedule_QuickEncrypt(&schedule, &key, in.data(), uint32_t(in.size()), got.data(), &gotLen);
        ASSERT_EQ(r1, r2);
        if (r1 != 0)
            continue;
        ASSERT_EQ(Bytes(want.begin(), want.begin() + wantLen), Bytes(got.begin(), got.begin() + gotLen));
        if (round % 5 == 4)
            want[wantLen - 1] ^= 1;  // a broken last block: both refuse it alike
        Bytes plainA(wantLen), plainB(wantLen);
        uint32_t a = wantLen, b = wantLen;
        r1 = KRX_AESEncryption_QuickDecrypt(&key, want.data(), wantLen, plainA.data(), &a);
        r2 = KRX_AESSchedule_QuickDecrypt(&schedule, &key, want.data(), wantLen, plainB.data(), &b);
        ASSERT_EQ(r1, r2);
        if (r1 == 0) {
            ASSERT_EQ(a, b);
            ASSERT_EQ(Bytes(plainB.begin(), plainB.begin() + b), in);
        }
    }
    EXPECT_NE(schedule.run.m_I, nullptr);
    KRX_AESSchedule_Clear(&schedule);
    EXPECT_EQ(schedule.run.m_I, nullptr);
    EXPECT_EQ(g_total_allocs - allocs, g_total_frees - frees) << "one schedule at a time, released by Clear";
    KRX_AESSchedule_Clear(&schedule);  // twice is harmless
}
