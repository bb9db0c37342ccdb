#pragma once
// vOdu link frame buffer: one frame of the vOdu link layer (kind, 16-bit body
// length, crc16 header check, body, crc16 body check; big-endian) with its
// send or receive bookkeeping. The UDP links keep one as a local variable and
// build each datagram in it; the owner holds the storage, nothing allocates.
#include <cstdint>

constexpr uint16_t vOduLink_HEADER_SIZE = 5;  // kind, length, header check; the body follows
constexpr uint16_t vOduLink_FRAME_SIZE = 509;  // frame storage: the longest frame (507) fits
constexpr uint16_t vOduLink_CRC_SEED = 0xFFFF;

// Kind byte of a frame.
constexpr uint8_t vOduLink_KIND_DATA = 0xFF;
constexpr uint8_t vOduLink_KIND_HEARTBEAT = 0xAA;
constexpr uint8_t vOduLink_KIND_RTS = 0xAB;
constexpr uint8_t vOduLink_KIND_DTR = 0xAC;

struct vOduLink_Counters {
    uint32_t calls;     // read calls / write steps
    uint32_t bytes;     // bytes read / written
    uint32_t frames;    // data frames received / frames completely written
    uint32_t failures;  // check failures (receive direction)
};

struct vOduLink_Buffer {
    uint8_t enabled;                      // the direction works only while 1; written by the owner
    uint8_t ready;                        // a complete frame waits to be written
    uint8_t kind;                         // kind byte of the frame in storage
    uint8_t frame[vOduLink_FRAME_SIZE];   // the frame; body at vOduLink_HEADER_SIZE
    uint16_t cursor;                      // index of the next byte to store or to write
    uint16_t size;                        // body length before PrepareBuffer, frame length after
    vOduLink_Counters counters;           // running counts
    vOduLink_Counters lastSecond;         // the counts of the last full second
};

// Ready 0, kind 0, cursor and size 0; the enabled flag and the counters stay.
void vOduLink_ResetBuffer(vOduLink_Buffer* buffer);
// Frames the size body bytes placed at frame + 5: kind, length and header
// check in front, body check behind when size > 0; size becomes the frame
// length (5, or size + 7), cursor 0, ready 1. A body over ComMessage's 500
// bytes cannot be framed: the buffer is reset and stays not ready.
void vOduLink_PrepareBuffer(vOduLink_Buffer* buffer, uint8_t kind);
