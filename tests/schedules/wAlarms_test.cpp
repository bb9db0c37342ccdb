#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Libs/JSON/JSON.h"
#include "com/vOduDevice.h"
#include "com/vOduTransport.h"
#include "core/StateMachineWorker.h"
#include "schedules/wAlarm.h"
#include "schedules/wAlarms.h"
#include "support/Alarms.h"
#include "support/Logic.h"
#include "support/RelayStack.h"
#include "core/App.h"
#include "core/Apps.h"
#include "support/SessionPair.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDevice[] = "50469327-0000-0000-0000-001122334455";
constexpr char kA[] = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr char kB[] = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr char kC[] = "cccccccc-0000-4000-8000-000000000003";

std::string AlarmFile(const char* title, bool active, bool state, bool signed_, bool blocked)
{
    auto b = [](bool v) { return v ? "true" : "false"; };
    return std::string(R"({"version":1,"priority":0,"path":"App/Page","title":")") + title +
           R"(","description":"Beskrivning \"citat\"","delay":0,"active":)" + b(active) + R"(,"state":)" + b(state) +
           R"(,"signed":)" + b(signed_) + R"(,"blocked":)" + b(blocked) + R"(,"counter":0})";
}

// A manager in a temporary folder with a relay network and a cloud device of
// its own, its outlet recording; Start and Stop as the application does.
struct ManagerWorld {
    vt::TempDir dir;
    vt::FakeClock clock;
    vt::Quiet quiet;
    vt::AlarmOutlet out;
    vt::Stack relay;
    wNetworkSubLayer* network = nullptr;
    vOduTransport transport{};
    vOduDevice* device = nullptr;
    wAlarms* m = nullptr;

    ManagerWorld()
    {
        StateMachineWorker_Initialize();
        network = relay.Joined("net", 7);
        vOduTransport_Initialize(&transport);
        ComValue id = vt::UUIDValue(kDevice);
        vOduTransport_CreateDevice(&transport, &id, nullptr, &device);
    }
    ~ManagerWorld()
    {
        wAlarms_DisposePtr(&m);
        vOduTransport_Dispose(&transport);
        StateMachineWorker_Dispose();
    }
    int Start() { return wAlarms_InitializePtr("alarms", kDevice, "Norr \"1\"", "Pann/rum", &m); }
    void Attach()
    {
        out.relay = network;
        out.device = device;
        clock.Advance(1000);
        wAlarms_Work(m->task, clock.Monotonic());
    }
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> ids;
        for (LinkedListNode* n = m->alarms.head; n; n = n->next)
            ids.push_back(static_cast<wAlarm*>(n->item)->uuid.string);
        return ids;
    }
};

}  // namespace

TEST(wAlarms, FirstStartMakesTheFolderAndWaitsWithoutBlocking)
{
    ManagerWorld w;
    ASSERT_EQ(w.Start(), 0);
    EXPECT_TRUE(fs::is_directory("alarms/internal"));
    EXPECT_EQ(vt::ReadFile("alarms/data.json"), "{\r\n\t\"version\":1\r\n}");
    EXPECT_TRUE(w.Listed().empty());
    ASSERT_NE(w.m->task, nullptr);
    EXPECT_STREQ(w.m->task->name.text, "wAlarms");
    EXPECT_STREQ(w.m->uuid.string, kDevice);

    // No relay network and no cloud device yet: the steps go on, printing the wait once.
    for (int i = 0; i < 3; i++) {
        w.clock.Advance(1000);
        wAlarms_Work(w.m->task, w.clock.Monotonic());
    }
    std::string log = w.quiet.out.Take();
    size_t first = log.find("Waiting for Tessor network...\r\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Waiting for Tessor network...", first + 1), std::string::npos);
    EXPECT_EQ(w.m->channel, nullptr);
    EXPECT_EQ(w.m->session, nullptr);

    // Both appear: the next step listens on channel 97 and makes the session.
    w.Attach();
    wNetworkChannel* channel = wNetworkSubLayer_GetChannel(w.network, 97);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->handler, wAlarms_PacketReceived);
    EXPECT_EQ(channel->user, w.m);
    EXPECT_STREQ(channel->utilizer_id, wAlarms_APP_UUID);
    ASSERT_EQ(w.device->sessions.count, 1);
    auto* session = static_cast<vOduSession*>(w.device->sessions.head->item);
    EXPECT_EQ(std::string(ComValue_ToString(&session->function)), "STRING(Alarms)");
    EXPECT_EQ(std::string(ComValue_ToString(&session->channel)), "UI8(0)");
    EXPECT_STREQ(session->sessionUUID.string, wAlarms_APP_UUID);
    EXPECT_EQ(session->funcOut.user, w.m);

    // Stopped: no session, no handler, the channel asked to be closed.
    wAlarms_DisposePtr(&w.m);
    EXPECT_EQ(w.device->sessions.count, 0);
    EXPECT_EQ(channel->handler, nullptr);
    EXPECT_EQ(channel->user, nullptr);
}

