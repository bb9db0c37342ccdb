#include <gtest/gtest.h>

#include <jansson.h>

#include <string>
#include <vector>

#include "core/StateMachineWorker.h"
#include "schedules/wScheduleV2.h"
#include "schedules/wScheduleV2Item.h"
#include "schedules/wSchedulesV2.h"
#include "support/RelayStack.h"
#include "support/Quiet.h"
#include "support/Support.h"
#include "support/Zone.h"

namespace {

const auto* const kZone = ::testing::AddGlobalTestEnvironment(new vt::ZoneEnvironment("Europe/Stockholm"));

constexpr const char* kId = vt::kScheduleId;
constexpr char kItem[] = "0f8e4c52-3b1a-4d7e-9a6b-2c5d8e1f4a70";

wNetworkSubLayer* g_network = nullptr;
wNetworkSubLayer* TestNetwork() { return g_network; }

using vt::Local;

std::string ItemText(const char* id = kItem, const char* title = "Morning")
{
    return std::string("{\"uuid\":\"") + id + "\",\"title\":\"" + title +
           "\",\"startDate\":\"2024-05-06\",\"outputs\":[\"A\"],\"repeat\":{\"type\":\"week\",\"days\":[\"mon\","
           "\"wed\"],"
           "\"time\":[{\"start\":\"08:00:00\",\"end\":\"09:00:00\"}],\"range\":[]}}";
}

// The store on a relay network of its own, with the front end's requests as packets.
struct StoreWorld : ::testing::Test {
    vt::TempDir dir;
    vt::FakeClock clock{uint64_t(Local("2024-05-06 07:00:00")) * 1000, 5000000};
    vt::Quiet quiet;
    vt::Stack relay;
    wSchedulesV2* store = nullptr;
    wScheduleV2* schedule = nullptr;
    uint16_t id = 100;

    void SetUp() override
    {
        StateMachineWorker_Initialize();
        g_network = nullptr;
        g_wSchedulesV2_Network = TestNetwork;
        ASSERT_EQ(wSchedulesV2_Initialize("wSchedules", &store), 0);
        ASSERT_EQ(wSchedulesV2_OpenOrCreate(store, kId, "Heating/Week", nullptr, &schedule), 0);
    }
    void TearDown() override
    {
        wSchedulesV2_Dispose(store);
        StateMachineWorker_Dispose();
        g_wSchedulesV2_Network = nullptr;
    }
    void Work()
    {
        StateMachineTask task{};
        task.context = store;
        wSchedulesV2_Work(&task, clock.Monotonic());
    }
    // Joins the network and lets the store open its channel; the packets that went out.
    std::vector<vt::Out> Join()
    {
        g_network = relay.Joined("site", 5);
        Work();
        EXPECT_NE(store->channel, nullptr);
        if (store->channel)
            store->channel->state = 2;
        return relay.Sent();
    }
    std::vector<vt::Out> Ask(const std::string& method, const std::string& payload)
    {
        relay.Deliver(vt::Pkt(10, 5, ++id, "site", 12, 6, 5, method, payload));
        return relay.Sent();
    }
    // The reply's payload, or "<none>"; pushes sent with it go to pushes.
    std::string Request(const std::string& method, const std::string& payload, std::vector<vt::Out>* pushes = nullptr)
    {
        std::string reply = "<none>";
        for (vt::Out& o : Ask(method, payload)) {
            if (o.id == id && o.dst == 6)
                reply = o.payload;
            else if (pushes)
                pushes->push_back(o);
        }
        return reply;
    }
    static std::string Req(const std::string& rest, const char* schedule = kId)
    {
        return std::string("{\"version\":1,\"uuid\":\"") + schedule + "\"" + rest + "}";
    }
};

TEST_F(StoreWorld, OpensItsChannelOnceTheNetworkExistsAndAnnounces)
{
    Work();
    EXPECT_EQ(store->channel, nullptr);
    std::vector<vt::Out> out = Join();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].method, "Announce");
    EXPECT_EQ(out[0].type, 4);
    EXPECT_EQ(out[0].dst, 0);
    EXPECT_EQ(out[0].chan, 12);
    EXPECT_EQ(out[0].payload, "");
    EXPECT_STREQ(store->channel->utilizer_id, wSchedulesV2_Utilizer);
    Work();
    EXPECT_TRUE(relay.Sent().empty()) << "announced once";
}

