#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "Libs/HexBase64.h"
#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"
#include "support/Support.h"
#include "support/GetterCases.h"

// As in the program: every document's memory goes through WAllocator.
static const bool g_hooked = (jansson_set_alloc_funcs(Jansson_config_malloc, Jansson_config_free), true);

// A parsed document released at the end of the scope.
struct Doc {
    json_t* root;
    explicit Doc(const std::string& text) : root(jansson_parse(text.c_str())) {}
    ~Doc() { jansson_free(root); }
    operator json_t*() const { return root; }
};

TEST(JSONPath, IntGetterFollowsPathsAndReportsKinds)
{
    const std::string k4095(4095, 'k'), k4096(4096, 'k');
    Doc doc(R"({"a":{"b":5},"r":2.9,"n":-2.9,"s":"12x","x":"x","t":true,"big":4294967301,"huge":1e300,)"
            R"("d":{"e":{"f":7}},"w":{"b/c":3,"b":{"c":4}},")" +
            k4095 + R"(":{"b":1},")" + k4096 + R"(":{"b":2}})");
    ASSERT_TRUE(doc.root);
    struct Case {
        std::string path;
        int value;
        int error;
    };
    const Case cases[] = {
        {"a/b", 5, 0},        {"/a/b", 5, 0},         {"a/c", -7, -1},   {"a", -7, -2},         {"r", 2, 0},
        {"n", -2, 0},         {"s", 12, 0},           {"x", 0, 0},       {"t", -7, -2},         {"big", -7, -3},
        {"huge", -7, -3},     {"d/e/f", 7, 0},  // a number no int holds is not that int
        {"w/b/c", 3, 0},                        // 'b/c' as one key before 'b' then 'c'
        {"a//b", -7, -1},     {"a/b/", -7, -1},       {"a/b/c", -7, -1}, {"missing/b", -7, -1}, {"", -7, -1},
        {k4095 + "/b", 1, 0}, {k4096 + "/b", -7, -1},  // a segment holds at most 4095 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 20));
        int error = 99;
        EXPECT_EQ(JSON_getInt(doc, c.path.c_str(), -7, &error), c.value);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(JSON_getInt(doc, "a/b", -7), 5);  // the error out is optional
    EXPECT_EQ(JSON_getInt(nullptr, "a", -7), -7);
    EXPECT_EQ(JSON_getInt(doc, nullptr, -7), -7);

    Doc both(R"({"a/b":1,"a":{"b":2}})");
    EXPECT_EQ(JSON_getInt(both, "a/b", 0), 1);  // the whole path as one key wins
}

TEST(JSONPath, TypedGettersAcceptOnlyTheirKinds)
{
    Doc doc(R"({"s":"text","i":300,"big":4294967297,"r":1.5,"ds":"3.25","t":true,"f":false,"one":1,"a":[1],"o":{}})");
    int e;
    EXPECT_STREQ(JSON_getString(doc, "s", "def", &e), "text");
    EXPECT_EQ(e, 0);
    EXPECT_STREQ(JSON_getString(doc, "i", "def", &e), "def");
    EXPECT_EQ(e, -2);
    EXPECT_EQ(JSON_getUInt8(doc, "i", 9, &e), 9);
    EXPECT_EQ(e, -3);  // 300 is no byte
    EXPECT_EQ(JSON_getUInt8(doc, "r", 9, &e), 9);
    EXPECT_EQ(e, -2);
    EXPECT_EQ(JSON_getUInt32(doc, "big", 9, &e), 9u);
    EXPECT_EQ(e, -3);
    EXPECT_EQ(JSON_getUInt64(doc, "big", 9, &e), 4294967297u);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(JSON_getUInt64(doc, "s", 9, &e), 9u);
    EXPECT_EQ(e, -2);
    EXPECT_EQ(JSON_getDouble(doc, "r", 0, &e), 1.5);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(JSON_getDouble(doc, "i", 0, &e), 300.0);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(JSON_getDouble(doc, "ds", 0, &e), 3.25);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(JSON_getDouble(doc, "t", 8, &e), 8.0);
    EXPECT_EQ(e, -2);
    EXPECT_EQ(JSON_getBool(doc, "t", 7, &e), 1);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(JSON_getBool(doc, "f", 7, &e), 0);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(JSON_getBool(doc, "one", 7, &e), 7);
    EXPECT_EQ(e, -2);
    EXPECT_EQ(JSON_getBool(doc, "s", 7, &e), 7);
    EXPECT_EQ(e, -2);
    EXPECT_EQ(JSON_getArray(doc, "a", nullptr, &e), json_object_get(doc, "a"));
    EXPECT_EQ(e, 0);
    EXPECT_EQ(JSON_getArray(doc, "o", nullptr, &e), nullptr);
    EXPECT_EQ(e, -2);

    Doc neg(R"({"m":-1,"r":2.75})");
    EXPECT_EQ(jansson_loadUInt(neg, "m", 7), 7u);  // -1 is no unsigned number
    EXPECT_EQ(jansson_loadFloat(neg, "r", 0), 2.75f);
    EXPECT_EQ(jansson_loadFloat(neg, "x", 1.25f), 1.25f);
    json_t* def = json_object_get(doc, "o");
    EXPECT_EQ(jansson_loadObject(neg, "m", def), json_object_get(neg, "m"));  // any kind
    EXPECT_EQ(jansson_loadObject(neg, "x", def), def);
}

