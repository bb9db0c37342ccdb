// Loopback transports against the plain system calls, in one run:
//  - TCP throughput through the TCPClient carrier (non-blocking writes and
//    reads, waiting in poll only when the carrier says 0) against a blocking
//    send/recv loop, both to the same forked peer, 1 MiB per iteration;
//  - one DNS lookup through dnsmasq with Vorn_DNSClient (cache cleared every
//    time, the task run as soon as the answer is there, so its 100 ms poll
//    cadence is left out) against getaddrinfo pointed at the same dnsmasq.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "Ratio.h"
#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "net/TCPClient.h"
#include "net/Vorn_DNSClient.h"
#include "support/Dns.h"

namespace {

// One block takes at least 16 carrier or socket calls, since each is offered at most kChunk bytes.
constexpr int kBlock = 1 << 20;
constexpr int kChunk = 64 * 1024;

// A forked peer on a loopback port. For each connection, per command byte:
// 'S' it reads kBlock bytes and answers one byte; 'R' it sends kBlock bytes.
struct StreamPeer {
    pid_t pid = -1;
    uint16_t port = 0;
    StreamPeer()
    {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        // Bound and listening before the fork, so a client may connect at once: the kernel queues
        // it until the child reaches accept.
        port = vt::BindLoopback(listener);
        listen(listener, 16);
        pid = fork();
        if (pid == 0) {
            std::vector<char> block(kBlock, 'x');
            // Connections are served one after another. A client must close its socket before the
            // next one gets any answer.
            for (;;) {
                int fd = accept(listener, nullptr, nullptr);
                if (fd < 0)
                    _exit(0);
                // Ends when recv returns 0, which is how the peer learns that the client has
                // closed.
                for (char command; recv(fd, &command, 1, MSG_WAITALL) == 1;) {
                    if (command == 'S' && recv(fd, block.data(), kBlock, MSG_WAITALL) == kBlock)
                        send(fd, "k", 1, 0);
                    else if (command == 'R')
                        send(fd, block.data(), kBlock, 0);
                }
                close(fd);
            }
        }
        // Only the parent's copy is closed; the child goes on accepting on its own.
        close(listener);
    }
    ~StreamPeer()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// Forked on first use and shared by the four throughput benchmarks, then killed and reaped at
// exit.
StreamPeer& Peer()
{
    static StreamPeer peer;
    return peer;
}

// Waits at most one second and drops poll's result, so callers must try their operation again
// whatever the reason for waking.
void WaitFor(int fd, short events)
{
    pollfd p{fd, events, 0};
    poll(&p, 1, 1000);
}

// Moves exactly n bytes through op (a carrier read or write), waiting in poll on 0.
template <class Op>
bool Move(int fd, short events, int n, Op op)
{
    // op gets the offset and the size allowed, and returns the bytes moved, 0 for not ready or a
    // negative value for failure. If the first call moves 30000 of 65536 bytes, the next starts at
    // offset 30000 and may again take 65536. The last call is cut to what is left.
    for (int done = 0; done < n;) {
        int r = op(done, std::min(kChunk, n - done));
        if (r < 0)
            return false;
        if (r == 0)
            WaitFor(fd, events);
        done += r;
    }
    return true;
}

struct Carrier {
    TCPClient client;
    Carrier()
    {
        TCPClient_Initialize(&client, "127.0.0.1", Peer().port);
        TCPClient_Connect(&client);
    }
    // Runs at the end of each benchmark function and frees the peer for the next connection.
    ~Carrier() { TCPClient_Dispose(&client); }
    int fd() const { return client.socket->descriptor; }
};

std::vector<char> g_data = [] {
    auto p = vb::Pattern(kBlock);
    return std::vector<char>(p.begin(), p.end());
}();

void BM_TCPClient_Send(benchmark::State& state)
{
    Carrier c;
    char ack;
    for (auto _ : state) {
        // The steps run in order and stop at the first failure. Waiting for the acknowledgement
        // makes the round last until the peer has read the whole block, not just until the kernel
        // has buffered it.
        bool ok =
            Move(c.fd(), POLLOUT, 1, [&](int, int) { return TCPClient_Write(&c.client, "S", 1); }) &&
            Move(c.fd(), POLLOUT, kBlock, [&](int at, int n) { return TCPClient_Write(&c.client, &g_data[at], n); }) &&
            Move(c.fd(), POLLIN, 1, [&](int, int) { return TCPClient_Read(&c.client, &ack, 1); });
        if (!ok)
            state.SkipWithError("carrier failed");
    }
    // Counts the payload only, without the command and acknowledgement bytes.
    state.SetBytesProcessed(state.iterations() * kBlock);
}

void BM_TCPClient_Recv(benchmark::State& state)
{
    Carrier c;
    std::vector<char> in(kBlock);
    for (auto _ : state) {
        // No acknowledgement is needed in this direction: the round is over when the last byte of
        // the block has arrived.
        bool ok = Move(c.fd(), POLLOUT, 1, [&](int, int) { return TCPClient_Write(&c.client, "R", 1); }) &&
                  Move(c.fd(), POLLIN, kBlock, [&](int at, int n) { return TCPClient_Read(&c.client, &in[at], n); });
        if (!ok)
            state.SkipWithError("carrier failed");
    }
    state.SetBytesProcessed(state.iterations() * kBlock);
}

int BlockingConnect()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Peer().port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

void BM_blocking_send(benchmark::State& state)
{
    int fd = BlockingConnect();
    char ack;
    for (auto _ : state) {
        send(fd, "S", 1, 0);
        // send may take less than it is offered, so the offset advances by what it returns.
        for (int done = 0; done < kBlock;)
            done += int(send(fd, &g_data[done], std::min(kChunk, kBlock - done), 0));
        recv(fd, &ack, 1, 0);
    }
    state.SetBytesProcessed(state.iterations() * kBlock);
    // Lets the peer leave its command loop and accept the next client.
    close(fd);
}

void BM_blocking_recv(benchmark::State& state)
{
    int fd = BlockingConnect();
    std::vector<char> in(kBlock);
    for (auto _ : state) {
        send(fd, "R", 1, 0);
        for (int done = 0; done < kBlock;)
            done += int(recv(fd, &in[done], std::min(kChunk, kBlock - done), 0));
    }
    state.SetBytesProcessed(state.iterations() * kBlock);
    close(fd);
}

constexpr char kName[] = "bench.test";
// In host byte order, and equal to the address in the host record below; change both together.
constexpr uint32_t kAddress = 0x0A070707;  // 10.7.7.7

vt::Dnsmasq& Dns()
{
    static vt::Dnsmasq dns({"--host-record=bench.test,10.7.7.7"});
    return dns;
}

void BM_Vorn_DNSClient_Lookup(benchmark::State& state)
{
    if (!Dns().ok())
        return state.SkipWithError("no dnsmasq");
    vb::Quiet quiet;  // the entry lines
    StateMachineWorker_Initialize();
    // The worker is started before the client and disposed after it.
    Vorn_DNSClient_Initialize(INADDR_LOOPBACK, Dns().port());
    for (auto _ : state) {
        uint32_t ip = 0;
        int r = Vorn_DNSClient_Resolve(kName, &ip);
        // The loop treats 1 as still pending and 2 as resolved.
        while (r == 1) {
            WaitFor(g_Vorn_DNSClient->descriptor, POLLIN);
            // Passes a time at which the poll is already due: with the clock at 5000 and next_poll
            // at 5080, the task is given 5080 and need not wait out the 80 ms.
            uint64_t now = std::max(SystemMonotonicMS(nullptr), g_Vorn_DNSClient->next_poll);
            Vorn_DNSClient_Work(g_Vorn_DNSClient->task, now);
            r = Vorn_DNSClient_Resolve(kName, &ip);
        }
        if (r != 2 || ip != kAddress)
            state.SkipWithError("not resolved");
        Vorn_DNSClient_Entry* entry;
        if (Vorn_DNSClient_FindItemByHost(kName, &entry) == 0)
            Vorn_DNSClient_DisposeItem(entry);  // the next round asks again
    }
    Vorn_DNSClient_Dispose();
    StateMachineWorker_Dispose();
}

void BM_getaddrinfo_Lookup(benchmark::State& state)
{
    if (!Dns().ok())
        return state.SkipWithError("no dnsmasq");
    // Loads the system's resolver settings into _res, so it has to precede the lines below; called
    // after them, it would overwrite the dnsmasq address.
    res_init();
    _res.nscount = 1;
    _res.nsaddr_list[0].sin_family = AF_INET;
    _res.nsaddr_list[0].sin_port = htons(Dns().port());
    _res.nsaddr_list[0].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addrinfo hints{};
    // IPv4 only, so no AAAA query is added to the lookup being compared; the socket type avoids
    // one result per type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    for (auto _ : state) {
        addrinfo* result = nullptr;
        // The order matters: result is read only once the call has succeeded and the pointer is
        // not null.
        if (getaddrinfo(kName, nullptr, &hints, &result) != 0 || !result ||
            ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr) != kAddress)
            state.SkipWithError("getaddrinfo did not reach dnsmasq");
        if (result)
            freeaddrinfo(result);
    }
}

}  // namespace

BENCHMARK(BM_TCPClient_Send);
BENCHMARK(BM_blocking_send);
BENCHMARK(BM_TCPClient_Recv);
BENCHMARK(BM_blocking_recv);
BENCHMARK(BM_Vorn_DNSClient_Lookup);
BENCHMARK(BM_getaddrinfo_Lookup);
// The strings repeat the registered function names, so renaming a benchmark means changing them
// too.
VORN_RATIO("BM_TCPClient_Send", "BM_blocking_send");
VORN_RATIO("BM_TCPClient_Recv", "BM_blocking_recv");
VORN_RATIO("BM_Vorn_DNSClient_Lookup", "BM_getaddrinfo_Lookup");
