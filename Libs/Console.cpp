#include "Libs/Console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "Libs/SystemTime.h"

static char g_wrintf_buffer[2048];
static char g_Logger[2048];
static char g_unistd_buffer[1024];

#ifdef VORN_QUIET_CONSOLE
// Fuzz builds print nothing: console lines cost a fuzzer more than the code
// it drives. wrintf still formats each line; the few plain prints go to
// /dev/null from the start.
__attribute__((constructor)) static void QuietStdout() { (void)!freopen("/dev/null", "w", stdout); }
#endif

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
#ifdef VORN_QUIET_CONSOLE
    return;
#endif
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
