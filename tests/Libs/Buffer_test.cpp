#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Libs/Buffer.h"
#include "Libs/ComID.h"
#include "Libs/ComValue.h"
#include "Libs/UUID.h"
#include "support/Support.h"

namespace {

std::string Written(const Buffer& b) { return vt::ToHex(b.m_Data, b.m_DataSize); }
std::string Unread(const Buffer& b) { return vt::ToHex(b.m_ReadPtr, b.m_UnreadSize); }

// A fixed buffer over the bytes of a hex string, everything unread.
struct Wire {
    std::vector<uint8_t> bytes;
    Buffer buf{};
    explicit Wire(const std::string& hex) : bytes(vt::Hex(hex))
    {
        bytes.reserve(bytes.size() + 1);
        Buffer_Set(&buf, bytes.data(), static_cast<uint32_t>(bytes.size()));
        Buffer_ForwardWrite(&buf, static_cast<uint32_t>(bytes.size()));
    }
};

// An owned, expandable buffer released at the end of the scope.
struct Owned {
    Buffer buf{};
    explicit Owned(uint32_t capacity, uint8_t expandable = 1)
    {
        EXPECT_EQ(Buffer_Allocate(&buf, capacity, expandable), 0);
    }
    ~Owned() { Buffer_Free(&buf); }
};

ComValue Value(uint8_t type)
{
    ComValue v{};
    v.type = type;
    v.size = static_cast<uint8_t>(ComValue_Type_BitSize[type] / 8);
    return v;
}

ComValue Text(const std::string& s)
{
    ComValue v = Value(ComValue_Type_STRING);
    memcpy(v.value.text, s.c_str(), s.size() + 1);
    v.size = static_cast<uint8_t>(s.size() + 1);
    return v;
}

}  // namespace

TEST(Buffer, AppendsAndPositionedWritesAreBigEndianAndReadBack)
{
    Owned o(8);
    Buffer* b = &o.buf;
    ASSERT_EQ(Buffer_AddUInt8(b, 0xab), 0);
    ASSERT_EQ(Buffer_AddInt8(b, -2), 0);
    ASSERT_EQ(Buffer_AddBool(b, 1), 0);
    ASSERT_EQ(Buffer_AddBool(b, 2), 0);
    ASSERT_EQ(Buffer_AddUInt16(b, 258), 0);
    ASSERT_EQ(Buffer_AddInt16(b, -2), 0);
    ASSERT_EQ(Buffer_AddUInt32(b, 0x01020304), 0);
    ASSERT_EQ(Buffer_AddInt32(b, -2), 0);
    ASSERT_EQ(Buffer_AddUInt64(b, 0x0102030405060708ull), 0);
    ASSERT_EQ(Buffer_AddInt64(b, -2), 0);
    ASSERT_EQ(Buffer_AddFloat(b, 1.5f), 0);
    ASSERT_EQ(Buffer_AddDouble(b, -2.5), 0);
    const std::string expected = "ab"
                                 "fe"
                                 "01"
                                 "00"
                                 "0102"
                                 "fffe"
                                 "01020304"
                                 "fffffffe"
                                 "0102030405060708"
                                 "fffffffffffffffe"
                                 "3fc00000"
                                 "c004000000000000";
    EXPECT_EQ(Written(*b), expected);
    EXPECT_EQ(b->m_UnreadSize, b->m_DataSize);

    uint8_t u8;
    int8_t i8;
    bool yes, no;
    uint16_t u16;
    int16_t i16;
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
    int64_t i64;
    float f;
    double d;
    ASSERT_EQ(Buffer_ReadUInt8(b, &u8) | Buffer_ReadInt8(b, &i8) | Buffer_ReadBool(b, &yes) | Buffer_ReadBool(b, &no) |
                  Buffer_ReadUInt16(b, &u16) | Buffer_ReadInt16(b, &i16) | Buffer_ReadUInt32(b, &u32) |
                  Buffer_ReadInt32(b, &i32) | Buffer_ReadUInt64(b, &u64) | Buffer_ReadInt64(b, &i64) |
                  Buffer_ReadFloat(b, &f) | Buffer_ReadDouble(b, &d),
              0);
    EXPECT_EQ(u8, 0xab);
    EXPECT_EQ(i8, -2);
    EXPECT_TRUE(yes);
    EXPECT_FALSE(no);
    EXPECT_EQ(u16, 258);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(i64, -2);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -2.5);
    EXPECT_EQ(b->m_UnreadSize, 0u);

    // The same bytes through positioned writes, which move and count nothing.
    uint8_t storage[64] = {};
    Buffer w;
    Buffer_Set(&w, storage, sizeof storage);
    uint32_t at = 0;
    auto step = [&](int written) {
        ASSERT_GT(written, 0);
        at += static_cast<uint32_t>(written);
    };
    step(Buffer_WriteUInt8(&w, at, 0xab));
    step(Buffer_WriteInt8(&w, at, -2));
    step(Buffer_WriteBool(&w, at, 1));
    step(Buffer_WriteBool(&w, at, 2));
    step(Buffer_WriteUInt16(&w, at, 258));
    step(Buffer_WriteInt16(&w, at, -2));
    step(Buffer_WriteUInt32(&w, at, 0x01020304));
    step(Buffer_WriteInt32(&w, at, -2));
    step(Buffer_WriteUInt64(&w, at, 0x0102030405060708ull));
    step(Buffer_WriteInt64(&w, at, -2));
    step(Buffer_WriteFloat(&w, at, 1.5f));
    step(Buffer_WriteDouble(&w, at, -2.5));
    EXPECT_EQ(vt::ToHex(storage, at), expected);
    EXPECT_EQ(w.m_DataSize, 0u);
    EXPECT_EQ(w.m_WritePtr, storage);
    EXPECT_EQ(Buffer_WriteString(&w, 60, "abc"), 4);
    EXPECT_EQ(Buffer_WriteString(&w, 61, "abc"), -1);
    EXPECT_EQ(Buffer_WriteUInt16(&w, 63, 1), -1);
    EXPECT_EQ(Buffer_WriteUInt8(&w, 63, 1), 1);
}

