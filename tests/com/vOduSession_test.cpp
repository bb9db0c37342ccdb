#include <gtest/gtest.h>

#include <jansson.h>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "com/Auth_Client.h"
#include "com/vOduSession.h"
#include "support/SessionPair.h"

using vt::Parsed;
using vt::SessionPair;
using vt::WireFrame;

namespace {

std::string Text(const WireFrame& f) { return std::string(f.body.begin(), f.body.end()); }

// A JSON handler that answers with a fixed code and optional data, and a raw handler beside it.
struct Service {
    int code = 0;
    const char* data = nullptr;  // JSON text of the data to answer, or NULL
    int jsonCalls = 0, rawCalls = 0;
    std::string lastParams;
    static int Json(void* u, ComMessage*, json_t* params, json_t** reply, uint64_t)
    {
        auto* s = static_cast<Service*>(u);
        ++s->jsonCalls;
        char* text = json_dumps(params, JSON_COMPACT);
        s->lastParams = text;
        free(text);
        if (s->data)
            *reply = json_loads(s->data, 0, nullptr);
        return s->code;
    }
    static int Raw(void* u, ComMessage*, uint64_t)
    {
        ++static_cast<Service*>(u)->rawCalls;
        return 1;
    }
    void Attach(vOduSession* session) { ComMessage_FuncOut_Set(&session->funcOut, this, nullptr, Raw, Json); }
};

// Records session events; answers NewEncryptSpawn with `spawn`.
struct Events {
    std::vector<uint32_t> seen;
    int spawn = 0;
    static int Hook(EventHooks*, uint32_t event, EventHook* hook, void*)
    {
        auto* e = static_cast<Events*>(hook->user);
        e->seen.push_back(event);
        return event == vOduSession_Event_NewEncryptSpawn ? e->spawn : 0;
    }
    int Count(uint32_t event) const { return int(std::count(seen.begin(), seen.end(), event)); }
};

// A's session "Svc" bound to B, and B's "Svc" answering with a Service.
struct Pair : SessionPair {
    vOduSession* client;
    vOduSession* server;
    Service service;
    Events clientEvents, serverEvents;
    explicit Pair(bool keysA = true, bool keysB = true) : SessionPair(keysA, keysB)
    {
        const std::string remote = std::string("UUID(") + vt::kSideB + ")";
        client = a.Open("STRING(Svc)", nullptr, remote.c_str());
        server = b.Open("STRING(Svc)");
        service.Attach(server);
        EventHooks_Hook(&client->events, &clientEvents, Events::Hook);
        EventHooks_Hook(&server->events, &serverEvents, Events::Hook);
    }
    ~Pair() { DestroySessions(); }
    int SendJSON(ComMessage_Type type, const char* method, const char* json, const char* channel = nullptr)
    {
        ComMessage* m = nullptr;
        EXPECT_EQ(vOduSession_CreateJSONMessage(client, nullptr, type, method, json_loads(json, 0, nullptr), &m), 0);
        if (channel)
            m->channel = Parsed(channel);
        return vOduSession_SendMessage(client, m, 4000, 1, nullptr, nullptr);
    }
};

TEST(SessionJSON, AnswersRequestsWithCodeAndData)
{
    struct Case {
        ComMessage_Type type;
        int code;
        const char* data;
        const char* answer;  // NULL: none
    } cases[] = {
        {ComMessage_Type_Request, 0, R"({"a":1})", "{\"code\":0,\"data\":{\"a\":1}}"},
        {ComMessage_Type_Request, -1, nullptr, "{\"code\":-1}"},
        {ComMessage_Type_Request, 0, nullptr, nullptr},
        {ComMessage_Type_UnAck, 5, R"({"a":1})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "none");
        Pair p;
        p.service.code = c.code;
        p.service.data = c.data;
        ASSERT_EQ(p.SendJSON(c.type, "read_config", R"({"x":2})"), 0);
        p.Run(200);
        EXPECT_EQ(p.service.jsonCalls, 1);
        EXPECT_EQ(p.service.lastParams, R"({"x":2})");
        auto answers = p.Sent(false, "read_config");
        if (!c.answer) {
            EXPECT_TRUE(answers.empty());
            continue;
        }
        ASSERT_EQ(answers.size(), 1u);
        const WireFrame& f = *answers[0];
        const WireFrame& request = *p.Sent(true, "read_config")[0];
        EXPECT_EQ(f.m.type, ComMessage_Type_Response);
        EXPECT_EQ(f.m.content, ComMessage_Content_JSON);
        EXPECT_EQ(ComValue_Compare(&f.m.id, &request.m.id), 0);
        EXPECT_EQ(ComValue_Compare(&f.m.function, &request.m.function), 0);
        EXPECT_EQ(ComValue_Compare(&f.m.channel, &request.m.channel), 0);
        EXPECT_EQ(f.m.timeout, 2000u);
        EXPECT_EQ(Text(f), std::string(c.answer) + '\0');
    }
}

TEST(SessionJSON, UnparsableBodiesAndMissingHandlersGoToTheRawHandler)
{
    Pair p;
    ComMessage* m = nullptr;
    ASSERT_EQ(vOduSession_CreateMessage(p.client, nullptr, ComMessage_Type_Request, "x", -64, &m), 0);
    m->content = ComMessage_Content_JSON;
    Buffer_AddString(&m->buffer, "{not json");
    ASSERT_EQ(vOduSession_SendMessage(p.client, m, 2000, 1, nullptr, nullptr), 0);
    p.Run(100);
    EXPECT_EQ(p.service.jsonCalls, 0);
    EXPECT_EQ(p.service.rawCalls, 1);

    // A session with a channel and no JSON handler says so, then hands it on raw.
    vOduSession* plain = p.b.Open("STRING(Plain)", "UI8(3)");
    Service raw;
    ComMessage_FuncOut_Set(&plain->funcOut, &raw, nullptr, Service::Raw, nullptr);
    vt::CaptureStdout out;
    ASSERT_EQ(vOduSession_CreateJSONMessage(p.client, nullptr, ComMessage_Type_Request, "x", nullptr, &m), 0);
    m->function = Parsed("STRING(Plain)");
    m->channel = Parsed("UI8(3)");
    ASSERT_EQ(vOduSession_SendMessage(p.client, m, 2000, 1, nullptr, nullptr), 0);
    p.Run(100);
    EXPECT_EQ(raw.rawCalls, 1);
    const std::string printed = out.Take();
    EXPECT_NE(printed.find("No JSON function set for session STRING(Plain)/"), std::string::npos);
    EXPECT_NE(printed.find("UI8(3)\r\n"), std::string::npos);
}

TEST(SessionJSON, BodiesKeepTheirPrecision)
{
    Pair p;
    ComMessage* m = nullptr;
    ASSERT_EQ(vOduSession_CreateJSONMessage(p.client, nullptr, ComMessage_Type_UnAck, "value", nullptr, &m), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m->buffer.m_Data), m->buffer.m_DataSize), std::string("{}\0", 3));
    vOduSession_DestroyMessage(p.client, m);
    json_t* doc = json_pack("{s:f,s:f,s:i}", "t", 21.5, "e", 12345.6, "n", 100);
    ASSERT_EQ(vOduSession_CreateJSONMessage(p.client, nullptr, ComMessage_Type_UnAck, "value", doc, &m), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m->buffer.m_Data)), R"({"t":21.5,"e":12345.6,"n":100})");
    EXPECT_EQ(m->content, ComMessage_Content_JSON);
    EXPECT_EQ(ComMessage_SetMethodString(m, std::string(129, 'x').c_str()), -1);
    vOduSession_DestroyMessage(p.client, m);
    EXPECT_EQ(vOduSession_CreateMessage(p.client, nullptr, ComMessage_Type_UnAck, std::string(129, 'x').c_str(), 0, &m),
              -3);
}

