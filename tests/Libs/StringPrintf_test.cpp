#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Libs/StringPrintf.h"

namespace {

// What one call gives: the text written into a buffer of size bytes, and the count.
struct Result {
    std::string text;
    int count;
};

template <typename... A>
Result Ours(int size, const char* format, A... args)
{
    std::vector<char> buf(size > 0 ? size + 8 : 8, '@');
    const int n = String_snprintf(buf.data(), size, format, args...);
    return {size > 0 ? std::string(buf.data()) : std::string(), n};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename... A>
Result Libc(int size, const char* format, A... args)
{
    std::vector<char> buf(size > 0 ? size + 8 : 8, '@');
    const int n = std::snprintf(size > 0 ? buf.data() : nullptr, size > 0 ? size : 0, format, args...);
    return {size > 0 ? std::string(buf.data()) : std::string(), n};
}
#pragma GCC diagnostic pop

// Every size from nothing to one more than the text: the same count each
// time, the text cut to size - 1 characters, the NUL always written.
template <typename... A>
void ExpectCutsAtEverySize(const std::string& full, int count, const char* format, A... args)
{
    for (int size = 0; size <= static_cast<int>(full.size()) + 1; size++) {
        SCOPED_TRACE(size);
        const Result r = Ours(size, format, args...);
        EXPECT_EQ(r.count, count);
        if (size > 0) {
            EXPECT_EQ(r.text, full.substr(0, size - 1));
        }
    }
    EXPECT_EQ(String_snprintf(nullptr, 100, format, args...), count);  // counts only
    EXPECT_EQ(String_snprintf(nullptr, -1, format, args...), count);
}

// Ours against the C library for one format and argument, at a few sizes.
template <typename T>
void ExpectAsLibc(const std::string& format, T value, const std::string& libc_format)
{
    SCOPED_TRACE(format);
    const Result full = Libc(4096, libc_format.c_str(), value);
    for (int size : {0, 1, 3, full.count, full.count + 1, 4096}) {
        SCOPED_TRACE(size);
        const Result ours = Ours(size, format.c_str(), value);
        const Result libc = Libc(size, libc_format.c_str(), value);
        EXPECT_EQ(ours.count, libc.count);
        EXPECT_EQ(ours.text, libc.text);
    }
}

const char* const kFlags[] = {"", " ", "-", "+", "#", "'"};
const char* const kWidths[] = {"", "1", "7", "07", "12"};
const char* const kPrecisions[] = {"", ".", ".0", ".3", ".10"};

}  // namespace

TEST(StringPrintf, IntegersAsTheCLibrary)
{
    const char* const modifiers[] = {"", "h", "l", "ll", "L"};
    const long long values[] = {
        0, 1, -1, 42, -42, 255, 70000, -2147483648LL, 4294967295LL, 1LL << 40, -(1LL << 62), 0x7FFFFFFFFFFFFFFFLL};
    for (const char* letter : {"d", "i", "o", "u", "x", "X", "b", "B"})
        for (const char* flag : kFlags)
            for (const char* width : kWidths)
                for (const char* precision : kPrecisions)
                    for (const char* mod : modifiers)
                        for (long long v : values) {
                            const std::string head = std::string("[%") + flag + width + precision;
                            const std::string ours = head + mod + letter + "]";
                            // glibc reads "L" on integers as "ll" too.
                            if (mod[0] == 'l' || mod[0] == 'L')
                                ExpectAsLibc(ours, v, head + "ll" + letter + "]");
                            else
                                ExpectAsLibc(ours, static_cast<int>(v), head + mod + letter + "]");
                        }
}

TEST(StringPrintf, FloatsAndPointersAsTheCLibrary)
{
    const double values[] = {0.0, -0.0, 1.5, -123.456, 2.5e-7, 1e300, -1e-300, INFINITY, -INFINITY, 1.0 / 3};
    for (const char* letter : {"e", "f", "g", "E", "G"})
        for (const char* flag : kFlags)
            for (const char* width : kWidths)
                for (const char* precision : kPrecisions)
                    for (const char* mod : {"", "l", "L"})  // always a double
                        for (double v : values) {
                            const std::string head = std::string("<%") + flag + width + precision;
                            ExpectAsLibc(head + mod + letter + ">", v, head + letter + ">");
                        }
    for (const char* flag : kFlags)
        for (const char* width : kWidths)
            for (void* p : {static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1234abcd)})
                ExpectAsLibc(std::string("%") + flag + width + "p", p, std::string("%") + flag + width + "p");
}

