#include "core/Daemon.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Libs/SystemTime.h"
#include "core/LogFile.h"
#include "core/VornCore.h"

Daemon g_Daemon;
volatile sig_atomic_t g_Daemon_KickSeen;
volatile sig_atomic_t g_Daemon_RestartSeen;
volatile sig_atomic_t g_Daemon_StopHealthSeen;
volatile sig_atomic_t g_Daemon_StopWorkerSeen;
volatile sig_atomic_t g_Daemon_ParentGoneSeen;

// Health process: the worker's pid until it is reaped, then 0, so a pid the
// system may have handed to another process is never signalled.
static pid_t s_Worker;

static constexpr int s_Ignored[] = {SIGALRM, SIGTSTP, SIGTTOU, SIGTTIN, SIGHUP, SIGTERM, SIGPIPE, SIGUSR2};

void Daemon_Signal(int signal)
{
    if (signal == SIGUSR1)
        g_Daemon_KickSeen = 1;
    else if (signal == SIGRTMIN)
        g_Daemon_RestartSeen = 1;
    else if (signal == SIGRTMIN + 1)
        g_Daemon_StopHealthSeen = 1;
    else if (signal == SIGRTMIN + 2)
        g_Daemon_StopWorkerSeen = 1;
    else if (signal == DAEMON_PARENT_GONE_SIGNAL)
        g_Daemon_ParentGoneSeen = 1;
}

int Daemon_InstallHandler(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(signal, &action, nullptr);
}

void Daemon_Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogFile_Write(DAEMON_LOG_FILE, format, args);
    va_end(args);
}

void Daemon_Dispose()
{
    if (g_Daemon.dispose)
        g_Daemon.dispose();
}

static void IgnoreSignals()
{
    for (int signal : s_Ignored)
        Daemon_InstallHandler(signal, SIG_IGN);
}

static void ClearSignalFlags()
{
    g_Daemon_KickSeen = 0;
    g_Daemon_RestartSeen = 0;
    g_Daemon_StopHealthSeen = 0;
    g_Daemon_StopWorkerSeen = 0;
    g_Daemon_ParentGoneSeen = 0;
}

// Ends early when a signal arrives, which only brings the next turn forward.
static void SleepSecond()
{
    struct timespec second = {1, 0};
    nanosleep(&second, nullptr);
}

// Collects every ended child; forgets the worker once it is among them.
static bool s_Refused;  // the worker refused to start: replacing it would only refuse again

static void Reap()
{
    int status;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;)
        if (pid == s_Worker) {
            s_Worker = 0;
            s_Refused |= WIFEXITED(status) && WEXITSTATUS(status) == DAEMON_EXIT_REFUSED;
        }
}

// After an orderly stop was requested: waits as long as the keep-alive would,
// then kills, so a hung worker cannot hold the health process forever.
static void AwaitWorker()
{
    for (int waited = 0; waited < (int)(DAEMON_KICK_TIMEOUT_MS / 100) && s_Worker; waited++) {
        Reap();
        if (s_Worker)
            usleep(100000);
    }
    if (s_Worker) {
        kill(s_Worker, SIGKILL);
        while (waitpid(s_Worker, nullptr, 0) < 0 && errno == EINTR) {}
        s_Worker = 0;
    }
}

[[noreturn]] static void Worker(const uint8_t* mac, pid_t health)
{
    ClearSignalFlags();  // the health process's, copied by the fork
    // A worker must not outlive its watchdog: the kernel tells it when the
    // health process ends, and one that ended before this line is seen here.
    Daemon_InstallHandler(DAEMON_PARENT_GONE_SIGNAL, Daemon_Signal);
    prctl(PR_SET_PDEATHSIG, DAEMON_PARENT_GONE_SIGNAL);
    if (getppid() != health) {
        Daemon_Log("VornDaemon(%d): Health process %d gone before start; exiting", (int)getpid(), (int)health);
        _exit(0);
    }
    Daemon_Log("VornDaemon(%d): Started. ppid %d", (int)getpid(), (int)getppid());
    int out = open("/dev/null", O_WRONLY | O_APPEND);
    int in = open("/dev/null", O_RDONLY);
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        close(out);
    }
    if (in >= 0) {
        dup2(in, STDIN_FILENO);
        close(in);
    }
    exit(Daemon_Thread(mac) == 0 ? 0 : DAEMON_EXIT_REFUSED);
}

