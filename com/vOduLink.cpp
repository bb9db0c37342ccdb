#include "com/vOduLink.h"

#include "Libs/ByteOrder.h"
#include "Libs/ComMessage.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/MD5.h"
#include "Libs/SystemTime.h"
#include "net/ComCarrier.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

static_assert(vOduLink_HEADER_SIZE + ComMessage_MAX_SIZE + 2 <= vOduLink_FRAME_SIZE);

void vOduLink_ResetBuffer(vOduLink_Buffer* buffer)
{
    buffer->ready = 0;
    buffer->kind = 0;
    buffer->cursor = 0;
    buffer->size = 0;
}

void vOduLink_PrepareBuffer(vOduLink_Buffer* buffer, uint8_t kind)
{
    const uint16_t n = buffer->size;
    // A longer body would run past the storage, and every receiver drops it anyway.
    if (n > ComMessage_MAX_SIZE) {
        vOduLink_ResetBuffer(buffer);
        return;
    }
    uint8_t* frame = buffer->frame;
    buffer->kind = kind;
    frame[0] = kind;
    Memory_WriteUInt16(frame + 1, n);
    Memory_WriteUInt16(frame + 3, crc16(vOduLink_CRC_SEED, frame, 3));
    uint16_t length = vOduLink_HEADER_SIZE + n;
    if (n != 0) {
        Memory_WriteUInt16(frame + length, crc16(vOduLink_CRC_SEED, frame + vOduLink_HEADER_SIZE, n));
        length += 2;
    }
    buffer->size = length;
    buffer->cursor = 0;
    buffer->ready = 1;
}

bool vOduLink_IsKind(uint8_t b)
{
    return b == vOduLink_KIND_DATA || b == vOduLink_KIND_HEARTBEAT || b == vOduLink_KIND_RTS || b == vOduLink_KIND_DTR;
}

