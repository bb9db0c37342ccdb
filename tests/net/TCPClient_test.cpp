/*
 * Drives TCPClient against a TCPServer in the same process over loopback, with dnsmasq answering
 * for srv.test. The test code plays both ends in turn, so a connection is accepted only when
 * something calls TCPServer_Work; UntilNotZero does that between its tries. The accept callback
 * parks the server's sockets in a global list, which the fixture clears before a test and disposes
 * after it. Connect results used here are 0 for connected, 2 for a lookup still pending and 3 for
 * a name that cannot be resolved.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/StateMachineWorker.h"
#include "net/TCPClient.h"
#include "net/TCPServer.h"
#include "net/Vorn_DNSClient.h"
#include "support/Dns.h"
#include "support/Support.h"

namespace {

std::vector<Socket*> g_accepted;
int Keep(Socket* s, void*)
{
    // Answering 0 keeps the connection, so the list now owns the socket and TearDown has to
    // dispose it.
    g_accepted.push_back(s);
    return 0;
}

// Repeats op until it gives something other than 0, serving the server meanwhile.
template <class Op>
int UntilNotZero(TCPServer* server, Op op)
{
    // 3000 tries with 1 ms sleeps give about 3 s. A negative result ends the loop as well, so an
    // error shows at once and 0 means the time ran out.
    for (int i = 0; i < 3000; i++) {
        if (server)
            TCPServer_Work(server);
        int r = op();
        if (r != 0)
            return r;
        usleep(1000);
    }
    return 0;
}

struct TCP : ::testing::Test {
    vt::FakeClock clock;
    vt::Dnsmasq dns{{"--host-record=srv.test,127.0.0.1"}};
    TCPServer* server = nullptr;
    uint16_t port = vt::FreePort();
    void SetUp() override
    {
        ASSERT_TRUE(dns.ok());
        StateMachineWorker_Initialize();
        ASSERT_EQ(0, Vorn_DNSClient_Initialize(INADDR_LOOPBACK, dns.port()));
        ASSERT_EQ(0, TCPServer_InitializePtr(1, nullptr, &server));
        ASSERT_EQ(0, TCPServer_Listen(server, port, Keep));
        g_accepted.clear();
    }
    void TearDown() override
    {
        // The loop variable is a copy, so the list still holds the old pointers after the
        // disposal; the clear below drops them.
        for (auto* s : g_accepted)
            Socket_DisposePtr(&s);
        g_accepted.clear();
        TCPServer_DisposePtr(&server);
        Vorn_DNSClient_Dispose();
        StateMachineWorker_Dispose();
    }
    Socket* Accepted()
    {
        // The wait ends as soon as the list holds anything. With an earlier connection still in
        // it, this serves the listener once and returns the newest entry.
        UntilNotZero(server, [] { return int(g_accepted.size()); });
        return g_accepted.empty() ? nullptr : g_accepted.back();
    }
};

TEST_F(TCP, LocalhostAndDottedAddressConnectAtOnceWithoutLookup)
{
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        TCPClient* c = nullptr;
        ASSERT_EQ(0, TCPClient_InitializePtr(host, port, &c));
        EXPECT_EQ(0, TCPClient_Connect(c));
        EXPECT_EQ(TCPCLIENT_CONNECTED, c->state);
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        getsockopt(c->socket->descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
        EXPECT_NE(0, noDelay) << "a small write must not wait behind an unacknowledged one";
        ASSERT_NE(nullptr, Accepted());
        TCPClient_DisposePtr(&c);
        EXPECT_EQ(nullptr, c);
    }
    for (auto& e : g_Vorn_DNSClient->entries)
        EXPECT_EQ(nullptr, e.host);  // the resolver was never asked
}

TEST_F(TCP, NamePendsUntilTheAnswerThenCarriesBothWays)
{
    TCPClient* c = nullptr;
    ASSERT_EQ(0, TCPClient_InitializePtr("srv.test", port, &c));
    ComCarrier carrier = TCPClient_Carrier(c);
    EXPECT_EQ(2, carrier.connect(carrier.handle));
    // Asking again during the lookup gives 2 again and opens no socket, so a caller may simply
    // poll connect.
    EXPECT_EQ(2, carrier.connect(carrier.handle));
    EXPECT_EQ(nullptr, c->socket);
    ASSERT_TRUE(vt::PollResolver(clock));
    EXPECT_EQ(0, carrier.connect(carrier.handle));
    Socket* peer = Accepted();
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), peer->address.sin_addr.s_addr);

    char buf[64];
    // 0 means no data yet. The same 0 comes back further down for a closed peer, so the result
    // alone cannot tell a quiet link from a dead one.
    EXPECT_EQ(0, carrier.read(carrier.handle, buf, sizeof buf));
    EXPECT_EQ(4, UntilNotZero(nullptr, [&] { return carrier.write(carrier.handle, "ping", 4); }));
    EXPECT_EQ(4, UntilNotZero(nullptr, [&] { return Socket_Read(peer, buf, sizeof buf); }));
    EXPECT_EQ("ping", std::string(buf, 4));
    EXPECT_EQ(4, Socket_Write(peer, "pong", 4));
    EXPECT_EQ(4, UntilNotZero(nullptr, [&] { return carrier.read(carrier.handle, buf, sizeof buf); }));
    EXPECT_EQ("pong", std::string(buf, 4));

    Socket* first = c->socket;
    EXPECT_EQ(0, carrier.connect(carrier.handle));  // connected: the same socket
    EXPECT_EQ(first, c->socket);

    Socket_Disconnect(peer);  // a closed peer reads as 0, for the link's own time-out
    // Gives the close 20 ms to reach the client's socket before the reads look at it.
    usleep(20000);
    EXPECT_EQ(0, carrier.read(carrier.handle, buf, sizeof buf));
    EXPECT_EQ(0, carrier.read(carrier.handle, buf, sizeof buf));

    EXPECT_EQ(1, carrier.disconnect(carrier.handle));
    EXPECT_EQ(TCPCLIENT_DISCONNECTED, c->state);
    EXPECT_EQ(nullptr, c->socket);
    EXPECT_EQ(-1, carrier.read(carrier.handle, buf, sizeof buf));
    EXPECT_EQ(0, carrier.connect(carrier.handle));  // cached now: a new connection at once
    // The first peer is still in the list, so Accepted() would not wait for the new one; this asks
    // for two entries instead.
    UntilNotZero(server, [] { return int(g_accepted.size() >= 2); });
    EXPECT_EQ(2u, g_accepted.size());
    TCPClient_DisposePtr(&c);
}

TEST_F(TCP, RefusedPortConnectsThenFailsOnIoUntilDisconnected)
{
    TCPClient client;
    ASSERT_EQ(0, TCPClient_Initialize(&client, "127.0.0.1", vt::FreePort()));
    char buf[8];
    EXPECT_EQ(-1, TCPClient_Read(&client, buf, sizeof buf));  // before any connect
    EXPECT_EQ(-1, TCPClient_Write(&client, buf, 1));
    // Nobody listens on this port, yet connect answers 0: it does not wait for the outcome, and
    // the refusal surfaces in the read polled below.
    EXPECT_EQ(0, TCPClient_Connect(&client));
    EXPECT_EQ(-1, UntilNotZero(nullptr, [&] { return TCPClient_Read(&client, buf, sizeof buf); }));
    EXPECT_EQ(TCPCLIENT_CONNECTED, client.state);  // until its owner disconnects
    EXPECT_EQ(0, TCPClient_Connect(&client));
    TCPClient_Dispose(&client);
}

TEST_F(TCP, UnresolvableNamesFail)
{
    TCPClient client;
    ASSERT_EQ(0, TCPClient_Initialize(&client, nullptr, port));
    EXPECT_EQ(3, TCPClient_Connect(&client));  // no host
    EXPECT_EQ(TCPCLIENT_CREATED, client.state);
    TCPClient_Dispose(&client);
    // TearDown disposes the resolver once more after this test, so Vorn_DNSClient_Dispose has to
    // tolerate a second call.
    Vorn_DNSClient_Dispose();  // without a resolver only addresses resolve
    ASSERT_EQ(0, TCPClient_Initialize(&client, "srv.test", port));
    EXPECT_EQ(3, TCPClient_Connect(&client));
    TCPClient_Dispose(&client);
}

}  // namespace
