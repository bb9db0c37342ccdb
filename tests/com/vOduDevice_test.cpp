#include <gtest/gtest.h>

#include <jansson.h>

#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "core/VornCore.h"
#include "support/Shell.h"
#include "support/Support.h"
#include "support/Values.h"

using vt::Parsed;

namespace {

constexpr char kUuidA[] = "11111111-2222-3333-4444-555555555555";
constexpr char kUuidB[] = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
constexpr char kUuidC[] = "99999999-8888-7777-6666-555555555555";

struct Raw {
    int calls = 0;
    int answer = 0;
    static int Received(void* u, ComMessage*, uint64_t)
    {
        auto* self = static_cast<Raw*>(u);
        ++self->calls;
        return self->answer;
    }
};

struct DeviceFixture : testing::Test {
    vt::TempDir dir;
    vt::FakeClock clock;
    vOduTransport t;
    vOduDevice* device = nullptr;
    int maxSize = 500;
    void SetUp() override
    {
        vOduTransport_Initialize(&t);
        ComMessage_FuncIn_Set(&t.funcIn, this,
                              [](void* u, ComMessage*) { return static_cast<DeviceFixture*>(u)->maxSize; });
        ComValue id = Parsed("UI8(1)");
        ASSERT_EQ(vOduTransport_CreateDevice(&t, &id, nullptr, &device), 0);
    }
    void TearDown() override
    {
        while (device && device->sessions.head)  // sessions belong to their owners: this test
            vOduDevice_DestroySession(device, static_cast<vOduSession*>(device->sessions.head->item));
        vOduTransport_Dispose(&t);
        if (g_VornCore.config)
            json_decref(g_VornCore.config);
        g_VornCore.config = nullptr;
    }
    // A request from a peer as the transport receives it.
    int Receive(ComMessage_Type type, const char* method, const std::vector<uint8_t>& body, const char* src = "UI8(9)")
    {
        std::vector<uint8_t> storage = body;
        storage.push_back(0);
        ComMessage m;
        ComMessage_Clear(&m);
        m.type = type;
        m.id = Parsed("UI16(77)");
        m.src = Parsed(src);
        m.dst = Parsed("UI8(1)");
        if (method)
            ComMessage_SetMethodString(&m, method);
        Buffer_Set(&m.buffer, storage.data(), uint32_t(storage.size()));
        Buffer_ForwardWrite(&m.buffer, uint32_t(body.size()));
        return vOduTransport_MessageReceived(&t, &m, clock.Monotonic());
    }
    // The body of the next message handed down, "" when none.
    std::string Next(ComMessage* header = nullptr)
    {
        uint8_t storage[ComMessage_MAX_SIZE];
        ComMessage out;
        ComMessage_Clear(&out);
        Buffer_Set(&out.buffer, storage, sizeof storage);
        if (vOduTransport_NextMessage(&t, &out, clock.Monotonic()) != 1)
            return "";
        if (header)
            *header = out;
        return vt::ToHex(storage, out.buffer.m_DataSize);
    }
    vOduSession* Session(const char* uuid, const char* function, const char* channel, const char* remote)
    {
        ComValue f = Parsed(function), c, r;
        ComValue_Clear(&c);
        ComValue_Clear(&r);
        if (channel)
            c = Parsed(channel);
        if (remote)
            r = Parsed(remote);
        vOduSession* s = nullptr;
        EXPECT_EQ(vOduDevice_CreateSession(device, uuid, &f, &c, &r, &s), 0);
        return s;
    }
};

std::string Hex16(const char* uuid)
{
    std::string s;
    for (const char* p = uuid; *p; ++p)
        if (*p != '-')
            s += *p;
    return s;
}

TEST_F(DeviceFixture, DiscoverListsNameAreaAndTheSessionsTheAskerMaySee)
{
    g_VornCore.config = json_loads(R"({"name":"Hall","area":"North"})", 0, nullptr);
    Session(kUuidA, "STRING(Core)", nullptr, nullptr);
    Session(kUuidB, "UI8(1)", "UI8(2)", "UI8(9)");
    Session(kUuidC, "UI8(1)", "UI8(3)", "UI8(8)");  // bound to another peer
    EXPECT_EQ(Receive(ComMessage_Type_ServiceRequest, "Discover", {}), -3) << "answered, yet no session took it";
    ComMessage header;
    const std::string body = Next(&header);
    EXPECT_EQ(body, "01" + std::string(32, '0') +
                        "48616c6c00"
                        "4e6f72746800" +
                        Hex16(kUuidA) +
                        "0c436f726500"
                        "00" +
                        Hex16(kUuidB) +
                        "0101"
                        "0102");
    EXPECT_EQ(header.type, ComMessage_Type_ServiceResponse);
    EXPECT_STREQ(ComValue_ToString(&header.dst), "UI8(9)");
    EXPECT_STREQ(ComValue_ToString(&header.id), "UI16(77)");
    EXPECT_EQ(header.timeout, 1000u);

    json_decref(g_VornCore.config);
    g_VornCore.config = json_loads("{}", 0, nullptr);
    Receive(ComMessage_Type_ServiceRequest, "Discover", {}, "UI8(8)");
    EXPECT_EQ(Next(), "01" + std::string(32, '0') +
                          "00"
                          "00" +
                          Hex16(kUuidA) +
                          "0c436f726500"
                          "00" +
                          Hex16(kUuidC) +
                          "0101"
                          "0103");
}

TEST_F(DeviceFixture, SignAnswersWithASignatureOpensslAccepts)
{
    std::vector<uint8_t> data(16);
    for (int i = 0; i < 16; ++i)
        data[i] = uint8_t(0xA0 + i);
    std::vector<uint8_t> ask = {1, 16};
    ask.insert(ask.end(), data.begin(), data.end());

    EXPECT_EQ(Receive(ComMessage_Type_ServiceRequest, "Sign", ask), -3);
    EXPECT_EQ(Next(), "ff") << "code -1 without a key";
    EXPECT_EQ(Receive(ComMessage_Type_ServiceRequest, "Sign", {2, 16}), -3);
    EXPECT_EQ(Next(), "") << "version 2 goes nowhere";
    EXPECT_EQ(Receive(ComMessage_Type_ServiceRequest, "Sign", {1, 16, 1, 2}), -3);
    EXPECT_EQ(Next(), "") << "short data: no answer";

    ComPrivateKey* key = nullptr;
    ASSERT_GE(ComPrivateKey_InitializePtr(kUuidA, &key), 0);
    ASSERT_EQ(ComPrivateKey_Generate(key, 1, kUuidA, nullptr), 0);
    vOduDevice_SetKey(device, key, nullptr);
    vt::CaptureStdout out;
    Receive(ComMessage_Type_ServiceRequest, "Sign", ask);
    const std::string printed = out.Take();
    const std::string body = Next();
    ASSERT_EQ(body.size(), 2u * (2 + 128));
    EXPECT_EQ(body.substr(0, 4), "0080");
    EXPECT_NE(printed.find("ComKey_CreateSignature(0): size = 128"), std::string::npos);
    EXPECT_EQ(printed.find(vt::ToHex(data.data(), data.size())), std::string::npos) << "the data is not printed";

    std::vector<uint8_t> pub(1024);
    uint32_t length = 0;
    ASSERT_EQ(ComKey_ToBytes(key->key, COMKEY_PUBLIC, pub.data(), uint32_t(pub.size()), &length), 0);
    vt::WriteFile("pub.der", std::string(pub.begin(), pub.begin() + length));
    vt::WriteFile("data", std::string(data.begin(), data.end()));
    const std::vector<uint8_t> sig = vt::Hex(body.substr(4));
    vt::WriteFile("sig", std::string(sig.begin(), sig.end()));
    ASSERT_NE(vt::Sh("openssl dgst -sha256 -binary -out digest data"), "<failed>");
    EXPECT_NE(vt::Sh("openssl pkeyutl -verify -pubin -inkey pub.der -keyform DER -pkeyopt rsa_padding_mode:pkcs1 "
                     "-in digest -sigfile sig"),
              "<failed>");
}

TEST_F(DeviceFixture, SegmentationThreshold)
{
    auto make = [&](uint32_t size, const char* dst, ComMessage_Type type = ComMessage_Type_Request) {
        ComMessage* m = nullptr;
        EXPECT_EQ(vOduDevice_CreateMessage(device, type, int32_t(size), &m), 0);
        std::vector<uint8_t> body(size, 0x33);
        Buffer_AddBuffer(&m->buffer, body.data(), size);
        if (dst)
            m->dst = Parsed(dst);
        return m;
    };
    maxSize = 489;  // limit 477
    ComMessage* whole = make(477, "UI8(2)");
    EXPECT_EQ(vOduDevice_SendMessage(device, whole, 1000, 0), 0);
    EXPECT_EQ(whole->state, ComMessage_State_ENQUEUED);
    ComMessage* big = make(478, "UI8(2)", ComMessage_Type_UnAck);
    EXPECT_EQ(vOduDevice_SendMessage(device, big, 50, 1), 0) << "goes by segmented transfer";
    EXPECT_EQ(big->state, ComMessage_State_SEGMENTED);
    EXPECT_EQ(big->type, ComMessage_Type_Ack) << "a segmented UnAck becomes an Ack";
    EXPECT_EQ(big->timeout, 100u);
    ComMessage* broadcast = make(478, nullptr);
    vt::CaptureStdout out;
    EXPECT_EQ(vOduDevice_SendMessage(device, broadcast, 1000, 0), 3);
    EXPECT_NE(out.Take().find("No segmented broadcast!"), std::string::npos);
    EXPECT_EQ(broadcast->state, ComMessage_State_INIT);
    maxSize = 12;  // no room for segments: handed down whole
    ComMessage* tiny = make(478, "UI8(2)");
    EXPECT_EQ(vOduDevice_SendMessage(device, tiny, 1000, 0), 0);
    EXPECT_EQ(vOduDevice_SendMessage(device, tiny, 1000, 0), 1) << "not INIT any more";
    for (ComMessage* m : {big, broadcast})
        vOduDevice_DestroyMessage(device, m);
    vOduTransport_Work(&t, clock.Monotonic());
    EXPECT_EQ(t.queue.count, 2);
}

TEST_F(DeviceFixture, Routing)
{
    Raw first, second, plain, upper;
    vOduSession* a = Session(kUuidA, "UI8(5)", "UI8(1)", nullptr);
    vOduSession* b = Session(kUuidB, "UI8(5)", "UI8(1)", nullptr);
    vOduSession* c = Session(kUuidC, "UI8(6)", nullptr, nullptr);
    ComMessage_FuncOut_Set(&a->funcOut, &first, nullptr, Raw::Received, nullptr);
    ComMessage_FuncOut_Set(&b->funcOut, &second, nullptr, Raw::Received, nullptr);
    ComMessage_FuncOut_Set(&c->funcOut, &plain, nullptr, Raw::Received, nullptr);
    ComMessage_FuncOut_Set(&device->funcOut, &upper, nullptr, Raw::Received, nullptr);
    upper.answer = 1;

    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_UnAck;
    m.function = Parsed("UI8(5)");
    m.channel = Parsed("UI8(1)");
    EXPECT_EQ(vOduDevice_MessageReceived(device, &m, 0), 1) << "1 whatever the session answers";
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);

