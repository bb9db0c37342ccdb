#include "com/DataLink.h"

#include <algorithm>
#include <cstring>

#include "Libs/ByteOrder.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/MD5.h"
#include "com/vOduLink.h"

namespace {

constexpr uint16_t kHeader = vOduLink_HEADER_SIZE;

// Frames what sits in storage: kind, length and header check in front, body check behind.
void SealFrame(DataLink_Frame* frame, uint8_t kind, uint16_t n)
{
    uint8_t* s = frame->storage;
    frame->kind = kind;
    frame->length = n;
    s[0] = kind;
    Memory_WriteUInt16(s + 1, n);
    Memory_WriteUInt16(s + 3, crc16(vOduLink_CRC_SEED, s, 3));
    if (n > 0)
        Buffer_AddUInt16(&frame->message.buffer, crc16(vOduLink_CRC_SEED, s + kHeader, n));
}

void HandleIncommingPacket(DataLink* link, uint64_t now)
{
    DataLink_Frame& rx = link->receive;
    link->receiveDeadline = now + DataLink_RX_TIMEOUT_MS;
    if (rx.kind != vOduLink_KIND_DATA || rx.length == 0)
        return;
    Buffer_ForwardRead(&rx.message.buffer, kHeader);
    if (link->funcOut.received)  // a data frame before the owner hooked up goes nowhere
        link->funcOut.received(link->funcOut.user, &rx.message, now);
}

// Feeds count bytes to the parser. Body and check bytes are taken in runs;
// the states move exactly as they would byte by byte.
void Parse(DataLink* link, const uint8_t* bytes, int count, uint64_t now)
{
    DataLink_Frame& rx = link->receive;
    Buffer& b = rx.message.buffer;
    int i = 0;
    while (i < count) {
        switch (link->readState) {
        case DataLink_ReadState_Idle:
        case DataLink_ReadState_CRCFailed: link->readState = DataLink_ReadState_Preamble; break;
        case DataLink_ReadState_Preamble: {
            const uint8_t byte = bytes[i++];
            if (!vOduLink_IsKind(byte))
                break;
            DataLink_ResetMessageBuffer(&rx);
            rx.kind = byte;
            rx.storage[0] = byte;
            Buffer_ForwardWrite(&b, 1);
            link->readState = DataLink_ReadState_Header;
            break;
        }
        case DataLink_ReadState_Header: {
            rx.storage[b.m_DataSize] = bytes[i++];
            Buffer_ForwardWrite(&b, 1);
            if (b.m_DataSize < kHeader)
                break;
            const uint16_t got = ByteOrder_Load<uint16_t>(rx.storage + 3);
            const uint16_t want = crc16(vOduLink_CRC_SEED, rx.storage, 3);
            if (got != want) {
                wrintf("DataLink Header CRC Failed! crc_in: 0x%04X crc_calc: 0x%04X\r\n", got, want);
                link->readState = DataLink_ReadState_CRCFailed;
                break;
            }
            rx.length = ByteOrder_Load<uint16_t>(rx.storage + 1);
            if (rx.length > ComMessage_MAX_SIZE) {
                // The text names vOduLink although DataLink prints it: kept as the logs show it.
                wrintf("Warning! vOduLink RX exceeded ComMessage_MAX_SIZE (%i)! > %u\r\n", int(ComMessage_MAX_SIZE),
                       unsigned(rx.length));
                link->readState = DataLink_ReadState_Idle;
            } else if (rx.length == 0) {
                HandleIncommingPacket(link, now);
                link->readState = DataLink_ReadState_Idle;
            } else {
                link->readState = DataLink_ReadState_Body;
            }
            break;
        }
        case DataLink_ReadState_Body:
        case DataLink_ReadState_CRC: {
            const uint32_t total = uint32_t(rx.length) + kHeader + 2;
            const uint32_t take = std::min<uint32_t>(total - b.m_DataSize, uint32_t(count - i));
            memcpy(rx.storage + b.m_DataSize, bytes + i, take);
            Buffer_ForwardWrite(&b, take);
            i += int(take);
            if (b.m_DataSize < total) {
                if (b.m_DataSize >= uint32_t(kHeader) + rx.length)
                    link->readState = DataLink_ReadState_CRC;
                break;
            }
            const uint16_t got = ByteOrder_Load<uint16_t>(rx.storage + kHeader + rx.length);
            if (got != crc16(vOduLink_CRC_SEED, rx.storage + kHeader, rx.length)) {
                wrintf("DataLink Body CRC Failed\r\n");
                link->readState = DataLink_ReadState_CRCFailed;
                break;
            }
            Buffer_ReverseWrite(&b, 2);
            HandleIncommingPacket(link, now);
            link->readState = DataLink_ReadState_Idle;
            break;
        }
        default: link->readState = DataLink_ReadState_Idle; break;
        }
    }
}

void Receive(DataLink* link, uint64_t now)
{
    if (!link->carrier.read)
        return;
    uint8_t local[DataLink_BURST_SIZE];
    const int size = link->carrier.stream ? int(sizeof local) : int(DataLink_FRAME_SIZE);
    const int n = link->carrier.read(link->carrier.handle, local, size);
    if (n > 0)
        Parse(link, local, std::min(n, size), now);
}

// Offers up to 200 unread bytes of the send frame; false when none were pending.
bool Work_Connected_Write(DataLink* link)
{
    Buffer& b = link->send.message.buffer;
    const uint32_t count = std::min<uint32_t>(b.m_UnreadSize, DataLink_WRITE_CHUNK);
    if (count == 0)
        return false;
    if (!link->carrier.write) {
        Buffer_ForwardRead(&b, count);
        return true;
    }
    const int r = link->carrier.write(link->carrier.handle, b.m_ReadPtr, int(count));
    if (r > 0)
        Buffer_ForwardRead(&b, std::min<uint32_t>(uint32_t(r), count));
    return true;
}

void Work_Connected_NextOutgoing(DataLink* link, uint64_t now)
{
    DataLink_Frame& tx = link->send;
    DataLink_ResetMessageBuffer(&tx);
    Buffer_ForwardWrite(&tx.message.buffer, kHeader);
    if (link->funcOut.next && link->funcOut.next(link->funcOut.user, &tx.message, now) == 1) {
        const uint32_t n = tx.message.buffer.m_DataSize - kHeader;
        if (n > ComMessage_MAX_SIZE || tx.message.buffer.m_Data != tx.storage) {
            // No peer takes a longer body; sending it would only cost the peer a resync.
            wrintf("DataLink: dropped an outgoing body of %u bytes (at most %u)\r\n", unsigned(n),
                   unsigned(ComMessage_MAX_SIZE));
            DataLink_ResetMessageBuffer(&tx);
            return;
        }
        SealFrame(&tx, vOduLink_KIND_DATA, uint16_t(n));
        link->heartbeatDeadline = now + DataLink_HEARTBEAT_MS;
        return;
    }
    if (!link->funcOut.next)
        wrintf("DataLink: No funcOut.next defined.\r\n");
    Buffer_Set(&tx.message.buffer, tx.storage, sizeof tx.storage);  // nothing to send: empty again
    if (now >= link->heartbeatDeadline) {
        Buffer_ForwardWrite(&tx.message.buffer, kHeader);
        SealFrame(&tx, vOduLink_KIND_HEARTBEAT, 0);
        link->heartbeatDeadline = now + DataLink_HEARTBEAT_MS;
    }
}

// Stream carriers: offers every unwritten byte of the burst at once; false when none were pending.
bool Work_Connected_WriteBurst(DataLink* link)
{
    const int pending = link->burstSize - link->burstCursor;
    if (pending == 0)
        return false;
    const int r = link->carrier.write
                      ? link->carrier.write(link->carrier.handle, link->burst + link->burstCursor, pending)
                      : pending;
    if (r > 0)
        link->burstCursor = uint16_t(link->burstCursor + std::min(r, pending));
    if (link->burstCursor == link->burstSize)
        link->burstSize = link->burstCursor = 0;
    return true;
}

// Stream carriers: seals frames one after another, as the one-frame path
// would on successive passes, into the burst until the layer above has
// nothing more or another longest frame would not fit.
void Work_Connected_FillBurst(DataLink* link, uint64_t now)
{
    Buffer& b = link->send.message.buffer;
    while (link->burstSize + DataLink_FRAME_SIZE <= DataLink_BURST_SIZE) {
        Work_Connected_NextOutgoing(link, now);
        const uint32_t n = b.m_UnreadSize;
        if (n == 0)
            break;
        memcpy(link->burst + link->burstSize, b.m_ReadPtr, n);
        link->burstSize = uint16_t(link->burstSize + n);
        Buffer_ForwardRead(&b, n);
        if (link->send.kind != vOduLink_KIND_DATA)  // a heartbeat: the layer above had nothing
            break;
    }
}

int32_t Work_Connected(DataLink* link, uint64_t now)
{
    if (link->receiveDeadline == 0)
        link->receiveDeadline = now + DataLink_RX_TIMEOUT_MS;
    else if (now >= link->receiveDeadline)
        return DataLink_State_Timeout;
    Receive(link, now);
    if (link->carrier.stream) {
        if (!Work_Connected_WriteBurst(link)) {
            Work_Connected_FillBurst(link, now);
            Work_Connected_WriteBurst(link);  // a socket takes the new run at once
        }
    } else if (!Work_Connected_Write(link)) {
        Work_Connected_NextOutgoing(link, now);
    }
    return DataLink_State_Connected;
}

int32_t Step(DataLink* link, uint64_t now)
{
    switch (link->state) {
    case DataLink_State_Idle: return link->carrier.connect ? DataLink_State_Connecting : DataLink_State_Connected;
    case DataLink_State_Connecting: {
        if (!link->carrier.connect)
            return DataLink_State_Connected;
        switch (link->carrier.connect(link->carrier.handle)) {
        case ComCarrier_State_Connected:
            link->receiveDeadline = now + DataLink_RX_TIMEOUT_MS;
            link->readState = DataLink_ReadState_Idle;
            return DataLink_State_Connected;
        case DataLink_Connect_GiveUp: return DataLink_State_Disconnect;
        case ComCarrier_State_Pending: link->waitUntil = now + DataLink_RETRY_MS; return DataLink_State_Connecting;
        default: return DataLink_State_Error;
        }
    }
    case DataLink_State_Connected: return Work_Connected(link, now);
    case DataLink_State_NothingToDo: return DataLink_State_Connected;
    case DataLink_State_Disconnect:
        if (link->carrier.disconnect)
            link->carrier.disconnect(link->carrier.handle);
        return DataLink_State_Disconnected;
    case DataLink_State_Disconnected:
        link->waitUntil = now + DataLink_RECONNECT_MS;
        link->receiveDeadline = 0;
        return DataLink_State_Idle;
    case DataLink_State_Timeout:
    case DataLink_State_Error: link->waitUntil = now + DataLink_RETRY_MS; return DataLink_State_Disconnect;
    default: return DataLink_State_Error;
    }
}

}  // namespace

