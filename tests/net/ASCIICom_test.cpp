#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "net/ASCIICom.h"
#include "net/TCPClient.h"
#include "net/TCPServer.h"
#include "support/FakeCarrier.h"
#include "support/Support.h"

namespace {

void Attach(vt::FakeCarrier* carrier, ASCIICom* reader)
{
    reader->user = carrier;
    reader->connect = vt::FakeCarrier::Connect;
    reader->read = vt::FakeCarrier::Read;
    reader->write = vt::FakeCarrier::Write;
    reader->disconnect = vt::FakeCarrier::Disconnect;
}

int Collect(void* user, ComMessage* message, uint64_t)
{
    EXPECT_EQ(message->content, ComMessage_Content_STRING);
    ((std::vector<std::string>*)user)->emplace_back((const char*)message->buffer.m_Data, message->buffer.m_DataSize);
    return 0;
}

struct Reader {
    ASCIICom* com = nullptr;
    vt::FakeCarrier carrier;
    std::vector<std::string> messages;
    uint64_t now = 1000000;

    Reader(const char* delimiter, uint32_t max = 0)
    {
        EXPECT_EQ(ASCIICom_Initialize(delimiter, max, &com), 0);
        Attach(&carrier, com);
        ComMessage_FuncOut_Set(&com->upper, &messages, nullptr, Collect, nullptr);
    }
    ~Reader() { ASCIICom_Dispose(com); }
    void Step(uint64_t advance = 10)
    {
        now += advance;
        ASCIICom_Work(com, now);
    }
    void RunToReading()
    {
        for (int i = 0; i < 10 && com->state != ASCIICom_STATE_READ; i++)
            Step();
        ASSERT_EQ(com->state, ASCIICom_STATE_READ);
    }
};

}  // namespace

