#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "Libs/ComValue.h"
#include "Libs/JSON/JSON.h"
#include "support/Support.h"
#include "support/Values.h"

namespace {

using vt::Parsed;

ComValue Sentinel()
{
    ComValue v;
    memset(&v, 0xA5, sizeof v);
    return v;
}

}  // namespace

TEST(ComValue, ParseRefusesEveryCauseWithItsCode)
{
    struct Case {
        const char* text;
        int code;
    };
    const Case cases[] = {
        {"UI8 5", -2},
        {"(5)", -3},
        {"ABCDEFGHIJKLMNOP(1)", -3},  // 16 characters
        {"bool(true)", -4},
        {"UI8(5", -5},
        {"UI8()", -6},
        {"UI8(300)", -6},
        {"UI8(-1)", -6},
        {"UI8(5 )", -7},
        {"UI16(x)", -8},
        {"UI16(65536)", -8},
        {"UI16(1x)", -9},
        {"UI32( )", -10},
        {"UI32(4294967296)", -10},
        {"UI32(0x10)", -11},
        {"UI64(a)", -12},
        {"UI64(18446744073709551616)", -12},
        {"UI64(-1)", -12},
        {"UI64(1.5)", -13},
        {"I8(128)", -14},
        {"I8(-129)", -14},
        {"I8(1,)", -15},
        {"I16(z)", -16},
        {"I16(0x8000)", -16},
        {"I16(1 2)", -17},
        {"I32(2147483648)", -18},
        {"I32(08)", -19},
        {"I64(9223372036854775808)", -20},
        {"I64(5x)", -21},
        {"BOOL(TRUE)", -22},
        {"BOOL(FALSE)", -23},
        {"BOOL(yes)", -24},
        {"BOOL()", -24},
        {"FLOAT(x)", -25},
        {"FLOAT(1.5a)", -26},
        {"DOUBLE()", -27},
        {"DOUBLE(2 )", -28},
        {"BUFFER()", -29},
        {"BUFFER(zz)", -29},
        {"BUFFER(0aff)UI8(1)", -29},
        {"UUID(f81d4fae)", -30},
        {"UUID(f81d4fae-7dec-11d0-a765-00a0c91e6bf)6", -30},
        {"E48ID(0a1b2c3d4e)", -31},
        {"E48ID(0a1b2c3d4e5f00)", -32},
        {"MAC(0a1b2c3d4e)", -33},
        {"MAC(0a:1b:2c:3d:4e:5f:)", -34},
        {"IP(1.2.3)", -35},
        {"IP(1.2.3.256)", -35},
        {"IP(1.-2.3.4)", -35},
        {"IP(1.2.3.4 )", -36},
    };
    EXPECT_EQ(ComValue_Parse(nullptr, nullptr), -1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ComValue v = Sentinel(), before = v;
        EXPECT_EQ(ComValue_Parse(c.text, &v), c.code);
        EXPECT_EQ(memcmp(&v, &before, sizeof v), 0) << "value touched on failure";
        EXPECT_EQ(ComValue_Parse(c.text, nullptr), c.code);
    }
}

