#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/TLSCompat.h"
#include "support/Support.h"

namespace {

// A non-blocking socket whose connect to a closed port has been refused and
// whose error nobody has read yet.
int RefusedSocket()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(vt::FreePort());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 2000);
    return fd;
}

// The transport table: counts pass, 0 is want, an error is fatal except on
// the client while the socket holds an error (or cannot tell).
TEST(TLSCompat, TransportMapsSocketResults)
{
    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));  // not a socket: its error cannot be read
    int healthy = socket(AF_INET, SOCK_STREAM, 0);
    enum Kind { Healthy, Pending, NotASocket };
    struct Case {
        int result;
        Kind kind;
        bool retryPending;
        int want;
        int expected;
    } cases[] = {
        {17, Healthy, true, MBEDTLS_ERR_SSL_WANT_READ, 17},
        {0, Healthy, false, MBEDTLS_ERR_SSL_WANT_READ, MBEDTLS_ERR_SSL_WANT_READ},
        {0, Healthy, true, MBEDTLS_ERR_SSL_WANT_WRITE, MBEDTLS_ERR_SSL_WANT_WRITE},
        {-1, Healthy, true, MBEDTLS_ERR_SSL_WANT_READ, MBEDTLS_ERR_SSL_INTERNAL_ERROR},
        {-1, Healthy, false, MBEDTLS_ERR_SSL_WANT_READ, MBEDTLS_ERR_SSL_INTERNAL_ERROR},
        {-1, Pending, true, MBEDTLS_ERR_SSL_WANT_WRITE, MBEDTLS_ERR_SSL_WANT_WRITE},
        {-1, Pending, false, MBEDTLS_ERR_SSL_WANT_WRITE, MBEDTLS_ERR_SSL_INTERNAL_ERROR},
        {-1, NotASocket, true, MBEDTLS_ERR_SSL_WANT_READ, MBEDTLS_ERR_SSL_WANT_READ},
        {-1, NotASocket, false, MBEDTLS_ERR_SSL_WANT_READ, MBEDTLS_ERR_SSL_INTERNAL_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.result << " kind " << c.kind << " retry " << c.retryPending);
        int fd = c.kind == Healthy ? healthy : c.kind == Pending ? RefusedSocket() : pipefd[0];
        EXPECT_EQ(c.expected, TLSCompat_Transport(c.result, fd, c.want, c.retryPending));
        if (c.kind == Pending)
            close(fd);
    }
    close(healthy);
    close(pipefd[0]);
    close(pipefd[1]);
}

}  // namespace