TEST(wAlarms, StepsOncePerMonotonicSecond)
{
    ManagerWorld w;
    ASSERT_EQ(w.Start(), 0);
    w.clock.SetMonotonic(5000000);
    for (int i = 0; i < 50; i++)
        wAlarms_Work(w.m->task, w.clock.Monotonic());
    EXPECT_EQ(w.out.relayCalls, 1);
    w.clock.Advance(999);
    wAlarms_Work(w.m->task, w.clock.Monotonic());
    EXPECT_EQ(w.out.relayCalls, 1);
    w.clock.Advance(1);
    for (int i = 0; i < 50; i++)
        wAlarms_Work(w.m->task, w.clock.Monotonic());
    EXPECT_EQ(w.out.relayCalls, 2);
}

TEST(wAlarms, ScansOneAlarmPerUUIDFromTheFolderOnly)
{
    std::string upper = kB;
    for (char& c : upper)
        c = char(toupper(c));
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // name, content ("" a folder)
        std::vector<std::string> listed;
        std::vector<std::string> titles;
    };
    const Row rows[] = {
        {"a user alarm file", {{std::string(kA) + ".json", AlarmFile("A", true, true, false, false)}}, {kA}, {"A"}},
        {"only under internal",
         {{std::string("internal/") + kA + ".json", AlarmFile("A", true, true, false, false)}},
         {},
         {}},
        {"capital letters give the lower-case alarm",
         {{upper + ".json", AlarmFile("B", true, true, false, false)}},
         {kB},
         {""}},
        {"a suffixed name",
         {{std::string(kA) + ".old.json", AlarmFile("old", false, false, false, false)}},
         {kA},
         {""}},
        {"one alarm for two names of one uuid",
         {{std::string(kA) + ".json", AlarmFile("A", false, false, false, false)},
          {std::string(kA) + ".old.json", "x"},
          {std::string(kA) + ".JSON.json", "x"}},
         {kA},
         {"A"}},
        {"skipped names",
         {{"x.json", "{}"}, {".json", "{}"}, {std::string(kC) + ".json", ""}, {std::string(kC), "{}"}},
         {},
         {}},
        {"another version is skipped, the rest loads",
         {{std::string(kA) + ".json", R"({"version":2})"},
          {std::string(kB) + ".json", AlarmFile("B", false, false, false, true)}},
         {kB},
         {"B"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerWorld w;
        fs::create_directories("alarms/internal");
        for (const auto& [name, content] : row.files) {
            if (content.empty())
                fs::create_directories("alarms/" + name);
            else
                vt::WriteFile("alarms/" + name, content);
        }
        ASSERT_EQ(w.Start(), 0);
        auto listed = w.Listed();
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, row.listed);
        std::vector<std::string> titles;
        for (LinkedListNode* n = w.m->alarms.head; n; n = n->next)
            titles.push_back(static_cast<wAlarm*>(n->item)->title.text);
        EXPECT_EQ(titles, row.titles);
        for (LinkedListNode* n = w.m->alarms.head; n; n = n->next)
            EXPECT_STREQ(static_cast<wAlarm*>(n->item)->filePath.text,
                         (std::string("alarms/") + static_cast<wAlarm*>(n->item)->uuid.string + ".json").c_str());
    }
    for (const char* name : {"x.json", ".json", "data.json", "abc", "aaaaaaaa-0000-4000-8000-00000000000.json"}) {
        uuid id;
        EXPECT_EQ(wAlarms_ScanName(name, &id), 1) << name;
    }
}

