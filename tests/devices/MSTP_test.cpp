// The MS/TP node and master on an in-process line with the fake clock: the
// lone master's polling round, token passing between several of ours,
// PassToken, WaitForReply, automatic addressing, slave-range stations and
// the message hooks; tshark reads the frames they wrote.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "Libs/ComMessage.h"
#include "devices/MSTP.h"
#include "net/Serial.h"
#include "support/MSTPBus.h"
#include "support/PtyPair.h"
#include "support/Shell.h"
#include "support/Support.h"

using namespace std::string_literals;

namespace {

// A frame as a scripted station writes it.
std::string Frame(int type, int dst, int src, const std::string& data = "")
{
    std::string f = {'\x55', '\xff', char(type), char(dst), char(src), char(data.size() >> 8), char(data.size())};
    f += char(MSTPCRC_Calculate8(reinterpret_cast<const uint8_t*>(f.data()) + 2, 5));
    if (!data.empty()) {
        const uint16_t crc = MSTPCRC_Calculate16(reinterpret_cast<const uint8_t*>(data.data()), int(data.size()));
        f += data;
        f += char(crc);
        f += char(crc >> 8);
    }
    return f;
}

struct Owner {
    int turns = 0;        // next-frame calls
    int answer = 0;       // what the next-frame callback returns
    std::string payload;  // what it sends
    int replyWith = 0;    // frame-received result
    std::vector<MSTPFrame> got;
    static int Received(MSTP*, MSTPFrame* frame, MSTPFrame* reply, void* user)
    {
        auto* o = static_cast<Owner*>(user);
        o->got.push_back(*frame);
        if (reply && o->replyWith == 2)
            MSTPFrame_SetData(reply, "ok", 2);
        return o->replyWith;
    }
    static int Next(MSTP*, MSTPFrame* frame, void* user)
    {
        auto* o = static_cast<Owner*>(user);
        o->turns++;
        if (o->answer == 0)
            return 0;
        MSTPFrame_SetData(frame, o->payload.data(), int(o->payload.size()));
        if (o->answer == 2)
            frame->type = MSTPFrame_Type_DataExpectingReply;
        const int a = o->answer;
        o->answer = 0;  // one frame per arming
        return a;
    }
};

int Connect(void*) { return 0; }

struct Line : ::testing::Test {
    vt::FakeClock clock;
    vt::MSTPBus bus;
    std::vector<std::unique_ptr<MSTP>> nodes;
    std::vector<std::unique_ptr<Owner>> owners;
    uint64_t start = 0;

    MSTP* Node(uint8_t station, bool callbacks = true)
    {
        owners.push_back(std::make_unique<Owner>());
        nodes.push_back(std::make_unique<MSTP>());
        MSTP* n = nodes.back().get();
        MSTP_Initialize(n, station, 0, callbacks ? Owner::Received : nullptr, callbacks ? Owner::Next : nullptr,
                        owners.back().get());
        n->link = {bus.Add(), Connect, vt::MSTPBus::Read, vt::MSTPBus::Write, nullptr};
        MSTP_Work(n, clock.Monotonic());  // set-up
        MSTP_Work(n, clock.Monotonic());  // connect
        start = clock.Monotonic();
        return n;
    }
    Owner& OwnerOf(size_t i) { return *owners[i]; }
    // One pass: every node one step, then a millisecond goes by.
    void Run(uint64_t ms)
    {
        for (uint64_t end = clock.Monotonic() + ms; clock.Monotonic() < end;) {
            for (auto& n : nodes)
                MSTP_Work(n.get(), clock.Monotonic());
            clock.Advance(1);
        }
    }
    template <typename F>
    bool RunUntil(F done, uint64_t limit)
    {
        for (uint64_t end = clock.Monotonic() + limit; clock.Monotonic() < end; Run(1))
            if (done())
                return true;
        return done();
    }
    void TearDown() override
    {
        for (auto& n : nodes)
            MSTP_Dispose(n.get());
    }
};

}  // namespace

