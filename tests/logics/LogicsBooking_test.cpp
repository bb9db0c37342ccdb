#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "logics/LogicsBlocks.h"
#include "net/wHTTPClient.h"
#include "support/Logic.h"
#include "support/Nginx.h"

using vt::Block;
using vt::BlockHarness;

namespace {

constexpr uint32_t kWall = 1767225600;  // the fake wall clock's start, seconds
constexpr double kNone = 4294967295.0;

// Hands a reply body to the block as the HTTP client's complete response would.
void Reply(BlockHarness& h, const std::string& body)
{
    wHTTPClient client{};
    wString_Initialize(&client.response, 64);
    wString_SetBuffer(&client.response, body.data(), int(body.size()));
    Logics_QORBokning_PostStatus(&client, wHTTPClient_STATUS_RESPONSE, h.block->instance);
    wString_Dispose(&client.response);
}

std::string Booking(uint32_t start, uint32_t end, const std::string& extra = "")
{
    return R"({"success":0,"start":)" + std::to_string(start) + R"(,"end":)" + std::to_string(end) + extra + "}";
}

struct Booker : vt::LogicWorld {
    double high = 21, low = 17, clean = 15, max = 20, sp[5] = {1, 2, 3, 4, 5};
    void Pulse(BlockHarness& h) { h.Work(clock.Monotonic() / 1000.0, 1); }
};

TEST_F(Booker, OutputsFollowTheKeptBookingByTheWallClock)
{
    vt::Quiet quiet;
    BlockHarness h(Block(1, 608));
    ASSERT_EQ(h.code, 0);
    h.In("DEC", "SetpHigh", &high);
    Pulse(h);
    EXPECT_EQ(h.Bool("HasBooking"), 0);
    EXPECT_EQ(h.Dec("TimeToStart"), kNone);
    EXPECT_EQ(h.Dec("TimeToEnd"), kNone);
    EXPECT_EQ(h.Str("NextTitle"), "Ingen bokning");
    EXPECT_EQ(h.Str("InfoText"), "");
    EXPECT_EQ(h.Dec("NextSetpoint"), 0);

    Reply(h, Booking(kWall + 3600, kWall + 7200));
    Pulse(h);
    EXPECT_EQ(h.Bool("HasBooking"), 1);
    EXPECT_EQ(h.Bool("Active"), 0);
    EXPECT_EQ(h.Dec("TimeToStart"), 3600);
    EXPECT_EQ(h.Dec("TimeToEnd"), 7200);
    EXPECT_EQ(h.Str("NextTitle"), "Extern bokning");
    EXPECT_EQ(h.Str("InfoText"), "Bokad om: 1h 0m 0s");
    EXPECT_EQ(h.Dec("NextSetpoint"), 21);
    clock.Advance(1000);
    Pulse(h);
    EXPECT_EQ(h.Str("InfoText"), "Bokad om: 59m 59s");
    clock.Advance(3600 * 1000);
    Pulse(h);
    EXPECT_EQ(h.Bool("Active"), 1);
    EXPECT_EQ(h.Dec("TimeToStart"), 0);
    EXPECT_EQ(h.Str("InfoText"), "Avslutas om 59m 59s");
    high = 23;
    clock.Advance(3600 * 1000);
    Pulse(h);
    EXPECT_EQ(h.Bool("HasBooking"), 0);
    EXPECT_EQ(h.Bool("Active"), 0);
    EXPECT_EQ(h.Str("InfoText"), "");
    EXPECT_EQ(h.Str("NextTitle"), "Ingen bokning");
    EXPECT_EQ(h.Dec("NextSetpoint"), 23);
}

TEST_F(Booker, RepliesThatChangeAndRepliesThatDoNot)
{
    vt::Quiet quiet;
    BlockHarness h(Block(1, 608));
    h.In("DEC", "SetpHigh", &high);
    Reply(
        h,
        Booking(kWall + 60, kWall + 120, R"(,"title":"Möte"})").substr(0, Booking(kWall + 60, kWall + 120).size() - 1) +
            R"(,"title":"Möte"})");
    Pulse(h);
    EXPECT_EQ(h.Str("NextTitle"), "Möte");
    for (const char* bad : {R"({"success":5})", "not json", R"({"title":"x"})", R"({"success":"no"})",
                            R"({"success":0,"title":"Möte","start":1})",
                            R"({"success":0,"title":"Möte","start":1767229200,"end":1767225700})"}) {
        SCOPED_TRACE(bad);
        Reply(h, bad);
        Pulse(h);
        EXPECT_EQ(h.Dec("TimeToStart"), 60);
        EXPECT_EQ(h.Dec("TimeToEnd"), 120);
        EXPECT_EQ(h.Str("NextTitle"), "Möte");
    }
    Reply(h, R"({"success":1})");
    Pulse(h);
    EXPECT_EQ(h.Bool("HasBooking"), 0);
    EXPECT_EQ(h.Str("NextTitle"), "Ingen bokning");
    EXPECT_EQ(h.Str("InfoText"), "");  // no stale countdown

    BlockHarness bad(Block(2, 608));
    Reply(bad, Booking(kWall + 100, kWall + 50));  // ends before it starts: no booking
    Pulse(bad);
    EXPECT_EQ(bad.Bool("HasBooking"), 0);
    EXPECT_EQ(bad.Dec("TimeToEnd"), kNone);
}

TEST_F(Booker, HeatingCodesChooseTheSetpointComingOrRunning)
{
    struct Case {
        int heat;
        bool low, clean, max, points;
        double expected;
    } cases[] = {
        {21, false, false, true, false, 20},  {19, false, false, true, false, 19},
        {21, false, false, false, false, 21}, {0, true, true, true, true, 21},
        {-1, true, false, false, false, 17},  {-1, false, false, false, false, 21},
        {-2, true, true, true, true, 21},     {-3, false, false, false, false, 21},
        {-3, false, true, false, false, 15},  {-4, false, false, false, true, 1},
        {-6, false, false, false, true, 3},   {-8, false, false, false, true, 5},
        {-8, false, false, false, false, 21}, {-9, true, true, true, true, 21},
    };
    for (bool running : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.heat) + (running ? " running" : " coming"));
            vt::Quiet quiet;
            BlockHarness h(Block(1, 608));
            h.In("DEC", "SetpHigh", &high);
            if (c.low)
                h.In("DEC", "SetpLow", &low);
            if (c.clean)
                h.In("DEC", "SetpClean", &clean);
            if (c.max)
                h.In("DEC", "SetpMax", &max);
            for (int k = 0; c.points && k < 5; k++)
                h.In("DEC", ("Setpoint" + std::to_string(k + 1)).c_str(), &sp[k]);
            uint32_t start = running ? kWall - 60 : kWall + 60;
            Reply(h, Booking(start, kWall + 600, R"(,"heat":)" + std::to_string(c.heat)));
            Pulse(h);
            EXPECT_EQ(h.Bool("Active"), running);
            EXPECT_EQ(h.Dec("NextSetpoint"), c.expected);
        }
}

