#include "services/WebHookVAPP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/App.h"
#include "core/Apps.h"
#include "net/SimpleHTTPServer.h"
#include "support/Shell.h"
#include "support/TestCA.h"
#include "support/Virtual.h"

namespace {

void NoSleep(uint32_t) {}

struct WebHook : vt::VirtualWorld {
    vt::CaptureStdout capture;
    std::string printed;  // everything, for a failed test's report
    // What was printed since the last call.
    std::string Log()
    {
        std::string text = capture.Take();
        printed += text;
        return text;
    }
    uint16_t port = vt::FreePort();

    void SetUp() override
    {
        vt::VirtualWorld::SetUp();
        StateMachineWorker_SetSleepFunction(NoSleep);
        ASSERT_EQ(Apps_InitializeGlobal(), 0);
        ASSERT_EQ(WebHookVAPP_Initialize(), 0);
        EXPECT_EQ(WebHookVAPP_Initialize(), 1);
        g_WebHookVAPP->app->enabled = 0;  // started by the test, not by the registry
    }
    void TearDown() override
    {
        WebHookVAPP_Dispose();
        Apps_DisposeGlobal();
        StateMachineWorker_SetSleepFunction(nullptr);
        vt::VirtualWorld::TearDown();
        Log();
        if (HasFailure())
            fprintf(stderr, "%s", printed.c_str());
    }
    // The application's settings ("app" object) as a JSON text.
    void Settings(const std::string& json)
    {
        json_object_set_new(g_WebHookVAPP->app->configuration, "app", json_loads(json.c_str(), 0, nullptr));
    }
    int Start(const std::string& settings = "{}")
    {
        Settings(settings);
        return WebHookVAPP_Start(g_WebHookVAPP);
    }
    VirtualDevice* Hook(const std::string& name, const std::string& data, const char* id)
    {
        std::string text = R"~({"id":")~" + std::string(id) + R"~(","name":")~" + name + R"~(","data":)~" + data + "}";
        json_t* doc = json_loads(text.c_str(), 0, nullptr);
        EXPECT_NE(doc, nullptr) << text;
        VirtualDevice* device = nullptr;
        EXPECT_EQ(VirtualManager_CreateDevice("webhook", doc, &device), 0);
        json_decref(doc);
        return device;
    }
    void Step()
    {
        WebHookVAPP_Work(g_WebHookVAPP, clock.Monotonic());
        StateMachineWorker_Work(nullptr);
    }
    // Runs argv to its end while the application works.
    void Run(std::vector<std::string> argv)
    {
        vt::Peer peer(std::move(argv));
        for (int i = 0; i < 200000 && peer.Running(); i++) {
            Step();
            usleep(50);
        }
    }
    struct Reply {
        int status;
        std::string body;
    };
    Reply Curl(const std::string& method, const std::string& target, const std::string& body = "",
               const std::string& scheme = "http", const std::string& cacert = "")
    {
        std::vector<std::string> argv = {
            "curl",         "-s", "-o",   dir / "body",   "-w",
            "%{http_code}", "-X", method, "--path-as-is", scheme + "://localhost:" + std::to_string(port) + target};
        if (!cacert.empty())
            argv.insert(argv.begin() + 1, {"--cacert", cacert});
        if (!body.empty())
            argv.insert(argv.end() - 1, {"--data-binary", body, "-H", "Expect:"});
        unlink((dir / "body").c_str());
        argv.insert(argv.begin() + 1, {"--stderr", dir / "err"});
        std::vector<std::string> shell = {"sh", "-c", ""};
        std::string line;
        for (auto& a : argv)
            line += "'" + a + "' ";
        shell[2] = line + "> '" + dir / "status" + "'";
        Run(shell);
        return {atoi(vt::ReadFile(dir / "status").c_str()), vt::ReadFile(dir / "body")};
    }
};

const char* kA = "a0000000-0000-4000-8000-000000000001";
const char* kB = "b0000000-0000-4000-8000-000000000002";

TEST_F(WebHook, SettingsPortAndTLS)
{
    const vt::TestCA& ca = vt::TestCA::Shared();
    ASSERT_TRUE(ca.ok);
    std::string p = std::to_string(port);
    struct Case {
        std::string settings;
        int result;
        uint16_t port;
        uint8_t tls;
    };
    const Case cases[] = {
        {R"~({"port":)~" + p + R"~(,"tls":"yes"})~", 0, port, 0},
        {R"~({"port":)~" + p + R"~(,"tls":true})~", -3, port, 1},
        {R"~({"port":)~" + p + R"~(,"tls":true,"cert_path":")~" + ca.server.cert + R"~("})~", -3, port, 1},
        {R"~({"port":)~" + p + R"~(,"tls":true,"key_path":")~" + ca.server.key + R"~("})~", -3, port, 1},
        {R"~({"port":)~" + p + R"~(,"tls":true,"cert_path":")~" + ca.server.cert + R"~(","key_path":")~" +
             ca.server.key + R"~("})~",
         0, port, 1},
        // A string is ignored: the default port, shared with whatever else runs here, so its result is not
        // checked, and last, since a failed listen holds the next start back for the retry time.
        {R"~({"port":")~" + p + R"~("})~", -99, 8080, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        int r = Start(c.settings);
        if (c.result != -99)
            EXPECT_EQ(r, c.result);
        EXPECT_EQ(g_WebHookVAPP->port, c.port);
        EXPECT_EQ(g_WebHookVAPP->tls, c.tls);
        EXPECT_EQ(g_WebHookVAPP->server != nullptr, r == 0);
        if (r == 0 && c.port == port) {
            Reply reply =
                c.tls ? Curl("GET", "/api/webhook/list", "", "https", ca.ca.cert) : Curl("GET", "/api/webhook/list");
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, "[]");
        }
        WebHookVAPP_Stop(g_WebHookVAPP);
    }
    EXPECT_EQ(VirtualManager_GetModel("webhook"), g_WebHookVAPP->model) << "registered once over every start";
    json_t* get = WebHook_Get(g_WebHookVAPP);
    EXPECT_EQ(vt::Compact(get), R"~({"description":"WebHook integration (server and client modes)","port":8080})~")
        << "the port of the last start";
    json_decref(get);
}

