/*
 * Each test hands literal text to one of the URL functions and checks the return code and the
 * resulting fields. yuarel_init takes constant text and is paired with yuarel_dispose, while
 * yuarel_parse, yuarel_split_path and yuarel_parse_query get writable char arrays. Negative
 * results mark refused input, and the two splitters return the number of entries filled.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/yuarel.h"

namespace {

// Building a std::string from a null pointer is undefined, so null becomes a visible marker. An
// absent field therefore still differs from an empty one.
std::string Str(const char* s) { return s ? s : "<null>"; }

}  // namespace

TEST(yuarel, InitSplitsEveryFieldAndDefaultsThePort)
{
    struct Case {
        const char* text;
        int result;
        const char *scheme, *user, *password, *host;
        int port;
        const char *path, *query, *fragment;
    };
    // Rows with a negative result leave the other members null or 0, and those are not compared.
    // The port falls back to 443 for lower-case "https" and to 80 in the other rows without one,
    // "ftp" and "HTTPS" included. "1a" gives 59 because 'a' - '0' is 49 and 1 * 10 + 49 = 59.
    const Case cases[] = {
        {"https://example.com", 0, "https", nullptr, nullptr, "example.com", 443, nullptr, nullptr, nullptr},
        {"http://example.com:8080/x/y", 0, "http", nullptr, nullptr, "example.com", 8080, "x/y", nullptr, nullptr},
        {"ftp://files.example", 0, "ftp", nullptr, nullptr, "files.example", 80, nullptr, nullptr, nullptr},
        {"HTTPS://example.com", 0, "HTTPS", nullptr, nullptr, "example.com", 80, nullptr, nullptr, nullptr},
        {"/a/b?x=1&y#top", 0, nullptr, nullptr, nullptr, nullptr, 80, "a/b", "x=1&y", "top"},
        {"http://u:p@host:81/p?q#f", 0, "http", "u", "p", "host", 81, "p", "q", "f"},
        {"http://host:9000", 0, "http", nullptr, nullptr, "host", 9000, nullptr, nullptr, nullptr},
        {"http://host/a@b", 0, "http", nullptr, nullptr, "host", 80, "a@b", nullptr, nullptr},
        // Port characters before a path are taken digit-wise, unchecked.
        {"http://host:1a/x", 0, "http", nullptr, nullptr, "host", 59, "x", nullptr, nullptr},
        {"12345678", -2},
        {"http://user@host/", -4},
        {"http://@host/path", -4},
        {"http://:80/path", -4},
        {"http:/host/path", -4},
        {"://host/path", -4},
        {"http://host:/path", -4},
        {"http://", -2},
        {"mailto:someone", -4},
        // Ports out of range fail instead of overflowing or wrapping at 16 bits.
        {"http://host:65536/x", -4},
        {"http://host:99999999999999999999/x", -4},
        {"http://host:99999999999999999999", -4},
        {"http://host:65535/x", 0, "http", nullptr, nullptr, "host", 65535, "x", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        yuarel url;
        ASSERT_EQ(yuarel_init(&url, c.text), c.result);
        if (c.result == 0) {
            EXPECT_EQ(Str(url.scheme), Str(c.scheme));
            EXPECT_EQ(Str(url.username), Str(c.user));
            EXPECT_EQ(Str(url.password), Str(c.password));
            EXPECT_EQ(Str(url.host), Str(c.host));
            EXPECT_EQ(url.port, c.port);
            EXPECT_EQ(Str(url.path), Str(c.path));
            EXPECT_EQ(Str(url.query), Str(c.query));
            EXPECT_EQ(Str(url.fragment), Str(c.fragment));
        }
        // Runs after a refused text too, so dispose must accept what a failed init leaves behind.
        yuarel_dispose(&url);
    }
    yuarel url;
    EXPECT_EQ(yuarel_init(&url, nullptr), -1);
}

TEST(yuarel, ParseKeepsFieldsTheTextDoesNotSupply)
{
    yuarel url{};
    // The text has no port, so this value has to survive; yuarel_init would report 80 for the same
    // text.
    url.port = 7;
    char text[] = "http://host/p";
    ASSERT_EQ(yuarel_parse(&url, text), 0);
    EXPECT_EQ(url.port, 7);
    EXPECT_EQ(yuarel_parse(nullptr, text), -1);
}

TEST(yuarel, SplitPathSkipsEmptySegmentsAndStopsAtMax)
{
    char path[] = "//a//bc/d/";
    char* parts[8];
    ASSERT_EQ(yuarel_split_path(path, parts, 8), 3);
    EXPECT_STREQ(parts[0], "a");
    EXPECT_STREQ(parts[1], "bc");
    EXPECT_STREQ(parts[2], "d");
    // With room for two parts the third segment is dropped, yet parts[1] must still end at "b" and
    // not read "b/c".
    char two[] = "a/b/c";
    EXPECT_EQ(yuarel_split_path(two, parts, 2), 2);
    EXPECT_STREQ(parts[1], "b");
    char empty[] = "";
    EXPECT_EQ(yuarel_split_path(empty, parts, 8), -1);
    EXPECT_EQ(yuarel_split_path(nullptr, parts, 8), -1);
}

TEST(yuarel, ParseQuerySplitsPairsAndToleratesMissingValues)
{
    // Only the first '=' of a pair separates, so "b=x=y" keeps "x=y" as its value. The gap in "&&"
    // counts as a pair with an empty key, which makes five. A missing '=' gives a null value, a
    // trailing '=' an empty one.
    char query[] = "a=1&flag&b=x=y&&c=";
    yuarel_param p[8];
    ASSERT_EQ(yuarel_parse_query(query, '&', p, 8), 5);
    EXPECT_STREQ(p[0].key, "a");
    EXPECT_STREQ(p[0].val, "1");
    EXPECT_STREQ(p[1].key, "flag");
    EXPECT_EQ(p[1].val, nullptr);
    EXPECT_STREQ(p[2].key, "b");
    EXPECT_STREQ(p[2].val, "x=y");
    EXPECT_STREQ(p[3].key, "");
    EXPECT_STREQ(p[4].key, "c");
    EXPECT_STREQ(p[4].val, "");
    char capped[] = "a=1&b=2&c=3";
    ASSERT_EQ(yuarel_parse_query(capped, '&', p, 2), 2);
    EXPECT_STREQ(p[1].key, "b");
    EXPECT_STREQ(p[1].val, "2&c=3");  // the rest stays with the last pair
    EXPECT_EQ(yuarel_parse_query(nullptr, '&', p, 2), -1);
}
