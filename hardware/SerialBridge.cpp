#include "hardware/SerialBridge.h"

#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "hardware/OLEDCommands.h"

static void Emit(I2C_Serial_Event event, void* record, int what, int value, void* user)
{
    if (event)
        event(record, what, value, user);
}

static bool Waiting(uint64_t wait, uint64_t now) { return wait && now < wait; }

int I2C_Serial_Initialize(I2C_Serial_Event event, void* user, I2C_Serial** out)
{
    auto* link = static_cast<I2C_Serial*>(WAllocator_Calloc(sizeof(I2C_Serial)));
    if (!link)
        return -1;
    link->event = event;
    link->user = user;
    link->state = I2C_Serial_StateOpen;
    link->task = StateMachineWorker_CreatePrio(link, I2C_Serial_Work);
    *out = link;
    return 0;
}

uint8_t I2C_Serial_Ready(const I2C_Serial* link) { return link->ready; }

int I2C_Serial_Write(I2C_Serial* link, uint8_t address, const uint8_t* data, int length)
{
    // Only the state is checked, not the ready flag: the owner paces itself on I2C_Serial_Ready.
    if (link->state != I2C_Serial_StateReady || length < 0 || length > 255)
        return -1;
    uint8_t frame[3 + 255 + 1] = {BRIDGE_FRAME, uint8_t(length), uint8_t(address & 0xFE)};
    if (length)
        memcpy(frame + 3, data, length);
    frame[3 + length] = BRIDGE_END;
    if (link->write(link->handle, frame, length + 4) < length + 4)
        Emit(link->event, link, 5, 0, link->user);
    link->ready = 0;
    link->keepAlive = 0;
    return 0;
}

static int ReadByte(I2C_Serial* link)
{
    uint8_t b;
    return link->read(link->handle, &b, 1) == 1 ? b : -1;
}

void I2C_Serial_Work(StateMachineTask* task, uint64_t now)
{
    auto* link = static_cast<I2C_Serial*>(task->context);
    if (!link->keepAlive)
        link->keepAlive = now + 1000;
    if (Waiting(link->wait, now))
        return;
    switch (link->state) {
    case I2C_Serial_StateOpen:
        if (link->open && link->read && link->write && link->close) {
            link->open(link->handle);
            link->state = I2C_Serial_StateDrain;
        }
        break;
    case I2C_Serial_StateDrain: {
        uint8_t stale[8];
        while (link->read(link->handle, stale, 8) > 0) {}
        link->ready = 0;
        link->wait = now + 100;
        Emit(link->event, link, 0, 0, link->user);
        link->state = I2C_Serial_StateWaitBridge;
        break;
    }
    case I2C_Serial_StateWaitBridge:
        if (ReadByte(link) == BRIDGE_STARTED) {
            Emit(link->event, link, 1, 0, link->user);
            link->ready = 1;
            link->state = I2C_Serial_StateReady;
        }
        link->wait = now + 100;
        break;
    case I2C_Serial_StateReady: {
        if (now >= link->keepAlive) {
            const uint8_t end = BRIDGE_END;
            link->write(link->handle, &end, 1);
            link->keepAlive = now + 1000;
        }
        int b = ReadByte(link);
        if (b == BRIDGE_STARTED)
            link->state = I2C_Serial_StateWaitBridge;
        else if (b == BRIDGE_DONE)
            link->ready = 1;
        else if (b >= 0x0A && b <= 0x0F)
            Emit(link->event, link, 6, b - 0x0A, link->user);
        break;
    }
    }
}

void I2C_Serial_Dispose(I2C_Serial* link)
{
    wrintf("I2C_Serial_Dispose\r\n");
    if (link->task)
        StateMachineWorker_DeleteTask(link->task);
    WAllocator_Free(link);
}

