// The display page registry, and the service's requests against the real file
// publishing client and the web half of the Python file service.
#include <gtest/gtest.h>

#include <jansson.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Libs/File.h"
#include "Libs/JSON/JSON.h"
#include "Libs/MD5.h"
#include "Libs/UUID.h"
#include "com/CloudClient.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/wBus.h"
#include "core/App.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "services/Displays.h"
#include "services/fishClient.h"
#include "support/CloudIface.h"
#include "support/Shell.h"
#include "support/Support.h"
#include "support/Values.h"

// Traces the reference count: a new object starts at 1, registering adds one to make 2, and
// unregistering brings it back to 1. The registry thus holds a reference to the caller's own
// object and no copy. A second page with the same uuid gives 1, and one whose uuid is not a string
// gives -1.
TEST(Displays, RegisterRefusesDuplicatesAndPagesWithoutUUIDAndKeepsTheCallersObject)
{
    Displays d{};
    json_t* a = json_pack("{ss}", "uuid", "a");
    json_t* a2 = json_pack("{ss}", "uuid", "a");
    json_t* none = json_pack("{si}", "uuid", 3);
    EXPECT_EQ(Displays_RegisterDisplay(&d, a), 0);
    EXPECT_EQ(Displays_RegisterDisplay(&d, a2), 1);
    EXPECT_EQ(Displays_RegisterDisplay(&d, none), -1);
    EXPECT_EQ(a->refcount, 2u);
    EXPECT_EQ(Displays_GetDisplay(&d, "a"), a);
    EXPECT_EQ(Displays_GetDisplay(&d, "b"), nullptr);
    json_object_set_new(a, "path", json_string("App"));  // a later change shows in the registry
    EXPECT_STREQ(json_string_value(json_object_get(Displays_GetDisplay(&d, "a"), "path")), "App");
    Displays_UnregisterDisplay(&d, none);  // unknown: nothing changes
    EXPECT_EQ(d.displays.count, 1);
    // A different object with the same uuid removes the registered one, since the match is by uuid
    // text and not by pointer.
    Displays_UnregisterDisplay(&d, a2);  // by "uuid"
    EXPECT_EQ(d.displays.count, 0);
    EXPECT_EQ(a->refcount, 1u);
    json_decref(a);
    json_decref(a2);
    json_decref(none);
}

// ---- The service: its requests over the real publishing client on the fake clock ----

namespace {

using vt::Parsed;

// A well-formed UUID, which matters because GetDisplay refuses page names that are not one.
const char kPage[] = "33333333-3333-4333-8333-333333333333";

// Builds the cloud client, the publishing client and the globals they read, but leaves the cloud
// network and the service to Up, so a test can look at the state before them. Requests go straight
// into the service's handler through Ask, while Pass drives the clients and collects what they
// send.
struct DisplaysService : testing::Test {
    vt::TrackedJSON tracked;  // first in, last out: every document of the fixture is tracked, as in the program
    vt::TempDir dir;
    vt::FakeClock clock;
    vt::CaptureStdout out;
    std::vector<vt::CloudPulled> seen;

