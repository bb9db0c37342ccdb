#include "hardware/QuenthalBootloader.h"

#include <cmath>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/SystemTime.h"
#include "hardware/BoardIO.h"

const char* g_QuenthalBootloader_Port = "/dev/ttyS0";

namespace {

// The serial line as the link's carrier.
int LineOpen(void* s) { return Serial_Open(static_cast<Serial*>(s)); }
int LineRead(void* s, void* buffer, int size) { return Serial_Read(static_cast<Serial*>(s), buffer, size); }
int LineWrite(void* s, const void* data, int size) { return Serial_Write(static_cast<Serial*>(s), data, size); }
int LineClose(void* s) { return Serial_Close(static_cast<Serial*>(s)); }
void LineFlushRX(void* s) { Serial_FlushRX(static_cast<Serial*>(s)); }
void LineFlushTX(void* s) { Serial_FlushTX(static_cast<Serial*>(s)); }

void Address(ComMessage* msg, const ComValue* function, const ComValue* channel)
{
    ComValue_Set(&msg->function, function);
    ComValue_Set(&msg->channel, channel);
    msg->highSpeed = 1;
}

bool IsMethod(const ComMessage* msg, const char* name)
{
    return msg->method.type == ComValue_Type_STRING && strcmp(msg->method.value.text, name) == 0;
}

// Bar on LEDs 0-3 (the current quarter blinks at 250 ms), running light on 4-7.
void ShowProgress(QuenthalBootloader* b, float percent, uint64_t now)
{
    if (!(percent >= 0))  // NaN or negative from the line
        percent = 0;
    percent = std::fmin(percent, 100.0f);
    const int tenths = int(percent * 10), quarter = int(percent / 25);
    for (int i = 0; i < 4; i++) {
        if (i < quarter)
            WS2812B_SetColor(&b->leds, i, 0, 255, 0);
        else if (i == quarter && (now / 250) % 2 == 0)
            WS2812B_SetColor(&b->leds, i, 0, 110, 0);
        else
            WS2812B_SetColor(&b->leds, i, 0, 0, 0);
        if (i == tenths % 4)
            WS2812B_SetColor(&b->leds, 4 + i, 128, 128, 80);
        else
            WS2812B_SetColor(&b->leds, 4 + i, 0, 0, 0);
    }
}

void Fail(QuenthalBootloader* b, uint64_t now)
{
    QuenthalBootloader_SetLEDs(b, 128, 0, 0);
    b->stepDeadline = now + QuenthalBootloader_ERROR_MS;
    b->state = QBL_ErrorWait;
}

}  // namespace

int QuenthalBootloader_Initialize(QuenthalBootloader* b)
{
    memset(b, 0, sizeof *b);
    b->serial.descriptor = -1;
    if (Serial_Initialize(&b->serial, g_QuenthalBootloader_Port, 115200, 0, 8, 1) != 0)
        return -1;
    vOduLink_Initialize(&b->link, &b->serial, LineOpen, LineRead, LineWrite, LineClose);
    b->link.flushRX = LineFlushRX;
    b->link.flushTX = LineFlushTX;
    vOduNetwork_Initialize(&b->network, nullptr, nullptr);
    ComMessage_FuncOut_Set(&b->link.funcOut, &b->network, vOduNetwork_NextMessage, vOduNetwork_MessageReceived,
                           nullptr);
    ComMessage_FuncIn_Set(&b->network.funcIn, &b->link, vOduLink_GetMaxSize);
    ComMessage_FuncOut_Set(&b->network.m_FuncOut, b, QuenthalBootloader_NextMessage, QuenthalBootloader_MessageReceived,
                           nullptr);
    ComValue_SetString(&b->function, "QNT-BTL", 0);
    ComValue_SetString(&b->channel, "BTL", 0);
    b->state = b->previous = QBL_Idle;
    WS2812B_Initialize(&b->leds);
    return 0;
}

