#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "net/Serial.h"
#include "support/PtyPair.h"
#include "support/Support.h"
#include "support/SysCalls.h"

namespace {

struct SerialPort : testing::Test {
    vt::PtyPair pty;
    Serial serial{};
    int b = -1;

    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        b = pty.OpenB();
        ASSERT_GE(b, 0);
        ASSERT_EQ(Serial_Initialize(&serial, pty.a().c_str(), 115200, 'N', 8, 1), 0);
    }
    void TearDown() override { Serial_Dispose(&serial); }

    std::string ReadSerial(size_t want, int polls = 600)
    {
        std::string got;
        for (int i = 0; i < polls && got.size() < want; i++) {
            char buf[64];
            int n = Serial_Read(&serial, buf, sizeof buf);
            if (n > 0)
                got.append(buf, (size_t)n);
            else
                usleep(5000);
        }
        return got;
    }
};

int g_sigpipes = 0;
void CountSigpipe(int) { g_sigpipes++; }

// Counts SIGPIPE instead of dying of it while it lives.
struct SigpipeCounter {
    struct sigaction previous {};
    SigpipeCounter()
    {
        g_sigpipes = 0;
        struct sigaction sa {};
        sa.sa_handler = CountSigpipe;
        sigaction(SIGPIPE, &sa, &previous);
    }
    ~SigpipeCounter() { sigaction(SIGPIPE, &previous, nullptr); }
};

}  // namespace

TEST_F(SerialPort, MovesEveryByteValueUnchangedBothWays)
{
    ASSERT_EQ(Serial_Open(&serial), 0);
    EXPECT_EQ(serial.open, 1);
    std::string all;
    for (int i = 0; i < 256; i++)
        all += (char)i;  // NUL, XON/XOFF, CR, LF, DEL, ^C: raw mode must pass them through
    ASSERT_TRUE(vt::PtyPair::WriteAll(b, all));
    EXPECT_EQ(ReadSerial(all.size()), all);

    EXPECT_EQ(Serial_Write(&serial, "hello\r\n\x03", 8), 8);
    Serial_WriteByte(&serial, 0x11);
    EXPECT_EQ(vt::PtyPair::ReadFor(b, 9), std::string("hello\r\n\x03\x11"));
    EXPECT_EQ(Serial_Read(&serial, all.data(), 16), 0);  // nothing waiting: 0, not -1
}

TEST_F(SerialPort, LineIsAlways8N1RawAtTheTableSpeed)
{
    struct Case {
        int baud;
        speed_t speed;
    };
    const Case cases[] = {
        {1200, B1200},     {2400, B2400},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}, {57600, B38400},
        {4800, B38400},    {0, B38400},       {-9600, B38400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        Serial s{};
        ASSERT_EQ(Serial_Initialize(&s, pty.a().c_str(), c.baud, 'E', 7, 2), 0);
        ASSERT_EQ(Serial_Open(&s), 0);
        EXPECT_EQ(Serial_GetBaudRate(&s), c.baud);
        struct termios t;
        ASSERT_EQ(tcgetattr(s.descriptor, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), (tcflag_t)(CREAD | CLOCAL));
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK | PARMRK | BRKINT), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_NE(fcntl(s.descriptor, F_GETFL) & O_NONBLOCK, 0);
        Serial_Dispose(&s);
    }
}

TEST_F(SerialPort, OpenAndFlushDropWhatIsPending)
{
    // Bytes that reached the line before the open are gone after it.
    int peek = open(pty.a().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peek, 0);
    ASSERT_TRUE(vt::PtyPair::WriteAll(b, "stale"));
    ASSERT_TRUE(vt::PtyPair::WaitReadable(peek));
    ASSERT_EQ(Serial_Open(&serial), 0);
    close(peek);
    EXPECT_EQ(ReadSerial(1, 40), "");
    ASSERT_TRUE(vt::PtyPair::WriteAll(b, "fresh"));
    EXPECT_EQ(ReadSerial(5), "fresh");

    // FlushTX drops the input as well.
    ASSERT_TRUE(vt::PtyPair::WriteAll(b, "zz"));
    ASSERT_TRUE(vt::PtyPair::WaitReadable(serial.descriptor));
    EXPECT_EQ(Serial_FlushTX(&serial), 0);
    char c;
    EXPECT_EQ(Serial_Read(&serial, &c, 1), 0);

    ASSERT_TRUE(vt::PtyPair::WriteAll(b, "yy"));
    ASSERT_TRUE(vt::PtyPair::WaitReadable(serial.descriptor));
    EXPECT_EQ(Serial_FlushRX(&serial), 0);
    EXPECT_EQ(Serial_Read(&serial, &c, 1), 0);
}

