/*
 * Runs the clock and time-counter blocks inside loaded applications under a fake clock, so the
 * expected readings can be worked out beforehand. The clock counts milliseconds, while a pass is
 * given its time in seconds. The counter test also reloads its document to see the stored total
 * return.
 */
#include <gtest/gtest.h>

#include "support/Logic.h"

using vt::Block;
using vt::Wire;

namespace {

struct Clocks : vt::LogicWorld {};

TEST_F(Clocks, WallMonotonicAndAgeOutputs)
{
    LogicsApp* app = Load(vt::AppDoc("[" + Block(1, 603) + "," + Block(2, 604) + "," + Block(3, 612) + "]"));
    ASSERT_NE(app, nullptr);
    const double created = double(clock.Monotonic()) / 1000;
    LogicsApp* later = Load(vt::AppDoc("[" + Block(4, 613) + "]", "", "", "11111111-2222-4333-8444-555555555556"));
    ASSERT_NE(later, nullptr);
    clock.Advance(10000);
    clock.SetWall(1767225600123ull);
    double now = double(clock.Monotonic()) / 1000;
    Work(app, now);
    Work(later, now);
    EXPECT_DOUBLE_EQ(Dec(app, 1, "Time"), 1767225600.123);
    EXPECT_EQ(Dec(app, 2, "Monotonic"), now);
    EXPECT_EQ(Dec(app, 3, "Time"), now);
    // Block 613 counts from its own application's load: the clock has moved 10000 ms since, which
    // gives 10. Block 612 shows the pass time itself.
    EXPECT_DOUBLE_EQ(Dec(later, 4, "Time"), 10);
    EXPECT_DOUBLE_EQ(Dec(app, 3, "Time") - Dec(later, 4, "Time"), created);
    clock.SetWall(0);
    Work(app, now + 1);
    EXPECT_EQ(Dec(app, 1, "Time"), 0);
    void* v = nullptr;
    EXPECT_EQ(LogicsBlock_GetOutput(LogicsApp_GetBlock(app, 2), "DEC", "Time", &v), 0);
}

TEST_F(Clocks, TimeCounterCountsResetsAndComesBackAfterARestart)
{
    const std::string doc =
        vt::AppDoc("[" + Block(1, 2) + "," + Block(3, 2) + "," +
                   Block(2, 611, R"({"Persistent":true})",
                         "[" + Wire("BOOL", "Active", 1, "Value") + "," + Wire("BOOL", "Reset", 3, "Value") + "]") +
                   "]");
    LogicsApp* app = Load(doc);
    ASSERT_NE(app, nullptr);
    auto* active = (uint8_t*)Output(app, 1, "BOOL", "Value");
    auto* reset = (uint8_t*)Output(app, 3, "BOOL", "Value");
    *active = 1;
    // The first active pass only sets a starting point; 10 to 11 and 11 to 12 then make 2.
    for (double t : {10.0, 11.0, 12.0})
        Work(app, t, 1);
    EXPECT_EQ(Dec(app, 2, "Time"), 2);
    *active = 0;
    Work(app, 13, 2);
    *active = 1;
    // The stretch from 12 to 20 adds nothing because of the inactive pass at 13; 20 to 120 adds
    // 100, giving 102.
    Work(app, 20, 3);
    Work(app, 120, 4);
    EXPECT_EQ(Dec(app, 2, "Time"), 102);
    Work(app, 121, -1);  // written on the step after the pulse that stored it
    Unload(app);
    EXPECT_NE(vt::ReadFile("Logics/storage/" + vt::BlockUUID(2, 611) + ".json").find("\"time\": 102"),
              std::string::npos);
    app = Load(doc);
    ASSERT_NE(app, nullptr);
    // Read before any pass, so the load alone has restored the total.
    EXPECT_EQ(Dec(app, 2, "Time"), 102);
    *(uint8_t*)Output(app, 3, "BOOL", "Value") = 1;
    *(uint8_t*)Output(app, 1, "BOOL", "Value") = 1;
    // Reset wins over Active: a second passes between these two active passes, yet Time stays 0.
    Work(app, 200, -1);
    Work(app, 201, -1);
    EXPECT_EQ(Dec(app, 2, "Time"), 0);
    (void)reset;
}

}  // namespace
