/*
 * Drives the time-based blocks through simulated seconds and checks their outputs on chosen
 * passes. Time is whatever number is passed to Work, so long cycles run at once and each result
 * depends only on the sequence of passes. Feed and Actuator hold the input values whose addresses
 * the blocks read, so tests change an input by plain assignment between passes. The stage tests
 * follow tables of settings and checks, the PWM tests measure phase lengths or count down to the
 * next switching, and the actuator tests count passes per direction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <sys/stat.h>

#include "support/Logic.h"

using vt::Block;
using vt::BlockHarness;

namespace {

// Input values owned by a test, wired into a block on first use.
struct Feed {
    BlockHarness& h;
    std::map<std::string, uint8_t> bools;
    std::map<std::string, double> decs;
    void Bool(const std::string& name, int v)
    {
        bools[name] = uint8_t(v);
        ASSERT_TRUE(h.In("BOOL", name.c_str(), &bools[name])) << name;
    }
    void Dec(const std::string& name, double v)
    {
        decs[name] = v;
        ASSERT_TRUE(h.In("DEC", name.c_str(), &decs[name])) << name;
    }
};

// The stage outputs as a bit mask (Stage1 = bit 0).
int StageMask(BlockHarness& h, int count)
{
    int mask = 0;
    for (int n = 1; n <= count; n++)
        mask |= h.Bool(("Stage" + std::to_string(n)).c_str()) << (n - 1);
    return mask;
}

// An input change, made just before the pass at that time, so the pass already sees it.
struct Set {
    double at;
    const char* type;  // "BOOL" or "DEC"
    const char* name;
    double value;
};
// Expected outputs after the pass at that time. Times must rise and be multiples of 0.5 from 100
// on, or the test loop never reaches them and does not end.
struct MultiCheck {
    double at;
    double stage;
    int mask;
    double toNext;  // NaN: not checked
    int active;
};
struct MultiCase {
    const char* name;
    const char* constants;
    std::vector<Set> sets;
    std::vector<MultiCheck> checks;
};

// With the defaults a stage takes 10 s and its gap 1 s, so stage n starts at 100 + 11 * (n - 1):
// stage 8 at 177, and stage 1 again at 188. TimeToNext includes the gap, and CurrentStage keeps
// its number during it while the mask is 0. Stages with time 0 are skipped.
TEST(MultiStage, Timelines)
{
    const double X = std::nan("");
    const char* only3 =
        R"({"Stage1Time":0,"Stage2Time":0,"Stage3Time":10,"Stage4Time":0,"Stage5Time":0,"Stage6Time":0,"Stage7Time":0,"Stage8Time":0})";
    // Under Pause and Inhibit the remaining time freezes, and the releasing pass already counts
    // the half second since the pass before it. A pause from 105 to 135 therefore lasts 29.5 s,
    // and stage 2 starts at 111 + 29.5 = 140.5. ForceStage freezes nothing: after release at 106,
    // stage 1 has 111 - 106 = 5 s left.
    const MultiCase cases[] = {
        {"defaults: eight stages of 10 s with 1 s gaps, TimeToNext from 11",
         "{}",
         {},
         {{100, 1, 1, 11, 1},
          {105, 1, 1, 6, 1},
          {110, 1, 0, 1, 1},
          {110.5, 1, 0, 0.5, 1},
          {111, 2, 2, 11, 1},
          {177, 8, 128, 11, 1},
          {187.5, 8, 0, X, 1},
          {188, 1, 1, 11, 1}}},
        {"only stage 3: a second without a stage, a gap, then stage 3 again and again",
         only3,
         {},
         {{100, 0, 0, 0, 1}, {101, 0, 0, X, 1}, {102, 3, 4, 11, 1}, {112, 3, 0, X, 1}, {113, 3, 4, 11, 1}}},
        {"stage 1 of 0 at the first start",
         R"({"Stage1Time":0})",
         {},
         {{100, 0, 0, 0, 1}, {101.5, 0, 0, X, 1}, {102, 2, 2, 11, 1}}},
        {"NextStage edge starts the gap at once",
         "{}",
         {{100, "BOOL", "NextStage", 0}, {103, "BOOL", "NextStage", 1}},
         {{103, 1, 0, 1, 1}, {104, 2, 2, 11, 1}, {106, 2, 2, 9, 1}}},
        {"Pause inside a stage makes it longer by the pause",
         "{}",
         {{105, "BOOL", "Pause", 1}, {135, "BOOL", "Pause", 0}},
         {{120, 1, 1, 6, 1}, {134.5, 1, 1, 6, 1}, {139, 1, 1, 1.5, 1}, {139.5, 1, 0, X, 1}, {140.5, 2, 2, 11, 1}}},
        {"Pause inside a gap holds the gap, no racing through stages",
         "{}",
         {{110.5, "BOOL", "Pause", 1}, {130, "BOOL", "Pause", 0}},
         {{111, 1, 0, 0.5, 1}, {125, 1, 0, 0.5, 1}, {129.5, 1, 0, 0.5, 1}, {130, 2, 2, 11, 1}}},
        {"Inhibit from the first pass starts nothing until released",
         "{}",
         {{100, "BOOL", "Inhibit", 1}, {105.5, "BOOL", "Inhibit", 0}},
         {{100, 0, 0, 0, 0}, {105, 0, 0, 0, 0}, {105.5, 1, 1, 11, 1}}},
        {"Inhibit mid-stage switches off and resumes the same stage with its remaining time",
         "{}",
         {{105, "BOOL", "Inhibit", 1}, {110, "BOOL", "Inhibit", 0}},
         {{107, 0, 0, X, 0}, {110, 1, 1, 5.5, 1}, {114, 1, 1, 1.5, 1}, {114.5, 1, 0, X, 1}}},
        {"ForceStage: an integer stage alone, 2.5 none, out of range back to the timing",
         "{}",
         {{102, "DEC", "ForceStage", 2}, {104, "DEC", "ForceStage", 2.5}, {106, "DEC", "ForceStage", 0}},
         {{102, 2, 2, 0, 1}, {104, 2.5, 0, 0, 1}, {106, 1, 1, 5, 1}}},
        {"Enabled false resets, true starts at stage 1",
         "{}",
         {{100, "BOOL", "Enabled", 1}, {115, "BOOL", "Enabled", 0}, {120, "BOOL", "Enabled", 1}},
         {{112, 2, 2, X, 1}, {115, 0, 0, 0, 0}, {120, 1, 1, 11, 1}}},
    };
    for (const MultiCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlockHarness h(Block(1, 610, c.constants));
        ASSERT_EQ(h.code, 0);
        Feed feed{h};
        size_t check = 0;
        // Steps of 0.5 are exact in binary, so comparing times with == works here; a step such as
        // 0.1 would miss its checks.
        for (double now = 100; check < c.checks.size(); now += 0.5) {
            for (const Set& s : c.sets)
                if (s.at == now)
                    strcmp(s.type, "BOOL") == 0 ? feed.Bool(s.name, int(s.value)) : feed.Dec(s.name, s.value);
            h.Work(now);
            if (c.checks[check].at != now)
                continue;
            const MultiCheck& k = c.checks[check++];
            SCOPED_TRACE(now);
            EXPECT_EQ(h.Dec("CurrentStage"), k.stage);
            EXPECT_EQ(StageMask(h, 8), k.mask);
            if (!std::isnan(k.toNext))
                EXPECT_DOUBLE_EQ(h.Dec("TimeToNext"), k.toNext);
            EXPECT_EQ(h.Bool("Active"), k.active);
        }
    }
}

// Lengths of the runs of equal Output values, from the first pass, without the last (partial) run.
std::vector<std::pair<int, double>> PWMRuns(const char* constants, double duty, double seconds)
{
    BlockHarness h(Block(1, 606, constants));
    double d = duty;
    h.In("DEC", "Duty", &d);
    std::vector<std::pair<int, double>> runs;
    for (double now = 1000; now < 1000 + seconds; now += 1) {
        h.Work(now);
        int out = h.Bool("Output");
        if (runs.empty() || runs.back().first != out)
            runs.push_back({out, 0});
        runs.back().second += 1;
    }
    runs.pop_back();
    return runs;
}

// The default interval is 240 s, so 25 % is 60 s on and 180 s off. At 0.1 % the phase would be
// 0.24 s and is raised to the minimum of 1 s, taken from the other phase so that the cycle stays
// 240 s. With an interval of 60 and a duty of 5, the 3 s become MinWidth 10, leaving 50.
TEST(PWM, PhasesOverSeveralCycles)
{
    struct Case {
        const char* name;
        const char* constants;
        double duty;
        double on, off;  // widths of the Output true and false phases
        int first;       // Output of the first pass
    } cases[] = {
        {"25 %", "{}", 25, 60, 180, 1},
        {"0.1 %: the minimum width", "{}", 0.1, 1, 239, 1},
        {"99.9 %: the minimum off phase", "{}", 99.9, 239, 1, 1},
        {"MinWidth 10 on a short interval", R"({"Interval":60,"MinWidth":10})", 5, 10, 50, 1},
        {"StartMode true: true for the off width", R"({"StartMode":true})", 25, 180, 60, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto runs = PWMRuns(c.constants, c.duty, 1300);
        ASSERT_GE(runs.size(), 4u);
        EXPECT_EQ(runs[0].first, c.first);
        for (auto& [out, length] : runs)
            EXPECT_EQ(length, out ? c.on : c.off) << "output " << out;
    }
    // At 0 and below or at 100 and above there is no switching at all, so TimeToNext stays 0. The
    // step of 7 s covers two full intervals.
    for (double duty : {0.0, -5.0, 100.0, 150.0}) {
        SCOPED_TRACE(duty);
        BlockHarness h(Block(1, 606));
        double d = duty;
        h.In("DEC", "Duty", &d);
        for (double now = 1000; now < 1500; now += 7) {
            h.Work(now);
            EXPECT_EQ(h.Bool("Output"), duty >= 100);
            EXPECT_EQ(h.Dec("TimeToNext"), 0);
        }
    }
}

// A duty that is not a number, or an interval that is not finite, is no
// duty cycle: Output false and TimeToNext 0, never a NaN time.
TEST(PWM, ADutyOrIntervalThatIsNoNumberHoldsTheOutputOff)
{
    const struct {
        double duty, interval;
    } cases[] = {{NAN, 240}, {25, NAN}, {25, INFINITY}, {25, -INFINITY}, {NAN, NAN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.duty) + " " + std::to_string(c.interval));
        BlockHarness h(Block(1, 606));
        double d = 50, i = 240;
        h.In("DEC", "Duty", &d);
        h.In("DEC", "Interval", &i);
        h.Work(1000);
        EXPECT_EQ(h.Bool("Output"), 1);
        // The inputs turn bad in the middle of an on phase, so the block has to drop an Output
        // that is already true.
        d = c.duty, i = c.interval;
        for (double now = 1001; now < 1010; now++) {
            h.Work(now);
            EXPECT_EQ(h.Bool("Output"), 0);
            EXPECT_EQ(h.Dec("TimeToNext"), 0);
        }
        d = 50, i = 240;
        h.Work(1010);
        EXPECT_EQ(h.Bool("Output"), 0);  // back in its cycle: the off phase begun at 1000 ends at 1120
        EXPECT_EQ(h.Dec("TimeToNext"), 110);
    }
}

TEST(PWM, TimeToNextCountsDownAndNeverBelowZero)
{
    BlockHarness h(Block(1, 606));
    double d = 25;
    h.In("DEC", "Duty", &d);
    h.Work(1000);
    EXPECT_EQ(h.Dec("TimeToNext"), 0);
    h.Work(1010);
    EXPECT_EQ(h.Dec("TimeToNext"), 50);
    // The on phase ended at 1060, half a second before this pass. The late pass switches Output
    // and shows 0 rather than -0.5.
    h.Work(1060.5);
    EXPECT_EQ(h.Dec("TimeToNext"), 0);
    EXPECT_EQ(h.Bool("Output"), 0);
}

// The constructor wires nothing; each test connects only the inputs it needs. The block reads
// input and disable through their addresses, so an Actuator must stay where it was created.
struct Actuator {
    BlockHarness h;
    double input = 0;
    uint8_t disable = 0;
    explicit Actuator(const char* constants = "{}") : h(Block(1, 607, constants)) {}
    // Passes every second from..to (exclusive); counts the passes with Increase and with Decrease.
    std::pair<int, int> Run(double from, double to)
    {
        int inc = 0, dec = 0;
        for (double now = from; now < to; now += 1) {
            h.Work(now);
            inc += h.Bool("Increase"), dec += h.Bool("Decrease");
            EXPECT_FALSE(h.Bool("Increase") && h.Bool("Decrease")) << now;
        }
        return {inc, dec};
    }
};

// The first pass only starts the clock. For the next 120 s the block drives down to reach a known
// end, whatever the input says, and then tracks it. Full travel takes 120 s, so going from 0 to 50
// needs 60 passes with Increase, give or take one.
TEST(IncreaseDecrease, StartupTrackingAndDeadZone)
{
    Actuator a;
    a.h.In("DEC", "Input", &a.input);
    a.input = 50;
    a.h.Work(1000);
    EXPECT_EQ(a.h.Dec("Startup"), 120);
    EXPECT_EQ(a.h.Bool("Decrease"), 0);
    a.h.Work(1001);
    EXPECT_EQ(a.h.Bool("Decrease"), 1);
    EXPECT_EQ(a.h.Dec("Startup"), 119);
    EXPECT_EQ(a.h.Dec("Position"), 0);
    EXPECT_EQ(a.Run(1002, 1120), std::make_pair(0, 118));
    auto [inc, dec] = a.Run(1120, 1200);
    EXPECT_NEAR(inc, 60, 1);
    EXPECT_EQ(dec, 0);
    EXPECT_EQ(a.h.Dec("Position"), 50);
    a.input = 50.1;
    // A change of 0.1 lies within the dead zone, so neither drive starts.
    EXPECT_EQ(a.Run(1200, 1210), std::make_pair(0, 0));
    a.input = 0.1;
    std::tie(inc, dec) = a.Run(1210, 1300);
    EXPECT_EQ(inc, 0);
    EXPECT_EQ(dec, 90);  // moving down, then held against the end stop
}

TEST(IncreaseDecrease, DisableStopsAndMovesTheStartupEndAlong)
{
    Actuator a;
    a.h.In("BOOL", "Disable", &a.disable);
    a.Run(1000, 1010);
    a.disable = 1;
    EXPECT_EQ(a.Run(1010, 1040), std::make_pair(0, 0));
    a.disable = 0;
    // Thirty disabled passes move the end of the startup from 1120 to 1150, so the 110 passes from
    // 1040 to 1149 still drive down.
    EXPECT_EQ(a.Run(1040, 1150), std::make_pair(0, 110));
    a.h.Work(1150);
    EXPECT_EQ(a.h.Bool("Decrease"), 0);
    EXPECT_EQ(a.h.Dec("Startup"), 0);

    // A travel time of 0 or below cannot be used, and Startup shows the default of 120.
    for (const char* constants : {R"({"Time":0})", R"({"Time":-5})"}) {
        SCOPED_TRACE(constants);
        Actuator t(constants);
        t.h.Work(1000);
        EXPECT_EQ(t.h.Dec("Startup"), 120);
    }
}

TEST(IncreaseDecrease, NeverBothDrivesRandomized)
{
    std::mt19937 rng(7);
    // The range reaches 10 beyond both ends, so limiting is exercised as well.
    std::uniform_real_distribution<double> any(-10, 110);
    for (const char* constants :
         {"{}", R"({"DeadZone":0.05,"Time":10})", R"({"DeadZone":0,"Edges":5,"Time":3})", R"({"Edges":-1,"Time":1})"}) {
        SCOPED_TRACE(constants);
        Actuator a(constants);
        a.h.In("DEC", "Input", &a.input);
        a.h.In("BOOL", "Disable", &a.disable);
        double now = 1000;
        for (int i = 0; i < 4000; i++) {
            // About one pass in seven changes the input, a third of these to 0, 0.1 or 0.2, where
            // the dead zone and the end stop meet.
            if (rng() % 7 == 0)
                a.input = rng() % 3 == 0 ? double(rng() % 3) * 0.1 : any(rng);
            a.disable = rng() % 50 == 0;
            // Steps run from 0 to 1.9 s, so some passes repeat the time of the one before.
            now += (rng() % 20) * 0.1;
            a.h.Work(now);
            ASSERT_FALSE(a.h.Bool("Increase") && a.h.Bool("Decrease")) << i;
        }
    }
}

TEST(PreheatPlanner, CreatesItsEmptyFileAndReportsNothing)
{
    vt::TempDir dir;
    {
        BlockHarness h(Block(3, 615));
        ASSERT_EQ(h.code, 0);
        double t = 20;
        h.In("DEC", "IndoorTemp", &t);
        h.Work(1000);
        EXPECT_EQ(h.Bool("Active"), 0);
        EXPECT_EQ(h.Dec("TimeToOn"), 0);
        // The file exists after one pass but holds no bytes. The inner scope ends the block before
        // the second folder is set up.
        struct stat st {};
        ASSERT_EQ(stat(("PH/" + vt::BlockUUID(3, 615) + ".ph").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
    }
    vt::TempDir blocked;
    // A plain file with the folder's name keeps the block from creating PH, and the failure shows
    // as code -2.
    vt::WriteFile("PH", "not a folder");
    BlockHarness h(Block(3, 615));
    EXPECT_EQ(h.code, -2);
}

}  // namespace