TEST_F(WebHook, BusyPortFailsUntilFreed)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    port = vt::BindLoopback(fd);
    ASSERT_EQ(listen(fd, 1), 0);
    EXPECT_EQ(Start(R"~({"port":)~" + std::to_string(port) + "}"), -4);
    EXPECT_EQ(g_WebHookVAPP->server, nullptr);
    close(fd);
    EXPECT_EQ(WebHookVAPP_Start(g_WebHookVAPP), -4) << "held back for a while";
    clock.Advance(WEBHOOKVAPP_RETRY_MS);
    EXPECT_EQ(WebHookVAPP_Start(g_WebHookVAPP), 0);
    EXPECT_EQ(Curl("GET", "/api/webhook/list").status, 200);
}

TEST_F(WebHook, DeviceDataToPointsAndEntries)
{
    ASSERT_EQ(Start(R"~({"port":)~" + std::to_string(port) + "}"), 0);
    Pass(1000);
    VirtualDevice* a =
        Hook("A", R"~({"points":[{},{"name":"b","type":9},{"name":"s","type":12,"unit":"x","direction":0}, 5]})~", kA);
    ASSERT_NE(a, nullptr);
    std::vector<std::string> seen;
    for (LinkedListNode* n = a->points.head; n; n = n->next) {
        auto* p = (VirtualPoint*)n->item;
        seen.push_back(std::string(p->name) + " " + std::to_string(p->direction) + " " + ComValue_ToString(&p->value) +
                       " " + p->unit);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"unnamed 1 FLOAT(0.00) ", "b 1 BOOL(False) ", "s 0 STRING() x",
                                              "unnamed 1 FLOAT(0.00) "}));
    auto* ca = (WebHookDeviceContext*)a->modelObject;
    EXPECT_STREQ(ca->mode, "server");
    EXPECT_EQ(ca->count, 4);
    EXPECT_EQ(ca->entries, nullptr);

    VirtualDevice* b = Hook("B", R"~({"mode":"client","points":[{"name":"x","webhook":{"url":"http://h/x"}},
        {"name":"y","webhook":{"url":"http://h/y","method":"GET","trigger":"both","poll_interval_s":5}},
        {"name":"z","webhook":{"method":1,"trigger":"other","poll_interval_s":"7"}}]})~",
                            kB);
    auto* cb = (WebHookDeviceContext*)b->modelObject;
    ASSERT_NE(cb->entries, nullptr);
    struct Entry {
        const char* url;
        uint32_t method, trigger, interval;
    };
    const Entry entries[] = {{"http://h/x", 1, 0, 60}, {"http://h/y", 0, 2, 5}, {nullptr, 1, 0, 60}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(cb->entries[i].url, entries[i].url);
        EXPECT_EQ(cb->entries[i].method, entries[i].method);
        EXPECT_EQ(cb->entries[i].trigger, entries[i].trigger);
        EXPECT_EQ(cb->entries[i].pollInterval, entries[i].interval);
    }
    std::string text = Log();
    EXPECT_NE(text.find("WebHookVAPP: Created server-mode device 'A' with 4 points\r\n"), std::string::npos);
    EXPECT_NE(text.find("WebHookVAPP: Created client-mode device 'B' with 3 points\r\n"), std::string::npos);

    // Without "points": no points and no creation line.
    VirtualDevice* c = Hook("C", R"~({"mode":"odd"})~", "c0000000-0000-4000-8000-000000000003");
    EXPECT_EQ(c->points.count, 0);
    EXPECT_STREQ(((WebHookDeviceContext*)c->modelObject)->mode, "odd");
    EXPECT_EQ(Log().find("Created"), std::string::npos);
    EXPECT_EQ(WebHook_FindDeviceByName("C"), c);
    EXPECT_EQ(WebHook_FindDeviceByName("c"), nullptr);

    // A commit leaves only the new points.
    json_t* data = json_loads(R"~({"points":[{"name":"n1"},{"name":"unnamed","type":7}]})~", 0, nullptr);
    ASSERT_EQ(VirtualDevice_SetData(a, data), 0);
    json_decref(data);
    ASSERT_EQ(VirtualDevice_CommitData(a), 0);
    seen.clear();
    for (LinkedListNode* n = a->points.head; n; n = n->next)
        seen.push_back(std::string(((VirtualPoint*)n->item)->name) + " " +
                       ComValue_ToString(&((VirtualPoint*)n->item)->value));
    EXPECT_EQ(seen, (std::vector<std::string>{"n1 FLOAT(0.00)", "unnamed I32(0)"}));
    EXPECT_EQ(WebHook_Destroy(g_WebHookVAPP, kA), 0);
    EXPECT_EQ(a->points.count, 0);
    EXPECT_EQ(a->modelObject, nullptr);
}

