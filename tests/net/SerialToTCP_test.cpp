#include <gtest/gtest.h>

#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "net/Serial.h"
#include "net/SerialToTCP.h"
#include "net/TCPClient.h"
#include "net/TCPServer.h"
#include "support/FakeCarrier.h"
#include "support/PtyPair.h"
#include "support/Support.h"

namespace {

int g_open_result = 0;
int g_open_calls = 0;
int OpenSerial(void*)
{
    g_open_calls++;
    return g_open_result;
}

// A bridge between two fake carriers on the fake clock.
struct SerialToTCPBridge : testing::Test {
    vt::FakeClock clock;
    vt::FakeCarrier serial, tcp;
    SerialToTCP bridge;
    std::string console;

    void SetUp() override
    {
        g_open_result = 0;
        g_open_calls = 0;
        SerialToTCP_Initialize(&bridge);
        bridge.serial = &serial;
        bridge.serial_open_op = OpenSerial;
        bridge.serial_read = vt::FakeCarrier::Read;
        bridge.serial_write = vt::FakeCarrier::Write;
        bridge.tcp = &tcp;
        bridge.tcp_connect = vt::FakeCarrier::Connect;
        bridge.tcp_read = vt::FakeCarrier::Read;
        bridge.tcp_write = vt::FakeCarrier::Write;
        bridge.tcp_disconnect = vt::FakeCarrier::Disconnect;
    }
    void Step(int times = 1)
    {
        vt::CaptureStdout out;
        for (int i = 0; i < times; i++)
            SerialToTCP_Work(&bridge, 0);
        console += out.Take();
    }
    void Up()
    {
        Step(2);  // serial opened, TCP connected
        ASSERT_TRUE(bridge.serial_open);
        ASSERT_TRUE(bridge.tcp_connected);
        console.clear();
    }
    bool Printed(const std::string& line) const { return console.find(line) != std::string::npos; }
};

}  // namespace

TEST_F(SerialToTCPBridge, OpensSerialFirstAndRetriesItEveryCall)
{
    g_open_result = -1;
    Step(3);
    EXPECT_EQ(g_open_calls, 3);
    EXPECT_EQ(tcp.connect_calls, 0);
    g_open_result = 0;
    Step();
    EXPECT_TRUE(bridge.serial_open);
    Step();
    EXPECT_EQ(tcp.connect_calls, 1);
    EXPECT_TRUE(Printed("TCP connecting\r\n"));
    Step(3);
    EXPECT_EQ(g_open_calls, 4);  // never reopened
    EXPECT_EQ(tcp.connect_calls, 1);
}

TEST_F(SerialToTCPBridge, FailedConnectsRepeatEveryFiveSeconds)
{
    tcp.connect_result = 3;
    Step(2);
    EXPECT_EQ(tcp.connect_calls, 1);
    clock.Advance(4999);
    Step(5);
    EXPECT_EQ(tcp.connect_calls, 1);
    clock.Advance(1);
    Step();
    EXPECT_EQ(tcp.connect_calls, 2);
    EXPECT_FALSE(bridge.tcp_connected);
}

TEST_F(SerialToTCPBridge, MovesTwentySerialBytesAsSixteenAndFour)
{
    Up();
    std::string bytes;
    for (int i = 0; i < 20; i++)
        bytes += (char)('A' + i);
    serial.chunks.push_back(bytes);
    Step(4);  // read 16, write 16, read 4, write 4
    EXPECT_EQ(tcp.written, bytes);
    EXPECT_EQ(tcp.write_calls, 2);
    EXPECT_TRUE(Printed("16 bytes read from serial.\r\n"));
    EXPECT_TRUE(Printed("4 bytes read from serial.\r\n"));
    EXPECT_TRUE(Printed("16 bytes written to TCP output.\r\n"));
    EXPECT_TRUE(Printed("65:66:67:68:69:70:71:72:73:74:75:76:77:78:79:80:\r\n"));
    EXPECT_TRUE(Printed("81:82:83:84:\r\n"));
}

