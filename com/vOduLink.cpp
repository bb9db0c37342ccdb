#include "com/vOduLink.h"

#include "Libs/ByteOrder.h"
#include "Libs/ComMessage.h"
#include "Libs/MD5.h"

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
