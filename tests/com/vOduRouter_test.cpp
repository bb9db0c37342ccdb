// The message router in-process on a port of the test's, with peers that are
// our own DataLink + vOduNetwork stacks over loopback TCP, all on the fake
// clock; raw sockets for the silent and the surplus peers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/ByteOrder.h"
#include "com/vOduRouter.h"
#include "core/StateMachineWorker.h"
#include "net/Socket.h"
#include "net/TCPClient.h"
#include "support/FdCarrier.h"
#include "support/LinkFrame.h"
#include "support/NetNS.h"
#include "support/Support.h"
#include "support/Values.h"
#include "support/VoduStack.h"

using vt::Parsed;

namespace {

const char kNet[] = "UUID(0f0e0d0c-0b0a-4908-8706-050403020100)";
const char kA[] = "UUID(aaaaaaaa-0000-4000-8000-000000000001)";

// A peer: what it sends goes out in order; what it receives is kept as "method|dst|function|body".
struct Peer {
    TCPClient* tcp = nullptr;
    DataLink link;
    vOduNetwork net;
    std::deque<ComMessage*> out;
    std::vector<std::string> got;
    std::vector<std::string> utc;  // payloads of the time signals
    uint64_t sequence = 0;

    explicit Peer(uint16_t port)
    {
        TCPClient_InitializePtr("127.0.0.1", port, &tcp);
        Join(DataLink_CarrierOf(TCPClient_Carrier(tcp)));
    }
    explicit Peer(const DataLink_Carrier& carrier) { Join(carrier); }
    void Join(DataLink_Carrier carrier)
    {
        DataLink_Initialize(&link);
        DataLink_Setup(&link, &carrier);
        vOduNetwork_Initialize(&net, nullptr, nullptr);
        vt::JoinLink(link, net);
        ComMessage_FuncOut_Set(&net.m_FuncOut, this, Next, Received, nullptr);
    }
    ~Peer()
    {
        for (ComMessage* m : out)
            ComMessage_DisposePtr(&m);
        DataLink_Dispose(&link);
        TCPClient_DisposePtr(&tcp);
    }
    static int Next(void* u, ComMessage* m, uint64_t)
    {
        auto* self = static_cast<Peer*>(u);
        if (self->out.empty())
            return 0;
        ComMessage* q = self->out.front();
        self->out.pop_front();
        ComMessage_Copy(m, q);
        ComMessage_DisposePtr(&q);
        return 1;
    }
    static int Received(void* u, ComMessage* m, uint64_t)
    {
        auto* self = static_cast<Peer*>(u);
        std::string body = vt::ToHex(m->buffer.m_ReadPtr, m->buffer.m_UnreadSize);
        std::string method = m->method.type == ComValue_Type_STRING ? ComValue_ToString_ex(&m->method) : "";
        if (method == "UTC")
            self->utc.push_back(body);
        else {
            const std::string dst = ComValue_ToString(&m->dst);  // one shared text buffer
            self->got.push_back(method + "|" + dst + "|" + ComValue_ToString(&m->function) + "|" + body);
        }
        return 1;
    }
    void Send(const char* network, const char* src, const char* dst, const char* function, const std::string& body)
    {
        ComMessage* m = nullptr;
        ComMessage_InitializePtr(ComMessage_Type_UnAck, 64, &m);
        if (network)
            m->network = Parsed(network);
        if (src)
            m->src = Parsed(src);
        if (dst)
            m->dst = Parsed(dst);
        if (function)
            m->function = Parsed(function);
        Buffer_AddBuffer(&m->buffer, body.data(), uint32_t(body.size()));
        m->sequence.type = ComValue_Type_UI64;  // a peer counts its messages
        m->sequence.value.u64 = ++sequence;
        out.push_back(m);
    }
};

struct RouterFixture : testing::Test {
    vt::TempDir dir;
    vt::FakeClock clock;
    vOduRouter* router = nullptr;
    uint16_t port = vt::FreePort();
    std::vector<Peer*> peers;

