// The remote file-system service on real folder trees: the service and user
// folders, the path check (lexical and on disk, links planted by hand), the
// JSON requests and the binary transfer requests through a signed,
// encrypted client session of our own, replies compared byte for byte.
#include "services/vOduFilesystem_Server.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <utime.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/MD5.h"
#include "com/vOduSegment.h"
#include "core/Apps.h"
#include "core/StateMachineWorker.h"
#include "services/vOduFilesystem_Path.h"
#include "services/fishClient.h"
#include "services/fishServer.h"
#include "support/FishBridge.h"
#include "support/ServiceHost.h"

namespace fs = std::filesystem;
using vt::Hex;
using vt::ToHex;

namespace {

// Id of a second user who opens no client session in these tests. It appears through a FakeSession
// or through folders a test creates itself, so a tree found under this name came from one of those
// two.
constexpr char kOther[] = "0c0c0c0c-3333-4333-8333-0c0c0c0c0c0c";

// Returns the 16 raw digest bytes, the form the request bodies and replies carry. Pass the result
// through Hx to compare it with a reply's hex text.
std::vector<uint8_t> MD5Of(const std::string& text)
{
    std::vector<uint8_t> d(16);
    MD5_Context c;
    MD5_Init(&c);
    MD5_Update(&c, text.data(), text.size());
    MD5_Final(d.data(), &c);
    return d;
}

std::string Hx(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }
// A request without a reply becomes "none", which can't be mistaken for an empty reply (an empty
// text) or for status bytes such as "01".
std::string Hx(const std::optional<std::vector<uint8_t>>& v) { return v ? Hx(*v) : "none"; }

// Counts CRLF pairs, so an unterminated last line isn't counted. A missing file gives 0, which
// lets the log be counted before the first refusal has created it.
int Lines(const std::string& path)
{
    const std::string text = fs::exists(path) ? vt::ReadFile(path) : "";
    int n = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2)
        ++n;
    return n;
}

// A stand-in for a user's encrypted child session, for the parts that need no traffic.
struct FakeSession {
    vOduSession s{};
    // A validated session gets the id's 16 bytes as its remoteKeyId as well, so claimed name and
    // key agree. An unvalidated one keeps the zeroed remoteKeyId from the value-initialised s.
    explicit FakeSession(const char* id, bool validated = true)
    {
        s.m_RemoteValidated = validated;
        s.remote = vt::UUIDValue(id);
        if (validated)
            memcpy(s.remoteKeyId, s.remote.value.bytes, 16);
        // The event list must exist before the session is handed to an instance, since the
        // instance hooks itself onto it. Tests read its count to see whether a hook was left
        // behind.
        EventHooks_Initialize(&s.events, &s);
    }
    ~FakeSession() { EventHooks_Dispose(&s.events); }
};

// SetUp builds the host and the worker but leaves the service to Start, so a test can prepare
// folders or a publisher first. The service is owned by the fixture unless a test disposes of it,
// in which case the test must clear `up` or TearDown would dispose of it twice.
struct FsFixture : testing::Test {
    std::unique_ptr<vt::ServiceHost> host;
    vOduFilesystem_Server server{};
    bool up = false;
    std::string root;  // the signed client's m_Root

    void SetUp() override
    {
        host = std::make_unique<vt::ServiceHost>();
        StateMachineWorker_Initialize();
        // The path is relative to the working directory. Tests that plant links to it go through
        // fs::absolute, because a relative link target is resolved from the link's own folder.
        root = std::string("vfs/home/") + vt::kSideA;
    }
    // ASSERT_EQ returns from this helper only, not from the calling test. After a failed
    // initialise `up` therefore stays false, and TearDown leaves the server alone.
    void Start(uint8_t perUser = 1)
    {
        ASSERT_EQ(vOduFilesystem_Server_Initialize(&server, nullptr, "vfs", "vfs/home", perUser), 0);
        up = true;
    }
    // Takes things down in the order service, host, worker. The service goes while the sessions
    // its instances hook onto still exist, and the worker goes last because it was started after
    // the host but serves the service's task.
    void TearDown() override
    {
        if (up)
            vOduFilesystem_Server_Dispose(&server);
        host.reset();
        StateMachineWorker_Dispose();
    }
    // Returns the first instance, or null when the list is empty. That is enough here because the
    // tests that use it have a single client connected.
    vOduFilesystem_Server_Instance* Instance()
    {
        return server.instances.head ? static_cast<vOduFilesystem_Server_Instance*>(server.instances.head->item)
                                     : nullptr;
    }
    // Runs the service's periodic step directly with the host's clock, so a test decides when
    // ended instances are removed.
    void Reap() { vOduFilesystem_Server_Work(server.task, host->now()); }
};