// A server-mode point is an ordinary point: it follows its source, and a value written from
// outside becomes current, in the loop, with no HTTP request to make it so.
TEST_F(WebHook, ServerPointsFollowTheirSourceWithoutARequest)
{
    ASSERT_EQ(Start(R"~({"port":)~" + std::to_string(port) + "}"), 0);
    VirtualDevice* source = Device(R"~({"id":"c0000000-0000-4000-8000-000000000003","name":"S","data":{"points":[
        {"name":"temp","type":10,"direction":1,"value":"FLOAT(21.5)"}]}})~");
    VirtualDevice* hall = Hook("hall", R"~({"points":[{"name":"t","direction":0},{"name":"w"}]})~", kA);
    ASSERT_TRUE(source && hall);
    VirtualPoint* t = Point(hall, "t");
    VirtualPoint* w = Point(hall, "w");
    ASSERT_EQ(VirtualPoint_Connect(t, "c0000000-0000-4000-8000-000000000003.temp"), 0);
    const ComValue written = vt::Val("FLOAT(19.0)");
    ASSERT_EQ(VirtualPoint_ReceivedValue(w, &written), 0);  // a write from the front end
    for (int i = 0; i < 30; i++) {
        Pass(100);
        Step();
    }
    EXPECT_EQ(vt::Text(t->value), "FLOAT(21.50)");
    EXPECT_EQ(vt::Text(w->value), "FLOAT(19.00)");
    std::vector<std::string> reported;
    for (const vt::Report& r : reports)
        reported.push_back(r.value);
    EXPECT_NE(std::find(reported.begin(), reported.end(), "FLOAT(21.50)"), reported.end());
    EXPECT_NE(std::find(reported.begin(), reported.end(), "FLOAT(19.00)"), reported.end());
    // Long quiet, the points still take what comes: a write in the next pass,
    // a change of the source in the pass after its pull.
    const ComValue later = vt::Val("FLOAT(17.0)"), warmer = vt::Val("FLOAT(23.0)");
    ASSERT_EQ(VirtualPoint_ReceivedValue(w, &later), 0);
    Step();
    EXPECT_EQ(vt::Text(w->value), "FLOAT(17.00)");
    ASSERT_EQ(VirtualPoint_SetValue(Point(source, "temp"), &warmer), 0);
    Pass(1000);
    Step();
    EXPECT_EQ(vt::Text(t->value), "FLOAT(23.00)");
}