    m.function = Parsed("UI8(6)");
    m.channel = Parsed("UI8(9)");
    EXPECT_EQ(vOduDevice_MessageReceived(device, &m, 0), 1) << "to the upper hook";
    EXPECT_EQ(upper.calls, 1);
    m.cryptography.AES_Encrypted = 1;
    EXPECT_EQ(vOduDevice_MessageReceived(device, &m, 0), 1);
    // The session drops it (it holds no AES key), but it went there and not above.
    EXPECT_EQ(upper.calls, 1) << "an encrypted message reaches the session without channel";
    m.type = ComMessage_Type_Service;
    m.function = Parsed("UI8(7)");
    EXPECT_EQ(vOduDevice_MessageReceived(device, &m, 0), 0) << "unmatched service messages stop here";
    EXPECT_EQ(upper.calls, 1);
    m.type = ComMessage_Type_SegmentRequest;
    EXPECT_EQ(vOduDevice_MessageReceived(device, &m, 0), 1) << "no transfer: on to the sessions and above";
    EXPECT_EQ(upper.calls, 2);

    // A bound session filters by remote.
    vOduSession* bound = Session(nullptr, "UI8(8)", nullptr, "UI8(4)");
    Raw boundRaw;
    boundRaw.answer = 1;
    ComMessage_FuncOut_Set(&bound->funcOut, &boundRaw, nullptr, Raw::Received, nullptr);
    m.type = ComMessage_Type_UnAck;
    m.function = Parsed("UI8(8)");
    m.cryptography.AES_Encrypted = 0;
    ComValue_Clear(&m.channel);
    m.src = Parsed("UI8(3)");
    EXPECT_EQ(vOduSession_MessageReceived(bound, &m, 0), 0);
    m.src = Parsed("UI8(4)");
    EXPECT_EQ(vOduSession_MessageReceived(bound, &m, 0), 1);
    // Two peers on one function: each message reaches the session bound to its source.
    vOduSession* other = Session(nullptr, "UI8(8)", nullptr, "UI8(3)");
    Raw otherRaw;
    ComMessage_FuncOut_Set(&other->funcOut, &otherRaw, nullptr, Raw::Received, nullptr);
    m.src = Parsed("UI8(3)");
    EXPECT_EQ(vOduDevice_MessageReceived(device, &m, 0), 1);
    EXPECT_EQ(otherRaw.calls, 1);
    EXPECT_EQ(boundRaw.calls, 1);

