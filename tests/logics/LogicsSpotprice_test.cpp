/*
 * Tests the spot price blocks against prices that the tests write into the shared feed's database.
 * Creating the first block brings g_Spotprice to life and destroying the last one removes it, so a
 * block must exist before Put or Seed, and each block must be gone before the fixture's TearDown.
 * Times are written as Stockholm local time and turned into epoch milliseconds by Local, while the
 * blocks take and give seconds, hence the many divisions by 1000. One block type is compared with
 * a separate Python calculation, the others with values worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "hardware/ChronoDB.h"
#include "services/Spotprice.h"
#include "support/Logic.h"
#include "support/Shell.h"
#include "support/Zone.h"

using vt::Block;
using vt::BlockHarness;

namespace {

// Registered during static initialisation, so the zone is set up before the first test runs;
// googletest owns the object and deletes it.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new vt::ZoneEnvironment("Europe/Stockholm"));
uint8_t g_ZoneApplied = 1;

// Gives epoch milliseconds for a local wall time. The zone flag is set first because the parse
// depends on it for the offset.
uint64_t Local(const char* text)
{
    DateTimeMS_SetTimezoneFlag(&g_ZoneApplied);
    DateTimeMS d;
    EXPECT_EQ(DateTimeMS_ParseCustom(&d, text, 0, "%Y-%m-%d %H:%M:%S"), 0) << text;
    return d.epoch;
}

constexpr uint64_t Q = SPOTPRICE_INTERVAL_MS;

// The fixture stops the wall clock at 10:05 local time, inside the 10:00 slot. The map seeded
// mirrors what Put stored, so that the same prices can be handed to the Python reference.
struct SpotBlocks : vt::LogicWorld {
    vt::Quiet quiet;
    std::map<uint64_t, float> seeded;
    void SetUp() override
    {
        DateTimeMS_SetTimezoneFlag(&g_ZoneApplied);
        vt::LogicWorld::SetUp();
        clock.SetWall(Local("2026-01-15 10:05:00"));
    }
    void TearDown() override
    {
        vt::LogicWorld::TearDown();
        EXPECT_EQ(g_Spotprice, nullptr) << "the feed goes with the last block";
    }
    // Needs a living feed, so call Make first. A second Put for the same time replaces the earlier
    // price, both in the database and in seeded.
    void Put(uint64_t t, float price)
    {
        ComValue v{};
        ComValue_SetFloat(&v, 1, price);
        ASSERT_LE(ChronoDB_SetValue(g_Spotprice->database, &t, &v, 1), 1);
        seeded[t] = price;
    }
    std::unique_ptr<BlockHarness> Make(uint32_t type, const std::string& constants = "{}")
    {
        auto h = std::make_unique<BlockHarness>(Block(1, type, constants));
        EXPECT_EQ(h->code, 0);
        EXPECT_NE(g_Spotprice, nullptr);
        return h;
    }
};

// A day of varied prices with ties, part of tomorrow and earlier days of the month.
TEST_F(SpotBlocks, FeedTypesAgainstTheReference)
{
    auto h = Make(1401);
    double type = 0;
    ASSERT_TRUE(h->In("DEC", "Type", &type));
    // Before any price: every statistic is an empty span.
    Spotprice_Update(g_Spotprice);
    for (int t = 1; t <= 16; t++) {
        type = t;
        h->Work(0, 0);
        SCOPED_TRACE(t);
        EXPECT_EQ(h->Bool("Error"), 1);
        EXPECT_EQ(h->Dec("Price"), 0);
        EXPECT_EQ(h->Dec("Time"), 0);
    }
    // The prices lie between 10 and 35 in steps of 0.25 and repeat after 101 slots, so equal
    // prices meet in spans longer than about a day.
    for (uint64_t t = Local("2026-01-03 00:00:00"); t < Local("2026-01-16 11:00:00"); t += Q)
        Put(t, float(((t / Q) * 37 % 101) / 4.0 + 10));  // values repeat: ties
    Spotprice_Update(g_Spotprice);
    std::ostringstream in;
    in << "{\"now\":" << clock.Wall() << ",\"slots\":{";
    for (auto it = seeded.begin(); it != seeded.end(); ++it)
        in << (it == seeded.begin() ? "" : ",") << '"' << it->first << "\":" << it->second;
    in << "}}";
    vt::WriteFile(dir / "in.json", in.str());
    // The / binds tighter than the +, so the closing shell quotes are written inside the file name
    // literals.
    vt::Sh("/usr/bin/python3 '" + std::string(VORN_SOURCE_DIR) +
           "/tests/support/spot_reference.py' Europe/Stockholm '" + dir / "in.json' '" + dir / "out.txt'");
    std::istringstream out(vt::ReadFile(dir / "out.txt"));
    int rows = 0;
    for (std::string line; std::getline(out, line); rows++) {
        std::istringstream row(line);
        int t;
        std::string price, time;
        row >> t >> price >> time;
        SCOPED_TRACE(line);
        type = t;
        h->Work(0, 0);
        // The seeded days give each type a price, so a "none" from the reference means that the
        // input data no longer covers its span.
        ASSERT_NE(price, "none");
        EXPECT_EQ(h->Bool("Error"), 0);
        EXPECT_NEAR(h->Dec("Price"), std::stod(price), 1e-3);
        EXPECT_NEAR(h->Dec("Time"), std::stod(time), 1e-3);
        if (time != "0")
            EXPECT_NEAR(h->Dec("TimeToPrice"), std::stod(time) - double(clock.Wall()) / 1000, 1e-3);
    }
    // Types 0 to 16, one row each; without this count an empty output file would pass the loop
    // unnoticed.
    EXPECT_EQ(rows, 17);
    // Inputs out of range act as 0; NaN changes nothing.
    type = 5;
    h->Work(0, 0);
    double min = h->Dec("Price");
    for (double odd : {17.0, -1.0}) {
        type = odd;
        h->Work(0, 0);
        EXPECT_NEAR(h->Dec("Price"), g_Spotprice->current, 1e-6) << odd;
    }
    // The loop above left the current price in the output, so type 5 is chosen again first; only
    // then does an unchanged Price show that NaN was ignored.
    type = 5;
    h->Work(0, 0);
    type = NAN;
    h->Work(0, 0);
    EXPECT_EQ(h->Dec("Price"), min);
    // A Type constant above 16 chooses nothing.
    auto k = Make(1401, R"({"Type":17})");
    k->Work(0, 0);
    EXPECT_EQ(k->Bool("Error"), 1);
    EXPECT_EQ(k->Dec("Price"), 0);
}

// The start 10:40 counts from 10:00, which is slot 4, and the last seeded slot is 11, so prices 4
// to 11 take part. Their average is (4 + 11) / 2 = 7.5, the lowest is 4 at 10:00 and the highest
// 11 at 11:45. Type 0 gives the price of the start slot, and type 5 has no meaning for a span and
// shows Error.
TEST_F(SpotBlocks, SpanModeRoundsToHoursAndTakesStatisticsOnce)
{
    auto h = Make(1401, R"({"Type":3})");
    for (int i = 0; i < 12; i++)
        Put(Local("2026-01-15 09:00:00") + uint64_t(i) * Q, float(i));  // 09:00 0 ... 11:45 11
    double start = double(Local("2026-01-15 10:40:00")) / 1000, end = double(Local("2026-01-15 12:10:00")) / 1000;
    double type = 3;
    ASSERT_TRUE(h->In("DEC", "StartTime", &start));
    ASSERT_TRUE(h->In("DEC", "EndTime", &end));
    ASSERT_TRUE(h->In("DEC", "Type", &type));
    struct Case {
        double type;
        double price;
        double time;
        uint8_t error;
    };
    const Case cases[] = {
        {3, 7.5, 0, 0},  // eight slots 4..11
        {1, 4, double(Local("2026-01-15 10:00:00")) / 1000, 0},
        {4, 11, double(Local("2026-01-15 11:45:00")) / 1000, 0},
        {2, 7.5, 0, 0},
        {0, 4, 0, 0},
        {5, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        type = c.type;
        h->Work(0, 0);
        EXPECT_EQ(h->Bool("Error"), c.error);
        EXPECT_NEAR(h->Dec("Price"), c.price, 1e-6);
        EXPECT_NEAR(h->Dec("Time"), c.time, 1e-3);
    }
    // Taken once per span and type: a later price is seen after a change only.
    type = 4;
    h->Work(0, 0);
    // Replaces the 10 stored for 11:30. The next pass still shows 11, and only the detour over
    // type 1 makes the block read the span again.
    Put(Local("2026-01-15 11:30:00"), 99);
    h->Work(0, 0);
    EXPECT_EQ(h->Dec("Price"), 11);
    type = 1, h->Work(0, 0), type = 4, h->Work(0, 0);
    EXPECT_EQ(h->Dec("Price"), 99);
    // Type 0 with no price in the start slot: the span's mid.
    start = double(Local("2026-01-15 08:20:00")) / 1000;
    type = 0;
    // The start 08:20 counts from 08:00, where nothing is stored. The span now runs from 0 at
    // 09:00 to 99 at 11:30, so Price is 49.5 and there is no Error.
    h->Work(0, 0);
    EXPECT_EQ(h->Bool("Error"), 0);
    EXPECT_NEAR(h->Dec("Price"), (99 - 0) / 2.0, 1e-6);
    // A span without prices.
    start = double(Local("2026-01-17 08:00:00")) / 1000, end = start + 7200;
    h->Work(0, 0);
    EXPECT_EQ(h->Bool("Error"), 1);
    EXPECT_EQ(h->Dec("Price"), 0);
}

// Value tells how far the current price lies from the middle of the range, scaled to 100 at its
// ends and positive when cheap. With 50 to 150 the middle is 100, so a price of 50 gives (100 -
// 50) / 50 * 100 = 100. Higher carries the positive part and Lower the size of the negative one.
TEST_F(SpotBlocks, DisplacementVectors)
{
    auto h = Make(1402);
    struct Case {
        float lo, hi, aheadLo, aheadHi, current;
        double value, lower, higher;
        uint8_t error;
    };
    const Case cases[] = {
        {50, 150, 60, 140, 50, 100, 0, 100, 0},
        {50, 150, 60, 140, 150, -100, 100, 0, 0},
        {50, 150, 60, 140, 100, 0, 0, 0, 0},
        {50, 150, 0, 200, 150, -50, 50, 0, 0},              // the span ahead widens the range
        {80, 80, 10, 300, 20, 0, 0, 0, 0},                  // a flat day
        {9999999.0f, -9999999.0f, 10, 20, 15, 0, 0, 0, 1},  // no price today
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        // The statistics are written straight into the feed. A Spotprice_Update between here and
        // Work would replace them with values taken from the empty database. A minimum above the
        // maximum stands for a day without prices.
        g_Spotprice->today.min = c.lo, g_Spotprice->today.max = c.hi;
        g_Spotprice->today.average = c.lo <= c.hi ? (c.lo + c.hi) / 2 : NAN;
        g_Spotprice->ahead.min = c.aheadLo, g_Spotprice->ahead.max = c.aheadHi;
        g_Spotprice->current = c.current;
        h->Work(0, 0);
        EXPECT_NEAR(h->Dec("Value"), c.value, 1e-4);
        EXPECT_NEAR(h->Dec("Lower"), c.lower, 1e-4);
        EXPECT_NEAR(h->Dec("Higher"), c.higher, 1e-4);
        EXPECT_EQ(h->Bool("Error"), c.error);
    }
}

// The block keeps the addresses of quarters and now, so both are fixture members and outlive it.
// As a member, h would otherwise survive until after TearDown and keep the feed alive past the
// check there.
struct Selector : SpotBlocks {
    std::unique_ptr<BlockHarness> h;
    double quarters = 5, now = 0;
    void TearDown() override
    {
        h.reset();  // the block goes before the world
        SpotBlocks::TearDown();
    }
    // Slots are counted in elapsed time from local midnight, so on a clock change day index i is
    // not the same as i quarters on the wall clock.
    void Seed(const char* day, int n, float (*price)(int))
    {
        uint64_t start = Local(day);
        for (int i = 0; i < n; i++)
            Put(start + uint64_t(i) * Q, price(i));
    }
    // Moves only the Time input; the fixture's wall clock stays at 10:05 on 15 January.
    void Step(const char* at)
    {
        now = double(Local(at)) / 1000;
        h->Work(0, 0);
    }
    static int Ones(const std::string& map) { return int(std::count(map.begin(), map.end(), '1')); }
};

TEST_F(Selector, ChoosesTheCheapestQuartersAndTheNextSwitchings)
{
    h = Make(1403);
    ASSERT_TRUE(h->In("DEC", "Quarters", &quarters));
    ASSERT_TRUE(h->In("DEC", "Time", &now));
    // Before any price: no choice, the maps all "?", Output the default state.
    Step("2026-01-15 10:05:00");
    EXPECT_EQ(h->Str("MapToday"), std::string(96, '?'));
    EXPECT_EQ(h->Bool("Output"), 0);
    EXPECT_EQ(h->Dec("NextOn"), -1);
    // Today's prices fall then rise: the cheapest quarters are 10:00 to 11:00; 10:15 and 10:45 tie at 5.
    Seed("2026-01-15 00:00:00", 96, [](int i) { return float(std::abs(i - 42)) + (i == 41 ? 0.0f : 0.0f); });
    Seed("2026-01-16 00:00:00", 40, [](int i) { return float(100 - i); });
    struct Case {
        double quarters;
        const char* at;
        int ones;
        uint8_t output;
        const char* nextOn;
        const char* nextOff;
        double toOn, toOff;
    };
    // A switching that already holds is reported as the start of the current slot with 0 seconds
    // to go, so at 10:20 NextOn is 10:15. The chosen slots 40 to 44 end at 11:15, which is 3300 s
    // away. With 97 quarters the count is held to 96, and Output goes off at 10:00 tomorrow, where
    // the known prices end.
    const Case cases[] = {
        {5, "2026-01-15 10:05:00", 5, 1, "2026-01-15 10:00:00", "2026-01-15 11:15:00", 0, 4200},
        {5, "2026-01-15 10:20:00", 5, 1, "2026-01-15 10:15:00", "2026-01-15 11:15:00", 0, 3300},
        {5, "2026-01-15 09:50:00", 5, 0, "2026-01-15 10:00:00", "2026-01-15 09:45:00", 600, 0},
        {0, "2026-01-15 10:20:00", 0, 0, nullptr, "2026-01-15 10:15:00", -1, 0},
        {97, "2026-01-15 10:20:00", 96, 1, "2026-01-15 10:15:00", "2026-01-16 10:00:00", 0, 85200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.at) + " " + std::to_string(c.quarters));
        quarters = c.quarters;
        Step(c.at);
        std::string map = h->Str("MapToday");
        EXPECT_EQ(Ones(map), c.ones);
        EXPECT_EQ(h->Bool("Output"), c.output);
        EXPECT_EQ(h->Dec("NextOn"), c.nextOn ? double(Local(c.nextOn)) / 1000 : -1);
        EXPECT_EQ(h->Dec("NextOff"), double(Local(c.nextOff)) / 1000);
        EXPECT_EQ(h->Dec("TimeToNextOn"), c.toOn);
        EXPECT_EQ(h->Dec("TimeToNextOff"), c.toOff);
        EXPECT_EQ(h->Bool("Error"), 0);
    }
    // Five of today: 40..44 ( 10:00 to 11:00 ), the tie at 2 between 40 and 44 goes to the earlier.
    quarters = 4;
    Step("2026-01-15 08:00:00");
    EXPECT_EQ(h->Str("MapToday").substr(38, 8), "00111100");
    // Tomorrow: 40 known quarters, then "?"; the four cheapest are the last known.
    EXPECT_EQ(h->Str("MapTomorrow"), std::string(36, '0') + "1111" + std::string(56, '?'));
    // Every remaining quarter chosen: no next off.
    quarters = 96;
    Step("2026-01-15 23:50:00");
    EXPECT_EQ(h->Bool("Output"), 1);
    EXPECT_EQ(h->Dec("NextOff"), double(Local("2026-01-16 10:00:00")) / 1000);
    // Fills the rest of tomorrow. With 96 quarters wanted and 96 known, nothing is left unchosen,
    // so NextOff becomes -1.
    Seed("2026-01-16 10:00:00", 56, [](int i) { return float(i); });
    Step("2026-01-15 23:50:00");
    EXPECT_EQ(h->Dec("NextOff"), -1);
    EXPECT_EQ(h->Dec("TimeToNextOff"), -1);
    EXPECT_EQ(h->Bool("Output"), 1);
    // NaN inputs change nothing.
    double before = h->Dec("NextOn");
    quarters = NAN;
    Step("2026-01-15 10:05:00");
    // Time went back to 10:05 together with the NaN, yet NextOn keeps its value from the 23:50
    // pass: the whole pass is skipped, not just the bad input.
    EXPECT_EQ(h->Dec("NextOn"), before);
}

TEST_F(Selector, ClockChangeDaysIndexQuartersSinceMidnight)
{
    h = Make(1403, R"({"Quarters":4})");
    ASSERT_TRUE(h->In("DEC", "Time", &now));
    // The 25-hour day: 100 quarters; the list covers the first 96 (to 23:00 local).
    Seed("2026-10-25 00:00:00", 100, [](int i) { return float(i == 97 ? 0 : 50 + i % 7); });
    Seed("2026-10-26 00:00:00", 96, [](int i) { return float(i == 8 ? 1 : 60); });
    // 03:30 local after the change is the 18th quarter since midnight (02:00 came twice).
    Step("2026-10-25 03:30:00");
    EXPECT_EQ(h->Str("MapToday").size(), 96u);
    double at = double(Local("2026-10-25 03:30:00")) / 1000;
    uint64_t midnight = Local("2026-10-25 00:00:00");
    EXPECT_EQ((uint64_t(at * 1000) - midnight) / Q, 18u);
    // In the last hour (quarters 96 to 99) today has nothing left: the next choice is tomorrow's.
    Step("2026-10-25 23:30:00");
    EXPECT_EQ(h->Bool("Output"), 0);
    EXPECT_EQ(h->Dec("NextOff"), double(Local("2026-10-25 23:30:00")) / 1000);
    EXPECT_EQ(h->Dec("TimeToNextOff"), 0);
    // Tomorrow's cheapest slot is 8; the other three places go to slots that tie at 60, and the
    // earliest win, so the next on is at midnight.
    EXPECT_EQ(h->Dec("NextOn"), double(Local("2026-10-26 00:00:00")) / 1000);
    // The 23-hour day: 92 quarters; the list runs on into the next day's first hour.
    Seed("2026-03-29 00:00:00", 96, [](int i) { return float(i < 92 ? 50 : 1); });
    Step("2026-03-29 12:00:00");
    EXPECT_EQ(h->Str("MapToday").substr(92), "1111");
    EXPECT_EQ(h->Dec("NextOn"), double(Local("2026-03-30 00:00:00")) / 1000);
}

TEST_F(SpotBlocks, WithoutFeedEveryBlockShowsError)
{
    auto a = Make(1401), b = Make(1402), c = Make(1403);
    Spotprice* feed = g_Spotprice;
    g_Spotprice = nullptr;
    for (BlockHarness* x : {a.get(), b.get(), c.get()})
        x->Work(0, 0);
    // The feed must be back before the blocks go, because destroying the last of them is what
    // releases it, as the resets below check.
    g_Spotprice = feed;
    EXPECT_EQ(a->Bool("Error"), 1);
    EXPECT_EQ(b->Bool("Error"), 1);
    EXPECT_EQ(c->Bool("Error"), 1);
    EXPECT_EQ(c->Str("MapToday"), "");
    EXPECT_EQ(c->Dec("NextOn"), 0);
    a.reset();
    b.reset();
    EXPECT_NE(g_Spotprice, nullptr);
    c.reset();
    EXPECT_EQ(g_Spotprice, nullptr);
}

}  // namespace
