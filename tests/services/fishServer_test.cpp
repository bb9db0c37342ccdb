// The file publishing server against a client device of our own on the
// session pair: hand-built "req" bodies, replies compared byte for byte, the
// records and content files it keeps in a temporary folder.
#include "services/fishServer.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Libs/MD5.h"
#include "com/Auth_Client.h"
#include "core/Apps.h"
#include "core/StateMachineWorker.h"
#include "services/fishClient.h"
#include "support/CloudIface.h"
#include "support/FishBridge.h"
#include "support/ServiceHost.h"
#include "support/Shell.h"

namespace fs = std::filesystem;
using vt::Hex;
using vt::ToHex;

namespace {

// Gives the 16 raw digest bytes that a request carries; passed through ToHex they become the name
// under which the server keeps both the content and, with ".fish" added, its record.
std::vector<uint8_t> MD5Of(const std::string& text)
{
    std::vector<uint8_t> d(16);
    MD5_Context c;
    MD5_Init(&c);
    MD5_Update(&c, text.data(), text.size());
    MD5_Final(d.data(), &c);
    return d;
}

// Lays out a version 1 request: a version byte, the 32-bit size, the digest type, the digest and
// the path. Size and digest are written as given and never checked against each other, so a test
// can send any mixture.
std::vector<uint8_t> Req(uint32_t size, const std::vector<uint8_t>& digest, const std::string& path, uint8_t type = 1)
{
    std::vector<uint8_t> b;
    vt::PutU8(b, 1);
    vt::PutU32(b, size);
    vt::PutU8(b, type);
    vt::PutBytes(b, digest);
    vt::PutText(b, path);
    return b;
}

// A parsed full reply.
struct Reply {
    // Stays at -100 when the body is too short or not version 1, a value none of the tests
    // expects, so a failed parse can't pass for a real code.
    int code = -100;
    std::string url;
    std::string read, write;  // hex; write empty for code 1
    size_t size = 0;
};

// Reads version, code, NUL-terminated URL, 16-byte read key and, for code 0, a 16-byte write key.
// Any other code ends the parse early, with the URL and keys left empty.
Reply Parse(const std::vector<uint8_t>& body)
{
    Reply r;
    r.size = body.size();
    if (body.size() < 2 || body[0] != 1)
        return r;
    // The code is a signed byte, so 0xfd on the wire reads as -3.
    r.code = int8_t(body[1]);
    if (r.code != 0 && r.code != 1)
        return r;
    // The string ends at the terminator inside the body, so its length plus one gives the start of
    // the keys. A 10-character URL puts them at offset 13.
    r.url = reinterpret_cast<const char*>(body.data() + 2);
    const size_t keys = 2 + r.url.size() + 1;
    r.read = ToHex(body.data() + keys, 16);
    if (r.code == 0 && body.size() >= keys + 32)
        r.write = ToHex(body.data() + keys + 16, 16);
    return r;
}

// Each test starts the server itself, as some need a different host or settings file first. Those
// that dispose of it early must clear `up`, or TearDown would dispose of it a second time.
struct FishFixture : testing::Test {
    std::unique_ptr<vt::ServiceHost> host;
    fishServer server{};
    bool up = false;