TEST_F(SerialPort, ClosedPortRefusesAndReopens)
{
    char c = 'x';
    EXPECT_EQ(Serial_Read(&serial, &c, 1), -1);
    EXPECT_EQ(Serial_Write(&serial, &c, 1), -1);
    EXPECT_EQ(Serial_FlushRX(&serial), -1);
    EXPECT_EQ(Serial_FlushTX(&serial), -1);
    EXPECT_EQ(Serial_Close(&serial), 1);

    ASSERT_EQ(Serial_Open(&serial), 0);
    EXPECT_EQ(Serial_Close(&serial), 1);
    EXPECT_EQ(serial.descriptor, -1);
    EXPECT_EQ(serial.open, 0);
    EXPECT_EQ(Serial_Close(&serial), 1);
    EXPECT_EQ(Serial_Write(&serial, &c, 1), -1);
    ASSERT_EQ(Serial_Open(&serial), 0);  // set up anew
    EXPECT_EQ(Serial_Write(&serial, "ok", 2), 2);
    EXPECT_EQ(vt::PtyPair::ReadFor(b, 2), "ok");

    Serial missing{};
    ASSERT_EQ(Serial_Initialize(&missing, "/nonexistent/ttyUSB4", 9600, 0, 8, 1), 0);
    vt::CaptureStdout out;
    EXPECT_EQ(Serial_Open(&missing), -1);
    EXPECT_NE(out.Take().find("Opening of the serialport \"/nonexistent/ttyUSB4\" failed!"), std::string::npos);
    EXPECT_EQ(missing.open, 0);
    EXPECT_EQ(missing.descriptor, -1);
    EXPECT_EQ(Serial_Read(&missing, &c, 1), -1);
    Serial_Dispose(&missing);

    Serial* p = nullptr;
    ASSERT_EQ(Serial_InitializePtr(pty.a().c_str(), 9600, 0, 8, 1, &p), 0);
    EXPECT_EQ(Serial_Open(p), 0);
    Serial_DisposePtr(&p);
    EXPECT_EQ(p, nullptr);
    Serial_DisposePtr(&p);
}

TEST_F(SerialPort, NeverBecomesTheControllingTerminal)
{
    // A session leader that opens a terminal without O_NOCTTY acquires it.
    pid_t child = fork();
    if (child == 0) {
        setsid();
        int r = Serial_Open(&serial);
        int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
        _exit(r == 0 && tty < 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(SerialPort, UnpluggedLineFailsWritesWithoutKillingTheProcess)
{
    SigpipeCounter counter;
    ASSERT_EQ(Serial_Open(&serial), 0);
    EXPECT_EQ(Serial_Write(&serial, "a", 1), 1);
    pty.Unplug();
    int r = 0;
    for (int i = 0; i < 200 && r >= 0; i++) {
        r = Serial_Write(&serial, "a", 1);
        if (r >= 0)
            usleep(5000);
    }
    EXPECT_EQ(r, -1);
    char c;
    EXPECT_LE(Serial_Read(&serial, &c, 1), 0);
    EXPECT_EQ(g_sigpipes, 0);
}

// In the paced loop a line with nothing to say is not read on every pass,
// and what arrives is read on the next cycle.
TEST_F(SerialPort, AQuietLineCostsNoReadPerPass)
{
    StateMachineWorker_Initialize();
    StateMachineWorker_SetThrottle(1, 1000, 0, 10, 1000);
    static std::string got;
    got.clear();
    StateMachineWorker_CreateTask(
        &serial,
        [](StateMachineTask* t, uint64_t) {
            char buf[64];
            int n = Serial_Read((Serial*)t->context, buf, sizeof buf);
            if (n > 0)
                got.append(buf, size_t(n));
        },
        "line", nullptr);
    ASSERT_EQ(Serial_Open(&serial), 0);
    for (int i = 0; i < 10; i++)
        StateMachineWorker_Work(nullptr);
    int before = vt::g_sys_calls.read;
    for (int i = 0; i < 300; i++)
        StateMachineWorker_Work(nullptr);
    EXPECT_LE(vt::g_sys_calls.read - before, 1);

    ASSERT_TRUE(vt::PtyPair::WriteAll(b, "ping"));
    for (uint64_t end = SystemMonotonicMS(nullptr) + 5000; got.size() < 4 && SystemMonotonicMS(nullptr) < end;)
        StateMachineWorker_Work(nullptr);
    EXPECT_EQ(got, "ping");
    Serial_Close(&serial);
    StateMachineWorker_Dispose();
}

TEST(SerialSafeWrite, ConsumesItsOwnSigpipeAndLeavesAnEarlierOne)
{
    SigpipeCounter counter;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    EXPECT_EQ(Serial_safe_write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    EXPECT_EQ(g_sigpipes, 0);

    // A SIGPIPE that was already waiting is still there for its owner.
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    raise(SIGPIPE);
    EXPECT_EQ(Serial_safe_write(fds[1], "x", 1), -1);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);  // delivered now, to the counter
    EXPECT_EQ(g_sigpipes, 1);
    close(fds[1]);
}