    RouterFixture()
    {
        StateMachineWorker_Initialize();
        EXPECT_EQ(vOduRouter_InitializePtr(nullptr, &router), 0);
        vOduRouter_Stop(router);
        router->port = port;
        EXPECT_EQ(vOduRouter_Start(router), 0);
    }
    ~RouterFixture() override
    {
        for (Peer* p : peers)
            delete p;
        vOduRouter_Dispose(router);
        StateMachineWorker_Dispose();
    }
    Peer* Connect()
    {
        peers.push_back(new Peer(port));
        Run(50);
        return peers.back();
    }
    // Fake time in 10-ms steps, each with a little real time for the sockets.
    void Run(uint64_t ms, useconds_t pause = 1000)
    {
        for (uint64_t t = 0; t < ms; t += 10) {
            clock.Advance(10);
            const uint64_t now = clock.Monotonic();
            for (Peer* p : peers)
                DataLink_Work(&p->link, now);
            vOduRouter_Work(router->task, now);
            usleep(pause);
        }
    }
};

TEST_F(RouterFixture, MessagesFollowTheFiltersTheirSendersTaught)
{
    Peer* a = Connect();
    Peer* b = Connect();
    Peer* listener = Connect();
    a->Send(kNet, kA, nullptr, "STRING(f)", "hello");
    b->Send(kNet, "UUID(bbbbbbbb-0000-4000-8000-000000000002)", nullptr, "STRING(x)", "join");
    Run(300);
    ASSERT_EQ(router->networks.count, 1);
    a->got.clear();
    b->got.clear();
    struct {
        const char* dst;
        const char* function;
        const char* body;
        bool reaches;
    } cases[] = {
        {kA, "STRING(f)", "01", true},                                             // to a, on f
        {kA, "STRING(g)", "02", false},                                            // another function
        {nullptr, nullptr, "03", true},                                            // neither destination nor function
        {"UUID(cccccccc-0000-4000-8000-000000000003)", "STRING(f)", "04", false},  // someone else
    };
    for (auto& c : cases)
        b->Send(kNet, "UUID(bbbbbbbb-0000-4000-8000-000000000002)", c.dst, c.function, c.body);
    Run(400, 3000);
    std::vector<std::string> want;
    for (auto& c : cases)
        if (c.reaches)
            want.push_back(std::string("|") + (c.dst ? c.dst : "NONE()") + "|" + (c.function ? c.function : "NONE()") +
                           "|" + vt::ToHex(c.body, 2));
    EXPECT_EQ(a->got, want);
    EXPECT_TRUE(listener->got.empty());  // a peer that only listens gets time signals only
}

TEST_F(RouterFixture, EveryPeerGetsTheTimeEachSecondInFormatOne)
{
    // A raw peer reads the frames as they come: data frames of "UTC" Service messages.
    int fd = vt::Dial(port);
    Run(3000, 1000);
    std::vector<uint8_t> bytes(65536);
    const ssize_t n = recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    bytes.resize(size_t(n));
    int signals = 0;
    double last = 0;
    for (size_t at = 0; at + 5 <= bytes.size();) {
        const size_t len = size_t(bytes[at + 1]) << 8 | bytes[at + 2];
        if (bytes[at] == 0xFF && len >= 9 && at + 7 + len <= bytes.size()) {
            const uint8_t* body = &bytes[at + 5];
            const std::string text(reinterpret_cast<const char*>(body), len);
            if (text.find(std::string("UTC\0", 4)) != std::string::npos && body[len - 9] == 1) {
                uint64_t bits = 0;
                for (size_t i = len - 8; i < len; i++)
                    bits = bits << 8 | body[i];
                memcpy(&last, &bits, 8);
                signals++;
            }
        }
        at += 5 + (len ? len + 2 : 0);
    }
    EXPECT_GE(signals, 3);
    EXPECT_LE(signals, 4);
    EXPECT_NEAR(last, double(clock.Wall()), 1500.0);
    close(fd);
}

int NoDelay(int fd)
{
    int on = 0;
    socklen_t size = sizeof on;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size);
    return on;
}

