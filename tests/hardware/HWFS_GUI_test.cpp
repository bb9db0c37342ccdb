/*
 * Feeds command lines to the file system console and compares what it prints, byte for byte, with
 * the expected session. The fixture mounts a file system on a memory medium and creates one
 * console over it, so the current directory, the open file and the stored files carry over from
 * command to command within a test. The word splitter is tested apart, on plain strings.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "hardware/HWFS_GUI.h"
#include "support/MemoryMedium.h"
#include "support/Support.h"

namespace {

struct Console : ::testing::Test, vt::BoardMemory {
    vt::FakeClock clock;
    HWFS_GUI* gui = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(Mount(), 0);
        ASSERT_EQ(HWFS_NewGUI(&fs, &gui), 0);
    }
    void TearDown() override { HWFS_GUI_Dispose(&gui); }
    // Runs each line and gives back what it printed, without the time stamps.
    std::string Run(std::initializer_list<const char*> lines)
    {
        // Capturing starts before the first command, so the text of the whole batch comes back as
        // one string.
        vt::CaptureStdout out;
        for (const char* line : lines)
            HWFS_GUI_RunCommand(gui, line);
        // Printed text may still sit in the stdio buffer; without the flush, Take could miss the
        // end of it.
        fflush(stdout);
        return std::regex_replace(out.Take(), std::regex("2026-01-01 00:00:00: "), "");
    }
};

}  // namespace

TEST_F(Console, Transcript)
{
    // The order of the commands matters. Writing 11 bytes sets size and offset to 11; after the
    // reopening and full read, seeking -5 gives 11 - 5 = 6, and three bytes from there are "wor".
    // "open x r" is refused because a file is open, not because x is missing. In the listing, 126
    // table entries less three directories and one file leave 122, and the one-block file brings
    // 469 free blocks down to 468, or 468 * 56 bytes = 25.59 kb.
    EXPECT_EQ(Run({"format",       "mkdir PIO/sub",
                   "cd PIO",       "directory",
                   "open 3.pio w", "write \"hello world\"",
                   "size",         "offset",
                   "open x r",     "close",
                   "open 3.pio r", "read 100",
                   "seek -5",      "read 3",
                   "seek 20",      "block",
                   "file",         "close",
                   "cd ..",        "ls",
                   "free",         "cd nowhere",
                   "frobnicate"}),
              "Formatting filesystem... done.\r\n"
              "Creating directory... done.\r\n"
              "Directory name: PIO\r\n"
              "Opening file (/PIO/3.pio)... done. (IsDir: False)\r\n"
              "Writing data... done. (11 bytes written)\r\n"
              "File size: 11\r\n"
              "File offset: 11\r\n"
              "A file is already open!\r\n"
              "Opening file (/PIO/3.pio)... done. (IsDir: False)\r\n"
              "Reading data... done. (11 bytes read)\r\n"
              "68:65:6c:6c:6f:20:77:6f:72:6c:64\r\n"
              "Seeking -5... done. (Offset is 6)\r\n"
              "Reading data... done. (3 bytes read)\r\n"
              "77:6f:72\r\n"
              "Seeking 20... error: End of file\r\n"
              "File start block: 43\r\n"
              "File name: 3.pio\r\n"
              "Listing: /\r\n"
              "📁 PIO\r\n"
              " ├──📁 sub\r\n"
              " └──📄 3.pio\r\n"
              "Files: 1, Directories: 3, Free: 122\r\n"
              "Free blocks: 468 (25.59 kb)\r\n"
              "No such file or directory\r\n"
              "Unknown command \"frobnicate\"\r\n");
    // Continues with the file left by the first batch: 11 bytes plus three of value 65 (hex 41)
    // make 14. Deleting is refused through a handle opened with "r" and works through one opened
    // with "w", after which no file is open.
    EXPECT_EQ(
        Run({"open /PIO/3.pio a", "fill 65 3", "close", "open PIO/3.pio r", "read", "delete", "close",
             "open PIO/3.pio w", "delete", "size", "open PIO d", "write x"}),
        "Opening file (//PIO/3.pio)... done. (IsDir: False)\r\n"  // joined as typed; lookups skip the doubled slash
        "Filling... done.\r\n"
        "Opening file (/PIO/3.pio)... done. (IsDir: False)\r\n"
        "Reading data... done. (14 bytes read)\r\n"
        "68:65:6c:6c:6f:20:77:6f:72:6c:64:41:41:41\r\n"
        "Deleting file... error: Invalid operation\r\n"
        "Opening file (/PIO/3.pio)... done. (IsDir: False)\r\n"
        "Deleting file... done.\r\n"
        "No file open!\r\n"
        "Opening file (/PIO)... done. (IsDir: True)\r\n"
        "Writing data... error: Invalid operation\r\n");
}

TEST_F(Console, ResultsAndLimits)
{
    // The return value steers the caller: -1 for a line with no command, 1 for quitting, 0 for a
    // command that ran, even an unknown one.
    EXPECT_EQ(HWFS_GUI_RunCommand(gui, ""), -1);
    EXPECT_EQ(HWFS_GUI_RunCommand(gui, "   \t "), -1);
    for (const char* quit : {"q", "quit", " exit "})
        EXPECT_EQ(HWFS_GUI_RunCommand(gui, quit), 1);
    EXPECT_EQ(HWFS_GUI_RunCommand(gui, nullptr), -1);
    // For commands that work on an open file, that check comes before the one for arguments, so a
    // bare "seek" reports the missing file. Only "open" and "mkdir" get as far as their usage text
    // here.
    EXPECT_EQ(Run({"read 5", "seek", "fill 1", "write", "open", "mkdir", "offset"}),
              "No file open!\r\nNo file open!\r\nNo file open!\r\nNo file open!\r\n"
              "Usage: open <path> <mode>\r\nUsage: mkdir <path>\r\nNo file open!\r\n");
    // Sizes from the console stay within the file and the memory.
    EXPECT_EQ(Run({"open big w", "fill 7 99999999999", "close", "open big r", "read 4000000000", "seek", "close"})
                  .substr(0, 63),
              "Opening file (/big)... done. (IsDir: False)\r\nFilling... error: ");
    // A single word far longer than any command must be handled as an ordinary unknown command.
    std::string longLine(5000, 'a');
    EXPECT_EQ(HWFS_GUI_RunCommand(gui, longLine.c_str()), 0);
}

TEST(ConsoleWords, QuotesAndTheWordLimit)
{
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    // Quotes group characters without ending a word, so a"b c"d is one word, and a missing closing
    // quote runs to the end of the line. Of 17 words, the first 15 are kept.
    const Case cases[] = {
        {"open  a.txt   w", {"open", "a.txt", "w"}},
        {"write \"two words\" x", {"write", "two words", "x"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The splitter takes a writable buffer, so it gets a copy, which also stays alive while
        // the words are compared.
        std::string line = c.line;
        // The extra element leaves room for the empty string expected after the last word.
        char* words[HWFS_GUI_MAX_WORDS + 1];
        int n = HWFS_GUI_ParseWords(line.data(), words);
        // Must stop the test on a mismatch, since n then indexes both the array and the expected
        // words.
        ASSERT_EQ(n, int(c.words.size()));
        for (int i = 0; i < n; i++)
            EXPECT_EQ(words[i], c.words[i]);
        EXPECT_STREQ(words[n], "");
    }
}
