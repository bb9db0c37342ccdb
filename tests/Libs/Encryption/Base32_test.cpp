/*
 * Checks base32_encode and base32_decode with known vectors, lenient and refused spellings, tight
 * output buffers and the base32 command-line tool. The local Encode and Decode helpers size the
 * buffers generously, so the tables test content alone; the output-room test calls the functions
 * directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Libs/Encryption/Base32.h"
#include "Tools.h"
#include "support/Support.h"

namespace {

std::string Encode(const std::string& data)
{
    // Five bytes become eight characters, so double the size plus 2 holds the text and its
    // terminator even for empty data.
    std::vector<char> out(data.size() * 2 + 2);
    int n = base32_encode(reinterpret_cast<const uint8_t*>(data.data()), int(data.size()), out.data(), int(out.size()));
    EXPECT_EQ(out[size_t(n)], '\0');
    return std::string(out.data(), size_t(n));
}

// The decoded bytes as hex, or "-1".
std::string Decode(const char* text)
{
    std::vector<uint8_t> out(strlen(text) + 1);
    int n = base32_decode(text, out.data(), int(out.size()));
    // An error code becomes text, so one table column can hold either bytes or a refusal.
    return n < 0 ? std::to_string(n) : vt::ToHex(out.data(), size_t(n));
}

}  // namespace

TEST(Base32, Rfc4648VectorsWithoutPadding)
{
    struct Case {
        const char* data;
        const char* text;
    };
    // Worked example: "f" is 01100110, split into 01100 (12, M) and 110 filled up to 11000 (24,
    // Y).
    const Case cases[] = {
        {"", ""},
        {"f", "MY"},
        {"fo", "MZXQ"},
        {"foo", "MZXW6"},
        {"foob", "MZXW6YQ"},
        {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI"},
        {"abc", "MFRGG"},
        {"\xff", "74"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(Encode(c.data), c.text);
        EXPECT_EQ(Decode(c.text), vt::ToHex(c.data, strlen(c.data)));
    }
}

TEST(Base32, DecodingIsLenientButRefusesPadding)
{
    struct Case {
        const char* text;
        std::string hex;
    };
    // 1 reads as L and 8 as B: "1A" is 01011 00000, whose first eight bits are 0x58; the two left
    // over are dropped.
    const Case cases[] = {
        {"mf rg-g", "616263"},  // lower case, a blank, a dash
        {"MF\tRG\r\nG", "616263"},
        {"MZXW6YTB0I", "666f6f626172"},  // 0 read as O
        {"1", ""},                       // too few bits for a byte
        {"1A", "58"},
        {"LA", "58"},
        {"8A", "08"},
        {"BA", "08"},
        {"MZXW6===", "-1"},
        {"MZ9W", "-1"},
        {"MZ_W", "-1"},
        {"M\xc3\xa9", "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Decode(c.text), c.hex);
    }
}

TEST(Base32, OutputRoomCutsTheTextAndTheTerminator)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    struct Case {
        int size;
        const char* text;
        bool terminated;
    };
    // Three bytes need five characters, so the terminator appears from a size of 6 on.
    const Case cases[] = {{0, "", false}, {3, "MFR", false}, {5, "MFRGG", false}, {6, "MFRGG", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char out[8];
        memset(out, '#', sizeof out);
        int n = base32_encode(abc, 3, out, c.size);
        EXPECT_EQ(std::string(out, size_t(n)), c.text);
        EXPECT_EQ(out[n], c.terminated ? '\0' : '#');
    }
    char out[4];
    // The array holds three bytes, so a bad length must be refused before any data is read.
    EXPECT_EQ(base32_encode(abc, -1, out, 4), -1);
    EXPECT_EQ(base32_encode(abc, (1 << 28) + 1, out, 4), -1);

    // Decoding stops once the room is full: what follows is not even looked at.
    uint8_t bytes[8];
    memset(bytes, '#', sizeof bytes);
    EXPECT_EQ(base32_decode("MZXW6YTBOI", bytes, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "foo#");
    // The same text gives -1 when there is room left, because the decoder then reaches the
    // padding.
    EXPECT_EQ(base32_decode("MZXW6===", bytes, 3), 3);
    // With room to spare, a zero byte follows the data and is not counted in the result.
    EXPECT_EQ(base32_decode("MZXW6", bytes, 4), 3);
    EXPECT_EQ(bytes[3], 0);
}

TEST(Base32, AgreesWithCoreutils)
{
    vt::TempDir dir;
    // The fixed seed gives the same bytes on each run.
    std::mt19937 gen(5);
    for (size_t n : {1, 2, 3, 4, 5, 6, 31, 32, 33, 100}) {
        SCOPED_TRACE(n);
        std::string data(n, '\0');
        for (char& c : data)
            c = char(gen());
        vt::WriteFile(dir / "in", data);
        // -w0 stops the tool from wrapping long output, and tr drops the padding that Encode does
        // not write.
        std::string text = vt::Shell("base32 -w0 " + (dir / "in") + " | tr -d =");
        EXPECT_EQ(Encode(data), text);
        EXPECT_EQ(Decode(text.c_str()), vt::ToHex(data.data(), n));
    }
}
