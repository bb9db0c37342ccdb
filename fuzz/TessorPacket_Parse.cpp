// The packet reader over arbitrary bytes: it must read only what is there,
// and every field it hands out must point inside the frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/TessorPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> frame(data, data + size);  // exactly the bytes: ASan sees any over-read
    TessorPacket p;
    if (TessorPacket_Parse(&p, frame.data(), uint32_t(frame.size())) != 0)
        return 0;
    const uint8_t* begin = frame.data();
    const uint8_t* end = begin + frame.size();
    auto inside = [&](const void* at, size_t n) {
        auto* q = static_cast<const uint8_t*>(at);
        if (q < begin || q + n > end)
            abort();
    };
    inside(p.m_Network, p.m_NetworkLength + 1u);
    inside(p.m_Method, p.m_MethodLength + 1u);
    inside(p.m_Payload, p.m_PayloadLength);
    if (strlen(p.m_Network) > p.m_NetworkLength || strlen(p.m_Method) > p.m_MethodLength)
        abort();
    TessorPacket_Release(&p);
    return 0;
}