    DisplaysService()
    {
        // Replaces the worker's sleep by nothing, so passes run without real waiting. The
        // destructor sets it back.
        StateMachineWorker_SetSleepFunction([](uint32_t) {});
        StateMachineWorker_Initialize();
        wBusHandler_Initialize();
        const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        // The device id derives from the MAC: 00 11 22 33 44 55 gives
        // 50469327-0000-0000-0000-001122334455, the same id as the cloud client's device below and
        // the one Discover returns.
        ComID_FromMAC(&g_VornCore.device_id, mac);
        g_VornCore.config = json_pack("{s:s s:s s:s}", "name", "Hall", "area", "SE3", "network",
                                      "UUID(3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0)");
        ComValue device = Parsed("UUID(50469327-0000-0000-0000-001122334455)");
        EXPECT_EQ(CloudClient_InitializeGlobal("", CloudClient_PORT, &device), 0);
        EXPECT_EQ(fishClient_Initialize(), 0);
        // Marks the publishing client's session as encrypted already, so its requests go out
        // without a handshake that nobody here would answer.
        g_FishClient->session->session->encryptionState = vOduSession_EncryptionState_Established;
    }
    ~DisplaysService() override
    {
        // Displays_Dispose returns 1 and keeps the session while a page is registered, so the
        // pages have to go first.
        while (g_Displays.displays.count)
            Displays_UnregisterDisplay(&g_Displays, (json_t*)LinkedList_GetFirst(&g_Displays.displays));
        Displays_DisposeGlobal();
        // These passes use the cloud client, so they must run before it is disposed. Twenty of
        // them move the fake clock on by 200 ms.
        for (int i = 0; i < 20; i++)
            Pass();  // finished HTTP clients release themselves
        fishClient_Dispose();
        CloudClientNetwork_DisposeGlobal();
        CloudClient_DisposeGlobal();
        wBusHandler_Dispose();
        StateMachineWorker_Dispose();
        StateMachineWorker_SetSleepFunction(nullptr);
        json_decref(g_VornCore.config);
        // The core is a process-wide global, so its configuration and device id are cleared for
        // the next test.
        g_VornCore.config = nullptr;
        memset(&g_VornCore.device_id, 0, sizeof g_VornCore.device_id);
        // Output captured during the test is shown only when it failed.
        if (HasFailure())
            fprintf(stderr, "%s", out.Take().c_str());
    }
    void Up()
    {
        // The network comes before the service, which cannot start without a cloud device.
        ComValue net = Parsed("UUID(3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0)");
        ASSERT_EQ(CloudClientNetwork_InitializeGlobal(&net), 0);
        ASSERT_EQ(Displays_InitializeGlobal(), 0);
    }
    // One scheduler pass (the HTTP clients' tasks among them), the client and the uplink, 10 ms on.
    void Pass()
    {
        clock.Advance(10);
        // Read once after the advance, so everything in this pass works with the same time.
        const uint64_t now = clock.Monotonic();
        StateMachineWorker_Work(&now);
        if (g_FishClient)
            fishClient_Work(g_FishClient->task, now);
        CloudClient_Work(g_CloudClient->task, now);
        wBusHandler_Work(now);
        // Appends what the client sent in this pass to the list of seen messages, which keeps
        // growing over the whole test.
        vt::PullCloud(g_CloudClient->iface, now, seen);
    }
    // One request to the service's handler: the code and the data's compact text ("" without data).
    std::pair<int, std::string> Ask(const char* method, const char* params = "{}")
    {
        ComMessage m;
        ComMessage_Clear(&m);
        ComMessage_SetMethodString(&m, method);
        json_t* p = json_loads(params, 0, nullptr);
        json_t* data = nullptr;
        const int code = Displays_JSONMessageReceived(&g_Displays, &m, p, &data, clock.Monotonic());
        json_decref(p);
        // Member order is preserved because tests compare the reply as text.
        char* text = data ? json_dumps(data, JSON_COMPACT | JSON_PRESERVE_ORDER) : nullptr;
        std::string s = text ? text : "";
        // The text and the document are both released here. Anything kept would raise the live
        // count that the tracking test compares.
        JSON_FreeText(text);
        json_decref(data);
        return {code, s};
    }
    // Registers a page made of the uuid and extra members, where extra has to begin with a comma.
    // The returned pointer is borrowed from the registry and is valid only until the page is
    // unregistered.
    json_t* Page(const char* uuid, const char* extra = "")
    {
        json_t* page = json_loads((std::string("{\"uuid\":\"") + uuid + "\"" + extra + "}").c_str(), 0, nullptr);
        EXPECT_EQ(Displays_RegisterDisplay(&g_Displays, page), 0);
        json_decref(page);  // the registry's reference keeps it
        return page;
    }
};

TEST_F(DisplaysService, GetListIsTheGoldenTextWithItsHash)
{
    Up();
    // This page has an extra member "x" that must not appear in the list, and lacks a description,
    // which appears as empty text. The second page has only its uuid, so all its other members
    // take their defaults.
    Page("11111111-1111-4111-8111-111111111111",
         ",\"path\":\"Hall/Heat\",\"icon\":\"9\",\"editable\":true,\"time\":5,\"x\":1");
    json_t* second = Page("22222222-2222-4222-8222-222222222222");
    const std::string golden =
        "{\"uuid\":\"50469327-0000-0000-0000-001122334455\",\"name\":\"Hall\",\"area\":\"SE3\",\"apps\":["
        "{\"uuid\":\"11111111-1111-4111-8111-111111111111\",\"path\":\"Hall/Heat\",\"description\":\"\",\"icon\":\"9\","
        "\"editable\":true,\"time\":5},"
        "{\"uuid\":\"22222222-2222-4222-8222-222222222222\",\"path\":\"\",\"description\":\"\",\"icon\":\"\","
        "\"editable\":false,\"time\":0}]}";
    // The hash covers the reply as it would be without its hash member. The full reply is then the
    // golden text minus its closing brace, plus the hash and a new brace.
    const std::string hash = MD5_HashToString(golden.data(), int(golden.size()));
    auto [code, data] = Ask("GetList");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(data, golden.substr(0, golden.size() - 1) + ",\"hash\":\"" + hash + "\"}");
    // A caller that sends the current hash gets 1 and no data, as its list is up to date.
    EXPECT_EQ(Ask("GetList", ("{\"hash\":\"" + hash + "\"}").c_str()), std::make_pair(1, std::string()));
    // Removing a page changes the list, so the old hash no longer matches and the whole list comes
    // back with a new one.
    Displays_UnregisterDisplay(&g_Displays, second);
    auto [code2, data2] = Ask("GetList", ("{\"hash\":\"" + hash + "\"}").c_str());
    EXPECT_EQ(code2, 0);
    EXPECT_EQ(data2.find(hash), std::string::npos);
}

TEST_F(DisplaysService, ListRequestsReleaseEveryTrackedBlockTheyTake)
{
    Up();
    Page(kPage, ",\"path\":\"Hall/Heat\"");
    const std::string list = Ask("GetList").second;  // ends in ,"hash":"<32 hex digits>"}
    // The 32 hash digits are followed by a quote and a brace, so they begin 34 characters before
    // the end.
    const std::string same = "{\"hash\":\"" + list.substr(list.size() - 34, 32) + "\"}";
    // The baseline is taken after the first request, so whatever that one sets up for good is not
    // counted as growth.
    const int64_t live = vt::TrackedJSON::Live();
    const uint32_t unmatched = vt::TrackedJSON::Unmatched();
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(Ask("GetList").first, 0);
        EXPECT_EQ(Ask("GetList", same.c_str()).first, 1);  // unchanged: no data
    }
    EXPECT_EQ(vt::TrackedJSON::Live(), live);
    EXPECT_EQ(vt::TrackedJSON::Unmatched(), unmatched);
}

