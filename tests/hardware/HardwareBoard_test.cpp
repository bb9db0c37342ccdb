// The master node against the simulated I/O board (tests/support/io_board.py)
// at the far end of a socat pty pair, on a turn-taking line: the board's newer
// settings and twelve records come over one exchange at a time, and an input
// value the board reports reaches the node and is echoed.
#include <gtest/gtest.h>

#include <jansson.h>

#include <unistd.h>

#include <string>

#include "Libs/SystemTime.h"
#include "com/vOduLink.h"
#include "hardware/Hardware.h"
#include "support/IOBoard.h"
#include "support/Support.h"

namespace {

// The same exchange on both kinds of line: the board asking for turn-taking,
// and a board that never does (the link stays free).
struct Line : ::testing::TestWithParam<bool> {};

TEST_P(Line, TwelvePeripheralsOneExchangeAtATimeAndAValueBack)
{
    const bool free = GetParam();
    vt::TempDir dir;
    json_t* pios = json_array();
    for (int id = 0; id < 12; ++id) {
        const std::string name = "IO" + std::to_string(id);
        json_array_append_new(pios, json_pack("{s:i, s:i, s:i, s:s, s:I}", "type", id % 2 ? 2 : 3, "channel", id / 2,
                                              "direction", id % 2 ? 1 : 2, "name", name.c_str(), "saveTime",
                                              (json_int_t)4102444800000));
    }
    json_t* scenario = json_pack("{s:I, s:i, s:s, s:o, s:{s:b}, s:b}", "saveTime", (json_int_t)4102444800000, "target",
                                 0, "release", "develop", "peripherals", pios, "values", "1", 1, "free", free);
    vt::IOBoard board(dir, scenario, 25);
    ASSERT_TRUE(board.ok);
    vOduLink& link = board.link;
    Hardware* node = nullptr;
    ASSERT_EQ(Hardware_InitializePtr(HARDWARE_ROLE_MASTER, &link, &board.memory.fs, &node), 0);

    int most = 0, done = 0;
    bool echoed = false;
    for (uint64_t end = SystemMonotonicMS(nullptr) + 20000;
         SystemMonotonicMS(nullptr) < end && !(done == 12 && echoed);) {
        uint64_t now = SystemMonotonicMS(nullptr);
        vOduLink_Work(&link, now);
        Hardware_Work(node, now);
        int inFlight = 0;
        done = 0;
        for (LinkedListNode* n = node->peripherals.head; n; n = n->next) {
            auto* p = static_cast<Peripheral*>(n->item);
            inFlight += p->syncState == 1;
            done += p->syncState == 2;
        }
        most = std::max(most, inFlight);
        Peripheral* in = Hardware_GetPeripheral(node, 1);
        echoed = in && in->received.type == ComValue_Type_BOOL && in->current.type == ComValue_Type_BOOL;
        usleep(500);
    }
    EXPECT_EQ(link.turnTaking, free ? 0 : 1);
    EXPECT_TRUE(node->synced);
    EXPECT_EQ(node->settings.peripherals, 12);
    EXPECT_EQ(done, 12);
    EXPECT_EQ(most, 1);
    EXPECT_TRUE(echoed);
    Peripheral* p7 = Hardware_GetPeripheral(node, 7);
    ASSERT_NE(p7, nullptr);
    EXPECT_STREQ(p7->record.name, "IO7");
    EXPECT_EQ(p7->record.type, Peripheral_Type_DigitalInput);
    // Let the echo reach the board, then read what it saw.
    for (uint64_t end = SystemMonotonicMS(nullptr) + 1500; SystemMonotonicMS(nullptr) < end; usleep(500)) {
        vOduLink_Work(&link, SystemMonotonicMS(nullptr));
        Hardware_Work(node, SystemMonotonicMS(nullptr));
    }
    board.Stop();
    Hardware_DisposePtr(&node);
    int exchanges = 0, values = 0, violations = -1;
    for (json_t* j : board.ReadLog()) {
        const char* what = json_string_value(json_object_get(j, "what"));
        exchanges += what && strcmp(what, "peripheral") == 0;
        values += what && strcmp(what, "value") == 0 && json_integer_value(json_object_get(j, "id")) == 1;
        if (what && strcmp(what, "end") == 0)
            violations = int(json_integer_value(json_object_get(j, "violations")));
        json_decref(j);
    }
    EXPECT_GE(exchanges, 12);
    EXPECT_GE(values, 1) << "the master echoes the input";
    if (!free)
        EXPECT_EQ(violations, 0) << "every frame of the master waited for the board's DTR";
}

INSTANTIATE_TEST_SUITE_P(Board, Line, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Free" : "TurnTaking"; });

// A master on a fresh memory against a board of two records answering
// "Device" with a fixed code (or silence); both sides' logs are read back.
struct DeviceAnswer {
    json_t* answer;  // the scenario's "deviceAnswer"
    bool synced;     // the master counts itself in step
    uint16_t count;  // the master's count after it
};

TEST(Board, EveryDeviceAnswer)
{
    const DeviceAnswer cases[] = {
        {json_integer(0), true, 0},  {json_integer(1), true, 0},        {json_integer(2), true, 2},
        {json_integer(3), true, 2},  {json_integer(-1), false, 0},      {json_integer(-2), false, 0},
        {json_integer(5), false, 0}, {json_string("silent"), false, 0},
    };
    for (const DeviceAnswer& c : cases) {
        char* text = json_dumps(c.answer, JSON_ENCODE_ANY);
        SCOPED_TRACE(text);
        vt::TempDir dir;
        json_t* scenario =
            json_pack("{s:I, s:[{s:i, s:s}, {s:i, s:s}], s:o}", "saveTime", (json_int_t)4102444800000, "peripherals",
                      "type", 2, "name", "A", "type", 2, "name", "B", "deviceAnswer", c.answer);
        vt::IOBoard board(dir, scenario, 10);
        ASSERT_TRUE(board.ok);
        vOduLink& link = board.link;
        vt::BoardMemory& memory = board.memory;
        Hardware* node = nullptr;
        ASSERT_EQ(Hardware_InitializePtr(HARDWARE_ROLE_MASTER, &link, &memory.fs, &node), 0);
        // The first request goes out a second after the first turn; its answer follows at once.
        for (uint64_t end = SystemMonotonicMS(nullptr) + 1800; SystemMonotonicMS(nullptr) < end && !node->synced;
             usleep(500)) {
            vOduLink_Work(&link, SystemMonotonicMS(nullptr));
            Hardware_Work(node, SystemMonotonicMS(nullptr));
        }
        EXPECT_EQ(bool(node->synced), c.synced);
        EXPECT_EQ(node->settings.peripherals, c.count);
        if (!c.synced)
            EXPECT_GT(node->nextAttempt, SystemMonotonicMS(nullptr) + 3000) << "the next request waits 6 s";
        Hardware_Settings saved{};
        ASSERT_EQ(Hardware_LoadSettings(&memory.fs, &saved), 0);
        EXPECT_EQ(saved.peripherals, c.count) << "what was taken over is saved";
        board.Stop();
        Hardware_DisposePtr(&node);
        free(text);
    }
}

// Three records the board will not settle: one answered -1, one answered 3,
// and one whose newer record has a type above 10. Each exchange waits the
// node's 6 s before it is tried again, and each says so once.
TEST(Board, FailedPeripheralExchangesWaitAndSaySoOnce)
{
    vt::TempDir dir;
    const json_int_t newer = 4102444800000;
    json_t* scenario = json_pack("{s:I, s:[{s:i, s:s, s:i}, {s:i, s:s, s:i}, {s:i, s:s, s:I}]}", "saveTime", newer,
                                 "peripherals", "type", 2, "name", "A", "answer", -1, "type", 2, "name", "B", "answer",
                                 3, "type", 12, "name", "C", "saveTime", newer);
    vt::IOBoard board(dir, scenario, 10);
    ASSERT_TRUE(board.ok);
    Hardware* node = nullptr;
    std::string log;
    {
        vt::CaptureStdout out;
        ASSERT_EQ(Hardware_InitializePtr(HARDWARE_ROLE_MASTER, &board.link, &board.memory.fs, &node), 0);
        // Settings in a second, the three exchanges right after; the next tries would come 6 s later.
        for (uint64_t end = SystemMonotonicMS(nullptr) + 5000; SystemMonotonicMS(nullptr) < end; usleep(500)) {
            vOduLink_Work(&board.link, SystemMonotonicMS(nullptr));
            Hardware_Work(node, SystemMonotonicMS(nullptr));
        }
        log = out.Take();
    }
    EXPECT_TRUE(node->synced);
    EXPECT_EQ(node->settings.peripherals, 3);
    board.Stop();
    Hardware_DisposePtr(&node);
    int exchanges[3] = {};
    for (json_t* j : board.ReadLog()) {
        const char* what = json_string_value(json_object_get(j, "what"));
        if (what && strcmp(what, "peripheral") == 0)
            exchanges[json_integer_value(json_object_get(j, "id")) % 3]++;
        json_decref(j);
    }
    for (int id = 0; id < 3; id++) {
        SCOPED_TRACE(id);
        EXPECT_EQ(exchanges[id], 1);
        EXPECT_EQ(vt::Count(log, "Hardware.Peripheral: /PIO/" + std::to_string(id) + ".pio: exchange failed"), 1)
            << log;
    }
    EXPECT_EQ(vt::Count(log, "/PIO/2.pio: exchange failed (a record of a type above 10 refused)"), 1) << log;
    EXPECT_LE(vt::Count(log, "\n"), 80) << "a few lines, not thousands";
}

}  // namespace
