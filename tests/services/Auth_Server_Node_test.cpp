/*
 * Drives the node functions with small JSON documents and checks the node in memory, the saved
 * file and the texts made from it. Most tests go through Store, which writes node files to a
 * temporary folder, starts a node store over it and hands out nodes by id; others build single
 * nodes by hand and release them by hand. A read leaves a save reason on the node, and the store's
 * work step writes marked nodes back, so tests compare the reason first and the file after. Where
 * time matters, a fake clock is created before the store.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <jansson.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Libs/HexBase64.h"
#include "services/Auth_Server_Node.h"
#include "services/Auth_Server_Nodes.h"
#include "support/Support.h"

namespace {

constexpr const char* kUser = "aaaaaaaa-1111-4222-8333-444444444444";
constexpr const char* kSoft = "11111111-2222-3333-4444-555555555555";
constexpr const char* kHard = "22222222-3333-4444-5555-666666666666";

// The smallest master node that the tests load: a group (type 2) with no parent. Tests that give
// other nodes a memberOf of AUTH_MASTER_NODE put this text in the store under that id, so that the
// link has a target.
std::string MasterFile() { return R"({"version":2,"type":2,"name":"Master","mail":"","phone":"","rights":""})"; }

// A store over data/nodes in a temporary folder, with the files given.
struct Store {
    // Declared before the store and filled before the constructor body runs, because the paths
    // below are relative. The destructor body runs before any member is destroyed, so the store is
    // disposed while its folder still exists.
    vt::TempDir dir;
    Auth_Server_Nodes store{};
    explicit Store(std::vector<std::pair<std::string, std::string>> files = {})
    {
        mkdir("data", 0700);
        mkdir("data/nodes", 0700);
        // The files have to be written before the store is initialized, since the tests expect the
        // nodes to be there, links included, as soon as the constructor returns. Each file is
        // named by the bare node id, with no extension.
        for (auto& f : files)
            vt::WriteFile("data/nodes/" + f.first, f.second);
        EXPECT_EQ(Auth_Server_Nodes_Initialize(&store, "data/nodes", "", "web.example.com"), 0);
    }
    ~Store() { Auth_Server_Nodes_Dispose(&store); }
    // A failed lookup is recorded as a test failure and gives null, so callers that go on to use
    // the node assert on it first. The node stays with the store: tests never dispose one they got
    // here.
    Auth_Server_Node* Get(const char* id)
    {
        Auth_Server_Node* n = nullptr;
        EXPECT_EQ(Auth_Server_Nodes_Get(&store, id, &n), 0) << id;
        return n;
    }
    // Reads the disk anew on each call, so it shows what the last work step wrote and not what the
    // node holds in memory.
    std::string File(const char* id) { return vt::ReadFile(std::string("data/nodes/") + id); }
};

// Returns a new reference that the caller must release with json_decref. Text that does not parse
// records a failure with the parser's message and gives null.
json_t* Json(const std::string& text)
{
    json_error_t error;
    json_t* j = json_loads(text.c_str(), 0, &error);
    EXPECT_NE(j, nullptr) << text << ": " << error.text;
    return j;
}

std::string Hex(const uint8_t* bytes, size_t n) { return vt::ToHex(bytes, n); }

}  // namespace

TEST(Auth_Server_Node, Version4FileIsSavedAsTheExactVersion2Text)
{
    vt::FakeClock clock;
    std::string user = std::string(R"({"version":4,"type":1,"name":"Ann \"A\"\n\u00e5\\","mail":"Ann@Example.COM",)") +
                       R"("phone":"+46","rights":"U-)" + kUser + R"(#RW","lastSeen":5,"fingerprintType":3,)" +
                       R"("key":"00112233445566778899aabbccddeeff00112233","fingerprint":"fp\"x",)" +
                       R"("memberOf":[")" + AUTH_MASTER_NODE + R"("],"softKeys":[{"name":"k\"1","uuid":")" + kSoft +
                       R"(","key":"abc"}],"hardKeys":[")" + kHard + R"("]})";
    Store s({{AUTH_MASTER_NODE, MasterFile()}, {kUser, user}});
    Auth_Server_Node* n = s.Get(kUser);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->m_FingerprintType, 3u);
    EXPECT_STREQ(n->m_Mail.text, "ann@example.com");
    // This file needs several repairs at once and still gives 9, the value that a single repair
    // gives in the load tables below. The reason is therefore not a count of what was changed.
    EXPECT_EQ(n->m_SaveReason, 9u);
    Auth_Server_Nodes_Work(&s.store, 1000);
    // The comparison is byte for byte, so the uneven layout is part of what is checked: CRLF line
    // ends, tabs, no space after "hardKeys":, soft keys packed on one line, and an empty line
    // before the closing brace. A change in the formatter's spacing fails here even when the JSON
    // means the same.
    std::string expected =
        std::string("{\r\n\t\"version\": 2,\r\n\t\"type\": 1,\r\n\t\"locked\": false,\r\n") +
        "\t\"name\": \"Ann \\\"A\\\"\\n\xc3\xa5\\\\\",\r\n\t\"mail\": \"ann@example.com\",\r\n" +
        "\t\"phone\": \"+46\",\r\n\t\"rights\": \"U-" + kUser + "#RW\",\r\n\t\"lastSeen\": 5,\r\n" +
        "\t\"memberOf\": [\"" + AUTH_MASTER_NODE + "\"],\r\n\t\"fpType\": 3,\r\n" +
        "\t\"key\": \"00112233445566778899aabbccddeeff00112233\",\r\n" +
        "\t\"fingerprint\": \"fp\\\"x\",\r\n\t\"softKeys\": [\r\n\t\t{\"name\":\"k\\\"1\",\"uuid\":\"" + kSoft +
        "\",\"key\":\"abc\"}\r\n\t],\r\n\t\"hardKeys\":[\r\n\t\t\"" + kHard + "\"\r\n\t]\r\n\r\n}";
    EXPECT_EQ(s.File(kUser), expected);
    struct stat st;
    ASSERT_EQ(stat(("data/nodes/" + std::string(kUser)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Nothing pending: the next steps write nothing.
    unlink(("data/nodes/" + std::string(kUser)).c_str());
    clock.Advance(5000);
    Auth_Server_Nodes_Work(&s.store, 3000);
    EXPECT_FALSE(vt::ReadFile("data/nodes/" + std::string(kUser)).size());
    // The written text reads back to the same node and the same text.
    Store again({{AUTH_MASTER_NODE, MasterFile()}, {kUser, expected}});
    Auth_Server_Node* back = again.Get(kUser);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->m_Name.text, "Ann \"A\"\n\xc3\xa5\\");
    EXPECT_EQ(back->m_SaveReason, 0u);
    wString text;
    wString_Initialize(&text, 512);
    ASSERT_EQ(Auth_Server_Node_Format(back, &text), 0);
    EXPECT_EQ(std::string(text.text), expected);
    wString_Dispose(&text);
}

TEST(Auth_Server_Node, LoadModeRepairsAndMarksForSaving)
{
    vt::FakeClock clock;  // 2026-01-01
    // The clock counts in milliseconds, while the "timeout" of a reset is in seconds. now_s - 1
    // has therefore just run out and now_s + 60 is still open, whatever the real time is.
    uint64_t now_s = clock.Wall() / 1000;
    // What one file must give after loading. A missing name becomes "No name" and type 9 falls
    // back to 0; a reset that ran out a second ago loses its code, and one with a minute left
    // keeps it. The first three are marked 9 to be rewritten, while the fourth is already in order
    // and stays at 0.
    struct Row {
        const char* id;
        std::string file;
        const char* name;
        uint32_t type;
        bool reset, locked;
        uint32_t reason;
    } rows[] = {
        {"00000000-0000-4000-8000-000000000001",
         R"({"version":2,"type":1,"mail":"","phone":"","rights":"","fpType":1})", "No name", 1, false, false, 9},
        {"00000000-0000-4000-8000-000000000002",
         R"({"version":3,"type":9,"name":"T","mail":"","phone":"","rights":"","fpType":1})", "T", 0, false, false, 9},
        {"00000000-0000-4000-8000-000000000003",
         R"({"version":2,"type":1,"name":"R","mail":"","phone":"","rights":"","fpType":1,"reset":{"timeout":)" +
             std::to_string(now_s - 1) + R"(,"code":"12345678-1234-4234-8234-123456789abc"}})",
         "R", 1, false, false, 9},
        {"00000000-0000-4000-8000-000000000004",
         R"({"version":2,"type":1,"name":"K","mail":"","phone":"","rights":"","fpType":1,"locked":true,"reset":{"timeout":)" +
             std::to_string(now_s + 60) + R"(,"code":"12345678-1234-4234-8234-123456789abc"}})",
         "K", 1, true, true, 0},
    };
    std::vector<std::pair<std::string, std::string>> files{{AUTH_MASTER_NODE, MasterFile()}};
    // The parent is put in right after the opening brace, giving
    // {"memberOf":["<master>"],"version":2, and so on. With a known parent the reasons in the
    // table come from the file's own fields; a node whose parents are all unknown is put under the
    // master and marked for that, as MapsMemberOfAndSearchesTheGraph shows.
    for (auto& r : rows)
        files.emplace_back(r.id,
                           std::string(r.file).insert(1, std::string("\"memberOf\":[\"") + AUTH_MASTER_NODE + "\"],"));
    files.emplace_back("00000000-0000-4000-8000-000000000005", R"({"version":5,"name":"V"})");
    Store s(files);
    // Version 5 is refused on load, so the id is unknown to the store and the lookup gives 1. The
    // lookup takes a null result pointer, which lets a test ask just whether a node exists.
    EXPECT_EQ(Auth_Server_Nodes_Get(&s.store, "00000000-0000-4000-8000-000000000005", nullptr), 1);
    for (auto& r : rows) {
        SCOPED_TRACE(r.id);
        Auth_Server_Node* n = s.Get(r.id);
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(n->m_Name.text, r.name);
        EXPECT_EQ(n->m_Type, r.type);
        EXPECT_EQ(!uuid_IsEmpty(n->m_ResetCode.bytes), r.reset);
        EXPECT_EQ(n->m_Locked, r.locked);
        EXPECT_EQ(n->m_SaveReason, r.reason);
    }
    // Writes the three marked nodes and clears their reasons. The edit checks further down depend
    // on this: without it the first node would still carry its 9 from loading, and "the same
    // values mark nothing" could not be seen.
    Auth_Server_Nodes_Work(&s.store, 1000);
    EXPECT_NE(s.File(rows[2].id).find("\"fpType\": 1"), std::string::npos);
    EXPECT_EQ(s.File(rows[2].id).find("reset"), std::string::npos);
    Auth_Server_Node* locked = s.Get(rows[3].id);
    // A locked node refuses removal with -1, and its file must still be on disk afterwards.
    EXPECT_EQ(Auth_Server_Node_Remove(locked), -1);
    EXPECT_FALSE(s.File(rows[3].id).empty());

    // Edit mode: the same values mark nothing, a new phone marks 9.
    Auth_Server_Node* n = s.Get(rows[0].id);
    json_t* same = Json(R"({"version":2,"type":1,"name":"No name","mail":"","phone":"","rights":""})");
    EXPECT_EQ(Auth_Server_Node_Read(n, same, 0), 0);
    EXPECT_EQ(n->m_SaveReason, 0u);
    json_t* phone = Json(R"({"version":2,"name":"No name","phone":"+4612"})");
    EXPECT_EQ(Auth_Server_Node_Read(n, phone, 0), 0);
    EXPECT_EQ(n->m_SaveReason, 9u);
    json_t* bad = Json(R"({"version":1,"name":"x"})");
    EXPECT_EQ(Auth_Server_Node_Read(n, bad, 0), -1);
    json_decref(same);
    json_decref(phone);
    json_decref(bad);
}

namespace {

// The node's read state as "name=value" words, in a fixed order.
std::string Describe(const Auth_Server_Node* n)
{
    bool key = false;
    for (uint8_t b : n->m_LegacyKey)
        key |= b != 0;
    char line[512];
    snprintf(line, sizeof line,
             "type=%u name=%s mail=%s phone=%s rights=%s fp=%u legacy=%s key=%d must=%u public=%u locked=%u "
             "reset=%d seen=%llu lic=%d soft=%u hard=%u reason=%u",
             n->m_Type, n->m_Name.text, n->m_Mail.text, n->m_Phone.text, n->m_Rights.text, n->m_FingerprintType,
             n->m_LegacyFingerprint.text, key, n->m_MustSetPWD, n->m_Public, n->m_Locked,
             !uuid_IsEmpty(n->m_ResetCode.bytes), (unsigned long long)n->m_LastSeen, n->m_License.hasFingerprint,
             n->m_SoftKeys.count, n->m_HardKeys.count, n->m_SaveReason);
    return line;
}

// base with the words of changes put in place of their namesakes.
std::string With(const std::string& base, const std::string& changes)
{
    std::istringstream in(base), change(changes);
    // The empty braces stand for the end-of-stream iterator, so the vector takes the words of
    // base, split at white space. A value with a space in it would fall into two words.
    std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
    for (std::string word; change >> word;)
        for (auto& w : words)
            if (w.compare(0, word.find('=') + 1, word, 0, word.find('=') + 1) == 0)
                w = word;
    std::string out;
    for (auto& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

// Load mode notes only what a rewrite of the file must repair; edit mode
// notes every difference a client sent and ignores what it may not change.
TEST(Auth_Server_Node, ReadNotesRepairsOnLoadAndDifferencesOnEdit)
{
    vt::FakeClock clock;  // 2026-01-01
    const std::string future = std::to_string(clock.Wall() / 1000 + 60);
    // Left open at both ends: file() adds the braces, and whatever it is given must be empty or
    // start with a comma. file("") thus has no "fpType", which is a repair in itself, while base
    // is the complete document that loads without a mark.
    const std::string members = R"("version":2,"type":1,"name":"A","mail":"a@x","phone":"1","rights":"R",)"
                                R"("lastSeen":7,"key":"0011","fingerprint":"fp")";
    auto file = [&](const std::string& more) { return "{" + members + more + "}"; };
    const std::string code = R"("code":"12345678-1234-4234-8234-123456789abc")";
    const std::string base = file(R"(,"fpType":1)");
    // The state that each row starts from, as Describe prints it after base is loaded. Rows name
    // just the words that should differ, so a field that changes without being named fails the
    // comparison too.
    const std::string loaded = "type=1 name=A mail=a@x phone=1 rights=R fp=1 legacy=fp key=1 must=0 public=0 "
                               "locked=0 reset=0 seen=7 lic=0 soft=0 hard=0 reason=0";
    struct Row {
        // 1 reads the document as the node's file, 0 as a client's edit. The same field can count
        // differently: a "type" of 9 is ignored in an edit, and a document with nothing but a
        // version empties nothing there, while a load with missing fields clears phone, rights and
        // the legacy credentials.
        int mode;
        bool licensed;  // the credential record holds a fingerprint
        std::string document, changes;
        // Text that must appear among what the read prints. Null leaves the output unchecked; it
        // does not demand silence.
        const char* log;
    } rows[] = {
        {1, false, base, "", nullptr},
        {1, false, R"({"version":3,"type":1,"name":"","mail":"a@x","fpType":1})",
         "name=No_name phone= rights= legacy= key=0 seen=0 reason=9", nullptr},
        {1, false, file(""), "reason=9", nullptr},
        {1, false, file(R"(,"fpType":9)"), "reason=9", nullptr},
        {1, false, file(R"(,"fpType":1,"fingerprintType":3)"), "fp=3 reason=9", nullptr},
        {1, false, file(R"(,"fpType":2)"), "fp=2", nullptr},
        {1, false, file(R"(,"fpType":1,"mustSetPWD":false)"), "reason=9", nullptr},
        {1, false, file(R"(,"fpType":1,"mustSetPWD":true,"public":true,"locked":true)"), "must=1 public=1 locked=1",
         "A must select a new password\r\n"},
        {1, false, file(R"(,"fpType":1,"reset":{"timeout":)" + future + "," + code + "}"), "reset=1", nullptr},
        {1, false, file(R"(,"fpType":1,"reset":{"timeout":)" + future + "}"), "reason=9", nullptr},
        {1, false, file(R"(,"fpType":1,"reset":{"timeout":)" + future + R"(,"code":"nope"})"), "reason=9", nullptr},
        {1, false,
         file(R"(,"fpType":1,"reset":{"timeout":)" + future + R"(,"code":"00000000-0000-0000-0000-000000000000"})"),
         "reason=9", nullptr},
        {1, false, R"({"version":2,"type":1,"name":"A","mail":"A@X","phone":"1","rights":"R","lastSeen":7,"fpType":1})",
         "legacy= key=0 reason=9", "Mail to \"A\" is changed to lower case \"a@x\"!\r\n"},
        {1, true, base, "legacy= key=0 lic=1", nullptr},  // with a credential record the file's are dropped
        {0, false, R"({"version":2})", "", nullptr},
        {0, false, R"({"version":2,"type":9,"name":"","fpType":9,"mustSetPWD":true,"public":true,"lastSeen":9})", "",
         nullptr},
        {0, false, R"({"version":2,"type":1,"name":"A","mail":"a@x","phone":"1","rights":"R","fpType":1})", "",
         nullptr},
        {0, false, R"({"version":2,"type":3})", "type=3 reason=9", nullptr},
        {0, false, R"({"version":2,"name":"B","rights":"S"})", "name=B rights=S reason=9", nullptr},
        {0, false, R"({"version":2,"mail":"B@Y"})", "mail=b@y reason=9",
         "Mail to \"A\" is changed to lower case \"b@y\"!\r\n"},
        {0, false, R"({"version":2,"fpType":2})", "fp=2 legacy= reason=9", nullptr},
        {0, true, R"({"version":2,"fpType":2})", "fp=2 legacy= key=0 lic=0 reason=9", nullptr},
        {0, false, R"({"version":2,"softKeys":[{"name":"k"}],"hardKeys":[")" + std::string(kHard) + R"("]})",
         "soft=1 hard=1 reason=9", nullptr},
        {1, false, file(R"(,"fpType":1,"softKeys":[{"name":"k"}],"hardKeys":[")" + std::string(kHard) + R"("])"),
         "soft=1 hard=1", nullptr},
    };
    Store s;
    int row = 0;
    for (auto& r : rows) {
        SCOPED_TRACE(r.document);
        char id[64];  // one per row: a credential record file stays behind
        snprintf(id, sizeof id, "aaaaaaaa-1111-4222-8333-%012d", ++row);
        Auth_Server_Node* n;
        // The node is made by hand with no file of its own, loaded with base, and disposed by hand
        // at the end of the row. Nothing carries over from one row to the next in memory.
        ASSERT_EQ(Auth_Server_Node_Initialize(&s.store, id, &n), 0);
        json_t* start = Json(base);
        ASSERT_EQ(Auth_Server_Node_Read(n, start, 1), 0);
        json_decref(start);
        if (r.licensed) {
            const uint8_t fp[4] = {1, 2, 3, 4};
            ASSERT_EQ(Auth_Server_Node_SetLicenseData(n, nullptr, 0, fp, 4), 0);  // legacy credentials move there
        }
        // Setting up the credentials may leave a reason behind. It is cleared so that the value
        // compared below comes from the one read under test.
        n->m_SaveReason = 0;
        json_t* d = Json(r.document);
        int result;
        std::string said;
        {
            vt::CaptureStdout out;
            result = Auth_Server_Node_Read(n, d, r.mode);
            said = out.Take();
        }
        json_decref(d);
        EXPECT_EQ(result, 0);
        std::string expected = With(loaded, r.changes);
        // With() splits at spaces, so the table writes "No_name" for "No name" and the underscore
        // is turned back here. It is turned back everywhere, so no expected value may hold a real
        // underscore.
        for (auto& c : expected)
            c = c == '_' ? ' ' : c;
        EXPECT_EQ(Describe(n), expected);
        if (r.log)
            EXPECT_NE(said.find(r.log), std::string::npos) << said;
        if (r.licensed) {
            // A read can change the credential record as well as the node. In the licensed edit to
            // fpType 2 the fingerprint goes, so lic=0 must hold in the file too; if only the
            // memory changed, the next load would bring the old fingerprint back.
            Auth_License back;
            Auth_License_Initialize(&back, id, 1);
            std::string lic = std::string(s.store.licensesFolder.text) + "/" + id + ".lic";
            ASSERT_EQ(Auth_License_ReadFromFile(&back, lic.c_str()), 0);
            EXPECT_EQ(back.hasFingerprint, n->m_License.hasFingerprint);  // what the read left is on disk
        }
        Auth_Server_Node_Dispose(n, 0);
    }
}

TEST(Auth_Server_Node, KeyMergesAndClientView)
{
    Store s;
    Auth_Server_Node* n;
    ASSERT_EQ(Auth_Server_Node_Initialize(&s.store, kUser, &n), 0);
    wString view;
    wString_Initialize(&view, 256);
    // A node that has read nothing yet already gives a complete view: empty texts, type 0, fpType
    // 1 and three empty arrays. A client therefore finds each member present.
    ASSERT_EQ(Auth_Server_Node_GetData(n, &view), 0);
    EXPECT_EQ(std::string(view.text), std::string("{\"version\":2,\"uuid\":\"") + kUser +
                                          "\",\"name\":\"\",\"mail\":\"\",\"phone\":\"\",\"rights\":\"\",\"type\":0,"
                                          "\"memberOf\":[],\"fpType\":1,\"softKeys\":[],\"hardKeys\":[]}");

    // Three cases in one edit: soft key "a" has no uuid and gets a fresh one, "b" keeps the uuid
    // it came with, and the number 7 among the hard keys is passed over, which leaves one. The
    // quote in the name checks the escaping in the view.
    json_t* d = Json(std::string(R"({"version":2,"name":"N\"","softKeys":[{"name":"a","key":"secret-a"},)") +
                     R"({"name":"b","uuid":")" + kSoft + R"(","key":"secret-b"}],"hardKeys":[")" + kHard + R"(",7]})");
    ASSERT_EQ(Auth_Server_Node_Read(n, d, 0), 0);
    ASSERT_EQ(n->m_SoftKeys.count, 2u);
    auto* fresh = (Auth_Server_Node_SoftKey*)n->m_SoftKeys.items[0];
    EXPECT_STRNE(fresh->m_Id.string, kSoft);
    EXPECT_EQ(n->m_HardKeys.count, 1u);
    wString_Clear(&view);
    ASSERT_EQ(Auth_Server_Node_GetData(n, &view), 0);
    std::string v = view.text;
    EXPECT_EQ(v.find("secret"), std::string::npos);  // key texts never leave
    EXPECT_NE(v.find("\"name\":\"N\\\"\""), std::string::npos);
    EXPECT_NE(v.find(std::string("{\"uuid\":\"") + kHard + "\",\"name\":\"Unknown name\"}"), std::string::npos);
    // Parsing the view is the check: Json() records a failure if an escaped name has broken the
    // text.
    json_t* parsed = Json(v);
    json_decref(parsed);

    // A key missing from the next array goes; the same array changes nothing.
    json_t* d2 = Json(std::string(R"({"version":2,"name":"N\"","softKeys":[{"name":"b","uuid":")") + kSoft +
                      R"(","key":"secret-b"}],"hardKeys":[]})");
    n->m_SaveReason = 0;
    ASSERT_EQ(Auth_Server_Node_Read(n, d2, 0), 0);
    EXPECT_EQ(n->m_SoftKeys.count, 1u);
    EXPECT_EQ(n->m_HardKeys.count, 0u);
    EXPECT_EQ(n->m_SaveReason, 9u);
    n->m_SaveReason = 0;
    ASSERT_EQ(Auth_Server_Node_Read(n, d2, 0), 0);
    EXPECT_EQ(n->m_SaveReason, 0u);
    Auth_Server_Node_SoftKey* key;
    // The refused call comes first, and key is not looked at until the second call has filled it.
    // With nulls throughout, the soft key gets the name "No Name" and a generated key text of 32
    // characters.
    EXPECT_EQ(Auth_Server_Node_AddSoftKey(n, nullptr, "short", nullptr, &key), -2);
    ASSERT_EQ(Auth_Server_Node_AddSoftKey(n, nullptr, nullptr, nullptr, &key), 0);
    EXPECT_STREQ(key->m_Name.text, "No Name");
    EXPECT_EQ(key->m_Key.length, 32u);
    json_decref(d);
    json_decref(d2);
    wString_Dispose(&view);
    Auth_Server_Node_Dispose(n, 0);
}

TEST(Auth_Server_Node, HashesFollowTheirSecrets)
{
    // Both halves of the pair are C strings here, and a bare brace list of two of those can also
    // be read as an iterator range. The written-out vector type settles which constructor is
    // meant.
    Store s(std::vector<std::pair<std::string, std::string>>{
        {AUTH_ADMINISTRATOR_NODE, R"({"version":2,"type":1,"name":"Administrator","mail":"admin@example.com",)"
                                  R"("phone":"","rights":"","fpType":1,"memberOf":[]})"}});
    Auth_Server_Node* admin = s.store.administrator;
    ASSERT_NE(admin, nullptr);
    Auth_Server_Node* user;
    json_t* d = Json(R"({"version":2,"type":1,"name":"Ann","mail":"ann@example.com"})");
    ASSERT_EQ(Auth_Server_Nodes_Create(&s.store, d, &user), 0);
    EXPECT_EQ(Auth_Server_Nodes_LookupByHash(&s.store, user->m_Hash1, 20, nullptr), 1);  // no legacy key: no hash
    // Both accounts get the same password, and the two SHA-512 values below still differ, so one
    // hash never finds both. The credential record is on disk at once: its 256 bytes are checked
    // with no work step in between.
    ASSERT_EQ(Auth_Server_Node_SetUserPassword(user, "Secret1"), 0);
    ASSERT_EQ(Auth_Server_Node_SetUserPassword(admin, "Secret1"), 0);
    EXPECT_EQ(Hex(user->m_Hash512, 64),
              "0c56c02ab1c0c941cb7227e323778ce099168d8e0f2a172fbe199614d051e28c7a80f0e88225e0ff1809cf6db73ffb1bd61617ef"
              "4e2b3d08477b6367d34cfeae");
    EXPECT_EQ(Hex(admin->m_Hash512, 64),
              "47b86edbf6b6e26d02092d06b430ba4f0834a8071e763d5057ade8dffc715fe2a28393562f870c96b46004f1e75d4ff951ee46ab"
              "809a51d648d29261a675c4f2");
    EXPECT_EQ(user->m_SaveReason, 12u);
    Auth_Server_Node* found = nullptr;
    EXPECT_EQ(Auth_Server_Nodes_LookupByHash(&s.store, user->m_Hash512, 64, &found), 0);
    EXPECT_EQ(found, user);
    EXPECT_EQ(vt::ReadFile(std::string("data/nodes/licenses/") + Auth_Server_Node_Id(user) + ".lic").size(), 256u);

    // An empty mail: SHA-1 over the name, SHA-512 over the empty text.
    json_t* bob = Json(R"({"version":2,"type":1,"name":"Bob","mail":""})");
    Auth_Server_Node* b;
    ASSERT_EQ(Auth_Server_Nodes_Create(&s.store, bob, &b), 0);
    ASSERT_EQ(Auth_Server_Node_SetUserPassword(b, "Secret1"), 0);
    EXPECT_EQ(Hex(b->m_Hash1, 20), "70454905192b9eb578b5b0b7c0a80e63e18acaf9");
    EXPECT_EQ(Hex(b->m_Hash512, 64),
              "432b66f04a134fa3382a059dca6449e3ae6f3812928939e87c27f2b289978445d45173a1395435924c8f4f818c27f647a536c104"
              "3866edddfa375342f2fce115");

    // A cleared password leaves no hash that logs in.
    uint8_t old[64];
    memcpy(old, user->m_Hash512, 64);
    Auth_License_ClearKey(&user->m_License);
    Auth_Server_Node_GenerateHash(user);
    EXPECT_EQ(Auth_Server_Nodes_LookupByHash(&s.store, old, 64, nullptr), 1);

    // Six characters and the terminating zero, so a caller's buffer needs 7 bytes. The alphabet
    // has 32 signs, A to Z and 2 to 7. The generated password also sets m_MustSetPWD, so the user
    // has to choose a new one.
    char password[7];
    ASSERT_EQ(Auth_Server_Node_GenerateUserKey(user, password), 0);
    EXPECT_EQ(strlen(password), 6u);
    EXPECT_EQ(strspn(password, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), 6u);
    EXPECT_EQ(user->m_MustSetPWD, 1);
    json_decref(d);
    json_decref(bob);
}

TEST(Auth_Server_Node, ChallengeTable)
{
    Store s;
    Auth_Server_Node* n;
    ASSERT_EQ(Auth_Server_Node_Initialize(&s.store, kUser, &n), 0);
    std::string challenge(36, 'c');
    const char* right = "a1ccfac21d6770ad8090149ca33b4f3491f514b9";              // HMAC-SHA1 under bytes 1..10
    // Asked before the node has any secret, the right answer must still fail. This line has to
    // stay above the call that stores the fingerprint.
    EXPECT_EQ(Auth_Server_Node_CheckChallenge(n, challenge.c_str(), right), 1);  // no secret at all
    uint8_t fp[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(Auth_Server_Node_SetLicenseData(n, nullptr, 0, fp, 10), 0);
    std::string upper = right;
    for (auto& c : upper)
        c = char(toupper(c));
    // The order of the rows matters. The wrong answers come first and must not use up the
    // challenge, the right one then gives 0, and the very same pair gives 1 the second time. An
    // answer one character short gives 5, and one in upper case counts as wrong, since the hex
    // text is compared with its letter case.
    struct Row {
        const char* challenge;
        const char* proposition;
        int result;
    } rows[] = {{nullptr, right, 1},
                {challenge.c_str(), nullptr, 2},
                {std::string(35, 'c').c_str(), right, 3},
                {challenge.c_str(), "a1ccfac21d6770ad8090149ca33b4f3491f514b", 5},
                {challenge.c_str(), upper.c_str(), 1},
                {challenge.c_str(), "a1ccfac21d6770ad8090149ca33b4f3491f514b8", 1},
                {challenge.c_str(), right, 0},
                {challenge.c_str(), right, 1}};  // a replayed answer
    // The third row's initializer points into a temporary string that ends with that statement.
    // The pointer is replaced before anything reads it, by a string that lives until after the
    // loop.
    std::string shortChallenge(35, 'c');
    rows[2].challenge = shortChallenge.c_str();
    for (auto& r : rows) {
        SCOPED_TRACE(r.result);
        EXPECT_EQ(Auth_Server_Node_CheckChallenge(n, r.challenge, r.proposition), r.result);
    }
    // The legacy fingerprint text is the key of a node without a record fingerprint.
    Auth_Server_Node* legacy;
    ASSERT_EQ(Auth_Server_Node_Initialize(&s.store, "aaaaaaaa-1111-4222-8333-444444444445", &legacy), 0);
    wString_Set(&legacy->m_LegacyFingerprint, "legacyfp");
    // The challenge is the one that the first node has already answered. It is still good here,
    // with another node and another key, so a used answer does not block the challenge for others.
    EXPECT_EQ(Auth_Server_Node_CheckChallenge(legacy, challenge.c_str(), "1e72e409acceaba8f1613cf41f94b722a80a6caa"),
              0);
    Auth_Server_Node_Dispose(legacy, 0);
    Auth_Server_Node_Dispose(n, 0);
}

namespace {

// Nodes of a store, each a group under the master node unless said otherwise.
std::string Group(const char* name, std::vector<const char*> parents, uint64_t lastSeen = 0)
{
    std::string memberOf;
    for (auto* p : parents)
        memberOf += std::string(memberOf.empty() ? "" : ",") + "\"" + p + "\"";
    return std::string(R"({"version":2,"type":2,"name":")") + name +
           R"(","mail":"","phone":"","rights":"","fpType":1,)" + R"("lastSeen":)" + std::to_string(lastSeen) +
           R"(,"memberOf":[)" + memberOf + "]}";
}

constexpr const char* kA = "aaaaaaaa-0000-4000-8000-00000000000a";
constexpr const char* kB = "bbbbbbbb-0000-4000-8000-00000000000b";
constexpr const char* kC = "cccccccc-0000-4000-8000-00000000000c";
constexpr const char* kD = "dddddddd-0000-4000-8000-00000000000d";

}  // namespace

// Random linking against one rule: x has y among its parents exactly when y has x among its
// members. The nodes are made without a store, as linking needs none. The fixed seed repeats the
// same steps on a given platform, so the step number in a failure can be reached again.
TEST(Auth_Server_Node, LinksStaySymmetric)
{
    std::vector<Auth_Server_Node*> nodes(6);
    for (size_t i = 0; i < nodes.size(); i++) {
        char id[64];
        snprintf(id, sizeof id, "00000000-0000-4000-8000-%012u", unsigned(i + 1));
        ASSERT_EQ(Auth_Server_Node_Initialize(nullptr, id, &nodes[i]), 0);
    }
    srand(7);
    for (int step = 0; step < 2000; step++) {
        Auth_Server_Node* a = nodes[size_t(rand()) % nodes.size()];
        Auth_Server_Node* b = nodes[size_t(rand()) % nodes.size()];
        // Read before the operation, as it decides the expected result: setting a link that exists
        // gives 1, and so does removing one that does not. a and b are drawn independently and can
        // be the same node, so links of a node to itself are covered as well.
        bool linked = Auth_Server_NodeList_Has(&a->m_MemberOf, b);
        switch (rand() % 4) {
        case 0: EXPECT_EQ(Auth_Server_Node_SetMemberOf(a, b), linked ? 1 : 0); break;
        // The arguments are swapped: b taking a as a member is the same link as a being a member
        // of b. The two removals mirror each other in the same way.
        case 1: EXPECT_EQ(Auth_Server_Node_SetMember(b, a), linked ? 1 : 0); break;
        case 2: EXPECT_EQ(Auth_Server_Node_RemoveMemberOf(a, b), linked ? 0 : 1); break;
        default: EXPECT_EQ(Auth_Server_Node_RemoveMember(b, a), linked ? 0 : 1); break;
        }
        for (auto* x : nodes)
            for (auto* y : nodes) {
                bool up = Auth_Server_NodeList_Has(&x->m_MemberOf, y),
                     down = Auth_Server_NodeList_Has(&y->m_Members, x);
                ASSERT_EQ(up, down) << step;
            }
    }
    // Releasing with unlink moves the children under the parents.
    Auth_Server_Node *top = nodes[0], *mid = nodes[1], *leaf = nodes[2];
    for (auto* n : nodes)
        for (auto* m : nodes)
            Auth_Server_Node_RemoveMemberOf(n, m);
    Auth_Server_Node_SetMemberOf(mid, top);
    Auth_Server_Node_SetMemberOf(leaf, mid);
    // With top > mid > leaf, releasing mid with unlink must leave top > leaf: one parent for leaf,
    // one member for top. The pointer to mid is dead from here on, so it is erased from the vector
    // before the last loop disposes the rest.
    Auth_Server_Node_Dispose(mid, 1);
    EXPECT_EQ(leaf->m_MemberOf.count, 1u);
    EXPECT_EQ(leaf->m_MemberOf.items[0], top);
    EXPECT_EQ(top->m_Members.count, 1u);
    nodes.erase(nodes.begin() + 1);
    for (auto* n : nodes)
        Auth_Server_Node_Dispose(n, 0);
}

TEST(Auth_Server_Node, MapsMemberOfAndSearchesTheGraph)
{
    vt::FakeClock clock;
    // A cycle A > B > C > A under the master; D below C.
    Store s({{AUTH_MASTER_NODE, MasterFile()},
             {kA, Group("A", {AUTH_MASTER_NODE, kC})},
             {kB, Group("B", {kA})},
             {kC, Group("C", {kB})},
             {kD, Group("D", {kC})}});
    Auth_Server_Node *a = s.Get(kA), *b = s.Get(kB), *c = s.Get(kC), *d = s.Get(kD), *master = s.Get(AUTH_MASTER_NODE);
    EXPECT_EQ(master->m_MemberOf.count, 0u);
    EXPECT_EQ(a->m_MemberOf.count, 2u);
    Auth_Server_Node* found = nullptr;
    // The mode sets the direction and reach. Mode 0 goes down from A through B and C to D, mode 1
    // goes up from D to the master, and mode 2 finds D from the master. The unknown id searched
    // from A must end with 1 although A lies on a cycle.
    EXPECT_EQ(Auth_Server_Node_GetNode(a, kD, 0, &found), 0);
    EXPECT_EQ(found, d);
    EXPECT_EQ(Auth_Server_Node_GetNode(d, AUTH_MASTER_NODE, 1, &found), 0);
    EXPECT_EQ(Auth_Server_Node_GetNode(master, kD, 1, &found), 1);  // mode 1: the master's direct children only
    EXPECT_EQ(Auth_Server_Node_GetNode(master, kD, 2, &found), 0);
    EXPECT_EQ(Auth_Server_Node_GetNode(a, "ffffffff-0000-4000-8000-000000000000", 2, &found), 1);
    EXPECT_EQ(Auth_Server_Node_GetNode(a, kD, 2, nullptr), -1);
    Auth_Server_NodeList all{};
    Auth_Server_Node_GetNodes(d, &all, 1, 1);
    EXPECT_EQ(all.count, 4u);  // C, then below it D, A and B, each once (the cycle included)
    Auth_Server_NodeList_Dispose(&all);

    // The rows build on each other: each starts with the parents that the row before left. D
    // begins under C alone, so the first row adds two links and drops one, and the second finds
    // nothing to do.
    struct Row {
        std::string memberOf;
        int result;
        uint32_t parents, reason;
    } rows[] = {
        {std::string("[\"") + kA + "\",\"" + kB + "\"]", 2, 2, 3},  // A and B added, C dropped: 2
        {std::string("[\"") + kA + "\",\"" + kB + "\"]", 0, 2, 0},  // the same again: nothing
        {std::string("[\"") + kA + "\"]", 2, 1, 3},                 // B dropped
        {"[\"ffffffff-0000-4000-8000-000000000000\"]", 3, 1, 3},    // only unknown ids: under the master
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.memberOf);
        d->m_SaveReason = 0;
        json_t* doc = Json(R"({"version":2,"name":"D","memberOf":)" + r.memberOf + "}");
        // Reading takes in the ids, and mapping turns them into links in both directions. The
        // document is released after the mapping, so the test does not rest on whether the read
        // copied the list.
        ASSERT_EQ(Auth_Server_Node_Read(d, doc, 0), 0);
        int result = Auth_Server_Node_MapMemberOf(d);
        json_decref(doc);
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(d->m_MemberOf.count, r.parents);
        EXPECT_EQ(d->m_SaveReason, r.reason);
    }
    EXPECT_EQ(d->m_MemberOf.items[0], master);

    // Rights entries: ";" added before a new one when missing.
    Auth_Server_Node_SetRights(b, "U-x#R");
    Auth_Server_Node_AddNodeToRights(b, c, "LRW");
    EXPECT_EQ(std::string(b->m_Rights.text), std::string("U-x#R;G-") + kC + "#LRW;");
    Auth_Server_Node_SetRights(b, "");
    Auth_Server_Node_AddNodeToRights(b, c, "L");
    EXPECT_EQ(std::string(b->m_Rights.text), std::string("G-") + kC + "#L;");
    wString text;
    wString_Initialize(&text, 64);
    Auth_Server_Node_GetRights(c, &text);  // C, B, A, the master: each once despite the cycle
    EXPECT_EQ(std::string(text.text), std::string("(C)\r\n(B)G-") + kC + "#L;\r\n(A)\r\n(Master)\r\n");
    wString_Dispose(&text);
}

TEST(Auth_Server_Node, CreatesPaths)
{
    vt::FakeClock clock;
    Store s({{AUTH_MASTER_NODE, MasterFile()}});
    Auth_Server_Node* master = s.Get(AUTH_MASTER_NODE);
    Auth_Server_Node* found = nullptr;
    // The 5 is the length of "a/b/c". The store held just the master, so 4 nodes mean that one
    // group was made for each part. Asking for the same path again must walk the existing nodes
    // and give the same pointer, with the count unchanged.
    ASSERT_EQ(Auth_Server_Node_CreatePath(master, "a/b/c", 5, &found), 0);
    EXPECT_EQ(s.store.nodes.count, 4u);
    EXPECT_STREQ(found->m_Name.text, "c");
    EXPECT_EQ(found->m_Type, 2u);
    Auth_Server_Node* again = nullptr;
    ASSERT_EQ(Auth_Server_Node_CreatePath(master, "a/b/c", 5, &again), 0);
    EXPECT_EQ(again, found);
    EXPECT_EQ(s.store.nodes.count, 4u);
    // Edge cases of the path: a leading slash gives 1, an empty path -3, and a trailing slash is
    // ignored, so "a/" finds a. An empty part in the middle gives 0 with the starting node itself.
    // None of them may create a node, which the count of 4 confirms.
    EXPECT_EQ(Auth_Server_Node_CreatePath(master, "/x", 2, &again), 1);
    EXPECT_EQ(Auth_Server_Node_CreatePath(master, "", 0, &again), -3);
    Auth_Server_Node* a = nullptr;
    ASSERT_EQ(Auth_Server_Node_CreatePath(master, "a/", 2, &a), 0);
    EXPECT_STREQ(a->m_Name.text, "a");
    ASSERT_EQ(Auth_Server_Node_CreatePath(master, "a//b", 4, &again), 0);
    EXPECT_EQ(again, master);
    EXPECT_EQ(s.store.nodes.count, 4u);
    // Created nodes are written by their next step.
    Auth_Server_Nodes_Work(&s.store, 1000);
    EXPECT_NE(s.File(Auth_Server_Node_Id(found)).find("\"name\": \"c\""), std::string::npos);
}
