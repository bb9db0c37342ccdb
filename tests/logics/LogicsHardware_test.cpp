// The I/O-board blocks against a board node with peripherals in a RAM board
// memory: search and ownership, values out and back, AnalogInput's sensor
// conversions and mode synchronisation, the RGB LED record.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "hardware/Hardware.h"
#include "hardware/WS2812B.h"
#include "logics/LogicsBlocks.h"
#include "support/Logic.h"
#include "support/MemoryMedium.h"

namespace {

using vt::Block;
using vt::BlockHarness;

// A hardware node on a RAM board memory, published through g_Hardware, where the blocks look for
// it. Setting that global to null is how a test takes the node away.
struct Board : ::testing::Test {
    vt::FakeClock clock;
    vt::Quiet quiet;
    vt::BoardMemory memory;
    Hardware* node = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(memory.Mount(), 0);
        ASSERT_EQ(Hardware_InitializePtr(0, nullptr, &memory.fs, &node), 0);
        g_Hardware = node;
    }
    void TearDown() override
    {
        // Blocks local to a test are destroyed before this runs, while the node still exists. The
        // global is cleared first so that it never points at a disposed node.
        g_Hardware = nullptr;
        Hardware_DisposePtr(&node);
    }
    // Registers a peripheral with the node as if the board had listed it. SetupType prepares the
    // typeObject that the analog input test reads. Inputs are added with direction 1 and outputs
    // with 2.
    Peripheral* Add(uint16_t id, uint8_t type, uint8_t channel, uint8_t direction, const char* name = "")
    {
        Peripheral* p = nullptr;
        EXPECT_GE(Peripheral_InitializePtr(node, id, &p), 0);
        p->record.type = type;
        p->record.channel = channel;
        p->record.direction = direction;
        snprintf(p->record.name, sizeof p->record.name, "%s", name);
        EXPECT_EQ(Peripheral_SetupType(p, type, nullptr), 0);
        return p;
    }
    // Puts a value where a block looks for the board's report. With a bool and a float overload, a
    // plain double such as 3.1 would be ambiguous, so callers write 3.1f.
    static void Receive(Peripheral* p, bool b)
    {
        ComValue_Clear(&p->received), p->received.type = ComValue_Type_BOOL, p->received.value.b = b;
    }
    static void Receive(Peripheral* p, float f) { ComValue_Clear(&p->received), ComValue_SetFloat(&p->received, 1, f); }
};

}  // namespace

TEST_F(Board, DigitalInputOwnsItsChannelAndShowsWhatTheBoardSent)
{
    Peripheral* p = Add(1, Peripheral_Type_DigitalInput, 2, 1);
    // Optional, so that the first block can be disposed in the middle of the test.
    std::optional<BlockHarness> held;
    BlockHarness& first = held.emplace(Block(1, 101, R"({"Channel":2})"));
    // 258 is 0x102, whose low byte is 2, so both blocks want the same channel.
    BlockHarness second(Block(2, 101, R"({"Channel":258})"));  // only the low 8 bits count
    ASSERT_EQ(first.code, 0);
    first.Work();
    // The claim is made during a pass, not when the block is created, so the first block to work
    // gets the channel.
    EXPECT_EQ(p->owner, first.block->instance);
    EXPECT_EQ(first.Bool("Error"), 1) << "nothing received yet";
    Receive(p, true);
    first.Work();
    EXPECT_EQ(first.Bool("Output"), 1);
    EXPECT_EQ(first.Bool("Error"), 0);
    EXPECT_EQ(first.Bool("Overriden"), 0);
    second.Work();
    EXPECT_EQ(second.Bool("Error"), 1) << "owned by the first block";
    EXPECT_EQ(second.Bool("Output"), 0);

    // The node goes and comes back with a new list: the block searches again.
    g_Hardware = nullptr;
    first.Work();
    // Without a node the input falls back to 0 instead of keeping the last value received.
    EXPECT_EQ(first.Bool("Output"), 0);
    EXPECT_EQ(first.Bool("Error"), 1);
    Hardware_DisposePtr(&node);
    ASSERT_EQ(Hardware_InitializePtr(0, nullptr, &memory.fs, &node), 0);
    g_Hardware = node;
    // The earlier p went with the old node, so it has to be replaced before it is used again.
    p = Add(1, Peripheral_Type_DigitalInput, 2, 1);
    Receive(p, true);
    // The second block works first this time and takes the new peripheral, which leaves the first
    // one refused below.
    second.Work();
    EXPECT_EQ(second.Bool("Output"), 1) << "the old owner's claim went with the old node";
    first.Work();
    EXPECT_EQ(first.Bool("Error"), 1);
    held.reset();
    EXPECT_EQ(p->owner, second.block->instance) << "disposing a block that holds nothing releases nothing";
}