TEST(SessionRouting, ChildrenByChannelBoundRemotesAndSpawnCodes)
{
    Pair p;
    vOduSession* child = nullptr;
    ComValue none, three = Parsed("UI8(3)");
    ComValue_Clear(&none);
    EXPECT_EQ(vOduSession_Spawn(p.server, nullptr, nullptr, &none, nullptr, &child), -3);
    ASSERT_EQ(vOduSession_Spawn(p.server, "2e52ee94-b3e4-409e-9985-c25f4537de63", nullptr, &three, nullptr, &child), 0);
    EXPECT_EQ(ComValue_Compare(&child->function, &p.server->function), 0);
    EXPECT_EQ(ComValue_Compare(&child->remote, &p.server->remote), 0);
    Service childService;
    childService.code = 7;
    childService.Attach(child);
    // The child shares the parent's function and channel-less address on the device, so
    // the parent receives and hands on by channel.
    p.SendJSON(ComMessage_Type_Request, "a", "{}", "UI8(3)");
    p.Run(100);
    EXPECT_EQ(childService.jsonCalls, 1) << "the device gives UI8(3) to the child itself";
    EXPECT_EQ(p.service.jsonCalls, 0);

    // A message to the parent's address with the child's channel goes through the parent.
    ComMessage m;
    uint8_t body[] = {'{', '}', 0};
    ComMessage_Clear(&m);
    Buffer_Set(&m.buffer, body, sizeof body);
    Buffer_ForwardWrite(&m.buffer, sizeof body);
    m.type = ComMessage_Type_UnAck;
    m.content = ComMessage_Content_JSON;
    m.function = p.server->function;
    m.channel = three;
    m.src = p.IdA();
    EXPECT_EQ(vOduSession_MessageReceived(p.server, &m, p.now()), 1);
    EXPECT_EQ(childService.jsonCalls, 2);
    m.channel = Parsed("UI8(4)");
    Buffer_ResetRead(&m.buffer);
    vOduSession_MessageReceived(p.server, &m, p.now());
    EXPECT_EQ(p.service.jsonCalls, 1) << "no child with UI8(4): the parent's own handler";

    // Bound to B, the client ignores A's own id as a sender.
    Service clientService;
    clientService.Attach(p.client);
    Buffer_ResetRead(&m.buffer);
    m.function = p.client->function;
    vOduSession_MessageReceived(p.client, &m, p.now());
    EXPECT_EQ(clientService.jsonCalls, 0);
    m.src = p.IdB();
    Buffer_ResetRead(&m.buffer);
    vOduSession_MessageReceived(p.client, &m, p.now());
    EXPECT_EQ(clientService.jsonCalls, 1);
    vOduSession_Unspawn(p.server, child);
    EXPECT_EQ(p.server->children.count, 0);
}