TEST_F(SerialToTCPBridge, PartialTCPWriteKeepsTheRestWaiting)
{
    Up();
    serial.chunks.push_back("0123456789abcdef");
    tcp.write_limit = 10;
    Step(2);
    EXPECT_EQ(tcp.written, "0123456789");
    EXPECT_EQ(bridge.to_tcp_count, 6);
    serial.chunks.push_back("next");  // not read while bytes wait for TCP
    Step();
    EXPECT_EQ(tcp.written, "0123456789abcdef");
    EXPECT_EQ(bridge.to_tcp_count, 0);
    Step(2);
    EXPECT_EQ(tcp.written, "0123456789abcdefnext");
}

TEST_F(SerialToTCPBridge, TCPToSerialAndEscapedConsole)
{
    Up();
    tcp.chunks.push_back("\x1b[2J");
    serial.write_limit = 2;
    Step(3);
    EXPECT_EQ(serial.written, "\x1b[2J");
    EXPECT_TRUE(Printed("4 bytes read from TCP socket.\r\n"));
    EXPECT_TRUE(Printed(": 27:91:50:74:\r\n"));
    EXPECT_TRUE(Printed("2 bytes written to serial output.\r\n"));
    EXPECT_EQ(console.find('\x1b'), std::string::npos);
}

TEST_F(SerialToTCPBridge, PeerCloseDropsAtOnceAndReconnectsFiveSecondsLater)
{
    Up();
    serial.chunks.push_back("waiting");
    tcp.write_limit = 0;  // the TCP side takes nothing now
    tcp.read_result = -2;
    Step(2);
    EXPECT_TRUE(Printed("Socket disconnected!\r\n"));
    EXPECT_FALSE(bridge.tcp_connected);
    EXPECT_EQ(tcp.disconnect_calls, 1);  // released, so the next connect starts over
    EXPECT_EQ(bridge.to_tcp_count, 7);   // survives the reconnect
    clock.Advance(4999);
    Step(3);
    EXPECT_EQ(tcp.connect_calls, 1);
    clock.Advance(1);
    tcp.read_result = 0;
    tcp.write_limit = -1;
    Step(3);
    EXPECT_EQ(tcp.connect_calls, 2);
    EXPECT_EQ(tcp.written, "waiting");
}

