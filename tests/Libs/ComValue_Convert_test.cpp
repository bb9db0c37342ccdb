#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Libs/ComValue.h"
#include "Libs/UUID.h"
#include "support/Support.h"
#include "support/Values.h"

namespace {

using vt::Parsed;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(ComValueConvert, NativeConversions)
{
    constexpr int32_t i32min = std::numeric_limits<int32_t>::min(), i32max = std::numeric_limits<int32_t>::max();
    constexpr int64_t i64min = std::numeric_limits<int64_t>::min(), i64max = std::numeric_limits<int64_t>::max();
    constexpr uint64_t u64max = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* text;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        double d;
        bool b;
    };
    const Case cases[] = {
        {"I8(-1)", -1, 0xFFFFFFFFu, -1, u64max, -1.0, false},
        {"UI8(255)", 255, 255, 255, 255, 255.0, true},
        {"UI16(0)", 0, 0, 0, 0, 0.0, false},
        {"UI32(4294967295)", -1, 0xFFFFFFFFu, 4294967295, 4294967295u, 4294967295.0, true},
        {"UI64(4294967301)", 5, 5, 4294967301, 4294967301u, 4294967301.0, true},
        {"I64(-4294967297)", -1, 0xFFFFFFFFu, -4294967297, uint64_t(-4294967297), -4294967297.0, false},
        {"BOOL(true)", 1, 1, 1, 1, 1.0, true},
        {"BOOL(false)", 0, 0, 0, 0, 0.0, false},
        {"FLOAT(0.99)", 0, 0, 0, 0, double(0.99f), false},
        {"FLOAT(1.0)", 1, 1, 1, 1, 1.0, true},
        {"FLOAT(-2.75)", -2, 0, -2, 0, -2.75, false},
        // Out of range saturates at the target's limits, NaN gives 0.
        {"DOUBLE(5e9)", i32max, 0xFFFFFFFFu, 5000000000, 5000000000u, 5e9, true},
        {"DOUBLE(1e300)", i32max, 0xFFFFFFFFu, i64max, u64max, 1e300, true},
        {"DOUBLE(-1e300)", i32min, 0, i64min, 0, -1e300, false},
        {"FLOAT(-inf)", i32min, 0, i64min, 0, -INFINITY, false},
        {"DOUBLE(nan)", 0, 0, 0, 0, kNaN, true},
        {"STRING(True)", 0, 0, 0, 0, 0.0, true},
        {"STRING(yes)", 0, 0, 0, 0, 0.0, false},
        {"UUID(f81d4fae-7dec-11d0-a765-00a0c91e6bf6)", 0, 0, 0, 0, 0.0, false},
        {"NONE()", 0, 0, 0, 0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ComValue v = Parsed(c.text);
        EXPECT_EQ(ComValue_ToInt32(&v), c.i32);
        EXPECT_EQ(ComValue_ToUInt32(&v), c.u32);
        EXPECT_EQ(ComValue_ToInt64(&v), c.i64);
        EXPECT_EQ(ComValue_ToUInt64(&v), c.u64);
        EXPECT_EQ(ComValue_ToBool(&v), c.b);
        if (std::isnan(c.d)) {
            EXPECT_TRUE(std::isnan(ComValue_ToDouble(&v)));
            EXPECT_TRUE(std::isnan(ComValue_ToFloat(&v)));
        } else {
            EXPECT_EQ(ComValue_ToDouble(&v), c.d);
            EXPECT_EQ(ComValue_ToFloat(&v), float(c.d));
        }
    }

    uuid id;
    const ComValue u = Parsed("UUID(f81d4fae-7dec-11d0-a765-00a0c91e6bf6)"), n = Parsed("UI8(1)");
    EXPECT_EQ(ComValue_ToUUID(&u, nullptr), -1);
    EXPECT_EQ(ComValue_ToUUID(&n, &id), -2);
    ASSERT_EQ(ComValue_ToUUID(&u, &id), 0);
    EXPECT_STREQ(id.string, "f81d4fae-7dec-11d0-a765-00a0c91e6bf6");
}

TEST(ComValueConvert, SettingARealIntoTheValuesOwnType)
{
    struct Case {
        const char* start;
        bool as_double;
        double x;
        const char* printed;
    };
    const Case cases[] = {
        {"UI8(0)", false, 300.7, "UI8(44)"},  // (int) 300, kept to 8 bits
        {"I8(0)", true, 200.0, "I8(-56)"},
        {"UI16(0)", true, 70000.0, "UI16(4464)"},
        {"UI32(0)", true, -1.0, "UI32(4294967295)"},  // through int64, low 32 bits
        {"UI64(0)", true, -5.0, "UI64(0)"},
        {"I32(0)", true, 3e9, "I32(2147483647)"},
        {"I64(5)", true, kNaN, "I64(0)"},
        {"UI8(5)", true, kNaN, "UI8(0)"},
        {"UI8(5)", true, 1e300, "UI8(255)"},  // int's limit, then 8 bits
        {"BOOL(false)", false, 1.0, "BOOL(True)"},
        {"BOOL(true)", false, 0.99, "BOOL(False)"},
        {"BOOL(false)", true, kNaN, "BOOL(True)"},
        {"FLOAT(0)", true, 0.125, "FLOAT(0.12)"},
        {"DOUBLE(0)", false, 2.5, "DOUBLE(2.5000)"},
        {"STRING(abc)", false, 21.5, "STRING(21.50)"},
        {"STRING(abc)", true, 21.5, "STRING(21.5000)"},
        {"IP(1.2.3.4)", true, 7.0, "IP(1.2.3.4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " <- " + std::to_string(c.x));
        ComValue v = Parsed(c.start);
        if (c.as_double)
            ComValue_SetDouble(&v, 0, c.x);
        else
            ComValue_SetFloat(&v, 0, float(c.x));
        EXPECT_STREQ(ComValue_ToString(&v), c.printed);
    }

    ComValue v = Parsed("STRING(abc)");
    ComValue_SetDouble(&v, 0, 1e300);  // a text longer than a STRING holds is cut
    EXPECT_EQ(strlen(v.value.text), 128u);

    v = Parsed("UI8(3)");
    ComValue_SetFloat(&v, 1, 1.5f);
    EXPECT_STREQ(ComValue_ToString(&v), "FLOAT(1.50)");
    EXPECT_EQ(v.size, 1);  // the size is left as it was
    ComValue_SetDouble(&v, 1, 0.5);
    EXPECT_STREQ(ComValue_ToString(&v), "DOUBLE(0.5000)");
}

TEST(ComValueConvert, SetSmartConvertsIntoTheDestinationType)
{
    struct Case {
        const char* dst;
        const char* src;
        int result;
        const char* printed;
    };
    const Case cases[] = {
        {"UI8(0)", "FLOAT(300.7)", 0, "UI8(44)"},
        {"I8(0)", "UI32(255)", 0, "I8(-1)"},
        {"UI64(0)", "I8(-1)", 0, "UI64(18446744073709551615)"},
        {"I64(0)", "DOUBLE(-1e300)", 0, "I64(-9223372036854775808)"},
        {"DOUBLE(0)", "I16(-3)", 0, "DOUBLE(-3.0000)"},
        {"FLOAT(0)", "DOUBLE(0.25)", 0, "FLOAT(0.25)"},
        {"BOOL(false)", "STRING(True)", 0, "BOOL(True)"},
        {"STRING(x)", "BOOL(true)", 0, "STRING(true)"},
        {"STRING(x)", "MAC(0a1b2c3d4e5f)", 0, "STRING(0a1b2c3d4e5f)"},
        {"UUID(f81d4fae-7dec-11d0-a765-00a0c91e6bf6)", "UI8(1)", -1, "UUID(f81d4fae-7dec-11d0-a765-00a0c91e6bf6)"},
        {"NONE()", "UI8(1)", -1, "NONE()"},
        {"BUFFER(01)", "UI8(1)", -1, "BUFFER(01)"},
        {"IP(1.2.3.4)", "UI8(1)", -1, "IP(1.2.3.4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dst) + " <- " + c.src);
        ComValue dst = Parsed(c.dst);
        const ComValue src = Parsed(c.src);
        EXPECT_EQ(ComValue_SetSmart(&dst, &src), c.result);
        EXPECT_STREQ(ComValue_ToString(&dst), c.printed);
    }
}

TEST(ComValueConvert, Arithmetic)
{
    enum Op { Inc, Dec, Mul };
    struct Case {
        const char* start;
        Op op;
        double arg;
        const char* printed;
    };
    const Case cases[] = {
        {"UI8(255)", Inc, 1, "UI8(0)"},
        {"I8(127)", Inc, 1, "I8(-128)"},
        {"UI16(1)", Dec, 2, "UI16(65535)"},
        {"UI32(0)", Dec, 1, "UI32(4294967295)"},
        {"I32(2147483647)", Inc, 1, "I32(2147483647)"},  // saturates instead of overflowing
        {"I64(-5)", Inc, 2.9, "I64(-2)"},
        {"UI64(10)", Mul, 3, "UI64(30)"},
        {"I16(-7)", Mul, 0.5, "I16(-3)"},
        {"FLOAT(1.5)", Mul, 2, "FLOAT(3.00)"},
        {"DOUBLE(1)", Dec, 3, "DOUBLE(-2.0000)"},
        {"BOOL(true)", Inc, 1, "BOOL(True)"},
        {"STRING(5)", Inc, 1, "STRING(5)"},
        {"MAC(0a1b2c3d4e5f)", Mul, 2, "MAC(0a1b2c3d4e5f)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ComValue v = Parsed(c.start);
        if (c.op == Inc)
            ComValue_Increment(&v, c.arg);
        else if (c.op == Dec)
            ComValue_Decrement(&v, int32_t(c.arg));
        else
            ComValue_Multiply(&v, c.arg);
        EXPECT_STREQ(ComValue_ToString(&v), c.printed);
    }

    ComValue d = Parsed("DOUBLE(0.1)");
    ComValue_Increment(&d, 0.2);
    EXPECT_EQ(d.value.d, 0.1 + 0.2);  // stays in double precision
}

TEST(ComValueConvert, Delta)
{
    struct Case {
        const char* a;
        const char* b;
        int result;
        const char* out;
    };
    const Case cases[] = {
        {"UI8(5)", "UI8(10)", 0, "UI8(251)"},
        {"I16(-32768)", "I16(1)", 0, "I16(32767)"},
        {"UI64(0)", "UI64(1)", 0, "UI64(18446744073709551615)"},
        {"FLOAT(1.5)", "FLOAT(0.25)", 0, "FLOAT(1.25)"},
        {"DOUBLE(1)", "DOUBLE(0.25)", 0, "DOUBLE(0.7500)"},
        {"BOOL(true)", "BOOL(false)", 0, "BOOL(True)"},
        {"BOOL(true)", "BOOL(true)", 0, "BOOL(False)"},
        {"STRING(a)", "STRING(b)", 0, nullptr},  // nothing stored
        {"UI8(5)", "UI16(1)", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " - " + c.b);
        const ComValue a = Parsed(c.a), b = Parsed(c.b);
        ComValue out = a;
        memset(&out.value, 0x5A, sizeof out.value);
        const ComValue before = out;
        EXPECT_EQ(ComValue_GetDelta(&a, &b, &out), c.result);
        EXPECT_EQ(out.type, a.type);
        if (c.out)
            EXPECT_STREQ(ComValue_ToString(&out), c.out);
        else
            EXPECT_EQ(memcmp(&out, &before, sizeof out), 0);
    }
}

TEST(ComValueConvert, GetSize)
{
    struct Case {
        const char* text;
        int size;
    };
    for (Case c : {Case{"NONE()", 0}, Case{"BOOL(true)", 1}, Case{"STRING(abc)", 4}, Case{"BUFFER(0a0b0c)", 3},
                   Case{"UI32(1)", 4}, Case{"DOUBLE(1)", 8}, Case{"MAC(0a1b2c3d4e5f)", 6}, Case{"IP(1.2.3.4)", 4}}) {
        SCOPED_TRACE(c.text);
        ComValue v = Parsed(c.text);
        if (v.type != ComValue_Type_BUFFER)  // the one type whose size field is its length
            v.size = 99;
        EXPECT_EQ(ComValue_GetSize(&v), c.size);
    }
    ComValue v = Parsed("UI16(1)");
    ComValue_GetSize(&v);
    EXPECT_EQ(v.size, 2);

    ComValue_SetString(&v, "", 0);
    memset(v.value.text, 'q', sizeof v.value.text);
    EXPECT_EQ(ComValue_GetSize(&v), 129);
    EXPECT_EQ(v.value.text[128], '\0');
    v.type = 18;
    EXPECT_EQ(ComValue_GetSize(&v), 0);
}

TEST(ComValueConvert, UntaggedFormRoundTrips)
{
    const std::string zeros126(252, '0');
    const std::string s128(128, 'm');
    const std::string s128text = "STRING(" + s128 + ")";
    struct Case {
        std::string text;
        std::string hex;
    };
    const Case cases[] = {
        {"NONE()", ""},
        {"UI8(200)", "c8"},
        {"I8(-2)", "fe"},
        {"UI16(4660)", "1234"},
        {"I32(-2)", "fffffffe"},
        {"UI64(72623859790382856)", "0102030405060708"},
        {"I64(-1)", "ffffffffffffffff"},
        {"BOOL(true)", "01"},
        {"BOOL(false)", "00"},
        {"FLOAT(1.0)", "3f800000"},
        {"DOUBLE(-2.0)", "c000000000000000"},
        {"STRING(ab)", "6162" + zeros126},
        {s128text, vt::ToHex(s128.data(), 128)},  // full length: no terminator
        {"UUID(00010203-0405-0607-0809-0a0b0c0d0e0f)", "000102030405060708090a0b0c0d0e0f"},
        {"E48ID(0a1b2c3d4e5f)", "0a1b2c3d4e5f"},
        {"MAC(0a1b2c3d4e5f)", "0a1b2c3d4e5f"},
        {"IP(192.168.1.20)", "c0a80114"},
        {"BUFFER(0aff)", "0aff000000000000000000000000000000"},  // fixed 17 bytes of the area
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 24));
        const ComValue v = Parsed(c.text.c_str());
        uint8_t bytes[200];
        memset(bytes, 0xEE, sizeof bytes);
        const int n = int(c.hex.size() / 2);
        ASSERT_EQ(ComValue_WriteToBuffer(&v, bytes, sizeof bytes), n);
        EXPECT_EQ(vt::ToHex(bytes, size_t(n)), c.hex);
        EXPECT_EQ(bytes[n], 0xEE) << "wrote past its length";

        ComValue back;
        ComValue_Clear(&back);
        back.type = v.type;
        back.size = v.size;
        ASSERT_EQ(ComValue_ReadFromBuffer(&back, bytes, n), n);
        EXPECT_EQ(ComValue_Compare(&v, &back), 0) << ComValue_ToString(&back);
        if (n > 0) {
            EXPECT_EQ(ComValue_WriteToBuffer(&v, bytes, n - 1), -2);
            EXPECT_EQ(ComValue_ReadFromBuffer(&back, bytes, n - 1), -2);
        }
    }

    ComValue v = Parsed("BOOL(true)");
    v.value.b = 2;  // only 1 is true on the wire, and only 1 reads back as true
    uint8_t byte = 0xEE;
    ASSERT_EQ(ComValue_WriteToBuffer(&v, &byte, 1), 1);
    EXPECT_EQ(byte, 0);
    byte = 2;
    ComValue_ReadFromBuffer(&v, &byte, 1);
    EXPECT_EQ(v.value.b, 0);

    v.type = 18;
    EXPECT_EQ(ComValue_WriteToBuffer(&v, &byte, 1), -1);
    EXPECT_EQ(ComValue_ReadFromBuffer(&v, &byte, 1), -1);
}

namespace {
uint8_t s_random_byte;
void FixedSource(uint8_t* out16)
{
    for (int i = 0; i < 16; ++i)
        out16[i] = uint8_t(s_random_byte + i);
}
}  // namespace

TEST(ComValueConvert, RandomizeTakesTheBytesOfARandomUUID)
{
    uuid_SetRandomSource(FixedSource);
    struct Case {
        uint8_t first;
        uint8_t type;
        const char* printed;
    };
    const Case cases[] = {
        {0x81, ComValue_Type_BOOL, "BOOL(True)"},
        {0x80, ComValue_Type_BOOL, "BOOL(False)"},
        {0x07, ComValue_Type_UI8, "UI8(7)"},
        {0x0a, ComValue_Type_MAC, "MAC(0a0b0c0d0e0f)"},
        {0xc0, ComValue_Type_IP, "IP(192.193.194.195)"},
        {0x00, ComValue_Type_UUID, "UUID(00010203-0405-0607-0809-0a0b0c0d0e0f)"},
        {0x01, ComValue_Type_STRING, "STRING()"},
        {0x01, ComValue_Type_NONE, "NONE()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        s_random_byte = c.first;
        EXPECT_STREQ(ComValue_RandomizeToString(c.type), c.printed);
    }

    ComValue v = Parsed("STRING(kept)");
    ComValue_Randomize(&v, ComValue_Type_STRING);
    EXPECT_STREQ(ComValue_ToString(&v), "STRING(kept)");
    s_random_byte = 0x10;
    ComValue_Randomize(&v, ComValue_Type_UI16);
    uint16_t expected;
    const uint8_t first_two[2] = {0x10, 0x11};
    memcpy(&expected, first_two, 2);  // host order, as the bytes lie
    EXPECT_EQ(v.value.u16, expected);
    uuid_SetRandomSource(nullptr);
}
