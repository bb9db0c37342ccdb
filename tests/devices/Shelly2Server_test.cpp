/*
 * Drives the Shelly server inside the test process under a fake clock, from the device files it
 * loads to the points it publishes. Device files are written before initialization, because that
 * is when they are loaded. Request tests hand the server one end of a socketpair and step
 * Shelly2Server_Work themselves; plug tests run a Python fake and also step the shared state
 * machine worker, which carries the server's outgoing requests as tasks. The virtual manager and
 * that worker are global, so a server has to be disposed before the world around it is torn down.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <jansson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Libs/ComValue.h"
#include "devices/Shelly2Server.h"
#include "net/Socket.h"
#include "devices/VirtualManager.h"
#include "support/Passes.h"
#include "support/Virtual.h"

namespace {

constexpr char kId[] = "0b7e6c1a-4f2d-4c3b-9a8e-1d2c3b4a5f60";
const std::string kOK = "HTTP/1.1 200 OK\r\nServer: VornCore\r\nContent-Length: 0\r\nConnection: Closed\r\n\r\n";
const std::string kBad =
    "HTTP/1.1 400 Bad Request\r\nServer: VornCore\r\nContent-Length: 0\r\nConnection: Closed\r\n\r\n";

// Adds nothing to the world: its tests write their own device files first and then start the
// server themselves.
struct ShellyWorld : vt::VirtualWorld {};

struct Shelly : vt::VirtualWorld {
    Shelly2Server server{};

    void SetUp() override
    {
        vt::VirtualWorld::SetUp();
        std::filesystem::create_directories(dir / "Shelly/devices");
        vt::WriteFile(dir / "Shelly/devices/" + kId + ".json",
                      std::string("{\"id\":\"") + kId +
                          "\",\"type\":\"SNSN-0024X\",\"ip\":\"127.0.0.2\",\"name\":\"Kitchen\"}");
        ASSERT_EQ(Shelly2Server_Initialize(&server, "Shelly", 0), 0);
    }
    void TearDown() override
    {
        Shelly2Server_Dispose(&server);
        vt::VirtualWorld::TearDown();
    }

    // One exchange over a socketpair whose controller end claims the source address.
    std::string Exchange(const std::string& head, const char* source = "127.0.0.2", int* state = nullptr)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // This end goes to the server, which is worked on the same thread as the test; a blocking
        // read on it would stop both.
        Socket_SetNonBlocking(fds[0]);
        Socket* socket = nullptr;
        EXPECT_EQ(Socket_InitializePtr(SOCK_STREAM, 0, 0, 0, &fds[0], &socket), 0);
        // A Unix socketpair has no IP peer, so the source address is written into the socket by
        // hand. It has to be set before the request is handled, because the server compares it
        // with the device's configured address.
        socket->address.sin_family = AF_INET;
        inet_pton(AF_INET, source, &socket->address.sin_addr);
        EXPECT_EQ(Shelly2Server_TCPRequest(socket, &server), 0);
        EXPECT_EQ(write(fds[1], head.data(), head.size()), (ssize_t)head.size());
        // Reading, answering and closing may take several passes. The loop ends as soon as the
        // server has dropped the connection, and after ten passes in any case, so a connection
        // kept open cannot hang the test.
        for (int i = 0; i < 10 && server.connections.count; i++)
            Shelly2Server_Work(&server, clock.Monotonic());
        std::string reply;
        char buffer[512];
        // If the server still holds its end open, a non-blocking read returns -1 and ends the loop
        // below instead of waiting forever.
        Socket_SetNonBlocking(fds[1]);
        for (ssize_t n; (n = read(fds[1], buffer, sizeof buffer)) > 0;)
            reply.append(buffer, n);
        // Reports how many connections the server still holds; 0 means the exchange was finished
        // and closed within the ten passes.
        if (state)
            *state = (int)server.connections.count;
        // Just the controller's end is closed here: the other one passed to the server when it
        // accepted the socket.
        close(fds[1]);
        return reply;
    }
};

// The query is cut off before the device is looked up: "?a=1" after the id still finds Kitchen,
// while "/shelly/?a=1" leaves an empty id and gets 400. Id and name are two ways to the same
// device, and both require the request to come from its address.
TEST_F(Shelly, RequestHeadsAreAnsweredByteForByte)
{
    struct Case {
        std::string head;
        const char* source;
        const std::string& reply;
    } cases[] = {
        {std::string("GET /shelly/") + kId + "?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.2", kOK},
        {"GET /shelly/Kitchen HTTP/1.1\r\n\r\n", "127.0.0.2", kOK},
        {"GET /shelly/kitchen HTTP/1.1\r\n\r\n", "127.0.0.2", kBad},  // names match exactly
        {"GET /shelly/Kitchen HTTP/1.1\r\n\r\n", "127.0.0.3", kBad},  // not the device's address
        {"POST /shelly/Kitchen HTTP/1.1\r\n\r\n", "127.0.0.2", kBad},
        {"GET /shelly/Kitchen HTTP/1.0\r\n\r\n", "127.0.0.2", kBad},
        {"GET /shelly/?a=1 HTTP/1.1\r\n\r\n", "127.0.0.2", kBad},  // empty id
        {"GET /other/Kitchen HTTP/1.1\r\n\r\n", "127.0.0.2", kBad},
        {"GET /shelly/" + std::string(200, 'x') + " HTTP/1.1\r\n\r\n", "127.0.0.2", kBad},  // no value fits
    };
    for (const Case& c : cases)
        EXPECT_EQ(Exchange(c.head, c.source), c.reply) << c.head;
}

// Text that is neither a UUID nor a typed literal such as UI8(7) falls back to a string, which is
// how a device name gets through. 200 characters do not fit a value's text, so parsing returns -1,
// and a request with such an id is answered 400.
TEST_F(Shelly, IdsBecomeUuidTypedOrStringValues)
{
    ComValue value;
    ASSERT_EQ(Shelly2_ParseId(kId, &value), 0);
    EXPECT_EQ(value.type, ComValue_Type_UUID);
    ASSERT_EQ(Shelly2_ParseId("UI8(7)", &value), 0);
    EXPECT_EQ(value.type, ComValue_Type_UI8);
    ASSERT_EQ(Shelly2_ParseId("Kitchen", &value), 0);
    EXPECT_EQ(value.type, ComValue_Type_STRING);
    EXPECT_STREQ(value.value.text, "Kitchen");
    EXPECT_EQ(Shelly2_ParseId(std::string(200, 'x').c_str(), &value), -1);
}

// A head that is not text is answered 400 as soon as its first such byte is
// read, and one longer than the buffer 431 once it ends; header values may
// carry bytes above 127, the request line may not.
TEST_F(Shelly, HeadsThatAreNotTextOrTooLongAreAnsweredAtOnce)
{
    const std::string tooLong =
        "HTTP/1.1 431 Request Header Fields Too Large\r\nServer: VornCore\r\nContent-Length: 0\r\n"
        "Connection: Closed\r\n\r\n";
    // Heads containing a NUL are built with an explicit length, because a string made from a plain
    // literal would stop at the NUL. None of the four heads answered with 400 has its closing
    // empty line, so their replies show that the server did not wait for the end of the head.
    struct Case {
        const char* what;
        std::string head;
        const std::string& reply;
    } cases[] = {
        {"a NUL in the request line", std::string("GET /shelly/Kit\0chen HTTP/1.1\r\n", 31), kBad},
        {"a binary record", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11), kBad},
        {"a control byte in a header", "GET /shelly/Kitchen HTTP/1.1\r\nX: a\x01", kBad},
        {"a byte above 127 in the request line", "GET /shelly/K\xc3\xb6k HTTP/1.1\r\n", kBad},
        {"a byte above 127 in a header value", "GET /shelly/Kitchen HTTP/1.1\r\nX: K\xc3\xb6k\tb\r\n\r\n", kOK},
        {"an 8000-byte header", "GET /shelly/Kitchen HTTP/1.1\r\nX: " + std::string(8000, 'a') + "\r\n\r\n", tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at -1, a count the server cannot report, so the check for 0 below passes only if
        // Exchange filled it in.
        int open = -1;
        EXPECT_EQ(Exchange(c.head, "127.0.0.2", &open), c.reply);
        EXPECT_EQ(open, 0);
    }
}

// Fixes the deadline to the millisecond: one before it the connection is still held, and on it the
// connection goes. The clock stands still during the first three passes, so they read input
// without using up any of the time.
TEST_F(Shelly, UnfinishedHeadsAndSilentPeersAreClosedWithoutReplyAtTheDeadline)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Socket_SetNonBlocking(fds[0]);
    Socket* socket = nullptr;
    ASSERT_EQ(Socket_InitializePtr(SOCK_STREAM, 0, 0, 0, &fds[0], &socket), 0);
    ASSERT_EQ(Shelly2Server_TCPRequest(socket, &server), 0);
    const std::string endless(5000, 'a');  // past the buffer, never ending
    ASSERT_EQ(write(fds[1], endless.data(), endless.size()), ssize_t(endless.size()));
    for (int i = 0; i < 3; i++)
        Shelly2Server_Work(&server, clock.Monotonic());
    clock.Advance(SHELLY2_DEADLINE_MS - 1);
    Shelly2Server_Work(&server, clock.Monotonic());
    EXPECT_EQ(server.connections.count, 1);
    clock.Advance(1);
    for (int i = 0; i < 3; i++)
        Shelly2Server_Work(&server, clock.Monotonic());
    EXPECT_EQ(server.connections.count, 0);
    char byte;
    // A read of 0 means end of stream, where a reply would have given 1. On Linux, closing a Unix
    // stream socket with unread bytes gives the peer ECONNRESET instead, so this also needs the
    // server to have read the 5000 bytes it could not keep.
    EXPECT_EQ(read(fds[1], &byte, 1), 0);  // closed, nothing sent
    close(fds[1]);
}

// With the five slots taken a new connection replaces the oldest one that has
// not completed a request; one writing its reply keeps its slot.
TEST_F(Shelly, ASixthConnectionReplacesTheOldestUnfinishedOne)
{
    // Holds both ends of a pair: fd is the controller's and stays with the test, while socket
    // belongs to the server once it has been accepted.
    struct Peer {
        int fd;
        Socket* socket;
    };
    // Both ends are non-blocking, so a read on an open but quiet connection returns -1 at once.
    // That keeps it distinct from the 0 of a closed one.
    auto connect = [&]() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        Socket_SetNonBlocking(fds[0]);
        Socket_SetNonBlocking(fds[1]);
        Peer p{fds[1], nullptr};
        EXPECT_EQ(Socket_InitializePtr(SOCK_STREAM, 0, 0, 0, &fds[0], &p.socket), 0);
        p.socket->address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &p.socket->address.sin_addr);
        return p;
    };
    auto received = [](int fd) {
        std::string got;
        char buffer[512];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            got.append(buffer, n);
        return got;
    };
    const std::string request = "GET /shelly/Kitchen HTTP/1.1\r\n\r\n";
    std::vector<Peer> peers;
    for (int i = 0; i < 5; i++) {
        peers.push_back(connect());
        ASSERT_EQ(Shelly2Server_TCPRequest(peers.back().socket, &server), 0);
    }
    // Peer 0 is the oldest, but after its complete request it is writing a reply and may not be
    // replaced. The next in age, peer 1, has sent nothing and is the one to go.
    ASSERT_EQ(write(peers[0].fd, request.data(), request.size()), ssize_t(request.size()));
    Shelly2Server_Work(&server, clock.Monotonic());  // the first has its reply ready
    peers.push_back(connect());
    EXPECT_EQ(Shelly2Server_TCPRequest(peers.back().socket, &server), 0);
    // The count stays at five: the newcomer took over a slot and no sixth was added.
    EXPECT_EQ(server.connections.count, 5);
    char byte;
    EXPECT_EQ(read(peers[1].fd, &byte, 1), 0) << "the oldest idle one is closed without a reply";
    ASSERT_EQ(write(peers[5].fd, request.data(), request.size()), ssize_t(request.size()));
    // Peers 0 and 5 are answered and closed during these passes, which leaves the slots of peers
    // 2, 3 and 4 in use.
    for (int i = 0; i < 5; i++)
        Shelly2Server_Work(&server, clock.Monotonic());
    EXPECT_EQ(received(peers[0].fd), kOK);
    EXPECT_EQ(received(peers[5].fd), kOK) << "the newcomer is served";

    // Five that all completed their requests keep their slots: the sixth is refused.
    for (int i = 2; i < 5; i++)
        ASSERT_EQ(write(peers[i].fd, request.data(), request.size()), ssize_t(request.size()));
    // Two more join peers 2, 3 and 4, so the five slots are taken again, this time by connections
    // that have all sent a whole request.
    for (int i = 0; i < 2; i++) {
        peers.push_back(connect());
        ASSERT_EQ(Shelly2Server_TCPRequest(peers.back().socket, &server), 0);
        ASSERT_EQ(write(peers.back().fd, request.data(), request.size()), ssize_t(request.size()));
    }
    // Exactly one pass: it reads the five requests, but the connections must still be writing
    // their replies when the next one arrives. Further passes would finish them and free the
    // slots.
    Shelly2Server_Work(&server, clock.Monotonic());
    peers.push_back(connect());
    EXPECT_EQ(Shelly2Server_TCPRequest(peers.back().socket, &server), -1);
    // A refused socket stays with the caller, so it has to be disposed here. An accepted one must
    // not be, because the server disposes of it.
    Socket_DisposePtr(&peers.back().socket);  // what the TCP server does with a refused one
    for (Peer& p : peers)
        close(p.fd);
}

// Five files give two devices. A file without an id is a template: it gets a new id and is saved
// under that id's name, and the old file is removed. The file named just ".json", the one that
// does not parse and the second with the same id add no device and do not stop the start.
TEST_F(ShellyWorld, TemplatesGetOneIdAndBadFilesAreSkipped)
{
    std::filesystem::create_directories(dir / "Shelly/devices");
    // The server has no use for "extra"; it is there to show that saving a template under its new
    // name keeps keys it does not know.
    vt::WriteFile(dir / "Shelly/devices/plug.json", "{\"type\":\"SHPLG-S\",\"ip\":\"127.0.0.2\",\"extra\":[1]}");
    vt::WriteFile(dir / "Shelly/devices/a.json", std::string("{\"id\":\"") + kId + "\",\"type\":\"SNSN-0024X\"}");
    vt::WriteFile(dir / "Shelly/devices/.json", "{\"type\":\"SHPLG-S\"}");
    vt::WriteFile(dir / "Shelly/devices/bad.json", "{\"id\":");
    vt::WriteFile(dir / "Shelly/devices/copy.json", std::string("{\"id\":\"") + kId + "\",\"type\":\"SNSN-0024X\"}");
    Shelly2Server server{};
    ASSERT_EQ(Shelly2Server_Initialize(&server, "Shelly", 0), 0);
    EXPECT_EQ(server.devices.count, 2);  // the template and a.json; the copy names a loaded device
    EXPECT_FALSE(std::filesystem::exists(dir / "Shelly/devices/plug.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Shelly/devices/.json"));
    std::string templateId;
    // The new id is not known in advance, so it is found as the one that differs from kId. List
    // order is not relied on.
    for (auto* node = server.devices.head; node; node = node->next) {
        auto* device = static_cast<Shelly2Device*>(node->item);
        if (strcmp(device->id.string, kId) != 0)
            templateId = device->id.string;
    }
    // A UUID in text form has 36 characters: 32 hex digits and four hyphens.
    ASSERT_EQ(templateId.size(), 36u);
    json_t* saved = json_loads(vt::ReadFile(dir / ("Shelly/devices/" + templateId + ".json")).c_str(), 0, nullptr);
    ASSERT_TRUE(saved);
    EXPECT_STREQ(json_string_value(json_object_get(saved, "id")), templateId.c_str());
    EXPECT_TRUE(json_is_array(json_object_get(saved, "extra")));
    json_decref(saved);
    // The start also writes its own configuration file, compared here down to the one-space indent
    // and the missing final newline.
    EXPECT_EQ(vt::ReadFile(dir / "Shelly/config.json"), "{\n \"version\": 1\n}");
    Shelly2Server_Dispose(&server);

    // A restart loads the same two devices and makes no new id.
    ASSERT_EQ(Shelly2Server_Initialize(&server, "Shelly", 0), 0);
    EXPECT_EQ(server.devices.count, 2);
    Shelly2Server_Dispose(&server);
}

TEST_F(ShellyWorld, LoadingDevicesAndDisposingReleasesEveryTrackedBlock)
{
    std::filesystem::create_directories(dir / "Shelly/devices");
    vt::WriteFile(dir / "Shelly/devices/a.json", std::string("{\"id\":\"") + kId + "\",\"type\":\"SNSN-0024X\"}");
    // The id is well formed but no model has the type "none", so this file is read and dropped. It
    // takes the loader down its rejecting path, whose blocks must be released too.
    vt::WriteFile(dir / "Shelly/devices/b.json", "{\"id\":\"22222222-2222-4222-8222-222222222222\",\"type\":\"none\"}");
    vt::TrackedJSON tracked;
    // The baselines are taken once the tracker is in place and before the first start, so blocks
    // that were live earlier do not count against the server.
    const int64_t live = vt::TrackedJSON::Live();
    const uint32_t unmatched = vt::TrackedJSON::Unmatched();
    // With three rounds, a block kept by each start and disposal would add up instead of passing
    // as a one-time allocation.
    for (int i = 0; i < 3; i++) {
        Shelly2Server server{};
        ASSERT_EQ(Shelly2Server_Initialize(&server, "Shelly", 0), 0);
        EXPECT_EQ(server.devices.count, 1);
        Shelly2Server_Dispose(&server);
    }
    EXPECT_EQ(vt::TrackedJSON::Live(), live);
    EXPECT_EQ(vt::TrackedJSON::Unmatched(), unmatched);
}

// Goes through a real listening port, unlike the socketpair tests. No device is loaded, so the id
// "x" matches nothing and the expected answer is 400.
TEST_F(ShellyWorld, RealTcpRequestIsAnswered)
{
    uint16_t port = vt::FreePort();
    Shelly2Server* server = nullptr;
    ASSERT_EQ(Shelly2Server_InitializePtr("Shelly", port, &server), 0);
    int fd = vt::Dial(port);
    ASSERT_GE(fd, 0);
    const char head[] = "GET /shelly/x HTTP/1.1\r\n\r\n";
    // One less than sizeof, so that the literal's terminating NUL is not sent as part of the head.
    ASSERT_EQ(write(fd, head, sizeof head - 1), (ssize_t)(sizeof head - 1));
    std::string reply;
    char buffer[256];
    // Server and client share this thread, so each round works the server once and then reads
    // without blocking. 2000 rounds with a pause of 1 ms allow about two seconds. The empty line
    // ends the reply, since its body has length 0.
    for (int i = 0; i < 2000 && reply.find("\r\n\r\n") == std::string::npos; i++) {
        Shelly2Server_Work(server, clock.Monotonic());
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            reply.append(buffer, n);
        usleep(1000);
    }
    EXPECT_EQ(reply, kBad);
    close(fd);
    Shelly2Server_DisposePtr(&server);
    EXPECT_EQ(server, nullptr);
}

// Also serves to show that a device is gone: after the server's disposal the id is unknown and the
// result is nullptr.
VirtualPoint* PointOf(const char* id, const char* name)
{
    VirtualDevice* device = nullptr;
    VirtualPoint* point = nullptr;
    if (VirtualManager_GetDeviceByID(id, &device) == 0)
        VirtualDevice_GetPoint(device, name, &point);
    return point;
}

TEST_F(ShellyWorld, PlusI4ButtonsFollowTheDevicesRequests)
{
    std::filesystem::create_directories(dir / "Shelly/devices");
    vt::WriteFile(dir / "Shelly/devices/box.json",
                  std::string("{\"id\":\"") + kId + "\",\"type\":\"SNSN-0024X\",\"ip\":\"127.0.0.3\"}");
    Shelly2Server server{};
    ASSERT_EQ(Shelly2Server_Initialize(&server, "Shelly", 0), 0);
    ASSERT_TRUE(PointOf(kId, "Button4"));
    auto* device = static_cast<Shelly2Device*>(server.devices.head->item);
    // Calls the plugin with a bare query string, leaving out HTTP and the address check. "on",
    // "true" and "1" all switch a button on, while Button4=x must not. The unrelated a=0 does not
    // make the call fail: it still returns 1.
    EXPECT_EQ(device->plugin->received(device->instance, "Button1=on&Button2=true&Button3=1&Button4=x&Button5=1&a=0"),
              1);
    EXPECT_EQ(PointOf(kId, "Button1")->value.value.b, 1);
    EXPECT_EQ(PointOf(kId, "Button2")->value.value.b, 1);
    EXPECT_EQ(PointOf(kId, "Button3")->value.value.b, 1);
    // The point may never have received a BOOL, so its type decides whether the union is read at
    // all; any other type counts as not pressed.
    EXPECT_EQ(PointOf(kId, "Button4")->value.type == ComValue_Type_BOOL ? PointOf(kId, "Button4")->value.value.b : 0,
              0);
    // Buttons are changed by name: this request turns 1 and 3 off and says nothing about the
    // others.
    device->plugin->received(device->instance, "Button1=off&Button3=false");
    EXPECT_EQ(PointOf(kId, "Button1")->value.value.b, 0);
    EXPECT_EQ(PointOf(kId, "Button3")->value.value.b, 0);
    Shelly2Server_Dispose(&server);
}

TEST_F(ShellyWorld, HeldDevicesAreNeitherDeletedNorDestroyedByTheFrontEnd)
{
    std::filesystem::create_directories(dir / "Shelly/devices");
    vt::WriteFile(dir / "Shelly/devices/plug.json",
                  std::string("{\"id\":\"") + kId + "\",\"type\":\"SHPLG-S\",\"ip\":\"host@other\",\"name\":\"Plug\"}");
    Shelly2Server server{};
    ASSERT_EQ(Shelly2Server_Initialize(&server, "Shelly", 0), 0);
    ASSERT_EQ(server.devices.count, 1);
    // An unusable address does not keep the device from loading; it only leaves it without a host
    // to send requests to. Its points exist all the same, as the loop below checks.
    EXPECT_EQ(Shelly2Device_Host(static_cast<Shelly2Device*>(server.devices.head->item)), nullptr);
    for (const char* name : {"Output", "On", "Off", "Power"})
        EXPECT_TRUE(PointOf(kId, name)) << name;
    json_t* params = json_pack("{s:s}", "id", kId);
    json_t* data = nullptr;
    // While the server holds the device, a delete through the manager's command has to fail, and
    // the point found afterwards shows that nothing was removed. data may still be null at the
    // decref, which jansson permits.
    EXPECT_NE(VirtualManager_Command("delete", params, &data, clock.Monotonic()), 0);
    json_decref(data);
    json_decref(params);
    ASSERT_TRUE(PointOf(kId, "Output"));
    json_t* front = json_pack("{s:s s:s}", "id", kId, "name", "x");
    VirtualDevice* made = nullptr;
    EXPECT_NE(VirtualManager_CreateDevice("SNSN-0024X", front, &made), 0);  // the front end's create is refused
    json_decref(front);
    Shelly2Server_Dispose(&server);
    // Disposal takes the devices and the registered models out of the manager. Models left behind
    // would be there twice after the second start, which the count further down rules out.
    EXPECT_FALSE(PointOf(kId, "Output"));
    EXPECT_EQ(VirtualManager_GetModel("SHPLG-S"), nullptr);
    ASSERT_EQ(Shelly2Server_Initialize(&server, "Shelly", 0), 0);  // a new start registers each model once
    int models = 0;
    for (auto* node = LinkedList_GetFirstNode(&g_VirtualManager->models); node; node = node->next)
        models += strcmp(static_cast<VirtualModel*>(node->item)->key, "SHPLG-S") == 0;
    EXPECT_EQ(models, 1);
    Shelly2Server_Dispose(&server);
}

// A Plug S on a fake plug at 127.0.0.1:<port>; turns advance the fake clock by a second.
struct ShellyPlug : vt::VirtualWorld {
    Shelly2Server server{};
    uint16_t port = vt::FreePort();
    std::string log;
    // The number of worker tasks before the server starts. The worker is shared, so "no more than
    // this" is the sign that the server's own requests are done, not a count of zero.
    int baseTasks = 0;
    std::unique_ptr<vt::Peer> fake;

    // Order matters: the fake has to listen before the server can poll it, the device file has to
    // exist before the server loads it, and the task count has to be taken before the server can
    // add tasks. The free port goes into the device's "ip", so requests reach the fake and not
    // port 80.
    void Start(const char* power, const char* delay = "0")
    {
        log = dir / "plug.log";
        fake = std::make_unique<vt::Peer>(
            std::vector<std::string>{"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/shelly_fake.py",
                                     std::to_string(port), log, power, delay});
        ASSERT_TRUE(vt::WaitForPort(port));
        std::filesystem::create_directories(dir / "Shelly/devices");
        vt::WriteFile(dir / "Shelly/devices/p.json",
                      std::string("{\"id\":\"") + kId +
                          "\",\"type\":\"SHPLG-S\",\"ip\":\"127.0.0.1:" + std::to_string(port) + "\"}");
        baseTasks = g_StateMachineWorker.tasks.count;
        ASSERT_EQ(Shelly2Server_Initialize(&server, "Shelly", 0), 0);
    }
    // One turn, then the worker until every request it started is done.
    void Turn()
    {
        // A full second makes the next poll due. Waiting for the task count to fall back means the
        // reply has been handled when Turn returns, so a test can check points and log right away.
        clock.Advance(1000);
        Shelly2Server_Work(&server, clock.Monotonic());
        EXPECT_TRUE(vt::PassUntil([&] { return g_StateMachineWorker.tasks.count <= baseTasks; }));
    }
    std::string Log() { return std::filesystem::exists(log) ? vt::ReadFile(log) : ""; }
    void TearDown() override
    {
        // After the disposal no new requests start, and those already under way are run to their
        // end before the world they run in is taken down.
        Shelly2Server_Dispose(&server);
        vt::PassUntil([&] { return g_StateMachineWorker.tasks.count <= baseTasks; });
        vt::VirtualWorld::TearDown();
    }
};

TEST_F(ShellyPlug, SwitchesOnlyOnWrittenValuesAndReadsPower)
{
    Start("12.5");
    for (int i = 0; i < 3; i++)
        Turn();
    EXPECT_EQ(Log(), "");  // a start sends no switching request
    VirtualPoint* power = PointOf(kId, "Power");
    ASSERT_TRUE(power);
    EXPECT_EQ(power->value.type, ComValue_Type_DOUBLE);
    EXPECT_DOUBLE_EQ(power->value.value.d, 12.5);

    ComValue value;
    ComValue_Clear(&value);
    value.type = ComValue_Type_BOOL;
    value.size = 1;
    value.value.b = 1;
    // Writes through the point as the system would. Two turns follow and the log holds a single
    // line, so the request is sent once per write and not repeated for as long as the point is on.
    VirtualPoint_ReceivedValue(PointOf(kId, "Output"), &value);
    Turn();
    Turn();
    EXPECT_EQ(Log(), "turn=on\n");
    // On then Off written in one turn: On goes first, Off waits a turn; any BOOL on On switches on.
    VirtualPoint_ReceivedValue(PointOf(kId, "On"), &value);
    VirtualPoint_ReceivedValue(PointOf(kId, "Off"), &value);
    Turn();
    EXPECT_EQ(Log(), "turn=on\nturn=on\n");
    Turn();
    EXPECT_EQ(Log(), "turn=on\nturn=on\nturn=off\n");
    // On works as a trigger: the write itself causes the request, even with the value 0.
    value.value.b = 0;
    VirtualPoint_ReceivedValue(PointOf(kId, "On"), &value);
    Turn();
    EXPECT_EQ(Log(), "turn=on\nturn=on\nturn=off\nturn=on\n");
}

// A reading stays until the next reading: a reply with no meter or one that
// is not JSON leaves Power as it was.
TEST_F(ShellyPlug, RepliesWithoutPowerChangeNothing)
{
    // The fake gives these answers in turn, one per poll. The first sets Power to 12.5; the other
    // two have to leave both type and value untouched.
    Start("12.5,none,text");
    for (const char* reply : {"12.5", "none", "text"}) {
        SCOPED_TRACE(reply);
        Turn();
        VirtualPoint* power = PointOf(kId, "Power");
        ASSERT_TRUE(power);
        EXPECT_EQ(power->value.type, ComValue_Type_DOUBLE);
        EXPECT_DOUBLE_EQ(power->value.value.d, 12.5);
    }
}

TEST_F(ShellyPlug, ReplyAfterDisposeReachesNothing)
{
    Start("3", "300");
    // The fake holds its reply back, so the poll is still unanswered when the server is disposed.
    clock.Advance(1000);
    Shelly2Server_Work(&server, clock.Monotonic());  // a poll in flight
    // A few passes get the request under way without waiting for its delayed reply.
    for (int i = 0; i < 20; i++)
        StateMachineWorker_Work(nullptr);
    Shelly2Server_Dispose(&server);
    // TearDown disposes this server a second time, so it needs a blank state with valid empty
    // lists.
    server = Shelly2Server{};
    LinkedList_Initialize(&server.connections);
    LinkedList_Initialize(&server.devices);
    EXPECT_TRUE(
        vt::PassUntil([&] { return g_StateMachineWorker.tasks.count <= baseTasks; }));  // ASan checks the callback
}

// The result has three values: 0 when a number was read, 1 for JSON without a numeric power in a
// first meter, and -1 for text that is not JSON. An integer is accepted and the string "1" is not.
// The output is written only on success, so it still holds 7.0 from the last good call at the end.
TEST(ShellyStatus, PowerIsReadFromTheFirstMeter)
{
    double power = 0;
    const std::string power12 = "{\"meters\":[{\"power\":12.5}]}", integer = "{\"meters\":[{\"power\":7}]}";
    EXPECT_EQ(Shelly2_PlugS_ReadPower(power12.data(), power12.size(), &power), 0);
    EXPECT_DOUBLE_EQ(power, 12.5);
    EXPECT_EQ(Shelly2_PlugS_ReadPower(integer.data(), integer.size(), &power), 0);
    EXPECT_DOUBLE_EQ(power, 7.0);
    for (std::string other : {"{\"meters\":[]}", "{\"meters\":[{\"power\":\"1\"}]}", "{}"})
        EXPECT_EQ(Shelly2_PlugS_ReadPower(other.data(), other.size(), &power), 1) << other;
    EXPECT_EQ(Shelly2_PlugS_ReadPower("not json", 8, &power), -1);
    EXPECT_DOUBLE_EQ(power, 7.0);
}

// In a URL an "@" would turn the text before it into user information and a "/" would begin the
// path, so either could send a request elsewhere. A port is optional, but after a colon it must be
// there and consist of digits: "a:" and "a:80x" are refused.
TEST(ShellyHost, OnlyAddressesAndHostNamesEnterUrls)
{
    for (auto [ip, ok] : std::initializer_list<std::pair<const char*, bool>>{{"127.0.0.2", true},
                                                                             {"plug-1.local", true},
                                                                             {"10.0.0.1:8080", true},
                                                                             {"", false},
                                                                             {"host@other", false},
                                                                             {"host/x", false},
                                                                             {"a:", false},
                                                                             {"a:80x", false},
                                                                             {"a b", false}}) {
        // A blank device is enough, because the host is derived from the "ip" entry of its JSON
        // data.
        Shelly2Device device{};
        device.data = json_pack("{s:s}", "ip", ip);
        EXPECT_EQ(Shelly2Device_Host(&device) != nullptr, ok) << ip;
        json_decref(device.data);
    }
}

}  // namespace
