// "itom" requests per second through the authentication server: a client stack
// of ours and the server's stack (link, network, transport, device) joined by a
// loopback TCP connection, the client's session encrypted and validated by its
// signed "Encrypt", 32 requests in flight, the work functions run back to back
// without the scheduler's pacing. Side by side: a bare loopback TCP echo moving
// the same request and answer sizes, 32 in flight, coalesced and message by message.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "Libs/Buffer.h"
#include "Libs/SystemTime.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Ratio.h"
#include "com/Auth_Client.h"
#include "com/CloudClient.h"
#include "com/DataLink.h"
#include "com/vOduDevice.h"
#include "com/vOduNetwork.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "core/StateMachineWorker.h"
#include "services/Auth_Server.h"
#include "support/Support.h"
#include "support/VoduStack.h"

namespace {

constexpr char kClient[] = "0c0c0c0c-3333-4333-8333-0c0c0c0c0c0c";
constexpr char kAccount[] = "11111111-2222-9333-8444-555555555555";
constexpr int kInFlight = 32;

ComValue Value(const std::string& text)
{
    ComValue v{};
    ComValue_Parse(text.c_str(), &v);
    return v;
}

// A locked pair of id in "certs" (and its passphrase file); signed by itself when selfSign.
void MakePair(const char* id, const char* pass, bool selfSign, ComPrivateKey* keep = nullptr)
{
    ComPrivateKey priv;
    ComPublicKey pub;
    ComPrivateKey_Initialize(&priv, nullptr);
    ComPublicKey_Initialize(&pub, nullptr);
    ComPrivateKey_Generate(&priv, 1, id, pass);
    ComPrivateKey_SavePassphrase(id, pass);
    ComPrivateKey_Save(&priv);
    ComPrivateKey_ExportPublicKey(&priv, &pub);
    if (selfSign)
        ComPublicKey_Sign(&pub, 0, priv.id.bytes, ComPrivateKey_SoftUnlock(&priv, pass));
    ComPublicKey_Save(&pub);
    if (keep)
        *keep = priv;  // the caller disposes it
    else
        ComPrivateKey_Dispose(&priv);
    ComPublicKey_Dispose(&pub);
}

uint64_t s_Bytes[2];  // written by the client [0] and by the server [1]

struct Side {
    int fd;
    int index;
    DataLink link;
    vOduNetwork net;
    vOduTransport t;
    vOduDevice* device = nullptr;
    static int Read(void* h, void* b, int n)
    {
        const ssize_t r = recv(static_cast<Side*>(h)->fd, b, size_t(n), MSG_DONTWAIT);
        return r > 0 ? int(r) : (r == 0 ? -1 : 0);
    }
    static int Write(void* h, const void* d, int n)
    {
        auto* s = static_cast<Side*>(h);
        const ssize_t r = send(s->fd, d, size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL);
        s_Bytes[s->index] += r > 0 ? uint64_t(r) : 0;
        return r > 0 ? int(r) : 0;
    }
    Side(int socket, int which, const char* id) : fd(socket), index(which)
    {
        DataLink_Initialize(&link);
        DataLink_Carrier carrier{this, nullptr, Read, Write, nullptr, nullptr, 1};  // a TCP socket, as the uplink's
        DataLink_Setup(&link, &carrier);
        vOduNetwork_Initialize(&net, nullptr, nullptr);
        vOduTransport_Initialize(&t);
        vt::JoinLink(link, net);
        vt::JoinTransport(net, t);
        ComValue v = Value(std::string("UUID(") + id + ")");
        vOduTransport_CreateDevice(&t, &v, nullptr, &device);
    }
    ~Side()
    {
        while (device->sessions.head)
            vOduDevice_DestroySession(device, static_cast<vOduSession*>(device->sessions.head->item));
        vOduTransport_Dispose(&t);
        DataLink_Dispose(&link);
        close(fd);
    }
    void Work(uint64_t now)
    {
        DataLink_Work(&link, now);
        vOduTransport_Work(&t, now);
    }
};

struct World {
    vt::TempDir dir;
    Side* client = nullptr;
    Side* server = nullptr;
    CloudClientNetwork network{};
    Auth_Server auth{};
    vOduSession* session = nullptr;
    int answers = 0;
    bool ok = false;
    uint64_t requestBytes = 0, answerBytes = 0;

