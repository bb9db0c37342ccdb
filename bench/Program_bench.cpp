// The real program as a controller runs it, measured from outside: the
// Release build started in a network namespace of its own whose default
// route gives it its identity, in a folder prepared by a first start, on a
// terminal as a user starts it. Each figure is printed with its target:
//  - idle with nothing configured: processor time over 30 s once settled,
//    and resident memory;
//  - the same with 1,000 virtual devices of 10 points each in "virtual/";
//  - one logic application of 10,000 blocks that runs every pass: processor
//    time and resident memory in all;
//  - the peak resident memory while an application of 100,000 blocks loads;
//  - start-up to the first pass (the time zone line is the last thing the
//    first pass prints), the median of 20 starts;
//  - the web-hook API under wrk -t2 -c32 -d5s, one connection per request,
//    against nginx returning the same bytes in the same namespace, in turns.
// The binary is VORN_BINARY or the "vorn" beside this benchmark's build
// folder; VORN_BENCH_IDLE_S shortens the 30-s windows for a quick look.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/NetNS.h"
#include "support/Shell.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kFirstPassLine[] = "Setting timezone to";
constexpr char kPoint[] = "/api/webhook/bench/t";
constexpr char kPointReply[] = R"J({"name":"t","direction":1,"type":10,"value":"FLOAT(21.50)","unit":"C"})J";

std::string Binary()
{
    if (const char* env = getenv("VORN_BINARY"))
        return env;
    return (fs::canonical("/proc/self/exe").parent_path().parent_path() / "vorn").string();
}

int IdleSeconds()
{
    const char* env = getenv("VORN_BENCH_IDLE_S");
    return env && atoi(env) > 0 ? atoi(env) : 30;
}

// What every figure is compared against, printed together at the end.
struct Figure {
    std::string name, value, target, verdict;
};
std::vector<Figure>& Figures()
{
    static std::vector<Figure> figures;
    return figures;
}

void Report(benchmark::State& state, const std::string& name, double value, const char* unit, double target, bool below)
{
    char v[64], t[64];
    snprintf(v, sizeof v, "%.2f %s", value, unit);
    snprintf(t, sizeof t, "%s %.2f %s", below ? "<" : ">=", target, unit);
    bool met = below ? value < target : value >= target;
    Figures().push_back({name, v, t, met ? "met" : "NOT MET"});
    std::printf("%-44s %14s   target %14s   %s\n", name.c_str(), v, t, met ? "met" : "NOT MET");
    std::fflush(stdout);
    (void)state;
}

// A namespace with loopback and an interface carrying the default route,
// entered by this process for its whole run, so the program, nginx and wrk
// started from here all live in it.
struct Net {
    vt::NetNS ns;
    std::unique_ptr<vt::EnterNetNS> inside;
    bool ok = false;
    Net()
    {
        const std::string ip = "ip -n " + ns.name() + " ";
        // A dummy interface where the kernel has one, else one end of a veth pair.
        ok = ns.ok() &&
             (vt::Run(ip + "link add d0 type dummy") ||
              (vt::Run(ip + "link add d0 type veth peer name d1") && vt::Run(ip + "link set d1 up"))) &&
             vt::Run(ip + "link set d0 address 00:11:22:33:44:55") && vt::Run(ip + "link set d0 up") &&
             vt::Run(ip + "address add 192.0.2.10/24 dev d0") && vt::Run(ip + "route add default dev d0");
        if (ok) {
            inside = std::make_unique<vt::EnterNetNS>(ns);
            ok = inside->ok();
        }
    }
};

Net& Namespace()
{
    static Net net;
    return net;
}

long StatusKB(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return atol(line.c_str() + strlen(field));
    return -1;
}

// Nanoseconds the (single-threaded) program has run on a processor.
uint64_t RunNS(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    uint64_t ns = 0;
    in >> ns;
    return ns;
}

