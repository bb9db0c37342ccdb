#include <gtest/gtest.h>

#include <string>

#include "Libs/FaultLog.h"
#include "support/Support.h"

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
    EXPECT_EQ(vt::Count(text, "not connected, waiting for connection...\r\n"), 1);
    EXPECT_EQ(vt::Count(text, "not connected, waiting for connection... (again 5455 times in 60 s)\r\n"), 2);
    EXPECT_EQ(vt::Count(text, "TLSClient: host:443 reachable again (16200 times in 178 s)\r\n"), 1);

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

// The first line ends as wrintf would end the caller's format, so a line that
// ends in "\n" alone keeps its "\n\r\n"; the counted lines end in "\r\n".
TEST(FaultLog, LinesEndAsTheFormatSays)
{
    struct Case {
        const char* format;
        const char* first;
        const char* again;
    } cases[] = {
        {"fault %i", "fault 7\r\n", "fault 7 (again 1 times in 60 s)\r\n"},
        {"fault %i\r\n", "fault 7\r\n", "fault 7 (again 1 times in 60 s)\r\n"},
        {"fault %i\n", "fault 7\n\r\n", "fault 7 (again 1 times in 60 s)\r\n"},
    };
    vt::FakeClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        FaultLog log{};
        std::string first, again;
        {
            vt::CaptureStdout out;
            FaultLog_Seen(&log, c.format, 7);
            first = out.Take();
            clock.Advance(FAULTLOG_INTERVAL_MS);
            FaultLog_Seen(&log, c.format, 7);
            again = out.Take();
        }
        EXPECT_EQ(first.substr(first.find(": ") + 2), c.first);
        EXPECT_EQ(again.substr(again.find(": ") + 2), c.again);
    }
}