TEST_F(Line, ALoneMasterPollsEveryStationThenUsesTheTokenAlone)
{
    MSTP* n = Node(3);
    ASSERT_TRUE(RunUntil([&] { return n->master.soleMaster == 1; }, 20000));
    std::vector<int> polled;
    uint64_t previous = 0;
    for (const auto& s : bus.log) {
        ASSERT_EQ(s.type(), MSTPFrame_Type_PollForMaster);
        if (polled.empty()) {
            EXPECT_GE(s.time - start, 530u);
            EXPECT_LT(s.time - start, 540u);
        } else {
            EXPECT_GT(s.time - previous, 100u);
        }
        previous = s.time;
        polled.push_back(s.dst());
    }
    std::vector<int> expected;
    for (int i = 4; i != 3; i = (i + 1) % 128)
        expected.push_back(i);
    EXPECT_EQ(polled, expected);
    // Alone it keeps the token: the owner gets turns, and after 500 of them
    // it polls for a new successor again.
    const int turns = OwnerOf(0).turns;
    const size_t frames = bus.log.size();
    ASSERT_TRUE(RunUntil([&] { return bus.log.size() > frames; }, 5000));
    EXPECT_GE(OwnerOf(0).turns - turns, 499);
    EXPECT_EQ(bus.log.back().type(), MSTPFrame_Type_PollForMaster);
    EXPECT_EQ(bus.log.back().dst(), 4);
}

TEST_F(Line, AfterItsSlotAMasterSendsNothing)
{
    Node(3);
    clock.Advance(545);
    for (int i = 0; i < 20; ++i)
        MSTP_Work(nodes[0].get(), clock.Monotonic());
    EXPECT_TRUE(bus.log.empty());
}

TEST_F(Line, TheTokenGoesRoundThreeMastersAndOwnersGetTurns)
{
    Node(1);
    Node(2);
    Node(5);
    OwnerOf(1).answer = 1;
    OwnerOf(1).payload = "\x01\x00\x10\x08"s;
    Run(25000);  // station 5 polls 6 .. 127 and 0 before it finds 1
    int tokens[128][128] = {};
    std::vector<size_t> polls;  // indexes of node 1's polls after the ring formed
    for (size_t i = 0; i < bus.log.size(); ++i) {
        const auto& s = bus.log[i];
        if (s.type() == MSTPFrame_Type_Token)
            tokens[s.src()][s.dst()]++;
        if (s.type() == MSTPFrame_Type_PollForMaster && s.src() == 1 && tokens[5][1] > 0)
            polls.push_back(i);
    }
    EXPECT_GT(tokens[1][2], 500);
    EXPECT_GT(tokens[2][5], 500);
    EXPECT_GT(tokens[5][1], 500);
    EXPECT_EQ(tokens[1][5] + tokens[2][1] + tokens[5][2], 0);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GT(OwnerOf(i).turns, 500);
    // The data frame node 2 was given reached the others.
    EXPECT_EQ(OwnerOf(0).got.size(), 1u);
    EXPECT_EQ(OwnerOf(2).got.size(), 1u);
    EXPECT_EQ(OwnerOf(2).got[0].length, 4);
    // Maintenance: node 1 polls its gap (2 is its successor: nothing to
    // poll) ... node 2 polls 3 and 4 every 500 tokens.
    int node2Polls = 0, node2Tokens = 0, tokensBetween = -1;
    for (const auto& s : bus.log) {
        if (s.src() != 2 || tokens[5][1] == 0)
            continue;
        if (s.type() == MSTPFrame_Type_Token)
            node2Tokens++;
        if (s.type() == MSTPFrame_Type_PollForMaster && s.dst() == 3) {
            if (node2Polls++ == 1)
                tokensBetween = node2Tokens;
            node2Tokens = 0;
        }
    }
    EXPECT_GE(node2Polls, 2);
    EXPECT_NEAR(tokensBetween, 500, 2);
}