    vOduSession* found = nullptr;
    ComValue f = Parsed("UI8(5)"), ch = Parsed("UI8(1)");
    EXPECT_EQ(vOduDevice_GetSession(device, kUuidB, &f, &ch, nullptr, &found), 0);
    EXPECT_EQ(found, b);
    EXPECT_EQ(vOduDevice_GetSession(device, nullptr, &f, &ch, nullptr, &found), 0);
    EXPECT_EQ(found, a);
}

TEST_F(DeviceFixture, NetworkIdMakesEveryKeepAliveDueAndCleanupDetaches)
{
    vOduSession* a = Session(kUuidA, "UI8(5)", nullptr, nullptr);
    vOduSession* b = Session(kUuidB, "UI8(6)", nullptr, nullptr);
    a->nextKeepAlive = b->nextKeepAlive = 99999;
    ComValue net = Parsed("UI32(12)");
    vOduDevice_SetNetworkID(device, &net);
    EXPECT_EQ(a->nextKeepAlive, 0u);
    EXPECT_EQ(b->nextKeepAlive, 0u);
    ComMessage* m = nullptr;
    ASSERT_EQ(vOduDevice_CreateMessage(device, ComMessage_Type_UnAck, 0, &m), 0);
    EXPECT_STREQ(ComValue_ToString(&m->network), "UI32(12)");
    EXPECT_EQ(m->proto, ComMessage_ProtoType_VODU);
    vOduDevice_DestroyMessage(device, m);

    vOduTransport_RemoveDevice(&t, &device);
    vOduTransport_Work(&t, 0);
    EXPECT_EQ(t.devices.count, 0);
    EXPECT_EQ(a->device, nullptr) << "detached, not freed";
    EXPECT_EQ(b->device, nullptr);
    vOduSession_Dispose(a);
    vOduSession_Dispose(b);
}

