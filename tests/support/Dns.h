#pragma once
// DNS peers for the resolver's tests and benchmarks: a real dnsmasq in the
// foreground on a loopback port, and the Python fake (fake_dns.py) for answers
// no real server gives. Both are stopped when the object ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/Vorn_DNSClient.h"
#include "support/Support.h"

namespace vt {

// A type A query for name, as any stub resolver sends it.
inline std::vector<uint8_t> DnsQuery(const std::string& name, uint16_t id)
{
    std::vector<uint8_t> q = {uint8_t(id >> 8), uint8_t(id), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    size_t start = 0;
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        q.push_back(uint8_t(dot - start));
        q.insert(q.end(), name.begin() + start, name.begin() + dot);
        start = dot + 1;
    }
    q.insert(q.end(), {0, 0, 1, 0, 1});
    return q;
}

// True once a server on 127.0.0.1:port answers a query for name.
inline bool WaitForDns(uint16_t port, const std::string& name = "ready.test", int timeout_ms = 5000)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto query = DnsQuery(name, 0x4242);
    bool ok = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!ok && std::chrono::steady_clock::now() < end) {
        sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        ok = poll(&p, 1, 50) > 0;
    }
    close(fd);
    return ok;
}

// A DNS server process on a free loopback port, ready once constructed
// (check ok()); argv(port) gives its command line.
class DnsPeer {
public:
    template <class Argv>
    explicit DnsPeer(Argv argv)
        : port_(FreePort()), peer_(std::make_unique<Peer>(argv(port_))), ok_(WaitForDns(port_, "ready.test", 30000))
    {}
    uint16_t port() const { return port_; }
    bool ok() const { return ok_; }

private:
    uint16_t port_ = 0;
    std::unique_ptr<Peer> peer_;
    bool ok_ = false;
};

// dnsmasq answering only from its command line: extra holds --host-record,
// --cname, --address ... options.
struct Dnsmasq : DnsPeer {
    explicit Dnsmasq(std::vector<std::string> extra, int ttl = 3)
        : DnsPeer([&](uint16_t port) {
              std::vector<std::string> argv = {"dnsmasq",
                                               "--no-daemon",
                                               "--conf-file=/dev/null",
                                               "--pid-file=",
                                               "--no-resolv",
                                               "--no-hosts",
                                               "--bind-interfaces",
                                               "--listen-address=127.0.0.1",
                                               "--port=" + std::to_string(port),
                                               "--local-ttl=" + std::to_string(ttl),
                                               "--log-facility=/dev/null",
                                               "--host-record=ready.test,127.0.0.9"};
              argv.insert(argv.end(), extra.begin(), extra.end());
              return argv;
          })
    {}
};

// The Python fake (tests/support/fake_dns.py); its answers depend on the
// first label of the name asked.
struct FakeDns : DnsPeer {
    FakeDns()
        : DnsPeer([](uint16_t port) {
              return std::vector<std::string>{"/usr/bin/python3", VORN_SOURCE_DIR "/tests/support/fake_dns.py",
                                              std::to_string(port)};
          })
    {}
};

// Waits up to timeout_ms of real time for a datagram at the resolver, then
// moves the fake clock on by one poll interval and runs the resolver's task
// once. True when a datagram was waiting.
inline bool PollResolver(FakeClock& clock, int timeout_ms = 3000)
{
    pollfd p{g_Vorn_DNSClient->descriptor, POLLIN, 0};
    bool waiting = poll(&p, 1, timeout_ms) > 0;
    clock.Advance(VORN_DNSCLIENT_POLL_MS);
    Vorn_DNSClient_Work(g_Vorn_DNSClient->task, clock.Monotonic());
    return waiting;
}

}  // namespace vt