void QuenthalBootloader_Work(QuenthalBootloader* b)
{
    const uint64_t now = SystemMonotonicMS(nullptr);
    if (now > 1000 && now < 2000)  // the board's first second after its start-up second stays still
        return;
    if (b->ledOffTime && now >= b->ledOffTime) {
        b->ledOffTime = 0;
        QuenthalBootloader_SetLEDs(b, 0, 0, 0);
    } else {
        b->previous = b->state;
        if (b->state == QBL_Error) {
            Fail(b, now);
        } else if (b->state != QBL_Idle && now >= b->stepDeadline) {
            if (b->state == QBL_ErrorWait)
                b->state = QBL_Idle;
            else
                Fail(b, now);
        }
    }
    if (now >= b->ledRefreshTime) {
        b->ledRefreshTime = now + QuenthalBootloader_LED_MS;
        WS2812B_Update(&b->leds);
    }
    vOduLink_Work(&b->link, now);
}

int QuenthalBootloader_NextMessage(void* self, ComMessage* msg, uint64_t now)
{
    auto* b = static_cast<QuenthalBootloader*>(self);
    if (now >= b->heartbeatTime) {
        b->heartbeatTime = now + 1000;
        if (b->state == QBL_Idle) {
            b->ledOffTime = now + 100;
            if (b->blink) {
                QuenthalBootloader_SetLEDs(b, 128, 0, 0);
                b->blink = 0;
                return 0;
            }
            Address(msg, &b->function, &b->channel);
            msg->proto = ComMessage_ProtoType_VODU;
            ComMessage_SetMethodString(msg, "HeartBeat");
            Buffer_AddUInt8(&msg->buffer, 1);
            Buffer_AddUInt8(&msg->buffer, QUENTHAL_MODE_BOOTLOADER);
            Buffer_AddUInt8(&msg->buffer, 0);  // model id
            Buffer_AddString(&msg->buffer, "HXT01");
            Buffer_AddUInt8(&msg->buffer, b->hwVersion);
            Buffer_AddUInt8(&msg->buffer, 0);  // not beta
            Buffer_AddUInt32(&msg->buffer, QuenthalBootloader_FW_VERSION);
            QuenthalBootloader_SetLEDs(b, 0, 80, 80);
            b->heartbeatTime = now + 250;
            b->blink = 1;
            return 1;
        }
    }
    const char* method;
    QuenthalBootloader_State next;
    switch (b->state) {
    case QBL_Erased: method = "Erased", next = QBL_Program; break;
    case QBL_Programmed: method = "Programmed", next = QBL_Program; break;
    case QBL_Verified: method = "Verified", next = QBL_Updated; break;
    default: return 0;
    }
    Address(msg, &b->function, &b->channel);
    ComMessage_SetMethodString(msg, method);
    b->state = next;
    return 1;
}

// The function and channel are not compared and "Verify" is taken in any
// state: that is what the update client relies on.
int QuenthalBootloader_MessageReceived(void* self, ComMessage* msg, uint64_t now)
{
    auto* b = static_cast<QuenthalBootloader*>(self);
    Buffer* body = &msg->buffer;
    if (IsMethod(msg, "Erase")) {
        if (b->state != QBL_Idle)
            return 0;
        BoardIO_Get().flashErase();
        b->stepDeadline = now + QuenthalBootloader_STEP_MS;
        b->state = QBL_Erased;
        return 1;
    }
    if (IsMethod(msg, "Program")) {
        float progress = 0;
        uint8_t length = 0;
        // A body shorter than its length byte is refused whole: nothing is programmed.
        if (b->state != QBL_Program || Buffer_ReadFloat(body, &progress) != 0 || Buffer_ReadUInt8(body, &length) != 0 ||
            body->m_UnreadSize < length)
            return 0;
        if (BoardIO_Get().flashProgram(body->m_ReadPtr, length) != 0) {
            b->state = QBL_Error;
            return 1;
        }
        Buffer_ForwardRead(body, length);
        ShowProgress(b, progress, now);
        b->stepDeadline = now + QuenthalBootloader_STEP_MS;
        b->state = QBL_Programmed;
        return 1;
    }
    if (IsMethod(msg, "Verify")) {
        uint32_t start = 0, length = 0;
        uint16_t crc = 0;
        if (body->m_UnreadSize < 10)
            return 0;
        Buffer_ReadUInt32(body, &start);
        Buffer_ReadUInt32(body, &length);
        Buffer_ReadUInt16(body, &crc);
        if (BoardIO_Get().flashVerify(start, length, crc) == 0) {
            b->stepDeadline = now + QuenthalBootloader_STEP_MS;
            b->state = QBL_Verified;
        } else {
            b->state = QBL_Error;
        }
        return 1;
    }
    if (IsMethod(msg, "Reboot") && b->state == QBL_Updated)
        BoardIO_Get().restart();
    return 0;
}

