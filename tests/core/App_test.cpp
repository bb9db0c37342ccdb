#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Libs/ComMessage.h"
#include "Libs/JSON/JSON.h"
#include "core/App.h"
#include "support/Support.h"

namespace {

constexpr char kId[] = "6d6f90ce-ba4c-4431-8d40-97641758cfe9";
const std::string kFile = std::string("apps/") + kId + "/config.json";

json_t* Parse(const std::string& text) { return json_loads(text.c_str(), 0, nullptr); }

bool FileEquals(const std::string& path, const char* expected)
{
    json_t* a = json_load_file(path.c_str(), 0, nullptr);
    json_t* b = Parse(expected);
    bool same = a && b && json_equal(a, b);
    json_decref(a);
    json_decref(b);
    return same;
}

// The module side of an App: counts calls, fails on demand.
struct Module {
    int starts = 0, stops = 0, works = 0;
    int start_result = 0, stop_result = 0;
    bool refuse = false;
};
int Start(void* user)
{
    auto* m = static_cast<Module*>(user);
    m->starts++;
    return m->start_result;
}
int Stop(void* user)
{
    auto* m = static_cast<Module*>(user);
    m->stops++;
    return m->stop_result;
}
void Work(void* user, uint64_t) { static_cast<Module*>(user)->works++; }
json_t* Keep(void* user, json_t* config) { return static_cast<Module*>(user)->refuse ? nullptr : json_incref(config); }
int Own(void*, ComMessage*, json_t*, json_t** reply, uint64_t)
{
    *reply = json_string("own");
    return 7;
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override { mkdir("apps", 0755); }
    void TearDown() override { App_Dispose(&app); }

    int Init(uint8_t enabled = 1)
    {
        vt::CaptureStdout quiet;
        return App_Initialize(&app, kId, "DozedAri", "5881095", enabled);
    }
    void Attach()
    {
        app.user = &module;
        app.start = Start;
        app.stop = Stop;
        app.work = Work;
        app.configure = Keep;
    }
    void Request(const char* method, uint8_t decrypted = 1)
    {
        ComMessage_Clear(&message);
        ComMessage_SetMethodString(&message, method);
        message.cryptography.AES_Decrypted = decrypted;
    }

    vt::TempDir dir;
    App app{};
    Module module;
    ComMessage message;
};

}  // namespace

TEST_F(AppTest, LoadsOrReplacesItsFile)
{
    struct Case {
        const char* title;
        const char* file;  // nullptr: none
        uint8_t enabled_default;
        uint8_t enabled;
        const char* after;  // file content after initialisation
        bool kept;          // the unusable file kept as ".broken"
    } cases[] = {
        {"missing", nullptr, 1, 1, R"({"version":1,"enabled":true,"app":{}})", false},
        {"valid", R"({"version":1,"enabled":true,"app":{"port":8080}})", 0, 1,
         R"({"version":1,"enabled":true,"app":{"port":8080}})", false},
        {"no version", R"({"enabled":false,"app":{"p":1}})", 1, 0, R"({"enabled":false,"app":{"p":1}})", false},
        {"enabled 0", R"({"version":1,"enabled":0,"app":{}})", 1, 0, R"({"version":1,"enabled":0,"app":{}})", false},
        {"enabled 2", R"({"version":1,"enabled":2,"app":{}})", 0, 1, R"({"version":1,"enabled":2,"app":{}})", false},
        {"version 2", R"({"version":2,"enabled":true,"app":{"p":1}})", 0, 0,
         R"({"version":1,"enabled":false,"app":{}})", true},
        {"enabled text", R"({"version":1,"enabled":"yes","app":{"p":1}})", 1, 1,
         R"({"version":1,"enabled":true,"app":{}})", true},
        {"torn", R"({"version":1,"ena)", 1, 1, R"({"version":1,"enabled":true,"app":{}})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        unlink(kFile.c_str());
        unlink((kFile + ".broken").c_str());
        if (c.file) {
            mkdir((std::string("apps/") + kId).c_str(), 0755);
            vt::WriteFile(kFile, c.file);
        }
        ASSERT_EQ(Init(c.enabled_default), 0);
        EXPECT_EQ(app.enabled, c.enabled);
        EXPECT_EQ(app.running, 0);
        EXPECT_TRUE(FileEquals(kFile, c.after)) << vt::ReadFile(kFile);
        EXPECT_EQ(access((kFile + ".broken").c_str(), F_OK) == 0, c.kept);
        if (c.kept) {
            EXPECT_EQ(vt::ReadFile(kFile + ".broken"), c.file);
        }
        App_Dispose(&app);
    }
}

