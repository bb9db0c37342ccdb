#pragma once
// The loopback cloud: two complete stacks of our own (stream link, network
// header, transport, device with its key pair, sessions, the auth client's key
// records) joined over a socketpair, each side's key pair pre-seeded in
// "certs" so that either finds the other's public key by its device id. Later
// services test end to end on it without a central server. Time is the fake
// clock's; Run advances it and works both stacks.
#include <sys/socket.h>
#include <unistd.h>

#include "com/DataLink.h"
#include "com/vOduNetwork.h"
#include "support/SessionPair.h"
#include "support/VoduStack.h"

namespace vt {

struct CloudSide {
    int fd;
    DataLink link;
    vOduNetwork net;
    vOduTransport t;
    vOduDevice* device = nullptr;

    static int Read(void* h, void* b, int n)
    {
        const ssize_t r = recv(*static_cast<int*>(h), b, size_t(n), MSG_DONTWAIT);
        return r > 0 ? int(r) : (r == 0 ? -1 : 0);
    }
    static int Write(void* h, const void* d, int n)
    {
        const ssize_t r = send(*static_cast<int*>(h), d, size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL);
        return r > 0 ? int(r) : 0;
    }
    CloudSide(int socket, const char* id, bool keys = true) : fd(socket)
    {
        if (keys)
            SeedKeyPair(id);
        DataLink_Initialize(&link);
        DataLink_Carrier carrier{&fd, nullptr, Read, Write, nullptr, nullptr};
        DataLink_Setup(&link, &carrier);
        vOduNetwork_Initialize(&net, nullptr, nullptr);
        vOduTransport_Initialize(&t);
        vt::JoinLink(link, net);
        vt::JoinTransport(net, t);
        ComValue v = UUIDValue(id);
        EXPECT_EQ(vOduTransport_CreateDevice(&t, &v, nullptr, &device), 0);
    }
    ~CloudSide()
    {
        while (device->sessions.head)
            vOduDevice_DestroySession(device, static_cast<vOduSession*>(device->sessions.head->item));
        vOduTransport_Dispose(&t);
        DataLink_Dispose(&link);
        close(fd);
    }
    vOduSession* Open(const char* function, const char* channel = nullptr, const char* remote = nullptr)
    {
        ComValue f = Parsed(function), c = channel ? Parsed(channel) : ComValue{},
                 r = remote ? Parsed(remote) : ComValue{};
        vOduSession* s = nullptr;
        EXPECT_EQ(vOduDevice_CreateSession(device, nullptr, &f, channel ? &c : nullptr, remote ? &r : nullptr, &s), 0);
        return s;
    }
    void Work(uint64_t now)
    {
        DataLink_Work(&link, now);
        vOduTransport_Work(&t, now);
    }
};

// Both ends of a stream socketpair; each CloudSide closes its own.
struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
};

class LoopbackCloud {
public:
    FakeClock clock{1767225600000ull, 1000000};
    TempDir dir;
    SocketPair pair;
    CloudSide a{pair.fds[0], kSideA};
    CloudSide b{pair.fds[1], kSideB};

    ~LoopbackCloud() { Auth_Client_DisposeGlobal(); }
    uint64_t now() const { return clock.Monotonic(); }
    void Run(uint64_t ms, uint64_t step = 5)
    {
        const uint64_t until = now() + ms;
        while (now() < until) {
            clock.Advance(step);
            for (int i = 0; i < 4; ++i) {
                a.Work(now());
                b.Work(now());
            }
        }
    }
};

}  // namespace vt
