// Whole vOdu stacks (carrier, stream link, network header, transport, device
// and a session) over real carriers: two of our own over loopback TCP, the
// independent Python peer over loopback TCP, and the Python board peer on a
// turn-taking line over a socat pty pair.
#include <gtest/gtest.h>

#include <jansson.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/SystemTime.h"
#include "com/DataLink.h"
#include "com/vOduDevice.h"
#include "com/vOduLink.h"
#include "com/vOduNetwork.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "core/VornCore.h"
#include "net/TCPClient.h"
#include "net/TCPServer.h"
#include "support/Support.h"
#include "support/Values.h"
#include "support/VoduStack.h"

using vt::Parsed;

namespace {

const std::string kPeer = std::string(VORN_SOURCE_DIR) + "/tests/support/vodu.py";

// The test session: answers Requests with "pong:" and the request body, takes Acks.
struct Service {
    vOduSession* session = nullptr;
    std::vector<std::string> received;  // "Type:body"
    static int Received(void* u, ComMessage* m, uint64_t)
    {
        auto* self = static_cast<Service*>(u);
        std::string body(reinterpret_cast<char*>(m->buffer.m_ReadPtr), m->buffer.m_UnreadSize);
        self->received.push_back(std::string(ComMessage_Type_PRI[m->type]) + ":" + body);
        if (m->type == ComMessage_Type_Request) {
            ComMessage* answer = nullptr;
            if (vOduDevice_CreateResponseMessage(self->session->device, -64, m, &answer) == 0) {
                Buffer_AddBuffer(&answer->buffer, "pong:", 5);
                Buffer_AddBuffer(&answer->buffer, body.data(), uint32_t(body.size()));
                if (vOduDevice_SendMessage(self->session->device, answer, 2000, 1) != 0)
                    vOduDevice_DestroyMessage(self->session->device, answer);
            }
        }
        return 1;
    }
};

// What one message of ours saw.
struct Outcome {
    std::vector<ComMessage_Event> events;
    std::string reply;
    static int Callback(void* u, ComMessage_Event e, ComMessage*, ComMessage* other, uint64_t)
    {
        auto* self = static_cast<Outcome*>(u);
        self->events.push_back(e);
        if (e == ComMessage_Event_RESPONSE && other)
            self->reply.assign(reinterpret_cast<char*>(other->buffer.m_ReadPtr), other->buffer.m_UnreadSize);
        return 0;
    }
    bool Saw(ComMessage_Event e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
};

struct Stack {
    DataLink link;
    vOduNetwork net;
    vOduTransport t;
    vOduDevice* device = nullptr;
    Service service;