int SH1106_Serial_Initialize(uint8_t address, const char* path, int32_t geometry, I2C_Serial_Event event, void* user,
                             SH1106_Serial** out)
{
    auto* obj = static_cast<SH1106_Serial*>(WAllocator_Calloc(sizeof(SH1106_Serial)));
    if (!obj)
        return -1;
    obj->address = address;
    obj->geometry = geometry;
    obj->event = event;
    obj->user = user;
    obj->state = SH1106_Serial_Start;
    obj->displayOn = 1;
    if (Serial_Initialize(&obj->port, path, 115200, 'n', 8, 1)) {
        WAllocator_Free(obj);
        return -1;
    }
    Serial_Open(&obj->port);  // a missing bridge is tried again from Start
    *out = obj;
    return 0;
}

static void SendByte(SH1106_Serial* obj, uint8_t b) { Serial_Write(&obj->port, &b, 1); }

int SH1106_Serial_SendCommand(SH1106_Serial* obj, uint8_t command)
{
    const uint8_t frame[] = {BRIDGE_FRAME, 0x02, uint8_t(obj->address & 0xFE), 0x80, command};
    Serial_Write(&obj->port, frame, sizeof frame);
    return 0;
}

static auto Sender(SH1106_Serial* obj)
{
    return [obj](uint8_t c) { SH1106_Serial_SendCommand(obj, c); };
}

void SH1106_Serial_SendInitCommands(SH1106_Serial* obj) { OLEDCommands_Init(Sender(obj), obj->geometry); }
void SH1106_Serial_ResetOrientation(SH1106_Serial* obj)
{
    SH1106_Serial_SendCommand(obj, 0xA0), SH1106_Serial_SendCommand(obj, 0xC0);
}
void SH1106_Serial_FlipScreenVertically(SH1106_Serial* obj)
{
    SH1106_Serial_SendCommand(obj, 0xA1), SH1106_Serial_SendCommand(obj, 0xC8);
}
void SH1106_Serial_MirrorScreen(SH1106_Serial* obj)
{
    SH1106_Serial_SendCommand(obj, 0xA0), SH1106_Serial_SendCommand(obj, 0xC8);
}
int SH1106_Serial_DisplayOn(SH1106_Serial* obj)
{
    obj->displayOn = 1;
    return SH1106_Serial_SendCommand(obj, 0xAF);
}
int SH1106_Serial_DisplayOff(SH1106_Serial* obj)
{
    obj->displayOn = 0;
    return SH1106_Serial_SendCommand(obj, 0xAE);
}
void SH1106_Serial_InvertDisplay(SH1106_Serial* obj) { SH1106_Serial_SendCommand(obj, 0xA7); }
void SH1106_Serial_NormalDisplay(SH1106_Serial* obj) { SH1106_Serial_SendCommand(obj, 0xA6); }

void SH1106_Serial_SetContrast(SH1106_Serial* obj, uint8_t contrast, uint8_t precharge, uint8_t comdetect)
{
    OLEDCommands_Contrast(Sender(obj), contrast, precharge, comdetect);
}

void SH1106_Serial_SetBrightness(SH1106_Serial* obj, uint8_t brightness)
{
    OLEDCommands_Brightness(Sender(obj), brightness);
}

static void DropReady(SH1106_Serial* obj, uint64_t now)
{
    obj->ready = 0;
    obj->readySince = now;
}

int SH1106_Serial_Update(SH1106_Serial* obj, const uint8_t* dirty, const uint8_t* frame)
{
    if (obj->state != SH1106_Serial_Check && obj->state != SH1106_Serial_Running)
        return 1;
    if (!obj->ready)
        return 2;
    for (int p = 0; p < 8; p++) {
        SH1106_Serial_SendCommand(obj, uint8_t(0xB0 + p));
        for (int j = 0; j < 8; j++) {
            if (dirty[p * 8 + j] != 1)
                continue;
            SH1106_Serial_SendCommand(obj, 0x02);
            SH1106_Serial_SendCommand(obj, uint8_t(0x10 + j));
            uint8_t tile[20] = {BRIDGE_FRAME, 0x11, uint8_t(obj->address & 0xFE), 0x40};
            memcpy(tile + 4, frame + (p * 8 + j) * 16, 16);
            Serial_Write(&obj->port, tile, sizeof tile);
        }
    }
    SendByte(obj, BRIDGE_END);
    DropReady(obj, SystemMonotonicMS(nullptr));
    return 0;
}

