#pragma once
// Bit-banged I2C master: every bit is made on the SDA and SCL hooks of
// BoardIO with a busy delay between changes. One bus, one timing flag for the
// whole process; the record only remembers an open BeginTransmission.
// Address bytes are the 7-bit address shifted left, bit 0 the read bit.
#include <cstdint>

struct I2C {
    uint8_t open;  // 1 while a BeginTransmission transaction is open
};

extern uint8_t g_I2C_SpeedFast;  // 1: 16-cycle bit delay, 0: 64 cycles (slow chips)

int I2C_Initialize(I2C* bus);                                    // 0
int I2C_BeginTransmission(I2C* bus, uint8_t address, int read);  // 0 acked and open, 1 not acked, 2 already open
int I2C_EndTransmission(I2C* bus);                               // 0
int I2C_WriteByte(I2C* bus, uint8_t byte);                       // 0 (the acknowledge is not read)
uint8_t I2C_ReadByte(I2C* bus);                                  // the byte, no acknowledge sent
int I2C_Write(I2C* bus, uint8_t address, const uint8_t* data, int length);  // 0, 1 address, 2 data not acked
int I2C_WriteBuffer(I2C* bus, uint8_t address, uint32_t reg, int regLength, const uint8_t* data,
                    int length);                                       // 0, 1, 2 register, 3 data
int I2C_Read(I2C* bus, uint8_t address, uint8_t* buffer, int length);  // 0, 1 address, 3 read address not acked
int I2C_ReadBuffer(I2C* bus, uint8_t address, uint32_t reg, int regLength, uint8_t* buffer, int length);  // 0, 1, 2, 3
int I2C_ReadFromReg(I2C* bus, uint8_t address, uint8_t reg, uint8_t* buffer,
                    int length);  // the final I2C_Read's result
void I2C_Dispose(I2C* bus);

// Line primitives, shared with the EEPROM driver's polling and the byte-wise readers.
void I2C_Delay();
void I2C_StartCondition();
void I2C_StopCondition();
void I2C_PutByte(uint8_t byte);  // 8 bits out, SDA released after
int I2C_GetACK();                // 0 acknowledged, 1 not
void I2C_SendACK();              // acknowledge a byte read
void I2C_NACK();                 // decline it (the last byte of a read)

// Saves g_I2C_SpeedFast, sets slow timing, restores it at the end of the scope.
struct I2C_SlowScope {
    uint8_t saved = g_I2C_SpeedFast;
    I2C_SlowScope() { g_I2C_SpeedFast = 0; }
    ~I2C_SlowScope() { g_I2C_SpeedFast = saved; }
    I2C_SlowScope(const I2C_SlowScope&) = delete;
    I2C_SlowScope& operator=(const I2C_SlowScope&) = delete;
};
