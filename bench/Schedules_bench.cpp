// Schedule listings: a year of a weekday item through the item listing
// against a plain loop that lists the same windows with one localtime_r and
// mktime per day; the costliest listing a peer can ask for (one day a
// year, 365 rounds, every list at its bound); and the store's once-a-second
// step over 100 loaded schedules of 50 items each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "BenchSupport.h"
#include "Libs/JSON/json_extend.h"
#include "Ratio.h"
#include "core/StateMachineWorker.h"
#include "schedules/wScheduleV2.h"
#include "schedules/wScheduleV2Item.h"
#include "schedules/wSchedulesV2.h"
#include "support/Support.h"

namespace {

wScheduleV2Item* Make(const std::string& text)
{
    setenv("TZ", "Europe/Stockholm", 1);
    tzset();
    json_value* tree = json_extend_parse(text.data(), text.size(), nullptr);
    wScheduleV2Item* item = nullptr;
    vb::Quiet quiet;
    wScheduleV2Item_Initialize(nullptr, tree, &item);
    json_extend_free(tree);
    return item;
}

void List(benchmark::State& state, wScheduleV2Item* item, const char* from, const char* to)
{
    wString out;
    wString_Initialize(&out, 1 << 16);
    vb::Quiet quiet;
    for (auto _ : state) {
        wString_Clear(&out);
        wScheduleV2Item_GetEvents(item, from, to, 0, 0, &out, 0);
        benchmark::DoNotOptimize(out.length);
    }
    wString_Dispose(&out);
    wScheduleV2Item_Dispose(item);
}

void BM_GetEvents_Year(benchmark::State& state)
{
    List(state,
         Make(R"({"startDate":"2024-01-01","repeat":{"type":"week","days":["mon","tue","wed","thu","fri"],)"
              R"("time":[{"start":"08:00:00","end":"17:00:00"}],"range":[]}})"),
         "2024-01-01", "2025-01-01");
}

void BM_PlainLoop_Year(benchmark::State& state)
{
    setenv("TZ", "Europe/Stockholm", 1);
    tzset();
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (int d = 0; d < 366; d++) {
            struct tm day = {};
            day.tm_year = 124;
            day.tm_mday = 1 + d;
            day.tm_isdst = -1;
            time_t t = mktime(&day);
            struct tm local;
            localtime_r(&t, &local);
            if (local.tm_wday == 0 || local.tm_wday == 6)
                continue;
            char entry[96];
            snprintf(entry, sizeof entry,
                     "%s{\"start\":\"%04d-%02d-%02d 08:00:00\",\"end\":\"%04d-%02d-%02d 17:00:00\"}",
                     out.empty() ? "" : ",", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
            out += entry;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_GetEvents_Worst(benchmark::State& state)
{
    std::string windows, ranges, excludes;
    for (int k = 0; k < 64; k++) {
        char w[160];
        snprintf(w, sizeof w, R"(%s{"start":"23:%02d:00","end":"23:%02d:30"})", k ? "," : "", k % 60, k % 60);
        windows += w;
        snprintf(w, sizeof w, R"(%s{"start":"jun,15","end":"jun,16"})", k ? "," : "");
        ranges += w;
        snprintf(w, sizeof w, R"(%s{"start":"%04d-01-01","end":"%04d-01-02"})", k ? "," : "", 2030 + k, 2030 + k);
        excludes += w;
    }
    List(state,
         Make(R"({"startDate":"2024-01-01","excludes":{"range":[)" + excludes +
              R"(],"event":[]},"repeat":{"type":"week","days":["all"],"time":[)" + windows + R"(],"range":[)" + ranges +
              "]}}"),
         "2024-06-16", "2400-01-01");
}

// One step a second: every schedule evaluates its items; the wall clock moves with it.
void BM_Store_Step(benchmark::State& state)
{
    setenv("TZ", "Europe/Stockholm", 1);
    tzset();
    vt::TempDir dir;
    vt::FakeClock clock(1714975200000ull);  // 2024-05-06 08:00 local, a Monday
    vb::Quiet quiet;
    StateMachineWorker_Initialize();
    g_wSchedulesV2_Network = nullptr;
    wSchedulesV2* store = nullptr;
    wSchedulesV2_Initialize("wSchedules", &store);
    for (int s = 0; s < 100; s++) {
        char id[37];
        snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", s);
        wScheduleV2* schedule = nullptr;
        wSchedulesV2_OpenOrCreate(store, id, "Bench", nullptr, &schedule);
        for (int i = 0; i < 50; i++) {
            char item[400];
            snprintf(item, sizeof item,
                     R"({"startDate":"2024-01-01","outputs":["A"],"repeat":{"type":"week","days":["mon","wed","fri"],)"
                     R"("time":[{"start":"%02d:00:00","end":"%02d:30:00"}],"range":[]}})",
                     i % 24, i % 24);
            json_value* tree = json_extend_parse(item, strlen(item), nullptr);
            wScheduleV2_CreateItem(schedule, tree, nullptr, 1);
            json_extend_free(tree);
        }
    }
    for (int i = 0; i < 3; i++) {  // arm, then the first calculation of every item
        clock.Advance(1000);
        wSchedulesV2_Work(store->task, clock.Monotonic());
    }
    for (auto _ : state) {
        clock.Advance(1000);
        wSchedulesV2_Work(store->task, clock.Monotonic());
    }
    wSchedulesV2_Dispose(store);
    StateMachineWorker_Dispose();
}

BENCHMARK(BM_GetEvents_Year)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop_Year)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetEvents_Worst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_Step)->Unit(benchmark::kMicrosecond);
VORN_RATIO("BM_GetEvents_Year", "BM_PlainLoop_Year");

}  // namespace
