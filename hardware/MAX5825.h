#pragma once
// MAX5825 eight-channel converter: reset and configure, then write each
// channel whose requested value changed, one write per 100 ms, and every
// channel again each 5 s. The owner writes `requested`; full scale is 10.0.
#include <cstdint>

#include "hardware/I2C.h"

enum MAX5825_State {
    MAX5825_Initiate,
    MAX5825_Reset,
    MAX5825_SetupDefault,
    MAX5825_SetupRef,
    MAX5825_Write,
    MAX5825_Wait
};

struct MAX5825_Output {
    float sent;       // last written to the chip
    float requested;  // what the owner wants
};

struct MAX5825 {
    I2C* bus;         // not owned
    int32_t state;    // MAX5825_State
    uint8_t address;  // address byte
    uint8_t channel;  // visited next, 0..7
    MAX5825_Output outputs[8];
    uint64_t writeInterval;  // 100 ms
    uint64_t nextWrite;
    uint64_t refreshPeriod;  // 5000 ms
    uint64_t refreshDeadline;
};

int MAX5825_Initialize(MAX5825* dac, I2C* bus, uint8_t address);  // 0
void MAX5825_Work(MAX5825* dac, uint64_t now);
uint16_t MAX5825_Code(float value);  // value x 6553.5 truncated, low 16 bits; NaN and infinities 0
void MAX5825_Dispose(MAX5825* dac);