TEST(StringPrintf, StarWidthsAndPrecisionsAsTheCLibrary)
{
    struct Case {
        const char* format;
        int width, precision;
        long long value;
    };
    const Case cases[] = {
        {"%*.*d", 8, 3, 42},
        {"%*.*d", -8, 3, 42},
        {"%-*.*d", -8, 3, 42},
        {"%*.*d", 8, -1, 42},
        {"%+*.*lld", 20, 15, -(1LL << 40)},
        {"%#*.*x", 10, 6, 255},
        {"%*.*u", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const bool wide = std::string(c.format).find("ll") != std::string::npos;
        const Result libc = wide ? Libc(256, c.format, c.width, c.precision, c.value)
                                 : Libc(256, c.format, c.width, c.precision, static_cast<int>(c.value));
        const Result ours = wide ? Ours(256, c.format, c.width, c.precision, c.value)
                                 : Ours(256, c.format, c.width, c.precision, static_cast<int>(c.value));
        EXPECT_EQ(ours.text, libc.text);
        EXPECT_EQ(ours.count, libc.count);
    }
    const Result a = Ours(64, "[%*.*f]", -12, 2, 3.14159), b = Libc(64, "[%*.*f]", -12, 2, 3.14159);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.count, b.count);
}

// The engine's own rules, with the exact results when output is cut.
TEST(StringPrintf, OwnRulesAndCounts)
{
    ExpectCutsAtEverySize("id=00042;", 9, "id=%05d;", 42);
    EXPECT_EQ(Ours(4, "id=%05d;", 42).text, "id=");
    ExpectCutsAtEverySize("abcdef", 6, "%.3s", "abcdef");  // a precision alone cuts nothing
    ExpectCutsAtEverySize("abc", 3, "%3.3s", "abcdef");    // width and precision equal: cut
    ExpectCutsAtEverySize("abcdef", 6, "%2s", "abcdef");   // the field widens to the text
    ExpectCutsAtEverySize("abcdef", 6, "%4.2s", "abcdef");
    ExpectCutsAtEverySize("     abc", 8, "%8s", "abc");
    ExpectCutsAtEverySize("abc     ", 8, "%-8s", "abc");
    ExpectCutsAtEverySize("ab   |", 6, "%*s|", -5, "ab");  // a negative "*" width puts the text first
    ExpectCutsAtEverySize("(null)", 6, "%s", static_cast<const char*>(nullptr));
    ExpectCutsAtEverySize("", 0, "%0.0s", "abc");
    ExpectCutsAtEverySize("wxyz", 4, "%4c", "wxyz12");  // bytes from a pointer
    ExpectCutsAtEverySize("[wx]", 4, "[%*c]", 2, "wxyz");
    ExpectCutsAtEverySize("A", 1, "%c", 65);
    ExpectCutsAtEverySize("A", 1, "%-1c", 65);
    ExpectCutsAtEverySize("\"nan\"", 5, "%f", NAN);
    ExpectCutsAtEverySize("x\"nan\"z", 7, "x%12.3e%lyz", -NAN, 0);  // "%ly": no conversion, no argument
    ExpectCutsAtEverySize("1099511627776 -5", 16, "%lld %ld", 1LL << 40, -5L);
    ExpectCutsAtEverySize("5d|7", 4, "%-+5d|%d", 7);  // a second flag is the letter
    ExpectCutsAtEverySize("d", 1, "%hhd", 5);         // "hh" is "h" and the letter "h"
    ExpectCutsAtEverySize("%|%", 3, "%%|%5%");
    ExpectCutsAtEverySize("abc", 3, "abc%");          // a "%" at the end ends the work
    ExpectCutsAtEverySize("ab", 2, "ab%-5.3l");       // as does a format ending before its letter
    ExpectCutsAtEverySize("2", 1, "%2047d%d", 1, 2);  // too wide: nothing, but the argument is taken
    ExpectCutsAtEverySize("|", 1, "%2047p|", static_cast<void*>(nullptr));
    ExpectCutsAtEverySize(std::string(2045, ' ') + "1", 2046, "%2046d", 1);
    ExpectCutsAtEverySize("|", 1, "%.3000f|", 1.0);  // longer than the scratch: nothing
    ExpectCutsAtEverySize("|2", 2, "%*d|%d", 3000, 1, 2);

    int stored = -1;
    ExpectCutsAtEverySize("abcde", 5, "abc%nde", &stored);
    EXPECT_EQ(stored, 3);
    stored = -1;
    EXPECT_EQ(String_snprintf(nullptr, 0, "%8s%n", "x", &stored), 8);
    EXPECT_EQ(stored, 8);  // the count follows the field, not what was written
}

TEST(StringPrintf, WritesNothingWithoutRoom)
{
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(String_snprintf(buf, 0, "%d", 12345), 5);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(String_snprintf(buf, -3, "%s", "abc"), 3);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(String_snprintf(buf, 1, "%s", "abc"), 3);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');
}
