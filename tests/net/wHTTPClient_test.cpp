/*
 * Runs the HTTP client against a fake server on the loopback address and checks both the bytes it
 * sends and what it reports back. A test starts a request with a Seen as the user pointer, then
 * turns the state machine worker until the callback has recorded a response or a failure there, so
 * the Seen has to outlive the request. The fixture brings the worker up before the client and, at
 * the end, gives the client up and keeps turning the worker for a while before disposing of it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unistd.h>

#include "core/StateMachineWorker.h"
#include "net/wHTTPClient.h"
#include "support/Nginx.h"
#include "support/Support.h"

namespace {

struct Seen {
    int sent = 0, progress = 0, response = 0, timeout = 0;
    int status = 0;
    std::string body;
    uint8_t answer = 0;  // what the callback returns for events 2 and 3
};

// An event that isn't one of the three named here counts as a timeout, so a cut connection and a
// passed deadline both land in that counter.
uint8_t Callback(wHTTPClient* c, int event, void* user)
{
    Seen* s = (Seen*)user;
    if (event == wHTTPClient_STATUS_SENT)
        s->sent++;
    else if (event == wHTTPClient_STATUS_PROGRESS)
        s->progress++;
    else if (event == wHTTPClient_STATUS_RESPONSE) {
        s->response++;
        s->status = c->status;
        // Copied by length, so a body with zero bytes in it would come through whole.
        s->body.assign(c->response.text, c->response.length);
    } else
        s->timeout++;
    return s->answer;
}

struct wHTTPClientTest : ::testing::Test {
    vt::HttpFake fake;
    wHTTPClient* client = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(fake.ok());
        StateMachineWorker_Initialize();
        StateMachineWorker_SetThrottle(0, 100, 5, 10, 1000);
        ASSERT_EQ(wHTTPClient_Initialize("127.0.0.1", fake.port(), &client), 0);
    }
    void TearDown() override
    {
        wHTTPClient_Dispose(client);
        Pump(nullptr, 50);
        StateMachineWorker_Dispose();
    }
    // Stops at the first response or timeout. With a null Seen there is nothing to wait for and it
    // runs for the full time, as in TearDown.
    void Pump(Seen* s, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end && !(s && (s->response || s->timeout))) {
            StateMachineWorker_Work(nullptr);
            usleep(50);
        }
    }
    Seen Get(const std::string& path, int timeout = 5)
    {
        Seen s;
        EXPECT_EQ(wHTTPClient_GET(client, path.c_str(), Callback, timeout, &s), 0);
        Pump(&s, 8000);
        return s;
    }
};

}  // namespace

TEST_F(wHTTPClientTest, RequestBytesHeadersAndBodies)
{
    ASSERT_EQ(wHTTPClient_SetAuthorization(client, "user", "pa:ss"), 0);
    Seen s = Get("/plain?x=1");
    EXPECT_EQ(s.sent, 1);
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.body, "ok");
    const std::string host = "Host: 127.0.0.1:" + std::to_string(fake.port()) + "\r\n";
    // One unbroken match fixes the header order and shows that nothing follows Authorization. The
    // credentials are the Base64 of user:pa:ss, so a colon in the password goes through as it is.
    EXPECT_NE(fake.Requests().find("GET /plain?x=1 HTTP/1.1\r\n" + host +
                                   "User-Agent: Vorn wHTTPClient\r\nConnection: close\r\n"
                                   "Authorization: Basic dXNlcjpwYTpzcw==\r\n\r\n"),
              std::string::npos)
        << fake.Requests();

    Seen posted;
    ASSERT_EQ(wHTTPClient_POST(client, "/echo", "<soap/>", Callback, 5, &posted), 0);
    // The refused call returns 1 and leaves the POST running, which still delivers its own echo.
    EXPECT_EQ(wHTTPClient_GET(client, "/busy", Callback, 5, &posted), 1);  // one at a time
    Pump(&posted, 8000);
    EXPECT_EQ(posted.body, "<soap/>");
    EXPECT_NE(fake.Requests().find("Content-Length: 7\r\n\r\n<soap/>"), std::string::npos);

    struct Case {
        const char* path;
        int status;
        std::string body;
    };
    // An empty body means that only the size is checked, which keeps 100000 bytes out of the
    // table.
    const Case cases[] = {
        {"/chunked", 200, "Wikipedia in chunks.\n"},
        {"/chunked-pieces", 200, "hello0123456789abcdef"},  // size lines split across writes
        {"/noclen", 200, "no length here"},
        {"/many", 200, "hello"},
        {"/status/404", 404, "xx"},
        {"/big/100000", 200, std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Seen got = Get(c.path);
        EXPECT_EQ(got.response, 1);
        EXPECT_EQ(got.status, c.status);
        if (!c.body.empty())
            EXPECT_EQ(got.body, c.body);
        else
            EXPECT_EQ(got.body.size(), 100000u);
    }
    // The POST's length is not sent with a later GET.
    std::string all = fake.Requests();
    // rfind picks the last such request, so the search starts beyond the POST's own
    // Content-Length.
    EXPECT_EQ(all.find("Content-Length", all.rfind("GET /big/100000")), std::string::npos);
}

TEST_F(wHTTPClientTest, RefusalsAndTimeouts)
{
    Seen s;
    EXPECT_EQ(wHTTPClient_GET(client, "/a\r\nX-Evil: 1", Callback, 5, &s), -2);
    EXPECT_EQ(wHTTPClient_GET(client, "/a b", Callback, 5, &s), -2);
    EXPECT_EQ(wHTTPClient_SetHeader(client, "X-Token", "v\r\nX-Evil: 1", nullptr), -2);
    // A head or a body cut short by the server's close fails at the close, long before the deadline.
    for (const char* path : {"/short", "/halfhead"}) {
        SCOPED_TRACE(path);
        auto start = std::chrono::steady_clock::now();
        Seen cut = Get(path, 20);
        EXPECT_EQ(cut.timeout, 1);
        EXPECT_EQ(cut.response, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    // A silent server fails at the deadline.
    vt::FakeClock clock;
    Seen silent;
    ASSERT_EQ(wHTTPClient_GET(client, "/silent", Callback, 2, &silent), 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each pass moves the fake clock by 5 ms, so the 2 second deadline comes after about 400
    // passes. The 10 real seconds only bound a run in which no event arrives.
    while (!silent.timeout && !silent.response && std::chrono::steady_clock::now() < end) {
        StateMachineWorker_Work(nullptr);
        clock.Advance(5);
        usleep(50);
    }
    EXPECT_EQ(silent.timeout, 1);
    EXPECT_EQ(silent.response, 0);
    EXPECT_GE(clock.Monotonic() - 1000000, 2000u);

    // A result of 1 releases the client on its next pass.
    Seen last;
    last.answer = 1;
    ASSERT_EQ(wHTTPClient_GET(client, "/plain", Callback, 5, &last), 0);
    for (int i = 0; i < 4000 && !last.response; i++) {
        StateMachineWorker_Work(nullptr);
        usleep(50);
    }
    EXPECT_EQ(last.response, 1);
    StateMachineWorker_Work(nullptr);
    StateMachineWorker_Work(nullptr);
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
    // The client went with its task, so the stale pointer is cleared before TearDown hands it to
    // wHTTPClient_Dispose.
    client = nullptr;
}

// At shutdown no pass comes to free a client its owner gave up mid-request:
// the shutdown frees it at once, sends its owner nothing, and leaves a client
// still held to its owner.
TEST_F(wHTTPClientTest, ShutdownFreesTheClientsGivenUp)
{
    // Counts the tasks not marked for removal, since a marked one may still sit in the list.
    auto running = [] {
        int n = 0;
        for (LinkedListNode* node = g_StateMachineWorker.tasks.head; node; node = node->next)
            n += !((StateMachineTask*)node->item)->remove;
        return n;
    };
    Seen gone;
    ASSERT_EQ(wHTTPClient_GET(client, "/silent", Callback, 20, &gone), 0);
    // Gets the request under way, so that the client is given up in the middle of it.
    for (int i = 0; i < 50; i++)
        StateMachineWorker_Work(nullptr);
    wHTTPClient* held = nullptr;
    ASSERT_EQ(wHTTPClient_Initialize("127.0.0.1", fake.port(), &held), 0);
    wHTTPClient_Dispose(client);
    // TearDown now disposes of the held client. The count is still 2 because giving a client up
    // does not mark its task by itself.
    client = held;
    ASSERT_EQ(running(), 2);
    wHTTPClient_DisposeGlobal();
    EXPECT_EQ(running(), 1);
    EXPECT_EQ(gone.response + gone.timeout, 0);
    EXPECT_EQ(Get("/plain").response, 1);
}
