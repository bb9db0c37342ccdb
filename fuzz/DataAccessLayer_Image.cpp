// Record-store images of any content through Initialize, then a script of
// opens, reads, writes, deletes, closes and streams from the rest of the input:
// every access stays inside the 32 KB image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hardware/DataAccessLayer.h"

namespace {

std::vector<uint8_t> g_image;

int Read(void*, uint32_t address, uint8_t* buffer, int count)
{
    if (count < 0 || address + uint64_t(count) > g_image.size())
        abort();
    memcpy(buffer, g_image.data() + address, count);
    return count;
}

int Write(void*, uint32_t address, const uint8_t* buffer, int count)
{
    if (count < 0 || address + uint64_t(count) > g_image.size())
        abort();
    memcpy(g_image.data() + address, buffer, count);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first 2 KB fill the headers and data of the first 32 blocks; the rest of the image is formatted-looking.
    g_image.assign(32768, 0);
    for (int b = 0; b < DAL_BLOCKS; b++)
        g_image[b * 64 + 2] = uint8_t(((b + 11) % 32) << 2);
    size_t head = size < 2048 ? size : 2048;
    if (head)
        memcpy(g_image.data(), data, head);
    DataAccessLayer dal;
    if (DataAccessLayer_Initialize(&dal, nullptr, Read, Write) < 0)
        return 0;
    DataAccessLayer_Handle handles[4] = {};
    uint8_t buffer[64];
    for (size_t at = head; at + 4 <= size; at += 4) {
        const uint8_t* op = data + at;
        DataAccessLayer_Handle& h = handles[op[1] & 3];
        int offset = op[2] % 70, length = op[3] % 70;
        switch (op[0] % 7) {
        case 0: h = DataAccessLayer_Open(&dal, uint16_t(op[1] >> 2)); break;
        case 1: DataAccessLayer_Read(&dal, &h, offset, buffer, length < 64 ? length : 64); break;
        case 2: DataAccessLayer_Write(&dal, &h, offset, op, length < 4 ? length : 4); break;
        case 3: DataAccessLayer_Delete(&dal, &h); break;
        case 4: DataAccessLayer_Close(&dal, &h); break;
        case 5: DataAccessLayer_Format(&dal); break;
        default: {
            DataAccessLayer_Stream* st = DataAccessLayer_OpenStream(&dal, op[1], uint16_t(op[1] + op[2] % 4));
            if (st) {
                st->position = uint16_t(op[3] * 3);
                DataAccessLayer_WriteStream(st, op, 4);
                st->position = 0;
                DataAccessLayer_ReadStream(st, buffer, 64);
                DataAccessLayer_CloseStream(st);
            }
        }
        }
    }
    DataAccessLayer_Dispose(&dal);
    return 0;
}