// The block against a real server: scheduler passes run the HTTP client.
struct BookerNet : Booker {
    void SetUp() override
    {
        Booker::SetUp();
        StateMachineWorker_SetSleepFunction([](uint32_t) {});
    }
    void TearDown() override
    {
        Passes(20);  // a released HTTP client is freed by its own task, one ordinary task a pass
        Booker::TearDown();
        StateMachineWorker_SetSleepFunction(nullptr);
    }
    void Passes(int n = 1)
    {
        for (int i = 0; i < n; i++) {
            uint64_t t = clock.Monotonic();
            StateMachineWorker_Work(&t);
        }
    }
    // Scheduler passes, real time going by, until done (at most about 5 s).
    template <typename F>
    bool Until(F done)
    {
        for (int i = 0; i < 2500 && !done(); i++) {
            Passes();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    static std::string Constants(uint16_t port, const std::string& url, const std::string& uuid = "ab\\\"c\\\\d")
    {
        return R"({"Address":"127.0.0.1","Port":)" + std::to_string(port) + R"(,"URL":")" + url + R"(","UUID":")" +
               uuid + R"("})";
    }
};

TEST_F(BookerNet, RequestBodyTimingAndRepliesFromTheFake)
{
    vt::HttpFake fake;
    ASSERT_TRUE(fake.ok());
    fake.Reply("booking", Booking(kWall + 3600, kWall + 7200, R"(,"title":"Möte \"A\"")"));
    vt::Quiet quiet;
    vt::CaptureStdout& out = quiet.out;
    std::string seen;
    BlockHarness h(Block(1, 608, Constants(fake.port(), "/file/booking")));
    ASSERT_EQ(h.code, 0);
    clock.Advance(1000);
    Pulse(h);
    Passes(20);
    EXPECT_EQ(fake.Requests(), "");  // nothing before 2 s
    clock.Advance(1000);
    Pulse(h);
    ASSERT_TRUE(Until([&] { return fake.Requests().find("getNext") != std::string::npos; }));
    std::string request = fake.Requests();
    EXPECT_EQ(request.rfind("=== 1\nPOST /file/booking HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\n\r\n{\"method\":\"getNext\",\"uuid\":\"ab\\\"c\\\\d\"}"), std::string::npos) << request;
    ASSERT_TRUE(Until([&] {
        return (seen += out.Take()).find(R"(\"title\":\"Möte \\\"A\\\"\")") != std::string::npos;
    })) << seen;  // the reply, printed escaped
    Pulse(h);
    EXPECT_EQ(h.Str("NextTitle"), "Möte \"A\"");
    EXPECT_EQ(h.Bool("HasBooking"), 1);
    EXPECT_EQ(h.Dec("TimeToStart"), 3600 - 2);

    // The next request UpdateInterval (300 s) after the previous start.
    clock.Advance(299 * 1000);
    Pulse(h);
    Passes(20);
    EXPECT_EQ(fake.Requests().find("=== 2"), std::string::npos);
    clock.Advance(1000);
    Pulse(h);
    EXPECT_TRUE(Until([&] { return fake.Requests().find("=== 2") != std::string::npos; }));
    Until([&] { return (seen += out.Take()).rfind("Möte") > seen.find("Möte"); });
}

TEST_F(BookerNet, SilentServerTimesOutAndDisposalMidRequestIsClean)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = vt::BindLoopback(listener);
    ASSERT_EQ(listen(listener, 4), 0);
    std::string log;
    {
        vt::CaptureStdout out;
        BlockHarness h(Block(1, 608, Constants(port, "/b")));
        clock.Advance(2000);
        Pulse(h);
        ASSERT_TRUE(Until([&] { return (log += out.Take()).find("Logics_QORBokning_Post: ") != std::string::npos; }));
        Passes(20);
        clock.Advance(19000);
        Passes(5);
        log += out.Take();
        EXPECT_EQ(log.find("wHTTPClient_STATUS_TIMEOUT"), std::string::npos);
        clock.Advance(1500);
        EXPECT_TRUE(Until([&] {
            return (log += out.Take()).find("Logics_QORBokning_PostStatus: wHTTPClient_STATUS_TIMEOUT\r\n") !=
                   std::string::npos;
        }));
        // Still waiting for its next turn: the first request started 300 s before the next.
        clock.Advance(270 * 1000);
        Pulse(h);
        Passes(5);
        log = out.Take();
        EXPECT_EQ(log.find("Logics_QORBokning_Post: "), std::string::npos);
        clock.Advance(10 * 1000);
        Pulse(h);
        EXPECT_NE(out.Take().find("Logics_QORBokning_Post: "), std::string::npos);
        Passes(5);
    }  // disposed with its request in flight
    Passes(5);
    close(listener);
}

