#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/StateMachineWorker.h"
#include "devices/ModbusDaemon.h"
#include "support/Support.h"

namespace {

// Handed over as the executable, and expected back as the first argument of each command line
// below.
const std::string kStandin = std::string(VORN_SOURCE_DIR) + "/tests/support/modbus_standin.py";

// Reached through the user pointer of both callbacks. It keeps each call in order, so a notice
// given twice shows up as an extra entry.
struct Recorder {
    std::vector<std::string> frames;  // "type:payload hex"
    std::vector<int> states;
};

void OnMessage(const uint8_t* head, const uint8_t* payload, void* user)
{
    // The head is three bytes, a type and a 16-bit length, and is copied out rather than cast
    // because the bytes need not be aligned. The bytes 06 02 00 with payload 01 01 are recorded as
    // "6:0101".
    ModbusProtocol_Head h;
    memcpy(&h, head, 3);
    ((Recorder*)user)->frames.push_back(std::to_string(h.type) + ":" + vt::ToHex(payload, h.length));
}

void OnState(int ready, void* user) { ((Recorder*)user)->states.push_back(ready); }

struct Supervisor : ::testing::Test {
    vt::TempDir dir;
    ModbusDaemon d{};
    Recorder rec;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // declaration.
    std::string out = dir / "out";
    // Goes into the tty names, and through them into the socket paths, so that test processes
    // running side by side do not share a socket.
    std::string unique = std::to_string(getpid());
    void SetUp() override
    {
        StateMachineWorker_Initialize();
        // The child inherits these variables when it is forked. SEND is cleared because a former
        // test in the same process may have left it set.
        setenv("MODBUS_STANDIN_OUT", out.c_str(), 1);
        unsetenv("MODBUS_STANDIN_SEND");
    }
    void TearDown() override
    {
        // The daemon goes before the worker, the reverse of the set-up order. Several tests have
        // already disposed of d themselves, so ModbusDaemon_Dispose has to accept a second call.
        ModbusDaemon_Dispose(&d);
        StateMachineWorker_Dispose();
    }
    // Turns of the supervisor until pred holds (false after 5 s).
    template <class P>
    bool Until(P pred, int ms = 5000)
    {
        // Each turn sleeps 2 ms, hence ms / 2 turns: 5000 gives 2500. The time spent in Work comes
        // on top, so the limit is a lower bound.
        for (int i = 0; i < ms / 2; i++) {
            // Looked at before the turn, so that a state already reached is not worked past.
            if (pred())
                return true;
            ModbusDaemon_Work(&d, 0);
            usleep(2000);
        }
        // The last turn may have been the one that made it true.
        return pred();
    }
    std::vector<std::string> Args()
    {
        EXPECT_TRUE(Until([&] { return std::filesystem::exists(out); }));
        std::string all = vt::ReadFile(out);
        std::vector<std::string> args;
        for (size_t at = 0;;) {
            size_t nul = all.find('\0', at);
            // Without a further NUL the count wraps to a huge number and substr stops at the end
            // of the text, which gives the last argument: "a\0b" becomes "a" and "b".
            args.push_back(all.substr(at, nul - at));
            if (nul == std::string::npos)
                break;
            at = nul + 1;
        }
        std::filesystem::remove(out);
        return args;
    }
};

TEST_F(Supervisor, CommandLinesAndSocketPaths)
{
    setenv("MODBUS_STANDIN", "argv", 1);
    std::string tty = "/dev/ttyT" + unique;
    using V = std::vector<std::string>;

    ASSERT_EQ(ModbusDaemon_Initialize(&d, tty.c_str(), 19200, 'E', 7, 2, kStandin.c_str(), OnMessage, OnState, &rec),
              0);
    EXPECT_STREQ(d.name, tty.c_str());
    // The socket is named after the part of the device path behind the last slash, with master or
    // slave in front, so both roles can serve the same device name.
    EXPECT_EQ(std::string(d.socketPath), "/tmp/modbus_master_ttyT" + unique + ".sock");
    EXPECT_EQ(Args(), (V{kStandin, "--master", tty, "19200", "E", "7", "2", d.socketPath}));
    ModbusDaemon_Dispose(&d);

    ASSERT_EQ(ModbusDaemon_InitializeTCP(&d, "127.0.0.1", 1502, kStandin.c_str(), OnMessage, OnState, &rec), 0);
    EXPECT_STREQ(d.name, "127.0.0.1:1502");
    // The colon of the name turns into an underscore in the path.
    EXPECT_STREQ(d.socketPath, "/tmp/modbus_master_127.0.0.1_1502.sock");
    EXPECT_EQ(Args(),
              (V{kStandin, "--master", "--tcp", "127.0.0.1", "1502", "/tmp/modbus_master_127.0.0.1_1502.sock"}));
    ModbusDaemon_Dispose(&d);

    ASSERT_EQ(ModbusDaemon_InitializeSlaveRTU(&d, tty.c_str(), 9600, 'N', 8, 1, 1, 2, 100, 4, kStandin.c_str(),
                                              OnMessage, OnState, &rec),
              0);
    EXPECT_EQ(std::string(d.socketPath), "/tmp/modbus_slave_ttyT" + unique + ".sock");
    // The socket path comes last, behind the slave's own numbers. A swap among 2, 100 and 4 would
    // show in this comparison.
    EXPECT_EQ(Args(), (V{kStandin, "--slave", tty, "9600", "N", "8", "1", "1", "2", "100", "4", d.socketPath}));
    ModbusDaemon_Dispose(&d);

    ASSERT_EQ(
        ModbusDaemon_InitializeSlaveTCP(&d, "0.0.0.0", 1503, 0, 0, 100, 0, kStandin.c_str(), OnMessage, OnState, &rec),
        0);
    EXPECT_STREQ(d.name, "slave:0.0.0.0:1503");
    EXPECT_STREQ(d.socketPath, "/tmp/modbus_slave_0.0.0.0_1503.sock");
    EXPECT_EQ(Args(), (V{kStandin, "--slave", "--tcp", "0.0.0.0", "1503", "0", "0", "100", "0",
                         "/tmp/modbus_slave_0.0.0.0_1503.sock"}));

    char path[64];
    EXPECT_EQ(ModbusProtocol_SocketPath(path, sizeof path, "ttyS0"), 0);  // no slash: used whole
    EXPECT_STREQ(path, "/tmp/modbus_master_ttyS0.sock");
    // The full path has 29 characters and needs 30 bytes with its end. One that does not fit is
    // refused, not cut.
    EXPECT_EQ(ModbusProtocol_SocketPath(path, 15, "ttyS0"), -1);
    // 19 characters of prefix, 40 of host, an underscore, 3 of port and 5 of suffix make 68, too
    // many for the 64 bytes of path.
    EXPECT_EQ(ModbusProtocol_SocketPath_TCP(path, sizeof path, std::string(40, 'h').c_str(), 502), -1);
}

TEST_F(Supervisor, RefusesTextsThatAreNotPlain)
{
    // Kind 0 is a serial master, 1 a TCP master and 3 a TCP slave. Fields that a kind does not
    // pass on are left 0.
    struct Row {
        int kind;
        std::string text;
        int port, baud;
        char parity;
        int data, stop, registers;
    } rows[] = {
        {0, "/dev/../etc/passwd", 0, 9600, 'N', 8, 1, 0},
        {0, "ttyS0", 0, 9600, 'N', 8, 1, 0},
        {0, "/dev/ttyS0", 0, 9600, 'X', 8, 1, 0},
        {0, "/dev/ttyS0", 0, 9600, 'N', 9, 1, 0},
        {0, "/dev/ttyS0", 0, 9600, 'N', 8, 3, 0},
        {0, "/dev/" + std::string(70, 'x'), 0, 9600, 'N', 8, 1, 0},
        {0, "/dev/" + std::string(40, 'x'), 0, 9600, 'N', 8, 1, 0},  // the socket path would be cut
        {1, "--help", 502, 0, 0, 0, 0, 0},
        {1, "host name", 502, 0, 0, 0, 0, 0},
        {1, "../../x", 502, 0, 0, 0, 0, 0},
        {1, "127.0.0.1", 0, 0, 0, 0, 0, 0},
        {1, "127.0.0.1", 65536, 0, 0, 0, 0, 0},
        {3, "localhost", 1502, 0, 0, 0, 0, 100},
        {3, "0.0.0.0", 1502, 0, 0, 0, 0, 65537},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        int result = r.kind == 0   ? ModbusDaemon_Initialize(&d, r.text.c_str(), r.baud, r.parity, r.data, r.stop,
                                                             kStandin.c_str(), OnMessage, OnState, &rec)
                     : r.kind == 1 ? ModbusDaemon_InitializeTCP(&d, r.text.c_str(), r.port, kStandin.c_str(), OnMessage,
                                                                OnState, &rec)
                                   : ModbusDaemon_InitializeSlaveTCP(&d, r.text.c_str(), r.port, 0, 0, r.registers, 0,
                                                                     kStandin.c_str(), OnMessage, OnState, &rec);
        EXPECT_EQ(result, -2);
        // A refusal leaves no task behind, which is why the next row can use d again without a
        // dispose.
        EXPECT_EQ(d.task, nullptr);
    }
    EXPECT_TRUE(ModbusDaemon_PlainHost("plc-1.example.org"));
    EXPECT_TRUE(ModbusDaemon_PlainHost("::1"));
    // Bind addresses follow a narrower rule than hosts: "localhost" is refused in the rows above,
    // while a host may be a name such as plc-1.example.org.
    EXPECT_TRUE(ModbusDaemon_PlainBind("::"));
}

TEST_F(Supervisor, ExecutablePathIsCheckedBeforeFork)
{
    std::string loose = dir / "loose";
    vt::WriteFile(loose, "#!/bin/sh\n");
    // chmod is not filtered by the umask, so the file really ends up writable by everyone.
    chmod(loose.c_str(), 0777);
    // A relative path, a file anyone may write, and a directory.
    for (std::string path : {std::string("relative/ModbusDaemon"), loose, dir.path()}) {
        SCOPED_TRACE(path);
        // Initialisation accepts the path; it is the first Work that looks at it and goes to Dead
        // with the usual restart delay.
        ASSERT_EQ(ModbusDaemon_InitializeTCP(&d, "127.0.0.1", 1504, path.c_str(), OnMessage, OnState, &rec), 0);
        vt::CaptureStdout log;
        ModbusDaemon_Work(&d, 0);
        EXPECT_EQ(d.state, ModbusDaemon_Dead);
        EXPECT_EQ(d.pid, -1);  // never forked
        EXPECT_NE(log.Take().find("Restarting in 2000ms (attempt 1)"), std::string::npos);
        ModbusDaemon_Dispose(&d);
    }
}

TEST_F(Supervisor, MissingExecutableBacksOffTo60s)
{
    // An absolute path with nothing there gets past the checks before the fork, so the failure is
    // seen only as a child that exits with code 1.
    ASSERT_EQ(ModbusDaemon_InitializeTCP(&d, "127.0.0.1", 1505, (dir / "missing").c_str(), OnMessage, OnState, &rec),
              0);
    vt::CaptureStdout log;
    std::vector<uint64_t> waits;
    for (int i = 0; i < 7; i++) {
        ModbusDaemon_Work(&d, 0);  // Start: forks
        ASSERT_EQ(d.state, ModbusDaemon_Spawned);
        siginfo_t info{};  // until the child has exited, however loaded the machine; reaped by Work
        ASSERT_EQ(waitid(P_PID, d.pid, &info, WEXITED | WNOWAIT), 0);
        // Read while the child still counts as spawned, so this is the wait its death will use. It
        // doubles each round, and the 64000 after 32000 is held at 60000.
        waits.push_back(d.backoff);
        ModbusDaemon_Work(&d, 0);  // Spawned: gone
        ASSERT_EQ(d.state, ModbusDaemon_Dead);
        // Called directly, Work leaves Dead at once, so the 182 s that these waits add up to are
        // not sat out.
        ModbusDaemon_Work(&d, 0);  // Dead: back to Start
    }
    EXPECT_EQ(waits, (std::vector<uint64_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000}));
    std::string text = log.Take();
    EXPECT_NE(text.find("exited (code=1)"), std::string::npos);
    EXPECT_NE(text.find("ModbusDaemon(127.0.0.1:1505): Died during startup\n"), std::string::npos);
    EXPECT_NE(text.find("Restarting in 60000ms (attempt 7)"), std::string::npos);
}

