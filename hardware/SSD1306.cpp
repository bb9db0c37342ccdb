#include "hardware/SSD1306.h"

#include <initializer_list>

#include "Libs/Console.h"
#include "Libs/WAllocator.h"
#include "hardware/OLEDCommands.h"

int SSD1306_Initialize(I2C* bus, uint8_t address, int32_t geometry, SSD1306** out)
{
    auto* ssd = static_cast<SSD1306*>(WAllocator_Alloc(sizeof(SSD1306)));
    if (!ssd)
        return -1;
    *ssd = SSD1306{bus, address, geometry, 0};
    *out = ssd;
    return 0;
}

int SSD1306_SendCommand(SSD1306* ssd, uint8_t command)
{
    I2C_WriteBuffer(ssd->bus, ssd->address, 0x80, 1, &command, 1);
    return 0;
}

static auto Sender(SSD1306* ssd)
{
    return [ssd](uint8_t c) { SSD1306_SendCommand(ssd, c); };
}

void SSD1306_SendInitCommands(SSD1306* ssd) { OLEDCommands_Init(Sender(ssd), ssd->geometry); }
void SSD1306_ResetOrientation(SSD1306* ssd) { SSD1306_SendCommand(ssd, 0xA0), SSD1306_SendCommand(ssd, 0xC0); }
void SSD1306_FlipScreenVertically(SSD1306* ssd) { SSD1306_SendCommand(ssd, 0xA1), SSD1306_SendCommand(ssd, 0xC8); }

void SSD1306_SetContrast(SSD1306* ssd, uint8_t contrast, uint8_t precharge, uint8_t comdetect)
{
    OLEDCommands_Contrast(Sender(ssd), contrast, precharge, comdetect);
}

void SSD1306_SetBrightness(SSD1306* ssd, uint8_t brightness) { OLEDCommands_Brightness(Sender(ssd), brightness); }

void SSD1306_Work(SSD1306* ssd)
{
    if (ssd->state == SSD1306_New) {
        ssd->state = SSD1306_Starting;
    } else if (ssd->state == SSD1306_Starting) {
        SSD1306_SendInitCommands(ssd);
        SSD1306_FlipScreenVertically(ssd);
        ssd->state = SSD1306_Ready;
    }
}

int SSD1306_Update(SSD1306* ssd, const uint8_t* frame)
{
    if (ssd->state != SSD1306_Ready)
        return 1;
    for (uint8_t c : {0x21, 0, 127, 0x22, 0, 7})
        SSD1306_SendCommand(ssd, c);
    I2C_WriteBuffer(ssd->bus, ssd->address, 0x40, 1, frame, 1024);
    return 0;
}

int SSD1306_OnUpdate(const uint8_t* frame, const uint8_t*, void* ssd)
{
    return SSD1306_Update(static_cast<SSD1306*>(ssd), frame);
}

void SSD1306_Dispose(SSD1306* ssd)
{
    wrintf("SSD1306_Dispose\r\n");
    WAllocator_Free(ssd);
}
