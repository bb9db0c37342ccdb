/*
 * Tests the UDP client against real datagram sockets on the loopback address. A client is created
 * without a socket, gets one by connecting, and from then on reads and writes without blocking. A
 * name that needs a lookup makes connecting return 2 until the resolver has its answer, and the
 * caller has to connect again. Since a read returns 0 when nothing is waiting, the tests poll for
 * replies.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "core/StateMachineWorker.h"
#include "net/UDPClient.h"
#include "net/Vorn_DNSClient.h"
#include "support/Dns.h"
#include "support/Support.h"

namespace {

// A datagram socket on 127.0.0.1 that plays the peer.
struct LoopbackPeer {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    LoopbackPeer()
    {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the system picks a free one, and getsockname reads it back
        // for the client to use.
        bind(fd, (sockaddr*)&address, sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, (sockaddr*)&address, &length);
        // Limits a receive to 2 s, so a datagram that never comes fails the test instead of
        // hanging it.
        timeval wait{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~LoopbackPeer() { close(fd); }
    uint16_t port() const { return ntohs(address.sin_port); }
};

// Reads until a datagram arrives (the client never blocks), at most 2 s.
int ReadSoon(UDPClient* client, char* buffer, int size)
{
    for (int i = 0; i < 2000; i++) {
        // An error of -1 ends the loop at once too. Only 0, meaning nothing has arrived yet, is
        // tried again, up to 2000 times with 1 ms between.
        if (const int n = UDPClient_Read(client, buffer, size); n != 0)
            return n;
        usleep(1000);
    }
    return 0;
}

TEST(UDPClient, ExchangesDatagramsWithItsPeerOnly)
{
    LoopbackPeer peer, stranger;
    UDPClient* client = nullptr;
    ASSERT_EQ(UDPClient_InitializePtr("127.0.0.1", peer.port(), &client), 0);
    char buffer[64];
    EXPECT_EQ(UDPClient_Read(client, buffer, sizeof buffer), -1);  // no socket yet
    EXPECT_EQ(UDPClient_Write(client, "x", 1), -1);

    std::string log;
    {
        vt::CaptureStdout out;
        EXPECT_EQ(UDPClient_Connect(client), 0);  // a dotted address needs no lookup
        Socket* socket = client->socket;
        EXPECT_EQ(UDPClient_Connect(client), 0);  // connected: the same socket
        EXPECT_EQ(client->socket, socket);
        log = out.Take();
    }
    // The text up to the first line end must be the whole log, so the second connect printed
    // nothing.
    EXPECT_EQ(log, log.substr(0, log.find("\r\n") + 2));  // one connect line
    EXPECT_NE(log.find("UDPClient_Connect(127.0.0.1:" + std::to_string(peer.port()) + ");\r\n"), std::string::npos);
    EXPECT_EQ(client->state, 2);
    EXPECT_EQ(UDPClient_Read(client, buffer, sizeof buffer), 0);  // nothing waiting

    ASSERT_EQ(UDPClient_Write(client, "ping", 4), 4);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // This also records the client's own port in from, the address that both sockets send to next.
    ASSERT_EQ(recvfrom(peer.fd, buffer, sizeof buffer, 0, (sockaddr*)&from, &length), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");

    // A datagram from another port never reaches the connected client.
    sendto(stranger.fd, "spoof", 5, 0, (sockaddr*)&from, sizeof from);
    sendto(peer.fd, "pong", 4, 0, (sockaddr*)&from, sizeof from);
    ASSERT_EQ(ReadSoon(client, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");
    EXPECT_EQ(UDPClient_Read(client, buffer, sizeof buffer), 0);

    {
        vt::CaptureStdout out;
        EXPECT_EQ(UDPClient_Disconnect(client), 1);
        log = out.Take();
    }
    EXPECT_NE(log.find("UDPClient_Disconnect(127.0.0.1:" + std::to_string(peer.port()) + ");\r\n"), std::string::npos);
    EXPECT_EQ(client->state, 3);
    EXPECT_EQ(client->socket, nullptr);
    EXPECT_EQ(UDPClient_Read(client, buffer, sizeof buffer), -1);
    // After a disconnect the state is 3 and there is no socket, so this call has to open a new
    // one.
    EXPECT_EQ(UDPClient_Connect(client), 0);  // starts over
    EXPECT_EQ(UDPClient_Write(client, "again", 5), 5);
    {
        vt::CaptureStdout out;
        UDPClient_DisposePtr(&client);
        log = out.Take();
    }
    EXPECT_EQ(client, nullptr);
    EXPECT_NE(log.find("UDPClient_Dispose(0x"), std::string::npos);
    UDPClient_DisposePtr(&client);  // nothing
}

TEST(UDPClient, ANameWaitsForTheResolver)
{
    vt::FakeClock clock;
    vt::Dnsmasq dns{{"--host-record=peer.test,127.0.0.1"}};
    ASSERT_TRUE(dns.ok());
    StateMachineWorker_Initialize();
    // The resolver needs the worker started above, and the name can only be looked up once it
    // runs.
    ASSERT_EQ(Vorn_DNSClient_Initialize(INADDR_LOOPBACK, dns.port()), 0);
    LoopbackPeer peer;
    UDPClient* client = nullptr;
    ASSERT_EQ(UDPClient_InitializePtr("peer.test", peer.port(), &client), 0);
    EXPECT_EQ(UDPClient_Connect(client), 2);  // lookup pending
    EXPECT_EQ(client->socket, nullptr);
    // Lets the resolver take the server's answer. The connect after it finds the address and opens
    // the socket.
    ASSERT_TRUE(vt::PollResolver(clock));
    EXPECT_EQ(UDPClient_Connect(client), 0);
    ASSERT_EQ(UDPClient_Write(client, "hello", 5), 5);
    char buffer[16];
    EXPECT_EQ(recv(peer.fd, buffer, sizeof buffer, 0), 5);

    // Taken down in reverse order of creation: the client, the resolver it asks, then the worker
    // that the resolver runs on.
    UDPClient_DisposePtr(&client);
    Vorn_DNSClient_Dispose();
    StateMachineWorker_Dispose();
}

}  // namespace