// A value written from outside into a server point of direction 1 is the point's
// whole value: it is in the device file and comes back with the device, and
// what the point then pushes to its connection is that value, not the configured one.
TEST_F(WebHook, ServerPointsKeepWhatCameFromOutsideAcrossARestart)
{
    ASSERT_EQ(Start(R"~({"port":)~" + std::to_string(port) + "}"), 0);
    const std::string data = R"~({"points":[{"name":"w","type":11,"value":"DOUBLE(21.0)"}]})~";
    VirtualDevice* logic = Device(R"~({"id":"c0000000-0000-4000-8000-000000000004","name":"L","data":{"points":[
        {"name":"sp","type":11,"direction":0,"value":"DOUBLE(21.0)"}]}})~");
    VirtualDevice* hall = Hook("hall", data, kA);
    ASSERT_TRUE(logic && hall);
    ASSERT_EQ(VirtualPoint_Connect(Point(hall, "w"), "c0000000-0000-4000-8000-000000000004.sp"), 0);
    Reply put = Curl("PUT", "/api/webhook/hall/w", R"~({"value":"DOUBLE(25.0)"})~");
    ASSERT_EQ(put.status, 200) << put.body;
    for (int i = 0; i < 3; i++) {
        Pass(100);
        Step();
    }
    ASSERT_EQ(vt::Text(Point(logic, "sp")->received), "DOUBLE(25.0000)");
    WebHook_Destroy(g_WebHookVAPP, kA);  // the program ends: the points go, their pending save written
    VirtualManager_DestroyDevice(&hall);
    ASSERT_EQ(VirtualDevice_SaveFile(logic), 0);

    hall = Hook("hall", data, kA);
    ASSERT_NE(hall, nullptr);
    for (int i = 0; i < 3; i++) {
        Pass(100);
        Step();
    }
    EXPECT_EQ(vt::Text(Point(hall, "w")->value), "DOUBLE(25.0000)");
    EXPECT_EQ(vt::Text(Point(logic, "sp")->received), "DOUBLE(25.0000)");
}