TEST(ComValue, ParseAcceptsAndPrintsBack)
{
    struct Case {
        const char* text;
        int consumed;
        const char* printed;
    };
    const Case cases[] = {
        {"UI8(5)", 6, "UI8(5)"},
        {"UI8(5)UI16(7)", 6, "UI8(5)"},  // one value per call
        {"UI8( 5)", 7, "UI8(5)"},
        {"UI8(255)", 8, "UI8(255)"},
        {"UI64(18446744073709551615)", 26, "UI64(18446744073709551615)"},
        {"I8(-128)", 8, "I8(-128)"},
        {"I16(-0x8000)", 12, "I16(-32768)"},
        {"I32(0x10)", 9, "I32(16)"},
        {"I64(-9223372036854775808)", 25, "I64(-9223372036854775808)"},
        {"BOOL(true)", 10, "BOOL(True)"},
        {"BOOL(False)", 11, "BOOL(False)"},
        {"FLOAT(21.5)", 11, "FLOAT(21.50)"},
        {"FLOAT(nan)", 10, "FLOAT(nan)"},
        {"DOUBLE(1e3)", 11, "DOUBLE(1000.0000)"},
        {"DOUBLE(-inf)", 12, "DOUBLE(-inf)"},
        {"STRING()", 8, "STRING()"},
        {"STRING(Temp (room))", 19, "STRING(Temp (room))"},
        {"STRING(a)b)", 11, "STRING(a)b)"},
        {"NONE(whatever)", 14, "NONE()"},
        {"BUFFER(0a:FF)", 13, "BUFFER(0aff)"},
        {"UUID(F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6)", 42, "UUID(f81d4fae-7dec-11d0-a765-00a0c91e6bf6)"},
        {"UUID(f81d4fae-7dec-11d0-a765-00a0c91e6bf6.json)", 47, "UUID(f81d4fae-7dec-11d0-a765-00a0c91e6bf6)"},
        {"MAC(0a:1b:2c:3d:4e:5f)", 22, "MAC(0a1b2c3d4e5f)"},
        {"MAC(0a1b2c3d4e5f)", 17, "MAC(0a1b2c3d4e5f)"},
        {"E48ID(0A1B2C3D4E5F)", 19, "E48ID(0a1b2c3d4e5f)"},
        {"IP(192.168.1.20)", 16, "IP(192.168.1.20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ComValue v = Sentinel();
        EXPECT_EQ(ComValue_Parse(c.text, &v), c.consumed);
        EXPECT_STREQ(ComValue_ToString(&v), c.printed);
    }
}

TEST(ComValue, ParsedLayoutAndSizes)
{
    ComValue v = Parsed("IP(192.168.1.20)");
    EXPECT_EQ(vt::ToHex(v.value.bytes, 4), "c0a80114");
    EXPECT_EQ(v.size, 4);

    v = Parsed("BUFFER(0aff)");
    EXPECT_EQ(v.size, 2);
    EXPECT_EQ(vt::ToHex(v.value.bytes, 2), "0aff");

    EXPECT_EQ(Parsed("BOOL(true)").size, 0);  // bit size / 8
    EXPECT_EQ(Parsed("UUID(f81d4fae-7dec-11d0-a765-00a0c91e6bf6)").size, 16);

    const std::string long_text = "STRING(" + std::string(200, 'x') + ")";
    v = Parsed(long_text.c_str());
    EXPECT_EQ(ComValue_Parse(long_text.c_str(), nullptr), 208);
    EXPECT_EQ(std::string(v.value.text), std::string(128, 'x'));
    EXPECT_EQ(v.size, 128);
}

TEST(ComValue, PrintsBareTextsAndNeverChangesItsArgument)
{
    ComValue v;
    ComValue_Clear(&v);
    EXPECT_STREQ(ComValue_ToString(nullptr), "NULL()");
    EXPECT_STREQ(ComValue_ToString(&v), "NONE()");
    EXPECT_STREQ(ComValue_ToString_ex(&v), "");
    v.type = 18;
    EXPECT_STREQ(ComValue_ToString(&v), "UNKNOWN()");
    EXPECT_STREQ(ComValue_ToString_ex(&v), "");

    struct Case {
        const char* text;
        const char* bare;
    };
    for (Case c : {Case{"BOOL(True)", "true"}, Case{"BOOL(False)", "false"}, Case{"BUFFER(0aff)", "0aff"},
                   Case{"I8(-5)", "-5"}, Case{"DOUBLE(21.5)", "21.5000"}, Case{"STRING(Core)", "Core"}}) {
        SCOPED_TRACE(c.text);
        v = Parsed(c.text);
        EXPECT_STREQ(ComValue_ToString_ex(&v), c.bare);
    }

    // A STRING whose area holds no terminator prints its first 128 characters
    // and stays as it was.
    ComValue_SetString(&v, "", 0);
    memset(v.value.text, 'q', sizeof v.value.text);
    const ComValue before = v;
    EXPECT_EQ(std::string(ComValue_ToString(&v)), "STRING(" + std::string(128, 'q') + ")");
    EXPECT_EQ(std::string(ComValue_ToString_ex(&v)), std::string(128, 'q'));
    EXPECT_EQ(memcmp(&v, &before, sizeof v), 0);
}

// Every type's text form parses back to an equal value.
TEST(ComValue, PrintParseRoundTripOverRandomValues)
{
    std::mt19937 rng(20240611);
    for (int type = 0; type < ComValue_Type_Count; ++type) {
        SCOPED_TRACE(ComValue_Type_ToString(uint8_t(type)));
        for (int i = 0; i < 300; ++i) {
            ComValue v;
            ComValue_Clear(&v);
            if (type == ComValue_Type_STRING) {
                std::string text(rng() % 129, ' ');
                for (char& ch : text)
                    ch = char(0x20 + rng() % 95);  // printable, parentheses included
                ComValue_SetString(&v, text.c_str(), 0);
            } else if (type == ComValue_Type_BUFFER) {
                v.type = ComValue_Type_BUFFER;
                v.size = uint8_t(1 + rng() % ComValue_BufferMax);
                for (int k = 0; k < v.size; ++k)
                    v.value.bytes[k] = uint8_t(rng());
            } else {
                ComValue_Randomize(&v, uint8_t(type));
            }
            const std::string text = ComValue_ToString(&v);
            ComValue back = Sentinel();
            ASSERT_EQ(ComValue_Parse(text.c_str(), &back), int(text.size())) << text;
            ASSERT_EQ(ComValue_Compare(&v, &back), 0) << text << " came back as " << ComValue_ToString(&back);
        }
    }
}

TEST(ComValue, CompareUsesTheTolerancesAndSeesNaNChanges)
{
    struct Case {
        const char* a;
        const char* b;
        int different;
    };
    const Case cases[] = {
        {"FLOAT(20.0)", "FLOAT(20.005)", 0},
        {"FLOAT(20.0)", "FLOAT(20.02)", 1},
        {"FLOAT(0)", "FLOAT(0.01)", 1},   // same type: at the tolerance counts as different
        {"FLOAT(0)", "DOUBLE(0.01)", 0},  // across types only above it
        {"FLOAT(20.0)", "DOUBLE(20.005)", 0},
        {"FLOAT(20.0)", "DOUBLE(20.02)", 1},
        {"DOUBLE(1.0)", "DOUBLE(1.00005)", 0},
        {"DOUBLE(1.0)", "DOUBLE(1.0002)", 1},
        {"DOUBLE(0)", "DOUBLE(0.0001)", 1},
        {"DOUBLE(0)", "FLOAT(0.00005)", 0},
        {"DOUBLE(0)", "FLOAT(0.00011)", 1},
        {"FLOAT(nan)", "FLOAT(nan)", 0},
        {"FLOAT(nan)", "FLOAT(1)", 1},
        {"DOUBLE(0)", "DOUBLE(nan)", 1},
        {"DOUBLE(nan)", "FLOAT(nan)", 0},
        {"FLOAT(1)", "DOUBLE(nan)", 1},
        {"FLOAT(inf)", "FLOAT(inf)", 0},
        {"FLOAT(inf)", "FLOAT(-inf)", 1},
        {"UI8(5)", "UI16(5)", 1},
        {"I64(-1)", "I64(-1)", 0},
        {"UI32(7)", "UI32(8)", 1},
        {"BOOL(true)", "BOOL(True)", 0},
        {"BOOL(true)", "BOOL(false)", 1},
        {"STRING(abc)", "STRING(abc)", 0},
        {"STRING(abc)", "STRING(abcd)", 1},
        {"BUFFER(0a)", "BUFFER(0a00)", 1},  // same bytes in the area, different sizes
        {"BUFFER(0a01)", "BUFFER(0a01)", 0},
        {"NONE()", "NONE(x)", 0},
        {"MAC(0a1b2c3d4e5f)", "MAC(0a1b2c3d4e50)", 1},
        {"IP(1.2.3.4)", "IP(1.2.3.4)", 0},
        {"UUID(f81d4fae-7dec-11d0-a765-00a0c91e6bf6)", "UUID(f81d4fae-7dec-11d0-a765-00a0c91e6bf7)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const ComValue a = Parsed(c.a), b = Parsed(c.b);
        EXPECT_EQ(ComValue_Compare(&a, &b), c.different);
        if (a.type == b.type) {  // across FLOAT and DOUBLE the first value's tolerance decides
            EXPECT_EQ(ComValue_Compare(&b, &a), c.different);
        }
    }
}

TEST(ComValue, SettersAndTables)
{
    ComValue v = Parsed("UI8(9)");
    const ComValue before = v;
    const std::string text129(129, 'z');
    EXPECT_EQ(ComValue_SetString(&v, text129.c_str(), 0), -1);
    EXPECT_EQ(memcmp(&v, &before, sizeof v), 0);
    EXPECT_EQ(ComValue_SetString(&v, text129.c_str(), 1), 0);
    EXPECT_EQ(v.type, ComValue_Type_STRING);
    EXPECT_EQ(v.size, 129);
    EXPECT_EQ(std::string(v.value.text), text129.substr(0, 128));

    ComValue_SetUInt8(&v, 200);
    EXPECT_STREQ(ComValue_ToString(&v), "UI8(200)");
    EXPECT_EQ(v.size, 1);

    EXPECT_EQ(ComUnit_Parse("kWh"), 13);
    EXPECT_EQ(ComUnit_Parse(""), 0);
    EXPECT_EQ(ComUnit_Parse("KWH"), 65535);
    EXPECT_EQ(vt::ToHex(ComUnit_PRI[2], strlen(ComUnit_PRI[2])), "cea9");
    EXPECT_EQ(vt::ToHex(ComUnit_PRI[5], strlen(ComUnit_PRI[5])), "c2b043");
    EXPECT_EQ(ComUnit_Parse("y"), 26);

    EXPECT_STREQ(ComValue_Type_ToString(17), "IP");
    EXPECT_STREQ(ComValue_Type_ToString(18), "UNKNOWN");
    EXPECT_EQ(ComValue_Type_Parse("MAC"), ComValue_Type_MAC);
    EXPECT_EQ(ComValue_Type_Parse("mac"), ComValue_Type_NONE);
    EXPECT_EQ(ComValue_GetBitSize(ComValue_Type_STRING), 1024);

    EXPECT_TRUE(ComValue_IsNumber(&before));
    for (const char* text : {"BOOL(true)", "NONE()", "STRING(1)"}) {
        const ComValue x = Parsed(text);
        EXPECT_FALSE(ComValue_IsNumber(&x)) << text;
    }
}

TEST(ComValue, QuickParseAndJSON)
{
    vt::CaptureStdout out;
    ComValue* v = ComValue_QuickParse("UI16(7)");
    ASSERT_EQ(v, &g_ComValue);
    EXPECT_STREQ(ComValue_ToString(v), "UI16(7)");
    EXPECT_EQ(ComValue_QuickParse("UI16(x)"), nullptr);
    EXPECT_NE(out.Take().find("ComValue_QuickParse: Failed to parse string: \"UI16(x)\" error: -8\r\n"),
              std::string::npos);

    json_t* doc = jansson_parse(R"j({"id":"STRING(Core)","n":5})j");
    ASSERT_NE(doc, nullptr);
    ComValue x = Sentinel();
    EXPECT_EQ(ComValue_ParseJSON(doc, "id", &x), 12);
    EXPECT_STREQ(ComValue_ToString(&x), "STRING(Core)");
    for (const char* key : {"n", "missing"}) {
        x = Sentinel();
        EXPECT_EQ(ComValue_ParseJSON(doc, key, &x), -1) << key;
        EXPECT_EQ(x.type, ComValue_Type_NONE);
    }
    jansson_free(doc);
}
