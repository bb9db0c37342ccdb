/*
 * Runs TLSServer against real clients, openssl s_client and curl as separate processes, and
 * against raw sockets that stay silent or send plain text. TLSServer_Work accepts a TCP connection
 * and hands it to the callback; the handshake is then carried on by the reads on that connection,
 * so a test has to keep calling both, which Serve does for the process clients. Accepted
 * connections collect in a global list that the fixture disposes before the server. Listen
 * succeeds only once a certificate and its key are loaded.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "net/Socket.h"
#include "net/TLSServer.h"
#include "support/Support.h"
#include "support/TestCA.h"

namespace {

std::vector<TLSServer_Connection*> g_accepted;
int Keep(TLSServer_Connection* c, void*)
{
    g_accepted.push_back(c);
    return 0;
}
// A non-zero answer leaves the connection with the server, which closes it, so the pointer must
// not be kept.
int Refuse(TLSServer_Connection*, void*) { return 1; }

struct TLSServerTest : ::testing::Test {
    const vt::TestCA& ca = vt::TestCA::Shared();
    TLSServer* server = nullptr;
    uint16_t port = vt::FreePort();
    vt::TempDir dir{false};
    void SetUp() override
    {
        ASSERT_TRUE(ca.ok);
        // TearDown disposes the connections but leaves their pointers in the list, so they must be
        // dropped before this test accepts its own.
        g_accepted.clear();
        ASSERT_EQ(0, TLSServer_InitializePtr(1, nullptr, &server));
    }
    void TearDown() override
    {
        for (auto* c : g_accepted)
            TLSServer_Connection_DisposePtr(&c);
        TLSServer_DisposePtr(&server);
    }
    void Listen()
    {
        // A failed ASSERT returns from this helper only; the test that called it carries on.
        ASSERT_EQ(0, TLSServer_SetCertificate(server, ca.server.cert.c_str(), ca.server.key.c_str()));
        ASSERT_EQ(0, TLSServer_Listen(server, port, Keep));
    }
    // Serves until the peer process ends (about 10 s at most), reading into
    // got and answering once with reply when got ends in until.
    void Serve(vt::Peer& peer, std::string& got, const std::string& until, const std::string& reply)
    {
        bool answered = false;
        // The loop runs until the client process exits, not just until the answer is sent, so the
        // files the client writes are complete when the caller reads them.
        for (int i = 0; i < 10000 && peer.Running(); i++) {
            TLSServer_Work(server);
            if (!g_accepted.empty() && !answered) {
                char buf[512];
                int n = TLSServer_Connection_Read(g_accepted[0], buf, sizeof buf);
                // 0 is normal while the handshake runs or no data has come; a negative result ends
                // the serving.
                ASSERT_LE(0, n) << got;
                got.append(buf, size_t(n > 0 ? n : 0));
                // A request may come in pieces, so the ending is matched against all that was
                // gathered. With "pi" in got and "ping\n" as until, 2 >= 5 fails first, which also
                // keeps the unsigned subtraction from wrapping.
                if (got.size() >= until.size() && got.compare(got.size() - until.size(), until.size(), until) == 0) {
                    ASSERT_EQ(int(reply.size()),
                              TLSServer_Connection_Write(g_accepted[0], reply.data(), int(reply.size())));
                    TLSServer_Connection_Disconnect(g_accepted[0]);
                    // The repeated call must send nothing more: the s_client test counts the close
                    // alerts and expects 1.
                    TLSServer_Connection_Disconnect(g_accepted[0]);
                    answered = true;
                }
            }
            usleep(1000);
        }
        EXPECT_TRUE(answered);
    }
};

TEST_F(TLSServerTest, ListenNeedsACertificateAndRefusesBadFiles)
{
    vt::CaptureStdout out;
    EXPECT_EQ(-2, TLSServer_Listen(server, port, Keep));
    EXPECT_NE(std::string::npos, out.Take().find("TLSServer: certificate not loaded\r\n"));
    vt::WriteFile(dir / "bad.pem", "not a certificate\n");
    // -1 stands for a certificate that cannot be loaded and -2 for a key. The third call below has
    // a good certificate, so it gets as far as the key and answers -2.
    EXPECT_EQ(-1, TLSServer_SetCertificate(server, (dir / "missing.pem").c_str(), ca.server.key.c_str()));
    EXPECT_EQ(-1, TLSServer_SetCertificate(server, (dir / "bad.pem").c_str(), ca.server.key.c_str()));
    EXPECT_EQ(-2, TLSServer_SetCertificate(server, ca.server.cert.c_str(), (dir / "bad.pem").c_str()));
    std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("TLSServer: mbedtls_x509_crt_parse_file failed: -"));
    EXPECT_NE(std::string::npos, log.find("TLSServer: mbedtls_pk_parse_keyfile failed: -"));
    // A certificate that parsed without a usable key does not count as loaded, so Listen goes on
    // refusing with its own -2.
    EXPECT_EQ(0, server->certificateLoaded);
    EXPECT_EQ(-2, TLSServer_Listen(server, port, Keep));

    // From memory: PEM with its zero counted.
    TLSServer* fromData = nullptr;
    ASSERT_EQ(0, TLSServer_InitializePtr(1, nullptr, &fromData));
    // mbedTLS recognises PEM in memory only if the length includes the terminating zero. c_str()
    // guarantees that zero and size() + 1 counts it.
    std::string cert = vt::ReadFile(ca.server.cert), key = vt::ReadFile(ca.server.key);
    // The certificate is passed as its own key, so the first half parses and the second fails. The
    // same server then takes the right pair, so a failed attempt must leave it usable.
    EXPECT_EQ(-2,
              TLSServer_SetCertificateData(fromData, reinterpret_cast<const uint8_t*>(cert.c_str()), cert.size() + 1,
                                           reinterpret_cast<const uint8_t*>(cert.c_str()), cert.size() + 1));
    EXPECT_EQ(0, TLSServer_SetCertificateData(fromData, reinterpret_cast<const uint8_t*>(cert.c_str()), cert.size() + 1,
                                              reinterpret_cast<const uint8_t*>(key.c_str()), key.size() + 1));
    EXPECT_EQ(0, TLSServer_Listen(fromData, vt::FreePort(), Keep));
    TLSServer_DisposePtr(&fromData);
    EXPECT_EQ(nullptr, fromData);
}

TEST_F(TLSServerTest, ListenOnABusyPortClosesTheListener)
{
    ASSERT_EQ(0, TLSServer_SetCertificate(server, ca.server.cert.c_str(), ca.server.key.c_str()));
    // The holder is already listening on the port, and on Linux SO_REUSEADDR does not let a second
    // socket share a port in that state.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(holder, 1));
    // The certificate is loaded here, so this is not the -2 of the test above; -5 reports the
    // port.
    EXPECT_EQ(-5, TLSServer_Listen(server, port, Keep));
    EXPECT_EQ(-1, server->listener.descriptor);
    TLSServer_Work(server);  // nothing to accept on a closed listener
    close(holder);
}

// openssl s_client sends "ping", we answer "pong" and close twice: the
// client sees the reply and exactly one close alert.
TEST_F(TLSServerTest, ServesOpensslClientWithOneCloseAlert)
{
    Listen();
    vt::WriteFile(dir / "in", "ping\n");
    // exec replaces the shell, so the process Serve watches is openssl itself. -ign_eof keeps the
    // client open after its short input ends, otherwise it could leave before the reply; -msg
    // prints the protocol messages in which the close alert is counted; -verify_return_error makes
    // a certificate fault end the connection.
    std::string cmd = "exec openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                      " -servername localhost -CAfile '" + ca.ca.cert + "' -verify_return_error -msg -ign_eof <'" +
                      (dir / "in") + "' >'" + (dir / "out") + "' 2>&1";
    vt::Peer client({"sh", "-c", cmd});
    std::string got;
    Serve(client, got, "ping\n", "pong\n");
    EXPECT_EQ("ping\n", got);
    std::string out = vt::ReadFile(dir / "out");
    EXPECT_NE(std::string::npos, out.find("Verify return code: 0 (ok)")) << out;
    EXPECT_NE(std::string::npos, out.find("\npong\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Server Temp Key: X25519")) << out;  // the fastest group first
    EXPECT_EQ(1, vt::ReceivedCount(out, "close_notify")) << out;
    EXPECT_EQ(-1, TLSServer_Connection_Read(g_accepted[0], &got[0], 1));  // disconnected
    EXPECT_EQ(-1, TLSServer_Connection_Write(g_accepted[0], "x", 1));
}

TEST_F(TLSServerTest, ServesCurlOverHttps)
{
    Listen();
    std::string p = std::to_string(port);
    vt::Peer curl({"curl", "-sS", "--max-time", "10", "--cacert", ca.ca.cert, "--resolve",
                   "localhost:" + p + ":127.0.0.1", "-o", dir / "body", "https://localhost:" + p + "/hook"});
    std::string request;
    // A GET without a body ends at the blank line, hence that marker. Content-Length 6 is "hello"
    // plus its newline, and Connection: close matches Serve, which disconnects right after
    // answering.
    Serve(curl, request, "\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello\n");
    // rfind with position 0 can match only at the very start, so headers that curl adds after Host
    // do not matter.
    EXPECT_EQ(0, request.rfind("GET /hook HTTP/1.1\r\nHost: localhost:" + p + "\r\n", 0)) << request;
    EXPECT_EQ(0, curl.Stop());
    EXPECT_EQ("hello\n", vt::ReadFile(dir / "body"));
}

TEST_F(TLSServerTest, SilentAndPlaintextClients)
{
    Listen();
    int silent = vt::Dial(port);
    vt::CaptureStdout out;
    // The TCP connection alone is enough to reach the callback; the client has not sent a single
    // TLS byte.
    for (int i = 0; i < 200 && g_accepted.empty(); i++) {
        TLSServer_Work(server);
        usleep(1000);
    }
    ASSERT_EQ(1u, g_accepted.size());
    EXPECT_NE(std::string::npos,
              out.Take().find("TLSServer newFd: " + std::to_string(g_accepted[0]->socket->descriptor) + "\r\n"));
    EXPECT_EQ(2, g_accepted[0]->socket->state);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), g_accepted[0]->socket->address.sin_addr.s_addr);
    char buf[64];
    // Neither call blocks on a client that says nothing: each returns 0 every time, and the caller
    // keeps control.
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(0, TLSServer_Connection_Read(g_accepted[0], buf, sizeof buf));  // still in the handshake
        EXPECT_EQ(0, TLSServer_Connection_Write(g_accepted[0], "early", 5));      // before it, nothing is written
        usleep(1000);
    }

    // Plain text where the handshake expects a client hello fails the read.
    int plain = vt::Dial(port);
    for (int i = 0; i < 200 && g_accepted.size() < 2; i++) {
        TLSServer_Work(server);
        usleep(1000);
    }
    ASSERT_EQ(2u, g_accepted.size());
    const char http[] = "GET / HTTP/1.0\r\n\r\n";
    // sizeof counts the terminating zero, so one is taken off: 18 bytes go out, not 19.
    ASSERT_EQ(ssize_t(sizeof http - 1), send(plain, http, sizeof http - 1, 0));
    int r = 0;
    // Reads return 0 until the bytes arrive; the first other result is the verdict on them.
    for (int i = 0; i < 2000 && r == 0; i++, usleep(1000))
        r = TLSServer_Connection_Read(g_accepted[1], buf, sizeof buf);
    EXPECT_EQ(-1, r);
    close(silent);
    close(plain);
}

TEST_F(TLSServerTest, RefusedConnectionIsClosedByTheServer)
{
    ASSERT_EQ(0, TLSServer_SetCertificate(server, ca.server.cert.c_str(), ca.server.key.c_str()));
    ASSERT_EQ(0, TLSServer_Listen(server, port, Refuse));
    int fd = vt::Dial(port);
    char c;
    // Starts at 1 so that the loop is entered. With MSG_DONTWAIT recv gives -1 while nothing has
    // come, which keeps the loop going; only 0, the end of the stream, stops it early.
    ssize_t r = 1;
    for (int i = 0; i < 2000 && r != 0; i++, usleep(1000)) {
        TLSServer_Work(server);
        r = recv(fd, &c, 1, MSG_DONTWAIT);
    }
    EXPECT_EQ(0, r);  // end of stream: the server closed its side
    close(fd);
}

}  // namespace