// The program in dir: on a terminal (its output read as it comes, so it never
// waits on it), or with standard input from /dev/null and its output on a pipe.
class Program {
public:
    Program(const std::string& dir, bool terminal)
    {
        int out = -1, in = -1;
        if (terminal) {
            if (openpty(&master_, &in, nullptr, nullptr, nullptr) != 0)
                return;
            out = in;
        } else {
            int fds[2];
            if (pipe(fds) != 0)
                return;
            master_ = fds[0];
            out = fds[1];
            in = open("/dev/null", O_RDONLY);
        }
        const std::string binary = Binary();
        pid_ = fork();
        if (pid_ == 0) {
            if (terminal) {
                setsid();
                ioctl(in, TIOCSCTTY, 0);
            }
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            execl(binary.c_str(), binary.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(out);
        if (in != out)
            close(in);
        // Reads as long as the program lives (a child it started may keep the line open after it).
        reader_ = std::thread([this] {
            char buf[65536];
            while (!stop_) {
                pollfd p = {master_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                ssize_t n = read(master_, buf, sizeof buf);
                if (n <= 0)
                    break;
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.append(buf, size_t(n));
                if (seen_.size() > (1u << 20))
                    seen_.erase(0, seen_.size() - 4096);  // only the latest lines matter
            }
        });
    }
    ~Program()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        if (master_ >= 0)
            close(master_);
    }
    pid_t pid() const { return pid_; }
    bool Seen(const char* text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.find(text) != std::string::npos;
    }
    bool WaitFor(const char* text, double seconds)
    {
        for (auto end = Clock::now() + std::chrono::duration<double>(seconds); !Seen(text);) {
            if (Clock::now() >= end || waitpid(pid_, nullptr, WNOHANG) != 0)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // Presses "q" and waits for the end: true when it ended by itself.
    bool Quit()
    {
        if (write(master_, "q", 1) != 1)
            return false;
        for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return exited_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::string seen_;
};

// A folder after a first start (configuration, keys, "certs"): every case
// copies it, so each measures an ordinary start.
class Folders {
public:
    Folders()
    {
        char tmpl[] = "/tmp/vorn-program-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        root_ = tmpl;
        fs::create_directory(root_ / "template");
        Program first((root_ / "template").string(), true);
        ok_ = first.WaitFor(kFirstPassLine, 60) && first.Quit();
    }
    ~Folders()
    {
        std::error_code ec;
        if (!root_.empty())
            fs::remove_all(root_, ec);
    }
    bool ok() const { return ok_; }
    std::string Make(const std::string& name)
    {
        std::error_code ec;
        fs::remove_all(root_ / name, ec);
        fs::copy(root_ / "template", root_ / name, fs::copy_options::recursive, ec);
        fs::create_directories(root_ / name / "virtual");
        return (root_ / name).string();
    }

private:
    fs::path root_;
    bool ok_ = false;
};

Folders& Prepared()
{
    static Folders folders;
    return folders;
}

std::string Id(unsigned kind, unsigned n)
{
    char id[37];
    snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", kind, n);
    return id;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Web-hook devices in server mode: plain virtual devices with their points.
void PlaceDevices(const std::string& dir, int devices, int points)
{
    for (int d = 0; d < devices; d++) {
        std::string id = Id(0xde000000u + unsigned(d), 1), list;
        for (int p = 0; p < points; p++)
            list += std::string(p ? "," : "") + R"J({"name":"p)J" + std::to_string(p) +
                    R"J(","value":"FLOAT(0.0)","unit":"C"})J";
        WriteText(dir + "/virtual/" + id + ".webhook", R"({"id":")" + id + R"(","name":"dev)" + std::to_string(d) +
                                                           R"(","data":{"points":[)" + list + "]}}");
    }
}

// One logic application of n blocks: a chain of decimal outputs, each block
// reading the one before it.
void PlaceLogic(const std::string& dir, int n)
{
    const std::string id = Id(0x10000000u, unsigned(n));
    std::string blocks;
    blocks.reserve(size_t(n) * 160);
    for (int i = 0; i < n; i++) {
        blocks += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"type":5,"uuid":")" +
                  Id(unsigned(i) + 1, 77) + R"(")";
        if (i > 0)
            blocks +=
                R"(,"input":[{"type":"DEC","name":"Value","block":)" + std::to_string(i - 1) + R"(,"output":"Value"}])";
        blocks += "}";
    }
    WriteText(dir + "/virtual/" + id + ".LOGIC", R"({"id":")" + id +
                                                     R"(","name":"Bench","data":{"version":4,"file":{"uuid":")" + id +
                                                     R"(","name":"Bench","block":[)" + blocks + "]}}}");
}

