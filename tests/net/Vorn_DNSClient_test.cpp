/*
 * Tests the DNS resolver and the functions that write, parse and print its messages. Resolve does
 * not wait: it returns 1 while a query is open, 2 with an address, 3 with an old address whose
 * refresh failed, and 4 when it cannot look the name up. Answers are taken in when the resolver is
 * polled, so tests ask, poll and ask again, moving a fake clock to reach expiry and timeouts. The
 * parser tests need no resolver and feed it bytes written as hex.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Libs/WAllocator.h"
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
        // The resolver's task runs on the worker, so the resolver goes first. This also runs after
        // a test that has already disposed the resolver.
        Vorn_DNSClient_Dispose();
        StateMachineWorker_Dispose();
    }
    void Start(uint16_t port) { ASSERT_EQ(0, Vorn_DNSClient_Initialize(INADDR_LOOPBACK, port)); }
    // Looks in the table without asking for anything, so a check made with it neither creates an
    // entry nor sends a query.
    Vorn_DNSClient_Entry* Entry(const char* host)
    {
        Vorn_DNSClient_Entry* e = nullptr;
        return Vorn_DNSClient_FindItemByHost(host, &e) == 0 ? e : nullptr;
    }
    bool TaskSuspended() { return g_Vorn_DNSClient->task->suspended_until != 0; }
};

TEST_F(Resolver, LocalhostAndDottedAddressesNeedNoServer)
{
    // No server is started on this port, so an address can only come from the resolver itself.
    Start(vt::FreePort());
    struct Case {
        const char* host;
        uint32_t address;
    } cases[] = {{"localhost", 0x7F000001},
                 {"127.0.0.1", 0x7F000001},
                 {"10.1.2.3", 0x0A010203},
                 {"255.255.255.255", 0xFFFFFFFF}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.host);
        uint32_t ip = 0;
        EXPECT_EQ(2, Vorn_DNSClient_Resolve(c.host, &ip));
        EXPECT_EQ(c.address, ip);
        // Such hosts are answered directly and take up no slot in the table.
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
    // A real name does need the resolver, so without one the result is 4 and not a pending 1.
    EXPECT_EQ(4, Vorn_DNSClient_Resolve("a.test", &ip));
}

TEST_F(Resolver, AnswersFromDnsmasqAreCachedForAtLeastTenSeconds)
{
    vt::Dnsmasq dns({"--host-record=a.test,10.1.2.3", "--cname=c.test,a.test"});
    ASSERT_TRUE(dns.ok());
    Start(dns.port());
    uint32_t ip = 0;
    // The first call creates the entry and sends the query; the address stays 0 until an answer
    // has been polled.
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("a.test", &ip));
    EXPECT_EQ(0u, ip);
    Vorn_DNSClient_Entry* e = Entry("a.test");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(VORN_DNSCLIENT_ASKED, e->state);
    // The id is kept to compare it later: a second query would have been given a new one.
    uint16_t id = e->query_id;
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("a.test", &ip));  // no second query
    EXPECT_EQ(id, e->query_id);
    ASSERT_TRUE(vt::PollResolver(clock));
    EXPECT_FALSE(vt::PollResolver(clock, 100));  // only the one answer came
    EXPECT_EQ(2, Vorn_DNSClient_Resolve("a.test", &ip));
    EXPECT_EQ(Ip("10.1.2.3"), ip);
    // The lifetime in the answer is below the minimum and is raised to 10 s.
    EXPECT_EQ(10, e->ttl);  // dnsmasq said 3
    // With no query open the task has nothing to wait for and sleeps. The refresh below has to
    // wake it, or the answer would not be read.
    EXPECT_TRUE(TaskSuspended());

    // Goes to 9999 ms after the entry's time, the last millisecond in which it counts as fresh.
    // One more makes it 10000 and expires it.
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

TEST_F(Resolver, AliasWithoutItsAddressStaysUnresolved)
{
    // dnsmasq answers an alias of an --address name with the CNAME alone.
    vt::Dnsmasq dns({"--address=/b.test/10.9.9.9", "--cname=d.test,b.test"});
    ASSERT_TRUE(dns.ok());
    Start(dns.port());
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("d.test", nullptr));
    ASSERT_TRUE(vt::PollResolver(clock));
    // The answer has arrived but held no address, so the query stays open until its timeout.
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("d.test", nullptr));
    clock.Advance(VORN_DNSCLIENT_TIMEOUT_MS);
    // Moving the clock does nothing by itself; the task has to run once to notice the timeout.
    vt::PollResolver(clock, 0);
    EXPECT_EQ(VORN_DNSCLIENT_FAILED, Entry("d.test")->state);
}

// The query as it goes out, caught by a socket standing in for the server.
TEST_F(Resolver, QueriesAreStandardWithUnpredictableIds)
{
    int server = socket(AF_INET, SOCK_DGRAM, 0);
    Start(vt::BindLoopback(server));
    std::vector<uint16_t> ids;
    for (int i = 0; i < 8; i++) {
        std::string host = "h" + std::to_string(i) + ".example.test";
        // The query is sent during this call, so the receive below finds it waiting.
        ASSERT_EQ(1, Vorn_DNSClient_Resolve(host.c_str(), nullptr));
        uint8_t got[512];
        ssize_t n = recv(server, got, sizeof got, 0);
        uint16_t id = Entry(host.c_str())->query_id;
        // The expected datagram is built with the id stored in the entry. Comparing all bytes also
        // shows that the id on the wire is the one the resolver will look for.
        auto want = vt::DnsQuery(host, id);
        EXPECT_EQ(vt::ToHex(want.data(), want.size()), vt::ToHex(got, n > 0 ? n : 0));
        ids.push_back(id);
    }
    int sequential = 0;
    // The cast makes 65535 followed by 0 count as a step too. Eight ids form seven pairs, and the
    // check fails only if all seven count up by one.
    for (size_t i = 1; i < ids.size(); i++)
        sequential += ids[i] == uint16_t(ids[i - 1] + 1);
    EXPECT_LT(sequential, 7) << "ids count up";
    EXPECT_NE(1338, ids[0]);
    close(server);
}

TEST_F(Resolver, TakesOnlyTheAnswerToItsOwnQuestion)
{
    vt::FakeDns fake;
    ASSERT_TRUE(fake.ok());
    Start(fake.port());
    vt::CaptureStdout out;
    // The fake server chooses its reply by the name asked for, each one unusable in a different
    // way.
    const char* refused[] = {"wrongsrc.x", "noqr.x", "nxdomain.x", "otherq.x", "badid.x", "a16.x", "loop.x"};
    for (const char* host : refused) {
        SCOPED_TRACE(host);
        EXPECT_EQ(1, Vorn_DNSClient_Resolve(host, nullptr));
        // A datagram did arrive and was handled, so the missing address comes from refusing it and
        // not from silence.
        EXPECT_TRUE(vt::PollResolver(clock));
        uint32_t ip = 0;
        // A refused reply must not close the query either: the name is still pending and no
        // address is handed out.
        EXPECT_EQ(1, Vorn_DNSClient_Resolve(host, &ip));
        EXPECT_EQ(0u, ip);
        EXPECT_EQ(0u, Entry(host)->address);
    }
    // No refused reply may leave an entry under a name that nobody asked for.
    EXPECT_EQ(nullptr, Entry("victim.x"));
    std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("Warning! Wrong A type answer data length! > 16\r\n"));
    EXPECT_NE(std::string::npos, log.find("Vorn_DNSClient_HandleResponse: -4\r\n"));  // otherq

    uint32_t ip = 0;
    // A usable answer after all the refused ones shows that the resolver still works.
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("chain.x", &ip));
    ASSERT_TRUE(vt::PollResolver(clock));
    EXPECT_EQ(2, Vorn_DNSClient_Resolve("chain.x", &ip));
    EXPECT_EQ(Ip("10.0.0.3"), ip);
}

TEST_F(Resolver, SilenceMakesStaleOrFailedEntries)
{
    vt::FakeDns fake;
    ASSERT_TRUE(fake.ok());
    Start(fake.port());
    uint32_t ip = 0;
    // An address, then a refresh nobody answers: the old address stays in use.
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("once.x", &ip));
    ASSERT_TRUE(vt::PollResolver(clock));
    EXPECT_EQ(2, Vorn_DNSClient_Resolve("once.x", &ip));
    EXPECT_EQ(60, Entry("once.x")->ttl);
    // The lifetime is 60 s, so 60000 ms expire the entry exactly and the next call sends the
    // refresh.
    clock.Advance(60000);
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("once.x", nullptr));
    clock.Advance(VORN_DNSCLIENT_TIMEOUT_MS - 100);
    EXPECT_FALSE(vt::PollResolver(clock, 20));  // 10 s after the refresh
    EXPECT_EQ(1, Entry("once.x")->stale);
    ip = 0;
    // Stale is reported as 3, so a caller can tell this address from a fresh one, and the address
    // is still filled in.
    EXPECT_EQ(3, Vorn_DNSClient_Resolve("once.x", &ip));
    EXPECT_EQ(Ip("10.0.0.1"), ip);
    vt::PollResolver(clock, 20);  // the stale entry's query times out at once
    EXPECT_EQ(3, Vorn_DNSClient_Resolve("once.x", &ip));

    // No answer and no old address: failed, asked again on demand, else freed.
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("silent.x", &ip));
    clock.Advance(VORN_DNSCLIENT_TIMEOUT_MS);
    vt::PollResolver(clock, 20);
    EXPECT_EQ(VORN_DNSCLIENT_FAILED, Entry("silent.x")->state);
    // Asking for a failed name sends a new query at once instead of repeating the failure.
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("silent.x", &ip));
    EXPECT_EQ(VORN_DNSCLIENT_ASKED, Entry("silent.x")->state);
    clock.Advance(VORN_DNSCLIENT_TIMEOUT_MS);
    vt::PollResolver(clock, 20);
    // Nobody asks after the second failure, so the entry is freed one timeout later. The 200 ms
    // held back here are used up by the two polls below: the entry is there after the first and
    // gone after the second.
    clock.Advance(VORN_DNSCLIENT_TIMEOUT_MS - 200);
    vt::PollResolver(clock, 0);
    EXPECT_NE(nullptr, Entry("silent.x"));  // still counting down
    vt::PollResolver(clock, 0);
    EXPECT_EQ(nullptr, Entry("silent.x"));
}

TEST_F(Resolver, NewNamesAlwaysFindASlot)
{
    vt::FakeDns fake;
    ASSERT_TRUE(fake.ok());
    Start(fake.port());
    auto name = [](int i) { return "n" + std::to_string(i) + ".x"; };
    // Takes every slot, so the next new name can only get in by pushing another one out.
    for (int i = 0; i < VORN_DNSCLIENT_ENTRIES; i++)
        ASSERT_EQ(1, Vorn_DNSClient_Resolve(name(i).c_str(), nullptr));
    // One poll for each query, so all the names have their addresses before one has to give way.
    for (int i = 0; i < VORN_DNSCLIENT_ENTRIES; i++)
        vt::PollResolver(clock);
    EXPECT_EQ(2, Vorn_DNSClient_Resolve(name(0).c_str(), nullptr));  // n0 used again: n1 is the oldest now
    uint32_t ip = 0;
    EXPECT_EQ(1, Vorn_DNSClient_Resolve("n16.x", &ip));
    // The entry given up is the one unused for longest. n0 was created earlier than n1, but the
    // call above made it recent again.
    EXPECT_EQ(nullptr, Entry("n1.x"));
    EXPECT_NE(nullptr, Entry("n0.x"));
    vt::PollResolver(clock);
    EXPECT_EQ(2, Vorn_DNSClient_Resolve("n16.x", &ip));
    EXPECT_EQ(Ip("10.0.0.1"), ip);
}

// Datagrams worked out by hand: header, question "a.x" A IN, one answer.
constexpr char kGood[] = "0000 8180 0001 0001 0000 0000"
                         "01 61 01 78 00 0001 0001"
                         "c00c 0001 0001 0000003c 0004 0a000001";

TEST(DNSParse, MalformedDatagramsAreRefusedWithinTheirBounds)
{
    std::string long_name;
    for (int i = 0; i < 5; i++)
        long_name += "3f" + std::string(126, '6');  // five labels of 63: 319 characters
    // 012c is a length of 300, followed by 600 hex digits, which are 300 bytes. The length is true
    // to the data, so the refusal comes from the size alone.
    std::string big_rdata = "012c" + std::string(600, '0');
    // -1 is a short header, -3 a bad question and -4 a bad answer. The cuts count characters of
    // kGood, and sizeof includes its end mark: sizeof - 3 drops the last two digits, one data
    // byte; sizeof - 20 ends within the lifetime; sizeof - 14 drops the length and the data, so
    // that others can be put in their place. Position 15 is the answer count.
    struct Case {
        const char* what;
        std::string hex;
        int result;
    } cases[] = {
        {"good", kGood, 0},
        {"short header", "0000 8180 0001 0001 0000 00", -1},
        {"QDCOUNT 65535", "0000 8180 ffff 0001 0000 0000 01 61 01 78 00 0001 0001", -3},
        {"ANCOUNT 65535", std::string(kGood).replace(15, 4, "ffff"), -4},
        {"answer cut in its data", std::string(kGood, sizeof kGood - 3), -4},
        {"answer cut in its header", std::string(kGood, sizeof kGood - 20), -4},
        {"RDATA of 300", std::string(kGood, sizeof kGood - 14) + big_rdata, -4},
        {"name over 255", "0000 8180 0001 0000 0000 0000" + long_name + "00 0001 0001", -3},
        {"self pointer", "0000 8180 0001 0000 0000 0000 c00c 0001 0001", -3},
        {"pointer loop", "0000 8180 0001 0000 0000 0000 c00e c00c 0001 0001", -3},
        {"pointer past the end", "0000 8180 0001 0000 0000 0000 c0ff 0001 0001", -3},
        {"reserved label type", "0000 8180 0001 0000 0000 0000 4161 00 0001 0001", -3},
        {"label past the end", "0000 8180 0001 0000 0000 0000 05 6161", -3},
    };
    vt::CaptureStdout quiet;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = vt::Hex(c.hex);
        Vorn_DNSClient_Response* r = nullptr;
        EXPECT_EQ(c.result, Vorn_DNSClient_ParseResponse(bytes.data(), int(bytes.size()), &r));
        // r starts as null, so the fields are only checked where the parser handed out a response.
        // The caller owns that response and frees it.
        if (r) {
            EXPECT_STREQ("a.x", r->question.name);
            EXPECT_EQ(1, r->answers);
            EXPECT_STREQ("a.x", r->answer[0].name);
            EXPECT_EQ(60, r->answer[0].ttl);
            EXPECT_EQ(vt::Hex("0a000001"), std::vector<uint8_t>(r->answer[0].rdata, r->answer[0].rdata + 4));
            WAllocator_Free(r);
        }
    }
}

TEST(DNSParse, CompressionPointersCountFromTheMessageStart)
{
    std::vector<uint8_t> m(300, 0);
    auto at261 = vt::Hex("02 6f6b 04 7465737400");  // "ok.test"
    std::copy(at261.begin(), at261.end(), m.begin() + 261);
    // In c105 the top two bits mark a pointer and the rest is 0x105 = 261. The offset does not fit
    // in one byte, so a parser that used only the second byte would land at 5.
    auto name = vt::Hex("03 777777 c105");  // "www" then the name at 261
    std::copy(name.begin(), name.end(), m.begin() + 20);
    char out[VORN_DNSCLIENT_NAME_MAX + 1];
    // The result is the length of the name where it stands: 1 + 3 for "www" and 2 for the pointer.
    // What the pointer leads to is not counted, so the caller can go on reading after it.
    EXPECT_EQ(6, Vorn_DNSClient_ParseName(m.data(), int(m.size()), 20, out, VORN_DNSCLIENT_NAME_MAX));
    EXPECT_STREQ("www.ok.test", out);
    // Position 24 holds the pointer alone, hence 2.
    EXPECT_EQ(2, Vorn_DNSClient_ParseName(m.data(), int(m.size()), 24, out, VORN_DNSCLIENT_NAME_MAX));
    EXPECT_STREQ("ok.test", out);
    EXPECT_EQ(-2, Vorn_DNSClient_ParseName(m.data(), int(m.size()), 20, out, 10));
}

TEST(DNSParse, QueryNamesKeepTheirLimits)
{
    uint8_t out[300];
    std::string label63(63, 'a'), label64(64, 'a');
    EXPECT_EQ(vt::Hex("01 61 01 78 00"),
              std::vector<uint8_t>(out, out + Vorn_DNSClient_WriteName(out, sizeof out, "a.x")));
    // The longest label allowed: a length byte, 63 characters and the closing zero make 65.
    EXPECT_EQ(65, Vorn_DNSClient_WriteName(out, sizeof out, label63.c_str()));
    // One character too many gives -1 when a dot follows the label and -2 when it is the last one.
    EXPECT_EQ(-1, Vorn_DNSClient_WriteName(out, sizeof out, (label64 + ".x").c_str()));
    EXPECT_EQ(-2, Vorn_DNSClient_WriteName(out, sizeof out, ("x." + label64).c_str()));
    // "abc.x" needs 1 + 3 + 1 + 1 + 1 = 7 bytes, and only 4 are offered.
    EXPECT_EQ(-3, Vorn_DNSClient_WriteName(out, 4, "abc.x"));
    Vorn_DNSClient_Header h{0xBEEF, 0x0100, 1, 0, 0, 0};
    // A header always takes 12 bytes, so 11 are refused.
    EXPECT_EQ(-1, Vorn_DNSClient_WriteHeader(out, 11, &h));
    ASSERT_EQ(12, Vorn_DNSClient_WriteHeader(out, 12, &h));
    EXPECT_EQ("beef01000001000000000000", vt::ToHex(out, 12));
}

}  // namespace

namespace {

// Names come from the network and may hold control characters, which could steer the terminal if
// they were printed as they are.
TEST(DNSParse, PrintersShowNamesFromTheNetworkEscaped)
{
    // The first label is three bytes: "a", the escape character 1b and "b".
    auto bytes = vt::Hex("0000 8180 0001 0001 0000 0000 03 611b62 01 78 00 0001 0001"
                         "c00c 0001 0001 0000003c 0004 0a000001");
    vt::CaptureStdout out;
    Vorn_DNSClient_Response* r = nullptr;
    ASSERT_EQ(0, Vorn_DNSClient_ParseResponse(bytes.data(), int(bytes.size()), &r));
    Vorn_DNSClient_PrintHeader(&r->header);
    Vorn_DNSClient_PrintQuestion(&r->question);
    Vorn_DNSClient_PrintAnswer(&r->answer[0]);
    // The printers were given pointers into the response, so it is freed only after the last of
    // them.
    WAllocator_Free(r);
    std::string text = out.Take();
    EXPECT_NE(std::string::npos, text.find("QNAME: \"a\\x1bb.x\"\r\n"));
    EXPECT_NE(std::string::npos, text.find("NAME: \"a\\x1bb.x\"\r\n"));
    // No raw escape character may be left anywhere in the output, not just in the two name lines.
    EXPECT_EQ(std::string::npos, text.find('\x1b'));
    // The flags 0x8180 print as 33152 in decimal. The single bits follow from it: 0x8000 is QR,
    // 0x0100 is RD and 0x0080 is RA, while the low four bits, RC, are 0.
    for (const char* line : {"ID: 0\r\n", "flags: 33152\r\n", "\tflags.QR: 1\r\n", "\tflags.RD: 1\r\n",
                             "\tflags.RA: 1\r\n", "\tflags.RC: 0\r\n", "QD: 1\r\n", "AN: 1\r\n", "TTL: 60\r\n",
                             "RDLENGTH: 4\r\n", "------------------------\r\n\r\n"})
        EXPECT_NE(std::string::npos, text.find(line)) << line;
}

}  // namespace