TEST(SessionKeepAlive, FollowsItsSchedule)
{
    Pair p;
    const uint64_t t0 = p.client->creationTime;
    p.Run(25000, 50);
    std::vector<uint64_t> times;
    for (const WireFrame* f : p.Sent(true, "CF"))
        times.push_back(f->at - t0);
    ASSERT_GE(times.size(), 12u);
    EXPECT_LE(times[0], 100u);
    EXPECT_EQ(times[1] - times[0], 1000u);
    // Past ten seconds, every ten.
    EXPECT_EQ(times[times.size() - 1] - times[times.size() - 2], 10000u);
    EXPECT_EQ(p.Sent(true, "CF")[0]->m.type, ComMessage_Type_Service);

    // An Encrypted session keeps announcing itself every two seconds.
    Pair e;
    const uint8_t key[32] = {7};
    ASSERT_EQ(vOduSession_SetEncryptionKey(e.client, key), 0);
    EXPECT_EQ(vOduSession_SetEncryptionKey(e.client, key), -1);
    e.Run(16000, 50);
    auto cf = e.Sent(true, "CF");
    ASSERT_GE(cf.size(), 12u);
    EXPECT_EQ(cf[cf.size() - 1]->at - cf[cf.size() - 2]->at, 2000u);

    // A failed send is retried 100 ms later.
    Pair q;
    q.lose = nullptr;
    vOduDevice* device = q.a.device;
    q.client->device = nullptr;
    q.Run(300, 50);
    EXPECT_TRUE(q.Sent(true, "CF").empty());
    q.client->device = device;
    const uint64_t back = q.now();
    q.Run(200, 10);
    ASSERT_FALSE(q.Sent(true, "CF").empty());
    EXPECT_LE(q.Sent(true, "CF")[0]->at - back, 110u);
}

// ---- Encryption

struct EncryptedPair : Pair {
    explicit EncryptedPair(bool keysA = true, bool keysB = true) : Pair(keysA, keysB) {}
    bool Handshake(uint64_t ms = 3000)
    {
        EXPECT_EQ(vOduSession_Encrypt(client), 0);
        Run(ms);
        return client->encryptionState == vOduSession_EncryptionState_Established;
    }
};

TEST(SessionEncrypt, HandshakeBetweenTwoStacks)
{
    EncryptedPair p;
    EXPECT_EQ(vOduSession_Encrypt(p.client), 0);
    EXPECT_EQ(vOduSession_Encrypt(p.client), 1);
    p.Run(3000);
    ASSERT_EQ(p.client->encryptionState, vOduSession_EncryptionState_Established);
    ASSERT_NE(p.client->requesterChild, nullptr);
    EXPECT_EQ(p.client->requesterChild->encryptionState, vOduSession_EncryptionState_Encrypted);
    ASSERT_EQ(p.server->responderChildren.count, 1);
    auto* responder = static_cast<vOduSession*>(p.server->responderChildren.head->item);
    EXPECT_EQ(responder->encryptionState, vOduSession_EncryptionState_Encrypted);
    EXPECT_EQ(responder->m_RemoteValidated, 1);
    EXPECT_EQ(ComValue_Compare(&responder->function, &p.client->requesterChild->function), 0);
    EXPECT_EQ(p.clientEvents.Count(vOduSession_Event_Encrypted), 1);
    EXPECT_EQ(p.serverEvents.Count(vOduSession_Event_NewEncryptSpawn), 1);

    // The request on the wire: [A's id][128][signature over the rest][RSA block under B's key].
    const WireFrame& request = *p.Sent(true, "Encrypt")[0];
    EXPECT_EQ(request.m.type, ComMessage_Type_ServiceRequest);
    EXPECT_TRUE(request.m.cryptography.RSA_Signed && request.m.cryptography.RSA_Encrypted);
    ASSERT_EQ(request.body.size(), 17u + 128 + 128);
    EXPECT_EQ(vt::ToHex(request.body.data(), 16), vt::ToHex(p.IdA().value.bytes, 16));
    EXPECT_EQ(request.body[16], 128);
    ComPublicKey* pubA = nullptr;
    ComPrivateKey* privB = nullptr;
    ComPublicKey_InitializePtr(vt::kSideA, &pubA);
    ComPrivateKey_InitializePtr(vt::kSideB, &privB);
    EXPECT_EQ(ComKey_VerifySignature(ComPublicKey_GetKey(pubA), request.body.data() + 145, 128,
                                     request.body.data() + 17, 128),
              0);
    uint8_t plain[256];
    uint32_t length = sizeof plain;
    ASSERT_EQ(ComKey_Decrypt(ComPrivateKey_SoftUnlock(privB, nullptr), request.body.data() + 145, 128, plain, &length),
              0);
    ASSERT_EQ(length, 35u);
    EXPECT_EQ(vt::ToHex(plain, 3), "010120");
    EXPECT_EQ(vt::ToHex(plain + 3, 32), vt::ToHex(responder->sessionKey.key, 32));
    ComPublicKey_DisposePtr(&pubA);
    ComPrivateKey_DisposePtr(&privB);

    // The answer: [0][UUID of the new function], sent in the clear.
    const WireFrame& answer = *p.Sent(false, "Encrypt")[0];
    EXPECT_EQ(answer.m.type, ComMessage_Type_ServiceResponse);
    EXPECT_EQ(answer.body[0], 0);
    EXPECT_EQ(answer.body.size(), 1u + 17);

    // A JSON request now travels encrypted both ways and still reaches the service.
    p.service.data = R"({"v":1})";
    p.log.clear();
    ASSERT_EQ(p.SendJSON(ComMessage_Type_Request, "read_config", "{}"), 0);
    p.Run(200);
    EXPECT_EQ(p.service.jsonCalls, 1);
    auto out = p.Sent(true, "read_config"), back = p.Sent(false, "read_config");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(out[0]->m.cryptography.AES_Encrypted);
    EXPECT_TRUE(back[0]->m.cryptography.AES_Encrypted) << "answered through the encrypted child";
    EXPECT_EQ(out[0]->body.size() % 16, 0u);
    EXPECT_EQ(Text(*back[0]).find("code"), std::string::npos);
}

