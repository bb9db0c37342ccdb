// The Modbus executable against field devices that misbehave: a pymodbus
// slave (tests/support/modbus_peer.py) that stalls, answers late, answers with
// noise, refuses an address or is absent, over TCP and over RTU on a socat pty
// pair; and the executable as a TCP slave with one client dribbling its request.
// The executable runs under the controller's own supervisor, which records
// every frame it reports with the time it arrived.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/StateMachineWorker.h"
#include "devices/ModbusDaemon.h"
#include "support/PtyPair.h"
#include "support/Support.h"

namespace {

const std::string kExe = std::filesystem::path(VORN_BINARY).parent_path() / "ModbusDaemon";
const std::string kPeer = std::string(VORN_SOURCE_DIR) + "/tests/support/modbus_peer.py";
constexpr int32_t kIllegalAddress = 112345678 + 2;  // libmodbus's errno for exception 2

uint64_t Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

struct Frame {
    uint64_t at;  // ms, monotonic
    uint8_t type;
    std::vector<uint8_t> payload;
    uint8_t Slave() const { return payload.empty() ? 0 : payload[0]; }
    uint16_t Address() const { return payload.size() >= 4 ? ModbusProtocol_Get16(&payload[2]) : 0; }
    uint16_t Word() const { return payload.size() >= 8 ? ModbusProtocol_Get16(&payload[6]) : 0; }
    int32_t Code() const
    {
        int32_t c = 0;
        if (payload.size() >= 8)
            memcpy(&c, &payload[4], 4);
        return c;
    }
};

std::unique_ptr<vt::Peer> PymodbusPeer(const std::string& mode, const std::string& where,
                                       std::vector<std::string> extra = {})
{
    std::vector<std::string> argv = {"/usr/bin/python3", kPeer, "server", mode, where};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<vt::Peer>(argv);
}

struct Bus : ::testing::Test {
    ModbusDaemon d{};
    std::vector<Frame> frames;
    // The executable's lines too (it writes to the controller's console); shown when a test fails.
    std::optional<vt::CaptureStdout> out{std::in_place};
    std::string log;