// The codes name the step that failed: -2 for the service root, -3 for the home folder, -4 for the
// trash folder. An empty home is refused with perUser 0 ("r1"), while with perUser 1 ("r3") it
// passes that step and the failure comes from the file named trash.
TEST(vOduFilesystemConfig, BareRootsAndUnmakeableFoldersAreRefused)
{
    vt::TempDir dir;
    vt::WriteFile("afile", "x");
    fs::create_directories("r3");
    vt::WriteFile("r3/trash", "in the way");
    struct Row {
        const char *root, *home;
        uint8_t perUser;
        int code;
    } rows[] = {
        {"", "h", 1, -2},  {"/", "h", 1, -2},  {"//", "h", 1, -2},     {"afile", "h", 1, -2},
        {"r1", "", 0, -3}, {"r1", "/", 0, -3}, {"r2", "afile", 1, -3}, {"r3", "", 1, -4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.root) + " | " + row.home);
        vOduFilesystem_Server* s = nullptr;
        EXPECT_EQ(vOduFilesystem_Server_InitializePtr(nullptr, row.root, row.home, row.perUser, &s), row.code);
        // The out pointer must stay null after a refusal, so a caller has nothing to dispose of.
        EXPECT_EQ(s, nullptr);
    }
}

// The template has to be filled before host->Client(), because the copy is made when the user's
// first session arrives.
TEST_F(FsFixture, ANewUsersFirstSessionCopiesTheTemplate)
{
    Start();
    fs::create_directories("vfs/default/docs");
    vt::WriteFile("vfs/default/readme.txt", "read me");
    vt::WriteFile("vfs/default/docs/a.txt", "a");
    // The link points at the whole file system. A copy that followed it would pull everything into
    // the user's tree, so the check further down wants a link at the destination.
    fs::create_directory_symlink("/", "vfs/default/out");
    vOduSession* client = host->Client();
    ASSERT_EQ(client->encryptionState, vOduSession_EncryptionState_Established);
    ASSERT_EQ(server.instances.count, 1);
    EXPECT_STREQ(Instance()->userId.string, vt::kSideA);
    EXPECT_EQ(vt::ReadFile(root + "/readme.txt"), "read me");
    EXPECT_EQ(vt::ReadFile(root + "/docs/a.txt"), "a");
    EXPECT_TRUE(fs::is_symlink(root + "/out")) << "copied as a link";
    for (const char* sub : {"/.share", "/desktop", "/.trash"})
        EXPECT_TRUE(fs::is_directory(root + sub)) << sub;
    EXPECT_TRUE(fs::is_directory(std::string("vfs/trash/") + vt::kSideA));
    EXPECT_STREQ(Instance()->userTrash.text, (root + "/.trash/").c_str());

    // The template's link is never followed by a request.
    EXPECT_EQ(Hx(host->Ask(client, "read",
                           [] {
                               std::vector<uint8_t> b = {1};
                               vt::PutU64(b, 0);
                               vt::PutBytes(b, std::vector<uint8_t>(16));
                               vt::PutText(b, "/out/etc/hostname");
                               return b;
                           }())),
              "01");

    // The user's session goes: the instance is reaped at the next pass.
    host->DestroyClientSessions();
    host->Run(12000, 100);
    Reap();
    EXPECT_EQ(server.instances.count, 0);
}

