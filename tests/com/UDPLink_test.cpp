#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Libs/Buffer.h"
#include "com/UDPLink.h"
#include "core/StateMachineWorker.h"
#include "support/NetNS.h"
#include "support/Support.h"
#include "support/SysCalls.h"

namespace {

constexpr uint16_t kPort = 47241;  // the links' usual port: free in a namespace of our own

// Body bytes 0, 1, 2, ... (mod 256) as hex.
std::string Counting(int n)
{
    std::vector<uint8_t> body;
    for (int i = 0; i < n; i++)
        body.push_back(uint8_t(i));
    return vt::ToHex(body.data(), body.size());
}

// Datagrams with their checks worked out by hand: crc16 X-25 (reflected 0x1021,
// initial and final 0xFFFF), big-endian behind the bytes they cover.
const std::string kEmpty = "ff0000003f";
const std::string kAbc = "ff000332a46162639e25";
const std::string kFull = "ff01f4a84c" + Counting(500) + "5e4a";  // 507 bytes, L = 500

const struct FrameCase {
    const char* what;
    std::string hex;
    int code;          // body length, or the check's failure
    const char* line;  // what the link logs for it, "" when delivered
} kFrames[] = {
    {"empty frame", kEmpty, 0, ""},
    {"three bytes", kAbc, 3, ""},
    {"507 bytes, L = 500", kFull, 500, ""},
    {"two bytes", "ff00", -1, "Read size error (2)!"},
    {"four bytes", "ff000000", -1, "Read size error (4)!"},
    {"preamble 0xAA", "aa0000ba61", -2, "Preamble error!"},
    {"header check 0", "ff00000000", -3, "CRC_HEADER ERROR!"},
    {"body check missing", "ff000332a4616263", -4, "Size error!"},
    {"one byte behind the frame", kAbc + "00", -4, "Size error!"},
    {"508 bytes: 507 and one more", kFull + "00", -4, "Size error!"},
    {"508 bytes, L = 501", "ff01f5b9c5" + Counting(501) + "0000", -4, "Size error!"},
    {"body check 0", "ff000332a46162630000", -5, "CRC_BODY ERROR!"},
};

TEST(UDPLinkFrame, CheckTable)
{
    for (const auto& c : kFrames) {
        SCOPED_TRACE(c.what);
        const auto bytes = vt::Hex(c.hex);
        EXPECT_EQ(UDPLink_CheckFrame(bytes.data(), (int)bytes.size()), c.code);
        if (c.code < 0) {
            char line[64];
            snprintf(line, sizeof line, UDPLink_FrameError(c.code), (int)bytes.size());
            EXPECT_EQ(line, std::string(c.line) + "\r\n");
        }
    }
    EXPECT_EQ(UDPLink_CheckFrame(nullptr, 0), -1);
    EXPECT_EQ(UDPLink_FrameError(0), nullptr);
    EXPECT_EQ(UDPLink_FrameError(-6), nullptr);
}

// The layer above a link: records what it is handed, offers what it is given.
struct Upper {
    std::vector<std::string> received;  // bodies as hex
    std::vector<std::string> outgoing;  // bodies still to send
    static int Next(void* user, ComMessage* m, uint64_t)
    {
        auto* u = static_cast<Upper*>(user);
        if (u->outgoing.empty())
            return 0;
        EXPECT_EQ(m->proto, ComMessage_ProtoType_VODU);
        EXPECT_EQ(Buffer_GetWriteSizeLeft(&m->buffer), ComMessage_MAX_SIZE);
        const auto body = vt::Hex(u->outgoing.front());
        u->outgoing.erase(u->outgoing.begin());
        Buffer_AddBuffer(&m->buffer, body.data(), (uint32_t)body.size());
        return 1;
    }
    static int Received(void* user, ComMessage* m, uint64_t)
    {
        static_cast<Upper*>(user)->received.push_back(vt::ToHex(Buffer_GetReadPtr(&m->buffer), m->buffer.m_UnreadSize));
        return 0;
    }
    void Attach(UDPLink* link) { ComMessage_FuncOut_Set(&link->m_FuncOut, this, Next, Received, nullptr); }
};

class UDPLinkTest : public ::testing::Test {
protected:
    void SetUp() override { StateMachineWorker_Initialize(); }
    void TearDown() override { StateMachineWorker_Dispose(); }
};

TEST_F(UDPLinkTest, MulticastRefusesAGroupThatIsNoIPv4Address)
{
    for (const char* group : {"", "group.example", "239.1.2.3.4", "239.1.2.300"}) {
        SCOPED_TRACE(group);
        UDPMulticast* link = nullptr;
        std::string log;
        {
            vt::CaptureStdout out;
            EXPECT_EQ(UDPMulticast_InitializePtr(group, kPort, &link), -2);
            log = out.Take();
        }
        EXPECT_EQ(link, nullptr);
        EXPECT_NE(log.find("UDPMulticast_Initialize: -1\r\n"), std::string::npos);
    }
}

int FixedSize(void* user, ComMessage*) { return *static_cast<int*>(user); }

TEST_F(UDPLinkTest, MaxSizeIs200UnlessTheLowerHookSays)
{
    UDPBroadcast* b = nullptr;
    UDPMulticast* m = nullptr;
    ASSERT_EQ(UDPBroadcast_InitializePtr("lan", kPort, &b), 0);
    ASSERT_EQ(UDPMulticast_InitializePtr("239.1.2.3", kPort, &m), 0);
    EXPECT_EQ(UDPBroadcast_GetMaxSize(b, nullptr), 200);
    EXPECT_EQ(UDPMulticast_GetMaxSize(m, nullptr), 200);
    int size = 321;
    ComMessage_FuncIn_Set(&b->m_FuncIn, &size, FixedSize);
    ComMessage_FuncIn_Set(&m->m_FuncIn, &size, FixedSize);
    EXPECT_EQ(UDPBroadcast_GetMaxSize(b, nullptr), 321);
    EXPECT_EQ(UDPMulticast_GetMaxSize(m, nullptr), 321);
    UDPBroadcast_DisposePtr(&b);
    UDPMulticast_DisposePtr(&m);
    EXPECT_EQ(b, nullptr);
    UDPBroadcast_DisposePtr(&b);  // nothing
}

// Two namespaces: the link in a (this process), the Python peer in b.
class UDPLinkNet : public UDPLinkTest {
public:
    vt::TempDir dir;
    vt::NetPair net;
    std::unique_ptr<vt::EnterNetNS> inside;
    std::unique_ptr<vt::Peer> peer;
    uint64_t now = 1000000;

