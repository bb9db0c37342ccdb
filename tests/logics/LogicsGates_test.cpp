/*
 * Runs the two-input gates and the inverter through tables of input bytes, then checks how ports
 * are looked up and how list order affects wired gates. Inputs are bytes, not strict booleans, so
 * the tables include 2 as well as 0 and 1. A null pointer stands for an unconnected input.
 */
#include <gtest/gtest.h>

#include "support/Logic.h"

using vt::Block;
using vt::BlockHarness;

namespace {

constexpr int U = -1;  // unconnected

struct GateCase {
    uint32_t type;
    int a, b;  // input bytes or U
    bool inv1, inv2, invOut;
    uint8_t expected;
};

TEST(Gates, TruthTableWithUnconnectedInvertedAndByteTwo)
{
    // Types 201, 202 and 203 behave as AND, OR and XOR. An unconnected input counts as false and
    // can still be inverted: 201 with both inputs open and inverted gives 1. For 203, inputs 0 and
    // 0 give 0, which InvertOutput turns into 1.
    const GateCase cases[] = {
        {201, U, U, false, false, false, 0}, {201, U, U, true, true, false, 1},   {201, 1, 1, false, false, false, 1},
        {201, 1, 2, false, false, false, 0},  // only the byte 1 is true
        {201, 2, 1, true, false, false, 0},   // 2 inverted is 0
        {201, 0, 1, true, false, false, 1},  {201, 1, 1, false, false, true, 0},  {202, U, 1, false, false, false, 1},
        {202, U, 0, false, false, false, 0}, {202, 2, 2, false, false, false, 0}, {202, 0, 0, false, false, true, 1},
        {202, 0, U, false, true, false, 1},  {203, U, U, true, false, false, 1},  {203, 1, 1, false, false, false, 0},
        {203, 1, 0, false, false, false, 1}, {203, 0, 0, false, false, true, 1},  {203, 1, U, false, true, false, 0},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.a << "," << c.b << " " << c.inv1 << c.inv2 << c.invOut);
        char constants[128];
        snprintf(constants, sizeof constants, R"({"InvertInput1":%s,"InvertInput2":%s,"InvertOutput":%s})",
                 c.inv1 ? "true" : "false", c.inv2 ? "true" : "false", c.invOut ? "true" : "false");
        BlockHarness h(Block(1, c.type, constants));
        ASSERT_EQ(h.code, 0);
        // U becomes 255 here, but that byte is never read, because the input is then given a null
        // pointer.
        uint8_t a = uint8_t(c.a), b = uint8_t(c.b);
        ASSERT_TRUE(h.In("BOOL", "Input1", c.a == U ? nullptr : &a));
        ASSERT_TRUE(h.In("BOOL", "Input2", c.b == U ? nullptr : &b));
        EXPECT_EQ(h.Bool("Output"), 0);  // before the first pass
        h.Work();
        EXPECT_EQ(h.Bool("Output"), c.expected);
    }
}

TEST(Gates, NotIsFalseUnconnectedAndTrueForAnythingButOne)
{
    BlockHarness h(Block(1, 204));
    ASSERT_EQ(h.code, 0);
    h.Work();
    EXPECT_EQ(h.Bool("Output"), 0);
    uint8_t v = 0;
    ASSERT_TRUE(h.In("BOOL", "Input", &v));
    // A 2 gives 1 here, whereas a gate's inverted input turns 2 into 0. The unconnected result
    // differs too: 0 here, 1 for an inverted gate input.
    for (auto [in, out] : {std::pair{0, 1}, {1, 0}, {2, 1}}) {
        v = uint8_t(in);
        h.Work();
        EXPECT_EQ(h.Bool("Output"), out) << in;
    }
}

TEST(Gates, PortsAreExactAndCaseSensitive)
{
    BlockHarness h(Block(1, 201));
    uint8_t v = 1;
    EXPECT_TRUE(h.In("BOOL", "Input1", &v));
    // A port is found only when both type and name match exactly, including case; otherwise In
    // returns false and Out returns null.
    EXPECT_FALSE(h.In("BOOL", "input1", &v));
    EXPECT_FALSE(h.In("DEC", "Input1", &v));
    EXPECT_FALSE(h.In("BOOL", "Input3", &v));
    EXPECT_EQ(h.Out("BOOL", "Output1"), nullptr);
    EXPECT_EQ(h.Out("bool", "Output"), nullptr);
    BlockHarness n(Block(1, 204));
    EXPECT_FALSE(n.In("BOOL", "Input1", &v));
}

struct GateApp : vt::LogicWorld {};

// A gate before its source in the list sees the source's value of the previous pass.
TEST_F(GateApp, GateBeforeItsSourceLagsOnePass)
{
    using vt::Wire;
    LogicsApp* app = Load(vt::AppDoc("[" + Block(1, 204, "{}", "[" + Wire("BOOL", "Input", 2, "Output") + "]") + "," +
                                     Block(2, 204, "{}", "[" + Wire("BOOL", "Input", 3, "Output") + "]") + "," +
                                     Block(3, 204) + "]"));
    ASSERT_NE(app, nullptr);
    Work(app, 1);
    EXPECT_EQ(Bool(app, 3, "Output"), 0);  // unconnected
    EXPECT_EQ(Bool(app, 2, "Output"), 1);
    EXPECT_EQ(Bool(app, 1, "Output"), 1);  // saw 2's false of before the pass
    Work(app, 2);
    // Block 2 became 1 during the first pass, and block 1 sees that only now: 1 inverted is 0.
    EXPECT_EQ(Bool(app, 1, "Output"), 0);
}

}  // namespace
