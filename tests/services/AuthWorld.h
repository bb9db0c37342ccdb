#pragma once
// The authentication server on a loopback cloud: the server's stack (device id
// AUTH_SERVER_DEVICE_ID) and one client stack joined over a socketpair, the
// server's root pair and account pairs in a temporary folder, and the mail
// gateway fake over HTTPS with the test CA. The client sends requests as bytes
// on its "Auth" session, encrypted once Encrypt() has run. Time is the fake
// clock's; the gateway's replies arrive in real time while Until runs.
#include <gtest/gtest.h>
#include <jansson.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "Libs/Buffer.h"
#include "Libs/File.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "com/Auth_Client.h"
#include "com/CloudClient.h"
#include "com/vOduSession.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "net/HTTPClient.h"
#include "services/Auth_Server.h"
#include "services/Auth_Server_Instance.h"
#include "support/LoopbackCloud.h"
#include "support/TestCA.h"

namespace at {

inline constexpr char kClient[] = "0c0c0c0c-3333-4333-8333-0c0c0c0c0c0c";   // a controller with its pair
inline constexpr char kKeyless[] = "0d0d0d0d-4444-4444-8444-0d0d0d0d0d0d";  // a front end without keys
inline constexpr char kAnn[] = "11111111-2222-9333-8444-555555555555";      // signed, ann@example.com
inline constexpr char kBo[] = "66666666-7777-9888-8999-aaaaaaaaaaaa";       // unsigned, bo@example.com
inline constexpr char kPass[] = "server-pass";

inline std::string Str(const char* text) { return vt::ToHex(text, strlen(text) + 1); }
inline std::string Id(const char* text)
{
    uuid u;
    uuid_Parse(&u, text);
    return vt::ToHex(u.bytes, 16);
}
inline std::string FileHex(const std::string& path)
{
    std::string bytes = vt::ReadFile(path);
    return vt::ToHex(bytes.data(), bytes.size());
}

// The server's root pair, self-signed and locked, and the same RSA key as the pair of the
// server's device, under whose id clients file the signer's key. Made once per process.
inline void SeedServerKeys()
{
    namespace fs = std::filesystem;
    static const std::string cache = [] {
        char tmpl[] = "/tmp/vorn-authkeys-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    const std::string names[] = {std::string("certs/") + AUTH_SERVER_KEY_ID + ".private",
                                 std::string("certs/") + AUTH_SERVER_KEY_ID + ".public",
                                 std::string("certs/") + AUTH_SERVER_DEVICE_ID + ".private",
                                 std::string("certs/") + AUTH_SERVER_DEVICE_ID + ".public",
                                 std::string(AUTH_SERVER_KEY_ID) + ".pwd",
                                 std::string(AUTH_SERVER_DEVICE_ID) + ".pwd"};
    if (!fs::exists(cache + "/" + names[0])) {
        const fs::path here = fs::current_path();
        fs::current_path(cache);
        fs::create_directories("certs");
        ComPrivateKey priv;
        ComPublicKey pub, device;
        ComPrivateKey_Initialize(&priv, nullptr);
        ComPublicKey_Initialize(&pub, nullptr);
        ComPublicKey_Initialize(&device, nullptr);
        EXPECT_EQ(ComPrivateKey_Generate(&priv, 1, AUTH_SERVER_KEY_ID, kPass), 0);
        EXPECT_EQ(ComPrivateKey_SavePassphrase(AUTH_SERVER_KEY_ID, kPass), 0);
        EXPECT_EQ(ComPrivateKey_SavePassphrase(AUTH_SERVER_DEVICE_ID, kPass), 0);
        EXPECT_EQ(ComPrivateKey_Save(&priv), 0);
        EXPECT_EQ(ComPrivateKey_ExportPublicKey(&priv, &pub), 0);
        EXPECT_EQ(ComPublicKey_Sign(&pub, 0, priv.id.bytes, ComPrivateKey_SoftUnlock(&priv, kPass)), 0);
        EXPECT_EQ(ComPublicKey_Save(&pub), 0);
        uuid_Parse(&priv.id, AUTH_SERVER_DEVICE_ID);
        EXPECT_EQ(ComPrivateKey_Save(&priv), 0);
        EXPECT_EQ(ComPrivateKey_ExportPublicKey(&priv, &device), 0);
        uuid_Parse(&device.id, AUTH_SERVER_DEVICE_ID);
        EXPECT_EQ(ComPublicKey_Save(&device), 0);
        ComPrivateKey_Dispose(&priv);
        ComPublicKey_Dispose(&pub);
        ComPublicKey_Dispose(&device);
        fs::current_path(here);
    }
    fs::create_directories("certs");
    for (const std::string& name : names)
        fs::copy_file(cache + "/" + name, name, fs::copy_options::overwrite_existing);
}

// An account pair of id and mail, locked (or not), from one RSA key made once per process.
struct AccountKey {
    ComPrivateKey priv{};
    ComPublicKey pub{};
    AccountKey(const char* id, const char* mail, bool locked = true, bool newKey = false)
    {
        static std::string lockedImage, clearImage;
        std::string made;
        std::string& image = newKey ? made : locked ? lockedImage : clearImage;
        ComPrivateKey_Initialize(&priv, nullptr);
        ComPublicKey_Initialize(&pub, nullptr);
        if (image.empty()) {
            EXPECT_EQ(ComPrivateKey_Generate(&priv, 1, id, locked ? "account-pass" : nullptr), 0);
            uint8_t bytes[4096];
            uint32_t n = sizeof bytes;
            EXPECT_GT(ComPrivateKey_ToBytes(&priv, bytes, &n), 0);
            image.assign(reinterpret_cast<char*>(bytes), n);
            ComPrivateKey_Dispose(&priv);
            ComPrivateKey_Initialize(&priv, nullptr);
        }
        uint32_t n = uint32_t(image.size());
        EXPECT_GT(ComPrivateKey_FromBytes(&priv, reinterpret_cast<const uint8_t*>(image.data()), &n), 0);
        uuid_Parse(&priv.id, id);
        ComPrivateKey_SetMail(&priv, mail);
        if (locked)
            EXPECT_NE(ComPrivateKey_SoftUnlock(&priv, "account-pass"), nullptr);
        EXPECT_EQ(ComPrivateKey_ExportPublicKey(&priv, &pub), 0);
        uuid_Parse(&pub.id, id);
        ComPublicKey_SetMail(&pub, mail);
        ComPrivateKey_SoftLock(&priv);
    }
    ~AccountKey()
    {
        ComPrivateKey_Dispose(&priv);
        ComPublicKey_Dispose(&pub);
    }
    // Signed by the server's root key.
    void SignByServer()
    {
        ComPrivateKey server;
        ComPrivateKey_Initialize(&server, AUTH_SERVER_KEY_ID);
        ComKey* key = ComPrivateKey_SoftUnlock(&server, kPass);
        EXPECT_EQ(ComPublicKey_Sign(&pub, 0, server.id.bytes, key), 0);
        ComPrivateKey_Dispose(&server);
    }
    void Store(const std::string& folder)
    {
        std::string id = priv.id.string;
        std::filesystem::create_directories(folder);
        if (priv.lock_type == ComPrivateKey_Lock_None) {  // the save refuses clear keys: as a broken peer left it
            uint8_t bytes[4096];
            uint32_t n = sizeof bytes;
            int length = ComPrivateKey_ToBytes(&priv, bytes, &n);
            vt::WriteFile(folder + "/" + id + ".private", std::string(reinterpret_cast<char*>(bytes), length));
        } else {
            EXPECT_EQ(ComPrivateKey_SaveToFile(&priv, (folder + "/" + id + ".private").c_str()), 0);
        }
        EXPECT_EQ(ComPublicKey_SaveToFile(&pub, (folder + "/" + id + ".public").c_str()), 0);
    }
    std::string Images()
    {
        Buffer b;
        Buffer_Allocate(&b, 64, 1);
        uint32_t n = 0;
        ComPrivateKey_ToBuffer(&priv, &b, &n);
        ComPublicKey_ToBuffer(&pub, &b, &n);
        std::string hex = vt::ToHex(b.m_Data, b.m_DataSize);
        Buffer_Free(&b);
        return hex;
    }
};

struct Reply {
    bool got = false;
    std::string hex;  // the reply body as it arrived (decrypted)
    bool decrypted = false;
    static int Capture(void* user, ComMessage_Event event, ComMessage*, ComMessage* answer, uint64_t)
    {
        if (event != ComMessage_Event_RESPONSE || !answer)
            return 0;
        auto* r = static_cast<Reply*>(user);
        r->got = true;
        r->decrypted = answer->cryptography.AES_Decrypted;
        r->hex = vt::ToHex(Buffer_GetReadPtr(&answer->buffer), answer->buffer.m_UnreadSize);
        return 1;
    }
};

class World {
public:
    vt::FakeClock clock{1767225600000ull, 1000000};
    vt::TempDir dir;
    vt::SocketPair pair;
    std::unique_ptr<vt::CloudSide> serverSide, clientSide;
    CloudClientNetwork serverNet{}, clientNet{};
    Auth_Server server{};
    vOduSession* session = nullptr;  // the client's "Auth" session
    std::unique_ptr<vt::Peer> gateway;
    std::string record;
    std::string gatewayUrl, brokenUrl;
    std::deque<Reply> replies;  // outlive their requests, which may time out later

