#pragma once
// Serial EEPROM with 64-byte pages and 16-bit memory addresses on the I2C bus.
// The record belongs to the caller; transfers run at slow bus timing and are
// cut into chunks that never cross a page.
#include <cstdint>

#include "hardware/I2C.h"

struct EEPROM {
    I2C* bus;           // not owned
    uint8_t address;    // device address byte
    uint16_t pageSize;  // 64
};

int EEPROM_Initialize(EEPROM* eeprom, I2C* bus, uint8_t address);                     // 0
int EEPROM_Read(EEPROM* eeprom, uint16_t address, uint8_t* destination, int length);  // 0, 1 a chunk failed
int EEPROM_Write(EEPROM* eeprom, uint16_t address, const uint8_t* source,
                 int length);  // 0, 1 a chunk failed or its write cycle never ended
void EEPROM_Dispose(EEPROM* eeprom);
