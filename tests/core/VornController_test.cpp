#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/App.h"
#include "core/Apps.h"
#include "core/StateMachineWorker.h"
#include "core/VornController.h"
#include "core/VornCore.h"
#include "devices/VirtualManager.h"
#include "support/Support.h"

namespace {

void NoSleep(uint32_t) {}

// An application the controller's start would register: its stop notes
// whether the controller was still up (its stop not yet returned).
struct Dependent {
    App* app;
    std::vector<std::string>* events;
    const char* name;
};

int DependentStart(void* user)
{
    auto* d = (Dependent*)user;
    d->events->push_back(std::string("start ") + d->name);
    return 0;
}

int DependentStop(void* user)
{
    auto* d = (Dependent*)user;
    App* controller = nullptr;
    bool listed = Apps_Get(VORNCONTROLLER_UUID, &controller) == 0;
    // " after": the controller, still listed, had already finished stopping.
    d->events->push_back(std::string("stop ") + d->name + (listed && !controller->running ? " after" : ""));
    return 0;
}

struct ControllerRun {
    vt::TempDir dir;
    vt::FakeClock clock;
    vt::CaptureStdout quiet;
    ControllerRun()
    {
        std::filesystem::create_directory("certs");
        StateMachineWorker_SetSleepFunction(NoSleep);
        VornCore_Init(nullptr);
    }
    ~ControllerRun()
    {
        StateMachineWorker_SetSleepFunction(nullptr);
        if (::testing::Test::HasFailure())
            fprintf(stderr, "%s", quiet.Take().c_str());  // gtest's failure lines were captured too
    }
    void Passes(int n)
    {
        for (int i = 0; i < n; i++) {
            VornCore_Work();
            clock.Advance(10);
        }
    }
};

std::vector<std::string> Listed()
{
    std::vector<std::string> out;
    for (LinkedListNode* n = g_Apps->applications.head; n; n = n->next)
        out.push_back(((App*)n->item)->name);
    return out;
}

}  // namespace

TEST(VornController, RegistersFirstAndRuns)
{
    ControllerRun run;
    ASSERT_EQ(VornController_Init(), 0);
    ASSERT_NE(g_VornController.app, nullptr);
    EXPECT_STREQ(g_VornController.app->id.string, VORNCONTROLLER_UUID);
    EXPECT_STREQ(g_VornController.app->icon, "5881095");
    run.Passes(12);  // a round through every ordinary task, the firmware and curl ones included
    EXPECT_EQ(g_VornController.app->running, 1);
    EXPECT_NE(g_VirtualManager, nullptr);
    std::string log = run.quiet.Take();
    EXPECT_NE(log.find("VirtualManager_InitializeGlobal: 0\r\n"), std::string::npos);  // on the "Core" session
    EXPECT_NE(log.find("LogicsVAPP_Initialize: 0\r\n"), std::string::npos);
    EXPECT_NE(log.find("DisplaysVAPP_Initialize: 0\r\n"), std::string::npos);
    EXPECT_NE(log.find("wAlarmsVAPP_Initialize: 0\r\n"), std::string::npos);
    EXPECT_NE(log.find("Waiting for Tessor network...\r\n"), std::string::npos);  // and the loop went on
    EXPECT_NE(log.find("WebHookVAPP_Initialize: 0\r\n"), std::string::npos);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"VornController", "Displays", "Alarms", "Hardware", "Logics",
                                                  "WebHook", "DozedAri", "Modbus"}));
    EXPECT_EQ(VornController_Init(), -1);  // a second registration is refused
    EXPECT_EQ(Listed(), (std::vector<std::string>{"VornController", "Displays", "Alarms", "Hardware", "Logics",
                                                  "WebHook", "DozedAri", "Modbus"}));
    VornController_Dispose();
    VornCore_Dispose();
    // The logic engine stops before "Alarms": its blocks release their alarms while the manager exists.
    std::string end = run.quiet.Take();
    size_t logics = end.rfind("LogicsVAPP_Stop();"), alarms = end.rfind("wAlarmsVAPP_Stop();");
    ASSERT_NE(logics, std::string::npos);
    ASSERT_NE(alarms, std::string::npos);
    EXPECT_LT(logics, alarms);
}

TEST(VornController, StopsItsApplicationsBeforeItself)
{
    std::vector<std::string> events;
    Dependent a{nullptr, &events, "a"}, b{nullptr, &events, "b"};
    ControllerRun run;
    ASSERT_EQ(VornController_Init(), 0);
    for (auto [d, uuid] : {std::pair{&a, "11111111-0000-4000-8000-000000000001"},
                           std::pair{&b, "11111111-0000-4000-8000-000000000002"}}) {
        ASSERT_EQ(Apps_Register(uuid, d->name, "1", 1, d), 0);
        d->app->start = DependentStart;
        d->app->stop = DependentStop;
        d->app->user = d;
    }
    run.Passes(12);  // a round through every ordinary task, the firmware and curl ones included
    EXPECT_EQ(events, (std::vector<std::string>{"start a", "start b"}));

    // Disabled through the registry: the same stop, latest application first.
    events.clear();
    ASSERT_EQ(App_Disable(g_VornController.app), 0);
    run.Passes(12);  // a round through every ordinary task, the firmware and curl ones included
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2),
              (std::vector<std::string>{"stop b", "stop a"}));
    EXPECT_EQ(g_VornController.app->running, 0);
    EXPECT_EQ(g_VirtualManager, nullptr);
    EXPECT_EQ(Listed(),
              (std::vector<std::string>{"VornController", "a", "b", "Displays", "DozedAri",
                                        "Modbus"}));  // Alarms, Logics, Hardware and WebHook went with their contexts

    // Enabled again: started once more, nothing registered twice.
    ASSERT_EQ(App_Enable(g_VornController.app), 0);
    run.Passes(12);  // a round through every ordinary task, the firmware and curl ones included
    EXPECT_EQ(g_VornController.app->running, 1);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"VornController", "a", "b", "Displays", "DozedAri", "Modbus",
                                                  "Alarms", "Hardware", "Logics", "WebHook"}));

    events.clear();
    VornController_Dispose();
    VornCore_Dispose();
    EXPECT_EQ(events, (std::vector<std::string>{"stop b", "stop a"}));  // once each, by the controller
}
