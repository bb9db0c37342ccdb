#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Libs/ComMessage.h"
#include "Libs/JSON/JSON.h"
#include "core/OTA.h"
#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "core/VornController.h"
#include "core/VornCore.h"
#include "net/SimpleHTTPClient.h"
#include "support/Nginx.h"
#include "support/Shell.h"
#include "com/CloudClient.h"
#include "support/Core.h"
#include "support/SessionPair.h"
#include "support/Support.h"
#include "support/TestCA.h"

namespace {

std::vector<std::string> s_Started;
int StartRecorder(const char* url)
{
    s_Started.push_back(url);
    return 0;
}

// Answers every list fetch at once with the body of the test.
std::string s_ListBody;
int s_Fetches;
int CannedFetch(const char* url, uint64_t, OTA_FetchCallback callback, void* user)
{
    s_Fetches++;
    callback(user, 1, s_ListBody.c_str());
    return 0;
}

struct OTATest : ::testing::Test {
    vt::TempDir dir;
    vt::CaptureStdout out;
    void SetUp() override
    {
        StateMachineWorker_Initialize();
        StateMachineWorker_SetThrottle(0, 100, 5, 10, 1000);
        ASSERT_EQ(vt::FreshCore(), 0);
        SetConfig("endpoints", json_pack("{s:s}", "firmware", "firmware.example"));
        ASSERT_EQ(OTA_Initialize(), 0);
        g_OTA->start = StartRecorder;
        s_Started.clear();
        s_Fetches = 0;
    }
    void TearDown() override
    {
        OTA_Dispose();
        OTA_SetFetch(nullptr);
        StateMachineWorker_Dispose();
        vt::ReleaseCore();
    }
    void SetConfig(const char* key, json_t* value) { json_object_set_new(g_VornCore.config, key, value); }
    void SetTarget(int build) { SetConfig("firmware", json_pack("{s:i s:s}", "version", build, "channel", "stable")); }
    json_t* Ask(const char* command, const char* params, bool decrypted, int* code)
    {
        ComMessage m;
        ComMessage_Clear(&m);
        ComMessage_SetMethodString(&m, command);
        m.cryptography.AES_Decrypted = decrypted;
        json_t* p = json_loads(params, 0, nullptr);
        json_t* reply = nullptr;
        *code = OTA_JSONMessageReceived(g_OTA, &m, p, &reply, 0);
        json_decref(p);
        return reply;
    }
};

std::string Text(json_t* v)
{
    std::string s = json_is_string(v) ? json_string_value(v) : "<not text>";
    json_decref(v);
    return s;
}

}  // namespace

