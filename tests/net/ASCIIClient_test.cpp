#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/StateMachineWorker.h"
#include "net/ASCIIClient.h"
#include "net/TCPClient.h"
#include "support/FakeCarrier.h"
#include "support/Shell.h"
#include "support/Passes.h"
#include "support/Support.h"

namespace {

std::vector<std::string> s_General;                 // what reached the general message callback
std::vector<std::pair<int, std::string>> s_Events;  // (event, text) of waiting messages

void General(ASCIIClient*, const char* text, int length) { s_General.emplace_back(text, size_t(length)); }
void OnMessage(ASCIIClient*, int event, ASCIIClient_Message* m) { s_Events.emplace_back(event, m->text.text); }

std::vector<std::string> LinePeer(uint16_t port, const std::string& record)
{
    return {"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/line_fake.py", std::to_string(port),
            record};
}

bool Has(int event, const std::string& text)
{
    for (auto& e : s_Events)
        if (e.first == event && e.second == text)
            return true;
    return false;
}

// A client on a TCP carrier to 127.0.0.1:port, run by the scheduler.
struct Link {
    TCPClient* tcp = nullptr;
    ASCIIClient* client = nullptr;
    explicit Link(uint16_t port)
    {
        s_General.clear();
        s_Events.clear();
        StateMachineWorker_Initialize();
        StateMachineWorker_SetThrottle(0, 100, 5, 10, 1000);
        EXPECT_EQ(TCPClient_InitializePtr("127.0.0.1", port, &tcp), 0);
        EXPECT_EQ(ASCIIClient_Initialize(1, "\r\n", 2, "\r\n", 2, General, nullptr, &client), 0);
        ASCIIClient_Setup(client, TCPClient_Carrier(tcp));
    }
    ~Link()
    {
        ASCIIClient_Dispose(client);
        StateMachineWorker_Work(nullptr);
        TCPClient_DisposePtr(&tcp);
        StateMachineWorker_Dispose();
    }
    template <class F>
    bool Until(F done, int ms = 30000)
    {
        return vt::PassUntil(done, ms);
    }
    void Send(const char* text, int timeout, uint8_t reply)
    {
        ASCIIClient_Message* m;
        ASSERT_EQ(ASCIIClient_CreateMessage(client, nullptr, &m), 0);
        wString_Set(&m->text, text);
        ASSERT_EQ(ASCIIClient_EnqueueMessage(client, m, uint32_t(timeout), OnMessage, reply, 0), 0);
    }
};

}  // namespace

TEST(ASCIIClient, LinesRepliesAndLateReplies)
{
    vt::FakeClock clock;
    const std::string record = "/tmp/vorn-line-" + std::to_string(getpid());
    uint16_t port = vt::FreePort();
    vt::Peer peer(LinePeer(port, record));
    ASSERT_TRUE(vt::WaitForPort(port));
    Link link(port);
    ASCIIClient* client = link.client;
    auto until = [&](auto done, int passes = 20000) { return link.Until(done, passes); };
    auto send = [&](const char* text, int timeout, uint8_t reply) { link.Send(text, timeout, reply); };
    ASSERT_TRUE(until([&] { return ASCIIClient_Ready(client) == 1; }));

    // Two lines in one read arrive in order; zero bytes are dropped.
    send("TWO", 5, 0);
    send("ZERO", 5, 0);
    ASSERT_TRUE(until([&] { return s_General.size() >= 3; }));
    EXPECT_EQ(s_General, (std::vector<std::string>{"A", "B", "ZERO"}));
    EXPECT_TRUE(Has(ASCIIClient_Message_Written, "TWO"));

    // A reply reaches the message that waits for it.
    send("PING", 5, 1);
    ASSERT_TRUE(until([&] { return Has(ASCIIClient_Message_Reply, "PONG"); }));

    // A slow reply still reaches its message after the poll window has closed.
    send("SLOW 300", 10, 1);
    ASSERT_TRUE(until([&] { return Has(ASCIIClient_Message_Written, "SLOW 300"); }));
    clock.Advance(3000);
    ASSERT_TRUE(until([&] { return Has(ASCIIClient_Message_Reply, "LATE"); }));

    // A reply after its message's deadline goes to the general callback.
    s_General.clear();
    send("SLOW 300", 1, 1);
    ASSERT_TRUE(until([&] { return Has(ASCIIClient_Message_Written, "SLOW 300") && s_Events.size() > 6; }));
    clock.Advance(2000);
    ASSERT_TRUE(until([&] { return Has(ASCIIClient_Message_Timeout, "SLOW 300"); }));
    ASSERT_TRUE(until([&] { return !s_General.empty(); }));
    EXPECT_EQ(s_General.back(), "LATE");

    // A quiet line gets the terminator alone every 10 s.
    std::string before = vt::ReadFile(record);
    clock.Advance(10000);
    until([&] { return vt::ReadFile(record).size() > before.size(); }, 5000);
    EXPECT_EQ(vt::ReadFile(record).substr(before.size()), "b''\n");

    // Credentials never reach the console.
    {
        vt::CaptureStdout out;
        ASSERT_EQ(ASCIIClient_SendSecret(client, "%s", "c2VjcmV0"), 0);
        ASSERT_EQ(ASCIIClient_SendMessage(client, "AUTH PLAIN %s", "AGFkbWluAHNlY3JldA=="), 0);
        ASSERT_EQ(ASCIIClient_SendMessage(client, "NOOP"), 0);
        std::string printed = out.Take();
        EXPECT_EQ(printed.find("c2VjcmV0"), std::string::npos);
        EXPECT_EQ(printed.find("AGFkbWlu"), std::string::npos);
        EXPECT_NE(printed.find("TX \"<hidden>\""), std::string::npos);
        EXPECT_NE(printed.find("TX \"NOOP\""), std::string::npos);
    }
    ASSERT_TRUE(until([&] { return vt::ReadFile(record).find("NOOP") != std::string::npos; }));
    EXPECT_NE(vt::ReadFile(record).find("b'c2VjcmV0'"), std::string::npos);  // sent all the same

    unlink(record.c_str());
}