TEST_F(DisplaysService, SmallRequests)
{
    Up();
    Page(kPage);
    // The registry takes any text as uuid. The difference shows in the table below, where
    // GetDisplay answers -2 for this page.
    Page("not-a-uuid");
    // One request with its expected code and data text. Note that "get" tells a missing uuid (-1)
    // from an unknown page (-2), GetDisplay gives -1 for both, and an unknown method gives 0
    // without data.
    struct Row {
        const char* method;
        const char* params;
        int code;
        const char* data;
    } rows[] = {
        {"Discover", "{}", 0, "{\"uuid\":\"50469327-0000-0000-0000-001122334455\"}"},
        {"get", "{}", -1, ""},
        {"get", "{\"uuid\":\"44444444-4444-4444-8444-444444444444\"}", -2, ""},
        {"get", "{\"uuid\":\"33333333-3333-4333-8333-333333333333\"}", 0, ""},
        {"GetDisplay", "{}", -1, ""},
        {"GetDisplay", "{\"uuid\":\"44444444-4444-4444-8444-444444444444\"}", -1, ""},
        {"GetDisplay", "{\"uuid\":\"not-a-uuid\"}", -2, ""},  // no page file for a name that is no UUID
        {"SetStartpage", "{}", -2, "{\"version\":1}"},
        {"SetStartpage", "{\"file\":3}", -2, "{\"version\":1}"},
        {"Unknown", "{}", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.params);
        EXPECT_EQ(Ask(row.method, row.params), std::make_pair(row.code, std::string(row.data)));
    }
    // The refused SetStartpage requests in the table must not have created the file.
    EXPECT_FALSE(File_Exist("startpage.widget"));
}

