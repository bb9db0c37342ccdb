// The cloud client: its heartbeat and data upload seen at the "Cloud"
// interface on the fake clock, the whole uplink against the Python fake
// central server over loopback TCP, the reconnect pacing of a fleet, and the
// handles' edge cases.
#include <gtest/gtest.h>

#include <jansson.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/JSON/JSON.h"
#include "Libs/MD5.h"
#include "Libs/SystemTime.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "com/Auth_Client.h"
#include "com/CloudClient.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "com/wBus.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "core/VornCoreSession.h"
#include "net/SimpleHTTPClient.h"
#include "support/CloudIface.h"
#include "support/TestCA.h"
#include "support/LoopbackCloud.h"
#include "support/Support.h"
#include "support/Values.h"

using vt::Parsed;

namespace {

// In the typed text form that Parsed reads, so the same constant gives the client its own id and
// gives OurPeer::Ask the destination of its requests.
const char kDevice[] = "UUID(50469327-0000-0000-0000-a1b2c3d4e5f6)";

using Pulled = vt::CloudPulled;  // one message as it left at "Cloud"

// A method that is not a string gives "", so comparing it with a name simply fails.
std::string Method(const ComMessage& m)
{
    return m.method.type == ComValue_Type_STRING ? ComValue_ToString_ex(&m.method) : "";
}

// Drives the client and the bus by hand on the fake clock. Messages that reached "Cloud" pile up
// in seen until Take removes them, so a test can look for one method without losing the others.
struct CloudFixture : testing::Test {
    vt::TempDir dir;
    vt::FakeClock clock;
    std::vector<Pulled> seen;

    // The client is not made here but in Start, because HandlesAndTheirEdges first makes calls
    // that must fail while no client exists.
    CloudFixture()
    {
        StateMachineWorker_Initialize();
        wBusHandler_Initialize();
    }
    // The global network goes first, while the client it was opened on still exists, and the
    // worker, set up first, goes last.
    ~CloudFixture() override
    {
        CloudClientNetwork_DisposeGlobal();
        CloudClient_DisposeGlobal();
        wBusHandler_Dispose();
        StateMachineWorker_Dispose();
    }
    // With the default empty host no connection is made, so what the client sends can be pulled at
    // "Cloud" by the test. The return type is void because the ASSERT macros return from the
    // function without a value.
    void Start(const char* host = "", uint16_t port = CloudClient_PORT)
    {
        ComValue device = Parsed(kDevice);
        ASSERT_EQ(CloudClient_InitializeGlobal(host, port, &device), 0);
    }
    // One pass of the client and the bus, then whatever reached "Cloud".
    void Pass()
    {
        // One reading of the clock serves all three calls, so the client, the bus and the pull
        // agree on the instant. Client before bus before pull lets a message made in this pass be
        // seen in this pass.
        const uint64_t now = clock.Monotonic();
        CloudClient_Work(g_CloudClient->task, now);
        wBusHandler_Work(now);
        vt::PullCloud(g_CloudClient->iface, now, seen);
    }
    // The clock moves before each pass, so the last pass falls at the end of the span: Run(990)
    // makes 99 passes, at 10, 20 and so on up to 990 ms. Long spans use steps of 100 ms to keep
    // the number of passes low.
    void Run(uint64_t ms, uint64_t step = 10)
    {
        for (uint64_t t = 0; t < ms; t += step) {
            clock.Advance(step);
            Pass();
        }
    }
    // Hands over the messages of one method in the order they left and forgets them, so a second
    // call reports only what came since. An empty result therefore means nothing new was sent.
    std::vector<Pulled> Take(const std::string& method)
    {
        std::vector<Pulled> out;
        for (auto& p : seen)
            if (p.method == method)
                out.push_back(p);
        // Only after the copy above, since remove_if moves the kept elements over the removed
        // ones.
        seen.erase(std::remove_if(seen.begin(), seen.end(), [&](const Pulled& p) { return p.method == method; }),
                   seen.end());
        return out;
    }
    // The central server's answer to a pulled request, through the uplink's side of "Cloud".
    void Answer(const Pulled& request, const std::string& hex, ComMessage_Type type = ComMessage_Type_Response)
    {
        // The pulled header ties the answer to its request. A Request is answered with the default
        // type, while the "Data" message, an Ack, needs ConfirmAck passed in.
        vt::AnswerCloud(g_CloudClient->iface, request.header, hex, clock.Monotonic(), type);
    }
    // Tries 700 steps of 100 ms, 70 s of fake time, which is longer than the minute between
    // heartbeats, so one must fall inside. It returns the newest one found.
    Pulled NextHeartbeat()
    {
        for (int i = 0; i < 700; i++) {
            Run(100, 100);
            if (auto hb = Take("Heartbeat"); !hb.empty())
                return hb.back();
        }
        // Records the failure without leaving the function, which an ASSERT could not do here
        // because a value is returned. The caller goes on with an empty message.
        ADD_FAILURE() << "no heartbeat";
        return {};
    }
    // The client holds the one reference to its document: the old one is released and the new one
    // from json_loads takes its place. Malformed text would leave NULL there, and the update then
    // returns -1 and fails the assertion. The update call must follow each replacement so that the
    // heartbeat digest matches.
    void SetCentral(const char* json)
    {
        json_decref(g_CloudClient->centralData);
        g_CloudClient->centralData = json_loads(json, 0, nullptr);
        ASSERT_EQ(CloudClient_CentralData_Updated(g_CloudClient), 0);
    }
};

// Hashes the characters alone, without a terminating NUL. The "Data" body does carry the NUL, so
// digest and body cover different lengths.
std::string Md5Hex(const std::string& text)
{
    MD5_Context c;
    uint8_t d[16];
    MD5_Init(&c);
    MD5_Update(&c, text.data(), text.size());
    MD5_Final(d, &c);
    return vt::ToHex(d, 16);
}

TEST_F(CloudFixture, HeartbeatsGoOneSecondAfterTheFirstPassThenEveryMinute)
{
    Start();
    // This first pass starts the one second wait. The two runs after it stop at 990 ms and 1010
    // ms, one step on either side of the moment the heartbeat is due.
    Pass();
    Run(990);
    EXPECT_TRUE(Take("Heartbeat").empty());
    Run(20);
    auto first = Take("Heartbeat");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].type, "Request");
    EXPECT_EQ(first[0].body, "0100");  // no central data yet
    // ComValue_ToString writes the type around the value, so these checks cover the type as well
    // as the content.
    EXPECT_STREQ(ComValue_ToString(&first[0].header.function), "STRING(Central)");
    EXPECT_STREQ(ComValue_ToString(&first[0].header.channel), "UI8(0)");
    EXPECT_STREQ(ComValue_ToString(&first[0].header.dst), "UUID(53455256-0000-0000-0000-345a606ee010)");
    EXPECT_STREQ(ComValue_ToString(&first[0].header.network), "UUID(0511f1e8-1169-4bcb-a59b-a6ef7c3eeb38)");

    // One transmission only: nothing again until the next minute.
    Run(59900, 100);
    // The clock stands at 1010 + 59900 = 60910 ms after the first pass, still short of a minute
    // after the first heartbeat at about 1000 ms. The next run of 200 ms crosses that point.
    EXPECT_TRUE(Take("Heartbeat").empty());
    SetCentral(R"({"version":1,"name":"Hall"})");
    Run(200, 100);
    auto second = Take("Heartbeat");
    ASSERT_EQ(second.size(), 1u);
    // The digest covers the library's flags-0 dump, spaces and all.
    EXPECT_EQ(second[0].body, "0101" + Md5Hex(R"({"version": 1, "name": "Hall"})"));
    // A changed document causes no extra heartbeat: over the whole next minute exactly one goes,
    // and it carries the new digest.
    SetCentral(R"({"version":1,"name":"Yard"})");
    Run(60000, 100);
    auto third = Take("Heartbeat");
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].body, "0101" + Md5Hex(R"({"version": 1, "name": "Yard"})"));
}