TEST_F(WebHook, APIErrorsInTheirOrderAndReplies)
{
    ASSERT_EQ(Start(R"~({"port":)~" + std::to_string(port) + "}"), 0);
    Hook("dev", R"~({"points":[{"name":"t","value":"FLOAT(21.0)","unit":"C"},{"name":"in","direction":0}]})~", kA);
    Hook("a%20b", R"~({"points":[{"name":"x"}]})~", kB);
    std::string name257(257, 'n'), name256(256, 'n');
    struct Case {
        const char* method;
        std::string target;
        std::string body;
        int status;
        std::string reply;
    };
    auto E = [](int status, const char* message) {
        return R"~({"error":)~" + std::to_string(status) + R"~(,"message":")~" + message + R"~("})~";
    };
    const Case cases[] = {
        {"GET", "/api/webhoo/list", "", 404, E(404, "Unknown endpoint. Use /api/webhook/...")},
        {"GET", "/API/webhook/list", "", 404, E(404, "Unknown endpoint. Use /api/webhook/...")},
        {"POST", "/api/webhook/list", "x", 400, E(400, "Expected /api/webhook/{deviceName}/{pointName}")},
        {"GET", "/api/webhook/dev", "", 400, E(400, "Expected /api/webhook/{deviceName}/{pointName}")},
        {"GET", "/api/webhook//p", "", 400, E(400, "Invalid device name")},
        {"GET", "/api/webhook/" + name257 + "/p", "", 400, E(400, "Invalid device name")},
        {"GET", "/api/webhook/" + name256 + "/p", "", 404, E(404, "Device not found")},
        {"GET", "/api/webhook/dev/", "", 400, E(400, "Point name is empty")},
        {"DELETE", "/api/webhook/missing/p", "", 405, E(405, "Use GET or PUT")},
        {"POST", "/api/webhook/dev/t", "{}", 405, E(405, "Use GET or PUT")},
        {"GET", "/api/webhook/missing/t", "", 404, E(404, "Device not found")},
        {"GET", "/api/webhook/dev/missing", "", 404, E(404, "Point not found")},
        {"PUT", "/api/webhook/dev/t", "", 400, E(400, "Empty body")},
        {"PUT", "/api/webhook/dev/t", "{value", 400, E(400, "Invalid JSON in request body")},
        {"PUT", "/api/webhook/dev/t", R"~({"value":5})~", 400, E(400, "Missing or invalid 'value' field")},
        {"PUT", "/api/webhook/dev/t", R"~({"value":"FLOAT"})~", 400, E(400, "Failed to parse ComValue string")},
        {"GET", "/api/webhook/dev/t", "", 200,
         R"~({"name":"t","direction":1,"type":10,"value":"FLOAT(21.00)","unit":"C"})~"},
        {"PUT", "/api/webhook/dev/t", R"~({"value":"FLOAT(21.5)"})~", 200, R"~({"value":"FLOAT(21.50)","result":0})~"},
        {"GET", "/api/webhook/dev/t", "", 200,
         R"~({"name":"t","direction":1,"type":10,"value":"FLOAT(21.50)","unit":"C"})~"},
        {"PUT", "/api/webhook/dev/t", R"~({"value":"FLOAT(21.5)"})~", 200, R"~({"value":"FLOAT(21.50)","result":1})~"},
        {"PUT", "/api/webhook/dev/t", R"~({"value":"BOOL(true)"})~", 200, R"~({"value":"FLOAT(21.50)","result":-1})~"},
        {"GET", "/api/webhook/a%20b/x", "", 200,
         R"~({"name":"x","direction":1,"type":10,"value":"FLOAT(0.00)","unit":""})~"},
        {"GET", "/api/webhook/list", "", 200,
         std::string(R"~([{"name":"dev","id":")~") + kA +
             R"~(","mode":"server","points":[)~"
             R"~({"name":"t","direction":1,"type":10,"value":"FLOAT(21.50)","unit":"C"},)~"
             R"~({"name":"in","direction":0,"type":10,"value":"FLOAT(0.00)","unit":""}]},)~"
             R"~({"name":"a%20b","id":")~" +
             kB +
             R"~(","mode":"server","points":[)~"
             R"~({"name":"x","direction":1,"type":10,"value":"FLOAT(0.00)","unit":""}]}])~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target.substr(0, 40) + " " + c.body);
        Reply r = Curl(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.reply);
    }
    // A connected input point refuses a write from outside.
    VirtualDevice* dev = WebHook_FindDeviceByName("dev");
    VirtualPoint* in = Point(dev, "in");
    ASSERT_EQ(VirtualPoint_Connect(in, (std::string(kB) + ".x").c_str()), 0);
    Reply r = Curl("PUT", "/api/webhook/dev/in", R"~({"value":"FLOAT(3.0)"})~");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"~({"value":"FLOAT(0.00)","result":2})~");
}

