// The simulated board against the controller's update client over serial
// lines: a full update of an image from the nginx tree, then the same with
// one message of each kind lost on the line; once with the C++ board program,
// once with the Python board written apart from it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "hardware/QuenthalBootloaderClient.h"
#include "support/BoardLine.h"

namespace {

constexpr size_t kImage = 4000;  // 20 records of 200 bytes
constexpr uint32_t kBase = 0x08004000;

std::vector<std::string> Only(const std::vector<std::string>& log, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : log)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

std::string Tail(const std::vector<std::string>& log)
{
    std::string out;
    for (size_t i = 0; i < log.size(); i++)
        if (i < 15 || i + 15 >= log.size())
            out += log[i] + "\n";
    return out;
}

std::vector<std::string> Programs(int from, int to)
{
    std::vector<std::string> out;
    for (int i = from; i < to; i++)
        out.push_back("program " + std::to_string(kBase + 200 * i) + " 200");
    return out;
}

}  // namespace

struct QuenthalBoard : ::testing::TestWithParam<bool> {};

TEST_P(QuenthalBoard, FullUpdateFromTheFirmwareTree)
{
    vt::BoardLine line(kImage, {}, 200, 115200, GetParam());
    ASSERT_TRUE(line.ok());
    bool done = line.Run(60000);
    std::vector<std::string> log = line.BoardLog();
    ASSERT_TRUE(done) << Tail(log) << "line:\n" << Tail(line.LineLog());
    // The application announced itself and handed over on "Erase".
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "app-heartbeat");
    auto handover = std::find(log.begin(), log.end(), "handover");
    ASSERT_NE(handover, log.end());
    EXPECT_EQ(Only(std::vector<std::string>(log.begin(), handover), "program").size(), 0u);
    EXPECT_EQ(Only(log, "erase"), (std::vector<std::string>{"erase"}));
    EXPECT_EQ(Only(log, "program"), Programs(0, 20));  // each once, in order
    ASSERT_EQ(Only(log, "verify").size(), 1u);
    EXPECT_EQ(Only(log, "verify")[0].rfind("verify " + std::to_string(kBase) + " 4000 ", 0), 0u);
    EXPECT_EQ(Only(log, "verify")[0].substr(Only(log, "verify")[0].size() - 2), " 0");  // the check matched
    EXPECT_EQ(log.back(), "reboot");
    EXPECT_EQ(line.Flash(), line.Image());
    // The bootloader's idle blink and the running progress light were shown.
    bool cyan = false, progress = false;
    for (const std::string& l : Only(log, "leds")) {
        cyan |= l == "leds 0,80,80 0,80,80 0,80,80 0,80,80 0,80,80 0,80,80 0,80,80 0,80,80";
        progress |= l.find("128,128,80") != std::string::npos;
    }
    EXPECT_TRUE(cyan);
    EXPECT_TRUE(progress);
}

TEST_P(QuenthalBoard, EachLostMessageIsRecovered)
{
    struct Case {
        const char* drop;
        std::vector<std::string> programs;  // what the board programs
        int erases;
    };
    // A lost "Programmed" programs its record twice; a lost "Erased" costs the
    // attempt and a later "Erase" starts again from an erased flash.
    std::vector<std::string> twice = Programs(0, 3);
    twice.push_back(twice.back());
    for (const std::string& p : Programs(3, 20))
        twice.push_back(p);
    const Case cases[] = {
        {"Program:3", Programs(0, 20), 1},   {"Programmed:3", twice, 1},
        {"Erase:2", Programs(0, 20), 1},  // the first "Erase" went to the application
        {"Verify:1", Programs(0, 20), 1},    {"Verified:1", Programs(0, 20), 1},
        {"Erased:1", Programs(0, 20), 2},    {"Reboot:1", Programs(0, 20), 1},  // the client sends it again
        {"HeartBeat:1", Programs(0, 20), 1},  // the bootloader's first word after the hand-over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        vt::BoardLine line(kImage, {c.drop}, 200, 115200, GetParam());
        ASSERT_TRUE(line.ok());
        bool done = line.Run(90000);
        std::vector<std::string> log = line.BoardLog();
        ASSERT_TRUE(done) << Tail(log) << "line:\n" << Tail(line.LineLog());
        EXPECT_EQ(Only(line.LineLog(), "drop").size(), 1u);
        std::string steps;
        for (const std::string& l : log)
            if (l.rfind("leds", 0) != 0)
                steps += l + "\n";
        EXPECT_EQ(int(Only(log, "erase").size()), c.erases) << steps;
        std::vector<std::string> programs = Only(log, "program");
        if (c.erases == 1)
            EXPECT_EQ(programs, c.programs);
        else  // the last attempt programmed everything in order
            EXPECT_EQ(std::vector<std::string>(programs.end() - 20, programs.end()), c.programs);
        EXPECT_EQ(log.back(), "reboot");
        EXPECT_EQ(line.Flash(), line.Image());
    }
}

// The board started in its bootloader with nobody answering on the line: its
// idle heartbeat comes every 1250 ms on the real line, each with the cyan
// blink, the LEDs off 100 ms later and the red half 250 ms after it.
TEST(QuenthalBoard, IdleBootloaderHeartbeatAndBlinkOnTheLine)
{
    vt::TempDir dir;
    vt::PtyPair line;
    ASSERT_TRUE(line.ok());
    int fd = line.OpenB();
    vt::Peer board({VORN_BOARD, line.a(), dir / "flash.bin", dir / "board.log", "0x08004000", "bootloader"});
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto ms = [&] {
        return double(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()) / 1000;
    };
    std::vector<double> beats;
    std::vector<std::pair<double, std::string>> leds;
    std::string bytes;
    size_t logged = 0;
    while (ms() < 5200) {
        if (vt::PtyPair::WaitReadable(fd, 5)) {
            char buf[512];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                bytes.append(buf, size_t(n));
        }
        // A heartbeat's body names the board model; count each arrival once.
        for (size_t at; (at = bytes.find("HXT01")) != std::string::npos; bytes.erase(0, at + 5))
            beats.push_back(ms());
        std::vector<std::string> log = vt::Lines(vt::ReadFile(dir / "board.log"));
        for (; logged < log.size(); logged++)
            if (log[logged].rfind("leds ", 0) == 0)
                leds.emplace_back(ms(), log[logged].substr(5, log[logged].find(' ', 5) - 5));
    }
    board.Stop(15);
    ASSERT_GE(beats.size(), 4u) << bytes;
    for (size_t i = 1; i < beats.size(); i++)
        EXPECT_NEAR(beats[i] - beats[i - 1], 1250, 120) << i;
    // After the first heartbeat: cyan, off, red, off, and cyan again with the next one.
    std::vector<std::pair<double, std::string>> cycle;
    for (auto& [t, first] : leds)
        if (t >= beats[1] - 60 && t < beats[2] + 60)
            cycle.emplace_back(t - beats[1], first);
    ASSERT_EQ(cycle.size(), 5u);
    const std::pair<double, const char*> want[] = {
        {0, "0,80,80"}, {100, "0,0,0"}, {250, "128,0,0"}, {350, "0,0,0"}, {1250, "0,80,80"}};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(cycle[i].second, want[i].second) << i;
        EXPECT_NEAR(cycle[i].first, want[i].first, 60) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Board, QuenthalBoard, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Python" : "Cxx"; });
