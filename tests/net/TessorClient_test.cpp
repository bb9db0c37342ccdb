/*
 * Runs relay clients in the test's own thread against a relay server started for each test that
 * needs one. A test queues work on a controller's network or channel, then pumps the controllers
 * on a fake clock until a predicate holds, so timeouts and back-off pass without real waiting.
 * What comes back is seen through status callbacks, channel handlers and captured output. Channels
 * must have joined before anything is sent, because the receiver's device id is only known then.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "core/VornCore.h"
#include "net/TessorClient.h"
#include "support/Relay.h"
#include "support/Support.h"

namespace {

// The clock is a member, so it exists before SetUp starts the worker and is still there when
// TearDown disposes it.
struct Relay : ::testing::Test {
    vt::FakeClock clock;
    void SetUp() override { StateMachineWorker_Initialize(); }
    void TearDown() override { StateMachineWorker_Dispose(); }
};

// Registration alone is not enough: the network must also have been given a device id, and the
// channel, if one is passed, must have reached state 2. Without a channel only the network is
// judged.
bool Joined(wNetworkSubLayer* n, wNetworkChannel* c = nullptr)
{
    return n->state == WNETWORK_REGISTERED && n->device_id != WNETWORK_ANY_ID && (!c || c->state == 2);
}

// Statuses a sender saw, and the answers' payloads.
struct Seen {
    std::vector<int> statuses;
    std::vector<std::string> answers;
    int keep_broadcast = 0;  // answers to take before a broadcast request's entry ends
    static int Callback(wNetworkSubLayer*, void* record, int status, void* user)
    {
        // The user pointer is the Seen that was handed to Send, so that object has to outlive the
        // request.
        auto* s = static_cast<Seen*>(user);
        s->statuses.push_back(status);
        // The record is read as a packet for these two statuses only. The payload is copied into a
        // string, so the test can look at it after the callback has returned.
        if (status == WNETWORK_STATUS_ANSWER || status == WNETWORK_STATUS_ANSWER3) {
            auto* p = static_cast<TessorPacket*>(record);
            s->answers.emplace_back(reinterpret_cast<char*>(p->m_Payload), p->m_PayloadLength);
            // A result of 1 ends the entry and 0 keeps it. With the default 0 the first answer
            // gives -1 and ends it; with 3 the counter goes 2, 1, 0, so the third answer does.
            return --s->keep_broadcast > 0 ? 0 : 1;
        }
        return 0;
    }
};

// Echoes requests: type 10 with an 11, type 5 with a 6, with the payload reversed.
void Echo(wNetworkChannel* channel, TessorPacket* packet)
{
    // Other types get no reply from here. An answer to a type 2 request therefore has to come from
    // the channel itself.
    if (packet->m_MessageType != 10 && packet->m_MessageType != 5)
        return;
    std::string data(reinterpret_cast<char*>(packet->m_Payload), packet->m_PayloadLength);
    // Reversing lets a test tell a real answer from its own request coming back: "abc" must return
    // as "cba".
    std::string back(data.rbegin(), data.rend());
    TessorPacket answer;
    if (wNetworkChannel_CreateResponse(channel, &answer, packet, uint32_t(back.size())) == 0) {
        TessorLayer_AddString(&answer, back.data(), uint32_t(back.size()));
        wNetworkChannel_SendPacket(channel, &answer, nullptr, 0, nullptr);
    }
}

// Returns 1 if the packet cannot be created, otherwise the result of the send. The payload length
// is declared at creation and the bytes are added afterwards. Without a Seen the packet is sent
// with no callback.
int Send(wNetworkChannel* c, uint8_t type, uint16_t to, const std::string& data, Seen* seen, uint8_t timeout = 5)
{
    TessorPacket p;
    if (wNetworkChannel_CreatePacket(c, &p, type, 0, to, "Test", 4, uint32_t(data.size())) != 0)
        return 1;
    TessorLayer_AddString(&p, data.data(), uint32_t(data.size()));
    return wNetworkChannel_SendPacket(c, &p, seen ? Seen::Callback : nullptr, timeout, seen);
}

}  // namespace

TEST_F(Relay, ConnectsRegistersJoinsAndListens)
{
    // The relay sends a frame together with its 101 answer to the upgrade. The client has to keep
    // the bytes that follow the handshake and handle them as a frame, or the RV_REQ line below is
    // never printed.
    vt::RelayServer relay({"--frame-with-101"});
    ASSERT_TRUE(relay.ok());
    vt::CaptureStdout out;
    vt::Controller a(relay.port);
    // Set before the first pump, because the packet expected in the output arrives along with the
    // handshake.
    a.client->packet.debug = 1;
    wNetworkSubLayer* n = a.Network("home");
    wNetworkChannel* c = wNetworkSubLayer_Listen(n, 115, nullptr, nullptr);
    ASSERT_TRUE(vt::Pump(clock, {&a}, [&] { return Joined(n, c); }));
    EXPECT_EQ(a.client->network.state, 3);
    // The address is held in host byte order: 0x7f is 127, so this is 127.0.0.1.
    EXPECT_EQ(a.client->network.address, 0x7f000001u);
    std::string printed = out.Take();
    EXPECT_NE(printed.find("TessorClient connected"), std::string::npos);
    EXPECT_NE(printed.find("Packet: 0, 2, \"RV_REQ\""), std::string::npos) << "the frame sent with the 101 answer";
}

TEST_F(Relay, RequestsAnswersAndTheirStatuses)
{
    vt::RelayServer relay({"--delay", "2"});
    ASSERT_TRUE(relay.ok());
    vt::Controller a(relay.port), b(relay.port);
    wNetworkSubLayer *na = a.Network("site"), *nb = b.Network("site");
    wNetworkChannel* ca = wNetworkSubLayer_Listen(na, 115, nullptr, nullptr);
    // Only b's channel has the Echo handler; a's channel just sends and collects answers.
    wNetworkChannel* cb = wNetworkSubLayer_Listen(nb, 115, nullptr, Echo);
    ASSERT_TRUE(vt::Pump(clock, {&a, &b}, [&] { return Joined(na, ca) && Joined(nb, cb); }));
    // Read after the pump, since Joined guarantees that the id is no longer WNETWORK_ANY_ID.
    uint16_t to = nb->device_id;

    struct Case {
        const char* what;
        uint8_t type;
        uint16_t to;
        std::vector<int> statuses;
        std::vector<std::string> answers;
    };
    // Each case begins with statuses 0 and 1 and differs in how it ends. Type 2 ends with 3,
    // answered by the channel without Echo. Types 10 and 5 end with 4 and the reversed text.
    // Device 999 belongs to neither controller, so that request ends with 5 once its timeout of 2
    // has run out.
    const Case cases[] = {
        {"message", 1, to, {0, 1}, {}},
        {"request acknowledged by the channel", 2, to, {0, 1, 3}, {""}},
        {"request answered by the handler", 10, to, {0, 1, 4}, {"cba"}},
        {"request to nobody times out", 10, 999, {0, 1, 5}, {}},
        {"broadcast request", 5, 0, {0, 1, 4}, {"cba"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Seen seen;
        ASSERT_EQ(Send(ca, k.type, k.to, "abc", &seen, 2), 0);
        size_t want = k.statuses.size();
        // Only the case that ends in status 5 has a timeout to wait out, so it pumps with 20 where
        // the others use 1.
        bool done = vt::Pump(
            clock, {&a, &b}, [&] { return seen.statuses.size() >= want; }, 10000, k.statuses.back() == 5 ? 20 : 1);
        EXPECT_TRUE(done);
        // The whole list is compared, so a status that is repeated or out of order fails too.
        EXPECT_EQ(seen.statuses, k.statuses);
        EXPECT_EQ(seen.answers, k.answers);
    }

    Seen dropped;  // the channel goes away with its request pending
    // The timeout of 60 is long enough that disposing the channel, not the timeout, ends this
    // request.
    ASSERT_EQ(Send(ca, 10, 999, "x", &dropped, 60), 0);
    wNetworkChannel_Dispose(ca);
    // The test disposed the channel itself, so it clears the network's slot before the next pump
    // can reach the channel through it.
    na->channels[0] = nullptr;
    // There is no pump between the dispose and this check: the failure is reported from inside the
    // dispose call.
    EXPECT_EQ(dropped.statuses.back(), WNETWORK_STATUS_FAILED);
    vt::Pump(
        clock, {&a, &b}, [] { return false; }, 100);  // the queued packet reports to nobody
}

TEST_F(Relay, RefusedNetworkIsAskedAgainAndNetworksMove)
{
    vt::RelayServer relay({"--refuse-vnw", "1"});
    ASSERT_TRUE(relay.ok());
    vt::CaptureStdout out;
    vt::Controller a(relay.port);
    // Asks for device id 12. The id must survive the refusal and the second request, which is
    // checked after the join.
    wNetworkSubLayer* n = a.Network("first", 12);
    wNetworkChannel* c = wNetworkSubLayer_Listen(n, 97, nullptr, nullptr);
    ASSERT_TRUE(vt::Pump(
        clock, {&a}, [&] { return Joined(n, c); }, 10000, 10));
    EXPECT_EQ(n->device_id, 12);
    EXPECT_NE(out.Take().find("Error connecting to VNW: 1"), std::string::npos);

    // A lambda that is passed as a plain function pointer cannot capture, so the counter is
    // static. It is set to 0 separately because a static keeps its value if the test is repeated
    // in one process.
    static int moved;
    moved = 0;
    EventHooks_HookEvent(&n->hooks, 4, nullptr, [](EventHooks*, uint32_t, EventHook*, void*) { return ++moved; });
    ASSERT_EQ(TessorClient_MoveNetwork(a.client, n, "second", 6, -1), 0);
    // The hook is awaited as well, so that a join left over from the first network cannot end the
    // wait early.
    ASSERT_TRUE(vt::Pump(clock, {&a}, [&] { return moved && Joined(n, c); }));
    EXPECT_STREQ(n->name, "second");
    EXPECT_NE(out.Take().find("(Moving to second)"), std::string::npos);

    TessorClient_DisposeNetwork(n);
    // The network is not read again after its disposal; the client's count of used networks shows
    // when it is gone.
    ASSERT_TRUE(vt::Pump(clock, {&a}, [&] { return a.client->network.used == 0; }));
    EXPECT_NE(out.Take().find("Unregistered from VNW"), std::string::npos);
}

TEST_F(Relay, SurvivesDropsAndReconnectsWithBackOff)
{
    vt::RelayServer relay;
    ASSERT_TRUE(relay.ok());
    // Held by pointer so that capturing can end in the middle of the test, before the long pump at
    // the end.
    auto out_ = std::make_unique<vt::CaptureStdout>();
    auto& out = *out_;
    vt::Controller a(relay.port);
    wNetworkSubLayer* n = a.Network("home");
    wNetworkChannel* c = wNetworkSubLayer_Listen(n, 115, nullptr, nullptr);
    ASSERT_TRUE(vt::Pump(clock, {&a}, [&] { return Joined(n, c); }));
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        EXPECT_EQ(relay.Control("drop"), "ok");
        ASSERT_TRUE(vt::Pump(
            clock, {&a}, [&] { return a.client->state == -1; }, 10000, 10));
        EXPECT_EQ(n->state, WNETWORK_DISCONNECTED);
        uint64_t wait = a.client->reconnect_at - SystemMonotonicMS(nullptr);
        // The limit is 1500 ms in the first round and 1500 * 2 * 2 = 6000 ms in the second. The
        // difference is unsigned, so a reconnect time that has already passed wraps to a huge
        // number and fails here.
        EXPECT_LE(wait, 1500u * (round + 1) * (round + 1));
        ASSERT_TRUE(vt::Pump(
            clock, {&a}, [&] { return Joined(n, c); }, 10000, 10));
    }
    std::string printed = out.Take();
    out_.reset();
    EXPECT_NE(printed.find("TessorClient disconnected!"), std::string::npos);
    EXPECT_NE(printed.find("TessorClient reconnected"), std::string::npos);
    // Two drops mean two doublings, 1000 to 2000 to 4000. The rejoin between them comes too soon
    // to reset the value.
    EXPECT_EQ(a.client->backoff_ms, 4000u) << "doubled after each drop within a minute";
    ASSERT_TRUE(vt::Pump(
        clock, {&a}, [&] { return a.client->backoff_ms == TESSORCLIENT_BACKOFF_FIRST_MS; }, 8000, 100))
        << "a connection held for a minute resets it";
    EXPECT_TRUE(Joined(n, c));
}

TEST_F(Relay, SilentRelayTimesOutTheConnectAndQueuedMessagesSurvive)
{
    // The relay takes the connection but leaves the upgrade unanswered, so the client stays in
    // state 1 until its own timeout.
    vt::RelayServer relay({"--no-upgrade"});
    ASSERT_TRUE(relay.ok());
    vt::CaptureStdout out;
    vt::Controller a(relay.port);
    a.Step();
    ASSERT_EQ(a.client->state, 1);
    // Queued while the handshake is still open, so it cannot have gone out when the connect fails.
    wLinkMessage* m = wLinkLayer_CreateMessage(&a.client->link, 3, WLINK_CLASS_NORMAL);
    wLinkLayer_EnqueueMessage(&a.client->link, m, nullptr, nullptr);
    ASSERT_TRUE(vt::Pump(
        clock, {&a}, [&] { return a.client->state == -1; }, 10000, 50));
    EXPECT_NE(out.Take().find("TessorClient connect timeout"), std::string::npos);
    EXPECT_NE(m->buffer, nullptr) << "still queued";
    EXPECT_EQ(m->queued, 1);
    int connects = 0;
    ASSERT_TRUE(vt::Pump(
        clock, {&a},
        [&] {
            // State 1 after -1 means that the client began another attempt by itself.
            connects += a.client->state == 1;
            return connects > 0;
        },
        5000, 50));
}

TEST_F(Relay, GlobalClientFollowsTheRelaySetting)
{
    vt::TempDir dir;
    vt::WriteFile(dir / "config.json", "{\"endpoints\": {\"relay\": \"127.0.0.1:1\"}}");
    // The relay address comes from the configuration, so this has to run before the global client
    // is created.
    VornCore_ReadConfig(nullptr);
    ASSERT_EQ(TessorClient_InitializeGlobal(1), 0);
    auto* tcp = static_cast<TCPClient*>(g_VornCore.relay_tcp_client);
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->port, 1);
    EXPECT_STREQ(static_cast<TessorClient*>(g_VornCore.relay_client)->link.host, "127.0.0.1:1");
    // A second initialization returns 1 and must keep the existing client instead of replacing it.
    void* before = g_VornCore.relay_client;
    EXPECT_EQ(TessorClient_InitializeGlobal(1), 1);
    EXPECT_EQ(g_VornCore.relay_client, before);
    TessorClient_DisposeGlobal();
    EXPECT_EQ(g_VornCore.relay_client, nullptr);
    // Disposing the global client leaves its TCP client alone, so the test disposes that too. It
    // does so through a local pointer, which is why the global one is cleared by hand afterwards.
    TCPClient_DisposePtr(&tcp);
    g_VornCore.relay_tcp_client = nullptr;

    vt::WriteFile(dir / "config.json", "{\"endpoints\": {\"relay\": \"\"}}");
    VornCore_ReadConfig(nullptr);
    EXPECT_EQ(TessorClient_InitializeGlobal(1), -4);
    EXPECT_EQ(g_VornCore.relay_client, nullptr);
}

namespace {

// Keeps what arrives on a channel: the payload of every delivered packet.
std::vector<std::string> g_delivered;
// Handlers get no user pointer, hence the global list, which each run must clear first. Passing
// the packet on to Echo lets the same channel serve plain messages and requests.
void Collect(wNetworkChannel* channel, TessorPacket* packet)
{
    g_delivered.emplace_back(reinterpret_cast<char*>(packet->m_Payload), packet->m_PayloadLength);
    Echo(channel, packet);
}

}  // namespace

TEST_F(Relay, SegmentedMegabyteArrivesWholeAlsoWhenPacketsAreLost)
{
    vt::RelayServer relay;
    ASSERT_TRUE(relay.ok());
    vt::Controller a(relay.port), b(relay.port);
    wNetworkSubLayer *na = a.Network("site"), *nb = b.Network("site");
    wNetworkChannel* ca = wNetworkSubLayer_Listen(na, 40, nullptr, nullptr);
    wNetworkChannel* cb = wNetworkSubLayer_Listen(nb, 40, nullptr, Collect);
    ASSERT_TRUE(vt::Pump(clock, {&a, &b}, [&] { return Joined(na, ca) && Joined(nb, cb); }));
    // 1 << 20 is 1048576 bytes, far more than one packet's 16-bit length field can state, so the
    // data has to travel in segments.
    const std::string data = vt::Pattern(1 << 20, 12345);

    struct Case {
        const char* what;
        std::vector<std::string> losses;
    };
    const Case cases[] = {
        {"no loss", {}},
        {"one of each kind lost", {"lose 12", "lose 13", "lose 14", "lose 15", "lose 1"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The losses are ordered before the send, so they hit the packets of this transfer.
        for (const std::string& l : k.losses)
            EXPECT_EQ(relay.Control(l), "ok");
        g_delivered.clear();
        Seen seen;
        ASSERT_EQ(Send(ca, 1, nb->device_id, data, &seen), 0);
        // Delivery at b and the final status at a are separate events that may come in either
        // order, so both are awaited.
        ASSERT_TRUE(vt::Pump(
            clock, {&a, &b},
            [&] { return !g_delivered.empty() && !seen.statuses.empty() && seen.statuses.back() == 1; }, 60000, 5));
        ASSERT_EQ(g_delivered.size(), 1u);
        EXPECT_TRUE(g_delivered[0] == data) << "byte-identical";
        // The same count is expected with and without losses: a segment that is sent again must
        // not report progress twice.
        EXPECT_EQ(std::count(seen.statuses.begin(), seen.statuses.end(), WNETWORK_STATUS_PROGRESS), 114);
        vt::Pump(
            clock, {&a, &b}, [] { return false; }, 300, 100);  // repeated segments are not delivered again
        EXPECT_EQ(g_delivered.size(), 1u);
    }

    // A segmented request with a segmented answer.
    g_delivered.clear();
    Seen seen;
    const std::string ask = vt::Pattern(20000, 12345);
    ASSERT_EQ(Send(ca, 10, nb->device_id, ask, &seen, 5), 0);
    ASSERT_TRUE(vt::Pump(
        clock, {&a, &b}, [&] { return !seen.answers.empty(); }, 20000, 2));
    EXPECT_TRUE(seen.answers[0] == std::string(ask.rbegin(), ask.rend()));
    EXPECT_EQ(seen.statuses.back(), WNETWORK_STATUS_ANSWER);

    // A segmented request that the receiving channel acknowledges with an empty answer.
    Seen acknowledged;
    ASSERT_EQ(Send(ca, 2, nb->device_id, ask, &acknowledged, 5), 0);
    ASSERT_TRUE(vt::Pump(
        clock, {&a, &b}, [&] { return !acknowledged.answers.empty(); }, 20000, 2));
    EXPECT_EQ(acknowledged.statuses.back(), WNETWORK_STATUS_ANSWER3);
    // However many segments the request took, the sender hears of it as sent once.
    EXPECT_EQ(std::count(acknowledged.statuses.begin(), acknowledged.statuses.end(), WNETWORK_STATUS_SENT), 1);

    // More than the receiver takes: refused before anything is sent.
    Seen refused;
    // One byte over the limit. The send call still returns 0; the refusal arrives later through
    // the callback, as the only status.
    ASSERT_EQ(Send(ca, 1, nb->device_id, std::string(g_wNetworkSegmentation_Limit + 1, 'x'), &refused), 0);
    ASSERT_TRUE(vt::Pump(
        clock, {&a, &b}, [&] { return !refused.statuses.empty(); }, 20000, 2));
    EXPECT_EQ(refused.statuses, std::vector<int>{WNETWORK_STATUS_REFUSED});
}
