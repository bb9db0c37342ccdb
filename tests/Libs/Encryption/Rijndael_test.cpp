#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Libs/Encryption/Rijndael.h"
#include "Tools.h"
#include "support/Support.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kIv[] = "000102030405060708090a0b0c0d0e0f";
const char kPlain[] = "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";

rijndael_keyInstance Key(int direction, const Bytes& key)
{
    rijndael_keyInstance k{};
    EXPECT_EQ(rijndael_makeKey(&k, direction, int(key.size() * 8), key.data()), RIJNDAEL_OK);
    return k;
}

rijndael_cipherInstance Cipher(int mode, const Bytes& iv = vt::Hex(kIv))
{
    rijndael_cipherInstance c{};
    EXPECT_EQ(rijndael_cipherInit(&c, mode, iv.data()), RIJNDAEL_OK);
    return c;
}

// What the openssl tool makes of the same bytes with the same key and IV.
std::string OpenSsl(const std::string& cipher, const Bytes& data, const std::string& extra = "")
{
    vt::TempDir dir(false);
    vt::WriteFile(dir / "in", std::string(data.begin(), data.end()));
    std::string iv = cipher.find("ecb") == std::string::npos ? std::string(" -iv ") + kIv : "";
    vt::Shell("openssl enc -" + cipher + " -K " + kKey128 + iv + extra + " -in " + (dir / "in") + " -out " +
              (dir / "out"));
    std::string out = vt::ReadFile(dir / "out");
    return vt::ToHex(out.data(), out.size());
}

}  // namespace

TEST(Rijndael, Fips197ExampleVectorsBothWays)
{
    struct Case {
        const char* key;
        const char* cipher;
        int rounds;
    };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089", 14},
    };
    const Bytes plain = vt::Hex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Bytes key = vt::Hex(c.key);
        uint32_t enc[RIJNDAEL_SCHEDULE_WORDS], dec[RIJNDAEL_SCHEDULE_WORDS];
        ASSERT_EQ(rijndaelKeySetupEnc(enc, key.data(), int(key.size() * 8)), c.rounds);
        ASSERT_EQ(rijndaelKeySetupDec(dec, key.data(), int(key.size() * 8)), c.rounds);
        uint8_t out[16], back[16];
        rijndaelEncrypt(enc, c.rounds, plain.data(), out);
        EXPECT_EQ(vt::ToHex(out, 16), c.cipher);
        rijndaelDecrypt(dec, c.rounds, out, back);
        EXPECT_EQ(vt::ToHex(back, 16), vt::ToHex(plain.data(), 16));
    }
    uint32_t rk[RIJNDAEL_SCHEDULE_WORDS];
    EXPECT_EQ(rijndaelKeySetupEnc(rk, plain.data(), 100), 0);
    EXPECT_EQ(rijndaelKeySetupDec(rk, plain.data(), 64), 0);
}

