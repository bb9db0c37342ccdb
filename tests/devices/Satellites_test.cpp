// The satellite registry on side A of a session pair, fed with member files
// in the test's folder; side B is a satellite speaking to it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "Libs/Folder.h"
#include "Libs/JSON/JSON.h"
#include "core/StateMachineWorker.h"
#include "devices/Satellites.h"
#include "support/SessionPair.h"

namespace {

constexpr char kFamily[] = "5a7e1111-2222-4333-8444-555566667777";
constexpr char kMember[] = "5a7e0001-0000-4000-8000-000000000001";
const std::string kDescription =
    std::string("{\"id\": \"") + kFamily +
    "\", \"function\": \"STRING(Sat)\", \"devices\": [{\"id\": \"lamp\", \"channel\": \"UI8(1)\"}, "
    "{\"id\": \"dial\", \"channel\": \"not a value\"}]}";

struct SatellitesTest : ::testing::Test, vt::SessionPair {
    Satellites* holder = nullptr;
    std::vector<std::string> heard;  // "<member id> <method>"
    SatellitesTest() : SessionPair(false, false)
    {
        StateMachineWorker_Initialize();
        EXPECT_EQ(Satellites_InitializeGlobal(a.device, &holder), 0);
    }
    ~SatellitesTest() override
    {
        Satellites_DisposeGlobal(&holder);
        StateMachineWorker_Dispose();
    }
    std::string Folder() const { return std::string("satellites/") + kFamily; }
    void Member(const std::string& name, const std::string& fields)
    {
        Folder_CreateRecursive(Folder().c_str());
        vt::WriteFile(Folder() + "/" + name, "{" + fields + "}");
    }
    static int Heard(void* user, SatellitesDevice* d, ComMessage* m, uint64_t)
    {
        static_cast<SatellitesTest*>(user)->heard.push_back(std::string(d->id.string) + " " +
                                                            ComValue_ToString_ex(&m->method));
        return 1;
    }
    void Work() { Satellites_Work(holder->task, now()); }
    int Offer(const char* function, const char* channel, const char* src, const char* method = "Set")
    {
        ComMessage m;
        ComMessage_Clear(&m);
        m.type = ComMessage_Type_UnAck;
        if (function)
            m.function = vt::Parsed(function);
        if (channel)
            m.channel = vt::Parsed(channel);
        m.src = vt::Parsed(src);
        ComMessage_SetMethodString(&m, method);
        return Satellites_HandleMessage(holder, holder->session, &m, now());
    }
};

TEST_F(SatellitesTest, AMemberWithoutIdGetsANewOneInPlaceAndADuplicateIdIsRefused)
{
    SatellitesFamily* family = nullptr;
    Member("new.json", "\"src\": \"UI8(7)\", \"family\": \"" + std::string(kFamily) + "\", \"device\": \"lamp\"");
    Member("one.json", "\"id\": \"" + std::string(kMember) + "\", \"src\": \"UI8(8)\"");
    Member("ignored.txt", "\"id\": 1");
    ASSERT_EQ(Satellites_RegisterFamily(holder, kDescription.c_str(), &family), 0);
    EXPECT_EQ(Satellites_RegisterFamily(holder, kDescription.c_str(), nullptr), -3);
    EXPECT_EQ(Satellites_RegisterFamily(holder, "{", nullptr), -1);
    EXPECT_EQ(Satellites_RegisterFamily(holder, "{\"function\": \"STRING(x)\"}", nullptr), -2);
    EXPECT_EQ(Satellites_RegisterFamily(holder, "{\"id\": \"not-a-uuid\"}", nullptr), -4);
    Work();
    ASSERT_EQ(family->members.count, 2);
    EXPECT_EQ(holder->devices.count, 2);
    EXPECT_FALSE(vt::ReadFile(Folder() + "/new.json").size());  // renamed
    SatellitesDevice* fresh = nullptr;
    for (LinkedListNode* n = family->members.head; n; n = n->next)
        if (strcmp(static_cast<SatellitesDevice*>(n->item)->id.string, kMember) != 0)
            fresh = static_cast<SatellitesDevice*>(n->item);
    ASSERT_NE(fresh, nullptr);
    std::string id = fresh->id.string;
    EXPECT_EQ(id.substr(32), "0000");
    json_t* saved = json_loads(vt::ReadFile(Folder() + "/" + id + ".json").c_str(), 0, nullptr);
    EXPECT_EQ(jansson_readString(saved, "id"), id);
    EXPECT_STREQ(jansson_readString(saved, "src"), "UI8(7)");
    json_decref(saved);

    // A second file with a held id: -4, and the file stays.
    Member("two.json", "\"id\": \"" + std::string(kMember) + "\", \"src\": \"UI8(9)\"");
    EXPECT_EQ(SatellitesFamily_LoadDevice(family, (Folder() + "/two.json").c_str()), -4);
    EXPECT_EQ(holder->devices.count, 2);
    // A file already holding a UUID id (a stop between the rewrite and the rename) keeps it.
    Member("left.json", "\"id\": \"5a7e0002-0000-4000-8000-000000000000\", \"src\": \"UI8(3)\"");
    EXPECT_EQ(SatellitesFamily_LoadDevice(family, (Folder() + "/left.json").c_str()), 0);
    EXPECT_EQ(access((Folder() + "/left.json").c_str(), F_OK), 0);
    EXPECT_EQ(SatellitesFamily_LoadDevice(family, (Folder() + "/missing.json").c_str()), -1);
    struct Case {
        const char* fields;
        int result;
    } bad[] = {{"\"id\": \"5a7e0003-0000-4000-8000-000000000000\"", -3},
               {"\"id\": \"5a7e0004-0000-4000-8000-000000000000\", \"src\": \"nonsense\"", -3}};
    for (const Case& c : bad) {
        Member("bad.json", c.fields);
        EXPECT_EQ(SatellitesFamily_LoadDevice(family, (Folder() + "/bad.json").c_str()), c.result) << c.fields;
    }
}

TEST_F(SatellitesTest, MessagesGoToTheMembersOfTheirFunctionChannelAndSource)
{
    SatellitesFamily* family = nullptr;
    Member("lamp.json", "\"id\": \"" + std::string(kMember) + "\", \"src\": \"UI8(7)\", \"family\": \"" + kFamily +
                            "\", \"device\": \"lamp\"");
    Member("dial.json", "\"id\": \"5a7e0009-0000-4000-8000-000000000000\", \"src\": \"UI8(8)\", \"family\": \"" +
                            std::string(kFamily) + "\", \"device\": \"dial\"");
    ASSERT_EQ(Satellites_RegisterFamily(holder, kDescription.c_str(), &family), 0);
    Work();
    Work();
    for (LinkedListNode* n = holder->devices.head; n; n = n->next) {
        auto* d = static_cast<SatellitesDevice*>(n->item);
        d->user = this;
        d->received = Heard;
    }
    struct Case {
        const char *function, *channel, *src;
        int result;
    } cases[] = {
        {"STRING(Sat)", "UI8(1)", "UI8(7)", 1},  // the lamp, resolved
        {"STRING(Sat)", "UI8(1)", "UI8(8)", 0},  // another source
        {"STRING(Sat)", "UI8(2)", "UI8(7)", 0},  // another channel
        {"STRING(Sat)", nullptr, "UI8(8)", 0},   // the dial's kind has no good channel: unresolved
        {nullptr, nullptr, "UI8(8)", 1},         // an unresolved member takes what carries neither
        {nullptr, nullptr, "UI8(7)", 0},
    };
    for (const Case& c : cases) {
        heard.clear();
        EXPECT_EQ(Offer(c.function, c.channel, c.src), c.result)
            << (c.function ? c.function : "-") << " " << (c.channel ? c.channel : "-") << " " << c.src;
    }
    SatellitesDevice* dial = nullptr;
    ASSERT_EQ(Satellites_GetDevice(holder, "5a7e0009-0000-4000-8000-000000000000", &dial), 0);
    EXPECT_EQ(dial->function.type, ComValue_Type_NONE);
    EXPECT_EQ(dial->channel.type, ComValue_Type_NONE);
}

TEST_F(SatellitesTest, BindIsAnsweredWithOneByteOverTheWire)
{
    ComMessage_FuncOut_Set(
        &holder->session->funcOut, holder, nullptr,
        [](void* user, ComMessage* m, uint64_t now) {
            auto* s = static_cast<Satellites*>(user);
            return Satellites_HandleMessage(s, s->session, m, now);
        },
        nullptr);
    std::string remote = std::string("UUID(") + vt::kSideA + ")";
    vOduSession* peer = b.Open("STRING(Satellites)", nullptr, remote.c_str());
    ComMessage* m = nullptr;
    ASSERT_EQ(vOduSession_CreateMessage(peer, nullptr, ComMessage_Type_Request, "Bind", -64, &m), 0);
    ASSERT_EQ(vOduSession_SendMessage(peer, m, 1000, 1, nullptr, nullptr), 0);
    SessionPair::Run(100);
    auto replies = Sent(true, "Bind");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->m.type, ComMessage_Type_Response);
    EXPECT_EQ(replies[0]->body, std::vector<uint8_t>{1});
}