namespace {

// Trace lines go to the console as one line each; their texts stay as the board's logs show them.
void TraceLine(const char* text)
{
    const size_t n = strlen(text);
    if (n >= 2 && text[n - 2] == '\r' && text[n - 1] == '\n')
        wrintf("%.*s\r\n", int(n - 2), text);
    else
        wrintf("%s\r\n", text);
}

void Trace(const vOduLink* link, const char* text)
{
    if (link->trace)
        TraceLine(text);
}

// title, the bytes in hex, end: one trace line.
void TraceHex(const vOduLink* link, const char* title, const uint8_t* bytes, int n, const char* end)
{
    if (!link->trace)
        return;
    char line[64 + 2 * vOduLink_FRAME_SIZE];
    int at = snprintf(line, sizeof line, "%s", title);
    for (int i = 0; i < n && at < int(sizeof line) - 16; ++i)
        at += snprintf(line + at, sizeof line - size_t(at), "%02X", bytes[i]);
    snprintf(line + at, sizeof line - size_t(at), "%s", end);
    TraceLine(line);
}

void Report(vOduLink* link, int event, uint64_t now)
{
    if (link->onConnection.function)
        link->onConnection.function(link->onConnection.user, event, now);
}

void Drop(vOduLink* link, uint64_t now)
{
    if (link->disconnect)
        link->disconnect(link->handle);
    link->connected = 0;
    link->receiveDeadline = now + vOduLink_RX_TIMEOUT_MS;
    Report(link, 1, now);
}

void ControlFrame(vOduLink_Buffer* tx, uint8_t kind)
{
    vOduLink_ResetBuffer(tx);
    vOduLink_PrepareBuffer(tx, kind);
}

void HandleFrame(vOduLink* link, uint64_t now)
{
    vOduLink_Buffer& rx = link->rx;
    link->receiveDeadline = now + vOduLink_RX_TIMEOUT_MS;
    switch (rx.kind) {
    case vOduLink_KIND_DATA: {
        if (link->trace) {
            char title[32];
            snprintf(title, sizeof title, "PREAMBLE (%u) RX: [", unsigned(rx.size));
            TraceHex(link, title, rx.frame + vOduLink_HEADER_SIZE, rx.size, "]\n\r");
        }
        ++rx.counters.frames;
        if (link->funcOut.received) {
            ComMessage m;
            ComMessage_Clear(&m);
            m.state = ComMessage_State_RECEIVED;
            Buffer_Set(&m.buffer, rx.frame + vOduLink_HEADER_SIZE, rx.size);
            Buffer_ForwardWrite(&m.buffer, rx.size);
            link->funcOut.received(link->funcOut.user, &m, now);
            vOduLink_ResetBuffer(&rx);
        }
        break;
    }
    case vOduLink_KIND_HEARTBEAT: Trace(link, "RX: HEARTBEAT\r\n"); break;
    case vOduLink_KIND_RTS:
        Trace(link, "RX: RTS\r\n");
        link->turnTaking = 1;
        link->rtsReceived = 1;
        break;
    case vOduLink_KIND_DTR:
        Trace(link, "RX: DTR\r\n");
        link->dtrReceived = 1;
        link->turnDeadline = now + vOduLink_WINDOW_MS;
        break;
    }
}

void Parse(vOduLink* link, uint8_t byte, uint64_t now)
{
    vOduLink_Buffer& rx = link->rx;
    for (;;) {
        switch (link->readState) {
        case vOduLink_ReadState_Idle:
            vOduLink_ResetBuffer(&rx);
            link->readState = vOduLink_ReadState_Preamble;
            continue;  // the byte is not consumed
        case vOduLink_ReadState_Preamble:
            if (vOduLink_IsKind(byte)) {
                rx.kind = byte;
                rx.frame[0] = byte;
                rx.cursor = 1;
                link->readState = vOduLink_ReadState_Header;
            }
            break;
        case vOduLink_ReadState_Header:
            rx.frame[rx.cursor++] = byte;
            if (rx.cursor < vOduLink_HEADER_SIZE)
                break;
            if (ByteOrder_Load<uint16_t>(rx.frame + 3) != crc16(vOduLink_CRC_SEED, rx.frame, 3)) {
                link->readState = vOduLink_ReadState_CheckFailed;
                break;
            }
            rx.size = ByteOrder_Load<uint16_t>(rx.frame + 1);
            if (int32_t(rx.size) > link->maxBodySize || rx.size > ComMessage_MAX_SIZE)
                link->readState = vOduLink_ReadState_Idle;  // dropped silently, uncounted
            else
                link->readState = rx.size > 0 ? vOduLink_ReadState_Body : vOduLink_ReadState_Complete;
            break;
        case vOduLink_ReadState_Body:
            rx.frame[rx.cursor++] = byte;
            if (rx.cursor == vOduLink_HEADER_SIZE + rx.size)
                link->readState = vOduLink_ReadState_Check;
            break;
        case vOduLink_ReadState_Check:
            rx.frame[rx.cursor++] = byte;
            if (rx.cursor == rx.size + 7)
                link->readState = ByteOrder_Load<uint16_t>(rx.frame + vOduLink_HEADER_SIZE + rx.size) ==
                                          crc16(vOduLink_CRC_SEED, rx.frame + vOduLink_HEADER_SIZE, rx.size)
                                      ? vOduLink_ReadState_Complete
                                      : vOduLink_ReadState_CheckFailed;
            break;
        default: link->readState = vOduLink_ReadState_Idle; break;
        }
        break;
    }
    if (link->readState == vOduLink_ReadState_CheckFailed) {
        Trace(link, "CRCERR\r\n");
        ++rx.counters.failures;
        link->readState = vOduLink_ReadState_Idle;
    } else if (link->readState == vOduLink_ReadState_Complete) {
        HandleFrame(link, now);
        link->readState = vOduLink_ReadState_Idle;
    }
}

// Fills the send buffer when the turn rules allow a frame.
void FillSendBuffer(vOduLink* link, uint64_t now)
{
    vOduLink_Buffer& tx = link->tx;
    if (now >= link->nextSend) {
        link->nextSend = now + vOduLink_WINDOW_MS;
        if (link->turnTaking) {
            link->rtsPending = link->rtsReceived = link->dtrReceived = 0;
        } else {
            Trace(link, "TX: HEARTBEAT\r\n");
            ControlFrame(&tx, vOduLink_KIND_HEARTBEAT);
        }
        return;
    }
    bool maySend = !link->turnTaking;
    if (link->turnTaking) {
        if (link->rtsReceived) {
            link->rtsReceived = 0;
            link->nextSend = now + vOduLink_WINDOW_MS;
            Trace(link, "TX: DTR\r\n");
            ControlFrame(&tx, vOduLink_KIND_DTR);
        } else if (link->dtrReceived) {
            maySend = true;
            if (now >= link->turnDeadline)
                link->rtsPending = link->dtrReceived = 0;
        } else if (link->rtsPending) {
            if (now >= link->turnDeadline)
                link->rtsPending = 0;
        } else {
            link->turnDeadline = now + vOduLink_WINDOW_MS;
            link->rtsPending = 1;
            link->dtrReceived = 0;
            link->nextSend = now + vOduLink_WINDOW_MS;
            Trace(link, "TX: RTS\r\n");
            ControlFrame(&tx, vOduLink_KIND_RTS);
        }
    }
    if (!maySend || !link->funcOut.next)
        return;
    vOduLink_ResetBuffer(&tx);
    ComMessage m;
    ComMessage_Clear(&m);
    m.proto = ComMessage_ProtoType_VODU;
    Buffer_Set(&m.buffer, tx.frame + vOduLink_HEADER_SIZE, ComMessage_MAX_SIZE);
    if (link->funcOut.next(link->funcOut.user, &m, now) != 1)
        return;
    Trace(link, "SEDNING\r\n");  // spelled as the board's logs have it
    link->nextSend = now + vOduLink_WINDOW_MS;
    tx.size = uint16_t(m.buffer.m_DataSize);
    vOduLink_PrepareBuffer(&tx, vOduLink_KIND_DATA);
    TraceHex(link, "TX(PREAMBLE): ", tx.frame, tx.size, "\r\n");
    link->rtsPending = link->dtrReceived = 0;
    link->turnDeadline = now + vOduLink_WINDOW_MS;
}

}  // namespace