    void SetUp() override
    {
        host = std::make_unique<vt::ServiceHost>();
        StateMachineWorker_Initialize();
        ASSERT_EQ(Apps_InitializeGlobal(), 0);
    }
    // With no settings text, whatever settings.json is already there stays in force, including one
    // written by an earlier Start. A failed ASSERT returns from this helper only, which leaves
    // `up` false, so TearDown won't dispose of a server that never came up.
    void Start(const char* settings = nullptr)
    {
        if (settings)
            vt::WriteFile("settings.json", settings);
        ASSERT_EQ(fishServer_Initialize(&server, "fish", "files.example", 443, 1), 0);
        up = true;
    }
    void TearDown() override
    {
        if (up)
            fishServer_Dispose(&server);
        Apps_DisposeGlobal();
        host.reset();  // its auth client's task goes before the scheduler
        StateMachineWorker_Dispose();
    }
    // Holds only for servers started with the path "fish"; content is kept per client, under the
    // device name of the asking side.
    std::string Folder() const { return std::string("fish/") + vt::kSideA; }
    // Returns a new reference that the caller must release with json_decref, or null if the record
    // is missing or doesn't parse.
    json_t* Record(const std::vector<uint8_t>& digest)
    {
        return json_load_file((Folder() + "/" + ToHex(digest.data(), 16) + ".fish").c_str(), 0, nullptr);
    }
};

TEST_F(FishFixture, OnlyAClientThatProvedItsKeyGetsAnInstance)
{
    // A key-less client: its "Encrypt" goes unsigned and is refused.
    Apps_DisposeGlobal();
    // Taken down in the same order as in TearDown, registry before host, while the scheduler stays
    // up for the new pair.
    host.reset();
    host = std::make_unique<vt::ServiceHost>(false);
    ASSERT_EQ(Apps_InitializeGlobal(), 0);
    Start();
    vOduSession* unsignedClient = host->Client();
    EXPECT_NE(unsignedClient->encryptionState, vOduSession_EncryptionState_Established);
    EXPECT_EQ(server.instances.count, 0);
    EXPECT_EQ(host->b.device->sessions.count, 1) << "no encrypted child kept";
    EXPECT_FALSE(fs::exists(Folder()));
}

TEST_F(FishFixture, SignedClientGetsItsFolderAndTheDecisionTable)
{
    Start();
    vOduSession* client = host->Client();
    ASSERT_EQ(client->encryptionState, vOduSession_EncryptionState_Established);
    ASSERT_EQ(server.instances.count, 1);
    ASSERT_TRUE(fs::is_directory(Folder()));

    const std::string content = "<html>page</html>", other = "changed";
    const std::vector<uint8_t> d = MD5Of(content), d2 = MD5Of(other);
    const std::string hex = ToHex(d.data(), 16);
    // The scheme follows the last argument of fishServer_Initialize, and the port is spelled out
    // even where it is the default for https.
    const std::string url = std::string("https://files.example:443/") + vt::kSideA + "/" + hex;

    // Neither record nor content: code 0 with both fresh keys, a record written.
    auto body = host->Ask(client, "req", Req(uint32_t(content.size()), d, "pages/start.html"));
    ASSERT_TRUE(body);
    Reply first = Parse(*body);
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.url, url);
    // Version and code, the URL with its terminator, then two keys of 16 bytes.
    EXPECT_EQ(first.size, 2 + url.size() + 1 + 32);
    EXPECT_NE(first.read, first.write);
    json_t* record = Record(d);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(json_string_value(json_object_get(record, "path")), "pages/start.html");
    EXPECT_EQ(json_string_value(json_object_get(record, "read")), first.read);
    EXPECT_EQ(json_string_value(json_object_get(record, "write")), first.write);
    // Copied into strings because json_string_value returns memory owned by the record, which is
    // released below.
    const std::string created = json_string_value(json_object_get(record, "time"));
    const std::string expires = json_string_value(json_object_get(record, "expires"));
    // The first 17 characters stop before the seconds, so a few seconds passing on the clock
    // during the handshake do no harm.
    EXPECT_EQ(created.substr(0, 17), "2026-01-01 00:00:");
    // Expiry is one day after creation to the second: "2026-01-01 00:00:05" must give "2026-01-02
    // 00:00:05".
    EXPECT_EQ(expires, "2026-01-02" + created.substr(10));
    const char* order[] = {"time", "expires", "path", "write", "read"};
    size_t i = 0;
    for (void* it = json_object_iter(record); it; it = json_object_iter_next(record, it), ++i)
        EXPECT_STREQ(json_object_iter_key(it), order[i]);
    json_decref(record);
    EXPECT_NE(vt::ReadFile(Folder() + "/" + hex + ".fish").find("\n \"time\""), std::string::npos) << "indent 1";

    // Record without content: replaced by one with new keys.
    body = host->Ask(client, "req", Req(uint32_t(content.size()), d, "pages/start.html"));
    Reply second = Parse(*body);
    EXPECT_EQ(second.code, 0);
    EXPECT_NE(second.read, first.read);

    // The web server stored the upload: code 1, the same read key, no write key.
    vt::WriteFile(Folder() + "/" + hex, content);
    body = host->Ask(client, "req", Req(uint32_t(content.size()), d, "pages/start.html"));
    Reply held = Parse(*body);
    EXPECT_EQ(held.code, 1);
    // Compared with the second reply, since that request replaced the first record and its keys.
    EXPECT_EQ(held.read, second.read);
    EXPECT_EQ(held.size, 2 + url.size() + 1 + 16);

    // Content whose digest differs from its name: deleted, new keys, code 0.
    vt::WriteFile(Folder() + "/" + hex, other);
    body = host->Ask(client, "req", Req(uint32_t(content.size()), d, "pages/start.html"));
    Reply differs = Parse(*body);
    EXPECT_EQ(differs.code, 0);
    EXPECT_NE(differs.read, second.read);
    EXPECT_FALSE(fs::exists(Folder() + "/" + hex));

    // Content without a record: deleted, code 0.
    const std::string hex2 = ToHex(d2.data(), 16);
    vt::WriteFile(Folder() + "/" + hex2, other);
    body = host->Ask(client, "req", Req(uint32_t(other.size()), d2, "b.txt"));
    EXPECT_EQ(Parse(*body).code, 0);
    EXPECT_FALSE(fs::exists(Folder() + "/" + hex2));

