/*
 * Checks an identifier record against its 16-byte packed form, its texts and its conversion to and
 * from a ComValue. The full text and the UUID value carry the packed bytes, so the packing rules
 * carry over to parsing and conversion. Packing drops what the form cannot hold, while unpacking
 * refuses bytes that break its rules. Device supplies the base record, and Packed turns a record
 * into hex for comparison.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Libs/ComID.h"
#include "Libs/ComValue.h"
#include "Libs/HexBase64.h"
#include "Libs/UUID.h"
#include "support/Support.h"

namespace {

// The controller's own kind of identifier: device type 50 46 93 27 and a MAC.
ComID Device()
{
    // The braces zero the remaining fields, which the 0000 groups in the expected texts rely on.
    ComID id{};
    memcpy(id.deviceType, "\x50\x46\x93\x27", 4);
    memcpy(id.DeviceID, "\x00\x11\x22\x33\x44\x55", 6);
    return id;
}

std::string Packed(const ComID& id)
{
    uint8_t out[COMID_PACKED_SIZE];
    ComID_Pack(&id, out);
    return vt::ToHex(out, sizeof out);
}

}  // namespace

TEST(ComID, PackedFormAndTexts)
{
    ComID id = Device();
    EXPECT_EQ(Packed(id), "50469327000000000000001122334455");
    EXPECT_STREQ(ComID_ToString(&id), "50469327-0000-0000-0000-001122334455");
    EXPECT_STREQ(ComID_ToShortString(&id), "50469327-001122334455");

    // 258 is 0x0102 and the index is packed high byte first, so the digits read 0102.
    id.Index = 258;
    id.Type = 3;
    id.ValueType = ComValue_Type_FLOAT;
    // The two flags add up to 5 and land in byte 9; byte 8 stays 0.
    id.S1 = COMID_S1_WRITABLE | COMID_S1_EVENTMODE;
    EXPECT_EQ(Packed(id), "50469327"
                          "0102"
                          "03"
                          "0a"
                          "00"
                          "05"
                          "001122334455");
    EXPECT_STREQ(ComID_ToString(&id), "50469327-0102-030a-0005-001122334455");

    // S2, reserved S1 bits and high bytes of the kinds are not carried.
    ComID other = id;
    other.S2 = 0x99;
    other.S1 |= 0xf8;
    // 3 becomes 0x103, whose low byte still packs as 03.
    other.Type |= 0x100;
    other.ValueType |= 0x7700;
    EXPECT_EQ(Packed(other), Packed(id));
    // The records differ in memory yet compare equal, so Compare ignores what packing drops. 1
    // means equal, 0 different.
    EXPECT_EQ(ComID_Compare(&id, &other), 1);
    other.DeviceID[5] ^= 1;
    EXPECT_EQ(ComID_Compare(&id, &other), 0);
    EXPECT_EQ(ComID_Compare(&id, nullptr), 0);

    uuid record;
    ComID_ToUUID(&id, &record);
    EXPECT_STREQ(record.string, "50469327-0102-030a-0005-001122334455");
}

TEST(ComID, UnpackKeepsTheRulesAndStopsAtTheFirstBroken)
{
    // Four of the 0xee filler bytes from the memset below, so a Type with this value was not
    // stored.
    constexpr uint32_t kUntouched = 0xeeeeeeee;
    struct Case {
        const char* packed;
        bool ok;
        uint32_t type;
    };
    // Each failing row breaks one rule, and the type column tells how far unpacking got: kind 10
    // is refused before Type is stored, value type 18 after it.
    const Case cases[] = {
        {"50469327"
         "0102"
         "0a"
         "00"
         "00"
         "00"
         "001122334455",
         false, kUntouched},  // kind 10
        {"50469327"
         "0102"
         "09"
         "12"
         "00"
         "00"
         "001122334455",
         false, 9},  // value type 18
        {"50469327"
         "0102"
         "00"
         "01"
         "00"
         "00"
         "001122334455",
         false, 0},  // value type with kind 0
        {"50469327"
         "0102"
         "01"
         "01"
         "01"
         "00"
         "001122334455",
         false, 1},  // byte 8 set
        {"50469327"
         "0102"
         "01"
         "01"
         "00"
         "08"
         "001122334455",
         false, 1},  // reserved flag
        {"50469327"
         "0102"
         "01"
         "11"
         "00"
         "07"
         "001122334455",
         true, 1},
        {"50469327"
         "0000"
         "00"
         "00"
         "00"
         "00"
         "001122334455",
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packed);
        ComID id;
        memset(&id, 0xee, sizeof id);
        const std::vector<uint8_t> bytes = vt::Hex(c.packed);
        EXPECT_EQ(ComID_Unpack(bytes.data(), &id), c.ok);
        // What comes before the broken rule is already overwritten.
        EXPECT_EQ(vt::ToHex(id.deviceType, 4), "50469327");
        EXPECT_EQ(id.Index, bytes[4] << 8 | bytes[5]);
        EXPECT_EQ(id.Type, c.type);
        if (c.ok) {
            EXPECT_EQ(Packed(id), c.packed);
            EXPECT_EQ(vt::ToHex(id.DeviceID, 6), "001122334455");
        } else {
            // The filler survives because the device bytes are stored after the checks that these
            // rows fail.
            EXPECT_EQ(vt::ToHex(id.DeviceID, 6), "eeeeeeeeeeee");
        }
    }
}

TEST(ComID, ParseTakesExactlyTheCanonicalText)
{
    struct Case {
        const char* text;
        bool ok;
    };
    // The rows with a sign, a blank or a moved dash still have 36 characters, so a length check
    // alone would let them through. Parsers such as strtol also accept a leading blank or sign.
    const Case cases[] = {
        {"50469327-0102-030a-0005-001122334455", true},
        {"50469327-0102-030A-0005-00112233AABB", true},
        {"50469327-0102-030a-0005-00112233445", false},    // 35
        {"50469327-0102-030a-0005-0011223344556", false},  // 37
        {"50469327-0102-030a-0005-00112233445g", false},
        {"50469327-0102-030a-0005+001122334455", false},
        {"50469327-0102-030a-0005- 01122334455", false},
        {"50469327-0102-+30a-0005-001122334455", false},
        {"504693270-102-030a-0005-001122334455", false},
        {"50469327-0102-0a0a-0005-001122334455", false},  // does not unpack: kind 10
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ComID id{};
        EXPECT_EQ(ComID_Parse(c.text, &id), c.ok);
        if (c.ok) {
            // ToString writes lower case, so 030A comes back as 030a.
            std::string lower = c.text;
            for (char& ch : lower)
                ch = static_cast<char>(tolower(ch));
            EXPECT_EQ(ComID_ToString(&id), lower);
        }
    }
    ComID id;
    EXPECT_FALSE(ComID_Parse(nullptr, &id));
    EXPECT_FALSE(ComID_Parse("50469327-0000-0000-0000-001122334455", nullptr));
}

TEST(ComID, ValueRoundTrip)
{
    ComID id = Device();
    id.Index = 7;
    id.Type = 2;
    id.ValueType = ComValue_Type_BOOL;
    id.S1 = COMID_S1_READABLE;
    ComValue value{};
    ComID_ToComValue(&id, &value);
    EXPECT_EQ(value.type, ComValue_Type_UUID);
    // The conversion leaves the value's text in the global g_StringBuffer. Kind 2 and value type 9
    // form the group 0209.
    EXPECT_STREQ(g_StringBuffer, "UUID(50469327-0007-0209-0002-001122334455)");
    ComID back{};
    EXPECT_EQ(ComID_FromComValue(&back, &value), 0);
    EXPECT_EQ(ComID_Compare(&id, &back), 1);

    EXPECT_EQ(ComID_FromComValue(nullptr, &value), -1);
    EXPECT_EQ(ComID_FromComValue(&back, nullptr), -1);
    // Byte 6 is the kind in the packed layout. 10 fails to unpack and gives -3, where a null
    // argument gives -1.
    value.value.bytes[6] = 10;
    EXPECT_EQ(ComID_FromComValue(&back, &value), -3);

    ComValue text{};
    text.type = ComValue_Type_STRING;
    // A value that is not a UUID gives -2 and has to leave the target record as it was.
    ComID kept = Device();
    EXPECT_EQ(ComID_FromComValue(&kept, &text), -2);
    const ComID device = Device();
    EXPECT_EQ(memcmp(&kept, &device, sizeof kept), 0);
}

TEST(ComID, CopiesIgnoreNull)
{
    ComID a = Device(), b{};
    ComID_Set(&b, &a);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    ComID c{};
    // The argument order is reversed here: Set takes the target first, Copy the source first.
    ComID_Copy(&a, &c);
    EXPECT_EQ(memcmp(&a, &c, sizeof a), 0);
    ComID_Set(&b, nullptr);
    ComID_Copy(nullptr, &b);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    ComID_Clear(&b);
    EXPECT_EQ(Packed(b), std::string(32, '0'));
}

TEST(ComID, PrintfWritesOneLinePerField)
{
    ComID id = Device();
    id.Index = 3;
    id.S2 = 0xab;
    id.S1 = COMID_S1_WRITABLE | COMID_S1_EVENTMODE;
    vt::CaptureStdout out;
    ComID_Printf("Own", &id);
    ComID_Printf("Missing", nullptr);
    // Pushes out text still held in the stdio buffer before the capture is taken.
    fflush(stdout);
    const std::string text = out.Take();
    // Each line is searched for on its own, so their order is not checked. S2 is printed although
    // the packed form leaves it out.
    for (const char* line :
         {"-----------ComID(Own)-----------\r\n", "Full: 50469327-0003-0000-0005-001122334455\r\n",
          "Short: 50469327-001122334455\r\n", "deviceType: 50469327\r\n", "Index: 3\r\n", "Type: 0\r\n",
          "ValueType: 0\r\n", "S2: ab\r\n", "S1: 05 (writable=1, readable=0, eventMode=1)\r\n",
          "DeviceID: 001122334455\r\n", "-----------ComID(Missing)-----------\r\n", "NULL\r\n",
          "-------------------------------\r\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}