    World()
    {
        vb::Quiet quiet;
        std::filesystem::create_directories("certs");
        std::filesystem::create_directories("data/signed");
        ComPrivateKey root;
        MakePair(AUTH_SERVER_KEY_ID, "root-pass", true, &root);
        // The server's device pair is the root key under the device id, as clients file it.
        uuid_Parse(&root.id, AUTH_SERVER_DEVICE_ID);
        ComPrivateKey_SavePassphrase(AUTH_SERVER_DEVICE_ID, "root-pass");
        ComPrivateKey_Save(&root);
        ComPublicKey pub;
        ComPublicKey_Initialize(&pub, nullptr);
        ComPrivateKey_ExportPublicKey(&root, &pub);
        uuid_Parse(&pub.id, AUTH_SERVER_DEVICE_ID);
        ComPublicKey_Save(&pub);
        uuid_Parse(&pub.id, kAccount);
        ComPublicKey_SetMail(&pub, "ann@example.com");
        ComPublicKey_SaveToFile(&pub, (std::string("data/signed/") + kAccount + ".public").c_str());
        ComPublicKey_Dispose(&pub);
        ComPrivateKey_Dispose(&root);
        MakePair(kClient, "client-pass", false);

        StateMachineWorker_Initialize();
        int a, b;
        vb::TcpPair(vt::FreePort(), &a, &b, vt::Dial);
        server = new Side(a, 1, AUTH_SERVER_DEVICE_ID);
        client = new Side(b, 0, kClient);
        network.device = server->device;
        LinkedList_Initialize(&network.sessions);
        network.initialized = 1;
        g_CloudNetwork = &network;
        if (Auth_Server_Initialize(&auth, "data") != 0)
            return;
        ComValue function = Value("STRING(Auth)"), remote = Value(std::string("UUID(") + AUTH_SERVER_DEVICE_ID + ")");
        vOduDevice_CreateSession(client->device, nullptr, &function, nullptr, &remote, &session);
        vOduSession_Encrypt(session);
        for (uint64_t end = SystemMonotonicMS(nullptr) + 10000;
             session->encryptionState != vOduSession_EncryptionState_Established && SystemMonotonicMS(nullptr) < end;)
            Pump();
        ok = session->encryptionState == vOduSession_EncryptionState_Established && auth.instances.count == 1;
        // Warm up, and learn the bytes of one request and one answer on the wire.
        for (int i = 0; ok && i < 4; i++)
            ok = Batch();
        const uint64_t c0 = s_Bytes[0], s0 = s_Bytes[1];
        for (int i = 0; ok && i < 8; i++)
            ok = Batch();
        requestBytes = (s_Bytes[0] - c0) / (8 * kInFlight);
        answerBytes = (s_Bytes[1] - s0) / (8 * kInFlight);
    }
    ~World()
    {
        vb::Quiet quiet;
        Auth_Server_Dispose(&auth);
        g_CloudNetwork = nullptr;
        delete client;
        delete server;
        Auth_Client_DisposeGlobal();
        StateMachineWorker_Work(nullptr);
        StateMachineWorker_Dispose();
    }
    void Pump()
    {
        const uint64_t now = SystemMonotonicMS(nullptr);
        client->Work(now);
        server->Work(now);
    }
    static int Done(void* u, ComMessage_Event e, ComMessage*, ComMessage* answer, uint64_t)
    {
        if (e == ComMessage_Event_RESPONSE && answer && answer->buffer.m_UnreadSize > 2)
            static_cast<World*>(u)->answers++;
        return e == ComMessage_Event_RESPONSE ? 1 : 0;
    }
    // kInFlight "itom" requests at once, answered with the account's mail.
    bool Batch()  // with standard output quiet
    {
        uuid id;
        uuid_Parse(&id, kAccount);
        const int target = answers + kInFlight;
        for (int i = 0; i < kInFlight; i++) {
            ComMessage* m = nullptr;
            if (vOduSession_CreateMessage(session, nullptr, ComMessage_Type_Request, "itom", -32, &m) != 0)
                return false;
            Buffer_AddUInt8(&m->buffer, 1);
            Buffer_AddBuffer(&m->buffer, id.bytes, 16);
            if (vOduSession_SendMessage(session, m, 4000, 1, Done, this) != 0)
                return false;
        }
        for (uint64_t end = SystemMonotonicMS(nullptr) + 5000; answers < target && SystemMonotonicMS(nullptr) < end;)
            Pump();
        return answers >= target;
    }
};

World* s_World;
World& Get()
{
    if (!s_World)
        s_World = new World;
    return *s_World;
}

void BM_AuthItom32(benchmark::State& state)
{
    World& w = Get();
    if (!w.ok)
        return state.SkipWithError("no encrypted session to the server");
    vb::Quiet quiet;  // the server logs every request
    for (auto _ : state)
        if (!w.Batch())
            return state.SkipWithError("answers missing");
    state.SetItemsProcessed(state.iterations() * kInFlight);
    state.counters["request_bytes"] = double(w.requestBytes);
    state.counters["answer_bytes"] = double(w.answerBytes);
}

// The same sizes over a bare loopback TCP pair, 32 requests echoed as 32 answers:
// all in one write each way (as the stack's link writes a pass), or each
// message its own write (as a plain request and answer client would).
void Echo(benchmark::State& state, bool each)
{
    World& w = Get();
    const size_t request = size_t(std::max<uint64_t>(w.requestBytes, 1)) * kInFlight;
    const size_t answer = size_t(std::max<uint64_t>(w.answerBytes, 1)) * kInFlight;
    int client, server;
    vb::TcpPair(vt::FreePort(), &client, &server, vt::Dial);
    std::vector<uint8_t> a = vb::Pattern(request), b = vb::Pattern(answer), in(std::max(request, answer));
    for (auto _ : state)
        if (each) {
            vb::BounceEach(client, server, a, kInFlight, in);
            vb::BounceEach(server, client, b, kInFlight, in);
        } else {
            vb::Bounce(client, server, a, in);
            vb::Bounce(server, client, b, in);
        }
    state.SetItemsProcessed(state.iterations() * kInFlight);
    close(client);
    close(server);
}
void BM_TcpEcho32(benchmark::State& state) { Echo(state, false); }
void BM_TcpEchoEach32(benchmark::State& state) { Echo(state, true); }

}  // namespace

BENCHMARK(BM_TcpEcho32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TcpEchoEach32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AuthItom32)->Unit(benchmark::kMicrosecond);
VORN_RATIO("BM_AuthItom32", "BM_TcpEcho32");
VORN_RATIO("BM_AuthItom32", "BM_TcpEchoEach32");