TEST_F(CloudFixture, OnlyAReplyOfOneAnyOneAsksForTheData)
{
    Start();
    SetCentral(R"({"version":1,"localIPs":"10.0.0.2"})");
    const std::string text = R"({"version": 1, "localIPs": "10.0.0.2"})";
    // A reply asks for the data when its first byte is 1 and its third byte is 1. The second byte
    // does not matter, as 01ff01 shows, while 010100 has its 1 in the wrong place. A reply of two
    // bytes or none is too short to ask for anything.
    struct {
        const char* reply;
        bool data;
    } cases[] = {{"010001", true},  {"01ff01", true}, {"010100", false},
                 {"020001", false}, {"0100", false},  {"", false}};
    Pass();
    for (auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Pulled hb = NextHeartbeat();
        Answer(hb, c.reply);
        Run(200, 10);
        auto data = Take("Data");
        // Fatal on a mismatch, because the lines below read data[0].
        ASSERT_EQ(data.size(), c.data ? 1u : 0u);
        if (c.data) {
            EXPECT_EQ(data[0].type, "Ack");
            // One leading byte 1, then the text including its NUL, hence size() + 1.
            std::string want = "01" + vt::ToHex(text.c_str(), text.size() + 1);  // with its NUL
            EXPECT_EQ(data[0].body, want);
            // Skips four hex digits, the two bytes 01 01, to reach the digest. It equals the hash
            // of the text that was just uploaded, so the server can tell from a heartbeat whether
            // its copy is current.
            EXPECT_EQ(hb.body.substr(4), Md5Hex(text));
            Answer(data[0], "", ComMessage_Type_ConfirmAck);
        }
    }
}