bool Ready(benchmark::State& state)
{
    if (!Namespace().ok) {
        state.SkipWithError("needs root for a network namespace with a default route");
        return false;
    }
    if (!Prepared().ok()) {
        state.SkipWithError("the program does not start here (built?)");
        return false;
    }
    return true;
}

// Starts the program in dir, lets it settle, then measures a window.
// A process that only waits 10 ms in epoll_pwait2, 100 times a second: what
// the loop's 100 cycles a second cost on this machine before any work.
pid_t StartBareWait()
{
    pid_t pid = fork();
    if (pid == 0) {
        int e = epoll_create1(0);
        epoll_event ev[1];
        const timespec ts = {0, 10'000'000};
        for (;;)
            epoll_pwait2(e, ev, 1, &ts, nullptr);
    }
    return pid;
}

void Idle(benchmark::State& state, const std::string& label, const std::string& dir, double cpu_target,
          double rss_target_mb, bool with_floor = false)
{
    for (auto _ : state) {
        Program program(dir, true);
        if (!program.WaitFor(kFirstPassLine, 30)) {
            state.SkipWithError("no first pass");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(10));  // loading a second after start, then quiet
        const int window = IdleSeconds();
        pid_t bare = with_floor ? StartBareWait() : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(bare > 0 ? 200 : 0));
        uint64_t before = RunNS(program.pid()), bare_before = bare > 0 ? RunNS(bare) : 0;
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(window));
        double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        double cpu = double(RunNS(program.pid()) - before) / ns * 100;
        double rss = double(StatusKB(program.pid(), "VmRSS:")) / 1024;
        Report(state, label + ": CPU over " + std::to_string(window) + " s", cpu, "%", cpu_target, true);
        Report(state, label + ": resident", rss, "MB", rss_target_mb, true);
        if (bare > 0) {
            char v[64];
            snprintf(v, sizeof v, "%.2f %%", double(RunNS(bare) - bare_before) / ns * 100);
            kill(bare, SIGKILL);
            waitpid(bare, nullptr, 0);
            Figures().push_back({"  of which a bare 10 ms wait, 100 a second", v, "(this machine's floor)", ""});
            std::printf("%-44s %14s   (what the loop's 100 cycles a second cost here before any work)\n",
                        Figures().back().name.c_str(), v);
        }
    }
}

void BM_IdleNothingConfigured(benchmark::State& state)
{
    if (Ready(state))
        Idle(state, "idle, nothing configured", Prepared().Make("empty"), 0.5, 8, true);
}

void BM_Idle1000DevicesOf10Points(benchmark::State& state)
{
    if (!Ready(state))
        return;
    std::string dir = Prepared().Make("devices");
    PlaceDevices(dir, 1000, 10);
    Idle(state, "idle, 1,000 devices x 10 points", dir, 2, 24);
}

void BM_Logic10000Blocks(benchmark::State& state)
{
    if (!Ready(state))
        return;
    std::string dir = Prepared().Make("logic10k");
    PlaceLogic(dir, 10000);
    Idle(state, "one application of 10,000 blocks", dir, 3, 32);
}

void BM_Logic100000BlocksLoading(benchmark::State& state)
{
    if (!Ready(state))
        return;
    std::string dir = Prepared().Make("logic100k");
    PlaceLogic(dir, 100000);
    for (auto _ : state) {
        Program program(dir, true);
        if (!program.WaitFor(kFirstPassLine, 30)) {
            state.SkipWithError("no first pass");
            return;
        }
        // Loaded once the resident memory has stopped moving for 3 s (at most 2 minutes);
        // the devices load a second after the start.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        long last = -1;
        auto still = Clock::now();
        for (auto end = Clock::now() + std::chrono::minutes(2); Clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            long rss = StatusKB(program.pid(), "VmRSS:");
            if (std::abs(rss - last) > 256) {
                last = rss;
                still = Clock::now();
            } else if (Clock::now() - still > std::chrono::seconds(3)) {
                break;
            }
        }
        Report(state, "100,000 blocks: peak resident while loading", double(StatusKB(program.pid(), "VmHWM:")) / 1024,
               "MB", 150, true);
    }
}

