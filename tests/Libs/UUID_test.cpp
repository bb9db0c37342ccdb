/*
 * Checks UUID text, parsing, comparison and generation, and the random helpers beside them. A uuid
 * holds its bytes together with their rendered text, so many tests change the bytes by one route
 * and read id.string to see that both agree. For exact results the random tests replace the
 * sources: CountingSource stands in for the generator, and a fake clock with a fixed rand() seed
 * makes GenerateUniqueID predictable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "Libs/MD5.h"
#include "Libs/UUID.h"
#include "support/Support.h"

namespace {

const char kCanonical[] = "f81d4fae-7dec-11d0-a765-00a0c91e6bf6";

// A generator that counts its draws and hands out 0x10, 0x11, ... per draw.
int g_draws = 0;
// One draw fills all 16 bytes with the same value, so the output shows which draw each byte came
// from.
void CountingSource(uint8_t* out16)
{
    for (int i = 0; i < 16; i++)
        out16[i] = uint8_t(0x10 + g_draws);
    g_draws++;
}

}  // namespace

TEST(UUID, TextForms)
{
    uuid id;
    uint8_t seq[16];
    for (int i = 0; i < 16; i++)
        seq[i] = uint8_t(i);
    uuid_Set(&id, seq);
    EXPECT_STREQ(id.string, "00010203-0405-0607-0809-0a0b0c0d0e0f");
    char ex[33];
    uuid_ToStringEx(&id, ex);  // a record stands in for its bytes
    EXPECT_STREQ(ex, "000102030405060708090a0b0c0d0e0f");

    uuid_Clear(&id);
    EXPECT_STREQ(id.string, "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(uuid_IsEmpty(&id));

    uuid_SetData(&id, "\xff\xee", 2);  // only the first two bytes change
    EXPECT_STREQ(id.string, "ffee0000-0000-0000-0000-000000000000");
}

TEST(UUID, ParseTable)
{
    struct Case {
        std::string text;
        // Result of uuid_Parse_ and uuid_ParseL: 36 characters read, -1 for a text too short, -2
        // for a missing dash, -3 for a pair that is not hexadecimal. uuid_Parse reduces this to 0
        // or 1.
        int parse_;
        int parse;
        const char* stored;
    };
    // Digits replace the first and the last dash, so length and digits pass and only the dash
    // check can refuse the text.
    std::string dash8 = kCanonical, dash23 = kCanonical;
    dash8[8] = '0';
    dash23[23] = 'a';
    const Case cases[] = {
        {kCanonical, 36, 0, kCanonical},
        {"F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6", 36, 0, kCanonical},  // rendered lower-case
        {std::string(kCanonical) + ".json", 36, 0, kCanonical},       // trailing text ignored
        {std::string(kCanonical, 35), -1, 1, nullptr},
        {dash8, -2, 1, nullptr},
        {dash23, -2, 1, nullptr},
        {"f81d4fae-7dec-11d0-a765-00a0c91e6bg6", -3, 1, nullptr},
        {"f81dz4ae-7dec-11d0-a765-00a0c91e6bf6", -3, 1, nullptr},
        // A pair is read as "%02x" reads it: one leading digit is enough.
        {"f81d4fae-7dec-11d0-a765-00a0c91e6bfg", 36, 0, "f81d4fae-7dec-11d0-a765-00a0c91e6b0f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uuid id;
        uuid_Clear(&id);
        EXPECT_EQ(uuid_Parse_(&id, c.text.c_str(), int(c.text.size())), c.parse_);
        uuid other;
        uuid_Clear(&other);
        EXPECT_EQ(uuid_Parse(&other, c.text.c_str()), c.parse);
        EXPECT_EQ(uuid_tryParse(&other, c.text.c_str()), c.parse == 0);
        EXPECT_EQ(uuid_ParseL(&other, c.text.c_str()), c.parse_);
        // Only -3 is left without a check of the bytes, since a bad pair may turn up after earlier
        // pairs have been stored.
        if (c.stored) {
            EXPECT_STREQ(id.string, c.stored);
        } else if (c.parse_ != -3) {
            EXPECT_TRUE(uuid_IsEmpty(&id));  // refused before anything was stored
        }
    }
}

TEST(UUID, BadPairOverwritesOnlyTheBytesBeforeIt)
{
    uuid id;
    // The pattern shows how far the parse got: 01 to 05 are stored, "zz" stops it, and the other
    // eleven bytes stay aa.
    memset(id.bytes, 0xAA, 16);
    uuid_Update(&id);
    EXPECT_EQ(uuid_Parse(&id, "01020304-05zz-0708-090a-0b0c0d0e0f10"), 1);
    EXPECT_STREQ(id.string, "01020304-05aa-aaaa-aaaa-aaaaaaaaaaaa");  // text still renders the bytes
}

TEST(UUID, ParseReadsNothingPastLength)
{
    // Not NUL-terminated: a 36-byte window into a larger buffer of hex digits.
    std::string wide = std::string(kCanonical) + "ffff";
    uuid id;
    // Behind the window come more hex digits, not a terminator, so only the length can end the
    // reading.
    EXPECT_EQ(uuid_Parse_(&id, wide.data(), 36), 36);
    EXPECT_STREQ(id.string, kCanonical);
}

TEST(UUID, Validate)
{
    // Validation is stricter than parsing: a text followed by ".json" parses but is not valid.
    // What is valid must parse, not the other way round.
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {kCanonical, true},
        {"F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6", true},
        {"f81d4fae-7dec-11d0-a765-00a0c91e6bf6.json", false},
        {"f81d4fae-7dec-11d0-a765-00a0c91e6bf", false},
        {"f81d4fae+7dec-11d0-a765-00a0c91e6bf6", false},
        {"f81d4fae-7dec-11d0-a765-00a0c91e6bxf", false},
        // Texts a scanner reading pairs would take, which no parser reads back: a dash out of
        // place, a sign, a single digit before a dash.
        {"0F8E4C52-3B1A-4D7E-9A6-B2E58DC1F4A70", false},
        {"f81d4fae-7dec-11d0-a765-+0a0c91e6bf6", false},
        {"f81d4fae-7dec-11d0-a765-00a0c91e6b-6", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(uuid_Validate(c.text), c.valid);
        uuid id{};
        if (c.valid)
            EXPECT_EQ(uuid_Parse(&id, c.text), 0) << "what is valid parses";
    }
}

TEST(UUID, DataChecksAndCompare)
{
    uint8_t zero[16] = {}, ones[16];
    memset(ones, 1, 16);
    // Sixteen zero bytes are refused, and so is any content whose length is 15.
    EXPECT_EQ(uuid_ValidateData(zero, 16), 0);
    EXPECT_EQ(uuid_ValidateData(ones, 15), 0);
    EXPECT_EQ(uuid_ValidateData(ones, 16), 1);
    EXPECT_EQ(uuid_Compare(zero, zero), 0);
    EXPECT_LT(uuid_Compare(zero, ones), 0);
    EXPECT_GT(uuid_Compare(ones, zero), 0);

    uuid a, b;
    uuid_Set(&a, ones);
    uuid_Copy(&b, &a);
    EXPECT_STREQ(b.string, "01010101-0101-0101-0101-010101010101");
    uint8_t out[16];
    uuid_Export(out, &b);
    EXPECT_EQ(memcmp(out, ones, 16), 0);
}

TEST(UUID, NameHashIsTheMD5OfTheName)
{
    uuid a, b;
    uuid_GenerateHash(&a, "");
    EXPECT_STREQ(a.string, "d41d8cd9-8f00-b204-e980-0998ecf8427e");
    uuid_GenerateHash(&a, "Core");
    uuid_GenerateHash(&b, "Core");
    EXPECT_STREQ(a.string, b.string);
    char plain[33];
    uuid_ToStringEx(&a, plain);
    EXPECT_STREQ(plain, MD5_HashToString("Core", 4));  // no version or variant bits touched
}

TEST(UUID, GeneratedAreVersion4AndDistinct)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; i++) {
        uuid id;
        uuid_Generate(&id);
        // The high half of byte 6 holds the version, 4, and the top two bits of byte 8 hold the
        // variant, binary 10.
        EXPECT_EQ(id.bytes[6] >> 4, 4);
        EXPECT_EQ(id.bytes[8] >> 6, 2);
        seen.insert(id.string);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Random, GenerateRandomTakesFifteenBytesPerDraw)
{
    uuid_SetRandomSource(CountingSource);
    g_draws = 0;
    // One byte more than is asked for, to show that the last one stays untouched.
    uint8_t out[31];
    memset(out, 0xEE, sizeof out);
    generateRandom(out, 30);
    // The source is global, so it is put back before the checks and later tests draw from the
    // default generator again.
    uuid_SetRandomSource(nullptr);
    // A draw delivers 16 bytes but only 15 are used, so 30 bytes take exactly two draws: fifteen
    // times 10, then fifteen times 11.
    EXPECT_EQ(g_draws, 2);
    std::string want;
    for (int i = 0; i < 15; i++)
        want += "10";
    for (int i = 0; i < 15; i++)
        want += "11";
    EXPECT_EQ(vt::ToHex(out, 31), want + "ee");
}

TEST(Random, RangesAndDegenerateBounds)
{
    vt::FakeClock clock;
    for (int i = 0; i < 200; i++) {
        // The maximum is exclusive for integers, so 5 to 6 can only give 5. The float range may
        // return its maximum.
        EXPECT_EQ(getRandomUInt8(5, 6), 5);
        uint8_t u8 = getRandomUInt8(10, 20);
        EXPECT_GE(u8, 10);
        EXPECT_LT(u8, 20);
        uint16_t u16 = getRandomUInt16(1000, 1003);
        EXPECT_GE(u16, 1000);
        EXPECT_LT(u16, 1003);
        float f = getRandomFloat(-1.0f, 1.0f);
        EXPECT_GE(f, -1.0f);
        EXPECT_LE(f, 1.0f);
    }
    // The maximum not above the minimum gives the minimum (no division by zero).
    EXPECT_EQ(getRandomUInt8(7, 7), 7);
    EXPECT_EQ(getRandomUInt8(9, 3), 9);
    EXPECT_EQ(getRandomUInt16(500, 500), 500);
    EXPECT_EQ(getRandomUInt16(0xFFFF, 0), 0xFFFF);
    EXPECT_EQ(getRandomFloat(2.0f, 2.0f), 2.0f);
    EXPECT_EQ(getRandomFloat(3.0f, 1.0f), 3.0f);
    EXPECT_NE(g_LastRandomSeedNumber, 0u);
}

TEST(Random, BuffersAndUniqueId)
{
    uint8_t buf[64] = {};
    EXPECT_EQ(Random_Buffer(buf, sizeof buf), 0);
    std::set<uint8_t> distinct(buf, buf + sizeof buf);
    // 64 random bytes hold about 57 different values on average, so 8 is a bound that chance will
    // practically not miss.
    EXPECT_GT(distinct.size(), 8u);

    // Clock bytes, then two rand() draws, each byte times its mirror partner
    // as it stands at that moment.
    vt::FakeClock clock(1767225600000ull, 0x04030201);
    // A first use inside GenerateUniqueID could seed rand() anew and undo the srand(42) below.
    getRandomUInt8(0, 1);  // rand() is seeded by now
    srand(42);
    const unsigned r1 = unsigned(rand() % 0xFFFF), r2 = unsigned(rand() % 0xFFFF);
    // The monotonic time 0x04030201 and both draws go in lowest byte first, which gives 1, 2, 3, 4
    // for the clock.
    uint8_t want[8] = {1, 2, 3, 4, uint8_t(r1), uint8_t(r1 >> 8), uint8_t(r2), uint8_t(r2 >> 8)};
    // The products are formed in place, so the order counts: bytes 0 to 3 multiply by partners
    // still unchanged, bytes 4 to 7 by partners already multiplied.
    for (int i = 0; i < 8; i++)
        want[i] = uint8_t(want[i] * want[7 - i]);
    // The same seed again, so that GenerateUniqueID meets the two draws taken above.
    srand(42);
    uint8_t id[8];
    GenerateUniqueID(id);
    EXPECT_EQ(vt::ToHex(id, 8), vt::ToHex(want, 8));
}
