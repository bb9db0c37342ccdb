// The real program: the time from exec to the end of its first full loop pass
// (the time zone line is the last thing that pass prints), and its resident
// memory after 10 s of idle running. Each run starts in a folder prepared by a
// first start, so it measures an ordinary start; the binary is VORN_BINARY or
// the "vorn" beside this benchmark's build folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr char kFirstPassLine[] = "Setting timezone to";

std::string Binary()
{
    if (const char* env = getenv("VORN_BINARY"))
        return env;
    return (fs::canonical("/proc/self/exe").parent_path().parent_path() / "vorn").string();
}

// The program running in dir with its output on a pipe; killed at the end.
struct Program {
    pid_t pid = -1;
    int out = -1;
    std::string seen;

    explicit Program(const std::string& dir)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        std::string binary = Binary();
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            close(fds[0]);
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            execl(binary.c_str(), binary.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
    }
    ~Program()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
    // Reads until text has been printed: false on end of output or after 10 s.
    bool WaitFor(const char* text)
    {
        char buf[4096];
        while (seen.find(text) == std::string::npos) {
            pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                return false;
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return false;
            seen.append(buf, (size_t)n);
        }
        return true;
    }
};

struct Folder {
    std::string path;
    Folder()
    {
        char tmpl[] = "/tmp/vorn-bench-XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "";
        Program first(path);  // writes config.json and creates "certs"
        if (!first.WaitFor(kFirstPassLine))
            path.clear();
    }
    ~Folder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

void BM_StartupToFirstPass(benchmark::State& state)
{
    Folder folder;
    if (folder.path.empty()) {
        state.SkipWithError("the program does not start here (built? a default route?)");
        return;
    }
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        Program program(folder.path);
        bool passed = program.WaitFor(kFirstPassLine);
        auto end = std::chrono::steady_clock::now();
        if (!passed) {
            state.SkipWithError("no first loop pass");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_StartupToFirstPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

long ResidentKB(pid_t pid)
{
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            break;
    fclose(f);
    return kb;
}

void BM_ResidentAfterTenSecondsIdle(benchmark::State& state)
{
    Folder folder;
    if (folder.path.empty()) {
        state.SkipWithError("the program does not start here (built? a default route?)");
        return;
    }
    long kb = -1;
    for (auto _ : state) {
        Program program(folder.path);
        if (!program.WaitFor(kFirstPassLine)) {
            state.SkipWithError("no first loop pass");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(10));
        kb = ResidentKB(program.pid);
    }
    state.counters["rss_kB"] = (double)kb;
}
BENCHMARK(BM_ResidentAfterTenSecondsIdle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