TEST_F(FsFixture, OnlyAProvedKeyGetsATreeAndFailuresHaveTheirCodes)
{
    Start();
    vOduFilesystem_Server_Instance in{};
    {
        FakeSession unproven(kOther, false);
        EXPECT_EQ(vOduFilesystem_Server_Instance_Initialize(&in, &server, &unproven.s), -1);
        FakeSession named(kOther);
        // Only the name is replaced, after the constructor has set the validated flag and the key
        // id. The refusal shows that a validated flag isn't enough: a remote that is a text such
        // as "../x" must not become a folder name.
        named.s.remote = vt::Parsed("STRING(../x)");
        EXPECT_EQ(vOduFilesystem_Server_Instance_Initialize(&in, &server, &named.s), -1);
    }
    EXPECT_FALSE(fs::exists(std::string("vfs/home/") + kOther));

    const std::string other = std::string("vfs/home/") + kOther;
    // Each row blocks one folder the instance has to make by putting a plain file in its place.
    // The code tells which one failed: -2 root, -5 .share, -3 user trash, -4 service trash.
    struct Row {
        const char* name;
        std::function<void()> fixture;
        int code;
    } rows[] = {
        {"a file where the root must be", [&] { vt::WriteFile(other, "x"); }, -2},
        {"a file where .share must be",
         [&] {
             fs::create_directories(other);
             vt::WriteFile(other + "/.share", "x");
         },
         -5},
        {"a file where the user trash must be",
         [&] {
             fs::create_directories(other);
             vt::WriteFile(other + "/.trash", "x");
         },
         -3},
        {"a file where the service-trash folder must be",
         [&] { vt::WriteFile(std::string("vfs/trash/") + kOther, "x"); }, -4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both places are cleared before each row, otherwise a leftover would fail an earlier
        // step. The file from the first row, for example, would still block the root when the
        // second row wants a folder there.
        fs::remove_all(other);
        fs::remove_all(std::string("vfs/trash/") + kOther);
        row.fixture();
        FakeSession session(kOther);
        EXPECT_EQ(vOduFilesystem_Server_Instance_Initialize(&in, &server, &session.s), row.code);
        // The session ends with this iteration while `in` is used again, so a failed initialise
        // must have taken its hook off the session's list.
        EXPECT_EQ(session.s.events.list.count, 0) << "its hook went again";
    }
}

TEST_F(FsFixture, PathCheckTable)
{
    Start();
    host->Client();
    vOduFilesystem_Server_Instance* in = Instance();
    ASSERT_NE(in, nullptr);
    const std::string sibling = std::string("vfs/home/") + kOther;
    fs::create_directories(sibling);
    vt::WriteFile(sibling + "/secret.txt", "theirs");
    // The links are planted straight on disk, below the service. Their paths look harmless as
    // text, so these rows can only be refused by a check that looks at the real folders.
    fs::create_directory_symlink("/", root + "/out");
    fs::create_directory_symlink(fs::absolute(sibling), root + "/sib");
    // This target is relative and resolves from the link's folder: from vfs/home/<side A>, "../"
    // plus the other id leads to the sibling's tree. It covers the same escape as "sib" without an
    // absolute target.
    fs::create_directory_symlink("../" + std::string(kOther), root + "/rel");
    fs::create_symlink("/nonexistent/place", root + "/dangling");
    // This link stays inside the tree and must be accepted. The expected full path keeps the
    // link's own name, /inside/x.txt, and not /desktop/x.txt.
    fs::create_directory_symlink(fs::absolute(root + "/desktop"), root + "/inside");
    const std::string log = root + "/.errorlog.dat";
    // The codes are those with logging on; the loop repeats each refused path with logging off and
    // expects -2. The row with a quote and a backslash also tests the log's JSON escaping, and the
    // 4096 letters contain no ".." at all, so only their length can get them refused.
    struct Row {
        std::string path;
        int code;          // with logging
        std::string full;  // for accepted rows, below m_Root
        std::string name;
    } rows[] = {
        {"/docs/../a.txt", 0, "/a.txt", "a.txt"},
        {"a//b/./c", 0, "/a/b/c", "c"},
        {"/", 0, "/", ""},
        {"a/..", 0, "/", ""},
        {"/inside/x.txt", 0, "/inside/x.txt", "x.txt"},
        {"../x", -1, "", ""},
        {"a/../../x", -1, "", ""},
        {"/out/etc/passwd", -1, "", ""},
        {"/out", -1, "", ""},
        {"/sib/secret.txt", -1, "", ""},
        {"/rel/secret.txt", -1, "", ""},
        {"/dangling/x", -1, "", ""},
        {"/a\"b/../../\\x", -1, "", ""},
        {std::string(4096, 'a'), -1, "", ""},
    };
    wString full, name;
    wString_Initialize(&full, 512);
    wString_Initialize(&name, 64);
    int refused = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.substr(0, 40));
        EXPECT_EQ(vOduFilesystem_Server_Instance_PathCheck(in, row.path.c_str(), &full, &name, 1), row.code);
        if (row.code == 0) {
            EXPECT_EQ(std::string(full.text), root + row.full);
            EXPECT_EQ(std::string(name.text), row.name);
        } else {
            // Both strings are reused from row to row, so a refusal has to empty `full`. Otherwise
            // the path accepted in an earlier row would still stand there for a caller that
            // ignored the code.
            EXPECT_EQ(full.length, 0u);
            // The expected count rises here by one and is compared again after the call without
            // logging, so a line written by that second call would show up.
            EXPECT_EQ(Lines(log), ++refused) << "one line per refusal";
            EXPECT_EQ(vOduFilesystem_Server_Instance_PathCheck(in, row.path.c_str(), &full, &name, 0), -2);
            EXPECT_EQ(Lines(log), refused) << "no line without logging";
        }
    }
    // Every line is one JSON object with both texts.
    const std::string text = vt::ReadFile(log);
    // Cuts the log at each CRLF: `end` is the position of the pair, and the next line starts at
    // end + 2. Each piece must parse on its own, which fails if a path could break the line or the
    // quoting.
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        json_t* line = json_loads(text.substr(at, end - at).c_str(), 0, nullptr);
        ASSERT_NE(line, nullptr) << text.substr(at, end - at);
        EXPECT_STREQ(json_string_value(json_object_get(line, "path")), root.c_str());
        EXPECT_TRUE(json_is_string(json_object_get(line, "input")));
        json_decref(line);
    }
    // The raw string is the escaped form, with the backslash before the quote, as it must stand in
    // the file itself.
    EXPECT_NE(text.find(R"(a\"b)"), std::string::npos);

    // The item check leaves a link in the last segment unfollowed; nothing beyond it.
    EXPECT_EQ(vOduFilesystem_Server_Instance_PathCheckItem(in, "/out", &full, &name, 1), 0);
    EXPECT_EQ(vOduFilesystem_Server_Instance_PathCheckItem(in, "/dangling", &full, &name, 1), 0);
    EXPECT_EQ(vOduFilesystem_Server_Instance_PathCheckItem(in, "/out/etc", &full, &name, 1), -1);

    // At 64 KiB the log moves aside before the next line.
    vt::WriteFile(log, std::string(vOduFilesystem_ERRORLOG_MAX - 10, 'x'));
    EXPECT_EQ(vOduFilesystem_Server_Instance_PathCheck(in, "../y", &full, &name, 1), -1);
    EXPECT_EQ(fs::file_size(log + ".1"), vOduFilesystem_ERRORLOG_MAX - 10);
    EXPECT_EQ(Lines(log), 1);
    wString_Dispose(&full);
    wString_Dispose(&name);
}

