// The encrypted "CDB" server on side B of a session pair: side A's "Encrypt"
// gives it one instance per encrypted child, which answers "CreateUser"
// with code -1 (it makes no account) and goes with its child.
#include <gtest/gtest.h>

#include <string>

#include "Libs/Buffer.h"
#include "Libs/JSON/JSON.h"
#include "core/StateMachineWorker.h"
#include "com/CloudClient.h"
#include "hardware/ChronoDBDevice.h"
#include "support/SessionPair.h"

namespace {

struct Answer {
    std::string body;
    // Keeps the unread bytes of a response as a copy, which stays valid after the message is gone.
    // For other events, or without an answer, body stays empty, and Ask returns that empty string.
    static int Callback(void* u, ComMessage_Event e, ComMessage*, ComMessage* answer, uint64_t)
    {
        if (e == ComMessage_Event_RESPONSE && answer)
            static_cast<Answer*>(u)->body.assign(reinterpret_cast<char*>(answer->buffer.m_ReadPtr),
                                                 answer->buffer.m_UnreadSize);
        return 0;
    }
};

struct ChronoDBServerTest : ::testing::Test, vt::SessionPair {
    ChronoDB_Server server{};
    ChronoDBServerTest() { StateMachineWorker_Initialize(); }
    // The order matters: the server's session lives on side B, so it goes before the sessions, and
    // they go before the worker. DestroySessions is called here because the base class destructor
    // would run only after the worker was disposed of.
    ~ChronoDBServerTest() override
    {
        // The test body may already have disposed of the server, so a second call has to do no
        // harm.
        ChronoDB_Server_Dispose(&server);
        DestroySessions();
        Auth_Client_DisposeGlobal();  // its task goes before the worker
        StateMachineWorker_Dispose();
    }
    std::string Ask(vOduSession* s, ComMessage_Type type, const char* method, const char* json)
    {
        Answer answer;
        ComMessage* m = nullptr;
        // With json the request is a JSON message; with nullptr it is a binary one without a body.
        // The server answers in the same form.
        if (json)
            EXPECT_EQ(
                vOduSession_CreateJSONMessage(s, &b.device->deviceId, type, method, json_loads(json, 0, nullptr), &m),
                0);
        else
            EXPECT_EQ(vOduSession_CreateMessage(s, &b.device->deviceId, type, method, -64, &m), 0);
        EXPECT_EQ(vOduSession_SendMessage(s, m, 2000, 1, Answer::Callback, &answer), 0);
        // Named in full because ::testing::Test has a Run of its own, which would make the plain
        // name ambiguous.
        SessionPair::Run(500);
        return answer.body;
    }
};

TEST_F(ChronoDBServerTest, EachEncryptedPeerGetsAnInstanceThatMakesNoAccount)
{
    ASSERT_EQ(ChronoDB_Server_Initialize(&server, "cdbserver", b.device), 0);
    ASSERT_NE(server.session, nullptr);
    vOduSession* plain = a.Open("STRING(CDB)");
    EXPECT_EQ(vt::ToHex(Ask(plain, ComMessage_Type_Request, "Discover", nullptr).data(), 2), "0101");
    EXPECT_NE(Ask(plain, ComMessage_Type_Request, "Discover", "{}").find("\"server_ver\":1"), std::string::npos);

    const std::string remote = std::string("UUID(") + vt::kSideB + ")";
    vOduSession* client = a.Open("STRING(CDB)", nullptr, remote.c_str());
    ASSERT_EQ(vOduSession_Encrypt(client), 0);
    SessionPair::Run(3000);
    ASSERT_EQ(client->encryptionState, vOduSession_EncryptionState_Established);
    // The plain session has already exchanged messages, yet the encrypted one accounts for the
    // single instance.
    ASSERT_EQ(server.instances.count, 1);
    auto* instance = static_cast<ChronoDB_Server_Instance*>(server.instances.head->item);
    // The instance talks through a child of the server's session, not through that session itself.
    EXPECT_EQ(instance->session->parent, server.session);
    std::string answer = Ask(client, ComMessage_Type_Request, "CreateUser", "{\"name\": \"x\"}");
    EXPECT_NE(answer.find("\"code\":-1"), std::string::npos) << answer;
    // The refusal must not carry a data member as well.
    EXPECT_EQ(answer.find("data"), std::string::npos) << answer;

    // The server goes with its session, the children and their instances with it (ASan watches).
    ChronoDB_Server_Dispose(&server);
    EXPECT_EQ(server.instances.count, 0);
}

TEST(ChronoDBDeviceGlobal, NeedsTheCloudNetworksDevice)
{
    ASSERT_EQ(g_CloudNetwork, nullptr);
    EXPECT_EQ(ChronoDBDevice_InitializeGlobal(), -1);
    EXPECT_EQ(g_ChronoDBDevice, nullptr);
    // Called after a failed set-up, with no global device there, and has to cope with that.
    ChronoDBDevice_DisposeGlobal();
}

}  // namespace
