// Bytes move in at most two pieces, one up to the end of the ring and one
// from its start.
#include "Libs/CircularBuffer.h"

#include <cstring>

#include "Libs/HeapRecord.h"

namespace {

// Copies n bytes out of the ring from *pos on (dst NULL: none), wrapping, and
// returns the new position.
uint8_t* take(const CircularBuffer* cb, uint8_t* pos, uint8_t* dst, uint32_t n)
{
    uint32_t first = uint32_t(cb->end - pos);
    if (first > n)
        first = n;
    if (dst) {
        memcpy(dst, pos, first);
        memcpy(dst + first, cb->start, n - first);
    }
    pos += first;
    if (pos == cb->end)
        pos = cb->start;
    return pos + (n - first);
}

}  // namespace

int CircularBuffer_Initialize(CircularBuffer* cb, uint32_t capacity)
{
    cb->data = cb->storage;
    cb->capacity = capacity < CIRCULARBUFFER_SIZE ? capacity : CIRCULARBUFFER_SIZE;
    cb->start = cb->data;
    cb->end = cb->start + cb->capacity;
    CircularBuffer_Clear(cb);
    return 0;
}

int CircularBuffer_InitializePtr(uint32_t capacity, CircularBuffer** cb)
{
    return HeapRecord_InitializePtr(cb, CircularBuffer_Initialize, capacity);
}

void CircularBuffer_Clear(CircularBuffer* cb)
{
    cb->read = cb->write = cb->start;
    cb->count = 0;
}

uint32_t CircularBuffer_Write(CircularBuffer* cb, const void* data, uint32_t n)
{
    const uint32_t room = cb->capacity - cb->count;
    if (n > room)
        n = room;
    if (n == 0)
        return 0;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    uint32_t first = uint32_t(cb->end - cb->write);
    if (first > n)
        first = n;
    memcpy(cb->write, src, first);
    memcpy(cb->start, src + first, n - first);
    cb->write += first;
    if (cb->write == cb->end)
        cb->write = cb->start;
    cb->write += n - first;
    cb->count += n;
    return n;
}

uint32_t CircularBuffer_Read(CircularBuffer* cb, void* buf, uint32_t n)
{
    if (n > cb->count)
        n = cb->count;
    cb->read = take(cb, cb->read, static_cast<uint8_t*>(buf), n);
    cb->count -= n;
    return n;
}

uint32_t CircularBuffer_Forward(CircularBuffer* cb, uint32_t n) { return CircularBuffer_Read(cb, nullptr, n); }

uint32_t CircularBuffer_Peek(CircularBuffer* cb, void* buf, uint32_t n)
{
    if (n > cb->count)
        n = cb->count;
    take(cb, cb->read, static_cast<uint8_t*>(buf), n);
    return n;
}

uint32_t CircularBuffer_GetSpaceLeft(CircularBuffer* cb) { return cb->capacity - cb->count; }

void CircularBuffer_Dispose(CircularBuffer*) {}
