#include "hardware/RTC_3225.h"

#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "core/VornCore.h"
#include "hardware/RTCRegisters.h"

int RTC_3225_Read(RTC_3225* rtc)
{
    I2C_SlowScope slow;
    int result = I2C_ReadBuffer(rtc->bus, RTC_3225_ADDRESS, 0, 1, rtc->registers, 16);
    if (result) {
        wrintf("RTC READ ERROR: %i\r\n", result);
        return -1;
    }
    return 0;
}

int RTC_3225_Write(RTC_3225* rtc)
{
    I2C_SlowScope slow;
    int result = I2C_WriteBuffer(rtc->bus, RTC_3225_ADDRESS, 0, 1, rtc->registers, 16);
    if (result) {
        wrintf("RTC WRITE ERROR: %i\r\n", result);
        return -2;
    }
    return 0;
}

int RTC_3225_Parse(RTC_3225* rtc)
{
    struct tm tm = rtc->time.utc;  // weekday, day of year and daylight fields stay
    if (RTCRegisters_Decode(rtc->registers, false, &tm))
        return -1;
    DateTimeMS parsed = rtc->time;
    if (DateTimeMS_SetTM(&parsed, &tm, 1))
        return -1;
    rtc->time = parsed;
    return 0;
}

void RTC_3225_Compose(RTC_3225* rtc)
{
    const struct tm& t = rtc->time.utc;
    uint8_t* r = rtc->registers;
    r[0] = RTCRegisters_BCD(t.tm_sec);
    r[1] = RTCRegisters_BCD(t.tm_min);
    r[2] = RTCRegisters_BCD(t.tm_hour);
    r[4] = RTCRegisters_BCD(t.tm_mday);
    r[5] = RTCRegisters_BCD(t.tm_mon + 1);
    r[6] = RTCRegisters_BCD(t.tm_year - 100);
    memset(r + 7, 0, 9);  // registers 7-15 go out as zeros, as the chip has always been written
}

// A chip time worth giving the system clock: converted and not before the build date.
static bool Plausible(const RTC_3225* rtc) { return rtc->time.epoch >= VORNCORE_BUILD_DATE_MS; }

int RTC_3225_Initialize(RTC_3225* rtc, I2C* bus)
{
    wrintf("RTC INIT: %2X\r\n", RTC_3225_ADDRESS);
    memset(rtc, 0, sizeof *rtc);
    rtc->bus = bus;
    bool have = DateTimeMS_SetEpoch(&rtc->time, 0) == 0;
    have = RTC_3225_Read(rtc) == 0 && have && RTC_3225_Parse(rtc) == 0 && Plausible(rtc);
    wrintf("RTC TIME: %s\r\n", rtc->time.utc_text);
    if (have) {
        uint64_t ms = rtc->time.epoch;
        SetSystemTimeMS(&ms);
    }
    g_SystemTimeMS_Changed = 0;
    rtc->nextRead = 0;
    return 0;
}

void RTC_3225_Work(RTC_3225* rtc, uint64_t now)
{
    if (g_SystemTimeMS_Changed) {
        // Until the time zone is applied the record cannot follow; the chip keeps its time and the flag stays.
        if (DateTimeMS_SetEpoch(&rtc->time, SystemTimeMS(nullptr)))
            return;
        g_SystemTimeMS_Changed = 0;
        RTC_3225_Compose(rtc);
        wrintf("RTC_3225_Write: %i\r\n", RTC_3225_Write(rtc));
        return;
    }
    if (now < rtc->nextRead)
        return;
    rtc->nextRead = now + 1000;
    if (RTC_3225_Read(rtc))
        return;
    uint64_t system = SystemTimeMS(nullptr);
    if (RTC_3225_Parse(rtc) || !Plausible(rtc))
        return;  // a garbled or impossible read counts as failed
    // The chip keeps whole seconds; the 1000-ms margin keeps its truncation from stepping the clock.
    if (abs_uint64(system, rtc->time.epoch) > 1000) {
        uint64_t ms = rtc->time.epoch;
        SetSystemTimeMS(&ms);
        g_SystemTimeMS_Changed = 0;
    }
}

void RTC_3225_Dispose(RTC_3225*) { wrintf("RTC_3225_Dispose\r\n"); }
