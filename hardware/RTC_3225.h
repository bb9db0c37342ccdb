#pragma once
// Clock chip at address byte 0x64 coupled with the system clock: at start the
// system clock is set from the chip, afterwards the chip follows every change
// of the system clock and corrects it when the two drift over a second apart.
// The record belongs to the caller and is set up in place.
#include <cstdint>

#include "Libs/DateTimeMS.h"
#include "hardware/I2C.h"

constexpr uint8_t RTC_3225_ADDRESS = 0x64;

struct RTC_3225 {
    I2C* bus;               // not owned
    uint8_t registers[16];  // image of chip registers 0x00-0x0F
    DateTimeMS time;        // the clock's last known time
    uint64_t nextRead;      // ms deadline
};

int RTC_3225_Initialize(RTC_3225* rtc, I2C* bus);  // 0
void RTC_3225_Work(RTC_3225* rtc, uint64_t now);
int RTC_3225_Read(RTC_3225* rtc);   // 0, -1 bus failed
int RTC_3225_Write(RTC_3225* rtc);  // 0, -2 bus failed
int RTC_3225_Parse(
    RTC_3225* rtc);  // 0 time set from the image, -1 registers out of range or not convertible (time kept)
void RTC_3225_Compose(RTC_3225* rtc);
void RTC_3225_Dispose(RTC_3225* rtc);
