#include "Libs/JSON/JSONText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"

namespace {

std::string Slice(const std::string& text, JSONText_Span s) { return text.substr(s.begin, s.end - s.begin); }

TEST(JSONText, RootTakesOneWellFormedValueAndRefusesBrokenStructure)
{
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {R"( {"a":[1,2,{"b":null}],"c":"x\"}"} )", true},
        {"[]", true},
        {"{}", true},
        {" [ ] ", true},
        {"\"s\"", true},
        {"-1.5e3", true},
        {"true", true},
        {"[1,2", false},  // not closed
        {"[1,]", false},  // a separator without an element
        {"[,1]", false},
        {"{\"a\"}", false},  // a key without a value
        {"{\"a\":1,}", false},
        {"{1:2}", false},  // keys are strings
        {"[}", false},     // mismatched brackets
        {"{\"a\":1]", false},
        {"[1 2]", false},  // elements without a separator
        {"\"open", false},
        {"\"a\nb\"", false},  // a raw control character in a string
        {"[1] x", false},     // something after the value
        {"", false},
        {"   ", false},
        {"tru", false},
        {"x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        JSONText_Span span{};
        std::string text = c.text;
        EXPECT_EQ(JSONText_Root(text.data(), text.size(), &span) == 0, c.ok);
    }
    std::string deep(2048, '['), deeper(2049, '[');
    deep += std::string(2048, ']');
    deeper += std::string(2049, ']');
    JSONText_Span span;
    EXPECT_EQ(JSONText_Root(deep.data(), deep.size(), &span), 0);
    EXPECT_EQ(JSONText_Root(deeper.data(), deeper.size(), &span), -1);  // deeper than the parser goes
}

TEST(JSONText, MembersAreFoundAsTheParserKeepsThem)
{
    const std::string text = R"({"a":1, "b" : {"a":2}, "s":"{\"a\":3}", "d":[4], "a" :5, "e\u0073c":6, "k":{}})";
    JSONText_Span root, v;
    ASSERT_EQ(JSONText_Root(text.data(), text.size(), &root), 0);
    struct Case {
        const char* key;
        int code;
        const char* value;
    };
    const Case cases[] = {
        {"a", 0, "5"},  // the last of a repeated key, not the one nested or inside a string
        {"b", 0, R"({"a":2})"}, {"d", 0, "[4]"},    {"esc", 0, "6"},  // an escaped key is compared decoded
        {"k", 0, "{}"},         {"missing", 1, ""}, {"", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(JSONText_Member(text.data(), text.size(), root, c.key, &v), c.code);
        if (c.code == 0)
            EXPECT_EQ(Slice(text, v), c.value);
    }
    JSONText_Span d;
    ASSERT_EQ(JSONText_Member(text.data(), text.size(), root, "d", &d), 0);
    EXPECT_EQ(JSONText_Member(text.data(), text.size(), d, "a", &v), -1);  // an array has no members
}

TEST(JSONText, ElementsComeInOrderAndCount)
{
    const std::string text = R"([ {"id":1}, [2,3] ,"],", 4 ,{} ])";
    JSONText_Span root, e;
    ASSERT_EQ(JSONText_Root(text.data(), text.size(), &root), 0);
    std::vector<std::string> seen;
    size_t cursor = 0;
    int code;
    while ((code = JSONText_Next(text.data(), text.size(), root, &cursor, &e)) == 0)
        seen.push_back(Slice(text, e));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"id":1})", "[2,3]", R"("],")", "4", "{}"}));
    EXPECT_EQ(JSONText_Count(text.data(), text.size(), root), 5);
    const std::string empty = "[ ]", object = "{}";
    ASSERT_EQ(JSONText_Root(empty.data(), empty.size(), &root), 0);
    EXPECT_EQ(JSONText_Count(empty.data(), empty.size(), root), 0);
    ASSERT_EQ(JSONText_Root(object.data(), object.size(), &root), 0);
    EXPECT_EQ(JSONText_Count(object.data(), object.size(), root), -1);
}

TEST(JSONText, CompactKeepsStringsAndTheDocument)
{
    std::string text = "{ \"a b\" :\t[ 1 ,\r\n \"x \\\" y \" ] , \"c\\\\\" : \" \" }";
    json_t* before = json_loads(text.c_str(), 0, nullptr);
    ASSERT_NE(before, nullptr);
    text.resize(JSONText_Compact(text.data(), text.size()));
    EXPECT_EQ(text, R"({"a b":[1,"x \" y "],"c\\":" "})");
    json_t* after = json_loads(text.c_str(), 0, nullptr);
    EXPECT_TRUE(json_equal(before, after));
    json_decref(before);
    json_decref(after);
}

TEST(JSONText, ReplaceSplicesOneValue)
{
    const std::string text = R"({"data":{},"id":"x"})";
    JSONText_Span root, data;
    ASSERT_EQ(JSONText_Root(text.data(), text.size(), &root), 0);
    ASSERT_EQ(JSONText_Member(text.data(), text.size(), root, "data", &data), 0);
    size_t n = 0;
    char* out = JSONText_Replace(text.data(), text.size(), data, "[1,2]", 5, &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out, n), R"({"data":[1,2],"id":"x"})");
    EXPECT_EQ(out[n], '\0');
    WAllocator_Free(out);
}

}  // namespace
