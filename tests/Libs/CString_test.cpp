#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <jansson.h>

#include "Libs/CString.h"
#include "Libs/LinkedList.h"
#include "Libs/WAllocator.h"

TEST(CString, Compare)
{
    struct Case {
        const char* a;
        const char* b;
        uint32_t len;
        int result;
    };
    const Case cases[] = {
        {"ab", "ab", 5, 3},  // both end before len: not equal
        {"ab", "ab", 2, 0},  {"abc", "abd", 3, 3}, {"abc", "abd", 2, 0},
        {"ab", "abc", 5, 3}, {"x", "y", 4, 1},     {"", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.len);
        EXPECT_EQ(String_Compare(c.a, c.b, c.len), c.result);
    }
}

TEST(CString, PathComponents)
{
    struct Case {
        const char* path;
        const char* base;
        const char* dir;
    };
    const Case cases[] = {
        {"a/b/", "b", "/"}, {"a/b", "b", "a"}, {"abc", "abc", "."}, {"/", "/", "/"}, {"/a", "a", ""}, {"", "", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string a = c.path, b = c.path;
        EXPECT_STREQ(String_Basename(a.data()), c.base);
        EXPECT_STREQ(String_Dirname(b.data()), c.dir);
    }
    std::string path = "a/b/";
    String_Basename(path.data());
    EXPECT_STREQ(path.c_str(), "a/b");  // the trailing '/' is cut in place
}

TEST(CString, SearchAndSuffix)
{
    EXPECT_TRUE(String_EndsWith("file.json", ".json"));
    EXPECT_FALSE(String_EndsWith("json", ".json"));
    EXPECT_TRUE(strEndsWith("abc", ""));
    EXPECT_TRUE(String_Contains("hello", "llo"));
    EXPECT_FALSE(String_Contains("hello", "lloo"));
    EXPECT_FALSE(String_Contains("", ""));

    const char data[] = "abcabc\0\0";
    EXPECT_EQ(String_Find(data, 6, "bc", 2), 1);
    EXPECT_EQ(String_Find(data, 1, "bc", 2), -1);
    EXPECT_EQ(String_Find(data, 0, "a", 1), -1);
    EXPECT_EQ(String_FindLast(data, 6, "bc", 2), 4);
    EXPECT_EQ(String_FindLast(data, 3, "bc", 2), 1);
    EXPECT_EQ(String_FindLast(data, 0, "a", 1), 0);
    EXPECT_EQ(String_FindLast(data, 6, "x", 1), -1);
}

TEST(CString, CaseMapping)
{
    // Code page 437 letters in the byte forms.
    std::string text = "aZ\x84\x86\x94\x8E\x8F\x99!";
    EXPECT_EQ(String_ToUpperCase(text.data(), 100), text.data());
    EXPECT_EQ(text, "AZ\x8E\x8F\x99\x8E\x8F\x99!");
    String_ToLowerCase(text.data(), 100);
    EXPECT_EQ(text, "az\x84\x86\x94\x84\x86\x94!");
    String_ToUpperCase(text.data(), 1);
    EXPECT_EQ(text.substr(0, 2), "Az");

    struct Case {
        const char* in;
        const char* upper;
        int upper_changed;
        const char* lower;
        int lower_changed;
    };
    const Case cases[] = {
        {"åäö x", "ÅÄÖ X", 4, "åäö x", 0},
        {"ÅÄÖ Xy", "ÅÄÖ XY", 1, "åäö xy", 4},
        {"é1", "é1", 0, "é1", 0},  // other letters are left alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string up = c.in, low = c.in;
        EXPECT_EQ(toUpperCase(up.data()), c.upper_changed);
        EXPECT_EQ(up, c.upper);
        EXPECT_EQ(toLowerCase(low.data()), c.lower_changed);
        EXPECT_EQ(low, c.lower);
    }
    char one[] = "Ö";
    EXPECT_EQ(caseLowerLookupChar(one, nullptr), 2);
    EXPECT_STREQ(one, "ö");

    std::string mixed = "MiXeD\xC3";
    strToLower(mixed.data());
    EXPECT_EQ(mixed, "mixed\xC3");
    EXPECT_EQ(strcmpi("Hello", "hELLO"), 0);
    EXPECT_LT(strcmpi("abc", "ABD"), 0);
    EXPECT_EQ(strcmpi("ab", "abc"), -'c');
}

TEST(CString, NumbersAndBytes)
{
    const uint8_t ip[4] = {1, 0, 168, 192};
    char out[16];
    EXPECT_EQ(String_DecimalIPToString(ip, out), 12);
    EXPECT_STREQ(out, "192.168.0.1");
    const uint8_t wide[4] = {255, 255, 255, 255};
    EXPECT_EQ(String_DecimalIPToString(wide, out), 16);
    EXPECT_STREQ(out, "255.255.255.255");

    EXPECT_EQ(String_HexStringToInt("1a", 2), 26u);
    EXPECT_EQ(String_HexStringToInt("1A", 2), 1u);  // upper-case digits are skipped
    EXPECT_EQ(String_HexStringToInt("ff:ff", 5), 0xFFFFu);
    EXPECT_EQ(String_HexStringToInt("12", 8), 0x12u);  // stops at the NUL

    char pairs[] = "1aff0g";
    String_HexStringToHexArray(pairs, 0);
    EXPECT_EQ(std::string(pairs, 6), std::string("\0\x1a\0\xff\0\0", 6));

    char copy[4] = "xyz";
    EXPECT_EQ(String_CopyHexString(copy, "ab", 2), 2);
    EXPECT_STREQ(copy, "abz");
    EXPECT_EQ(String_CopyHexString(copy, "cd", 0), 0);
    EXPECT_EQ(String_CopyHexString(copy, "cd", -3), 0);

    char text[] = "a.b.c";
    EXPECT_EQ(String_ReplaceChar(text, '.', '/'), 2);
    EXPECT_STREQ(text, "a/b/c");
}

TEST(CString, Trim)
{
    struct Case {
        const char* in;
        const char* piece;
        const char* trim;
        const char* all;
    };
    const Case cases[] = {
        {"--a-b--", "-", "a-b", "ab"}, {"abab", "ab", "", ""},           {"xxaxx", "xx", "a", "a"},
        {"aaa", "aa", "a", "a"},       {"plain", "-", "plain", "plain"}, {"", "-", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " / " << c.piece);
        std::string a = c.in, b = c.in;
        EXPECT_EQ(strtrim(a.data(), c.piece), (int)strlen(c.trim));
        EXPECT_STREQ(a.c_str(), c.trim);
        EXPECT_EQ(strtrim_all(b.data(), c.piece), (int)strlen(c.all));
        EXPECT_STREQ(b.c_str(), c.all);
    }
}

TEST(CString, Split)
{
    struct Case {
        const char* in;
        const char* separator;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"a,b,,c", ",", {"a", "b", "", "c"}},
        {"", ",", {""}},
        {"a,", ",", {"a", ""}},
        {"a::b:c", "::", {"a", "b:c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string text = c.in;
        LinkedList list;
        LinkedList_Initialize(&list);
        EXPECT_EQ(strspl(text.data(), c.separator, &list), (int)c.parts.size());
        std::vector<std::string> got;
        for (LinkedListNode* node = LinkedList_GetFirstNode(&list); node != nullptr; node = node->next) {
            char* part = (char*)node->item;
            EXPECT_TRUE(part >= text.data() && part <= text.data() + text.size());  // points into the text
            got.push_back(part);
        }
        EXPECT_EQ(got, c.parts);
        LinkedList_Dispose(&list);
    }
}

TEST(CString, Duplicate)
{
    uint32_t allocs = g_total_allocs;
    char* copy = strdup_("text");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "text");
    EXPECT_EQ(g_total_allocs, allocs + 1);  // through the tracked allocator
    WAllocator_Free(copy);
    EXPECT_EQ(strdup_(nullptr), nullptr);
}

TEST(CString, JSONWhitelist)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Temp: 21°C, Åsa & Örjan {ok} ~|", "Temp: 21°C, Åsa & Örjan {ok} ~|"},
        {"a\"b\\c^d`e\x7f"
         "f\tg\r\n",
         "abcdefg"},
        {"café", "caf"},                           // é (C3 A9) goes whole, no lone C3
        {"\x84\xC3\xC3\xA5\xA5", "å"},             // lone lead and continuation bytes go
        {"\xC2\xA5\xC3\x85", "\xC2\xA5\xC3\x85"},  // whitelisted pairs stay
        {"x\xC3", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string text = c.in;
        EXPECT_EQ(String_ToJSONSafe(text.data()), (int)c.out.size() + 1);
        EXPECT_STREQ(text.c_str(), c.out.c_str());
    }
    std::string with_nul("a\0b", 3);
    EXPECT_EQ(String_FilterJSONSafe(with_nul.data(), 3), 2u);
    EXPECT_EQ(with_nul.substr(0, 2), "ab");
}

