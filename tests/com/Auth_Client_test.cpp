// The auth client on the controller's stack with an idle uplink: what it
// sends is read at the "Cloud" interface, and the server's replies are handed
// to its reply handlers as the encrypted child would hand them on. The key
// images are made with our key module, signed by a server key made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/File.h"
#include "com/Auth_Client.h"
#include "com/CloudClient.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/wBus.h"
#include "core/StateMachineWorker.h"
#include "support/Support.h"
#include "support/Values.h"

using vt::Parsed;

namespace {

const char kPeer[] = "11111111-2222-4333-8444-555555555555";
const char kOther[] = "66666666-7777-4888-9999-aaaaaaaaaaaa";
const char kDevice[] = "50469327-0000-0000-0000-a1b2c3d4e5f6";
const char kPass[] = "test-passphrase";

struct Images {
    std::vector<uint8_t> priv, pub, signedPub, otherSignedPub;
};

std::vector<uint8_t> PrivateImage(ComPrivateKey* r)
{
    std::vector<uint8_t> out(4096);
    uint32_t n = uint32_t(out.size());
    const int len = ComPrivateKey_ToBytes(r, out.data(), &n);
    EXPECT_GT(len, 0);
    out.resize(size_t(std::max(len, 0)));
    return out;
}

std::vector<uint8_t> PublicImage(ComPublicKey* r)
{
    std::vector<uint8_t> out(4096);
    uint32_t n = uint32_t(out.size());
    const int len = ComPublicKey_ToBytes(r, out.data(), &n);
    EXPECT_GT(len, 0);
    out.resize(size_t(std::max(len, 0)));
    return out;
}

struct KeyMaker {
    ComPrivateKey server{}, impostor{};
    ComPublicKey serverPublic{};
    KeyMaker()
    {
        ComPrivateKey_Initialize(&server, nullptr);
        ComPrivateKey_Initialize(&impostor, nullptr);
        ComPublicKey_Initialize(&serverPublic, nullptr);
        EXPECT_EQ(ComPrivateKey_Generate(&server, 1, AUTH_CLIENT_SERVER_ID, kPass), 0);
        EXPECT_EQ(ComPrivateKey_Generate(&impostor, 1, AUTH_CLIENT_SERVER_ID, kPass), 0);
        ComPrivateKey_SoftUnlock(&server, kPass);
        EXPECT_EQ(ComPrivateKey_ExportPublicKey(&server, &serverPublic), 0);
    }
    ~KeyMaker()
    {
        ComPrivateKey_Dispose(&server);
        ComPrivateKey_Dispose(&impostor);
        ComPublicKey_Dispose(&serverPublic);
    }
    // A locked pair for id: its images, its public key signed by the server (as the
    // server's own signer id) and signed by an impostor under the same id.
    Images Make(const char* id)
    {
        ComPrivateKey r;
        ComPublicKey p;
        ComPrivateKey_Initialize(&r, nullptr);
        ComPublicKey_Initialize(&p, nullptr);
        EXPECT_EQ(ComPrivateKey_Generate(&r, 1, id, kPass), 0);
        ComPrivateKey_SoftUnlock(&r, kPass);
        EXPECT_EQ(ComPrivateKey_ExportPublicKey(&r, &p), 0);
        ComPrivateKey_SoftLock(&r);
        Images out;
        out.priv = PrivateImage(&r);
        out.pub = PublicImage(&p);
        uuid signer;
        uuid_Parse(&signer, AUTH_CLIENT_SIGNER_ID);
        EXPECT_EQ(ComPublicKey_Sign(&p, 0, signer.bytes, ComPrivateKey_SoftUnlock(&server, kPass)), 0);
        out.signedPub = PublicImage(&p);
        EXPECT_EQ(ComPublicKey_Sign(&p, 0, signer.bytes, ComPrivateKey_SoftUnlock(&impostor, kPass)), 0);
        out.otherSignedPub = PublicImage(&p);
        ComPrivateKey_Dispose(&r);
        ComPublicKey_Dispose(&p);
        return out;
    }
};

KeyMaker* s_Keys;
Images s_Peer, s_Other, s_Device;

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct AuthFixture : testing::Test {
    vt::TempDir dir;
    vt::FakeClock clock;

    static void SetUpTestSuite()
    {
        vt::TempDir scratch;
        s_Keys = new KeyMaker;
        s_Peer = s_Keys->Make(kPeer);
        s_Other = s_Keys->Make(kOther);
        s_Device = s_Keys->Make(kDevice);
    }
    static void TearDownTestSuite()
    {
        delete s_Keys;
        s_Keys = nullptr;
    }
    AuthFixture()
    {
        StateMachineWorker_Initialize();
        wBusHandler_Initialize();
        ComValue device = Parsed("UUID(50469327-0000-0000-0000-a1b2c3d4e5f6)");
        CloudClient_InitializeGlobal("", CloudClient_PORT, &device);
        Auth_Client_InitializeGlobal();
        ComPublicKey_SaveToFile(&s_Keys->serverPublic, ComPublicKey_GetPath(AUTH_CLIENT_SERVER_ID));
    }
    ~AuthFixture() override
    {
        Auth_Client_DisposeGlobal();
        CloudClient_DisposeGlobal();
        StateMachineWorker_Dispose();
    }
    void Pass()
    {
        const uint64_t now = clock.Monotonic();
        Auth_Client_Work(g_AuthClient->task, now);
        CloudClient_Work(g_CloudClient->task, now);
        for (int i = 0; i < 8; i++)  // the bus takes one message of the transport per turn
            wBusHandler_Work(now);
    }
    // Opens the "Auth" session and lets it count as encrypted, so requests go out in clear here.
    vOduSession* Up()
    {
        Pass();
        EXPECT_NE(g_AuthClient->session, nullptr);
        g_AuthClient->encrypted = g_AuthClient->session->session;
        return g_AuthClient->encrypted;
    }
    std::vector<std::string> Sent(const std::string& method)
    {
        std::vector<std::string> out;
        for (;;) {
            uint8_t storage[1200];
            ComMessage m;
            ComMessage_Clear(&m);
            Buffer_Set(&m.buffer, storage, sizeof storage);
            if (wBusInterface_NextMessage(g_CloudClient->iface, &m, clock.Monotonic()) != 1)
                break;
            if (m.method.type == ComValue_Type_STRING && method == ComValue_ToString_ex(&m.method))
                out.push_back(vt::ToHex(m.buffer.m_ReadPtr, m.buffer.m_UnreadSize));
        }
        return out;
    }
    static int Reply(Auth_ClientKey* key, const std::vector<uint8_t>& body, bool decrypted = true)
    {
        std::vector<uint8_t> storage(body.size() + 16);
        ComMessage r;
        ComMessage_Clear(&r);
        r.type = ComMessage_Type_Response;
        Buffer_Set(&r.buffer, storage.data(), uint32_t(storage.size()));
        Buffer_AddBuffer(&r.buffer, body.data(), uint32_t(body.size()));
        r.cryptography.AES_Encrypted = decrypted;
        r.cryptography.AES_Decrypted = decrypted;
        return Auth_ClientKet_GetKey_Callback(key, ComMessage_Event_RESPONSE, nullptr, &r, 0);
    }
    static std::string File(const char* path) { return File_Exist(path) ? vt::ReadFile(path) : "absent"; }
    static std::string Public(const char* id) { return File(ComPublicKey_GetPath(id)); }
    static std::string Private(const char* id) { return File(ComPrivateKey_GetPath(id)); }
};

std::vector<uint8_t> B(std::initializer_list<uint8_t> bytes) { return bytes; }

TEST_F(AuthFixture, GetKeyRepliesStoreOnlyWhatTheRecordMayTake)
{
    Auth_ClientKey* peer = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(kPeer, 1, &peer), 0);
    const std::string server = Public(AUTH_CLIENT_SERVER_ID);

