#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Libs/JSON/json_extend.h"
#include "Libs/WAllocator.h"
#include "support/GetterCases.h"

// The jansson layer, declared by hand: its header cannot share a file with
// json-parser's, but both libraries live in one program.
struct json_t;
json_t* jansson_parse(const char* text);
int JSON_getInt(const json_t* node, const char* path, int def, int* error);
void jansson_free(json_t* document);

// A tree parsed through the system's allocator, released at the end of the scope.
struct Tree {
    json_value* root;
    explicit Tree(const std::string& text) : root(json_extend_parse(text.data(), text.size(), nullptr)) {}
    ~Tree() { json_extend_free(root); }
    operator const json_value*() const { return root; }
};

// Runs a getter on a preset out: the code and what out holds after.
template <class T>
static std::pair<int, double> Member(int (*get)(const json_value*, const char*, T*), const json_value* node,
                                     const char* key)
{
    T out = static_cast<T>(77);
    int code = get(node, key, &out);
    return {code, static_cast<double>(out)};
}

TEST(JsonExtend, GettersConvertMembersAndReportCodes)
{
    // "12\u0000x" holds a NUL: the conversion must reach the text's real end.
    Tree doc(R"({"a":"12","b":"12x","c":"","d":2.9,"e":-2.9,"t":"true","T":"TRUE","F":"False","h":0.5,)"
             R"("n":null,"o":{},"arr":[1],"bt":true,"bf":false,"m":-1,"dup":1,"dup":2,"big":4294967301,)"
             R"("neg":"-1","nul":"12\u0000x","ds":"2.5"})");
    ASSERT_TRUE(doc.root);
    const vt::GetterCase cases[] = {
        {"int a", Member(json_extend_getIntValueByName, doc, "a"), 0, 12},
        {"int b", Member(json_extend_getIntValueByName, doc, "b"), -4, 77},
        {"int c", Member(json_extend_getIntValueByName, doc, "c"), 0, 0},
        {"int d", Member(json_extend_getIntValueByName, doc, "d"), 0, 2},
        {"int big", Member(json_extend_getIntValueByName, doc, "big"), -5, 77},
        {"int dup", Member(json_extend_getIntValueByName, doc, "dup"), 0, 1},  // the first of equal keys
        {"int nul", Member(json_extend_getIntValueByName, doc, "nul"), -4, 77},
        {"int bt", Member(json_extend_getIntValueByName, doc, "bt"), -3, 77},
        {"int n", Member(json_extend_getIntValueByName, doc, "n"), -3, 77},
        {"int o", Member(json_extend_getIntValueByName, doc, "o"), -3, 77},
        {"int arr", Member(json_extend_getIntValueByName, doc, "arr"), -3, 77},
        {"int missing", Member(json_extend_getIntValueByName, doc, "missing"), -2, 77},
        {"lng e", Member(json_extend_getLngValueByName, doc, "e"), 0, -2},
        {"lng neg", Member(json_extend_getLngValueByName, doc, "neg"), 0, -1},
        {"uint e", Member(json_extend_getUIntValueByName, doc, "e"), -5, 77},
        {"uint neg", Member(json_extend_getUIntValueByName, doc, "neg"), -5, 77},  // "-1" is no unsigned number
        {"uint big", Member(json_extend_getUIntValueByName, doc, "big"), -5, 77},
        {"u64 big", Member(json_extend_getUInt64ValueByName, doc, "big"), 0, 4294967301.0},
        {"ulng a", Member(json_extend_getULngValueByName, doc, "a"), 0, 12},
        {"dbl d", Member(json_extend_getDblValueByName, doc, "d"), 0, 2.9},
        {"dbl ds", Member(json_extend_getDblValueByName, doc, "ds"), 0, 2.5},
        {"dbl m", Member(json_extend_getDblValueByName, doc, "m"), 0, -1},
        {"dbl b", Member(json_extend_getDblValueByName, doc, "b"), -4, 77},
        {"dbl bt", Member(json_extend_getDblValueByName, doc, "bt"), -3, 77},
        {"float d", Member(json_extend_getFloatValueByName, doc, "d"), 0, static_cast<double>(2.9f)},
        {"float ds", Member(json_extend_getFloatValueByName, doc, "ds"), 0, 2.5},
        {"bool t", Member(json_extend_getBoolValueByName, doc, "t"), 0, 1},
        {"bool F", Member(json_extend_getBoolValueByName, doc, "F"), 0, 0},
        {"bool T", Member(json_extend_getBoolValueByName, doc, "T"), -4, 77},
        {"bool h", Member(json_extend_getBoolValueByName, doc, "h"), 0, 1},
        {"bool m", Member(json_extend_getBoolValueByName, doc, "m"), 0, 0},
        {"bool bt", Member(json_extend_getBoolValueByName, doc, "bt"), 0, 1},
        {"bool bf", Member(json_extend_getBoolValueByName, doc, "bf"), 0, 0},
        {"bool n", Member(json_extend_getBoolValueByName, doc, "n"), -3, 77},
    };
    vt::ExpectCases(cases);
}

