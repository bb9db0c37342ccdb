#include <gtest/gtest.h>

#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/StateMachineWorker.h"
#include "net/Socket.h"
#include "net/TLSClient.h"
#include "net/TLSRoot.h"
#include "net/Vorn_DNSClient.h"
#include "support/Dns.h"
#include "support/Support.h"
#include "support/TestCA.h"

namespace {

// Repeats op until it gives something other than 0 (about 5 s at most).
template <class Op>
int UntilNotZero(Op op)
{
    for (int i = 0; i < 5000; i++) {
        int r = op();
        if (r != 0)
            return r;
        usleep(1000);
    }
    return 0;
}

// Writes all of text, then reads until want bytes came; what was read.
std::string Exchange(TLSClient* c, const std::string& text, size_t want)
{
    for (size_t sent = 0; sent < text.size();) {
        int n = UntilNotZero([&] { return TLSClient_Write(c, text.data() + sent, int(text.size() - sent)); });
        if (n <= 0)
            return "write " + std::to_string(n);
        sent += size_t(n);
    }
    std::string got;
    while (got.size() < want) {
        char buf[256];
        int n = UntilNotZero([&] { return TLSClient_Read(c, buf, sizeof buf); });
        if (n <= 0)
            return got + "|read " + std::to_string(n);
        got.append(buf, size_t(n));
    }
    return got;
}

struct TLSClientTest : ::testing::Test {
    const vt::TestCA& ca = vt::TestCA::Shared();
    TLSClient* client = nullptr;
    void SetUp() override { ASSERT_TRUE(ca.ok); }
    void TearDown() override { TLSClient_DisposePtr(&client); }
    void Make(uint16_t port, const std::string& bundle)
    {
        ASSERT_EQ(0, TLSClient_InitializePtr("localhost", port, &client));
        TLSClient_SetCABundle(client, bundle.c_str());
    }
};

TEST(TLSRoot, IsIsrgRootX1AndParsesWithItsZero)
{
    // The same bytes as Debian's copy of the root, when it is installed.
    std::string debian = vt::ReadFile("/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt");
    if (!debian.empty()) {
        EXPECT_EQ(debian, std::string(TLSROOT_ISRG_X1));
    }
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    ASSERT_EQ(0, mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char*>(TLSROOT_ISRG_X1), 1940));
    char dn[256];
    ASSERT_GT(mbedtls_x509_dn_gets(dn, sizeof dn, &crt.subject), 0);
    EXPECT_STREQ("C=US, O=Internet Security Research Group, CN=ISRG Root X1", dn);
    EXPECT_EQ(nullptr, crt.next);
    mbedtls_x509_crt_free(&crt);
}

TEST_F(TLSClientTest, RoundTripBothDirectionsThroughTheCarrier)
{
    vt::SServer peer(ca.server, "-rev");
    ASSERT_TRUE(peer.ok);
    Make(peer.port, ca.ca.cert);
    ComCarrier carrier = TLSClient_Carrier(client);
    // "localhost" needs no lookup: ready at once, the handshake runs inside I/O.
    ASSERT_EQ(0, carrier.connect(carrier.handle));
    EXPECT_EQ(TLSCLIENT_READY, client->state);
    EXPECT_EQ("olleh nrov\n", Exchange(client, "vorn hello\n", 11));
    EXPECT_EQ(0u, mbedtls_ssl_get_verify_result(&client->ssl));
    // TLS 1.2 with 2.28; with 3.x TLS 1.3, where s_server's session tickets
    // arrive before the reply and must not end the connection.
    EXPECT_EQ(MBEDTLS_VERSION_MAJOR >= 3 ? "TLSv1.3" : "TLSv1.2", std::string(mbedtls_ssl_get_version(&client->ssl)));
    EXPECT_NE(std::string::npos, peer.Log().find("Supported groups: x25519:secp256r1:secp384r1:"));
    EXPECT_EQ(0, carrier.connect(carrier.handle));  // ready: the same connection
    EXPECT_EQ("dlrow\n", Exchange(client, "world\n", 6));
    EXPECT_EQ(1, carrier.disconnect(carrier.handle));
}