    void SetUp() override
    {
        UDPLinkTest::SetUp();
        if (!net.ok)
            GTEST_SKIP() << "needs root for network namespaces";
        inside = std::make_unique<vt::EnterNetNS>(net.a);
        ASSERT_TRUE(inside->ok());
    }

    void StartPeer(const std::string& group)
    {
        std::vector<std::string> argv = {"ip",
                                         "netns",
                                         "exec",
                                         net.b.name(),
                                         "/usr/bin/python3",
                                         std::string(VORN_SOURCE_DIR) + "/tests/support/udp_peer.py",
                                         "--port",
                                         std::to_string(kPort),
                                         "--send",
                                         dir / "send",
                                         "--out",
                                         dir / "out",
                                         "--ready",
                                         dir / "ready"};
        if (!group.empty())
            argv.insert(argv.end(), {"--group", group});
        peer = std::make_unique<vt::Peer>(argv);
        ASSERT_TRUE(WaitFor([&] { return access((dir / "ready").c_str(), F_OK) == 0; }, 10000));
    }

    void PeerSends(const std::vector<std::string>& datagrams)
    {
        std::string text;
        for (const auto& d : datagrams)
            text += d + "\n";
        vt::WriteFile(dir / "send.tmp", text);
        rename((dir / "send.tmp").c_str(), (dir / "send").c_str());
    }

    // What the peer heard from the link's address, as hex.
    std::vector<std::string> PeerHeard()
    {
        std::vector<std::string> out;
        const std::string text = vt::ReadFile(dir / "out");
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            if (line.rfind("10.77.0.1 ", 0) == 0)
                out.push_back(line.substr(10));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }

    static bool WaitFor(const std::function<bool()>& done, int ms)
    {
        for (int i = 0; i < ms && !done(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }

    // Steps the link (1 ms of link time a step) until done or ms of real time pass.
    template <class Work>
    bool Drive(Work work, const std::function<bool()>& done, int ms = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end) {
            work(now++);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return done();
    }
};

// The peer sends every row of the table; the good ones arrive as bodies in
// order, the bad ones as their log lines.
template <class Link>
void ExpectFrameTable(UDPLinkNet& t, Link* link, void (*work)(Link*, uint64_t), Upper& upper)
{
    std::vector<std::string> datagrams, expected;
    for (const auto& c : kFrames) {
        datagrams.push_back(c.hex);
        if (c.code >= 0)
            expected.push_back(c.hex.substr(10, 2 * c.code));
    }
    std::string log;
    const auto allLogged = [&] {
        for (const auto& c : kFrames)
            if (c.code < 0 && log.find(std::string(c.line) + "\r\n") == std::string::npos)
                return false;
        return true;
    };
    {
        vt::CaptureStdout out;
        t.PeerSends(datagrams);
        t.Drive([&](uint64_t n) { work(link, n); },
                [&] {
                    log += out.Take();
                    return upper.received.size() >= expected.size() && allLogged();
                });
    }
    EXPECT_EQ(upper.received, expected);
    EXPECT_TRUE(allLogged()) << log;
}

// One datagram from a socket of this namespace to the group, or to the limited broadcast address.
void SendFromHere(const char* to, const std::string& hex)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kPort);
    inet_pton(AF_INET, to, &target.sin_addr);
    const auto bytes = vt::Hex(hex);
    EXPECT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, (sockaddr*)&target, sizeof target), (ssize_t)bytes.size());
    close(fd);
}