// Numbers and decimal texts past the edges of each type: the range code, out
// untouched; a text that does not read to its end stays -4 whatever its size.
TEST(JsonExtend, NarrowingGettersRefuseNumbersOutsideTheirRange)
{
    Tree doc(R"({"u32max":4294967295,"u32past":4294967296,"i32past":2147483648,"m1":-1,"r300":1e300,)"
             R"("tmax":"4294967295","tpast":"4294967296","tm1":"-1","tm0":"-0","tlong":"99999999999999999999",)"
             R"("tlongx":"99999999999999999999x","ti32past":"2147483648","nan":"nan","e999":"1e999","fpast":"1e39"})");
    ASSERT_TRUE(doc.root);
    const vt::GetterCase cases[] = {
        {"uint max", Member(json_extend_getUIntValueByName, doc, "u32max"), 0, 4294967295.0},
        {"uint past", Member(json_extend_getUIntValueByName, doc, "u32past"), -5, 77},
        {"uint -1", Member(json_extend_getUIntValueByName, doc, "m1"), -5, 77},
        {"int past", Member(json_extend_getIntValueByName, doc, "i32past"), -5, 77},
        {"int 1e300", Member(json_extend_getIntValueByName, doc, "r300"), -5, 77},
        {"lng 1e300", Member(json_extend_getLngValueByName, doc, "r300"), -5, 77},
        {"u64 -1", Member(json_extend_getUInt64ValueByName, doc, "m1"), -5, 77},
        {"ulng 1e300", Member(json_extend_getULngValueByName, doc, "r300"), -5, 77},
        {"float 1e300", Member(json_extend_getFloatValueByName, doc, "r300"), -5, 77},
        {"uint text max", Member(json_extend_getUIntValueByName, doc, "tmax"), 0, 4294967295.0},
        {"uint text past", Member(json_extend_getUIntValueByName, doc, "tpast"), -5, 77},
        {"uint text -1", Member(json_extend_getUIntValueByName, doc, "tm1"), -5, 77},
        {"uint text -0", Member(json_extend_getUIntValueByName, doc, "tm0"), 0, 0},
        {"u64 text -1", Member(json_extend_getUInt64ValueByName, doc, "tm1"), -5, 77},
        {"u64 text 10^20", Member(json_extend_getUInt64ValueByName, doc, "tlong"), -5, 77},
        {"lng text 10^20", Member(json_extend_getLngValueByName, doc, "tlong"), -5, 77},
        {"lng text 10^20x", Member(json_extend_getLngValueByName, doc, "tlongx"), -4, 77},
        {"int text past", Member(json_extend_getIntValueByName, doc, "ti32past"), -5, 77},
        {"dbl nan", Member(json_extend_getDblValueByName, doc, "nan"), -5, 77},
        {"dbl 1e999", Member(json_extend_getDblValueByName, doc, "e999"), -5, 77},
        {"float text 1e39", Member(json_extend_getFloatValueByName, doc, "fpast"), -5, 77},
    };
    vt::ExpectCases(cases);
}