TEST_F(BookerNet, NothingSentWithoutUUIDOrWithABrokenURL)
{
    vt::HttpFake fake;
    ASSERT_TRUE(fake.ok());
    for (auto [url, uuid, line] :
         {std::tuple{"/b", "", "Warning! No Schedule-UUID set for Logics_QORBokning!\r\n"},
          std::tuple{"/b x", "u", "nothing sent"}, std::tuple{"/b\\r\\nX: y", "u", "nothing sent"}}) {
        SCOPED_TRACE(url);
        vt::CaptureStdout out;
        BlockHarness h(Block(1, 608, Constants(fake.port(), url, uuid)));
        clock.Advance(2000);
        Pulse(h);
        Passes(50);
        EXPECT_NE(out.Take().find(line), std::string::npos);
        EXPECT_EQ(fake.Requests(), "");
    }
}

TEST_F(BookerNet, NginxReply)
{
    vt::Nginx nginx;
    ASSERT_TRUE(nginx.ok());
    vt::Quiet quiet;
    BlockHarness h(Block(1, 608, Constants(nginx.port(), "/booking", "room-1")));
    h.In("DEC", "SetpHigh", &high);
    h.In("DEC", "SetpMax", &max);
    clock.Advance(2000);
    Pulse(h);
    ASSERT_TRUE(Until([&] {
        Pulse(h);
        return h.Bool("HasBooking") == 1;
    }));
    EXPECT_EQ(h.Str("NextTitle"), "Möte");
    EXPECT_EQ(h.Dec("TimeToStart"), 3600 - 2);
    EXPECT_EQ(h.Dec("NextSetpoint"), 20);
    Pulse(h);  // releases the finished client
}

}  // namespace

namespace {

TEST_F(BookerNet, ARequestStillRunningIsLookedAtAgainEveryTenSeconds)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = vt::BindLoopback(listener);
    ASSERT_EQ(listen(listener, 8), 0);
    vt::Quiet quiet;
    std::string log;
    BlockHarness h(Block(1, 608,
                         R"({"Address":"127.0.0.1","Port":)" + std::to_string(port) +
                             R"(,"URL":"/b","UUID":"u","UpdateInterval":5})"));
    auto posts = [&] {
        log += quiet.out.Take();
        size_t n = 0;
        for (size_t at = 0; (at = log.find("Logics_QORBokning_Post: ", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    // Seconds after creation at which a pulse comes, and the requests started by then.
    const struct {
        int at;
        size_t posts;
    } steps[] = {{2, 1}, {7, 1}, {16, 1}, {17, 1}, {26, 1}, {27, 2}};
    int now = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at);
        clock.Advance(uint64_t(s.at - now) * 1000);
        now = s.at;
        Passes(10);
        Pulse(h);
        Passes(10);
        EXPECT_EQ(posts(), s.posts);
    }
    EXPECT_NE(log.find("wHTTPClient_STATUS_TIMEOUT"), std::string::npos);  // at 22 s, 20 s after the start
    close(listener);
}

}  // namespace
