// Our session stack (stream link, network header, transport, device, session)
// against the independent Python session peer over a socketpair: the
// "Encrypt" handshake with either side asking, signatures, RSA and AES bodies.
#include <gtest/gtest.h>

#include <jansson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/SystemTime.h"
#include "com/Auth_Client.h"
#include "com/DataLink.h"
#include "com/vOduNetwork.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "support/LoopbackCloud.h"

using vt::Parsed;

namespace {

const std::string kPeer = std::string(VORN_SOURCE_DIR) + "/tests/support/vodu_session.py";

void WriteDER(ComKey* key, int type, const std::string& path)
{
    uint8_t der[2048];
    uint32_t length = 0;
    ASSERT_EQ(ComKey_ToBytes(key, type, der, sizeof der, &length), 0);
    vt::WriteFile(path, std::string(reinterpret_cast<char*>(der), length));
}

// Records the JSON requests it answers.
struct Service {
    std::vector<std::string> params;
    std::vector<int> decrypted;
    static int Json(void* u, ComMessage* m, json_t* p, json_t** reply, uint64_t)
    {
        auto* s = static_cast<Service*>(u);
        char* text = json_dumps(p, JSON_COMPACT);
        s->params.emplace_back(text);
        free(text);
        s->decrypted.push_back(m->cryptography.AES_Decrypted);
        *reply = json_pack("{s:i}", "c", 2);
        return 0;
    }
};

int Accept(EventHooks*, uint32_t, EventHook*, void*) { return 0; }

struct PeerStack : testing::Test {
    vt::TempDir dir;
    int fds[2] = {-1, -1};
    std::unique_ptr<vt::CloudSide> side;
    vOduDevice* device = nullptr;
    vOduSession* session = nullptr;
    Service service;

    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        side = std::make_unique<vt::CloudSide>(fds[0], vt::kSideA);  // seeds A's key pair
        device = side->device;
        vt::SeedKeyPair(vt::kSideB);
        ComPublicKey* pubA = nullptr;
        ComPrivateKey* privB = nullptr;
        ComPublicKey_InitializePtr(vt::kSideA, &pubA);
        ComPrivateKey_InitializePtr(vt::kSideB, &privB);
        WriteDER(ComPublicKey_GetKey(pubA), COMKEY_PUBLIC, "ours.der");
        WriteDER(ComPrivateKey_SoftUnlock(privB, nullptr), COMKEY_PRIVATE, "peer.der");
        ComPublicKey_DisposePtr(&pubA);
        ComPrivateKey_DisposePtr(&privB);
    }
    void TearDown() override
    {
        side.reset();  // destroys the sessions too
        session = nullptr;
        Auth_Client_DisposeGlobal();
        if (fds[1] >= 0)
            close(fds[1]);
    }
    vt::Peer Start(const char* role, double seconds)
    {
        vt::Peer peer({"/usr/bin/python3", kPeer, std::to_string(fds[1]), "peer.log", std::to_string(seconds),
                       vt::kSideB, vt::kSideA, "peer.der", "ours.der", role});
        close(fds[1]);
        fds[1] = -1;
        return peer;
    }
    // Works the stack on the real clock until done() or the time is up.
    template <class F>
    void RunUntil(F done, int ms)
    {
        const uint64_t end = SystemMonotonicMS(nullptr) + uint64_t(ms);
        while (SystemMonotonicMS(nullptr) < end && !done()) {
            side->Work(SystemMonotonicMS(nullptr));
            usleep(1000);
        }
    }
    std::string Log() { return vt::ReadFile("peer.log"); }
};

TEST_F(PeerStack, WeAskThePythonPeerToEncrypt)
{
    const std::string remote = std::string("UUID(") + vt::kSideB + ")";
    ComValue f = Parsed("STRING(Svc)"), r = Parsed(remote.c_str());
    ASSERT_EQ(vOduDevice_CreateSession(device, nullptr, &f, nullptr, &r, &session), 0);
    vt::Peer peer = Start("responder", 8);
    ASSERT_EQ(vOduSession_Encrypt(session), 0);
    RunUntil([&] { return session->encryptionState == vOduSession_EncryptionState_Established; }, 6000);
    ASSERT_EQ(session->encryptionState, vOduSession_EncryptionState_Established);
    const std::string log = Log();
    EXPECT_NE(log.find("\"signature_ok\": true"), std::string::npos) << log;
    EXPECT_NE(log.find("\"sig_size\": 128"), std::string::npos) << log;
    EXPECT_NE(log.find("\"plain_head\": \"010120\", \"plain_size\": 35"), std::string::npos) << log;

    struct Answer {
        std::string text;
        int decrypted = -1;
        static int Callback(void* u, ComMessage_Event e, ComMessage*, ComMessage* answer, uint64_t)
        {
            if (e == ComMessage_Event_RESPONSE) {
                static_cast<Answer*>(u)->text = reinterpret_cast<char*>(Buffer_GetReadPtr(&answer->buffer));
                static_cast<Answer*>(u)->decrypted = answer->cryptography.AES_Decrypted;
            }
            return 0;
        }
    } answer;
    ComMessage* m = nullptr;
    ASSERT_EQ(vOduSession_CreateJSONMessage(session, nullptr, ComMessage_Type_Request, "read_config",
                                            json_pack("{s:f}", "t", 21.5), &m),
              0);
    ASSERT_EQ(vOduSession_SendMessage(session, m, 3000, 1, Answer::Callback, &answer), 0);
    RunUntil([&] { return !answer.text.empty(); }, 3000);
    EXPECT_EQ(answer.text, R"({"code":0,"data":{"py":1}})");
    EXPECT_EQ(answer.decrypted, 1);
    EXPECT_NE(Log().find(R"(\"t\":21.5)"), std::string::npos) << Log();
    vOduSession_RemoveCallbacks(session, &answer);
}

TEST_F(PeerStack, ThePythonPeerAsksUsToEncrypt)
{
    ComValue f = Parsed("STRING(Core)");
    ASSERT_EQ(vOduDevice_CreateSession(device, nullptr, &f, nullptr, nullptr, &session), 0);
    ComMessage_FuncOut_Set(&session->funcOut, &service, nullptr, nullptr, Service::Json);
    EventHooks_Hook(&session->events, nullptr, Accept);
    vt::Peer peer = Start("requester", 6);
    RunUntil([&] { return Log().find("\"answer\"") != std::string::npos; }, 5000);
    const std::string log = Log();
    EXPECT_NE(log.find("\"event\": \"encrypt_answer\", \"code\": 0,"), std::string::npos) << log;
    ASSERT_EQ(session->responderChildren.count, 1);
    EXPECT_EQ(static_cast<vOduSession*>(session->responderChildren.head->item)->m_RemoteValidated, 1);
    EXPECT_EQ(service.params, std::vector<std::string>{R"({"x":1})"});
    EXPECT_EQ(service.decrypted, std::vector<int>{1});
    EXPECT_NE(log.find(R"("event": "answer", "encrypted": true)"), std::string::npos) << log;
    EXPECT_NE(log.find(R"({\"code\":0,\"data\":{\"c\":2}})"), std::string::npos) << log;
}

}  // namespace