TEST(Rijndael, Sp800_38aCbcAndChainedDecryption)
{
    struct Case {
        const char* key;
        const char* cipher;
    };
    const Case cases[] = {
        {kKey128, "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
                  "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    const Bytes plain = vt::Hex(kPlain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes key = vt::Hex(c.key), expected = vt::Hex(c.cipher);
        auto enc = Key(RIJNDAEL_DIR_ENCRYPT, key), dec = Key(RIJNDAEL_DIR_DECRYPT, key);
        auto cipher = Cipher(RIJNDAEL_MODE_CBC);
        Bytes out(64);
        ASSERT_EQ(rijndael_blockEncrypt(&cipher, &enc, plain.data(), 512, out.data()), 512);
        EXPECT_EQ(out, expected);
        // Encryption starts from the instance's IV every time.
        ASSERT_EQ(rijndael_blockEncrypt(&cipher, &enc, plain.data(), 512, out.data()), 512);
        EXPECT_EQ(out, expected);

        // Decryption carries the chain: two halves in a row equal the whole, in place.
        Bytes back = expected;
        ASSERT_EQ(rijndael_blockDecrypt(&cipher, &dec, back.data(), 256, back.data()), 256);
        EXPECT_EQ(vt::ToHex(cipher.IV, 16), vt::ToHex(expected.data() + 16, 16));
        ASSERT_EQ(rijndael_blockDecrypt(&cipher, &dec, back.data() + 32, 256, back.data() + 32), 256);
        EXPECT_EQ(back, plain);
    }
}

TEST(Rijndael, PaddedEncryptionMatchesOpensslAndRoundTrips)
{
    const Bytes key = vt::Hex(kKey128);
    auto enc = Key(RIJNDAEL_DIR_ENCRYPT, key), dec = Key(RIJNDAEL_DIR_DECRYPT, key);
    std::mt19937 gen(7);
    for (int mode : {RIJNDAEL_MODE_ECB, RIJNDAEL_MODE_CBC}) {
        for (int n = 1; n <= 48; n++) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " length " << n);
            Bytes plain(static_cast<size_t>(n));
            for (auto& b : plain)
                b = uint8_t(gen());
            auto c = Cipher(mode);
            Bytes out(size_t(n + 16));
            int len = rijndael_padEncrypt(&c, &enc, plain.data(), n, out.data());
            ASSERT_EQ(len, 16 * (n / 16 + 1));
            out.resize(size_t(len));
            EXPECT_EQ(vt::ToHex(out.data(), out.size()),
                      OpenSsl(mode == RIJNDAEL_MODE_ECB ? "aes-128-ecb" : "aes-128-cbc", plain));

            // Only the plaintext is written: the byte after it stays as it was.
            Bytes back(size_t(len), 0xEE);
            auto d = Cipher(mode);
            ASSERT_EQ(rijndael_padDecrypt(&d, &dec, out.data(), len, back.data()), n);
            EXPECT_EQ(Bytes(back.begin(), back.begin() + n), plain);
            EXPECT_EQ(back[size_t(n)], 0xEE);
        }
    }
}

TEST(Rijndael, PaddingIsCheckedOnDecryption)
{
    const Bytes key = vt::Hex(kKey128);
    auto enc = Key(RIJNDAEL_DIR_ENCRYPT, key), dec = Key(RIJNDAEL_DIR_DECRYPT, key);
    struct Case {
        const char* last_block;
        int expected;
    };
    const Case cases[] = {
        {"00112233445566778899aabbccddee01", 31},
        {"10101010101010101010101010101010", 16},
        {"00112233445566778899aabbcc030303", 29},
        {"00112233445566778899aabbccddee00", RIJNDAEL_BAD_DATA},  // pad 0
        {"11111111111111111111111111111111", RIJNDAEL_BAD_DATA},  // pad 17
        {"ffffffffffffffffffffffffffffffff", RIJNDAEL_BAD_DATA},
        {"00112233445566778899aabbcc020303", RIJNDAEL_BAD_DATA},  // pad bytes unequal
        {"00101010101010101010101010101010", RIJNDAEL_BAD_DATA},  // pad 16, first byte off
    };
    for (int mode : {RIJNDAEL_MODE_ECB, RIJNDAEL_MODE_CBC}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " " << c.last_block);
            Bytes plain = vt::Hex(std::string("000102030405060708090a0b0c0d0e0f") + c.last_block);
            Bytes cipher(32), out(32, 0xEE);
            auto e = Cipher(mode), d = Cipher(mode);
            ASSERT_EQ(rijndael_blockEncrypt(&e, &enc, plain.data(), 256, cipher.data()), 256);
            EXPECT_EQ(rijndael_padDecrypt(&d, &dec, cipher.data(), 32, out.data()), c.expected);
            if (c.expected < 0) {  // nothing of the rejected last block is handed out
                EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(16, 0xEE));
            }
        }
    }
    auto d = Cipher(RIJNDAEL_MODE_CBC);
    Bytes data(32), out(32);
    EXPECT_EQ(rijndael_padDecrypt(&d, &dec, data.data(), 20, out.data()), RIJNDAEL_BAD_DATA);
    EXPECT_EQ(rijndael_padDecrypt(&d, &dec, data.data(), 0, out.data()), 0);
    EXPECT_EQ(rijndael_padEncrypt(&d, &enc, data.data(), 0, out.data()), 0);
}

