/*
 * Runs socat as a child that joins two pseudo-terminals, and gives the test plain descriptor
 * helpers for driving end b. The helpers expect a non-blocking descriptor such as OpenB returns,
 * since their limits count the pauses between attempts.
 */
#include "PtyPair.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {

PtyPair::PtyPair()
{
    std::string log = dir_ / "socat.log";
    socat_ = std::make_unique<Peer>(std::vector<std::string>{
        "socat", "-d", "-d", "-lf", log, "pty,raw,echo=0,link=" + a(), "pty,raw,echo=0,link=" + b()});
    struct stat st;
    for (int waited = 0; waited < 5000 && !ok_; waited += 10) {
        // The links can exist before socat forwards bytes, so its log line is awaited too, for
        // about 5 s at most.
        ok_ = stat(a().c_str(), &st) == 0 && stat(b().c_str(), &st) == 0 &&
              ReadFile(log).find("starting data transfer loop") != std::string::npos;
        if (!ok_)
            usleep(10000);
    }
}

PtyPair::~PtyPair()
{
    if (b_ >= 0)
        close(b_);
}

int PtyPair::OpenB()
{
    if (b_ < 0)
        b_ = open(b().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return b_;
}

void PtyPair::Unplug() { socat_->Stop(9); }

bool PtyPair::WaitReadable(int fd, int timeout_ms)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

std::string PtyPair::ReadFor(int fd, size_t want, int timeout_ms)
{
    std::string got;
    // Only idle rounds count towards the timeout. A read takes up to 256 bytes, so the result can
    // be longer than want.
    for (int waited = 0; got.size() < want && waited < timeout_ms; waited += 5) {
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, (size_t)n);
        else
            usleep(5000);
    }
    return got;
}

bool PtyPair::WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    for (int tries = 0; done < bytes.size() && tries < 1000; tries++) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A partial write moves on by n; a full line (EAGAIN) is retried after 1 ms.
        if (n > 0)
            done += (size_t)n;
        else if (n < 0 && errno != EAGAIN)
            return false;
        else
            usleep(1000);
    }
    return done == bytes.size();
}

}  // namespace vt