TEST_F(Line, PassTokenRetriesOnceThenLooksForANewSuccessor)
{
    MSTP* n = Node(1);
    vt::MSTPBus::Port* peer = bus.Add();  // station 2, scripted
    ASSERT_TRUE(RunUntil([&] { return !bus.log.empty(); }, 1000));
    ASSERT_EQ(bus.log.back().dst(), 2);
    bus.Put(peer->id, Frame(MSTPFrame_Type_ReplyToPollForMaster, 1, 2));
    ASSERT_TRUE(RunUntil([&] { return bus.log.back().type() == MSTPFrame_Type_Token; }, 50));
    const uint64_t first = bus.log.back().time;
    EXPECT_EQ(n->master.NS, 2);
    ASSERT_TRUE(RunUntil([&] { return bus.log.size() == 4; }, 300));
    EXPECT_EQ(bus.log[3].type(), MSTPFrame_Type_Token);
    EXPECT_EQ(bus.log[3].dst(), 2);
    EXPECT_GE(bus.log[3].time - first, 100u);
    ASSERT_TRUE(RunUntil([&] { return bus.log.size() == 5; }, 300));
    EXPECT_EQ(bus.log[4].type(), MSTPFrame_Type_PollForMaster);
    EXPECT_EQ(bus.log[4].dst(), 3);
    EXPECT_GE(bus.log[4].time - bus.log[3].time, 100u);
    EXPECT_EQ(n->master.NS, 1);
}

TEST_F(Line, WaitForReply)
{
    MSTP* n = Node(1);
    vt::MSTPBus::Port* peer = bus.Add();
    Owner& owner = OwnerOf(0);
    // Station 2 answers the first poll and so becomes the successor.
    ASSERT_TRUE(RunUntil([&] { return !bus.log.empty(); }, 1000));
    bus.Put(peer->id, Frame(MSTPFrame_Type_ReplyToPollForMaster, 1, 2));
    ASSERT_TRUE(RunUntil([&] { return bus.log.back().type() == MSTPFrame_Type_Token; }, 50));
    const auto askAndWait = [&] {
        owner.answer = 2;
        owner.payload = "q";
        bus.Put(peer->id, Frame(MSTPFrame_Type_Token, 1, 2));
        return RunUntil([&] { return n->master.state == MSTPMaster_State_WaitForReply; }, 50);
    };
    // The reply reaches the owner.
    ASSERT_TRUE(askAndWait());
    EXPECT_EQ(bus.log.back().type(), MSTPFrame_Type_DataExpectingReply);
    bus.Put(peer->id, Frame(MSTPFrame_Type_DataNotExpectingReply, 1, 2, "answer"));
    ASSERT_TRUE(RunUntil([&] { return n->master.state != MSTPMaster_State_WaitForReply; }, 50));
    EXPECT_EQ(n->master.state, MSTPMaster_State_DoneWithToken);
    ASSERT_EQ(owner.got.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(owner.got[0].data), owner.got[0].length), "answer");
    // A Test_Request goes back to Idle and never reaches the owner.
    Run(5);
    ASSERT_TRUE(askAndWait());
    bus.Put(peer->id, Frame(MSTPFrame_Type_TestRequest, 1, 2, "t"));
    ASSERT_TRUE(RunUntil([&] { return n->master.state != MSTPMaster_State_WaitForReply; }, 50));
    EXPECT_EQ(n->master.state, MSTPMaster_State_Idle);
    EXPECT_EQ(owner.got.size(), 1u);
    // Silence: 255 ms, then DoneWithToken with one frame counted.
    Run(5);
    ASSERT_TRUE(askAndWait());
    const uint64_t sent = bus.log.back().time;
    ASSERT_TRUE(RunUntil([&] { return n->master.state != MSTPMaster_State_WaitForReply; }, 400));
    EXPECT_EQ(n->master.state, MSTPMaster_State_DoneWithToken);
    EXPECT_EQ(n->master.frameCount, 1);
    EXPECT_GE(clock.Monotonic() - sent, 255u);
    EXPECT_LE(clock.Monotonic() - sent, 258u);
}