TEST_F(Supervisor, FramesSplitJoinedEmptyAndOversized)
{
    setenv("MODBUS_STANDIN", "peer", 1);
    // Two frames in one read, one frame in two reads, an empty frame, a frame
    // of 5000 bytes (dropped whole), then a frame that must still be seen.
    std::string big = "07"
                      "8813" +
                      std::string(5000 * 2, 'a');
    // Commas part the pieces that are sent separately. The type 4 frame announces 7 bytes, of
    // which 2 come before the comma and 5 after it. The length 8813 of the big frame is 0x1388, or
    // 5000, low byte first, and its first 3000 hex digits are 1500 bytes.
    setenv("MODBUS_STANDIN_SEND",
           ("060200"
            "0101"
            "060200"
            "0201,040700"
            "0102,0304050607,0600 00," +
            big.substr(0, 3000) + "," + big.substr(3000) +
            ",060200"
            "0301")
               .c_str(),
           1);
    // One frame above is written with a space inside, which is taken out here so that the child
    // gets bare digits and commas. The text is copied first because setenv may replace the string
    // getenv points to.
    std::string send = getenv("MODBUS_STANDIN_SEND");
    send.erase(std::remove(send.begin(), send.end(), ' '), send.end());
    setenv("MODBUS_STANDIN_SEND", send.c_str(), 1);
    ASSERT_EQ(ModbusDaemon_InitializeTCP(&d, "127.0.0.1", vt::FreePort(), kStandin.c_str(), OnMessage, OnState, &rec),
              0);
    ASSERT_TRUE(Until([&] { return rec.frames.size() >= 5; }));
    // The type 7 frame is missing, and the frame behind it is read correctly, so exactly its 5000
    // bytes were skipped.
    EXPECT_EQ(rec.frames, (std::vector<std::string>{"6:0101", "6:0201", "4:01020304050607", "6:", "6:0301"}));
    EXPECT_EQ(rec.states, std::vector<int>{1});

    // Frames go out whole; sending while not ready does nothing.
    uint8_t sub[10] = {1, 3, 10, 0, 1, 0, 0xe8, 0x03, 0, 0};
    ModbusDaemon_SendSubscribe(&d, sub);
    // The peer appends a line per read: the file is there before its line is.
    ASSERT_TRUE(Until([&] { return vt::ReadFile(out).find('\n') != std::string::npos; }));
    // Type 1, length 10 as 0a00, then the ten bytes unchanged.
    EXPECT_EQ(vt::ReadFile(out), "010a00"
                                 "01030a000100e8030000\n");

    // Lost while ready: told once, then ready again after the restart.
    kill(d.pid, SIGKILL);
    ASSERT_TRUE(Until([&] { return d.state == ModbusDaemon_Dead; }));
    // Not ready gives -1, as distinct from the -2 of a full queue.
    EXPECT_EQ(ModbusDaemon_SendWrite(&d, sub), -1);
    EXPECT_EQ(rec.states, (std::vector<int>{1, 0}));
    ASSERT_TRUE(Until([&] { return d.state == ModbusDaemon_Ready; }));
    EXPECT_EQ(rec.states, (std::vector<int>{1, 0, 1}));
}

