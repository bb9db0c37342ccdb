#include "hardware/SH1106.h"

#include <cstring>

#include "Libs/Console.h"
#include "Libs/WAllocator.h"
#include "hardware/OLEDCommands.h"

int SH1106_Initialize(uint8_t address, int32_t geometry, SH1106_Ready ready, SH1106_Write write, void* user,
                      SH1106** out)
{
    auto* sh = static_cast<SH1106*>(WAllocator_Alloc(sizeof(SH1106)));
    if (!sh)
        return -1;
    *sh = SH1106{ready, write, user, address, geometry, SH1106_Init, 0, 0, 0, 1};
    *out = sh;
    return 0;
}

int SH1106_SendCommand(SH1106* sh, uint8_t command)
{
    const uint8_t bytes[] = {0x80, command};
    return sh->write(sh->user, sh->address, bytes, 2);
}

static auto Sender(SH1106* sh)
{
    return [sh](uint8_t c) { SH1106_SendCommand(sh, c); };
}

void SH1106_SendInitCommands(SH1106* sh) { OLEDCommands_Init(Sender(sh), sh->geometry); }
void SH1106_ResetOrientation(SH1106* sh) { SH1106_SendCommand(sh, 0xA0), SH1106_SendCommand(sh, 0xC0); }
void SH1106_MirrorScreen(SH1106* sh) { SH1106_SendCommand(sh, 0xA0), SH1106_SendCommand(sh, 0xC8); }
void SH1106_InvertDisplay(SH1106* sh) { SH1106_SendCommand(sh, 0xA7); }
void SH1106_NormalDisplay(SH1106* sh) { SH1106_SendCommand(sh, 0xA6); }

void SH1106_FlipScreenVertically(SH1106* sh)
{
    SH1106_SendCommand(sh, 0xA1);
    SH1106_SendCommand(sh, 0xC8);
    sh->flipped = 1;
}

int SH1106_DisplayOn(SH1106* sh)
{
    int r = SH1106_SendCommand(sh, 0xAF);
    if (r == 0)
        sh->displayOn = 1;
    return r;
}

int SH1106_DisplayOff(SH1106* sh)
{
    int r = SH1106_SendCommand(sh, 0xAE);
    if (r == 0)
        sh->displayOn = 0;
    return r;
}

void SH1106_SetContrast(SH1106* sh, uint8_t contrast, uint8_t precharge, uint8_t comdetect)
{
    OLEDCommands_Contrast(Sender(sh), contrast, precharge, comdetect);
}

void SH1106_SetBrightness(SH1106* sh, uint8_t brightness) { OLEDCommands_Brightness(Sender(sh), brightness); }

void SH1106_Work(SH1106* sh, uint64_t now)
{
    if (sh->deadline && now < sh->deadline)
        return;
    switch (sh->state) {
    case SH1106_Init:
        wrintf("SH1106_State_Init\r\n");
        sh->deadline = now + 1500;
        sh->state = SH1106_Boot;
        break;
    case SH1106_Boot:
        wrintf("SH1106_State_Boot\r\n");
        sh->state = SH1106_WaitReady;
        break;
    case SH1106_WaitReady:
        if (sh->ready(sh->user) == 1)
            sh->state = SH1106_Setup;
        break;
    case SH1106_Setup:
        wrintf("SH1106_State_Setup\r\n");
        SH1106_SendInitCommands(sh);
        if (sh->flipRequested == 1)
            SH1106_FlipScreenVertically(sh);
        sh->deadline = now + 100;
        sh->state = SH1106_Clear;
        break;
    case SH1106_Clear:
        wrintf("SH1106_State_Clear\r\n");
        sh->deadline = now + 1000;
        sh->state = SH1106_Running;
        break;
    case SH1106_Running:
        if (sh->flipRequested == 1 && !sh->flipped)
            SH1106_FlipScreenVertically(sh);
        break;
    }
}

int SH1106_Update(SH1106* sh, const uint8_t* dirty, const uint8_t* frame)
{
    if (!sh->ready(sh->user))
        return 1;
    if (sh->state != SH1106_Clear && sh->state != SH1106_Running)
        return 2;
    for (int p = 0; p < 8; p++) {
        bool addressed = false;
        for (int j = 0; j < 8; j++) {
            if (dirty[p * 8 + j] != 1)
                continue;
            if (!addressed)
                SH1106_SendCommand(sh, uint8_t(0xB0 + p));
            addressed = true;
            SH1106_SendCommand(sh, 0x02);  // the visible columns start at 2 of 132
            SH1106_SendCommand(sh, uint8_t(0x10 + j));
            uint8_t tile[17] = {0x40};
            memcpy(tile + 1, frame + (p * 8 + j) * 16, 16);
            sh->write(sh->user, sh->address, tile, 17);
        }
    }
    return 0;
}

int SH1106_OnUpdate(const uint8_t* frame, const uint8_t* dirty, void* sh)
{
    return SH1106_Update(static_cast<SH1106*>(sh), dirty, frame);
}

void SH1106_Dispose(SH1106* sh)
{
    wrintf("SH1106_Dispose\r\n");
    WAllocator_Free(sh);
}