TEST(JsonExtend, NodeStringAndArrayGettersAndWrongNodes)
{
    Tree doc(R"({"s":"text","i":3,"n":null,"arr":[1,2]})");
    Tree array("[1]");
    json_value* node = nullptr;
    const char* text = "preset";
    EXPECT_EQ(json_extend_getStringValueByName(doc, "s", &text), 0);
    EXPECT_STREQ(text, "text");
    text = "preset";
    EXPECT_EQ(json_extend_getStringValueByName(doc, "i", &text), -3);
    EXPECT_EQ(text, nullptr);  // cleared even though the getter failed
    EXPECT_EQ(json_extend_getNodeByName(doc, "n", &node), 0);
    EXPECT_EQ(node->type, json_null);  // the node getter takes any kind
    EXPECT_EQ(json_extend_getArrayByName(doc, "arr", &node), 0);
    EXPECT_EQ(node->u.array.length, 2u);
    EXPECT_EQ(json_extend_getArrayByName(doc, "s", &node), -3);

    int32_t v = 77;
    EXPECT_EQ(json_extend_getIntValueByName(array, "i", &v), -1);
    EXPECT_EQ(json_extend_getBoolValueByName(array, "i", reinterpret_cast<uint8_t*>(&v)), -1);
    EXPECT_EQ(json_extend_getNodeByName(array, "i", &node), -1);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(json_extend_getIntValueByName(nullptr, "i", &v), -3);
    text = "preset";
    EXPECT_EQ(json_extend_getStringValueByName(nullptr, "s", &text), -3);
    EXPECT_STREQ(text, "preset");  // a NULL node touches nothing
    EXPECT_EQ(v, 77);
}

TEST(JsonExtend, ListFormsStopAtTheFirstSuccess)
{
    Tree without(R"({"y":1})"), wrong(R"({"k":"x"})"), with(R"({"k":42})"), later(R"({"k":43})");
    int32_t v = 0;
    const json_value* found[] = {nullptr, without, with, later};
    EXPECT_EQ(json_extend_getIntValueByName_(found, 4, "k", &v), 0);
    EXPECT_EQ(v, 42);
    const json_value* none[] = {nullptr, nullptr};
    EXPECT_EQ(json_extend_getIntValueByName_(none, 2, "k", &v), -1);
    const json_value* failing[] = {wrong, without};
    EXPECT_EQ(json_extend_getIntValueByName_(failing, 2, "k", &v), -2);  // the last node's code
    const char* text = nullptr;
    EXPECT_EQ(json_extend_getStringValueByName_(failing, 2, "k", &text), 0);
    EXPECT_STREQ(text, "x");
    EXPECT_EQ(v, 42);
}

// The tracked size of a live block, 0 when the tracker does not hold it.
static uint64_t TrackedSize(const void* block)
{
    const LeakTracker_Ptr* ptrs = LeakTracker_GetPtrs();
    for (uint32_t i = 0; i < LeakTracker_GetPtrCapacity(); i++)
        if (ptrs[i].address == block)
            return ptrs[i].size;
    return 0;
}

TEST(JsonExtend, ParserMemoryGoesThroughTheTracker)
{
    auto* zeroed = static_cast<uint8_t*>(json_extend_mem_alloc(0, 1, nullptr));
    ASSERT_TRUE(zeroed);
    EXPECT_EQ(TrackedSize(zeroed), 16u);  // never a zero-size block
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(zeroed[i], 0) << i;
    json_extend_mem_free(zeroed, nullptr);
    EXPECT_EQ(TrackedSize(zeroed), 0u);

    uint32_t allocs = g_total_allocs, outstanding = g_total_allocs - g_total_frees;
    {
        Tree doc(R"({"a":[1,2,{"b":"text"}],"c":{}})");
        ASSERT_TRUE(doc.root);
        EXPECT_GT(g_total_allocs, allocs);
        char error[json_error_max];
        EXPECT_EQ(json_extend_parse("{\"a\":", 5, error), nullptr);
        EXPECT_NE(error[0], 0);
    }
    EXPECT_EQ(g_total_allocs - g_total_frees, outstanding);
    EXPECT_EQ(json_extend_parse(nullptr, 5, nullptr), nullptr);
    json_extend_free(nullptr);
}

TEST(JsonExtend, BothJSONLibrariesLiveInOneProgram)
{
    const char* text = R"({"v":{"n":41}})";
    Tree light(text);
    json_value* v = nullptr;
    int32_t n = 0;
    ASSERT_EQ(json_extend_getNodeByName(light, "v", &v), 0);
    ASSERT_EQ(json_extend_getIntValueByName(v, "n", &n), 0);
    json_t* document = jansson_parse(text);
    ASSERT_TRUE(document);
    EXPECT_EQ(JSON_getInt(document, "v/n", 0, nullptr), n);
    jansson_free(document);
}