TEST_F(AppTest, IdentityAndFailures)
{
    std::string long_name(80, 'n');
    {
        vt::CaptureStdout quiet;
        ASSERT_EQ(App_Initialize(&app, kId, long_name.c_str(), "12345678901234567890", 1), 0);
    }
    EXPECT_EQ(std::string(app.name), long_name.substr(0, 64));
    EXPECT_STREQ(app.icon, "1234567890123456");
    EXPECT_STREQ(app.id.string, kId);
    EXPECT_EQ(app.session, nullptr);  // no "Core" session to spawn from
    App* created = nullptr;
    std::string printed;
    int code, blocked;
    {
        vt::CaptureStdout quiet;
        App_Dispose(&app);
        code = App_InitializePtr("not-a-uuid", "x", "1", 1, &created);
        printed = quiet.Take();
        // The default file cannot be written where a file stands in for its folder.
        std::string folder = std::string("apps/") + kId;
        unlink(kFile.c_str());
        rmdir(folder.c_str());
        vt::WriteFile(folder, "");
        blocked = App_Initialize(&app, kId, "x", "1", 1);
        unlink(folder.c_str());
    }
    EXPECT_EQ(code, -2);
    EXPECT_EQ(created, nullptr);
    EXPECT_NE(printed.find("App_InitializePtr: Failed to initialize App. Errorocode: -1"), std::string::npos);
    EXPECT_EQ(blocked, -2);
}

TEST_F(AppTest, SetConfig)
{
    ASSERT_EQ(Init(), 0);
    vt::CaptureStdout out;
    json_t* settings = Parse(R"({"port":8080})");
    EXPECT_EQ(App_SetConfig(&app, settings), -1);  // no configure callback
    Attach();
    module.refuse = true;
    EXPECT_EQ(App_SetConfig(&app, settings), -2);
    module.refuse = false;
    EXPECT_EQ(App_SetConfig(&app, settings), 0);
    EXPECT_TRUE(FileEquals(kFile, R"({"version":1,"enabled":true,"app":{"port":8080}})"));
    out.Take();
    EXPECT_EQ(App_SetConfig(&app, settings), 1);
    EXPECT_NE(out.Take().find("no change in config!"), std::string::npos);

    json_t* update = Parse(R"({"port":9090,"extra":true})");
    EXPECT_EQ(App_UpdateConfig(&app, update), 0);
    EXPECT_EQ(App_UpdateConfig(&app, nullptr), -1);
    json_decref(update);
    EXPECT_TRUE(FileEquals(kFile, R"({"version":1,"enabled":true,"app":{"port":9090,"extra":true}})"));

    unlink(kFile.c_str());
    mkdir(kFile.c_str(), 0755);
    json_t* other = Parse(R"({"port":1})");
    EXPECT_EQ(App_SetConfig(&app, other), -3);
    json_decref(other);
    rmdir(kFile.c_str());
    json_decref(settings);
}

TEST_F(AppTest, SessionRequests)
{
    ASSERT_EQ(Init(), 0);
    Attach();
    vt::CaptureStdout out;
    json_t* seed = Parse(R"({"port":8080,"host":"a"})");
    App_SetConfig(&app, seed);
    json_decref(seed);
    out.Take();

    json_t* reply = nullptr;
    Request("read_config", 0);
    EXPECT_EQ(App_MessageReceived(&app, &message, nullptr, &reply, 0), -1);
    EXPECT_EQ(reply, nullptr);
    EXPECT_NE(out.Take().find("App_MessageReceived: Message not decrypted!"), std::string::npos);

    Request("read_config");
    message.cryptography.AES_Decrypted = 0;
    message.cryptography.RSA_Decrypted = 1;
    EXPECT_EQ(App_MessageReceived(&app, &message, nullptr, &reply, 0), 0);
    json_t* expected = Parse(R"({"port":8080,"host":"a"})");
    EXPECT_TRUE(json_equal(reply, expected));
    json_decref(expected);
    json_decref(reply);

    Request("write_config");
    json_t* subset = Parse(R"({"port":9090})");
    reply = nullptr;
    EXPECT_EQ(App_MessageReceived(&app, &message, subset, &reply, 0), 0);
    expected = Parse(R"({"port":9090,"host":"a"})");
    EXPECT_TRUE(json_equal(reply, expected));
    json_decref(expected);
    json_decref(reply);
    reply = nullptr;
    EXPECT_EQ(App_MessageReceived(&app, &message, subset, &reply, 0), -1);  // no change
    EXPECT_EQ(reply, nullptr);
    json_decref(subset);

    Request("status");
    EXPECT_EQ(App_MessageReceived(&app, &message, nullptr, &reply, 0), 0);
    EXPECT_EQ(reply, nullptr);
    app.message = Own;
    EXPECT_EQ(App_MessageReceived(&app, &message, nullptr, &reply, 0), 7);
    EXPECT_STREQ(json_string_value(reply), "own");
    json_decref(reply);
}

