/*
 * Drives the HTTP client against local peers: a scripted fake server, then nginx over plain HTTP
 * and TLS. A test starts a request with a callback that copies the result into an Outcome, then
 * pumps the shared StateMachineWorker itself until the callback has run and no task is left. The
 * fixture sets that worker up before a test and disposes of it afterwards, and it also resets the
 * client's global settings, which some tests change. Request heads are checked apart from this, as
 * plain strings with no network.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Libs/Buffer.h"
#include "core/StateMachineWorker.h"
#include "net/SimpleHTTPClient.h"
#include "support/Nginx.h"
#include "support/Shell.h"
#include "support/Support.h"
#include "support/TestCA.h"

namespace {

// What the callback reported. An event of -1 means that no callback ran, and calls lets a test
// tell one callback from two. Its address travels as the request's user pointer, so it must
// outlive the request.
struct Outcome {
    int calls = 0, event = -1, code = 0;
    std::string body, text;
};

// Copies all it needs out of the client during the callback, because the client is gone by the
// time the test looks at the result.
void Record(void* user, int event, SimpleHTTPClient* c)
{
    Outcome* o = (Outcome*)user;
    o->calls++;
    o->event = event;
    o->code = c->code;
    o->text = SimpleHTTPClient_GetErrorString(c);
    // A download's bytes go to its destination file, so there is no response to copy. Elsewhere
    // the explicit length keeps zero bytes inside a body.
    if (event == SimpleHTTPClient_Event_Done && !c->download)
        o->body.assign(SimpleHTTPClient_GetResponse(c), SimpleHTTPClient_GetResponseLength(c));
}

// Formats one request head and returns its exact bytes. A failure comes back as its code in angle
// brackets, such as "<-1>", so that a table can compare both kinds of result as one string. A
// length of -1 gives no Content-Length line, while 0 gives "Content-Length: 0".
std::string Head(const std::string& method, const std::string& url, int64_t length = -1)
{
    yuarel u;
    EXPECT_EQ(yuarel_init(&u, url.c_str()), 0) << url;
    Buffer b;
    Buffer_Allocate(&b, 32, 1);
    int r = SimpleHTTPClient_FormatHead(&b, method.c_str(), &u, length);
    std::string out = r == 0 ? std::string((const char*)b.m_Data, b.m_DataSize) : "<" + std::to_string(r) + ">";
    Buffer_Free(&b);
    yuarel_dispose(&u);
    return out;
}

// Keeps the 64 hex digits and drops the file name that sha256sum prints after them, so two paths
// with equal contents give equal strings. The path stands in single quotes and must not contain
// one.
std::string Sha256(const std::string& path) { return vt::Sh("sha256sum '" + path + "' | cut -c1-64"); }

struct SimpleHTTPClientTest : ::testing::Test {
    vt::TempDir dir;
    void SetUp() override
    {
        StateMachineWorker_Initialize();
        StateMachineWorker_SetThrottle(0, 100, 5, 10, 1000);
    }
    void TearDown() override
    {
        // These settings are global. Without this reset a lowered body_max or a test's ca_bundle
        // would carry over into the next test.
        g_SimpleHTTPClient_Settings = {8u << 20, 1ull << 30, ""};
        StateMachineWorker_Dispose();
    }
    // Passes of the scheduler until the callback ran and the client is gone, or ms ran out.
    void Run(Outcome& o, int ms = 10000, vt::FakeClock* clock = nullptr)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Both conditions matter: the callback must have run and the worker must hold no task.
        // Stopping at the callback alone could leave the request's task behind.
        while (std::chrono::steady_clock::now() < end && !(o.calls && g_StateMachineWorker.tasks.count == 0)) {
            StateMachineWorker_Work(nullptr);
            // With a fake clock each pass moves time on by 10, so a time-out of 2000 is reached
            // after about 200 passes instead of two real seconds.
            if (clock)
                clock->Advance(10);
            usleep(50);
        }
        // A few passes beyond the end give a repeated callback the chance to show up as calls
        // greater than 1.
        for (int i = 0; i < 5; i++)
            StateMachineWorker_Work(nullptr);
    }
    // Runs one GET to its end and returns what the callback saw. The callback writes into the
    // local Outcome through the user pointer, so Run has to finish the request before this
    // returns.
    Outcome Get(const std::string& url, uint64_t timeout = 5000)
    {
        SimpleHTTPClient_Request r{};
        snprintf(r.url, sizeof r.url, "%s", url.c_str());
        r.callback = Record;
        Outcome o;
        r.user = &o;
        r.timeout = timeout;
        EXPECT_EQ(SimpleHTTPClient_GET(&r), 0) << url;
        Run(o);
        return o;
    }
    // Like Get, but the body ends up in the file at path. Outcome.body stays empty, so callers
    // check the file instead.
    Outcome Download(const std::string& url, const std::string& path)
    {
        SimpleHTTPClient_Request r{};
        snprintf(r.url, sizeof r.url, "%s", url.c_str());
        snprintf(r.destination, sizeof r.destination, "%s", path.c_str());
        r.callback = Record;
        Outcome o;
        r.user = &o;
        r.timeout = 5000;
        EXPECT_EQ(SimpleHTTPClient_DOWNLOAD(&r), 0) << url;
        Run(o);
        return o;
    }
};

}  // namespace

TEST(SimpleHTTPClientHead, RequestBytesAreExact)
{
    struct Case {
        const char* method;
        const char* url;
        int64_t length;
        const char* head;
    };
    // User info and fragment are left out of the head. A port is left out of Host only if it is
    // the default of the URL's own scheme: 443 disappears for https, but 80 with https stays. The
    // last three rows expect the formatter's error -1 in place of a head.
    const Case cases[] = {
        {"GET", "http://example.com", -1, "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        {"GET", "http://u:p@example.com/a/b?x=1#frag", -1, "GET /a/b?x=1 HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        {"GET", "http://example.com:8182/spot", -1, "GET /spot HTTP/1.1\r\nHost: example.com:8182\r\n\r\n"},
        {"GET", "https://example.com:443/x", -1, "GET /x HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        {"GET", "https://example.com:80/x", -1, "GET /x HTTP/1.1\r\nHost: example.com:80\r\n\r\n"},
        {"POST", "http://h.example/p", 5, "POST /p HTTP/1.1\r\nHost: h.example\r\nContent-Length: 5\r\n\r\n"},
        {"PUT", "http://h.example/f", 0, "PUT /f HTTP/1.1\r\nHost: h.example\r\nContent-Length: 0\r\n\r\n"},
        // What would end the request line and start a header of its own is refused.
        {"GET", "http://h.example/a\r\nX-Injected: 1", -1, "<-1>"},
        {"GET", "http://h.example/a b", -1, "<-1>"},
        {"GET", "http://h.example/a?q=1\nX: y", -1, "<-1>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Head(c.method, c.url, c.length), c.head);
    }
}

TEST_F(SimpleHTTPClientTest, AgainstTheFakeServer)
{
    vt::HttpFake fake;
    ASSERT_TRUE(fake.ok());
    struct Case {
        const char* path;
        int event;
        int code;
        std::string body;
    };
    // Event 0 is success and 1 is failure. On failure code is either the HTTP status, as with 418,
    // or the client's own error number, as with the 6 for statuses 299 and 600.
    const Case cases[] = {
        {"/plain?q=1", 0, 200, "ok"},
        {"/chunked", 0, 200, "Wikipedia in chunks.\n"},
        {"/noclen", 0, 200, "no length here"},
        {"/many", 0, 200, "hello"},  // the length after 16 other headers still counts
        {"/status/299", 1, 6, ""},
        {"/status/600", 1, 6, ""},
        {"/status/418", 1, 418, ""},
        {"/status/204", 0, 204, ""},  // a 204 never carries a body, whatever follows it
        // Exactly the announced length; a length that is not one number is no length.
        {"/overlong", 0, 200, "01234"},
        {"/twolengths", 1, SIMPLEHTTPCLIENT_INVALID_HEADER, ""},
        {"/badlength", 1, SIMPLEHTTPCLIENT_INVALID_HEADER, ""},
        {"/chunked-pieces", 0, 200, "hello0123456789abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Outcome o = Get(fake.url(c.path));
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.event, c.event);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.body, c.body);
    }
    EXPECT_EQ(Get(fake.url("/status/418")).text, "I'm a teapot");
    const std::string host = "Host: 127.0.0.1:" + std::to_string(fake.port()) + "\r\n";
    // The fake server's log numbers its requests, so this holds only while /plain is the first one
    // made. The marker of request 2 right after the blank line proves that the GET had no further
    // header and no body.
    EXPECT_NE(fake.Requests().find("=== 1\nGET /plain?q=1 HTTP/1.1\r\n" + host + "\r\n=== 2\n"), std::string::npos)
        << fake.Requests();

    // POST carries its length and its exact bytes.
    Outcome o;
    // The body holds a zero byte, so its length is passed explicitly, and the expected string is
    // built with a length too. A plain C string would end after "a".
    ASSERT_EQ(SimpleHTTPClient_POST(fake.url("/echo").c_str(), "a\0b", 3, 5000, Record, &o), 0);
    Run(o);
    EXPECT_EQ(o.body, std::string("a\0b", 3));
    EXPECT_NE(
        fake.Requests().find("POST /echo HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\n" + std::string("a\0b", 3)),
        std::string::npos);

    // A refused URL makes no request at all.
    SimpleHTTPClient_Request r{};
    snprintf(r.url, sizeof r.url, "%s", fake.url("/x\r\nX-Evil: 1").c_str());
    // The refusal comes back from the call itself. No callback is set here, so the return value is
    // the sole report.
    EXPECT_EQ(SimpleHTTPClient_GET(&r), -2);
}

TEST_F(SimpleHTTPClientTest, TimeoutsLimitsAndMissingUploads)
{
    vt::HttpFake fake;
    ASSERT_TRUE(fake.ok());
    // A steady slow stream renews the time-out with every byte.
    Outcome slow = Get(fake.url("/slow/12/100"), 400);
    EXPECT_EQ(slow.event, 0);
    EXPECT_EQ(slow.body, std::string(12, 's'));
    // A head or a body cut short by the server's close fails at the close, long before the time-out.
    for (const char* path : {"/short", "/halfhead"}) {
        SCOPED_TRACE(path);
        auto start = std::chrono::steady_clock::now();
        // The time-out of 20000 is far above the five seconds allowed below, so a client that
        // merely waited for it could not pass.
        EXPECT_EQ(Get(fake.url(path), 20000).code, SIMPLEHTTPCLIENT_READ_FAILED);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    // Silence ends after the time-out.
    {
        // The clock is replaced before the request starts, so that the deadline is both set and
        // checked in fake time.
        vt::FakeClock clock;
        SimpleHTTPClient_Request r{};
        snprintf(r.url, sizeof r.url, "%s", fake.url("/silent").c_str());
        Outcome o;
        r.callback = Record;
        r.user = &o;
        r.timeout = 2000;
        ASSERT_EQ(SimpleHTTPClient_GET(&r), 0);
        Run(o, 5000, &clock);
        EXPECT_EQ(o.code, SIMPLEHTTPCLIENT_TIMEOUT);
        // Fake time must have moved by the full 2000, which shows that the time-out did not strike
        // early.
        EXPECT_GE(clock.Monotonic() - 1000000, 2000u);
    }
    // Bodies beyond the limit are an error, announced or not.
    g_SimpleHTTPClient_Settings.body_max = 1000;
    EXPECT_EQ(Get(fake.url("/big/5000")).code, SIMPLEHTTPCLIENT_TOO_LARGE);
    EXPECT_EQ(Get(fake.url("/big/1000")).body.size(), 1000u);

    Outcome missing;
    // A source file that does not exist is not reported by the return value, which is still 0. The
    // failure arrives later through the callback.
    EXPECT_EQ(SimpleHTTPClient_UPLOAD(fake.url("/u").c_str(), (dir / "none").c_str(), 1000, Record, &missing), 0);
    Run(missing);
    EXPECT_EQ(missing.code, SIMPLEHTTPCLIENT_READ_FAILED);
    // Nothing listens on the free port, so the connection attempt itself has to end in an error
    // event.
    EXPECT_EQ(Get("http://127.0.0.1:" + std::to_string(vt::FreePort()) + "/", 1000).event, 1);
}

TEST_F(SimpleHTTPClientTest, AgainstNginxPlainAndTls)
{
    const vt::TestCA& ca = vt::TestCA::Shared();
    ASSERT_TRUE(ca.ok);
    vt::Nginx nginx(ca.server.cert, ca.server.key);
    ASSERT_TRUE(nginx.ok());
    vt::WriteFile(nginx.root() + "/small.txt", "small file\n");
    // Random content makes a lost, repeated or misplaced piece change the hash. Its 3000000 bytes
    // fit under the 4 MiB (4194304) that body_max is set to below.
    vt::Sh("head -c 3000000 /dev/urandom > '" + nginx.root() + "/large.bin'");
    const std::string tls = "https://localhost:" + std::to_string(nginx.tls_port());
    g_SimpleHTTPClient_Settings.body_max = 4u << 20;
    snprintf(g_SimpleHTTPClient_Settings.ca_bundle, sizeof g_SimpleHTTPClient_Settings.ca_bundle, "%s",
             ca.ca.cert.c_str());
    // The same checks run over both transports, so a difference between plain and TLS reads or
    // writes shows up under the trace of its base URL.
    for (const std::string& base : {nginx.url(""), tls}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(Get(base + "/small.txt").body, "small file\n");
        Outcome large = Get(base + "/large.bin");
        ASSERT_EQ(large.event, 0);
        vt::WriteFile(dir / "got.bin", large.body);
        EXPECT_EQ(Sha256(dir / "got.bin"), Sha256(nginx.root() + "/large.bin"));
        Outcome missing = Get(base + "/nope");
        EXPECT_EQ(missing.code, 404);
        EXPECT_EQ(missing.text, "Not Found");
        EXPECT_EQ(Get(base + "/r302").code, 302);  // not followed
        Outcome empty = Get(base + "/r204");
        EXPECT_EQ(empty.event, 0);
        EXPECT_EQ(empty.body, "");
        EXPECT_EQ(Get(base + "/json").body, R"({"status":"ok","value":42})");

        Outcome dl = Download(base + "/large.bin", dir / "dl.bin");
        EXPECT_EQ(dl.event, 0) << dl.code << " " << dl.calls;
        EXPECT_EQ(Sha256(dir / "dl.bin"), Sha256(nginx.root() + "/large.bin"));

        Outcome put;
        // Uploads the file that the download has just written, so its hash ties both directions
        // together.
        ASSERT_EQ(SimpleHTTPClient_PUT((base + "/put/up.bin").c_str(), (dir / "dl.bin").c_str(), 5000, Record, &put),
                  0);
        Run(put);
        EXPECT_EQ(put.code, 201);
        EXPECT_EQ(Sha256(nginx.root() + "/put/up.bin"), Sha256(dir / "dl.bin"));
        // The file must go before the second round: nginx answers 201 for a file it creates but
        // 204 for one it overwrites, and the check above expects 201 both times.
        unlink((nginx.root() + "/put/up.bin").c_str());
    }
    // A server whose certificate the trust store does not lead to fails.
    snprintf(g_SimpleHTTPClient_Settings.ca_bundle, sizeof g_SimpleHTTPClient_Settings.ca_bundle, "%s",
             ca.wrongCa.cert.c_str());
    // This comes after the loop because it replaces the bundle that the TLS round needed. The
    // request must fail although the file exists and was served before.
    EXPECT_EQ(Get(tls + "/small.txt", 3000).event, 1);
}

TEST_F(SimpleHTTPClientTest, DownloadReplacesTheDestinationOnlyWhenComplete)
{
    vt::Nginx nginx;
    ASSERT_TRUE(nginx.ok());
    vt::HttpFake fake;
    ASSERT_TRUE(fake.ok());
    vt::WriteFile(nginx.root() + "/small.txt", "new content\n");
    const std::string dest = dir / "firmware.bin";
    // Known old content lets each failed download below prove that it left the destination alone.
    vt::WriteFile(dest, "earlier");
    EXPECT_EQ(Download(nginx.url("/nope"), dest).code, 404);
    EXPECT_EQ(vt::ReadFile(dest), "earlier");
    EXPECT_EQ(Download(fake.url("/short"), dest).code, SIMPLEHTTPCLIENT_READ_FAILED);
    EXPECT_EQ(vt::ReadFile(dest), "earlier");
    EXPECT_EQ(Download(fake.url("/overlong"), dest).event, 0);
    // The new content is shorter than the old. Writing over the old file in place without
    // truncating it would have left "01234er".
    EXPECT_EQ(vt::ReadFile(dest), "01234");
    // A link planted at the destination is replaced, never written through.
    vt::WriteFile(dir / "victim", "victim");
    // symlink fails if the path exists, so the regular file has to go first.
    unlink(dest.c_str());
    ASSERT_EQ(symlink((dir / "victim").c_str(), dest.c_str()), 0);
    EXPECT_EQ(Download(nginx.url("/small.txt"), dest).event, 0);
    EXPECT_EQ(vt::ReadFile(dir / "victim"), "victim");
    struct stat st;
    // lstat looks at the destination itself. stat would follow a link and report a regular file
    // even if the link were still there.
    ASSERT_EQ(lstat(dest.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(vt::ReadFile(dest), "new content\n");
    // grep -c prints 0 but exits with 1 when nothing matches, and "|| true" hides that exit
    // status. The count proves that neither the failed nor the finished downloads left a temporary
    // behind.
    EXPECT_EQ(vt::Sh("ls '" + dir.path() + "' | grep -c tmp || true"), "0\n");
}

// Shutdown with requests under way: each gets its one callback (Error,
// Aborted) and is freed, a download's destination keeps what it held and its
// temporary goes, what a callback starts meanwhile is refused, and requests
// start again afterwards.
TEST_F(SimpleHTTPClientTest, DisposeGlobalEndsWhatIsUnderWay)
{
    vt::HttpFake fake;
    ASSERT_TRUE(fake.ok());
    const std::string dest = dir / "firmware.bin";
    vt::WriteFile(dest, "earlier");
    auto temporaries = [&] { return vt::Sh("ls '" + dir.path() + "' | grep -c tmp || true"); };

    Outcome download;
    SimpleHTTPClient_Request r{};
    snprintf(r.url, sizeof r.url, "%s", fake.url("/slow/100/1000").c_str());
    snprintf(r.destination, sizeof r.destination, "%s", dest.c_str());
    r.callback = Record;
    r.user = &download;
    r.timeout = 20000;
    ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(&r), 0);

    // What the second request's callback needs: where to record, which URL to try again and where
    // to put the answer. again starts at 1, which is neither success (0) nor the expected refusal
    // (-1), so a callback that never ran is noticed.
    struct Retry {
        Outcome o;
        int again = 1;
        std::string url;
    } silent{{}, 1, fake.url("/")};
    SimpleHTTPClient_Request s{};
    snprintf(s.url, sizeof s.url, "%s", fake.url("/silent").c_str());
    s.user = &silent;
    s.timeout = 20000;
    // A lambda without captures converts to a plain function pointer, so its state has to come
    // through user. It starts a new request from inside the callback, while the shutdown is still
    // going on.
    s.callback = [](void* user, int event, SimpleHTTPClient* c) {
        auto* retry = (Retry*)user;
        Record(&retry->o, event, c);
        SimpleHTTPClient_Request next{};
        snprintf(next.url, sizeof next.url, "%s", retry->url.c_str());
        retry->again = SimpleHTTPClient_GET(&next);
    };
    ASSERT_EQ(SimpleHTTPClient_GET(&s), 0);

    // The download has its temporary once the first body byte is in.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Counting temporaries starts a shell, so the worker gets 100 passes between two counts.
    while (temporaries() == "0\n" && std::chrono::steady_clock::now() < end)
        for (int i = 0; i < 100; i++)
            StateMachineWorker_Work(nullptr);
    ASSERT_EQ(temporaries(), "1\n");
    // Both requests must still be open here, or the shutdown would have nothing to abort.
    ASSERT_EQ(download.calls + silent.o.calls, 0);

    SimpleHTTPClient_DisposeGlobal();
    for (const Outcome* o : {&download, &silent.o}) {
        EXPECT_EQ(o->calls, 1);
        EXPECT_EQ(o->event, SimpleHTTPClient_Event_Error);
        EXPECT_EQ(o->code, SIMPLEHTTPCLIENT_ABORTED);
        EXPECT_EQ(o->text, "Aborted");
    }
    EXPECT_EQ(silent.again, -1);
    EXPECT_EQ(vt::ReadFile(dest), "earlier");
    EXPECT_EQ(temporaries(), "0\n");
    for (int i = 0; i < 5; i++)
        StateMachineWorker_Work(nullptr);
    // No task remains, neither from the aborted requests nor from the one refused in the callback.
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
    EXPECT_EQ(Get(fake.url("/")).body, "ok");
}
