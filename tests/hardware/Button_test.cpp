/*
 * Drives the button and rotary encoder drivers with simulated pin levels and hand-made times, so
 * no test waits for real time. Pins puts its own readPin into the board hooks; a helper changes a
 * level, calls the driver's Work function with the next time, and the driver's callback appends
 * what it reports to a vector the test compares. Pins has to exist before the first Work call and
 * stay until the last one, since the drivers read their levels through it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hardware/BoardIO.h"
#include "hardware/Button.h"
#include "hardware/RotaryEncoder.h"
#include "support/Support.h"

namespace {

// Pin levels set by the test, read by the drivers through the board hooks.
struct Pins {
    // Static because readPin is a lambda without captures and so cannot reach an object. The
    // levels therefore outlive a test, which is why the constructor sets them again.
    static inline int level[4] = {0, 0, 0, 1};
    BoardIO io = *BoardIO_Defaults();
    Pins()
    {
        level[0] = level[1] = level[2] = 0, level[3] = 1;
        io.readPin = [](int pin) { return level[pin & 3]; };
        BoardIO_Set(&io);
    }
    // The table given to BoardIO_Set is a member of this object, so it is taken out of use before
    // its memory goes.
    ~Pins() { BoardIO_Set(nullptr); }
};

struct Reports {
    std::vector<std::pair<uint32_t, uint64_t>> got;
    static void Take(void* user, uint32_t clicks, uint64_t length)
    {
        static_cast<Reports*>(user)->got.emplace_back(clicks, length);
    }
};

// Runs the button from `from` to `to` in 1-ms steps with the level pressed inside the given spans.
void Press(Button* b, uint64_t from, uint64_t to, std::vector<std::pair<uint64_t, uint64_t>> pressed)
{
    // Both the run and the spans exclude their end, so a following call can start at the previous
    // `to` without giving the button the same millisecond twice.
    for (uint64_t t = from; t < to; t++) {
        int level = 0;
        for (auto [a, z] : pressed)
            level |= t >= a && t < z;
        Pins::level[BoardIO_PinButton] = level;
        Button_Work(b, t);
    }
}

}  // namespace

TEST(Button, DebounceAndMultiClick)
{
    Pins pins;
    Reports r;
    Button b;
    Button_Initiate(&b, BoardIO_PinButton, 400);
    ASSERT_EQ(Button_Attach(&b, Reports::Take, &r), 0);
    EXPECT_EQ(Button_Attach(&b, nullptr, &r), -1);

    Press(&b, 1000, 2000, {{1100, 1140}});  // shorter than the quiet time
    EXPECT_TRUE(r.got.empty());
    EXPECT_EQ(b.clicks, 0u);

    // A press that bounces for 30 ms, held 200 ms: one click, reported 400 ms after release.
    Press(&b, 2000, 2500, {{2000, 2005}, {2010, 2012}, {2020, 2230}});
    EXPECT_EQ(b.clicks, 1u);
    EXPECT_TRUE(r.got.empty());
    Press(&b, 2500, 2680, {});
    // The last step here is t = 2679, 449 ms after the level fell at 2230; the report has to come
    // within the next 20 steps.
    EXPECT_TRUE(r.got.empty());
    Press(&b, 2680, 2700, {});
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].first, 1u);
    // Measured from the last rising edge of the bounce to the falling edge: 2230 - 2020 = 210. The
    // settling time is not part of it.
    EXPECT_EQ(r.got[0].second, 210u);
    EXPECT_EQ(b.hold, 0u);

    // Two presses within the window: count 2 with the first press's length.
    r.got.clear();
    Press(&b, 3000, 4200, {{3000, 3100}, {3300, 3500}});
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0], (std::pair<uint32_t, uint64_t>{2, 100}));

    Button_Detach(&b, Reports::Take, &r);
    r.got.clear();
    Press(&b, 5000, 6000, {{5000, 5100}});
    EXPECT_TRUE(r.got.empty());
    Button_Dispose(&b);
    EXPECT_EQ(b.pin, -1);

    ASSERT_EQ(Button_InitiateGlobal(0, 300), 0);
    // A second set-up leaves the existing global button in place and says so with 1.
    EXPECT_EQ(Button_InitiateGlobal(0, 300), 1);
    Button_Attach(g_Button, Reports::Take, &r);
    Button_DisposeGlobal();
    EXPECT_EQ(g_Button, nullptr);
}

namespace {

struct Events {
    std::vector<int> got;
    static void Take(RotaryEncoder*, int event, void* user) { static_cast<Events*>(user)->got.push_back(event); }
};

// Gray-code positions of the +1 direction: 00 -> 10 -> 11 -> 01 -> 00 (A, B).
constexpr int kPlus[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

}  // namespace

TEST(RotaryEncoder, TurnsAndClicks)
{
    vt::FakeClock clock(1767225600000ull, 100000);
    Pins pins;
    Events ev;
    RotaryEncoder enc;
    RotaryEncoder_Initialize(&enc, Events::Take, &ev);
    uint64_t now = 100000;
    RotaryEncoder_Work(&enc, now);
    EXPECT_EQ(ev.got, (std::vector<int>{2})) << "the first step after set-up reports a release";
    ev.got.clear();

    auto turn = [&](int steps, int direction, uint64_t gap) {
        // Kept between calls, so each turn goes on from the position where the last one stopped.
        // Adding 4 keeps the remainder from going negative: from 0, one step back gives (0 - 1 +
        // 4) % 4 = 3.
        static int pos = 0;
        for (int i = 0; i < steps; i++) {
            pos = (pos + direction + 4) % 4;
            now += gap;
            Pins::level[BoardIO_PinEncoderA] = kPlus[pos][0];
            Pins::level[BoardIO_PinEncoderB] = kPlus[pos][1];
            RotaryEncoder_Work(&enc, now);
        }
    };
    turn(4, 1, 100);
    // Two transitions make one event, so a full cycle of four gives two.
    EXPECT_EQ(ev.got, (std::vector<int>{6, 6}));
    ev.got.clear();
    turn(4, 1, 10);
    // The events fall 20 and 40 ms after the last slow one. The fast event does not move that
    // reference, so the second is measured as 40 ms and reported as slow.
    EXPECT_EQ(ev.got, (std::vector<int>{7, 6})) << "fast counts from the last step that was not fast";
    ev.got.clear();
    turn(4, -1, 100);
    EXPECT_EQ(ev.got, (std::vector<int>{8, 8}));
    ev.got.clear();
    turn(4, -1, 2);  // under 5 ms apart: the transitions are not counted
    EXPECT_TRUE(ev.got.empty());
    // The transitions come 2, 4, 6 and 8 ms after the last counted one. The one at 6 ms counts and
    // becomes the new reference, which leaves the one at 8 ms only 2 ms away.
    EXPECT_EQ(enc.countDown, 1) << "only the third 2-ms transition counts";
    ev.got.clear();

    // The switch reads 0 while held. Each phase is cut into 10-ms steps, so click(60, 100) makes 6
    // calls down and 10 up; an up phase of 400 ms is long enough to close a series of clicks.
    auto click = [&](uint64_t down, uint64_t up) {
        Pins::level[BoardIO_PinEncoderSwitch] = 0;
        for (uint64_t t = 0; t < down; t += 10)
            RotaryEncoder_Work(&enc, now += 10);
        Pins::level[BoardIO_PinEncoderSwitch] = 1;
        for (uint64_t t = 0; t < up; t += 10)
            RotaryEncoder_Work(&enc, now += 10);
    };
    now += 1000;
    click(100, 400);
    EXPECT_EQ(ev.got, (std::vector<int>{1, 2, 3}));
    ev.got.clear();
    click(60, 100), click(60, 400);
    EXPECT_EQ(ev.got, (std::vector<int>{1, 2, 1, 2, 4}));
    ev.got.clear();
    click(60, 100), click(60, 100), click(60, 100), click(60, 400);
    EXPECT_EQ(ev.got, (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2})) << "four clicks report nothing";
    ev.got.clear();

    Pins::level[BoardIO_PinEncoderSwitch] = 0;
    RotaryEncoder_Work(&enc, now += 100);
    turn(4, 1, 100);
    EXPECT_EQ(ev.got, (std::vector<int>{1})) << "turns are ignored while the switch is held";
}