// Against a reference resolver: random segment sequences are accepted exactly when they stay inside.
TEST(vOduFilesystemPath, ResolvesLikeAReferenceAndStaysInside)
{
    const char* parts[] = {"..", ".", "", "x", "yy"};
    // A fixed seed makes each run produce the same 20000 paths, so a failure can be repeated. The
    // draws use the bits above 16 because the low bits of such a generator repeat after short
    // periods.
    uint32_t seed = 12345;
    for (int round = 0; round < 20000; ++round) {
        std::string path;
        std::vector<std::string> stack;
        bool escapes = false;
        const int n = int((seed = seed * 1103515245 + 12345) >> 16) % 8;
        for (int i = 0; i < n; ++i) {
            const char* p = parts[((seed = seed * 1103515245 + 12345) >> 16) % 5];
            // Segments are joined with "/", and the first one gets a leading slash or none by one
            // bit of the seed. Rooted and unrooted paths must give the same result.
            path += (i ? "/" : ((seed >> 3) & 1) ? "/" : "") + std::string(p);
            // The stack models the folders below the root. A ".." on an empty stack marks the path
            // as escaping for good, even if later segments would lead back down: "x/../../x" is
            // refused. Empty and "." segments change nothing, so "x//../yy" leaves only "yy" and
            // resolves to root/yy.
            if (std::string(p) == "..") {
                if (stack.empty())
                    escapes = true;
                else
                    stack.pop_back();
            } else if (*p && std::string(p) != ".") {
                stack.push_back(p);
            }
        }
        std::string full, expected = "root";
        for (auto& s : stack)
            expected += "/" + s;
        // A path that ends at the root itself resolves to "root/", with the slash, while deeper
        // results have no trailing slash.
        if (stack.empty())
            expected += "/";
        std::string_view last;
        const int r = vOduFilesystem_Path_Resolve("root", path.c_str(), 4095, &full, &last);
        ASSERT_EQ(r, escapes ? -1 : 0) << path;
        if (r == 0) {
            ASSERT_EQ(full, expected) << path;
            ASSERT_EQ(full.find("/.."), std::string::npos);
        }
    }
}