// TCP may hand the router's first two frames, its id ask and "UTC", over in
// one segment: the peer takes both from one read, answers the ask, and its
// next frame leaves at once (without Nagle's wait for the router's delayed
// acknowledgement, which held it some 40 ms).
TEST_F(RouterFixture, TheIdAskAndTheTimeComeInOneWriteAndAPeerTakesBoth)
{
    const int fd = vt::Dial(port);
    while (router->connections.count == 0 && clock.Monotonic() < 2000000)
        Run(10);
    ASSERT_EQ(router->connections.count, 1);
    auto* c = static_cast<vOduRouterConnection*>(router->connections.head->item);
    EXPECT_EQ(c->link.carrier.stream, 1);
    EXPECT_NE(NoDelay(c->socket->descriptor), 0);
    usleep(2000);
    std::vector<uint8_t> got(4096);
    const ssize_t n = recv(fd, got.data(), got.size(), MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    got.resize(size_t(n));
    // Version 1, a sequence (NONE), hops 1, Service, RAW: high speed [2][1] asks; method "UTC" [1][double ms].
    const auto ask = vt::RefFrame(0xFF, {1, 0x02, 0x02, 1, 1, 0, 0, 0x00, 2, 1});
    std::vector<uint8_t> time = {1, 0x82, 0x00, 1, 1, 0, 0, 0x00, 0x0C, 'U', 'T', 'C', 0, 1};
    const double wall = double(clock.Wall());
    uint64_t bits;
    memcpy(&bits, &wall, 8);
    for (int i = 7; i >= 0; --i)
        time.push_back(uint8_t(bits >> (8 * i)));
    const auto both = vt::Cat(ask, vt::RefFrame(0xFF, time));
    EXPECT_EQ(vt::ToHex(got.data(), got.size()), vt::ToHex(both.data(), both.size()));
    close(fd);

    // The receiving side: our stack gets the same bytes in one read.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    Peer peer(DataLink_Carrier{&pair[0], nullptr, vt::FdRead, vt::FdWrite, nullptr, nullptr, 0});
    ASSERT_EQ(write(pair[1], both.data(), both.size()), ssize_t(both.size()));
    peer.Send(kNet, kA, nullptr, "STRING(f)", "x");
    vt::CaptureStdout out;
    std::vector<uint8_t> sent;
    for (int pass = 0; pass < 6; pass++) {
        DataLink_Work(&peer.link, clock.Monotonic() + uint64_t(pass));
        uint8_t chunk[1024];
        for (ssize_t r; (r = read(pair[1], chunk, sizeof chunk)) > 0;)
            sent.insert(sent.end(), chunk, chunk + r);
    }
    // The second frame of the read was taken too: the peer weighed the time (and, not allowed, left its clock).
    EXPECT_NE(out.Take().find("UTC " + std::to_string(uint64_t(wall)) + " from the peer ignored"), std::string::npos);
    // The answer to the ask first: [2][2], network NONE, the 16 id bytes (none learned).
    std::vector<uint8_t> announce = {1, 0x02, 0x02, 1, 1, 0, 0, 0x00, 2, 2, 0x00};
    announce.resize(announce.size() + 16);
    const auto answer = vt::RefFrame(0xFF, announce);
    ASSERT_GT(sent.size(), answer.size() + 7);
    EXPECT_EQ(vt::ToHex(sent.data(), answer.size()), vt::ToHex(answer.data(), answer.size()));
    // Then the peer's own message, whole: the router will learn its membership from it.
    const size_t length = size_t(sent[answer.size() + 1]) << 8 | sent[answer.size() + 2];
    ASSERT_EQ(sent.size(), answer.size() + 7 + length);
    EXPECT_EQ(sent[answer.size()], 0xFF);
    EXPECT_EQ(sent[answer.size() + 5 + length - 1], 'x');
    close(pair[1]);
}

TEST_F(RouterFixture, AStringNetworkIsStoppedAndRoutedNowhere)
{
    Peer* a = Connect();
    Peer* b = Connect();
    vt::CaptureStdout out;
    a->Send("STRING(lobby)", kA, nullptr, "STRING(f)", "x");
    b->Send("STRING(lobby)", "UUID(bbbbbbbb-0000-4000-8000-000000000002)", kA, "STRING(f)", "y");
    Run(300);
    EXPECT_NE(out.Take().find("stopped non-networked message!"), std::string::npos);
    EXPECT_EQ(router->networks.count, 0);
    EXPECT_TRUE(a->got.empty());
}

TEST_F(RouterFixture, MembershipsEndAMinuteAfterThePeersLastMessage)
{
    Peer* a = Connect();
    a->Send(kNet, kA, nullptr, "STRING(f)", "x");
    Run(200);
    ASSERT_EQ(router->networks.count, 1);
    Run(vOduRouter_EXPIRY_MS - 1000, 20);
    EXPECT_EQ(router->networks.count, 1);
    Run(1300, 20);
    EXPECT_EQ(router->networks.count, 0);     // the membership went, then the empty network
    EXPECT_EQ(router->connections.count, 1);  // the peer stays connected
}

TEST_F(RouterFixture, ASilentConnectionGoesAfterSixSeconds)
{
    int fd = vt::Dial(port);
    Run(100);
    ASSERT_EQ(router->connections.count, 1);
    Run(DataLink_RX_TIMEOUT_MS - 200, 20);
    EXPECT_EQ(router->connections.count, 1);
    Run(400, 20);
    EXPECT_EQ(router->connections.count, 0);
    close(fd);
}

TEST_F(RouterFixture, Limits)
{
    // Networks: the 2049th is refused.
    for (int i = 0; i < vOduRouter_MAX_NETWORKS; i++) {
        ComValue id{};
        id.type = ComValue_Type_UUID;
        id.size = 16;
        Memory_WriteUInt32(id.value.bytes, uint32_t(i) + 1);
        vOduRouterNetwork* n = nullptr;
        ASSERT_EQ(vOduRouter_CreateNetwork(router, &id, &n), 0);
    }
    ComValue extra = Parsed(kNet);
    vOduRouterNetwork* n = nullptr;
    EXPECT_EQ(vOduRouter_CreateNetwork(router, &extra, &n), -2);
    Run(10);  // empty networks go on the next pass
    EXPECT_EQ(router->networks.count, 0);

    // The queue of a peer that does not read is bounded.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Socket* s = nullptr;
    ASSERT_EQ(Socket_InitializePtr(SOCK_STREAM, 0, 0, 0, &pair[0], &s), 0);
    vOduRouterConnection* slow = nullptr;
    ASSERT_EQ(vOduRouter_CreateConnection(router, s, &slow), 0);
    vOduRouterConnectionNetwork* membership = nullptr;
    ASSERT_EQ(vOduRouterConnection_AddNetwork(slow, &extra, &membership), 0);
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_UnAck;
    m.network = extra;
    m.src = Parsed(kA);
    vOduRouterConnectionNetwork_SetFilter(membership, &m, clock.Monotonic());
    vt::CaptureStdout out;
    int queued = 0;
    for (int i = 0; i < g_vOduRouter_QueueLimit + 10; i++)
        queued += vOduRouterConnection_NetworkMessageReceived(slow, membership->network, &m, clock.Monotonic());
    EXPECT_EQ(queued, g_vOduRouter_QueueLimit);
    EXPECT_NE(out.Take().find("queue full"), std::string::npos);

    // Filters: a peer naming ever new sources keeps at most the limit.
    for (int i = 0; i < g_vOduRouter_FilterLimit + 5; i++) {
        ComValue_SetUInt8(&m.channel, uint8_t(i));
        ComValue_SetUInt8(&m.function, uint8_t(i >> 8));
        vOduRouterConnectionNetwork_SetFilter(membership, &m, clock.Monotonic() + uint64_t(i));
    }
    EXPECT_EQ(membership->filters.count, g_vOduRouter_FilterLimit);
    close(pair[1]);
}

TEST_F(RouterFixture, The1025thPeerIsRefused)
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2300) {
        rlimit raised{std::min<rlim_t>(4096, limit.rlim_max), limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0 || raised.rlim_cur < 2300)
            GTEST_SKIP() << "cannot raise the descriptor limit";
    }
    std::vector<int> fds;
    for (int i = 0; i < vOduRouter_MAX_CONNECTIONS + 1; i++) {
        fds.push_back(vt::Dial(port));
        vOduRouter_Work(router->task, clock.Monotonic());
    }
    for (int i = 0; i < 20; i++)
        vOduRouter_Work(router->task, clock.Monotonic());
    EXPECT_EQ(router->connections.count, vOduRouter_MAX_CONNECTIONS);
    // The last one was closed by the router: it reads the end of the stream.
    char c;
    usleep(20000);
    EXPECT_EQ(recv(fds.back(), &c, 1, MSG_DONTWAIT), 0);
    for (int fd : fds)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);
}