// A service that takes the child's messages in its "NewEncryptSpawn" hook keeps them, and sees the signer's key.
TEST(SessionEncrypt, ASpawnHookTakesTheChildsMessagesAndSeesTheSignersKey)
{
    struct Taker {
        Service own;
        vOduSession* child = nullptr;
        uint8_t keyId[16] = {};
        static int Hook(EventHooks*, uint32_t event, EventHook* hook, void* argument)
        {
            auto* t = static_cast<Taker*>(hook->user);
            if (event != vOduSession_Event_NewEncryptSpawn)
                return 0;
            t->child = static_cast<vOduSession*>(argument);
            memcpy(t->keyId, t->child->remoteKeyId, 16);
            t->own.Attach(t->child);
            return 0;
        }
    } taker;
    {
        EncryptedPair p;
        EventHooks_Hook(&p.server->events, &taker, Taker::Hook);
        ASSERT_TRUE(p.Handshake());
        ASSERT_NE(taker.child, nullptr);
        EXPECT_EQ(vt::ToHex(taker.keyId, 16), vt::ToHex(p.IdA().value.bytes, 16));
        char proven[37];
        ASSERT_EQ(vOduSession_ProvenKeyId(taker.child, proven), 0);
        EXPECT_STREQ(proven, vt::kSideA);
        taker.child->remote = Parsed("STRING(../x)");  // a claimed remote that is not the signer's key proves nothing
        EXPECT_EQ(vOduSession_ProvenKeyId(taker.child, proven), -1);
        taker.child->remote = vt::UUIDValue(vt::kSideB);
        EXPECT_EQ(vOduSession_ProvenKeyId(taker.child, proven), -1);
        taker.child->remote = p.IdA();
        taker.own.data = R"({"mine":1})";
        ASSERT_EQ(p.SendJSON(ComMessage_Type_Request, "read_config", "{}"), 0);
        p.Run(200);
        EXPECT_EQ(taker.own.jsonCalls, 1);
        EXPECT_EQ(p.service.jsonCalls, 0) << "the child's handler, not the parent's";
    }

    // Unsigned: the child is not validated and carries no key id.
    EncryptedPair u(false, true);
    EXPECT_EQ(vOduSession_Encrypt(u.client), 0);
    u.Run(3000);
    ASSERT_EQ(u.server->responderChildren.count, 1);
    auto* unsignedChild = static_cast<vOduSession*>(u.server->responderChildren.head->item);
    EXPECT_EQ(unsignedChild->m_RemoteValidated, 0);
    EXPECT_TRUE(uuid_IsEmpty(unsignedChild->remoteKeyId));
    char none[37];
    EXPECT_EQ(vOduSession_ProvenKeyId(unsignedChild, none), -1);
    EXPECT_STREQ(none, "");
}

