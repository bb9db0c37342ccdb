#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Libs/ComMessage.h"
#include "Libs/JSON/JSON.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/StateMachineWorker.h"
#include "support/Support.h"

namespace {

constexpr char kController[] = "b3c99a29-8a48-4cd1-8236-475447509b44";
constexpr char kDozedAri[] = "6d6f90ce-ba4c-4431-8d40-97641758cfe9";
constexpr char kModbus[] = "a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17";

std::vector<std::string> g_Events;

// A module context: its App pointer first, as the registry expects.
struct Module {
    App* app;
    const char* name;
};
Module g_Controller{nullptr, "controller"}, g_Late{nullptr, "late"};

int Stop(void* user)
{
    g_Events.push_back(std::string("stop ") + static_cast<Module*>(user)->name);
    return 0;
}
int StartLate(void* user)
{
    g_Events.push_back(std::string("start ") + static_cast<Module*>(user)->name);
    return 0;
}
// The controller registers further applications from its start, as it does at run time.
int StartController(void* user)
{
    g_Events.push_back("start controller");
    if (Apps_Register(kDozedAri, "DozedAri", "5881095", 1, &g_Late) == 0) {
        g_Late.app->user = &g_Late;
        g_Late.app->start = StartLate;
        g_Late.app->stop = Stop;
    }
    return user ? 0 : -1;
}

class AppsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_Events.clear();
        g_Late.app = nullptr;
        StateMachineWorker_Initialize();
        vt::CaptureStdout quiet;
        ASSERT_EQ(Apps_InitializeGlobal(), 0);
        ASSERT_EQ(Apps_Register(kController, "VornController", "5881095", 1, &g_Controller), 0);
        g_Controller.app->user = &g_Controller;
        g_Controller.app->start = StartController;
        g_Controller.app->stop = Stop;
    }
    void TearDown() override
    {
        {
            vt::CaptureStdout quiet;
            Apps_DisposeGlobal();
        }
        StateMachineWorker_Dispose();
    }

    int Ask(const char* method, const char* params, json_t** reply)
    {
        ComMessage message;
        ComMessage_Clear(&message);
        if (method)
            ComMessage_SetMethodString(&message, method);
        json_t* p = params ? json_loads(params, 0, nullptr) : nullptr;
        *reply = nullptr;
        vt::CaptureStdout quiet;
        int code = Apps_JSONMessageReceived(g_Apps, &message, p, reply, 0);
        json_decref(p);
        return code;
    }
    void Pass()
    {
        vt::CaptureStdout quiet;
        Apps_Work(g_Apps->task, 0);
    }
    static bool Equal(const json_t* doc, const char* text)
    {
        json_t* expected = json_loads(text, 0, nullptr);
        bool same = json_equal(doc, expected);
        json_decref(expected);
        return same;
    }

    vt::TempDir dir;
};

}  // namespace

TEST_F(AppsTest, ListFollowsRegistrationOrder)
{
    EXPECT_TRUE(g_Apps->task != nullptr);
    {
        vt::CaptureStdout quiet;
        EXPECT_EQ(Apps_InitializeGlobal(), 1);
    }
    json_t* reply;
    EXPECT_EQ(Ask("list", nullptr, &reply), 0);
    EXPECT_TRUE(Equal(reply, R"([{"id":"b3c99a29-8a48-4cd1-8236-475447509b44","name":"VornController",)"
                             R"("icon":"5881095","enabled":true}])"));
    json_decref(reply);

    // An App registered by another App's start starts in the same pass.
    Pass();
    EXPECT_EQ(g_Events, (std::vector<std::string>{"start controller", "start late"}));
    EXPECT_EQ(g_Late.app->running, 1);
    EXPECT_EQ(Ask("list", nullptr, &reply), 0);
    ASSERT_EQ(json_array_size(reply), 2u);
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(reply, 1), "id")), kDozedAri);
    json_decref(reply);

    App* found = nullptr;
    EXPECT_EQ(Apps_Get(kDozedAri, &found), 0);
    EXPECT_EQ(found, g_Late.app);
    EXPECT_EQ(Apps_Get(kModbus, &found), 1);
}

TEST_F(AppsTest, DuplicateUUIDsAreRefused)
{
    vt::CaptureStdout quiet;
    Module again{nullptr, "again"};
    EXPECT_EQ(Apps_Register(kController, "VornController", "5881095", 1, &again), -3);
    EXPECT_EQ(Apps_Register("B3C99A29-8A48-4CD1-8236-475447509B44", "VornController", "5881095", 1, &again), -3);
    EXPECT_EQ(again.app, nullptr);
    EXPECT_EQ(Apps_Register("nonsense", "X", "1", 1, &again), -1);
    EXPECT_EQ(g_Apps->applications.count, 1);
}

TEST_F(AppsTest, EnableAndDisable)
{
    Pass();
    g_Events.clear();
    struct Case {
        const char* method;
        const char* params;
        int code;
        const char* reply;  // nullptr: none
    } cases[] = {
        {"disable", R"({})", -1, nullptr},
        {"disable", R"({"id":5})", -1, nullptr},
        {"enable", R"({"id":"a3f7c2d1-5e84-4b09-91ac-6d2e8f305c17"})", -2, nullptr},
        {"disable", R"({"id":"6d6f90ce-ba4c-4431-8d40-97641758cfe9"})", 0,
         R"({"id":"6d6f90ce-ba4c-4431-8d40-97641758cfe9","enabled":false})"},
        {"Discover", nullptr, 0, "{}"},
        {"reboot", R"({"id":"6d6f90ce-ba4c-4431-8d40-97641758cfe9"})", 0, nullptr},
        {nullptr, R"({"id":"6d6f90ce-ba4c-4431-8d40-97641758cfe9"})", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method ? c.method : "(none)") + " " + (c.params ? c.params : ""));
        json_t* reply;
        EXPECT_EQ(Ask(c.method, c.params, &reply), c.code);
        if (c.reply) {
            EXPECT_TRUE(Equal(reply, c.reply));
        } else {
            EXPECT_EQ(reply, nullptr);
        }
        json_decref(reply);
    }
    EXPECT_TRUE(g_Events.empty());  // the stop waits for the next pass
    Pass();
    EXPECT_EQ(g_Events, (std::vector<std::string>{"stop late"}));

    json_t* reply;
    EXPECT_EQ(Ask("enable", R"({"id":"6d6f90ce-ba4c-4431-8d40-97641758cfe9"})", &reply), 0);
    EXPECT_TRUE(Equal(reply, R"({"id":"6d6f90ce-ba4c-4431-8d40-97641758cfe9","enabled":true})"));
    json_decref(reply);
    Pass();
    EXPECT_EQ(g_Late.app->running, 1);

    // A settings file that cannot be saved: -3 and nothing changes.
    std::string file = std::string("apps/") + kController + "/config.json";
    unlink(file.c_str());
    mkdir(file.c_str(), 0755);
    EXPECT_EQ(Ask("disable", R"({"id":"b3c99a29-8a48-4cd1-8236-475447509b44"})", &reply), -3);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(g_Controller.app->enabled, 1);
    rmdir(file.c_str());
}

TEST_F(AppsTest, DisposeStopsEveryRunningApp)
{
    Pass();
    g_Events.clear();
    {
        vt::CaptureStdout quiet;
        Apps_DisposeGlobal();
    }
    EXPECT_EQ(g_Apps, nullptr);
    EXPECT_EQ(g_Events, (std::vector<std::string>{"stop controller", "stop late"}));
    EXPECT_EQ(Apps_Register(kModbus, "Modbus", "5881095", 1, nullptr), -2);
}
