#include "devices/MSTPFraming.h"

#include <algorithm>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "devices/MSTP.h"

namespace {

constexpr uint8_t kHeaderResidue = 0x55;
constexpr uint16_t kDataResidue = 0xF0B8;

uint64_t Now() { return SystemMonotonicMS(nullptr); }

bool SilentTooLong(const MSTPFraming* f)
{
    const uint64_t now = Now();
    return now > f->lastActivity && now - f->lastActivity > MSTPFraming_SILENCE_MS;
}

void ReportError(MSTPFraming* f)
{
    if (f->error != MSTPFraming_Error_None) {
        wrintf("%s\r\n", MSTPFraming_Error_STR[f->error]);
        f->error = MSTPFraming_Error_None;
    }
}

// Feeds one byte to the receive stages; true when it completed a good frame.
bool ParseByte(MSTPFraming* f, uint8_t byte)
{
    MSTPFraming_Frame& fr = f->frame;
    switch (f->stage) {
    case MSTPFraming_Stage_Idle:
        if (byte == 0x55)
            f->stage = MSTPFraming_Stage_Preamble;
        f->eventCount++;
        return false;
    case MSTPFraming_Stage_Preamble:
        if (byte == 0xFF) {
            f->stage = MSTPFraming_Stage_Header;
            fr.headerCRC = 0xFF;
            f->index = 0;
        } else if (byte != 0x55) {
            f->stage = MSTPFraming_Stage_Idle;
        }
        f->eventCount++;
        return false;
    case MSTPFraming_Stage_Header:
        f->eventCount++;
        fr.headerCRC = MSTPCRC_Accumulate8(byte, fr.headerCRC);
        switch (f->index++) {
        case 0: fr.type = byte > 202 ? 255 : byte; return false;
        case 1: fr.destination = byte; return false;
        case 2: fr.source = byte; return false;
        case 3: fr.length = uint16_t(byte << 8); return false;
        case 4: fr.length = uint16_t(fr.length | byte); return false;
        default: break;
        }
        if (fr.headerCRC != kHeaderResidue || fr.length > MSTPFrame_MAX_DATA) {
            f->error = MSTPFraming_Error_InvalidFrame;
            f->stage = MSTPFraming_Stage_Idle;
            return false;
        }
        memset(fr.data, 0, sizeof fr.data);
        f->stage = MSTPFraming_Stage_Idle;
        if (fr.length == 0)
            return true;
        fr.dataCRC = 0xFFFF;
        f->index = 0;
        f->stage = MSTPFraming_Stage_Data;
        return false;
    case MSTPFraming_Stage_Data:
        if (f->index < fr.length)
            fr.data[f->index] = byte;
        fr.dataCRC = MSTPCRC_Accumulate16(byte, fr.dataCRC);
        if (++f->index < fr.length + 2)
            return false;
        f->stage = MSTPFraming_Stage_Idle;
        if (fr.dataCRC == kDataResidue)
            return true;
        wrintf("MSTFrame: Received BadCRC!\r\n");
        f->error = MSTPFraming_Error_InvalidFrame;
        return false;
    }
    f->stage = MSTPFraming_Stage_Idle;
    return false;
}

}  // namespace

uint8_t MSTPCRC_Accumulate8(uint8_t byte, uint8_t crc) { return g_MSTPCRCTable8[byte ^ crc]; }

uint8_t MSTPCRC_Calculate8(const uint8_t* data, int length)
{
    uint8_t crc = 0xFF;
    for (int i = 0; i < length; ++i)
        crc = MSTPCRC_Accumulate8(data[i], crc);
    return uint8_t(~crc);
}

uint16_t MSTPCRC_Accumulate16(uint8_t byte, uint16_t crc)
{
    return uint16_t(g_MSTPCRCTable16[(byte ^ crc) & 0xFF] ^ (crc >> 8));
}

uint16_t MSTPCRC_Calculate16(const uint8_t* data, int length)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i)
        crc = MSTPCRC_Accumulate16(data[i], crc);
    return uint16_t(crc ^ 0xFFFF);
}

void MSTPFrame_Init(MSTPFrame* frame, int32_t type, uint8_t source, uint8_t destination)
{
    frame->type = type;
    frame->source = source;
    frame->destination = destination;
    frame->length = 0;
}

void MSTPFrame_SetType(MSTPFrame* frame, int32_t type) { frame->type = type; }
void MSTPFrame_SetSource(MSTPFrame* frame, uint8_t source) { frame->source = source; }
void MSTPFrame_SetDestination(MSTPFrame* frame, uint8_t destination) { frame->destination = destination; }