TEST(SessionEncrypt, EncryptedAnswersReachTheCallerDecryptedOnce)
{
    EncryptedPair p;
    ASSERT_TRUE(p.Handshake());
    p.service.data = R"({"v":1})";
    struct Seen {
        std::vector<std::string> bodies;
        std::vector<int> decrypted;
        static int Callback(void* u, ComMessage_Event e, ComMessage*, ComMessage* answer, uint64_t)
        {
            if (e != ComMessage_Event_RESPONSE)
                return 0;
            auto* s = static_cast<Seen*>(u);
            s->bodies.emplace_back(reinterpret_cast<char*>(Buffer_GetReadPtr(&answer->buffer)));
            s->decrypted.push_back(answer->cryptography.AES_Decrypted);
            return 0;
        }
    } seen;
    ComMessage* m = nullptr;
    ASSERT_EQ(vOduSession_CreateJSONMessage(p.client, nullptr, ComMessage_Type_Request, "read_config", nullptr, &m), 0);
    ASSERT_EQ(vOduSession_SendMessage(p.client, m, 4000, 1, Seen::Callback, &seen), 0);
    p.Run(200);
    EXPECT_EQ(seen.bodies, std::vector<std::string>{R"({"code":0,"data":{"v":1}})"});
    EXPECT_EQ(seen.decrypted, std::vector<int>{1});
}

TEST(SessionEncrypt, AnEmptyBodyTravelsAsIVAndOneBlock)
{
    EncryptedPair p;
    ASSERT_TRUE(p.Handshake());
    struct Got {
        uint32_t size = 99;
        static int Raw(void* u, ComMessage* m, uint64_t)
        {
            static_cast<Got*>(u)->size = m->buffer.m_UnreadSize;
            return 1;
        }
    } got;
    ComMessage_FuncOut_Set(&p.server->funcOut, &got, nullptr, Got::Raw, nullptr);
    ComMessage* m = nullptr;
    ASSERT_EQ(vOduSession_CreateMessage(p.client, nullptr, ComMessage_Type_UnAck, "empty", -64, &m), 0);
    ASSERT_EQ(vOduSession_SendMessage(p.client, m, 1000, 1, nullptr, nullptr), 0);
    p.Run(100);
    auto sent = p.Sent(true, "empty");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->body.size(), 32u);
    EXPECT_EQ(got.size, 15u);
}

TEST(SessionEncrypt, ChildrenExpireWithoutKeepAliveAndTheHandshakeStartsAgain)
{
    EncryptedPair p;
    ASSERT_TRUE(p.Handshake());
    // B falls silent: its "CF" never arrives.
    p.lose = [](const ComMessage& m, bool fromA) {
        return !fromA && m.method.type == ComValue_Type_STRING && std::string(m.method.value.text) == "CF";
    };
    p.log.clear();
    uint64_t expired = 0;
    for (int i = 0; i < 1200 && !expired; ++i) {
        p.Run(10, 10);
        if (p.clientEvents.Count(vOduSession_Event_Uncrypted))
            expired = p.now();
    }
    ASSERT_NE(expired, 0u);
    EXPECT_EQ(p.client->encryptionState, vOduSession_EncryptionState_NotEncrypted);
    EXPECT_EQ(p.client->requesterChild, nullptr);
    p.Run(2000, 10);
    auto again = p.Sent(true, "Encrypt");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NEAR(double(again[0]->at - expired), 1000.0, 110.0);
    EXPECT_EQ(p.client->encryptionState, vOduSession_EncryptionState_Established);
    EXPECT_EQ(p.serverEvents.Count(vOduSession_Event_NewEncryptSpawn), 2);
}

TEST(SessionEncrypt, AnswerCodes)
{
    {  // No hook on the responder: -4 and the byte 0.
        EncryptedPair p;
        EventHooks_Dispose(&p.server->events);
        EventHooks_Initialize(&p.server->events, p.server);
        EXPECT_FALSE(p.Handshake(1000));
        const WireFrame& answer = *p.Sent(false, "Encrypt")[0];
        EXPECT_EQ(vt::ToHex(answer.body.data(), answer.body.size()), "fc00");
        EXPECT_EQ(p.server->responderChildren.count, 0);
    }
    {  // The responder does not know the signer: code 1, RemoteMissingPublicKey, then EncryptFailed.
        EncryptedPair p;
        std::filesystem::remove(std::string("certs/") + vt::kSideA + ".public");
        EXPECT_FALSE(p.Handshake(1000));
        const WireFrame& answer = *p.Sent(false, "Encrypt")[0];
        EXPECT_EQ(vt::ToHex(answer.body.data(), answer.body.size()), "01");
        EXPECT_EQ(p.clientEvents.Count(vOduSession_Event_RemoteMissingPublicKey), 1);
        EXPECT_GE(p.clientEvents.Count(vOduSession_Event_EncryptFailed), 1);
    }
    {  // Unsigned (the requester has no private key): accepted, not validated.
        EncryptedPair p(false, true);
        EXPECT_TRUE(p.Handshake());
        EXPECT_FALSE(p.Sent(true, "Encrypt")[0]->m.cryptography.RSA_Signed);
        ASSERT_EQ(p.server->responderChildren.count, 1);
        EXPECT_EQ(static_cast<vOduSession*>(p.server->responderChildren.head->item)->m_RemoteValidated, 0);
    }
    {  // The remote's key is unknown: the waiting line every 5000 ms.
        Pair p;
        std::filesystem::remove(std::string("certs/") + vt::kSideB + ".public");
        vt::CaptureStdout out;
        EXPECT_EQ(vOduSession_Encrypt(p.client), 0);
        p.Run(10500, 100);
        const std::string text = out.Take();
        size_t count = 0;
        for (size_t at = 0; (at = text.find("Waiting for remote key", at)) != std::string::npos; ++at)
            ++count;
        EXPECT_EQ(count, 3u);
        EXPECT_TRUE(p.Sent(true, "Encrypt").empty());
    }
    {
        Pair p;
        vOduSession* core = p.a.Open("STRING(Core)", nullptr, "STRING(Core)");
        EXPECT_EQ(vOduSession_Encrypt(core), -3);
    }
}

