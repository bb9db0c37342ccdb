#include <gtest/gtest.h>

#include <string>

#include "net/SerialToTCP.h"
#include "support/FakeCarrier.h"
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