    // In clear, of another id, signed by someone else: nothing changes.
    EXPECT_EQ(Reply(peer, Cat({B({2, 0, 0, 1}), s_Peer.pub}), false), 1);
    EXPECT_EQ(Reply(peer, Cat({B({2, 0, 0, 1}), s_Other.pub})), 1);
    EXPECT_EQ(Reply(peer, Cat({B({2, 0, 0, 1}), s_Peer.otherSignedPub})), 1);
    EXPECT_EQ(Public(kPeer), "absent");
    // Another party's private key is read past, never stored.
    EXPECT_EQ(Reply(peer, Cat({B({1, 0}), s_Peer.priv, s_Peer.signedPub})), 1);
    EXPECT_EQ(Private(kPeer), "absent");
    EXPECT_EQ(Public(kPeer).size(), s_Peer.signedPub.size());
    // An unsigned key as it came (vouched for by the session): [2][0][0][1][pub].
    EXPECT_EQ(Reply(peer, Cat({B({2, 0, 0, 1}), s_Peer.pub})), 1);
    EXPECT_EQ(Public(kPeer).size(), s_Peer.pub.size());
    EXPECT_EQ(peer->publicKey->isSigned, 0);  // the record reloaded the file

    // The trust anchor is never written by a reply, whoever it claims to be.
    Auth_ClientKey* anchor = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(AUTH_CLIENT_SERVER_ID, 1, &anchor), 0);
    ComPublicKey fake;
    ComPublicKey_Initialize(&fake, nullptr);
    ComPrivateKey_SoftUnlock(&s_Keys->impostor, kPass);
    ComPrivateKey_ExportPublicKey(&s_Keys->impostor, &fake);
    EXPECT_EQ(Reply(anchor, Cat({B({2, 0, 0, 1}), PublicImage(&fake)})), 1);
    ComPublicKey_Dispose(&fake);
    EXPECT_EQ(Public(AUTH_CLIENT_SERVER_ID), server);
}

