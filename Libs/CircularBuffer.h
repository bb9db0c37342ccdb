#pragma once
// A byte ring with inline storage of at most 512 bytes, read and written by
// the byte-stream tunnels and the relay packet layer. The ring holds pointers
// into its own storage, so a CircularBuffer is never copied or moved once
// initialised. No locking.
#include <cstdint>

constexpr uint32_t CIRCULARBUFFER_SIZE = 512;

struct CircularBuffer {
    uint8_t storage[CIRCULARBUFFER_SIZE];  // inline data area
    uint8_t* data;                         // start of the storage
    uint32_t capacity;                     // usable bytes, at most 512
    uint8_t* start;                        // first byte of the ring (= data)
    uint8_t* read;                         // next byte to read
    uint8_t* write;                        // next byte to write
    uint8_t* end;                          // start + capacity
    uint32_t count;                        // unread bytes; tells full from empty
};

int CircularBuffer_Initialize(CircularBuffer* cb, uint32_t capacity);      // 0; capacity cut to 512
int CircularBuffer_InitializePtr(uint32_t capacity, CircularBuffer** cb);  // 0, -1 no memory; WAllocator_Free it
void CircularBuffer_Clear(CircularBuffer* cb);
// Each returns the number of bytes handled: as many as fit or are there.
uint32_t CircularBuffer_Write(CircularBuffer* cb, const void* data, uint32_t n);
uint32_t CircularBuffer_Read(CircularBuffer* cb, void* buf, uint32_t n);  // buf NULL: discard
uint32_t CircularBuffer_Forward(CircularBuffer* cb, uint32_t n);
uint32_t CircularBuffer_Peek(CircularBuffer* cb, void* buf, uint32_t n);  // read position kept
uint32_t CircularBuffer_GetSpaceLeft(CircularBuffer* cb);
void CircularBuffer_Dispose(CircularBuffer* cb);
