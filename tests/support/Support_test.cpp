// The shared fixtures keep their promises under parallel runs: peers end with
// their test however it ends, and ports handed to peers are nobody else's.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/Support.h"

namespace {

// Gone, or ended and left for init to reap.
bool Ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    if (!std::getline(stat, fields))
        return true;
    size_t close = fields.rfind(')');
    return close != std::string::npos && close + 2 < fields.size() && fields[close + 2] == 'Z';
}

bool EndsWithin(pid_t pid, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!Ended(pid) && std::chrono::steady_clock::now() < end)
        usleep(10000);
    return Ended(pid);
}

// Kills pid at the end of the scope, should the test have failed to end it.
struct KillAtEnd {
    pid_t pid = -1;
    ~KillAtEnd()
    {
        if (pid > 0)
            kill(pid, SIGKILL);
    }
};

// A test process killed outright (as by a time-out) runs no destructor: its
// peer must still end.
TEST(Peer, EndsWithTheTestProcessKilledOutright)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        vt::Peer peer({"sleep", "600"});
        pid_t pid = peer.pid();
        (void)!write(fds[1], &pid, sizeof pid);
        kill(getpid(), SIGKILL);
    }
    close(fds[1]);
    KillAtEnd peer;
    ASSERT_EQ(read(fds[0], &peer.pid, sizeof peer.pid), ssize_t(sizeof peer.pid));
    close(fds[0]);
    int status;
    ASSERT_EQ(waitpid(test, &status, 0), test);
    EXPECT_TRUE(EndsWithin(peer.pid, 30));
}

// Stop ends what the peer started, not only the peer.
TEST(Peer, StopEndsWhatThePeerStarted)
{
    vt::TempDir dir;
    vt::Peer peer({"sh", "-c", "sleep 600 & echo $! > child.tmp && mv child.tmp child; wait"});
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((text = vt::ReadFile(dir / "child")).empty() && std::chrono::steady_clock::now() < end)
        usleep(10000);
    ASSERT_FALSE(text.empty());
    KillAtEnd child{std::stoi(text)};
    peer.Stop();
    EXPECT_TRUE(EndsWithin(child.pid, 30));
}

// Test processes side by side, each drawing many ports and holding them as
// while their peers run, never get the same port, and none is one the kernel
// could hand to a connect() meanwhile.
TEST(FreePort, ProcessesSideBySideGetDistinctPortsBelowTheAutomaticOnes)
{
    constexpr int kProcesses = 8, kPorts = 100;
    unsigned automatic = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> automatic;
    int drawn[2], done[2];
    ASSERT_EQ(pipe(drawn), 0);
    ASSERT_EQ(pipe(done), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; p++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(done[1]);
            uint16_t ports[kPorts];
            for (uint16_t& port : ports)
                port = vt::FreePort();
            (void)!write(drawn[1], ports, sizeof ports);
            close(drawn[1]);
            char c;
            (void)!read(done[0], &c, 1);  // the claims hold until the parent has them all
            _exit(0);
        }
        children.push_back(child);
    }
    close(drawn[1]);
    close(done[0]);
    std::multiset<uint16_t> ports;
    uint16_t port;
    while (ports.size() < size_t(kProcesses * kPorts) && read(drawn[0], &port, sizeof port) == ssize_t(sizeof port))
        ports.insert(port);
    close(done[1]);
    close(drawn[0]);
    for (pid_t child : children)
        waitpid(child, nullptr, 0);
    ASSERT_EQ(ports.size(), size_t(kProcesses * kPorts));
    EXPECT_EQ(std::set<uint16_t>(ports.begin(), ports.end()).size(), ports.size()) << "a port given twice";
    EXPECT_GT(*ports.begin(), 0);
    EXPECT_LT(*ports.rbegin(), automatic);
}

}  // namespace