void DataLink_ResetMessageBuffer(DataLink_Frame* frame)
{
    frame->kind = 0;
    frame->length = 0;
    ComMessage_Clear(&frame->message);
    frame->message.proto = ComMessage_ProtoType_VODU;
    Buffer_Set(&frame->message.buffer, frame->storage, sizeof frame->storage);
}

int DataLink_Initialize(DataLink* link)
{
    memset(static_cast<void*>(link), 0, sizeof *link);
    link->state = DataLink_State_Idle;
    link->readState = DataLink_ReadState_Idle;
    DataLink_ResetMessageBuffer(&link->receive);
    DataLink_ResetMessageBuffer(&link->send);
    return 0;
}

int DataLink_InitializePtr(DataLink** out)
{
    return out ? HeapRecord_InitializePtr(out, {.failed = HeapRecord_OWN}, DataLink_Initialize) : -1;
}

int DataLink_Setup(DataLink* link, const DataLink_Carrier* carrier)
{
    if (!link)
        return -1;
    if (carrier)
        link->carrier = *carrier;
    if (!link->carrier.connect)
        link->state = DataLink_State_Connected;
    return 0;
}

void DataLink_Work(DataLink* link, uint64_t now)
{
    if (!link)
        return;
    if (link->waitUntil != 0) {
        if (now < link->waitUntil)
            return;
        link->waitUntil = 0;
    }
    link->state = Step(link, now);
    if (link->carrier.work)
        link->carrier.work(link->carrier.handle, now);
}