// A value the point cannot hold is refused, not cut or stored as it came.
TEST_F(WebHook, PutRefusesValuesThePointCannotHold)
{
    ASSERT_EQ(Start(R"~({"port":)~" + std::to_string(port) + "}"), 0);
    Hook("lim",
         R"~({"points":[{"name":"s","type":12,"value":"STRING()"},{"name":"f"},)~"
         R"~({"name":"d","type":11,"value":"DOUBLE(0)"}]})~",
         kA);
    const std::string fits(128, 'x'), over(129, 'x'), far(300, 'y');
    const std::string tooLong = R"~({"error":400,"message":"STRING longer than 128 characters"})~";
    const std::string notFinite = R"~({"error":400,"message":"Not a finite number"})~";
    struct Case {
        std::string point, value;
        int status;
        std::string reply;
    };
    const Case cases[] = {
        {"s", "STRING(" + fits + ")", 200, R"~({"value":"STRING()~" + fits + R"~()","result":0})~"},
        {"s", "STRING(" + over + ")", 400, tooLong},
        {"s", "STRING(" + far + ")", 400, tooLong},
        {"f", "FLOAT(nan)", 400, notFinite},
        {"f", "FLOAT(inf)", 400, notFinite},
        {"f", "FLOAT(-inf)", 400, notFinite},
        {"f", "FLOAT(1e39)", 400, notFinite},  // beyond a float
        {"f", "FLOAT(-3e38)", 200, R"~(,"result":0})~"},
        {"d", "DOUBLE(nan)", 400, notFinite},
        {"d", "DOUBLE(1e309)", 400, notFinite},
        {"d", "DOUBLE(1e39)", 200, R"~(,"result":0})~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point + " " + c.value.substr(0, 30));
        Reply r = Curl("PUT", "/api/webhook/lim/" + c.point, R"~({"value":")~" + c.value + R"~("})~");
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.body.find(c.reply), std::string::npos) << r.body;  // big numbers print long: the end is enough
        EXPECT_EQ(r.body.size() - r.body.find(c.reply), c.reply.size());
    }
    // Nothing refused was taken.
    EXPECT_EQ(Curl("GET", "/api/webhook/lim/s").body,
              R"~({"name":"s","direction":1,"type":12,"value":"STRING()~" + fits + R"~()","unit":""})~");
}

// Raw requests: what exceeds a bound is answered by the server, a slow
// client holds back nobody.
TEST_F(WebHook, BoundedRequestsOverRawSockets)
{
    ASSERT_EQ(Start(R"~({"port":)~" + std::to_string(port) + "}"), 0);
    Hook("dev", R"~({"points":[{"name":"t"}]})~", kA);
    auto Exchange = [&](const std::string& request) {
        int fd = vt::Dial(port);
        size_t sent = 0;
        std::string reply;
        char buf[4096];
        for (int i = 0; i < 200000; i++) {
            if (sent < request.size()) {
                ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0)
                    sent += size_t(n);
            }
            Step();
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                reply.append(buf, size_t(n));
            else if (n == 0)
                break;
        }
        close(fd);
        return reply.substr(0, reply.find("\r\n"));
    };
    std::string put = R"~({"value":"FLOAT(1.0)"})~";
    struct Case {
        std::string request;
        std::string status;
    };
    const Case cases[] = {
        {"GET /api/webhook/dev/" + std::string(494, 't') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /api/webhook/dev/" + std::string(495, 't') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
        {"PUT /api/webhook/dev/t HTTP/1.1\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, ' '),
         "HTTP/1.1 413 Payload Too Large"},
        {"GET /api/webhook/dev/t HTTP/1.1\r\nX: " + std::string(9000, 'x') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"PUT /api/webhook/dev/t HTTP/1.1\r\nContent-Length: " + std::to_string(put.size()) + "\r\n\r\n" + put,
         "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        EXPECT_EQ(Exchange(c.request), c.status);
    }
    // A client that sends half its request and stalls: others are answered meanwhile.
    int slow = vt::Dial(port);
    ASSERT_EQ(send(slow, "GET /api/webhook/de", 19, 0), 19);
    for (int i = 0; i < 50; i++)
        Step();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Curl("GET", "/api/webhook/dev/t").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    clock.Advance(SIMPLEHTTPSERVER_BUDGET_MS);
    std::string reply;
    char buf[1024];
    for (int i = 0; i < 20000 && reply.empty(); i++) {
        Step();
        ssize_t n = recv(slow, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            reply.assign(buf, size_t(n));
    }
    close(slow);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
}

// The outgoing hooks against the recording fake server.
struct Outgoing : WebHook {
    uint16_t peerPort = vt::FreePort();
    std::unique_ptr<vt::Peer> peer;
    void SetUp() override
    {
        WebHook::SetUp();
        peer = std::make_unique<vt::Peer>(
            std::vector<std::string>{"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/http_fake.py",
                                     std::to_string(peerPort), dir / "record"});
        ASSERT_TRUE(vt::WaitForPort(peerPort));
        ASSERT_EQ(Start(R"~({"port":)~" + std::to_string(port) + "}"), 0);
    }
    std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(peerPort) + path; }
    // The recorded requests, each "request line\nbody".
    std::vector<std::string> Requests()
    {
        std::vector<std::string> out;
        std::string all = vt::ReadFile(dir / "record");
        for (size_t at = 0; (at = all.find("=== ", at)) != std::string::npos;) {
            size_t start = all.find('\n', at) + 1;
            size_t next = all.find("=== ", start);
            std::string raw = all.substr(start, next == std::string::npos ? std::string::npos : next - start);
            size_t head = raw.find("\r\n\r\n");
            out.push_back(raw.substr(0, raw.find("\r\n")) + "\n" +
                          (head == std::string::npos ? "" : raw.substr(head + 4)));
            at = start;
        }
        return out;
    }
    static bool InFlight()
    {
        for (LinkedListNode* d = g_VirtualManager->devices.head; d; d = d->next)
            if (auto* c = (WebHookDeviceContext*)((VirtualDevice*)d->item)->modelObject; c && c->entries)
                for (int i = 0; i < c->count; i++)
                    if (c->entries[i].inFlight)
                        return true;
        return false;
    }
    // Steps until n requests are recorded and no call is under way (or a wall-clock second ran out).
    void Settle(size_t n)
    {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
             std::chrono::steady_clock::now() < end;) {
            Step();
            if (Requests().size() >= n && !InFlight())
                break;
            usleep(200);
        }
        for (int i = 0; i < 20; i++)
            StateMachineWorker_Work(nullptr);
    }
};

