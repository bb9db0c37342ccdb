/*
 * Checks two SHA-1 interfaces and the HMAC built on the hash against fixed vectors, and the hash
 * also against Python's hashlib for lengths 0 to 130. Classic and Compact each take a message
 * through one interface and return hex text, so the tests compare plain strings. The classic
 * interface has an order to keep: Reset, Input, Result, then Reverse before the start of the
 * context can be read as the digest. The compact one runs init, update and final, and writes the
 * digest to a separate buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Libs/Encryption/SHA1.h"
#include "Tools.h"
#include "support/Support.h"

namespace {

std::string Classic(const uint8_t* data, size_t n)
{
    SHA1Context ctx;
    SHA1Reset(&ctx);
    SHA1Input(&ctx, data, n);
    EXPECT_EQ(SHA1Result(&ctx), 1);
    // Reverse works in place: afterwards the digest is the first 20 bytes of the context, which is
    // why the hex is taken from &ctx itself.
    SHA1Reverse(&ctx);
    return vt::ToHex(&ctx, SHA1_DIGEST_SIZE);
}

std::string Compact(const uint8_t* data, size_t n, size_t piece)
{
    sha1_context ctx;
    sha1_init(&ctx);
    // For n of 0 the loop makes no update call, so the empty message goes straight from init to
    // final. piece must not be 0, or off would stand still.
    for (size_t off = 0; off < n; off += piece)
        sha1_update(&ctx, data + off, std::min(piece, n - off));
    uint8_t out[SHA1_DIGEST_SIZE];
    sha1_final(&ctx, out);
    return vt::ToHex(out, sizeof out);
}

const uint8_t* Text(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

}  // namespace

TEST(SHA1, Fips180ExamplesInBothForms)
{
    const std::string million(1000000, 'a');
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 60));
        const uint8_t* p = Text(c.message.data());
        EXPECT_EQ(Classic(p, c.message.size()), c.digest);
        // A piece one longer than the message puts it in with a single update, and the + 1 keeps
        // the piece nonzero for the empty message.
        EXPECT_EQ(Compact(p, c.message.size(), c.message.size() + 1), c.digest);
    }
    // The million in odd pieces through the classic form, which keeps its own block.
    SHA1Context ctx;
    SHA1Reset(&ctx);
    // 999 is no multiple of the 64-byte block, so successive inputs start at shifting offsets
    // within a block. The last one carries 1000000 - 1001 * 999 = 1 byte.
    for (size_t off = 0; off < million.size(); off += 999)
        SHA1Input(&ctx, Text(million.data()) + off, std::min<size_t>(999, million.size() - off));
    ASSERT_EQ(SHA1Result(&ctx), 1);
    SHA1Reverse(&ctx);
    EXPECT_EQ(vt::ToHex(&ctx, SHA1_DIGEST_SIZE), cases[3].digest);
}

TEST(SHA1, ClassicDigestStaysInHostOrderWordsUntilReversed)
{
    SHA1Context ctx;
    SHA1Reset(&ctx);
    SHA1Input(&ctx, Text("abc"), 3);
    ASSERT_EQ(SHA1Result(&ctx), 1);
    const uint32_t words[5] = {0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d};
    EXPECT_EQ(0, std::memcmp(ctx.Intermediate_Hash, words, sizeof words));
    // A second Result neither pads again nor fails.
    ASSERT_EQ(SHA1Result(&ctx), 1);
    EXPECT_EQ(0, std::memcmp(ctx.Intermediate_Hash, words, sizeof words));
    SHA1Reverse(&ctx);
    EXPECT_EQ(vt::ToHex(&ctx, 4), "a9993e36");

    // Input after the result spoils the context; an empty input does not.
    SHA1Reset(&ctx);
    SHA1Input(&ctx, Text("abc"), 3);
    SHA1Result(&ctx);
    SHA1Input(&ctx, Text("x"), 0);
    EXPECT_EQ(SHA1Result(&ctx), 1);
    SHA1Input(&ctx, Text("x"), 1);
    EXPECT_EQ(SHA1Result(&ctx), 0);
    // A spoiled context stays spoiled: more input does not bring it back, and only a Reset starts
    // over.
    SHA1Input(&ctx, Text("x"), 1);
    EXPECT_EQ(SHA1Result(&ctx), 0);
}

TEST(SHA1, BothFormsAgreeWithHashlibAcrossPaddingBoundaries)
{
    const int last = 130;
    const auto m = vt::SweepMessage(last);
    auto expected = vt::HashlibSweep("sha1", last);
    // If python3 printed nothing the vector would be empty; stopping here keeps the loop from
    // indexing past its end.
    ASSERT_EQ(expected.size(), size_t(last + 1));
    for (int n = 0; n <= last; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Classic(m.data(), size_t(n)), expected[size_t(n)]);
        // Single bytes, a size that never lands on a block boundary within 130 bytes, exactly one
        // block, and one block plus a byte carried over.
        for (size_t piece : {1, 7, 64, 65})
            EXPECT_EQ(Compact(m.data(), size_t(n), piece), expected[size_t(n)]);
    }
}

TEST(SHA1, HmacRfc2202)
{
    const std::string big_key(80, '\xaa');
    struct Case {
        std::string key, data;
        const char* mac;
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {big_key, "Test Using Larger Than Block-Size Key - Hash Key First", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {big_key, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        auto mac = [&](size_t size) {
            // The 0x55 fill makes a byte the function leaves unwritten show up in the hex instead
            // of passing for a zero.
            std::vector<uint8_t> out(size, 0x55);
            VornCore_hmac_sha1(Text(c.key.data()), c.key.size(), Text(c.data.data()), c.data.size(), out.data(), size);
            return vt::ToHex(out.data(), size);
        };
        EXPECT_EQ(mac(20), c.mac);
        EXPECT_EQ(mac(32), c.mac + std::string(24, '0'));  // the rest of a longer output is zeroed
        EXPECT_EQ(mac(12), std::string(c.mac, 24));        // truncated
    }

    // A key over a block long stands for its digest.
    const std::string key(65, 'k');
    uint8_t hashed[SHA1_DIGEST_SIZE], a[20], b[20];
    sha1_context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, Text(key.data()), key.size());
    sha1_final(&ctx, hashed);
    // 65 bytes is the shortest key over the 64-byte block, so the two calls must agree although
    // their key arguments differ.
    VornCore_hmac_sha1(Text(key.data()), key.size(), Text("data"), 4, a, 20);
    VornCore_hmac_sha1(hashed, sizeof hashed, Text("data"), 4, b, 20);
    EXPECT_EQ(vt::ToHex(a, 20), vt::ToHex(b, 20));
}