TEST_F(AppTest, WorkStartsAndStopsWithRetries)
{
    ASSERT_EQ(Init(), 0);
    Attach();
    vt::CaptureStdout out;
    module.start_result = -5;
    App_Work(&app, 1);
    App_Work(&app, 2);
    EXPECT_EQ(module.starts, 2);
    EXPECT_EQ(app.running, 0);
    EXPECT_EQ(module.works, 0);
    EXPECT_NE(out.Take().find("App_Work(" + std::string(kId) + "): Failed to start > Errorcode = -5"),
              std::string::npos);

    module.start_result = 0;
    App_Work(&app, 3);
    App_Work(&app, 4);
    EXPECT_EQ(module.starts, 3);
    EXPECT_EQ(app.running, 1);
    EXPECT_EQ(module.works, 2);

    EXPECT_EQ(App_Disable(&app), 0);
    EXPECT_EQ(App_Disable(&app), 0);
    EXPECT_TRUE(FileEquals(kFile, R"({"version":1,"enabled":false,"app":{}})"));
    EXPECT_EQ(app.running, 1);  // stopping waits for the next pass
    module.stop_result = -1;
    App_Work(&app, 5);
    EXPECT_EQ(app.running, 1);
    module.stop_result = 0;
    App_Work(&app, 6);
    EXPECT_EQ(app.running, 0);
    EXPECT_EQ(module.stops, 2);
    EXPECT_EQ(module.works, 2);

    EXPECT_EQ(App_Enable(nullptr), -1);
    // A save that fails changes nothing.
    unlink(kFile.c_str());
    mkdir(kFile.c_str(), 0755);
    EXPECT_EQ(App_Enable(&app), -2);
    EXPECT_EQ(app.enabled, 0);
    EXPECT_EQ(json_is_false(json_object_get(app.configuration, "enabled")), true);
    rmdir(kFile.c_str());
}

// A start that fails on every pass (a port another program holds) is still
// tried on every pass, but said when it begins, then once a minute with a
// count, and once more when it starts; a stop that keeps failing the same.
TEST_F(AppTest, LastingStartAndStopFailuresAreSaidOncePerMinute)
{
    ASSERT_EQ(Init(), 0);
    Attach();
    vt::FakeClock clock;
    auto passes = [&](int count) {
        vt::CaptureStdout out;
        for (int pass = 0; pass < count; pass++) {  // 100 passes a second
            App_Work(&app, clock.Monotonic());
            clock.Advance(10);
        }
        return out.Take();
    };
    module.start_result = -4;
    std::string text = passes(150 * 100);
    EXPECT_EQ(module.starts, 150 * 100);
    module.start_result = 0;
    text += passes(1);
    EXPECT_EQ(app.running, 1);
    const std::string failed = "App_Work(" + std::string(kId) + "): Failed to start > Errorcode = -4";
    EXPECT_EQ(vt::Count(text, failed + "\r\n"), 1) << text;
    EXPECT_EQ(vt::Count(text, failed + " (again 6000 times in 60 s)\r\n"), 2) << text;
    EXPECT_EQ(vt::Count(text, "): Started after failing (15000 times in 150 s)\r\n"), 1) << text;
    EXPECT_EQ(vt::Count(text, "old_config: "), 1) << text;  // the settings are applied by the first try
    EXPECT_EQ(vt::Count(text, "\r\n"), 3 + 4) << text;      // their three lines, and the four above

    {
        vt::CaptureStdout quiet;
        ASSERT_EQ(App_Disable(&app), 0);
    }
    module.stop_result = -1;
    text = passes(300);
    module.stop_result = 0;
    text += passes(1);
    EXPECT_EQ(app.running, 0);
    EXPECT_EQ(vt::Count(text, "): Failed to stop > Errorcode = -1\r\n"), 1) << text;
    EXPECT_EQ(vt::Count(text, "): Stopped after failing (300 times in 3 s)\r\n"), 1) << text;
}

TEST_F(AppTest, DisposeStopsAndFreesEvenWhenTheStopFails)
{
    vt::CaptureStdout out;
    App* created = nullptr;
    ASSERT_EQ(App_InitializePtr(kId, "x", "1", 1, &created), 0);
    created->user = &module;
    created->start = Start;
    created->stop = Stop;
    App_Work(created, 1);
    module.stop_result = -1;
    App_DisposePtr(&created);  // leak-checked: the kept document goes with the record
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(module.stops, 1);
    EXPECT_NE(out.Take().find("Failed to stop app!"), std::string::npos);
    App_DisposePtr(&created);
}
