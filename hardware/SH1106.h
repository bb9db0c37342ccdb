#pragma once
// SH1106 OLED controller reached through two callbacks of its owner (ready and
// an I2C_Write-shaped write): start-up, orientation, brightness and partial
// updates of the dirty 16-byte tiles. SH1106_Initialize allocates the record,
// SH1106_Dispose frees it.
#include <cstdint>

using SH1106_Ready = uint8_t (*)(void* user);                                                // 1 ready
using SH1106_Write = int (*)(void* user, uint8_t address, const uint8_t* data, int length);  // 0 delivered

enum SH1106_State { SH1106_Init, SH1106_Boot, SH1106_WaitReady, SH1106_Setup, SH1106_Clear, SH1106_Running };

struct SH1106 {
    SH1106_Ready ready;
    SH1106_Write write;
    void* user;
    uint8_t address;
    int32_t geometry;   // non-zero: COM pins 0x02, contrast 0x8F
    int32_t state;      // SH1106_State
    uint64_t deadline;  // ms; Work waits while set and in the future
    uint8_t flipRequested;
    uint8_t flipped;
    uint8_t displayOn;
};

int SH1106_Initialize(uint8_t address, int32_t geometry, SH1106_Ready ready, SH1106_Write write, void* user,
                      SH1106** out);  // 0, -1 no memory
void SH1106_Work(SH1106* sh, uint64_t now);
int SH1106_SendCommand(SH1106* sh, uint8_t command);  // the write's result
void SH1106_SendInitCommands(SH1106* sh);
void SH1106_ResetOrientation(SH1106* sh);
void SH1106_FlipScreenVertically(SH1106* sh);
void SH1106_MirrorScreen(SH1106* sh);
int SH1106_DisplayOn(SH1106* sh);   // the write's result
int SH1106_DisplayOff(SH1106* sh);  // the write's result
void SH1106_InvertDisplay(SH1106* sh);
void SH1106_NormalDisplay(SH1106* sh);
void SH1106_SetContrast(SH1106* sh, uint8_t contrast, uint8_t precharge, uint8_t comdetect);
void SH1106_SetBrightness(SH1106* sh, uint8_t brightness);
int SH1106_Update(SH1106* sh, const uint8_t* dirty,
                  const uint8_t* frame);  // 0 sent, 1 transport not ready, 2 not set up
int SH1106_OnUpdate(const uint8_t* frame, const uint8_t* dirty, void* sh);  // the Display's flush callback
void SH1106_Dispose(SH1106* sh);