const std::string k120Body = Counting(120);
// 0xFF, L = 0x0078, header check 0xFFF0, the body, body check 0x8AE6.
const std::string k127Datagram = "ff0078fff0" + Counting(120) + "8ae6";

// In the paced loop a link that hears nothing asks the kernel nothing on
// every pass; a datagram that comes is received on the next cycle.
TEST_F(UDPLinkNet, AQuietLinkCostsNoReceivePerPass)
{
    UDPBroadcast* link = nullptr;
    ASSERT_EQ(UDPBroadcast_InitializePtr("lan", kPort, &link), 0);
    Upper upper;
    upper.Attach(link);
    StateMachineWorker_SetThrottle(1, 1000, 0, 10, 1000);
    vt::CaptureStdout out;
    ASSERT_TRUE(Drive([](uint64_t) { StateMachineWorker_Work(nullptr); },
                      [&] { return link->state == UDPLink_State_Receive; }));
    for (int i = 0; i < 10; i++)
        StateMachineWorker_Work(nullptr);
    const int before = vt::g_sys_calls.recv;
    for (int i = 0; i < 300; i++)
        StateMachineWorker_Work(nullptr);
    EXPECT_LE(vt::g_sys_calls.recv - before, 1);
    SendFromHere("255.255.255.255", kAbc);
    ASSERT_TRUE(Drive([](uint64_t) { StateMachineWorker_Work(nullptr); }, [&] { return !upper.received.empty(); }));
    EXPECT_EQ(upper.received, std::vector<std::string>{"616263"});
    UDPBroadcast_DisposePtr(&link);
}

TEST_F(UDPLinkNet, BroadcastCarriesFramesBothWays)
{
    StartPeer("");
    UDPBroadcast* link = nullptr;
    ASSERT_EQ(UDPBroadcast_InitializePtr("lan", kPort, &link), 0);
    Upper upper;
    upper.Attach(link);
    {
        vt::CaptureStdout out;
        for (int i = 0; i < 3; i++)
            UDPBroadcast_Work(link, now++);
        EXPECT_EQ(link->state, UDPLink_State_Receive);
        const std::string log = out.Take();
        EXPECT_NE(log.find("UDPBroadcast_State_Idle\r\n"), std::string::npos);
        EXPECT_NE(log.find("UDPBroadcast_State_ConnectInput\r\n"), std::string::npos);
        EXPECT_NE(log.find("UDPBroadcast_State_ConnectOutput\r\n"), std::string::npos);
    }
    ExpectFrameTable(*this, link, UDPBroadcast_Work, upper);

    upper.received.clear();
    upper.outgoing = {k120Body};
    ASSERT_TRUE(Drive([&](uint64_t n) { UDPBroadcast_Work(link, n); }, [&] { return !PeerHeard().empty(); }));
    EXPECT_EQ(PeerHeard(), std::vector<std::string>{k127Datagram});
    // Its own broadcast comes back to it like any other.
    ASSERT_TRUE(Drive([&](uint64_t n) { UDPBroadcast_Work(link, n); }, [&] { return !upper.received.empty(); }));
    EXPECT_EQ(upper.received, std::vector<std::string>{k120Body});

    // An empty datagram is passed over without a word.
    vt::CaptureStdout out;
    upper.received.clear();
    SendFromHere("255.255.255.255", "");
    SendFromHere("255.255.255.255", kAbc);
    ASSERT_TRUE(Drive([&](uint64_t n) { UDPBroadcast_Work(link, n); }, [&] { return !upper.received.empty(); }));
    EXPECT_EQ(upper.received, std::vector<std::string>{"616263"});
    EXPECT_EQ(out.Take().find("error"), std::string::npos);
    UDPBroadcast_DisposePtr(&link);
    EXPECT_NE(out.Take().find("UDPBroadcast_Dispose();\r\n"), std::string::npos);
}