TEST_F(FsFixture, MakefilefolderAndDelete)
{
    Start();
    vOduSession* client = host->Client();
    vt::WriteFile(root + "/full.txt", "something");
    vt::WriteFile(root + "/a.txt", "a");
    fs::create_directories(root + "/docs/deep");
    vt::WriteFile(root + "/docs/deep/d.txt", "d");
    fs::create_directories(root + "/keep");
    vt::WriteFile(root + "/.trash/old.txt", "old");
    fs::create_directories("outside");
    vt::WriteFile("outside/mine.txt", "not theirs");
    fs::create_directory_symlink(fs::absolute("outside"), root + "/link");
    // The rows run in order on one tree and depend on it. Making "/a.txt/sub" has to come while
    // a.txt is still a file, so before the row that deletes it. A missing isFile deletes a.txt as
    // a file, and although force is missing too it goes to the user trash; for a folder, a missing
    // force removes it outright.
    struct Row {
        const char* method;
        const char* params;
        const char* reply;
    } rows[] = {
        {"Makefilefolder", R"({"version":1,"path":"/newdir"})", R"({"code":0,"data":"Created"})"},
        {"Makefilefolder", R"({"version":1,"path":"/full.txt","isFile":true})", R"({"code":0,"data":"Created"})"},
        {"Makefilefolder", R"({"version":2,"path":"/x"})", R"({"code":1})"},
        {"Makefilefolder", R"({"version":1})", R"({"code":-1})"},
        {"Makefilefolder", R"({"version":1,"path":"../x"})", R"({"code":-2})"},
        {"Makefilefolder", R"({"version":1,"path":"/"})", R"({"code":-2})"},
        {"Makefilefolder", R"({"version":1,"path":"/a.txt/sub"})", R"({"code":-3})"},
        {"Delete", R"({"version":2,"path":"/a.txt"})", R"({"code":-1})"},
        {"Delete", R"({"version":1})", R"({"code":-2})"},
        {"Delete", R"({"version":1,"path":"/"})", R"({"code":-3})"},
        {"Delete", R"({"version":1,"path":"a/.."})", R"({"code":-3})"},
        {"Delete", R"({"version":1,"path":"/a.txt"})", R"({"code":0,"data":"Deleted"})"},
        {"Delete", R"({"version":1,"path":"/docs","isFile":false})", R"({"code":0,"data":"Deleted"})"},
        {"Delete", R"({"version":1,"path":"/keep","isFile":false,"force":false})", R"({"code":0,"data":"Deleted"})"},
        {"Delete", R"({"version":1,"path":"/.trash/old.txt","isFile":true})", R"({"code":0,"data":"Deleted"})"},
        {"Delete", R"({"version":1,"path":"/link","isFile":false})", R"({"code":0,"data":"Deleted"})"},
        {"Delete", R"({"version":1,"path":"/gone.txt","isFile":true})", R"({"code":-4})"},
        {"Delete", R"({"version":1,"path":"/gone","isFile":false,"force":false})", R"({"code":-5})"},
        {"Delete", R"({"version":1,"path":"/gone","isFile":false})", R"({"code":-6})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.params);
        EXPECT_EQ(host->AskJSON(client, row.method, row.params), row.reply);
    }
    EXPECT_TRUE(fs::is_directory(root + "/newdir"));
    EXPECT_EQ(vt::ReadFile(root + "/full.txt"), "") << "isFile empties an existing file";
    EXPECT_EQ(vt::ReadFile(root + "/.trash/a.txt"), "a") << "a file goes to the user trash";
    EXPECT_FALSE(fs::exists(root + "/docs")) << "a missing force removes for good";
    EXPECT_FALSE(fs::exists(root + "/.trash/docs"));
    EXPECT_TRUE(fs::is_directory(root + "/.trash/keep"));
    // Deleting something that already lies in the user's .trash moves it on to the service's trash
    // folder for that user.
    EXPECT_EQ(vt::ReadFile(std::string("vfs/trash/") + vt::kSideA + "/old.txt"), "old");
    // symlink_status looks at the link itself. A plain exists() would follow it and report on the
    // target folder instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/link")));
    EXPECT_EQ(vt::ReadFile("outside/mine.txt"), "not theirs") << "a link goes itself, never its target";
    EXPECT_TRUE(fs::is_directory(root + "/desktop")) << "the root stays";
}

TEST_F(FsFixture, SendToCopiesIntoTheRecipientsDesktops)
{
    Start();
    vOduSession* client = host->Client();
    // Two recipients with keys in "certs" (their key bytes borrowed from A's), one address without.
    const char* ids[] = {"1d1d1d1d-4444-4444-8444-1d1d1d1d1d1d", "2e2e2e2e-5555-4555-8555-2e2e2e2e2e2e"};
    const char* mails[] = {"one@example.org", "two@example.org"};
    // Each recipient starts as a copy of side A's key and gets its own id and mail address before
    // the save. SendTo can then look up the address and find the id that names the recipient's
    // home folder.
    for (int i = 0; i < 2; ++i) {
        ComPublicKey key;
        ASSERT_EQ(ComPublicKey_Initialize(&key, vt::kSideA), 1);
        uuid_Parse(&key.id, ids[i]);
        ComPublicKey_SetMail(&key, mails[i]);
        ASSERT_EQ(ComPublicKey_Save(&key), 0);
        ComPublicKey_Dispose(&key);
    }
    vt::WriteFile(root + "/a.txt", "A");
    fs::create_directories(root + "/docs");
    vt::WriteFile(root + "/docs/b.txt", "B");
    const char* params = R"({"version":1,
        "srcs":[{"src":"/a.txt","isFolder":false},{"src":"/docs","isFolder":true}],
        "emails":[{"name":"one@example.org"},{"name":"nobody@example.org"},{"name":"two@example.org"}]})";
    // The unknown address stands between the two known ones. The result is -1 because one
    // recipient failed, yet the files must reach "two" as well, which shows that the failure
    // doesn't stop the loop.
    EXPECT_EQ(host->AskJSON(client, "SendTo", params), R"({"code":0,"data":{"success":-1}})");
    for (const char* id : ids) {
        const std::string desktop = std::string("vfs/home/") + id + "/desktop";
        EXPECT_EQ(vt::ReadFile(desktop + "/a.txt"), "A") << id;
        EXPECT_EQ(vt::ReadFile(desktop + "/docs/b.txt"), "B") << id;
    }
    EXPECT_FALSE(fs::exists(std::string("vfs/") + ids[0])) << "never under the service root";

    // Both known: success 0. The root itself is no source; over 64 sources nothing is copied.
    EXPECT_EQ(host->AskJSON(client, "SendTo", R"({"version":1,"srcs":[{"src":"/a.txt"}],
        "emails":[{"name":"one@example.org"},{"name":"two@example.org"}]})"),
              R"({"code":0,"data":{"success":0}})");
    EXPECT_EQ(
        host->AskJSON(client, "SendTo", R"({"version":1,"srcs":[{"src":"/"}],"emails":[{"name":"one@example.org"}]})"),
        R"({"code":0,"data":{"success":-1}})");
    std::string many = R"({"version":1,"emails":[{"name":"one@example.org"}],"srcs":[)";
    // Builds 65 entries, one over the limit of 64, with a comma before each but the first.
    for (int i = 0; i < 65; ++i)
        many += std::string(i ? "," : "") + R"({"src":"/docs/b.txt"})";
    many += "]}";
    // Clears any earlier copy so that the file's absence after the request proves nothing was
    // copied. Removing a file that isn't there is no error.
    fs::remove(std::string("vfs/home/") + ids[0] + "/desktop/b.txt");
    EXPECT_EQ(host->AskJSON(client, "SendTo", many.c_str(), 1500), R"({"code":0,"data":{"success":-1}})");
    EXPECT_FALSE(fs::exists(std::string("vfs/home/") + ids[0] + "/desktop/b.txt"));
    // AskJSON gives an empty text when no reply arrives, unlike the requests above, which do get a
    // reply with a failure result.
    EXPECT_EQ(host->AskJSON(client, "SendTo", R"({"version":2})"), "") << "a wrong version gets no reply";
}