TEST_F(Board, AnalogInputConvertsBySensorType)
{
    struct Row {
        int sensor;
        float reading;
        double output;
    };
    // Sensor 3 interpolates between table entries: 1001.95 lies halfway between 1000 (0 degrees)
    // and 1003.9 (1 degree), giving 0.5. Readings beyond the table stop at its ends, -50 and 119,
    // and NaN ends at 119. Sensor 7 stops at -50 and 120. Types 0 and 25 pass the reading through.
    const Row rows[] = {
        {3, 1000.0f, 0}, {3, 1003.9f, 1}, {3, 1001.95f, 0.5}, {3, 700, -50},     {3, 1500, 119},
        {3, NAN, 119},   {7, 1000, 0},    {7, 1011, 2.5},     {7, 1700, 120},    {7, 500, -50},
        {5, 12, 60},     {6, 2.5f, 25},   {0, 3.25f, 3.25},   {25, 3.25f, 3.25},  // above 21 counts as 0
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.sensor << " " << r.reading);
        Peripheral* p = Add(7, Peripheral_Type_AnalogInput, 4, 1);
        std::optional<BlockHarness> block;
        BlockHarness& h =
            block.emplace(Block(1, 102, R"({"Channel":4,"SensorType":)" + std::to_string(r.sensor) + "}"));
        Receive(p, r.reading);
        h.Work();
        EXPECT_EQ(h.Bool("Error"), 0);
        EXPECT_NEAR(h.Dec("Output"), r.output, 1e-3);
        // NaN never equals itself, so Raw cannot be compared for that row. The other rows compare
        // with the float widened to double, as 1003.9f is not exactly 1003.9.
        if (!std::isnan(r.reading))
            EXPECT_EQ(h.Dec("Raw"), double(r.reading));
        // The block goes first, while the peripheral it owns still exists; then the node forgets
        // the peripheral before it is freed. The next row adds id 7 again.
        block.reset();
        Hardware_UnregisterPeripheral(node, p);
        Peripheral_DisposePtr(&p);
    }
    // The 170 entries are one degree apart from -50 to 119, so the index is the temperature plus
    // 50.
    EXPECT_FLOAT_EQ(Logics_AnalogInput_PT1000_LookupTable[0], 803.1f);
    EXPECT_FLOAT_EQ(Logics_AnalogInput_PT1000_LookupTable[169], 1456.8f);
    for (int i = 0; i < 169; i++)
        EXPECT_LT(Logics_AnalogInput_PT1000_LookupTable[i], Logics_AnalogInput_PT1000_LookupTable[i + 1]) << i;
}

TEST_F(Board, AnalogInputGivesTheBoardItsModeOnce)
{
    Peripheral* p = Add(7, Peripheral_Type_AnalogInput, 4, 1);
    auto* settings = (Peripheral_AnalogInput*)p->typeObject;
    // A nonzero start value makes it visible that the mode change resets syncState to 0.
    p->syncState = 2;
    clock.SetWall(1767225600000);
    BlockHarness pt(Block(1, 102, R"({"Channel":4,"SensorType":3})"));  // PT1000: mode 1
    pt.Work();
    EXPECT_EQ(settings->setting, 1);
    EXPECT_EQ(p->record.saveTime, 1767225600000u);
    EXPECT_EQ(p->syncState, 0);
    // A separate object loaded from the same memory under id 7 shows that the mode and time were
    // really stored, not just changed in the live peripheral.
    Peripheral back{};
    back.id = 7;
    back.hwfs = &memory.fs;
    ASSERT_EQ(Peripheral_Load(&back), 0);
    EXPECT_EQ(back.record.saveTime, 1767225600000u) << "saved";
    EXPECT_EQ(((Peripheral_AnalogInput*)back.typeObject)->setting, 1);
    Peripheral_Dispose(&back);

    p->syncState = 2;
    // The wall clock moves on so that a second save would show up as a different saveTime.
    clock.SetWall(1767225700000);
    pt.Work();
    EXPECT_EQ(p->syncState, 2) << "the mode already matches";
    EXPECT_EQ(p->record.saveTime, 1767225600000u);
}

