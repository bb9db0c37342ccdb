// A logic application with a DigitalInput wired to a DigitalOutput, on a
// master node whose serial line ends at the simulated I/O board
// (tests/support/io_board.py) over a pty pair: the board's input report comes
// back to it as the output command, and disposing the application releases
// both peripherals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "hardware/Hardware.h"
#include "support/IOBoard.h"
#include "support/Logic.h"

namespace {

// The values the board received for a peripheral, as it logs them.
std::vector<std::string> ValuesSeen(const vt::IOBoard& board, int id)
{
    std::vector<std::string> out;
    for (json_t* j : board.ReadLog()) {
        const char* what = json_string_value(json_object_get(j, "what"));
        if (what && strcmp(what, "value") == 0 && json_integer_value(json_object_get(j, "id")) == id)
            out.push_back(json_string_value(json_object_get(j, "value")));
        json_decref(j);
    }
    return out;
}

struct BoardApp : vt::LogicWorld {
    vt::Quiet quiet;
};

}  // namespace

TEST_F(BoardApp, InputReportBecomesTheOutputCommand)
{
    const json_int_t later = 4102444800000;  // the board's records are newer than the fresh memory's
    json_t* scenario =
        json_pack("{s:I, s:[{s:i, s:i, s:i, s:s, s:I}, {s:i, s:i, s:i, s:s, s:I}], s:{s:b}}", "saveTime", later,
                  "peripherals", "type", 2, "channel", 0, "direction", 1, "name", "DI0", "saveTime", later, "type", 3,
                  "channel", 0, "direction", 2, "name", "DO0", "saveTime", later, "values", "0", 1);
    vt::IOBoard board(dir, scenario, 30);
    ASSERT_TRUE(board.ok);
    vOduLink& link = board.link;
    ASSERT_EQ(Hardware_InitializeGlobal(HARDWARE_ROLE_MASTER, &link, &board.memory.fs), 0);

    LogicsApp* app = Load(
        vt::AppDoc("[" + vt::Block(1, 101, R"({"Channel":0})") + "," +
                   vt::Block(2, 103, R"({"Channel":0})", "[" + vt::Wire("BOOL", "Input", 1, "Output") + "]") + "]"));
    ASSERT_NE(app, nullptr);
    // The fake clock follows real time, as the board's side does; each wait has a real deadline.
    auto last = std::chrono::steady_clock::now();
    auto turn = [&] {
        usleep(500);
        auto now = std::chrono::steady_clock::now();
        clock.Advance(std::max<uint64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
        last = now;
        vOduLink_Work(&link, clock.Monotonic());
        Hardware_Work(g_Hardware, clock.Monotonic());
        Work(app, double(clock.Monotonic()) / 1000);
    };
    auto within = [](int seconds) { return std::chrono::steady_clock::now() + std::chrono::seconds(seconds); };
    bool on = false;
    for (auto end = within(25); std::chrono::steady_clock::now() < end && !on;) {
        turn();
        Peripheral* out = Hardware_SearchPeripheral(g_Hardware, Peripheral_Type_DigitalOutput, 0, 2);
        on = out && out->current.type == ComValue_Type_BOOL && out->current.value.b == 1;
    }
    ASSERT_TRUE(on) << "the input's report reached the output block";
    EXPECT_EQ(Bool(app, 1, "Output"), 1);
    for (auto end = within(10); std::chrono::steady_clock::now() < end && Bool(app, 2, "Feedback") != 1;)
        turn();
    EXPECT_EQ(Bool(app, 2, "Feedback"), 1) << "the board confirms what it drives";
    EXPECT_EQ(Bool(app, 2, "Error"), 0);
    // The node's value walk sends every current value, an output's NONE too
    // when its turn comes before the block has driven it: that is no command.
    std::vector<std::string> commands = ValuesSeen(board, 1);
    std::erase(commands, "NONE()");
    EXPECT_EQ(commands, std::vector<std::string>{"BOOL(True)"}) << "one output command, on";

    Unload(app);
    for (uint16_t id : {0, 1})
        EXPECT_EQ(Hardware_GetPeripheral(g_Hardware, id)->owner, nullptr) << id;
    board.Stop();
    Hardware_DisposeGlobal();
}
