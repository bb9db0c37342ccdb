// The web-hook API under load, side by side with nginx in one run: GET
// requests per second and latency of one point under bounded wrk (one
// connection per request) against nginx returning the same bytes, and the
// scheduler's rounds per second while the API serves them against the same
// program idle. The API runs in a child process as the controller runs it:
// the registry's task works the application inside the paced scheduler.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Ratio.h"
#include "Wrk.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/StateMachineWorker.h"
#include "devices/VirtualManager.h"
#include "services/WebHookVAPP.h"
#include "support/Nginx.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

constexpr char kPath[] = "/api/webhook/bench/t";

// The child: the registry starts the application on port, and the
// scheduler's rounds of each second are appended to rounds.
[[noreturn]] void Controller(uint16_t port, const std::string& rounds)
{
    vb::Quiet quiet;
    StateMachineWorker_Initialize();
    StateMachineWorker_SetThrottle(1, 100, 5, 10, 1000);  // paced as the core paces it
    VirtualManager_Initialize();
    if (Apps_InitializeGlobal() != 0 || WebHookVAPP_Initialize() != 0)
        _exit(1);
    json_object_set_new(g_WebHookVAPP->app->configuration, "app", json_pack("{s:i}", "port", int(port)));
    json_t* doc = json_loads(R"J({"id":"a0000000-0000-4000-8000-000000000001","name":"bench","data":{"points":[
        {"name":"t","value":"FLOAT(21.5)","unit":"C"}]}})J",
                             0, nullptr);
    bool started = false;
    uint32_t cycles = 0;
    for (uint64_t second = SystemMonotonicMS(nullptr) / 1000;;) {
        StateMachineWorker_Work(nullptr);
        cycles += g_StateMachineWorker.cursor == nullptr;  // a round through every ordinary task ended
        if (!started && g_WebHookVAPP->server) {
            VirtualDevice* device = nullptr;
            VirtualManager_CreateDevice("webhook", doc, &device);
            started = true;
        }
        if (uint64_t now = SystemMonotonicMS(nullptr) / 1000; now != second) {
            second = now;
            std::ofstream(rounds, std::ios::app) << cycles << "\n";
            cycles = 0;
        }
    }
}

std::vector<double> Lines(const std::string& path)
{
    std::vector<double> out;
    std::ifstream in(path);
    for (double v; in >> v;)
        out.push_back(v);
    return out;
}

double Mean(const std::vector<double>& v, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to && i < v.size(); i++)
        sum += v[i];
    return to > from ? sum / double(std::min(to, v.size()) - from) : 0;
}

void BM_NginxPoint(benchmark::State& state)
{
    static vt::Nginx nginx;
    vb::ReportWrk(state, nginx.url(kPath));
}

void BM_WebHookPoint(benchmark::State& state)
{
    vt::TempDir dir(false);
    uint16_t port = vt::FreePort();
    std::string rounds = dir / "rounds";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(1);
        Controller(port, rounds);
    }
    vt::WaitForPort(port);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + kPath;
    if (vt::Sh("curl -s " + url) != R"J({"name":"t","direction":1,"type":10,"value":"FLOAT(21.50)","unit":"C"})J")
        usleep(1500000);  // the device comes with the first pass after the start
    sleep(4);             // idle seconds
    size_t idleEnd = Lines(rounds).size();
    vb::ReportWrk(state, url);
    std::vector<double> all = Lines(rounds);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The seconds fully idle and fully under load (the first of each is partial).
    double idle = Mean(all, 1, idleEnd), busy = Mean(all, idleEnd + 1, all.size() - 1);
    state.counters["rounds_idle"] = idle;
    state.counters["rounds_busy"] = busy;
    state.counters["rounds_ratio"] = idle > 0 ? busy / idle : 0;
}

}  // namespace

BENCHMARK(BM_NginxPoint)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebHookPoint)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
VORN_RATIO("BM_WebHookPoint/iterations:1/manual_time", "BM_NginxPoint/iterations:1/manual_time");
