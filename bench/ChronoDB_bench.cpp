// A time series of 100,000 FLOAT slots: ChronoDB_SetValue and ChronoDB_GetValue
// against SQLite keeping the same (slot, value) rows, one statement each, in
// WAL mode with synchronous=OFF; the counter bytes_per_value is the disk cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "BenchSupport.h"
#include "Libs/ComValue.h"
#include "Ratio.h"
#include "hardware/ChronoDB.h"
#include "support/Support.h"

namespace {

constexpr int kSlots = 100000;
constexpr uint64_t kStart = 1761955200000ull;
constexpr uint64_t kInterval = 900000;
constexpr char kId[] = "7fbc3e1b-9d57-4d80-913b-83b6bc444069";

double FileBytes(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0;
}

const std::vector<int>& RandomOrder()
{
    static std::vector<int> order = [] {
        std::vector<int> v(kSlots);
        for (int i = 0; i < kSlots; i++)
            v[i] = i;
        std::shuffle(v.begin(), v.end(), std::mt19937(42));
        return v;
    }();
    return order;
}

// A fresh series holding every slot when filled.
struct Series {
    vt::TempDir dir;
    ChronoDB db{};
    Series()
    {
        ChronoDB_Initialize(&db, "cdb", kId);
        ChronoDB_Create(&db, kStart, kInterval, ComValue_Type_FLOAT);
    }
    ~Series() { ChronoDB_Dispose(&db); }
    void Fill()
    {
        ComValue v{};
        v.type = ComValue_Type_FLOAT;
        for (int i = 0; i < kSlots; i++) {
            v.value.f = float(i) * 0.5f;
            uint64_t t = kStart + uint64_t(i) * kInterval;
            ChronoDB_SetValue(&db, &t, &v, 1);
        }
    }
    std::string Path() { return dir / (std::string("cdb/") + kId + ".cdb"); }
};

struct Table {
    vt::TempDir dir;
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* select = nullptr;
    Table()
    {
        sqlite3_open("series.db", &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                     "CREATE TABLE series(slot INTEGER PRIMARY KEY, value REAL);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO series(slot, value) VALUES(?, ?)", -1, &insert, nullptr);
        sqlite3_prepare_v2(db, "SELECT value FROM series WHERE slot = ?", -1, &select, nullptr);
    }
    ~Table()
    {
        sqlite3_finalize(insert);
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    void Fill()
    {
        for (int i = 0; i < kSlots; i++) {
            sqlite3_bind_int64(insert, 1, i);
            sqlite3_bind_double(insert, 2, double(float(i) * 0.5f));
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
    }
    double Bytes()
    {
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        return FileBytes(dir / "series.db") + FileBytes(dir / "series.db-wal");
    }
};

void BM_ChronoDB_SetValue(benchmark::State& state)
{
    vb::Quiet quiet;  // every write prints its line
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* s = new Series;
        state.ResumeTiming();
        s->Fill();
        state.PauseTiming();
        bytes = FileBytes(s->Path()) / kSlots;
        delete s;
        state.ResumeTiming();
    }
    state.counters["bytes_per_value"] = bytes;
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlots);
}
BENCHMARK(BM_ChronoDB_SetValue)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SQLite_Insert(benchmark::State& state)
{
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* t = new Table;
        state.ResumeTiming();
        t->Fill();
        state.PauseTiming();
        bytes = t->Bytes() / kSlots;
        delete t;
        state.ResumeTiming();
    }
    state.counters["bytes_per_value"] = bytes;
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlots);
}
BENCHMARK(BM_SQLite_Insert)->Unit(benchmark::kMillisecond)->Iterations(3);
VORN_RATIO("BM_ChronoDB_SetValue/iterations:3", "BM_SQLite_Insert/iterations:3");

void BM_ChronoDB_GetValue(benchmark::State& state)
{
    vb::Quiet quiet;
    Series s;
    s.Fill();
    ComValue v{};
    for (auto _ : state)
        for (int slot : RandomOrder()) {
            uint64_t t = kStart + uint64_t(slot) * kInterval;
            ChronoDB_GetValue(&s.db, &t, &v, 0);
            benchmark::DoNotOptimize(v.value.f);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlots);
}
BENCHMARK(BM_ChronoDB_GetValue)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SQLite_Select(benchmark::State& state)
{
    Table t;
    t.Fill();
    for (auto _ : state)
        for (int slot : RandomOrder()) {
            sqlite3_bind_int64(t.select, 1, slot);
            sqlite3_step(t.select);
            benchmark::DoNotOptimize(sqlite3_column_double(t.select, 0));
            sqlite3_reset(t.select);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlots);
}
BENCHMARK(BM_SQLite_Select)->Unit(benchmark::kMillisecond)->Iterations(3);
VORN_RATIO("BM_ChronoDB_GetValue/iterations:3", "BM_SQLite_Select/iterations:3");

}  // namespace
