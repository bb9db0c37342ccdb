/*
 * Checks vOduLink at two levels, framing and line protocol. The first tests call the buffer
 * functions directly: reset, place a body behind the header, prepare, then compare the bytes with
 * a reference frame. The later ones drive whole links through vOduLink_Work, with a fake clock for
 * the time, in-memory carriers for the wire and queues for the layer above. They feed frames, run
 * passes and look at the frame kinds, events and counters that result. Link state and time carry
 * over between passes, so the order of steps inside a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <cstring>
#include <string>
#include <vector>

#include "com/vOduLink.h"
#include "support/LinkFrame.h"
#include "support/MemoryCarrier.h"
#include "support/Support.h"

namespace {

using vt::RefFrame;
using vt::RefX25;

std::string FrameHex(const vOduLink_Buffer& b) { return vt::ToHex(b.frame, b.size); }

TEST(vOduLinkBuffer, ReferenceCrcMatchesTheKnownCheck)
{
    // Ties the reference CRC to the published CRC-16/X-25 check value, since later tests take
    // their expected bytes from the reference code.
    const std::string digits = "123456789";
    EXPECT_EQ(RefX25(std::vector<uint8_t>(digits.begin(), digits.end())), 0x906E);
}

TEST(vOduLinkBuffer, PrepareFramesTheBodyPlacedBehindTheHeader)
{
    const struct {
        uint8_t kind;
        std::vector<uint8_t> body;
        const char* known;  // a vector worked out by hand, where there is one
    } cases[] = {
        {0xFF, {'a', 'b', 'c'}, "ff000332a46162639e25"},
        {0xFF, {}, nullptr},
        {0xAA, {}, "aa0000ba61"},
        {0xAB, {}, "ab0000e0bd"},
        {0xAC, {}, "ac00006cb8"},
        {0xFF, {0x00}, nullptr},
        {0xFF, std::vector<uint8_t>(500, 0x5A), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << " body " << c.body.size());
        vOduLink_Buffer b{};
        // The fill makes a write behind the frame visible, and a cursor of 17 shows that it really
        // is put back to 0.
        memset(b.frame, 0xEE, sizeof b.frame);
        b.cursor = 17;
        vOduLink_ResetBuffer(&b);
        std::copy(c.body.begin(), c.body.end(), b.frame + vOduLink_HEADER_SIZE);
        // Before the prepare call size is the body length, afterwards the whole frame: 3 becomes
        // 10, from 5 header bytes, 3 body bytes and a 2-byte body check. An empty body gets no
        // second check, so 0 becomes 5.
        b.size = uint16_t(c.body.size());

        vOduLink_PrepareBuffer(&b, c.kind);

        const std::vector<uint8_t> want = RefFrame(c.kind, c.body);
        EXPECT_EQ(b.size, c.body.empty() ? 5u : c.body.size() + 7);
        EXPECT_EQ(FrameHex(b), vt::ToHex(want.data(), want.size()));
        if (c.known) {
            EXPECT_EQ(FrameHex(b), c.known);
        }
        EXPECT_EQ(b.frame[b.size], 0xEE);  // nothing written behind the frame
        EXPECT_EQ(b.ready, 1);
        EXPECT_EQ(b.kind, c.kind);
        EXPECT_EQ(b.cursor, 0);
    }
}

TEST(vOduLinkBuffer, ResetKeepsEnabledAndCountersOnly)
{
    vOduLink_Buffer b{};
    b.enabled = 1;
    // Different numbers tell the fields apart: frames is the third of the four and failures the
    // fourth, hence the 3 and 8 expected after the reset.
    b.counters = {1, 2, 3, 4};
    b.lastSecond = {5, 6, 7, 8};
    b.frame[5] = 'x';
    b.size = 1;
    vOduLink_PrepareBuffer(&b, 0xFF);
    ASSERT_EQ(b.ready, 1);
    b.cursor = 4;

    vOduLink_ResetBuffer(&b);
    EXPECT_EQ(b.ready, 0);
    EXPECT_EQ(b.kind, 0);
    EXPECT_EQ(b.cursor, 0);
    EXPECT_EQ(b.size, 0);
    EXPECT_EQ(b.enabled, 1);
    EXPECT_EQ(b.counters.frames, 3u);
    EXPECT_EQ(b.lastSecond.failures, 8u);
}

TEST(vOduLinkBuffer, BodyOverTheLinkMaximumIsNotFramed)
{
    // 501 is the first length over the limit. With 65535, adding the 7 frame bytes in 16 bits
    // would wrap to 6, so a check made on that sum would let it through.
    for (uint16_t n : {uint16_t(501), uint16_t(504), uint16_t(65535)}) {
        SCOPED_TRACE(n);
        vOduLink_Buffer b{};
        b.size = n;
        vOduLink_PrepareBuffer(&b, 0xFF);  // ASan: nothing written past the storage
        EXPECT_EQ(b.ready, 0);
        EXPECT_EQ(b.size, 0);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The turn-taking link.

namespace {

using vt::Bytes;
using vt::MemoryCarrier;

using LineUpper = vt::UpperQueue;

// Records connection events in order of arrival. In these tests 1 arrives when the line drops or a
// connect fails, 0 when it comes up.
struct Events {
    std::vector<int> seen;
    static void On(void* u, int event, uint64_t) { static_cast<Events*>(u)->seen.push_back(event); }
};

// Splits what a side wrote into frame kinds, in order.
std::vector<uint8_t> Kinds(const std::vector<uint8_t>& wire)
{
    // Steps by the length field and checks no CRC, so the bytes must begin at a frame start. A
    // length of 3 advances by 10, a length of 0 by 5. A frame with a cut body is still listed.
    std::vector<uint8_t> kinds;
    for (size_t i = 0; i + 5 <= wire.size();) {
        const size_t n = size_t(wire[i + 1]) << 8 | wire[i + 2];
        kinds.push_back(wire[i]);
        i += n ? n + 7 : 5;
    }
    return kinds;
}

struct LineFixture : testing::Test {
    vt::FakeClock clock{1767225600000ull, 1000000};
    MemoryCarrier carrier;
    LineUpper upper;
    Events events;
    vOduLink link;
    void SetUp() override { Init(false); }
    // Without a connect function the link is connected straight after initialisation; with one it
    // first needs a connect answer of 0. A second call sets the link up anew but does not clear
    // the recorded events.
    void Init(bool withConnect)
    {
        vOduLink_Initialize(&link, &carrier, withConnect ? MemoryCarrier::Connect : nullptr, MemoryCarrier::Read,
                            MemoryCarrier::Write, MemoryCarrier::Disconnect);
        ComMessage_FuncOut_Set(&link.funcOut, &upper, LineUpper::Next, LineUpper::Received, nullptr);
        link.onConnection = {&events, Events::On};
    }
    uint64_t now() const { return clock.Monotonic(); }
    void Pass(uint64_t advance = 0)
    {
        clock.Advance(advance);
        vOduLink_Work(&link, now());
    }
};

TEST_F(LineFixture, FreeModeHeartbeatOnTheFirstPassThenEvery1000ms)
{
    EXPECT_EQ(link.connected, 1);
    const uint64_t t0 = now();
    std::vector<uint64_t> beats;
    for (int i = 0; i < 350; ++i) {
        carrier.written.clear();
        Pass(i ? 10 : 0);
        if (!carrier.written.empty() && carrier.written[0] == 0xAA)
            beats.push_back(now() - t0);
        if (i % 100 == 0)
            carrier.Feed(RefFrame(0xAA, {}));  // the peer keeps the line up
    }
    EXPECT_EQ(beats, (std::vector<uint64_t>{0, 1000, 2000, 3000}));
    upper.outgoing = {Bytes("abc")};
    carrier.written.clear();
    // This pass falls at 3500 ms, between the beats at 3000 and 4000, so the data frame stands
    // alone. Free mode sends it without waiting for a DTR.
    Pass(10);
    EXPECT_EQ(vt::ToHex(carrier.written.data(), carrier.written.size()), "ff000332a46162639e25");
}

TEST_F(LineFixture, ReceiverTableAndLastSecondCounters)
{
    auto bad = RefFrame(0xFF, Bytes("xy"));
    // Index 6 is the second body byte. The header check stays valid, so the frame fails on its
    // body check alone.
    bad[6] ^= 0x40;
    // Length 0x01F5 = 501 under a correct header check, with no body behind it. The receiver must
    // give up at the header; waiting for 501 bytes would swallow the good frame that follows.
    std::vector<uint8_t> len501 = {0xFF, 0x01, 0xF5};
    vt::PutBE16(len501, RefX25(len501));
    Pass();  // statistics start
    carrier.Feed(vt::Cat(vt::Cat(RefFrame(0xFF, {}), bad), vt::Cat(len501, RefFrame(0xFF, Bytes("ok")))));
    Pass(10);
    ASSERT_EQ(upper.received.size(), 2u);
    EXPECT_TRUE(upper.received[0].empty()) << "N = 0 is handed up with an empty body";
    EXPECT_EQ(upper.received[1], Bytes("ok"));
    EXPECT_EQ(link.rx.counters.failures, 1u) << "the check failure counts, the 501 length does not";
    EXPECT_EQ(link.rx.counters.frames, 2u);
    Pass(1000);  // the second ends: its counts move to the copy
    EXPECT_EQ(link.rx.lastSecond.failures, 1u);
    EXPECT_EQ(link.rx.lastSecond.frames, 2u);
    EXPECT_EQ(link.rx.lastSecond.calls, 2u);
    EXPECT_EQ(link.rx.counters.frames, 0u);
}

TEST_F(LineFixture, DisabledDirections)
{
    link.rx.enabled = 0;
    // This outlasts the 6000 ms of silence that drop the line in ConnectRetries: with reception
    // off, silence does not count.
    for (int i = 0; i < 800; ++i)
        Pass(10);  // 8 s, only heartbeats written
    EXPECT_EQ(link.connected, 1) << "a send-only line stays up while it writes";
    EXPECT_TRUE(events.seen.empty());
    link.tx.enabled = 0;
    Pass(10);
    EXPECT_EQ(link.connected, 0);
    EXPECT_EQ(events.seen, (std::vector<int>{1}));
    EXPECT_EQ(carrier.disconnects, 1);
}

TEST_F(LineFixture, ConnectRetries)
{
    Init(true);
    // Scripted connect results: 3 fails, raises event 1 and starts the 6000 ms wait; 2 is tried
    // again on the next pass without a further event; 0 connects. The fifth connect lies beyond
    // this list and succeeds too.
    carrier.connectAnswers = {3, 2, 2, 0};
    Pass();
    EXPECT_EQ(carrier.connects, 1);
    EXPECT_EQ(events.seen, (std::vector<int>{1}));
    Pass(5999);
    EXPECT_EQ(carrier.connects, 1) << "a failed connect waits 6000 ms";
    Pass(1);
    Pass(1);
    Pass(1);  // 2, 2, then 0: on every pass
    EXPECT_EQ(carrier.connects, 4);
    EXPECT_EQ(link.connected, 1);
    EXPECT_EQ(events.seen, (std::vector<int>{1, 0}));
    Pass(6000);  // silence: dropped and connected again in the same pass
    EXPECT_EQ(carrier.connects, 5);
    EXPECT_EQ(link.connected, 1);
    EXPECT_EQ(events.seen, (std::vector<int>{1, 0, 1, 0}));
}

TEST_F(LineFixture, TurnTakingAfterTheFirstRts)
{
    Pass();  // the first heartbeat
    carrier.Feed(RefFrame(0xAB, {}));
    carrier.written.clear();
    Pass(10);
    EXPECT_EQ(link.turnTaking, 1);
    EXPECT_EQ(Kinds(carrier.written), (std::vector<uint8_t>{0xAC})) << "RTS answered by DTR in the same window";

    // With a DTR and nothing to send the upper layer is polled each pass for 1000 ms, then RTS.
    carrier.written.clear();
    carrier.Feed(RefFrame(0xAC, {}));
    upper.polls = 0;
    // 1500 ms in all. Polling fills the first 1000 ms, about 100 passes, and the bound of 90
    // leaves slack; the rest gives the RTS time to appear.
    for (int i = 0; i < 150; ++i)
        Pass(10);
    EXPECT_GE(upper.polls, 90);
    EXPECT_EQ(Kinds(carrier.written)[0], 0xAB);
    for (uint8_t k : Kinds(carrier.written))
        EXPECT_NE(k, 0xAA) << "no heartbeat in turn-taking mode";

    // One data frame per DTR.
    upper.outgoing = {Bytes("1"), Bytes("2"), Bytes("3")};
    carrier.written.clear();
    // One DTR against three queued messages: the first data frame uses the permission up.
    carrier.Feed(RefFrame(0xAC, {}));
    for (int i = 0; i < 50; ++i)
        Pass(10);
    auto kinds = Kinds(carrier.written);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 0xFF), 1);

    // A peer that restarted in free mode still gets its frames through, and each of its RTS a DTR.
    carrier.written.clear();
    carrier.Feed(vt::Cat(RefFrame(0xAA, {}), RefFrame(0xFF, Bytes("free"))));
    Pass(10);
    EXPECT_EQ(upper.received.back(), Bytes("free"));
    carrier.Feed(RefFrame(0xAB, {}));
    Pass(10);
    Pass(10);
    kinds = Kinds(carrier.written);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), 0xAC), kinds.end());
}

int PipeRead(void* h, void* b, int n) { return MemoryCarrier::Read(h, b, n); }

TEST_F(LineFixture, TwoLinksNeverSendDataWithoutADtr)
{
    MemoryCarrier lineA, lineB;  // what A writes lands in B's reads and back
    lineA.peer = &lineB;
    lineB.peer = &lineA;
    vOduLink a, b;
    LineUpper ua, ub;
    vOduLink_Initialize(&a, &lineA, nullptr, PipeRead, MemoryCarrier::Write, nullptr);
    vOduLink_Initialize(&b, &lineB, nullptr, PipeRead, MemoryCarrier::Write, nullptr);
    ComMessage_FuncOut_Set(&a.funcOut, &ua, LineUpper::Next, LineUpper::Received, nullptr);
    ComMessage_FuncOut_Set(&b.funcOut, &ub, LineUpper::Next, LineUpper::Received, nullptr);
    // A starts in free mode and has to switch over during the run, which its turnTaking shows at
    // the end.
    b.turnTaking = 1;  // as the board, which asks for every frame
    for (int i = 0; i < 40; ++i) {
        ua.outgoing.push_back({uint8_t('a'), uint8_t(i)});
        ub.outgoing.push_back({uint8_t('b'), uint8_t(i)});
    }
    struct Seen {
        char side;
        uint8_t kind;
        uint8_t turnTaking;  // the sender's mode when it wrote the frame
    };
    std::vector<Seen> order;
    for (int i = 0; i < 3000; ++i) {
        clock.Advance(7);
        for (auto [link, line, side] : {std::tuple{&a, &lineA, 'a'}, std::tuple{&b, &lineB, 'b'}}) {
            const size_t before = line->written.size();
            vOduLink_Work(link, now());
            std::vector<uint8_t> fresh(line->written.begin() + long(before), line->written.end());
            for (uint8_t k : Kinds(fresh))
                order.push_back({side, k, link->turnTaking});
        }
    }
    // Every data frame of a side follows a DTR of the other side since its own last data frame.
    std::map<char, bool> allowed{{'a', false}, {'b', false}};
    int data = 0;
    for (const Seen& s : order) {
        // A flag, not a count: two DTRs in a row still permit one data frame. Frames written in
        // free mode need no DTR and are left out of data, so more than 40 shows that A sent under
        // turn-taking as well, B having only 40 messages.
        if (s.kind == 0xAC)
            allowed[s.side == 'a' ? 'b' : 'a'] = true;
        if (s.kind == 0xFF && s.turnTaking) {
            EXPECT_TRUE(allowed[s.side]) << s.side;
            allowed[s.side] = false;
            ++data;
        }
    }
    EXPECT_EQ(a.turnTaking, 1);
    EXPECT_GT(data, 40);
    EXPECT_EQ(ua.received.size() + ub.received.size(), 80u) << "everything got through";
    EXPECT_EQ(a.connected + b.connected, 2);
}

}  // namespace
