#pragma once
// Daemon mode: the launched process (the starter) forks the health process and
// exits; the health process forks the worker, which runs the core and the
// controller like the foreground loop with its console discarded, and replaces
// it when its keep-alive (SIGUSR1, every second) stops for 10 s. Signals to the
// health process: SIGRTMIN restarts the program, SIGRTMIN+1 stops it,
// SIGRTMIN+2 replaces the worker. Every event is a line of "daemon.log".
#include <csignal>
#include <cstdint>

inline constexpr char DAEMON_LOG_FILE[] = "daemon.log";
constexpr uint64_t DAEMON_KICK_INTERVAL_MS = 1000;
constexpr uint64_t DAEMON_KICK_TIMEOUT_MS = 10000;
constexpr int DAEMON_EXIT_REFUSED = 78;           // the worker's status when its start was refused
#define DAEMON_PARENT_GONE_SIGNAL (SIGRTMIN + 3)  // the worker's: its health process ended

using Daemon_Callback = void (*)();

struct Daemon {
    uint8_t stop;             // worker: leave the loop
    uint8_t running;          // health: a worker is believed to run; worker: 1 while its loop runs
    uint8_t stop_health;      // health: a stop was requested
    uint8_t restart;          // health: a restart was requested
    uint64_t kick_deadline;   // health: monotonic ms by which the next keep-alive is due
    Daemon_Callback init;     // run after VornCore_Init in the worker
    Daemon_Callback dispose;  // run before VornCore_Dispose in the worker, and by Daemon_Dispose
};

extern Daemon g_Daemon;  // each process has its own copy after fork

// Set by Daemon_Signal, read and cleared by the loops.
extern volatile sig_atomic_t g_Daemon_KickSeen;        // SIGUSR1
extern volatile sig_atomic_t g_Daemon_RestartSeen;     // SIGRTMIN
extern volatile sig_atomic_t g_Daemon_StopHealthSeen;  // SIGRTMIN+1
extern volatile sig_atomic_t g_Daemon_StopWorkerSeen;  // SIGRTMIN+2
extern volatile sig_atomic_t g_Daemon_ParentGoneSeen;  // DAEMON_PARENT_GONE_SIGNAL, in the worker

// The starter and the worker end inside it with status 0. The health process
// returns 1 when a restart was requested and -2 when told to stop or when its
// worker refused to start; the starter returns -1 when it cannot fork. A
// worker ends by itself once its health process is gone.
int Daemon_Init(const uint8_t* mac, Daemon_Callback init, Daemon_Callback dispose);
// The worker's life: core, controller, loop, shutdown. 0, or the core's refusal.
int Daemon_Thread(const uint8_t* mac);
void Daemon_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Daemon_Dispose();  // the dispose callback, when set
void Daemon_Signal(int signal);
int Daemon_InstallHandler(int signal, void (*handler)(int));  // empty mask, SA_RESTART; sigaction's result
