#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include "Libs/MD5.h"
#include "com/DataLink.h"
#include "support/LinkFrame.h"
#include "support/MemoryCarrier.h"
#include "support/Support.h"

using vt::Bytes;
using vt::Cat;
using vt::MemoryCarrier;
using vt::RefFrame;

namespace {

using Upper = vt::UpperQueue;

DataLink_Carrier CarrierOf(MemoryCarrier& c, bool withConnect)
{
    return {&c,
            withConnect ? MemoryCarrier::Connect : nullptr,
            MemoryCarrier::Read,
            MemoryCarrier::Write,
            MemoryCarrier::Work,
            MemoryCarrier::Disconnect};
}

struct LinkFixture : testing::Test {
    MemoryCarrier carrier;
    Upper upper;
    DataLink link;

    void SetUp() override
    {
        DataLink_Initialize(&link);
        Attach(false);
    }
    void TearDown() override { DataLink_Dispose(&link); }
    void Attach(bool withConnect)
    {
        const DataLink_Carrier c = CarrierOf(carrier, withConnect);
        DataLink_Setup(&link, &c);
        ComMessage_FuncOut_Set(&link.funcOut, &upper, Upper::Next, Upper::Received, nullptr);
    }
};

TEST(DataLinkFrames, KnownVectorsGoOutAsTheLinkFrames)
{
    EXPECT_EQ(crc16(0xFFFF, "123456789", 9), 0x906E);
    MemoryCarrier carrier;
    Upper upper;
    upper.outgoing = {Bytes("abc"), {}};
    DataLink link;
    DataLink_Initialize(&link);
    const DataLink_Carrier c = CarrierOf(carrier, false);
    DataLink_Setup(&link, &c);
    EXPECT_EQ(link.state, DataLink_State_Connected);  // no connect: connected from the start
    ComMessage_FuncOut_Set(&link.funcOut, &upper, Upper::Next, Upper::Received, nullptr);
    for (uint64_t t = 1; t <= 6; ++t)
        DataLink_Work(&link, t);
    // "abc", the empty data frame, then (upper silent, heartbeat due since the data) nothing before 2 s
    EXPECT_EQ(vt::ToHex(carrier.written.data(), carrier.written.size()), "ff000332a46162639e25"
                                                                         "ff0000003f");
    carrier.written.clear();
    upper.outgoing.clear();
    for (uint64_t t = 2002; t <= 2004; ++t)
        DataLink_Work(&link, t);
    EXPECT_EQ(vt::ToHex(carrier.written.data(), carrier.written.size()), "aa0000ba61");
    DataLink_Dispose(&link);
    EXPECT_EQ(vt::ToHex(RefFrame(0xAB, {}).data(), 5), "ab0000e0bd");
    EXPECT_EQ(vt::ToHex(RefFrame(0xAC, {}).data(), 5), "ac00006cb8");
}

TEST_F(LinkFixture, ParserTable)
{
    const auto abc = RefFrame(0xFF, Bytes("abc"));
    const auto xyz = RefFrame(0xFF, Bytes("xyz"));
    auto badBody = RefFrame(0xFF, Bytes("bad"));
    badBody.back() ^= 1;
    std::vector<uint8_t> len501 = {0xFF, 0x01, 0xF5};
    vt::PutBE16(len501, vt::RefX25(len501));
    const struct {
        const char* name;
        std::vector<std::vector<uint8_t>> reads;
        std::vector<std::string> delivered;
        const char* printed;  // a line that must appear, or NULL
    } cases[] = {
        {"garbage before a frame", {Cat({0x01, 0x02, 0x00}, abc)}, {"abc"}, nullptr},
        // A stray kind byte takes 5 bytes with it: a frame starting 4 bytes later is lost, 5 later found.
        {"stray kind, frame 4 later", {Cat({0xAA, 0x10, 0x11, 0x12}, abc), xyz}, {"xyz"}, "Header CRC Failed"},
        {"stray kind, frame 5 later", {Cat({0xAA, 0x10, 0x11, 0x12, 0x13}, abc)}, {"abc"}, "Header CRC Failed"},
        {"length 501", {Cat(len501, abc)}, {"abc"}, "Warning! vOduLink RX exceeded ComMessage_MAX_SIZE (500)! > 501"},
        {"two frames in one read", {Cat(abc, xyz)}, {"abc", "xyz"}, nullptr},
        {"body check failure", {Cat(badBody, abc)}, {"abc"}, "DataLink Body CRC Failed"},
        {"empty data frame", {RefFrame(0xFF, {})}, {}, nullptr},
        {"control frames", {Cat(Cat(RefFrame(0xAA, {}), RefFrame(0xAB, {})), RefFrame(0xAC, {}))}, {}, nullptr},
    };
    uint64_t now = 10;
    vt::CaptureStdout out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        upper.received.clear();
        out.Take();
        link.receiveDeadline = 0;
        for (const auto& r : c.reads)
            carrier.Feed(r);
        while (!carrier.reads.empty())
            DataLink_Work(&link, ++now);
        std::vector<std::string> got;
        for (auto& r : upper.received)
            got.emplace_back(r.begin(), r.end());
        EXPECT_EQ(got, c.delivered);
        if (c.printed) {
            EXPECT_NE(out.Take().find(c.printed), std::string::npos);
        }
        EXPECT_EQ(link.receiveDeadline, now + 6000) << "every good frame refreshes the deadline";
    }
}

