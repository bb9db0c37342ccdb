#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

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

namespace {

// Standard input replaced by fd for the scope.
struct Stdin {
    int saved = dup(STDIN_FILENO);
    explicit Stdin(int fd) { dup2(fd, STDIN_FILENO); }
    ~Stdin()
    {
        Console_KeysEnd();
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
};

int KeyWithin(int ms)
{
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
        int key = Console_ReadKey();
        if (key != -1 || std::chrono::steady_clock::now() >= end)
            return key;
        usleep(1000);
    }
}

}  // namespace

TEST(Console, KeysComeOneByOneFromATerminalThatIsPutBackAfter)
{
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    {
        Stdin in(slave);
        EXPECT_EQ(Console_KeysBegin(), STDIN_FILENO);
        termios during;
        ASSERT_EQ(tcgetattr(slave, &during), 0);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);  // a key counts without its Enter, and is not echoed
        EXPECT_EQ(Console_ReadKey(), -1);                 // nothing typed: no wait
        ASSERT_EQ(write(master, "sq", 2), 2);
        EXPECT_EQ(KeyWithin(2000), 's');
        EXPECT_EQ(KeyWithin(2000), 'q');
        EXPECT_EQ(Console_ReadKey(), -1);
    }
    termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    close(master);
    close(slave);
}

TEST(Console, KeysFromAPipeOrNothingEndWithTheirInput)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    {
        Stdin in(pipe_fds[0]);
        Console_KeysBegin();
        EXPECT_EQ(Console_ReadKey(), -1);  // an open, empty pipe does not block the loop
        ASSERT_EQ(write(pipe_fds[1], "c", 1), 1);
        close(pipe_fds[1]);
        EXPECT_EQ(Console_ReadKey(), 'c');
        EXPECT_EQ(Console_ReadKey(), -2);
    }
    close(pipe_fds[0]);
    int null = open("/dev/null", O_RDONLY);
    {
        Stdin in(null);
        Console_KeysBegin();
        EXPECT_EQ(Console_ReadKey(), -2);
    }
    close(null);
}
