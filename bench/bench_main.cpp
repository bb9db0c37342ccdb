// The benchmarks' main: runs them all, then prints every declared ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "Ratio.h"

namespace vb {

// A function-local static is built on the first call, so a pair declared while another source
// file's globals are still being set up finds a live list.
static std::vector<std::pair<std::string, std::string>>& Pairs()
{
    static std::vector<std::pair<std::string, std::string>> pairs;
    return pairs;
}

int Ratio(const std::string& name, const std::string& baseline)
{
    Pairs().emplace_back(name, baseline);
    return 0;
}

class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    // Times are in the unit the benchmark was registered with, so a ratio makes sense only between
    // two benchmarks of the same unit.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace vb

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    vb::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    for (auto& [name, baseline] : vb::Pairs()) {
        auto a = collector.ns.find(name), b = collector.ns.find(baseline);
        // A filter can leave either name unrun, and a zero baseline cannot be divided by; such a
        // pair prints nothing.
        if (a != collector.ns.end() && b != collector.ns.end() && b->second > 0)
            std::printf("ratio %s / %s = %.2f\n", name.c_str(), baseline.c_str(), a->second / b->second);
    }
    benchmark::Shutdown();
    return 0;
}