TEST_F(Outgoing, GetVectorAndPostBodyRoundTrip)
{
    Hook("C",
         R"~({"mode":"client","points":[
        {"name":"a b","unit":"%","value":"FLOAT(50.5)","webhook":{"url":")~" +
             Url("/get") + R"~(","method":"GET"}},
        {"name":"s","type":12,"value":"STRING(q\"b\\n\n\u0001)","webhook":{"url":")~" +
             Url("/post") + R"~("}}]})~",
         kA);
    Settle(2);
    std::vector<std::string> r = Requests();
    ASSERT_EQ(r.size(), 2u);
    std::sort(r.begin(), r.end());
    EXPECT_EQ(r[0], "GET /get?value=FLOAT%2850.50%29&name=a%20b&unit=%25 HTTP/1.1\n");
    ASSERT_EQ(r[1].rfind("POST /post HTTP/1.1\n", 0), 0u);
    vt::WriteFile(dir / "body", r[1].substr(r[1].find('\n') + 1));
    vt::Sh("/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
           "open(sys.argv[2],'w').write(repr([d['name'],d['value'],d['type'],d['unit']]))\" '" +
           dir / "body" + "' '" + dir / "parsed" + "'");
    EXPECT_EQ(vt::ReadFile(dir / "parsed"), R"~(['s', 'STRING(q"b\\n\n\x01)', 12, ''])~");
}

TEST_F(Outgoing, TriggerMatrixOnTheFakeClock)
{
    VirtualDevice* d = Hook("C",
                            R"~({"mode":"client","points":[
        {"name":"change","value":"FLOAT(21.50)","webhook":{"url":")~" +
                                Url("/change") + R"~("}},
        {"name":"poll","webhook":{"url":")~" +
                                Url("/poll") + R"~(","trigger":"poll","poll_interval_s":10}},
        {"name":"never","webhook":{"url":")~" +
                                Url("/never") + R"~(","trigger":"poll","poll_interval_s":0}},
        {"name":"both","webhook":{"url":")~" +
                                Url("/both") + R"~(","trigger":"both","poll_interval_s":60}},
        {"name":"nourl","webhook":{"url":""}}]})~",
                            kA);
    auto Count = [&](const char* path) {
        int n = 0;
        for (const std::string& r : Requests())
            n += r.find(std::string("POST ") + path + " ") == 0;
        return n;
    };
    Settle(3);  // first step: change, poll and both fire
    EXPECT_EQ(Count("/change"), 1);
    EXPECT_EQ(Count("/poll"), 1);
    EXPECT_EQ(Count("/both"), 1);
    auto Write = [&](const char* point, const char* value) {
        ComValue v = vt::Val(value);
        VirtualPoint_ReceivedValue(Point(d, point), &v);
    };
    Write("change", "FLOAT(21.505)");  // within 0.01
    clock.Advance(9999);
    Settle(3);
    EXPECT_EQ(Count("/change"), 1);
    EXPECT_EQ(Count("/poll"), 1);
    Write("change", "FLOAT(21.52)");
    Write("both", "FLOAT(1.0)");
    clock.Advance(1);
    Settle(6);
    EXPECT_EQ(Count("/change"), 2);
    EXPECT_EQ(Count("/poll"), 2);
    EXPECT_EQ(Count("/both"), 2);
    clock.Advance(60000);
    Settle(8);
    EXPECT_EQ(Count("/poll"), 3);
    EXPECT_EQ(Count("/both"), 3);
    EXPECT_EQ(Count("/never"), 0);
}

