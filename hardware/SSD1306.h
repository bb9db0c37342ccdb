#pragma once
// SSD1306 OLED controller on the I2C bus: the shared start-up sequence, then
// the whole 1024-byte frame on every update. SSD1306_Initialize allocates the
// record, SSD1306_Dispose frees it; bus results are not reported.
#include <cstdint>

#include "hardware/I2C.h"

enum SSD1306_State { SSD1306_New, SSD1306_Starting, SSD1306_Ready };

struct SSD1306 {
    I2C* bus;  // not owned
    uint8_t address;
    int32_t geometry;  // non-zero: COM pins 0x02, contrast 0x8F
    int32_t state;     // SSD1306_State
};

int SSD1306_Initialize(I2C* bus, uint8_t address, int32_t geometry, SSD1306** out);  // 0, -1 no memory
void SSD1306_Work(SSD1306* ssd);
int SSD1306_SendCommand(SSD1306* ssd, uint8_t command);  // 0
void SSD1306_SendInitCommands(SSD1306* ssd);
void SSD1306_ResetOrientation(SSD1306* ssd);
void SSD1306_FlipScreenVertically(SSD1306* ssd);
void SSD1306_SetContrast(SSD1306* ssd, uint8_t contrast, uint8_t precharge, uint8_t comdetect);
void SSD1306_SetBrightness(SSD1306* ssd, uint8_t brightness);
int SSD1306_Update(SSD1306* ssd, const uint8_t* frame);                       // 0 sent, 1 not ready
int SSD1306_OnUpdate(const uint8_t* frame, const uint8_t* dirty, void* ssd);  // the Display's flush callback
void SSD1306_Dispose(SSD1306* ssd);