// The request for data stays set in dataRequested until a "Data" message could really be made.
// While it is set, the passes try the data and send no heartbeat.
TEST_F(CloudFixture, DataThatCannotBeMadeIsRetriedAndNoHeartbeatGoesInItsPass)
{
    Start();
    SetCentral(R"({"version":1})");
    Pass();
    Run(1100, 100);
    auto hb = Take("Heartbeat");
    ASSERT_EQ(hb.size(), 1u);
    Answer(hb[0], "010001");
    vOduTransport* t = g_BusHandler->main->transport;
    // Kept so that the queue can be opened again below, which is what ends the retries.
    const uint32_t limit = t->limit;
    t->limit = 0;  // every create fails: the queue is full
    // About 1.1 s have gone by, so these 60 s run past the second heartbeat slot at about 61 s.
    // Without that the check for a missing heartbeat would prove nothing.
    Run(60000, 100);
    EXPECT_TRUE(Take("Data").empty());
    EXPECT_TRUE(Take("Heartbeat").empty());  // the heartbeat slot went by while the data waited
    EXPECT_EQ(g_CloudClient->dataRequested, 1);
    t->limit = limit;
    Run(100, 100);
    auto data = Take("Data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_TRUE(Take("Heartbeat").empty());  // not in the pass that sent the data
    Answer(data[0], "", ComMessage_Type_ConfirmAck);
    // The heartbeat that was held back is still due, so it goes within these three passes instead
    // of waiting for another minute.
    Run(300, 100);
    EXPECT_EQ(Take("Heartbeat").size(), 1u);
}

// Goes through the return codes of the handle functions: 0 for done, 1 for an existing global
// network or an entry not found, and -1 for a missing client, network or document or an id that
// does not parse.
TEST_F(CloudFixture, HandlesAndTheirEdges)
{
    ComValue net = Parsed("UUID(3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0)");
    EXPECT_EQ(CloudClientNetwork_InitializeGlobal(&net), -1);  // before the client
    EXPECT_EQ(CloudClient_CentralData_Updated(nullptr), -1);
    CloudClient_RemoveNetwork(nullptr, nullptr);
    Start();
    EXPECT_EQ(CloudClient_CentralData_Updated(g_CloudClient), -1);  // no document yet
    EXPECT_EQ(CloudClientNetwork_InitializeGlobal(&net), 0);
    EXPECT_EQ(CloudClientNetwork_InitializeGlobal(&net), 1);
    ComValue core = Parsed("STRING(Core)"), other = Parsed("STRING(Other)");
    CloudClientSession *a = nullptr, *b = nullptr, *found = nullptr;
    ASSERT_EQ(CloudClientNetwork_OpenSession(g_CloudNetwork, &core, nullptr, nullptr, &a), 0);
    ASSERT_EQ(CloudClientNetwork_OpenSession(g_CloudNetwork, &other, nullptr, nullptr, &b), 0);
    // Without a function the lookup gives a, the session opened first, under "Core".
    EXPECT_EQ(CloudClientNetwork_GetSession(g_CloudNetwork, nullptr, &found), 0);
    EXPECT_EQ(found, a);
    EXPECT_EQ(CloudClientNetwork_GetSession(g_CloudNetwork, &other, &found), 0);
    EXPECT_EQ(found, b);
    ComValue none = Parsed("STRING(None)");
    EXPECT_EQ(CloudClientNetwork_GetSession(g_CloudNetwork, &none, &found), 1);
    EXPECT_EQ(CloudClientNetwork_OpenSession(nullptr, &core, nullptr, nullptr, &found), -1);
    // The utilizer is given as bare uuid text, without the UUID(...) wrapping that Parsed reads.
    EXPECT_EQ(CloudClientSession_SetUtilizer(a, "not a uuid"), -1);
    EXPECT_EQ(CloudClientSession_SetUtilizer(a, "6d6f90ce-ba4c-4431-8d40-97641758cfe9"), 0);
    CloudClientNetwork_CloseSession(g_CloudNetwork, b);

    // A null client stands for the global one in these three calls. The listed network has the
    // same id as g_CloudNetwork, yet the lookup gives the listed one, and after its removal finds
    // nothing: the global network is not in the client's list.
    CloudClientNetwork* listed = nullptr;
    ASSERT_EQ(CloudClient_NewNetwork(nullptr, &net, &listed), 0);
    CloudClientNetwork* got = nullptr;
    EXPECT_EQ(CloudClient_GetNetwork(nullptr, &net, &got), 0);
    EXPECT_EQ(got, listed);
    CloudClientNetwork* gone = nullptr;
    CloudClient_RemoveNetwork(nullptr, &gone);  // a NULL pointer: nothing
    // Takes the address of the caller's pointer and clears it, so the freed network cannot be
    // reached through it afterwards.
    CloudClient_RemoveNetwork(nullptr, &listed);
    EXPECT_EQ(listed, nullptr);
    EXPECT_EQ(CloudClient_GetNetwork(nullptr, &net, &listed), 1);
    // g_CloudNetwork and its open session go before the client, as the core's shutdown does.
}

// Only the worker is set up, with no bus handler, so the client comes up without an interface and
// without a central session.
TEST(CloudClient, WithoutABusHandlerTheUplinkStopsAtCloudAndNothingCrashes)
{
    vt::TempDir dir;
    StateMachineWorker_Initialize();
    vt::CaptureStdout out;
    ComValue device = Parsed(kDevice);
    ASSERT_EQ(CloudClient_InitializeGlobal("", CloudClient_PORT, &device), 0);
    EXPECT_NE(out.Take().find("no message bus"), std::string::npos);
    EXPECT_EQ(g_CloudClient->iface, nullptr);
    EXPECT_EQ(g_CloudClient->centralSession, nullptr);  // no transport for its device
    // The second call is a minute after the first, past the one second wait for the first
    // heartbeat, so the client reaches a due heartbeat with no session to send it on.
    CloudClient_Work(g_CloudClient->task, 5000);
    CloudClient_Work(g_CloudClient->task, 65000);
    CloudClient_DisposeGlobal();
    StateMachineWorker_Dispose();
}

// An empty host leaves the networks and sessions in place and only omits the TCP side, which is
// why the fixture above can test heartbeats without a server.
TEST(CloudClient, AnEmptyHostNeverConnects)
{
    vt::TempDir dir;
    StateMachineWorker_Initialize();
    wBusHandler_Initialize();
    vt::CaptureStdout out;
    ComValue device = Parsed(kDevice);
    ASSERT_EQ(CloudClient_InitializeGlobal("", CloudClient_PORT, &device), 0);
    EXPECT_NE(out.Take().find("central server is not configured"), std::string::npos);
    EXPECT_EQ(g_CloudClient->tcp, nullptr);
    ASSERT_NE(g_CloudClient->centralSession, nullptr);  // the networks and sessions still exist
    // The time is an argument of the work function, so plain numbers do without a fake clock: 190
    // passes cover 19 s, and the link has to be in its first state at the end.
    for (uint64_t now = 1000; now < 20000; now += 100)
        CloudClient_Work(g_CloudClient->task, now);
    EXPECT_EQ(g_CloudClient->link->state, DataLink_State_Connecting);
    CloudClient_DisposeGlobal();
    EXPECT_EQ(g_BusHandler, nullptr);  // the client takes the bus handler with it
    StateMachineWorker_Dispose();
}

// ---- Reconnect pacing --------------------------------------------------------

TEST(CloudClientBackoff, GrowsAfterShortConnectionsAndResetsAfterAMinute)
{
    CloudClient_Backoff b{};
    const uint32_t middle = 0x80000000u;  // no spread: the delay itself
    uint64_t now = 1000000;
    // The delay doubles from one second. After 32000 the next step would be 64000, which the cap
    // of 60000 cuts off, and it stays there.
    const uint64_t want[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (uint64_t w : want) {
        // The function returns the time of the next attempt, not a delay, so now is subtracted to
        // compare.
        EXPECT_EQ(CloudClient_Backoff_Dropped(&b, now, middle) - now, w);
        now += w;
        b.connectedAt = now;  // connected, dropped at once
    }
    // Held for the whole hold time, a connection counts as good and the delay starts again at 1000
    // instead of staying at 60000.
    b.connectedAt = now;
    now += CloudClient_RECONNECT_HOLD_MS;  // held a minute
    EXPECT_EQ(CloudClient_Backoff_Dropped(&b, now, middle) - now, 1000u);
    // The spread stays within +-50 %.
    CloudClient_Backoff s{};
    // The random values used here fit a factor of 1/2 + r / 2^32: 0 gives 500, the middle value
    // 0x80000000 gives the full 1000, and the largest gives just under 1500, cut to 1499.
    EXPECT_EQ(CloudClient_Backoff_Dropped(&s, 0, 0), 500u);
    // A fresh state, so that the second draw again applies to the first delay of 1000.
    s = {};
    EXPECT_EQ(CloudClient_Backoff_Dropped(&s, 0, 0xFFFFFFFFu), 1499u);
}

// 10,000 controllers lose the server at once; it is back after 30 s and takes
// every connect from then on. Each controller's attempts follow its own pacing
// (a refused connect counts as a failed one); count first reconnects per second.
TEST(CloudClientBackoff, AFleetDoesNotReconnectInStep)
{
    constexpr int kFleet = 10000;
    constexpr uint64_t kDown = 30000;
    // A fixed seed gives the same draws on every run, so the bound below cannot fail by chance.
    std::mt19937 random(7);
    std::map<uint64_t, int> perSecond;
    for (int i = 0; i < kFleet; i++) {
        CloudClient_Backoff b{};
        // The drop comes at least the hold time after this, so each controller begins with the
        // shortest delay.
        b.connectedAt = 1;                                                   // a long-held connection
        uint64_t now = CloudClient_RECONNECT_HOLD_MS + 1 + random() % 2000;  // the drop, spread by the heartbeat phase
        const uint64_t dropped = now;
        for (;;) {
            // From here now is the time of the next attempt. The first one at least 30 s after
            // this controller's own drop finds the server back and ends the loop.
            now = CloudClient_Backoff_Dropped(&b, now, uint32_t(random()));
            if (now - dropped >= kDown)
                break;
            // With connectedAt equal to the time of the next drop the connection lasted 0 ms, so
            // the delay keeps growing.
            b.connectedAt = now;  // refused
        }
        // Whole seconds since the controller's own drop, so 34999 ms counts under 34. With no
        // spread, the attempts would fall at 1, 3, 7, 15 and 31 s, and all controllers would land
        // together in second 31.
        perSecond[(now - dropped) / 1000]++;
    }
    int busiest = 0;
    for (auto& [second, count] : perSecond)
        busiest = std::max(busiest, count);
    RecordProperty("busiest_second", busiest);
    printf("busiest second after the restart: %d of %d controllers\n", busiest, kFleet);
    // Fewer than 1000 of the 10000 controllers may come back in the busiest second.
    EXPECT_LT(busiest, kFleet / 10);
}

// ---- Against the fake central server over TCP ---------------------------------

const std::string kCentral = std::string(VORN_SOURCE_DIR) + "/tests/support/central_server.py";

// Runs the Python server as a child process. Orders go to it as lines in the control file and its
// observations come back as JSON lines in the log, both in dir, which must outlive this object
// because only a reference is kept.
struct FakeCentral {
    vt::TempDir& dir;
    uint16_t port;
    vt::Peer peer;
    // auth: the fake auth server's log and, for the handshake, the server's private key (DER).
    explicit FakeCentral(vt::TempDir& d, uint16_t p = vt::FreePort(), const std::vector<std::string>& auth = {})
        : dir(d), port(p), peer(Command(d, p, auth))
    {
        // Waits until the server listens, so that a client started afterwards is not refused and
        // sent into its reconnect delay.
        EXPECT_TRUE(vt::WaitForPort(port));
    }
    // Static because it runs while the members are still being initialised. The auth arguments
    // come last, and without them the server gets just its port and two files.
    static std::vector<std::string> Command(vt::TempDir& d, uint16_t port, const std::vector<std::string>& auth)
    {
        std::vector<std::string> argv{"/usr/bin/python3", kCentral, std::to_string(port), d / "control", d / "log"};
        argv.insert(argv.end(), auth.begin(), auth.end());
        return argv;
    }
    // Appends, so earlier orders stay in the file. The stream closes on return, which writes the
    // line out for the other process to read.
    void Command(const std::string& line)
    {
        std::ofstream f(dir / "control", std::ios::app);
        f << line << "\n";
    }
    // The caller owns a reference to each returned object and has to release it.
    std::vector<json_t*> Log(const char* what) { return vt::LogLines(dir / "log", what); }
    // Without a method it counts all entries of that kind. The method is compared in its typed
    // form, such as STRING(Heartbeat), and an entry without one compares as "".
    size_t Count(const char* what, const char* method = nullptr)
    {
        size_t n = 0;
        for (json_t* j : Log(what)) {
            if (!method || strcmp(JSON_getString(j, "method", ""), method) == 0)
                n++;
            json_decref(j);
        }
        return n;
    }
};

// Runs the client against a real TCP peer with a "Core" session open. The names of the requests
// that reach that session are kept in requests.
struct UplinkFixture : testing::Test {
    vt::TempDir dir;
    CloudClientSession* core = nullptr;
    std::vector<std::string> requests;

    UplinkFixture()
    {
        StateMachineWorker_Initialize();
        wBusHandler_Initialize();
    }
    // The bus handler has no call of its own here, because disposing of the client takes it along.
    ~UplinkFixture() override
    {
        CloudClientNetwork_DisposeGlobal();
        CloudClient_DisposeGlobal();
        StateMachineWorker_Dispose();
    }
    // Stands in for the core: user is the fixture, and the new JSON object is handed over through
    // reply. The object is only the data part; for "Read" the asker receives
    // {"code":0,"data":{"asked":"Read"}}.
    static int CoreJSON(void* user, ComMessage* m, json_t* params, json_t** reply, uint64_t)
    {
        auto* self = static_cast<UplinkFixture*>(user);
        self->requests.push_back(Method(*m));
        if (Method(*m) == "Quiet") {
            *reply = nullptr;
            return 0;
        }
        *reply = json_pack("{s:s}", "asked", Method(*m).c_str());
        return 0;
    }
    void Start(uint16_t port)
    {
        ComValue device = Parsed(kDevice);
        ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", port, &device), 0);
        // The same id appears without dashes in the requests the fake server is told to send, and
        // that is how they find this network and its "Core" session.
        ComValue net = Parsed("UUID(3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0)");
        ASSERT_EQ(CloudClientNetwork_InitializeGlobal(&net), 0);
        ComValue function = Parsed("STRING(Core)");
        ASSERT_EQ(CloudClientNetwork_OpenSession(g_CloudNetwork, &function, nullptr, nullptr, &core), 0);
        CloudClientSession_OnMessage(core, this, CoreJSON);
    }
    // Works on the real clock, since the peer is another process. The condition is tested after
    // each round of client and bus, and the 1 ms sleep leaves the peer time to run. False means
    // the time ran out.
    template <class F>
    bool RunUntil(F done, int ms = 8000)
    {
        for (uint64_t end = SystemMonotonicMS(nullptr) + uint64_t(ms); SystemMonotonicMS(nullptr) < end;) {
            const uint64_t now = SystemMonotonicMS(nullptr);
            CloudClient_Work(g_CloudClient->task, now);
            wBusHandler_Work(now);
            if (done())
                return true;
            usleep(1000);
        }
        return false;
    }
};

TEST_F(UplinkFixture, HeartbeatDataAndCoreRequestsOverTcp)
{
    FakeCentral central(dir);
    // Ordered before the client starts, so that even the first heartbeat is answered with a
    // request for data.
    central.Command("reply 010001");
    Start(central.port);
    ASSERT_TRUE(RunUntil([&] { return central.Count("received", "STRING(Heartbeat)") >= 1; }, 5000));
    // No central data yet: [1][0], and the reply's data request gives "Data" with the byte 1 only.
    json_decref(g_CloudClient->centralData);
    g_CloudClient->centralData = json_pack("{s:i s:s}", "version", 1, "name", "Hall");
    ASSERT_EQ(CloudClient_CentralData_Updated(g_CloudClient), 0);
    g_CloudClient->heartbeatTime = 1;  // the next slot now
    ASSERT_TRUE(RunUntil([&] {
        auto data = central.Log("data");
        // The loop does not stop at a match, because each entry still has to be released.
        bool ok = false;
        for (json_t* j : data) {
            ok = ok || json_is_true(json_object_get(j, "md5_ok"));
            json_decref(j);
        }
        return ok;
    }));
    auto data = central.Log("data");
    ASSERT_FALSE(data.empty());
    // The newest entry is the one to check, as an earlier upload may have gone out before the
    // document was set.
    json_t* last = data.back();
    EXPECT_STREQ(JSON_getString(last, "text", ""), R"({"version": 1, "name": "Hall"})");
    EXPECT_TRUE(json_is_true(json_object_get(last, "nul")));
    EXPECT_STREQ(JSON_getString(last, "first", ""), "01");
    for (json_t* j : data)
        json_decref(j);

    central.Command("request 3f1e2d3c4b5a69788796a5b4c3d2e1f0 Core - Read {\"x\":1}");
    ASSERT_TRUE(RunUntil([&] { return central.Count("answer") >= 1; })) << vt::ReadFile(dir / "log");
    auto answers = central.Log("answer");
    EXPECT_STREQ(JSON_getString(answers[0], "text", ""), R"({"code":0,"data":{"asked":"Read"}})");
    for (json_t* j : answers)
        json_decref(j);
    ASSERT_EQ(requests, std::vector<std::string>{"Read"});
}

TEST_F(UplinkFixture, UtcFromTheCentralServerWithinBounds)
{
    vt::FakeClock clock;  // the wall clock only; the link runs on the fake monotonic time too
    FakeCentral central(dir);
    Start(central.port);
    // Each step moves the fake clock by 2 ms and sleeps 2 ms of real time, so the server process
    // gets about as much time to answer as the link believes has passed.
    auto Drive = [&](int ms) {
        for (; ms > 0; ms -= 2) {
            clock.Advance(2);
            CloudClient_Work(g_CloudClient->task, clock.Monotonic());
            wBusHandler_Work(clock.Monotonic());
            usleep(2000);
        }
    };
    Drive(400);
    ASSERT_GE(central.Count("accepted"), 1u);
    // One hour ahead is within what the client accepts. The tolerance of 2 s below leaves room for
    // the 600 ms the clock runs on during Drive.
    const uint64_t plausible = clock.Wall() + 3600000;
    central.Command("utc " + std::to_string(plausible));
    Drive(600);
    EXPECT_NEAR(double(clock.Wall()), double(plausible), 2000.0);
    // About 20 years in milliseconds, 630720000000, does not fit 32 bits, hence the ull. The wall
    // clock must stay more than a day below it.
    const uint64_t wild = clock.Wall() + 20ull * 365 * 86400000;
    central.Command("utc " + std::to_string(wild));
    Drive(600);
    EXPECT_LT(clock.Wall(), wild - 86400000ull);  // refused
}

TEST_F(UplinkFixture, AStoppedServerDropsTheLinkAndHeartbeatsResumeWhenItIsBack)
{
    vt::FakeClock clock;
    uint16_t port;
    {
        // The inner block ends the server process at its closing brace, while port lives on for
        // the restart.
        FakeCentral central(dir);
        port = central.port;
        central.Command("reply 010000");
        Start(port);
        // Run the fake clock fast only while the fake has nothing to say in real time.
        for (int i = 0; i < 600 && central.Count("received", "STRING(Heartbeat)") == 0; i++) {
            clock.Advance(10);
            CloudClient_Work(g_CloudClient->task, clock.Monotonic());
            wBusHandler_Work(clock.Monotonic());
            usleep(2000);
        }
        ASSERT_GE(central.Count("received", "STRING(Heartbeat)"), 1u);
        central.Command("silent");
        usleep(100000);
    }
    // The fake is gone (the socket was closed); after 6 s without a frame the link drops and retries.
    const uint64_t stop = clock.Monotonic();
    bool dropped = false;
    // 800 steps of 10 ms give 8 s, enough to pass the 6 s timeout. A nonzero nextConnect shows
    // that the link was dropped and the next attempt scheduled.
    for (int i = 0; i < 800 && !dropped; i++) {
        clock.Advance(10);
        CloudClient_Work(g_CloudClient->task, clock.Monotonic());
        dropped = g_CloudClient->backoff.nextConnect != 0;
    }
    ASSERT_TRUE(dropped);
    // The timeout counts from the last frame received, which can lie slightly before stop, hence
    // the 100 ms of allowance.
    EXPECT_GE(clock.Monotonic() - stop, DataLink_RX_TIMEOUT_MS - 100);
    EXPECT_GT(g_CloudClient->backoff.nextConnect, clock.Monotonic());  // paced, not at once

    // A directory of its own, so that the first server's log cannot add its heartbeats to the
    // count below.
    vt::TempDir second(false);
    FakeCentral back(second, port);  // the server restarted on its port
    for (int i = 0; i < 3000 && back.Count("received", "STRING(Heartbeat)") == 0; i++) {
        // Every tenth pass jumps a second to get through the reconnect delay and the wait for a
        // heartbeat, and the small steps between leave time for frames. One jump stays well below
        // the 6 s timeout, and 3000 passes cover about 313 s.
        clock.Advance(i % 10 == 0 ? 1000 : 5);
        CloudClient_Work(g_CloudClient->task, clock.Monotonic());
        wBusHandler_Work(clock.Monotonic());
        usleep(1000);
    }
    EXPECT_GE(back.Count("received", "STRING(Heartbeat)"), 1u);
}

}  // namespace

// ---- Our own peer stack over loopback TCP ------------------------------------

namespace {

// The central server's end: a listening loopback socket, then our own stack on the accepted stream.
struct OurPeer {
    // Non-blocking, because the peer shares the test's single thread: accept must return at once
    // when nobody has connected yet.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Empty until the client has connected, which is also how the test sees that the link is up.
    std::optional<vt::CloudSide> side;
    int answers = 0;
    std::string answer;

    explicit OurPeer(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener, 1), 0);
    }
    ~OurPeer() { close(listener); }
    // Takes one connection only: once side is set, later calls just run its stack.
    void Work(uint64_t now)
    {
        if (!side) {
            if (int fd = accept(listener, nullptr, nullptr); fd >= 0)
                side.emplace(fd, "53455256-0000-0000-0000-345a606ee010");
        } else {
            side->Work(now);
        }
    }
    // Counts only responses that carry a reply; other events of the request pass without effect.
    // The bytes are copied by length into answer, which holds the latest reply.
    static int Done(void* u, ComMessage_Event e, ComMessage*, ComMessage* reply, uint64_t)
    {
        auto* self = static_cast<OurPeer*>(u);
        if (e == ComMessage_Event_RESPONSE && reply) {
            self->answers++;
            self->answer.assign(reinterpret_cast<const char*>(reply->buffer.m_ReadPtr), reply->buffer.m_UnreadSize);
        }
        return 0;
    }
    int Ask(const char* network, const char* method, uint64_t sequence = 0)
    {
        ComMessage* m = nullptr;
        if (vOduDevice_CreateMessage(side->device, ComMessage_Type_Request, -16, &m) != 0)
            return -1;
        m->dst = Parsed(kDevice);
        m->function = Parsed("STRING(Core)");
        m->network = Parsed(network);
        m->content = ComMessage_Content_JSON;
        ComMessage_SetMethodString(m, method);
        // Zero leaves the sequence unset, so one function sends both numbered and unnumbered
        // requests.
        if (sequence) {
            m->sequence.type = ComValue_Type_UI64;
            m->sequence.value.u64 = sequence;
        }
        Buffer_AddString(&m->buffer, "{}");
        // The callback keeps a plain pointer to this peer, so the peer must outlive its open
        // requests.
        ComMessage_SetCallback(m, Done, this);
        return vOduDevice_SendMessage(side->device, m, 2000, 1);
    }
};

}  // namespace