TEST_F(Line, AutomaticAddressingMovesOnBacksOffAndStaysAMasterAddress)
{
    MSTP* n = Node(255);
    vt::MSTPBus::Port* peer = bus.Add();
    EXPECT_TRUE(n->dynamic.active);
    // Address 0 is never kept; then a frame from our own address moves us on.
    bus.Put(peer->id, Frame(MSTPFrame_Type_TestRequest, 255, 9));
    Run(4);
    EXPECT_EQ(n->master.TS, 1);
    bus.Put(peer->id, Frame(MSTPFrame_Type_TestRequest, 255, 1));
    Run(4);
    const uint8_t moved = n->master.TS;
    EXPECT_GE(moved, 2);
    EXPECT_NE(n->dynamic.backoff, 0u);
    EXPECT_GE(n->dynamic.backoff - clock.Monotonic(), 90u);
    EXPECT_LT(n->dynamic.backoff - clock.Monotonic(), 1000u);
    // While backing off nothing reaches the owner.
    bus.Put(peer->id, Frame(MSTPFrame_Type_DataNotExpectingReply, 255, 9, "x"));
    Run(4);
    EXPECT_TRUE(OwnerOf(0).got.empty());
    // The address never leaves 1 .. 127.
    n->dynamic.backoff = 0;
    n->master.TS = 127;
    for (int i = 0; i < 3; ++i) {
        MSTPFrame from;
        MSTPFrame_Init(&from, MSTPFrame_Type_DataNotExpectingReply, n->master.TS, 255);
        MSTP_DynamicWork(n, &from, 1, clock.Monotonic());
        SCOPED_TRACE(i);
        EXPECT_EQ(n->master.TS, i + 1);
        EXPECT_EQ(n->master.NS, n->master.TS);
    }
}

TEST_F(Line, ASlaveStationOffersItsFramesAndRepliesOnTwo)
{
    MSTP* n = Node(200);
    EXPECT_FALSE(n->hasMaster);
    vt::MSTPBus::Port* peer = bus.Add();
    OwnerOf(0).replyWith = 2;
    bus.Put(peer->id, Frame(MSTPFrame_Type_DataExpectingReply, 200, 4, "a") +
                          Frame(MSTPFrame_Type_DataNotExpectingReply, 255, 4, "b") +
                          Frame(MSTPFrame_Type_DataNotExpectingReply, 17, 4, "c") +
                          Frame(MSTPFrame_Type_DataNotExpectingReply, 200, 4, "d"));
    Run(20);
    ASSERT_EQ(OwnerOf(0).got.size(), 3u);
    EXPECT_EQ(OwnerOf(0).got[2].data[0], 'd');
    int replies = 0;
    for (const auto& s : bus.log)
        if (s.port == 0) {
            replies++;
            EXPECT_EQ(s.bytes, Frame(MSTPFrame_Type_DataNotExpectingReply, 4, 200, "ok"));
        }
    EXPECT_EQ(replies, 3);
}

namespace {
struct Hooked {
    std::vector<std::string> bodies;
    std::vector<uint32_t> protos;
    std::string toSend;
    static int Received(void* user, ComMessage* m, uint64_t)
    {
        auto* h = static_cast<Hooked*>(user);
        h->bodies.emplace_back(reinterpret_cast<char*>(m->buffer.m_ReadPtr), m->buffer.m_UnreadSize);
        h->protos.push_back(m->proto);
        return 0;
    }
    static int Next(void* user, ComMessage* m, uint64_t)
    {
        auto* h = static_cast<Hooked*>(user);
        if (h->toSend.empty())
            return 0;
        Buffer_AddBuffer(&m->buffer, h->toSend.data(), uint32_t(h->toSend.size()));
        h->toSend.clear();
        return 1;
    }
};
}  // namespace

