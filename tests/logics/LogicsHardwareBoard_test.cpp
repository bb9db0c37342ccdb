// A logic application with a DigitalInput wired to a DigitalOutput, on a
// master node whose serial line ends at the simulated I/O board
// (tests/support/io_board.py) over a pty pair: the board's input report comes
// back to it as the output command, and disposing the application releases
// both peripherals.
#include <gtest/gtest.h>

#include <jansson.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "com/vOduLink.h"
#include "hardware/Hardware.h"
#include "support/FdCarrier.h"
#include "support/Logic.h"
#include "support/MemoryMedium.h"
#include "support/PtyPair.h"

namespace {

const std::string kBoard = std::string(VORN_SOURCE_DIR) + "/tests/support/io_board.py";

// The values the board received for a peripheral, as io_board.py logs them.
std::vector<std::string> ValuesSeen(const std::string& log, int id)
{
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        json_t* j = json_loads(line.c_str(), 0, nullptr);
        const char* what = j ? json_string_value(json_object_get(j, "what")) : nullptr;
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
    vt::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const json_int_t later = 4102444800000;  // the board's records are newer than the fresh memory's
    json_t* scenario = json_pack("{s:I, s:[{s:i, s:i, s:i, s:s, s:I}, {s:i, s:i, s:i, s:s, s:I}], s:{s:b}}", "saveTime", later,
                                 "peripherals", "type", 2, "channel", 0, "direction", 1, "name", "DI0", "saveTime", later,
                                 "type", 3, "channel", 0, "direction", 2, "name", "DO0", "saveTime", later, "values", "0", 1);
    ASSERT_EQ(json_dump_file(scenario, (dir / "scenario.json").c_str(), 0), 0);
    json_decref(scenario);
    vt::Peer board({"python3", kBoard, pty.b(), dir / "scenario.json", dir / "board.log", "30"});

    int fd = open(pty.a().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    vt::BoardMemory memory;
    ASSERT_EQ(memory.Mount(), 0);
    vOduLink link{};
    vOduLink_Initialize(&link, &fd, nullptr, vt::FdRead, vt::FdWrite, nullptr);
    ASSERT_EQ(Hardware_InitializeGlobal(HARDWARE_ROLE_MASTER, &link, &memory.fs), 0);

    LogicsApp* app = Load(vt::AppDoc("[" + vt::Block(1, 101, R"({"Channel":0})") + "," +
                                     vt::Block(2, 103, R"({"Channel":0})", "[" + vt::Wire("BOOL", "Input", 1, "Output") + "]") + "]"));
    ASSERT_NE(app, nullptr);
    // The fake clock follows real time roughly: one millisecond a turn.
    auto turn = [&] {
        clock.Advance(1);
        vOduLink_Work(&link, clock.Monotonic());
        Hardware_Work(g_Hardware, clock.Monotonic());
        Work(app, double(clock.Monotonic()) / 1000);
        usleep(1000);
    };
    bool on = false;
    for (int i = 0; i < 20000 && !on; i++) {
        turn();
        Peripheral* out = Hardware_SearchPeripheral(g_Hardware, Peripheral_Type_DigitalOutput, 0, 2);
        on = out && out->current.type == ComValue_Type_BOOL && out->current.value.b == 1;
    }
    ASSERT_TRUE(on) << "the input's report reached the output block";
    EXPECT_EQ(Bool(app, 1, "Output"), 1);
    for (int i = 0; i < 3000 && Bool(app, 2, "Feedback") != 1; i++)
        turn();
    EXPECT_EQ(Bool(app, 2, "Feedback"), 1) << "the board confirms what it drives";
    EXPECT_EQ(Bool(app, 2, "Error"), 0);
    EXPECT_EQ(ValuesSeen(dir / "board.log", 1), std::vector<std::string>{"BOOL(True)"}) << "one output command, on";

    Unload(app);
    for (uint16_t id : {0, 1})
        EXPECT_EQ(Hardware_GetPeripheral(g_Hardware, id)->owner, nullptr) << id;
    board.Stop(15);
    Hardware_DisposeGlobal();
    vOduLink_Dispose(&link);
    close(fd);
}