TEST(wAlarms, AnotherDataVersionFailsAndLeavesNothing)
{
    for (const char* data : {R"({"version":2})", R"({"name":"x"})"}) {
        SCOPED_TRACE(data);
        ManagerWorld w;
        fs::create_directories("alarms");
        vt::WriteFile("alarms/data.json", data);
        vt::WriteFile(std::string("alarms/") + kA + ".json", AlarmFile("A", true, true, false, false));
        EXPECT_EQ(w.Start(), -1);
        EXPECT_EQ(w.m, nullptr);
        EXPECT_NE(w.quiet.out.Take().find("wAlarms_Initialize: -8"), std::string::npos);
        EXPECT_EQ(vt::ReadFile("alarms/data.json"), data);  // a newer format is not overwritten
        EXPECT_EQ(w.device->sessions.count, 0);
    }
    // Missing or not JSON: written anew, the start succeeds.
    for (const char* data : {"", "{"}) {
        ManagerWorld w;
        fs::create_directories("alarms");
        if (*data)
            vt::WriteFile("alarms/data.json", data);
        ASSERT_EQ(w.Start(), 0);
        EXPECT_EQ(vt::ReadFile("alarms/data.json"), "{\r\n\t\"version\":1\r\n}");
    }
}

TEST(wAlarms, DisposesOnlyItsOwnAlarmsAndOwnersKeepTheirs)
{
    ManagerWorld w;
    fs::create_directories("alarms");
    vt::WriteFile(std::string("alarms/") + kA + ".json", AlarmFile("A", false, false, false, false));
    ASSERT_EQ(w.Start(), 0);
    wAlarm* owned = nullptr;
    ASSERT_EQ(wAlarm_Initialize(w.m, kB, nullptr, 1, &owned), 2);
    EXPECT_EQ(wAlarms_RegisterAlarm(w.m, owned), 0);
    EXPECT_EQ(wAlarms_RegisterAlarm(w.m, owned), 1);
    EXPECT_EQ(w.Listed(), (std::vector<std::string>{kA, kB}));
    wAlarms_DisposePtr(&w.m);
    EXPECT_EQ(owned->manager, nullptr);
    w.out.Clear();
    EXPECT_EQ(wAlarm_SetState(owned, 1), 0);  // still alive; no manager, so no "Update"
    EXPECT_TRUE(w.out.updates.empty());
    ASSERT_EQ(w.Start(), 0);
    EXPECT_EQ(w.Listed(), (std::vector<std::string>{kA}));  // owners' alarms are not reloaded
    EXPECT_EQ(wAlarms_RegisterAlarm(w.m, owned), 0);
    EXPECT_EQ(owned->manager, w.m);
    EXPECT_EQ(wAlarms_UnregisterAlarm(w.m, owned), 0);
    EXPECT_EQ(wAlarms_UnregisterAlarm(w.m, owned), 0);  // not listed: nothing changes
    wAlarm_Dispose(owned);
}

// ---- Requests ------------------------------------------------------------------