TEST_F(AuthFixture, TheDevicesOwnPairTakesOnlyItsOwnKey)
{
    // A device without its private key takes back the escrowed, locked image.
    Auth_ClientKey* own = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(kDevice, 0, &own), 0);
    EXPECT_EQ(Reply(own, Cat({B({2, 0, 1}), s_Device.priv, B({1}), s_Device.pub})), 1);
    EXPECT_EQ(Private(kDevice).size(), s_Device.priv.size());
    EXPECT_EQ(Public(kDevice).size(), s_Device.pub.size());
    const std::string priv = Private(kDevice);
    // With its pair: no private image replaces it; a copy of its key signed by the server may.
    EXPECT_EQ(Reply(own, Cat({B({1, 0}), s_Other.priv, s_Other.pub})), 1);
    EXPECT_EQ(Private(kDevice), priv);
    EXPECT_EQ(Public(kDevice).size(), s_Device.pub.size());
    EXPECT_EQ(Reply(own, Cat({B({2, 0, 0, 1}), s_Device.signedPub})), 1);
    EXPECT_EQ(Public(kDevice).size(), s_Device.signedPub.size());
    EXPECT_EQ(Private(kDevice), priv);
}

TEST_F(AuthFixture, GetKeyBodiesAndWhatARefusalSends)
{
    vOduSession* session = Up();
    ASSERT_NE(session, nullptr);
    Auth_ClientKey* peer = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(kPeer, 1, &peer), 0);
    clock.Advance(Auth_ClientKey_RETRY_MS);
    Pass();
    EXPECT_EQ(Sent("GetKey"), std::vector<std::string>{"02" + vt::ToHex(peer->id.bytes, 16) + "00"});
    EXPECT_EQ(peer->state, 1);
    // [1][5] for another party's key: nothing follows.
    EXPECT_EQ(Reply(peer, B({1, 5})), 1);
    Pass();
    EXPECT_TRUE(Sent("SetKey").empty());

    // The device's pair: its hashes and flags; the server lacks it, so "SetKey" goes.
    vt::WriteFile(ComPrivateKey_GetPath(kDevice), std::string(s_Device.priv.begin(), s_Device.priv.end()));
    vt::WriteFile(ComPublicKey_GetPath(kDevice), std::string(s_Device.signedPub.begin(), s_Device.signedPub.end()));
    Auth_ClientKey* own = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(kDevice, 0, &own), 0);
    clock.Advance(Auth_ClientKey_RETRY_MS);
    Pass();
    auto asks = Sent("GetKey");
    ASSERT_EQ(asks.size(), 1u);
    uint8_t privateHash[16], publicHash[16];
    ComPrivateKey_GetHash(own->privateKey, privateHash);
    ComPublicKey_GetHash(own->publicKey, publicHash);
    EXPECT_EQ(asks[0], "02" + vt::ToHex(own->id.bytes, 16) + "01" + "01" + "00" + vt::ToHex(privateHash, 16) +
                           vt::ToHex(publicHash, 16));
    EXPECT_EQ(Reply(own, B({1, 5})), 1);
    EXPECT_EQ(own->state, 2);
    Pass();
    // [1][private][public] is longer than one frame: it leaves as a segmented transfer.
    EXPECT_EQ(Sent("SetKey").size(), 1u);
}

