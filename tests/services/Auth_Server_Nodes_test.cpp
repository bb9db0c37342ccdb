#include <gtest/gtest.h>

#include <jansson.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/StateMachineWorker.h"
#include "services/Auth_Server_Nodes.h"
#include "services/SMTPClient.h"
#include "support/Core.h"
#include "support/Passes.h"
#include "support/Support.h"

namespace {

constexpr const char* kAnn = "aaaaaaaa-0000-4000-8000-00000000000a";
constexpr const char* kBob = "bbbbbbbb-0000-4000-8000-00000000000b";
constexpr const char* kGroup = "cccccccc-0000-4000-8000-00000000000c";

std::string NodeFile(int type, const char* name, const char* mail, uint64_t lastSeen, const char* parent)
{
    return std::string(R"({"version":2,"type":)") + std::to_string(type) + R"(,"name":")" + name + R"(","mail":")" +
           mail + R"(","phone":"","rights":"","fpType":1,"lastSeen":)" + std::to_string(lastSeen) +
           R"(,"memberOf":[")" + parent + R"("]})";
}

void Write(const std::vector<std::pair<std::string, std::string>>& files)
{
    mkdir("data", 0700);
    mkdir("data/nodes", 0700);
    for (auto& f : files)
        vt::WriteFile("data/nodes/" + f.first, f.second);
}

std::vector<std::pair<std::string, std::string>> Fixture()
{
    return {{AUTH_MASTER_NODE, NodeFile(2, "Master", "", 9, "")},
            {AUTH_ADMINISTRATOR_NODE, NodeFile(1, "Administrator", "admin@example.com", 7, AUTH_MASTER_NODE)},
            {AUTH_PUBLIC_NODE, NodeFile(2, "Public", "", 8, AUTH_MASTER_NODE)},
            {kAnn, NodeFile(1, R"(Ann \"<b>\")", "ann@example.com", 5, kGroup)},
            {kBob, NodeFile(1, "Bob", "bob@example.com", 3, kGroup)},
            {kGroup, NodeFile(2, "Group", "", 6, AUTH_MASTER_NODE)}};
}

}  // namespace