    // A content that cannot be digested (a folder in its place) keeps nothing of the old record.
    fs::create_directory(Folder() + "/" + hex2);
    body = host->Ask(client, "req", Req(uint32_t(other.size()), d2, "b.txt"));
    Reply failing = Parse(*body);
    EXPECT_EQ(failing.code, 0);
    json_t* replaced = Record(d2);
    EXPECT_EQ(json_string_value(json_object_get(replaced, "read")), failing.read);
    json_decref(replaced);
}

TEST_F(FishFixture, ShortRepliesAndSilence)
{
    Start();
    vOduSession* client = host->Client();
    const std::vector<uint8_t> d = MD5Of("x");
    struct Row {
        const char* name;
        std::vector<uint8_t> body;
        const char* reply;  // hex, NULL: no reply
    } rows[] = {
        {"digest type 2", Req(1, d, "a", 2), "01fd"},
        {"no size", Hex("01"), "01ff"},
        {"no digest type", Hex("0100000001"), "01fe"},
        {"short digest", Hex("010000000101aabbcc"), "01fc"},
        {"no path",
         [&] {
             auto b = Req(1, d, "");
             // Drops the terminator of the empty path, leaving a body that ends right after the
             // digest.
             b.pop_back();
             return b;
         }(),
         "01fc"},
        {"version 2", Hex("02000000010100"), nullptr},
        {"empty", {}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto body = host->Ask(client, "req", row.body);
        if (!row.reply) {
            EXPECT_FALSE(body);
            continue;
        }
        ASSERT_TRUE(body);
        EXPECT_EQ(ToHex(body->data(), body->size()), row.reply);
    }
    // A default-constructed iterator is the end iterator, so equality means an empty folder. The
    // folder itself must exist, or the iterator would throw.
    EXPECT_EQ(fs::directory_iterator(Folder()) == fs::directory_iterator(), true) << "nothing stored";
}

TEST_F(FishFixture, SettingsGiveTheURLForm)
{
    // No settings file: made from the arguments.
    Start();
    json_t* settings = json_load_file("settings.json", 0, nullptr);
    ASSERT_NE(settings, nullptr);
    char* text = json_dumps(settings, JSON_COMPACT | JSON_PRESERVE_ORDER);
    EXPECT_STREQ(text, R"({"server":{"path":"fish","domain":"files.example","port":443,"ssl":true}})");
    // json_dumps allocates the text and leaves it to the caller to free.
    free(text);
    json_decref(settings);
    fishServer_Dispose(&server);
    up = false;

    // The file wins over the arguments Start passes: path, domain, port and scheme all come from
    // it.
    Start(R"({"server": {"path": "other", "domain": "d", "port": 8080, "ssl": false}})");
    vOduSession* client = host->Client();
    const std::vector<uint8_t> d = MD5Of("y");
    auto body = host->Ask(client, "req", Req(1, d, "y"));
    ASSERT_TRUE(body);
    EXPECT_EQ(Parse(*body).url, std::string("http://d:8080/") + vt::kSideA + "/" + ToHex(d.data(), 16));
    EXPECT_TRUE(fs::is_directory(std::string("other/") + vt::kSideA));
    fishServer_Dispose(&server);
    up = false;

    // Settings that do not parse are kept aside before the ones from the arguments replace them.
    Start(R"({"server": {"path": "other", "domain": "d", "port": 80)");
    EXPECT_EQ(vt::ReadFile("settings.json.broken"), R"({"server": {"path": "other", "domain": "d", "port": 80)");
    // 443 comes from the arguments; the 80 in the broken text must not be picked up.
    EXPECT_EQ(server.port, 443);
    EXPECT_NE(vt::ReadFile("settings.json").find("files.example"), std::string::npos);
}

TEST_F(FishFixture, DiscoverOnTheListeningSessionAndTheRegistry)
{
    Start();
    App* app = nullptr;
    EXPECT_EQ(Apps_Get(fishServer_APP_ID, &app), 0);
    EXPECT_EQ(app, server.app);
    vOduSession* plain = host->Client(false);
    EXPECT_EQ(host->AskJSON(plain, "Discover", "{}"), R"({"code":0,"data":{"version":1,"server_ver":1}})");
    // An empty body asks for the binary form: two bytes, carrying the same two values as the JSON
    // answer.
    auto body = host->Ask(plain, "Discover", {});
    ASSERT_TRUE(body);
    EXPECT_EQ(ToHex(body->data(), body->size()), "0101");
    fishServer_Dispose(&server);
    up = false;
    EXPECT_EQ(Apps_Get(fishServer_APP_ID, &app), 1) << "left the registry";
}

TEST_F(FishFixture, EitherSideMayGoFirst)
{
    Start();
    host->Client();
    ASSERT_EQ(server.instances.count, 1);
    // The client goes: the server's child expires and takes its instance along.
    host->DestroyClientSessions();
    // The child goes by expiring, not at the moment the client's sessions are destroyed, so the
    // host has to run before the count is checked.
    host->Run(12000, 100);
    EXPECT_EQ(server.instances.count, 0);
    fishServer_Dispose(&server);
    up = false;

    // The server goes first with a live instance; the client's traffic then reaches nothing freed.
    Start();
    vOduSession* client = host->Client();
    ASSERT_EQ(server.instances.count, 1);
    fishServer_Dispose(&server);
    up = false;
    EXPECT_FALSE(host->Ask(client, "req", Req(1, MD5Of("z"), "z")));
    // Keeps the client side running after the server is gone, so that late work touching the
    // disposed instance would show.
    host->Run(12000, 100);
}

// The real publishing client against this server, uploads through the outside web server's fake.
TEST(FishRoundTrip, PublishThenPublishAgainUnchanged)
{
    vt::TempDir dir;
    vt::FakeClock clock;
    StateMachineWorker_Initialize();
    ASSERT_EQ(Apps_InitializeGlobal(), 0);
    {
        vt::FishBridge bridge;
        std::filesystem::create_directory("fish");
        // The web server's root is the folder the publishing server works in, so an uploaded file
        // lands where the next request looks for it.
        ASSERT_TRUE(bridge.StartWeb(dir / "fish", dir / "web.log"));
        // Set only around the server's start and cleared before the client initialises.
        g_CloudNetwork = &bridge.network;
        fishServer server;
        ASSERT_EQ(fishServer_Initialize(&server, "fish", "127.0.0.1", bridge.webPort, 0), 0);
        g_CloudNetwork = nullptr;
        ASSERT_EQ(fishClient_Initialize(), 0);
        const std::string content = "<html>published</html>";
        vt::WriteFile("page.html", content);
        fishClientFile* f = nullptr;
        ASSERT_EQ(fishClient_OpenFile("page.html", &f), 0);
        // Gives up after 60000 passes of one clock step each. The condition is evaluated again at
        // the end, so running out of passes returns false and fails the caller's ASSERT.
        auto runUntil = [&](auto done) {
            for (int i = 0; i < 60000 && !done(); ++i) {
                clock.Advance(1);
                bridge.Pass(clock.Monotonic());
                // The clock here is fake but the web server's thread needs real time, so every
                // 16th pass sleeps 100 microseconds.
                if (i % 16 == 0)
                    usleep(100);  // the web server's thread
            }
            return done();
        };
        ASSERT_TRUE(runUntil([&] { return f->state == fishClientFile_State_Done; }))
            << fishClientFile_State_PRI[f->state];
        const std::string hex = MD5_HashToString(content.data(), int(content.size()));
        const std::string url =
            "http://127.0.0.1:" + std::to_string(bridge.webPort) + "/" + vt::kFishClientDevice + "/" + hex;
        EXPECT_EQ(std::string(f->url.text), url);
        EXPECT_EQ(vt::ReadFile(std::string("fish/") + vt::kFishClientDevice + "/" + hex), content)
            << "stored by the PUT";
        const std::string readURL = fishClientFile_GetURL(f, 0);
        // Fetches through the web server with the URL the client hands out, so the read key is
        // tried in practice and not merely compared.
        EXPECT_EQ(vt::Sh("curl -s --max-time 5 '" + readURL + "'"), content);
        // Copied now, because the second publish works on the same file object.
        const std::string readKey = ToHex(f->readKey, 16);

        // Again, unchanged: code 1 with the same read key, no second upload.
        ASSERT_EQ(fishClientFile_Send(f), 0);
        // The state is tested before the first pass, so this wait relies on the send having
        // already moved the file out of Done.
        ASSERT_TRUE(runUntil([&] { return f->state == fishClientFile_State_Done; }));
        EXPECT_EQ(ToHex(f->readKey, 16), readKey);
        auto puts = vt::LogLines(dir / "web.log", "put");
        EXPECT_EQ(puts.size(), 1u);
        for (json_t* j : puts)
            json_decref(j);
        fishClient_CloseFile(&f);
        fishClient_Dispose();
        fishServer_Dispose(&server);
    }
    Apps_DisposeGlobal();
    // There is no ServiceHost here to release the auth client, so the test does it, before the
    // scheduler goes.
    Auth_Client_DisposeGlobal();
    StateMachineWorker_Dispose();
}

}  // namespace
