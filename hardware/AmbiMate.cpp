/*
 * Runs the sensor module as a state machine that AmbiMate_Work moves on by at most one state per
 * call. After a one-second start delay it requests a scan, waits 100 ms, reads and prints the
 * block, then waits a second before the next scan. A failed transfer leads through the error state
 * back to the start delay. The waits only compare the caller's time with a deadline, so the caller
 * must keep calling with a millisecond clock.
 */
#include "hardware/AmbiMate.h"

#include <cstdio>

#include "Libs/Console.h"

int AmbiMate_Initialize(AmbiMate* sensor, I2C* bus, uint8_t address7)
{
    wrintf("AmbiMate_Initialize: %2X\r\n", address7);
    *sensor = AmbiMate{bus, AmbiMate_Initiate, uint8_t(address7 * 2), 0};
    // The bus code takes the address shifted left by one: 0x2A is stored as 0x54.
    return 0;
}

static bool ScanStart(AmbiMate* s)
{
    wrintf("AmbiMate_State_ScanStart\r\n");
    g_I2C_SpeedFast = 0;
    int begin = I2C_BeginTransmission(s->bus, s->address, 0);
    if (begin == 0) {
        I2C_WriteByte(s->bus, 0xC0);  // scan register
        I2C_WriteByte(s->bus, 0xFF);  // every sensor
    }
    // Ends the transmission even when it could not begin; only the begin result decides success.
    I2C_EndTransmission(s->bus);
    g_I2C_SpeedFast = 1;
    return begin == 0;
}

static bool ReadBlock(AmbiMate* s)
{
    wrintf("AmbiMate_State_Read\r\n");
    uint8_t b[16] = {};
    g_I2C_SpeedFast = 0;
    int result = I2C_ReadFromReg(s->bus, s->address, 0x00, b, 16);
    // Set back before the result is tested, so a failed read does not leave the flag at 0 for
    // later transfers.
    g_I2C_SpeedFast = 1;
    if (result)
        return false;
    // Sixteen pairs of digits, 15 commas and the terminator take 48 bytes, so the line fits.
    char line[16 * 3 + 1];
    int n = 0;
    for (int i = 0; i < 16; i++)
        n += snprintf(line + n, sizeof line - n, "%s%02x", i ? "," : "", b[i]);
    wrintf("%s\r\n", line);
    // Values are high byte first: 0x00, 0xE7 is 231, printed as 23.10 degrees. The i16 form reads
    // 0xFFFF as -1.
    auto u16 = [&](int i) { return unsigned(b[i] << 8 | b[i + 1]); };
    auto i16 = [&](int i) { return int(int16_t(u16(i))); };
    wrintf("Temperature: %2.2f\r\n", u16(1) / 10.0);
    wrintf("Humidity: %2.2f%%\r\n", u16(3) / 10.0);
    wrintf("Light: %i\r\n", i16(5));
    wrintf("Sound: %i\r\n", i16(7));
    wrintf("Battery: %2.2f\r\n", u16(9) / 1024.0 * 9.999999999999998);
    wrintf("Gas: %i\r\n", i16(11));
    wrintf("VOC: %i\r\n", i16(13));
    return true;
}

void AmbiMate_Work(AmbiMate* s, uint64_t now)
{
    switch (s->state) {
    case AmbiMate_Initiate:
        wrintf("AmbiMate_State_Initiate\r\n");
        s->deadline = now + 1000;
        s->state = AmbiMate_StartWait;
        break;
    case AmbiMate_StartWait:
    case AmbiMate_ScanWait:
    case AmbiMate_ReadWait:
        // One test serves all three waits; the state being left selects the next one.
        if (now >= s->deadline) {
            s->deadline = 0;
            s->state = s->state == AmbiMate_StartWait  ? AmbiMate_ScanStart
                       : s->state == AmbiMate_ScanWait ? AmbiMate_Read
                                                       : AmbiMate_ScanStart;
        }
        break;
    case AmbiMate_ScanStart:
        s->deadline = now + 100;
        s->state = ScanStart(s) ? AmbiMate_ScanWait : AmbiMate_Error;
        break;
    case AmbiMate_Read:
        s->deadline = now + 1000;
        s->state = ReadBlock(s) ? AmbiMate_ReadWait : AmbiMate_Error;
        break;
    default:
        wrintf("AmbiMate_State_Error\r\n");
        s->state = AmbiMate_Initiate;
        break;
    }
}

void AmbiMate_Dispose(AmbiMate*) { wrintf("AmbiMate_Dispose\r\n"); }
