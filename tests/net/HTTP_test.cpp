#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/HTTP.h"

namespace {

// Feeds text in pieces of step bytes; the decoded body, the last result and
// how many bytes of the whole went in before the end.
std::string Decode(const std::string& text, size_t step, int* result, size_t* used)
{
    HTTP_Chunked ch{};
    std::string body;
    *result = 0;
    *used = 0;
    for (size_t at = 0; at < text.size() && *result == 0; at += step) {
        std::string piece = text.substr(at, step);
        size_t n = piece.size(), consumed = 0;
        *result = HTTP_Chunked_Decode(&ch, (uint8_t*)piece.data(), &n, &consumed);
        body.append(piece.data(), n);
        *used += consumed;
    }
    return body;
}

}  // namespace

TEST(HTTP, StatusTableHoldsTheRegisteredCodes)
{
    EXPECT_EQ(sizeof g_HTTP_Statuses / sizeof g_HTTP_Statuses[0], 62u);
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {{200, "OK"},
                          {404, "Not Found"},
                          {413, "Payload Too Large"},
                          {418, "I'm a teapot"},
                          {422, "Unprocessable Entity"},
                          {425, "Too Early"},
                          {451, "Unavailable For Legal Reasons"},
                          {510, "Not Extended"},
                          {306, nullptr},
                          {299, nullptr},
                          {600, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const char* text = HTTP_StatusText(c.code);
        if (c.text)
            EXPECT_STREQ(text, c.text);
        else
            EXPECT_EQ(text, nullptr);
    }
    for (size_t i = 1; i < 62; i++)
        EXPECT_LT(g_HTTP_Statuses[i - 1].code, g_HTTP_Statuses[i].code);
}

TEST(HTTP, TargetMustStayOneToken)
{
    EXPECT_TRUE(HTTP_TargetIsSafe("a/b?x=1&y=%20"));
    EXPECT_TRUE(HTTP_TargetIsSafe(""));
    for (const char* bad : {"a b", "a\r\nHost: evil", "a\nb", "a\tb", "\x7f"})
        EXPECT_FALSE(HTTP_TargetIsSafe(bad)) << bad;
    EXPECT_FALSE(HTTP_TargetIsSafe(std::string(20, 'a').c_str(), 10));
}

TEST(HTTP, HeaderBlockEndAndLookup)
{
    const std::string block = "HTTP/1.1 200 OK\r\nContent-Length:  12 \r\nX-Long-Name: v\r\n\r\nbody";
    EXPECT_EQ(HTTP_HeaderEnd(block.data(), block.size()), block.size() - 4);
    EXPECT_EQ(HTTP_HeaderEnd(block.data(), 20), 0u);
    const char* v;
    size_t n;
    ASSERT_TRUE(HTTP_FindHeader(block.data(), block.size(), "content-length", &v, &n));
    EXPECT_EQ(std::string(v, n), "12");
    EXPECT_FALSE(HTTP_FindHeader(block.data(), block.size(), "X-Long", &v, &n));
    EXPECT_FALSE(HTTP_FindHeader(block.data(), block.size(), "HTTP/1.1 200 OK", &v, &n));
}

TEST(HTTP, ChunkedBodiesDecodeWhateverTheSplit)
{
    struct Case {
        const char* name;
        std::string text;
        int result;
        std::string body;
    };
    const Case cases[] = {
        {"two chunks", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", 1, "Wikipedia"},
        {"extension and trailer", "3;x=y\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", 1, "abc"},
        {"upper hex, bare LF", "A\nabcdefghij\n0\n\n", 1, "abcdefghij"},
        {"not finished", "4\r\nWi", 0, "Wi"},
        {"no size", "\r\n", -1, ""},
        {"bad digit", "4x\r\nWiki", -1, ""},
        {"data overruns", "2\r\nabc\r\n", -1, "ab"},
        {"too many digits", "1000000000000000\r\n", -1, ""},
    };
    for (const Case& c : cases) {
        for (size_t step : {size_t(1), size_t(2), size_t(7), c.text.size()}) {
            SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
            int result;
            size_t used;
            EXPECT_EQ(Decode(c.text, step, &result, &used), c.body);
            EXPECT_EQ(result, c.result);
        }
    }
    // Bytes after the last chunk are not body and are not consumed.
    std::string text = "1\r\na\r\n0\r\n\r\nNEXT";
    int result;
    size_t used;
    EXPECT_EQ(Decode(text, text.size(), &result, &used), "a");
    EXPECT_EQ(used, text.size() - 4);
}
