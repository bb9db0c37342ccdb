/*
 * Checks the conversion from double to int64_t, and that block types load and hand out an output
 * only under its exact port type and name. The conversion is called directly, while each block
 * type is loaded in a BlockHarness of its own without constants or wires.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "logics/LogicsType.h"
#include "support/Logic.h"

namespace {

TEST(LogicsType, ToInt64TruncatesFiniteValuesAndRefusesTheRest)
{
    // -2^63 is INT64_MIN and fits, while 2^63 is one more than INT64_MAX and has to be refused.
    // INT64_MAX itself has no exact double, so 2^63 is the limit to compare with; casting a value
    // outside the range would be undefined behaviour.
    struct Case {
        double in;
        bool ok;
        int64_t out;
    } cases[] = {{1.7, true, 1},
                 {-1.7, true, -1},
                 {-0.5, true, 0},
                 {1e12, true, 1000000000000},
                 {-9223372036854775808.0, true, INT64_MIN},
                 {9223372036854775808.0, false, 7},
                 {1e300, false, 7},
                 {NAN, false, 7},
                 {INFINITY, false, 7},
                 {-INFINITY, false, 7}};
    for (const Case& c : cases) {
        // 7 marks an untouched result, as no accepted case gives 7.
        int64_t v = 7;
        EXPECT_EQ(Logics_ToInt64(c.in, &v), c.ok) << c.in;
        EXPECT_EQ(v, c.out) << c.in;  // untouched when refused
    }
}

// Every type this table names loads by number and answers a port under its exact name only.
TEST(LogicsType, BuiltTypesLoadAndAnswerTheirPorts)
{
    struct Case {
        uint32_t type;
        const char* portType;
        const char* output;
    } cases[] = {
        {201, "BOOL", "Output"},   {301, "BOOL", "Output"},   {302, "DEC", "Output"},        {303, "STRING", "Output"},
        {304, "BOOL", "Output"},   {308, "BOOL", "Output"},   {309, "STRING", "Output"},     {311, "BOOL", "Overriden"},
        {501, "STRING", "Output"}, {503, "STRING", "String"}, {504, "STRING", "String"},     {505, "DEC", "Value"},
        {506, "STRING", "Output"}, {601, "DEC", "Time"},      {602, "DEC", "TimeToOn"},      {603, "DEC", "Time"},
        {604, "DEC", "Monotonic"}, {611, "DEC", "Time"},      {612, "DEC", "Time"},          {613, "DEC", "Time"},
        {614, "BOOL", "Blocked"},  {701, "BOOL", "Error"},    {702, "BOOL", "Output"},       {703, "DEC", "Output"},
        {704, "BOOL", "Selected"}, {705, "DEC", "Output"},    {706, "DEC", "Output"},        {707, "DEC", "Output"},
        {708, "STRING", "String"}, {709, "DEC", "Output"},    {710, "BOOL", "SaturatedLow"}, {711, "DEC", "Output"},
        {712, "DEC", "Output"},    {713, "DEC", "Phase"},     {714, "DEC", "Strength"},      {202, "BOOL", "Output"},
        {203, "BOOL", "Output"},   {204, "BOOL", "Output"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        vt::BlockHarness h(vt::Block(1, c.type));
        ASSERT_EQ(h.code, 0);
        EXPECT_NE(h.Out(c.portType, c.output), nullptr);
        // Output becomes output, a name that differs in case alone. A table entry that already
        // began in lower case would fail here, because the lookup would then use the right name.
        std::string lower = c.output;
        lower[0] = char(tolower(lower[0]));
        EXPECT_EQ(h.Out(c.portType, lower.c_str()), nullptr);
        EXPECT_EQ(h.Out("NETWORK_LINE", c.output), nullptr);
    }
}

}  // namespace