TEST_F(Line, FramesTravelAsMessagesThroughTheHooks)
{
    MSTP* n = Node(1, false);
    vt::MSTPBus::Port* peer = bus.Add();
    Hooked hooked;
    hooked.toSend = "\x01\x00\x10\x08"s;
    n->funcOut.user = &hooked;
    n->funcOut.received = Hooked::Received;
    n->funcOut.next = Hooked::Next;
    bus.Put(peer->id, Frame(MSTPFrame_Type_DataNotExpectingReply, 1, 2, "hello"));
    Run(5);
    ASSERT_EQ(hooked.bodies.size(), 1u);
    EXPECT_EQ(hooked.bodies[0], "hello");
    EXPECT_EQ(hooked.protos[0], ComMessage_ProtoType_MSTP);
    EXPECT_STREQ(ComMessage_ProtoType_PRI[9], "MSTP");
    bus.Put(peer->id, Frame(MSTPFrame_Type_Token, 1, 2));
    ASSERT_TRUE(RunUntil([&] { return bus.log.back().port == 0; }, 20));
    EXPECT_EQ(bus.log.back().bytes, Frame(MSTPFrame_Type_DataNotExpectingReply, 255, 1, "\x01\x00\x10\x08"s));
}

TEST_F(Line, TsharkReadsEveryFrameOurNodesWrote)
{
    if (vt::Sh("command -v tshark") == "<failed>")
        GTEST_SKIP() << "tshark is not installed";
    Node(1);
    Node(2);
    OwnerOf(1).answer = 1;
    OwnerOf(1).payload = "\x01\x00\x10\x08"s;  // a Who-Is NPDU
    Run(1500);
    // Test frames carry any payload.
    MSTPFraming spare;
    MSTPFraming_Initialize(nullptr, &spare);
    const std::string blob(300, '\xA5');
    const auto put = [&](int type, const std::string& data) {
        clock.Advance(1);
        MSTPFraming_Transmit(&spare, vt::MSTPBus::Write, bus.Add(), type, 2, 9, uint16_t(data.size()),
                             reinterpret_cast<const uint8_t*>(data.data()));
    };
    put(MSTPFrame_Type_TestRequest, blob);
    put(MSTPFrame_Type_TestResponse, "\x00\x01\x02"s);
    std::vector<std::string> frames;
    int data = 0;
    for (const auto& s : bus.log) {
        frames.push_back(s.bytes);
        data += s.bytes.size() > 8;
    }
    ASSERT_GE(data, 3);
    vt::TempDir dir(false);
    ASSERT_TRUE(vt::MSTPBus::WritePcap(dir / "good.pcap", frames));
    const std::string good = vt::Sh("tshark -r " + dir / "good.pcap" + " -V");
    size_t headers = 0, datas = 0;
    for (size_t at = 0; (at = good.find("Header CRC: ", at)) != std::string::npos; ++at, ++headers)
        EXPECT_EQ(good.substr(good.find('\n', at) - 9, 9), "[correct]");
    for (size_t at = 0; (at = good.find("Data CRC: ", at)) != std::string::npos; ++at, ++datas)
        EXPECT_EQ(good.substr(good.find('\n', at) - 9, 9), "[correct]");
    EXPECT_EQ(headers, frames.size());
    EXPECT_EQ(datas, size_t(data));
    // One flipped bit: the check is live.
    frames.back()[9] ^= 0x10;
    ASSERT_TRUE(vt::MSTPBus::WritePcap(dir / "bad.pcap", frames));
    const std::string bad = vt::Sh("tshark -r " + dir / "bad.pcap" + " -V");
    EXPECT_NE(bad.find("Data CRC: "), std::string::npos);
    EXPECT_NE(bad.find("incorrect"), std::string::npos);
}

namespace {
struct SerialEnd {
    Serial serial;
    std::vector<std::string>* frames;  // every write, one frame each
    static int Connect(void* h) { return Serial_Open(&static_cast<SerialEnd*>(h)->serial); }
    static int Read(void* h, void* out, int n) { return Serial_Read(&static_cast<SerialEnd*>(h)->serial, out, n); }
    static int Write(void* h, const void* data, int n)
    {
        auto* e = static_cast<SerialEnd*>(h);
        const int w = Serial_Write(&e->serial, data, n);
        if (w > 0)
            e->frames->emplace_back(static_cast<const char*>(data), size_t(w));
        return w;
    }
    static void Close(void* h) { Serial_Close(&static_cast<SerialEnd*>(h)->serial); }
};
}  // namespace

