#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Libs/MD5.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

std::string Digest(const void* data, size_t n, size_t piece = 0)
{
    MD5_Context ctx;
    MD5_Init(&ctx);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (piece == 0)
        piece = n ? n : 1;
    for (size_t off = 0; off < n; off += piece)
        MD5_Update(&ctx, p + off, std::min(piece, n - off));
    uint8_t out[16];
    MD5_Final(out, &ctx);
    return vt::ToHex(out, 16);
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(gen());
    return v;
}

// Bit-at-a-time reflected CRC register, independent of the tables.
uint32_t BitwiseRegister(uint32_t reg, uint32_t poly, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        reg ^= p[i];
        for (int bit = 0; bit < 8; bit++)
            reg = (reg & 1) ? (reg >> 1) ^ poly : reg >> 1;
    }
    return reg;
}

const char kDigits[] = "123456789";

}  // namespace

TEST(MD5, Rfc1321Suite)
{
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Digest(c.text, strlen(c.text)), c.digest);
        EXPECT_STREQ(MD5_HashToString(c.text, int(strlen(c.text))), c.digest);
    }
}

TEST(MD5, PiecesAndPaddingBoundariesAgreeWithMd5sum)
{
    vt::TempDir dir;
    // Lengths around the one-or-two final blocks rule and across several blocks.
    for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 100003}) {
        SCOPED_TRACE(n);
        auto data = RandomBytes(n, unsigned(n));
        std::string whole = Digest(data.data(), n);
        for (size_t piece : {1, 63, 64, 65})
            EXPECT_EQ(Digest(data.data(), n, piece), whole) << "piece " << piece;

        vt::WriteFile(dir / "f", std::string(data.begin(), data.end()));
        EXPECT_EQ(vt::Sh("md5sum " + (dir / "f")).substr(0, 32), whole);
    }
}

TEST(MD5, FinalWipesContext)
{
    MD5_Context ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, "abc", 3);
    uint8_t out[16];
    MD5_Final(out, &ctx);
    const MD5_Context zero{};
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(MD5, StringResults)
{
    // The static text is shared: a second call overwrites the first result.
    char* first = MD5_HashToString("a", 1);
    char* second = MD5_HashToString("abc", 3);
    EXPECT_EQ(first, g_MD5_String);
    EXPECT_EQ(second, g_MD5_String);
    EXPECT_STREQ(first, "900150983cd24fb0d6963f7d28e17f72");

    char out[40];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(MD5_HashToStringBuffer("a", 1, out, sizeof out), out);
    EXPECT_STREQ(out, "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(out[39], 0);  // the whole out size is zero-filled

    memset(out, 'x', sizeof out);
    EXPECT_EQ(MD5_HashToStringBuffer("a", 1, out, 32), nullptr);  // no room for the NUL
    EXPECT_EQ(std::string(out, 32), std::string(32, '\0'));
    EXPECT_EQ(out[32], 'x');
}

TEST(CRC, CheckValues)
{
    struct Case {
        uint16_t seed;
        uint16_t table;
        uint16_t no_table;
    };
    // Fixed seeds of the stored formats too: only the seed's bits survive.
    const Case cases[] = {
        {0xFFFF, 0x906E, 0x29B1}, {0x00FF, 0x0047, 0}, {0x0000, 0x0000, 0x31C3},
        {0xAFAF, 0xA700, 0},      {0xFAFA, 0x7012, 0}, {0x0539, 0x0109, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        EXPECT_EQ(crc16(c.seed, kDigits, 9), c.table);
        EXPECT_EQ(crc16(c.seed, kDigits, 0), 0);
        if (c.no_table) {
            EXPECT_EQ(crc16_no_table(c.seed, kDigits, 9), c.no_table);
        }
    }
    EXPECT_EQ(crc32(0, kDigits, 9), 0xCBF43926u);
    EXPECT_EQ(crc32(0, kDigits, 0), 0u);

    // A key-file-like record under each format seed.
    auto rec = vt::Hex("02 00 10 f8 1d 4f ae 7d ec 11 d0 a7 65 00 a0 c9 1e 6b f6");
    EXPECT_EQ(crc16(0xAFAF, rec.data(), int(rec.size())), 0x2F8B);
    EXPECT_EQ(crc16(0xFAFA, rec.data(), int(rec.size())), 0x1270);
    EXPECT_EQ(crc16(0x0539, rec.data(), int(rec.size())), 0x0528);
    EXPECT_EQ(crc16(0xFFFF, rec.data(), int(rec.size())), 0xDF77);
}

TEST(CRC, AgreesWithBitwiseAtEveryLengthAndChains)
{
    auto data = RandomBytes(300, 7);
    for (size_t n = 0; n <= data.size(); n++) {
        SCOPED_TRACE(n);
        for (uint16_t seed : {0xFFFF, 0xAFAF, 0x1234}) {
            uint16_t reg = uint16_t(BitwiseRegister(seed, 0x8408, data.data(), n));
            ASSERT_EQ(crc16(seed, data.data(), int(n)), uint16_t(seed & ~reg));
        }
        ASSERT_EQ(crc32(0, data.data(), uint32_t(n)), ~BitwiseRegister(~0u, 0xEDB88320, data.data(), n));
        // The result of one piece seeds the next.
        size_t cut = n / 3;
        ASSERT_EQ(crc32(crc32(0, data.data(), uint32_t(cut)), data.data() + cut, uint32_t(n - cut)),
                  crc32(0, data.data(), uint32_t(n)));
    }
}