TEST(JSONPath, MultiSegmentLookupOverwritesTheSharedScratchText)
{
    Doc doc(R"({"a":{"b":5},"d":{"eee":{"f":7}}})");
    strcpy(g_StringBuffer, "UI8(5)");
    const char* held = g_StringBuffer;  // a caller holding a ToString result
    EXPECT_EQ(JSON_getInt(doc, "a", 0), 0);
    EXPECT_STREQ(held, "UI8(5)");  // one segment leaves it alone
    EXPECT_EQ(JSON_getInt(doc, "a/b", 0), 5);
    EXPECT_STREQ(held, "a");            // the segment was copied over it
    strcpy(g_StringBuffer, "d/eee/f");  // a path that itself lives in the scratch text
    EXPECT_EQ(JSON_getInt(doc, g_StringBuffer, 0), 7);
}

// Runs a member getter on a preset out: the code and what out holds after.
template <class T>
static std::pair<int, double> Member(int (*get)(const json_t*, const char*, T*), const json_t* node, const char* key)
{
    T out = static_cast<T>(77);
    int code = get(node, key, &out);
    return {code, static_cast<double>(out)};
}

TEST(JSONMember, NumberAndBoolGettersConvertAndReportCodes)
{
    Doc doc(R"({"i":5,"r":-2.9,"s":"1.5","sb":"1.5 ","e":"","t":true,"f":false,"neg":-3,"z":0,)"
            R"("o":{},"a":[1],"big":4294967301,"pr":0.25})");
    const vt::GetterCase cases[] = {
        {"int i", Member(jansson_extend_getIntValueByName, doc, "i"), 0, 5},
        {"int r", Member(jansson_extend_getIntValueByName, doc, "r"), 0, -2},
        {"int big", Member(jansson_extend_getIntValueByName, doc, "big"), -5, 77},
        {"int s", Member(jansson_extend_getIntValueByName, doc, "s"), -3, 77},
        {"int t", Member(jansson_extend_getIntValueByName, doc, "t"), -3, 77},
        {"int missing", Member(jansson_extend_getIntValueByName, doc, "missing"), -2, 77},
        {"uint r", Member(jansson_extend_getUIntValueByName, doc, "r"), -5, 77},
        {"uint big", Member(jansson_extend_getUIntValueByName, doc, "big"), -5, 77},
        {"u64 big", Member(jansson_extend_getUInt64ValueByName, doc, "big"), 0, 4294967301.0},
        {"lng r", Member(jansson_extend_getLngValueByName, doc, "r"), 0, -2},
        {"ulng i", Member(jansson_extend_getULngValueByName, doc, "i"), 0, 5},
        {"dbl s", Member(jansson_extend_getDblValueByName, doc, "s"), 0, 1.5},
        {"dbl sb", Member(jansson_extend_getDblValueByName, doc, "sb"), -4, 77},
        {"dbl e", Member(jansson_extend_getDblValueByName, doc, "e"), 0, 0},
        {"dbl i", Member(jansson_extend_getDblValueByName, doc, "i"), 0, 5},
        {"dbl t", Member(jansson_extend_getDblValueByName, doc, "t"), -3, 77},
        {"float r", Member(jansson_extend_getFloatValueByName, doc, "r"), 0, static_cast<double>(-2.9f)},
        {"float s", Member(jansson_extend_getFloatValueByName, doc, "s"), -3, 77},
        {"bool i", Member(jansson_extend_getBoolValueByName, doc, "i"), 0, 1},
        {"bool z", Member(jansson_extend_getBoolValueByName, doc, "z"), 0, 0},
        {"bool neg", Member(jansson_extend_getBoolValueByName, doc, "neg"), 0, 0},
        {"bool pr", Member(jansson_extend_getBoolValueByName, doc, "pr"), 0, 1},
        {"bool t", Member(jansson_extend_getBoolValueByName, doc, "t"), 0, 1},
        {"bool f", Member(jansson_extend_getBoolValueByName, doc, "f"), 0, 0},
        {"bool s", Member(jansson_extend_getBoolValueByName, doc, "s"), -3, 77},
        {"bool o", Member(jansson_extend_getBoolValueByName, doc, "o"), -3, 77},
    };
    vt::ExpectCases(cases);
}