int Daemon_Thread(const uint8_t* mac)
{
    const pid_t parent = getppid();  // before the start-up, which takes a while
    IgnoreSignals();
    for (int signal : {SIGUSR1, SIGRTMIN, SIGRTMIN + 1})
        Daemon_InstallHandler(signal, SIG_IGN);
    Daemon_InstallHandler(SIGRTMIN + 2, Daemon_Signal);

    if (int rc = VornCore_Init(mac); rc < 0) {
        Daemon_Log("VornDaemon(%d): Start refused (%i); see vorn.log", (int)getpid(), rc);
        VornCore_Dispose();
        return rc;
    }
    if (g_Daemon.init)
        g_Daemon.init();
    g_Daemon.running = 1;
    uint64_t next_kick = 0;

    while (!g_Daemon.stop) {
        if (g_VornCore.reboot_now == 1) {
            if (g_VornCore.reboot_reason == VORNCORE_REBOOT_MANUAL) {
                Daemon_Log("Rebooting now (Manual)...");
            } else if (g_VornCore.reboot_reason == VORNCORE_REBOOT_SOFTWARE_UPDATE) {
                Daemon_Log("Rebooting now (Software update)...");
                kill(parent, SIGRTMIN);
                SleepSecond();
            } else {
                Daemon_Log("Rebooting now (Unknown reason)...");
            }
            g_Daemon.stop = 1;
        } else {
            uint64_t now = SystemMonotonicMS(nullptr);
            if (now >= next_kick) {
                next_kick = now + DAEMON_KICK_INTERVAL_MS;
                if (getppid() == parent)  // once the health process is gone its pid is nobody's to signal
                    kill(parent, SIGUSR1);
            }
            VornCore_Work();
        }
        if (g_Daemon_StopWorkerSeen)
            g_Daemon.stop = 1;
        if (!g_Daemon.stop && (g_Daemon_ParentGoneSeen || getppid() != parent)) {
            Daemon_Log("VornDaemon(%d): Health process %d gone; exiting", (int)getpid(), (int)parent);
            g_Daemon.stop = 1;
        }
    }

    g_Daemon.running = 0;
    VornCore_DeliverBeforeQuit();
    if (g_Daemon.dispose)
        g_Daemon.dispose();
    VornCore_Dispose();
    Daemon_Log("VornDaemon(%d): Exiting", (int)getpid());
    return 0;
}

// The watchdog: one turn a second until a restart or a stop is requested.
static int Health(const uint8_t* mac)
{
    const int self = (int)getpid();
    Daemon_Log("VornHealtDaemon(%d): Started", self);
    for (;; SleepSecond()) {
        Reap();
        if (s_Refused) {
            Daemon_Log("VornHealthDeamon(%d): The worker refused to start; stopping", self);
            return -2;
        }
        uint64_t now = SystemMonotonicMS(nullptr);
        if (g_Daemon_KickSeen) {
            g_Daemon_KickSeen = 0;
            g_Daemon.kick_deadline = now + DAEMON_KICK_TIMEOUT_MS;
        }
        if (g_Daemon_StopHealthSeen) {
            g_Daemon_StopHealthSeen = 0;
            g_Daemon.stop_health = 1;
            Daemon_Log("Stop health requested");
        }
        if (g_Daemon_StopWorkerSeen) {
            g_Daemon_StopWorkerSeen = 0;
            g_Daemon.running = 0;
            Daemon_Log("Stop thread requested");
        }
        if (g_Daemon_RestartSeen) {
            g_Daemon_RestartSeen = 0;
            g_Daemon.restart = 1;
            Daemon_Log("Restart health requested");
        }
        if (!g_Daemon.restart && !g_Daemon.stop_health && now < g_Daemon.kick_deadline && g_Daemon.running)
            continue;

        if (now >= g_Daemon.kick_deadline && (s_Worker || g_Daemon.running))
            Daemon_Log("VornHealthDeamon(%d): Child signal timeout!", self);
        if (s_Worker) {
            if (g_Daemon.stop_health || g_Daemon.restart) {
                Daemon_Log("VornHealthDeamon(%d): shutting down pid %i", self, (int)s_Worker);
                kill(s_Worker, SIGRTMIN + 2);
                SleepSecond();
                AwaitWorker();
                SleepSecond();
            } else {
                if (!g_Daemon.running)
                    Daemon_Log("VornHealthDeamon(%d) running = false: killing pid %i", self, (int)s_Worker);
                else
                    Daemon_Log("VornHealthDeamon(%d): killing pid %i", self, (int)s_Worker);
                kill(s_Worker, SIGKILL);  // reaped on the next turn
            }
        }
        if (g_Daemon.restart) {
            g_Daemon.restart = 0;
            Daemon_Log("VornHealthDeamon(%d): Restarting health process", self);
            return 1;
        }
        if (g_Daemon.stop_health) {
            Daemon_Log("VornHealthDeamon(%d): Kill/shutdown detected! Exiting application", self);
            return -2;
        }

        g_Daemon.kick_deadline = SystemMonotonicMS(nullptr) + DAEMON_KICK_TIMEOUT_MS;
        fflush(nullptr);  // nothing buffered may be written twice
        pid_t pid = fork();
        if (pid < 0) {
            Daemon_Log("VornHealthDeamon(%d): Failed to fork a new Vorn daemon!", self);
        } else if (pid > 0) {
            s_Worker = pid;
            g_Daemon.running = 1;
            Daemon_Log("VornHealthDeamon(%d): Started a new child process %d", self, (int)pid);
        } else {
            Worker(mac, self);
        }
    }
}

int Daemon_Init(const uint8_t* mac, Daemon_Callback init, Daemon_Callback dispose)
{
    g_Daemon = Daemon{};
    g_Daemon.init = init;
    g_Daemon.dispose = dispose;
    IgnoreSignals();
    for (int signal : {SIGUSR1, SIGRTMIN, SIGRTMIN + 1, SIGRTMIN + 2})
        Daemon_InstallHandler(signal, Daemon_Signal);
    ClearSignalFlags();
    s_Worker = 0;
    s_Refused = false;

    Daemon_Log("Starting VornCore v%u.%u.%u in daemon mode...", VORNCORE_VERSION_MAJOR, VORNCORE_VERSION_MINOR,
               VORNCORE_VERSION_PATCH);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        Daemon_Log("VornHealtDaemon starter process: Failed to fork!");
        return -1;
    }
    if (pid > 0) {
        Daemon_Log("VornHealtDaemon starter process: A child pid is forked, shutting down");
        exit(0);
    }
    return Health(mac);
}
