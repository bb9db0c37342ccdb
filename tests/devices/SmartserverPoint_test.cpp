// SmartServer points: type lookup by "LonFormat", the skip list, the unit
// rewriting, the setpoint bounds, formatting and validation by type, and a
// point's turns on its datapoint (opening, unit, validation, change check).
#include <gtest/gtest.h>

#include <set>
#include <cstring>
#include <string>

#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "devices/Smartserver.h"
#include "devices/SmartserverPoint.h"
#include "devices/WKDatapoint.h"
#include "devices/WKDatapoints.h"
#include "support/Support.h"

// The type name runs from after the first "." to a following "#", so "x.UNVT_unsigned_quad#cent"
// is looked up without "#cent", and a "#" before the dot does no harm. Text without a dot is taken
// whole. "a.b.SNVT_temp_p" leaves "b.SNVT_temp_p", which matches nothing. 0 stands for an unknown
// type, a missing attribute included.
TEST(SmartserverPoint, LonFormatAndType)
{
    const struct {
        const char* attribute;
        int format;
    } cases[] = {
        {"#0000000000000000[0].SNVT_temp_p", 1},
        {"SNVT_temp_p", 1},
        {"x.SNVT_lux", 57},
        {"x.UNVT_unsigned_quad#cent", 31},
        {"x.SNVT_temp_f", 0},
        {"", 0},
        {nullptr, 0},
        {"a.b.SNVT_temp_p", 0},  // only the first "." counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute ? c.attribute : "(none)");
        EXPECT_EQ(SmartserverDevice_GetLonFormat(c.attribute), c.format);
    }
    EXPECT_STREQ(SmartserverDevice_GetType(3), "FLOAT");
    EXPECT_STREQ(SmartserverDevice_GetType(4), "UINT32");
    EXPECT_STREQ(SmartserverDevice_GetType(29), "UInt32");
    EXPECT_STREQ(SmartserverDevice_GetType(57), "FLOAT");
    // 57 is the last valid format; indexes past either end give nullptr instead of reading outside
    // the table.
    EXPECT_EQ(SmartserverDevice_GetType(58), nullptr);
    EXPECT_EQ(SmartserverDevice_GetType(-1), nullptr);
}

TEST(SmartserverPoint, SkipList)
{
    std::set<std::string> distinct(std::begin(SMARTSERVERDEVICE_SNVT_SKIPLIST),
                                   std::end(SMARTSERVERDEVICE_SNVT_SKIPLIST));
    // Counts different entries, as the list itself contains repeats. Adjacent string literals join
    // in C++, so a comma lost between two entries would change this number.
    EXPECT_EQ(distinct.size(), 144u);
    int internal = 0;
    for (const char* e : SMARTSERVERDEVICE_SNVT_SKIPLIST)
        internal += std::string(e) == "/VirtFb/nciInternalUpdT";
    EXPECT_EQ(internal, 3);
    EXPECT_TRUE(distinct.count("VirtFb/CMdialInIp"));
    // The argument is a point's full path, while the entries hold just a part of it. A missing
    // path is not skipped.
    EXPECT_TRUE(SmartserverDevice_CheckSkipList("Net/LON/iLON App/VirtFb/nciInternalUpdT"));
    EXPECT_TRUE(SmartserverDevice_CheckSkipList("Net/LON/x/VirtFb/CMdialInIp"));
    EXPECT_TRUE(SmartserverDevice_CheckSkipList("Net/LON/Meter/nvoClsSetting_3"));
    EXPECT_FALSE(SmartserverDevice_CheckSkipList("Net/LON/Room1/nvoSpaceTemp"));
    EXPECT_FALSE(SmartserverDevice_CheckSkipList(nullptr));
}

