#include "hardware/HardwareMemory.h"

#include <algorithm>
#include <cstring>

#include "Libs/ByteOrder.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/MD5.h"

namespace {

constexpr uint32_t kCheckOffset = 62;

uint32_t Address(uint16_t block) { return static_cast<uint32_t>(block) * HWMEM_BLOCK_SIZE; }

// Stamps the working block with magic, flags and check word and writes it.
int Store(HardwareMemory* m, uint16_t block, uint8_t flags)
{
    ByteOrder_Store<uint16_t>(m->block, HWMEM_MAGIC);
    m->block[2] = flags;
    ByteOrder_Store<uint16_t>(m->block + kCheckOffset, crc16(HWMEM_CRC_SEED, m->block, kCheckOffset));
    int r = m->write(m->user, Address(block), m->block, HWMEM_BLOCK_SIZE);
    if (r != 0) {
        wrintf("_HardwareMemory->m_Write: %i", r);
        return -2;
    }
    return 0;
}

bool IsFree(const HardwareMemory_Header& h) { return (h.flags & (HWMEM_FLAG_IN_USE | HWMEM_FLAG_BAD)) == 0; }

}  // namespace

int HardwareMemory_Initialize(HardwareMemory* memory, void* user, uint32_t size, HardwareMemory_ReadFunc read,
                              HardwareMemory_WriteFunc write)
{
    memset(memory, 0, sizeof *memory);
    memory->user = user;
    memory->size = size;
    memory->read = read;
    memory->write = write;
    memory->count = std::min<uint32_t>(size / HWMEM_BLOCK_SIZE, 0x10000);  // block numbers are u16
    return 0;
}

int HardwareMemory_InitializePtr(void* user, uint32_t size, HardwareMemory_ReadFunc read,
                                 HardwareMemory_WriteFunc write, HardwareMemory** out)
{
    return HeapRecord_InitializePtr(out, HardwareMemory_Initialize, user, size, read, write);
}

int HardwareMemory_ReadBlock(HardwareMemory* memory, uint16_t block, uint8_t** payload)
{
    if (block >= memory->count)
        return -6;
    if (memory->read(memory->user, Address(block), memory->block, HWMEM_BLOCK_SIZE) != 0)
        return -1;
    const uint8_t* b = memory->block;
    if (ByteOrder_Load<uint16_t>(b + kCheckOffset) != crc16(HWMEM_CRC_SEED, b, kCheckOffset))
        return -3;
    if (ByteOrder_Load<uint16_t>(b) != HWMEM_MAGIC)
        return -5;
    if ((b[2] & 0x03) != HWMEM_FLAG_FORMATTED)
        return -4;
    if (b[2] & HWMEM_FLAG_BAD)
        return -8;
    if (!(b[2] & HWMEM_FLAG_IN_USE))
        return -7;
    if (payload)
        *payload = memory->block + 3;
    return 0;
}

const HardwareMemory_Header* HardwareMemory_ReadBlockHeader(HardwareMemory* memory, uint16_t block)
{
    if (block >= memory->count || memory->read(memory->user, Address(block), memory->block, 3) != 0)
        return nullptr;
    memory->header = {ByteOrder_Load<uint16_t>(memory->block), memory->block[2]};
    return &memory->header;
}

uint8_t* HardwareMemory_GetWriteBuffer(HardwareMemory* memory)
{
    memset(memory->block, 0, sizeof memory->block);
    return memory->block + 3;
}

int HardwareMemory_WriteBlock(HardwareMemory* memory, uint16_t block)
{
    if (block >= memory->count)
        return -2;
    int r = Store(memory, block, HWMEM_FLAG_FORMATTED | HWMEM_FLAG_IN_USE);
    if (r != 0)
        return r;
    r = HardwareMemory_ReadBlock(memory, block, nullptr);
    if (r != 0) {
        wrintf("HardwareMemory_ReadBlock(VERIFY): %i", r);
        return -10;
    }
    return 0;
}

int HardwareMemory_ClearBlock(HardwareMemory* memory, uint16_t block)
{
    if (block >= memory->count)
        return -2;
    memset(memory->block, 0, sizeof memory->block);
    return Store(memory, block, HWMEM_FLAG_FORMATTED);
}

int HardwareMemory_Format(HardwareMemory* memory)
{
    for (uint32_t b = 0; b < memory->count; b++)
        HardwareMemory_ClearBlock(memory, static_cast<uint16_t>(b));
    return 0;
}

uint16_t HardwareMemory_GetFreeBlock(HardwareMemory* memory, uint32_t start)
{
    if (memory->count < 2)
        return 0;
    uint32_t b = (start == 0 || start >= memory->count) ? 1 : start;
    for (uint32_t visited = 0; visited < memory->count - 1; visited++) {
        const HardwareMemory_Header* h = HardwareMemory_ReadBlockHeader(memory, static_cast<uint16_t>(b));
        if (!h)
            wrintf("HardwareMemory_ReadBlockHeader: %i", -1);
        else if (IsFree(*h))
            return static_cast<uint16_t>(b);
        b = b + 1 < memory->count ? b + 1 : 1;
    }
    return 0;
}

uint32_t HardwareMemory_CountFreeBlocks(HardwareMemory* memory)
{
    uint32_t n = 0;
    for (uint32_t b = 0; b < memory->count; b++) {
        const HardwareMemory_Header* h = HardwareMemory_ReadBlockHeader(memory, static_cast<uint16_t>(b));
        if (!h)
            wrintf("HardwareMemory_ReadBlockHeader: %i", -1);
        else if (IsFree(*h))
            n++;
    }
    return n;
}

void HardwareMemory_Dispose(HardwareMemory* memory)
{
    memory->user = nullptr;
    memory->size = 0;
    memory->read = nullptr;
    memory->write = nullptr;
    memory->count = 0;
}

void HardwareMemory_DisposePtr(HardwareMemory** memory) { HeapRecord_DisposePtr(memory, HardwareMemory_Dispose); }