TEST_F(UDPLinkNet, MulticastCarriesFramesBothWays)
{
    StartPeer("239.7.7.7");
    UDPMulticast* link = nullptr;
    ASSERT_EQ(UDPMulticast_InitializePtr("239.7.7.7", kPort, &link), 0);
    Upper upper;
    upper.Attach(link);
    {
        vt::CaptureStdout out;
        for (int i = 0; i < 3; i++)
            UDPMulticast_Work(link, now++);
        EXPECT_EQ(link->state, UDPLink_State_Receive);
        EXPECT_EQ(out.Take(), "");  // the multicast link logs no state changes
    }
    ExpectFrameTable(*this, link, UDPMulticast_Work, upper);

    upper.received.clear();
    upper.outgoing = {k120Body};
    ASSERT_TRUE(Drive([&](uint64_t n) { UDPMulticast_Work(link, n); }, [&] { return !PeerHeard().empty(); }));
    EXPECT_EQ(PeerHeard(), std::vector<std::string>{k127Datagram});

    // An empty datagram is logged as a size error.
    vt::CaptureStdout out;
    std::string log;
    SendFromHere("239.7.7.7", "");
    EXPECT_TRUE(Drive([&](uint64_t n) { UDPMulticast_Work(link, n); },
                      [&] { return (log += out.Take()).find("Read size error (0)!\r\n") != std::string::npos; }));
    UDPMulticast_DisposePtr(&link);
    EXPECT_NE(out.Take().find("UDPMulticast_Dispose();\r\n"), std::string::npos);
}

// What the recovery test needs to tell the two links apart.
struct BroadcastApi {
    using Link = UDPBroadcast;
    static constexpr auto InitializePtr = UDPBroadcast_InitializePtr;
    static constexpr auto Work = UDPBroadcast_Work;
    static constexpr auto DisposePtr = UDPBroadcast_DisposePtr;
    static constexpr const char* kError = "UDPBroadcast_State_Error: 4 (Address already in use)\r\n";
    static constexpr uint64_t kPause = 1000;
};
struct MulticastApi {
    using Link = UDPMulticast;
    static constexpr auto InitializePtr = UDPMulticast_InitializePtr;
    static constexpr auto Work = UDPMulticast_Work;
    static constexpr auto DisposePtr = UDPMulticast_DisposePtr;
    static constexpr const char* kError = "UDPMulticast_State_Error: 4 (Address already in use)\r\n";
    static constexpr uint64_t kPause = 4000;
};

// The port held by a socket that does not share it: the bind fails (step 4),
// the link pauses, then opens both sockets again and receives.
template <class Api>
void ExpectRecoveryAfterBindError(UDPLinkNet& t, const char* text, const char* group, in_addr_t bindAddress)
{
    t.StartPeer(group);
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kPort);
    ASSERT_EQ(bind(holder, (sockaddr*)&any, sizeof any), 0);
    typename Api::Link* link = nullptr;
    ASSERT_EQ(Api::InitializePtr(text, kPort, &link), 0);
    Upper upper;
    upper.Attach(link);
    uint64_t& now = t.now;
    std::string log;
    {
        vt::CaptureStdout out;
        for (int i = 0; i < 3; i++)
            Api::Work(link, now);
        log = out.Take();
    }
    EXPECT_EQ(link->errorStep, UDPLink_Error_Bind);
    EXPECT_NE(log.find(Api::kError), std::string::npos) << log;
    Api::Work(link, now + Api::kPause - 1);
    EXPECT_EQ(link->state, UDPLink_State_Wait);
    Api::Work(link, now + Api::kPause);
    EXPECT_EQ(link->state, UDPLink_State_Close);
    close(holder);
    now += Api::kPause;
    for (int i = 0; i < 4; i++)
        Api::Work(link, now++);
    ASSERT_EQ(link->state, UDPLink_State_Receive);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(link->inputFd, (sockaddr*)&bound, &length);
    EXPECT_EQ(bound.sin_addr.s_addr, bindAddress);
    EXPECT_EQ(ntohs(bound.sin_port), kPort);
    t.PeerSends({kAbc});
    EXPECT_TRUE(t.Drive([&](uint64_t n) { Api::Work(link, n); }, [&] { return !upper.received.empty(); }));
    EXPECT_EQ(upper.received, std::vector<std::string>{"616263"});
    Api::DisposePtr(&link);
}

TEST_F(UDPLinkNet, BroadcastPausesOneSecondAfterABindErrorAndRecovers)
{
    ExpectRecoveryAfterBindError<BroadcastApi>(*this, "lan", "", htonl(INADDR_BROADCAST));
}

TEST_F(UDPLinkNet, MulticastPausesFourSecondsAfterABindErrorAndRecovers)
{
    ExpectRecoveryAfterBindError<MulticastApi>(*this, "239.7.7.8", "239.7.7.8", htonl(INADDR_ANY));
}

}  // namespace
