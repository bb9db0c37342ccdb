// The formatter and the date-number parser on any input: the first 8 bytes
// are the instant, the rest the format or the number text. The output stays
// within size + 1 bytes and is terminated; a parsed number is finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "schedules/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9 || size > 4096)
        return 0;
    int64_t raw;
    memcpy(&raw, data, 8);
    double epoch = double(raw % 400000000000ll);  // years 1 to 14000 either way of 1970
    std::vector<char> text(data + 9, data + size);
    text.push_back('\0');
    size_t cap = data[8] % 64;
    std::vector<char> out(cap + 1 + 16, 'x');
    for (int mode = 0; mode < 3; mode++) {
        Clock_Print(out.data(), cap, text.data(), mode, epoch);
        if (strnlen(out.data(), cap + 1) > cap || out[cap + 1] != 'x')
            abort();
    }
    Clock_Print2(out.data(), cap, text.data(), data[8] % 10, data[8] & 1, epoch);
    double e = 0;
    int r = Clock_ScanDateNumber(&e, text.data());
    if ((r != 0 && r != 1) || !std::isfinite(e))
        abort();
    return 0;
}
