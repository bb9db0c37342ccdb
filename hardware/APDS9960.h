#pragma once
// APDS-9960 proximity, light, colour and gesture sensor. Each configuration
// register has a shadow in the record; setters change it and write the whole
// register, status getters read the chip into theirs. Every call blocks; the
// record belongs to the caller, who attaches bus, writer and reader.
#include <cstdint>

#include "hardware/I2C.h"

enum APDS9960_Gesture { APDS9960_NONE = 0, APDS9960_UP = 1, APDS9960_DOWN = 2, APDS9960_LEFT = 3, APDS9960_RIGHT = 4 };
constexpr uint64_t APDS9960_GESTURE_LIMIT_MS = 2000;  // one readGesture call never blocks longer

struct APDS9960 {
    I2C* bus;      // not owned
    void* writer;  // register writes only while set
    void* reader;  // register reads only while set
    uint8_t address;
    uint8_t gestureCount, up, down, left, right;
    // Shadows, each in its register's bit layout.
    uint8_t enable, pers, config1, ppulse, control, config2, status, config3, gconf1, gconf2, gpulse, gconf3, gconf4,
        gstatus;
};

int APDS9960_read(APDS9960* dev, uint8_t reg, uint8_t* buffer, int length);       // the bus result, 0 without a reader
int APDS9960_write(APDS9960* dev, uint8_t reg, const uint8_t* data, int length);  // the bus result, 0 without a writer
uint8_t APDS9960_read8(APDS9960* dev, uint8_t reg);
uint16_t APDS9960_read16(APDS9960* dev, uint8_t reg);   // first byte high
uint16_t APDS9960_read16R(APDS9960* dev, uint8_t reg);  // first byte low
uint32_t APDS9960_read32(APDS9960* dev, uint8_t reg);
int APDS9960_write8(APDS9960* dev, uint8_t reg, uint8_t value);

void APDS9960_Initialize(APDS9960* dev, uint8_t address);
int APDS9960_Begin(APDS9960* dev, uint16_t integrationMs, uint8_t gain);  // 0, 1 not an APDS-9960 (ID not 0xAB)
void APDS9960_enable(APDS9960* dev, bool on);
void APDS9960_setADCIntegrationTime(APDS9960* dev, uint16_t ms);
float APDS9960_getADCIntegrationTime(APDS9960* dev);
void APDS9960_setADCGain(APDS9960* dev, uint8_t gain);
uint8_t APDS9960_getADCGain(APDS9960* dev);
void APDS9960_setProxGain(APDS9960* dev, uint8_t gain);
uint8_t APDS9960_getProxGain(APDS9960* dev);
void APDS9960_setProxPulse(APDS9960* dev, uint8_t length, int pulses);
void APDS9960_enableProximity(APDS9960* dev, bool on);
void APDS9960_enableColor(APDS9960* dev, bool on);
void APDS9960_enableProximityInterrupt(APDS9960* dev);
void APDS9960_disableProximityInterrupt(APDS9960* dev);
void APDS9960_enableColorInterrupt(APDS9960* dev);
void APDS9960_disableColorInterrupt(APDS9960* dev);
void APDS9960_setProximityInterruptThreshold(APDS9960* dev, uint8_t low, uint8_t high, uint8_t persistence);
bool APDS9960_getProximityInterrupt(APDS9960* dev);
uint8_t APDS9960_readProximity(APDS9960* dev);
void APDS9960_setIntLimits(APDS9960* dev, uint16_t low, uint16_t high);
void APDS9960_clearInterrupt(APDS9960* dev);
void APDS9960_setLED(APDS9960* dev, uint8_t drive, uint8_t boost);
void APDS9960_enableGesture(APDS9960* dev, bool on);
void APDS9960_setGestureDimensions(APDS9960* dev, uint8_t dims);
void APDS9960_setGestureFIFOThreshold(APDS9960* dev, uint8_t threshold);
void APDS9960_setGestureGain(APDS9960* dev, uint8_t gain);
void APDS9960_setGestureProximityThreshold(APDS9960* dev, uint8_t threshold);
void APDS9960_setGestureOffset(APDS9960* dev, uint8_t up, uint8_t down, uint8_t left, uint8_t right);
bool APDS9960_gestureValid(APDS9960* dev);
void APDS9960_resetCounts(APDS9960* dev);
uint8_t APDS9960_readGesture(APDS9960* dev);  // APDS9960_Gesture; returns within APDS9960_GESTURE_LIMIT_MS
bool APDS9960_colorDataReady(APDS9960* dev);
void APDS9960_getColorData(APDS9960* dev, uint16_t* red, uint16_t* green, uint16_t* blue, uint16_t* clear);
uint16_t APDS9960_calculateColorTemperature(APDS9960* dev, uint16_t red, uint16_t green,
                                            uint16_t blue);  // 0 when undefined or out of range
uint16_t APDS9960_calculateLux(APDS9960* dev, uint16_t red, uint16_t green, uint16_t blue);  // 0 when out of range
void APDS9960_Delay(uint32_t ms);
