#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/StateMachineWorker.h"
#include "net/Vorn_DNSClient.h"
#include "support/Dns.h"
#include "support/Support.h"

namespace {

uint32_t Ip(const char* text)
{
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

// A resolver over the fake clock, against whatever server the test starts.
struct Resolver : ::testing::Test {
    vt::FakeClock clock;
    void SetUp() override { StateMachineWorker_Initialize(); }
    void TearDown() override
    {
        Vorn_DNSClient_Dispose();
        StateMachineWorker_Dispose();
    }
    void Start(uint16_t port) { ASSERT_EQ(0, Vorn_DNSClient_Initialize(INADDR_LOOPBACK, port)); }
    Vorn_DNSClient_Entry* Entry(const char* host)
    {
        Vorn_DNSClient_Entry* e = nullptr;
        return Vorn_DNSClient_FindItemByHost(host, &e) == 0 ? e : nullptr;
    }
    bool TaskSuspended() { return g_Vorn_DNSClient->task->suspended_until != 0; }
};

TEST_F(Resolver, LocalhostAndDottedAddressesNeedNoServer)
{
    Start(vt::FreeUdpPort());
    struct Case {
        const char* host;
        uint32_t address;
    } cases[] = {{"localhost", 0x7F000001}, {"127.0.0.1", 0x7F000001}, {"10.1.2.3", 0x0A010203},
                 {"255.255.255.255", 0xFFFFFFFF}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.host);
        uint32_t ip = 0;
        EXPECT_EQ(2, Vorn_DNSClient_Resolve(c.host, &ip));
        EXPECT_EQ(c.address, ip);
        EXPECT_EQ(nullptr, Entry(c.host));
    }
    EXPECT_EQ(2, Vorn_DNSClient_Resolve("localhost", nullptr));
    EXPECT_EQ(4, Vorn_DNSClient_Resolve("", nullptr));
    EXPECT_EQ(4, Vorn_DNSClient_Resolve(nullptr, nullptr));
    Vorn_DNSClient_Dispose();
    EXPECT_EQ(nullptr, g_Vorn_DNSClient);
    uint32_t ip = 0;
    EXPECT_EQ(2, Vorn_DNSClient_Resolve("localhost", &ip));  // without a resolver too
    EXPECT_EQ(0x7F000001u, ip);
    EXPECT_EQ(4, Vorn_DNSClient_Resolve("a.test", &ip));
}

TEST_F(Resolver, AnswersFromDnsmasqAreCachedForAtLeastTenSeconds)
{
    vt::Dnsmasq dns({"--host-record=a.test,10.1.2.3", "--cname=c.test,a.test"});
    ASSERT_TRUE(dns.ok());
    Start(dns.port());
    uint32_t ip = 0;
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("a.test", &ip));
    EXPECT_EQ(0u, ip);
    Vorn_DNSClient_Entry* e = Entry("a.test");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(VORN_DNSCLIENT_ASKED, e->state);
    uint16_t id = e->query_id;
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("a.test", &ip));  // no second query
    EXPECT_EQ(id, e->query_id);
    ASSERT_TRUE(vt::PollResolver(clock));
    EXPECT_FALSE(vt::PollResolver(clock, 100));  // only the one answer came
    EXPECT_EQ(2, Vorn_DNSClient_Resolve("a.test", &ip));
    EXPECT_EQ(Ip("10.1.2.3"), ip);
    EXPECT_EQ(10, e->ttl);  // dnsmasq said 3
    EXPECT_TRUE(TaskSuspended());

    clock.Advance(e->time + 9999 - clock.Monotonic());
    EXPECT_EQ(2, Vorn_DNSClient_Resolve("a.test", &ip));
    clock.Advance(1);
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("a.test", nullptr));  // expired: refreshed
    EXPECT_FALSE(TaskSuspended());
    ASSERT_TRUE(vt::PollResolver(clock));
    EXPECT_EQ(2, Vorn_DNSClient_Resolve("a.test", &ip));

    // A CNAME answered first is followed to the alias's address.
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("c.test", &ip));
    ASSERT_TRUE(vt::PollResolver(clock));
    ip = 0;
    EXPECT_EQ(2, Vorn_DNSClient_Resolve("c.test", &ip));
    EXPECT_EQ(Ip("10.1.2.3"), ip);
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("A.TEST", nullptr));  // capitals are another name
}

}  // namespace
