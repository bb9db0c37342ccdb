// The stream link's receiver over arbitrary bytes cut into reads of the
// sizes the first byte picks: every body handed up is one whole good frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/ChunkFeed.h"
#include <vector>

#include "Libs/MD5.h"
#include "com/DataLink.h"

namespace {

int Write(void*, const void*, int n) { return n; }

int Received(void*, ComMessage* m, uint64_t)
{
    if (m->buffer.m_UnreadSize == 0 || m->buffer.m_UnreadSize > ComMessage_MAX_SIZE)
        abort();
    const uint8_t* frame = m->buffer.m_ReadPtr - 5;
    const uint32_t n = m->buffer.m_UnreadSize;
    if (frame[0] != 0xFF || (frame[1] << 8 | frame[2]) != int(n))
        abort();
    const uint16_t check = uint16_t(m->buffer.m_ReadPtr[n] << 8 | m->buffer.m_ReadPtr[n + 1]);
    if (check != crc16(0xFFFF, m->buffer.m_ReadPtr, int(n)))
        abort();
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 8192)
        return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    Feed feed{bytes.data(), bytes.size(), 0, size_t(data[0] % 64) + 1};
    static DataLink link;
    DataLink_Initialize(&link);
    const DataLink_Carrier carrier{&feed, nullptr, Read, Write, nullptr, nullptr};
    DataLink_Setup(&link, &carrier);
    link.funcOut.received = Received;
    for (uint64_t now = 1; feed.at < feed.size; ++now)
        DataLink_Work(&link, now);
    DataLink_Dispose(&link);
    return 0;
}