TEST(SatellitesGlobal, HoldersShareOneRegistryThatGoesWithTheLast)
{
    vt::TempDir dir;
    StateMachineWorker_Initialize();
    Satellites *first = nullptr, *second = nullptr;
    ASSERT_EQ(Satellites_InitializeGlobal(nullptr, &first), 0);
    ASSERT_EQ(Satellites_InitializeGlobal(nullptr, &second), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->session, nullptr);  // no device: the registry works without its session
    SatellitesFamily* family = nullptr;
    ASSERT_EQ(Satellites_RegisterFamily(first, kDescription.c_str(), &family), 0);
    vt::WriteFile(std::string("satellites/") + kFamily + "/m.json",
                  "{\"id\": \"" + std::string(kMember) + "\", \"src\": \"UI8(7)\"}");
    Satellites_Work(first->task, 0);
    EXPECT_EQ(first->devices.count, 1);
    EXPECT_EQ(Satellites_DisposeGlobal(&first), 1);
    EXPECT_EQ(first, nullptr);
    EXPECT_NE(g_Satellites, nullptr);
    EXPECT_EQ(Satellites_DisposeGlobal(&second), 0);  // families and members go with it (ASan would tell)
    EXPECT_EQ(g_Satellites, nullptr);
    EXPECT_EQ(Satellites_DisposeGlobal(&second), 0);
    StateMachineWorker_Dispose();
}

}  // namespace