// A burst the socket cannot take at once waits in the queue; only a full queue ends the link.
TEST_F(Supervisor, SendsQueueUntil256KiB)
{
    setenv("MODBUS_STANDIN", "deaf", 1);
    ASSERT_EQ(ModbusDaemon_InitializeTCP(&d, "127.0.0.1", vt::FreePort(), kStandin.c_str(), OnMessage, OnState, &rec),
              0);
    ASSERT_TRUE(Until([&] { return d.state == ModbusDaemon_Ready; }));
    uint8_t sub[10] = {1, 3, 0, 0, 1, 0, 0xe8, 0x03, 0, 0};
    int sent = 0;
    // These are 8192 frames of 13 bytes, 106496 bytes in all, which fits below 256 KiB even if the
    // socket takes nothing.
    for (; sent < 32 * 64 * 4; sent++) {  // every register of 32 slaves at once
        ModbusDaemon_SendSubscribe(&d, sub);
        ASSERT_EQ(d.state, ModbusDaemon_Ready) << sent;
    }
    ModbusDaemon_Work(&d, 0);
    EXPECT_EQ(d.state, ModbusDaemon_Ready);
    // The count of 100 in bytes 4 and 5 announces 100 words, so a frame has 3 + 206 = 209 bytes.
    // The 2000 turns below offer 418000 bytes on top of the subscriptions, and the loop stops at
    // the first refusal.
    uint8_t write[6 + 2 * 100] = {1, 6, 0, 0, 100, 0};
    int result = 0;
    for (int i = 0; i < 2000 && (result = ModbusDaemon_SendWrite(&d, write)) == 0; i++) {}
    EXPECT_EQ(result, -2);  // more than 256 KiB waiting
    // The send itself ends the link and tells the callback; no further Work is needed.
    EXPECT_EQ(d.state, ModbusDaemon_Dead);
    EXPECT_EQ(rec.states, (std::vector<int>{1, 0}));
}