int SH1106_Serial_OnUpdate(const uint8_t* frame, const uint8_t* dirty, void* obj)
{
    return SH1106_Serial_Update(static_cast<SH1106_Serial*>(obj), dirty, frame);
}

static int ReadByte(SH1106_Serial* obj)
{
    uint8_t b;
    return Serial_Read(&obj->port, &b, 1) == 1 ? b : -1;
}

void SH1106_Serial_Work(SH1106_Serial* obj)
{
    uint64_t now = SystemMonotonicMS(nullptr);
    if (Waiting(obj->wait, now))
        return;
    switch (obj->state) {
    case SH1106_Serial_Start: {
        if (!obj->port.open)
            Serial_Open(&obj->port);  // a bridge plugged in later is found
        uint8_t stale[8];
        while (Serial_Read(&obj->port, stale, 8) > 0) {}
        obj->ready = 0;
        obj->wait = now + 100;
        Emit(obj->event, obj, 0, 0, obj->user);
        obj->state = SH1106_Serial_WaitBridge;
        break;
    }
    case SH1106_Serial_WaitBridge:
        if (ReadByte(obj) == BRIDGE_STARTED) {
            Emit(obj->event, obj, 1, 0, obj->user);
            obj->state = SH1106_Serial_Setup;
        } else if (!obj->port.open) {
            obj->state = SH1106_Serial_Start;
        }
        obj->wait = now + 100;
        break;
    case SH1106_Serial_Setup:
        SH1106_Serial_SendInitCommands(obj);
        SH1106_Serial_FlipScreenVertically(obj);
        SendByte(obj, BRIDGE_END);
        obj->wait = now + 100;
        obj->state = SH1106_Serial_Check;
        break;
    case SH1106_Serial_Check:
        if (ReadByte(obj) == BRIDGE_DONE) {
            obj->ready = 1;
            uint8_t all[64], blank[1024] = {};
            memset(all, 1, sizeof all);
            SH1106_Serial_Update(obj, all, blank);
            obj->wait = now + 1000;
            Emit(obj->event, obj, 3, 0, obj->user);
            obj->state = SH1106_Serial_Running;
        } else {
            SendByte(obj, BRIDGE_END);
            obj->wait = now + 100;
            obj->state = SH1106_Serial_Start;
        }
        break;
    case SH1106_Serial_Running: {
        int b = ReadByte(obj);
        if (b == BRIDGE_STARTED) {
            obj->ready = 0;
            obj->state = SH1106_Serial_Start;
        } else if (b == BRIDGE_DONE) {
            obj->ready = 1;
        } else if (b == BRIDGE_FAULT) {
            obj->ready = 0;
            Emit(obj->event, obj, 2, 0, obj->user);
            obj->state = SH1106_Serial_Start;
        } else if (b >= 0x0A && b <= 0x0F) {
            Emit(obj->event, obj, 5, b - 0x0A, obj->user);
        } else if (!obj->ready && now - obj->readySince >= 1000) {
            // One lost '/' costs a second, not the display: ask the bridge to answer again.
            SendByte(obj, BRIDGE_END);
            obj->readySince = now;
        }
        break;
    }
    }
}

void SH1106_Serial_Dispose(SH1106_Serial* obj)
{
    wrintf("SH1106_Serial_Dispose\r\n");
    Serial_Dispose(&obj->port);
    WAllocator_Free(obj);
}