// Two of our masters on the real clock over a socat pty pair.
TEST(MSTPSerial, TwoMastersPassTheTokenOverAPtyPair)
{
    vt::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::vector<std::string> frames;
    SerialEnd ends[2];
    MSTP nodes[2];
    const std::string paths[2] = {pty.a(), pty.b()};
    for (int i = 0; i < 2; ++i) {
        ends[i].frames = &frames;
        Serial_Initialize(&ends[i].serial, paths[i].c_str(), 38400, 0, 8, 1);
        MSTP_Initialize(&nodes[i], uint8_t(i + 1), 0, nullptr, nullptr, nullptr);
        nodes[i].link = {&ends[i], SerialEnd::Connect, SerialEnd::Read, SerialEnd::Write, SerialEnd::Close};
        MSTP_Work(&nodes[i], SystemMonotonicMS(nullptr));
    }
    // Station 2 already knows its successor, so its first turn passes the
    // token back instead of polling the whole address range.
    nodes[1].master.NS = 1;
    nodes[1].master.tokenCount = 0;
    int tokens[2] = {};
    {
        vt::CaptureStdout quiet;
        for (uint64_t end = SystemMonotonicMS(nullptr) + 1500; SystemMonotonicMS(nullptr) < end;) {
            for (auto& n : nodes)
                MSTP_Work(&n, SystemMonotonicMS(nullptr));
            usleep(100);
        }
    }
    for (const auto& f : frames)
        if (uint8_t(f[2]) == MSTPFrame_Type_Token)
            tokens[uint8_t(f[4]) - 1]++;
    EXPECT_GT(tokens[0], 10);
    EXPECT_GT(tokens[1], 10);
    for (auto& n : nodes) {
        n.state = MSTP_State_Close;
        MSTP_Work(&n, 0);
        MSTP_Dispose(&n);
    }
    for (auto& e : ends)
        Serial_Dispose(&e.serial);
    if (vt::Sh("command -v tshark") == "<failed>")
        return;
    vt::TempDir dir(false);
    ASSERT_TRUE(vt::MSTPBus::WritePcap(dir / "pty.pcap", frames));
    const std::string text = vt::Sh("tshark -r " + dir / "pty.pcap" + " -V");
    EXPECT_EQ(text.find("incorrect"), std::string::npos);
    size_t correct = 0;
    for (size_t at = 0; (at = text.find("Header CRC: ", at)) != std::string::npos; ++at)
        correct += text.compare(text.find('\n', at) - 9, 9, "[correct]") == 0;
    EXPECT_EQ(correct, frames.size());
}

namespace {
// An owner that sends one data frame on every 50th token turn.
struct Talker {
    int turns = 0;
    static int Next(MSTP* node, MSTPFrame* frame, void* user)
    {
        auto* t = static_cast<Talker*>(user);
        if (t->turns++ % 50 != 0)
            return 0;
        const std::string text = "ours" + std::to_string(node->master.TS);
        MSTPFrame_SetData(frame, text.data(), int(text.size()));
        return 1;
    }
};

// Runs the nodes until done() holds, at most ms of real time: the stations
// are other processes on a real line, so every wait is for an event, with a
// deadline a loaded machine keeps.
template <class Done>
bool RunUntil(Done done, MSTP* nodes, int count, int ms = 60000)
{
    vt::CaptureStdout quiet;
    int turns = 0;
    for (uint64_t end = SystemMonotonicMS(nullptr) + ms; SystemMonotonicMS(nullptr) < end;) {
        for (int i = 0; i < count; ++i)
            MSTP_Work(&nodes[i], SystemMonotonicMS(nullptr));
        usleep(50);
        if (++turns % 200 == 0 && done())
            return true;
    }
    return done();
}

// Runs the nodes until text appears in the file after offset `from`.
bool WaitFor(const std::string& path, const std::string& text, MSTP* nodes, int count, size_t from = 0)
{
    return RunUntil(
        [&] {
            const std::string now = vt::ReadFile(path);
            return now.size() > from && now.find(text, from) != std::string::npos;
        },
        nodes, count);
}

// Waits for the file a peer makes when it is ready.
bool Appears(const std::string& path)
{
    for (uint64_t end = SystemMonotonicMS(nullptr) + 30000; SystemMonotonicMS(nullptr) < end; usleep(10000))
        if (access(path.c_str(), F_OK) == 0)
            return true;
    return false;
}
}  // namespace