// Each certificate fault ends the handshake with a negative verification
// error from the first read or write, with the cause in the verify flags.
TEST_F(TLSClientTest, UntrustedOrMisnamedServersFail)
{
    struct Case {
        const char* name;
        vt::TestCA::Pair identity;
        std::string bundle;
        uint32_t flag;
    } cases[] = {
        {"wrong CA", ca.server, ca.wrongCa.cert, MBEDTLS_X509_BADCERT_NOT_TRUSTED},
        {"wrong host", ca.wrongHost, ca.ca.cert, MBEDTLS_X509_BADCERT_CN_MISMATCH},
        {"built-in root only", ca.server, "", MBEDTLS_X509_BADCERT_NOT_TRUSTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::SServer peer(c.identity, "-rev");
        ASSERT_TRUE(peer.ok);
        Make(peer.port, c.bundle);
        ASSERT_EQ(0, TLSClient_Connect(client));
        EXPECT_EQ(MBEDTLS_ERR_X509_CERT_VERIFY_FAILED, UntilNotZero([&] { return TLSClient_Write(client, "x\n", 2); }));
        EXPECT_NE(0u, mbedtls_ssl_get_verify_result(&client->ssl) & c.flag);
        char buf[8];
        EXPECT_GT(0, TLSClient_Read(client, buf, sizeof buf));
        TLSClient_DisposePtr(&client);
    }
}

TEST_F(TLSClientTest, ProcessSettingIsTheTrustStoreOfNewClients)
{
    vt::SServer peer(ca.server, "-rev");
    ASSERT_TRUE(peer.ok);
    TLSClient_SetDefaultCABundle(ca.ca.cert.c_str());
    ASSERT_EQ(0, TLSClient_InitializePtr("localhost", peer.port, &client));
    TLSClient_SetDefaultCABundle(nullptr);  // back to the built-in root for clients made later
    EXPECT_EQ(ca.ca.cert, client->caBundle);
    ASSERT_EQ(0, TLSClient_Connect(client));
    EXPECT_EQ("ko\n", Exchange(client, "ok\n", 3));
    TLSClient* later = nullptr;
    ASSERT_EQ(0, TLSClient_InitializePtr("localhost", peer.port, &later));
    EXPECT_STREQ("", later->caBundle);
    TLSClient_DisposePtr(&later);
}

TEST_F(TLSClientTest, TrustStoreThatDoesNotParseFailsTheConnect)
{
    vt::TempDir dir(false);
    vt::WriteFile(dir / "garbage.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    vt::SServer peer(ca.server, "-rev");
    ASSERT_TRUE(peer.ok);
    Make(peer.port, dir / "missing.pem");
    for (std::string bundle : {dir / "missing.pem", dir / "garbage.pem"}) {
        SCOPED_TRACE(bundle);
        TLSClient_SetCABundle(client, bundle.c_str());
        vt::CaptureStdout out;
        EXPECT_EQ(3, TLSClient_Connect(client));
        EXPECT_EQ(TLSCLIENT_FAILED, client->state);
        EXPECT_NE(std::string::npos,
                  out.Take().find("TLSClient: mbedtls_x509_crt_parse_file(" + bundle + ") failed: -"));
        EXPECT_EQ(-1, TLSClient_Write(client, "x", 1));
    }
    // Mended, the same client connects.
    TLSClient_SetCABundle(client, ca.ca.cert.c_str());
    ASSERT_EQ(0, TLSClient_Connect(client));
    EXPECT_EQ("cba\n", Exchange(client, "abc\n", 4));
}

TEST_F(TLSClientTest, DisconnectSendsOneCloseAlertAndReconnectStartsAfresh)
{
    vt::SServer peer(ca.server, "-rev");
    ASSERT_TRUE(peer.ok);
    Make(peer.port, ca.ca.cert);
    EXPECT_EQ(1, TLSClient_Disconnect(client));  // never connected: nothing to send
    EXPECT_EQ(TLSCLIENT_DISCONNECTED, client->state);
    ASSERT_EQ(0, TLSClient_Connect(client));
    ASSERT_EQ("ab\n", Exchange(client, "ba\n", 3));
    EXPECT_EQ(1, TLSClient_Disconnect(client));
    EXPECT_EQ(1, TLSClient_Disconnect(client));
    EXPECT_EQ(nullptr, client->socket);
    char buf[8];
    EXPECT_EQ(-1, TLSClient_Read(client, buf, sizeof buf));
    EXPECT_EQ(-1, TLSClient_Write(client, "x", 1));

    // The same object connects again on a new socket with a new SSL context.
    ASSERT_EQ(0, TLSClient_Connect(client));
    ASSERT_EQ("dc\n", Exchange(client, "cd\n", 3));
    TLSClient_Disconnect(client);
    for (int i = 0; i < 200 && peer.Received("close_notify") < 2; i++)
        usleep(10000);
    usleep(50000);                                              // time for a third that must not come
    EXPECT_EQ(2, peer.Received("close_notify")) << peer.Log();  // one per connection
}

TEST_F(TLSClientTest, UnresolvableNameAndRefusedPortFail)
{
    vt::CaptureStdout out;
    ASSERT_EQ(0, TLSClient_InitializePtr("no-such-name.test", 443, &client));
    EXPECT_EQ(3, TLSClient_Connect(client));  // no resolver: the lookup is impossible
    EXPECT_EQ(TLSCLIENT_FAILED, client->state);
    EXPECT_NE(std::string::npos, out.Take().find("TLSClient: DNS resolve failed: 4\n"));
    TLSClient_DisposePtr(&client);

    // Nobody listens: either the socket shows its error at once (2, waiting)
    // or the first read or write fails; data never comes.
    Make(vt::FreePort(), ca.ca.cert);
    int c = TLSClient_Connect(client);
    ASSERT_TRUE(c == 0 || c == 2) << c;
    if (c == 2)
        EXPECT_NE(std::string::npos, out.Take().find("Socket not connected"));
    else
        EXPECT_GT(0, UntilNotZero([&] { return TLSClient_Write(client, "x", 1); }));
}

// Attempts at a port nobody listens on, as fast as a caller makes them: one
// line when the waiting begins, one when a connection stands again.
TEST_F(TLSClientTest, AClosedPortIsLoggedOnceUntilItAnswers)
{
    vt::CaptureStdout out;
    const uint16_t port = vt::FreePort();
    Make(port, ca.ca.cert);
    int waits = 0;
    for (int i = 0; i < 200; i++)
        waits += TLSClient_Connect(client) == 2;
    if (waits < 100)
        GTEST_SKIP() << "the refusal shows in reads and writes here, not at the connect";
    std::string text = out.Take();
    size_t first = text.find("waiting for connection");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("waiting for connection", first + 1), std::string::npos) << text;

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    EXPECT_EQ(UntilNotZero([&] { return TLSClient_Connect(client) == 0 ? 1 : 0; }), 1);
    text = out.Take();
    EXPECT_NE(text.find("connects again (" + std::to_string(waits)), std::string::npos) << text;
    close(listener);
}

// A name goes through the resolver: 2 (waiting) until dnsmasq answers, then
// a connection whose certificate must carry that name.
TEST_F(TLSClientTest, NamePendsUntilResolvedThenVerifiesThatName)
{
    vt::TestCA::Pair named = ca.Issue("named", "tls.test", "DNS:tls.test");
    ASSERT_FALSE(named.cert.empty());
    vt::FakeClock clock;
    vt::Dnsmasq dns{{"--host-record=tls.test,127.0.0.1"}};
    ASSERT_TRUE(dns.ok());
    StateMachineWorker_Initialize();
    ASSERT_EQ(0, Vorn_DNSClient_Initialize(INADDR_LOOPBACK, dns.port()));
    vt::SServer peer(named, "-rev");
    ASSERT_TRUE(peer.ok);

    ASSERT_EQ(0, TLSClient_InitializePtr("tls.test", peer.port, &client));
    TLSClient_SetCABundle(client, ca.ca.cert.c_str());
    EXPECT_EQ(2, TLSClient_Connect(client));
    EXPECT_EQ(TLSCLIENT_WAITING, client->state);
    EXPECT_EQ(nullptr, client->socket);
    ASSERT_TRUE(vt::PollResolver(clock));
    ASSERT_EQ(0, TLSClient_Connect(client));
    EXPECT_EQ("tset.slt\n", Exchange(client, "tls.test\n", 9));
    TLSClient_DisposePtr(&client);
    Vorn_DNSClient_Dispose();
    StateMachineWorker_Dispose();
}

}  // namespace
