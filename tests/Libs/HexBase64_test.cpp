#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Libs/HexBase64.h"
#include "support/Support.h"

TEST(Base64, Rfc4648VectorsBothWays)
{
    struct Case {
        const char* plain;
        const char* coded;
    };
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        int n = (int)strlen(c.plain);
        char text[16];
        memset(text, 'x', sizeof text);
        EXPECT_EQ(base64_encode_w(c.plain, n, text), (int)strlen(c.coded));
        EXPECT_STREQ(text, c.coded);
        EXPECT_EQ(base64_length((uint32_t)n), strlen(c.coded));
        uint8_t bytes[16];
        EXPECT_EQ(base64_decode_w(c.coded, (int)strlen(c.coded), bytes), n);
        EXPECT_EQ(std::string((char*)bytes, (size_t)n), c.plain);
    }
}

TEST(Base64, AllByteValuesRoundTrip)
{
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = (uint8_t)(255 - i);
    std::vector<char> text(base64_length(256) + 1);
    ASSERT_EQ(base64_encode_s(all.data(), 256, text.data(), (int)text.size()), (int)text.size() - 1);
    std::vector<uint8_t> back(256);
    EXPECT_EQ(base64_decode_s(text.data(), (int)text.size(), back.data(), 256), 256);
    EXPECT_EQ(back, all);
}

TEST(Base64, EncodeLimit)
{
    char text[9];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(base64_encode_s("foob", 4, text, 8), -1);  // needs 8 + NUL
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(base64_encode_s("foob", 4, text, 9), 8);
    EXPECT_EQ(base64_length(0), 0u);
    EXPECT_EQ(base64_length(4), 8u);
}

TEST(Base64, DecodeStopsAndLimits)
{
    struct Case {
        const char* text;
        int len;
        int limit;
        const char* bytes;
        int result;
    };
    const Case cases[] = {
        {"Zm9vYmFy", 8, 0, "666f6f626172", 6},
        {"Zm9v\r\nYmFy", 10, 0, "666f6f", 3},  // stops at the line break
        {"Zm9vYmFy", 2, 0, "66", 1},           // len 2: one byte
        {"Zm9vY", 5, 0, "666f6f", 3},          // a single left-over character gives nothing
        {"Zm8=Zm8=", 8, 0, "666f", 2},         // stops at the first '='
        {"Zm9vYmFy", 8, 6, "666f6f626172", 6},
        {"Zm9vYmFy", 8, 5, "", -1},  // more than the limit: nothing written
        {"Zm9vYmE", 7, 4, "", -1},
        {"Zm9vYmFy", 0, 0, "", 0},
        {"", 8, 0, "", 0},  // the NUL ends it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int limit = c.limit;
        // The output area is exactly the limit, so ASan sees any write past it.
        std::vector<uint8_t> tight(limit > 0 ? (size_t)limit : 8);
        EXPECT_EQ(base64_decode_s(c.text, c.len, tight.data(), c.limit), c.result);
        if (c.result >= 0) {
            EXPECT_EQ(vt::ToHex(tight.data(), (size_t)c.result), c.bytes);
        }
    }
}

