// The Shelly server on its fixed port 8181, in a network namespace of the
// test's own: curl sends the devices' requests from 127.0.0.2 (a Plug S) and
// 127.0.0.3 (a Plus i4), where the Python fakes of both devices listen on
// port 80. Replies are compared byte for byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "devices/Shelly2Server.h"
#include "devices/VirtualManager.h"
#include "support/NetNS.h"
#include "support/Passes.h"
#include "support/Virtual.h"

namespace {

constexpr char kPlug[] = "0b7e6c1a-4f2d-4c3b-9a8e-1d2c3b4a5f61";
constexpr char kButtons[] = "0b7e6c1a-4f2d-4c3b-9a8e-1d2c3b4a5f62";
// Replies are compared as whole strings, so header order, the zero Content-Length and the closing
// empty line all count.
const std::string kOK = "HTTP/1.1 200 OK\r\nServer: VornCore\r\nContent-Length: 0\r\nConnection: Closed\r\n\r\n";
const std::string kBad =
    "HTTP/1.1 400 Bad Request\r\nServer: VornCore\r\nContent-Length: 0\r\nConnection: Closed\r\n\r\n";
const std::string kFake = std::string(VORN_SOURCE_DIR) + "/tests/support/shelly_fake.py";

// Opens a fresh socket for each try, since one whose connect failed is not reused. With 300 tries
// and a pause of 10 ms after each failure, it gives up after about three seconds and returns
// false. The connection is closed at once, so the fake sees a peer that sends nothing.
bool Listening(const char* address, uint16_t port)
{
    for (int i = 0; i < 300; i++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok)
            return true;
        usleep(10000);
    }
    return false;
}

// Returns nullptr for an unknown device, because the point lookup runs only after the device was
// found.
VirtualPoint* PointOf(const char* id, const char* name)
{
    VirtualDevice* device = nullptr;
    VirtualPoint* point = nullptr;
    if (VirtualManager_GetDeviceByID(id, &device) == 0)
        VirtualDevice_GetPoint(device, name, &point);
    return point;
}

struct ShellyNetNS : vt::VirtualWorld {
    vt::NetNS ns;
    std::unique_ptr<vt::EnterNetNS> inside;
    std::unique_ptr<vt::Peer> plug, buttons;

    void SetUp() override
    {
        vt::VirtualWorld::SetUp();
        // Skipping here leaves SetUp before the fakes and the server exist. GoogleTest still calls
        // TearDown, which therefore has to cope with a server that never started and with empty
        // pointers.
        if (!ns.ok())
            GTEST_SKIP() << "no network namespace (needs root)";
        // The namespace has to be entered before the processes and the server start: a child
        // process inherits the network namespace of the thread that starts it, and sockets belong
        // to the one they are created in.
        inside = std::make_unique<vt::EnterNetNS>(ns);
        ASSERT_TRUE(inside->ok());
        plug = std::make_unique<vt::Peer>(
            std::vector<std::string>{"/usr/bin/python3", kFake, "127.0.0.2:80", dir / "plug.log", "12.5"});
        buttons = std::make_unique<vt::Peer>(
            std::vector<std::string>{"/usr/bin/python3", kFake, "127.0.0.3:80", dir / "i4.log", "0"});
        // Both fakes must accept connections before the server starts, otherwise an early request
        // to a device could meet a closed port.
        ASSERT_TRUE(Listening("127.0.0.2", 80));
        ASSERT_TRUE(Listening("127.0.0.3", 80));
        std::filesystem::create_directories(dir / "Shelly/devices");
        vt::WriteFile(dir / "Shelly/devices/" + kPlug + ".json",
                      std::string("{\"id\":\"") + kPlug +
                          "\",\"type\":\"SHPLG-S\",\"ip\":\"127.0.0.2\",\"name\":\"Plug\"}");
        vt::WriteFile(dir / "Shelly/devices/" + kButtons + ".json",
                      std::string("{\"id\":\"") + kButtons +
                          "\",\"type\":\"SNSN-0024X\",\"ip\":\"127.0.0.3\",\"name\":\"Hall\"}");
        ASSERT_EQ(Shelly2Server_InitializeGlobal(), 0);
    }
    void TearDown() override
    {
        if (g_Shelly2Server)
            Shelly2Server_DisposeGlobal();
        // The predicate never holds, so the passes run for the whole time. The fakes are still
        // alive here and the namespace is still entered, so a pending request can get its answer;
        // both go away afterwards.
        vt::PassUntil([] { return false; }, 200);  // 200 ms for requests in flight to finish or fail
        plug.reset();
        buttons.reset();
        inside.reset();
        vt::VirtualWorld::TearDown();
    }
    // curl from source to the server; the head it received, byte for byte.
    std::string Curl(const char* source, const std::string& target)
    {
        std::string head = dir / "head.txt";
        // Without this, a curl that received nothing would return the head left by the call before
        // it.
        std::remove(head.c_str());
        // The --interface option binds curl to the given source address, which is what the server
        // sees as the sender. The head goes to the file and the body is discarded.
        vt::Peer curl({"/usr/bin/curl", "-s", "-o", "/dev/null", "-D", head, "--max-time", "5", "--interface", source,
                       "http://127.0.0.1:8181" + target});
        // curl runs as its own process while the server is worked from this loop, so the fake
        // clock has to be moved along by hand: one millisecond per pass.
        vt::PassUntil([&] {
            clock.Advance(1);
            return !curl.Running();
        });
        return std::filesystem::exists(head) ? vt::ReadFile(head) : "";
    }
    std::string Log(const char* name)
    {
        std::string path = dir / name;
        return std::filesystem::exists(path) ? vt::ReadFile(path) : "";
    }
};