    explicit World(bool clientKeys = true)
    {
        StateMachineWorker_Initialize();
        StateMachineWorker_SetThrottle(0, 100, 5, 10, 1000);
        EXPECT_EQ(CurlGlobal_Initialize(), 0);
        SeedServerKeys();
        AccountKey ann(kAnn, "ann@example.com"), bo(kBo, "bo@example.com");
        ann.SignByServer();
        ann.Store("data/signed");
        bo.Store("data/unsigned");
        serverSide = std::make_unique<vt::CloudSide>(pair.fds[0], AUTH_SERVER_DEVICE_ID, false);
        clientSide = std::make_unique<vt::CloudSide>(pair.fds[1], clientKeys ? kClient : kKeyless, clientKeys);
        for (auto [net, side] : {std::pair{&serverNet, serverSide.get()}, std::pair{&clientNet, clientSide.get()}}) {
            net->device = side->device;
            LinkedList_Initialize(&net->sessions);
            net->initialized = 1;
        }
        g_CloudNetwork = &serverNet;
        EXPECT_EQ(Auth_Server_Initialize(&server, "data"), 0);
        std::string url = "UUID(" + std::string(AUTH_SERVER_DEVICE_ID) + ")";
        session = clientSide->Open("STRING(Auth)", nullptr, url.c_str());
    }
    ~World()
    {
        Auth_Client_DisposeGlobal();
        Auth_Server_Dispose(&server);
        g_CloudNetwork = nullptr;
        while (auto* s = static_cast<CloudClientSession*>(LinkedList_RemoveFirst(&clientNet.sessions)))
            CloudClientSession_DisposePtr(&s);
        clientSide.reset();
        serverSide.reset();
        CurlGlobal_Dispose();
        StateMachineWorker_Work(nullptr);
        StateMachineWorker_Dispose();
        HTTPClient_SetCABundle(nullptr);
    }
    // The gateway fake; its URLs go to the server.
    bool StartGateway()
    {
        const vt::TestCA& ca = vt::TestCA::Shared();
        uint16_t port = vt::FreePort();
        record = dir / "gateway.record";
        gateway = std::make_unique<vt::Peer>(std::vector<std::string>{
            "/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/mail_gateway.py", std::to_string(port),
            record, ca.server.cert, ca.server.key});
        HTTPClient_SetCABundle(ca.ca.cert.c_str());
        gatewayUrl = "https://127.0.0.1:" + std::to_string(port) + "/mailGateway";
        brokenUrl = "https://127.0.0.1:" + std::to_string(port) + "/broken/mailGateway";
        snprintf(server.mailGateway, sizeof server.mailGateway, "%s", gatewayUrl.c_str());
        snprintf(server.webHost, sizeof server.webHost, "os.example.com");
        return ca.ok && vt::WaitForPort(port, 8000);
    }
    void Step()
    {
        clock.Advance(1);
        const uint64_t now = clock.Monotonic();
        for (int i = 0; i < 3; ++i) {
            serverSide->Work(now);
            clientSide->Work(now);
        }
        StateMachineWorker_Work(nullptr);
    }
    // Steps until done or fake ms have passed; with real waits when the gateway must answer.
    template <class F>
    bool Until(F done, uint64_t ms = 1000, bool real = false)
    {
        for (uint64_t t = 0; t < ms; ++t) {
            if (done())
                return true;
            Step();
            if (real)
                usleep(2000);
        }
        return done();
    }
    bool Encrypt()
    {
        EXPECT_EQ(vOduSession_Encrypt(session), 0);
        return Until([&] { return session->encryptionState == vOduSession_EncryptionState_Established; }, 4000);
    }
    // Sends a request body given in hex; the reply, or got false after wait fake ms.
    Reply& Send(const char* method, const std::string& hex, uint64_t wait = 600, const ComValue* numeric = nullptr)
    {
        // Finished segmented transfers stay open a while; a source may hold only a few.
        if (hex.size() > 600)
            Until(
                [&] {
                    return serverSide->device->segmentReceivers.count + clientSide->device->segmentReceivers.count < 4;
                },
                8000);
        replies.emplace_back();
        Reply& r = replies.back();
        ComMessage* m = nullptr;
        EXPECT_EQ(vOduSession_CreateMessage(session, nullptr, ComMessage_Type_Request, method, -64, &m), 0);
        if (numeric)
            m->method = *numeric;
        std::vector<uint8_t> body = vt::Hex(hex);
        Buffer_AddBuffer(&m->buffer, body.data(), uint32_t(body.size()));
        EXPECT_EQ(vOduSession_SendMessage(session, m, 4000, 1, Reply::Capture, &r), 0);
        Until([&] { return r.got; }, wait);
        return r;
    }
    // The gateway's received mails: (path, JSON body) per line, once n have arrived.
    std::vector<std::pair<std::string, std::string>> Mails(size_t n)
    {
        std::vector<std::pair<std::string, std::string>> out;
        Until(
            [&] {
                out.clear();
                std::string text = std::filesystem::exists(record) ? vt::ReadFile(record) : "";
                for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
                    std::string line = text.substr(at, end - at);
                    size_t tab = line.find('\t');
                    out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
                }
                return out.size() >= n && g_Auth_Server_MailsInFlight == 0;
            },
            3000, true);
        return out;
    }
};

inline std::string Member(const std::string& json, const char* key)
{
    json_t* doc = json_loads(json.c_str(), 0, nullptr);
    std::string value =
        doc && json_is_string(json_object_get(doc, key)) ? json_string_value(json_object_get(doc, key)) : "?";
    json_decref(doc);
    return value;
}

}  // namespace at
