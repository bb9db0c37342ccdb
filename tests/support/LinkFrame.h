#pragma once
// The vOdu link frame worked out independently of the code under test: a
// bitwise CRC-16/X-25 and the frame layout (kind, length, header check, body,
// body check; big-endian), for building expected bytes and feeding parsers.
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

// Bitwise CRC-16/X-25: reflected 0x1021 (0x8408), initial 0xFFFF, final XOR 0xFFFF.
inline uint16_t RefX25(const std::vector<uint8_t>& bytes)
{
    uint16_t c = 0xFFFF;
    for (uint8_t b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? uint16_t((c >> 1) ^ 0x8408) : uint16_t(c >> 1);
    }
    return uint16_t(c ^ 0xFFFF);
}

inline void PutBE16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The frame as the link layer lays it down, built from the reference CRC.
inline std::vector<uint8_t> RefFrame(uint8_t kind, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> f{kind};
    PutBE16(f, uint16_t(body.size()));
    PutBE16(f, RefX25(f));
    if (!body.empty()) {
        f.insert(f.end(), body.begin(), body.end());
        PutBE16(f, RefX25(body));
    }
    return f;
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

inline std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace vt