    Stack(const DataLink_Carrier& carrier, const char* id)
    {
        DataLink_Initialize(&link);
        DataLink_Setup(&link, &carrier);
        vOduNetwork_Initialize(&net, nullptr, nullptr);
        vOduTransport_Initialize(&t);
        vt::JoinLink(link, net);
        vt::JoinTransport(net, t);
        ComValue deviceId = Parsed(id);
        vOduTransport_CreateDevice(&t, &deviceId, nullptr, &device);
        ComValue function = Parsed("STRING(Test)");
        vOduDevice_CreateSession(device, "11111111-2222-3333-4444-555555555555", &function, nullptr, nullptr,
                                 &service.session);
        ComMessage_FuncOut_Set(&service.session->funcOut, &service, nullptr, Service::Received, nullptr);
    }
    ~Stack()
    {
        vOduSession_Dispose(service.session);
        vOduTransport_Dispose(&t);
        DataLink_Dispose(&link);
    }
    void Work(uint64_t now)
    {
        DataLink_Work(&link, now);
        vOduTransport_Work(&t, now);
    }
    ComMessage* Send(ComMessage_Type type, const char* dst, const std::string& body, Outcome* outcome,
                     const char* method = nullptr, uint64_t timeout = 3000, int retries = 3)
    {
        ComMessage* m = nullptr;
        EXPECT_EQ(vOduDevice_CreateMessage(device, type, -64, &m), 0);
        if (dst)
            m->dst = Parsed(dst);
        m->function = Parsed("STRING(Test)");
        if (method)
            ComMessage_SetMethodString(m, method);
        Buffer_AddBuffer(&m->buffer, body.data(), uint32_t(body.size()));
        ComMessage_SetCallback(m, Outcome::Callback, outcome);
        EXPECT_EQ(vOduDevice_SendMessage(device, m, timeout, retries), 0);
        return m;
    }
};

int SocketRead(void* h, void* b, int n) { return Socket_Read(static_cast<Socket*>(h), b, n); }
int SocketWrite(void* h, const void* d, int n) { return Socket_Write(static_cast<Socket*>(h), d, n); }

struct Server {
    TCPServer server{};
    Socket* accepted = nullptr;
    uint16_t port = vt::FreePort();
    Server()
    {
        EXPECT_EQ(TCPServer_Initialize(&server, 1, this), 0);
        EXPECT_EQ(TCPServer_Listen(&server, port,
                                   [](Socket* s, void* u) {
                                       static_cast<Server*>(u)->accepted = s;
                                       return 0;
                                   }),
                  0);
    }
    ~Server()
    {
        if (accepted)
            Socket_DisposePtr(&accepted);
        TCPServer_Dispose(&server);
    }
    bool Accept(int ms = 5000)
    {
        for (uint64_t end = SystemMonotonicMS(nullptr) + uint64_t(ms); !accepted && SystemMonotonicMS(nullptr) < end;) {
            TCPServer_Work(&server);
            usleep(1000);
        }
        return accepted != nullptr;
    }
    DataLink_Carrier Carrier() { return {accepted, nullptr, SocketRead, SocketWrite, nullptr, nullptr}; }
};

template <class F>
bool RunUntil(F done, const std::vector<Stack*>& stacks, int ms = 8000)
{
    for (uint64_t end = SystemMonotonicMS(nullptr) + uint64_t(ms); SystemMonotonicMS(nullptr) < end;) {
        for (Stack* s : stacks)
            s->Work(SystemMonotonicMS(nullptr));
        if (done())
            return true;
        usleep(500);
    }
    return false;
}

struct ConfigName {
    ConfigName() { g_VornCore.config = json_loads(R"({"name":"Hall","area":"North"})", 0, nullptr); }
    ~ConfigName()
    {
        json_decref(g_VornCore.config);
        g_VornCore.config = nullptr;
    }
};

TEST(vOduStack, TwoStacksOverLoopbackTcp)
{
    ConfigName config;
    Server server;
    TCPClient* client = nullptr;
    ASSERT_EQ(TCPClient_InitializePtr("127.0.0.1", server.port, &client), 0);
    struct Release {
        TCPClient** c;
        ~Release() { TCPClient_DisposePtr(c); }
    } release{&client};  // after the stack that uses it
    Stack a(DataLink_CarrierOf(TCPClient_Carrier(client)), "UI8(1)");
    DataLink_Work(&a.link, SystemMonotonicMS(nullptr));  // Idle: connecting
    DataLink_Work(&a.link, SystemMonotonicMS(nullptr));
    ASSERT_TRUE(server.Accept());
    Stack b(server.Carrier(), "UI8(2)");

    Outcome request, ack, discover;
    a.Send(ComMessage_Type_Request, "UI8(2)", "ping", &request);
    a.Send(ComMessage_Type_Ack, "UI8(2)", "note", &ack);
    ComMessage* d = a.Send(ComMessage_Type_ServiceRequest, "UI8(2)", "", &discover, "Discover");
    d->function = Parsed("UI8(0)");  // no session has it: only the device answers
    EXPECT_TRUE(RunUntil(
        [&] {
            return request.Saw(ComMessage_Event_REMOVED) && ack.Saw(ComMessage_Event_REMOVED) &&
                   discover.Saw(ComMessage_Event_REMOVED);
        },
        {&a, &b}));
    EXPECT_EQ(request.reply, "pong:ping");
    EXPECT_TRUE(ack.Saw(ComMessage_Event_CONFIRMED));
    EXPECT_FALSE(ack.Saw(ComMessage_Event_TIMEOUT));
    EXPECT_EQ(discover.reply.substr(17, 11), std::string("Hall\0North\0", 11));
    EXPECT_EQ(b.service.received, (std::vector<std::string>{"Request:ping", "Ack:note"}));
    EXPECT_EQ(a.link.state, DataLink_State_Connected);
}

std::vector<json_t*> ReadLog(const std::string& path)
{
    std::vector<json_t*> out;
    std::string all = vt::ReadFile(path);
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos)
            break;
        if (json_t* j = json_loads(all.substr(at, end - at).c_str(), 0, nullptr))
            out.push_back(j);
        at = end + 1;
    }
    return out;
}

std::string Str(json_t* j, const char* key) { return json_string_value(json_object_get(j, key)) ?: ""; }

