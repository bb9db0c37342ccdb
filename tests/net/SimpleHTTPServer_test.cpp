/*
 * Tests the HTTP server at three levels: its head parser on plain strings, the server pumped by
 * hand while curl, openssl or raw sockets talk to it, and the server as a task inside the
 * StateMachineWorker loop. Handler records what reached it in a Seen and picks its reply by
 * target. Served owns the server and its Seen and does the pumping, since the server moves on when
 * SimpleHTTPServer_Work is called from the test's own thread. Tests with a fake clock create it
 * before the server.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Libs/JSON/JSON.h"
#include "core/StateMachineWorker.h"
#include "net/SimpleHTTPServer.h"
#include "support/Support.h"
#include "support/TestCA.h"

namespace {

// What the handler saw last, and how often it ran. A test that expects the server to answer by
// itself checks that calls stayed 0.
struct Seen {
    int calls = 0;
    int method = -1;
    std::string target, body, auth;
    int body_length = 0, content_length = 0;
};

// The one handler behind these tests. Its default JSON reply echoes the method and the body length
// the server delivered, so a peer's output alone shows how the request was understood.
void Handler(SimpleHTTPServer_Request* r, SimpleHTTPServer_Connection* c, void* user)
{
    Seen* seen = (Seen*)user;
    seen->calls++;
    seen->method = r->method;
    seen->target = r->target;
    seen->body.assign(r->body, size_t(r->body_length));
    seen->body_length = r->body_length;
    seen->content_length = r->content_length;
    char auth[128];
    // The name is given in lower case while curl sends "Authorization", so a match also shows that
    // header names are compared without regard to case. A negative result means the header is
    // absent.
    seen->auth = SimpleHTTPServer_GetHeader(r, "authorization", auth, sizeof auth) >= 0 ? auth : "<none>";
    if (strcmp(r->target, "/big") == 0) {
        // 1 MiB, or 1048576 bytes, far more than one pass can push to a reader with a small
        // receive buffer. The string is destroyed when the handler returns.
        std::string big(1 << 20, 'x');
        SimpleHTTPServer_SendResponse(c, 200, "OK", "text/plain", big.data(), int(big.size()));
    } else if (strcmp(r->target, "/error") == 0) {
        SimpleHTTPServer_SendError(c, 404, "Not Found", nullptr);
    } else if (strcmp(r->target, "/quiet") != 0) {
        SimpleHTTPServer_SendJSON(
            c, 200, "OK",
            json_pack("{s:s s:i}", "method", SimpleHTTPServer_Method_STR[r->method], "length", r->body_length));
    }
}

// A server on a free loopback port, pumped while a peer runs.
struct Served {
    // The server's configuration keeps the address of this member as the handler's user pointer,
    // so a Served must stay where it was built.
    Seen seen;
    SimpleHTTPServer* server = nullptr;
    uint16_t port = vt::FreePort();
    explicit Served(const vt::TestCA::Pair* tls = nullptr)
    {
        // Without a certificate pair the flag is 0 and both paths are null, which gives plain
        // HTTP.
        SimpleHTTPServer_Config config{uint8_t(tls ? 1 : 0), tls ? tls->cert.c_str() : nullptr,
                                       tls ? tls->key.c_str() : nullptr, Handler, &seen};
        EXPECT_EQ(SimpleHTTPServer_InitializePtr(&config, &server), 0);
        EXPECT_EQ(SimpleHTTPServer_Listen(server, port), 0);
    }
    ~Served() { SimpleHTTPServer_DisposePtr(&server); }
    // Works the server for the whole of ms in real time, with no early end. A fake clock does not
    // move during it unless the test advances it.
    void Pump(int ms)
    {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
             std::chrono::steady_clock::now() < end;) {
            SimpleHTTPServer_Work(server);
            usleep(100);
        }
    }
    // Runs argv to its end while the server works.
    void Run(std::vector<std::string> argv)
    {
        // The peer is a separate process, so this thread is free to serve it. The pass limit, with
        // 100 microseconds of sleep in each, ends the wait after ten seconds or somewhat more if
        // the peer hangs.
        vt::Peer peer(std::move(argv));
        for (int i = 0; i < 100000 && peer.Running(); i++) {
            SimpleHTTPServer_Work(server);
            usleep(100);
        }
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

int Connect(uint16_t port) { return vt::Dial(port); }

// Takes what has already arrived and does not wait. An empty result can mean either that nothing
// has come yet or that the peer has closed.
std::string ReadAll(int fd)
{
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
        out.append(buf, size_t(n));
    return out;
}

}  // namespace

TEST(SimpleHTTPServer, ParseHeadTable)
{
    struct Case {
        std::string text;
        int result;
        int method;
        const char* target;
        int content_length;
    };
    const std::string long_target(600, 'a');
    // Result 0 is a complete head and 1 means that the blank line has not come yet. Negative
    // results are refusals, among them -6 for a method outside the four accepted ones (lower-case
    // "get" included), -8 for an unclear length and -9 for a transfer coding. Two equal lengths
    // pass, but "3, 3" in one header does not. Rows with a nonzero result leave out the remaining
    // fields, which are not checked for them.
    const Case cases[] = {
        {"GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\n", 0, 0, "/a?b=1", 0},
        {"PUT /p HTTP/1.1\r\nContent-Length: 12\r\n\r\n", 0, 1, "/p", 12},
        {"POST /p HTTP/1.1\r\ncontent-length:7\r\n\r\n", 0, 2, "/p", 7},
        {"DELETE /d HTTP/1.1\r\n\r\n", 0, 3, "/d", 0},
        {"POST /p HTTP/1.1\r\nCONTENT-LENGTH: 9\r\n\r\n", 0, 2, "/p", 0},
        {"POST /p HTTP/1.1\r\nX-Content-Length: 9\r\n\r\n", 0, 2, "/p", 0},
        // Only the header block counts: a header-like line in the body does not.
        {"POST /p HTTP/1.1\r\nHost: x\r\n\r\nContent-Length: 5\r\n", 0, 2, "/p", 0},
        {"GET /" + long_target + " HTTP/1.1\r\n\r\n", 0, 0, nullptr, 0},
        {"GET / HTTP/1.1\r\nHost: x\r\n", 1},
        {"HEAD / HTTP/1.1\r\n\r\n", -6},
        {"OPTIONS / HTTP/1.1\r\n\r\n", -6},
        {"PATCH / HTTP/1.1\r\n\r\n", -6},
        {"get / HTTP/1.1\r\n\r\n", -6},
        {"GET\r\n\r\n", -5},
        {"GET /\r\n\r\n", -7},
        {"GET /" + std::string(8200, 'a') + " HTTP/1.1\r\n\r\n", -3},
        // Where the body ends must be plain: one length, a number, no transfer coding.
        {"PUT /p HTTP/1.1\r\nContent-Length: 5\r\nContent-Length:5 \r\n\r\n", 0, 1, "/p", 5},
        {"PUT /p HTTP/1.1\r\nContent-Length: 20\r\nContent-Length: 3\r\n\r\n", -8},
        {"PUT /p HTTP/1.1\r\nContent-Length: 20\r\ncontent-length: 3\r\n\r\n", -8},
        {"PUT /p HTTP/1.1\r\nCONTENT-LENGTH: 9\r\nContent-Length: 3\r\n\r\n", -8},
        {"PUT /p HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", -8},
        {"PUT /p HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\n", -8},
        {"PUT /p HTTP/1.1\r\nContent-Length:\r\n\r\n", -8},
        {"PUT /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", -9},
        {"PUT /p HTTP/1.1\r\nContent-Length: 3\r\ntransfer-encoding: gzip\r\n\r\n", -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        SimpleHTTPServer_Request r;
        size_t head = 0;
        ASSERT_EQ(SimpleHTTPServer_ParseHead(c.text.data(), c.text.size(), &r, &head), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(r.method, c.method);
        // A null target stands for the long one. Of its 601 characters the first 511 are kept, and
        // the request is still accepted.
        EXPECT_EQ(std::string(r.target), c.target ? c.target : ("/" + long_target).substr(0, 511));
        EXPECT_EQ(r.content_length, c.content_length);
        // head is the offset just past the blank line, where the body starts. Text behind it, as
        // in the row with a header-like body line, is not counted.
        EXPECT_EQ(head, c.text.find("\r\n\r\n") + 4);
    }
}

TEST(SimpleHTTPServer, AnswersCurlWithJsonAndJsonErrors)
{
    vt::TempDir dir;
    Served s;
    struct Case {
        const char* method;
        const char* path;
        std::string data;
        int status;
        std::string body;
        int calls;
    };
    // Rows with 0 calls are answered by the server without the handler. In the 10000-byte POST the
    // handler is given 4095 bytes of body, while content_length still tells it the announced size.
    const Case cases[] = {
        {"GET", "/x?y=1", "", 200, R"({"method":"GET","length":0})", 1},
        {"PUT", "/x", "put-body", 200, R"({"method":"PUT","length":8})", 1},
        {"POST", "/x", std::string(10000, 'p'), 200, R"({"method":"POST","length":4095})", 1},
        {"DELETE", "/x", "", 200, R"({"method":"DELETE","length":0})", 1},
        {"OPTIONS", "/x", "", 400, R"({"error":400,"message":"Failed to parse HTTP request"})", 0},
        {"PATCH", "/x", "", 400, R"({"error":400,"message":"Failed to parse HTTP request"})", 0},
        {"GET", "/error", "", 404, R"({"error":404,"message":"Not Found"})", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // The server is shared by all rows, so the record is cleared to make calls count for this
        // row alone.
        s.seen = Seen{};
        std::vector<std::string> argv = {"curl",       "-s", "-o",     dir / "body", "-D",
                                         dir / "head", "-X", c.method, "-H",         "Authorization: Bearer t0k",
                                         s.Url(c.path)};
        if (!c.data.empty()) {
            vt::WriteFile(dir / "data", c.data);
            // The URL must stay the last argument, hence the insertion before it. The empty
            // "Expect:" stops curl from announcing a larger body with Expect: 100-continue and
            // waiting for an answer first.
            argv.insert(argv.end() - 1, {"--data-binary", "@" + dir / "data", "-H", "Expect:"});
        }
        s.Run(argv);
        std::string head = vt::ReadFile(dir / "head");
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        EXPECT_EQ(head.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << head;
        EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos);
        EXPECT_NE(head.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
        EXPECT_NE(head.find("Content-Type: application/json\r\n"), std::string::npos);
        EXPECT_EQ(vt::ReadFile(dir / "body"), c.body);
        EXPECT_EQ(s.seen.calls, c.calls);
        if (c.calls) {
            EXPECT_EQ(s.seen.auth, "Bearer t0k");  // the handler sees the request's headers
            if (c.data.size() == 10000) {
                EXPECT_EQ(s.seen.content_length, 10000);
            }
        }
    }
    // With every reply sent, no connection may still occupy a slot.
    EXPECT_EQ(SimpleHTTPServer_ConnectionCount(s.server), 0);
}

TEST(SimpleHTTPServer, SilentClientsHoldNobodyUpAndGet400AfterTheirDeadline)
{
    vt::TempDir dir;
    // Created before the server, so that the connections' deadlines are measured in fake time.
    vt::FakeClock clock;
    Served s;
    std::vector<int> silent;
    for (int i = 0; i < 5; i++)
        silent.push_back(Connect(s.port));
    // The silent clients have to be accepted before the clock moves, because their deadlines run
    // from then.
    s.Pump(50);
    EXPECT_EQ(SimpleHTTPServer_ConnectionCount(s.server), 5);
    // Meanwhile other requests are answered at once.
    auto start = std::chrono::steady_clock::now();
    s.Run({"curl", "-s", "-o", dir / "body", s.Url("/now")});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(vt::ReadFile(dir / "body"), R"({"method":"GET","length":0})");

    // The deadline is hit exactly: after 4999 there is still no reply, and one more makes 5000 and
    // brings the 400. Pumping itself takes real time but adds none to the fake clock.
    clock.Advance(4999);
    s.Pump(20);
    EXPECT_EQ(ReadAll(silent[0]), "");
    clock.Advance(1);
    s.Pump(50);
    for (int fd : silent) {
        std::string reply = ReadAll(fd);
        EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
        EXPECT_NE(reply.find(R"({"error":400,"message":"Failed to parse HTTP request"})"), std::string::npos);
        close(fd);
    }
    EXPECT_EQ(SimpleHTTPServer_ConnectionCount(s.server), 0);
}

TEST(SimpleHTTPServer, LargeReplyReachesASlowReaderWhole)
{
    Served s;
    int fd = Connect(s.port);
    int small = 65536;  // far below the reply: the server must write it over many passes
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request = "GET /big HTTP/1.1\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), ssize_t(request.size()));
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Stops 100 bytes past the size of the body, which need not cover the whole head as well. The
    // passes after the loop collect the remainder, and would also pick up surplus bytes.
    while (std::chrono::steady_clock::now() < end && got.size() < (1u << 20) + 100) {
        SimpleHTTPServer_Work(s.server);
        char buf[3000];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);  // a little at a time
        if (n > 0)
            got.append(buf, size_t(n));
        usleep(50);
    }
    for (int i = 0; i < 100; i++) {
        SimpleHTTPServer_Work(s.server);
        got += ReadAll(fd);
    }
    size_t head = got.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_NE(got.find("Content-Length: 1048576\r\n"), std::string::npos);
    // Whatever follows the blank line must be the body and nothing else, so the head and its four
    // closing bytes are subtracted.
    EXPECT_EQ(got.size() - head - 4, 1u << 20);
    close(fd);
}

TEST(SimpleHTTPServer, ServesOverTlsToCurlAndOpensslClient)
{
    const vt::TestCA& ca = vt::TestCA::Shared();
    ASSERT_TRUE(ca.ok);
    vt::TempDir dir;
    Served s(&ca.server);
    const std::string url = "https://localhost:" + std::to_string(s.port) + "/secure";
    s.Run({"curl", "-s", "--cacert", ca.ca.cert, "-o", dir / "body", url});
    EXPECT_EQ(vt::ReadFile(dir / "body"), R"({"method":"GET","length":0})");
    vt::WriteFile(dir / "request", "POST /o HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    // The sleep keeps the input of s_client open for a second after the request, which leaves time
    // for the reply to come back before the input ends.
    s.Run({"sh", "-c",
           "(cat '" + dir / "request" + "'; sleep 1) | openssl s_client -quiet -connect 127.0.0.1:" +
               std::to_string(s.port) + " -CAfile '" + ca.ca.cert + "' > '" + dir / "out" + "' 2>/dev/null"});
    EXPECT_NE(vt::ReadFile(dir / "out").find(R"({"method":"POST","length":3})"), std::string::npos)
        << vt::ReadFile(dir / "out");
    EXPECT_EQ(s.seen.body, "abc");

    // Without certificate paths there is nothing to serve with.
    SimpleHTTPServer* bare = nullptr;
    SimpleHTTPServer_Config config{1, nullptr, nullptr, Handler, nullptr};
    // Initialization succeeds even without certificate paths. The failure appears when listening
    // starts, so a caller has to check both results.
    ASSERT_EQ(SimpleHTTPServer_InitializePtr(&config, &bare), 0);
    EXPECT_NE(SimpleHTTPServer_Listen(bare, vt::FreePort()), 0);
    SimpleHTTPServer_DisposePtr(&bare);
}

// Requests whose framing a proxy and this server could read differently are
// answered here and never reach the handler.
TEST(SimpleHTTPServer, AmbiguousFramingIsRefusedWithItsReason)
{
    // One server takes all the cases, so the single check of calls at the end covers every one of
    // them.
    Served s;
    struct Case {
        const char* request;
        const char* status;
        const char* message;
    };
    // In the first request the two lengths disagree about the body: by 3 it is complete with
    // "abc", by 20 there are still 17 bytes to come. The second gets 501 instead of 400, with a
    // message that tells the client what to send.
    const Case cases[] = {
        {"PUT /x HTTP/1.1\r\nContent-Length: 20\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400 Bad Request\r\n",
         R"({"error":400,"message":"Failed to parse HTTP request"})"},
        {"PUT /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented\r\n",
         R"({"error":501,"message":"Transfer-Encoding is not supported; send Content-Length"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        int fd = Connect(s.port);
        ASSERT_EQ(send(fd, c.request, strlen(c.request), 0), ssize_t(strlen(c.request)));
        std::string reply;
        // The closing brace ends the JSON body, so seeing it means the reply is complete. The
        // five-second limit only matters if none comes.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             reply.find("}") == std::string::npos && std::chrono::steady_clock::now() < end;) {
            s.Pump(5);
            reply += ReadAll(fd);
        }
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply;
        EXPECT_NE(reply.find(c.message), std::string::npos) << reply;
        close(fd);
    }
    EXPECT_EQ(s.seen.calls, 0);
}

// The server inside the paced loop, as the program runs it.
struct Looped : Served {
    Looped()
    {
        StateMachineWorker_Initialize();
        StateMachineWorker_SetThrottle(1, 1000, 0, 10, 1000);
        StateMachineWorker_CreateTask(
            server, [](StateMachineTask* t, uint64_t) { SimpleHTTPServer_Work((SimpleHTTPServer*)t->context); }, "http",
            nullptr);
    }
    ~Looped() { StateMachineWorker_Dispose(); }
    // Runs the loop until done() or ms have passed: done()'s last answer.
    template <class F>
    bool Until(F done, int ms)
    {
        // done() is asked after each pass and once more after the deadline, so it may gather data
        // as it goes. There is no sleep here because the worker paces its own passes.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
             std::chrono::steady_clock::now() < end;) {
            StateMachineWorker_Work(nullptr);
            if (done())
                return true;
        }
        return done();
    }
};

// Clients that open connections and say little cannot shut a real request
// out: once every slot is taken the oldest unfinished request gives way, and
// a client that goes away frees its slot at once, not at its deadline.
TEST(SimpleHTTPServer, SlowClientsGiveWayAndGoneOnesLeaveAtOnce)
{
    Looped s;
    // Twenty more than there are slots, so the server has to push out unfinished requests even
    // before the real one arrives.
    const int slow = SIMPLEHTTPSERVER_MAX_CONNECTIONS + 20;
    std::vector<int> clients;
    for (int i = 0; i < slow; i++) {
        clients.push_back(Connect(s.port));
        ASSERT_GE(clients.back(), 0);
        // A request line without the closing blank line keeps the request unfinished, which makes
        // its connection one that may have to give way.
        const std::string part = "GET /slow HTTP/1.1\r\n";
        send(clients.back(), part.data(), part.size(), 0);
    }
    ASSERT_TRUE(
        s.Until([&] { return SimpleHTTPServer_ConnectionCount(s.server) == SIMPLEHTTPSERVER_MAX_CONNECTIONS; }, 5000));

    int normal = Connect(s.port);
    const std::string request = "GET /now HTTP/1.1\r\n\r\n";
    send(normal, request.data(), request.size(), 0);
    std::string reply;
    // The limit of 1000 is well below the 5000 that an unfinished request is allowed, so the slot
    // must have come from displacement and not from an expired deadline.
    EXPECT_TRUE(s.Until([&] { return (reply += ReadAll(normal)).find("}") != std::string::npos; }, 1000)) << reply;
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    close(normal);
    EXPECT_EQ(s.seen.calls, 1);
    char byte;
    // A result of 0 means the server has closed the connection. An open one with nothing to read
    // would give -1, and an error reply would give a byte.
    EXPECT_EQ(recv(clients[0], &byte, 1, MSG_DONTWAIT), 0);  // the oldest gave its slot up

    for (int fd : clients)
        close(fd);
    // Again the wait is shorter than the request deadline, so the slots can only empty in time if
    // the server notices the closed peers.
    EXPECT_TRUE(s.Until([&] { return SimpleHTTPServer_ConnectionCount(s.server) == 0; }, 1000))
        << SimpleHTTPServer_ConnectionCount(s.server);
}