// Two of ours and the Python master of tests/support on the line hub; a
// second Python station joins the ring and leaves it again.
TEST(MSTPHub, OursAndAnotherMasterShareTheToken)
{
    vt::TempDir dir(false);
    const std::string support = std::string(VORN_SOURCE_DIR) + "/tests/support/";
    vt::Peer hub({"/usr/bin/python3", support + "mstp_hub.py", dir.path(), "4", "--baud", "38400"});
    ASSERT_TRUE(Appears(dir / "ready"));
    const std::string log = dir / "py127.log", joiner = dir / "py3.log";
    std::vector<std::string> frames;
    SerialEnd ends[2];
    MSTP nodes[2];
    Talker talkers[2];
    struct Release {
        SerialEnd* ends;
        ~Release()
        {
            for (int i = 0; i < 2; ++i)
                Serial_Dispose(&ends[i].serial);
        }
    } release{ends};
    for (int i = 0; i < 2; ++i) {
        ends[i].frames = &frames;
        Serial_Initialize(&ends[i].serial, (dir / ("line" + std::to_string(i))).c_str(), 38400, 0, 8, 1);
        MSTP_Initialize(&nodes[i], uint8_t(125 + i), 0, nullptr, Talker::Next, &talkers[i]);
        nodes[i].link = {&ends[i], SerialEnd::Connect, SerialEnd::Read, SerialEnd::Write, SerialEnd::Close};
        MSTP_Work(&nodes[i], SystemMonotonicMS(nullptr));
    }
    // 127 polls for masters every 50 tokens (the standard's Npoll), so a
    // station that joins is found within a sweep or two.
    vt::Peer python(
        {"/usr/bin/python3", support + "mstp_master.py", dir / "line2", "127", log, "--tusage", "20", "--npoll", "50"});
    // The ring forms: 125 finds 126, 126 finds 127, 127 sweeps 0 .. 124 and finds 125.
    ASSERT_TRUE(WaitFor(log, "pass 125", nodes, 2)) << vt::ReadFile(log);
    ASSERT_TRUE(WaitFor(log, "data 125 255 " + vt::ToHex("ours125", 7), nodes, 2));
    ASSERT_TRUE(WaitFor(log, "data 126 255 " + vt::ToHex("ours126", 7), nodes, 2));
    EXPECT_EQ(nodes[0].master.NS, 126);
    EXPECT_EQ(nodes[1].master.NS, 127);
    // A station joins: 127's maintenance polls find it.
    {
        vt::Peer joining(
            {"/usr/bin/python3", support + "mstp_master.py", dir / "line3", "3", joiner, "--tusage", "20"});
        ASSERT_TRUE(WaitFor(log, "pass 3", nodes, 2)) << vt::ReadFile(log);
        ASSERT_TRUE(WaitFor(joiner, "pass 125", nodes, 2)) << vt::ReadFile(joiner);
        joining.Stop(9);
    }
    // ... and leaves: 127 retries, polls on and passes to 125 again.
    const size_t before = vt::ReadFile(log).size();
    ASSERT_TRUE(WaitFor(log, "poll 4", nodes, 2, before));
    ASSERT_TRUE(WaitFor(log, "pass 125", nodes, 2, before)) << vt::ReadFile(log).substr(before);
    const int turns = talkers[0].turns;
    EXPECT_TRUE(RunUntil([&] { return talkers[0].turns > turns; }, nodes, 2));
    for (auto& n : nodes)
        MSTP_Dispose(&n);
    // Every frame ours wrote reads right in tshark.
    if (vt::Sh("command -v tshark") == "<failed>")
        return;
    ASSERT_TRUE(vt::MSTPBus::WritePcap(dir / "hub.pcap", frames));
    const std::string text = vt::Sh("tshark -r " + dir / "hub.pcap" + " -V");
    EXPECT_EQ(text.find("incorrect"), std::string::npos);
}

