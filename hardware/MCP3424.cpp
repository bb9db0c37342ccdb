/*
 * Cycles a converter chip through its four channels, one conversion at a time, without blocking
 * for the result. MCP3424_Work starts a conversion, sets a deadline and returns; a later call past
 * that deadline reads the code into values. A channel whose set-up fails is tried again after a
 * second.
 */
#include "hardware/MCP3424.h"

#include "Libs/Console.h"

int MCP3424_Initialize(MCP3424* adc, I2C* bus, uint8_t address)
{
    wrintf("MCP3424_Initialize: %2X\r\n", address);
    *adc = MCP3424{bus, MCP3424_Start, address, {0, 0, 0, 0}, 0, 0};
    return 0;
}

// These transactions set the flag back to fast, not to what it was: the chip's own rule.
int MCP3424_SetupChannel(MCP3424* adc, uint8_t channel)
{
    g_I2C_SpeedFast = 0;
    int begin = I2C_BeginTransmission(adc->bus, adc->address, 0);
    // The configuration byte for channel 2 is 0x80 | 0x40 = 0xC0.
    if (begin == 0)
        I2C_WriteByte(adc->bus, uint8_t(0x80 | (channel & 3) << 5));  // one-shot, 12 bits, gain 1
    I2C_EndTransmission(adc->bus);
    g_I2C_SpeedFast = 1;
    return begin ? 1 : 0;
}

int MCP3424_Read(MCP3424* adc)
{
    g_I2C_SpeedFast = 0;
    if (I2C_BeginTransmission(adc->bus, adc->address, 1) == 0) {
        uint8_t high = I2C_ReadByte(adc->bus);
        I2C_SendACK();
        uint8_t low = I2C_ReadByte(adc->bus);
        I2C_SendACK();
        I2C_ReadByte(adc->bus);  // the echoed configuration
        I2C_NACK();
        int code = high << 8 | low;
        // The chip repeats the sign in the top bits of a 12-bit code, so 0xFF 0xFE is 65534 and
        // becomes -2.
        if ((high & 0xE0) == 0xE0)
            code -= 65536;
        adc->values[adc->channel & 3] = float(code);
    }
    I2C_EndTransmission(adc->bus);
    g_I2C_SpeedFast = 1;
    return 0;
}

void MCP3424_Work(MCP3424* adc, uint64_t now)
{
    // A deadline of 0 means no wait.
    if (adc->deadline && now < adc->deadline)
        return;
    switch (adc->state) {
    case MCP3424_Start:
        adc->deadline = 0;
        adc->state = MCP3424_Convert;
        break;
    case MCP3424_NextChannel:
        adc->channel = uint8_t((adc->channel + 1) & 3);
        // Only the step from channel 2 to 3 waits the full second; after the others the next call
        // may convert.
        adc->deadline = adc->channel == 3 ? now + 1000 : 0;
        adc->state = MCP3424_Convert;
        break;
    case MCP3424_Convert:
        if (MCP3424_SetupChannel(adc, adc->channel) == 0) {
            adc->deadline = now + 60;
            adc->state = MCP3424_ReadState;
        } else {
            wrintf("MCP3424_SetupChannel: FAILED\r\n");
            adc->deadline = now + 1000;
            adc->state = MCP3424_ErrorWait;
        }
        break;
    case MCP3424_ReadState:
        MCP3424_Read(adc);
        adc->deadline = now + 10;
        adc->state = MCP3424_NextChannel;
        break;
    default: adc->state = MCP3424_Convert; break;
    }
}

void MCP3424_Dispose(MCP3424*) { wrintf("MCP3424_Dispose\r\n"); }
