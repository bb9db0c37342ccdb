#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "Libs/ByteOrder.h"
#include "support/Support.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename T, int (*Write)(const T*, void*)>
Bytes Written(T value)
{
    Bytes out(8, 0xAA);
    out.resize(Write(&value, out.data()));
    return out;
}

template <typename T, int (*Parse)(const void*, T*)>
std::pair<int, T> Parsed(const std::string& hex)
{
    const Bytes in = vt::Hex(hex);
    T value{};
    const int n = Parse(in.data(), &value);
    return {n, value};
}

TEST(ByteOrder, WritersProduceBigEndianBytes)
{
    struct Case {
        const char* name;
        Bytes got;
        const char* expected;
    };
    const Case cases[] = {
        {"UInt8", Written<uint8_t, Memory_UInt8ToBuffer>(0xFE), "fe"},
        {"Int8", Written<int8_t, Memory_Int8ToBuffer>(-2), "fe"},
        {"UInt16", Written<uint16_t, Memory_UInt16ToBuffer>(0x0102), "0102"},
        {"Int16", Written<int16_t, Memory_Int16ToBuffer>(-32768), "8000"},
        {"UInt24", Written<uint32_t, Memory_UInt24ToBuffer>(0x11223344), "223344"},
        {"UInt32", Written<uint32_t, Memory_UInt32ToBuffer>(0x11223344), "11223344"},
        {"Int32", Written<int32_t, Memory_Int32ToBuffer>(-2), "fffffffe"},
        {"UInt64", Written<uint64_t, Memory_UInt64ToBuffer>(0x0102030405060708ull), "0102030405060708"},
        {"Int64", Written<int64_t, Memory_Int64ToBuffer>(-1), "ffffffffffffffff"},
        {"Float32", Written<float, Memory_Float32ToBuffer>(1.0f), "3f800000"},
        {"Float32 -2.5", Written<float, Memory_Float32ToBuffer>(-2.5f), "c0200000"},
        {"Double64", Written<double, Memory_Double64ToBuffer>(1.0), "3ff0000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vt::ToHex(c.got.data(), c.got.size()), c.expected);
    }

    uint8_t out[4] = {};
    EXPECT_EQ(Memory_WriteUInt8(out, 0x7F), 1);
    EXPECT_EQ(Memory_WriteUInt16(out + 1, 0xBEEF), 2);
    EXPECT_EQ(vt::ToHex(out, 3), "7fbeef");
    EXPECT_EQ(Memory_WriteUInt32(out, 0xDEADBEEF), 4);
    EXPECT_EQ(vt::ToHex(out, 4), "deadbeef");
}

TEST(ByteOrder, ReadersAssembleTheBytes)
{
    struct Case {
        const char* name;
        std::pair<int, long double> got;
        int count;
        long double value;
    };
    auto widen = [](auto p) { return std::pair<int, long double>(p.first, static_cast<long double>(p.second)); };
    const Case cases[] = {
        {"UInt8", widen(Parsed<uint8_t, Memory_ParseUInt8>("ff")), 1, 255},
        {"Int8", widen(Parsed<int8_t, Memory_ParseInt8>("ff")), 1, -1},
        {"UInt16", widen(Parsed<uint16_t, Memory_ParseUInt16>("0102")), 2, 258},
        {"UInt16LE", widen(Parsed<uint16_t, Memory_ParseUInt16LE>("0102")), 2, 513},
        {"Int16", widen(Parsed<int16_t, Memory_ParseInt16>("8000")), 2, -32768},
        {"Int16LE", widen(Parsed<int16_t, Memory_ParseInt16LE>("0080")), 2, -32768},
        {"UInt32", widen(Parsed<uint32_t, Memory_ParseUInt32>("fffffffe")), 4, 4294967294.0L},
        {"Int32", widen(Parsed<int32_t, Memory_ParseInt32>("fffffffe")), 4, -2},
        {"UInt32LE", widen(Parsed<uint32_t, Memory_ParseUInt32LE>("04030201")), 4, 0x01020304},
        {"Int32LE", widen(Parsed<int32_t, Memory_ParseInt32LE>("feffffff")), 4, -2},
        {"UInt64", widen(Parsed<uint64_t, Memory_ParseUInt64>("0102030405060708")), 8, 0x0102030405060708ull},
        {"Int64", widen(Parsed<int64_t, Memory_ParseInt64>("fffffffffffffffe")), 8, -2},
        {"UInt64LE", widen(Parsed<uint64_t, Memory_ParseUInt64LE>("0807060504030201")), 8, 0x0102030405060708ull},
        {"Int64LE", widen(Parsed<int64_t, Memory_ParseInt64LE>("0000000000000080")), 8,
         static_cast<long double>(std::numeric_limits<int64_t>::min())},
        {"Float32", widen(Parsed<float, Memory_ParseFloat32>("c0200000")), 4, -2.5},
        {"Double64", widen(Parsed<double, Memory_ParseDouble64>("3ff0000000000000")), 8, 1.0},
        {"RealFloat32LE", widen(Parsed<float, Memory_ParseRealFloat32LE>("0000803f")), 4, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.first, c.count);
        EXPECT_EQ(c.got.second, c.value);
    }
}

template <typename T, int (*Write)(const T*, void*), int (*Parse)(const void*, T*)>
void RoundTrip(std::initializer_list<T> values)
{
    for (T v : values) {
        uint8_t buf[8];
        T back{};
        const int n = Write(&v, buf);
        EXPECT_EQ(n, static_cast<int>(sizeof(T)));
        EXPECT_EQ(Parse(buf, &back), n);
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << +v;
    }
}

TEST(ByteOrder, EveryTypeRoundTrips)
{
    RoundTrip<uint8_t, Memory_UInt8ToBuffer, Memory_ParseUInt8>({0, 1, 0x80, 0xFF});
    RoundTrip<int8_t, Memory_Int8ToBuffer, Memory_ParseInt8>({0, -1, -128, 127});
    RoundTrip<uint16_t, Memory_UInt16ToBuffer, Memory_ParseUInt16>({0, 0x00FF, 0xFF00, 0xFFFF});
    RoundTrip<int16_t, Memory_Int16ToBuffer, Memory_ParseInt16>({0, -1, -32768, 32767});
    RoundTrip<uint32_t, Memory_UInt32ToBuffer, Memory_ParseUInt32>({0, 0x80000000u, 0xFFFFFFFFu, 0x01020304u});
    RoundTrip<int32_t, Memory_Int32ToBuffer, Memory_ParseInt32>({0, -1, INT32_MIN, INT32_MAX});
    RoundTrip<uint64_t, Memory_UInt64ToBuffer, Memory_ParseUInt64>({0, ~0ull, 0x8000000000000001ull});
    RoundTrip<int64_t, Memory_Int64ToBuffer, Memory_ParseInt64>({0, -1, INT64_MIN, INT64_MAX});
    RoundTrip<float, Memory_Float32ToBuffer, Memory_ParseFloat32>(
        {0.0f, -0.0f, 3.14159f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min()});
    RoundTrip<double, Memory_Double64ToBuffer, Memory_ParseDouble64>(
        {0.0, -1e300, 2.718281828459045, std::numeric_limits<double>::quiet_NaN()});

    uint8_t buf[3];
    uint32_t v = 0xAABBCCDD;
    EXPECT_EQ(Memory_UInt24ToBuffer(&v, buf), 3);
    uint16_t hi;
    Memory_ParseUInt16(buf, &hi);
    EXPECT_EQ((static_cast<uint32_t>(hi) << 8) | buf[2], 0xBBCCDDu);
}

TEST(ByteOrder, MemoryOperations)
{
    EXPECT_TRUE(isLittleEndian());  // the hosts we build for
    EXPECT_FALSE(Memory_IsBigEndian());

    uint8_t buf[8];
    EXPECT_EQ(Memory_Set(buf, 0x1AB, 8), 8);  // the low 8 bits
    EXPECT_EQ(vt::ToHex(buf, 8), "abababababababab");
    EXPECT_EQ(Memory_SetZero(buf + 2, 3), 3);
    EXPECT_EQ(vt::ToHex(buf, 8), "abab000000ababab");
    EXPECT_EQ(Memory_Copy(buf, "\x01\x02", 2), 2);
    EXPECT_EQ(vt::ToHex(buf, 8), "0102000000ababab");
    Memory_CopyS(buf, 4, "xyz\x07\x08", 3, 2);
    EXPECT_EQ(vt::ToHex(buf, 8), "010200000708abab");

    struct Case {
        const char* data;
        char c;
        int len;
        int expected;
    };
    const Case cases[] = {
        {"a:b:c", ':', 5, 1}, {"a:b:c", ' ', 5, -1}, {"a:b", ':', 0, -1}, {"a:b", ':', 1, -1}, {":", ':', 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(Memory_Find(c.data, c.c, c.len), c.expected);
    }
}

TEST(BitHelper, GetAndSetBits)
{
    uint8_t byte = 0;
    BitHelper_SetBit(&byte, 7, 1);
    BitHelper_SetBit(&byte, 0, 1);
    EXPECT_EQ(byte, 0x81);
    BitHelper_SetBit(&byte, 7, 2);  // only 1 sets
    EXPECT_EQ(byte, 0x01);
    BitHelper_SetBit(&byte, 0, 0);
    EXPECT_EQ(byte, 0x00);
    EXPECT_EQ(BitHelper_GetBit(0x80, 7), 1);
    EXPECT_EQ(BitHelper_GetBit(0x80, 6), 0);

    uint16_t word = 0;
    BitHelper_SetBit16(&word, 9, 1);
    EXPECT_EQ(word, 0x0200);
    EXPECT_EQ(BitHelper_GetBit16(word, 9), 1);
    EXPECT_EQ(BitHelper_GetBit16(word, 1), 0);
    word = 0xFFFF;
    BitHelper_SetBit16(&word, 15, 0);
    BitHelper_SetBit16(&word, 3, 0);
    EXPECT_EQ(word, 0x7FF7);
}

TEST(BitHelper, PrintsOneStampedLinePerBit)
{
    vt::FakeClock clock;
    vt::CaptureStdout out;
    const uint8_t bytes[] = {0x05, 0x80};
    BitHelper_printfBits(bytes, 2);
    std::string expected;
    for (char bit : std::string("1010000000000001"))
        expected += std::string("2026-01-01 00:00:00: ") + bit + "\r\n";
    EXPECT_EQ(out.Take(), expected);
}

}  // namespace
