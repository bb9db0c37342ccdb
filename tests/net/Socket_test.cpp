/*
 * Tests the non-blocking socket wrapper against real peers on the loopback interface and against a
 * socket pair. A read or write returns the byte count, 0 when nothing could be done yet and -1 on
 * failure, and it is also what moves the state from connecting to connected or error. The tests
 * therefore repeat an operation until it gives something other than 0, then check the state.
 * Disconnecting brings the record back to idle.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "net/Socket.h"
#include "support/Support.h"

namespace {

int g_sigpipes = 0;

// A blocking listener on 127.0.0.1 and the connections it accepts.
struct Listener {
    // Must stay before port, whose initializer binds this descriptor; members are initialized in
    // the order they are declared.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = vt::BindLoopback(fd);
    Listener() { listen(fd, 8); }
    ~Listener() { close(fd); }
    int Accept() { return accept(fd, nullptr, nullptr); }
};

// Repeats op (a read or write) until it gives something other than 0.
template <class Op>
int UntilNotZero(Op op)
{
    for (int i = 0; i < 2000; i++) {
        int r = op();
        if (r != 0)
            return r;
        usleep(1000);
    }
    return 0;
}

TEST(Socket, ConnectsReadsAndWritesWithoutBlocking)
{
    Listener listener;
    Socket* s = nullptr;
    ASSERT_EQ(0, Socket_InitializePtr(SOCK_STREAM, IPPROTO_TCP, INADDR_LOOPBACK, listener.port, nullptr, &s));
    EXPECT_EQ(SOCKET_STATE_CONNECTING, s->state);
    EXPECT_EQ(htons(listener.port), s->address.sin_port);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), s->address.sin_addr.s_addr);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);

    char buf[16];
    EXPECT_EQ(0, Socket_Read(s, buf, sizeof buf));  // nothing waiting
    // The read found no data, but it did discover that the connection had been made.
    EXPECT_EQ(SOCKET_STATE_CONNECTED, s->state);
    EXPECT_EQ(5, UntilNotZero([&] { return Socket_Write(s, "hello", 5); }));
    ASSERT_EQ(5, recv(peer, buf, 5, MSG_WAITALL));
    EXPECT_EQ(std::string("hello"), std::string(buf, 5));
    send(peer, "ok", 2, 0);
    EXPECT_EQ(2, UntilNotZero([&] { return Socket_Read(s, buf, sizeof buf); }));

    close(peer);  // a closed peer reads as 0, like nothing waiting
    usleep(20000);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(0, Socket_Read(s, buf, sizeof buf));
    EXPECT_EQ(SOCKET_STATE_CONNECTED, s->state);
    Socket_DisposePtr(&s);
    EXPECT_EQ(nullptr, s);
}

TEST(Socket, WriteToResetPeerFailsWithoutSignal)
{
    g_sigpipes = 0;
    // The default action of SIGPIPE would end the test process. This handler counts the signals
    // instead, so the test can show that a failed write raises none.
    auto old = signal(SIGPIPE, [](int) { g_sigpipes++; });
    Listener listener;
    Socket* s = nullptr;
    ASSERT_EQ(0, Socket_InitializePtr(SOCK_STREAM, IPPROTO_TCP, INADDR_LOOPBACK, listener.port, nullptr, &s));
    int peer = listener.Accept();
    // Lingering for zero seconds makes close reset the connection instead of ending it in the
    // normal way.
    linger hard{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(peer);  // RST
    usleep(20000);
    int r = 0;
    for (int i = 0; i < 1000 && r >= 0; i++, usleep(1000))
        r = Socket_Write(s, "x", 1);  // the first may still be taken
    EXPECT_EQ(-1, r);
    EXPECT_EQ(SOCKET_STATE_ERROR, s->state);
    EXPECT_EQ(0, g_sigpipes);
    EXPECT_GE(s->descriptor, 0);  // open until disconnected
    Socket_DisposePtr(&s);
    signal(SIGPIPE, old);
}

TEST(Socket, RefusedConnectShowsOnFirstIo)
{
    Socket s{};
    ASSERT_EQ(0, Socket_Initialize(&s, SOCK_STREAM, IPPROTO_TCP, INADDR_LOOPBACK, vt::FreePort(), nullptr));
    EXPECT_EQ(SOCKET_STATE_CONNECTING, s.state);
    usleep(20000);
    EXPECT_EQ(SOCKET_STATE_CONNECTING, s.state);  // nothing but I/O moves it
    char buf[4];
    EXPECT_EQ(-1, UntilNotZero([&] { return Socket_Read(&s, buf, sizeof buf); }));
    EXPECT_EQ(SOCKET_STATE_ERROR, s.state);
    EXPECT_EQ(1, Socket_Disconnect(&s));
    // A second disconnect gives the same result as the first, so cleanup code may repeat it.
    EXPECT_EQ(1, Socket_Disconnect(&s));
    EXPECT_EQ(-1, s.descriptor);
    EXPECT_EQ(SOCKET_STATE_IDLE, s.state);
    EXPECT_EQ(-1, Socket_Read(&s, buf, sizeof buf));  // closed record: no state change
    EXPECT_EQ(-1, Socket_Write(&s, buf, 1));
    EXPECT_EQ(SOCKET_STATE_IDLE, s.state);
    Socket_DisposePtr(nullptr);
    Socket* none = nullptr;
    Socket_DisposePtr(&none);
}

TEST(Socket, AdoptsDescriptorAsConnectedLeavingAddress)
{
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    Socket* s = nullptr;
    // With a descriptor passed in, no connection is made: the address and port arguments are not
    // stored and the state starts as connected.
    ASSERT_EQ(0, Socket_InitializePtr(SOCK_STREAM, IPPROTO_TCP, 0x01020304, 99, &fds[0], &s));
    EXPECT_EQ(fds[0], s->descriptor);
    EXPECT_EQ(SOCKET_STATE_CONNECTED, s->state);
    EXPECT_EQ(0, s->address.sin_family);  // for the accepting server to fill in
    Socket_SetNonBlocking(fds[0]);
    write(fds[1], "ab", 2);
    char buf[4];
    EXPECT_EQ(2, Socket_Read(s, buf, sizeof buf));
    Socket_DisposePtr(&s);
    // Only the far end is closed by hand, because fds[0] was handed to the Socket.
    close(fds[1]);
}

}  // namespace
