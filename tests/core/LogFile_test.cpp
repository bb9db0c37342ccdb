#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <string>

#include "core/Daemon.h"
#include "core/LogFile.h"
#include "core/VornCore.h"
#include "support/Support.h"

namespace fs = std::filesystem;

namespace {

int Write(const char* path, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = LogFile_Write(path, format, args);
    va_end(args);
    return r;
}

}  // namespace

TEST(LogFile, OneStampedLinePerEventInBothLogs)
{
    vt::TempDir dir;
    vt::FakeClock clock(1767225605789ull);  // 2026-01-01 00:00:05.789 UTC
    VornCore_Log("Initializing VornCore v%u.%u.%u (%u)", 2u, 4u, 197u, 132293u);
    VornCore_Log("%s", "second\r\n2026-01-01 00:00:06 - forged");
    Daemon_Log("VornHealtDaemon(%d): Started", 42);
    EXPECT_EQ(vt::ReadFile(dir / "vorn.log"), "2026-01-01 00:00:05 - Initializing VornCore v2.4.197 (132293)\r\n"
                                              "2026-01-01 00:00:05 - second\\r\\n2026-01-01 00:00:06 - forged\r\n");
    EXPECT_EQ(vt::ReadFile(dir / "daemon.log"), "2026-01-01 00:00:05 - VornHealtDaemon(42): Started\r\n");

    std::string huge(5000, 'x');
    ASSERT_EQ(Write("cut.log", "%s", huge.c_str()), 0);
    EXPECT_EQ(vt::ReadFile(dir / "cut.log"), "2026-01-01 00:00:05 - " + std::string(4000, 'x') + "\r\n");
}

TEST(LogFile, StaysWithinTheLimitByMovingTheFileAside)
{
    vt::TempDir dir;
    vt::FakeClock clock;
    const std::string line = "2026-01-01 00:00:00 - new\r\n";  // 27 bytes
    struct {
        const char* name;
        size_t size;
        bool older;
        bool moved;
    } cases[] = {
        {"fits exactly", LOGFILE_LIMIT - 27, false, false},
        {"one byte over", LOGFILE_LIMIT - 26, false, true},
        {"replaces the older file", LOGFILE_LIMIT, true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before(c.size, 'a');
        vt::WriteFile(dir / "d.log", before);
        if (c.older)
            vt::WriteFile(dir / "d.log.1", "old");
        else
            fs::remove(dir / "d.log.1");
        ASSERT_EQ(Write("d.log", "new"), 0);
        if (c.moved) {
            EXPECT_EQ(vt::ReadFile(dir / "d.log"), line);
            EXPECT_EQ(vt::ReadFile(dir / "d.log.1"), before);
        } else {
            EXPECT_EQ(fs::file_size(dir / "d.log"), LOGFILE_LIMIT);
            EXPECT_FALSE(fs::exists(dir / "d.log.1"));
        }
    }
}
