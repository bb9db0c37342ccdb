#include "Support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jansson.h>

#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"

namespace vt {

TempDir::TempDir(bool enter)
{
    char tmpl[] = "/tmp/vorn-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    if (enter) {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
}

TempDir::~TempDir()
{
    if (!previous_.empty())
        std::filesystem::current_path(previous_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

TrackedJSON::TrackedJSON()
{
    json_get_alloc_funcs(&malloc_, &free_);
    json_set_alloc_funcs(Jansson_config_malloc, Jansson_config_free);
}
TrackedJSON::~TrackedJSON() { json_set_alloc_funcs(malloc_, free_); }
int64_t TrackedJSON::Live() { return int64_t(g_total_allocs) - int64_t(g_total_frees); }
uint32_t TrackedJSON::Unmatched() { return g_unmatched_frees; }

FakeClock* FakeClock::current = nullptr;

static int FakeRead(clockid_t clock, struct timespec* ts)
{
    uint64_t ns = clock == CLOCK_MONOTONIC ? FakeClock::current->mono_ns : FakeClock::current->wall_ns;
    ts->tv_sec = (time_t)(ns / 1000000000ull);
    ts->tv_nsec = (long)(ns % 1000000000ull);
    return 0;
}

static int FakeSet(const struct timeval* tv)
{
    FakeClock* c = FakeClock::current;
    c->set_calls++;
    if (c->refuse_set) {
        errno = EPERM;
        return -1;
    }
    c->wall_ns = (uint64_t)tv->tv_sec * 1000000000ull + (uint64_t)tv->tv_usec * 1000ull;
    return 0;
}

static const SystemClock_Source s_Fake = {FakeRead, FakeSet};

FakeClock::FakeClock(uint64_t wall_ms, uint64_t mono_ms) : wall_ns(wall_ms * 1000000ull), mono_ns(mono_ms * 1000000ull)
{
    current = this;
    SystemClock_SetSource(&s_Fake);
    g_SystemTime_LastTime = 0;
    g_SystemTimeMS_LastTime = 0;
    g_SystemMonotonicMS_LastTime = 0;
}

FakeClock::~FakeClock()
{
    SystemClock_SetSource(nullptr);
    current = nullptr;
    g_SystemTime_LastTime = 0;
    g_SystemTimeMS_LastTime = 0;
    g_SystemMonotonicMS_LastTime = 0;
}

void FakeClock::Advance(uint64_t ms)
{
    wall_ns += ms * 1000000ull;
    mono_ns += ms * 1000000ull;
}
void FakeClock::SetWall(uint64_t ms) { wall_ns = ms * 1000000ull; }
void FakeClock::SetMonotonic(uint64_t ms) { mono_ns = ms * 1000000ull; }
uint64_t FakeClock::Wall() const { return wall_ns / 1000000ull; }
uint64_t FakeClock::Monotonic() const { return mono_ns / 1000000ull; }

CaptureStdout::CaptureStdout()
{
    char tmpl[] = "/tmp/vorn-stdout-XXXXXX";
    fd_ = mkstemp(tmpl);
    file_ = tmpl;
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(fd_, STDOUT_FILENO);
}

CaptureStdout::~CaptureStdout()
{
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(fd_);
    unlink(file_.c_str());
}

std::string CaptureStdout::Take()
{
    fflush(stdout);
    std::string all = ReadFile(file_);
    std::string fresh = all.substr((size_t)offset_);
    offset_ = (long)all.size();
    return fresh;
}

Peer::Peer(std::vector<std::string> argv, const std::string& dir)
{
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The peer leads a process group of its own, so Stop reaches whatever
        // it started too, and it dies with the test process even when that is
        // killed or aborts before its destructors run. Its input is none: a
        // process group in the background must not read the test's terminal.
        setpgid(0, 0);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        int none = open("/dev/null", O_RDONLY);
        if (none >= 0 && none != STDIN_FILENO) {
            dup2(none, STDIN_FILENO);
            close(none);
        }
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(127);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid_ > 0)
        setpgid(pid_, pid_);  // also here, so a Stop right away finds the group
}

Peer::~Peer() { Stop(); }

// The peer has ended: what it started and left behind in its group goes too,
// at once, while the group's number cannot yet belong to anyone else.
void Peer::Reaped(int status)
{
    kill(-pid_, SIGKILL);
    status_ = status;
    pid_ = -1;
}

bool Peer::Running()
{
    if (pid_ <= 0)
        return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        Reaped(status);
        return false;
    }
    return true;
}

int Peer::Stop(int signal)
{
    if (Running()) {
        kill(-pid_, signal);
        for (int i = 0; i < 300 && Running(); i++)
            usleep(10000);
        if (Running()) {
            kill(-pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
            Reaped(status);
        }
    }
    return status_;
}

std::string RunInChild(const std::function<void(FILE* out)>& work, int limit_ms)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        FILE* out = fdopen(fds[1], "w");
        setvbuf(out, nullptr, _IOLBF, 0);
        work(out);
        fflush(out);
        _exit(0);  // no exit handlers: the parent's state is not the child's to tear down
    }
    close(fds[1]);
    std::string text;
    // The real monotonic clock: a fake one may stand still.
    auto nowMs = [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
    };
    uint64_t end = nowMs() + uint64_t(limit_ms);
    bool timedOut = false;
    for (;;) {
        uint64_t now = nowMs();
        if (now >= end) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, int(end - now)) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, size_t(n));
    }
    close(fds[0]);
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string failures, last;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("at ", 0) == 0)
            last = line;
        else
            failures += line + "\n";
    }
    if (timedOut)
        return failures + "timed out after " + std::to_string(limit_ms) + " ms, " + last;
    if (WIFSIGNALED(status))
        return failures + "ended by signal " + std::to_string(WTERMSIG(status)) + ", " + last;
    if (WEXITSTATUS(status) != 0)
        return failures + "exited with " + std::to_string(WEXITSTATUS(status)) + ", " + last;
    return failures;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