TEST(Buffer, LittleEndianFlagAppliesToEveryReadButDouble)
{
    Wire w("0201"
           "04030201"
           "0807060504030201"
           "0000c03f"
           "3ff8000000000000");
    w.buf.m_LittleEndian = 1;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    float f;
    double d;
    ASSERT_EQ(Buffer_ReadUInt16(&w.buf, &u16), 0);
    ASSERT_EQ(Buffer_ReadUInt32(&w.buf, &u32), 0);
    ASSERT_EQ(Buffer_ReadUInt64(&w.buf, &u64), 0);
    ASSERT_EQ(Buffer_ReadFloat(&w.buf, &f), 0);
    ASSERT_EQ(Buffer_ReadDouble(&w.buf, &d), 0);
    EXPECT_EQ(u16, 258);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, 1.5);

    Wire s("fffe"
           "fffffffe");
    s.buf.m_LittleEndian = 1;
    int16_t i16;
    int32_t i32;
    Buffer_ReadInt16(&s.buf, &i16);
    Buffer_ReadInt32(&s.buf, &i32);
    EXPECT_EQ(i16, -257);
    EXPECT_EQ(i32, -16777217);
}

TEST(Buffer, ShortReadsReturnOneAndTakeNothing)
{
    using ReadFn = int (*)(Buffer*);
    struct Case {
        const char* name;
        size_t width;
        ReadFn read;
    };
    const Case cases[] = {
        {"UInt8", 1,
         [](Buffer* b) {
             uint8_t v;
             return Buffer_ReadUInt8(b, &v);
         }},
        {"Bool", 1,
         [](Buffer* b) {
             bool v;
             return Buffer_ReadBool(b, &v);
         }},
        {"Int16", 2,
         [](Buffer* b) {
             int16_t v;
             return Buffer_ReadInt16(b, &v);
         }},
        {"UInt32", 4,
         [](Buffer* b) {
             uint32_t v;
             return Buffer_ReadUInt32(b, &v);
         }},
        {"Int64", 8,
         [](Buffer* b) {
             int64_t v;
             return Buffer_ReadInt64(b, &v);
         }},
        {"Float", 4,
         [](Buffer* b) {
             float v;
             return Buffer_ReadFloat(b, &v);
         }},
        {"Double", 8,
         [](Buffer* b) {
             double v;
             return Buffer_ReadDouble(b, &v);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire w(std::string(2 * (c.width - 1), 'a'));
        EXPECT_EQ(c.read(&w.buf), 1);
        EXPECT_EQ(w.buf.m_UnreadSize, c.width - 1);
    }
}

TEST(Buffer, FixedBufferRefusesWhatDoesNotFit)
{
    uint8_t storage[4];
    Buffer b;
    ASSERT_EQ(Buffer_Set(&b, nullptr, 4), -2);
    ASSERT_EQ(Buffer_Set(&b, storage, sizeof storage), 0);
    ASSERT_EQ(Buffer_AddBuffer(&b, "\x01\x02\x03", 3), 0);
    EXPECT_EQ(Buffer_AddUInt16(&b, 1), -1);
    EXPECT_EQ(Buffer_AddBuffer(&b, "ab", 2), -1);
    EXPECT_EQ(Buffer_AddString(&b, "a"), -1);
    EXPECT_EQ(Written(b), "010203");
    EXPECT_EQ(b.m_UnreadSize, 3u);
    EXPECT_EQ(Buffer_Expand(&b, 10), -2);
    EXPECT_EQ(Buffer_AddBufferFill(&b, "\x04\x05\x06\x07\x08", 5), 1u);
    EXPECT_EQ(Written(b), "01020304");
    EXPECT_EQ(Buffer_AddUInt8(&b, 1), -1);
    EXPECT_EQ(Buffer_AddBufferFill(&b, "x", 1), 0u);

    Buffer_Reset(&b);
    EXPECT_EQ(Buffer_Addsprintf(&b, "%s", "abcd"), -2);  // the NUL needs a fifth byte
    EXPECT_EQ(b.m_DataSize, 0u);
    EXPECT_EQ(Buffer_Addsprintf(&b, "%d", 123), 3);
    EXPECT_EQ(Written(b), "313233");
    EXPECT_EQ(Buffer_GetWriteSizeLeft(&b), 1u);
}

TEST(Buffer, GrowsByAtLeastTheStepAndGeometrically)
{
    const std::string full(64, 'x');
    {
        Owned o(64);
        Buffer_AddBuffer(&o.buf, full.data(), 64);
        ASSERT_EQ(Buffer_AddUInt8(&o.buf, 1), 0);
        EXPECT_EQ(o.buf.m_Capacity, 128u);
    }
    {
        Owned o(64);
        Buffer_AddBuffer(&o.buf, full.data(), 64);
        const std::string more(100, 'y');
        ASSERT_EQ(Buffer_AddBuffer(&o.buf, more.data(), 100), 0);
        EXPECT_EQ(o.buf.m_Capacity, 164u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(o.buf.m_Data), o.buf.m_DataSize), full + more);
    }
    {
        // A large body from one-byte appends: the storage is replaced a
        // logarithmic number of times, and the read position survives.
        Owned o(16);
        Buffer_AddUInt8(&o.buf, 0);
        uint8_t first;
        Buffer_ReadUInt8(&o.buf, &first);
        int replaced = 0;
        for (uint32_t i = 1; i < (1u << 20); i++) {
            uint8_t* before = o.buf.m_Data;
            ASSERT_EQ(Buffer_AddUInt8(&o.buf, static_cast<uint8_t>(i)), 0);
            replaced += o.buf.m_Data != before;
        }
        EXPECT_LE(replaced, 20);
        EXPECT_EQ(Buffer_GetReadAddress(&o.buf), 1u);
        EXPECT_EQ(o.buf.m_UnreadSize, (1u << 20) - 1);
        EXPECT_EQ(o.buf.m_Data[0x12345], 0x45);
    }
    {
        // Positioned writes grow too, and keep bytes placed past the data.
        Owned o(8);
        EXPECT_EQ(Buffer_WriteUInt32(&o.buf, 6, 0xdeadbeef), 4);
        EXPECT_GE(o.buf.m_Capacity, 10u);
        EXPECT_EQ(Buffer_WriteUInt8(&o.buf, 200, 7), 1);
        EXPECT_EQ(vt::ToHex(o.buf.m_Data + 6, 4), "deadbeef");
        EXPECT_EQ(o.buf.m_DataSize, 0u);
    }
    {
        // A text exactly as long as the free space grows the buffer, uncut.
        Owned o(8);
        EXPECT_EQ(Buffer_Addsprintf(&o.buf, "%s-%d", "abcdef", 7), 8);
        EXPECT_GT(o.buf.m_Capacity, 8u);
        EXPECT_EQ(Written(o.buf), vt::ToHex("abcdef-7", 8));
    }
    {
        Owned o(4, 0);
        EXPECT_EQ(Buffer_AddUInt64(&o.buf, 1), -1);
        EXPECT_EQ(Buffer_AddBuffer(&o.buf, "12345", 5), -1);
        EXPECT_EQ(Buffer_ExpandTo(&o.buf, 100), 0);  // explicit growth works on owned storage
        EXPECT_EQ(o.buf.m_Capacity, 100u);
        EXPECT_EQ(Buffer_ExpandTo(&o.buf, 50), 0);
        EXPECT_EQ(o.buf.m_Capacity, 100u);
    }
}

TEST(Buffer, PositionsMoveOnlyWithinTheData)
{
    Wire w("0102030405");
    Buffer* b = &w.buf;
    uint8_t* start = b->m_Data;
    EXPECT_EQ(Buffer_SetReadPtr(b, start - 1), -1);
    EXPECT_EQ(Buffer_SetReadPtr(b, start + 6), -2);
    EXPECT_EQ(Buffer_GetReadAddress(b), 0u);
    EXPECT_EQ(Buffer_SetReadPtr(b, start + 5), 0);
    EXPECT_EQ(b->m_UnreadSize, 0u);
    EXPECT_EQ(Buffer_SetReadPtr(b, start + 2), 0);
    EXPECT_EQ(Unread(*b), "030405");
    EXPECT_EQ(Buffer_SetReadAddress(b, 6), -1);
    EXPECT_EQ(Buffer_ForwardRead(b, 4), 1);
    EXPECT_EQ(Buffer_ForwardRead(b, 1), 0);
    EXPECT_EQ(Unread(*b), "0405");
    EXPECT_EQ(Buffer_ReverseRead(b, 10), 0);
    EXPECT_EQ(Unread(*b), "0102030405");
    EXPECT_EQ(Buffer_MakePtrFromAddress(b, 5), start + 5);
    EXPECT_EQ(Buffer_MakePtrFromAddress(b, 6), nullptr);

    EXPECT_EQ(Buffer_ForwardWrite(b, 1), -1);  // storage is exactly full
    EXPECT_EQ(Buffer_ReverseWrite(b, 6), -1);
    Buffer_ForwardRead(b, 4);
    EXPECT_EQ(Buffer_ReverseWrite(b, 2), 0);
    EXPECT_EQ(Written(*b), "010203");
    EXPECT_EQ(b->m_UnreadSize, 0u);
    EXPECT_EQ(Buffer_GetReadAddress(b), 3u);
    EXPECT_EQ(Buffer_EndsWith(b, "\x02\x03", 2), true);
    EXPECT_EQ(Buffer_EndsWith(b, "\x01\x03", 2), false);
    EXPECT_EQ(Buffer_EndsWith(b, "\x00\x01\x02\x03", 4), false);

    uint8_t storage[8];
    Buffer e;
    Buffer_Set(&e, storage, sizeof storage);
    EXPECT_EQ(Buffer_SetReadPtr(&e, storage + 1), -3);
    EXPECT_EQ(Buffer_SetReadPtr(&e, storage), 0);
}

TEST(Buffer, PushDataForwardMakesZeroedRoomInFront)
{
    Owned o(4);
    Buffer_AddUInt32(&o.buf, 0xaabbccdd);
    ASSERT_EQ(Buffer_PushDataForward(&o.buf, 3), 0);
    EXPECT_EQ(Written(o.buf), "000000aabbccdd");
    EXPECT_EQ(Unread(o.buf), "000000aabbccdd");

    Wire w("01");
    EXPECT_EQ(Buffer_PushDataForward(&w.buf, 1), -1);
    EXPECT_EQ(Written(w.buf), "01");
}

TEST(Buffer, FindStringAndPeek)
{
    struct Case {
        std::string data;
        const char* text;
        int at;
    };
    const Case cases[] = {
        {"HTTP/1.1 200\r\n\r\n", "\r\n\r\n", 12},
        {"\r\n\r\n", "\r\n\r\n", 0},
        {"ab\r\n\r", "\r\n\r\n", -1},
        {"ab", "abc", -1},
        {"xxabab", "ab", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Wire w(vt::ToHex(c.data.data(), c.data.size()));
        uint8_t* found = Buffer_FindString(&w.buf, c.text);
        if (c.at < 0) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(w.buf.m_UnreadSize, c.data.size());
        } else {
            EXPECT_EQ(found, w.buf.m_Data + c.at);
            EXPECT_EQ(w.buf.m_ReadPtr, found);
            EXPECT_EQ(w.buf.m_UnreadSize, c.data.size() - c.at);
        }
    }
    Wire w("010203");
    uint8_t out[8] = {};
    EXPECT_EQ(Buffer_ReadBuffer_Peek(&w.buf, out, 8), 3u);
    EXPECT_EQ(w.buf.m_UnreadSize, 3u);
    EXPECT_EQ(Buffer_ReadBuffer(&w.buf, out, 2), 2u);
    EXPECT_EQ(Buffer_ReadBuffer(&w.buf, out, 2), 1u);
    EXPECT_EQ(Buffer_ReadBuffer_Peek(&w.buf, out, 2), 0u);
}

TEST(Buffer, StringReads)
{
    Wire w("616200"
           "63");
    char* text;
    ASSERT_EQ(Buffer_ReadString(&w.buf, &text), 0);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(text, reinterpret_cast<char*>(w.buf.m_Data));
    EXPECT_EQ(Buffer_ReadString(&w.buf, &text), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(w.buf.m_UnreadSize, 0u);

    struct Case {
        const char* wire;
        uint32_t size;
        int result;
        const char* text;
        const char* left;
    };
    const Case cases[] = {
        {"616200"
         "63",
         8, 0, "ab", "63"},
        {"616263", 8, 1, "abc", ""},       // the data ends first
        {"61626300", 3, 1, "ab", "6300"},  // cut: the rest stays unread
        {"616200", 1, 1, "", "616200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        Wire r(c.wire);
        char dst[8];
        memset(dst, 'z', sizeof dst);
        EXPECT_EQ(Buffer_ReadStringBuffer(&r.buf, dst, c.size), c.result);
        EXPECT_STREQ(dst, c.text);
        EXPECT_EQ(Unread(r.buf), c.left);
    }
}

// Every type's tagged form, both ways.
TEST(Buffer, TaggedValueFormIsByteExact)
{
    struct Case {
        const char* name;
        ComValue value;
        const char* wire;
    };
    auto with = [](uint8_t type, auto set) {
        ComValue v = Value(type);
        set(v.value);
        return v;
    };
    ComValue buffer = Value(ComValue_Type_BUFFER);
    buffer.size = 2;
    buffer.value.bytes[0] = 0x0a;
    buffer.value.bytes[1] = 0xff;
    ComValue empty_buffer = Value(ComValue_Type_BUFFER);
    empty_buffer.size = 0;
    ComValue id = Value(ComValue_Type_UUID);
    ComValue mac = Value(ComValue_Type_MAC);
    ComValue e48 = Value(ComValue_Type_E48ID);
    for (int i = 0; i < 16; i++)
        id.value.bytes[i] = static_cast<uint8_t>(0xf0 + i);
    for (int i = 0; i < 6; i++)
        mac.value.bytes[i] = e48.value.bytes[i] = static_cast<uint8_t>(0x10 * i + 1);
    const Case cases[] = {
        {"NONE", Value(ComValue_Type_NONE), "00"},
        {"UI8", with(ComValue_Type_UI8, [](auto& v) { v.u8 = 0xfe; }), "01fe"},
        {"UI16", with(ComValue_Type_UI16, [](auto& v) { v.u16 = 258; }), "020102"},
        {"UI32", with(ComValue_Type_UI32, [](auto& v) { v.u32 = 0x01020304; }), "0301020304"},
        {"UI64", with(ComValue_Type_UI64, [](auto& v) { v.u64 = 0x0102030405060708ull; }), "040102030405060708"},
        {"I8", with(ComValue_Type_I8, [](auto& v) { v.i8 = -1; }), "05ff"},
        {"I16", with(ComValue_Type_I16, [](auto& v) { v.i16 = -2; }), "06fffe"},
        {"I32", with(ComValue_Type_I32, [](auto& v) { v.i32 = -2; }), "07fffffffe"},
        {"I64", with(ComValue_Type_I64, [](auto& v) { v.i64 = -2; }), "08fffffffffffffffe"},
        {"BOOL", with(ComValue_Type_BOOL, [](auto& v) { v.b = 1; }), "0901"},
        {"BOOL false", with(ComValue_Type_BOOL, [](auto& v) { v.b = 0; }), "0900"},
        {"FLOAT", with(ComValue_Type_FLOAT, [](auto& v) { v.f = 21.5f; }), "0a41ac0000"},
        {"DOUBLE", with(ComValue_Type_DOUBLE, [](auto& v) { v.d = 21.5; }), "0b4035800000000000"},
        {"STRING", Text("ab"), "0c616200"},
        {"STRING empty", Text(""), "0c00"},
        {"BUFFER", buffer, "0d020aff"},
        {"BUFFER empty", empty_buffer, "0d00"},
        {"UUID", id, "0ef0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"},
        {"E48ID", e48,
         "0f0111213141"
         "51"},
        {"MAC", mac, "10011121314151"},
        {"IP", with(ComValue_Type_IP, [](auto& v) { memcpy(v.bytes, "\xc0\xa8\x01\x02", 4); }), "11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owned o(1);
        ASSERT_EQ(Buffer_AddComValue(&o.buf, &c.value), 0);
        EXPECT_EQ(Written(o.buf), c.wire);
        EXPECT_EQ(Buffer_GetComValueSize(&c.value), o.buf.m_DataSize) << "the size a header counts";

        Wire w(c.wire);
        ComValue got;
        memset(&got, 0x5a, sizeof got);
        ASSERT_EQ(Buffer_ReadComValue(&w.buf, &got), 0);
        EXPECT_EQ(w.buf.m_UnreadSize, 0u);
        ComValue want = c.value;
        if (want.type == ComValue_Type_IP)
            memset(want.value.bytes, 0, 4);  // the address is not carried
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(vt::ToHex(&got.value, sizeof got.value), vt::ToHex(&want.value, sizeof want.value));
    }
}

TEST(Buffer, TaggedStringLengths)
{
    const std::string s127(127, 'a'), s128 = s127 + 'b';
    const std::string hex127 = vt::ToHex(s127.data(), 127);

    // Written cut to 127 characters, leaving the caller's value whole.
    for (const std::string* s : {&s127, &s128}) {
        SCOPED_TRACE(s->size());
        ComValue v = Text(*s);
        const ComValue before = v;
        Owned o(1);
        ASSERT_EQ(Buffer_AddComValue(&o.buf, &v), 0);
        EXPECT_EQ(Written(o.buf), "0c" + hex127 + "00");
        EXPECT_EQ(Buffer_GetComValueSize(&v), 129u);
        EXPECT_EQ(memcmp(&v, &before, sizeof v), 0);
    }

    // Read up to 128 characters: a 128-character text arrives whole.
    Wire full("0c" + vt::ToHex(s128.data(), 128) +
              "00"
              "01");
    ComValue got;
    ASSERT_EQ(Buffer_ReadComValue(&full.buf, &got), 0);
    EXPECT_EQ(std::string(got.value.text), s128);
    EXPECT_EQ(got.size, 129);
    EXPECT_EQ(Unread(full.buf), "01");

    // 200 characters: the first 128, the 129th taken as terminator, the rest unread.
    std::string s200;
    for (int i = 0; i < 200; i++)
        s200 += static_cast<char>('A' + i % 26);
    Wire longer("0c" + vt::ToHex(s200.data(), 200) + "00");
    ASSERT_EQ(Buffer_ReadComValue(&longer.buf, &got), 0);
    EXPECT_EQ(std::string(got.value.text), s200.substr(0, 128));
    EXPECT_EQ(Unread(longer.buf), vt::ToHex(s200.data() + 129, 71) + "00");
}

TEST(Buffer, TaggedReadFailures)
{
    struct Case {
        const char* name;
        std::string wire;
        int result;
        size_t left;
    };
    const Case cases[] = {
        {"empty", "", -2, 0},
        {"type 18", "12", -3, 0},
        {"type 255", "ff00", -3, 1},
        {"UI16 short", "0201", 1, 1},
        {"DOUBLE short", "0b01020304050607", 1, 7},
        {"BOOL missing", "09", -1, 0},
        {"STRING unterminated", "0c6162", -1, 0},
        {"STRING 128 unterminated", "0c" + std::string(256, '6'), -1, 0},
        {"BUFFER no length", "0d", -1, 0},
        {"BUFFER 130", "0d82" + std::string(260, '0'), 1, 130},
        {"BUFFER longer than data", "0d030102", -1, 2},
        {"UUID short", "0e" + std::string(30, '0'), -1, 15},
        {"MAC short", "100102030405", -1, 5},
        {"E48ID short", "0f", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire w(c.wire);
        ComValue v;
        memset(&v, 0x5a, sizeof v);
        EXPECT_EQ(Buffer_ReadComValue(&w.buf, &v), c.result);
        EXPECT_EQ(w.buf.m_UnreadSize, c.left);
        if (c.name == std::string("STRING unterminated")) {
            EXPECT_EQ(v.size, 0);
            EXPECT_STREQ(v.value.text, "");
        }
    }

    Wire yes("0902");
    ComValue v;
    ASSERT_EQ(Buffer_ReadComValue(&yes.buf, &v), 0);
    EXPECT_EQ(v.value.b, 1);  // any non-zero byte is true

    Wire max("0d81" + std::string(258, 'e'));
    ASSERT_EQ(Buffer_ReadComValue(&max.buf, &v), 0);
    EXPECT_EQ(v.size, 129);
    EXPECT_EQ(v.value.bytes[128], 0xee);

    // Loading the value part for a type already set.
    Wire part("0102");
    v = Value(ComValue_Type_UI16);
    EXPECT_EQ(Buffer_LoadFromBuffer(&part.buf, &v), 0);
    EXPECT_EQ(v.value.u16, 258);
    v.type = 18;
    EXPECT_EQ(Buffer_LoadFromBuffer(&part.buf, &v), -3);
}

TEST(Buffer, TaggedWriteFailuresAddNothing)
{
    uint8_t storage[4];
    Buffer b;
    Buffer_Set(&b, storage, sizeof storage);
    Buffer_AddUInt8(&b, 0x77);
    struct Case {
        const char* name;
        ComValue value;
        int result;
    };
    ComValue u32 = Value(ComValue_Type_UI32);
    ComValue huge = Value(ComValue_Type_BUFFER);
    huge.size = 130;
    ComValue unknown = Value(0);
    unknown.type = 18;
    const Case cases[] = {
        {"UI32", u32, -1},
        {"STRING", Text("abcd"), -1},
        {"UUID", Value(ComValue_Type_UUID), -1},
        {"BUFFER above 129", huge, -1},
        {"type 18", unknown, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Buffer_AddComValue(&b, &c.value), c.result);
        EXPECT_EQ(Written(b), "77");
        EXPECT_EQ(b.m_UnreadSize, 1u);
    }
    ComValue small = Value(ComValue_Type_UI16);
    small.value.u16 = 0x0102;
    EXPECT_EQ(Buffer_AddComValue(&b, &small), 0);
    EXPECT_EQ(Written(b), "77020102");
}

TEST(Buffer, PackedIdentifierAndUUID)
{
    ComID id{};
    memcpy(id.deviceType, "\x50\x46\x93\x27", 4);
    id.Index = 258;
    id.Type = 1;
    id.ValueType = ComValue_Type_FLOAT;
    id.S1 = COMID_S1_READABLE;
    memcpy(id.DeviceID, "\x00\x11\x22\x33\x44\x55", 6);
    Owned o(1);
    Buffer_AddComID(&o.buf, &id);
    EXPECT_EQ(Written(o.buf), "50469327"
                              "0102"
                              "01"
                              "0a"
                              "00"
                              "02"
                              "001122334455");
    ComID back;
    ASSERT_EQ(Buffer_ReadComID(&o.buf, &back), 0);
    EXPECT_EQ(ComID_Compare(&id, &back), 1);

    Wire short_id(std::string(30, '0'));
    EXPECT_EQ(Buffer_ReadComID(&short_id.buf, &back), -1);
    EXPECT_EQ(short_id.buf.m_UnreadSize, 15u);
    Wire bad("50469327"
             "0000"
             "0a"
             "00"
             "00"
             "00"
             "001122334455");
    EXPECT_EQ(Buffer_ReadComID(&bad.buf, &back), -3);

    Wire u("50469327b70745bfb54cc5d8fd31c66c"
           "01");
    uuid record;
    ASSERT_EQ(Buffer_ReadUUID(&u.buf, &record), 0);
    EXPECT_STREQ(record.string, "50469327-b707-45bf-b54c-c5d8fd31c66c");
    EXPECT_EQ(Buffer_ReadUUID(&u.buf, &record), -1);
    EXPECT_EQ(u.buf.m_UnreadSize, 0u);  // the one byte there is taken even so
}

TEST(Buffer, HashAndPrint)
{
    Wire w("616263");
    Buffer_ForwardRead(&w.buf, 2);  // the hash covers everything written, read or not
    uint8_t digest[16];
    Buffer_GetHash(&w.buf, digest);
    EXPECT_EQ(vt::ToHex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");

    Wire p("0aff10");
    vt::CaptureStdout out;
    Buffer_Print(&p.buf);
    fflush(stdout);
    EXPECT_NE(out.Take().find("0a:ff:10"), std::string::npos);
}

TEST(Buffer, FilesReplaceAtomicallyAndReadInPieces)
{
    vt::TempDir dir;
    std::string content;
    for (int i = 0; i < 600; i++)
        content += static_cast<char>(i * 7);

    Owned src(1);
    Buffer_AddBuffer(&src.buf, content.data(), 600);
    vt::WriteFile("data.bin", "old content");
    ASSERT_EQ(Buffer_WriteToFile(&src.buf, "data.bin"), 0);
    EXPECT_EQ(vt::ReadFile("data.bin"), content);
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);  // no temporary left behind
    EXPECT_EQ(Buffer_WriteToFile(&src.buf, "missing/data.bin"), -1);

    Owned dst(16);
    Buffer_AddUInt8(&dst.buf, 0xee);
    ASSERT_EQ(Buffer_ReadFromFile(&dst.buf, "data.bin"), 0);
    EXPECT_EQ(dst.buf.m_DataSize, 601u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.buf.m_Data) + 1, 600), content);

    // A fixed buffer takes whole pieces of 255 bytes until one does not fit.
    std::vector<uint8_t> storage(300);
    Buffer fixed;
    Buffer_Set(&fixed, storage.data(), 300);
    EXPECT_EQ(Buffer_ReadFromFile(&fixed, "data.bin"), -3);
    EXPECT_EQ(fixed.m_DataSize, 255u);
    Buffer_Set(&fixed, storage.data(), 100);
    EXPECT_EQ(Buffer_ReadFromFile(&fixed, "data.bin"), -3);
    EXPECT_EQ(fixed.m_DataSize, 0u);

    vt::WriteFile("empty", "");
    EXPECT_EQ(Buffer_ReadFromFile(&fixed, "empty"), 0);
    EXPECT_EQ(fixed.m_DataSize, 0u);
    EXPECT_EQ(Buffer_ReadFromFile(&fixed, "absent"), -1);

    // A read-only file is readable by a user without write permission.
    chmod(dir.path().c_str(), 0755);
    chmod("data.bin", 0444);
    const std::string path = dir / "data.bin";
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        Buffer ro;
        Buffer_Allocate(&ro, 1, 1);
        _exit(Buffer_ReadFromFile(&ro, path.c_str()) == 0 && ro.m_DataSize == 600 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    Buffer_Reset(&src.buf);
    ASSERT_EQ(Buffer_WriteToFile(&src.buf, "data.bin"), 0);
    EXPECT_EQ(vt::ReadFile("data.bin"), "");
}

TEST(Buffer, FreeAndResetLeaveNothingReadable)
{
    Owned o(8);
    Buffer_AddUInt32(&o.buf, 1);
    Buffer_Free(&o.buf);
    EXPECT_EQ(o.buf.m_Data, nullptr);
    EXPECT_EQ(o.buf.m_Capacity, 0u);
    uint8_t byte;
    EXPECT_EQ(Buffer_ReadUInt8(&o.buf, &byte), 1);

    Wire w("0102");
    Buffer_ForwardRead(&w.buf, 1);
    Buffer_ResetRead(&w.buf);
    EXPECT_EQ(Unread(w.buf), "0102");
    Buffer_Reset(&w.buf);
    EXPECT_EQ(w.buf.m_DataSize, 0u);
    EXPECT_EQ(w.buf.m_UnreadSize, 0u);
    EXPECT_EQ(Buffer_GetWriteSizeLeft(&w.buf), 2u);
}
