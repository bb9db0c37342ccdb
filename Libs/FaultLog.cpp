#include "Libs/FaultLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"

// The caller's text ended as wrintf ends it ("\r\n" added unless it ends so,
// so a lone "\n" gives "\n\r\n"); with a note, the text without its line
// end, then the note. Line ends go in the format: wrintf escapes them in
// arguments.
static void Print(const char* format, va_list args, const char* note)
{
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    size_t n = strlen(text);
    bool lf = !*note && n >= 1 && text[n - 1] == '\n' && (n < 2 || text[n - 2] != '\r');
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        text[--n] = 0;
    wrintf(lf ? "%s%s\n" : "%s%s\r\n", text, note);
}

int FaultLog_Seen(FaultLog* log, const char* format, ...)
{
    uint64_t now = SystemMonotonicMS(nullptr);
    log->total++;
    log->count++;
    char note[64] = "";
    if (log->since == 0) {
        log->since = now ? now : 1;
    } else if (now - log->printed >= FAULTLOG_INTERVAL_MS) {
        snprintf(note, sizeof note, " (again %u times in %llu s)", log->count,
                 (unsigned long long)((now - log->printed) / 1000));
    } else {
        return 0;
    }
    log->printed = now;
    log->count = 0;
    va_list args;
    va_start(args, format);
    Print(format, args, note);
    va_end(args);
    return 1;
}

int FaultLog_End(FaultLog* log, const char* format, ...)
{
    if (log->since == 0)
        return 0;
    char note[64];
    snprintf(note, sizeof note, " (%u times in %llu s)", log->total,
             (unsigned long long)((SystemMonotonicMS(nullptr) - log->since) / 1000));
    *log = {};
    va_list args;
    va_start(args, format);
    Print(format, args, note);
    va_end(args);
    return 1;
}

bool FaultLog_Active(const FaultLog* log) { return log->since != 0; }

uint64_t FaultLog_RetryDelay(const FaultLog* log, uint64_t first_ms, uint64_t max_ms)
{
    uint64_t delay = first_ms;
    for (uint32_t i = 1; i < log->total && delay < max_ms; i++)
        delay *= 2;
    return delay < max_ms ? delay : max_ms;
}