TEST_F(AuthFixture, AnUnknownVersionIsAskedAgainTenSecondsAfterRemoval)
{
    Up();
    Auth_ClientKey* peer = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(kPeer, 1, &peer), 0);
    vt::CaptureStdout out;
    EXPECT_EQ(Reply(peer, B({3})), 0);
    EXPECT_NE(out.Take().find("Received unknown response version! > 3"), std::string::npos);
    const uint64_t removed = clock.Monotonic();
    Auth_ClientKet_GetKey_Callback(peer, ComMessage_Event_REMOVED, nullptr, nullptr, removed);
    EXPECT_EQ(peer->state, 0);
    clock.Advance(Auth_ClientKey_RETRY_MS - 100);
    Pass();
    EXPECT_TRUE(Sent("GetKey").empty());
    clock.Advance(100);
    Pass();
    EXPECT_EQ(Sent("GetKey").size(), 1u);
}

// Run by the scheduler, the task sleeps between its steps; a new key still asks
// at once on an encrypted session, and again 10 s after an unanswered request went.
TEST_F(AuthFixture, TheSleepingTaskStillAsksOnTime)
{
    auto loop = [&](uint64_t ms, std::vector<uint64_t>* asked) {
        for (uint64_t t = 0; t <= ms; t += 10) {
            for (int i = 0; i < 8; i++)  // a few full cycles of the ordinary tasks
                StateMachineWorker_Work(nullptr);
            if (asked && !Sent("GetKey").empty())
                asked->push_back(clock.Monotonic());
            if (t < ms)
                clock.Advance(10);
        }
    };
    loop(0, nullptr);
    ASSERT_NE(g_AuthClient->session, nullptr);
    vOduSession* session = g_AuthClient->session->session;
    session->encryptionState = vOduSession_EncryptionState_None;  // no handshake here: requests go in clear
    Auth_Client_SessionEvent(&session->events, vOduSession_Event_Encrypted, nullptr, session);
    loop(3000, nullptr);
    Sent("");
    std::vector<uint64_t> asked;
    const uint64_t added = clock.Monotonic();
    ASSERT_EQ(Auth_Client_AddKey(kPeer, 1, nullptr), 0);
    loop(0, &asked);
    loop(Auth_Client_SEND_TIMEOUT_MS + Auth_ClientKey_RETRY_MS + 100, &asked);
    for (uint64_t& t : asked)
        t -= added;
    // Sent, resent every second of its 4 s, asked again 10 s after it went.
    EXPECT_EQ(asked,
              (std::vector<uint64_t>{0, 1000, 2000, 3000, Auth_Client_SEND_TIMEOUT_MS + Auth_ClientKey_RETRY_MS}));
}

