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
    struct Case {
        const char* format;
        const char* arg;
        std::string expected;
    };
    const Case cases[] = {
        {"x", nullptr, "x"},
        {"%s", "abc", "abc\r\n"},
        {"%s", "abc\r\n", "abc\\r\\n\r\n"},  // a text's own line end is escaped; the rule adds the real one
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

// Texts from outside never break a line: their control characters are escaped, while the
// format's own line ends and every ordinary text print exactly as before.
TEST(Console, TextArgumentsCannotStartALine)
{
    vt::FakeClock clock(1767225600000ull);
    vt::CaptureStdout out;
    const char* forged = "ann\",\r\n\t\"rights\": \"admin\"\n2026-01-01 00:00:00: logged in";
    wrintf("Node \"%s\" saved\r\n", forged);
    EXPECT_EQ(out.Take(),
              std::string(kStamp) +
                  "Node \"ann\",\\r\\n\\t\"rights\": \"admin\"\\n2026-01-01 00:00:00: logged in\" saved\r\n");
    wrintf("%c%c|%3c|%-3c|\x01%s", 'a', '\x1b', '\n', 'b', "\x7f");
    EXPECT_EQ(out.Take(), std::string(kStamp) + "a\\x1b| \\n|b  |\x01\\x7f\r\n");
    // Widths and precisions count the text as printed; a precision still bounds what is read.
    const char unterminated[4] = {'a', '\n', 'b', 'c'};
    wrintf("[%5s][%-5s][%.*s][%.2s][%8.3s]\r\n", "a\tb", "\n", 3, unterminated, "xyz", "\r\r\r\r");
    EXPECT_EQ(out.Take(), std::string(kStamp) + "[ a\\tb][\\n   ][a\\nb][xy][  \\r\\r\\r]\r\n");

    // Ordinary texts and every number exactly as the C library prints them.
    const char* format = "a\r\nb %s %i %u %02x %2X %lld %zu %lu %.2f %2.2lf %.0f %p %% %5d|%-4i|%+d %ld\r\n";
    char expected[512];
    snprintf(expected, sizeof expected, format, "text", -5, 7u, 10, 171, -9000000000ll, size_t(12), 13ul, 3.14159, 2.5,
             9.5, (void*)0x1234, 42, 7, 3, -1l);
    wrintf(format, "text", -5, 7u, 10, 171, -9000000000ll, size_t(12), 13ul, 3.14159, 2.5, 9.5, (void*)0x1234, 42, 7, 3,
           -1l);
    EXPECT_EQ(out.Take(), kStamp + std::string(expected));

    // A text the program laid out itself keeps its lines.
    wrintf_block("%s", "T001:\t1.00%\r\n-----\r\n");
    EXPECT_EQ(out.Take(), std::string(kStamp) + "T001:\t1.00%\r\n-----\r\n\r\n");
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
    // Escapes are cut like any text.
    wrintf("%s", std::string(3000, '\n').c_str());
    got = out.Take();
    ASSERT_EQ(got.size(), 2047u + 2);
    EXPECT_EQ(got.substr(21, 6), "\\n\\n\\n");
    EXPECT_EQ(got.substr(2047), "\r\n");
}

TEST(Console, LoggerAppendsStampedLines)
{
    vt::TempDir dir;
    vt::FakeClock clock(1767225600005ull);
    Logger_Print("value %d", 7);
    Logger_Print("again %s", "\r\nforged");
    EXPECT_EQ(vt::ReadFile("Ostrel.log"),
              "2026-01-01 00:00:00.5 > value 7\r\n2026-01-01 00:00:00.5 > again \\r\\nforged\r\n");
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