// Lays out a read request: version byte 1, the user's file time in ms as 64 bits, the 16-byte
// digest of the user's copy, the path and an optional flag byte. A negative flag leaves the byte
// out, so "absent" and 0 can be told apart.
std::vector<uint8_t> ReadBody(int64_t time, const std::vector<uint8_t>& digest, const std::string& path, int flag = -1)
{
    std::vector<uint8_t> b = {1};
    vt::PutU64(b, uint64_t(time));
    vt::PutBytes(b, digest);
    vt::PutText(b, path);
    if (flag >= 0)
        b.push_back(uint8_t(flag));
    return b;
}

// A negative length means the content's real size. Any other value is sent as it is, so a body can
// announce more than it holds: "abc" with length 4 must be refused.
std::vector<uint8_t> WriteBody(const std::string& path, const std::string& content, int64_t length = -1)
{
    std::vector<uint8_t> b = {1};
    vt::PutText(b, path);
    vt::PutU32(b, uint32_t(length < 0 ? int64_t(content.size()) : length));
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

TEST_F(FsFixture, DirReadAndWriteReplies)
{
    Start();
    vOduSession* client = host->Client();
    fs::create_directories(root + "/list/sub");
    vt::WriteFile(root + "/list/f.txt", "f");
    vt::WriteFile(root + "/a.txt", "hello");
    // Pins the modification time, as the replies carry it and compare it with the time the user
    // sends.
    utimbuf times{1700000000, 1700000000};
    utime((root + "/a.txt").c_str(), &times);
    fs::permissions(root + "/a.txt", fs::perms::owner_read | fs::perms::group_read);

    // "dir": the listing in the folder's order, its digest; unchanged: short reply 1.
    std::vector<uint8_t> dir = {1};
    vt::PutBytes(dir, std::vector<uint8_t>(8 + 16));
    vt::PutText(dir, "/list");
    auto reply = host->Ask(client, "dir", dir);
    ASSERT_TRUE(reply);
    // The lengths 6 and 4 include the terminating zero, which is part of each entry. The byte
    // before the name differs by kind: 80 for this file, ff for the folder.
    const std::string f = "80" + ToHex("f.txt", 6), sub = "ff" + ToHex("sub", 4);
    // Skips the reply's head: 1 status byte, 8 time bytes and 16 digest bytes are 25 bytes, so 50
    // hex digits.
    const std::string listing = Hx(*reply).substr(50);
    // Both orders are accepted because the file system decides in which order it lists a folder.
    ASSERT_TRUE(listing == f + sub || listing == sub + f) << listing;
    const std::vector<uint8_t> bytes = Hex(listing);
    EXPECT_EQ(Hx(*reply), "00" + std::string(16, '0') + Hx(MD5Of(std::string(bytes.begin(), bytes.end()))) + listing);
    std::vector<uint8_t> again = {1};
    vt::PutBytes(again, std::vector<uint8_t>(8));
    vt::PutBytes(again, MD5Of(std::string(bytes.begin(), bytes.end())));
    vt::PutText(again, "/list");

    const std::string time = "0000018bcfe56800";  // 1700000000 s as ms
    const std::string md5 = Hx(MD5Of("hello"));
    g_vOduSegment_Limits.maxTotal = 1 << 20;
    // The first reply byte is the status, and failures are negative numbers in two's complement:
    // ff is -1, fe -2, fd -3, fc -4, fb -5. For "read" the digest is compared before the times, so
    // an equal digest gives 01 even with user time 0. With a different digest, time 0 fetches the
    // content, and 1800000000000, later than the file's 1700000000000, gives 02.
    struct Row {
        const char* name;
        const char* method;
        std::vector<uint8_t> body;
        std::string reply;
    } rows[] = {
        {"dir unchanged", "dir", again, "01"},
        {"dir version 2", "dir", Hex("02"), "ff"},
        {"dir refused", "dir",
         [] {
             std::vector<uint8_t> b = {1};
             vt::PutBytes(b, std::vector<uint8_t>(24));
             vt::PutText(b, "../x");
             return b;
         }(),
         "fd"},
        {"dir no folder", "dir",
         [] {
             std::vector<uint8_t> b = {1};
             vt::PutBytes(b, std::vector<uint8_t>(24));
             vt::PutText(b, "/nothing");
             return b;
         }(),
         "fc"},
        {"dir no path", "dir", Hex("01000000"), "fe"},
        {"read equal digest", "read", ReadBody(0, MD5Of("hello"), "/a.txt"), "01" + time + md5},
        {"read older user copy", "read", ReadBody(0, MD5Of("x"), "/a.txt"), "00" + time + md5 + ToHex("hello", 5)},
        {"read newer user copy", "read", ReadBody(1800000000000, MD5Of("x"), "/a.txt"), "02" + time + md5},
        {"read no content", "read", ReadBody(0, MD5Of("x"), "/a.txt", 1), "01" + time + md5},
        {"read version 2", "read", Hex("02"), "fe"},
        {"read refused", "read", ReadBody(0, MD5Of("x"), "../a.txt"), "01"},
        {"read missing", "read", ReadBody(0, MD5Of("x"), "/none.txt"), "fd"},
        {"write into new folders", "write", WriteBody("/new/deep/b.txt", "content"), "00" + Hx(MD5Of("content"))},
        {"write version 2", "write", Hex("02"), "ff"},
        {"write refused", "write", WriteBody("../b.txt", "x"), "fe"},
        {"write the root", "write", WriteBody("/", "x"), "fe"},
        {"write beyond the request", "write", WriteBody("/c.txt", "abc", 4), "fb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Hx(host->Ask(client, row.method, row.body)), row.reply);
    }
    EXPECT_EQ(vt::ReadFile(root + "/new/deep/b.txt"), "content");
    EXPECT_FALSE(fs::exists(root + "/c.txt"));
    EXPECT_FALSE(fs::exists("b.txt"));

    // A file beyond what one message carries gets -5 without being read.
    g_vOduSegment_Limits.maxTotal = 100;
    EXPECT_EQ(Hx(host->Ask(client, "read", ReadBody(0, MD5Of("x"), "/big.bin"))), "fd");
    vt::WriteFile(root + "/big.bin", std::string(200, 'b'));
    EXPECT_EQ(Hx(host->Ask(client, "read", ReadBody(0, MD5Of("x"), "/big.bin"))), "fb");
    g_vOduSegment_Limits.maxTotal = 1 << 20;

    // A large file travels both ways, segmented by the message layer.
    std::string large(300000, 0);
    // The second term shifts the pattern by one every 512 bytes: byte 0 is 0 and byte 512 is 3584
    // + 1, which is 1 in eight bits. Neighbouring blocks therefore differ, and a segment put in
    // the wrong place can show.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + (i >> 9));
    EXPECT_EQ(Hx(host->Ask(client, "write", WriteBody("/large.bin", large), 3000)), "00" + Hx(MD5Of(large)));
    auto back = host->Ask(client, "read", ReadBody(0, MD5Of("x"), "/large.bin"), 3000);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 25 + large.size());
    EXPECT_EQ(std::string(back->begin() + 25, back->end()), large);
}

// A write that fails part-way (the file-size limit of a child process) leaves the previous content whole.
TEST_F(FsFixture, AFailingWriteKeepsThePreviousContent)
{
    Start();
    vOduSession* client = host->Client();
    vt::WriteFile(root + "/kept.txt", "previous");
    // The fork comes after the session is established, so the child holds a working copy of both
    // ends. The size limit stays in the child, while the folder tree is shared and can be
    // inspected by the parent.
    const pid_t pid = fork();
    if (pid == 0) {
        // By default this signal kills the process when a write crosses the limit. Ignored, the
        // write fails with an error instead and the service gets to answer.
        signal(SIGXFSZ, SIG_IGN);
        // The limit of 4096 bytes lies well below the 20000 being written, so the write begins and
        // then fails part-way.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto reply = host->Ask(client, "write", WriteBody("/kept.txt", std::string(20000, 'n')), 1000);
        // _exit leaves without running the fixture's teardown or the test runner's exit code a
        // second time. The one-byte reply becomes the exit status, which holds eight bits; 0x77
        // stands for no reply or one of another size.
        _exit(reply && reply->size() == 1 ? (*reply)[0] : 0x77);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0xfd) << "-3 after the writes that made no progress";
    EXPECT_EQ(vt::ReadFile(root + "/kept.txt"), "previous");
    // Only regular files count, so folders such as desktop and .trash don't matter. The one
    // expected file is kept.txt.
    int files = 0;
    for (auto& e : fs::directory_iterator(root))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "the temporary file was dropped";
}

// "read_new" hands a newer server file to the publishing client, with this system's publishing server behind it.
TEST_F(FsFixture, ReadNewPublishesAndAnswersWithTheReadURL)
{
    ASSERT_EQ(Apps_InitializeGlobal(), 0);
    {
        vt::FishBridge bridge;
        fs::create_directory("fish");
        ASSERT_TRUE(bridge.StartWeb(fs::absolute("fish"), fs::absolute("web.log")));
        // The publisher is initialised with the bridge's network in the global, and the users'
        // network is put back before Start, so the file service and the client session work on
        // their usual one.
        CloudClientNetwork* users = g_CloudNetwork;
        g_CloudNetwork = &bridge.network;
        fishServer publisher;
        ASSERT_EQ(fishServer_Initialize(&publisher, "fish", "127.0.0.1", bridge.webPort, 0), 0);
        g_CloudNetwork = users;
        Start();
        vOduSession* client = host->Client();
        vt::WriteFile(root + "/page.html", "served");
        utimbuf times{1700000000, 1700000000};
        utime((root + "/page.html").c_str(), &times);
        const std::string time = "0000018bcfe56800", md5 = Hx(MD5Of("served"));
        // The order matters: the last row starts the publishing, and the ones before it must be
        // answered without it. A missing file gives 03, as a newer user copy does, but with time
        // and digest all zero.
        struct Row {
            const char* name;
            std::vector<uint8_t> body;
            std::string reply;
        } rows[] = {
            {"version 2", Hex("02"), "fe"},
            {"refused", ReadBody(0, MD5Of("x"), "../page.html", 0), "01"},
            {"equal digest", ReadBody(0, MD5Of("served"), "/page.html", 0), "01" + time + md5},
            {"user copy newer", ReadBody(1800000000000, MD5Of("x"), "/page.html", 0), "03" + time + md5},
            {"no digest", ReadBody(0, MD5Of("x"), "/none.html", 0), "03" + std::string(16 + 32, '0')},
            {"no publishing", ReadBody(0, MD5Of("x"), "/page.html", 1), "02" + time + md5},
            {"publishing under way", ReadBody(0, MD5Of("x"), "/page.html", 0), "04" + time + md5},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(Hx(host->Ask(client, "read_new", row.body)), row.reply);
        }
        fishClientFile* file = nullptr;
        ASSERT_EQ(fishClient_GetFile((root + "/page.html").c_str(), &file), 0);
        // Steps both transports, the host and the bridge by hand, as nothing else moves the
        // transfer on. The bound turns a stalled transfer into a failed check below instead of an
        // endless loop.
        for (int i = 0; i < 60000 && file->state != fishClientFile_State_Done; ++i) {
            host->clock.Advance(1);
            vOduTransport_Work(&host->a.t, host->now());
            vOduTransport_Work(&host->b.t, host->now());
            host->Pump();
            bridge.Pass(host->now());
            if (i % 16 == 0)
                usleep(100);  // the web server's thread
        }
        ASSERT_EQ(file->state, fishClientFile_State_Done);
        // The same request as the last row, which answered 04 while the publishing ran, must now
        // give 00 and the address.
        auto reply = host->Ask(client, "read_new", ReadBody(0, MD5Of("x"), "/page.html", 0));
        ASSERT_TRUE(reply);
        // The published file is named by its digest inside the client device's folder, and the key
        // in the address is the file's 16-byte read key as 32 hex digits. The reply includes the
        // text's terminating zero, hence size() + 1 in the comparison.
        const std::string url = std::string("http://127.0.0.1:") + std::to_string(bridge.webPort) + "/" +
                                vt::kFishClientDevice + "/" + md5 + "?key=" + ToHex(file->readKey, 16);
        EXPECT_EQ(Hx(*reply), "00" + time + md5 + ToHex(url.c_str(), url.size() + 1));
        EXPECT_EQ(vt::ReadFile(std::string("fish/") + vt::kFishClientDevice + "/" + md5), "served");
        vOduFilesystem_Server_Dispose(&server);  // takes the publishing client with it
        up = false;
        fishServer_Dispose(&publisher);
    }
    Apps_DisposeGlobal();
}

TEST_F(FsFixture, TheServiceMayGoFirst)
{
    Start();
    vOduSession* client = host->Client();
    ASSERT_EQ(server.instances.count, 1);
    vOduFilesystem_Server_Dispose(&server);
    up = false;
    // With the service running, even a malformed "dir" body gets a status byte. No reply at all
    // shows that its handlers went with it.
    EXPECT_FALSE(host->Ask(client, "dir", Hex("01")));
    host->Run(12000, 100);  // the client's child expires after the service went
}

TEST_F(FsFixture, TheClientMayGoFirst)
{
    Start();
    host->Client();
    ASSERT_EQ(server.instances.count, 1);
    host->DestroyClientSessions();
    host->Run(12000, 100);
    // The instance outlives its session until a work pass, and its session pointer must be cleared
    // by then. Reap is left out on purpose, so that Dispose meets an instance without a session.
    EXPECT_EQ(Instance()->session, nullptr);
    vOduFilesystem_Server_Dispose(&server);  // before the pass that would reap it
    up = false;
}

}  // namespace