TEST_F(DisplaysService, StartpageOfferedThenStoredAndPublished)
{
    Up();
    // With no start page on disk the service answers 3 and offers an empty, editable page in
    // "fileData" for the caller to fill in. Nothing is stored until SetStartpage sends one back.
    auto [code, data] = Ask("GetStartpage");
    EXPECT_EQ(code, 3);
    json_t* reply = json_loads(data.c_str(), 0, nullptr);
    EXPECT_EQ(JSON_getInt(reply, "version", 0), 1);
    EXPECT_EQ(JSON_getInt(reply, "state", -1), fishClientFile_State_NoLocalFile);
    json_t* page = json_object_get(reply, "fileData");
    EXPECT_STREQ(JSON_getString(page, "path", ""), "Startpage");
    EXPECT_TRUE(json_is_true(json_object_get(page, "editable")));
    EXPECT_EQ(json_array_size(json_object_get(page, "list")), 0u);
    EXPECT_EQ(json_integer_value(json_object_get(page, "time")), 0);
    EXPECT_STREQ(JSON_getString(page, "network", ""), "UUID(3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0)");
    EXPECT_TRUE(uuid_Validate(JSON_getString(page, "uuid", "")));
    json_decref(reply);

    EXPECT_EQ(Ask("SetStartpage", "{\"file\":{\"version\":1,\"list\":[1]}}"),
              std::make_pair(0, std::string("{\"version\":1}")));
    // The file holds just the object passed as "file", in its own member order and indented by one
    // space.
    EXPECT_EQ(vt::ReadFile(dir / "startpage.widget"), "{\n \"version\": 1,\n \"list\": [\n  1\n ]\n}");
    Pass();  // the publishing client sees the file
    auto [again, data2] = Ask("GetStartpage");
    EXPECT_EQ(again, 1);  // under way
    EXPECT_EQ(data2, "{\"version\":1,\"state\":2}");

    // No publishing handle to be had (the queue is full): answered -1, not left unanswered.
    fishClientFile* handles[11] = {};
    // Counts the client's files and not the loop index, because files opened by the requests above
    // already take up places.
    for (int i = 0; g_FishClient->files.count < FISHCLIENT_MAX_FILES; i++)
        ASSERT_EQ(fishClient_OpenFile(("f" + std::to_string(i)).c_str(), &handles[i]), 0);
    Pass();
    fishClient_Dispose();  // and the client gone: each request makes a new, empty one
    fishClient_Initialize();
    // The new client starts empty, so this fills every place with other names and leaves none for
    // the start page.
    for (int i = 0; i < FISHCLIENT_MAX_FILES; i++)
        ASSERT_EQ(fishClient_OpenFile(("g" + std::to_string(i)).c_str(), &handles[i]), 0);
    // Both requests still carry the version with their -1, so the caller gets a regular reply.
    EXPECT_EQ(Ask("GetStartpage"), std::make_pair(-1, std::string("{\"version\":1}")));
    EXPECT_EQ(Ask("SetStartpage", "{\"file\":{}}"), std::make_pair(-1, std::string("{\"version\":1}")));
    for (auto*& h : handles)
        fishClient_CloseFile(&h);
}