TEST(Base64, Alphabet)
{
    EXPECT_EQ(strlen(global_base64_chars), 64u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(base64_findChar(global_base64_chars[i]), i);
    for (char c : {'=', '-', ' ', '\0', '\xC3'}) {
        EXPECT_FALSE(base64_is_base64(c));
        EXPECT_EQ(base64_findChar(c), 0);
    }
}

TEST(Hex, Parsers)
{
    using Parser = int (*)(const char*, int, void*, int);
    struct Case {
        Parser parse;
        const char* text;
        int len;
        int max;
        int result;
        const char* bytes;
    };
    const Case cases[] = {
        {hex_parse, "0A:ff", 0, 8, 2, "0aff"},
        {hex_parse, "0a::0b", 0, 8, 2, "0a0b"},
        {hex_parse, "0a0b", 0, 8, 2, "0a0b"},
        {hex_parse, "g0", 0, 8, -1, ""},
        {hex_parse, "0g", 0, 8, 1, "00"},      // "%02x" stops at 'g', the position still moves 2
        {hex_parse, " f", 0, 8, 1, "0f"},      // and skips a leading blank as sscanf does
        {hex_parse, "abc", 0, 8, 1, "ab"},     // the trailing 'c' is ignored
        {hex_parse, "aabbcc", 3, 8, 1, "aa"},  // len rounded down to 2
        {hex_parse, "aabbcc", -1, 8, 0, ""},
        {hex_parse, "aabbcc", 0, 2, 2, "aabb"},
        {hex_parse, "aa-bb", 0, 8, 2, "aaf5"},  // "-b" reads as -11, as "%02x" does
        {hex_parse_ex, "aa-bb", 0, 8, 2, "aabb"},
        {hex_parse_ex, "aa:-bb", 0, 8, 2, "aabb"},
        {Convert_HEXStringToUInt8Array, "aabbcc", 0, 8, 3, "aabbcc"},
        {Convert_HEXStringToUInt8Array, "aabbcc", 5, 8, 2, "aabb"},
        {Convert_HEXStringToUInt8Array, "aabbcc", -5, 8, 3, "aabbcc"},
        {Convert_HEXStringToUInt8Array, "aa:bb", 0, 8, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " len " << c.len);
        uint8_t out[8];
        int result = c.parse(c.text, c.len, out, c.max);
        EXPECT_EQ(result, c.result);
        if (result > 0) {
            EXPECT_EQ(vt::ToHex(out, (size_t)result), c.bytes);
        }
    }
}

TEST(Hex, ParseStringReportsConsumed)
{
    struct Case {
        const char* text;
        int max;
        int result;
        int consumed;
    };
    for (Case c : {Case{"aa:bb", 8, 2, 5}, Case{"aa:bb:", 8, 2, 6}, Case{"aa:bb", 1, 1, 2}, Case{"", 8, 0, 0}}) {
        SCOPED_TRACE(c.text);
        uint8_t out[8];
        int consumed = -1;
        EXPECT_EQ(hex_parse_string(c.text, out, c.max, &consumed), c.result);
        EXPECT_EQ(consumed, c.consumed);
    }
    uint8_t out[2];
    EXPECT_EQ(hex_parse_string("0102", out, 2, nullptr), 2);
}

TEST(Hex, ToString)
{
    const uint8_t bytes[] = {0x00, 0xAB};
    char out[8];
    EXPECT_STREQ(hex_toString(bytes, 2, out, 5), "00ab");
    memset(out, 'x', sizeof out);
    EXPECT_EQ(hex_toString(bytes, 2, out, 4), nullptr);
    EXPECT_STREQ(out, "00");  // only the whole pairs that fit
    EXPECT_STREQ(hex_toString(bytes, 0, out, 1), "");
    EXPECT_EQ(hex_toString(bytes, 0, out, 0), nullptr);
    // Without a buffer the size is ignored and g_StringBuffer is used.
    EXPECT_EQ(hex_toString(bytes, 2, nullptr, 0), g_StringBuffer);
    EXPECT_STREQ(g_StringBuffer, "00ab");
    std::vector<uint8_t> big(2048, 0x5A);
    EXPECT_EQ(hex_toString(big.data(), 2047, nullptr, 0), g_StringBuffer);
    EXPECT_EQ(strlen(g_StringBuffer), 4094u);
    EXPECT_EQ(hex_toString(big.data(), 2048, nullptr, 0), nullptr);
}

TEST(Hex, Dumps)
{
    std::vector<uint8_t> bytes(2000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t)i;
    vt::CaptureStdout capture;

    hex_printf2("key", bytes.data(), 2000);
    fflush(stdout);
    std::string line = capture.Take();
    ASSERT_EQ(line.rfind("key(2000): 00:01:02:", 0), 0u);
    std::string pairs = line.substr(strlen("key(2000): "));
    ASSERT_GE(pairs.size(), 5u);
    EXPECT_EQ(pairs.substr(pairs.size() - 5), "...\r\n");
    EXPECT_EQ(pairs.size() - 5, 340u * 3 - 1);               // 340 pairs
    EXPECT_EQ(pairs.substr(pairs.size() - 10, 5), "52:53");  // byte 339 is 0x53

    const uint8_t few[] = {0x0A, 0xFF, 0x10};
    hex_printf(few, 3);
    hex_printf_ex(few, 3);
    hex_printf(few, 0);
    fflush(stdout);
    EXPECT_EQ(capture.Take(), "0a:ff:100aff10");

    hex_printf(bytes.data(), 2000);
    fflush(stdout);
    std::string dump = capture.Take();
    EXPECT_EQ(dump.size(), 1364u * 3 - 1 + 3);  // cut once longer than 4088
    EXPECT_EQ(dump.substr(dump.size() - 3), "...");

    hex_printf_ex(bytes.data(), 2000);
    fflush(stdout);
    dump = capture.Take();
    EXPECT_EQ(dump.size(), 509u * 2 + 3);  // cut once longer than 1016
}
