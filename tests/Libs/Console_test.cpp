#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Libs/Console.h"
#include "support/Support.h"

static const char* kStamp = "2026-01-01 00:00:00: ";

TEST(Console, LineEndRuleFollowsTheFormat)
{
    vt::FakeClock clock(1767225600000ull);
    vt::CaptureStdout out;
    struct Case { const char* format; const char* arg; std::string expected; };
    const Case cases[] = {
        {"x", nullptr, "x"},
        {"%s", "abc", "abc\r\n"},
        {"%s", "abc\r\n", "abc\r\n\r\n"},
        {"abc\n", nullptr, "abc\n\r\n"},
        {"abc\r\n", nullptr, "abc\r\n"},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        if (c.arg)
            wrintf(c.format, c.arg);
        else
            wrintf(c.format, 0);
        EXPECT_EQ(out.Take(), kStamp + c.expected);
    }
}

TEST(Console, LongTextIsCutToTheBuffer)
{
    vt::FakeClock clock(1767225600000ull);
    vt::CaptureStdout out;
    std::string text(3000, 'a');
    wrintf("%s", text.c_str());
    std::string got = out.Take();
    ASSERT_EQ(got.size(), 2047u + 2);
    EXPECT_EQ(got.substr(0, 21), kStamp);
    EXPECT_EQ(got.substr(2047), "\r\n");
}

TEST(Console, LoggerAppendsStampedLines)
{
    vt::TempDir dir;
    vt::FakeClock clock(1767225600005ull);
    Logger_Print("value %d", 7);
    Logger_Print("again");
    EXPECT_EQ(vt::ReadFile("Ostrel.log"), "2026-01-01 00:00:00.5 > value 7\r\n2026-01-01 00:00:00.5 > again\r\n");
}

TEST(Console, LoggerReportsAnUnopenableFile)
{
    vt::TempDir dir;
    vt::FakeClock clock(1767225600000ull);
    mkdir("Ostrel.log", 0755);
    vt::CaptureStdout out;
    Logger_Print("lost");
    EXPECT_EQ(out.Take(), std::string(kStamp) + "Failed to open Ostrel.log!\r\n");
}