TEST(Auth_Server_Nodes, LoadsTheFolder)
{
    vt::FakeClock clock;
    vt::TempDir dir;
    {
        Write({});
        vt::CaptureStdout out;
        Auth_Server_Nodes empty;
        ASSERT_EQ(Auth_Server_Nodes_Initialize(&empty, "data/nodes", "", ""), 0);
        EXPECT_EQ(empty.nodes.count, 0u);
        std::string printed = out.Take();
        for (const char* line :
             {"Failed to find master node!", "Failed to find Administrator node!", "Failed to find public node!"})
            EXPECT_NE(printed.find(line), std::string::npos) << line;
        Auth_Server_Nodes_Dispose(&empty);
    }
    auto files = Fixture();
    files.emplace_back(std::string(kAnn) + "~", "{}");
    files.emplace_back("notes.txt", "{}");
    files.emplace_back("00000000-0000-0000-0000-000000000000", NodeFile(1, "Everyone", "", 1, AUTH_MASTER_NODE));
    Write(files);
    Auth_Server_Nodes s;
    ASSERT_EQ(Auth_Server_Nodes_Initialize(&s, "data/nodes", "", ""), 0);
    EXPECT_FALSE(vt::ReadFile(std::string("data/nodes/") + kAnn + "~").size());  // backups deleted
    EXPECT_EQ(vt::ReadFile("data/nodes/notes.txt"), "{}");                       // other files left alone
    ASSERT_EQ(s.nodes.count, 6u);
    std::vector<std::string> order;
    for (uint32_t i = 0; i < s.nodes.count; i++)
        order.push_back(((Auth_Server_Node*)s.nodes.items[i])->m_Name.text);
    EXPECT_EQ(order, (std::vector<std::string>{"Bob", "Ann \"<b>\"", "Group", "Administrator", "Public", "Master"}))
        << "ascending lastSeen";
    ASSERT_NE(s.master, nullptr);
    ASSERT_NE(s.administrator, nullptr);
    ASSERT_NE(s.publicNode, nullptr);

    Auth_Server_Node* n = nullptr;
    EXPECT_EQ(Auth_Server_Nodes_LookupByMail(&s, "ANN@example.com", &n), 0);
    EXPECT_STREQ(Auth_Server_Node_Id(n), kAnn);
    EXPECT_EQ(Auth_Server_Nodes_LookupByMail(&s, "admin@example.com", &n), 1);
    uint8_t hash32[32] = {};
    EXPECT_EQ(Auth_Server_Nodes_LookupByHash(&s, hash32, 32, &n), 1);
    ASSERT_EQ(Auth_Server_Node_SetUserPassword(s.master, "x"), 0);
    EXPECT_EQ(Auth_Server_Nodes_LookupByHash(&s, s.master->m_Hash512, 64, &n), 1);
    EXPECT_EQ(Auth_Server_Nodes_LookupByResetCode(&s, "00000000-0000-0000-0000-000000000000", &n), -1);
    EXPECT_EQ(Auth_Server_Nodes_LookupByResetCode(&s, "12345678-1234-4234-8234-123456789abc", &n), 1);

    // Create: an existing id changes nothing; a bad or zero id gets a fresh one.
    json_t* existing = json_pack("{s:i s:s s:s}", "version", 2, "uuid", kAnn, "name", "Other");
    EXPECT_EQ(Auth_Server_Nodes_Create(&s, existing, &n), 2);
    for (const char* id : {"abc", "00000000-0000-0000-0000-000000000000"}) {
        SCOPED_TRACE(id);
        json_t* d = json_pack("{s:i s:i s:s s:s s:[s]}", "version", 2, "type", 1, "uuid", id, "name", "New", "memberOf",
                              kGroup);
        Auth_Server_Node* made = nullptr;
        ASSERT_EQ(Auth_Server_Nodes_Create(&s, d, &made), 0);
        EXPECT_TRUE(uuid_Validate(Auth_Server_Node_Id(made)));
        EXPECT_FALSE(uuid_IsEmpty(made->m_License.id.bytes));
        EXPECT_EQ(made->m_MemberOf.count, 1u);
        json_decref(d);
    }
    json_decref(existing);
    EXPECT_EQ(s.nodes.count, 8u);

    // The user list parses as JSON inside brackets, texts escaped.
    wString list;
    wString_Initialize(&list, 256);
    wString_Set(&list, "[");
    ASSERT_EQ(Auth_Server_Nodes_GetList(&s, &list, 1, 2), 0);
    wString_Append(&list, "]", 1);
    json_error_t error;
    json_t* parsed = json_loads(list.text, 0, &error);
    ASSERT_NE(parsed, nullptr) << list.text;
    EXPECT_EQ(json_array_size(parsed), 5u);  // Bob, Ann, Administrator and the two new users
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(parsed, 1), "name")), "Ann \"<b>\"");
    json_decref(parsed);
    wString_Dispose(&list);

    Auth_Server_Node* group = nullptr;
    ASSERT_EQ(Auth_Server_Nodes_Get(&s, kGroup, &group), 0);
    ASSERT_EQ(Auth_Server_Nodes_Remove(&s, group), 0);  // its members move under the master
    ASSERT_EQ(Auth_Server_Nodes_Get(&s, kBob, &n), 0);
    EXPECT_EQ(n->m_MemberOf.items[0], s.master);
    Auth_Server_Nodes_Dispose(&s);
}

