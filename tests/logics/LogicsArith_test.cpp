/*
 * Pins down what the blocks for constants, arithmetic, comparison, scaling, selection and dewpoint
 * compute, mostly with tables that build a fresh harness per row so that no state carries over. A
 * harness is made from a block's JSON text; In connects a named input to a local variable, Work
 * runs a pass, and Dec, Bool and Str read the outputs. The connection keeps the variable's
 * address, so the variable must outlive the passes, and changing it is enough to feed the next
 * one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/Logic.h"

using vt::Block;
using vt::BlockHarness;

namespace {

// NaN is unequal to itself, so results that should be NaN are tested with std::isnan and not with
// EXPECT_EQ.
const double NaN = std::nan("");

TEST(Constant, ValueTextGivesAllThreeOutputsAtCreation)
{
    // Only the spellings TRUE and True set Boolean; "1" does not. Decimal takes a number at the
    // start of the text and ignores what follows, so " 2.5kW" gives 2.5 and "-1e2x" gives -100.
    struct Case {
        const char* value;
        uint8_t boolean;
        double decimal;
    } cases[] = {{"\"TRUE\"", 1, 0}, {"\"True\"", 1, 0},     {"\"tRUE\"", 0, 0},
                 {"\"1\"", 0, 1},    {"\" 2.5kW\"", 0, 2.5}, {"\"-1e2x\"", 0, -100},
                 {"\"nan\"", 0, 0},  {"\"-inf\"", 0, 0},     {"\"Infinity\"", 0, 0},
                 {"\"0x1A\"", 0, 0}, {"\"+.5\"", 0, 0.5},    {"\"1e19\"", 0, 1e19}};  // only decimal numbers
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        BlockHarness h(Block(1, 708, std::string(R"({"Value":)") + c.value + "}"));
        ASSERT_EQ(h.code, 0);
        // The block has no work function, so the outputs read below were set at creation and no
        // pass is run.
        EXPECT_EQ(h.block->Work, nullptr);
        EXPECT_EQ(h.Bool("Boolean"), c.boolean);
        EXPECT_EQ(h.Dec("Decimal"), c.decimal);
        std::string text = c.value;
        // Cutting the JSON quotes off leaves the exact text expected, including the leading space
        // of " 2.5kW".
        EXPECT_EQ(h.Str("String"), text.substr(1, text.size() - 2));
        uint8_t v;
        EXPECT_FALSE(h.In("BOOL", "Value", &v));
    }
    BlockHarness empty(Block(1, 708));
    EXPECT_EQ(empty.Str("String"), "");
}

struct MathCase {
    uint32_t type;
    double a, b;
    double expected;  // NaN: Error
};

// Types 3 and 4 give 0 without an Error when the second input is 0, and for type 3 even when the
// first is NaN. The remainder of type 4 keeps the sign of the first input: -7 and 3 give -1. On
// -1.5, type 6 goes down to -2 and type 7 up to -1.
TEST(Math, EveryTypeWithTheZeroTestsAndNaN)
{
    const MathCase cases[] = {
        {0, 2, 3, 5},     {1, 2, 3, -1},    {2, 2, 3, 6},        {3, 6, 3, 2}, {3, 6, 0, 0},     {3, 0, 5, 0},
        {3, NaN, 0, 0},   {3, NaN, 2, NaN}, {4, -7, 3, -1},      {4, 7, 0, 0}, {4, 7.5, 2, 1.5}, {5, -4, 0, 4},
        {6, -1.5, 0, -2}, {7, -1.5, 0, -1}, {8, M_PI / 2, 0, 1}, {9, 0, 0, 1}, {0, NaN, 1, NaN},
    };
    for (const MathCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.a << " " << c.b);
        // The constants of 100 are decoys: if the connected inputs did not override them, 2 + 3
        // would come out as 200.
        BlockHarness h(Block(1, 701, "{\"Type\":" + std::to_string(c.type) + ",\"Input1\":100,\"Input2\":100}"));
        double a = c.a, b = c.b;
        ASSERT_TRUE(h.In("DEC", "Input1", &a));
        ASSERT_TRUE(h.In("DEC", "Input2", &b));
        h.Work();
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(h.Dec("Output")));
            EXPECT_EQ(h.Bool("Error"), 1);
        } else {
            EXPECT_DOUBLE_EQ(h.Dec("Output"), c.expected);
            EXPECT_EQ(h.Bool("Error"), 0);
        }
    }
}

TEST(Math, ConstantsStandInForUnconnectedInputsAndTypeTwelveKeepsItsOutput)
{
    BlockHarness h(Block(1, 701, R"({"Type":1,"Input1":10,"Input2":"4"})"));
    h.Work();
    EXPECT_EQ(h.Dec("Output"), 6);
    // With type 12 nothing is computed: even a NaN input leaves Output and Error at 0.
    BlockHarness keep(Block(1, 701, R"({"Type":12})"));
    double a = NaN;
    keep.In("DEC", "Input1", &a);
    keep.Work();
    EXPECT_EQ(keep.Dec("Output"), 0);
    EXPECT_EQ(keep.Bool("Error"), 0);
}

TEST(If, ComparisonsAreExactAndFalseWithNaN)
{
    // In doubles 0.1 + 0.2 is not 0.3, so the first row must say unequal; there is no tolerance. A
    // NaN makes the result 0 even when both sides are NaN.
    struct Case {
        uint32_t type;
        double a, b;
        uint8_t out;
    } cases[] = {{0, 0.1 + 0.2, 0.3, 0}, {0, 2, 2, 1}, {1, 3, 2, 1},     {1, 2, 2, 0},   {2, 1, 2, 1},
                 {3, 2, 2, 1},           {4, 3, 2, 0}, {0, NaN, NaN, 0}, {3, NaN, 1, 0}, {4, 1, NaN, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.a << " " << c.b);
        BlockHarness h(Block(1, 702, "{\"Type\":" + std::to_string(c.type) + "}"));
        double a = c.a, b = c.b;
        h.In("DEC", "Input1", &a);
        h.In("DEC", "Input2", &b);
        h.Work();
        EXPECT_EQ(h.Bool("Output"), c.out);
    }
    BlockHarness keep(Block(1, 702, R"({"Type":9,"Input1":5})"));
    keep.Work();
    EXPECT_EQ(keep.Bool("Output"), 0);
}

TEST(Span, MapsWithinTheRangeAndClampsOrPassesOutside)
{
    // Between X1 and X2 the input is scaled: 5 of 10 gives 50 of 100. Outside, the nearer Y is
    // used, or the input itself when that side's clamp is off, so 12 stays 12. With X1 equal to
    // X2, an input of 4 takes the Y1 side.
    struct Case {
        const char* constants;
        double in, out;
    } cases[] = {
        {R"({"X2":10,"Y2":100})", 5, 50},
        {R"({"X2":10,"Y2":100})", 12, 100},
        {R"({"X2":10,"Y2":100,"Y2Clamp":false})", 12, 12},
        {R"({"X2":10,"Y2":100})", -1, 0},
        {R"({"X2":10,"Y2":100,"Y1Clamp":false})", -1, -1},
        {R"({"X1":4,"X2":4,"Y1":7,"Y2":9})", 4, 7},
        {R"({"X1":4,"X2":4,"Y1":7,"Y2":9,"Y1Clamp":false})", 4, 4},
        {R"({"X1":10,"X2":0,"Y1":1,"Y2":2})", 5, 1},  // X1 > X2 never interpolates
        {R"({"X1":10,"X2":0,"Y1":1,"Y2":2})", 11, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.constants << " " << c.in);
        BlockHarness h(Block(1, 703, c.constants));
        double v = c.in;
        h.In("DEC", "Input", &v);
        h.Work();
        EXPECT_DOUBLE_EQ(h.Dec("Output"), c.out);
    }
    // An input of 0 would map to Y1, which is 5. The expected 0 therefore shows that an
    // unconnected block does not compute at all.
    BlockHarness unconnected(Block(1, 703, R"({"X2":10,"Y1":5,"Y2":100})"));
    unconnected.Work();
    EXPECT_EQ(unconnected.Dec("Output"), 0);
    BlockHarness wired(Block(1, 703, R"({"X2":10,"Y2":100})"));
    // The connected Y2 of 200 replaces the constant 100, so 5 of 10 gives 100 and not 50.
    double v = 5, y2 = 200;
    wired.In("DEC", "Input", &v);
    wired.In("DEC", "Y2", &y2);
    wired.Work();
    EXPECT_EQ(wired.Dec("Output"), 100);
}

// Type 705 takes the larger and 704 the smaller weighted value, and the weighted value is what
// comes out. In the first two rows 3 * 2 ties with 6, and the second input is selected. A Factor2
// of -1 turns 5 into -5, so the first wins with 1.
TEST(MinMax, WeightedChoiceWithTiesAndNaNTakingTheSecond)
{
    struct Case {
        uint32_t type;
        const char* constants;
        double a, b;  // NaN in a: unconnected
        double out;
        uint8_t selected;
    } cases[] = {
        {705, R"({"Factor1":2})", 3, 6, 6, 1},
        {704, R"({"Factor1":2})", 3, 6, 6, 1},
        {705, "{}", 5, 1, 5, 0},
        {704, "{}", 5, 1, 1, 1},
        {704, "{}", 1, 5, 1, 0},
        {705, R"({"Factor2":-1})", 1, 5, 1, 0},
        {705, "{}", 1, NaN, NaN, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.constants << " " << c.a << " " << c.b);
        BlockHarness h(Block(1, c.type, c.constants));
        double a = c.a, b = c.b;
        h.In("DEC", "Input1", &a);
        h.In("DEC", "Input2", &b);
        h.Work();
        if (std::isnan(c.out))
            EXPECT_TRUE(std::isnan(h.Dec("Output")));
        else
            EXPECT_EQ(h.Dec("Output"), c.out);
        EXPECT_EQ(h.Bool("Selected"), c.selected);
    }
    // An Input1 that is neither connected nor set counts as 1 here, which beats 0.5.
    BlockHarness defaults(Block(1, 705, R"({"Input2":0.5})"));
    defaults.Work();
    EXPECT_EQ(defaults.Dec("Output"), 1.0);
    EXPECT_EQ(defaults.Bool("Selected"), 0);
}

TEST(Dewpoint, MagnusWithSinglePrecisionB)
{
    BlockHarness h(Block(1, 707));
    double t = 20, rh = 50;
    h.In("DEC", "Temperature", &t);
    h.Work();
    EXPECT_EQ(h.Dec("Output"), 0);  // humidity unconnected
    h.In("DEC", "Humidity", &rh);
    h.Work();
    // Worked out by hand with b = 243.0399932861328.
    const double b = 243.0399932861328, g = std::log(0.5) + 17.625 * 20 / (20 + b);
    // Here g is about 0.64695, and 243.04 * 0.64695 / 16.97805 gives about 9.2611. The tight bound
    // is what tells b in single precision from 243.04 itself; the two results differ by roughly
    // 2.5e-7.
    EXPECT_NEAR(h.Dec("Output"), b * g / (17.625 - g), 1e-12);
    EXPECT_NEAR(h.Dec("Output"), 9.2611, 1e-4);
    // The logarithm has no finite value for a humidity of zero or below, so the block must give 0
    // in place of an infinity or NaN.
    for (double r : {0.0, -3.0}) {
        rh = r;
        h.Work();
        EXPECT_EQ(h.Dec("Output"), 0);
    }
    // Above 100 percent the dewpoint rises past the air temperature of 20, which a humidity
    // limited to 100 could not produce.
    rh = 120;  // not limited
    h.Work();
    EXPECT_GT(h.Dec("Output"), 20);
}

}  // namespace