TEST_F(LinkFixture, FrameSplitByteByByteArrivesWithItsLastByte)
{
    const auto frame = RefFrame(0xFF, Bytes("hello"));
    for (size_t i = 0; i < frame.size(); ++i) {
        carrier.Feed({frame[i]});
        DataLink_Work(&link, 100 + i);
        EXPECT_EQ(upper.received.size(), i + 1 == frame.size() ? 1u : 0u) << i;
    }
    EXPECT_EQ(upper.received[0], Bytes("hello"));
    EXPECT_EQ(upper.unreadOnEntry[0], 5u);
}

TEST_F(LinkFixture, BodyOver500FromAboveIsDroppedAndNothingGoesOut)
{
    upper.outgoing = {std::vector<uint8_t>(501, 7), Bytes("ok")};  // 501 still fits the 507-byte storage
    link.heartbeatDeadline = 100;
    vt::CaptureStdout out;
    for (uint64_t t = 1; t <= 5; ++t)
        DataLink_Work(&link, t);
    EXPECT_EQ(carrier.written, RefFrame(0xFF, Bytes("ok")));
    EXPECT_NE(out.Take().find("DataLink: dropped an outgoing body of 501 bytes (at most 500)"), std::string::npos);
}

TEST_F(LinkFixture, DataWithoutAReceivedCallbackIsDropped)
{
    link.funcOut.received = nullptr;
    carrier.Feed(RefFrame(0xFF, Bytes("abc")));
    DataLink_Work(&link, 5);
    EXPECT_EQ(link.receiveDeadline, 5 + 6000u);
}

TEST_F(LinkFixture, ConnectAnswersAndTheReconnectCycle)
{
    DataLink_Initialize(&link);
    Attach(true);
    carrier.connectAnswers = {2, 2, 0};
    uint64_t t = 1000;
    DataLink_Work(&link, t);  // Idle -> Connecting
    EXPECT_EQ(link.state, DataLink_State_Connecting);
    DataLink_Work(&link, t);  // 2: wait 100 ms
    DataLink_Work(&link, t + 50);
    EXPECT_EQ(carrier.connects, 1);
    DataLink_Work(&link, t + 100);
    EXPECT_EQ(carrier.connects, 2);
    DataLink_Work(&link, t + 200);
    EXPECT_EQ(link.state, DataLink_State_Connected);
    EXPECT_EQ(link.receiveDeadline, t + 200 + 6000);

    // 1 gives up: Disconnect, Disconnected, 1000 ms pause, Idle, Connecting.
    DataLink_Initialize(&link);
    Attach(true);
    carrier.connectAnswers = {1, 3};
    carrier.disconnects = 0;
    const char* states[] = {"Connecting", "Disconnect", "Disconnected", "Idle"};
    for (const char* s : states) {
        DataLink_Work(&link, t);
        EXPECT_STREQ(DataLink_StateToString(link.state), s);
    }
    EXPECT_EQ(carrier.disconnects, 1);
    DataLink_Work(&link, t + 999);
    EXPECT_STREQ(DataLink_StateToString(link.state), "Idle");
    DataLink_Work(&link, t + 1000);
    DataLink_Work(&link, t + 1000);  // 3: Error, 100 ms, Disconnect
    EXPECT_STREQ(DataLink_StateToString(link.state), "Error");
    DataLink_Work(&link, t + 1000);
    EXPECT_STREQ(DataLink_StateToString(link.state), "Disconnect");
    EXPECT_EQ(link.waitUntil, t + 1100);
    EXPECT_STREQ(DataLink_StateToString(99), "Unknown");
    EXPECT_STREQ(DataLink_ReadStateToString(5), "CRCFailed");
    EXPECT_STREQ(DataLink_ReadStateToString(-1), "Unknown");
}