// Every narrowing getter at the edges of its type: inside it the value, past
// it the range code with the destination untouched (never wrapped modulo 2^32).
TEST(JSONMember, NarrowingGettersRefuseNumbersOutsideTheirRange)
{
    Doc doc(R"({"i32max":2147483647,"i32past":2147483648,"i32min":-2147483648,"i32under":-2147483649,)"
            R"("u32max":4294967295,"u32past":4294967296,"wrap902":4294968198,"m1":-1,"mhalf":-0.5,)"
            R"("u32maxr":4294967295.9,"u32pastr":4294967296.0,"r19":1e19,"r20":2e19,"r300":1e300,)"
            R"("fmax":3e38,"fpast":1e39,"nan":"nan","inf":"inf","e999":"1e999"})");
    ASSERT_TRUE(doc.root);
    const vt::GetterCase cases[] = {
        {"int max", Member(jansson_extend_getIntValueByName, doc, "i32max"), 0, 2147483647},
        {"int past", Member(jansson_extend_getIntValueByName, doc, "i32past"), -5, 77},
        {"int min", Member(jansson_extend_getIntValueByName, doc, "i32min"), 0, -2147483648.0},
        {"int under", Member(jansson_extend_getIntValueByName, doc, "i32under"), -5, 77},
        {"int 1e300", Member(jansson_extend_getIntValueByName, doc, "r300"), -5, 77},
        {"uint max", Member(jansson_extend_getUIntValueByName, doc, "u32max"), 0, 4294967295.0},
        {"uint past", Member(jansson_extend_getUIntValueByName, doc, "u32past"), -5, 77},
        {"uint 2^32+902", Member(jansson_extend_getUIntValueByName, doc, "wrap902"), -5, 77},
        {"uint -1", Member(jansson_extend_getUIntValueByName, doc, "m1"), -5, 77},
        {"uint -0.5", Member(jansson_extend_getUIntValueByName, doc, "mhalf"), 0, 0},
        {"uint max real", Member(jansson_extend_getUIntValueByName, doc, "u32maxr"), 0, 4294967295.0},
        {"uint past real", Member(jansson_extend_getUIntValueByName, doc, "u32pastr"), -5, 77},
        {"u64 -1", Member(jansson_extend_getUInt64ValueByName, doc, "m1"), -5, 77},
        {"u64 1e19", Member(jansson_extend_getUInt64ValueByName, doc, "r19"), 0, 1e19},
        {"u64 2e19", Member(jansson_extend_getUInt64ValueByName, doc, "r20"), -5, 77},
        {"ulng -1", Member(jansson_extend_getULngValueByName, doc, "m1"), -5, 77},
        {"lng 1e19", Member(jansson_extend_getLngValueByName, doc, "r19"), -5, 77},
        {"lng -1", Member(jansson_extend_getLngValueByName, doc, "m1"), 0, -1},
        {"float 3e38", Member(jansson_extend_getFloatValueByName, doc, "fmax"), 0, static_cast<double>(3e38f)},
        {"float 1e39", Member(jansson_extend_getFloatValueByName, doc, "fpast"), -5, 77},
        {"dbl nan", Member(jansson_extend_getDblValueByName, doc, "nan"), -5, 77},
        {"dbl inf", Member(jansson_extend_getDblValueByName, doc, "inf"), -5, 77},
        {"dbl 1e999", Member(jansson_extend_getDblValueByName, doc, "e999"), -5, 77},
    };
    vt::ExpectCases(cases);
    // The path getters: the default with -3.
    int e = 0;
    EXPECT_EQ(JSON_getInt(doc, "i32past", 9, &e), 9);
    EXPECT_EQ(e, -3);
    EXPECT_EQ(JSON_getInt(doc, "i32min", 9, &e), INT_MIN);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(JSON_getUInt32(doc, "m1", 9, &e), 9u);
    EXPECT_EQ(e, -3);
    EXPECT_EQ(JSON_getUInt32(doc, "u32max", 9, &e), 4294967295u);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(JSON_getUInt64(doc, "m1", 9, &e), 9u);
    EXPECT_EQ(e, -3);
    EXPECT_EQ(JSON_getDouble(doc, "nan", 9, &e), 9);
    EXPECT_EQ(e, -3);
    EXPECT_EQ(jansson_loadUInt(doc, "u32max", 9), 4294967295u);
    EXPECT_EQ(jansson_loadUInt(doc, "wrap902", 9), 9u);
    EXPECT_EQ(jansson_loadFloat(doc, "fpast", 1.5f), 1.5f);
    Doc texts(R"({"past":"2147483648","long":"99999999999999999999x","under":"-2147483649"})");
    EXPECT_EQ(JSON_getInt(texts, "past", 9, &e), 9);
    EXPECT_EQ(e, -3);
    EXPECT_EQ(JSON_getInt(texts, "long", 9, &e), 9);
    EXPECT_EQ(e, -3);
    EXPECT_EQ(JSON_getInt(texts, "under", 9, &e), 9);
    EXPECT_EQ(e, -3);
}

