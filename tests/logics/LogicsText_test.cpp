/*
 * Runs the text and memory blocks, types between 501 and 506, and compares their outputs with
 * known strings or with what the system's date command prints. Most tests build one block in a
 * BlockHarness, bind inputs by address, call Work and read the outputs, so a change to a bound
 * variable is seen by the next pass without binding it again. The test of 505 loads a whole
 * application instead, because it needs a storage file and a reload. Bound variables have to
 * outlive the last Work that reads them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "support/Logic.h"
#include "support/Shell.h"

using vt::Block;
using vt::BlockHarness;
using vt::Wire;

namespace {

// The number is cut to whole seconds and wraps at 32 bits: 59.9 gives 59s, 4294967301 gives 5s,
// and -1 becomes 4294967295, which is 49710 days and 23295 seconds, or 6h 28m 15s. Units above the
// largest non-zero one are left out, while zeros below it are kept, as in 1h 0m 0s.
TEST(Text, SecondsToStringFormatsAndKeepsItsTextBetweenPulses)
{
    struct Case {
        double in;
        const char* out;
    } cases[] = {
        {90061, "1d 1h 1m 1s"}, {3600, "1h 0m 0s"},        {59.9, "59s"},           {86400, "1d 0h 0m 0s"}, {0, "0s"},
        {61, "1m 1s"},          {-1, "49710d 6h 28m 15s"}, {4294967296.0 + 5, "5s"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        BlockHarness h(Block(1, 501));
        double v = c.in;
        h.In("DEC", "Input", &v);
        h.Work(0, 1);
        h.Work(0, 2);  // written again, not appended
        EXPECT_EQ(h.Str("Output"), c.out);
        v = 7;
        h.Work(0, -1);  // no pulse: the text stays
        EXPECT_EQ(h.Str("Output"), c.out);
        // -1e30 is finite but far outside the integer range, and has to leave the text alone just
        // as NaN and infinity do.
        for (double bad : {std::nan(""), double(INFINITY), -1e30}) {
            v = bad;
            h.Work(0, 2);
            EXPECT_EQ(h.Str("Output"), c.out) << bad;
        }
    }
}

TEST(Text, ConverterPrecedenceAndChangeDetection)
{
    BlockHarness h(Block(1, 503));
    uint8_t b = 1;
    double d = 0.5;
    wString s;
    wString_Initialize(&s, 8);
    h.In("DEC", "Decimal", &d);
    h.Work();
    EXPECT_EQ(h.Bool("Boolean"), 0);
    EXPECT_EQ(h.Str("String"), "0.5000");
    h.In("BOOL", "Boolean", &b);
    h.Work();
    EXPECT_EQ(h.Dec("Decimal"), 1.0);  // Boolean is followed, Decimal ignored
    EXPECT_EQ(h.Str("String"), "true");
    d = 3;
    h.Work();
    EXPECT_EQ(h.Dec("Decimal"), 1.0);
    // A null pointer disconnects an input, so String alone decides from here on.
    h.In<uint8_t>("BOOL", "Boolean", nullptr);
    h.In<double>("DEC", "Decimal", nullptr);
    h.In("STRING", "String", &s);
    // A leading number is enough for Decimal, so 12abc gives 12, and an exponent counts, so -2.5e1
    // gives -25. Of these texts only true and TRUE set Boolean, and they give Decimal 1 as well;
    // tRue is neither a boolean nor a number.
    struct Case {
        const char* text;
        uint8_t boolean;
        double decimal;
    } cases[] = {{"12abc", 0, 12}, {"TRUE", 1, 1}, {"true", 1, 1}, {"tRue", 0, 0}, {"", 0, 0}, {" -2.5e1", 0, -25}};
    for (const Case& c : cases) {
        wString_Set(&s, c.text);
        h.Work();
        EXPECT_EQ(h.Bool("Boolean"), c.boolean) << c.text;
        EXPECT_EQ(h.Dec("Decimal"), c.decimal) << c.text;
        EXPECT_EQ(h.Str("String"), c.text);
    }
    wString_Dispose(&s);
    BlockHarness n(Block(1, 503));
    double nan = std::nan("");
    n.In("DEC", "Decimal", &nan);
    n.Work();
    EXPECT_EQ(n.Str("String"), "nan");
    // NaN is unequal to itself, so a comparison with the last value finds a change each time.
    // Overwriting the output by hand makes the second conversion visible; otherwise the old text
    // would pass for a new one.
    auto* out = (wString*)n.Out("STRING", "String");
    wString_Set(out, "x");  // a NaN converts again on every pass
    n.Work();
    EXPECT_EQ(n.Str("String"), "nan");
}

// Sets TZ for a scope and puts the old state back, also when an ASSERT leaves the test early. An
// unset TZ is kept apart from an empty one, and the old value is copied because setenv may
// invalidate the pointer from getenv.
struct TimeZone {
    std::string saved;
    bool had;
    explicit TimeZone(const char* tz)
    {
        const char* old = getenv("TZ");
        had = old != nullptr;
        saved = had ? old : "";
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone()
    {
        had ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
        tzset();
    }
};

TEST(Text, TimeToStringAgreesWithDateEitherSideOfDaylightSaving)
{
    TimeZone zone("Europe/Stockholm");
    // %Z only for the zone: the C library names UTC "GMT" where date says "UTC".
    const std::string local = "%Y-%m-%d %H:%M:%S %Z %z %a %j", universal = "%Y-%m-%d %H:%M:%S %z %a %j";
    // Either side of 2026-03-29 01:00 UTC and 2026-10-25 01:00 UTC, and the epoch.
    const uint32_t instants[] = {1774745999, 1774746000, 1792889999, 1792890000, 0, 3600, 4294967295u};
    // In Stockholm 1774745999 is 01:59:59 CET and the next second is 03:00:00 CEST; 1792889999 is
    // 02:59:59 CEST and is followed by 02:00:00 CET.
    for (bool utc : {true, false})
        for (uint32_t t : instants) {
            SCOPED_TRACE(testing::Message() << t << " utc " << utc);
            const std::string format = utc ? universal : local;
            BlockHarness h(Block(1, 504, R"({"Format":")" + format + R"(","UTC":)" + (utc ? "true" : "false") + "}"));
            double when = t;
            h.In("DEC", "Time", &when);
            h.Work(0, 1);
            std::string cmd = std::string(utc ? "date -u" : "TZ=Europe/Stockholm date") + " -d @" + std::to_string(t) +
                              " '+" + format + "'";
            std::string expected = vt::Sh(cmd);
            ASSERT_NE(expected, "<failed>");
            // date ends its line with a newline, which the block's text does not have.
            EXPECT_EQ(h.Str("String") + "\n", expected);
        }
}

TEST(Text, TimeToStringFormatInputEmptyAndOverlongResults)
{
    BlockHarness h(Block(1, 504, R"({"Format":"%H:%M","UTC":true})"));
    double when = 3600;
    h.In("DEC", "Time", &when);
    h.Work(0, 1);
    EXPECT_EQ(h.Str("String"), "01:00");
    wString format;
    wString_Initialize(&format, 8);
    h.In("STRING", "Format", &format);
    h.Work(0, 2);
    EXPECT_EQ(h.Str("String"), "");  // an empty format
    // The result would be 600 + 4 + 600 = 1204 characters, and comes out empty rather than cut
    // short.
    std::string longer(600, 'x');
    wString_Set(&format, (longer + "%Y" + longer).c_str());  // beyond 1023 characters
    h.Work(0, 3);
    EXPECT_EQ(h.Str("String"), "");
    wString_Set(&format, "%Y");
    when = std::nan("");
    h.Work(0, 4);
    EXPECT_EQ(h.Str("String"), "");  // not a time: the text stays
    when = 0;
    h.Work(0, 5);
    EXPECT_EQ(h.Str("String"), "1970");
    wString_Dispose(&format);
}

struct Memory : vt::LogicWorld {};

TEST_F(Memory, StoreHoldsAndTheValueComesBackAfterARestart)
{
    const std::string doc = vt::AppDoc(
        "[" + Block(1, 4) + "," + Block(3, 2) + "," +
        Block(2, 505, "{}", "[" + Wire("DEC", "Value", 1, "Value") + "," + Wire("BOOL", "Store", 3, "Value") + "]") +
        "]");
    const std::string file = "Logics/storage/" + vt::BlockUUID(2, 505) + ".json";
    LogicsApp* app = Load(doc);
    ASSERT_NE(app, nullptr);
    auto* in = (double*)Output(app, 1, "DEC", "Value");
    auto* store = (uint8_t*)Output(app, 3, "BOOL", "Value");
    *in = 4;
    Work(app, 1);
    EXPECT_EQ(Dec(app, 2), 0);  // Store false holds
    *store = 1;
    Work(app, 2);
    EXPECT_EQ(Dec(app, 2), 4);
    Work(app, 3);  // the first change is written at the next step
    EXPECT_NE(vt::ReadFile(file).find("\"value\": 4"), std::string::npos) << vt::ReadFile(file);
    *in = 5;
    // The file keeps 4 until the write interval has passed, and by 64 it holds 5. It is read
    // before Unload, so the reload below does not depend on a save made while unloading.
    Work(app, 4);
    Work(app, 5);
    EXPECT_NE(vt::ReadFile(file).find("\"value\": 4"), std::string::npos);  // within the interval
    Work(app, 64);
    EXPECT_NE(vt::ReadFile(file).find("\"value\": 5"), std::string::npos) << vt::ReadFile(file);
    Unload(app);
    app = Load(doc);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Dec(app, 2), 5);
}

TEST(Text, StringConcatTakesInputsOrConstantsOnPulses)
{
    // Input1 is not connected and falls back to its constant, while the connected Input2 replaces
    // its constant x.
    BlockHarness h(Block(1, 506, R"({"Input1":"Hello, ","Input2":"x"})"));
    wString second;
    wString_Initialize(&second, 8);
    wString_Set(&second, "world");
    h.In("STRING", "Input2", &second);
    h.Work(0, -1);
    EXPECT_EQ(h.Str("Output"), "");
    h.Work(0, 1);
    EXPECT_EQ(h.Str("Output"), "Hello, world");
    wString_Dispose(&second);
}

}  // namespace