TEST_F(StoreWorld, ANewNetworkGetsTheChannelAgain)
{
    Join();
    wNetworkSubLayer* first = g_network;
    wNetworkLayer_DisposeNetwork(first);  // a restarted relay client
    g_network = relay.Joined("site", 5);
    Work();
    std::vector<vt::Out> out = relay.Sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].method, "Announce");
    EXPECT_EQ(store->channel, g_network->channels[0]);
}

TEST_F(StoreWorld, RequestsAnswerWithTheirCodes)
{
    Join();
    std::string upper = "5B0C1D2E-3F40-4A51-8B62-7C8D9E0F1A2B";
    struct Case {
        const char* method;
        std::string payload;
        std::string reply;
    } cases[] = {
        {"GetList", "",
         std::string("{\"success\":0,\"list\":[{\"uuid\":\"") + kId + "\",\"name\":\"Heating\\/Week\"}]}"},
        {"GetSchedule", "{\"version\":2,\"uuid\":\"" + std::string(kId) + "\"}", "<none>"},
        {"GetSchedule", "{\"version\":1}", "<none>"},
        {"GetSchedule", "not json", "<none>"},
        {"Unknown", Req(""), "<none>"},
        {"GetSchedule", Req("", "00000000-0000-4000-8000-000000000000"), "{\"success\":1}"},
        {"GetSchedule", Req(",\"includeItems\":false", upper.c_str()),
         std::string("{\"success\":0, \"data\": {\"version\":2,\"uuid\":\"") + kId +
             "\",\"name\":\"Heating\\/Week\",\"value\":{\"enabled\":false,\"unit\":\"\",\"max\":0.0000,\"min\":0.0000},"
             "\"outputs\":[\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]}}"},
        {"SetSchedule", Req(",\"data\":{\"version\":2,\"value\":{\"min\":5}}"), "{\"success\":0,\"code\":0}"},
        {"SetSchedule", Req(",\"data\":{\"version\":2,\"value\":{\"min\":5}}"), "{\"success\":2,\"code\":1}"},
        {"SetSchedule", Req(",\"data\":{\"version\":1}"), "{\"success\":2,\"code\":-2}"},
        {"SetSchedule", Req(",\"data\":{}", "00000000-0000-4000-8000-000000000000"), "{\"success\":1,\"code\":0}"},
        {"SetItem", Req(",\"data\":{\"title\":\"x\"}"), "{\"success\":-2}"},
        {"SetItem", Req(",\"data\":{\"uuid\":\"" + std::string(kItem) + "\"}"), "{\"success\":-3}"},
        {"DeleteItem", Req(",\"data\":{\"uuid\":\"" + std::string(kItem) + "\"}"), "{\"success\":1}"},
        {"DeleteItem", Req(",\"data\":{}"), "{\"success\":-3}"},
        {"GetEvents", Req(",\"data\":{\"uuid\":\"" + std::string(kItem) + "\"}"), "{\"success\":1}"},
        {"GetEvents", Req(",\"data\":{}", "00000000-0000-4000-8000-000000000000"), "{\"success\":-1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.payload);
        EXPECT_EQ(Request(c.method, c.payload), c.reply);
    }
}

TEST_F(StoreWorld, SetItemAddsThenReplacesAndDeleteRemovesWithPushes)
{
    Join();
    std::vector<vt::Out> pushes;
    EXPECT_EQ(Request("SetItem", Req(",\"data\":" + ItemText())), "{\"success\":1}");
    EXPECT_EQ(Request("SetItem", Req(",\"data\":" + ItemText(kItem, "Evening"))), "{\"success\":0}");
    Request("SetItem", Req(",\"data\":" + ItemText()), &pushes);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].method, "ItemEvent");
    EXPECT_EQ(pushes[0].dst, 0);
    json_t* push = json_loads(pushes[0].payload.c_str(), 0, nullptr);
    ASSERT_NE(push, nullptr) << pushes[0].payload;
    EXPECT_STREQ(json_string_value(json_object_get(push, "event")), "edited");
    EXPECT_STREQ(json_string_value(json_object_get(push, "schedule")), kId);
    EXPECT_STREQ(json_string_value(json_object_get(json_object_get(push, "data"), "title")), "Morning");
    json_decref(push);
    ASSERT_EQ(schedule->items.count, 1);
    wString written;
    wString_Initialize(&written, 256);
    wScheduleV2Item_Write((wScheduleV2Item*)LinkedList_GetFirst(&schedule->items), &written);
    EXPECT_NE(pushes[0].payload.find(std::string(",\"data\":") + written.text + "}"), std::string::npos);
    wString_Dispose(&written);
    clock.Advance(1000);
    Work();
    Work();
    std::string file = vt::ReadFile(std::string("wSchedules/") + kId + ".json");
    EXPECT_EQ(file.find(kItem), file.rfind(kItem)) << "the item is on file once";
    EXPECT_NE(file.find("Morning"), std::string::npos);

    pushes.clear();
    EXPECT_EQ(Request("DeleteItem", Req(",\"data\":{\"uuid\":\"" + std::string(kItem) + "\"}"), &pushes),
              "{\"success\":0}");
    EXPECT_EQ(Request("DeleteItem", Req(",\"data\":{\"uuid\":\"" + std::string(kItem) + "\"}")), "{\"success\":1}");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].payload,
              std::string("{\"schedule\":\"") + kId + "\",\"uuid\":\"" + kItem + "\",\"event\":\"deleted\"}");
    std::string log = vt::ReadFile(std::string("wSchedules/") + kId + ".events");
    EXPECT_NE(log.find(std::string(",itemAdded,") + kItem + "\r\n"), std::string::npos);
    EXPECT_NE(log.find(std::string(",itemDeleted,") + kItem + "\r\n"), std::string::npos);
}