// An "Encrypt" request signed by A with its own plaintext under B's key: the answer body in hex.
std::string AnswerTo(EncryptedPair& p, const std::vector<uint8_t>& plain)
{
    ComPublicKey* pubB = nullptr;
    ComPublicKey_InitializePtr(vt::kSideB, &pubB);
    uint8_t cipher[300];
    uint32_t length = sizeof cipher;
    EXPECT_EQ(ComKey_Encrypt(ComPublicKey_GetKey(pubB), plain.data(), uint32_t(plain.size()), cipher, &length), 0);
    ComPublicKey_DisposePtr(&pubB);
    ComMessage* m = nullptr;
    EXPECT_EQ(vOduSession_CreateMessage(p.client, nullptr, ComMessage_Type_ServiceRequest, "Encrypt", -64, &m), 0);
    Buffer_AddBuffer(&m->buffer, cipher, length);
    m->cryptography.RSA_Encrypted = 1;
    EXPECT_EQ(vOduSession_SendSignedMessage(p.client, p.a.device->privateKey, m, 2000, 1, nullptr, nullptr), 0);
    p.Run(100);
    auto answers = p.Sent(false, "Encrypt");
    return answers.empty() ? "none" : vt::ToHex(answers.back()->body.data(), answers.back()->body.size());
}

TEST(SessionEncrypt, MalformedKeysAreAnsweredWithTheirCodes)
{
    EncryptedPair p;
    std::vector<uint8_t> plain = {1, 1, 31};
    plain.resize(3 + 31, 0x5A);
    EXPECT_EQ(AnswerTo(p, plain), "ff") << "key length not 32";
    plain = {1, 1, 32};
    plain.resize(3 + 20, 0x5A);
    EXPECT_EQ(AnswerTo(p, plain), "fe") << "fewer than 32 key bytes";
    EXPECT_EQ(AnswerTo(p, {2, 1, 32}), "fe") << "version 2: no answer, the earlier one stays last";
    EXPECT_EQ(p.server->responderChildren.count, 0);
}

TEST(SessionSignature, A2048BitKeyCannotSign)
{
    Pair p;
    ComPrivateKey big;
    ComPrivateKey_Initialize(&big, nullptr);
    ASSERT_EQ(ComPrivateKey_Generate(&big, 2, nullptr, nullptr), 0);
    ComMessage* m = nullptr;
    ASSERT_EQ(vOduSession_CreateMessage(p.client, nullptr, ComMessage_Type_UnAck, "signed", -64, &m), 0);
    Buffer_AddString(&m->buffer, "payload");
    EXPECT_EQ(vOduSession_SendSignedMessage(p.client, &big, m, 1000, 1, nullptr, nullptr), -3)
        << "256 bytes do not fit the size byte";
    EXPECT_EQ(m->buffer.m_DataSize, 8u) << "the body is left as it was";
    vOduSession_DestroyMessage(p.client, m);
    ComPrivateKey_Dispose(&big);
}

TEST(SessionEncrypt, ResponderChildrenAreBounded)
{
    EncryptedPair p;
    const uint32_t saved = g_vOduSession_MaxEncryptedChildren;
    g_vOduSession_MaxEncryptedChildren = 0;
    EXPECT_FALSE(p.Handshake(1000));
    const WireFrame& answer = *p.Sent(false, "Encrypt")[0];
    EXPECT_EQ(vt::ToHex(answer.body.data(), answer.body.size()), "fd");
    g_vOduSession_MaxEncryptedChildren = saved;
}

// ---- Signatures