TEST(CString, JSONWhitelistOutputParses)
{
    // Every byte, and every byte pair, survives as text a JSON parser accepts,
    // and filtering again changes nothing.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            char text[4] = {(char)a, (char)b, 'z', 0};
            uint32_t len = String_FilterJSONSafe(text, 3);
            std::string literal = "\"" + std::string(text, len) + "\"";
            json_error_t error;
            json_t* value = json_loadb(literal.data(), literal.size(), JSON_DECODE_ANY, &error);
            ASSERT_NE(value, nullptr) << a << " " << b << ": " << error.text;
            json_decref(value);
            char again[4];
            memcpy(again, text, len);
            ASSERT_EQ(String_FilterJSONSafe(again, len), len);
            ASSERT_EQ(memcmp(again, text, len), 0);
        }
}

TEST(CString, Utf8CountAndBom)
{
    struct Case {
        const char* text;
        int length;
        int bom;
    };
    const Case cases[] = {{"aö", 2, 0},
                          {"\xEF\xBB\xBF"
                           "aö",
                           2, 1},
                          {"ab", 2, 0},
                          {"\xEF\xBB", 1, 0},
                          {"", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf8_strlen(c.text), c.length);
        EXPECT_EQ(utf8_is_bom_present(c.text), c.bom);
    }

    char out[8];
    EXPECT_EQ(utf8_strip_bom("\xEF\xBB\xBF"
                             "abc",
                             out, 4),
              1);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(utf8_strip_bom("\xEF\xBB\xBF"
                             "abc",
                             out, 3),
              -2);
    EXPECT_EQ(utf8_strip_bom("ab", out, 2), -2);  // short texts are checked too
    EXPECT_EQ(utf8_strip_bom("ab", out, 3), 1);
    char in_place[] = "\xEF\xBB\xBF"
                      "xy";
    EXPECT_EQ(utf8_strip_bom(in_place, in_place, sizeof in_place), 1);
    EXPECT_STREQ(in_place, "xy");
}