TEST(ASCIIClient, TalksToARealSmtpServer)
{
    vt::TempDir dir;
    uint16_t port = vt::FreePort();
    vt::Peer smtp({"sh", "-c",
                   "exec /usr/bin/python3 -m aiosmtpd -n -l 127.0.0.1:" + std::to_string(port) + " > '" + dir / "mail" +
                       "' 2>&1"});
    if (!vt::WaitForPort(port, 8000))
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    std::optional<Link> link(std::in_place, port);
    auto until = [&](auto done) { return link->Until(done); };
    // The banner and the answer to the connect's empty line come first, unasked.
    ASSERT_TRUE(until([&] { return s_General.size() >= 2; }));
    EXPECT_EQ(s_General[0].rfind("220 ", 0), 0u);
    const char* steps[][2] = {{"HELO controller", "250 "},
                              {"MAIL FROM:<vorn@example.com>", "250 "},
                              {"RCPT TO:<owner@example.com>", "250 "},
                              {"DATA", "354 "},
                              {"Subject: alarm\r\n\r\nBoiler 3 is off.\r\n.", "250 "},
                              {"QUIT", "221 "}};
    for (auto& step : steps) {
        SCOPED_TRACE(step[0]);
        size_t before = s_Events.size();
        link->Send(step[0], 5, 1);
        ASSERT_TRUE(until([&] {
            for (size_t i = before; i < s_Events.size(); i++)
                if (s_Events[i].first == ASCIIClient_Message_Reply)
                    return true;
            return false;
        }));
        EXPECT_EQ(s_Events.back().second.rfind(step[1], 0), 0u) << s_Events.back().second;
    }
    link.reset();
    smtp.Stop();
    EXPECT_NE(vt::ReadFile(dir / "mail").find("Boiler 3 is off."), std::string::npos) << vt::ReadFile(dir / "mail");
}

// A command queued by the handler of a reply is written in the pass that
// delivered the reply, not a scheduler round or two later.
TEST(ASCIIClient, AnswerGoesOutInTheSamePass)
{
    vt::FakeClock clock;
    StateMachineWorker_Initialize();
    vt::FakeCarrier wire;
    ASCIIClient* client;
    ASSERT_EQ(ASCIIClient_Initialize(
                  2, "\r\n", 2, "\r\n", 2,
                  [](ASCIIClient* c, const char* text, int length) {
                      s_General.emplace_back(text, size_t(length));
                      ASCIIClient_SendMessage(c, "NEXT");
                  },
                  nullptr, &client),
              0);
    client->keepalive_interval = 0;
    ASCIIClient_Setup(client, ComCarrier{&wire, vt::FakeCarrier::Connect, vt::FakeCarrier::Read, vt::FakeCarrier::Write,
                                         vt::FakeCarrier::Disconnect});
    s_General.clear();
    ASSERT_TRUE(vt::PassUntil([&] { return ASCIIClient_Ready(client) == 1 && client->sub_state == 1; }));

    wire.chunks.push_back("250 OK\r\n");
    ASSERT_TRUE(vt::PassUntil([&] { return !s_General.empty(); }));
    EXPECT_EQ(s_General, std::vector<std::string>{"250 OK"});
    EXPECT_EQ(wire.written, "NEXT\r\n");

    ASCIIClient_Dispose(client);
    StateMachineWorker_Work(nullptr);
    StateMachineWorker_Dispose();
}
