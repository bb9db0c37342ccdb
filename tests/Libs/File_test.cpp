#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Libs/File.h"
#include "support/Support.h"

TEST(FileAtomic, WritesReplaceAndLeaveNoTemporaries)
{
    vt::TempDir dir;
    ASSERT_EQ(File_WriteAtomic("a.txt", "old", 3), 0);
    ASSERT_EQ(File_WriteAtomic("a.txt", "new!", 4), 0);
    EXPECT_EQ(vt::ReadFile("a.txt"), "new!");
    ASSERT_EQ(File_WriteAtomic("empty", "", 0), 0);
    EXPECT_EQ(vt::ReadFile("empty"), "");
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 2);
}

TEST(FileAtomic, FailuresAreReported)
{
    vt::TempDir dir;
    EXPECT_EQ(File_WriteAtomic("", "x", 1), -1);
    EXPECT_EQ(File_WriteAtomic("missing/a.txt", "x", 1), -2);
    mkdir("folder", 0755);
    EXPECT_EQ(File_WriteAtomic("folder", "x", 1), -3);  // a folder is never replaced by a file
    File_AtomicWriter w;
    ASSERT_EQ(File_AtomicWriter_Open(&w, "kept.txt"), 0);
    fputs("half", w.file);
    File_AtomicWriter_Abort(&w);
    EXPECT_FALSE(std::filesystem::exists("kept.txt"));
}

// The worker is killed with SIGKILL routinely; a kill in the middle of a
// write must leave either the old or the new content, never a mix.
TEST(FileAtomic, KillDuringRepeatedWritesNeverTearsTheFile)
{
    vt::TempDir dir;
    const std::string a(64 * 1024, 'a'), b(96 * 1024, 'b');
    ASSERT_EQ(File_WriteAtomic("state.json", a.data(), a.size()), 0);
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; round++) {
        pid_t child = fork();
        if (child == 0) {
            for (int i = 0;; i++) {
                const std::string& s = (i & 1) ? a : b;
                File_WriteAtomic("state.json", s.data(), s.size());
            }
        }
        usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::string got = vt::ReadFile("state.json");
        ASSERT_TRUE(got == a || got == b) << "round " << round << " size " << got.size();
    }
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        entries += e.is_regular_file();
    EXPECT_LE(entries, 2);  // at most one torn temporary beside the file
}