    static void OnMessage(const uint8_t* head, const uint8_t* payload, void* user)
    {
        auto* self = (Bus*)user;
        uint16_t length = ModbusProtocol_Get16(head + 1);
        self->frames.push_back({Now(), head[0], std::vector<uint8_t>(payload, payload + length)});
    }
    static void OnState(int, void*) {}
    void SetUp() override { StateMachineWorker_Initialize(); }
    void TearDown() override
    {
        ModbusDaemon_Dispose(&d);
        StateMachineWorker_Dispose();
        Log();
        out.reset();
        if (HasFailure())
            fputs(log.c_str(), stdout);
    }
    std::string Log()
    {
        if (out)
            log += out->Take();
        return log;
    }
    void Turn()
    {
        ModbusDaemon_Work(&d, Now());
        usleep(1000);
    }
    bool Until(const std::function<bool()>& pred, int ms = 10000)
    {
        for (uint64_t end = Now() + ms; Now() < end; Turn())
            if (pred())
                return true;
        return pred();
    }
    void Hold(int ms)
    {
        for (uint64_t end = Now() + ms; Now() < end;)
            Turn();
    }
    bool Ready()
    {
        return Until([&] { return ModbusDaemon_IsReady(&d) == 1; });
    }
    // Slave id, function, address and count 1, then what the frame carries (host order).
    template <class T>
    static std::vector<uint8_t> Payload(uint8_t slave, uint8_t function, uint16_t address, T tail)
    {
        std::vector<uint8_t> p(6 + sizeof tail);
        p[0] = slave;
        p[1] = function;
        uint16_t count = 1;
        memcpy(&p[2], &address, 2);
        memcpy(&p[4], &count, 2);
        memcpy(&p[6], &tail, sizeof tail);
        return p;
    }
    void Subscribe(uint8_t slave, uint16_t address, uint32_t interval)
    {
        ModbusDaemon_SendSubscribe(&d, Payload(slave, 3, address, interval).data());
    }
    int Write(uint8_t slave, uint16_t address, uint16_t value)
    {
        return ModbusDaemon_SendWrite(&d, Payload(slave, 6, address, value).data());
    }
    // Frames of a type (for a slave and address when given) that arrived from since on.
    std::vector<const Frame*> Of(uint8_t type, uint64_t since = 0, int slave = -1, int address = -1)
    {
        std::vector<const Frame*> found;
        for (const Frame& f : frames)
            if (f.type == type && f.at >= since && (slave < 0 || f.Slave() == slave) &&
                (address < 0 || f.Address() == address))
                found.push_back(&f);
        return found;
    }
    size_t Count(uint8_t type, uint64_t since = 0, int slave = -1, int address = -1)
    {
        return Of(type, since, slave, address).size();
    }
    static size_t Lines(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            n++;
        return n;
    }
};

// After a stall (the slave stopped and resumed), one answer later than the
// wait, or an answer of noise, the master is in step again at once: late
// answers never pair with later requests. A slave that went away is reached
// again within the wait between connection tries.
TEST_F(Bus, TcpMasterResynchronisesAfterEachFault)
{
    struct Row {
        const char* name;
        std::vector<std::string> fault;  // peer arguments
        int stallMs;                     // SIGSTOP for that long once values flow
        bool gone;                       // the slave ends instead and a new one starts 1.5 s later
        uint64_t withinMs;               // the first value after the slave answers again (room for a loaded machine)
        const char* what;                // what the executable says is failing
    } rows[] = {
        {"stall", {}, 2500, false, 1000, "unit 1"},
        {"late answer", {"late=8:700"}, 0, false, 1000, "unit 1"},
        {"noise", {"noise=8:40"}, 0, false, 1000, "unit 1"},
        {"gone", {}, 0, true, 3000, "link"},  // tries 1 s and then 2 s apart
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        frames.clear();
        uint16_t port = vt::FreePort();
        std::vector<std::string> args = {"10=7"};
        args.insert(args.end(), row.fault.begin(), row.fault.end());
        auto peer = PymodbusPeer("tcp", std::to_string(port), args);
        ASSERT_TRUE(vt::WaitForPort(port));
        ASSERT_EQ(ModbusDaemon_InitializeTCP(&d, "127.0.0.1", port, kExe.c_str(), OnMessage, OnState, this), 0);
        ASSERT_TRUE(Ready());
        Subscribe(1, 10, 200);
        ASSERT_TRUE(Until([&] { return Count(ModbusProtocol_VALUE) >= 5; }));
        uint64_t resumed = 0;
        if (row.stallMs) {
            kill(peer->pid(), SIGSTOP);
            Hold(row.stallMs);
            kill(peer->pid(), SIGCONT);
            resumed = Now();
        } else if (row.gone) {
            peer.reset();
            Hold(1500);
            peer = PymodbusPeer("tcp", std::to_string(port), args);
            ASSERT_TRUE(vt::WaitForPort(port));
            resumed = Now();
        } else {
            ASSERT_TRUE(Until([&] { return Count(ModbusProtocol_ERROR) >= 1; })) << "the fault came";
            resumed = Of(ModbusProtocol_ERROR).front()->at;
        }
        // Values again within two poll intervals of the slave answering again.
        ASSERT_TRUE(Until([&] { return Count(ModbusProtocol_VALUE, resumed) >= 1; }, 6000))
            << "no value after the fault";
        EXPECT_LT(Of(ModbusProtocol_VALUE, resumed).front()->at - resumed, row.withinMs);
        uint64_t after = Now();
        Hold(1200);
        EXPECT_GE(Count(ModbusProtocol_VALUE, after), 4u) << "about 6 polls in 1.2 s";
        EXPECT_EQ(Count(ModbusProtocol_ERROR, after), 0u);
        // The trouble is said when it starts and when it ends, not per failed poll.
        std::string lines = Log();
        EXPECT_EQ(Lines(lines, std::string(row.what) + " failing"), 1u) << lines;
        EXPECT_EQ(Lines(lines, std::string(row.what) + " recovered after"), 1u) << lines;
        EXPECT_EQ(Lines(lines, "still failing"), 0u) << lines;
        ModbusDaemon_Dispose(&d);
        log.clear();
    }
}

// A point at an address the slave refuses: its error is that point's alone,
// and the slave stays online.
TEST_F(Bus, ExceptionIsThePointsErrorAndTheSlaveStaysOnline)
{
    uint16_t port = vt::FreePort();
    auto peer = PymodbusPeer("tcp", std::to_string(port), {"10=7"});
    ASSERT_TRUE(vt::WaitForPort(port));
    ASSERT_EQ(ModbusDaemon_InitializeTCP(&d, "127.0.0.1", port, kExe.c_str(), OnMessage, OnState, this), 0);
    ASSERT_TRUE(Ready());
    Subscribe(1, 10, 100);
    Subscribe(1, 150, 100);
    ASSERT_TRUE(Until([&] { return Count(ModbusProtocol_ERROR) >= 10; }));
    for (const Frame* f : Of(ModbusProtocol_ERROR)) {
        EXPECT_EQ(f->Address(), 150);
        EXPECT_EQ(f->Code(), kIllegalAddress);
    }
    for (const Frame* f : Of(ModbusProtocol_STATUS))
        EXPECT_EQ(f->payload, (std::vector<uint8_t>{1, 1})) << "never offline";
    EXPECT_GE(Count(ModbusProtocol_VALUE, 0, 1, 10), 8u);
}

// RTU: one unit absent, one burst of noise: the line is flushed and quiet
// again before the next request, the absent unit's polls back off, the live
// unit keeps its interval and a write goes out between two polls.
struct RtuBus : Bus {
    vt::PtyPair line;
    std::unique_ptr<vt::Peer> peer;
    void Start(std::vector<std::string> fault)
    {
        ASSERT_TRUE(line.ok());
        std::string a = std::filesystem::canonical(line.a()), b = std::filesystem::canonical(line.b());
        fault.insert(fault.begin(), "10=7,20=1");
        peer = PymodbusPeer("rtu", b, fault);
        ASSERT_EQ(ModbusDaemon_Initialize(&d, a.c_str(), 9600, 'N', 8, 1, kExe.c_str(), OnMessage, OnState, this), 0);
        ASSERT_TRUE(Ready());
        // The serial server has no port to wait for: it answers once it runs.
        Subscribe(1, 10, 100);
        ASSERT_TRUE(Until([&] { return Count(ModbusProtocol_VALUE) >= 1; }));
        Log();
        log.clear();
        frames.clear();
    }
};

TEST_F(RtuBus, NoiseBurstCostsOnePoll)
{
    Start({"noise=10:300"});
    ASSERT_TRUE(Until([&] { return Count(ModbusProtocol_ERROR) >= 1; }));
    uint64_t noise = Of(ModbusProtocol_ERROR).front()->at;
    Hold(2000);
    EXPECT_LE(Count(ModbusProtocol_ERROR), 2u) << "the burst is flushed at once";
    EXPECT_GE(Count(ModbusProtocol_VALUE, noise, 1, 10), 12u) << "about 20 polls in 2 s";
    std::string lines = Log();
    EXPECT_EQ(Lines(lines, "unit 1 failing"), 1u) << lines;
    EXPECT_EQ(Lines(lines, "unit 1 recovered after 1 failed request"), 1u) << lines;
}

TEST_F(RtuBus, AbsentUnitBacksOffAndWritesGoBetweenPolls)
{
    Start({});
    for (uint16_t a = 0; a < 10; a++)
        Subscribe(2, a, 1000);
    Subscribe(1, 20, 200);
    uint64_t start = Now();
    Hold(2000);
    ASSERT_GE(Count(ModbusProtocol_ERROR, start, 2), 1u) << "unit 2 does not answer";
    uint64_t window = Now();
    Hold(4000);
    // Unit 1's two subscriptions: 40 polls of register 10 and 20 of register 20 in 4 s.
    EXPECT_GE(Count(ModbusProtocol_VALUE, window, 1, 10), 32u);
    EXPECT_GE(Count(ModbusProtocol_VALUE, window, 1, 20), 16u);
    EXPECT_LE(Count(ModbusProtocol_ERROR, start, 2), 6u) << "polls of a silent unit wait longer each time";
    // A write goes out between two polls, not after a round of time-outs.
    uint64_t asked = Now();
    ASSERT_EQ(Write(1, 20, 777), 0);
    ASSERT_TRUE(Until(
        [&] {
            for (const Frame* f : Of(ModbusProtocol_VALUE, asked, 1, 20))
                if (f->Word() == 777)
                    return true;
            return false;
        },
        5000));
    for (const Frame* f : Of(ModbusProtocol_VALUE, asked, 1, 20))
        if (f->Word() == 777) {
            EXPECT_LT(f->at - asked, 1200u) << "one time-out at most, then the write, then the poll";
            break;
        }
    std::string lines = Log();
    EXPECT_EQ(Lines(lines, "unit 2 failing"), 1u) << lines;
}

// A Modbus TCP slave served by the executable: one client sends its request a
// byte every 0.4 s; another client's reads are answered meanwhile.
TEST_F(Bus, TcpSlaveAnswersOthersWhileOneClientDribbles)
{
    uint16_t port = vt::FreePort();
    ASSERT_EQ(
        ModbusDaemon_InitializeSlaveTCP(&d, "127.0.0.1", port, 0, 0, 100, 0, kExe.c_str(), OnMessage, OnState, this),
        0);
    ASSERT_TRUE(Ready());
    uint8_t set[7] = {3};
    uint16_t address = 5, count = 1, word = 4242;
    memcpy(set + 1, &address, 2);
    memcpy(set + 3, &count, 2);
    memcpy(set + 5, &word, 2);
    ASSERT_EQ(ModbusDaemon_SendSetRegister(&d, set), 0);
    ASSERT_TRUE(vt::WaitForPort(port));

    int slow = vt::Dial(port), fast = vt::Dial(port);
    ASSERT_GE(slow, 0);
    ASSERT_GE(fast, 0);
    // Read holding register 5 of unit 1, transaction id 1.
    const std::string request("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x05\x00\x01", 12);
    const std::string answer = "0001000000050103021092";  // 4242
    auto reply = [&](int fd) {
        pollfd p{fd, POLLIN, 0};
        uint8_t got[64];
        ssize_t n = poll(&p, 1, 1000) == 1 ? recv(fd, got, sizeof got, 0) : -1;
        return n > 0 ? vt::ToHex(got, (size_t)n) : std::string("none");
    };
    int answered = 0;
    for (int i = 0; i < 5; i++) {
        uint64_t started = Now();
        ASSERT_EQ(send(slow, request.data() + i, 1, MSG_NOSIGNAL), 1);
        ASSERT_EQ(send(fast, request.data(), request.size(), MSG_NOSIGNAL), (ssize_t)request.size());
        answered += reply(fast) == answer;
        while (Now() < started + 400)
            Turn();
    }
    EXPECT_EQ(answered, 5);
    // The dribbled request is answered too once it is whole.
    ASSERT_EQ(send(slow, request.data() + 5, 7, MSG_NOSIGNAL), 7);
    EXPECT_EQ(reply(slow), answer);
    close(fast);
    close(slow);
}

}  // namespace