int vOduLink_Initialize(vOduLink* link, void* handle, int (*connect)(void*), int (*read)(void*, void*, int),
                        int (*write)(void*, const void*, int), int (*disconnect)(void*))
{
    const uint64_t now = SystemMonotonicMS(nullptr);
    memset(static_cast<void*>(link), 0, sizeof *link);
    link->handle = handle;
    link->connect = connect;
    link->read = read;
    link->write = write;
    link->disconnect = disconnect;
    link->maxBodySize = int32_t(ComMessage_MAX_SIZE);
    link->connected = connect ? 0 : 1;
    link->rx.enabled = 1;
    link->tx.enabled = 1;
    link->nextSend = now;
    link->receiveDeadline = link->connected ? now + vOduLink_RX_TIMEOUT_MS : 0;
    link->statisticsTime = 1;
    return 0;
}

int vOduLink_InitializePtr(void* handle, int (*connect)(void*), int (*read)(void*, void*, int),
                           int (*write)(void*, const void*, int), int (*disconnect)(void*), vOduLink** out)
{
    vOduLink* link;
    const int r = HeapRecord_InitializePtr(out ? out : &link, {.failed = HeapRecord_OWN}, vOduLink_Initialize, handle,
                                           connect, read, write, disconnect);
    if (r == 0 && !out)
        vOduLink_DisposePtr(&link);  // nobody would own it
    return r;
}

