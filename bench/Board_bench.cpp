// "Device" and "Peripheral" round trips of the master node with the simulated
// I/O board (tests/support/io_board.py) over a socat pty pair, the board
// holding the line to 115200 baud, against the time the line needs for the
// bytes those round trips moved (10 bits a byte); on a free line (the board
// never asks for turns) and a turn-taking one beside it. The ratio is
// capacity time / round-trip time: the share of the line's capacity reached.
#include <benchmark/benchmark.h>

#include <jansson.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Libs/SystemTime.h"
#include "com/vOduLink.h"
#include "hardware/Hardware.h"
#include "support/FdCarrier.h"
#include "support/MemoryMedium.h"
#include "support/PtyPair.h"
#include "support/Support.h"
#include "BenchSupport.h"
#include "Ratio.h"

namespace {

constexpr double kBaud = 115200;

struct Rig {
    vt::TempDir dir{false};
    vt::PtyPair pty;
    std::unique_ptr<vt::Peer> board;
    int fd = -1;
    vt::BoardMemory memory;
    vOduLink link{};
    Hardware* node = nullptr;
    explicit Rig(bool free)
    {
        vb::Quiet quiet;
        json_t* scenario = json_pack("{s:I, s:[{s:i, s:s, s:I}], s:i, s:b}", "saveTime", (json_int_t)4102444800000,
                                     "peripherals", "type", 2, "name", "DI0", "saveTime", (json_int_t)4102444800000,
                                     "baud", int(kBaud), "free", free);
        json_dump_file(scenario, (dir / "scenario.json").c_str(), 0);
        json_decref(scenario);
        board = std::make_unique<vt::Peer>(
            std::vector<std::string>{"python3", std::string(VORN_SOURCE_DIR) + "/tests/support/io_board.py", pty.b(),
                                     dir / "scenario.json", dir / "log", "600"});
        fd = open(pty.a().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        memory.Mount();
        vOduLink_Initialize(&link, &fd, nullptr, vt::FdRead, vt::FdWrite, nullptr);
        Hardware_InitializePtr(HARDWARE_ROLE_MASTER, &link, &memory.fs, &node);
        Until([&] {
            return node->synced && node->peripherals.count == 1 &&
                   static_cast<Peripheral*>(node->peripherals.head->item)->syncState == 2;
        });
    }
    ~Rig()
    {
        vb::Quiet quiet;
        Hardware_DisposePtr(&node);
        vOduLink_Dispose(&link);
        close(fd);
        board->Stop(15);
    }
    template <class F>
    bool Until(F done, uint64_t ms = 10000)
    {
        for (uint64_t end = SystemMonotonicMS(nullptr) + ms; SystemMonotonicMS(nullptr) < end;) {
            uint64_t now = SystemMonotonicMS(nullptr);
            vOduLink_Work(&link, now);
            Hardware_Work(node, now);
            if (done())
                return true;
            usleep(50);
        }
        return false;
    }
    uint64_t Bytes() const { return uint64_t(link.rx.counters.bytes) + link.tx.counters.bytes; }
    // One round trip until done(); the bytes it moved are added to sum (a trip
    // during which the link copied and reset its counters is not counted).
    template <class F>
    void Trip(F done, double& sum, uint64_t& trips)
    {
        uint64_t before = Bytes();
        Until(done);
        if (uint64_t after = Bytes(); after >= before)
            sum += double(after - before), ++trips;
    }
};

// One rig per kind of line for the run; the board process ends with it.
Rig& TheRig(bool free)
{
    static std::unique_ptr<Rig> rigs[2];
    if (!rigs[free])
        rigs[free] = std::make_unique<Rig>(free);
    return *rigs[free];
}

double g_DeviceBytes[2], g_PeripheralBytes[2];  // per round trip, as measured: [turn-taking, free]

void BM_Board_DeviceRoundTrip(benchmark::State& state, bool free)
{
    Rig& r = TheRig(free);
    uint64_t trips = 0;
    double sum = 0;
    vb::Quiet quiet;
    for (auto _ : state) {
        r.node->synced = 0;
        r.node->nextAttempt = 0;
        r.Trip([&] { return r.node->synced != 0; }, sum, trips);
    }
    g_DeviceBytes[free] = sum / double(trips ? trips : 1);
    state.counters["bytes"] = g_DeviceBytes[free];
}
BENCHMARK_CAPTURE(BM_Board_DeviceRoundTrip, free, true)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_Board_DeviceRoundTrip, turns, false)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Board_PeripheralRoundTrip(benchmark::State& state, bool free)
{
    Rig& r = TheRig(free);
    auto* p = static_cast<Peripheral*>(r.node->peripherals.head->item);
    uint64_t trips = 0;
    double sum = 0;
    vb::Quiet quiet;
    for (auto _ : state) {
        p->syncState = 0;
        r.Trip([&] { return p->syncState == 2; }, sum, trips);
    }
    g_PeripheralBytes[free] = sum / double(trips ? trips : 1);
    state.counters["bytes"] = g_PeripheralBytes[free];
}
BENCHMARK_CAPTURE(BM_Board_PeripheralRoundTrip, free, true)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_Board_PeripheralRoundTrip, turns, false)->Unit(benchmark::kMillisecond)->Iterations(10);

// The line's own time for the bytes one round trip moved.
void Capacity(benchmark::State& state, const double* bytes)
{
    for (auto _ : state)
        state.SetIterationTime(*bytes * 10 / kBaud);
}
BENCHMARK_CAPTURE(Capacity, device_free, &g_DeviceBytes[1])
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(Capacity, device_turns, &g_DeviceBytes[0])
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(Capacity, peripheral_free, &g_PeripheralBytes[1])
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(Capacity, peripheral_turns, &g_PeripheralBytes[0])
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
VORN_RATIO("Capacity/device_free/iterations:10/manual_time", "BM_Board_DeviceRoundTrip/free/iterations:10");
VORN_RATIO("Capacity/device_turns/iterations:10/manual_time", "BM_Board_DeviceRoundTrip/turns/iterations:10");
VORN_RATIO("Capacity/peripheral_free/iterations:10/manual_time", "BM_Board_PeripheralRoundTrip/free/iterations:10");
VORN_RATIO("Capacity/peripheral_turns/iterations:10/manual_time", "BM_Board_PeripheralRoundTrip/turns/iterations:10");

}  // namespace