void MSTPFrame_SetData(MSTPFrame* frame, const void* data, int length)
{
    if (data == nullptr || length <= 0) {
        memset(frame->data, 0, sizeof frame->data);
        frame->length = 0;
        return;
    }
    frame->length = uint16_t(std::min<int>(length, MSTPFrame_MAX_DATA));
    memcpy(frame->data, data, frame->length);
}

int MSTPFraming_Initialize(MSTP* node, MSTPFraming* framing)
{
    memset(framing, 0, sizeof *framing);
    framing->node = node;
    framing->lastActivity = Now();
    return 0;
}

// Non-blocking: at most one read per call; a frame in progress keeps its
// stage for the next call and is dropped once the line has been silent for
// more than 20 ms.
int MSTPFraming_Receive(MSTPFraming* f, MSTPFraming_Read read, void* handle)
{
    if (f->frame.ready)
        return 2;
    f->error = MSTPFraming_Error_None;
    if (f->inputCount == 0) {
        f->inputPos = 0;
        const int n = read(handle, f->input, int(sizeof f->input));
        if (n < 0) {
            wrintf("MSTPFraming: Read error: %i\r\n", n);
            f->error = MSTPFraming_Error_Read;
            f->lastActivity = Now();
            f->eventCount++;
            f->stage = MSTPFraming_Stage_Idle;
            return 3;
        }
        if (n == 0) {
            if (f->stage != MSTPFraming_Stage_Idle && SilentTooLong(f))
                f->stage = MSTPFraming_Stage_Idle;
            return 0;
        }
        f->inputCount = uint16_t(std::min<int>(n, int(sizeof f->input)));
    }
    f->lastActivity = Now();
    bool done = false;
    while (f->inputCount > 0 && !done) {
        const uint8_t byte = f->input[f->inputPos++];
        f->inputCount--;
        done = ParseByte(f, byte);
        ReportError(f);
    }
    ReportError(f);
    if (!done)
        return 0;
    MSTPFraming_Frame& fr = f->frame;
    wrintf("FrameRX(%u) from %u to %u\r\n", unsigned(fr.type), fr.source, fr.destination);
    fr.ready = 1;
    if (f->inputCount > 0 && f->input[f->inputPos] == 0xFF) {  // the optional pad byte
        f->inputPos++;
        f->inputCount--;
    }
    return 1;
}

int MSTPFraming_Transmit(MSTPFraming* f, MSTPFraming_Write write, void* handle, int32_t type, uint8_t destination,
                         uint8_t source, uint16_t length, const uint8_t* data)
{
    if (length > MSTPFrame_MAX_DATA)
        return 1;
    while (Now() == f->lastActivity) {
        // one clock tick of turnaround after the last byte on the line
    }
    uint8_t out[8 + MSTPFrame_MAX_DATA + 2];
    out[0] = 0x55;
    out[1] = 0xFF;
    out[2] = uint8_t(type);
    out[3] = destination;
    out[4] = source;
    out[5] = uint8_t(length >> 8);
    out[6] = uint8_t(length);
    out[7] = MSTPCRC_Calculate8(out + 2, 5);
    int size = 8;
    if (length > 0) {
        if (data != nullptr)
            memcpy(out + 8, data, length);
        else
            memset(out + 8, 0, length);
        const uint16_t crc = MSTPCRC_Calculate16(out + 8, length);
        out[8 + length] = uint8_t(crc);
        out[9 + length] = uint8_t(crc >> 8);
        size += length + 2;
    }
    for (int sent = 0; sent < size;) {
        const int n = write(handle, out + sent, size - sent);
        if (n < 0)
            return 1;
        if (n > 0) {
            sent += n;
            f->lastActivity = Now();
        } else if (SilentTooLong(f)) {
            return 1;
        }
    }
    wrintf("FrameTX(%u) from %u to %u\r\n", unsigned(type), source, destination);
    return 0;
}

void MSTPFraming_InitFrame(MSTPFraming* framing, MSTPFraming_Frame* frame)
{
    const uint8_t own = framing->node ? framing->node->station : 0;
    frame->type = 0xFF;
    frame->destination = own;
    frame->source = own;
    frame->length = 0;
}

int MSTPFraming_SetFrame(MSTPFraming* framing, MSTPFraming_Frame* frame, int32_t type, uint8_t destination,
                         const uint8_t* data, uint16_t length)
{
    if (length > MSTPFrame_MAX_DATA)
        return -1;
    frame->type = type;
    frame->destination = destination;
    frame->source = framing->node ? framing->node->station : 0;
    frame->length = length;
    if (data != nullptr && length > 0)
        memcpy(frame->data, data, length);
    return 0;
}

void MSTPFraming_Dispose(MSTPFraming*) {}
