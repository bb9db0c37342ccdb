/*
 * Checks how board time, system time and network time are settled against each other.
 * HardwareClock_Reconcile returns a plan that the caller applies: the table compares the plan's
 * fields, and the last test carries one through SetSystemTimeMS into a fake clock, which has to
 * exist before that call.
 */
#include <gtest/gtest.h>

#include <optional>

#include "Libs/SystemTime.h"
#include "hardware/HardwareClock.h"
#include "support/Support.h"

TEST(HardwareClock, ReconcileTable)
{
    const uint64_t floor = 1767225600000ull;  // 2026-01-01
    const uint64_t sys = floor + 86400000ull;
    using T = std::optional<uint64_t>;
    // An empty setSystem or setBoard means the plan must leave that clock alone.
    struct Case {
        const char* name;
        T board;
        T ntp;
        T setSystem;
        T setBoard;
    };
    // The board 3 s ahead is ignored and 5 s ahead is followed. In the fifth row network time
    // equals the system's, so only the board is corrected. Times below the floor, such as floor -
    // 1, count as no answer.
    const Case cases[] = {
        {"board 5 s ahead, no network time", sys + 5000, {}, sys + 5000, {}},
        {"board 3 s ahead, no network time", sys + 3000, {}, {}, {}},
        {"network 10 s ahead of the board", sys, sys + 10000, sys + 10000, sys + 10000},
        {"network 4 s ahead of the board and the system", sys, sys + 4000, {}, {}},
        {"network answers: it wins over a wrong board", floor + 1000, sys, {}, sys},
        {"board in the year 2000, query failed", 946684800000ull, {}, {}, {}},
        {"no fresh board time: the board takes network time", {}, sys + 100, {}, sys + 100},
        {"network time before the build date is not believed", sys + 9000, floor - 1, sys + 9000, {}},
        {"nothing known", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Absence travels as a null pointer, so the 0 from value_or is never passed on.
        uint64_t b = c.board.value_or(0), n = c.ntp.value_or(0);
        HardwareClock_Plan p = HardwareClock_Reconcile(c.board ? &b : nullptr, sys, c.ntp ? &n : nullptr, floor);
        EXPECT_EQ(p.setSystem, c.setSystem.has_value());
        if (c.setSystem) {
            EXPECT_EQ(p.system, *c.setSystem);
        }
        EXPECT_EQ(p.setBoard, c.setBoard.has_value());
        if (c.setBoard) {
            EXPECT_EQ(p.board, *c.setBoard);
        }
    }
}

TEST(HardwareClock, BuildFloorIsTheBuildDay)
{
    uint64_t floor = HardwareClock_BuildFloorMS();
    EXPECT_EQ(floor % 86400000ull, 0u);
    EXPECT_GT(floor, 1735689600000ull);  // after 2025-01-01
    vt::FakeClock clock(floor + 3600000);
    uint64_t board = floor + 3600000 + 6000;
    HardwareClock_Plan p = HardwareClock_Reconcile(&board, SystemTimeMS(nullptr), nullptr, floor);
    ASSERT_TRUE(p.setSystem);
    EXPECT_EQ(SetSystemTimeMS(&p.system), 0);  // the fake clock only
    EXPECT_EQ(clock.Wall(), board);
}