TEST_F(StoreWorld, GetEventsPagesAndRefusesBadDates)
{
    Join();
    Request("SetItem", Req(",\"data\":" + ItemText()));
    auto events = [&](const std::string& extra) {
        return Request("GetEvents", Req(",\"data\":{\"uuid\":\"" + std::string(kItem) + "\"" + extra + "}"));
    };
    std::string all = events(",\"start\":\"2024-05-06\",\"end\":\"2024-07-01\"");
    json_t* doc = json_loads(all.c_str(), 0, nullptr);
    ASSERT_NE(doc, nullptr) << all;
    json_t* list = json_object_get(doc, "list");
    ASSERT_GE(json_array_size(list), 10u);
    std::string page = events(",\"start\":\"2024-05-06\",\"end\":\"2024-07-01\",\"pageSize\":5,\"page\":1");
    json_t* paged = json_loads(page.c_str(), 0, nullptr);
    json_t* want = json_array();
    for (size_t i = 5; i < 10; i++)
        json_array_append(want, json_array_get(list, i));
    EXPECT_TRUE(json_equal(json_object_get(paged, "list"), want)) << page;
    json_decref(want);
    json_decref(paged);
    json_decref(doc);
    EXPECT_EQ(events(",\"start\":\"2024-05-06\""), "{\"success\":-4}");
    EXPECT_EQ(events(",\"start\":\"2024-05-6\",\"end\":\"2024-07-01\""), "{\"success\":-5}");
}

TEST_F(StoreWorld, ItemsAndListsStayWithinTheirBounds)
{
    Join();
    for (int i = 0; i < wScheduleV2_ItemsMax; i++)
        ASSERT_EQ(Request("SetItem", Req(",\"data\":" + ItemText(""))), "{\"success\":1}") << i;
    EXPECT_EQ(Request("SetItem", Req(",\"data\":" + ItemText())), "{\"success\":-4}");
    auto* last = (wScheduleV2Item*)LinkedList_GetLast(&schedule->items);
    EXPECT_EQ(Request("SetItem", Req(",\"data\":" + ItemText(last->uuid.string, "Edited"))), "{\"success\":0}")
        << "a full schedule still takes edits";
    EXPECT_EQ(schedule->items.count, wScheduleV2_ItemsMax);
}

}  // namespace
