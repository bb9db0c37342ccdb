// The MS/TP receiver over arbitrary bytes cut into reads of the sizes the
// first byte picks, with the clock moving on between calls: every frame
// delivered carries a good header CRC and, with data, a good data CRC.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/ChunkFeed.h"
#include <ctime>

#include "Libs/SystemTime.h"
#include "devices/MSTPFraming.h"

namespace {

uint64_t g_ms = 1000;
int Clock(clockid_t, struct timespec* ts)
{
    ts->tv_sec = time_t(g_ms / 1000);
    ts->tv_nsec = long(g_ms % 1000) * 1000000;
    return 0;
}
int NoSet(const struct timeval*) { return -1; }
const SystemClock_Source kClock{Clock, NoSet};

// The registers end at the residues only for frames whose CRCs were right.
void Check(const MSTPFraming_Frame& fr)
{
    if (fr.length > MSTPFrame_MAX_DATA || fr.headerCRC != 0x55 || (fr.type > 202 && fr.type != 255))
        abort();
    if (fr.length > 0 && fr.dataCRC != 0xF0B8)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 8192)
        return 0;
    SystemClock_SetSource(&kClock);
    Feed feed{data + 1, size - 1, 0, size_t(data[0] % 64) + 1};
    MSTPFraming framing;
    MSTPFraming_Initialize(nullptr, &framing);
    for (int idle = 0; idle < 3;) {
        const int result = MSTPFraming_Receive(&framing, Read, &feed);
        if (result == 1) {
            Check(framing.frame);
            framing.frame.ready = 0;
        }
        g_ms += (data[0] & 0x80) ? 25 : 1;  // some inputs run into the 20 ms silence
        idle = feed.at >= feed.size && result == 0 ? idle + 1 : 0;
    }
    SystemClock_SetSource(nullptr);
    return 0;
}