TEST(CString, Utf8NthChar)
{
    struct Case {
        const char* text;
        int n;
        uint8_t size;
        int result;
        const char* out;
        int index;
    };
    const Case cases[] = {
        {"aö", 2, 3, 1, "ö", 1},
        {"aö", 2, 2, -2, nullptr, -1},
        {"aö", 3, 3, 0, nullptr, -1},
        {"aö", 1, 2, 1, "a", 0},
        {"aö", 1, 1, -2, nullptr, -1},
        {"\xEF\xBB\xBF"
         "aö",
         2, 3, 1, "ö", 4},
        {"\xC3"
         "a",
         1, 8, -1, nullptr, -1},  // a lead byte without continuation
        {"\xA5"
         "b",
         1, 8, 1, "b", 1},  // stray continuation bytes are passed over
        {"\xE2\x82\xAC!", 1, 4, 1, "€", 0},
        {"\xE2\x82\xAC!", 1, 3, -2, nullptr, -1},
        {"abc", 0, 8, 0, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " n " << c.n << " size " << (int)c.size);
        char out[8] = "-";
        int index = -1;
        uint8_t bom = 9;
        EXPECT_EQ(utf8_get_nth_char(c.text, out, &index, &bom, c.n, c.size), c.result);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(bom, utf8_is_bom_present(c.text));
        if (c.out != nullptr) {
            EXPECT_STREQ(out, c.out);
        }
    }
    EXPECT_EQ(utf8_get_nth_char("aö", nullptr, nullptr, nullptr, 2, 0), 1);
}

TEST(CString, Utf8Validity)
{
    struct Case {
        const char* text;
        int result;
    };
    const Case cases[] = {
        {"\xC3\xA5", 1},
        {"\xC3"
         "A",
         -1},
        {"\xA5", -1},
        {"\xC3", 1},  // a cut-off end passes
        {"plain", 1},
        {"\xEF\xBB\xBF"
         "\xE2\x82\xAC",
         1},
        {"\xE2\x82", 1},
        {"\xE2\x82"
         "a",
         -1},
        {"\xF0\x9F\x98\x80", 1},
        {"\xC3\xA5\xA5", -1},
        {"\xFE", -1},
        {"\xFF", -1},
        {"\xFC\x80\x80\x80\x80\x80", 1},
        {"\xC3\xC3", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(utf8_check_validity(c.text), c.result);
    }
}

TEST(CString, EscapeKeepsPrintableAsciiOnly)
{
    struct {
        std::string in;
        int size;
        const char* out;
    } cases[] = {
        {"plain text 123", 64, "plain text 123"},
        {std::string("a\0b", 3), 64, "a\\x00b"},
        {"\x1b[2J\r\n", 64, "\\x1b[2J\\x0d\\x0a"},
        {"back\\slash", 64, "back\\\\slash"},
        {"\xff\x7f", 64, "\\xff\\x7f"},
        {"ab\x01", 6, "ab"},  // an escape that does not fit is left out whole
        {"abc", 1, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.out);
        char out[64];
        EXPECT_EQ(int(strlen(c.out)), String_Escape(c.in.data(), int(c.in.size()), out, c.size));
        EXPECT_STREQ(c.out, out);
    }
}
