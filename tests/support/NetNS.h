#pragma once
// Network namespaces of a test's own, so broadcast, multicast and port 123
// never touch the machine's interfaces. Each name carries the process id and a
// counter, so tests run in parallel; everything is deleted at the end. Needs
// root: ok() is false elsewhere and the test skips; as root a failed set-up
// fails the test.
#include <string>

namespace vt {

// One namespace with its loopback up.
class NetNS {
public:
    NetNS();
    ~NetNS();
    NetNS(const NetNS&) = delete;
    NetNS& operator=(const NetNS&) = delete;
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }
    std::string Exec() const { return "ip netns exec " + name_ + " "; }  // prefix of a command run inside

private:
    std::string name_;
    bool ok_ = false;
};

// Two namespaces joined by a veth pair: a at 10.77.0.1/24, b at 10.77.0.2/24,
// each with the limited broadcast address and 224.0.0.0/4 routed to its end.
struct NetPair {
    NetNS a, b;
    bool ok = false;
    NetPair();
};

// Moves this process into a namespace for the scope; new sockets and child
// processes live there, sockets made before stay where they were.
class EnterNetNS {
public:
    explicit EnterNetNS(const NetNS& ns);
    ~EnterNetNS();
    EnterNetNS(const EnterNetNS&) = delete;
    EnterNetNS& operator=(const EnterNetNS&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

// Runs a shell command quietly: true when it exits with 0.
bool Run(const std::string& command);

}  // namespace vt