TEST(Rijndael, Cfb1MatchesOpensslAndCarriesTheRegister)
{
    const Bytes key = vt::Hex(kKey128), plain = vt::Hex(kPlain);
    auto enc = Key(RIJNDAEL_DIR_ENCRYPT, key);
    auto c = Cipher(RIJNDAEL_MODE_CFB1);
    Bytes out(64);
    ASSERT_EQ(rijndael_blockEncrypt(&c, &enc, plain.data(), 256, out.data()), 256);
    ASSERT_EQ(rijndael_blockEncrypt(&c, &enc, plain.data() + 32, 256, out.data() + 32), 256);
    EXPECT_EQ(vt::ToHex(out.data(), 2), "68b3");  // the published first 16 bits
    EXPECT_EQ(vt::ToHex(out.data(), out.size()), OpenSsl("aes-128-cfb1", plain));

    // Either key direction decrypts, since CFB only runs the cipher forwards.
    for (int direction : {RIJNDAEL_DIR_ENCRYPT, RIJNDAEL_DIR_DECRYPT}) {
        SCOPED_TRACE(direction);
        auto k = Key(direction, key);
        auto d = Cipher(RIJNDAEL_MODE_CFB1);
        Bytes back = out;
        ASSERT_EQ(rijndael_blockDecrypt(&d, &k, back.data(), 512, back.data()), 512);
        EXPECT_EQ(back, plain);
    }
}

TEST(Rijndael, ArgumentErrors)
{
    const Bytes key = vt::Hex(kKey128);
    rijndael_keyInstance k{};
    EXPECT_EQ(rijndael_makeKey(nullptr, 0, 128, key.data()), RIJNDAEL_BAD_KEY_INSTANCE);
    EXPECT_EQ(rijndael_makeKey(&k, 2, 128, key.data()), RIJNDAEL_BAD_KEY_DIR);
    EXPECT_EQ(rijndael_makeKey(&k, 0, 100, key.data()), RIJNDAEL_BAD_KEY_MAT);
    rijndael_cipherInstance c{};
    EXPECT_EQ(rijndael_cipherInit(&c, 0, nullptr), RIJNDAEL_BAD_CIPHER_MODE);
    EXPECT_EQ(rijndael_cipherInit(&c, 4, nullptr), RIJNDAEL_BAD_CIPHER_MODE);

    auto enc = Key(RIJNDAEL_DIR_ENCRYPT, key), dec = Key(RIJNDAEL_DIR_DECRYPT, key);
    auto ecb = Cipher(RIJNDAEL_MODE_ECB), cfb = Cipher(RIJNDAEL_MODE_CFB1);
    uint8_t in[32] = {}, out[48];
    EXPECT_EQ(rijndael_blockEncrypt(&ecb, &enc, in, 200, out), 128);
    EXPECT_EQ(rijndael_blockEncrypt(&ecb, &enc, in, 0, out), 0);
    EXPECT_EQ(rijndael_blockEncrypt(&ecb, &enc, nullptr, 128, out), 0);
    EXPECT_EQ(rijndael_blockEncrypt(nullptr, &enc, in, 128, out), RIJNDAEL_BAD_CIPHER_STATE);
    EXPECT_EQ(rijndael_blockEncrypt(&ecb, nullptr, in, 128, out), RIJNDAEL_BAD_CIPHER_STATE);
    EXPECT_EQ(rijndael_blockEncrypt(&ecb, &dec, in, 128, out), RIJNDAEL_BAD_CIPHER_STATE);
    EXPECT_EQ(rijndael_blockDecrypt(&ecb, &enc, in, 128, out), RIJNDAEL_BAD_CIPHER_STATE);
    EXPECT_EQ(rijndael_padEncrypt(&ecb, &dec, in, 16, out), RIJNDAEL_BAD_CIPHER_STATE);
    EXPECT_EQ(rijndael_padEncrypt(&cfb, &enc, in, 16, out), RIJNDAEL_BAD_CIPHER_STATE);
    EXPECT_EQ(rijndael_padDecrypt(&ecb, &enc, in, 16, out), RIJNDAEL_BAD_CIPHER_STATE);
    EXPECT_EQ(rijndael_padDecrypt(&cfb, &dec, in, 16, out), RIJNDAEL_BAD_CIPHER_STATE);
    rijndael_cipherInstance broken = ecb;
    broken.mode = 9;
    EXPECT_EQ(rijndael_blockEncrypt(&broken, &enc, in, 128, out), RIJNDAEL_BAD_CIPHER_STATE);

    // Remaking a key without material reuses the stored bytes for the new direction.
    rijndael_keyInstance again = enc;
    ASSERT_EQ(rijndael_makeKey(&again, RIJNDAEL_DIR_DECRYPT, 128, nullptr), RIJNDAEL_OK);
    EXPECT_EQ(0, std::memcmp(again.rk, dec.rk, sizeof dec.rk));
}