TEST_F(SerialToTCPBridge, StalledOrFailingSideDropsFiveSecondsAfterTheLastWrite)
{
    struct Case {
        const char* name;
        int tcp_write_limit, tcp_write_result, tcp_read, serial_write_limit, serial_write_result;
        const char* serial_in;
        const char* tcp_in;
    };
    const Case cases[] = {
        {"TCP takes nothing", 0, 0, 0, -1, 0, "x", ""},
        {"TCP write fails", 0, -1, 0, -1, 0, "x", ""},
        {"TCP read fails", -1, 0, -1, -1, 0, "", ""},
        {"serial write fails", -1, 0, 0, 0, -1, "", "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tcp = vt::FakeCarrier();
        serial = vt::FakeCarrier();
        SetUp();
        Up();
        tcp.write_limit = c.tcp_write_limit;
        tcp.write_result = c.tcp_write_result;
        tcp.read_result = c.tcp_read;
        serial.write_limit = c.serial_write_limit;
        serial.write_result = c.serial_write_result;
        if (*c.serial_in)
            serial.chunks.push_back(c.serial_in);
        if (*c.tcp_in)
            tcp.chunks.push_back(c.tcp_in);
        clock.Advance(4999);
        Step(3);
        EXPECT_TRUE(bridge.tcp_connected);
        clock.Advance(1);
        Step();
        EXPECT_FALSE(bridge.tcp_connected);
        EXPECT_EQ(tcp.disconnect_calls, 1);
    }
}

TEST_F(SerialToTCPBridge, DisposeClearsTheOperationsOnly)
{
    Up();
    SerialToTCP_Dispose(&bridge);
    EXPECT_EQ(bridge.serial, nullptr);
    EXPECT_EQ(bridge.tcp_read, nullptr);
    EXPECT_EQ(tcp.disconnect_calls, 0);
}

namespace {

std::vector<Socket*> g_accepted;
int Accept(Socket* socket, void*)
{
    g_accepted.push_back(socket);
    return 0;
}

}  // namespace

// A real line and a real connection: ttyB <-> socat <-> ttyA (Serial) <->
// bridge <-> TCPClient <-> loopback <-> TCPServer, on the fake clock.
TEST(SerialToTCPRun, BridgesAPtyAndALoopbackServerAndReconnectsAfterThePeerCloses)
{
    vt::FakeClock clock;
    vt::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    int b = pty.OpenB();
    uint16_t port = vt::FreePort();
    TCPServer* server = nullptr;
    ASSERT_EQ(TCPServer_InitializePtr(1, nullptr, &server), 0);
    ASSERT_EQ(TCPServer_Listen(server, port, Accept), 0);
    g_accepted.clear();
    Serial serial{};
    ASSERT_EQ(Serial_Initialize(&serial, pty.a().c_str(), 115200, 0, 8, 1), 0);
    TCPClient client{};
    ASSERT_EQ(TCPClient_Initialize(&client, "127.0.0.1", port), 0);
    SerialToTCP bridge;
    SerialToTCP_Initialize(&bridge);
    SerialToTCP_UseSerial(&bridge, &serial);
    SerialToTCP_UseTCPClient(&bridge, &client);

    std::string console;
    auto step = [&](int times) {
        vt::CaptureStdout out;
        for (int i = 0; i < times; i++) {
            SerialToTCP_Work(&bridge, 0);
            TCPServer_Work(server);
            usleep(500);
        }
        console += out.Take();
    };
    // Steps the bridge until the server side has want bytes.
    auto receive = [&](Socket* peer, size_t want) {
        std::string got;
        for (int i = 0; i < 2000 && got.size() < want; i++) {
            step(1);
            char buf[64];
            int n = Socket_Read(peer, buf, sizeof buf);
            if (n > 0)
                got.append(buf, (size_t)n);
        }
        return got;
    };
    step(3);
    ASSERT_TRUE(bridge.serial_open);
    ASSERT_TRUE(bridge.tcp_connected);
    ASSERT_EQ(g_accepted.size(), 1u);

    // 20 bytes waiting on the line go out as 16 and 4.
    const std::string twenty = "0123456789ABCDEFGHIJ";
    ASSERT_TRUE(vt::PtyPair::WriteAll(b, twenty));
    int waiting = 0;
    for (int i = 0; i < 600 && waiting < 20; i++, usleep(5000))
        ioctl(serial.descriptor, FIONREAD, &waiting);
    ASSERT_EQ(waiting, 20);
    EXPECT_EQ(receive(g_accepted[0], 20), twenty);
    EXPECT_NE(console.find("16 bytes read from serial.\r\n"), std::string::npos);
    EXPECT_NE(console.find("4 bytes read from serial.\r\n"), std::string::npos);

    // And back from the server to the line, every byte value.
    std::string back;
    for (int i = 0; i < 256; i++)
        back += (char)i;
    ASSERT_EQ(Socket_Write(g_accepted[0], back.data(), (int)back.size()), 256);
    std::string arrived;
    for (int i = 0; i < 2000 && arrived.size() < back.size(); i++) {
        step(1);
        char buf[300];
        ssize_t n = read(b, buf, sizeof buf);
        if (n > 0)
            arrived.append(buf, (size_t)n);
    }
    EXPECT_EQ(arrived, back);

    // The server closes: the bridge notices at once and connects again 5 s later.
    Socket_DisposePtr(&g_accepted[0]);
    console.clear();
    step(20);
    EXPECT_NE(console.find("Socket disconnected!\r\n"), std::string::npos);
    EXPECT_FALSE(bridge.tcp_connected);
    EXPECT_EQ(client.socket, nullptr);
    clock.Advance(4000);
    step(20);
    EXPECT_EQ(g_accepted.size(), 1u);
    clock.Advance(1000);
    step(20);
    ASSERT_EQ(g_accepted.size(), 2u);
    EXPECT_TRUE(bridge.tcp_connected);
    ASSERT_TRUE(vt::PtyPair::WriteAll(b, "again"));
    EXPECT_EQ(receive(g_accepted[1], 5), "again");

    for (Socket*& s : g_accepted)
        Socket_DisposePtr(&s);
    SerialToTCP_Dispose(&bridge);
    TCPClient_Dispose(&client);
    Serial_Dispose(&serial);
    TCPServer_DisposePtr(&server);
}
