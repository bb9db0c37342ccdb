/*
 * Tests TCPServer with raw loopback sockets as clients: how many connections one Work call takes,
 * who ends up owning them, what a failed listen leaves open and what an idle listener costs. The
 * callback records each accepted socket, and its answer settles ownership: after 0 the test must
 * dispose the socket, after 1 the server has already closed and freed it. Descriptor counts before
 * and after a step reveal leaks, and a counter of accept calls reveals needless system calls.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "net/TCPServer.h"
#include "support/Support.h"
#include "support/SysCalls.h"

namespace {

int OpenDescriptors()
{
    // The count includes the two dot entries and the descriptor opendir itself holds. That surplus
    // is the same in each call, so only the difference between two counts means anything.
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

struct Accepts {
    std::vector<Socket*> sockets;
    int result = 0;  // what the callback answers
};

int Callback(Socket* s, void* user)
{
    auto* a = static_cast<Accepts*>(user);
    a->sockets.push_back(s);
    return a->result;
}

TEST(TCPServer, AcceptsOneConnectionPerWork)
{
    Accepts accepts;
    TCPServer* server = nullptr;
    ASSERT_EQ(0, TCPServer_InitializePtr(1, &accepts, &server));
    uint16_t port = vt::FreePort();
    ASSERT_EQ(0, TCPServer_Listen(server, port, Callback));
    EXPECT_EQ(port, server->port);
    TCPServer_Work(server);
    EXPECT_TRUE(accepts.sockets.empty());  // nothing pending
    int clients[3] = {vt::Dial(port), vt::Dial(port), vt::Dial(port)};
    usleep(50000);
    // All three clients are already waiting, so a Work that drained the queue would give 3 sockets
    // on the first pass instead of 1.
    for (size_t n = 1; n <= 3; n++) {
        TCPServer_Work(server);
        ASSERT_EQ(n, accepts.sockets.size());
        Socket* s = accepts.sockets.back();
        EXPECT_EQ(SOCKET_STATE_CONNECTED, s->state);
        EXPECT_EQ(htonl(INADDR_LOOPBACK), s->address.sin_addr.s_addr);
        char buf[4];
        EXPECT_EQ(0, Socket_Read(s, buf, sizeof buf));  // non-blocking
    }
    for (auto* s : accepts.sockets)
        Socket_DisposePtr(&s);
    for (int fd : clients)
        close(fd);
    TCPServer_DisposePtr(&server);
    EXPECT_EQ(nullptr, server);
    TCPServer_DisposePtr(nullptr);
}

TEST(TCPServer, RefusedConnectionIsClosedByTheServer)
{
    Accepts accepts;
    accepts.result = 1;
    TCPServer server;
    ASSERT_EQ(0, TCPServer_Initialize(&server, 1, &accepts));
    uint16_t port = vt::FreePort();
    ASSERT_EQ(0, TCPServer_Listen(&server, port, Callback));
    int fd = vt::Dial(port);
    usleep(20000);
    // Counted after the dial, so the client's own descriptor is in both numbers and an accepted
    // one left open would give before + 1.
    int before = OpenDescriptors();
    TCPServer_Work(&server);
    ASSERT_EQ(1u, accepts.sockets.size());
    EXPECT_EQ(before, OpenDescriptors());  // accepted, then closed and freed
    // With a 2 s limit a missing close makes recv return -1 instead of hanging the test.
    timeval wait{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char c;
    EXPECT_EQ(0, recv(fd, &c, 1, 0));  // the client sees the close
    close(fd);
    TCPServer_Dispose(&server);
}

TEST(TCPServer, BusyPortFailsAndLeavesNothingToClose)
{
    TCPServer first, second;
    uint16_t port = vt::FreePort();
    ASSERT_EQ(0, TCPServer_Initialize(&first, 0, nullptr));
    ASSERT_EQ(0, TCPServer_Listen(&first, port, Callback));
    int before = OpenDescriptors();
    ASSERT_EQ(0, TCPServer_Initialize(&second, 0, nullptr));
    // Initialize itself opens the socket, hence one more. The failed Listen closes it and stores
    // -1, which brings the count back to before.
    EXPECT_EQ(before + 1, OpenDescriptors());
    EXPECT_EQ(-1, TCPServer_Listen(&second, port, Callback));
    EXPECT_EQ(-1, second.descriptor);
    EXPECT_EQ(before, OpenDescriptors());
    // dup takes the lowest free number, the one the second server has just given up. A dispose
    // that closed a remembered number would hit probe, and F_GETFD would then return -1.
    int probe = dup(0);  // a descriptor the later dispose must not close
    TCPServer_Dispose(&second);
    EXPECT_NE(-1, fcntl(probe, F_GETFD));
    close(probe);
    TCPServer_Dispose(&first);
}

TEST(TCPServer, OnlyReuseOneSetsReuseAddress)
{
    // The 2 shows that the argument is not taken as a truth value: just 1 turns the option on.
    for (int reuse : {0, 1, 2}) {
        SCOPED_TRACE(reuse);
        TCPServer server;
        ASSERT_EQ(0, TCPServer_Initialize(&server, reuse, nullptr));
        int on = -1;
        socklen_t n = sizeof on;
        getsockopt(server.descriptor, SOL_SOCKET, SO_REUSEADDR, &on, &n);
        EXPECT_EQ(reuse == 1, on != 0);
        EXPECT_TRUE(fcntl(server.descriptor, F_GETFL) & O_NONBLOCK);
        TCPServer_Dispose(&server);
    }
}

// In the paced loop a listener with nothing pending asks the kernel nothing;
// a connection that arrives is taken on the next cycle.
TEST(TCPServer, AnIdleListenerCostsNoCallPerPass)
{
    Accepts accepts;
    TCPServer* server = nullptr;
    ASSERT_EQ(0, TCPServer_InitializePtr(1, &accepts, &server));
    uint16_t port = vt::FreePort();
    StateMachineWorker_Initialize();
    StateMachineWorker_SetThrottle(1, 1000, 0, 10, 1000);
    ASSERT_EQ(0, TCPServer_Listen(server, port, Callback));
    StateMachineWorker_CreateTask(
        server, [](StateMachineTask* t, uint64_t) { TCPServer_Work((TCPServer*)t->context); }, "listener", nullptr);
    StateMachineWorker_CreateTask(
        nullptr, [](StateMachineTask*, uint64_t) {}, "other", nullptr);

    int before = vt::g_sys_calls.accept;
    for (int i = 0; i < 200; i++)
        StateMachineWorker_Work(nullptr);
    EXPECT_LE(vt::g_sys_calls.accept - before, 1);  // the one try after listening

    int client = vt::Dial(port);
    before = vt::g_sys_calls.accept;
    // Bounded by 5 s of monotonic time rather than by a number of passes, so it holds however long
    // a paced pass takes.
    for (uint64_t end = SystemMonotonicMS(nullptr) + 5000; accepts.sockets.empty() && SystemMonotonicMS(nullptr) < end;)
        StateMachineWorker_Work(nullptr);
    ASSERT_EQ(1u, accepts.sockets.size());
    // Further passes after the accept show that the listener falls quiet again instead of trying
    // on each one.
    for (int i = 0; i < 200; i++)
        StateMachineWorker_Work(nullptr);
    EXPECT_LE(vt::g_sys_calls.accept - before, 2);  // the connection, and the try that found no other

    // The listener task carries the server as its context, so the worker goes first; otherwise a
    // pass could run with a freed server.
    StateMachineWorker_Dispose();
    Socket_DisposePtr(&accepts.sockets[0]);
    close(client);
    TCPServer_DisposePtr(&server);
}

}  // namespace
