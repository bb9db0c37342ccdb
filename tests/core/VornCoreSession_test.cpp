#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Libs/ComMessage.h"
#include "Libs/File.h"
#include "Libs/JSON/JSON.h"
#include "core/OTA.h"
#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "core/VornCore.h"
#include "core/VornCoreSession.h"
#include "support/Core.h"
#include "support/Support.h"

namespace {

struct CoreSessionTest : ::testing::Test {
    vt::TempDir dir;
    vt::CaptureStdout out;
    void SetUp() override { ASSERT_EQ(vt::FreshCore(), 0); }
    void TearDown() override
    {
        vt::ReleaseCore();
        unsetenv("TZ");
        tzset();
    }
    // The reply as compact text ("<none>" for none) and the code.
    std::string Ask(const char* method, const char* params, int* code, bool string_method = true)
    {
        ComMessage m;
        ComMessage_Clear(&m);
        if (string_method)
            ComMessage_SetMethodString(&m, method);
        json_t* p = params ? json_loads(params, 0, nullptr) : nullptr;
        json_t* reply = nullptr;
        *code = VornCore_JSONMessageReceived(&g_VornCore, &m, p, &reply, 0);
        json_decref(p);
        if (!reply)
            return "<none>";
        char* text = json_dumps(reply, JSON_COMPACT | JSON_ENCODE_ANY);
        std::string s = text;
        free(text);
        json_decref(reply);
        return s;
    }
};

}  // namespace

// A "Write" whose result the next start would refuse as too large is refused
// now: config.json and the network id stay as they are.
TEST_F(CoreSessionTest, WriteBeyondWhatTheStartReadsIsRefused)
{
    const std::string before = vt::ReadFile("config.json");
    const std::string network = json_string_value(json_object_get(g_VornCore.config, "network"));
    int code = 0;
    const std::string area = "{\"area\":\"" + std::string(VORNCONFIG_MAX_BYTES + 100 * 1024, 'x') + "\"}";
    EXPECT_EQ(Ask("Write", area.c_str(), &code), R"("VornCore_WriteConfig failed")");
    EXPECT_LT(code, 0);
    EXPECT_EQ(vt::ReadFile("config.json"), before);
    EXPECT_EQ(json_string_value(json_object_get(g_VornCore.config, "area")), std::string(""));
    // Each step below the bound, the sum above it: the last step is refused.
    const std::string half = std::string(VORNCONFIG_MAX_BYTES / 2, 'y');
    EXPECT_EQ(Ask("Write", ("{\"a\":\"" + half + "\"}").c_str(), &code).substr(0, 1), "{");
    EXPECT_EQ(code, 0);
    const std::string kept = vt::ReadFile("config.json");
    Ask("Write", ("{\"b\":\"" + half + "\"}").c_str(), &code);
    EXPECT_LT(code, 0);
    EXPECT_EQ(vt::ReadFile("config.json"), kept);

    // The next start reads the file it left: the same network, nothing kept aside as broken.
    json_decref(g_VornCore.config);
    g_VornCore.config = nullptr;
    ASSERT_EQ(VornCore_ReadConfig(nullptr), 0);
    EXPECT_EQ(json_string_value(json_object_get(g_VornCore.config, "network")), network);
    EXPECT_FALSE(File_Exist("config.json.broken"));
}

TEST_F(CoreSessionTest, RequestsAndTheirReplies)
{
    json_object_del(g_VornCore.config, "name");
    int code;
    EXPECT_EQ(Ask("Discover", "{}", &code, false), "<none>");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(Ask("Discover", "{}", &code), R"({"name":"No name","location":""})");
    EXPECT_EQ(code, 0);
    const std::string hardware =
        std::string(R"({"name":"Vorn Device","hardware":{"type":")") + VORNCORE_DEVICE_TYPE_TEXT +
        R"(","revision":0,"pro":false},"firmware":{"version":132293,"ota":%s,"channel":"stable"},)"
        R"("connection":{"cloud":false,"wifi":false}})";
    char expected[512];
    snprintf(expected, sizeof expected, hardware.c_str(), "false");
    EXPECT_EQ(Ask("Hardware", "{}", &code), expected);
    StateMachineWorker_Initialize();
    ASSERT_EQ(OTA_Initialize(), 0);
    snprintf(expected, sizeof expected, hardware.c_str(), "true");
    EXPECT_EQ(Ask("Hardware", "{}", &code), expected);
    OTA_Dispose();
    StateMachineWorker_Dispose();
    EXPECT_EQ(Ask("Nope", "{}", &code), R"("Unknown method")");
    EXPECT_EQ(code, -1);

    // Write merges, stores, replies with the whole document and applies the time zone at once.
    std::string read = Ask("Read", nullptr, &code);
    EXPECT_NE(read.find(R"("network":"UUID()"), std::string::npos);
    std::string written = Ask("Write", R"({"name":"Lobby","timezone":{"TZ":"UTC0"}})", &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(written.find(R"("name":"Lobby")"), std::string::npos);
    EXPECT_NE(written.find(R"("rights":)"), std::string::npos);
    EXPECT_NE(vt::ReadFile("config.json").find("Lobby"), std::string::npos);
    EXPECT_STREQ(getenv("TZ"), "UTC0");
    time_t t = 0;
    EXPECT_EQ(localtime(&t)->tm_hour, 0);
    EXPECT_EQ(Ask("Write", R"({"timezone":{"TZ":":/etc/shadow"}})", &code), R"("VornCore_WriteConfig failed")");
    EXPECT_EQ(code, -3);
    EXPECT_STREQ(getenv("TZ"), "UTC0");
}

TEST_F(CoreSessionTest, KeysAreMadeOnceAndRepaired)
{
    const std::string id = "50469327-0000-0000-0000-001122334455";
    ASSERT_EQ(mkdir("certs", 0755), 0);
    EXPECT_EQ(VornCore_LoadKeys(), 1);
    const std::string priv = vt::ReadFile("certs/" + id + ".private"), pub = vt::ReadFile("certs/" + id + ".public"),
                      pwd = vt::ReadFile(id + ".pwd");
    EXPECT_EQ(pwd.size(), 64u);
    EXPECT_EQ(VornCore_LoadKeys(), 0);
    EXPECT_EQ(vt::ReadFile("certs/" + id + ".private"), priv);
    EXPECT_EQ(VornCore_GenerateKeys(), -2);  // a private key is on file

    unlink(("certs/" + id + ".public").c_str());
    EXPECT_EQ(VornCore_LoadKeys(), 0);
    EXPECT_EQ(vt::ReadFile("certs/" + id + ".public"), pub);

    // A passphrase shorter than 64 characters is used whole.
    vt::WriteFile("certs/" + id + ".private", "\x02 broken");
    vt::WriteFile(id + ".pwd", "short-pass");
    EXPECT_EQ(VornCore_LoadKeys(), 1);
    EXPECT_EQ(vt::ReadFile("certs/" + id + ".private.broken"), "\x02 broken");
    EXPECT_EQ(vt::ReadFile("certs/" + id + ".public.broken"), pub);
    EXPECT_EQ(vt::ReadFile(id + ".pwd"), "short-pass");
    EXPECT_NE(vt::ReadFile("certs/" + id + ".private"), priv);
    EXPECT_NE(vt::ReadFile("vorn.log").find(".private.broken"), std::string::npos);
}
