#include "NetNS.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace vt {

bool Run(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a command of the set-up; as root a failure fails the test with what
// the command said, so that a test cannot skip for want of a namespace.
static bool SetUpStep(const std::string& command)
{
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    std::string said;
    char buf[256];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        said.append(buf, n);
    if (p && pclose(p) == 0)
        return true;
    ADD_FAILURE() << command << ": " << said;
    return false;
}

NetNS::NetNS()
{
    static std::atomic<int> counter{0};
    name_ = "vt" + std::to_string(getpid()) + "n" + std::to_string(counter++);
    if (geteuid() != 0)
        return;
    // A namespace of this name is one a killed process of our pid left behind.
    if (access(("/run/netns/" + name_).c_str(), F_OK) == 0)
        Run("ip netns del " + name_);
    ok_ = SetUpStep("ip netns add " + name_) && SetUpStep("ip -n " + name_ + " link set lo up");
}

NetNS::~NetNS()
{
    if (geteuid() == 0)
        Run("ip netns del " + name_);
}

NetPair::NetPair()
{
    if (!a.ok() || !b.ok())
        return;
    // Interface names stay under 16 characters: the namespace's own names.
    const std::string va = "va" + a.name().substr(2), vb = "vb" + b.name().substr(2);
    ok = SetUpStep("ip link add " + va + " netns " + a.name() + " type veth peer name " + vb + " netns " + b.name());
    const struct {
        const NetNS& ns;
        std::string dev, address;
    } ends[] = {{a, va, "10.77.0.1/24"}, {b, vb, "10.77.0.2/24"}};
    for (const auto& e : ends) {
        const std::string ip = "ip -n " + e.ns.name() + " ";
        ok = ok && SetUpStep(ip + "addr add " + e.address + " dev " + e.dev) &&
             SetUpStep(ip + "link set " + e.dev + " up") &&
             SetUpStep(ip + "route add 255.255.255.255/32 dev " + e.dev) &&
             SetUpStep(ip + "route add 224.0.0.0/4 dev " + e.dev);
    }
}

EnterNetNS::EnterNetNS(const NetNS& ns)
{
    if (!ns.ok())
        return;
    saved_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = saved_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        close(target);
}

EnterNetNS::~EnterNetNS()
{
    if (saved_ < 0)
        return;
    if (ok_)
        setns(saved_, CLONE_NEWNET);
    close(saved_);
}

}  // namespace vt
