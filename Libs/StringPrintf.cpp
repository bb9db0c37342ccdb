#include "Libs/StringPrintf.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kScratch = 2048;   // one converted number or pointer, with its NUL
constexpr int kMaxField = 2046;  // wider fields of numbers and pointers produce nothing

// The output with its room and the count of the whole text.
struct Sink {
    char* out;
    uint64_t room;  // characters that may still be written (size - 1 at first)
    uint64_t pos;
    int64_t count;

    // n characters of the text: all counted, as many written as fit.
    void Put(const char* text, uint64_t n)
    {
        const uint64_t k = out ? std::min(n, room) : 0;
        if (k)
            std::memcpy(out + pos, text, k);
        pos += k;
        room -= k;
        count += static_cast<int64_t>(n);
    }
    // n copies of one character.
    void Fill(char c, uint64_t n)
    {
        const uint64_t k = out ? std::min(n, room) : 0;
        if (k)
            std::memset(out + pos, c, k);
        pos += k;
        room -= k;
        count += static_cast<int64_t>(n);
    }
};

// One conversion as read from the format, with its rebuilt printf text.
struct Conversion {
    char text[kScratch];  // "%", flag, width, "." precision, modifier, letter
    int len = 0;
    bool fits = true;  // false once the rebuilt text would pass 2047 characters
    char flag = 0;
    int64_t width = 0;  // magnitude; a negative "*" width sets left instead
    bool left = false;  // "-" given, or a negative "*" width
    int64_t precision = -1;
    int bits = 32;  // argument width of the integer conversions
    bool short_int = false;

    void Add(const char* piece, int n)
    {
        if (!fits || len + n > kScratch - 1) {
            fits = false;
            return;
        }
        std::memcpy(text + len, piece, n);
        len += n;
        text[len] = 0;
    }
    void Add(char c) { Add(&c, 1); }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits: copied into the rebuilt text as written (so a
// leading 0 still pads), its value kept below a billion.
int64_t ReadDigits(const char*& p, Conversion& c)
{
    const char* start = p;
    int64_t value = 0;
    while (IsDigit(*p))
        value = std::min<int64_t>(value * 10 + (*p++ - '0'), 1000000000);
    c.Add(start, static_cast<int>(p - start));
    return value;
}

void AddNumber(Conversion& c, int value)
{
    char digits[16];
    c.Add(digits, std::snprintf(digits, sizeof digits, "%d", value));
}

// Formats one number or pointer through the C library into the scratch of
// the rebuilt text; nothing when the field or the text is too wide.
template <typename T>
void Convert(Sink& sink, Conversion& c, char letter, T value)
{
    if (c.width > kMaxField || !c.fits)
        return;
    if (c.short_int)
        c.Add('h');
    if (c.bits == 64)
        c.Add("ll", 2);
    c.Add(letter);
    if (!c.fits)
        return;
    char scratch[kScratch];
    const int n = std::snprintf(scratch, sizeof scratch, c.text, value);
    if (n >= 0 && n < kScratch)
        sink.Put(scratch, static_cast<uint64_t>(n));
}

void PutText(Sink& sink, const Conversion& c, const char* text)
{
    if (!text)
        text = "(null)";
    const uint64_t len = std::strlen(text);
    uint64_t field = static_cast<uint64_t>(c.width);
    // Only "%N.Ns" cuts a text: any other longer text widens its field.
    if (len > field && c.precision != c.width)
        field = len;
    const uint64_t shown = std::min(len, field);
    if (c.left) {
        sink.Put(text, shown);
        sink.Fill(' ', field - shown);
    } else {
        sink.Fill(' ', field - shown);
        sink.Put(text, shown);
    }
}

}  // namespace

int String_vsnprintf(char* out, uint64_t size, const char* format, va_list args)
{
    Sink sink{size ? out : nullptr, size ? size - 1 : 0, 0, 0};
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            sink.Put(p++, 1);
            continue;
        }
        if (!*++p)
            break;  // a "%" at the very end
        Conversion c;
        c.Add('%');
        if (std::strchr(" -+#'", *p)) {
            c.flag = *p++;
            c.Add(c.flag);
            c.left = c.flag == '-';
        }
        if (*p == '*') {
            p++;
            const int w = va_arg(args, int);
            AddNumber(c, w);
            c.width = w < 0 ? -static_cast<int64_t>(w) : w;
            c.left = c.left || w < 0;
        } else if (IsDigit(*p)) {
            c.width = ReadDigits(p, c);
        }
        if (*p == '.') {
            p++;
            if (*p == '*') {
                p++;
                const int prec = va_arg(args, int);
                if (prec >= 0) {  // a negative one counts as none
                    c.Add('.');
                    AddNumber(c, prec);
                    c.precision = prec;
                }
            } else {
                c.Add('.');
                c.precision = ReadDigits(p, c);
            }
        }
        if (p[0] == 'l' && p[1] == 'l') {
            c.bits = 64;
            p += 2;
        } else if (*p == 'l' || *p == 'L') {
            c.bits = 64;
            p++;
        } else if (*p == 'h') {
            c.short_int = true;
            p++;
        }
        if (!*p)
            break;
        const char letter = *p++;
        switch (letter) {
        case 'd':
        case 'i':
            if (c.bits == 64)
                Convert(sink, c, letter, va_arg(args, long long));
            else
                Convert(sink, c, letter, va_arg(args, int));
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'b':
        case 'B':
            if (c.bits == 64)
                Convert(sink, c, letter, va_arg(args, unsigned long long));
            else
                Convert(sink, c, letter, va_arg(args, unsigned));
            break;
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G': {
            const double value = va_arg(args, double);
            c.bits = 32;  // floats are double whatever the modifier
            c.short_int = false;
            if (c.width > kMaxField)
                break;
            if (std::isnan(value))
                sink.Put("\"nan\"", 5);
            else
                Convert(sink, c, letter, value);
            break;
        }
        case 'p':
            c.bits = 32;
            c.short_int = false;
            Convert(sink, c, letter, va_arg(args, void*));
            break;
        case 's': PutText(sink, c, va_arg(args, const char*)); break;
        case 'c':
            if (c.width <= 1) {
                const char ch = static_cast<char>(va_arg(args, int));
                sink.Put(&ch, 1);
            } else {
                sink.Put(va_arg(args, const char*), static_cast<uint64_t>(c.width));
            }
            break;
        case 'n': *va_arg(args, int*) = static_cast<int>(std::min<int64_t>(sink.count, INT_MAX)); break;
        case '%': sink.Put("%", 1); break;
        default:  // no conversion: nothing written, no argument taken
            break;
        }
    }
    if (sink.out)
        sink.out[sink.pos] = 0;
    return static_cast<int>(std::min<int64_t>(sink.count, INT_MAX));
}

int String_snprintf(char* out, int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = String_vsnprintf(out, size > 0 ? static_cast<uint64_t>(size) : 0, format, args);
    va_end(args);
    return n;
}
