#include <gtest/gtest.h>

#include <string>

#include "Libs/FaultLog.h"
#include "support/Support.h"

namespace {

int Lines(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

}  // namespace

// A fault seen 90 times a second for three minutes gives its first line, one
// line a minute with the count, and one line when it ends; the next fault
// starts afresh.
TEST(FaultLog, StartOncePerMinuteWithACountAndEnd)
{
    vt::FakeClock clock;
    vt::CaptureStdout out;
    FaultLog log{};
    EXPECT_EQ(FaultLog_End(&log, "TLSClient: %s reachable again", "host:443"), 0);  // nothing to end
    int printed = 0;
    for (int i = 0; i < 3 * 60 * 90; i++) {
        printed += FaultLog_Seen(&log, "TLSClient: %s not connected, waiting for connection...\r\n", "host:443");
        clock.Advance(11);
    }
    EXPECT_TRUE(FaultLog_Active(&log));
    EXPECT_EQ(FaultLog_End(&log, "TLSClient: %s reachable again", "host:443"), 1);
    EXPECT_FALSE(FaultLog_Active(&log));
    std::string text = out.Take();
    EXPECT_EQ(printed, 3);  // at 0, 60 and 120 s: the loop ends at 178.2 s
    EXPECT_EQ(Lines(text, "not connected, waiting for connection...\r\n"), 1);
    EXPECT_EQ(Lines(text, "not connected, waiting for connection... (again 5455 times in 60 s)\r\n"), 2);
    EXPECT_EQ(Lines(text, "TLSClient: host:443 reachable again (16200 times in 178 s)\r\n"), 1);

    clock.Advance(1000);
    EXPECT_EQ(FaultLog_Seen(&log, "save failed: %i", -2), 1);
    EXPECT_NE(out.Take().find("save failed: -2\r\n"), std::string::npos);
}

// Retries of a failing save wait longer each time, up to the most given.
TEST(FaultLog, RetryDelayGrowsToItsBound)
{
    vt::FakeClock clock;
    vt::CaptureStdout out;
    FaultLog log{};
    EXPECT_EQ(FaultLog_RetryDelay(&log, 1000, 60000), 1000u);
    const uint64_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (uint64_t delay : expected) {
        FaultLog_Seen(&log, "save failed");
        EXPECT_EQ(FaultLog_RetryDelay(&log, 1000, 60000), delay);
    }
    FaultLog_End(&log, "saved again");
    EXPECT_EQ(FaultLog_RetryDelay(&log, 1000, 60000), 1000u);
}