namespace {

// Three registered alarms: A idle with texts to escape, B raised, C blocked.
struct RequestWorld : ManagerWorld {
    RequestWorld()
    {
        fs::create_directories("alarms");
        vt::WriteFile(std::string("alarms/") + kA + ".json",
                      AlarmFile("Tryck \\\"h\xc3\xb6g\\\" \\\\ \\/", false, false, false, false));
        EXPECT_EQ(Start(), 0);
        for (auto [id, file] : {std::pair{kB, AlarmFile("B", true, true, false, false)},
                                std::pair{kC, AlarmFile("C", false, false, false, true)}}) {
            vt::WriteFile(std::string("alarms/internal/") + id + ".json", file);
            wAlarm* a = nullptr;
            EXPECT_EQ(wAlarm_Initialize(m, id, nullptr, 1, &a), 0);
            wAlarms_RegisterAlarm(m, a);
            owned.push_back(a);
        }
        // The scan order is the folder's: put A first for the tables.
        wAlarm* a = wAlarms_GetAlarm(m, kA);
        LinkedList_Remove(&m->alarms, a);
        LinkedList_AddFirst(&m->alarms, a);
        out.Clear();
    }
    ~RequestWorld()
    {
        for (wAlarm* a : owned) {
            wAlarms_UnregisterAlarm(m, a);
            wAlarm_Dispose(a);
        }
    }
    std::vector<wAlarm*> owned;
    // The channel reply to one packet, "" for none.
    std::string Channel(uint8_t type, const std::string& method, const std::string& payload)
    {
        out.replies.clear();
        vt::ChannelPacket p(type, method, payload);
        wAlarms_ProcessPacket(m, nullptr, &p.packet);
        EXPECT_LE(out.replies.size(), 1u);
        return out.replies.empty() ? "" : out.replies[0].text;
    }
    // The cloud reply as {"code", "data"} text, "" for none.
    std::string Cloud(const char* method, const char* request)
    {
        json_t* req = json_loads(request, 0, nullptr);
        json_t* data = nullptr;
        int code = wAlarms_HandleJSON(m, method, req, &data);
        json_decref(req);
        if (code == 0 && !data)
            return "";
        char* text = data ? json_dumps(data, JSON_COMPACT) : nullptr;
        std::string out = "{\"code\":" + std::to_string(code) + (text ? std::string(",\"data\":") + text : "") + "}";
        free(text);
        json_decref(data);
        return out;
    }
};

const std::string kTitleA = "Tryck \\\"h\xc3\xb6g\\\" \\\\ \\/";  // as escaped on the channel
const std::string kSumA =
    std::string(R"({"uuid":")") + kA + R"(","path":"App\/Page","title":")" + kTitleA +
    R"(","description":"Beskrivning \"citat\"","active":false,"state":false,"signed":false,"blocked":false})";
const std::string kSumB =
    std::string(R"({"uuid":")") + kB +
    R"(","path":"App\/Page","title":"B","description":"Beskrivning \"citat\"","active":true,"state":true,"signed":false,"blocked":false})";
const std::string kSumC =
    std::string(R"({"uuid":")") + kC +
    R"(","path":"App\/Page","title":"C","description":"Beskrivning \"citat\"","active":false,"state":false,"signed":false,"blocked":true})";
const std::string kHead = R"({"success":0,"area":"Norr \"1\"","name":"Pann\/rum","list":[)";

}  // namespace

TEST(wAlarms, ChannelRequestsAnswerTheirExactTexts)
{
    RequestWorld w;
    struct Row {
        uint8_t type;
        const char* method;
        std::string payload, reply;
    };
    const std::string b = std::string(R"({"version":1,"uuid":")") + kB + "\"}";
    const std::string a = std::string(R"({"version":1,"uuid":")") + kA + "\"}";
    const Row rows[] = {
        {2, "Discover", "",
         std::string(R"({"success":0,"uuid":")") + kDevice + R"(","area":"Norr \"1\"","name":"Pann\/rum"})"},
        {3, "Discover", "", ""},  // a response is ignored
        {1, "Discover", "", ""},  // handled, but no request: nothing to answer
        {2, "GetList", "", kHead + kSumA + "," + kSumB + "," + kSumC + "]}"},
        {2, "GetList", "not json", kHead + kSumA + "," + kSumB + "," + kSumC + "]}"},
        {2, "GetList", R"({"active":true})", kHead + kSumB + "]}"},
        {2, "GetList", R"({"active":false,"blocked":"true"})", kHead + kSumC + "]}"},
        {2, "GetList", R"({"signed":1})", kHead + "]}"},
        {2, "GetAlarm", b, R"({"success":0})"},
        {2, "GetAlarm", R"({"version":1,"uuid":"dddddddd-0000-4000-8000-000000000004"})", ""},
        {2, "GetAlarm", R"({"uuid":"x"})", ""},
        {2, "Sign", std::string(R"({"version":2,"uuid":")") + kB + "\"}", ""},
        {2, "Sign", R"({"version":1})", ""},
        {2, "Sign", "{", ""},
        {2, "Sign", a, R"({"success":2})"},
        {10, "Sign", b, R"({"success":0})"},
        {2, "Sign", b, R"({"success":1})"},
        {5, "Unsign", b, R"({"success":0})"},
        {8, "Block", b, R"({"success":0})"},
        {2, "Block", b, R"({"success":1})"},
        {2, "Unblock", b, R"({"success":0})"},
        {4, "Unblock", b, ""},
        {2, "GetNotifications", "{}",
         "{\"success\": 0,\"path\": \"\",\"data\":[{\"uuid\": "
         "\"2f817247-195c-6be9-bfcf-264f497c8bc9\",\"types\":[{\"name\": \"SMS\", \"priority\": 0},{\"name\": \"App\", "
         "\"priority\": 2}]}]}"},
        {2, "GetNotifications", "", ""},
        {2, "SetNotifications", R"({"version":1,"data":[{"uuid":"u1","types":[]},{"uuid":"u2"}]})", R"({"success":1})"},
        {2, "SetNotifications", "[]", R"({"success":1})"},
        {2, "Nothing", "{}", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + std::to_string(row.type) + " " + row.payload);
        std::string reply = w.Channel(row.type, row.method, row.payload);
        EXPECT_EQ(reply, row.reply);
        if (!reply.empty()) {  // every reply is JSON
            json_t* parsed = json_loads(reply.c_str(), 0, nullptr);
            EXPECT_NE(parsed, nullptr);
            json_decref(parsed);
        }
    }
    std::string log = w.quiet.out.Take();
    EXPECT_NE(log.find("Unknown request version: 2\r\n"), std::string::npos);
    EXPECT_NE(log.find("Version node not found!\r\n"), std::string::npos);
    EXPECT_NE(log.find("to-node not found!\r\n"), std::string::npos);
    EXPECT_NE(log.find("u1 OK\r\n"), std::string::npos);
    EXPECT_EQ(log.find("u2 OK"), std::string::npos);
}

