/*
 * Steps a converter chip through reset, two set-up commands and then endless channel writes, doing
 * at most one I2C transfer per MAX5825_Work call. The owner changes the requested values at any
 * time, and WriteStep finds the differences by comparing them with what was last sent. A set-up
 * command that is not acknowledged leaves the state as it is, so the next call sends it again.
 */
#include "hardware/MAX5825.h"

#include <cmath>
#include <cstring>

#include "Libs/Console.h"

int MAX5825_Initialize(MAX5825* dac, I2C* bus, uint8_t address)
{
    wrintf("MAX5825_Initialize: %2X\r\n", address);
    memset(dac, 0, sizeof *dac);
    dac->bus = bus;
    dac->address = address;
    dac->state = MAX5825_Initiate;
    dac->writeInterval = 100;
    dac->refreshPeriod = 5000;
    return 0;
}

// 10.0 gives 65535 and 5.0 gives 32767 (32767.5 cut); 11.0 comes to 72088 and wraps to 6552, and
// -1.0 wraps to 58983.
uint16_t MAX5825_Code(float value)
{
    double product = std::trunc(double(value) * 6553.5);
    if (!std::isfinite(product))
        return 0;
    double wrapped = std::fmod(product, 65536.0);  // the low 16 bits, also of values out of range
    if (wrapped < 0)
        wrapped += 65536.0;
    return uint16_t(wrapped);
}

// One command of three bytes with its state line; true when the chip took it.
static bool Command(MAX5825* dac, const char* line, uint8_t a, uint8_t b, uint8_t c)
{
    wrintf("%s\r\n", line);
    const uint8_t bytes[] = {a, b, c};
    return I2C_Write(dac->bus, dac->address, bytes, 3) == 0;
}

static void WriteStep(MAX5825* dac, uint64_t now)
{
    MAX5825_Output& out = dac->outputs[dac->channel];
    bool changed = !(out.requested == out.sent);  // NaN always counts as changed
    if (changed || now >= dac->refreshDeadline) {
        uint16_t code = MAX5825_Code(out.requested);
        const uint8_t bytes[] = {uint8_t(0xA0 + dac->channel), uint8_t(code >> 8), uint8_t(code)};
        // sent moves only on success, so a changed value is tried again when its channel next
        // comes round.
        if (I2C_Write(dac->bus, dac->address, bytes, 3) == 0)
            out.sent = out.requested;
        dac->nextWrite = now + dac->writeInterval;
        dac->state = MAX5825_Wait;
    }
    // Unchanged channels pass without a wait. refreshDeadline starts at 0, so the first round
    // writes all eight channels even where requested and sent are both 0.
    if (++dac->channel == 8) {
        dac->channel = 0;
        if (now >= dac->refreshDeadline)
            dac->refreshDeadline = now + dac->refreshPeriod;
    }
}

void MAX5825_Work(MAX5825* dac, uint64_t now)
{
    I2C_SlowScope slow;
    switch (dac->state) {
    case MAX5825_Initiate:
        wrintf("MAX5825_State_Initiate\r\n");
        // Waits out a split transfer that another driver may hold open on the bus.
        if (!dac->bus->open)
            dac->state = MAX5825_Reset;
        break;
    case MAX5825_Reset:
        if (Command(dac, "MAX5825_State_Reset", 0x35, 0x96, 0x30))
            dac->state = MAX5825_SetupDefault;
        break;
    case MAX5825_SetupDefault:
        if (Command(dac, "MAX5825_State_Setup_Default", 0x60, 0xFF, 0x20))
            dac->state = MAX5825_SetupRef;
        break;
    case MAX5825_SetupRef:
        if (Command(dac, "MAX5825_State_Setup_Ref", 0x25, 0x00, 0x00))
            dac->state = MAX5825_Write;
        break;
    case MAX5825_Write: WriteStep(dac, now); break;
    case MAX5825_Wait:
        if (now >= dac->nextWrite) {
            dac->nextWrite = now + dac->writeInterval;
            dac->state = MAX5825_Write;
        }
        break;
    }
}

void MAX5825_Dispose(MAX5825*) { wrintf("MAX5825_Dispose\r\n"); }
