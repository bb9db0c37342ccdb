#include "hardware/RTCRegisters.h"

// Two BCD digits under a tens mask; -1 when a digit is above 9 or the value above max.
static int Digits(uint8_t reg, uint8_t tensMask, int min, int max)
{
    int tens = (reg & tensMask) >> 4, units = reg & 0x0F;
    int value = tens * 10 + units;
    return units > 9 || tens > 9 || value < min || value > max ? -1 : value;
}

int RTCRegisters_Decode(const uint8_t* r, bool century, struct tm* tm)
{
    int sec = Digits(r[0], 0x70, 0, 59), min = Digits(r[1], 0x70, 0, 59), hour = Digits(r[2], 0x30, 0, 23);
    int day = Digits(r[4], 0x30, 1, 31), month = Digits(r[5], 0x10, 1, 12), year = Digits(r[6], 0xF0, 0, 99);
    if (sec < 0 || min < 0 || hour < 0 || day < 0 || month < 0 || year < 0)
        return -1;
    tm->tm_sec = sec;
    tm->tm_min = min;
    tm->tm_hour = hour;
    tm->tm_mday = day;
    tm->tm_mon = month - 1;
    tm->tm_year = 100 + year + (century && (r[5] & 0x80) ? 100 : 0);
    return 0;
}

uint8_t RTCRegisters_BCD(int value) { return uint8_t((value / 10) << 4 | value % 10); }