TEST_F(OTATest, ListDecidesWhatStarts)
{
    struct Case {
        int target;
        const char* body;
        const char* printed;
        const char* started;
    };
    const Case cases[] = {
        {0, R"({"list":[{"name":"132294.bin"},{"name":"132300.bin"}]})", "New firmware version available: 132300",
         "132300.bin"},
        {0, R"({"list":[{"name":"132290.bin"},{"name":"132293.bin"}]})", "No new firmware available.", nullptr},
        {132299, R"({"list":[{"name":"132294.bin"}]})", "Target firmware version 132299 not found on server.", nullptr},
        {132293, R"({"list":[{"name":"132293.bin"}]})", "Target firmware version 132293 already installed.", nullptr},
        {132294, R"({"list":[{"name":"notes.txt"},{"name":"x132295.bin"},{"name":"132294.bin"}]})",
         "latest: 132294, target: 132294 (found: true)", "132294.bin"},
        {0, "not json", "Failed to parse JSON", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        s_Started.clear();
        g_OTA->updating = 0;
        SetTarget(c.target);
        out.Take();
        OTA_CheckLatest(g_OTA, 1, c.body);
        EXPECT_NE(out.Take().find(c.printed), std::string::npos);
        if (c.started) {
            ASSERT_EQ(s_Started.size(), 1u);
            EXPECT_EQ(s_Started[0], std::string("https://firmware.example/devices/") + VORNCORE_DEVICE_TYPE_TEXT +
                                        "/hw0/stable/" + c.started);
        } else {
            EXPECT_TRUE(s_Started.empty());
        }
    }
}

TEST_F(OTATest, SessionCommandsNeedADecryptedMessage)
{
    int code;
    EXPECT_EQ(Ask("status", "{}", false, &code), nullptr);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(Text(Ask("start", R"({"version":132293})", true, &code)), "Version is already installed");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(Text(Ask("start", "{}", true, &code)), "Invalid version");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(Text(Ask("stop", "{}", true, &code)), "OTA_Stop failed");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(Text(Ask("start", R"({"version":132300})", true, &code)), "Unknown error");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(JSON_getInt(g_VornCore.config, "firmware/version", 0), 132300);
    EXPECT_NE(vt::ReadFile("config.json").find("132300"), std::string::npos);
    g_OTA->pause = [] { return 0; };
    EXPECT_EQ(Text(Ask("pause", "{}", true, &code)), "Unknown error");
    EXPECT_EQ(Text(Ask("resume", "{}", true, &code)), "OTA_Resume failed");
    g_OTA->status = [](int* progress) {
        *progress = 40;
        return 1;
    };
    json_t* status = Ask("status", "{}", true, &code);
    char* text = json_dumps(status, JSON_COMPACT);
    EXPECT_STREQ(text, R"({"state":1,"progress":40,"version":132300})");
    free(text);
    json_decref(status);
    EXPECT_EQ(Text(Ask("stop", "{}", true, &code)), "Unknown error");
    EXPECT_EQ(JSON_getInt(g_VornCore.config, "firmware/version", 0), 132293);
    EXPECT_EQ(Text(Ask("reboot", "{}", true, &code)), "Unknown method");
}

TEST_F(OTATest, FollowingTheNewestStartsTheHighestPlainBuild)
{
    vt::FakeClock clock;
    OTA_SetFetch(CannedFetch);
    struct Case {
        const char* body;
        const char* started;
    };
    const Case cases[] = {
        {R"({"list":[{"name":"132294.bin"},{"name":"132300.bin"},{"name":"132297.bin"}]})", "132300.bin"},
        // Names that are no plain build number never count, however they read as one.
        {R"({"list":[{"name":"-5.bin"},{"name":"132294.bin"},{"name":"+132399.bin"},{"name":" 132398.bin"},)"
         R"({"name":"4294967295.bin"},{"name":"132397.bin.sig"},{"name":"132396"}]})",
         "132294.bin"},
        {R"({"list":[{"name":"-5.bin"}]})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        s_ListBody = c.body;
        s_Started.clear();
        s_Fetches = 0;
        g_OTA->updating = 0;
        g_OTA->backoff_ms = 0;
        g_OTA->next_check = 0;
        SetTarget(0);
        for (int pass = 0; pass < 3 && s_Started.empty(); pass++) {
            StateMachineWorker_Work(nullptr);
            clock.Advance(1000);
        }
        EXPECT_GE(s_Fetches, 1) << "target 0 asks the server";
        if (c.started) {
            ASSERT_EQ(s_Started.size(), 1u);
            EXPECT_EQ(s_Started[0].substr(s_Started[0].rfind('/') + 1), c.started);
        } else {
            EXPECT_TRUE(s_Started.empty());
        }
    }
    // The newest build once fetched is not fetched again while it waits to be installed.
    s_ListBody = cases[0].body;
    s_Started.clear();
    g_OTA->updating = 0;
    g_OTA->next_check = 0;
    g_OTA->version = 132300;
    OTA_Finished(1);
    for (int second = 0; second < 30; second++) {
        StateMachineWorker_Work(nullptr);
        clock.Advance(1000);
    }
    EXPECT_TRUE(s_Started.empty());
}

TEST_F(OTATest, AMissingBuildIsAskedForAgainAtMostHourly)
{
    vt::FakeClock clock;
    OTA_SetFetch(CannedFetch);
    s_ListBody = R"({"list":[{"name":"132294.bin"}]})";
    SetTarget(132299);
    g_OTA->next_check = 0;
    for (int second = 0; second < 4 * 3600; second++) {
        StateMachineWorker_Work(nullptr);
        clock.Advance(1000);
    }
    // 2, 4, 8, ... 2048 s, then hourly: a dozen in the first hour and one an hour after.
    EXPECT_GE(s_Fetches, 12);
    EXPECT_LE(s_Fetches, 16);
    EXPECT_TRUE(s_Started.empty());

    // A channel that is no plain name never reaches a URL.
    SetConfig("firmware", json_pack("{s:i s:s}", "version", 132299, "channel", "../../admin"));
    int before = s_Fetches;
    g_OTA->next_check = 0;
    g_OTA->backoff_ms = 0;
    for (int second = 0; second < 10; second++) {
        StateMachineWorker_Work(nullptr);
        clock.Advance(1000);
    }
    EXPECT_EQ(s_Fetches, before);
}

TEST_F(OTATest, DownloadsTheListedBuildFromNginxOverTls)
{
    const vt::TestCA& ca = vt::TestCA::Shared();
    ASSERT_TRUE(ca.ok);
    vt::Nginx nginx(ca.server.cert, ca.server.key);
    ASSERT_TRUE(nginx.ok());
    const std::string folder = nginx.root() + "/devices/" + VORNCORE_DEVICE_TYPE_TEXT + "/hw0/stable";
    vt::Sh("mkdir -p '" + folder + "' && head -c 200000 /dev/urandom > '" + folder + "/132294.bin'");
    vt::WriteFile(folder + "/index.html", R"({"list":[{"name":"132290.bin"},{"name":"132294.bin"}]})");
    snprintf(g_SimpleHTTPClient_Settings.ca_bundle, sizeof g_SimpleHTTPClient_Settings.ca_bundle, "%s",
             ca.ca.cert.c_str());
    SetConfig("endpoints", json_pack("{s:s}", "firmware", ("localhost:" + std::to_string(nginx.tls_port())).c_str()));
    SetTarget(132294);
    snprintf(g_Updater_Destination, sizeof g_Updater_Destination, "%s", (dir / "fw.bin").c_str());
    ASSERT_EQ(Updater_Initialize(), 0);
    OTA_SetFetch(VornCore_OTAFetch);
    g_OTA->next_check = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end && Updater_Status(nullptr) < 2) {
        StateMachineWorker_Work(nullptr);
        usleep(100);
    }
    EXPECT_EQ(Updater_Status(nullptr), 2) << out.Take();
    EXPECT_EQ(g_OTA->updating, 0);  // the service leaves "updating" once the transfer ended
    EXPECT_EQ(g_OTA->version, 132294);
    EXPECT_EQ(vt::Sh("md5sum < '" + dir / "fw.bin" + "'"), vt::Sh("md5sum < '" + folder + "/132294.bin'"));
    // Fetched once: not fetched again every second while it waits to be installed.
    out.Take();
    for (int i = 0; i < 2000; i++)
        StateMachineWorker_Work(nullptr);
    EXPECT_EQ(out.Take().find("Checking for firmware"), std::string::npos);
    g_SimpleHTTPClient_Settings.ca_bundle[0] = 0;
    snprintf(g_Updater_Destination, sizeof g_Updater_Destination, "tmp/firmware.bin");
}

namespace {

// The controller's "Core" session on side B of a session pair; A is the front end.
struct OTASessionTest : testing::Test {
    vt::SessionPair pair;
    vOduSession* core = nullptr;
    vOduSession* front = nullptr;
    CloudClientSession record{};
    void SetUp() override
    {
        StateMachineWorker_Initialize();
        ASSERT_EQ(vt::FreshCore(), 0);
        core = pair.b.Open("STRING(Core)");
        EventHooks_Hook(&core->events, nullptr, VornCore_SessionEvent);
        record = CloudClientSession{1, nullptr, core};
        g_VornCore.core_session = &record;
        front = pair.a.Open("STRING(Core)", nullptr, (std::string("UUID(") + vt::kSideB + ")").c_str());
        ASSERT_EQ(OTA_Initialize(), 0);
        ASSERT_NE(g_OTA->session, nullptr);
    }
    void TearDown() override
    {
        OTA_Dispose();
        g_VornCore.core_session = nullptr;
        pair.DestroySessions();
        Auth_Client_DisposeGlobal();
        StateMachineWorker_Dispose();
        vt::ReleaseCore();
    }
};

}  // namespace

TEST_F(OTASessionTest, TheSessionAnswersOnlyDecryptedRequests)
{
    const ComValue channel = vt::Parsed("STRING(OTA)");
    vt::CaptureStdout out;
    EXPECT_EQ(vt::AskJSON(pair, front, "status", channel), R"({"code":-1})");
    EXPECT_NE(out.Take().find("OTA_JSONMessageReceived: Message not decrypted!"), std::string::npos);

    ASSERT_EQ(vOduSession_Encrypt(front), 0);
    pair.Run(3000);
    ASSERT_EQ(front->encryptionState, vOduSession_EncryptionState_Established);
    g_OTA->version = 132300;
    g_OTA->status = [](int* progress) {
        *progress = 25;
        return 1;
    };
    EXPECT_EQ(vt::AskJSON(pair, front, "status", channel),
              R"({"code":0,"data":{"state":1,"progress":25,"version":132300}})");
    EXPECT_EQ(out.Take().find("No JSON function set"), std::string::npos);
}
