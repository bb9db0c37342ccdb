#pragma once
// A service host on the session pair: B's device stands as the main cloud
// network (g_CloudNetwork) on which the file services open their sessions; A
// is a client device that opens "STRING(Global)" to B, asks for encryption
// (signed when A has its key pair) and sends binary or JSON requests through
// the encrypted child. Services made after the host go before it.
#include <gtest/gtest.h>
#include <jansson.h>

#include <optional>
#include <string>
#include <vector>

#include "com/CloudClient.h"
#include "com/vOduSession.h"
#include "support/SessionPair.h"

namespace vt {

// The body of the reply a request gets, kept by its callback (user: this).
struct ReplyBody {
    std::optional<std::vector<uint8_t>> body;
    static int Callback(void* u, ComMessage_Event e, ComMessage*, ComMessage* reply, uint64_t)
    {
        if (e == ComMessage_Event_RESPONSE && reply) {
            const uint8_t* p = Buffer_GetReadPtr(&reply->buffer);
            static_cast<ReplyBody*>(u)->body.emplace(p, p + reply->buffer.m_UnreadSize);
        }
        return 0;
    }
};

class ServiceHost : public SessionPair {
public:
    CloudClientNetwork net{};

    explicit ServiceHost(bool keysA = true) : SessionPair(keysA, true)
    {
        net.initialized = 1;
        net.device = b.device;
        net.networkId = b.device->networkId;
        LinkedList_Initialize(&net.sessions);
        g_CloudNetwork = &net;
    }
    ~ServiceHost()
    {
        while (auto* s = static_cast<CloudClientSession*>(LinkedList_RemoveFirst(&net.sessions)))
            CloudClientSession_DisposePtr(&s);
        LinkedList_Dispose(&net.sessions);
        g_CloudNetwork = nullptr;
    }
    void DestroyClientSessions()
    {
        while (a.device->sessions.head)
            vOduDevice_DestroySession(a.device, static_cast<vOduSession*>(a.device->sessions.head->item));
    }
    // A's "STRING(Global)" session to B; encrypted when it came through the handshake.
    vOduSession* Client(bool encrypt = true)
    {
        const std::string remote = std::string("UUID(") + kSideB + ")";
        vOduSession* s = a.Open("STRING(Global)", nullptr, remote.c_str());
        if (encrypt) {
            EXPECT_EQ(vOduSession_Encrypt(s), 0);
            Run(3000);
        }
        return s;
    }
    // Sends a Request with a binary body and returns the reply's body, or nothing without one.
    std::optional<std::vector<uint8_t>> Ask(vOduSession* client, const char* method, const std::vector<uint8_t>& body,
                                            uint64_t ms = 400)
    {
        ComMessage* m = nullptr;
        EXPECT_EQ(vOduSession_CreateMessage(client, nullptr, ComMessage_Type_Request, method, -64, &m), 0);
        if (!m)
            return std::nullopt;
        Buffer_AddBuffer(&m->buffer, body.data(), uint32_t(body.size()));
        ReplyBody answer;
        EXPECT_EQ(vOduSession_SendMessage(client, m, std::max<uint64_t>(ms, 2000), 0, ReplyBody::Callback, &answer), 0);
        Run(ms, ms > 1000 ? 2 : 10);
        vOduSession_RemoveCallbacks(client, &answer);
        return answer.body;
    }
    // The same with a JSON body; the reply's text, "" without one.
    std::string AskJSON(vOduSession* client, const char* method, const char* params, uint64_t ms = 400)
    {
        ComMessage* m = nullptr;
        EXPECT_EQ(vOduSession_CreateJSONMessage(client, nullptr, ComMessage_Type_Request, method,
                                                json_loads(params, 0, nullptr), &m),
                  0);
        ReplyBody answer;
        EXPECT_EQ(vOduSession_SendMessage(client, m, 2000, 0, ReplyBody::Callback, &answer), 0);
        Run(ms);
        vOduSession_RemoveCallbacks(client, &answer);
        if (!answer.body || answer.body->empty())
            return "";
        return std::string(answer.body->begin(), answer.body->end() - (answer.body->back() == 0));
    }
};

// Body builders, big-endian as the requests travel.
inline void PutU8(std::vector<uint8_t>& b, uint8_t v) { b.push_back(v); }
inline void PutU32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline void PutU64(std::vector<uint8_t>& b, uint64_t v)
{
    for (int i = 7; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline void PutBytes(std::vector<uint8_t>& b, const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
inline void PutText(std::vector<uint8_t>& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

}  // namespace vt