TEST(ASCIICom, CutsEveryMessageAtItsDelimiter)
{
    struct Case {
        const char* delimiter;
        uint32_t max;
        std::vector<std::string> reads;  // each arrives in reads of at most 8 bytes
        std::vector<std::string> messages;
        std::string waiting;  // left in the area
    };
    const Case cases[] = {
        {"\r\n", 0, {"abc\r\n"}, {"abc"}, ""},
        {"\r\n", 0, {"ab\r\ncd\r\n"}, {"ab", "cd"}, ""},  // two in one read: both delivered
        {"\r\n", 0, {"a\r\nb\r\nc"}, {"a", "b"}, "c"},
        {"\r\n", 0, {"abc\r", "\n"}, {"abc"}, ""},  // delimiter split across reads
        {"\r\n", 0, {"hel", "lo w", "orld\r\nx", "y\r\n"}, {"hello world", "xy"}, ""},
        {";", 0, {"a;b;;c;"}, {"a", "b", "", "c"}, ""},
        {"aab", 0, {"aaab", "aab"}, {"a", ""}, ""},  // overlapping start of the delimiter
        {"END", 0, {"xEN", "Dy", "E", "ND"}, {"x", "y"}, ""},
        {"\n", 4, {"abcd\n"}, {"abcd"}, ""},            // exactly the longest message
        {"\n", 4, {"abcdefg\n"}, {"abcd", "efg"}, ""},  // longer: in pieces of 4
        {"\r\n", 3, {"abcd\r\n"}, {"abc", "d"}, ""},    // a delimiter at the cut still counts
        {"", 3, {"abcdefg"}, {"abc", "def"}, "g"},      // no delimiter: pieces only
        {"\n", 0, {std::string("a\0b\n", 4)}, {std::string("a\0b", 3)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delimiter '" << c.delimiter << "' first read " << c.reads[0]);
        vt::CaptureStdout quiet;
        Reader r(c.delimiter, c.max);
        r.RunToReading();
        for (const std::string& chunk : c.reads) {
            r.carrier.chunks.push_back(chunk);
            while (!r.carrier.chunks.empty())
                r.Step();
        }
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(std::string((const char*)r.com->area, (size_t)(r.com->position - r.com->area)), c.waiting);
    }
}

TEST(ASCIICom, PrintsReceivedBytesEscaped)
{
    vt::CaptureStdout out;
    Reader r("\n");
    r.RunToReading();
    r.carrier.chunks.push_back("\x1b]0;x\x07\n");
    r.Step();
    std::string text = out.Take();
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_NE(text.find("restart_read\r\n"), std::string::npos);
    EXPECT_NE(text.find("Message: \"\\x1b]0;x\\x07\"\r\n"), std::string::npos);
}

TEST(ASCIICom, ConnectsProbesAndAnnouncesWithTheDelimiter)
{
    vt::CaptureStdout out;
    Reader r("\r\n");
    r.carrier.chunks.push_back("hi\r\n");  // arrives with the probing read: kept, not dropped
    const char* lines[] = {"ASCIICom_STATE_INITIALIZED", "ASCIICom_STATE_CONNECT", "ASCIICom_STATE_CONNECTING",
                           "ASCIICom_STATE_CONNECTED", "ASCIICom_STATE_WORKING"};
    for (const char* line : lines) {
        r.Step();
        EXPECT_NE(out.Take().find(std::string(line) + "\r\n"), std::string::npos) << line;
    }
    EXPECT_EQ(r.com->state, ASCIICom_STATE_READ);
    EXPECT_EQ(r.carrier.written, "\r\n");
    EXPECT_EQ(r.messages, std::vector<std::string>{"hi"});
    r.Step();
    EXPECT_EQ(out.Take().find("ASCIICom_STATE"), std::string::npos);  // reading prints no state line
}

TEST(ASCIICom, WithoutOperationsItWaitsInItsFirstState)
{
    vt::CaptureStdout out;
    ASCIICom* com = nullptr;
    ASSERT_EQ(ASCIICom_Initialize("\n", 0, &com), 0);
    for (int i = 0; i < 3; i++)
        ASCIICom_Work(com, 1000 + i);
    EXPECT_EQ(com->state, ASCIICom_STATE_INITIALIZED);
    std::string text = out.Take();
    size_t lines = 0;
    for (size_t at = 0; (at = text.find("ASCIICom_STATE_INITIALIZED\r\n", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 3u);
    ASCIICom_Dispose(com);
}

TEST(ASCIICom, FailuresReconnectEveryTwoSeconds)
{
    vt::FakeClock clock;
    struct Case {
        const char* name;
        int connect;
        int probe;
        int announce;
        int connects;
        int disconnects;
    };
    const Case cases[] = {
        {"connect in progress", 2, 0, -1, 5, 4},
        {"connect failed", 3, 0, -1, 5, 4},
        {"probe failed", 0, -1, -1, 5, 4},
        {"announcement short", 0, 0, 1, 2, 1},  // waits out the read time-out, 5 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r("\r\n");
        r.now = clock.Monotonic();
        r.carrier.connect_result = c.connect;
        r.carrier.read_result = c.probe;
        r.carrier.write_limit = c.announce;
        {
            vt::CaptureStdout quiet;
            // 10 s in steps of 100 ms: 1 s failed, disconnect, 1 s down, connect again.
            for (int i = 0; i < 100; i++) {
                clock.Advance(100);
                r.now = clock.Monotonic();
                ASCIICom_Work(r.com, r.now);
            }
        }
        EXPECT_EQ(r.carrier.connect_calls, c.connects);
        EXPECT_EQ(r.carrier.disconnect_calls, c.disconnects);
        EXPECT_NE(r.com->state, ASCIICom_STATE_READ);
    }
}

TEST(ASCIICom, ReadsThatKeepFailingForTheTimeoutReconnect)
{
    vt::FakeClock clock;
    vt::CaptureStdout quiet;
    Reader r("\n");
    r.now = clock.Monotonic();
    r.RunToReading();
    r.carrier.read_result = -1;
    r.Step(4900);  // 4.9 s after the last good step: tolerated
    EXPECT_EQ(r.com->state, ASCIICom_STATE_READ);
    r.carrier.chunks.push_back("a");  // a good read restarts the time-out
    r.Step(50);
    r.Step(4990);
    EXPECT_EQ(r.com->state, ASCIICom_STATE_READ);
    r.Step(10);
    EXPECT_EQ(r.com->state, ASCIICom_STATE_FAILED);
    r.Step(999);
    EXPECT_EQ(r.com->state, ASCIICom_STATE_FAILED);
    r.Step(1);
    r.Step();
    EXPECT_EQ(r.carrier.disconnect_calls, 1);
    EXPECT_EQ(r.com->state, ASCIICom_STATE_DISCONNECTED);
    r.carrier.read_result = 0;
    r.Step(1000);
    r.RunToReading();
    EXPECT_EQ(r.carrier.connect_calls, 2);
    EXPECT_EQ(r.carrier.written, "\n\n");
    // Zero-byte reads are success: the reader stays.
    r.Step(60000);
    EXPECT_EQ(r.com->state, ASCIICom_STATE_READ);
}

namespace {

Socket* g_peer = nullptr;
int Keep(Socket* socket, void*)
{
    g_peer = socket;
    return 0;
}

}  // namespace

TEST(ASCIIComRun, ReadsEveryMessageFromALoopbackServer)
{
    uint16_t port = vt::FreePort();
    TCPServer* server = nullptr;
    ASSERT_EQ(TCPServer_InitializePtr(1, nullptr, &server), 0);
    ASSERT_EQ(TCPServer_Listen(server, port, Keep), 0);
    g_peer = nullptr;
    TCPClient client{};
    ASSERT_EQ(TCPClient_Initialize(&client, "127.0.0.1", port), 0);
    Reader r("\r\n");
    ComCarrier carrier = TCPClient_Carrier(&client);
    r.com->user = carrier.handle;
    r.com->connect = carrier.connect;
    r.com->read = carrier.read;
    r.com->write = carrier.write;
    r.com->disconnect = carrier.disconnect;

    std::string heard;
    auto serve = [&](auto done) {
        vt::CaptureStdout quiet;
        for (int i = 0; i < 3000 && !done(); i++) {
            r.Step(100);
            TCPServer_Work(server);
            char buf[64];
            int n = g_peer ? Socket_Read(g_peer, buf, sizeof buf) : 0;
            if (n > 0)
                heard.append(buf, (size_t)n);
            usleep(500);
        }
    };
    serve([&] { return heard.size() >= 2; });
    EXPECT_EQ(heard, "\r\n");  // the announcement
    ASSERT_NE(g_peer, nullptr);
    const char text[] = "one\r\ntwo\r\nthree\r\nfo";
    ASSERT_EQ(Socket_Write(g_peer, text, (int)strlen(text)), (int)strlen(text));
    serve([&] { return r.messages.size() >= 3; });
    EXPECT_EQ(r.messages, (std::vector<std::string>{"one", "two", "three"}));
    ASSERT_EQ(Socket_Write(g_peer, "ur\r\n", 4), 4);
    serve([&] { return r.messages.size() >= 4; });
    EXPECT_EQ(r.messages.back(), "four");

    Socket_DisposePtr(&g_peer);
    TCPClient_Dispose(&client);
    TCPServer_DisposePtr(&server);
}
