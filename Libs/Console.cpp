#include "Libs/Console.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <initializer_list>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "Libs/SystemTime.h"

static char g_wrintf_buffer[2048];
static char g_Logger[2048];
static char g_unistd_buffer[1024];

#ifdef VORN_QUIET_CONSOLE
// Fuzz builds print nothing: console lines cost a fuzzer more than the code
// it drives. wrintf still formats each line; the few plain prints go to
// /dev/null from the start. Nor do they write log files (here and core/LogFile.cpp)
// in whatever folder they run.
__attribute__((constructor)) static void QuietStdout() { (void)!freopen("/dev/null", "w", stdout); }
#endif

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

size_t CountControls(const char* text, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < n; i++)
        count += IsControl((unsigned char)text[i]);
    return count;
}

// A bounded output that counts what would have been written, as snprintf does.
struct Sink {
    char* out;
    size_t size;
    size_t n;
    void Put(char c)
    {
        if (n + 1 < size)
            out[n] = c;
        n++;
    }
    void Put(const char* text, size_t length)
    {
        for (size_t i = 0; i < length; i++)
            Put(text[i]);
    }
    void Pad(size_t count)
    {
        while (count--)
            Put(' ');
    }
    void PutEscaped(unsigned char c)
    {
        if (!IsControl(c))
            return Put(char(c));
        static constexpr char hex[] = "0123456789abcdef";
        Put('\\');
        if (c == '\r' || c == '\n' || c == '\t')
            return Put(c == '\r' ? 'r' : c == '\n' ? 'n' : 't');
        Put('x');
        Put(hex[c >> 4]);
        Put(hex[c & 15]);
    }
};

size_t EscapedLength(const char* text, size_t n)
{
    size_t length = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        length += !IsControl(c) ? 1 : c == '\r' || c == '\n' || c == '\t' ? 2 : 4;
    }
    return length;
}

// One text conversion, padded to its width by what it prints.
void PutText(Sink& sink, const char* text, size_t n, int width, bool left)
{
    size_t printed = EscapedLength(text, n);
    size_t pad = width > 0 && size_t(width) > printed ? size_t(width) - printed : 0;
    if (!left)
        sink.Pad(pad);
    for (size_t i = 0; i < n; i++)
        sink.PutEscaped((unsigned char)text[i]);
    if (left)
        sink.Pad(pad);
}

// One conversion of a format: its text and what its fields say.
struct Spec {
    const char* text;  // from its "%" to its conversion letter
    size_t length;
    int stars[2];  // the values of its "*" fields, in order
    int starCount;
    int width;      // 0 none
    int precision;  // -1 none
    bool left;      // "-"
    int longs;      // 'l' counts one, "ll" and 'q' two
    char size;      // 'h', 'z', 'j', 't', 'L' or 0
    char conversion;
};

// Reads one conversion at *f (its "%" already passed) and the "*" fields' arguments.
Spec ReadSpec(const char*& f, va_list* args)
{
    Spec s{f - 1, 0, {0, 0}, 0, 0, -1, false, 0, 0, 0};
    for (; *f && strchr("-+ #0'", *f); f++)
        s.left |= *f == '-';
    if (*f == '*') {
        s.width = s.stars[s.starCount++] = va_arg(*args, int);
        if (s.width < 0)
            s.left = true, s.width = -s.width;
        f++;
    } else {
        for (; *f >= '0' && *f <= '9'; f++)
            s.width = s.width * 10 + (*f - '0');
    }
    if (*f == '.') {
        f++;
        if (*f == '*') {
            s.precision = s.stars[s.starCount++] = va_arg(*args, int);
            f++;
        } else {
            for (s.precision = 0; *f >= '0' && *f <= '9'; f++)
                s.precision = s.precision * 10 + (*f - '0');
        }
    }
    for (; *f && strchr("hlLqjzt", *f); f++) {
        if (*f == 'l')
            s.longs++;
        else if (*f == 'q')
            s.longs = 2;
        else
            s.size = *f;
    }
    s.conversion = *f ? *f++ : 0;
    s.length = size_t(f - s.text);
    return s;
}