TEST_F(AuthFixture, NotificationsMailsAndThePublicKeyTheServerAsksFor)
{
    const uint8_t recipient[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(Auth_Client_SendNotification(g_AuthClient, recipient, "T", "M"), -1);  // no network yet
    Pass();
    vOduSession* session = g_AuthClient->session->session;
    CloudClientSession* keep = g_AuthClient->session;
    g_AuthClient->session = nullptr;
    EXPECT_EQ(Auth_Client_SendMail(g_AuthClient, "a@b.c", "T", "M"), -2);
    g_AuthClient->session = keep;
    Sent("");
    EXPECT_EQ(Auth_Client_SendNotification(g_AuthClient, recipient, "Alarm", "Hot"), 0);
    EXPECT_EQ(Auth_Client_SendMail(g_AuthClient, "a@b.c", "Alarm", "Hot"), 0);
    Pass();
    // Both in one pull: read them apart by method.
    std::vector<std::string> all;
    uint8_t storage[600];
    for (;;) {
        ComMessage m;
        ComMessage_Clear(&m);
        Buffer_Set(&m.buffer, storage, sizeof storage);
        if (wBusInterface_NextMessage(g_CloudClient->iface, &m, clock.Monotonic()) != 1)
            break;
        if (m.method.type == ComValue_Type_STRING)
            all.push_back(std::string(ComValue_ToString_ex(&m.method)) + ":" +
                          vt::ToHex(m.buffer.m_ReadPtr, m.buffer.m_UnreadSize));
    }
    auto has = [&](const std::string& s) { return std::find(all.begin(), all.end(), s) != all.end(); };
    EXPECT_TRUE(has("SendNotification:01" + vt::ToHex(recipient, 16) + vt::ToHex("Alarm", 6) + vt::ToHex("Hot", 4)));
    EXPECT_TRUE(has("SendMail:01" + vt::ToHex("a@b.c", 6) + vt::ToHex("Alarm", 6) + vt::ToHex("Hot", 4)));

    // The server lacks the device's public key: "SetPublicKey" [1][pub], the next step 4 s later.
    ComPublicKey* own = nullptr;
    ComPublicKey_InitializePtr(nullptr, &own);
    std::vector<uint8_t> image = s_Device.pub;
    uint32_t n = uint32_t(image.size());
    ASSERT_GT(ComPublicKey_FromBytes(own, image.data(), &n), 0);
    vOduDevice_SetKey(g_AuthClient->network->device, nullptr, own);
    EventHooks_NewEvent(&session->events, vOduSession_Event_RemoteMissingPublicKey, session);
    EXPECT_EQ(g_AuthClient->nextStep, clock.Monotonic() + Auth_Client_SEND_TIMEOUT_MS);
    Pass();
    EXPECT_EQ(Sent("SetPublicKey"), std::vector<std::string>{"01" + vt::ToHex(image.data(), image.size())});
}

TEST_F(AuthFixture, ADisposedAuthSessionIsReopenedWithinASecond)
{
    Pass();
    ASSERT_NE(g_AuthClient->session, nullptr);
    CloudClientSession* old = g_AuthClient->session;
    CloudClientNetwork_CloseSession(g_AuthClient->network, old);  // raises Disposed
    EXPECT_EQ(g_AuthClient->session, nullptr);
    clock.Advance(Auth_Client_STEP_MS);
    Pass();
    EXPECT_NE(g_AuthClient->session, nullptr);
}

TEST_F(AuthFixture, ARemovedRecordLeavesNoCallbackBehind)
{
    Up();
    Auth_ClientKey* peer = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(kPeer, 1, &peer), 0);
    clock.Advance(Auth_ClientKey_RETRY_MS);
    Pass();
    ASSERT_EQ(peer->state, 1);          // a GetKey waits in the transport
    g_AuthClient->encrypted = nullptr;  // the child expired
    Auth_Client_RemoveKey(kPeer);
    // The request times out and is removed: its callbacks must not reach the freed record.
    for (int i = 0; i < 40; i++) {
        clock.Advance(500);
        Pass();
    }
}

}  // namespace
