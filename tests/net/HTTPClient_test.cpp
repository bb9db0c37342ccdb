#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/StateMachineWorker.h"
#include "net/HTTPClient.h"
#include "support/Nginx.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

struct Result {
    int event = 0, code = -1, progress = 0;
    std::string body;
};

int Callback(HTTPClient* c, int event, void*, void* user)
{
    Result* r = (Result*)user;
    if (event == HTTPClient_Event_Progress) {
        r->progress++;
        return 0;
    }
    r->event = event;
    r->code = c->response_code;
    r->body.assign((const char*)c->response.m_Data, c->response.m_DataSize);
    return 0;
}

struct CurlTest : ::testing::Test {
    vt::TempDir dir;
    HTTPClient* client = nullptr;
    void SetUp() override
    {
        StateMachineWorker_Initialize();
        StateMachineWorker_SetThrottle(0, 100, 5, 10, 1000);
        ASSERT_EQ(CurlGlobal_Initialize(), 0);
        ASSERT_EQ(HTTPClient_Initialize(&client), 0);
    }
    void TearDown() override
    {
        HTTPClient_Dispose(client);
        CurlGlobal_Dispose();
        StateMachineWorker_Dispose();
        g_HTTPClient_BodyMax = 8u << 20;
    }
    void Wait(Result& r, int ms = 8000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!r.event && std::chrono::steady_clock::now() < end) {
            StateMachineWorker_Work(nullptr);
            usleep(200);
        }
    }
    Result Get(const std::string& url, uint64_t timeout = 5000)
    {
        Result r;
        EXPECT_EQ(HTTPClient_GET(client, url.c_str(), Callback, timeout, &r), 0);
        Wait(r);
        return r;
    }
};

std::string Sha256(const std::string& path) { return vt::Sh("sha256sum '" + path + "' | cut -c1-64"); }

}  // namespace

TEST_F(CurlTest, AgainstNginxAndTheFake)
{
    vt::Nginx nginx;
    vt::HttpFake fake;
    ASSERT_TRUE(nginx.ok() && fake.ok());
    vt::WriteFile(nginx.root() + "/small.txt", "small file\n");
    vt::Sh("head -c 2000000 /dev/urandom > '" + nginx.root() + "/large.bin'");

    Result small = Get(nginx.url("/small.txt"));
    EXPECT_EQ(small.event, HTTPClient_Event_Done);
    EXPECT_EQ(small.body, "small file\n");
    Result missing = Get(nginx.url("/nope"));
    EXPECT_EQ(missing.event, HTTPClient_Event_Failed);
    EXPECT_EQ(missing.code, 404);
    EXPECT_NE(missing.body.find("404 Not Found"), std::string::npos);  // the body is kept
    EXPECT_EQ(Get("http://127.0.0.1:" + std::to_string(vt::FreePort()) + "/").code, 0);

    Result dl;
    vt::WriteFile(dir / "dl.bin", "earlier");
    ASSERT_EQ(HTTPClient_Download(client, nginx.url("/nope").c_str(), (dir / "dl.bin").c_str(), Callback, 5000, &dl),
              0);
    Wait(dl);
    EXPECT_EQ(vt::ReadFile(dir / "dl.bin"), "earlier");  // a failed download replaces nothing
    dl = Result{};
    ASSERT_EQ(
        HTTPClient_Download(client, nginx.url("/large.bin").c_str(), (dir / "dl.bin").c_str(), Callback, 5000, &dl), 0);
    Wait(dl);
    EXPECT_EQ(dl.event, HTTPClient_Event_Done);
    EXPECT_GT(dl.progress, 0);
    EXPECT_EQ(Sha256(dir / "dl.bin"), Sha256(nginx.root() + "/large.bin"));

    // The upload with credentials: the file arrives, nothing of the request is printed.
    HTTPClient_SetAuthorization(client, "admin", "s3cret");
    Result up;
    int saved = dup(2);
    int log = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, 2);
    ASSERT_EQ(
        HTTPClient_Upload(client, nginx.url("/put/up.bin").c_str(), (dir / "dl.bin").c_str(), Callback, 5000, &up), 0);
    Wait(up);
    dup2(saved, 2);
    close(saved);
    close(log);
    EXPECT_EQ(up.code, 201);
    EXPECT_EQ(Sha256(nginx.root() + "/put/up.bin"), Sha256(dir / "dl.bin"));
    EXPECT_EQ(vt::ReadFile(dir / "stderr").find("Authorization"), std::string::npos);
    HTTPClient_SetAuthorization(client, nullptr, nullptr);

    Result posted;
    ASSERT_EQ(HTTPClient_POST(client, fake.url("/echo").c_str(), "a=1&b=2", Callback, 5000, &posted), 0);
    Wait(posted);
    EXPECT_EQ(posted.body, "a=1&b=2");
    EXPECT_NE(fake.Requests().find("User-Agent: QUIL-HTTPClient/1.0\r\n"), std::string::npos);
    EXPECT_NE(fake.Requests().find("Connection: close\r\n"), std::string::npos);

    // A body that cannot be kept whole is a failure, not a short success.
    g_HTTPClient_BodyMax = 1000;
    EXPECT_EQ(Get(fake.url("/big/5000")).event, HTTPClient_Event_Failed);
    // A stalled server ends in the time-out.
    EXPECT_EQ(Get(fake.url("/silent"), 500).event, HTTPClient_Event_Timeout);
}
