// The relay stack: a 1 MB segmented transfer between two controllers through
// the relay server of the tests on loopback, against a plain TCP copy of the
// same bytes over loopback; and the cost of routing one received packet with
// 1 and 10 virtual networks on the connection.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "Ratio.h"
#include "core/StateMachineWorker.h"
#include "net/TCPClient.h"
#include "net/TessorClient.h"

namespace {

constexpr size_t kTransfer = 1 << 20;

uint16_t FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

int ConnectLoopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// tests/support/tessor_relay.py on a free loopback port while this lives.
struct RelayProcess {
    pid_t pid = -1;
    uint16_t port = FreePort();
    RelayProcess()
    {
        std::string script = std::string(VORN_SOURCE_DIR) + "/tests/support/tessor_relay.py";
        std::string p = std::to_string(port);
        pid = fork();
        if (pid == 0) {
            execl("/usr/bin/python3", "python3", script.c_str(), "--port", p.c_str(), (char*)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 250; i++) {
            int fd = ConnectLoopback(port);
            if (fd >= 0) {
                close(fd);
                break;
            }
            usleep(20000);
        }
    }
    ~RelayProcess()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

struct Controller {
    TCPClient* tcp = nullptr;
    TessorClient* client = nullptr;
    wNetworkSubLayer* network = nullptr;
    wNetworkChannel* channel = nullptr;
    Controller(uint16_t port, wNetworkChannel_Handler handler)
    {
        TCPClient_InitializePtr("127.0.0.1", port, &tcp);
        client = static_cast<TessorClient*>(WAllocator_Calloc(sizeof(TessorClient)));
        TessorClient_Initialize(client, 1);
        wPhysicalLayer_SetupCarrier(&client->physical, TCPClient_Carrier(tcp));
        wLinkLayer_SetHost(&client->link, "127.0.0.1", port);
        network = TessorClient_CreateNetwork(client, "bench", 5, -1, "50469327-b707-45bf-b54c-c5d8fd31c66c");
        channel = wNetworkSubLayer_Listen(network, 40, nullptr, handler);
    }
    ~Controller()
    {
        TessorClient_Dispose(client);
        WAllocator_Free(client);
        TCPClient_DisposePtr(&tcp);
    }
    void Step() { TessorClient_Work(client->task, SystemMonotonicMS(nullptr)); }
    bool Ready() const { return network->state == WNETWORK_REGISTERED && channel->state == 2; }
};

size_t g_delivered;
void Count(wNetworkChannel*, TessorPacket* packet) { g_delivered += packet->m_PayloadLength; }

void BM_RelaySegmented1MB(benchmark::State& state)
{
    vb::Quiet quiet;
    StateMachineWorker_Initialize();
    {
        RelayProcess relay;
        Controller a(relay.port, nullptr), b(relay.port, Count);
        for (int i = 0; i < 2000000 && !(a.Ready() && b.Ready()); i++) {
            a.Step();
            b.Step();
        }
        const std::vector<uint8_t> data = vb::Pattern(kTransfer);
        for (auto _ : state) {
            g_delivered = 0;
            TessorPacket p;
            if (wNetworkChannel_CreatePacket(a.channel, &p, 1, 0, b.network->device_id, "Bulk", 4, kTransfer) != 0) {
                state.SkipWithError("no packet");
                break;
            }
            TessorLayer_AddBuffer(&p, data.data(), 0, kTransfer);
            wNetworkChannel_SendPacket(a.channel, &p, nullptr, 5, nullptr);
            while (g_delivered < kTransfer) {
                a.Step();
                b.Step();
            }
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTransfer));
    }
    StateMachineWorker_Dispose();
}
BENCHMARK(BM_RelaySegmented1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainTcpCopy1MB(benchmark::State& state)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = FreePort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    int out = ConnectLoopback(port);
    int in = accept(listener, nullptr, nullptr);
    fcntl(out, F_SETFL, O_NONBLOCK);
    fcntl(in, F_SETFL, O_NONBLOCK);
    const std::vector<uint8_t> data = vb::Pattern(kTransfer);
    std::vector<uint8_t> got(kTransfer);
    for (auto _ : state) {
        size_t sent = 0, received = 0;
        while (received < kTransfer) {
            if (sent < kTransfer) {
                ssize_t n = send(out, data.data() + sent, kTransfer - sent, MSG_NOSIGNAL);
                if (n > 0)
                    sent += size_t(n);
            }
            ssize_t n = recv(in, got.data() + received, kTransfer - received, 0);
            if (n > 0)
                received += size_t(n);
        }
        benchmark::DoNotOptimize(got.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTransfer));
    close(in);
    close(out);
    close(listener);
}
BENCHMARK(BM_PlainTcpCopy1MB)->Unit(benchmark::kMillisecond)->UseRealTime();
VORN_RATIO("BM_RelaySegmented1MB/real_time", "BM_PlainTcpCopy1MB/real_time");

// One received channel message routed to the last of n networks of one name.
void BM_RoutePacket(benchmark::State& state)
{
    vb::Quiet quiet;
    StateMachineWorker_Initialize();
    wPhysicalLayer physical;
    wPhysicalLayer_Initialize(&physical);
    auto link = std::make_unique<wLinkLayer>();
    wLinkLayer_Initialize(link.get(), &physical, 1, TessorLayer_MessageReceived, nullptr);
    TessorLayer packet;
    auto layer = std::make_unique<wNetworkLayer>();
    TessorLayer_Initialize(&packet, link.get(), wNetworkLayer_PacketReceived, layer.get());
    wNetworkLayer_Initialize(layer.get(), &packet, 1);
    layer->state = 3;
    static size_t handled;
    wNetworkSubLayer* last = nullptr;
    for (int i = 0; i < state.range(0); i++) {
        last = wNetworkLayer_CreateNetwork(layer.get(), "bench", 5, 100 + i, "t");
        last->state = WNETWORK_REGISTERED;
        wNetworkSubLayer_Listen(last, 40, nullptr, [](wNetworkChannel*, TessorPacket*) { handled++; })->state = 2;
    }
    // Version 2, type 1, protocol 5, network "bench", channel 40, 7 -> last, "Set", 16 payload bytes.
    std::vector<uint8_t> bytes = {2,
                                  0x51,
                                  0,
                                  0,
                                  0,
                                  0,
                                  9,
                                  0,
                                  0,
                                  5,
                                  'b',
                                  'e',
                                  'n',
                                  'c',
                                  'h',
                                  0,
                                  40,
                                  0,
                                  7,
                                  uint8_t(last->device_id >> 8),
                                  uint8_t(last->device_id),
                                  3,
                                  'S',
                                  'e',
                                  't',
                                  0,
                                  0,
                                  16};
    bytes.resize(bytes.size() + 16, 0xAB);
    wLinkMessage m{};
    m.buffer = bytes.data();
    m.length = bytes.size();
    handled = 0;
    for (auto _ : state)
        TessorLayer_MessageReceived(&packet, &m);
    if (handled != size_t(state.iterations()))
        state.SkipWithError("not delivered");
    wNetworkLayer_Dispose(layer.get());
    wLinkLayer_Dispose(link.get());
    StateMachineWorker_Dispose();
}
BENCHMARK(BM_RoutePacket)->Arg(1)->Arg(10);
VORN_RATIO("BM_RoutePacket/10", "BM_RoutePacket/1");

}  // namespace
