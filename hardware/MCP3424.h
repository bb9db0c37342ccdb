#pragma once
// MCP3424 four-channel converter: one-shot 12-bit conversions of channels
// 0, 1, 2, a 1000-ms pause, 3, and round again, keeping each channel's last
// signed code. The record belongs to the caller and is set up in place.
#include <cstdint>

#include "hardware/I2C.h"

enum MCP3424_State {
    MCP3424_Start = 0,
    MCP3424_NextChannel = 1,
    MCP3424_Convert = 2,
    MCP3424_ReadState = 3,
    MCP3424_ErrorWait = 4
};

struct MCP3424 {
    I2C* bus;           // not owned
    int32_t state;      // MCP3424_State
    uint8_t address;    // address byte
    float values[4];    // last signed code per channel
    uint8_t channel;    // being converted, 0..3
    uint64_t deadline;  // ms; Work waits while set and in the future
};

int MCP3424_Initialize(MCP3424* adc, I2C* bus, uint8_t address);  // 0
int MCP3424_SetupChannel(MCP3424* adc, uint8_t channel);          // 0, 1 not acknowledged or bus busy
int MCP3424_Read(MCP3424* adc);                                   // 0
void MCP3424_Work(MCP3424* adc, uint64_t now);
void MCP3424_Dispose(MCP3424* adc);
