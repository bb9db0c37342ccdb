// Mounts an arbitrary board memory image and runs a script of file-system
// operations over it: byte 0 the script length, byte 1 flags (bit 0: give
// every block a matching check word, so damaged structure gets past the
// check; bits 1-2: the memory size), then the script, then the image.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Libs/ByteOrder.h"
#include "Libs/MD5.h"
#include "hardware/HWFS.h"

namespace {

struct Medium {
    std::vector<uint8_t> bytes;
};

int Read(void* user, uint32_t address, void* buffer, uint32_t len)
{
    auto* m = static_cast<Medium*>(user);
    // The sum is taken in 64 bits so it cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32 bits
    // and pass the check.
    if (address + uint64_t(len) > m->bytes.size())
        return -1;
    memcpy(buffer, m->bytes.data() + address, len);
    return 0;
}

int Write(void* user, uint32_t address, const void* data, uint32_t len)
{
    auto* m = static_cast<Medium*>(user);
    if (address + uint64_t(len) > m->bytes.size())
        return -1;
    memcpy(m->bytes.data() + address, data, len);
    return 0;
}

const char* const kPaths[] = {"device", "/PIO", "/PIO/3.pio", "/PIO/12.pio", "/", "/a/b/c", "x", "/PIO/sub"};
const char* const kModes[] = {"r", "w", "a", "d"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t k = data[0];
    uint8_t flags = data[1];
    if (size < 2 + k)
        return 0;
    const uint8_t* script = data + 2;
    static const uint32_t kSizes[] = {0x8000, 0x1000, 100, 0xB00};
    Medium medium{std::vector<uint8_t>(kSizes[(flags >> 1) & 3], 0)};
    // A short image leaves the rest of the memory zero; a long one is cut at the memory size.
    memcpy(medium.bytes.data(), data + 2 + k, std::min(size - 2 - k, medium.bytes.size()));
    // The word in bytes 62-63 covers the 62 bytes before it. A partial block at the end is left
    // alone: with 100 bytes only block 0 gets one.
    if (flags & 1)
        for (size_t b = 0; b + 64 <= medium.bytes.size(); b += 64)
            ByteOrder_Store<uint16_t>(&medium.bytes[b + 62], crc16(0x0539, &medium.bytes[b], 62));

    HardwareMemory memory{};
    HardwareMemory_Initialize(&memory, &medium, uint32_t(medium.bytes.size()), Read, Write);
    static HWFS fs;
    if (HWFS_Initialize(&fs, &memory) != 0)
        return 0;
    int handles[4] = {-1, -1, -1, -1};
    uint8_t buffer[600];
    // Each step takes two bytes, so an odd last script byte is ignored.
    for (size_t i = 0; i + 1 < k; i += 2) {
        uint8_t op = script[i], arg = script[i + 1];
        int& h = handles[op & 3];
        // The low two bits of op pick the handle slot, the rest the operation: 0x05 is slot 1 and
        // case 1, a write.
        switch ((op >> 2) % 9) {
        case 0:
            // Opens only into a free slot, so a handle still in use is not overwritten and lost.
            // The other cases also run on a slot holding -1.
            if (h < 0)
                h = HWFS_Open(&fs, kPaths[arg & 7], kModes[(arg >> 3) & 3]);
            break;
        // At most 255 * 2 = 510 bytes, which fits the 600-byte buffer.
        case 1: HWFS_Write(&fs, h, buffer, arg * 2u); break;
        case 2: HWFS_Read(&fs, h, buffer, arg * 2u); break;
        // The signed cast gives offsets both ways, -896 to 889: arg 0xFF seeks by -7.
        case 3: HWFS_Seek(&fs, h, int8_t(arg) * 7); break;
        case 4:
            // The slot is freed only on success; after a refusal the handle stays for later steps
            // and the final close.
            if (HWFS_Close(&fs, h) == 0)
                h = -1;
            break;
        case 5:
            if (HWFS_Delete(&fs, h) == 0)
                h = -1;
            break;
        case 6: HWFS_MakeDir(&fs, kPaths[arg & 7]); break;
        case 7: HWFS_Fill(&fs, h, arg, arg); break;
        default:
            HWFS_GetPath(&fs, h), HWFS_GetSize(&fs, h), HWFS_GetStartBlock(&fs, h);
            HWFS_TableList(&fs, arg % HWFS_ENTRIES);
            break;
        }
    }
    for (int h : handles)
        HWFS_Close(&fs, h);
    HWFS_Initialize(&fs, &memory);  // a remount over what the script left
    return 0;
}