TEST_F(DisplaysService, GetDisplayPolledFromOneThroughTwoToTheURL)
{
    // Follows one page through its publication: the first request writes the file and answers 1, a
    // second during the upload answers 2 with progress, and one after it answers 0 with the URL.
    // The cloud's part is played by the test, while the upload goes to a real local web server.
    const uint16_t port = vt::FreePort();
    std::filesystem::create_directory(dir / "served");
    vt::Peer web({"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/fish_service.py", "web",
                  std::to_string(port), dir / "served", dir / "web.log", "http", "-", "-"});
    ASSERT_TRUE(vt::WaitForPort(port));
    Up();
    json_t* page = Page(kPage, ",\"list\":[{\"a\":1}],\"path\":\"Hall\"");
    const std::string file = std::string("Displays/") + kPage + ".json";

    auto [code, data] = Ask("GetDisplay", "{\"uuid\":\"33333333-3333-4333-8333-333333333333\"}");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(data, "{\"version\":1,\"state\":1}");
    // The file must equal the registered page as a whole, "list" included, unlike the shortened
    // entry in GetList.
    json_t* written = json_load_file(file.c_str(), 0, nullptr);
    EXPECT_TRUE(json_equal(written, page));
    json_decref(written);

    // Picks the requests out of everything pulled so far and returns copies, so a later Pass that
    // grows the list does not disturb them.
    auto requests = [&] {
        std::vector<vt::CloudPulled> r;
        for (const auto& p : seen)
            if (p.method == "req")
                r.push_back(p);
        return r;
    };
    for (int i = 0; i < 50 && requests().empty(); i++)
        Pass();
    ASSERT_EQ(requests().size(), 1u);
    const std::string content = vt::ReadFile(file);
    // The MD5 of the file's content names it on the server, in the .fish file with the two keys as
    // well as in the URL.
    const std::string digest = MD5_HashToString(content.data(), int(content.size()));
    const std::string read = "00112233445566778899aabbccddeeff", write = "ffeeddccbbaa99887766554433221100";
    std::filesystem::create_directory(dir / "served/c");
    vt::WriteFile(dir / ("served/c/" + digest + ".fish"), "{\"write\":\"" + write + "\",\"read\":\"" + read + "\"}");
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/c/" + digest;
    // The answer carries the URL with its closing NUL, hence size() + 1, then the read key and the
    // write key.
    vt::AnswerCloud(g_CloudClient->iface, requests()[0].header,
                    "0100" + vt::ToHex(url.c_str(), url.size() + 1) + read + write, clock.Monotonic());
    // Works only the publishing client and leaves the clock alone. A full Pass would also run the
    // HTTP upload, and the state could move past Sending before the next request looks at it.
    for (int i = 0; i < 5 && g_FishClient->files.head &&
                    ((fishClientFile*)g_FishClient->files.head->item)->state != fishClientFile_State_Sending;
         i++)
        fishClient_Work(g_FishClient->task, clock.Monotonic());
    EXPECT_EQ(Ask("GetDisplay", "{\"uuid\":\"33333333-3333-4333-8333-333333333333\"}"),
              std::make_pair(2, std::string("{\"version\":1,\"state\":8,\"progress\":0.0}")));

    auto* record = (fishClientFile*)g_FishClient->files.head->item;
    // The upload uses real sockets, so each round also sleeps 100 microseconds to give the web
    // server time. The bound is 20000 rounds: at least 2 s of real time and 200 s on the fake
    // clock.
    for (int i = 0; i < 20000 && record->state != fishClientFile_State_Done; i++) {
        Pass();
        usleep(100);
    }
    ASSERT_EQ(record->state, fishClientFile_State_Done);
    // The URL handed out contains the read key only. The write key stays out of the reply.
    EXPECT_EQ(Ask("GetDisplay", "{\"uuid\":\"33333333-3333-4333-8333-333333333333\"}"),
              std::make_pair(0, "{\"version\":1,\"state\":14,\"url\":\"" + url + "?key=" + read + "\"}"));
    // Once published, the local copy is gone and the page is served from the URL, which the curl
    // call below confirms byte for byte.
    EXPECT_FALSE(File_Exist(file.c_str()));
    EXPECT_EQ(vt::Sh("curl -s --max-time 5 '" + url + "?key=" + read + "'"), content);
}

TEST_F(DisplaysService, StartWaitsForTheCloudDeviceAndKeepsPagesRegisteredBefore)
{
    App app{};
    DisplaysVAPP context{&app};
    // The fixture has not called Up yet, so there is no cloud network. The failed start must leave
    // no session behind.
    EXPECT_EQ(DisplaysVAPP_Start(&context), -1);  // no cloud device yet: the registry tries again
    EXPECT_EQ(g_Displays.session, nullptr);
    Page(kPage);
    Up();
    ASSERT_NE(g_Displays.session, nullptr);
    EXPECT_EQ(g_Displays.session->channel.type, ComValue_Type_UI8);
    EXPECT_NE(Ask("GetList").second.find(kPage), std::string::npos);  // still listed
    EXPECT_EQ(Displays_Dispose(&g_Displays), 1);                      // a page is registered: the service stays
    EXPECT_NE(g_Displays.session, nullptr);
    // With the last page gone, the same stop that was refused before can go through and close the
    // session.
    Displays_UnregisterDisplay(&g_Displays, Displays_GetDisplay(&g_Displays, kPage));
    EXPECT_EQ(DisplaysVAPP_Stop(&context), 0);
    EXPECT_EQ(g_Displays.session, nullptr);
    EXPECT_EQ(g_CloudNetwork->device->sessions.count, 0);
}

}  // namespace
