// Full TLS handshakes per second against one openssl s_server on loopback:
// through the TLS client (connect, handshake, one byte, close alert) and, as
// the baseline, openssl s_time -new (connect, handshake, shutdown) on the
// same server, both TLS 1.2 and both verifying the server against the test CA.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "net/TLSClient.h"
#include "support/TestCA.h"
#include "BenchSupport.h"
#include "Ratio.h"

namespace {

vt::SServer& Server()
{
    static vt::SServer* server = new vt::SServer(vt::TestCA::Shared().server, "-rev");
    return *server;
}

void BM_TLSClient_Handshake(benchmark::State& state)
{
    const vt::TestCA& ca = vt::TestCA::Shared();
    if (!ca.ok || !Server().ok) {
        state.SkipWithError("openssl s_server did not start");
        return;
    }
    TLSClient* client = nullptr;
    TLSClient_InitializePtr("localhost", Server().port, &client);
    TLSClient_SetCABundle(client, ca.ca.cert.c_str());
    vb::Quiet quiet;
    for (auto _ : state) {
        int r = TLSClient_Connect(client);
        while (r == 0)
            r = TLSClient_Write(client, "\n", 1);  // 0 until the handshake is done
        if (r != 1) {
            state.SkipWithError("handshake failed");
            break;
        }
        TLSClient_Disconnect(client);
    }
    TLSClient_DisposePtr(&client);
    state.counters["per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// One s_time run of two seconds, reported per connection.
void BM_openssl_s_time(benchmark::State& state)
{
    const vt::TestCA& ca = vt::TestCA::Shared();
    if (!ca.ok || !Server().ok) {
        state.SkipWithError("openssl s_server did not start");
        return;
    }
    std::string cmd = "openssl s_time -connect 127.0.0.1:" + std::to_string(Server().port) +
                      " -new -tls1_2 -time 2 -CAfile '" + ca.ca.cert + "' 2>/dev/null";
    long total = 0;
    double elapsed = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        FILE* p = popen(cmd.c_str(), "r");
        long connections = 0;
        char line[512];
        while (p && fgets(line, sizeof line, p))
            if (long n; sscanf(line, "%ld connections in", &n) == 1)
                connections = n;
        if (p)
            pclose(p);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (connections <= 0) {
            state.SkipWithError("s_time made no connection");
            break;
        }
        state.SetIterationTime(seconds / double(connections));
        total += connections;
        elapsed += seconds;
    }
    state.counters["per_s"] = elapsed > 0 ? double(total) / elapsed : 0;
}

}  // namespace

BENCHMARK(BM_TLSClient_Handshake)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_openssl_s_time)->Iterations(1)->UseManualTime();
VORN_RATIO("BM_TLSClient_Handshake/min_time:2.000/real_time", "BM_openssl_s_time/iterations:1/manual_time");
