// The turn-taking link's receiver over arbitrary bytes: bodies handed up are
// whole good frames (N = 0 included), and the turn flags stay 0 or 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/ChunkFeed.h"
#include <vector>

#include "com/vOduLink.h"

namespace {

int Write(void*, const void*, int n) { return n; }

int Received(void*, ComMessage* m, uint64_t)
{
    if (m->buffer.m_DataSize > ComMessage_MAX_SIZE)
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
    static vOduLink link;
    vOduLink_Initialize(&link, &feed, nullptr, Read, Write, nullptr);
    link.funcOut.received = Received;
    link.trace = data[0] & 0x80 ? 1 : 0;
    for (uint64_t now = 1; feed.at < feed.size; now += 7) {
        vOduLink_Work(&link, now);
        if (link.turnTaking > 1 || link.rtsReceived > 1 || link.rx.cursor > vOduLink_FRAME_SIZE)
            abort();
    }
    return 0;
}
