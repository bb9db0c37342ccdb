// The HTTP server and the per-request client against real peers, side by
// side in one run on loopback: requests per second of the server answering a
// small JSON document (bounded wrk, one connection per request) against nginx
// returning the same bytes, and the download rate of a 50 MB file from nginx
// against `curl -o`. Manual times are seconds per request and per download,
// so each ratio says how many times slower ours is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "Libs/JSON/JSON.h"
#include "Ratio.h"
#include "Wrk.h"
#include "core/StateMachineWorker.h"
#include "net/SimpleHTTPClient.h"
#include "net/SimpleHTTPServer.h"
#include "support/Nginx.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

vt::Nginx& Peer()
{
    static vt::Nginx nginx;
    static bool made = [] {
        vt::Sh("head -c 52428800 /dev/urandom > '" + nginx.root() + "/50mb.bin'");
        return true;
    }();
    (void)made;
    return nginx;
}

void Json(SimpleHTTPServer_Request*, SimpleHTTPServer_Connection* c, void*)
{
    SimpleHTTPServer_SendJSON(c, 200, "OK", json_pack("{s:s s:i}", "status", "ok", "value", 42));
}

void BM_ServerJson(benchmark::State& state)
{
    uint16_t port = vt::FreePort();
    pid_t pid = fork();
    if (pid == 0) {  // the server on one core, its loop never sleeping
        vb::Quiet quiet;
        SimpleHTTPServer* server = nullptr;
        SimpleHTTPServer_Config config{0, nullptr, nullptr, Json, nullptr};
        if (SimpleHTTPServer_InitializePtr(&config, &server) != 0 || SimpleHTTPServer_Listen(server, port) != 0)
            _exit(1);
        for (;;)
            SimpleHTTPServer_Work(server);
    }
    vt::WaitForPort(port);
    vb::ReportWrk(state, "http://127.0.0.1:" + std::to_string(port) + "/json");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void BM_NginxJson(benchmark::State& state) { vb::ReportWrk(state, Peer().url("/json")); }

void BM_Download50MB(benchmark::State& state)
{
    vt::TempDir dir(false);
    vb::Quiet quiet;
    StateMachineWorker_Initialize();
    StateMachineWorker_SetThrottle(0, 100, 5, 10, 1000);
    // The client's own rate: the program's loop paces its passes, which caps a
    // download at one 10240-byte step per pass.
    StateMachineWorker_SetSleepFunction([](uint32_t) {});
    g_SimpleHTTPClient_Settings.download_max = 1ull << 30;
    for (auto _ : state) {
        int event = -1;
        SimpleHTTPClient_Request r{};
        snprintf(r.url, sizeof r.url, "%s", Peer().url("/50mb.bin").c_str());
        snprintf(r.destination, sizeof r.destination, "%s", (dir / "got.bin").c_str());
        r.user = &event;
        r.timeout = 20000;
        r.callback = [](void* user, int e, SimpleHTTPClient*) { *(int*)user = e; };
        auto start = std::chrono::steady_clock::now();
        SimpleHTTPClient_DOWNLOAD(&r);
        while (event < 0 || g_StateMachineWorker.tasks.count)
            StateMachineWorker_Work(nullptr);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (event != 0)
            state.SkipWithError("download failed");
    }
    StateMachineWorker_SetSleepFunction(nullptr);
    StateMachineWorker_Dispose();
    state.SetBytesProcessed(int64_t(state.iterations()) * 52428800);
}

void BM_CurlDownload50MB(benchmark::State& state)
{
    vt::TempDir dir(false);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        vt::Sh("curl -s -o '" + dir / "got.bin" + "' " + Peer().url("/50mb.bin"));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 52428800);
}

}  // namespace

BENCHMARK(BM_NginxJson)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerJson)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlDownload50MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download50MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
VORN_RATIO("BM_ServerJson/iterations:1/manual_time", "BM_NginxJson/iterations:1/manual_time");
VORN_RATIO("BM_Download50MB/iterations:3/manual_time", "BM_CurlDownload50MB/iterations:3/manual_time");
