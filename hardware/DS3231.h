#pragma once
// DS3231 clock chip: read every 10 s, with a running estimate of the time in
// epoch seconds between reads; it can set the chip and check the setting by
// reading it back. The record belongs to the caller and is set up in place.
#include <cstdint>

#include "hardware/I2C.h"

struct DS3231 {
    I2C* bus;             // not owned
    uint8_t address;      // address byte
    uint32_t current;     // running estimate, epoch s; 0 until the first good read
    uint32_t readTime;    // the chip's time at the last good read
    uint64_t readMoment;  // the caller's ms clock at that read
    uint64_t nextRead;    // ms deadline
};

int DS3231_Initialize(DS3231* ds, I2C* bus, uint8_t address);  // 0
void DS3231_Work(DS3231* ds, uint64_t now);
int DS3231_Get(DS3231* ds, uint32_t* epoch);  // 0, 1 bus failed, -1 registers out of range
int DS3231_Set(
    DS3231* ds,
    const uint32_t* epoch);  // 0, -1 not representable, -2 bus, -3 read-back out of range, -4 read-back differs
int DS3231_Parse(const uint8_t* registers, int length, uint32_t* epoch);  // 0, -1 too short or out of range
int DS3231_Build(uint8_t* registers, int length, const uint32_t* epoch);  // 0, -1 too short or outside 2000-2199
void DS3231_Dispose(DS3231* ds);
