#include "hardware/DS3231.h"

#include <cstring>

#include "Libs/Console.h"
#include "Libs/TimeText.h"
#include "hardware/RTCRegisters.h"

int DS3231_Initialize(DS3231* ds, I2C* bus, uint8_t address)
{
    wrintf("DS3231_Initialize: %2X\r\n", address);
    ds->bus = bus;
    ds->address = address;
    ds->current = ds->readTime = 0;
    ds->readMoment = ds->nextRead = 0;
    return 0;
}

int DS3231_Parse(const uint8_t* registers, int length, uint32_t* epoch)
{
    if (length <= 6)
        return -1;
    struct tm tm = {};
    if (RTCRegisters_Decode(registers, true, &tm))
        return -1;
    int64_t seconds = my_timegm(&tm);
    if (seconds < 0 || seconds > int64_t(UINT32_MAX))
        return -1;  // past 2106 (century bit set) the time no longer fits the 32-bit epoch
    *epoch = uint32_t(seconds);
    return 0;
}

int DS3231_Build(uint8_t* r, int length, const uint32_t* epoch)
{
    if (length <= 6)
        return -1;
    time_t t = *epoch;
    struct tm tm;
    if (!gmtime_r(&t, &tm) || tm.tm_year < 100 || tm.tm_year >= 300)
        return -1;  // the year register counts from 2000, the century bit adds one hundred
    int year = tm.tm_year - 100;
    r[0] = RTCRegisters_BCD(tm.tm_sec) & 0x7F;
    r[1] = RTCRegisters_BCD(tm.tm_min) & 0x7F;
    r[2] = RTCRegisters_BCD(tm.tm_hour) & 0x3F;
    r[3] = uint8_t((tm.tm_wday + 1) & 7);
    r[4] = RTCRegisters_BCD(tm.tm_mday) & 0x3F;
    r[5] = uint8_t((RTCRegisters_BCD(tm.tm_mon + 1) & 0x1F) | (year / 100) << 7);
    r[6] = RTCRegisters_BCD(year % 100);
    return 0;
}

int DS3231_Get(DS3231* ds, uint32_t* epoch)
{
    uint8_t r[7];
    int result;
    {
        I2C_SlowScope slow;
        result = I2C_ReadBuffer(ds->bus, ds->address, 0, 1, r, 7);
    }
    if (result)
        return 1;
    return DS3231_Parse(r, 7, epoch);
}

int DS3231_Set(DS3231* ds, const uint32_t* epoch)
{
    uint8_t r[7];
    if (DS3231_Build(r, 7, epoch))
        return -1;
    {
        I2C_SlowScope slow;
        if (int w = I2C_WriteBuffer(ds->bus, ds->address, 0, 1, r, 7)) {
            wrintf("DS3231_Set.I2C_WriteBuffer: %i\r\n", w);
            return -2;
        }
        if (int rd = I2C_ReadBuffer(ds->bus, ds->address, 0, 1, r, 7)) {
            wrintf("DS3231_Set.I2C_ReadBuffer: %i\r\n", rd);
            return -2;
        }
    }
    uint32_t back;
    if (DS3231_Parse(r, 7, &back))
        return -3;
    if (back != *epoch) {
        wrintf("%u > %u\r\n", back, *epoch);
        return -4;
    }
    return 0;
}

void DS3231_Work(DS3231* ds, uint64_t now)
{
    if (now >= ds->nextRead) {
        ds->nextRead = now + 10000;
        uint32_t epoch;
        if (DS3231_Get(ds, &epoch) == 0) {
            ds->readTime = epoch;
            ds->readMoment = now;
        }
    }
    if (ds->readMoment && ds->readTime)
        ds->current = uint32_t(ds->readTime + (now - ds->readMoment) / 1000);
}

void DS3231_Dispose(DS3231*) { wrintf("DS3231_Dispose\r\n"); }
