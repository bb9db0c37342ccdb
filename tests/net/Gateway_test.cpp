#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include "Libs/WAllocator.h"
#include "net/Gateway.h"
#include "net/TCPClient.h"
#include "net/TCPServer.h"
#include "support/Support.h"

TEST(Gateway, ServerKeepsOneDevicePerConnectionItsOwnerAccepts)
{
    vt::FakeClock clock;
    uint16_t port = vt::FreePort();
    GatewayServer* gw = nullptr;
    ASSERT_EQ(GatewayServer_InitializePtr(port, &gw), 0);
    EXPECT_EQ(gw->port, port);
    TCPClient clients[3];
    for (TCPClient& c : clients) {
        ASSERT_EQ(TCPClient_Initialize(&c, "127.0.0.1", port), 0);
        ASSERT_EQ(TCPClient_Connect(&c), 0);
    }
    EXPECT_EQ(GatewayServer_Work(gw), 0);  // does not accept by itself
    EXPECT_EQ(gw->devices.count, 0);
    vt::CaptureStdout out;
    for (int i = 1; i <= 3; i++) {
        for (int tries = 0; tries < 200 && gw->devices.count < i; tries++, usleep(1000))
            TCPServer_Work(gw->server);
        EXPECT_EQ(gw->devices.count, i);
    }
    EXPECT_NE(out.Take().find("GatewayServer_TCPRequest\r\n"), std::string::npos);
    auto* device = (GatewayServerDevice*)LinkedList_GetFirst(&gw->devices);
    EXPECT_EQ(device->deadline, clock.Monotonic() + 10000);
    EXPECT_EQ(GatewayServerDevice_Work(device, 0), 0);

    GatewayServer_DisposePtr(&gw);
    EXPECT_EQ(gw, nullptr);
    for (TCPClient& c : clients) {  // every accepted connection was closed
        pollfd p = {c.socket->descriptor, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 2000), 1);
        char byte;
        EXPECT_EQ(read(c.socket->descriptor, &byte, 1), 0);
        TCPClient_Dispose(&c);
    }
    GatewayServer_DisposePtr(&gw);
}

TEST(Gateway, ServerOnABusyPortFailsWithItsCode)
{
    uint16_t port = vt::FreePort();
    TCPServer* holder = nullptr;
    ASSERT_EQ(TCPServer_InitializePtr(0, nullptr, &holder), 0);
    ASSERT_EQ(TCPServer_Listen(holder, port, nullptr), 0);
    vt::CaptureStdout out;
    GatewayServer* gw = nullptr;
    EXPECT_EQ(GatewayServer_InitializePtr(port, &gw), -7);
    EXPECT_EQ(gw, nullptr);
    std::string text = out.Take();
    EXPECT_NE(text.find("TCPServer_Listen: -1\r\n"), std::string::npos);
    EXPECT_NE(text.find("GatewayServer_Initialize failed with error code -7\n"), std::string::npos);
    TCPServer_DisposePtr(&holder);
}

TEST(Gateway, ClientDisposeFreesTheHostAndDisposePtrTheRecord)
{
    GatewayClient* client = nullptr;
    ASSERT_EQ(GatewayClient_InitializePtr("gateway.test", 4001, &client), 0);
    EXPECT_STREQ(client->host, "gateway.test");
    EXPECT_EQ(client->port, 4001);
    EXPECT_EQ(GatewayClient_Work(client), 0);
    uint32_t frees = g_total_frees;
    GatewayClient_Dispose(client);
    EXPECT_EQ(g_total_frees, frees + 1);
    EXPECT_EQ(client->host, nullptr);
    GatewayClient_DisposePtr(&client);
    EXPECT_EQ(g_total_frees, frees + 2);
    EXPECT_EQ(client, nullptr);
    GatewayClient_DisposePtr(&client);
}