TEST_F(Outgoing, StallingReceiverHoldsOneCallUntilTheTimeOut)
{
    Hook("C",
         R"~({"mode":"client","points":[
        {"name":"p","webhook":{"url":")~" +
             Url("/silent") + R"~(","trigger":"poll","poll_interval_s":1}}]})~",
         kA);
    auto* c = (WebHookDeviceContext*)WebHook_FindDeviceByName("C")->modelObject;
    auto Until = [&](auto done) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
             !done() && std::chrono::steady_clock::now() < end; usleep(200))
            Step();
    };
    Until([&] { return Requests().size() == 1; });
    EXPECT_EQ(c->entries[0].inFlight, 1);
    for (int i = 0; i < 9; i++) {
        clock.Advance(1000);
        for (int k = 0; k < 50; k++)
            Step();
    }
    EXPECT_EQ(Requests().size(), 1u) << "no second call while one is under way";
    EXPECT_EQ(c->entries[0].inFlight, 1);
    clock.Advance(1001);
    Until([&] { return c->entries[0].inFlight == 0; });
    EXPECT_EQ(c->entries[0].inFlight, 0);
    EXPECT_NE(Log().find("WebHookVAPP: Webhook error for " + Url("/silent") + ": "), std::string::npos);
    Until([&] { return Requests().size() == 2; });
    EXPECT_EQ(Requests().size(), 2u);
    clock.Advance(10001);  // the second call ends too
    Until([&] { return c->entries[0].inFlight == 0; });
    for (int i = 0; i < 20; i++)
        StateMachineWorker_Work(nullptr);
}

TEST(WebHookFormat, LimitsAreRefusedNotCutAndTheHostStays)
{
    VirtualPoint p{};
    char name[8] = "n", unit[4] = "";
    p.name = name;
    p.unit = unit;
    ComValue_Parse("STRING(abc)", &p.value);
    char out[1100];
    std::string base = "http://h:81/p";
    int n = WebHook_FormatGet(base.c_str(), &p, out, sizeof out);
    EXPECT_EQ(n, int(strlen(out)));
    EXPECT_STREQ(out, "http://h:81/p?value=STRING%28abc%29&name=n&unit=");
    std::string long_url = "http://h/" + std::string(1023 - 9 - (n - base.size()), 'u');
    EXPECT_EQ(WebHook_FormatGet(long_url.c_str(), &p, out, sizeof out), 1023);
    long_url += "u";
    EXPECT_EQ(WebHook_FormatGet(long_url.c_str(), &p, out, sizeof out), -1);
    std::string quotes(230, '"');  // 460 characters escaped, over 511 with the rest
    p.name = quotes.data();
    EXPECT_EQ(WebHook_FormatPost(&p, out, sizeof out), -1);
    p.name = name;
    ComValue_Parse("STRING(ok)", &p.value);
    n = WebHook_FormatPost(&p, out, sizeof out);
    EXPECT_EQ(n, int(strlen(out)));
    EXPECT_STREQ(out, R"~({"name":"n","value":"STRING(ok)","type":12,"unit":""})~");
    char enc[16];
    EXPECT_EQ(WebHook_PercentEncode("a-._~ /", enc, sizeof enc), 11);
    EXPECT_STREQ(enc, "a-._~%20%2F");
    EXPECT_EQ(WebHook_PercentEncode("aaaaaaaaaaaaaaa", enc, sizeof enc), 15);
    EXPECT_EQ(WebHook_PercentEncode("aaaaaaaaaaaaaa%", enc, sizeof enc), -1);
}

}  // namespace