// One number or pointer conversion, by the C library.
template <class T>
void PutNumber(Sink& sink, const Spec& s, T value)
{
    char format[32], text[512];
    if (s.length >= sizeof format)
        return;
    memcpy(format, s.text, s.length);
    format[s.length] = 0;
    int n = s.starCount == 0   ? snprintf(text, sizeof text, format, value)
            : s.starCount == 1 ? snprintf(text, sizeof text, format, s.stars[0], value)
                               : snprintf(text, sizeof text, format, s.stars[0], s.stars[1], value);
    if (n > 0)
        sink.Put(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
}

// An integer conversion, its argument taken by its length modifier.
template <class Int, class Long, class LongLong, class Size, class Max>
void PutInteger(Sink& sink, const Spec& s, va_list* args)
{
    if (s.size == 'z' || s.size == 't')
        PutNumber(sink, s, va_arg(*args, Size));
    else if (s.size == 'j')
        PutNumber(sink, s, va_arg(*args, Max));
    else if (s.longs >= 2)
        PutNumber(sink, s, va_arg(*args, LongLong));
    else if (s.longs == 1)
        PutNumber(sink, s, va_arg(*args, Long));
    else
        PutNumber(sink, s, va_arg(*args, Int));
}

}  // namespace

int Console_FormatEscaped(char* out, size_t size, const char* format, va_list arguments)
{
    va_list args;
    va_copy(args, arguments);  // handed on by address to the readers
    Sink sink{out, size, 0};
    for (const char* f = format; *f;) {
        if (*f++ != '%') {
            sink.Put(f[-1]);
            continue;
        }
        const Spec s = ReadSpec(f, &args);
        switch (s.conversion) {
        case '%': sink.Put('%'); break;
        case 's':
            if (s.longs) {
                PutNumber(sink, s, va_arg(args, const wchar_t*));
            } else {
                const char* text = va_arg(args, const char*);
                if (!text)  // as the C library prints it
                    text = s.precision < 0 || s.precision >= 6 ? "(null)" : "";
                PutText(sink, text, s.precision < 0 ? strlen(text) : strnlen(text, size_t(s.precision)), s.width,
                        s.left);
            }
            break;
        case 'c':
            if (s.longs) {
                PutNumber(sink, s, va_arg(args, wint_t));
            } else {
                const char c = char(va_arg(args, int));
                PutText(sink, &c, 1, s.width, s.left);
            }
            break;
        case 'd':
        case 'i': PutInteger<int, long, long long, ptrdiff_t, intmax_t>(sink, s, &args); break;
        case 'u':
        case 'o':
        case 'x':
        case 'X': PutInteger<unsigned, unsigned long, unsigned long long, size_t, uintmax_t>(sink, s, &args); break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (s.size == 'L')
                PutNumber(sink, s, va_arg(args, long double));
            else
                PutNumber(sink, s, va_arg(args, double));
            break;
        case 'p': PutNumber(sink, s, va_arg(args, void*)); break;
        case 'n': (void)va_arg(args, void*); break;  // nothing is written through it
        case 'm': {
            const char* text = strerror(errno);
            PutText(sink, text, strlen(text), s.width, s.left);
            break;
        }
        default: sink.Put(s.text, s.length); break;  // not a conversion: as it stands
        }
    }
    va_end(args);
    if (size)
        out[sink.n < size ? sink.n : size - 1] = 0;
    return int(sink.n);
}

static size_t StampUTC(char* out, size_t size, time_t seconds, const char* format)
{
    struct tm tm;
    gmtime_r(&seconds, &tm);
    return strftime(out, size, format, &tm);
}

// Prints the stamp and the text, then the line end the format asks for.
static void Print(const char* format, va_list args, bool escape)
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
    char* text = g_wrintf_buffer + stamp_len;
    const size_t room = sizeof g_wrintf_buffer - stamp_len;
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(text, room, format, args);
    // Only when the arguments brought control characters of their own (the
    // output holds more than the format) is the line formatted again, escaped.
    if (escape &&
        (n < 0 || size_t(n) >= room || CountControls(text, size_t(n)) != CountControls(format, strlen(format))))
        Console_FormatEscaped(text, room, format, again);
    va_end(again);
#ifdef VORN_QUIET_CONSOLE
    return;
#endif
    fputs(g_wrintf_buffer, stdout);
    size_t flen = strlen(format);
    if (flen >= 2 && !(format[flen - 2] == '\r' && format[flen - 1] == '\n'))
        puts("\r");
}

void wrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Print(format, args, true);
    va_end(args);
}

void wrintf_block(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Print(format, args, false);
    va_end(args);
}

void Logger_Print(const char* format, ...)
{
#ifdef VORN_QUIET_CONSOLE
    return;
#endif
    uint64_t ms = SystemTimeMS(nullptr);
    uint32_t seconds = SystemTime();
    size_t n = StampUTC(g_Logger, sizeof g_Logger, seconds, "%Y-%m-%d %H:%M:%S.");
    if (n == 0)
        return;
    n += snprintf(g_Logger + n, sizeof g_Logger - n, "%lu > ", (unsigned long)(ms - (uint64_t)seconds * 1000u));
    va_list args;
    va_start(args, format);
    int text = Console_FormatEscaped(g_Logger + n, sizeof g_Logger - n - 2, format, args);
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
