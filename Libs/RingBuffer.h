#pragma once
// A 512-byte ring that keeps one byte free, so it holds at most 511 bytes:
// equal positions mean empty, write one behind read means full. The positions
// point into the ring's own storage; never copy one. No locking.
#include <cstdint>

constexpr int RINGBUFFER_SIZE = 512;

struct RingBuffer {
    uint8_t storage[RINGBUFFER_SIZE];  // data area
    uint8_t* write;                    // next byte to write
    uint8_t* read;                     // next byte to read
};

void RingBuffer_Initiate(RingBuffer* rb);  // empty, storage zeroed
void RingBuffer_Reset(RingBuffer* rb);     // the same
// The byte operations return 1 done, 0 full (writes) or empty (reads).
int RingBuffer_WriteByte(RingBuffer* rb, uint8_t b);
int RingBuffer_ReadByte(RingBuffer* rb, uint8_t* b);
int RingBuffer_PeekByte(RingBuffer* rb, uint8_t* b);
int RingBuffer_StepByte(RingBuffer* rb);
// The block operations return the number of bytes handled.
int RingBuffer_Write(RingBuffer* rb, const void* data, int n);
int RingBuffer_Read(RingBuffer* rb, void* data, int n);
int RingBuffer_ReadPeek(RingBuffer* rb, void* data, int n);  // read position kept
int RingBuffer_Step(RingBuffer* rb, int n);
int RingBuffer_GetAvailableRead(RingBuffer* rb);
int RingBuffer_GetAvailableWrite(RingBuffer* rb);  // 511 - GetAvailableRead
