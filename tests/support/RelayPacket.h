#pragma once
// Relay packet bytes as the relay or another device puts them on the wire,
// for tests and fuzz targets alike (no test framework needed).
#include <cstdint>
#include <string>

namespace vt {

// A packet as the relay or another device puts it on the wire (version 2).
inline std::string Pkt(uint8_t type, uint8_t prot, uint16_t id, const std::string& net, uint8_t chan, uint16_t src,
                       uint16_t dst, const std::string& method, const std::string& payload, uint16_t segs = 0)
{
    std::string s;
    s += char(2);
    s += char(prot << 4 | type);
    s += char(segs >> 8);
    s += char(segs);
    s += char(0);
    s += char(id >> 8);
    s += char(id);
    s += std::string("\0\0", 2);
    s += char(net.size()) + net + '\0';
    s += char(chan);
    s += char(src >> 8);
    s += char(src);
    s += char(dst >> 8);
    s += char(dst);
    s += char(method.size()) + method + '\0';
    s += char(payload.size() >> 8);
    s += char(payload.size());
    s += payload;
    if (segs)
        s += std::string(4, '\0');
    return s;
}

// The packet with an authentication block of kind 2: the sender's 16-byte id and its name.
inline std::string WithAuth(std::string packet, const std::string& id16, const std::string& name)
{
    packet[8] = 2;
    packet.insert(9, id16 + char(name.size()) + name + '\0');
    return packet;
}

inline std::string U16(uint16_t v) { return std::string{char(v >> 8), char(v)}; }
inline std::string U32(uint32_t v) { return U16(uint16_t(v >> 16)) + U16(uint16_t(v)); }

}  // namespace vt