TEST_F(Supervisor, NoZombiesOrOrphansAfterRestartsAndDispose)
{
    // Without a socket to connect to, the supervisor stays in Connecting, which gives each round a
    // steady point to break off from.
    setenv("MODBUS_STANDIN", "nosocket", 1);
    ASSERT_EQ(ModbusDaemon_InitializeTCP(&d, "127.0.0.1", 1506, kStandin.c_str(), OnMessage, OnState, &rec), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(Until([&] { return d.state == ModbusDaemon_Connecting; }));
        pids.push_back(d.pid);
        // Odd rounds kill the child. Even rounds only pretend that a link existed, so the child is
        // still alive and the supervisor has to stop and reap it.
        if (i % 2)
            kill(d.pid, SIGKILL);  // dies on its own
        else
            d.state = ModbusDaemon_Ready;  // the socket "lost": the supervisor stops it
        ASSERT_TRUE(Until([&] { return d.state == ModbusDaemon_Dead; }));
    }
    // One more child is left running, so that Dispose meets a live one.
    ASSERT_TRUE(Until([&] { return d.state == ModbusDaemon_Connecting; }));
    pids.push_back(d.pid);
    ModbusDaemon_Dispose(&d);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left, not even a zombie
    EXPECT_EQ(errno, ECHILD);
    // Signal 0 only asks whether the process exists, and a zombie would still count as existing.
    for (pid_t pid : pids)
        EXPECT_NE(kill(pid, 0), 0) << pid;
}

}  // namespace