TEST_F(LinkFixture, SilentCarrierTimesOutAndIsBackConnectedAbout1100msLater)
{
    uint64_t t = 0;
    DataLink_Work(&link, t);  // sets the deadline at 6000
    int works = carrier.works;
    for (t = 1; t < 6000; ++t)
        DataLink_Work(&link, t);
    EXPECT_EQ(link.state, DataLink_State_Connected);
    DataLink_Work(&link, 6000);
    EXPECT_EQ(link.state, DataLink_State_Timeout);
    uint64_t back = 0;
    for (t = 6001; t < 9000 && !back; ++t) {
        DataLink_Work(&link, t);
        if (link.state == DataLink_State_Connected)
            back = t;
    }
    EXPECT_EQ(carrier.disconnects, 1);
    EXPECT_GE(back, 6000u + 1100);
    EXPECT_LE(back, 6000u + 1110);
    DataLink_Work(&link, back + 1);
    EXPECT_EQ(link.receiveDeadline, back + 1 + 6000) << "a fresh 6000 ms deadline";
    EXPECT_GT(carrier.works, works);
}

TEST_F(LinkFixture, HeartbeatAtOnceThenEvery2sAndNoneWhileDataFlows)
{
    std::vector<uint64_t> beats;
    for (uint64_t t = 0; t <= 7000; t += 10) {
        carrier.written.clear();
        DataLink_Work(&link, t);
        if (!carrier.written.empty() && carrier.written[0] == 0xAA)
            beats.push_back(t);
        link.receiveDeadline = t + 6000;  // as a peer's heartbeats would
    }
    EXPECT_EQ(beats, (std::vector<uint64_t>{10, 2010, 4010, 6010}));

    carrier.written.clear();
    for (uint64_t t = 7010; t <= 15000; t += 10) {
        upper.outgoing = {Bytes("d")};
        DataLink_Work(&link, t);
        link.receiveDeadline = t + 6000;
    }
    for (size_t i = 0; i < carrier.written.size(); i += 8)
        ASSERT_EQ(carrier.written[i], 0xFF) << "no heartbeat between data frames";
}

TEST_F(LinkFixture, SlowCarrierGetsWholeFramesAtMost200BytesAPass)
{
    carrier.writeLimit = 7;
    std::vector<uint8_t> body(480);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(i * 7);
    upper.outgoing = {body, Bytes("second")};
    for (uint64_t t = 1; t < 200; ++t) {
        const bool pending = link.send.message.buffer.m_UnreadSize > 0;
        const int polls = upper.polls;
        DataLink_Work(&link, t);
        if (pending) {
            ASSERT_EQ(upper.polls, polls) << "a new frame only once the old one has drained";
        }
    }
    for (int s : carrier.writeSizes)
        ASSERT_LE(s, 200);
    EXPECT_EQ(carrier.writeSizes[0], 200);
    auto want = Cat(RefFrame(0xFF, body), RefFrame(0xFF, Bytes("second")));
    ASSERT_GE(carrier.written.size(), want.size());
    carrier.written.resize(want.size());
    EXPECT_EQ(carrier.written, want);
}

