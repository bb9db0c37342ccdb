// JSON round trips through the whole uplink, side by side with a raw TCP
// ping-pong of the same frame sizes over loopback. A peer stack of ours in the
// same process (link, network, transport, device) sends Requests to "Core";
// they pass the client's link, network, bus, transport, device and session to
// a handler answering code 0 with an empty data object (code 0 without data
// answers nothing), and the answer comes back the same way. The work functions
// run back to back, without the scheduler's pacing.
#include <benchmark/benchmark.h>
#include <jansson.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "Libs/Buffer.h"
#include "Libs/SystemTime.h"
#include "Ratio.h"
#include "com/CloudClient.h"
#include "com/DataLink.h"
#include "com/vOduDevice.h"
#include "com/vOduNetwork.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "com/wBus.h"
#include "core/StateMachineWorker.h"
#include "net/Socket.h"
#include "net/TCPServer.h"
#include "support/Support.h"
#include "support/VoduStack.h"

namespace {

ComValue Value(const char* text)
{
    ComValue v{};
    ComValue_Parse(text, &v);
    return v;
}

int Answer(void*, ComMessage*, json_t*, json_t** reply, uint64_t)
{
    *reply = json_object();
    return 0;
}

uint64_t s_Read, s_Written;  // the peer's bytes, for the baseline's frame sizes
int CountRead(void* h, void* b, int n)
{
    int r = Socket_Read(static_cast<Socket*>(h), b, n);
    s_Read += r > 0 ? uint64_t(r) : 0;
    return r;
}
int CountWrite(void* h, const void* d, int n)
{
    int r = Socket_Write(static_cast<Socket*>(h), d, n);
    s_Written += r > 0 ? uint64_t(r) : 0;
    return r;
}

struct Uplink {
    vt::TempDir dir;
    TCPServer server{};
    Socket* accepted = nullptr;
    DataLink link;
    vOduNetwork net;
    vOduTransport t;
    vOduDevice* peer = nullptr;
    int answers = 0;
    uint64_t sequence = 0;
    uint64_t requestBytes = 0, answerBytes = 0;

