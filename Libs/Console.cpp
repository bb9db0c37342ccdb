#include "Libs/Console.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "Libs/SystemTime.h"

static char g_wrintf_buffer[2048];
static char g_Logger[2048];
static char g_unistd_buffer[1024];

static size_t StampUTC(char* out, size_t size, time_t seconds, const char* format)
{
    struct tm tm;
    gmtime_r(&seconds, &tm);
    return strftime(out, size, format, &tm);
}

void wrintf(const char* format, ...)
{
    // The stamp changes once a second; formatting it for every line would cost
    // more than the line itself.
    static uint32_t stamp_seconds = 0;
    static char stamp[32];
    static size_t stamp_len = 0;
    uint32_t seconds = SystemTime();
    if (seconds != stamp_seconds || stamp_len == 0) {
        stamp_len = StampUTC(stamp, sizeof stamp, seconds, "%Y-%m-%d %H:%M:%S: ");
        stamp_seconds = seconds;
    }
    g_wrintf_buffer[0] = 0;
    memcpy(g_wrintf_buffer, stamp, stamp_len + 1);
    size_t n = stamp_len;
    va_list args;
    va_start(args, format);
    vsnprintf(g_wrintf_buffer + n, sizeof g_wrintf_buffer - n, format, args);
    va_end(args);
    fputs(g_wrintf_buffer, stdout);
    size_t flen = strlen(format);
    if (flen >= 2 && !(format[flen - 2] == '\r' && format[flen - 1] == '\n'))
        puts("\r");
}

void Logger_Print(const char* format, ...)
{
    uint64_t ms = SystemTimeMS(nullptr);
    uint32_t seconds = SystemTime();
    size_t n = StampUTC(g_Logger, sizeof g_Logger, seconds, "%Y-%m-%d %H:%M:%S.");
    if (n == 0)
        return;
    n += snprintf(g_Logger + n, sizeof g_Logger - n, "%lu > ", (unsigned long)(ms - (uint64_t)seconds * 1000u));
    va_list args;
    va_start(args, format);
    int text = vsnprintf(g_Logger + n, sizeof g_Logger - n - 2, format, args);
    va_end(args);
    if (text <= 0)
        return;
    n = strlen(g_Logger);
    memcpy(g_Logger + n, "\r\n", 3);
    n += 2;

    FILE* file = fopen("Ostrel.log", "a");
    if (!file) {
        wrintf("Failed to open Ostrel.log!");
        return;
    }
    for (size_t done = 0; done < n;) {
        size_t w = fwrite(g_Logger + done, 1, n - done, file);
        if (w == 0)
            break;
        done += w;
    }
    fclose(file);
}

int kbhit()
{
    struct termios saved, raw;
    bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        raw = saved;
        raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
    fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    int c = getchar();
    if (tty)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    fcntl(STDIN_FILENO, F_SETFL, flags);
    if (c == EOF) {
        clearerr(stdin);
        return 0;
    }
    ungetc(c, stdin);
    return 1;
}

char* getInput(const char* prompt)
{
    wrintf("%s", prompt);
    memset(g_unistd_buffer, 0, sizeof g_unistd_buffer);
    if (!fgets(g_unistd_buffer, sizeof g_unistd_buffer, stdin))
        return g_unistd_buffer;
    if (char* nl = strchr(g_unistd_buffer, '\n'))
        *nl = 0;
    return g_unistd_buffer;
}

// The terminal's settings before Console_KeysBegin, put back by Console_KeysEnd.
static struct termios s_keys_saved;
static volatile sig_atomic_t s_keys_raw = 0;

static void KeysSignal(int signal)
{
    if (s_keys_raw)
        tcsetattr(STDIN_FILENO, TCSANOW, &s_keys_saved);
    s_keys_raw = 0;
    raise(signal);  // the handler was reset: the signal now does what it would have done
}

int Console_KeysBegin()
{
    struct termios raw;
    if (!s_keys_raw && tcgetattr(STDIN_FILENO, &s_keys_saved) == 0) {
        raw = s_keys_saved;
        raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;  // a read never waits
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
            s_keys_raw = 1;
            static bool once = false;
            if (!once) {
                once = true;
                atexit(Console_KeysEnd);
                struct sigaction sa = {};
                sa.sa_handler = KeysSignal;
                sa.sa_flags = SA_RESETHAND;
                for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
                    struct sigaction old;
                    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
                        sigaction(sig, &sa, nullptr);  // a signal someone handles or ignores stays theirs
                }
            }
        }
    }
    return STDIN_FILENO;
}

int Console_ReadKey()
{
    // Asked first, so that input which is not a terminal (a pipe) never blocks the loop.
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return -1;
    if (p.revents & POLLNVAL)
        return -2;
    unsigned char key;
    ssize_t n = read(STDIN_FILENO, &key, 1);
    if (n == 1)
        return key;
    return n < 0 && (errno == EAGAIN || errno == EINTR) ? -1 : -2;
}

void Console_KeysEnd()
{
    if (s_keys_raw)
        tcsetattr(STDIN_FILENO, TCSANOW, &s_keys_saved);
    s_keys_raw = 0;
}