TEST(JSONMember, NodeStringArrayGettersAndNullKey)
{
    Doc doc(R"({"s":"1.5","i":5,"o":{"x":1},"a":[1]})");
    json_t* node = nullptr;
    json_t* mark = json_object_get(doc, "i");
    const char* text = "preset";
    EXPECT_EQ(jansson_extend_getStringValueByName(doc, "s", &text), 0);
    EXPECT_STREQ(text, "1.5");
    EXPECT_EQ(jansson_extend_getStringValueByName(doc, "i", &text), -1);
    EXPECT_EQ(jansson_extend_getStringValueByName(doc, "missing", &text), -2);
    EXPECT_STREQ(text, "1.5");
    EXPECT_EQ(jansson_extend_getNodeByName(doc, "o", &node), 0);
    EXPECT_EQ(node, json_object_get(doc, "o"));
    EXPECT_EQ(jansson_extend_getNodeByName(doc, "a", &node), -3);
    node = mark;
    EXPECT_EQ(jansson_extend_getArrayByName(doc, "o", &node), 0);  // found, but not taken
    EXPECT_EQ(node, mark);
    EXPECT_EQ(jansson_extend_getArrayByName(doc, "a", &node), 0);
    EXPECT_EQ(node, json_object_get(doc, "a"));
    EXPECT_EQ(jansson_extend_getArrayByName(doc, "missing", &node), -2);

    // A NULL key examines the node itself; a node that is no object has no members.
    int32_t v = 0;
    EXPECT_EQ(jansson_extend_getIntValueByName(mark, nullptr, &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(jansson_extend_getIntValueByName(mark, "i", &v), -2);
    EXPECT_EQ(jansson_extend_getIntValueByName(nullptr, "i", &v), -2);

    EXPECT_EQ(jansson_extend_check(doc, "i", JSON_INTEGER), 0);
    EXPECT_EQ(jansson_extend_check(doc, "i", JSON_REAL), -2);
    EXPECT_EQ(jansson_extend_check(doc, "missing", JSON_INTEGER), -1);
    EXPECT_STREQ(jansson_readString(doc, "s"), "1.5");
    EXPECT_EQ(jansson_readString(doc, "i"), g_jansson_EmptyString);
    EXPECT_EQ(jansson_readString(doc, "missing"), g_jansson_EmptyString);
    EXPECT_EQ(js_getString(doc, "i"), nullptr);
    EXPECT_STREQ(js_getString(doc, "s"), "1.5");
}

TEST(JSONMember, ListFormsStopAtTheFirstSuccess)
{
    Doc without(R"({"y":1})"), wrong(R"({"k":"text"})"), with(R"({"k":42})"), later(R"({"k":43})");
    int32_t v = 0;
    const json_t* found[] = {nullptr, without, with, later};
    EXPECT_EQ(jansson_extend_getIntValueByName_(found, 4, "k", &v), 0);
    EXPECT_EQ(v, 42);
    const json_t* none[] = {nullptr, nullptr};
    EXPECT_EQ(jansson_extend_getIntValueByName_(none, 2, "k", &v), -1);
    const json_t* failing[] = {without, wrong};
    EXPECT_EQ(jansson_extend_getIntValueByName_(failing, 2, "k", &v), -3);  // the last node's code
    const char* text = nullptr;
    EXPECT_EQ(jansson_extend_getStringValueByName_(failing, 2, "k", &text), 0);
    EXPECT_STREQ(text, "text");
    EXPECT_EQ(v, 42);
}

TEST(JSONMerge, DeepMergeSharesTheUpdatesValues)
{
    Doc update(R"({"x":{"y":1,"deep":{"p":1}},"z":[1],"n":null,"k2":{"q":1},"o":5})");
    Doc target(R"({"x":{"w":2,"deep":{"v":2}},"z":[3,4],"k":0,"n":3,"k2":7,"o":{"gone":1}})");
    json_t* targetX = json_object_get(target, "x");
    ASSERT_EQ(jansson_update(update, target), 0);
    Doc expected(R"({"x":{"w":2,"y":1,"deep":{"v":2,"p":1}},"z":[1],"k":0,"n":null,"k2":{"q":1},"o":5})");
    EXPECT_TRUE(json_equal(target, expected)) << json_dumps(target, 0);
    EXPECT_EQ(json_object_get(target, "x"), targetX);  // merged in place, not replaced

    // Values taken over are shared, not copied: changing one changes both.
    json_t* z = json_object_get(target, "z");
    EXPECT_EQ(z, json_object_get(update, "z"));
    json_array_append_new(z, json_integer(9));
    EXPECT_EQ(json_array_size(json_object_get(update, "z")), 2u);

    Doc array("[1]");
    EXPECT_EQ(JSON_update(array, target), -1);
    EXPECT_EQ(JSON_update(update, array), -1);
    EXPECT_EQ(jansson_update(nullptr, target), -1);
}

TEST(JSONPathDotted, WalksObjectsAndArrays)
{
    Doc doc(R"({"list":[{"name":"a"},{"name":"b"}],"s":"t"})");
    EXPECT_STREQ(json_string_value(jansson_getPath(doc, "list.1.name")), "b");
    EXPECT_EQ(jansson_getPath(doc, "list.1"), json_array_get(json_object_get(doc, "list"), 1));
    for (const char* path : {"list.2.name", "list.-1.name", "list.1.name.x", "s.x", "missing", "list.1.nope"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(jansson_getPath(doc, path), nullptr);
    }
    EXPECT_EQ(jansson_getPath(nullptr, "s"), nullptr);
    EXPECT_EQ(jansson_getPath(doc, nullptr), nullptr);
}

TEST(JSONText, ParseTakesOnlyObjectsAndArrays)
{
    for (const char* text : {"5", "\"s\"", "{} x", "{", "", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(jansson_parse(text), nullptr);
    }
    EXPECT_EQ(jansson_parse(nullptr), nullptr);
    json_t* doc = jansson_parse("[1] \n");
    EXPECT_TRUE(json_is_array(doc));
    jansson_free(doc);
    jansson_free(nullptr);
}

TEST(JSONText, PrintingAndEveryBlockBackToTheTracker)
{
    uint32_t allocs = g_total_allocs, outstanding = g_total_allocs - g_total_frees;
    {
        vt::CaptureStdout out;
        Doc doc(R"({"a":{"b":[1,2]}})");
        Doc update(R"({"a":{"c":"x"}})");
        jansson_update(update, doc);
        JSON_Printf(doc);
        JSON_Printf(nullptr);
        jansson_printf(nullptr, doc);
        std::string printed = out.Take();
        EXPECT_NE(printed.find(": {\n \"a\": {\n  \"b\": [\n   1,\n   2\n  ],\n  \"c\": \"x\"\n }\n}\r\n"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find(": JSON_Printf: JSON is NULL\r\n"), std::string::npos);
        EXPECT_EQ(printed.find("\r\n\r\n"), std::string::npos);
    }
    EXPECT_GT(g_total_allocs, allocs);
    EXPECT_EQ(g_total_allocs - g_total_frees, outstanding);
    EXPECT_EQ(Jansson_config_malloc(size_t{1} << 33), nullptr);  // never truncated to 32 bits
}

TEST(JSONFile, LoadResolvesThePathAndReportsCauses)
{
    vt::TempDir dir;
    json_error_t error;
    {
        vt::CaptureStdout out;
        EXPECT_EQ(jansson_load_file("sub//missing.json", 0, &error), nullptr);
        EXPECT_NE(out.Take().find(": Loading JSON file: sub/missing.json\n\r\n"), std::string::npos);
    }
    EXPECT_EQ(json_error_code(&error), json_error_cannot_open_file);
    EXPECT_STREQ(error.text, "unable to open sub/missing.json: No such file or directory");
    EXPECT_STREQ(error.source, "sub/missing.json");
    EXPECT_EQ(jansson_load_file(nullptr, 0, &error), nullptr);
    EXPECT_EQ(json_error_code(&error), json_error_invalid_argument);
    EXPECT_STREQ(error.text, "wrong arguments");
    EXPECT_EQ(jansson_load_file("missing.json", 0, nullptr), nullptr);  // the error record is optional

    vt::WriteFile("a.json", "{\"a\": 1}\n{\"b\"");
    EXPECT_EQ(jansson_load_file("a.json", 0, &error), nullptr);  // the flags reach the parser
    EXPECT_EQ(json_error_code(&error), json_error_end_of_input_expected);
    json_t* doc = jansson_load_file("a.json", JSON_DISABLE_EOF_CHECK, &error);
    EXPECT_EQ(JSON_getInt(doc, "a", 0), 1);
    jansson_free(doc);
}

TEST(JSONFile, SaveReplacesTheFileWholeOrNotAtAll)
{
    vt::TempDir dir;
    std::filesystem::create_directory("sub");
    Doc doc(R"({"a":1,"b":[true]})");
    ASSERT_EQ(jansson_dump_file(doc, "sub//c.json", JSON_INDENT(1)), 0);
    EXPECT_EQ(vt::ReadFile("sub/c.json"), "{\n \"a\": 1,\n \"b\": [\n  true\n ]\n}");
    json_t* back = jansson_load_file("sub/c.json", 0, nullptr);
    EXPECT_TRUE(json_equal(back, doc));
    jansson_free(back);

    Doc scalar("[1]");
    json_t* number = json_array_get(scalar, 0);
    EXPECT_EQ(jansson_dump_file(number, "sub/c.json", 0), -1);  // a bare number is no document
    EXPECT_EQ(jansson_dump_file(nullptr, "sub/c.json", 0), -1);
    EXPECT_EQ(jansson_dump_file(doc, "nowhere/c.json", 0), -1);  // cannot be opened
    EXPECT_EQ(jansson_dump_file(doc, nullptr, 0), -1);
    EXPECT_EQ(vt::ReadFile("sub/c.json"), "{\n \"a\": 1,\n \"b\": [\n  true\n ]\n}");
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator("sub"))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);  // no temporary left beside it
}
