#pragma once
// The serial display bridge: a board that turns framed bytes on a serial line
// into I2C writes and answers with single status bytes ('-' started, '/' done,
// '.' fault, 0x0A-0x0F status codes). I2C_Serial is a general link over the
// owner's byte functions, run as a priority task; SH1106_Serial drives an
// SH1106 behind the bridge on a serial port. Initialize allocates, Dispose frees.
#include <cstdint>

#include "core/StateMachineWorker.h"
#include "net/Serial.h"

constexpr uint8_t BRIDGE_FRAME = 0xFF, BRIDGE_END = 0x1F;
constexpr uint8_t BRIDGE_STARTED = '-', BRIDGE_DONE = '/', BRIDGE_FAULT = '.';

struct I2C_Serial;
using I2C_Serial_Event = void (*)(void* record, int event, int value, void* user);

enum I2C_Serial_State {
    I2C_Serial_StateOpen,
    I2C_Serial_StateDrain,
    I2C_Serial_StateWaitBridge,
    I2C_Serial_StateReady
};

struct I2C_Serial {
    void* handle;  // the owner's link
    int (*open)(void* handle);
    int (*read)(void* handle, uint8_t* buffer, int count);       // count, 0 nothing, negative error
    int (*write)(void* handle, const uint8_t* data, int count);  // count written
    void (*close)(void* handle);
    I2C_Serial_Event event;  // 0 opened, 1 bridge ready, 5 short write, 6 status code
    void* user;
    int32_t state;       // I2C_Serial_State
    uint8_t ready;       // 1 while the bridge takes a frame
    uint64_t keepAlive;  // ms deadline of the next 0x1F
    uint64_t wait;       // ms; the task waits while set and in the future
    StateMachineTask* task;
};

int I2C_Serial_Initialize(I2C_Serial_Event event, void* user, I2C_Serial** out);  // 0, -1 no memory
uint8_t I2C_Serial_Ready(const I2C_Serial* link);
int I2C_Serial_Write(I2C_Serial* link, uint8_t address, const uint8_t* data,
                     int length);  // 0 sent, -1 not Ready or over 255 bytes
void I2C_Serial_Work(StateMachineTask* task, uint64_t now);
void I2C_Serial_Dispose(I2C_Serial* link);

enum SH1106_Serial_State {
    SH1106_Serial_Start,
    SH1106_Serial_WaitBridge,
    SH1106_Serial_Setup,
    SH1106_Serial_Check,
    SH1106_Serial_Running
};

struct SH1106_Serial {
    uint8_t address;
    int32_t geometry;
    I2C_Serial_Event event;  // 0 drained, 1 bridge ready, 2 fault, 3 panel set up, 5 status code
    void* user;
    int32_t state;  // SH1106_Serial_State
    uint8_t ready;  // 1 while the bridge takes display data
    Serial port;
    uint64_t wait;  // ms
    uint8_t displayOn;
    uint64_t readySince;  // ms when the ready flag last dropped in Running
};

int SH1106_Serial_Initialize(uint8_t address, const char* path, int32_t geometry, I2C_Serial_Event event, void* user,
                             SH1106_Serial** out);                   // 0, -1 no memory
int SH1106_Serial_SendCommand(SH1106_Serial* obj, uint8_t command);  // 0
void SH1106_Serial_SendInitCommands(SH1106_Serial* obj);
void SH1106_Serial_ResetOrientation(SH1106_Serial* obj);
void SH1106_Serial_FlipScreenVertically(SH1106_Serial* obj);
void SH1106_Serial_MirrorScreen(SH1106_Serial* obj);
int SH1106_Serial_DisplayOn(SH1106_Serial* obj);   // 0
int SH1106_Serial_DisplayOff(SH1106_Serial* obj);  // 0
void SH1106_Serial_InvertDisplay(SH1106_Serial* obj);
void SH1106_Serial_NormalDisplay(SH1106_Serial* obj);
void SH1106_Serial_SetContrast(SH1106_Serial* obj, uint8_t contrast, uint8_t precharge, uint8_t comdetect);
void SH1106_Serial_SetBrightness(SH1106_Serial* obj, uint8_t brightness);
void SH1106_Serial_Work(SH1106_Serial* obj);
int SH1106_Serial_Update(SH1106_Serial* obj, const uint8_t* dirty,
                         const uint8_t* frame);  // 0 sent, 1 not set up, 2 bridge busy
int SH1106_Serial_OnUpdate(const uint8_t* frame, const uint8_t* dirty, void* obj);  // the Display's flush callback
void SH1106_Serial_Dispose(SH1106_Serial* obj);