// A stream carrier gets the very bytes a paced one gets, whole runs of
// frames per write call instead of 200-byte pieces, also when it takes only
// a few bytes a call; and a read of many frames is taken in one pass.
TEST(DataLinkStream, SameBytesInFewerWritesAndLongReadsInOnePass)
{
    std::vector<std::vector<uint8_t>> bodies;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> body(size_t(i * 37 % 501));
        for (size_t j = 0; j < body.size(); ++j)
            body[j] = uint8_t(i + j * 13);
        bodies.push_back(body);
    }
    struct Run {
        std::vector<uint8_t> written;
        size_t calls;
    };
    auto run = [&bodies](bool stream, int writeLimit) {
        MemoryCarrier carrier;
        carrier.writeLimit = writeLimit;
        Upper upper;
        upper.outgoing = bodies;
        DataLink link;
        DataLink_Initialize(&link);
        DataLink_Carrier c = CarrierOf(carrier, false);
        c.stream = stream;
        DataLink_Setup(&link, &c);
        ComMessage_FuncOut_Set(&link.funcOut, &upper, Upper::Next, Upper::Received, nullptr);
        for (uint64_t t = 0; t < 30000; ++t)
            DataLink_Work(&link, 100);  // one instant: only the first idle pass may beat
        for (int s : carrier.writeSizes)
            EXPECT_LE(s, stream ? int(DataLink_BURST_SIZE) : int(DataLink_WRITE_CHUNK));
        DataLink_Dispose(&link);
        return Run{carrier.written, carrier.writeSizes.size()};
    };
    std::vector<uint8_t> want;
    for (const auto& b : bodies)
        want = Cat(want, RefFrame(0xFF, b));
    const Run paced = run(false, 1 << 30), stream = run(true, 1 << 30), slow = run(true, 7);
    EXPECT_EQ(paced.written, want);
    EXPECT_EQ(stream.written, want);
    EXPECT_EQ(slow.written, want);
    EXPECT_LE(stream.calls * 3, paced.calls / 4) << "several frames per call";

    MemoryCarrier carrier;
    Upper upper;
    DataLink link;
    DataLink_Initialize(&link);
    DataLink_Carrier c = CarrierOf(carrier, false);
    c.stream = 1;
    DataLink_Setup(&link, &c);
    ComMessage_FuncOut_Set(&link.funcOut, &upper, Upper::Next, Upper::Received, nullptr);
    carrier.reads.push_back(std::vector<uint8_t>(want.begin(), want.begin() + 8000));
    DataLink_Work(&link, 100);
    EXPECT_TRUE(carrier.reads.empty());
    std::vector<std::vector<uint8_t>> whole;  // bodies of the frames wholly inside the read; empty ones deliver nothing
    for (size_t at = 0, i = 0; at + RefFrame(0xFF, bodies[i]).size() <= 8000; at += RefFrame(0xFF, bodies[i++]).size())
        if (!bodies[i].empty())
            whole.push_back(bodies[i]);
    EXPECT_GT(whole.size(), 20u);
    EXPECT_EQ(upper.received, whole);
    DataLink_Dispose(&link);
}

TEST_F(LinkFixture, IdleMinuteAllocatesNothing)
{
    MemoryCarrier back;
    carrier.peer = &back;
    vt::AllocationCounter counter;
    for (uint64_t t = 0; t < 60000; t += 10) {
        DataLink_Work(&link, t);
        if (t % 1000 == 0)
            carrier.Feed(RefFrame(0xAA, {}));
        back.reads.clear();
    }
    EXPECT_EQ(counter.count(), 0);
    EXPECT_EQ(link.state, DataLink_State_Connected);
}

// Two links over a socketpair keep each other alive for a minute of fake time.
int FdRead(void* h, void* b, int n) { return int(read(*static_cast<int*>(h), b, size_t(n))); }
int FdWrite(void* h, const void* d, int n) { return int(send(*static_cast<int*>(h), d, size_t(n), MSG_NOSIGNAL)); }

TEST(DataLinkPair, TwoLinksKeepEachOtherAliveOverASocketpair)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    DataLink a, b;
    DataLink_Initialize(&a);
    DataLink_Initialize(&b);
    const DataLink_Carrier ca{&fds[0], nullptr, FdRead, FdWrite, nullptr, nullptr};
    const DataLink_Carrier cb{&fds[1], nullptr, FdRead, FdWrite, nullptr, nullptr};
    DataLink_Setup(&a, &ca);
    DataLink_Setup(&b, &cb);
    Upper ua, ub;
    ComMessage_FuncOut_Set(&a.funcOut, &ua, Upper::Next, Upper::Received, nullptr);
    ComMessage_FuncOut_Set(&b.funcOut, &ub, Upper::Next, Upper::Received, nullptr);
    ua.outgoing = {Bytes("ping")};
    for (uint64_t t = 0; t <= 60000; t += 50) {
        DataLink_Work(&a, t);
        DataLink_Work(&b, t);
        ASSERT_EQ(a.state, DataLink_State_Connected) << t;
        ASSERT_EQ(b.state, DataLink_State_Connected) << t;
    }
    ASSERT_EQ(ub.received.size(), 1u);
    EXPECT_EQ(ub.received[0], Bytes("ping"));
    DataLink_Dispose(&a);
    DataLink_Dispose(&b);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