    Uplink()
    {
        vb::Quiet quiet;
        StateMachineWorker_Initialize();
        wBusHandler_Initialize();
        const uint16_t port = vt::FreePort();
        TCPServer_Initialize(&server, 1, this);
        TCPServer_Listen(&server, port, [](Socket* s, void* u) {
            static_cast<Uplink*>(u)->accepted = s;
            return 0;
        });
        ComValue device = Value("UUID(50469327-0000-0000-0000-a1b2c3d4e5f6)");
        CloudClient_InitializeGlobal("127.0.0.1", port, &device);
        ComValue network = Value("UUID(3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0)");
        CloudClientNetwork_InitializeGlobal(&network);
        ComValue core = Value("STRING(Core)");
        CloudClientSession* session = nullptr;
        CloudClientNetwork_OpenSession(g_CloudNetwork, &core, nullptr, nullptr, &session);
        CloudClientSession_OnMessage(session, this, Answer);
        g_CloudClient->heartbeatTime = UINT64_MAX;  // no heartbeats in the measurement
        while (!accepted) {
            Pump();
            TCPServer_Work(&server);
        }
        DataLink_Initialize(&link);
        const DataLink_Carrier carrier{accepted, nullptr, CountRead, CountWrite, nullptr, nullptr, 1};
        DataLink_Setup(&link, &carrier);
        vOduNetwork_Initialize(&net, nullptr, nullptr);
        vOduTransport_Initialize(&t);
        vt::JoinLink(link, net);
        vt::JoinTransport(net, t);
        ComValue server = Value("UUID(53455256-0000-0000-0000-345a606ee010)");
        vOduTransport_CreateDevice(&t, &server, &network, &peer);
        // Warm up, and learn the frame sizes of one round trip.
        for (int i = 0; i < 50; i++)
            RoundTrip();
        const uint64_t r0 = s_Read, w0 = s_Written;
        for (int i = 0; i < 100; i++)
            RoundTrip();
        requestBytes = (s_Written - w0) / 100;
        answerBytes = (s_Read - r0) / 100;
    }
    ~Uplink()
    {
        vb::Quiet quiet;
        vOduTransport_Dispose(&t);
        DataLink_Dispose(&link);
        Socket_DisposePtr(&accepted);
        TCPServer_Dispose(&server);
        CloudClientNetwork_DisposeGlobal();
        CloudClient_DisposeGlobal();
        StateMachineWorker_Dispose();
    }
    void Pump()
    {
        const uint64_t now = SystemMonotonicMS(nullptr);
        CloudClient_Work(g_CloudClient->task, now);
        wBusHandler_Work(now);
        if (accepted) {
            DataLink_Work(&link, now);
            vOduTransport_Work(&t, now);
        }
    }
    static int Done(void* u, ComMessage_Event e, ComMessage*, ComMessage*, uint64_t)
    {
        if (e == ComMessage_Event_RESPONSE)
            static_cast<Uplink*>(u)->answers++;
        return 0;
    }
    bool RoundTrip()
    {
        vb::Quiet quiet;
        ComMessage* m = nullptr;
        if (vOduDevice_CreateMessage(peer, ComMessage_Type_Request, -16, &m) != 0)
            return false;
        m->dst = Value("UUID(50469327-0000-0000-0000-a1b2c3d4e5f6)");
        m->function = Value("STRING(Core)");
        m->network = Value("UUID(3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0)");
        m->content = ComMessage_Content_JSON;
        m->proto = ComMessage_ProtoType_VODU;
        ComMessage_SetMethodString(m, "Ping");
        m->sequence.type = ComValue_Type_UI64;  // as a peer's bus stamps them
        m->sequence.value.u64 = ++sequence;
        Buffer_AddString(&m->buffer, "{}");
        ComMessage_SetCallback(m, Done, this);
        const int before = answers;
        if (vOduDevice_SendMessage(peer, m, 2000, 1) != 0)
            return false;
        for (uint64_t end = SystemMonotonicMS(nullptr) + 3000; answers == before && SystemMonotonicMS(nullptr) < end;)
            Pump();
        return answers != before;
    }
};

Uplink* s_Uplink;
Uplink& Get()
{
    if (!s_Uplink)
        s_Uplink = new Uplink;
    return *s_Uplink;
}

void BM_UplinkJsonRoundTrip(benchmark::State& state)
{
    Uplink& u = Get();
    for (auto _ : state)
        if (!u.RoundTrip())
            state.SkipWithError("no answer");
    state.SetItemsProcessed(state.iterations());
    state.counters["request_bytes"] = double(u.requestBytes);
    state.counters["answer_bytes"] = double(u.answerBytes);
}

// The same byte counts bounced over a loopback TCP pair, blocking, one round trip per iteration.
void BM_RawTcpPingPong(benchmark::State& state)
{
    Uplink& u = Get();
    const size_t request = size_t(std::max<uint64_t>(u.requestBytes, 1));
    const size_t answer = size_t(std::max<uint64_t>(u.answerBytes, 1));
    int client, server;
    vb::TcpPair(vt::FreePort(), &client, &server, vt::Dial);
    std::vector<uint8_t> a = vb::Pattern(request), b = vb::Pattern(answer), in(std::max(request, answer));
    for (auto _ : state) {
        vb::Bounce(client, server, a, in);
        vb::Bounce(server, client, b, in);
    }
    state.SetItemsProcessed(state.iterations());
    close(client);
    close(server);
}

}  // namespace

BENCHMARK(BM_RawTcpPingPong)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UplinkJsonRoundTrip)->Unit(benchmark::kMicrosecond);
VORN_RATIO("BM_UplinkJsonRoundTrip", "BM_RawTcpPingPong");
