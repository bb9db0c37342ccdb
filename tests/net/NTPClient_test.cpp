#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <jansson.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "net/NTPClient.h"
#include "support/NetNS.h"
#include "support/Support.h"

namespace {

TEST(NTPClientTime, TransmitSecondsToUnixMilliseconds)
{
    const struct {
        uint32_t seconds;
        uint64_t unix_ms;
    } cases[] = {
        {3913056000u, 1704067200000ull},  // 2024-01-01 00:00:00 UTC
        {2208988800u, 0},                 // 1970-01-01
        {4294967295u, 2085978495000ull},  // the last second of era 0, 2036-02-07 06:28:15
        {0, 2085978496000ull},            // era 1 begins: 2036-02-07 06:28:16
        {5000000u, 2090978496000ull},     // within era 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(NTPClient_ToUnixMS(c.seconds), c.unix_ms);
    }
}

TEST(NTPClientTime, OnlyAServersEchoOfOurRequestCounts)
{
    const uint8_t origin[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // leap 0, version 3, mode 4; stratum 2; originate = origin; transmit 3913056000.5
    const auto good =
        vt::Hex("1c0206ec" + std::string(40, '0') + "0102030405060708" + std::string(16, '0') + "e93c7f0080000000");
    ASSERT_EQ(good.size(), 48u);
    const struct {
        const char* what;
        int at;  // byte to change, -1 none
        uint8_t value;
        int size;
        int valid;
    } cases[] = {
        {"good", -1, 0, 48, 1},
        {"47 bytes", -1, 0, 47, 0},
        {"mode 3", 0, 0x1b, 48, 0},
        {"mode 5", 0, 0x1d, 48, 0},
        {"stratum 0 (kiss of death)", 1, 0, 48, 0},
        {"stratum 15", 1, 15, 48, 1},
        {"stratum 16", 1, 16, 48, 0},
        {"leap 1 (second to insert)", 0, 0x5c, 48, 1},
        {"leap 3 (unsynchronised)", 0, 0xdc, 48, 0},
        {"origin differs", 31, 9, 48, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = good;
        if (c.at >= 0)
            reply[c.at] = c.value;
        EXPECT_EQ(NTPClient_IsValidReply(reply.data(), c.size, origin), c.valid);
    }
    auto zero = good;
    std::fill(zero.begin() + 40, zero.end(), 0);
    EXPECT_EQ(NTPClient_IsValidReply(zero.data(), 48, origin), 0);
    auto fractionOnly = zero;
    fractionOnly[47] = 1;
    EXPECT_EQ(NTPClient_IsValidReply(fractionOnly.data(), 48, origin), 1);
}

// What the callback was told.
struct Answers {
    struct Answer {
        int failed;
        uint64_t unix_ms;
    };
    std::vector<Answer> list;
    bool dispose = false;  // the callback disposes the client
    bool setClock = false;
    static void Callback(NTPClient* client, uint64_t now, int failed, void* user, uint64_t unix_ms)
    {
        auto* a = static_cast<Answers*>(user);
        a->list.push_back({failed, unix_ms});
        if (a->setClock)
            NTPClient_SetSystemClock(client, now, failed, user, unix_ms);
        if (a->dispose)
            NTPClient_Dispose(client);
    }
};

// Whether something in this namespace listens on UDP port 123.
bool Port123Bound()
{
    const std::string table = vt::ReadFile("/proc/net/udp");
    return table.find(":007B ") != std::string::npos;
}

class NTPClientTest : public ::testing::Test {
protected:
    vt::TempDir dir;
    std::unique_ptr<vt::NetNS> ns;
    std::unique_ptr<vt::EnterNetNS> inside;
    std::unique_ptr<vt::Peer> server;
    NTPClient* client = nullptr;
    Answers answers;
    bool prepared = false;

    void SetUp() override { Prepare(true); }

    // A namespace of its own where the test needs port 123.
    void Prepare(bool inNamespace)
    {
        if (inNamespace) {
            ns = std::make_unique<vt::NetNS>();
            if (!ns->ok())
                GTEST_SKIP() << "needs root for a network namespace (port 123)";
            inside = std::make_unique<vt::EnterNetNS>(*ns);
            ASSERT_TRUE(inside->ok());
        }
        StateMachineWorker_Initialize();
        prepared = true;
        SetTimeServer("127.0.0.1");
        ASSERT_EQ(NTPClient_InitializePtr(&client), 0);
    }

    void TearDown() override
    {
        if (!prepared)
            return;
        NTPClient_DisposePtr(&client);
        for (int i = 0; i < 4; i++)
            StateMachineWorker_Work(nullptr);  // lets a running task free its client
        StateMachineWorker_Dispose();
        json_decref(g_VornCore.config);
        g_VornCore.config = nullptr;
        server.reset();
    }

    static void SetTimeServer(const char* host)
    {
        json_decref(g_VornCore.config);
        g_VornCore.config = json_pack("{s:{s:s}}", "endpoints", "time", host);
    }

    void StartFake(const std::string& replies)
    {
        server = std::make_unique<vt::Peer>(
            std::vector<std::string>{"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/fake_ntp.py",
                                     "--replies", replies, "--log", dir / "requests", "--ready", dir / "ready"});
        ASSERT_TRUE(WaitFor([&] { return access((dir / "ready").c_str(), F_OK) == 0; }));
    }

    static bool WaitFor(const std::function<bool()>& done, int ms = 10000)
    {
        for (int i = 0; i < ms; i++, std::this_thread::sleep_for(std::chrono::milliseconds(1)))
            if (done())
                return true;
        return false;
    }

    // Runs the scheduler until the callback has spoken, at most ms of real time.
    bool RunUntilAnswered(size_t count = 1, int ms = 5000)
    {
        return WaitFor(
            [&] {
                StateMachineWorker_Work(nullptr);
                return answers.list.size() >= count;
            },
            ms);
    }

    void RunPasses(int n)
    {
        for (int i = 0; i < n; i++)
            StateMachineWorker_Work(nullptr);
    }

    std::vector<std::string> Requests()
    {
        std::vector<std::string> out;
        const std::string text = vt::ReadFile(dir / "requests");
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
};

TEST_F(NTPClientTest, TakesTheTimeFromChrony)
{
    const std::string conf = dir / "chrony.conf";
    vt::WriteFile(conf, "local stratum 8\nallow\ncmdport 0\nbindcmdaddress /\nport 123\nbindaddress 127.0.0.1\n"
                        "pidfile " +
                            (dir / "chronyd.pid") + "\ndriftfile " + (dir / "drift") + "\n");
    server = std::make_unique<vt::Peer>(std::vector<std::string>{"chronyd", "-x", "-d", "-f", conf});
    ASSERT_TRUE(WaitFor(Port123Bound));

    for (int query = 0; query < 2; query++) {
        SCOPED_TRACE(query);
        answers.list.clear();
        ASSERT_EQ(NTPClient_Get(client, &answers, Answers::Callback), 0);
        EXPECT_NE(client->transport, nullptr);
        EXPECT_NE(client->task, nullptr);
        ASSERT_TRUE(RunUntilAnswered());
        const uint64_t wall = (uint64_t)time(nullptr) * 1000;
        ASSERT_EQ(answers.list[0].failed, 0);
        EXPECT_LE(answers.list[0].unix_ms, wall + 1000);
        EXPECT_GE(answers.list[0].unix_ms + 2000, wall);  // whole seconds, read a moment ago
        RunPasses(2);
        EXPECT_EQ(client->state, NTPClient_State_Idle);  // ready for the next query
        EXPECT_EQ(client->transport, nullptr);
        EXPECT_EQ(client->task, nullptr);
        EXPECT_EQ(client->callback, nullptr);
    }
}

TEST_F(NTPClientTest, IgnoresEveryReplyItMustNotTrust)
{
    vt::FakeClock clock;  // stands still: no time-out, and the clock setter moves only it
    StartFake("short,mode3,stratum0,stratum16,unsync,origin,zerotx,spoof,good;long");
    answers.setClock = true;
    ASSERT_EQ(NTPClient_Get(client, &answers, Answers::Callback), 0);
    Answers other;
    EXPECT_EQ(NTPClient_Get(client, &other, Answers::Callback), 1);  // one query at a time
    EXPECT_EQ(client->user, &answers);

    ASSERT_TRUE(RunUntilAnswered());
    RunPasses(50);  // nothing else is taken
    ASSERT_EQ(answers.list.size(), 1u);
    EXPECT_EQ(answers.list[0].failed, 0);
    EXPECT_EQ(answers.list[0].unix_ms, 1704067200000ull);
    EXPECT_EQ(clock.Wall(), 1704067200000ull);  // set through the clock seam
    EXPECT_EQ(clock.set_calls, 1);
    EXPECT_TRUE(other.list.empty());

    // A reply longer than 48 bytes counts; each request has its own random stamp.
    RunPasses(2);
    answers.setClock = false;
    ASSERT_EQ(NTPClient_Get(client, &answers, Answers::Callback), 0);
    ASSERT_TRUE(RunUntilAnswered(2));
    EXPECT_EQ(answers.list[1].failed, 0);
    EXPECT_EQ(answers.list[1].unix_ms, 1704067200000ull);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        ASSERT_EQ(r.size(), 96u);
        EXPECT_EQ(r.substr(0, 80), "1b" + std::string(78, '0'));
        EXPECT_NE(r.substr(80), std::string(16, '0'));
    }
    EXPECT_NE(requests[0].substr(80), requests[1].substr(80));
}

TEST_F(NTPClientTest, ARequestWithoutAnswerTimesOutAfterFiveSeconds)
{
    vt::FakeClock clock;
    StartFake("");  // silent
    ASSERT_EQ(NTPClient_Get(client, &answers, Answers::Callback), 0);
    ASSERT_TRUE(WaitFor([&] {
        StateMachineWorker_Work(nullptr);
        return client->state == NTPClient_State_Waiting;
    }));
    ASSERT_TRUE(WaitFor([&] { return Requests().size() == 1; }));
    clock.Advance(NTPCLIENT_REPLY_TIMEOUT_MS - 1);
    RunPasses(5);
    EXPECT_TRUE(answers.list.empty());
    EXPECT_EQ(NTPClient_Get(client, &answers, Answers::Callback), 1);
    clock.Advance(1);
    {
        vt::CaptureStdout out;
        RunPasses(1);
    }
    ASSERT_EQ(answers.list.size(), 1u);
    EXPECT_EQ(answers.list[0].failed, 1);
    EXPECT_EQ(answers.list[0].unix_ms, 0u);
    RunPasses(1);
    EXPECT_EQ(client->state, NTPClient_State_Idle);
    EXPECT_EQ(NTPClient_Get(client, &answers, Answers::Callback), 0);  // the next query can go out
}

TEST_F(NTPClientTest, ShutdownDuringAQueryFreesTheClient)
{
    vt::FakeClock clock;
    StartFake("");  // silent
    ASSERT_EQ(NTPClient_Get(client, &answers, Answers::Callback), 0);
    ASSERT_TRUE(WaitFor([&] {
        StateMachineWorker_Work(nullptr);
        return client->state == NTPClient_State_Waiting;
    }));
    g_NTPClient = client;  // as the core's start-up holds it
    const void* asked = client;
    client = nullptr;
    NTPClient_DisposeGlobal();
    EXPECT_EQ(g_NTPClient, nullptr);
    // Shutdown disposes the scheduler next, so no live task may be left to free the client.
    int tasks = 0;
    for (LinkedListNode* n = LinkedList_GetFirstNode(&g_StateMachineWorker.tasks); n; n = n->next) {
        auto* task = static_cast<StateMachineTask*>(n->item);
        tasks += task->owner == asked && !task->remove;
    }
    EXPECT_EQ(tasks, 0);
    EXPECT_TRUE(answers.list.empty());
}

// Cases that send nothing.
class NTPClientOffline : public NTPClientTest {
protected:
    void SetUp() override { Prepare(false); }
};

TEST_F(NTPClientOffline, NoTimeServerMeansNoQuery)
{
    SetTimeServer("");
    EXPECT_EQ(NTPClient_Get(client, &answers, Answers::Callback), -1);
    EXPECT_EQ(client->state, NTPClient_State_Idle);
    EXPECT_EQ(client->transport, nullptr);
    EXPECT_EQ(client->task, nullptr);
    EXPECT_EQ(NTPClient_Get(nullptr, &answers, Answers::Callback), -1);  // no global client
}

TEST_F(NTPClientOffline, AServerThatCannotBeResolvedFailsTheQuery)
{
    SetTimeServer("time.invalid");  // no resolver here: the lookup is impossible
    ASSERT_EQ(NTPClient_Get(client, &answers, Answers::Callback), 0);
    ASSERT_TRUE(RunUntilAnswered());
    EXPECT_EQ(answers.list[0].failed, 1);
    EXPECT_EQ(answers.list[0].unix_ms, 0u);
    RunPasses(1);
    EXPECT_EQ(client->state, NTPClient_State_Idle);
}

TEST_F(NTPClientTest, ACallbackMayDisposeTheClient)
{
    StartFake("good");
    answers.dispose = true;
    ASSERT_EQ(NTPClient_Get(client, &answers, Answers::Callback), 0);
    ASSERT_TRUE(RunUntilAnswered());
    std::string log;
    {
        vt::CaptureStdout out;
        RunPasses(2);
        log = out.Take();
    }
    EXPECT_NE(log.find("NTPClient_Internal_Dispose\r\n"), std::string::npos);
    client = nullptr;  // freed by its task
}

TEST(NTPClientGlobal, CreatedOnceAndFreedAtOnceWhenIdle)
{
    EXPECT_EQ(NTPClient_InitializeGlobal(), 0);
    NTPClient* first = g_NTPClient;
    EXPECT_EQ(NTPClient_InitializeGlobal(), 1);
    EXPECT_EQ(g_NTPClient, first);
    NTPClient_DisposeGlobal();
    EXPECT_EQ(g_NTPClient, nullptr);
}

}  // namespace