TEST(SessionSignature, WrongUnknownAndMalformedSignaturesAreDropped)
{
    struct Case {
        const char* name;
        int tamper;  // 0 intact, 1 a payload byte flipped, 2 unknown signer, 3 size byte 127
        int delivered;
    } cases[] = {{"intact", 0, 1}, {"wrong", 1, 0}, {"unknown", 2, 0}, {"size127", 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        p.tamper = [&](ComMessage& m, std::vector<uint8_t>& body, bool fromA) {
            if (!fromA || !m.cryptography.RSA_Signed)
                return;
            if (c.tamper == 1)
                body.back() ^= 1;
            if (c.tamper == 2)
                body[0] ^= 0xFF;
            if (c.tamper == 3)
                body[16] = 127;
        };
        ComMessage* m = nullptr;
        ASSERT_EQ(vOduSession_CreateMessage(p.client, nullptr, ComMessage_Type_UnAck, "signed", -64, &m), 0);
        Buffer_AddString(&m->buffer, "payload");
        ASSERT_EQ(vOduSession_SendSignedMessage(p.client, p.a.device->privateKey, m, 1000, 1, nullptr, nullptr), 0);
        p.Run(100);
        EXPECT_EQ(p.service.rawCalls, c.delivered);
    }
    Pair p;
    ComMessage* m = nullptr;
    ASSERT_EQ(vOduSession_CreateMessage(p.client, nullptr, ComMessage_Type_UnAck, "signed", -64, &m), 0);
    EXPECT_EQ(vOduSession_SendSignedMessage(p.client, nullptr, m, 1000, 1, nullptr, nullptr), -1);
    vOduSession_DestroyMessage(p.client, m);
}

TEST(SessionSignature, ValidateRemote)
{
    {
        Pair p;
        EXPECT_EQ(vOduSession_ValidateRemote(p.client, nullptr, 0, 2000), vOduSession_RemoteValidationState_Validating);
        p.Run(300);
        EXPECT_EQ(p.client->validationState, vOduSession_RemoteValidationState_Validated);
        EXPECT_EQ(p.clientEvents.Count(vOduSession_Event_Reconfigured), 1);
        EXPECT_EQ(vOduSession_ValidateRemote(p.client, nullptr, 0, 2000), vOduSession_RemoteValidationState_Validated);
    }
    {
        Pair p;
        p.tamper = [](ComMessage& m, std::vector<uint8_t>& body, bool fromA) {
            if (!fromA && m.type == ComMessage_Type_ServiceResponse && body.size() > 10)
                body.back() ^= 1;
        };
        vOduSession_ValidateRemote(p.client, nullptr, 0, 2000);
        p.Run(300);
        EXPECT_EQ(p.client->validationState, vOduSession_RemoteValidationState_Failed);
    }
    {
        Pair p;
        p.lose = [](const ComMessage& m, bool fromA) { return !fromA && m.type == ComMessage_Type_ServiceResponse; };
        vOduSession_ValidateRemote(p.client, nullptr, 0, 1000);
        p.Run(1500);
        EXPECT_EQ(p.client->validationState, vOduSession_RemoteValidationState_Error);
        EXPECT_EQ(vOduSession_ValidateRemote(p.client, nullptr, 1, 1000), vOduSession_RemoteValidationState_Validating);
    }
}

// ---- Late answers

bool IsMethod(const ComMessage& m, const char* method)
{
    return m.method.type == ComValue_Type_STRING && std::string(m.method.value.text) == method;
}

// Runs until the client has sent one more frame with this method (false when none comes in 15 s).
bool RunUntilSent(EncryptedPair& p, const char* method)
{
    const size_t before = p.Sent(true, method).size();
    for (int i = 0; i < 1500; ++i) {
        p.Run(10, 10);
        if (p.Sent(true, method).size() > before)
            return true;
    }
    return false;
}

// Every request a session sends with a callback of its own is still in flight when the session is
// destroyed; its answer (held back until then) or its time-out comes later and must not reach the
// freed session (AddressSanitizer reports it when it does).
TEST(SessionLateAnswers, NoneReachesADestroyedSession)
{
    struct Case {
        const char* name;
        const char* method;                         // B's answers with this method are held until the client is gone
        void (*start)(EncryptedPair&, bool& held);  // sets held from where answers wait
    } cases[] = {
        {"Encrypt again after the server dropped its child", "Encrypt",
         [](EncryptedPair& p, bool& held) {
             ASSERT_TRUE(p.Handshake());
             held = true;
             ASSERT_EQ(p.server->responderChildren.count, 1);
             vOduSession_Unspawn(p.server, static_cast<vOduSession*>(p.server->responderChildren.head->item));
             ASSERT_TRUE(RunUntilSent(p, "Encrypt"));
             EXPECT_EQ(p.clientEvents.Count(vOduSession_Event_Uncrypted), 1);
             EXPECT_EQ(p.client->encryptionState, vOduSession_EncryptionState_Requesting);
         }},
        {"Encrypt carried by a segmented transfer", "Encrypt",
         [](EncryptedPair& p, bool& held) {
             held = true;
             p.a.maxSize = 200;  // the signed request (273 bytes) goes in segments
             ASSERT_EQ(vOduSession_Encrypt(p.client), 0);
             for (int i = 0; i < 300 && p.a.device->segmentSenders.count == 0; ++i)
                 p.Run(10, 10);
             EXPECT_EQ(p.client->encryptionState, vOduSession_EncryptionState_Requesting);
             ASSERT_EQ(p.a.device->segmentSenders.count, 1);
         }},
        {"remote validation challenge", "Sign",
         [](EncryptedPair& p, bool& held) {
             held = true;
             ASSERT_EQ(vOduSession_ValidateRemote(p.client, nullptr, 0, 3000),
                       vOduSession_RemoteValidationState_Validating);
             p.Run(20);
         }},
        {"request through the encrypted child", "read_config",
         [](EncryptedPair& p, bool& held) {
             ASSERT_TRUE(p.Handshake());
             held = true;
             p.service.code = 1;
             ComMessage* m = nullptr;
             ASSERT_EQ(
                 vOduSession_CreateJSONMessage(p.client, nullptr, ComMessage_Type_Request, "read_config", nullptr, &m),
                 0);
             ASSERT_EQ(vOduSession_SendMessage(p.client, m, 4000, 4, nullptr, nullptr), 0);
             p.Run(20);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncryptedPair p;
        bool held = false;
        p.lose = [&](const ComMessage& m, bool fromA) { return held && !fromA && IsMethod(m, c.method); };
        c.start(p, held);
        if (testing::Test::HasFatalFailure())
            return;
        vOduDevice_DestroySession(p.a.device, p.client);
        held = false;
        const size_t before = p.log.size();
        p.Run(6000, 10);
        size_t late = 0;
        for (size_t i = before; i < p.log.size(); ++i)
            late += !p.log[i].lost && IsMethod(p.log[i].m, c.method) &&
                    ComValue_Compare(&p.log[i].m.src, &p.b.device->deviceId) == 0;
        EXPECT_GE(late, 1u) << "an answer crossed the wire after the client was gone";
        EXPECT_EQ(p.a.t.queue.count, 0) << "the request ended with its time-out";
    }
}

// A device removed from its transport leaves its sessions behind without a device; their requests stay
// queued, so the answer that comes after such a session is disposed must not reach it either.
TEST(SessionLateAnswers, NoneReachesASessionItsDeviceLeftBehind)
{
    SessionPair p;
    bool held = true;
    p.lose = [&](const ComMessage& m, bool fromA) { return held && !fromA && IsMethod(m, "Sign"); };
    const ComValue id = vt::UUIDValue("0c0c0c0c-3333-4333-8333-0c0c0c0c0c0c"), remote = p.IdB();
    vOduDevice* extra = nullptr;
    ASSERT_EQ(vOduTransport_CreateDevice(&p.a.t, &id, nullptr, &extra), 0);
    const ComValue function = Parsed("STRING(Svc)");
    vOduSession* orphan = nullptr;
    ASSERT_EQ(vOduDevice_CreateSession(extra, nullptr, &function, nullptr, &remote, &orphan), 0);
    ASSERT_EQ(vOduSession_ValidateRemote(orphan, nullptr, 0, 3000), vOduSession_RemoteValidationState_Validating);
    p.Run(20);
    vOduTransport_RemoveDevice(&p.a.t, &extra);
    p.Run(20);  // the transport cleans the device up
    ASSERT_EQ(orphan->device, nullptr);
    vOduSession_Dispose(orphan);
    held = false;
    const size_t before = p.log.size();
    p.Run(4000, 10);
    size_t late = 0;
    for (size_t i = before; i < p.log.size(); ++i)
        late += IsMethod(p.log[i].m, "Sign") && ComValue_Compare(&p.log[i].m.src, &remote) == 0;
    EXPECT_GE(late, 1u) << "an answer crossed the wire after the session was gone";
}

TEST(AuthClientKeys, RecordsReuseLoadedKeysUntilTheFilesChange)
{
    vt::TempDir dir;
    vt::SeedKeyPair(vt::kSideA);
    Auth_ClientKey *first = nullptr, *again = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(vt::kSideA, 1, &first), 0);
    ComKey* key = ComPublicKey_GetKey(first->publicKey);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(Auth_Client_AddKey(vt::kSideA, 1, &again), 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(ComPublicKey_GetKey(again->publicKey), key) << "unchanged files are not read again";
    EXPECT_EQ(Auth_ClientKey_Reload(first), 0);
    std::filesystem::last_write_time(std::string("certs/") + vt::kSideA + ".public",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(Auth_ClientKey_Reload(first), 1);
    EXPECT_EQ(Auth_Client_AddKey("not-a-uuid", 1, nullptr), -2);

    const uint32_t saved = g_AuthClient_MaxOtherKeys;
    g_AuthClient_MaxOtherKeys = 1;
    EXPECT_EQ(Auth_Client_AddKey(vt::kSideB, 1, nullptr), -2) << "beyond the bound an id counts as unknown";
    EXPECT_EQ(Auth_Client_AddKey(vt::kSideB, 0, nullptr), 0) << "the device's own pair is not bounded";
    g_AuthClient_MaxOtherKeys = saved;
    Auth_Client_RemoveKey(vt::kSideA);
    EXPECT_EQ(Auth_Client_GetKey(vt::kSideA, &first), 1);
    EXPECT_FALSE(std::filesystem::exists(std::string("certs/") + vt::kSideA + ".public"));
    Auth_Client_DisposeGlobal();
}

}  // namespace
