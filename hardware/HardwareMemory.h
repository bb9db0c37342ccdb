#pragma once
// A byte medium divided into 64-byte blocks: magic 0x5643, a flags byte, 59
// payload bytes and a crc16 check word (seed 0x0539). Data writes are verified
// by reading the block back. The medium is reached through two callbacks and
// is never opened or closed here; payload pointers handed out point into the
// record's one working block and stay valid until its next block operation.
#include <cstdint>

constexpr uint32_t HWMEM_BLOCK_SIZE = 64;
constexpr uint32_t HWMEM_PAYLOAD_SIZE = 59;
constexpr uint16_t HWMEM_MAGIC = 0x5643;  // "VC"
constexpr uint16_t HWMEM_CRC_SEED = 0x0539;
constexpr uint8_t HWMEM_FLAG_FORMATTED = 0x01;
constexpr uint8_t HWMEM_FLAG_IN_USE = 0x04;
constexpr uint8_t HWMEM_FLAG_BAD = 0x08;

// Each returns 0 when the whole transfer was done, non-zero otherwise.
using HardwareMemory_ReadFunc = int (*)(void* user, uint32_t address, void* buffer, uint32_t len);
using HardwareMemory_WriteFunc = int (*)(void* user, uint32_t address, const void* data, uint32_t len);

struct HardwareMemory_Header {
    uint16_t magic;
    uint8_t flags;
};

struct HardwareMemory {
    void* user;     // the medium handle (not owned)
    uint32_t size;  // medium size in bytes
    HardwareMemory_ReadFunc read;
    HardwareMemory_WriteFunc write;
    uint32_t count;                   // blocks: size / 64
    uint8_t block[HWMEM_BLOCK_SIZE];  // the working block
    HardwareMemory_Header header;     // the last header read
};

int HardwareMemory_Initialize(HardwareMemory* memory, void* user, uint32_t size, HardwareMemory_ReadFunc read,
                              HardwareMemory_WriteFunc write);  // 0
int HardwareMemory_InitializePtr(void* user, uint32_t size, HardwareMemory_ReadFunc read,
                                 HardwareMemory_WriteFunc write,
                                 HardwareMemory** out);  // 0, -1 no memory, -2 set-up failed
// 0 with *payload (when given) on the 59 payload bytes; -6 block past the end,
// -1 medium read failed, -3 check word, -5 magic, -4 not formatted, -8 bad block, -7 free.
int HardwareMemory_ReadBlock(HardwareMemory* memory, uint16_t block, uint8_t** payload);
// The first 3 bytes of the block, unchecked: &memory->header, NULL when the medium read failed.
const HardwareMemory_Header* HardwareMemory_ReadBlockHeader(HardwareMemory* memory, uint16_t block);
uint8_t* HardwareMemory_GetWriteBuffer(HardwareMemory* memory);  // the zeroed payload of the working block
int HardwareMemory_WriteBlock(HardwareMemory* memory,
                              uint16_t block);  // 0, -2 medium write failed, -10 read-back failed
int HardwareMemory_ClearBlock(HardwareMemory* memory, uint16_t block);  // 0, -2: a formatted free block, not read back
int HardwareMemory_Format(HardwareMemory* memory);                      // 0: every block cleared
uint16_t HardwareMemory_GetFreeBlock(HardwareMemory* memory,
                                     uint32_t start);  // a free block from start on, wrapping; 0 none
uint32_t HardwareMemory_CountFreeBlocks(HardwareMemory* memory);
void HardwareMemory_Dispose(HardwareMemory* memory);
void HardwareMemory_DisposePtr(HardwareMemory** memory);
