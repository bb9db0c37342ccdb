/*
 * Runs the mail client against a small Python SMTP server that writes each login and each accepted
 * mail as one line to a record file. Mails enter the client's queue, the scheduler passes drive
 * the connection, and a callback notes each recipient with its result, so a test can compare what
 * the client reports with what the server received. A shared fixture starts the server and the
 * client, and a fake clock stands in for the client's timers. Tests that need the server skip
 * themselves when it does not open its port. The TLS and remote-address cases run in their own
 * network namespace.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/StateMachineWorker.h"
#include "net/ASCIIClient.h"
#include "net/TLSClient.h"
#include "services/SMTPClient.h"
#include "support/NetNS.h"
#include "support/Passes.h"
#include "support/Support.h"
#include "support/TestCA.h"

namespace {

// Lives outside the fixture because the callback gets no pointer to it. The fixture's constructor
// clears it, so results of an earlier test do not count.
std::vector<std::pair<std::string, int>> s_Done;  // (recipient, status) in callback order

// The context passed to the callback is the message itself. The recipient is copied at once, so
// the test does not depend on how long the message lives.
void OnDone(SMTPClient*, SMTPClient_Message* mail, int status, void* context)
{
    EXPECT_EQ(context, mail);
    s_Done.emplace_back(mail->to, status);
}

// aiosmtpd behind tests/support/smtp_fake.py, and a client run by the scheduler.
struct Smtp {
    // Everything in this fixture uses full paths built from the folder, such as the record file.
    vt::TempDir dir{false};
    std::string record = dir / "record";
    uint16_t port;
    std::unique_ptr<vt::Peer> server;
    SMTPClient* client = nullptr;
    bool ok = false;

    // By default a plain server on a free port without a login. Passing a CA hands the server its
    // certificate and key, and a fixed port is needed where the client chooses TLS by port number.
    explicit Smtp(const char* user = nullptr, const char* password = nullptr, uint16_t fixedPort = 0,
                  const vt::TestCA* ca = nullptr, const char* host = "127.0.0.1")
    {
        s_Done.clear();
        port = fixedPort ? fixedPort : vt::FreePort();
        std::vector<std::string> argv{"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/smtp_fake.py",
                                      std::to_string(port), record};
        if (ca) {
            argv.push_back(ca->server.cert);
            argv.push_back(ca->server.key);
        }
        server = std::make_unique<vt::Peer>(argv);
        // False when the server has not opened its port within 8 s. Tests must check it before
        // they send anything.
        ok = vt::WaitForPort(port, 8000);
        StateMachineWorker_Initialize();
        StateMachineWorker_SetThrottle(0, 100, 5, 10, 1000);
        // A length of -1 leaves measuring the text to the client. With no user given, the length
        // stays 0, which the first test checks.
        EXPECT_EQ(SMTPClient_Initialize(host, -1, port, user, -1, password, -1, &client), 0);
    }
    ~Smtp()
    {
        // The client goes first, then one more pass runs, and only then is the worker disposed.
        SMTPClient_Dispose(client);
        StateMachineWorker_Work(nullptr);
        StateMachineWorker_Dispose();
    }
    // Runs scheduler passes until the condition holds or the limit is reached, and returns whether
    // it held.
    template <class F>
    bool Until(F done, int ms = 30000)
    {
        return vt::PassUntil(done, ms);
    }
    // Queues one mail. Once accepted, the message belongs to the client. When it is refused it is
    // still the caller's, so it is disposed here. HTML is the default body type.
    int Send(const char* to, const char* subject, const char* body, uint8_t html = 1)
    {
        SMTPClient_Message* m;
        EXPECT_EQ(SMTPClient_CreateMessage(client, "vorn@example.com", to, &m), 0);
        wString_Set(&m->subject, subject);
        wString_Set(&m->body, body);
        m->html = html;
        int r = SMTPClient_SendMessage(client, m, OnDone);
        if (r != 0)
            SMTPClient_DisposeMessage(m);
        return r;
    }
    // Returns only lines that end in a line feed, so one the server is still writing is not
    // counted. A record of "a\nb" gives just "a".
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::string all = vt::ReadFile(record);
        for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(all.substr(at, end - at));
        return lines;
    }
};

// The server records the mail's content as hex digits, so expected text is converted before the
// comparison.
std::string HexOf(const std::string& text) { return vt::ToHex(text.data(), text.size()); }

}  // namespace

TEST(SMTPClient, SendsQueuedMailsInOrderAndReportsRefusals)
{
    vt::FakeClock clock;
    Smtp smtp;
    if (!smtp.ok)
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    // The body mixes line ends and has lines that start with a dot, which SMTP treats specially
    // because a lone dot ends the mail.
    ASSERT_EQ(smtp.Send("one@example.com", "First", "Line 1\n.\n..x\r\nend", 0), 0);
    ASSERT_EQ(smtp.Send("refuse@example.com", "Second", "-"), 0);
    ASSERT_EQ(smtp.Send("three@example.com", "Third", "<b>3</b>"), 0);
    ASSERT_TRUE(smtp.Until([&] { return s_Done.size() == 3; }));
    // Status 1 is a delivered mail and 0 a refused one. The refusal in the middle must neither
    // stop the queue nor change its order.
    EXPECT_EQ(s_Done, (std::vector<std::pair<std::string, int>>{
                          {"one@example.com", 1}, {"refuse@example.com", 0}, {"three@example.com", 1}}));
    EXPECT_EQ(smtp.client->userLength, 0u);
    auto lines = smtp.Lines();
    ASSERT_EQ(lines.size(), 2u) << vt::ReadFile(smtp.record);  // no login, two mails
    // The content exactly as the server took it: the dot lines intact, CR LF line ends, plain text.
    std::string first = "MIME-Version: 1.0\r\nFrom: vorn@example.com\r\nTo: one@example.com\r\nSubject: First\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\r\n"
                        "Line 1\r\n.\r\n..x\r\nend\r\n\r\n";
    EXPECT_EQ(lines[0], "{\"from\": \"vorn@example.com\", \"to\": [\"one@example.com\"], \"data\": \"" + HexOf(first) +
                            "\", \"login\": null}");
    // The third mail kept the default body type, so it is sent as HTML. The refused second one
    // left no line in the record.
    EXPECT_NE(lines[1].find(HexOf("Content-Type: text/html; charset=utf-8\r\n")), std::string::npos);
    EXPECT_NE(lines[1].find("three@example.com"), std::string::npos);

    // Idle: QUIT after 10 s without mail, the line goes; the next mail connects and greets again.
    EXPECT_NE(smtp.client->line, nullptr);
    clock.Advance(10000);
    ASSERT_TRUE(smtp.Until([&] { return smtp.client->line == nullptr; }));
    ASSERT_EQ(smtp.Send("four@example.com", "Fourth", "4"), 0);
    ASSERT_TRUE(smtp.Until([&] { return s_Done.size() == 4; }));
    EXPECT_EQ(s_Done.back().second, 1);
    // The record now holds three mails: the two from before and the one sent over the new
    // connection.
    EXPECT_EQ(smtp.Lines().size(), 3u);
}

// The status handler for the client's own line messages reports each step of one.
TEST(SMTPClient, LineMessageStatusesAreLogged)
{
    vt::FakeClock clock;
    Smtp smtp;
    if (!smtp.ok)
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    ASSERT_EQ(smtp.Send("one@example.com", "First", "1"), 0);
    ASSERT_TRUE(smtp.Until([&] { return s_Done.size() == 1; }));
    // The capture begins after the first mail is done, so the statuses found below come from the
    // NOOP.
    vt::CaptureStdout out;
    std::string printed;
    ASCIIClient_Message* noop;
    ASSERT_EQ(ASCIIClient_CreateMessage(smtp.client->line, nullptr, &noop), 0);
    wString_Set(&noop->text, "NOOP");
    ASSERT_EQ(
        ASCIIClient_EnqueueMessage(smtp.client->line, noop, SMTPCLIENT_REPLY_S, SMTPClient_ASCIIMessageStatus, 1, 0),
        0);
    // Output is gathered over all passes, because the three statuses need not appear in the same
    // one.
    ASSERT_TRUE(smtp.Until(
        [&] { return (printed += out.Take()).find("SMTPClient_ASCIIMessageStatus: 2\r\n") != std::string::npos; }));
    const size_t writing = printed.find("SMTPClient_ASCIIMessageStatus: 0\r\n");
    const size_t written = printed.find("SMTPClient_ASCIIMessageStatus: 1\r\n");
    EXPECT_NE(writing, std::string::npos);
    // The positions prove the order 0, 1, 2. If status 1 were missing, its position would be npos,
    // the largest size_t, and the next comparison would fail.
    EXPECT_LT(writing, written);
    EXPECT_LT(written, printed.find("SMTPClient_ASCIIMessageStatus: 2\r\n"));
}

// No server is started and no pass is run, so nothing leaves the queue and its length depends only
// on what is accepted.
TEST(SMTPClient, RefusesLineBreaksAndAFullQueue)
{
    vt::FakeClock clock;
    StateMachineWorker_Initialize();
    SMTPClient* client;
    ASSERT_EQ(SMTPClient_Initialize("127.0.0.1", -1, vt::FreePort(), nullptr, 0, nullptr, 0, &client), 0);
    // Sender, recipient and subject, with a line break in one of them per row. Such a break would
    // let the text add an SMTP command or a header of its own.
    const char* cases[][3] = {
        {"a@x\r\nRCPT TO:<b@y>", "c@z", "s"}, {"a@x", "c@z\n", "s"}, {"a@x", "c@z", "Hi\r\nBcc: all@example.com"}};
    for (auto& row : cases) {
        SCOPED_TRACE(row[0] + std::string("|") + row[1] + "|" + row[2]);
        SMTPClient_Message* m;
        ASSERT_EQ(SMTPClient_CreateMessage(client, row[0], row[1], &m), 0);
        wString_Set(&m->subject, row[2]);
        EXPECT_EQ(SMTPClient_SendMessage(client, m, nullptr), -1);
        SMTPClient_DisposeMessage(m);  // still the caller's
    }
    // Runs one round more than the queue holds: the indexes below the maximum are accepted, and
    // the one equal to it gets -1.
    for (uint32_t i = 0; i <= SMTPCLIENT_MAX_QUEUE; i++) {
        SMTPClient_Message* m;
        ASSERT_EQ(SMTPClient_CreateMessage(client, "a@x", "b@y", &m), 0);
        int r = SMTPClient_SendMessage(client, m, nullptr);
        EXPECT_EQ(r, i < SMTPCLIENT_MAX_QUEUE ? 0 : -1);
        if (r != 0)
            SMTPClient_DisposeMessage(m);
    }
    EXPECT_EQ(client->queued, SMTPCLIENT_MAX_QUEUE);
    // The client is disposed with its queue still full. The accepted messages are its own, so the
    // test does not release them.
    SMTPClient_Dispose(client);
    StateMachineWorker_Dispose();
}

TEST(SMTPClient, LogsInOnLoopbackWithoutShowingTheCredentials)
{
    vt::FakeClock clock;
    // Set up before the client, so the output of its start and login is searched too.
    vt::CaptureStdout out;
    Smtp smtp("vorn", "secret");
    if (!smtp.ok)
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    ASSERT_EQ(smtp.Send("one@example.com", "Hi", "x"), 0);
    ASSERT_TRUE(smtp.Until([&] { return s_Done.size() == 1; }));
    EXPECT_EQ(s_Done[0].second, 1);
    auto lines = smtp.Lines();
    // The login and the mail each leave a line, in that order, and the mail's line names the user
    // it was sent under.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"auth\": \"vorn\", \"ok\": true}");
    EXPECT_NE(lines[1].find("\"login\": \"vorn\""), std::string::npos);
    std::string printed = out.Take();
    EXPECT_EQ(printed.find("c2VjcmV0"), std::string::npos);  // base64 "secret"
    EXPECT_EQ(printed.find("dm9ybg=="), std::string::npos);  // base64 "vorn"
    EXPECT_NE(printed.find("SMTPClient is ready to send mail"), std::string::npos);
}

TEST(SMTPClient, AWrongLoginSendsNothing)
{
    vt::FakeClock clock;
    Smtp smtp("vorn", "wrong");
    if (!smtp.ok)
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    ASSERT_EQ(smtp.Send("one@example.com", "Hi", "x"), 0);
    // Waits for the server's record of the refused login first and then for the client to drop the
    // line, so the checks below see the finished attempt.
    ASSERT_TRUE(smtp.Until([&] { return smtp.Lines().size() == 1; }));
    ASSERT_TRUE(smtp.Until([&] { return smtp.client->line == nullptr; }));
    EXPECT_EQ(smtp.Lines()[0], "{\"auth\": \"vorn\", \"ok\": false}");
    EXPECT_TRUE(s_Done.empty());  // the mail waits for the next try
    // No callback came and the mail still counts as queued, so a refused login is not reported as
    // a refused mail.
    EXPECT_EQ(smtp.client->queued, 1u);
}

// Port 465 means implicit TLS, verified against the trust store; the login goes inside it.
TEST(SMTPClient, LogsInOverImplicitTLSOnPort465)
{
    const vt::TestCA& ca = vt::TestCA::Shared();
    vt::NetNS ns;
    if (!ns.ok() || !ca.ok)
        GTEST_SKIP() << "needs root and openssl";
    // Entered before the fixture is built, so that the server and the client both open their
    // sockets inside the namespace, where port 465 is free.
    vt::EnterNetNS inside(ns);
    ASSERT_TRUE(inside.ok());
    vt::FakeClock clock;
    // The test CA has to be the default bundle before the client connects, or the server's
    // certificate would not verify.
    TLSClient_SetDefaultCABundle(ca.ca.cert.c_str());
    {
        // The inner block ends the client and the server before the default bundle is changed
        // again.
        Smtp smtp("vorn", "secret", SMTPCLIENT_TLS_PORT, &ca, "localhost");
        if (!smtp.ok)
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        ASSERT_EQ(smtp.Send("one@example.com", "Over TLS", "x"), 0);
        ASSERT_TRUE(smtp.Until([&] { return s_Done.size() == 1; }));
        // Shows that the connection really went through TLS and did not fall back to plain TCP on
        // the same port.
        EXPECT_NE(smtp.client->tls, nullptr);
        EXPECT_EQ(s_Done[0].second, 1);
        auto lines = smtp.Lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "{\"auth\": \"vorn\", \"ok\": true}");
    }
    TLSClient_SetDefaultCABundle("");
}

// Over plain TCP to anything but loopback the credentials stay home: the mail
// goes without a login, and that is said once.
TEST(SMTPClient, NoLoginOverPlainTCPBeyondLoopback)
{
    vt::NetNS ns;
    if (!ns.ok() || !vt::Run(ns.Exec() + "ip addr add 10.79.0.1/32 dev lo"))
        GTEST_SKIP() << "needs root";
    vt::EnterNetNS inside(ns);
    ASSERT_TRUE(inside.ok());
    vt::FakeClock clock;
    // Must be set before the fixture starts the server, which then listens on all addresses and
    // not just on loopback. It is removed right after, so later tests are not affected.
    setenv("SMTP_FAKE_HOST", "0.0.0.0", 1);
    vt::CaptureStdout out;
    Smtp smtp("vorn", "secret", 0, nullptr, "10.79.0.1");
    unsetenv("SMTP_FAKE_HOST");
    if (!smtp.ok)
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    ASSERT_EQ(smtp.Send("one@example.com", "Hi", "x"), 0);
    // A second mail is needed to show that the warning is not repeated for each one.
    ASSERT_EQ(smtp.Send("two@example.com", "Hi", "x"), 0);
    ASSERT_TRUE(smtp.Until([&] { return s_Done.size() == 2; }));
    EXPECT_EQ(s_Done[1].second, 1);
    auto lines = smtp.Lines();
    ASSERT_EQ(lines.size(), 2u);  // two mails, no login
    EXPECT_EQ(lines[0].find("auth"), std::string::npos);
    std::string printed = out.Take();
    size_t warned = printed.find("offers a login over plain TCP");
    EXPECT_NE(warned, std::string::npos);
    // Searching on from one character behind the first hit must find nothing more.
    EXPECT_EQ(printed.find("offers a login over plain TCP", warned + 1), std::string::npos);
}
