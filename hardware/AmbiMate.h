#pragma once
// AmbiMate multi-sensor module: a scan of all sensors once a second, the
// 16-byte result block read back and printed (the readings are not kept).
// The record belongs to the caller and is set up in place.
#include <cstdint>

#include "hardware/I2C.h"

enum AmbiMate_State {
    AmbiMate_Initiate,
    AmbiMate_StartWait,
    AmbiMate_ScanStart,
    AmbiMate_ScanWait,
    AmbiMate_Read,
    AmbiMate_ReadWait,
    AmbiMate_Error
};

struct AmbiMate {
    I2C* bus;           // not owned
    int32_t state;      // AmbiMate_State
    uint8_t address;    // address byte: twice the 7-bit address
    uint64_t deadline;  // ms
};

int AmbiMate_Initialize(AmbiMate* sensor, I2C* bus, uint8_t address7);  // 0
void AmbiMate_Work(AmbiMate* sensor, uint64_t now);
void AmbiMate_Dispose(AmbiMate* sensor);
