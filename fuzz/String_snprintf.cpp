// The printf engine over formats built from random conversions, each paired
// with arguments of the types it takes: the count is the same whether the
// output is missing, cut or roomy; a cut output is the roomy one's start and
// always terminated; nothing is written past the size; "%n" stores agree.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Libs/StringPrintf.h"

namespace {

constexpr int kMaxArgs = 5;
constexpr int kMaxWidth = 3000;  // over the 2046 limit, under the byte source's size
constexpr size_t kRoomy = 1 << 15;

enum Kind : uint8_t { Int, Long, Double, Pointer };
struct Arg {
    Kind kind;
    long long i;
    double d;
    const void* p;
};

struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word() { return Byte() | Byte() << 8 | Byte() << 16 | uint32_t{Byte()} << 24; }
};

char g_bytes[4096];      // what "%Nc" copies from
char g_text[65];         // what "%s" shows
int g_counts[kMaxArgs];  // where "%n" stores

// One format with its arguments.
struct Case {
    std::string format;
    std::vector<Arg> args;
    int stores = 0;
};

void AddConversion(Reader& r, Case& c)
{
    static const char kLiteral[] = "ab .-+#'0123456789*lhL";
    for (int n = r.Byte() % 3; n > 0; n--)
        c.format += kLiteral[r.Byte() % (sizeof kLiteral - 1)];
    c.format += '%';
    const uint8_t shape = r.Byte();
    static const char kFlags[] = " -+#'";
    if (shape % 7 < 5)
        c.format += kFlags[shape % 7];
    if (shape % 7 == 4 && r.Byte() % 4 == 0) {  // a second flag: the letter of a conversion that takes nothing
        c.format += kFlags[r.Byte() % 5];
        return;
    }
    long long width = 0;
    switch (r.Byte() % 4) {
    case 1:
        width = r.Word() % (kMaxWidth + 1);
        if (r.Byte() % 4 == 0)
            c.format += '0';
        c.format += std::to_string(width);
        break;
    case 2: {
        const int w = static_cast<int>(r.Word() % (2 * kMaxWidth + 1)) - kMaxWidth;
        c.format += '*';
        c.args.push_back({Int, w, 0, nullptr});
        width = std::llabs(w);
        break;
    }
    default: break;
    }
    switch (r.Byte() % 5) {
    case 1: c.format += '.'; break;
    case 2: c.format += '.' + std::to_string(r.Word() % 40); break;
    case 3: c.format += '.' + std::to_string(r.Word() % (kMaxWidth + 1)); break;
    case 4:
        c.format += ".*";
        c.args.push_back({Int, static_cast<int>(r.Word() % (kMaxWidth + 10)) - 5, 0, nullptr});
        break;
    default: break;
    }
    static const char* const kModifiers[] = {"", "h", "l", "ll", "L"};
    const char* modifier = kModifiers[r.Byte() % 5];
    c.format += modifier;
    const bool wide = modifier[0] == 'l' || modifier[0] == 'L';
    static const char kLetters[] = "diouxXbBeEfgGpscn%yk";
    const char letter = kLetters[r.Byte() % (sizeof kLetters - 1)];
    c.format += letter;
    const uint32_t raw = r.Word();
    switch (letter) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'b':
    case 'B':
        if (wide)
            c.args.push_back({Long, static_cast<long long>(uint64_t{raw} << 32 | r.Word()), 0, nullptr});
        else
            c.args.push_back({Int, static_cast<int32_t>(raw), 0, nullptr});
        break;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': {
        const uint64_t bits = uint64_t{raw} << 32 | r.Word();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        c.args.push_back({Double, 0, d, nullptr});
        break;
    }
    case 'p': c.args.push_back({Pointer, 0, 0, reinterpret_cast<void*>(uintptr_t{raw})}); break;
    case 's': c.args.push_back({Pointer, 0, 0, raw % 8 ? g_text : nullptr}); break;
    case 'c':
        if (width <= 1)
            c.args.push_back({Int, static_cast<int32_t>(raw), 0, nullptr});
        else
            c.args.push_back({Pointer, 0, 0, g_bytes});
        break;
    case 'n': c.args.push_back({Pointer, 0, 0, &g_counts[c.stores++]}); break;
    default: break;  // "%%" and letters that are no conversion take nothing
    }
}

// Every run of the case through one argument list.
template <typename... A>
void Check(const Case& c, A... a)
{
    const char* format = c.format.c_str();
    const int count = String_snprintf(nullptr, 0, format, a...);
    int stored[kMaxArgs];
    std::memcpy(stored, g_counts, sizeof stored);
    std::vector<char> roomy(kRoomy);
    if (String_snprintf(roomy.data(), kRoomy, format, a...) != count || count < 0 ||
        static_cast<size_t>(count) >= kRoomy || roomy[count] != 0 || std::memcmp(stored, g_counts, sizeof stored) != 0)
        abort();
    for (int size : {1, 2, count / 2 + 1, count, count + 1}) {
        if (size <= 0)
            continue;
        char* cut = static_cast<char*>(std::malloc(size));  // exactly size bytes: a write past them is caught
        if (String_snprintf(cut, size, format, a...) != count)
            abort();
        const int kept = std::min(size - 1, count);
        if (std::memcmp(cut, roomy.data(), kept) != 0 || cut[kept] != 0)
            abort();
        std::free(cut);
    }
}

// Turns the argument records into a real argument list of matching types.
template <typename... A>
void Dispatch(const Case& c, size_t next, A... a)
{
    if constexpr (sizeof...(A) < kMaxArgs) {
        if (next < c.args.size()) {
            const Arg& x = c.args[next];
            switch (x.kind) {
            case Int: return Dispatch(c, next + 1, a..., static_cast<int>(x.i));
            case Long: return Dispatch(c, next + 1, a..., x.i);
            case Double: return Dispatch(c, next + 1, a..., x.d);
            case Pointer: return Dispatch(c, next + 1, a..., x.p);
            }
        }
    }
    Check(c, a...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader r{data, size};
    for (size_t i = 0; i < sizeof g_bytes; i++)
        g_bytes[i] = static_cast<char>(i * 131 + 7);
    std::memset(g_text, 0, sizeof g_text);
    for (int i = 0, n = r.Byte() % 65; i < n; i++)
        g_text[i] = static_cast<char>(r.Byte() | 1);
    Case c;
    while (r.at < r.size) {
        Case next = c;
        AddConversion(r, next);
        if (next.args.size() > kMaxArgs)
            break;
        c = next;
    }
    Dispatch(c, 0);
    return 0;
}