// Noise bytes, 25 ms stalls inside frames and garbled collisions on the hub:
// frames that do not check out are dropped and the token keeps going round.
// In the noise the line never falls silent for the 500 ms a lost token waits
// for, so once a token is lost (its frame cut by a stall, or garbled by a noise
// byte still on the line when the reply starts) no ring forms again until the
// noise stops, on any machine: such a round judges nothing, the noise stops,
// the ring forms again and the round runs anew. A station that took a bad
// frame for a good one, or a parser that did not drop it, loses every round.
TEST(MSTPHub, TheRingSurvivesNoiseGapsAndCollisions)
{
    vt::TempDir dir(false);
    const std::string noisy = dir / "noisy";
    vt::Peer hub({"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/mstp_hub.py", dir.path(), "2",
                  "--baud", "38400", "--noise", "7", "--gaps", "150", "--collide", "--while", noisy});
    ASSERT_TRUE(Appears(dir / "ready"));
    std::vector<std::string> frames;
    SerialEnd ends[2];
    MSTP nodes[2];
    for (int i = 0; i < 2; ++i) {
        ends[i].frames = &frames;
        Serial_Initialize(&ends[i].serial, (dir / ("line" + std::to_string(i))).c_str(), 38400, 0, 8, 1);
        MSTP_Initialize(&nodes[i], uint8_t(i + 1), 0, nullptr, nullptr, nullptr);
        nodes[i].link = {&ends[i], SerialEnd::Connect, SerialEnd::Read, SerialEnd::Write, SerialEnd::Close};
        MSTP_Work(&nodes[i], SystemMonotonicMS(nullptr));
        nodes[i].master.maxMaster = 2;
    }
    // Tokens each station has passed in the frames so far.
    auto passed = [&](uint8_t station) {
        int n = 0;
        for (const auto& f : frames)
            n += uint8_t(f[2]) == MSTPFrame_Type_Token && uint8_t(f[4]) == station;
        return n;
    };
    auto exists = [](const std::string& path) { return access(path.c_str(), F_OK) == 0; };
    bool survived = false;
    int rounds = 0;
    for (; rounds < 10 && !survived; rounds++) {
        SCOPED_TRACE(rounds);
        // The ring forms on the quiet line, each station the other's successor
        // again (one that lost its successor polls for it, and in the meantime
        // passes the token to itself); then the noise begins.
        unlink(noisy.c_str());
        ASSERT_TRUE(RunUntil([&] { return !exists(noisy + ".on"); }, nodes, 2));
        frames.clear();
        ASSERT_TRUE(RunUntil(
            [&] { return nodes[0].master.NS == 2 && nodes[1].master.NS == 1 && passed(1) > 0 && passed(2) > 0; }, nodes,
            2));
        vt::WriteFile(noisy, "");
        ASSERT_TRUE(RunUntil([&] { return exists(noisy + ".on"); }, nodes, 2));
        frames.clear();  // count what passes in the noise only
        vt::CaptureStdout quiet;
        for (uint64_t end = SystemMonotonicMS(nullptr) + 3000;
             SystemMonotonicMS(nullptr) < end && (passed(1) <= 5 || passed(2) <= 5);) {
            for (auto& n : nodes)
                MSTP_Work(&n, SystemMonotonicMS(nullptr));
            usleep(50);
        }
        survived = passed(1) > 5 && passed(2) > 5;
    }
    EXPECT_TRUE(survived) << "the ring was lost in the noise in every one of " << rounds << " rounds";
    for (int i = 0; i < 2; ++i) {
        MSTP_Dispose(&nodes[i]);
        Serial_Dispose(&ends[i].serial);
    }
}