TEST_F(UplinkFixture, OurOwnPeerStackGetsCoreAnswersOverTcp)
{
    const char kNet[] = "UUID(3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0)";
    const uint16_t port = vt::FreePort();
    // Listening before the client starts, so that its first attempt to connect succeeds.
    OurPeer peer(port);
    Start(port);
    // Client, bus and peer take turns in one thread. The peer needs no time outside this loop, so
    // there is no sleep.
    auto Run = [&](auto done, uint64_t ms = 3000) {
        for (uint64_t end = SystemMonotonicMS(nullptr) + ms; SystemMonotonicMS(nullptr) < end;) {
            const uint64_t now = SystemMonotonicMS(nullptr);
            CloudClient_Work(g_CloudClient->task, now);
            wBusHandler_Work(now);
            peer.Work(now);
            if (done())
                return true;
        }
        return false;
    };
    ASSERT_TRUE(Run([&] { return peer.side.has_value(); }));
    // A handler that returns 0 without data answers nothing: the asker only sees its request go.
    ASSERT_EQ(peer.Ask(kNet, "Quiet"), 0);
    EXPECT_FALSE(Run([&] { return peer.answers > 0; }, 300));
    EXPECT_EQ(requests, std::vector<std::string>{"Quiet"});
    // With data every request is answered, sequence numbered as a peer's bus stamps them or not.
    for (int i = 0; i < 100; i++) {
        // Odd rounds carry their own number as the sequence and even rounds carry none. Each
        // answer is awaited before the next request, so the count must be exactly i + 1.
        ASSERT_EQ(peer.Ask(kNet, "Read", i % 2 ? uint64_t(i) : 0), 0);
        ASSERT_TRUE(Run([&] { return peer.answers == i + 1; })) << "request " << i;
        EXPECT_STREQ(peer.answer.c_str(), R"({"code":0,"data":{"asked":"Read"}})");
    }
    // One "Quiet" and 100 "Read": a request handed to the handler twice would show up here.
    EXPECT_EQ(requests.size(), 101u);
}