TEST(SmartserverPoint, UnitsAreRewrittenInPlace)
{
    // Units outside the table become an empty string, "degrees F" among them, while anything
    // beginning with "% of" is cut to the percent sign. The degree literal is written in two parts
    // because "\xB0C" would be read as one hex escape, C being a hex digit.
    const struct {
        const char* in;
        const char* out;
    } units[] = {
        {"degrees C", "\xC2\xB0"
                      "C"},
        {"% of full scale", "%"},
        {"% of", "%"},
        {"seconds", "s"},
        {"minutes", "m"},
        {"hours", "h"},
        {"units", ""},
        {"level names", ""},
        {"years", ""},
        {"Watt-hours", "Wh"},
        {"kiloWatt-hours", "kWh"},
        {"Volts", "V"},
        {"Amperes", "A"},
        {"Hertz", "Hz"},
        {"multiplier", ""},
        {"Pascals", "Pa"},
        {"degrees F", ""},
        {"", ""},
    };
    for (const auto& u : units) {
        SCOPED_TRACE(u.in);
        // The function writes its result over its input, so it needs a writable buffer and cannot
        // be given the literal.
        char buf[64];
        strcpy(buf, u.in);
        SmartserverPoint_FormatUnit(buf);
        EXPECT_STREQ(buf, u.out);
    }
    // The unit words of register values have a table of their own. RVU_NONE and a word without an
    // entry, such as RVU_MWH, both end up as an empty unit.
    const struct {
        const char* in;
        const char* out;
    } words[] = {
        {"RVU_KWH", "kWh"}, {"RVU_KVARH", "kVh"}, {"RVU_NONE", ""}, {"RVU_KW", "kW"},
        {"RVU_VAR", "Var"}, {"RVU_V", "V"},       {"RVU_A", "A"},   {"RVU_KVAR", "kVar"},
        {"RVU_COSF", "CF"}, {"RVU_KVA", "kVa"},   {"RVU_MWH", ""},
    };
    for (const auto& w : words) {
        SCOPED_TRACE(w.in);
        char buf[SMARTSERVERPOINT_REGUNIT_MAX + 1];
        strcpy(buf, w.in);
        SmartserverPoint_ConvertRegValUnits(buf);
        EXPECT_STREQ(buf, w.out);
    }
}

// The result is 0 for a usable setpoint, 1 outside -150 to 300 and 2 for a value that counts as
// zero. Both limits belong to the range: 300 passes and 300.5 does not. Zero means closer than
// 0.02 on either side, so 0.019 gives 2 and 0.02 gives 0.
TEST(SmartserverPoint, SetpointBounds)
{
    const struct {
        float value;
        int result;
    } cases[] = {{21, 0}, {-150, 0},   {300, 0},     {-150.5f, 1}, {300.5f, 1}, {400, 1},
                 {0, 2},  {0.019f, 2}, {-0.019f, 2}, {0.02f, 0},   {-0.02f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SmartserverPoint_ValidateSetpValue(c.value), c.result);
    }
}

