#include <gtest/gtest.h>

#include <string>

#include "hardware/Peripheral.h"
#include "support/MemoryMedium.h"
#include "support/Support.h"

namespace {

struct PeripheralTest : ::testing::Test, vt::BoardMemory {
    Peripheral p{};
    void SetUp() override
    {
        ASSERT_EQ(Mount(), 0);
        p.id = 3;
        p.hwfs = &fs;
    }
    void TearDown() override { Peripheral_Dispose(&p); }
    std::string Built()
    {
        uint8_t bytes[PERIPHERAL_RECORD_MAX];
        Buffer b{};
        Buffer_Set(&b, bytes, sizeof bytes);
        EXPECT_EQ(Peripheral_BuildBuffer(&p, &b), 0);
        return vt::ToHex(bytes, b.m_DataSize);
    }
    int Take(const std::string& hex, Peripheral_Record* r)
    {
        std::vector<uint8_t> bytes = vt::Hex(hex);
        Buffer b{};
        Buffer_Set(&b, bytes.data(), uint32_t(bytes.size()));
        Buffer_ForwardWrite(&b, uint32_t(bytes.size()));
        int result = Peripheral_ReadBuffer(&p, &b, r);
        if (result == 0)
            Peripheral_SetupType(&p, r->type, &b);
        return result;
    }
};

}  // namespace

TEST_F(PeripheralTest, RecordBytesThroughFileAndWire)
{
    EXPECT_EQ(Built(), "02"
                       "0000000000000000"
                       "00000000"
                       "00");  // the empty record: 14 bytes
    ASSERT_EQ(Peripheral_Save(&p), 0);
    EXPECT_EQ(Peripheral_Load(&p), 0);

    // A digital input with a 32-character name: 46 + 34 = 80 bytes, all four u64 settings.
    std::string name(32, 'N');
    const std::string di = "02"
                           "0000019b76daa800"
                           "02"
                           "01"
                           "01"
                           "07" +
                           vt::ToHex(name.data(), 32) +
                           "00"
                           "01"
                           "05"
                           "1111111111111111"
                           "2222222222222222"
                           "3333333333333333"
                           "4444444444444444";
    Peripheral_Record r{};
    ASSERT_EQ(Take(di, &r), 0);
    p.record = r;
    EXPECT_EQ(di.size(), 160u);
    EXPECT_EQ(Built(), di);
    ASSERT_EQ(Peripheral_Save(&p), 0);
    Peripheral back{};
    back.id = 3;
    back.hwfs = &fs;
    ASSERT_EQ(Peripheral_Load(&back), 0);
    EXPECT_STREQ(back.record.name, name.c_str());
    auto* object = static_cast<Peripheral_DigitalInput*>(back.typeObject);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->peripheral, &back);
    EXPECT_EQ(object->setting, 5);
    EXPECT_EQ(object->settings[3], 0x4444444444444444ull);
    Peripheral_Dispose(&back);

    // Type 2 becomes 5 by a newer record: a new AnalogInput object from its block.
    const std::string ai = "02"
                           "0000019b76daa801"
                           "05"
                           "02"
                           "01"
                           "00"
                           "4131"
                           "00"
                           "01"
                           "02"
                           "00000010"
                           "00000020"
                           "00000030";
    ASSERT_EQ(Take(ai, &r), 0);
    p.record = r;
    auto* analog = static_cast<Peripheral_AnalogInput*>(p.typeObject);
    EXPECT_EQ(analog->setting, 2);
    EXPECT_EQ(analog->settings[2], 0x30u);
    EXPECT_EQ(Built(), ai);  // 14-byte block
    // An analog output block is 13 bytes; a cut block keeps the settings after the cut.
    const std::string ao = "02"
                           "0000000000000001"
                           "06"
                           "00"
                           "02"
                           "00"
                           "00"
                           "01"
                           "0000000a"
                           "0000000b"
                           "0000000c";
    ASSERT_EQ(Take(ao, &r), 0);
    p.record = r;
    EXPECT_EQ(Built(), ao);
    ASSERT_EQ(Take(ao.substr(0, ao.size() - 16), &r), 0);  // the last two settings cut
    auto* out = static_cast<Peripheral_AnalogOutput*>(p.typeObject);
    EXPECT_EQ(out->settings[0], 0xau);
    EXPECT_EQ(out->settings[2], 0xcu);
}

TEST_F(PeripheralTest, BoardRecordsAreChecked)
{
    const std::string head = "02"
                             "0000000000000001";
    struct Case {
        std::string hex;
        int code;
    };
    const Case cases[] = {
        {"", -1},
        {"03" + head.substr(2), -2},
        {"020102", -3},
        {head, -4},
        {head + "02", -5},
        {head + "0200", -6},
        {head + "020001", -7},
        {head + "02000100"
                "4142",
         -8},
        {head + "0b000100"
                "00",
         -9},
        {head + "ff000100"
                "00",
         -9},  // types 11 and 255 never index the tables
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        Peripheral_Record r{};
        EXPECT_EQ(Take(c.hex, &r), c.code);
    }
    EXPECT_EQ(Peripheral_SetupType(&p, 11, nullptr), -3);
    // A stored file with type 11 does not load.
    int h = HWFS_Open(&fs, "/PIO/3.pio", "w");
    std::vector<uint8_t> bad = vt::Hex(head + "0b00010000");
    HWFS_Write(&fs, h, bad.data(), uint32_t(bad.size()));
    HWFS_Close(&fs, h);
    EXPECT_EQ(Peripheral_Load(&p), -4);
    p.id = 4;
    EXPECT_EQ(Peripheral_Load(&p), -1);
    // A 40-character name from the board is cut to 32.
    Peripheral_Record r{};
    ASSERT_EQ(Take(head + "02000100" + std::string(80, '4') + "00", &r), 0);
    EXPECT_EQ(strlen(r.name), 32u);
}

TEST_F(PeripheralTest, ValuesAndOwnership)
{
    int a = 0, b = 0;
    struct Step {
        void* owner;
        bool take;
        int result;
    };
    const Step steps[] = {{&a, true, 0},  {&b, true, -1},  {&a, true, 1},      {&b, false, -1},
                          {&a, false, 0}, {&a, false, -1}, {nullptr, true, 1}, {&b, true, 0}};
    for (const Step& s : steps) {
        void* object = &a;
        EXPECT_EQ(s.take ? Peripheral_TakeOwnership(&p, &object, s.owner)
                         : Peripheral_ReleaseOwnership(&p, &object, s.owner),
                  s.result);
    }
    ComValue v{};
    v.type = ComValue_Type_BOOL;
    v.value.b = 1;
    EXPECT_EQ(Peripheral_SetValue(&p, &v), 0);
    p.resendTime = 99;
    EXPECT_EQ(Peripheral_SetValue(&p, &v), 1);  // the same value: nothing to send
    EXPECT_EQ(p.resendTime, 99u);
    p.received = v;
    ComValue got{};
    EXPECT_EQ(Peripheral_GetValue(&p, ComValue_Type_FLOAT, &got, 1), -1);
    EXPECT_EQ(Peripheral_GetValue(&p, ComValue_Type_BOOL, &got, 1), 0);
    EXPECT_EQ(got.value.b, 1);
    EXPECT_EQ(Peripheral_GetValue(&p, ComValue_Type_BOOL, &got, 1), -1);  // delivered once
}
