// Clock register images of any content: a conversion either refuses or gives a
// time that builds back into registers which parse to the same time.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hardware/DS3231.h"
#include "hardware/RTCRegisters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t regs[16] = {};
    memcpy(regs, data, size < 16 ? size : 16);
    uint32_t epoch = 0;
    if (DS3231_Parse(regs, size < 16 ? int(size) : 16, &epoch) == 0) {
        uint8_t built[7];
        uint32_t back = 0;
        if (DS3231_Build(built, 7, &epoch) != 0 || DS3231_Parse(built, 7, &back) != 0 || back != epoch)
            abort();
    }
    struct tm tm = {};
    if (RTCRegisters_Decode(regs, false, &tm) == 0 &&
        (tm.tm_sec > 59 || tm.tm_min > 59 || tm.tm_hour > 23 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_mon > 11))
        abort();
    return 0;
}