int vOduLink_GetMaxSize(void* user, ComMessage* message)
{
    auto* link = static_cast<vOduLink*>(user);
    if (link->funcIn.GetMaxSize)
        return link->funcIn.GetMaxSize(link->funcIn.user, message);
    return link->maxBodySize;
}

void vOduLink_ProcessRead(vOduLink* link, uint64_t now)
{
    ++link->rx.counters.calls;
    uint8_t local[vOduLink_READ_SIZE];
    const int n = link->read ? link->read(link->handle, local, sizeof local) : 0;
    if (n <= 0)
        return;
    link->rx.counters.bytes += uint32_t(n);
    for (int i = 0; i < n && i < int(sizeof local); ++i)
        Parse(link, local[i], now);
}

void vOduLink_ProcessWrite(vOduLink* link, uint64_t now)
{
    vOduLink_Buffer& tx = link->tx;
    ++tx.counters.calls;
    if (!tx.ready)
        return;
    const int left = int(tx.size) - int(tx.cursor);
    if (tx.enabled && left > 0 && link->write) {
        const int r = link->write(link->handle, tx.frame + tx.cursor, left);
        if (r > 0) {
            const int taken = r < left ? r : left;
            tx.counters.bytes += uint32_t(taken);
            TraceHex(link, "TX RAW: ", tx.frame + tx.cursor, taken, "\r\n");
            tx.cursor = uint16_t(tx.cursor + taken);
            if (!link->rx.enabled)  // a send-only line stays up while it writes
                link->receiveDeadline = now + vOduLink_RX_TIMEOUT_MS;
        }
    }
    if (tx.cursor >= tx.size) {
        ++tx.counters.frames;
        vOduLink_ResetBuffer(&tx);
    }
}

void vOduLink_Work(vOduLink* link, uint64_t now)
{
    if (link->statisticsTime != 0 && now >= link->statisticsTime) {
        link->statisticsTime = now + 1000;
        for (vOduLink_Buffer* b : {&link->rx, &link->tx}) {
            b->lastSecond = b->counters;
            b->counters = {};
        }
    }
    if (!link->rx.enabled && !link->tx.enabled) {
        if (link->connected) {
            if (link->disconnect)
                link->disconnect(link->handle);
            link->connected = 0;
            Report(link, 1, now);
        }
        return;
    }
    if (now >= link->receiveDeadline) {
        link->rtsPending = link->rtsReceived = link->dtrReceived = 0;
        if (link->connected) {
            Trace(link, "WCTO!\r\n");
            Drop(link, now);
        }
        const int r = link->connect ? link->connect(link->handle) : ComCarrier_State_Connected;
        if (r == ComCarrier_State_Connected) {
            if (link->connect)
                Trace(link, "ComCarrier_State_Connected\r\n");
            link->connected = 1;
            link->receiveDeadline = now + vOduLink_RX_TIMEOUT_MS;
            Report(link, 0, now);
        } else if (r != ComCarrier_State_Pending) {
            if (link->trace)
                wrintf("_vOduLink->m_Connect: %i\r\n", r);
            Drop(link, now);
        }
    }
    if (!link->connected)
        return;
    if (link->rx.enabled)
        vOduLink_ProcessRead(link, now);
    if (link->tx.enabled) {
        if (!link->tx.ready)
            FillSendBuffer(link, now);
        vOduLink_ProcessWrite(link, now);
    }
}

uint64_t vOduLink_NextDue(const vOduLink* link, uint64_t now)
{
    if (link->connected)
        return now;
    uint64_t due = link->statisticsTime != 0 ? link->statisticsTime : UINT64_MAX;
    if ((link->rx.enabled || link->tx.enabled) && link->receiveDeadline < due)
        due = link->receiveDeadline;
    return due;
}

void vOduLink_Dispose(vOduLink*) {}

void vOduLink_DisposePtr(vOduLink** link) { HeapRecord_DisposePtr(link, vOduLink_Dispose); }