TEST_F(Board, OutputsDriveOnlyChangesAndReadBack)
{
    Peripheral* d = Add(1, Peripheral_Type_DigitalOutput, 3, 2);
    Peripheral* a = Add(2, Peripheral_Type_AnalogOutput, 1, 2);
    BlockHarness dout(Block(1, 103, R"({"Channel":3})"));
    BlockHarness other(Block(2, 103, R"({"Channel":3})"));
    BlockHarness aout(Block(3, 104, R"({"Channel":1})"));
    dout.Work();
    EXPECT_EQ(d->current.type, ComValue_Type_BOOL) << "unconnected drives the output off";
    EXPECT_EQ(d->current.value.b, 0);
    EXPECT_EQ(dout.Bool("Error"), 1) << "no reply yet";
    Receive(d, true);
    uint8_t on = 1;
    ASSERT_TRUE(dout.In("BOOL", "Input", &on));
    // 777 is only a marker: the block zeroes resendTime when the value changes, and the marker
    // survives the later pass with an unchanged value.
    d->resendTime = 777;
    dout.Work();
    EXPECT_EQ(d->current.value.b, 1);
    EXPECT_EQ(d->resendTime, 0u) << "a change goes to the board";
    EXPECT_EQ(dout.Bool("Feedback"), 1);
    EXPECT_EQ(dout.Bool("Error"), 0);
    d->resendTime = 777;
    dout.Work();
    EXPECT_EQ(d->resendTime, 777u) << "the same value is not sent again";
    // The channel belongs to dout, so this block reports Feedback 0 even though the board's reply
    // was true.
    other.Work();
    EXPECT_EQ(other.Bool("Feedback"), 0);
    EXPECT_EQ(other.Bool("Error"), 1);

    double pi = 3.14159;
    ASSERT_TRUE(aout.In("DEC", "Input", &pi));
    Receive(a, 3.1f);
    aout.Work();
    EXPECT_EQ(a->current.type, ComValue_Type_FLOAT);
    EXPECT_EQ(a->current.value.f, 3.14159f);
    // The reply arrives as a float, and 3.1f widened to double is this number, not 3.1.
    EXPECT_EQ(aout.Dec("Feedback"), 3.0999999046325684);
    EXPECT_EQ(aout.Bool("Error"), 0);
    g_Hardware = nullptr;
    aout.Work();
    EXPECT_EQ(aout.Bool("Error"), 1);
    EXPECT_EQ(aout.Dec("Feedback"), 3.0999999046325684) << "kept without a node";
}

TEST_F(Board, InternalOutputOnlyOnChannelOne)
{
    // The peripheral has channel 9 and is still found by the block set to Channel 1, so Channel is
    // not compared with the record here.
    Peripheral* p = Add(4, Peripheral_Type_DigitalOutput, 9, 2, "INT/A5V_OUT_ENABLE");
    BlockHarness zero(Block(1, 106, R"({"Channel":0})"));
    BlockHarness one(Block(2, 106));  // Channel defaults to 1
    // The second pass shows that the refusal of channel 0 lasts beyond the first search.
    for (int pass = 0; pass < 2; pass++) {
        zero.Work();
        EXPECT_EQ(zero.Bool("Error"), 1);
    }
    EXPECT_EQ(p->owner, nullptr);
    Receive(p, false);
    one.Work();
    EXPECT_EQ(p->owner, one.block->instance);
    EXPECT_EQ(one.Bool("Error"), 0);
    EXPECT_EQ(p->current.type, ComValue_Type_BOOL);
}

