// End to end over the loopback cloud: JSON requests, the "Encrypt" handshake
// and a segmented answer through real link frames and network headers.
#include <gtest/gtest.h>

#include <jansson.h>
#include <string>

#include "support/LoopbackCloud.h"

namespace {

struct Answer {
    std::string text;
    int events = 0;
    static int Callback(void* u, ComMessage_Event e, ComMessage*, ComMessage* answer, uint64_t)
    {
        auto* a = static_cast<Answer*>(u);
        if (e == ComMessage_Event_SEGMENTEDRESPONSE)
            ++a->events;
        if (e == ComMessage_Event_RESPONSE)
            a->text = reinterpret_cast<char*>(Buffer_GetReadPtr(&answer->buffer));
        return 0;
    }
};

int Big(void*, ComMessage*, json_t* params, json_t** reply, uint64_t)
{
    *reply = json_pack("{s:s,s:O}", "fill", std::string(json_integer_value(json_object_get(params, "n")), 'z').c_str(),
                       "echo", params);
    return 0;
}

int Accept(EventHooks*, uint32_t, EventHook*, void*) { return 0; }

TEST(LoopbackCloud, EncryptedJSONRoundTripWithASegmentedAnswer)
{
    vt::LoopbackCloud cloud;
    const std::string remote = std::string("UUID(") + vt::kSideB + ")";
    vOduSession* front = cloud.a.Open("STRING(Core)", nullptr, remote.c_str());
    vOduSession* core = cloud.b.Open("STRING(Core)");
    ComMessage_FuncOut_Set(&core->funcOut, nullptr, nullptr, nullptr, Big);
    EventHooks_Hook(&core->events, nullptr, Accept);

    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        if (encrypted) {
            ASSERT_EQ(vOduSession_Encrypt(front), 0);
            cloud.Run(3000);
            ASSERT_EQ(front->encryptionState, vOduSession_EncryptionState_Established);
        }
        for (int n : {10, 1500}) {
            Answer answer;
            ComMessage* m = nullptr;
            ASSERT_EQ(vOduSession_CreateJSONMessage(front, nullptr, ComMessage_Type_Request, "read",
                                                    json_pack("{s:i,s:f}", "n", n, "t", 21.5), &m),
                      0);
            ASSERT_EQ(vOduSession_SendMessage(front, m, 4000, 1, Answer::Callback, &answer), 0);
            cloud.Run(1500);
            const std::string expected = "{\"code\":0,\"data\":{\"fill\":\"" + std::string(size_t(n), 'z') +
                                         "\",\"echo\":{\"n\":" + std::to_string(n) + ",\"t\":21.5}}}";
            EXPECT_EQ(answer.text, expected);
            EXPECT_EQ(answer.events > 0, n > 400) << "a large answer goes segmented";
            vOduSession_RemoveCallbacks(front, &answer);
        }
    }
}

}  // namespace