// The reset link through a real SMTP server: the account's mail first, then
// the Administrator's copy without the code; the code lives an hour.
TEST(Auth_Server_Nodes, ResetLinkMailsAndExpires)
{
    vt::FakeClock clock;
    vt::TempDir dir;
    uint16_t port = vt::FreePort();
    std::string record = dir / "record";
    vt::Peer server({"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/smtp_fake.py",
                     std::to_string(port), record});
    if (!vt::WaitForPort(port, 8000))
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    StateMachineWorker_Initialize();
    StateMachineWorker_SetThrottle(0, 100, 5, 10, 1000);
    Write(Fixture());
    Auth_Server_Nodes s;
    ASSERT_EQ(Auth_Server_Nodes_Initialize(&s, "data/nodes", ("127.0.0.1:" + std::to_string(port)).c_str(),
                                           "web.example.com"),
              0);
    Auth_Server_Node* ann = nullptr;
    ASSERT_EQ(Auth_Server_Nodes_Get(&s, kAnn, &ann), 0);
    ASSERT_EQ(Auth_Server_Nodes_StartTask(&s), 0);  // the store's own task writes the node files
    ASSERT_EQ(Auth_Server_Node_UserResetPassword(ann), 0);
    std::string code = ann->m_ResetCode.string;
    std::string timeout = std::to_string(clock.Wall() / 1000 + 3600);
    EXPECT_EQ(Auth_Server_Nodes_LookupByResetCode(&s, code.c_str(), nullptr), 0);
    ASSERT_TRUE(vt::PassUntil([&] { return s.smtp->queued == 0 && vt::ReadFile(record).size(); }));
    std::string mails = vt::ReadFile(record);
    size_t second = mails.find('\n') + 1;
    std::string first = mails.substr(0, second), copy = mails.substr(second);
    EXPECT_NE(first.find("[\"ann@example.com\"]"), std::string::npos) << mails;
    EXPECT_NE(copy.find("[\"admin@example.com\"]"), std::string::npos) << mails;
    auto hex = [](const std::string& t) { return vt::ToHex(t.data(), t.size()); };
    EXPECT_NE(first.find(hex("https://web.example.com?boot=")), std::string::npos);
    EXPECT_NE(first.find(hex(code)), std::string::npos);
    EXPECT_NE(first.find(hex("Hello Ann &quot;&lt;b&gt;&quot;!")), std::string::npos);  // the name cannot add markup
    EXPECT_EQ(copy.find(hex(code)), std::string::npos);
    EXPECT_NE(copy.find(hex("reset=******")), std::string::npos);

    clock.Advance(1000);
    ASSERT_TRUE(vt::PassUntil([&] { return ann->m_SaveReason == 0; }));
    std::string file = vt::ReadFile(std::string("data/nodes/") + kAnn);
    EXPECT_NE(file.find("\"reset\":{\r\n\t\t\"timeout\":" + timeout), std::string::npos) << file;
    clock.Advance(3600000);
    ASSERT_TRUE(vt::PassUntil([&] { return uuid_IsEmpty(ann->m_ResetCode.bytes) && ann->m_SaveReason == 0; }));
    EXPECT_EQ(vt::ReadFile(std::string("data/nodes/") + kAnn).find("reset"), std::string::npos);
    EXPECT_EQ(Auth_Server_Nodes_LookupByResetCode(&s, code.c_str(), nullptr), 1);

    // A temporary password: a new record, mustSetPWD, the password masked in the copy.
    ASSERT_EQ(Auth_Server_Node_ResetPassword(ann, nullptr, "https://web.example.com", 0), 0);
    EXPECT_EQ(ann->m_MustSetPWD, 1);
    EXPECT_EQ(vt::ReadFile(std::string("data/nodes/licenses/") + kAnn + ".lic").size(), 256u);
    ASSERT_TRUE(vt::PassUntil([&] { return s.smtp->queued == 0 && vt::ReadFile(record).size() > mails.size(); }));
    ASSERT_TRUE(vt::PassUntil([&] {
        std::string all = vt::ReadFile(record);
        return std::count(all.begin(), all.end(), '\n') == 4;
    }));
    std::string later = vt::ReadFile(record).substr(mails.size());
    EXPECT_NE(later.find(hex("L\xc3\xb6senord: ******")), std::string::npos);
    Auth_Server_Nodes_Dispose(&s);
    StateMachineWorker_Work(nullptr);
    StateMachineWorker_Dispose();
}

TEST(Auth_Server_Nodes, TakesItsHostsFromTheEndpoints)
{
    vt::FakeClock clock;
    vt::TempDir dir;
    ASSERT_EQ(vt::FreshCore(), 0);
    json_t* endpoints = json_object_get(g_VornCore.config, "endpoints");
    json_object_set_new(endpoints, "smtp", json_string("mail.example.com:2525"));
    json_object_set_new(endpoints, "webos", json_string("web.example.com"));
    Write({});
    Auth_Server_Nodes s;
    ASSERT_EQ(Auth_Server_Nodes_Initialize(&s, "data/nodes", nullptr, nullptr), 0);
    ASSERT_NE(s.smtp, nullptr);
    EXPECT_STREQ(s.smtp->host, "mail.example.com");
    EXPECT_EQ(s.smtp->port, 2525);
    EXPECT_EQ(s.smtp->userLength, 0u);  // never a login
    EXPECT_STREQ(s.webHost.text, "web.example.com");
    Auth_Server_Nodes_Dispose(&s);
    json_object_set_new(endpoints, "smtp", json_string(""));
    ASSERT_EQ(Auth_Server_Nodes_Initialize(&s, "data/nodes", nullptr, nullptr), 0);
    EXPECT_EQ(s.smtp, nullptr);  // no mail server: account mails answer -1
    Auth_Server_Nodes_Dispose(&s);
    vt::ReleaseCore();
}
