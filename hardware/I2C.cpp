/*
 * Drives the two-wire bus in software, building each transfer from start, byte, acknowledge and
 * stop steps. Whole transfers run Open, the byte helpers and Finish within one call, and their
 * return code names the phase that went unacknowledged. Split transfers run I2C_BeginTransmission,
 * the single-byte calls and I2C_EndTransmission in that order, with the open flag set in between.
 * After a start the helpers leave SCL low, so the next one may change SDA freely.
 */
#include "hardware/I2C.h"

#include "hardware/BoardIO.h"

uint8_t g_I2C_SpeedFast = 1;

static void Sda(int level) { BoardIO_Get().sda(level); }
static void Scl(int level) { BoardIO_Get().scl(level); }
static void Bracket() { BoardIO_Get().i2cBracket(); }

void I2C_Delay() { BoardIO_Get().delay(g_I2C_SpeedFast ? 16 : 64); }

void I2C_StartCondition()
{
    Sda(1);
    Scl(1);
    I2C_Delay();
    Sda(0);
    I2C_Delay();
    Scl(0);
}

// SDA is released while SCL is still low, since raising it with SCL high would be a stop.
static void RestartCondition()
{
    Sda(1);
    I2C_Delay();
    Scl(1);
    I2C_Delay();
    I2C_Delay();
    Sda(0);
    I2C_Delay();
    Scl(0);
}

void I2C_StopCondition()
{
    Scl(0);  // clock first, so lowering SDA is never read as a start
    Sda(0);
    I2C_Delay();
    Scl(1);
    I2C_Delay();
    Sda(1);
}

// Expects SCL low and SDA already settled; a change of SDA during the high phase would be taken as
// a start or stop.
static void Clock()
{
    I2C_Delay();
    Scl(1);
    I2C_Delay();
    I2C_Delay();
    Scl(0);
    I2C_Delay();
}

int I2C_GetACK()
{
    Sda(1);
    I2C_Delay();
    // The chip answers while SCL is low, before the ninth pulse; a line still high ends the phase
    // without that pulse.
    if (BoardIO_Get().sdaRead())
        return 1;
    Clock();
    I2C_Delay();
    return 0;
}

void I2C_SendACK()
{
    Sda(0);
    I2C_Delay();
    Clock();
    Sda(1);
    I2C_Delay();
}

void I2C_NACK()
{
    Sda(1);
    I2C_Delay();
    Clock();
    Sda(0);
    I2C_Delay();
}

void I2C_PutByte(uint8_t byte)
{
    for (int bit = 7; bit >= 0; bit--) {
        Sda((byte >> bit) & 1);
        I2C_Delay();
        Clock();
    }
    Sda(1);
}

static uint8_t GetByte()
{
    uint8_t byte = 0;
    Sda(1);
    for (int bit = 0; bit < 8; bit++) {
        byte = uint8_t(byte << 1 | (BoardIO_Get().sdaRead() ? 1 : 0));
        I2C_Delay();
        Clock();
    }
    return byte;
}

// Ends a transaction: stop condition, bus released, the phase's code.
static int Finish(int code)
{
    I2C_StopCondition();
    Bracket();
    return code;
}

// Bytes with their acknowledges; false at the first one missing.
static bool PutAll(const uint8_t* data, int length)
{
    for (int i = 0; i < length; i++) {
        I2C_PutByte(data[i]);
        if (I2C_GetACK())
            return false;
    }
    return true;
}

// High byte first: register 0x1234 with regLength 2 goes out as 0x12, then 0x34; regLength 0 sends
// nothing.
static bool PutRegister(uint32_t reg, int regLength)
{
    for (int i = regLength - 1; i >= 0; i--) {
        I2C_PutByte(uint8_t(reg >> (8 * i)));
        if (I2C_GetACK())
            return false;
    }
    return true;
}

static void GetAll(uint8_t* buffer, int length)
{
    for (int i = 0; i < length; i++) {
        buffer[i] = GetByte();
        // Declining the last byte makes the chip let go of SDA, which the stop condition needs.
        if (i + 1 < length)
            I2C_SendACK();
        else
            I2C_NACK();
    }
}

// Claims the bus, start condition and address byte; true when acknowledged.
static bool Open(uint8_t address)
{
    Bracket();
    I2C_StartCondition();
    I2C_PutByte(address);
    return !I2C_GetACK();
}

int I2C_Initialize(I2C* bus)
{
    bus->open = 0;
    return 0;
}

int I2C_BeginTransmission(I2C* bus, uint8_t address, int read)
{
    // A second begin must not disturb the open transfer, so the lines are left alone.
    if (bus->open)
        return 2;
    if (!Open(uint8_t((address & 0xFE) | (read ? 1 : 0))))
        return Finish(1);
    bus->open = 1;
    Bracket();
    return 0;
}

int I2C_EndTransmission(I2C* bus)
{
    Bracket();
    I2C_StopCondition();
    Bracket();
    bus->open = 0;
    return 0;
}

int I2C_WriteByte(I2C*, uint8_t byte)
{
    I2C_PutByte(byte);
    I2C_GetACK();
    return 0;
}

uint8_t I2C_ReadByte(I2C*) { return GetByte(); }

int I2C_Write(I2C*, uint8_t address, const uint8_t* data, int length)
{
    if (!Open(address))
        return Finish(1);
    if (!PutAll(data, length))
        return Finish(2);
    return Finish(0);
}

int I2C_WriteBuffer(I2C*, uint8_t address, uint32_t reg, int regLength, const uint8_t* data, int length)
{
    if (!Open(address))
        return Finish(1);
    if (!PutRegister(reg, regLength))
        return Finish(2);
    if (!PutAll(data, length))
        return Finish(3);
    return Finish(0);
}

// The address goes out first as a write and again with bit 0 set after a repeated start, so
// callers pass it with bit 0 clear.
int I2C_Read(I2C*, uint8_t address, uint8_t* buffer, int length)
{
    if (!Open(address))
        return Finish(1);
    RestartCondition();
    I2C_PutByte(address | 1);
    if (I2C_GetACK())
        return Finish(3);
    GetAll(buffer, length);
    return Finish(0);
}

int I2C_ReadBuffer(I2C*, uint8_t address, uint32_t reg, int regLength, uint8_t* buffer, int length)
{
    if (!Open(address))
        return Finish(1);
    if (!PutRegister(reg, regLength))
        return Finish(2);
    RestartCondition();
    I2C_Delay();
    I2C_Delay();
    I2C_PutByte(address | 1);
    if (I2C_GetACK())
        return Finish(3);
    I2C_Delay();
    I2C_Delay();
    I2C_Delay();
    GetAll(buffer, length);
    return Finish(0);
}

int I2C_ReadFromReg(I2C* bus, uint8_t address, uint8_t reg, uint8_t* buffer, int length)
{
    // The register number goes in a transfer of its own, ended by a stop, where I2C_ReadBuffer
    // joins the two with a repeated start.
    if (I2C_BeginTransmission(bus, address, 0) == 0) {
        I2C_WriteByte(bus, reg);
        I2C_EndTransmission(bus);
    }
    return I2C_Read(bus, address, buffer, length);
}

void I2C_Dispose(I2C*) {}
