#pragma once
// Bounded wrk against a URL (one thread, 8 connections, 3 s, one connection
// per request) reported as a manual-time benchmark: seconds per request, with
// the requests per second and the average latency as counters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/Shell.h"

namespace vb {

inline constexpr char kWrk[] = "wrk -t1 -c8 -d3s --latency -H 'Connection: close' ";

// Requests per second and the average latency (ms) wrk reports for url; false
// without figures or when a reply was not 2xx.
inline bool Wrk(const std::string& url, double* rps, double* latency_ms)
{
    std::string out = vt::Sh(kWrk + url);
    const char* r = strstr(out.c_str(), "Requests/sec:");
    const char* l = strstr(out.c_str(), "Latency");
    if (!r || !l || strstr(out.c_str(), "Non-2xx"))
        return false;
    *rps = atof(r + 13);
    double value = atof(l + 7);
    const char* unit = l + 7 + strspn(l + 7, " 0123456789.");
    *latency_ms = strncmp(unit, "us", 2) == 0 ? value / 1000 : strncmp(unit, "s", 1) == 0 ? value * 1000 : value;
    return true;
}

inline void ReportWrk(benchmark::State& state, const std::string& url)
{
    for (auto _ : state) {
        double rps = 0, latency = 0;
        if (!Wrk(url, &rps, &latency) || rps <= 0) {
            state.SkipWithError("wrk gave no figures");
            return;
        }
        state.SetIterationTime(1.0 / rps);
        state.counters["req_per_s"] = rps;
        state.counters["latency_ms"] = latency;
    }
}

}  // namespace vb