TEST(wAlarms, ChannelTextsDecodeToWhatIsHeld)
{
    RequestWorld w;
    json_t* reply = json_loads(w.Channel(2, "GetList", "").c_str(), 0, nullptr);
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(json_string_value(json_object_get(reply, "area")), "Norr \"1\"");
    EXPECT_STREQ(json_string_value(json_object_get(reply, "name")), "Pann/rum");
    json_t* first = json_array_get(json_object_get(reply, "list"), 0);
    wAlarm* a = wAlarms_GetAlarm(w.m, kA);
    EXPECT_STREQ(json_string_value(json_object_get(first, "title")), a->title.text);
    EXPECT_STREQ(a->title.text, "Tryck \"h\xc3\xb6g\" \\ /");
    EXPECT_STREQ(json_string_value(json_object_get(first, "path")), "App/Page");
    json_decref(reply);
}

// An alarm's "Update" goes on the cloud session unconfirmed, so waiting in
// the transport's queue is all it gets: a busy uplink (a burst of messages
// ahead of it, one a pass) or a long pass on a loaded controller must not
// make it expire before it is handed down.
TEST(wAlarms, UpdateOutlivesABusyUplink)
{
    ManagerWorld w;
    ASSERT_EQ(w.Start(), 0);
    w.Attach();
    ASSERT_NE(w.m->session, nullptr);
    const wAlarms_Outlet test = g_wAlarms_Outlet;
    wAlarms_ResetOutlet();
    const auto real = g_wAlarms_Outlet.update;
    g_wAlarms_Outlet = test;
    ASSERT_EQ(real(w.m, kA, "ALARMING"), 0);
    w.clock.Advance(5000);
    vOduTransport_Work(&w.transport, w.clock.Monotonic());
    std::string sent;
    uint8_t body[ComMessage_MAX_SIZE];
    ComMessage m;
    ComMessage_Clear(&m);
    Buffer_Set(&m.buffer, body, sizeof body);
    while (sent.empty() && vOduTransport_NextMessage(&w.transport, &m, w.clock.Monotonic()) == 1)
        if (m.method.type == ComValue_Type_STRING && std::string(m.method.value.text) == "Update")
            sent.assign(reinterpret_cast<const char*>(m.buffer.m_Data), m.buffer.m_DataSize);
    EXPECT_NE(sent.find(std::string(R"({"uuid":")") + kA + R"(","function":"ALARMING"})"), std::string::npos) << sent;
}

TEST(wAlarms, CloudRequestsAnswerCodeAndData)
{
    RequestWorld w;
    const std::string plainA =
        std::string(R"({"uuid":")") + kA +
        R"(","path":"App/Page","title":"Tryck \"h)"
        "\xc3\xb6"
        R"(g\" \\ /","description":"Beskrivning \"citat\"","active":false,"state":false,"signed":false,"blocked":false})";
    const std::string plainB =
        std::string(R"({"uuid":")") + kB +
        R"(","path":"App/Page","title":"B","description":"Beskrivning \"citat\"","active":true,"state":true,"signed":false,"blocked":false})";
    const std::string head = R"({"code":0,"data":{"area":"Norr \"1\"","name":"Pann/rum","list":[)";
    struct Row {
        const char* method;
        std::string request, reply;
    };
    const std::string b = std::string(R"({"uuid":")") + kB + "\"}";
    const Row rows[] = {
        {"Discover", "{}",
         std::string(R"({"code":0,"data":{"uuid":")") + kDevice + R"(","area":"Norr \"1\"","name":"Pann/rum"}})"},
        {"GetList", R"({"active":1})", head + plainB + "]}}"},
        {"GetList", R"({"active":"1","state":1.9})", head + plainB + "]}}"},
        {"GetList", R"({"active":true})",
         head + plainA + "," + plainB + "," + R"({"uuid":")" + kC +
             R"(","path":"App/Page","title":"C","description":"Beskrivning \"citat\"","active":false,"state":false,"signed":false,"blocked":true}]}})"},
        {"GetList", R"({"active":2})", head + "]}}"},
        {"GetAlarm", b, "{\"code\":0,\"data\":" + plainB + "}"},
        {"GetAlarm", "{}", ""},
        {"GetAlarm", R"({"uuid":"dddddddd-0000-4000-8000-000000000004"})", ""},
        {"Sign", std::string(R"({"uuid":")") + kA + "\"}", R"({"code":2,"data":{"version":1}})"},
        {"Sign", b, R"({"code":0,"data":{"version":1}})"},
        {"Sign", b, R"({"code":1,"data":{"version":1}})"},
        {"Unsign", b, R"({"code":0,"data":{"version":1}})"},
        {"Block", b, R"({"code":0,"data":{"version":1}})"},
        {"Unblock", b, R"({"code":0,"data":{"version":1}})"},
        {"Unblock", b, R"({"code":1,"data":{"version":1}})"},
        {"Block", "{}", ""},
        {"Other", "{}", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.request);
        EXPECT_EQ(w.Cloud(row.method, row.request.c_str()), row.reply);
    }
    EXPECT_EQ(wAlarms_HandleJSON(w.m, nullptr, nullptr, nullptr), 0);  // a method that is no STRING
    std::string log = w.quiet.out.Take();
    EXPECT_NE(log.find("active: 1, state: -1, signed: -1, blocked: -1\r\n"), std::string::npos);
    EXPECT_NE(log.find("active: -1, state: -1, signed: -1, blocked: -1\r\n"), std::string::npos);
    EXPECT_NE(log.find("Alarm \"C\" is ignored\r\n"), std::string::npos);
}

TEST(wAlarms, ApplicationRegistersStartsAndStops)
{
    ManagerWorld w;
    ASSERT_EQ(Apps_InitializeGlobal(), 0);
    ASSERT_EQ(wAlarmsVAPP_Initialize(), 0);
    EXPECT_EQ(wAlarmsVAPP_Initialize(), 0);
    App* app = nullptr;
    ASSERT_EQ(Apps_Get(wAlarms_APP_UUID, &app), 0);
    EXPECT_STREQ(app->name, "Alarms");
    EXPECT_STREQ(app->icon, "4737783");
    EXPECT_EQ(App_Start(app), 0);
    ASSERT_NE(g_Alarms, nullptr);
    EXPECT_TRUE(fs::exists("alarms/data.json"));
    EXPECT_EQ(App_Stop(app), 0);
    EXPECT_EQ(g_Alarms, nullptr);
    wAlarmsVAPP_Dispose();
    EXPECT_EQ(Apps_Get(wAlarms_APP_UUID, &app), 1);
    Apps_DisposeGlobal();
}