TEST(vOduStack, PythonPeerDecodesEverythingWeSendAndWeDecodeIts)
{
    vt::TempDir dir;
    ConfigName config;
    Server server;
    vt::Peer peer({"/usr/bin/python3", kPeer, "tcp", "127.0.0.1", std::to_string(server.port), dir / "log", "4"});
    ASSERT_TRUE(server.Accept());
    Stack us(server.Carrier(), "UI8(1)");
    Outcome request, ack;
    us.Send(ComMessage_Type_Request, nullptr, "hello", &request);  // to every peer: collects the reply
    us.Send(ComMessage_Type_Ack, nullptr, "fyi", &ack, nullptr, 3000, 0);
    // The peer's Discover, Ack and Request reach the service; its Request is answered.
    EXPECT_TRUE(
        RunUntil([&] { return us.service.received.size() >= 2 && request.Saw(ComMessage_Event_RESPONSE); }, {&us}));
    RunUntil([] { return false; }, {&us}, 500);  // let the answers and confirmations go out
    EXPECT_EQ(request.reply, "pong:hello");
    EXPECT_EQ(us.service.received, (std::vector<std::string>{"Ack:ack-body", "Request:ping"}));
    EXPECT_STREQ(ComValue_ToString(&us.net.networkId), "UI32(42)") << "learned from the peer's announcement";
    peer.Stop();

    int undecodable = 0, discover = 0, confirmAck = 0, confirmResponse = 0, pong = 0, ask = 0;
    for (json_t* j : ReadLog(dir / "log")) {
        const std::string type = Str(j, "type");
        undecodable += Str(j, "what") == "undecodable";
        ask += type == "Service" && Str(j, "payload") == "0201";
        if (type == "ServiceResponse" && Str(j, "payload").find("48616c6c004e6f72746800") == 34)
            ++discover;
        confirmAck += type == "ConfirmAck" && Str(j, "id") == "UI16(901)";
        confirmResponse += type == "ConfirmResponse";
        pong += type == "Response" && Str(j, "payload") == vt::ToHex("pong:ping", 9);
        json_decref(j);
    }
    EXPECT_EQ(undecodable, 0);
    EXPECT_EQ(ask, 1) << "asks stop once the network id is known";
    EXPECT_EQ(discover, 1);
    EXPECT_EQ(confirmAck, 1);
    EXPECT_EQ(confirmResponse, 1) << "our confirmation of the peer's VODU Response";
    EXPECT_EQ(pong, 1);
}

int FdRead(void* h, void* b, int n) { return int(read(*static_cast<int*>(h), b, size_t(n))); }
int FdWrite(void* h, const void* d, int n) { return int(write(*static_cast<int*>(h), d, size_t(n))); }

TEST(vOduStack, TurnTakingLineWithThePythonBoardOverAPty)
{
    vt::TempDir dir;
    vt::Peer socat(
        {"/usr/bin/socat", "-d", "-d", "pty,raw,echo=0,link=" + dir / "A", "pty,raw,echo=0,link=" + dir / "B"});
    for (int i = 0; i < 500 && !(access((dir / "A").c_str(), F_OK) == 0 && access((dir / "B").c_str(), F_OK) == 0); ++i)
        usleep(10000);
    int fd = open((dir / "A").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    vt::Peer board({"/usr/bin/python3", kPeer, "line", dir / "B", dir / "log", "3", "5"});

    vOduLink link;
    vOduLink_Initialize(&link, &fd, nullptr, FdRead, FdWrite, nullptr);
    vOduNetwork net;
    vOduNetwork_Initialize(&net, nullptr, nullptr);
    net.idServiceState = 0;  // the board line carries no id service here
    std::vector<std::string> got;
    int queued = 5;
    struct Upper {
        std::vector<std::string>* got;
        int* queued;
        vOduLink* link;
        static int Next(void* u, ComMessage* m, uint64_t)
        {
            auto* self = static_cast<Upper*>(u);
            if (*self->queued == 0 || !self->link->turnTaking)  // the board asks first
                return 0;
            m->type = ComMessage_Type_UnAck;
            const std::string body = "ours-" + std::to_string(--*self->queued);
            Buffer_AddBuffer(&m->buffer, body.data(), uint32_t(body.size()));
            return 1;
        }
        static int Received(void* u, ComMessage* m, uint64_t)
        {
            static_cast<Upper*>(u)->got->emplace_back(reinterpret_cast<char*>(m->buffer.m_ReadPtr),
                                                      m->buffer.m_UnreadSize);
            return 1;
        }
    } upper{&got, &queued, &link};
    ComMessage_FuncOut_Set(&link.funcOut, &net, vOduNetwork_NextMessage, vOduNetwork_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&net.funcIn, &link, vOduLink_GetMaxSize);
    ComMessage_FuncOut_Set(&net.m_FuncOut, &upper, Upper::Next, Upper::Received, nullptr);
    for (uint64_t end = SystemMonotonicMS(nullptr) + 6000; board.Running() && SystemMonotonicMS(nullptr) < end;) {
        vOduLink_Work(&link, SystemMonotonicMS(nullptr));
        usleep(500);
    }
    EXPECT_EQ(link.turnTaking, 1);
    EXPECT_EQ(got.size(), 5u);
    EXPECT_EQ(queued, 0);
    int received = 0;
    json_t* summary = nullptr;
    for (json_t* j : ReadLog(dir / "log")) {
        if (Str(j, "what") == "received")
            received += Str(j, "payload").rfind(vt::ToHex("ours-", 5), 0) == 0;
        if (Str(j, "what") == "line")
            summary = j;
        else
            json_decref(j);
    }
    EXPECT_EQ(received, 5);
    ASSERT_NE(summary, nullptr);
    {
        EXPECT_EQ(json_integer_value(json_object_get(summary, "violations")), 0) << "never data without a DTR";
        EXPECT_EQ(json_integer_value(json_object_get(summary, "outbox")), 0);
        json_decref(summary);
    }
    close(fd);
}

}  // namespace
