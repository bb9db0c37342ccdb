// The UDP links' frame check on any datagram: it reads only the bytes the
// receive kept (at most 507, while the size may say more), and a frame it
// accepts is exactly what the link layer builds around that body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "com/UDPLink.h"
#include "com/vOduLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const size_t kept = size < UDPLINK_RECEIVE_SIZE ? size : UDPLINK_RECEIVE_SIZE;
    std::vector<uint8_t> datagram(data, data + kept);  // exactly what the receive stores
    const int length = UDPLink_CheckFrame(datagram.data(), (int)size);
    if (length < -5 || length > 500)
        abort();
    if (length < 0) {
        if (!UDPLink_FrameError(length))
            abort();
        return 0;
    }
    vOduLink_Buffer frame{};
    vOduLink_ResetBuffer(&frame);
    memcpy(frame.frame + vOduLink_HEADER_SIZE, data + vOduLink_HEADER_SIZE, (size_t)length);
    frame.size = (uint16_t)length;
    vOduLink_PrepareBuffer(&frame, UDPLINK_PREAMBLE);
    if (frame.size != size || memcmp(frame.frame, data, size) != 0)
        abort();
    return 0;
}
