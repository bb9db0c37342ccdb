// MS/TP token passing between two of our masters on the line hub of the
// tests (tests/support/mstp_hub.py) at 38400 baud, against the line's limit
// for Token frames: 8 bytes of 10 bit times, 480 per second. The ratio is
// the limit's time per token over ours, i.e. our share of the line's rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "Libs/SystemTime.h"
#include "Ratio.h"
#include "devices/MSTP.h"
#include "net/Serial.h"
#include "support/Support.h"

namespace {

constexpr int kBaud = 38400;

struct End {
    Serial serial;
    uint64_t tokens = 0;
    static int Connect(void* h) { return Serial_Open(&static_cast<End*>(h)->serial); }
    static int Read(void* h, void* out, int n) { return Serial_Read(&static_cast<End*>(h)->serial, out, n); }
    static int Write(void* h, const void* data, int n)
    {
        auto* e = static_cast<End*>(h);
        if (n >= 3 && static_cast<const uint8_t*>(data)[2] == MSTPFrame_Type_Token)
            e->tokens++;
        return Serial_Write(&e->serial, data, n);
    }
};

// The hub, two masters (stations 1 and 2) and their lines; the ring is formed.
struct Ring {
    vt::TempDir dir{false};
    std::unique_ptr<vt::Peer> hub;
    End ends[2];
    MSTP nodes[2];
    bool ok = false;
    Ring()
    {
        hub = std::make_unique<vt::Peer>(
            std::vector<std::string>{"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/mstp_hub.py",
                                     dir.path(), "2", "--baud", std::to_string(kBaud)});
        struct stat st;
        for (int i = 0; i < 500 && stat((dir / "ready").c_str(), &st) != 0; ++i)
            usleep(10000);
        for (int i = 0; i < 2; ++i) {
            Serial_Initialize(&ends[i].serial, (dir / ("line" + std::to_string(i))).c_str(), kBaud, 0, 8, 1);
            MSTP_Initialize(&nodes[i], uint8_t(i + 1), 0, nullptr, nullptr, nullptr);
            nodes[i].link = {&ends[i], End::Connect, End::Read, End::Write, nullptr};
            MSTP_Work(&nodes[i], SystemMonotonicMS(nullptr));
        }
        // Two masters, so the highest master address is 2 (a setting of the
        // standard): maintenance polls then ask only station 0 between tokens.
        for (auto& n : nodes)
            n.master.maxMaster = 2;
        vb::Quiet quiet;
        for (uint64_t end = SystemMonotonicMS(nullptr) + 5000; SystemMonotonicMS(nullptr) < end && !ok;) {
            Step();
            ok = ends[0].tokens > 5 && ends[1].tokens > 5;
        }
    }
    void Step()
    {
        for (auto& n : nodes)
            MSTP_Work(&n, SystemMonotonicMS(nullptr));
        usleep(20);  // leaves the hub its share of the processor
    }
    uint64_t Tokens() const { return ends[0].tokens + ends[1].tokens; }
    ~Ring()
    {
        for (int i = 0; i < 2; ++i) {
            MSTP_Dispose(&nodes[i]);
            Serial_Dispose(&ends[i].serial);
        }
    }
};

void BM_MSTPTokenPass(benchmark::State& state)
{
    static Ring ring;
    if (!ring.ok) {
        state.SkipWithError("the ring did not form on the hub");
        return;
    }
    vb::Quiet quiet;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const uint64_t before = ring.Tokens(); ring.Tokens() == before;)
            ring.Step();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MSTPTokenPass)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);

// The line's own limit: one Token frame every 80 bit times.
void BM_MSTPLineLimit(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(80.0 / kBaud);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MSTPLineLimit)->UseManualTime()->Unit(benchmark::kMicrosecond);
VORN_RATIO("BM_MSTPLineLimit/manual_time", "BM_MSTPTokenPass/min_time:3.000/manual_time");

}  // namespace