TEST_F(Board, RGBRecord)
{
    Peripheral* logo = Add(5, Peripheral_Type_RGB, 0, 2, "INT/Logo");
    Peripheral* knob = Add(6, Peripheral_Type_RGB, 1, 2, "INT/Knob");
    BlockHarness h(Block(1, 105, R"({"Color_LED1":"#FF8000"})"));
    h.Work();
    ASSERT_EQ(logo->current.type, ComValue_Type_BUFFER);
    ASSERT_EQ(logo->current.size, 16);
    // Byte 0 is the effect, bytes 1 and 2 the period in milliseconds, high byte first (0x03e8 =
    // 1000), and byte 3 the brightness. Four colours of three bytes follow, which makes 16.
    EXPECT_EQ(vt::ToHex(logo->current.value.bytes, 16), "0103e8ffff8000" + std::string(18, '0'));
    WS2812B leds{};
    WS2812B_Effect effect{};
    WS2812B_Effect_Initialize(&effect, &leds, 0);
    // The record is handed to the LED effect code to check that both sides read the layout alike:
    // ff becomes a factor of 1.0.
    EXPECT_EQ(WS2812B_Effect_SetEffect(&effect, logo->current.value.bytes), 1);
    EXPECT_EQ(effect.period, 1000);
    EXPECT_FLOAT_EQ(effect.factor, 1.0f);
    WS2812B_Effect_Dispose(&effect);

    struct Row {
        double speed, brightness;
        const char* bytes;  // 1 to 3
    };
    double speed = 0, brightness = 0;
    // Speed is in seconds: 75 is capped at 60000 ms (ea60), 2.5 gives 2500 (09c4), and negative or
    // NaN gives 0. Brightness is a percentage of 255, truncated: 50 gives 127 (7f), 10 gives 25
    // (19). Above 100 or NaN gives ff.
    for (const Row& r :
         {Row{75, 50, "ea607f"}, Row{-1, 150, "0000ff"}, Row{NAN, NAN, "0000ff"}, Row{2.5, 10, "09c419"}}) {
        SCOPED_TRACE(r.bytes);
        speed = r.speed, brightness = r.brightness;
        ASSERT_TRUE(h.In("DEC", "Speed", &speed));
        ASSERT_TRUE(h.In("DEC", "Brightness", &brightness));
        h.Work();
        EXPECT_EQ(vt::ToHex(logo->current.value.bytes + 1, 3), r.bytes);
    }
    double effectIn = 3.9;
    wString blue{};
    wString_Initialize(&blue, 8);
    wString_Set(&blue, "#0000FF");
    ASSERT_TRUE(h.In("DEC", "Effect", &effectIn));
    ASSERT_TRUE(h.In("STRING", "Color_LED4", &blue));
    h.Work();
    // Effect 3.9 is cut to 3, and speed and brightness remain from the last row. The fourth colour
    // starts at byte 4 + 3 * 3 = 13.
    EXPECT_EQ(vt::ToHex(logo->current.value.bytes, 16), "0309c419ff8000" + std::string(12, '0') + "0000ff");
    uint8_t off = 0;
    ASSERT_TRUE(h.In("BOOL", "Activate", &off));
    h.Work();
    // Switching off clears the whole record, including effect and period, not just the colours.
    EXPECT_EQ(vt::ToHex(logo->current.value.bytes, 16), std::string(32, '0'));
    wString_Dispose(&blue);

    BlockHarness k(Block(2, 105, R"({"Channel":1})"));
    BlockHarness none(Block(3, 105, R"({"Channel":2})"));
    k.Work();
    // No peripheral matches channel 2, so this pass has nothing to drive and must leave the knob's
    // owner alone.
    none.Work();
    EXPECT_EQ(knob->owner, k.block->instance);
    EXPECT_EQ(vt::ToHex(knob->current.value.bytes, 4), "0103e8ff");
    EXPECT_EQ(k.Out("BOOL", "Error"), nullptr) << "RGB has no outputs";
}

TEST(RGBColor, Texts)
{
    // Colons are skipped. Five digits or a missing # give black, even when the length is right, as
    // in FF8000x. A bad digit keeps the bytes before it and leaves the rest zero: #12G456 gives
    // 120000.
    const std::pair<const char*, const char*> rows[] = {
        {"#FF8000", "ff8000"}, {"#12:34:56", "123456"}, {"#A1B2C", "000000"},
        {"", "000000"},        {"FF8000x", "000000"},   {"#12G456", "120000"},
    };
    for (auto [text, bytes] : rows) {
        // Filled with 9 so that a byte left unwritten would show; rejected texts also write all
        // three bytes and return 3.
        uint8_t out[3] = {9, 9, 9};
        EXPECT_EQ(Logics_RGB_SetColor(out, nullptr, text), 3);
        EXPECT_EQ(vt::ToHex(out, 3), bytes) << text;
    }
}
