#include <gtest/gtest.h>

#include <jansson.h>
#include <string>

#include "com/Auth_Client.h"
#include "com/CloudClient.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "support/SessionPair.h"

using vt::Parsed;

namespace {

constexpr char kApp[] = "6d6f90ce-ba4c-4431-8d40-97641758cfe9";

struct Module {
    App* app;
};

int StartStop(void*) { return 0; }

// The controller's side (B) holds "Core" on a local device; A plays the front end.
struct CoreFixture : testing::Test {
    vt::SessionPair pair;
    vOduSession* core = nullptr;
    vOduSession* front = nullptr;
    CloudClientSession record{};
    Module module{nullptr};

    void SetUp() override
    {
        StateMachineWorker_Initialize();
        core = pair.b.Open("STRING(Core)");
        EventHooks_Hook(&core->events, nullptr, VornCore_SessionEvent);
        record = CloudClientSession{1, nullptr, core};
        const std::string remote = std::string("UUID(") + vt::kSideB + ")";
        front = pair.a.Open("STRING(Core)", nullptr, remote.c_str());
    }
    void TearDown() override
    {
        Apps_DisposeGlobal();
        g_VornCore.core_session = nullptr;
        pair.DestroySessions();
        Auth_Client_DisposeGlobal();  // its task goes with the scheduler
        StateMachineWorker_Dispose();
    }
    // Sends a JSON request from the front end on channel and returns the answer's text.
    std::string Ask(const char* method, const ComValue& channel, const char* params = "{}")
    {
        return vt::AskJSON(pair, front, method, channel, params);
    }
};

TEST_F(CoreFixture, AppsAndServicesAnswerOverTheCoreSession)
{
    vOduSession* child = nullptr;
    ComValue channel = Parsed("UI8(9)");
    EXPECT_EQ(VornCore_SpawnSession(&channel, nullptr, &child), -2) << "no Core session yet";
    g_VornCore.core_session = &record;
    ASSERT_EQ(Apps_InitializeGlobal(), 0);
    ASSERT_NE(g_Apps->session, nullptr);
    ASSERT_EQ(Apps_Register(kApp, "Test", "1", 1, &module), 0);
    module.app->user = &module;
    module.app->start = StartStop;
    module.app->stop = StartStop;
    ASSERT_NE(module.app->session, nullptr);
    EXPECT_EQ(core->children.count, 2);

    const std::string list = Ask("list", Parsed("STRING(Services)"));
    EXPECT_EQ(list.rfind("{\"code\":0,\"data\":", 0), 0u) << list;
    EXPECT_NE(list.find(kApp), std::string::npos) << list;
    const std::string config = Ask("read_config", Parsed((std::string("UUID(") + kApp + ")").c_str()));
    EXPECT_EQ(config, "{\"code\":-1}") << "an app reads its settings out only to an encrypted request";

    Apps_DisposeGlobal();
    EXPECT_EQ(core->children.count, 0) << "the registry and its apps release their sessions";
    EXPECT_EQ(pair.b.device->sessions.count, 1);
}

TEST_F(CoreFixture, EncryptToCoreIsAcceptedAndAppsAnswerEncrypted)
{
    g_VornCore.core_session = &record;
    ASSERT_EQ(Apps_InitializeGlobal(), 0);
    ASSERT_EQ(Apps_Register(kApp, "Test", "1", 1, &module), 0);
    vt::CaptureStdout out;
    ASSERT_EQ(vOduSession_Encrypt(front), 0);
    pair.Run(3000);
    ASSERT_EQ(front->encryptionState, vOduSession_EncryptionState_Established);
    const std::string printed = out.Take();
    EXPECT_NE(printed.find("VornCore_SessionEvent: NewEncryptSpawn"), std::string::npos);
    EXPECT_NE(printed.find("m_RemoteValidated = True"), std::string::npos);

    pair.log.clear();
    const std::string config = Ask("read_config", Parsed((std::string("UUID(") + kApp + ")").c_str()));
    EXPECT_EQ(config.rfind("{\"code\":0", 0), 0u) << config;
    auto back = pair.Sent(false, "read_config");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0]->m.cryptography.AES_Encrypted) << "an app's answer goes back through the encrypted child";
}

}  // namespace
