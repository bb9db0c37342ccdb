// Byte-at-a-time ring; every position step wraps at the end of the storage.
#include "Libs/RingBuffer.h"

#include <cstring>

namespace {

uint8_t* advance(RingBuffer* rb, uint8_t* pos) { return ++pos == rb->storage + RINGBUFFER_SIZE ? rb->storage : pos; }

}  // namespace

void RingBuffer_Initiate(RingBuffer* rb)
{
    memset(rb->storage, 0, sizeof rb->storage);
    rb->write = rb->read = rb->storage;
}

void RingBuffer_Reset(RingBuffer* rb) { RingBuffer_Initiate(rb); }

int RingBuffer_WriteByte(RingBuffer* rb, uint8_t b)
{
    uint8_t* next = advance(rb, rb->write);
    if (next == rb->read)
        return 0;
    *rb->write = b;
    rb->write = next;
    return 1;
}

int RingBuffer_PeekByte(RingBuffer* rb, uint8_t* b)
{
    if (rb->read == rb->write)
        return 0;
    *b = *rb->read;
    return 1;
}

int RingBuffer_StepByte(RingBuffer* rb)
{
    if (rb->read == rb->write)
        return 0;
    rb->read = advance(rb, rb->read);
    return 1;
}

int RingBuffer_ReadByte(RingBuffer* rb, uint8_t* b) { return RingBuffer_PeekByte(rb, b) && RingBuffer_StepByte(rb); }

int RingBuffer_Write(RingBuffer* rb, const void* data, int n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    int done = 0;
    while (done < n && RingBuffer_WriteByte(rb, p[done]))
        done++;
    return done;
}

int RingBuffer_Read(RingBuffer* rb, void* data, int n)
{
    uint8_t* p = static_cast<uint8_t*>(data);
    int done = 0;
    while (done < n && RingBuffer_ReadByte(rb, p + done))
        done++;
    return done;
}

int RingBuffer_ReadPeek(RingBuffer* rb, void* data, int n)
{
    uint8_t* kept = rb->read;
    int done = RingBuffer_Read(rb, data, n);
    rb->read = kept;
    return done;
}

int RingBuffer_Step(RingBuffer* rb, int n)
{
    int done = 0;
    while (done < n && RingBuffer_StepByte(rb))
        done++;
    return done;
}

int RingBuffer_GetAvailableRead(RingBuffer* rb)
{
    const int diff = int(rb->write - rb->read);
    return diff >= 0 ? diff : RINGBUFFER_SIZE + diff;
}

int RingBuffer_GetAvailableWrite(RingBuffer* rb) { return RINGBUFFER_SIZE - 1 - RingBuffer_GetAvailableRead(rb); }