namespace {

// A client with one device on a registry in a temporary folder.
struct Points : ::testing::Test {
    vt::TempDir dir;
    vt::FakeClock clock;
    WKDatapoints* registry = nullptr;
    Smartserver client{};
    SmartserverDevice* device = nullptr;
    void SetUp() override
    {
        // The registry comes first because the client is given a pointer to it. TearDown goes the
        // other way round, so the client never outlives the registry it uses.
        ASSERT_EQ(0, WKDatapoints_Initialize(nullptr, 1, (dir.path() + "/").c_str(), "ss", &registry));
        ASSERT_EQ(0, Smartserver_Initialize(&client, "127.0.0.1", 1, registry));
        ASSERT_EQ(0, SmartserverDevices_AddDevice(client.devices, "Net/LON/Room", &device));
    }
    void TearDown() override
    {
        Smartserver_Dispose(&client);
        WKDatapoints_Dispose(registry);
        // Tasks may remain on the shared worker after the disposal; these passes let them run
        // before the next test starts.
        for (int i = 0; i < 10; i++)
            StateMachineWorker_Work(nullptr);
    }
    // Adds the point to the device's list and gives it one turn, so that callers can use
    // p->datapoint straight away. The format is the index that SmartserverDevice_GetLonFormat
    // returns.
    SmartserverPoint* Point(const char* name, int format, const char* annotation = nullptr, const char* unit = "")
    {
        SmartserverPoint* p = nullptr;
        EXPECT_EQ(0, SmartserverPoint_Initialize(device, name, unit, format, annotation, &p));
        LinkedList_AddLast(&device->points, p);
        SmartserverPoint_Work(p);  // opens the datapoint
        EXPECT_NE(nullptr, p->datapoint);
        return p;
    }
};

TEST_F(Points, FormattingByType)
{
    // Text that cannot be read gives an empty string. A register value is a number, a unit word
    // and a count of decimals: "1234 RVU_KWH 2" is 1234 / 100 = 12.34. Times are unsigned 32-bit,
    // so -3 becomes 4294967296 - 3 = 4294967293. 3.25 lies exactly between two one-decimal results
    // and rounds to the even digit, 3.2. A switch is True only when its second number says so; the
    // level alone is not enough. The longest unit word accepted has 23 characters.
    const struct {
        const char* type;
        const char* text;
        const char* out;
    } cases[] = {
        {"SNVT_temp_p", "21.456", "21.46"},
        {"SNVT_temp_p", "abc", ""},
        {"SNVT_amp", "3.25", "3.2"},
        {"UNVT_double_float", "1e3", "1000.00"},
        {"SNVT_time_sec", "12.7", "12"},
        {"SNVT_time_min", "-3", "4294967293"},
        {"UNVT_signed_long", "-12", "-12"},
        {"UNVT_signed_long", "x", ""},
        {"SNVT_lev_disc", "ST_MID", "True"},
        {"SNVT_lev_disc", "ST_OFF", "False"},
        {"SNVT_switch", "100.0 1", "True"},
        {"SNVT_switch", "0.0 0", "False"},
        {"SNVT_switch", "100.0 -1", "False"},
        {"SNVT_switch", "100", "False"},
        {"UNVT_boolean", "TRUE", "True"},
        {"UNVT_boolean", "true", "False"},
        {"SNVT_reg_val", "1234 RVU_KWH 2", "12.34"},
        {"SNVT_reg_val", "0 RVU_KWH 2", "0.00"},
        {"SNVT_reg_val", "12 RVU_KWH", ""},
        {"SNVT_str_asc", "a \"b\"", "a \"b\""},
        {"SNVT_reg_val_ts", "5 RVU_ABCDEFGHIJKLMNOPQRS 1", "0.50"},
        {"SNVT_reg_val_ts", "5 RVU_ABCDEFGHIJKLMNOPQRST 1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.text);
        SmartserverPoint* p = Point("Net/LON/Room/x", SmartserverDevice_GetLonFormat(c.type));
        wString out;
        wString_Initialize(&out, 8);
        SmartserverPoint_FormatValue(p, c.text, &out);
        EXPECT_STREQ(c.out, out.text);
        wString_Dispose(&out);
    }
    SmartserverPoint* reg = Point("Net/LON/Room/meter", 14);
    // One register text feeds two fields: the scaled number becomes the value, and the unit word
    // is converted into the datapoint's unit.
    SmartserverPoint_SetValue(reg, "1234 RVU_KWH 2");
    EXPECT_STREQ("12.34", reg->datapoint->value.text);
    EXPECT_STREQ("kWh", reg->datapoint->unit.text);
    // A word past 23 characters is read in two: the rest is no exponent.
    EXPECT_EQ(-1, SmartserverPoint_FormatRegVal(reg, "5 RVU_AVERYLONGUNITWORDTHATGOESONX 1", &reg->name));
}

TEST_F(Points, ValidationByType)
{
    // A setpoint needs six numbers, each within bounds. Zeros are allowed among them, but six
    // zeros are invalid: "0,0,0,0,0,1" passes and "0,0,0,0,0,0" does not. For times and currents
    // the name decides whether 0 is a reading: it is invalid for "a_FD" and "aTK1_T" but fine for
    // "plain", and invalid for the current "i" but fine for "i_X". Types without a rule, such as
    // SNVT_count, accept any text.
    const struct {
        const char* type;
        const char* name;
        const char* value;
        uint8_t invalid;
    } cases[] = {
        {"SNVT_temp_setpt", "sp", "21,22,23,20,19,18", 0},
        {"SNVT_temp_setpt", "sp", "0,0,0,0,0,0", 1},
        {"SNVT_temp_setpt", "sp", "21,22,23,20,400,18", 1},
        {"SNVT_temp_setpt", "sp", "21,22,23", 1},
        {"SNVT_temp_setpt", "sp", "0,0,0,0,0,1", 0},
        {"SNVT_time_sec", "a_FD", "0", 1},
        {"SNVT_time_sec", "a_FD", "-5", 1},
        {"SNVT_time_sec", "a_FD", "2", 0},
        {"SNVT_time_sec", "aTK1_T", "0", 1},
        {"SNVT_time_sec", "plain", "0", 0},
        {"SNVT_time_sec", "plain", "-5", 0},
        {"SNVT_time_min", "plain", "x", 1},
        {"SNVT_amp", "i", "0", 1},
        {"SNVT_amp", "i_X", "0", 0},
        {"SNVT_amp_f", "i", "0.5", 0},
        {"SNVT_lux", "l", "0", 1},
        {"SNVT_lux", "l", "12", 0},
        {"SNVT_temp_p", "t", "-151", 1},
        {"SNVT_temp_p", "t", "300", 0},
        {"SNVT_temp_p", "t", "", 1},
        {"SNVT_count", "c", "x", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name + " " + c.value);
        // The counter gives each case a datapoint of its own, free of earlier values. It stands
        // before the case's name because the name's ending takes part in the validation.
        std::string name = "Net/LON/Room/" + std::to_string(n++) + c.name;
        SmartserverPoint* p = Point(name.c_str(), SmartserverDevice_GetLonFormat(c.type), "Dp_In");
        // The value goes straight into the datapoint, as if written from outside, and WriteValue
        // then judges what it finds there. The point is marked as written in every case; just the
        // invalid flag tells the outcomes apart.
        WKDatapoint_Update(p->datapoint, c.value);
        SmartserverPoint_WriteValue(p);
        EXPECT_EQ(1, p->written);
        EXPECT_EQ(c.invalid, p->invalid);
    }
}

TEST_F(Points, TurnsOpenListenValidateAndCheckChanges)
{
    // The annotation sets the direction: "Dp_In" makes a point that listens and whose datapoint is
    // writable, "Dp_Out_x" one that does neither.
    SmartserverPoint* in = Point("Net/LON/Room/nviSetpt", 2, "Dp_In", "degrees C");
    EXPECT_EQ(1, in->direction);
    EXPECT_STREQ("\xC2\xB0"
                 "C",
                 in->datapoint->unit.text);
    EXPECT_STREQ("SNVT_temp_setpt", in->datapoint->type.text);
    EXPECT_EQ(1, in->datapoint->writable);
    // Every UPDATE validates a listening point.
    SmartserverPoint_SetValue(in, "0,0,0,0,0,0");
    EXPECT_EQ(1, in->written);
    EXPECT_EQ(1, in->invalid);

    SmartserverPoint* out = Point("Net/LON/Room/nvoTemp", 1, "Dp_Out_x", "% of range");
    EXPECT_EQ(0, out->direction);
    EXPECT_EQ(0, out->listen);
    EXPECT_EQ(0, out->datapoint->writable);
    EXPECT_STREQ("%", out->datapoint->unit.text);
    // 500 is above the limit of 300 for this type, but a point that does not listen is not
    // validated, so it is stored without a verdict.
    SmartserverPoint_SetValue(out, "500");
    EXPECT_EQ(0, out->written);  // not listening, and no periodic validation

    // A value that arrived between two checks is a change; none since is none.
    device->lastChange = 0;
    // 15 seconds are enough for the next change check to fall due. The first check sees the 500
    // set above and stamps the device, the second finds nothing new and leaves the 0, and the
    // third sees the 21.
    clock.Advance(15000);
    SmartserverPoint_Work(out);
    EXPECT_EQ((uint32_t)SystemMonotonic(), device->lastChange);
    device->lastChange = 0;
    clock.Advance(15000);
    SmartserverPoint_Work(out);
    EXPECT_EQ(0u, device->lastChange);
    SmartserverPoint_SetValue(out, "21");
    clock.Advance(15000);
    SmartserverPoint_Work(out);
    EXPECT_EQ((uint32_t)SystemMonotonic(), device->lastChange);

    // A missing name is refused with 1 before the result pointer is used, which is null here as
    // well.
    EXPECT_EQ(1, SmartserverPoint_Initialize(device, nullptr, nullptr, 1, nullptr, nullptr));
}

}  // namespace
