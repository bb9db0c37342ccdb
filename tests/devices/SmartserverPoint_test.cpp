// SmartServer point tables: type lookup by "LonFormat", the skip list, the
// unit rewriting and the setpoint bounds.
#include <gtest/gtest.h>

#include <set>
#include <cstring>
#include <string>

#include "devices/SmartserverPoint.h"

TEST(SmartserverPoint, LonFormatAndType)
{
    const struct {
        const char* attribute;
        int format;
    } cases[] = {
        {"#0000000000000000[0].SNVT_temp_p", 1}, {"SNVT_temp_p", 1}, {"x.SNVT_lux", 57},
        {"x.UNVT_unsigned_quad#cent", 31},        {"x.SNVT_temp_f", 0}, {"", 0},
        {nullptr, 0},                             {"a.b.SNVT_temp_p", 0},  // only the first "." counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute ? c.attribute : "(none)");
        EXPECT_EQ(SmartserverDevice_GetLonFormat(c.attribute), c.format);
    }
    EXPECT_STREQ(SmartserverDevice_GetType(3), "FLOAT");
    EXPECT_STREQ(SmartserverDevice_GetType(4), "UINT32");
    EXPECT_STREQ(SmartserverDevice_GetType(29), "UInt32");
    EXPECT_STREQ(SmartserverDevice_GetType(57), "FLOAT");
    EXPECT_EQ(SmartserverDevice_GetType(58), nullptr);
    EXPECT_EQ(SmartserverDevice_GetType(-1), nullptr);
}

TEST(SmartserverPoint, SkipList)
{
    std::set<std::string> distinct(std::begin(SMARTSERVERDEVICE_SNVT_SKIPLIST),
                                   std::end(SMARTSERVERDEVICE_SNVT_SKIPLIST));
    EXPECT_EQ(distinct.size(), 144u);
    int internal = 0;
    for (const char* e : SMARTSERVERDEVICE_SNVT_SKIPLIST)
        internal += std::string(e) == "/VirtFb/nciInternalUpdT";
    EXPECT_EQ(internal, 3);
    EXPECT_TRUE(distinct.count("VirtFb/CMdialInIp"));
    EXPECT_TRUE(SmartserverDevice_CheckSkipList("Net/LON/iLON App/VirtFb/nciInternalUpdT"));
    EXPECT_TRUE(SmartserverDevice_CheckSkipList("Net/LON/x/VirtFb/CMdialInIp"));
    EXPECT_TRUE(SmartserverDevice_CheckSkipList("Net/LON/Meter/nvoClsSetting_3"));
    EXPECT_FALSE(SmartserverDevice_CheckSkipList("Net/LON/Room1/nvoSpaceTemp"));
    EXPECT_FALSE(SmartserverDevice_CheckSkipList(nullptr));
}

TEST(SmartserverPoint, UnitsAreRewrittenInPlace)
{
    const struct {
        const char* in;
        const char* out;
    } units[] = {
        {"degrees C", "\xC2\xB0" "C"}, {"% of full scale", "%"}, {"% of", "%"}, {"seconds", "s"},
        {"minutes", "m"}, {"hours", "h"}, {"units", ""}, {"level names", ""}, {"years", ""},
        {"Watt-hours", "Wh"}, {"kiloWatt-hours", "kWh"}, {"Volts", "V"}, {"Amperes", "A"}, {"Hertz", "Hz"},
        {"multiplier", ""}, {"Pascals", "Pa"}, {"degrees F", ""}, {"", ""},
    };
    for (const auto& u : units) {
        SCOPED_TRACE(u.in);
        char buf[64];
        strcpy(buf, u.in);
        SmartserverPoint_FormatUnit(buf);
        EXPECT_STREQ(buf, u.out);
    }
    const struct {
        const char* in;
        const char* out;
    } words[] = {
        {"RVU_KWH", "kWh"}, {"RVU_KVARH", "kVh"}, {"RVU_NONE", ""}, {"RVU_KW", "kW"}, {"RVU_VAR", "Var"},
        {"RVU_V", "V"}, {"RVU_A", "A"}, {"RVU_KVAR", "kVar"}, {"RVU_COSF", "CF"}, {"RVU_KVA", "kVa"},
        {"RVU_MWH", ""},
    };
    for (const auto& w : words) {
        SCOPED_TRACE(w.in);
        char buf[SMARTSERVERPOINT_REGUNIT_MAX + 1];
        strcpy(buf, w.in);
        SmartserverPoint_ConvertRegValUnits(buf);
        EXPECT_STREQ(buf, w.out);
    }
}

TEST(SmartserverPoint, SetpointBounds)
{
    const struct {
        float value;
        int result;
    } cases[] = {{21, 0}, {-150, 0}, {300, 0}, {-150.5f, 1}, {300.5f, 1}, {400, 1}, {0, 2},
                 {0.019f, 2}, {-0.019f, 2}, {0.02f, 0}, {-0.02f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SmartserverPoint_ValidateSetpValue(c.value), c.result);
    }
}