uint64_t DataLink_NextDue(const DataLink* link, uint64_t now)
{
    return link && link->waitUntil > now ? link->waitUntil : now;
}

DataLink_Carrier DataLink_CarrierOf(const ComCarrier& c)
{
    return {c.handle, c.connect, c.read, c.write, nullptr, c.disconnect};
}

int DataLink_GetMaxSize(void*, ComMessage*) { return int(ComMessage_MAX_SIZE); }

void DataLink_Dispose(DataLink* link)
{
    if (link->carrier.disconnect)
        link->carrier.disconnect(link->carrier.handle);
    link->state = DataLink_State_Idle;
    link->readState = DataLink_ReadState_Idle;
    link->waitUntil = 0;
    link->receiveDeadline = 0;
    DataLink_ResetMessageBuffer(&link->receive);
    DataLink_ResetMessageBuffer(&link->send);
    link->burstSize = link->burstCursor = 0;
    link->carrier = DataLink_Carrier{};
}

void DataLink_DisposePtr(DataLink** link) { HeapRecord_DisposePtr(link, DataLink_Dispose); }

const char* DataLink_StateToString(int32_t state)
{
    return state >= 0 && state < 8 ? DataLink_State_PRI[state] : "Unknown";
}

const char* DataLink_ReadStateToString(int32_t readState)
{
    return readState >= 0 && readState < 6 ? DataLink_ReadState_PRI[readState] : "Unknown";
}