static int DialResult(uint16_t port, int* result)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    *result = connect(fd, (sockaddr*)&addr, sizeof addr);
    return fd;
}

int Dial(uint16_t port)
{
    int result;
    return DialResult(port, &result);
}

bool WaitForPort(uint16_t port, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        int r;
        close(DialResult(port, &r));
        if (r == 0)
            return true;
        usleep(20000);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

uint16_t BindLoopback(int fd)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&addr, sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, (sockaddr*)&addr, &len);
    return ntohs(addr.sin_port);
}

// The first port the kernel hands out by itself (to connect() and to binds
// of port 0): the start of net.ipv4.ip_local_port_range.
static unsigned AutomaticPortsStart()
{
    unsigned low = 32768, high = 60999;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%u %u", &low, &high) != 2)
            low = 32768;
        fclose(f);
    }
    return low;
}

// A port given to another process is free only until someone binds it, and
// between our check and the peer's bind a port the kernel could hand out by
// itself may go to any connect() on the machine, or to another test's check.
// So ports come from below that range, and each is claimed by an abstract
// socket name that test processes side by side respect; the claims last as
// long as the process.
uint16_t FreePort()
{
    static std::vector<int> claims;
    static std::mt19937 rng(std::random_device{}());
    const unsigned end = AutomaticPortsStart(), start = std::max(1024u, end / 2);
    if (end <= start) {  // no room below the automatic ports: the kernel's choice
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        uint16_t port = BindLoopback(fd);
        close(fd);
        return port;
    }
    const unsigned span = end - start, first = rng() % span;
    for (unsigned i = 0; i < span; i++) {
        const uint16_t port = uint16_t(start + (first + i) % span);
        int claim = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        int n = snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "vorn-test-port-%u", port);
        if (bind(claim, (sockaddr*)&name, socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0) {
            close(claim);
            continue;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free = true;
        for (int type : {SOCK_STREAM, SOCK_DGRAM}) {  // TCP: no listener and no TIME_WAIT either
            int probe = socket(AF_INET, type | SOCK_CLOEXEC, 0);
            free = free && bind(probe, (sockaddr*)&addr, sizeof addr) == 0;
            close(probe);
        }
        if (!free) {
            close(claim);
            continue;
        }
        claims.push_back(claim);
        return port;
    }
    return 0;
}

std::vector<uint8_t> Hex(const std::string& hex)
{
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : hex) {
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0)
            continue;
        if (hi < 0)
            hi = v;
        else {
            out.push_back((uint8_t)(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

std::string ToHex(const void* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; i++) {
        uint8_t b = ((const uint8_t*)data)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

}  // namespace vt
