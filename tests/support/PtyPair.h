#pragma once
// A pair of joined pseudo-terminals made by socat in a temporary folder: what
// is written to one end arrives at the other, as over a null-modem cable.
// The test opens end "ttyA" through the code under test and drives "ttyB".
#include <memory>
#include <string>

#include "Support.h"

namespace vt {

class PtyPair {
public:
    PtyPair();  // starts socat and waits until both links exist and it moves data
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    bool ok() const { return ok_; }
    std::string a() const { return dir_ / "ttyA"; }
    std::string b() const { return dir_ / "ttyB"; }
    int OpenB();    // a raw, non-blocking descriptor on ttyB (closed at the end)
    void Unplug();  // kills socat: both lines go away
    // Reads from fd until want bytes came or timeout_ms passed.
    static std::string ReadFor(int fd, size_t want, int timeout_ms = 3000);
    static bool WriteAll(int fd, const std::string& bytes);
    static bool WaitReadable(int fd, int timeout_ms = 3000);

private:
    TempDir dir_{false};
    std::unique_ptr<Peer> socat_;
    int b_ = -1;
    bool ok_ = false;
};

}  // namespace vt