TEST_F(ShellyNetNS, RequestsAreHandledOnlyFromTheDevicesOwnAddress)
{
    struct Case {
        const char* source;
        std::string target;
        const std::string& reply;
    } cases[] = {
        {"127.0.0.3", std::string("/shelly/") + kButtons + "?Button1=on", kOK},
        {"127.0.0.2", std::string("/shelly/") + kButtons + "?Button1=off", kBad},  // another device's address
        {"127.0.0.1", std::string("/shelly/") + kButtons + "?Button1=off", kBad},
        {"127.0.0.3", "/shelly/Hall?Button2=true", kOK},    // by name
        {"127.0.0.3", "/shelly/hall?Button2=false", kBad},  // names are exact
        {"127.0.0.2", std::string("/shelly/") + kPlug, kOK},
        {"127.0.0.3", "/shelly/", kBad},
        {"127.0.0.3", std::string("/other/") + kButtons, kBad},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Curl(c.source, c.target), c.reply) << c.source << " " << c.target;
    // The first case set Button1, and two refused requests then asked for off. Still reading 1
    // shows that a 400 leaves the point alone; the same goes for Button2 after the misspelt name.
    EXPECT_EQ(PointOf(kButtons, "Button1")->value.value.b, 1);
    EXPECT_EQ(PointOf(kButtons, "Button2")->value.value.b, 1);
}

TEST_F(ShellyNetNS, ThePlugSwitchesWhenWrittenAndReportsItsPower)
{
    VirtualPoint* output = PointOf(kPlug, "Output");
    ASSERT_NE(output, nullptr);
    // Moves the fake clock by a second, so that work due by time becomes due, then gives sockets
    // and tasks 100 ms of real time to carry it out.
    auto turn = [&] {
        clock.Advance(1000);
        vt::PassUntil([] { return false; }, 100);  // 100 ms of passes
    };
    for (int i = 0; i < 3; i++)
        turn();
    EXPECT_EQ(Log("plug.log"), "");  // a start switches nothing
    VirtualPoint* power = PointOf(kPlug, "Power");
    ASSERT_NE(power, nullptr);
    // The type is checked before the union is read as a double. The 12.5 is the value SetUp gave
    // the plug's fake.
    EXPECT_TRUE(
        vt::PassUntil([&] { return power->value.type == ComValue_Type_DOUBLE && power->value.value.d == 12.5; }));
    ComValue on = vt::Val("BOOL(True)");
    // Stands for a write to the point from the system's side. Two turns pass before the log is
    // compared, so a switching request repeated on the second turn would show up as an extra line.
    VirtualPoint_ReceivedValue(output, &on);
    turn();
    turn();
    EXPECT_TRUE(vt::PassUntil([&] { return Log("plug.log") == "turn=on\n"; })) << Log("plug.log");
}

}  // namespace
