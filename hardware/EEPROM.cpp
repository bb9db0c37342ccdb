#include "hardware/EEPROM.h"

#include <algorithm>

#include "Libs/Console.h"

static constexpr int kPollLimit = 1024;

int EEPROM_Initialize(EEPROM* eeprom, I2C* bus, uint8_t address)
{
    wrintf("EEPROM_Initialize: %2X\r\n", address);
    eeprom->bus = bus;
    eeprom->address = address;
    eeprom->pageSize = 64;
    return 0;
}

// The chunk from address up to the end of its page, or the rest if shorter.
static int Chunk(const EEPROM* eeprom, uint16_t address, int remaining)
{
    return std::min(remaining, eeprom->pageSize - address % eeprom->pageSize);
}

int EEPROM_Read(EEPROM* eeprom, uint16_t address, uint8_t* destination, int length)
{
    I2C_SlowScope slow;
    while (length > 0) {
        int n = Chunk(eeprom, address, length);
        if (I2C_ReadBuffer(eeprom->bus, eeprom->address, address, 2, destination, n))
            return 1;
        destination += n;
        address = uint16_t(address + n);
        length -= n;
    }
    return 0;
}

// Acknowledge polling while the chip finishes its write cycle; no stop, the
// next transaction's start serves as a repeated start. 0 once it answers.
static int AwaitWriteCycle(const EEPROM* eeprom)
{
    for (int poll = 0; poll < kPollLimit; poll++) {
        I2C_StartCondition();
        I2C_PutByte(eeprom->address);
        int nack = I2C_GetACK();
        I2C_Delay();
        if (!nack)
            return 0;
    }
    return 1;
}

int EEPROM_Write(EEPROM* eeprom, uint16_t address, const uint8_t* source, int length)
{
    I2C_SlowScope slow;
    while (length > 0) {
        int n = Chunk(eeprom, address, length);
        if (I2C_WriteBuffer(eeprom->bus, eeprom->address, address, 2, source, n))
            return 1;
        if (AwaitWriteCycle(eeprom)) {
            I2C_StopCondition();  // leave the bus idle behind a chip that never answered
            return 1;             // an unconfirmed write is not a write
        }
        source += n;
        address = uint16_t(address + n);
        length -= n;
    }
    return 0;
}

void EEPROM_Dispose(EEPROM*) { wrintf("EEPROM_Dispose\r\n"); }
