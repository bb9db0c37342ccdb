/*
 * Drives the communication blocks of a logic application over real pseudo terminals, loopback TCP
 * sockets and UDP between network namespaces. A carrier block publishes a table of function
 * pointers with a handle; a link block takes that table and publishes a network line, and a
 * network block hooks its own callbacks into the upper half of that line. The carrier tests work
 * on single blocks through BlockHarness, while the Lines tests load whole applications and push
 * them forward with alternating application and scheduler passes on a fake clock. Bytes still
 * travel through the kernel in real time, so tests that exchange data also sleep or poll for real.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "com/vOduLink.h"
#include "com/vOduNetwork.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsLines.h"
#include "Libs/WAllocator.h"
#include "net/Serial.h"
#include "net/TCPClient.h"
#include "support/Logic.h"
#include "support/NetNS.h"
#include "support/PtyPair.h"

using vt::Block;
using vt::BlockHarness;
using vt::Wire;

namespace {

// The path goes into the JSON text unescaped, so it must hold no quote or backslash.
std::string PortConst(const std::string& path) { return R"({"Port":")" + path + R"("})"; }

// Tries paths that look right by name but lead to something other than a terminal. The links and
// the file are made with relative names and then looked up under dir, so dir has to be the working
// directory at that point.
TEST(SerialCarrier, OnlyTerminalDevicesPassThePathCheck)
{
    vt::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    vt::TempDir dir;
    symlink("/dev/null", "ttyS9");
    symlink("/etc/passwd", "ttyUSB7");
    vt::WriteFile("ttyACM0", "a regular file");
    // The last case starts like a pseudo terminal path but resolves to /dev/null, so comparing the
    // prefix of the unresolved text would give the wrong answer. The two tty links do the same
    // through a symlink, and ttyACM0 has a fitting name but is a regular file.
    const struct {
        std::string path;
        bool allowed;
    } cases[] = {
        {pty.a(), true},
        {"/dev/null", false},
        {"/etc/passwd", false},
        {"", false},
        {"/dev/no-such-tty", false},
        {dir / "ttyS9", false},
        {dir / "ttyUSB7", false},
        {dir / "ttyACM0", false},
        {"/dev/pts/../null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char resolved[PATH_MAX];
        EXPECT_EQ(Logics_SerialCarrier_PathAllowed(c.path.c_str(), resolved), c.allowed);
    }
}

// Follows one serial line through its whole life: made closed, opened by connect, used in both
// directions, closed by disconnect. The handle in the line table is the Serial object itself,
// which lets the test watch the descriptor, where -1 means closed.
TEST(SerialCarrier, OpensOnlyOnConnectAndCarriesBytes)
{
    vt::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    BlockHarness h(Block(1, 1101, PortConst(pty.a())));
    ASSERT_EQ(h.code, 0);
    auto* line = (LogicsCarrierLine*)h.Out("CARRIER_LINE", "Carrier");
    ASSERT_NE(line, nullptr);
    auto* serial = (Serial*)line->handle;
    EXPECT_EQ(serial->descriptor, -1);
    // The constant names only the port, so 115200 baud and 8n1 are the defaults that apply when
    // nothing else is given.
    EXPECT_EQ(line->getBaudRate(line->handle), 115200);
    EXPECT_EQ(serial->parity, 'n');
    EXPECT_EQ(serial->data_bits, 8);
    EXPECT_EQ(serial->stop_bits, 1);
    h.Work(10);
    EXPECT_EQ(serial->descriptor, -1);  // the carrier block opens nothing itself
    ASSERT_EQ(line->connect(line->handle), 0);
    int b = pty.OpenB();
    EXPECT_EQ(line->write(line->handle, "hello", 5), 5);
    EXPECT_EQ(vt::PtyPair::ReadFor(b, 5), "hello");
    ASSERT_TRUE(vt::PtyPair::WriteAll(b, "xyz"));
    char got[8] = {};
    int n = 0;
    // Bytes may arrive in pieces, so each read appends at got + n with 8 - n bytes of room left.
    // The loop gives up after 300 tries 5 ms apart, about 1.5 s.
    for (int i = 0; i < 300 && n < 3; i++, std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        if (int r = line->read(line->handle, got + n, 8 - n); r > 0)
            n += r;
    EXPECT_EQ(std::string(got, size_t(n)), "xyz");
    // Success is 1 here, while connect reports success with 0.
    EXPECT_EQ(line->disconnect(line->handle), 1);
    EXPECT_EQ(serial->descriptor, -1);

    // A refused path does not stop the block from being made, and its line table is still filled
    // in. The refusal shows at connect, as a negative result with the descriptor left at -1.
    for (const char* path : {"/dev/null", "/etc/passwd"}) {
        SCOPED_TRACE(path);
        BlockHarness other(Block(2, 1101, PortConst(path)));
        auto* l = (LogicsCarrierLine*)other.Out("CARRIER_LINE", "Carrier");
        EXPECT_LT(l->connect(l->handle), 0);
        EXPECT_EQ(((Serial*)l->handle)->descriptor, -1);
    }
}

// Adds 65536 to the listener's port before configuring the block. A listener on 40000 is thus
// configured as 105536, whose low sixteen bits are 40000 again, and the connection still arrives.
TEST(TCPCarrier, ConnectsToTheLowSixteenBitsOfItsPort)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = vt::BindLoopback(listener);
    ASSERT_EQ(listen(listener, 1), 0);
    BlockHarness h(Block(1, 1102, R"({"Address":"127.0.0.1","Port":)" + std::to_string(port + 65536) + "}"));
    ASSERT_EQ(h.code, 0);
    EXPECT_EQ(h.Bool("Error"), 0);
    auto* line = (LogicsCarrierLine*)h.Out("CARRIER_LINE", "Carrier");
    // A TCP carrier leaves these two entries null, so code that uses a carrier line has to test
    // them before calling.
    EXPECT_EQ(line->flushRX, nullptr);
    EXPECT_EQ(line->getBaudRate, nullptr);
    // A result of 2 means the connection is still being made and connect must be called again; 0
    // means it is up. Starting at 2 makes the loop run at least once.
    int result = 2;
    for (int i = 0; i < 100 && result == 2; i++)
        result = line->connect(line->handle);
    ASSERT_EQ(result, 0);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // A write may return zero or less before the socket is ready, so it is repeated for up to 200
    // tries 5 ms apart, about one second.
    int written = 0;
    for (int i = 0; i < 200 && written <= 0; i++, std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        written = line->write(line->handle, "abc", 3);
    EXPECT_EQ(written, 3);
    // Four zeroed bytes for three received ones leave a terminator for the string comparison.
    char buf[4] = {};
    EXPECT_EQ(recv(peer, buf, 3, MSG_WAITALL), 3);
    EXPECT_STREQ(buf, "abc");
    close(peer);
    close(listener);
}

// Checks both sides of a failed allocation: the carrier block reports Error and publishes a table
// of null pointers, and a link given that table stays unstarted without raising an Error of its
// own.
TEST(TCPCarrier, AClientThatCannotBeMadeShowsErrorAndAnEmptyTable)
{
    // Only the TCP client's allocation fails.
    static const WAllocator_Source noClient{
        [](size_t size) { return size == sizeof(TCPClient) ? nullptr : malloc(size); }, realloc};
    // The allocator source is global, so it is swapped only while the harness is made. It picks
    // its victim by size alone, which means a request from elsewhere for exactly sizeof(TCPClient)
    // bytes would fail as well.
    WAllocator_SetSource(&noClient);
    auto h = std::make_unique<BlockHarness>(Block(1, 1102, R"({"Address":"127.0.0.1","Port":9})"));
    WAllocator_SetSource(nullptr);
    ASSERT_EQ(h->code, 0);
    EXPECT_EQ(h->Bool("Error"), 1);
    auto* line = (LogicsCarrierLine*)h->Out("CARRIER_LINE", "Carrier");
    EXPECT_EQ(line->handle, nullptr);
    EXPECT_EQ(line->read, nullptr);
    EXPECT_EQ(line->connect, nullptr);

    BlockHarness link(Block(2, 1112));
    // A harness holds a single block, so the carrier's table is handed to the link's input by hand
    // instead of through a wire.
    ASSERT_TRUE(link.In("CARRIER_LINE", "Carrier", line));
    link.Work(1), link.Work(2);
    EXPECT_EQ(link.Bool("Error"), 0);
    EXPECT_EQ(((LogicsNetworkLine*)link.Out("NETWORK_LINE", "Network"))->lower.GetMaxSize, nullptr);  // never started
}

// A logic application over real lines: app passes and scheduler passes on the fake clock.
struct Lines : vt::LogicWorld {
    // Replaces the scheduler's sleep with a function that returns at once, so that time moves only
    // through the fake clock and scheduler passes do not block the test.
    void SetUp() override
    {
        vt::LogicWorld::SetUp();
        StateMachineWorker_SetSleepFunction([](uint32_t) {});
    }
    // The empty sleep function stays installed until the base teardown has finished, and only then
    // is it taken out.
    void TearDown() override
    {
        vt::LogicWorld::TearDown();
        StateMachineWorker_SetSleepFunction(nullptr);
    }
    // rounds of: advance the clock, one application pass, one scheduler pass; real_us slept between.
    void Run(LogicsApp* app, int rounds, uint64_t step_ms = 10, int real_us = 0)
    {
        for (int i = 0; i < rounds; i++) {
            clock.Advance(step_ms);
            // The application takes its time in seconds and the scheduler in milliseconds: a clock
            // at 1500 gives 1.5 here and 1500 below.
            Work(app, clock.Monotonic() / 1000.0);
            uint64_t t = clock.Monotonic();
            StateMachineWorker_Work(&t);
            // The fake clock gives the kernel and peer processes no time to work, so tests with
            // real traffic ask for a real pause in each round.
            if (real_us)
                std::this_thread::sleep_for(std::chrono::microseconds(real_us));
        }
    }
    static LogicsNetworkLine* Net(LogicsApp* app, uint32_t block)
    {
        return (LogicsNetworkLine*)Output(app, block, "NETWORK_LINE", "Network");
    }
};

// Builds carrier 1, link 2 and network 3, each wired to the one before it. Block numbers stay the
// same whatever the order, so tests can address them directly. Both linkInputs and extraBlocks are
// pasted behind existing list entries and must therefore begin with a comma when not empty.
std::string SerialStack(const std::string& path, bool networkFirst, const std::string& linkInputs = "",
                        const std::string& extraBlocks = "")
{
    std::string carrier = Block(1, 1101, PortConst(path));
    std::string link = Block(2, 1112, "{}", "[" + Wire("CARRIER_LINE", "Carrier", 1, "Carrier") + linkInputs + "]");
    std::string net = Block(3, 1121, "{}", "[" + Wire("NETWORK_LINE", "Network", 2, "Network") + "]");
    // Only the position in the document changes: 3, 1, 2 with the network block first, otherwise
    // 1, 2, 3.
    return vt::AppDoc("[" + (networkFirst ? net + "," + carrier + "," + link : carrier + "," + link + "," + net) +
                      extraBlocks + "]");
}

// Loads the stack in both document orders and checks the pointers that tie the layers together
// after two passes. In the network-first order the network block stands ahead of the link whose
// line it needs.
TEST_F(Lines, LayersJoinWithinTwoPassesInEitherOrder)
{
    vt::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    for (bool networkFirst : {false, true}) {
        SCOPED_TRACE(networkFirst ? "network block first" : "network block last");
        vt::Quiet quiet;
        LogicsApp* app = Load(SerialStack(pty.a(), networkFirst));
        ASSERT_NE(app, nullptr);
        Work(app, 1), Work(app, 2);
        LogicsNetworkLine* link = Net(app, 2);
        LogicsNetworkLine* top = Net(app, 3);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->upper.received, vOduNetwork_MessageReceived);
        EXPECT_EQ(link->upper.next, vOduNetwork_NextMessage);
        EXPECT_EQ(link->lower.GetMaxSize, vOduLink_GetMaxSize);
        // The link and network objects point at each other: the network's funcIn.user is the link,
        // and the link's funcOut.user is the network. Both must be set for messages to pass up and
        // down.
        auto* net = (vOduNetwork*)link->upper.user;
        ASSERT_NE(net, nullptr);
        EXPECT_EQ(net->funcIn.user, link->lower.user);
        EXPECT_EQ(top->lower.user, net);
        EXPECT_EQ(top->lower.GetMaxSize, vOduNetwork_GetMaxSize);
        EXPECT_EQ(((vOduLink*)link->lower.user)->funcOut.user, net);
        EXPECT_EQ(net->allowTimeSet, 0);
        EXPECT_EQ(Bool(app, 2, "Error"), 0);
        Unload(app);
    }
    // A link block with no wire at all must stay idle, and a missing carrier does not count as an
    // error.
    vt::Quiet quiet;
    LogicsApp* lonely = Load(vt::AppDoc("[" + Block(2, 1112) + "]"));
    Work(lonely, 1), Work(lonely, 2);
    EXPECT_EQ(Net(lonely, 2)->lower.GetMaxSize, nullptr);  // never started without a carrier
    EXPECT_EQ(Bool(lonely, 2, "Error"), 0);
}

TEST_F(Lines, SerialStackTalksToTheLinePeer)
{
    vt::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    vt::Quiet quiet;
    std::string log = dir / "peer.log";
    LogicsApp* app = Load(SerialStack(pty.a(), false));
    ASSERT_NE(app, nullptr);
    vt::Peer peer({"/usr/bin/python3", VORN_SOURCE_DIR "/tests/support/vodu.py", "line", pty.b(), log, "2.5", "1"});
    // Gives the Python interpreter real time to start and open its end before the fake clock
    // begins to move.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Run(app, 1100, 2, 2000);  // about 2.2 s of both clocks
    // The peer gets up to 300 × 10 ms, or 3 s, to exit, so that its log is complete when it is
    // read.
    for (int i = 0; i < 300 && peer.Running(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text = vt::ReadFile(log);
    EXPECT_NE(text.find(R"("what": "received")"), std::string::npos) << text;  // our id asks came through
    EXPECT_NE(text.find(R"("outbox": 0)"), std::string::npos) << text;  // its RTS got our DTR, its frame went out
    auto* serial = (Serial*)((LogicsCarrierLine*)Output(app, 1, "CARRIER_LINE", "Carrier"))->handle;
    EXPECT_GE(serial->descriptor, 0);
    Unload(app);
}

// The serial port may close only when both disable flags are set. Clearing either one must open it
// again, and this is tried for each flag in turn.
TEST_F(Lines, BothDirectionsDisabledDisconnectAndEitherReconnects)
{
    vt::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    vt::Quiet quiet;
    // Two Constant blocks hold the two disable flags; the test writes their outputs.
    LogicsApp* app = Load(SerialStack(
        pty.a(), false, "," + Wire("BOOL", "DisableRX", 4, "Boolean") + "," + Wire("BOOL", "DisableTX", 5, "Boolean"),
        "," + Block(4, 708, R"({"Value":"false"})") + "," + Block(5, 708, R"({"Value":"false"})")));
    ASSERT_NE(app, nullptr);
    // These point straight into the outputs of the Constant blocks, so a write is what the link
    // sees through its wires in the following passes. They are valid only until Unload.
    auto* rx = (uint8_t*)Output(app, 4, "BOOL", "Boolean");
    auto* tx = (uint8_t*)Output(app, 5, "BOOL", "Boolean");
    ASSERT_TRUE(rx && tx);
    auto* serial = (Serial*)((LogicsCarrierLine*)Output(app, 1, "CARRIER_LINE", "Carrier"))->handle;
    Run(app, 50);
    EXPECT_GE(serial->descriptor, 0);
    *rx = 1, *tx = 1;
    Run(app, 50);
    EXPECT_EQ(serial->descriptor, -1);
    for (uint8_t* again : {rx, tx}) {
        *again = 0;
        // Moves the fake clock 1000 × 20 ms = 20 s, which leaves ample time for the reconnect;
        // with no real pause asked for, the loop runs at full speed.
        Run(app, 1000, 20);
        EXPECT_GE(serial->descriptor, 0);
        *again = 1;
        // Setting the flag again brings back the state with both disabled, so the second flag is
        // tested from the same starting point as the first.
        Run(app, 50);
        EXPECT_EQ(serial->descriptor, -1);
    }
    Unload(app);
}

TEST_F(Lines, DisposingTheCarrierBeforeItsLinkLeavesNoUse)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = vt::BindLoopback(listener);
    ASSERT_EQ(listen(listener, 1), 0);
    vt::Quiet quiet;
    LogicsApp* app =
        Load(vt::AppDoc("[" + Block(1, 1102, R"({"Address":"127.0.0.1","Port":)" + std::to_string(port) + "}") + "," +
                        Block(2, 1112, "{}", "[" + Wire("CARRIER_LINE", "Carrier", 1, "Carrier") + "]") + "," +
                        Block(3, 1121, "{}", "[" + Wire("NETWORK_LINE", "Network", 2, "Network") + "]") + "]"));
    ASSERT_NE(app, nullptr);
    // The listening socket completes the connection and holds it in its queue, so the carrier can
    // connect during these rounds before accept is called.
    Run(app, 20, 10, 1000);
    int peer = accept(listener, nullptr, nullptr);
    EXPECT_GE(peer, 0);
    Run(app, 20, 10, 1000);
    Unload(app);  // carrier first, then the link: AddressSanitizer watches
    // One more scheduler pass after the unload: a job left behind by the carrier or the link would
    // run here and touch freed memory.
    uint64_t t = clock.Monotonic();
    StateMachineWorker_Work(&t);
    close(peer);
    close(listener);
}

// Expects the configured termination text to be the first thing the link sends, before any message
// has been given to it. The carrier is the same TCP block that the other links use.
TEST_F(Lines, ASCIIDataLinkStartsOnItsCarrierAndAnnouncesItself)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = vt::BindLoopback(listener);
    ASSERT_EQ(listen(listener, 1), 0);
    vt::Quiet quiet;
    LogicsApp* app =
        Load(vt::AppDoc("[" + Block(1, 1102, R"({"Address":"127.0.0.1","Port":)" + std::to_string(port) + "}") + "," +
                        Block(2, 1113, R"({"Termination":"#END#","MaxMessageSize":64})",
                              "[" + Wire("CARRIER_LINE", "Carrier", 1, "Carrier") + "]") +
                        "]"));
    ASSERT_NE(app, nullptr);
    Run(app, 20, 10, 1000);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // The first rounds made the connection; these give the link passes in which to send its
    // opening bytes.
    Run(app, 20, 10, 1000);
    char buf[8] = {};
    EXPECT_EQ(recv(peer, buf, 5, MSG_WAITALL), 5);
    EXPECT_STREQ(buf, "#END#");
    Unload(app);
    close(peer);
    close(listener);
}

// A framed "UTC" Service message (method only) with the time as a double.
std::string UtcFrame(double ms)
{
    // Copies the bits of the double unchanged; a numeric cast would turn the value into an integer
    // instead.
    uint64_t bits;
    memcpy(&bits, &ms, 8);
    std::vector<uint8_t> body = vt::Hex("01800001010000"
                                        "0c55544300"
                                        "01");
    // Appends the most significant byte first. For 1.0 the bits are 0x3FF0000000000000, so 3F goes
    // out first, then F0, then six zero bytes.
    for (int k = 7; k >= 0; k--)
        body.push_back(uint8_t(bits >> (8 * k)));
    vOduLink_Buffer b{};
    // The body, 13 fixed bytes and 8 of time, goes behind the space kept for the header, and size
    // must hold the body length before the buffer is prepared. Afterwards size is used as the
    // length of the whole frame, counted from its start.
    memcpy(b.frame + vOduLink_HEADER_SIZE, body.data(), body.size());
    b.size = uint16_t(body.size());
    vOduLink_PrepareBuffer(&b, vOduLink_KIND_DATA);
    return vt::ToHex(b.frame, b.size);
}

// Sends a valid time message from a second namespace and checks that the clock is left alone, once
// with broadcast and once with a multicast group. Test and peer talk through files: ready shows
// that the peer is up, out lists what it received, and send holds the frame it is to transmit.
TEST_F(Lines, UDPLinkInNamespacesIgnoresTimeFromTheLAN)
{
    vt::NetPair ns;
    if (!ns.ok)
        GTEST_SKIP() << "needs root for network namespaces";
    for (std::string group : {"", "239.1.2.3"}) {
        SCOPED_TRACE(group.empty() ? "broadcast" : group);
        vt::TempDir peerDir(false);
        std::string log;
        {
            // A socket belongs to the namespace its thread is in when it is created, so loading
            // and running the application must happen while this object lives.
            vt::EnterNetNS inside(ns.a);
            ASSERT_TRUE(inside.ok());
            auto out = std::make_unique<vt::CaptureStdout>();  // ended before the checks, which print
            // The configured port is 47241 + 65536 = 112777. Its low sixteen bits are 47241, the
            // port the peer is told to use.
            LogicsApp* app = Load(vt::AppDoc(
                "[" + Block(1, 1114, R"({"GroupIP":")" + group + R"(","Port":)" + std::to_string(47241 + 65536) + "}") +
                "," + Block(2, 1121, "{}", "[" + Wire("NETWORK_LINE", "Network", 1, "Network") + "]") + "]"));
            log = out->Take();
            ASSERT_NE(app, nullptr) << log;
            EXPECT_EQ(Bool(app, 1, "Error"), 0);
            std::vector<std::string> argv = {"ip",
                                             "netns",
                                             "exec",
                                             ns.b.name(),
                                             "/usr/bin/python3",
                                             VORN_SOURCE_DIR "/tests/support/udp_peer.py",
                                             "--port",
                                             "47241",
                                             "--send",
                                             peerDir / "send",
                                             "--out",
                                             peerDir / "out",
                                             "--ready",
                                             peerDir / "ready"};
            if (!group.empty())
                argv.insert(argv.end(), {"--group", group});
            vt::Peer peer(argv);
            // Real deadlines: the peer starts in its namespace and answers at its own pace.
            const auto until = [](int s) { return std::chrono::steady_clock::now() + std::chrono::seconds(s); };
            for (auto end = until(20);
                 std::chrono::steady_clock::now() < end && access((peerDir / "ready").c_str(), F_OK) != 0;)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(access((peerDir / "ready").c_str(), F_OK), 0) << "the peer never became ready";
            // The link opens its sockets in its first passes: the peer sends the
            // time once our id asks have reached it, so the time cannot come first.
            for (auto end = until(20); std::chrono::steady_clock::now() < end &&
                                       vt::ReadFile(peerDir / "out").find("10.77.0.1 ff") == std::string::npos;) {
                Run(app, 5, 10, 1000);
                log += out->Take();
            }
            // Kept for a check further down, because a failure printed now would vanish into the
            // captured output.
            const bool asked = vt::ReadFile(peerDir / "out").find("10.77.0.1 ff") != std::string::npos;
            uint64_t wall = clock.Wall();
            // The time sent is one hour ahead, so accepting it would be a real change. The frame
            // is written under another name and then renamed, so the peer never finds a
            // half-written send file.
            vt::WriteFile(peerDir / "send.tmp", UtcFrame(double(wall + 3600000)) + "\n");
            rename((peerDir / "send.tmp").c_str(), (peerDir / "send").c_str());
            for (auto end = until(20);
                 std::chrono::steady_clock::now() < end && log.find("vOduNetwork: UTC") == std::string::npos;) {
                Run(app, 5, 10, 1000);
                log += out->Take();
            }
            // Ends the capture first, so that messages from the checks below reach the real
            // output.
            out.reset();
            EXPECT_TRUE(asked) << "our id asks never reached the peer";
            EXPECT_NE(log.find("ignored: not allowed on this link"), std::string::npos) << log;
            EXPECT_EQ(clock.set_calls, 0);
            Unload(app);
        }
    }
}

// A group address that cannot be parsed must not stop the application from loading. The block
// reports Error, prints one line with the code, and its network line stays empty even after a
// pass.
TEST_F(Lines, UDPLinkWithABadGroupShowsError)
{
    std::string log;
    LogicsApp* app;
    {
        vt::CaptureStdout out;
        app = Load(vt::AppDoc("[" + Block(1, 1114, R"({"GroupIP":"not.an.address"})") + "]"));
        log = out.Take();
    }
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Bool(app, 1, "Error"), 1);
    EXPECT_NE(log.find("LogicsUDPDataLink: Failed to initialize UDPMulticast client! Errorcode: -2\r\n"),
              std::string::npos)
        << log;
    Work(app, 1);
    EXPECT_EQ(Net(app, 1)->lower.GetMaxSize, nullptr);
}

}  // namespace
