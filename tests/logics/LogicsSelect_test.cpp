/*
 * Checks the selector, bit text, hand/off/auto and switch blocks, chiefly which bytes count as
 * true and which input wins. The stateless ones run alone in a harness: an input is wired by
 * address, so a test changes a local variable, calls Work and reads the output. The two switch
 * blocks run in a loaded application, because their output has to survive Unload and Load through
 * a file in Logics/storage. There the inputs come from BooleanInput blocks whose values the test
 * overwrites between passes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/Logic.h"

using vt::Block;
using vt::BlockHarness;
using vt::Wire;

namespace {

TEST(Selectors, DecimalSelectorNeedsSelectAndTakesAnyNonZeroByte)
{
    // Input2 is given both as the constant 2 and as a wired 7, and the wired value must win.
    // Output stays 0 while Select is unconnected, even though Input1 has a constant.
    BlockHarness h(Block(1, 302, R"({"Input1":1,"Input2":2})"));
    double in2 = 7;
    h.In("DEC", "Input2", &in2);
    h.Work();
    EXPECT_EQ(h.Dec("Output"), 0);  // Select unconnected
    uint8_t select = 0;
    h.In("BOOL", "Select", &select);
    for (auto [s, out] : {std::pair{0, 1.0}, {1, 7.0}, {2, 7.0}, {0, 1.0}}) {
        select = uint8_t(s);
        h.Work();
        EXPECT_EQ(h.Dec("Output"), out) << s;
    }
}

TEST(Selectors, StringSelectorCopiesOnlyWhenTheChoiceChanges)
{
    BlockHarness h(Block(1, 303, R"({"Input1":"one","Input2":"two"})"));
    uint8_t select = 2;  // only the byte 1 picks Input2
    h.In("BOOL", "Select", &select);
    h.Work();
    EXPECT_EQ(h.Str("Output"), "one");
    auto* out = (wString*)h.Out("STRING", "Output");
    // Remembered so that a later pass which replaced the buffer would show up as a different
    // address.
    char* buffer = out->buffer;
    select = 1;
    h.Work();
    EXPECT_EQ(h.Str("Output"), "two");
    // The block keeps a pointer to this string, so it may be disposed only after the last pass.
    wString wired;
    wString_Initialize(&wired, 8);
    wString_Set(&wired, "two");
    h.In("STRING", "Input2", &wired);
    std::string before = out->text;
    for (int k = 0; k < 3; k++)
        h.Work();  // the same text: no copy
    EXPECT_EQ(out->buffer, buffer);
    // The pointer wired to the block stays the same and only the text behind it changes, so the
    // block has to compare contents to notice it.
    wString_Set(&wired, "wired text");
    h.Work();
    EXPECT_EQ(h.Str("Output"), "wired text");
    wString_Dispose(&wired);
}

TEST(Selectors, InverterKeepsFalseUnconnected)
{
    BlockHarness h(Block(1, 304));
    h.Work();
    EXPECT_EQ(h.Bool("Output"), 0);
    // The byte 2 does not count as true, so its inverse is 1. An unconnected input, by contrast,
    // gives 0 and not the inverse of false.
    uint8_t v = 2;
    h.In("BOOL", "Input", &v);
    h.Work();
    EXPECT_EQ(h.Bool("Output"), 1);
}

TEST(Selectors, SixteenBitstateNamesAndText)
{
    BlockHarness h(Block(1, 309));
    // The text is complete before the first pass. Bit1 is the leftmost digit and Bit16 the last.
    EXPECT_EQ(h.Str("Output"), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    uint8_t one = 1, two = 2, x = 1;
    // The number is read after "Bit": a leading zero and text after the digits are accepted.
    // Numbers outside 1 to 16, another letter case, a missing number and anything else before the
    // digits are refused, and so is a wrong type.
    EXPECT_TRUE(h.In("BOOL", "Bit01", &one));
    EXPECT_TRUE(h.In("BOOL", "Bit16x", &one));
    EXPECT_TRUE(h.In("BOOL", "Bit5", &two));  // byte 2 counts as 0
    for (const char* name : {"Bit0", "Bit17", "bit1", "Bit", "Bitx1", "Bit-1"})
        EXPECT_FALSE(h.In("BOOL", name, &x)) << name;
    EXPECT_FALSE(h.In("DEC", "Bit1", &x));
    h.Work();
    EXPECT_EQ(h.Str("Output"), "1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1");
}

TEST(Selectors, Hand0AutoRules)
{
    const double NaN = std::nan("");
    constexpr int U = -1;
    // The overrides come first, hand before off, then OverrideValue, and last the plain inputs.
    // OverrideValue loses its fraction to pick the position: -0.5 gives 0 (hand), 1.7 gives 1
    // (off), and 7 gives auto with 7 passed on as Value. Negative whole numbers, NaN, infinity and
    // 1e12 are ignored, so the inputs decide and Overriden stays 0. With nothing wired at all, the
    // three flags are all set.
    struct Case {
        int handIn, offIn, autoIn, handOv, offOv, autoOv;
        double overrideValue;  // NaN with noValue: unconnected
        bool valueWired;
        uint8_t hand, off, aut, overriden;
        double value;
    } cases[] = {
        {U, U, U, 1, 1, U, 0, false, 1, 0, 0, 1, 0},  // rule 1 before 2
        {U, U, 1, U, 1, U, 0, false, 0, 1, 0, 1, 1},  // OffOverride beats AutoInput
        {U, U, U, U, U, 1, 0, false, 0, 0, 1, 1, 2},
        {U, U, U, U, U, U, -0.5, true, 1, 0, 0, 1, 0},
        {U, U, U, U, U, U, 1.7, true, 0, 1, 0, 1, 1},
        {U, U, U, U, U, U, 7, true, 0, 0, 1, 1, 7},
        {1, U, U, U, U, U, -1, true, 1, 0, 0, 0, 0},  // falls through
        {U, 1, U, U, U, U, NaN, true, 0, 1, 0, 0, 1},
        {U, 1, U, U, U, U, 1e12, true, 0, 1, 0, 0, 1},
        {U, U, 1, U, U, U, -INFINITY, true, 0, 0, 1, 0, 2},
        {0, U, 0, U, U, U, 0, false, 0, 1, 0, 0, 1},  // only Hand and Auto wired
        {U, U, U, U, U, U, 0, false, 1, 1, 1, 0, 2},  // nothing wired
        {0, 0, 0, U, U, U, 0, false, 0, 0, 1, 0, 2},
        {2, 0, U, U, U, U, 0, false, 0, 0, 1, 0, 2},  // byte 2 is not true
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.handIn << c.offIn << c.autoIn << c.handOv << c.offOv << c.autoOv << " "
                                        << c.overrideValue);
        BlockHarness h(Block(1, 311));
        uint8_t v[6] = {uint8_t(c.handIn), uint8_t(c.offIn), uint8_t(c.autoIn),
                        uint8_t(c.handOv), uint8_t(c.offOv), uint8_t(c.autoOv)};
        const char* names[6] = {"HandInput", "OffInput", "AutoInput", "HandOverride", "OffOverride", "AutoOverride"};
        const int given[6] = {c.handIn, c.offIn, c.autoIn, c.handOv, c.offOv, c.autoOv};
        // An entry of U becomes the byte 255 in v, but it is wired as a null pointer and so never
        // reaches the block.
        for (int k = 0; k < 6; k++)
            ASSERT_TRUE(h.In("BOOL", names[k], given[k] == U ? nullptr : &v[k]));
        double ov = c.overrideValue;
        ASSERT_TRUE(h.In("DEC", "OverrideValue", c.valueWired ? &ov : nullptr));
        h.Work();
        EXPECT_EQ(h.Bool("Hand"), c.hand);
        EXPECT_EQ(h.Bool("Off"), c.off);
        EXPECT_EQ(h.Bool("Auto"), c.aut);
        EXPECT_EQ(h.Bool("Overriden"), c.overriden);
        EXPECT_EQ(h.Dec("Value"), c.value);
    }
}

struct Switches : vt::LogicWorld {
    // A switch block 2 fed by BooleanInput blocks (1, 3, 4) whose values the test sets.
    static uint8_t* Source(LogicsApp* app, uint32_t id) { return (uint8_t*)Output(app, id, "BOOL", "Value"); }
    // The storage file is named after the block's uuid, which follows from its id and type.
    static std::string Stored(uint32_t id, uint32_t type)
    {
        return vt::ReadFile("Logics/storage/" + vt::BlockUUID(id, type) + ".json");
    }
};

TEST_F(Switches, ToggleSwitchTimesThePressAndComesBackAfterARestart)
{
    const std::string doc =
        vt::AppDoc("[" + Block(1, 2) + "," + Block(2, 301, "{}", "[" + Wire("BOOL", "Input", 1, "Value") + "]") + "]");
    LogicsApp* app = Load(doc);
    ASSERT_NE(app, nullptr);
    uint8_t* button = Source(app, 1);
    ASSERT_NE(button, nullptr);
    // The press first seen at 2.00 is too young at 2.05 and toggles at 2.15. Holding it on to 3.00
    // does nothing more; the release at 3.10 is needed before the press of 3.20 can toggle back at
    // 3.35.
    struct Step {
        double now;
        uint8_t input, output;
    } steps[] = {{1.00, 1, 0}, {1.05, 0, 0},                // a 0.05 s press
                 {2.00, 1, 0}, {2.05, 1, 0}, {2.15, 1, 1},  // toggles once 0.1 s have passed since the press was seen
                 {2.50, 1, 1}, {3.00, 1, 1}, {3.10, 0, 1}, {3.20, 1, 1}, {3.35, 1, 0}};
    for (const Step& s : steps) {
        *button = s.input;
        Work(app, s.now);
        EXPECT_EQ(Bool(app, 2, "Output"), s.output) << s.now;
    }
    *button = 0;
    for (double t : {4.0, 5.0, 6.0})
        Work(app, t);
    // Toggled back to false: make it true again and restart.
    *button = 1;
    // This pass only sees the press; the one 0.2 s later is past the minimum time and toggles.
    Work(app, 7.0);
    Work(app, 7.2);
    EXPECT_EQ(Bool(app, 2, "Output"), 1);
    Unload(app);
    EXPECT_NE(Stored(2, 301).find("\"output\": true"), std::string::npos) << Stored(2, 301);
    app = Load(doc);
    ASSERT_NE(app, nullptr);
    // The stored state is back directly after Load, before any pass has run.
    EXPECT_EQ(Bool(app, 2, "Output"), 1);
}

TEST_F(Switches, ToggleSwitchWithMinTimeZeroTogglesOnePassLate)
{
    LogicsApp* app =
        Load(vt::AppDoc("[" + Block(1, 2) + "," +
                        Block(2, 301, R"({"MinTime":0})", "[" + Wire("BOOL", "Input", 1, "Value") + "]") + "]"));
    ASSERT_NE(app, nullptr);
    *Source(app, 1) = 1;
    // Even without a minimum time the first pass only notes the press. The second toggles,
    // although the time has not moved on.
    Work(app, 1);
    EXPECT_EQ(Bool(app, 2, "Output"), 0);
    Work(app, 1);
    EXPECT_EQ(Bool(app, 2, "Output"), 1);
}

TEST_F(Switches, OnOffPrecedenceTriggerAndStorageWrites)
{
    const std::string doc =
        vt::AppDoc("[" + Block(1, 2) + "," + Block(3, 2) + "," + Block(4, 2) + "," +
                   Block(2, 308, "{}",
                         "[" + Wire("BOOL", "On", 1, "Value") + "," + Wire("BOOL", "Off", 3, "Value") + "," +
                             Wire("BOOL", "Trigger", 4, "Value") + "]") +
                   "]");
    LogicsApp* app = Load(doc);
    ASSERT_NE(app, nullptr);
    // These point into the loaded application and are valid only until Unload. After the second
    // Load the source has to be looked up again.
    uint8_t *on = Source(app, 1), *off = Source(app, 3), *trigger = Source(app, 4);
    // Trigger works on its rising edge: held for a second pass it changes nothing, and it must
    // fall before it can invert again.
    struct Step {
        uint8_t on, off, trigger, output;
    } steps[] = {{1, 1, 0, 1}, {1, 0, 1, 1},  // On wins; a Trigger rising under On leaves its latch clear
                 {0, 0, 1, 0},                // so it inverts once On has gone
                 {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 1, 0}};
    double now = 1;
    for (const Step& s : steps) {
        *on = s.on, *off = s.off, *trigger = s.trigger;
        Work(app, now++);
        EXPECT_EQ(Bool(app, 2, "Output"), s.output) << now;
    }
    const std::string file = "Logics/storage/" + vt::BlockUUID(2, 308) + ".json";
    // The last step left Output at 0, yet the file says true: On stores its state, while a toggle
    // by Trigger does not.
    EXPECT_NE(Stored(2, 308).find("\"output\": true"), std::string::npos);
    // While On holds with the storage already true, the storage stays clean: no rewrite each interval.
    *trigger = 0, *on = 1;
    Work(app, 100);
    LogicsBlock* block = LogicsApp_GetBlock(app, 2);
    for (double t = 200; t < 1000; t += 100) {
        Work(app, t);
        EXPECT_EQ(block->dirty, 0) << t;
    }
    *on = 0;
    Work(app, 1000);
    *trigger = 1;
    Work(app, 1001);
    EXPECT_EQ(Bool(app, 2, "Output"), 0);  // toggled, not stored
    Unload(app);
    app = Load(doc);
    ASSERT_NE(app, nullptr);
    // The toggle to 0 is lost by the restart, and the state last stored under On returns.
    EXPECT_EQ(Bool(app, 2, "Output"), 1);
    *Source(app, 3) = 1;
    Work(app, 1);
    Work(app, 2);
    Unload(app);
    // Off is stored just as On is, so this time the file changes to false.
    EXPECT_NE(Stored(2, 308).find("\"output\": false"), std::string::npos) << Stored(2, 308);
}

}  // namespace