// With its port taken the router says so and tries again, later and later,
// until the port is free; it then listens there. In a namespace of the
// test's own, so the router's fixed port 8080 is the test's to take.
TEST(Router, APortTakenAtStartIsListenedOnOnceItIsFree)
{
    vt::NetNS ns;
    if (!ns.ok())
        GTEST_SKIP() << "no network namespace (needs root)";
    vt::EnterNetNS inside(ns);
    ASSERT_TRUE(inside.ok());
    vt::FakeClock clock;
    StateMachineWorker_Initialize();
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(vOduRouter_PORT);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(blocker, 4), 0);

    vOduRouter* router = nullptr;
    std::string started, retried, listening;
    auto run = [&](int seconds) {
        for (int i = 0; i < seconds && !(i && router->server); i++) {
            clock.Advance(1000);
            vOduRouter_Work(router->task, clock.Monotonic());
        }
    };
    {
        vt::CaptureStdout out;
        vOduRouter_InitializePtr(nullptr, &router);
        started = out.Take();
        run(40);  // 1 + 2 + 4 + 8 + 16 s: five more tries, each said
        retried = out.Take();
        close(blocker);
        run(40);
        listening = out.Take();
    }
    ASSERT_NE(router, nullptr);
    EXPECT_NE(started.find("vOduRouter: port 8080 is not listened on (-2); trying again in 1 s"), std::string::npos)
        << started;
    EXPECT_NE(retried.find("trying again in 32 s"), std::string::npos) << retried;
    ASSERT_NE(router->server, nullptr);
    EXPECT_NE(listening.find("Listening on port: 8080"), std::string::npos);
    int peer = vt::Dial(vOduRouter_PORT);
    for (int i = 0; i < 20 && router->connections.count == 0; i++) {
        usleep(1000);
        vOduRouter_Work(router->task, clock.Monotonic());
    }
    EXPECT_EQ(router->connections.count, 1);
    close(peer);
    vOduRouter_Dispose(router);
    StateMachineWorker_Dispose();
}

}  // namespace
