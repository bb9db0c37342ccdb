#pragma once
// Fixtures shared by every test: a temporary working folder, a fake clock
// behind the clock seam, captured standard output and peer processes.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace vt {

// A fresh folder under /tmp, removed with everything in it at the end.
// With enter = true the process works inside it until the end of the scope.
class TempDir {
public:
    explicit TempDir(bool enter = true);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string previous_;
};

// Replaces the system clocks while it lives. Both clocks stand still unless
// advanced; SetSystemTimeMS moves only the fake wall clock.
class FakeClock {
public:
    explicit FakeClock(uint64_t wall_ms = 1767225600000ull /* 2026-01-01 */, uint64_t mono_ms = 1000000);
    ~FakeClock();
    void Advance(uint64_t ms);  // both clocks
    void SetWall(uint64_t ms);  // the wall clock only, as another process would
    void SetMonotonic(uint64_t ms);
    uint64_t Wall() const;
    uint64_t Monotonic() const;
    bool refuse_set = false;  // make the next sets fail as without the right to
    int set_calls = 0;
    static FakeClock* current;
    uint64_t wall_ns, mono_ns;
};

// Captures what the process writes to standard output while it lives.
class CaptureStdout {
public:
    CaptureStdout();
    ~CaptureStdout();
    std::string Take();  // what was written so far; capture goes on
private:
    int saved_ = -1;
    int fd_ = -1;
    std::string file_;
    long offset_ = 0;
};

// Points jansson's allocation at the tracked allocator while it lives, as the
// program's start-up does, so that a test sees what the leak tracker sees:
// every tracked block released through the allocator that made it.
class TrackedJSON {
public:
    TrackedJSON();
    ~TrackedJSON();
    TrackedJSON(const TrackedJSON&) = delete;
    TrackedJSON& operator=(const TrackedJSON&) = delete;
    static int64_t Live();        // tracked blocks not yet released
    static uint32_t Unmatched();  // releases of blocks the tracker never handed out
private:
    void* (*malloc_)(size_t) = nullptr;  // what jansson had before
    void (*free_)(void*) = nullptr;
};

// How often what occurs in text (overlapping occurrences counted).
int Count(const std::string& text, const std::string& what);

// A child process (a real peer such as socat or dnsmasq, a Python fake, or
// the program itself) in a process group of its own, with no input; it and
// what it started are killed and reaped at the end unless they ended before,
// and it dies with the test process however that ends.
class Peer {
public:
    explicit Peer(std::vector<std::string> argv, const std::string& dir = "");
    ~Peer();
    pid_t pid() const { return pid_; }
    bool Running();
    int Stop(int signal = 15);  // the exit status as waitpid gives it
private:
    void Reaped(int status);
    pid_t pid_ = -1;  // also the peer's process group
    int status_ = -1;
};

// Runs work in a forked child that must end within limit_ms. work writes one
// line per finding to out: "at <case>" marks where it is, any other line is a
// failure. The result is empty when the child returned and reported nothing;
// else its failures, or what ended it (a time-out, a signal, an exit code)
// with the last case it had reached.
std::string RunInChild(const std::function<void(FILE* out)>& work, int limit_ms);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
int Dial(uint16_t port);  // a blocking TCP connect to 127.0.0.1:port; the descriptor, connected or not
bool WaitForPort(uint16_t port, int timeout_ms = 30000);  // a TCP listener on 127.0.0.1 (a loaded machine's deadline)
// A port on 127.0.0.1 free for TCP and UDP that no other test process and no
// automatic port choice takes while this process lives, so it can be handed
// to a peer; 0 when none is left.
uint16_t FreePort();
uint16_t BindLoopback(int fd);                     // binds fd to 127.0.0.1 and a free port; the port
std::vector<uint8_t> Hex(const std::string& hex);  // "01 ab" or "01ab" to bytes
std::string ToHex(const void* data, size_t size);  // lower-case, no separators

}  // namespace vt
