// The logic pass against the least the wiring allows: a plain loop that
// computes the same values through the same one-pointer slots over flat
// arrays. Two generated 10,000-block applications: a pure chain of Output
// blocks, and chains in pages of 100 where each block reads one of the 16
// before it. Also the engine's bytes per block (the C library's allocator
// statistics, the document apart) and allocations per steady pass.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <random>
#include <vector>

#include "BenchSupport.h"
#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"
#include "Ratio.h"
#include "core/StateMachineWorker.h"
#include "logics/Logics.h"
#include "logics/LogicsApp.h"
#include "logics/LogicsBlock.h"
#include "support/Support.h"

namespace {

constexpr int kBlocks = 10000, kPage = 100, kFan = 16;

json_t* DecBlock(int id, int source)
{
    char uuid[37];
    snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012x", id + 1, 77);
    json_t* b = json_pack("{si si ss}", "id", id, "type", 5, "uuid", uuid);
    if (source >= 0)
        json_object_set_new(
            b, "input",
            json_pack("[{ss ss si ss}]", "type", "DEC", "name", "Value", "block", source, "output", "Value"));
    return b;
}

// The source of every block in a run of n: -1 for the first; the one before
// it for a chain, else one of the fan before it.
std::vector<int> Sources(int n, bool fan, std::mt19937& rng)
{
    std::vector<int> s(n, -1);
    for (int i = 1; i < n; i++)
        s[i] = fan ? i - 1 - int(rng() % std::min(i, kFan)) : i - 1;
    return s;
}

struct World {
    vt::TempDir dir;
    Logics* module = nullptr;
    World()
    {
        StateMachineWorker_Initialize();
        vb::Quiet q;
        Logics_Initialize("Logics", &module);
    }
    ~World()
    {
        Logics_Dispose(module);
        StateMachineWorker_Dispose();
    }
};

// The document, and the same wiring as flat sources (pages flattened in order).
json_t* Document(bool pages, std::vector<int>& flat)
{
    std::mt19937 rng(7);
    json_t* top = json_array();
    flat.clear();
    if (!pages) {
        flat = Sources(kBlocks, false, rng);
        for (int i = 0; i < kBlocks; i++)
            json_array_append_new(top, DecBlock(i, flat[i]));
    } else {
        for (int p = 0; p < kBlocks / kPage; p++) {
            std::vector<int> s = Sources(kPage, true, rng);
            json_t* inner = json_array();
            for (int i = 0; i < kPage; i++) {
                json_array_append_new(inner, DecBlock(i, s[i]));
                flat.push_back(s[i] < 0 ? -1 : p * kPage + s[i]);
            }
            char uuid[37];
            snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012x", p + 1, 1);
            json_array_append_new(top, json_pack("{si si ss s{si ss so}}", "id", 100000 + p, "type", 0, "uuid", uuid,
                                                 "pageData", "version", 4, "name", "P", "block", inner));
        }
    }
    return json_pack("{si s{ss ss so}}", "version", 4, "file", "uuid", "11111111-2222-4333-8444-555555555555", "name",
                     "Bench", "block", top);
}

LogicsApp* Make(World& w, json_t* doc)
{
    vb::Quiet q;
    LogicsApp* app = nullptr;
    LogicsApp_Initialize(w.module, nullptr, doc, nullptr, nullptr, &app);
    LogicsApp_Work(app, 1, 1);  // pages are made and wired in the first pass
    return app;
}

void Engine(benchmark::State& state, bool pages)
{
    World w;
    std::vector<int> flat;
    json_t* doc = Document(pages, flat);
    LogicsApp_Dispose(Make(w, doc));  // the leak tracker's tables grow once, outside the measurement
    size_t before = mallinfo2().uordblks;
    LogicsApp* app = Make(w, doc);
    double bytes = double(mallinfo2().uordblks - before) / kBlocks;
    double t = 2;
    for (auto _ : state) {
        LogicsApp_Work(app, t, -1);
        t += 0.001;
    }
    uint32_t allocs = g_total_allocs;
    for (int i = 0; i < 100; i++)
        LogicsApp_Work(app, t + i, -1);
    double perPass = (g_total_allocs - allocs) / 100.0;
    state.counters["blocks/s"] = benchmark::Counter(kBlocks, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes/block"] = bytes;
    state.counters["allocs/pass"] = perPass;
    LogicsApp_Dispose(app);
    json_decref(doc);
}

void Flat(benchmark::State& state, bool pages)
{
    std::vector<int> sources;
    json_decref(Document(pages, sources));
    std::vector<double> values(kBlocks, 1.0);
    std::vector<const double*> slots(kBlocks);
    for (int i = 0; i < kBlocks; i++)
        slots[i] = sources[i] < 0 ? nullptr : &values[sources[i]];
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; i++)
            if (slots[i])
                values[i] = *slots[i];
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.counters["blocks/s"] = benchmark::Counter(kBlocks, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LogicChain(benchmark::State& s) { Engine(s, false); }
void BM_FlatChain(benchmark::State& s) { Flat(s, false); }
void BM_LogicPagesFanIn(benchmark::State& s) { Engine(s, true); }
void BM_FlatFanIn(benchmark::State& s) { Flat(s, true); }

}  // namespace

BENCHMARK(BM_FlatChain);
BENCHMARK(BM_LogicChain);
BENCHMARK(BM_FlatFanIn);
BENCHMARK(BM_LogicPagesFanIn);
VORN_RATIO("BM_LogicChain", "BM_FlatChain");
VORN_RATIO("BM_LogicPagesFanIn", "BM_FlatFanIn");