// ---- The auth handshake over the uplink -------------------------------------

// The auth server's pair made with our key module: its public image on an
// openssl s_server web-OS host (the tests' CA), its private key (DER) with
// the fake auth server behind the fake central server. The client fetches the
// key over verified HTTPS, the "Encrypt" handshake gives the encrypted child,
// a "GetKey" goes AES-encrypted, and the core's "Hardware" answer says "cloud".
TEST_F(UplinkFixture, TheAuthHandshakeWithTheServerKeyFromTheWebOSHost)
{
    const char pass[] = "server-passphrase";
    ComPrivateKey server;
    ComPublicKey serverPublic;
    ComPrivateKey_Initialize(&server, nullptr);
    ComPublicKey_Initialize(&serverPublic, nullptr);
    ASSERT_EQ(ComPrivateKey_Generate(&server, 1, AUTH_CLIENT_SERVER_ID, pass), 0);
    // The key is used below to write out the private part, so the server pair is disposed of only
    // after that.
    ComKey* key = ComPrivateKey_SoftUnlock(&server, pass);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(ComPrivateKey_ExportPublicKey(&server, &serverPublic), 0);
    const std::string web = dir / "web";
    const std::string served = web + "/certs/" + AUTH_CLIENT_SERVER_ID + ".public";
    std::filesystem::create_directories(web + "/certs");
    ASSERT_EQ(ComPublicKey_SaveToFile(&serverPublic, served.c_str()), 0);
    uint8_t der[4096];
    uint32_t length = 0;
    ASSERT_EQ(ComKey_ToBytes(key, COMKEY_PRIVATE, der, sizeof der, &length), 0);
    // Written with its length, since DER is binary and may contain zero bytes.
    vt::WriteFile(dir / "server.der", std::string(reinterpret_cast<char*>(der), length));
    ComPrivateKey_Dispose(&server);
    ComPublicKey_Dispose(&serverPublic);

    const vt::TestCA& ca = vt::TestCA::Shared();
    ASSERT_TRUE(ca.ok);
    vt::SServer host(ca.server, "-WWW", web);
    ASSERT_TRUE(host.ok);
    // The HTTP settings and the core's configuration are global, so both are kept here and put
    // back at the end for the tests that follow.
    char saved[sizeof g_SimpleHTTPClient_Settings.ca_bundle];
    memcpy(saved, g_SimpleHTTPClient_Settings.ca_bundle, sizeof saved);
    snprintf(g_SimpleHTTPClient_Settings.ca_bundle, sizeof saved, "%s", ca.ca.cert.c_str());
    json_t* previous = g_VornCore.config;
    g_VornCore.config =
        json_pack("{s:{s:s}}", "endpoints", "webos", ("localhost:" + std::to_string(host.port)).c_str());

    FakeCentral central(dir, vt::FreePort(), {dir / "auth.log", dir / "server.der"});
    Start(central.port);
    // Replaces the handler set in Start with the core's own, so that "Hardware" below gets the
    // real answer.
    CloudClientSession_OnMessage(core, &g_VornCore, VornCore_JSONMessageReceived);
    ASSERT_EQ(Auth_Client_InitializeGlobal(), 0);
    // Runs the whole scheduler instead of the cloud client's task alone, because the auth client
    // is a task of its own and has to take its turns too.
    auto run = [&](auto done, int ms) {
        for (uint64_t end = SystemMonotonicMS(nullptr) + uint64_t(ms); SystemMonotonicMS(nullptr) < end;) {
            StateMachineWorker_Work(nullptr);
            wBusHandler_Work(SystemMonotonicMS(nullptr));
            if (done())
                return true;
            usleep(1000);
        }
        return false;
    };
    EXPECT_TRUE(run([] { return g_AuthClient->encrypted != nullptr; }, 20000))
        << vt::ReadFile(dir / "auth.log") << host.Log();
    EXPECT_EQ(vt::ReadFile(ComPublicKey_GetPath(AUTH_CLIENT_SERVER_ID)), vt::ReadFile(served)) << "fetched whole";
    auto encrypts = vt::LogLines(dir / "auth.log", "encrypt");
    ASSERT_FALSE(encrypts.empty());
    EXPECT_STREQ(JSON_getString(encrypts[0], "plain_head", ""), "010120") << "[1][1][32] and the AES key";
    for (json_t* j : encrypts)
        json_decref(j);

    // A key asked for goes on the encrypted child only.
    const char other[] = "66666666-7777-4888-9999-aaaaaaaaaaaa";
    ASSERT_EQ(Auth_Client_AddKey(other, 1, nullptr), 0);
    // The body expected after decryption: the byte 2, the 16 bytes of the id, and 0 because the
    // key belongs to another party.
    const std::string asked = std::string("02") + "66666666777748889999aaaaaaaaaaaa" + "00";
    EXPECT_TRUE(run(
        [&] {
            bool seen = false;
            for (json_t* j : vt::LogLines(dir / "auth.log", "aes")) {
                seen = seen || (strcmp(JSON_getString(j, "method", ""), "GetKey") == 0 &&
                                JSON_getString(j, "plain", "") == asked);
                json_decref(j);
            }
            return seen;
        },
        15000))
        << vt::ReadFile(dir / "auth.log");
    EXPECT_TRUE(vt::LogLines(dir / "auth.log", "child-in-clear").empty());

    central.Command("request 3f1e2d3c4b5a69788796a5b4c3d2e1f0 Core - Hardware {}");
    EXPECT_TRUE(run([&] { return central.Count("answer") >= 1; }, 8000)) << vt::ReadFile(dir / "log");
    auto answers = central.Log("answer");
    ASSERT_FALSE(answers.empty());
    EXPECT_NE(std::string(JSON_getString(answers[0], "text", "")).find(R"("connection":{"cloud":true)"),
              std::string::npos)
        << JSON_getString(answers[0], "text", "");
    for (json_t* j : answers)
        json_decref(j);

    // Before the fixture's destructor, which disposes of the network and the client that the auth
    // session runs on.
    Auth_Client_DisposeGlobal();
    json_decref(g_VornCore.config);
    g_VornCore.config = previous;
    memcpy(g_SimpleHTTPClient_Settings.ca_bundle, saved, sizeof saved);
}