TEST_F(DeviceFixture, SessionsTakeTurnsAfterTheUpperHook)
{
    struct Producer {
        int n = 0;
        static int Next(void* u, ComMessage* m, uint64_t)
        {
            ++static_cast<Producer*>(u)->n;
            Buffer_AddUInt8(&m->buffer, 0x42);
            return 1;
        }
    } pa, pb;
    vOduSession* a = Session(kUuidA, "UI8(5)", "UI8(1)", "UI8(7)");
    vOduSession* b = Session(kUuidB, "UI8(6)", nullptr, nullptr);
    ComMessage_FuncOut_Set(&a->funcOut, &pa, Producer::Next, nullptr, nullptr);
    ComMessage_FuncOut_Set(&b->funcOut, &pb, Producer::Next, nullptr, nullptr);
    std::vector<std::string> got;
    for (int i = 0; i < 30 && got.size() < 4; ++i) {
        ComMessage header;
        if (Next(&header).empty())
            continue;
        std::string line = ComValue_ToString(&header.function);
        line += ComValue_ToString(&header.dst);
        line += ComValue_ToString(&header.src);
        got.push_back(line);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"UI8(5)UI8(7)UI8(1)", "UI8(6)NONE()UI8(1)", "UI8(5)UI8(7)UI8(1)",
                                             "UI8(6)NONE()UI8(1)"}));
}

}  // namespace

TEST(vOduDeviceId, WithoutAnIdTheDeviceGetsARandomUUID)
{
    vOduTransport transport{};
    vOduDevice *a = nullptr, *b = nullptr;
    ASSERT_EQ(0, vOduDevice_InitializePtr(&transport, nullptr, nullptr, &a));
    ASSERT_EQ(0, vOduDevice_InitializePtr(&transport, nullptr, nullptr, &b));
    EXPECT_EQ(a->deviceId.type, ComValue_Type_UUID);
    const std::string first = ComValue_ToString(&a->deviceId);
    EXPECT_NE(first, ComValue_ToString(&b->deviceId));
    vOduDevice_DisposePtr(&a);
    vOduDevice_DisposePtr(&b);
}