void QuenthalBootloader_SetLEDs(QuenthalBootloader* b, uint8_t r, uint8_t g, uint8_t blue)
{
    WS2812B_SetAll(&b->leds, r, g, blue);
}

void QuenthalBootloader_Dispose(QuenthalBootloader* b)
{
    vOduLink_Dispose(&b->link);
    Serial_Dispose(&b->serial);
}

void QuenthalBootloader_mon_putc(char) {}

// ---- Application side

int QuenthalBootloaderServer_Initialize(QuenthalBootloaderServer* s, const QuenthalBootloader_HWInfo* hwInfo)
{
    memset(s, 0, sizeof *s);
    ComValue_Clear(&s->remote);
    ComValue_SetString(&s->function, "QNT-BTL", 0);
    ComValue_SetString(&s->channel, "BTL", 0);
    s->hwInfo = hwInfo;
    s->heartbeatTime = 0;
    return 0;
}

int QuenthalBootloaderServer_InitializePtr(const QuenthalBootloader_HWInfo* hwInfo, QuenthalBootloaderServer** out)
{
    return HeapRecord_InitializePtr(out,
                                    {.failed = HeapRecord_OWN, .log = "QuenthalBootloaderServer_InitializePtr: %i\r\n"},
                                    QuenthalBootloaderServer_Initialize, hwInfo);
}

int QuenthalBootloaderServer_NextMessage(void* self, ComMessage* msg, uint64_t now)
{
    auto* s = static_cast<QuenthalBootloaderServer*>(self);
    if (s->heartbeatTime != 0 && now < s->heartbeatTime)
        return 0;
    s->heartbeatTime = now + QuenthalBootloaderServer_HEARTBEAT_MS;
    Address(msg, &s->function, &s->channel);
    ComValue_Set(&msg->src, &s->remote);
    ComMessage_SetMethodString(msg, "Heartbeat");
    Buffer_AddUInt8(&msg->buffer, 1);
    Buffer_AddUInt8(&msg->buffer, QUENTHAL_MODE_FIRMWARE);
    Buffer_AddUInt8(&msg->buffer, 0);  // model id
    Buffer_AddString(&msg->buffer, "HXT01");
    Buffer_AddUInt8(&msg->buffer, 0);  // hardware version
    Buffer_AddUInt8(&msg->buffer, 0);  // not beta
    Buffer_AddUInt32(&msg->buffer, QuenthalBootloaderServer_FW_VERSION);
    Buffer_AddUInt32(&msg->buffer, s->hwInfo->fwTarget);
    Buffer_AddString(&msg->buffer, s->hwInfo->fwRelease);
    return 1;
}

int QuenthalBootloaderServer_MessageReceived(void*, ComMessage* msg, uint64_t)
{
    if (IsMethod(msg, "Erase")) {
        // On the board these restart into the bootloader and never return;
        // where they do, the owner's loop goes on at once.
        BoardIO_Get().restart();
        BoardIO_Get().restart();
    }
    return 0;
}

void QuenthalBootloaderServer_Work(QuenthalBootloaderServer*) {}
void QuenthalBootloaderServer_Dispose(QuenthalBootloaderServer*) {}

void QuenthalBootloaderServer_DisposePtr(QuenthalBootloaderServer** s)
{
    HeapRecord_DisposePtr(s, QuenthalBootloaderServer_Dispose);
}