void BM_StartupToFirstPass(benchmark::State& state)
{
    if (!Ready(state))
        return;
    std::string dir = Prepared().Make("startup");
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < 20; i++) {
            auto start = Clock::now();
            Program program(dir, false);
            if (!program.WaitFor(kFirstPassLine, 10)) {
                state.SkipWithError("no first pass");
                return;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::sort(ms.begin(), ms.end());
    Report(state, "start-up to the first pass (median of 20)", ms[ms.size() / 2], "ms", 10, true);
}

// nginx on port in the namespace, answering the point's bytes; killed at the end.
class Nginx {
public:
    explicit Nginx(uint16_t port)
    {
        char tmpl[] = "/tmp/vorn-program-nginx-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir_ = tmpl;
        std::string d = dir_;
        WriteText(d + "/nginx.conf",
                  "daemon off;\nmaster_process off;\nworker_processes 1;\n" +
                      std::string(geteuid() == 0 ? "user root;\n" : "") + "error_log " + d + "/error.log;\npid " + d +
                      "/nginx.pid;\nevents { worker_connections 1024; }\n"
                      "http {\n  access_log off;\n  client_body_temp_path " +
                      d + "/b;\n  proxy_temp_path " + d +
                      "/p;\n"
                      "  fastcgi_temp_path " +
                      d + "/f;\n  uwsgi_temp_path " + d + "/u;\n  scgi_temp_path " + d +
                      "/s;\n"
                      "  server {\n    listen 127.0.0.1:" +
                      std::to_string(port) + ";\n    location = " + kPoint +
                      " { default_type application/json; return 200 '" + kPointReply + "'; }\n  }\n}\n");
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    ~Nginx()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }

private:
    pid_t pid_ = -1;
    std::string dir_;
};

// Requests per second wrk reports for url, 0 without figures or with a reply that was not 2xx.
double Wrk(const std::string& url)
{
    std::string out = vt::Sh("wrk -t2 -c32 -d5s -H 'Connection: close' " + url);
    const char* r = strstr(out.c_str(), "Requests/sec:");
    return r && !strstr(out.c_str(), "Non-2xx") ? atof(r + 13) : 0;
}

bool Answers(const std::string& url)
{
    for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
        if (vt::Sh("curl -s -m 2 " + url) == kPointReply)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void BM_WebHookAgainstNginx(benchmark::State& state)
{
    if (!Ready(state))
        return;
    if (vt::Sh("command -v wrk").empty() || vt::Sh("command -v nginx").empty()) {
        state.SkipWithError("needs wrk and nginx");
        return;
    }
    std::string dir = Prepared().Make("webhook");
    WriteText(dir + "/virtual/" + Id(0xbe000000u, 1) + ".webhook",
              R"({"id":")" + Id(0xbe000000u, 1) +
                  R"J(","name":"bench","data":{"points":[{"name":"t","value":"FLOAT(21.5)","unit":"C"}]}})J");
    for (auto _ : state) {
        Program program(dir, true);
        Nginx nginx(8090);
        const std::string ours = std::string("http://127.0.0.1:8080") + kPoint,
                          theirs = std::string("http://127.0.0.1:8090") + kPoint;
        if (!program.WaitFor(kFirstPassLine, 30) || !Answers(ours) || !Answers(theirs)) {
            state.SkipWithError("the API or nginx does not answer");
            return;
        }
        double a = 0, b = 0;
        for (int turn = 0; turn < 2; turn++) {  // in turns, so both see the machine alike
            b += Wrk(theirs);
            a += Wrk(ours);
        }
        std::printf("web-hook %.0f req/s, nginx %.0f req/s\n", a / 2, b / 2);
        Report(state, "web-hook req/s against nginx (wrk -t2 -c32)", b > 0 ? a / b : 0, "x", 0.5, false);
    }
}

void BM_Figures(benchmark::State& state)
{
    for (auto _ : state) {}
    std::printf("\n%-44s %14s   %-22s\n", "figure", "measured", "target");
    for (const Figure& f : Figures())
        std::printf("%-44s %14s   %-22s %s\n", f.name.c_str(), f.value.c_str(), f.target.c_str(), f.verdict.c_str());
    std::fflush(stdout);
}

}  // namespace

BENCHMARK(BM_IdleNothingConfigured)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Idle1000DevicesOf10Points)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Logic10000Blocks)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Logic100000BlocksLoading)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StartupToFirstPass)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WebHookAgainstNginx)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Figures)->Iterations(1);
