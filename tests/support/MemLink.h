#pragma once
// A relay link over the in-memory carrier (tests/support/FakeCarrier.h), and
// a WebSocket peer's view of the bytes: frames decoded as a relay reads them
// and built as a relay sends them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/wLinkLayer.h"
#include "support/FakeCarrier.h"

namespace vt {

// A link with its physical layer over a MemCarrier (the link is large: heap).
struct MemLink {
    FakeCarrier carrier;
    wPhysicalLayer physical{};
    std::unique_ptr<wLinkLayer> link = std::make_unique<wLinkLayer>();
    MemLink(uint8_t role = 1, wLinkLayer_Receive callback = nullptr, void* user = nullptr)
    {
        wPhysicalLayer_Initialize(&physical);
        wPhysicalLayer_Setup(&physical, &carrier, FakeCarrier::Connect, FakeCarrier::Read, FakeCarrier::Write,
                             FakeCarrier::Disconnect);
        wLinkLayer_Initialize(link.get(), &physical, role, callback, user);
    }
    ~MemLink() { wLinkLayer_Dispose(link.get()); }
    // Bytes for the link to read, in reads of at most piece bytes (0: one read).
    void Feed(const std::string& bytes, size_t piece = 0)
    {
        for (size_t at = 0; at < bytes.size(); at += piece ? piece : bytes.size())
            carrier.chunks.push_back(bytes.substr(at, piece ? piece : bytes.size()));
    }
};

// Decodes the frames of a byte stream as a peer would: opcode, masked flag,
// payload (unmasked). False when the stream does not end on a frame boundary.
struct Frame {
    uint8_t opcode;
    bool fin;
    bool masked;
    std::string payload;
};
inline bool DecodeFrames(const std::string& s, std::vector<Frame>* frames, size_t from = 0)
{
    size_t i = from;
    while (i < s.size()) {
        if (s.size() - i < 2)
            return false;
        Frame f;
        uint8_t b0 = uint8_t(s[i]), b1 = uint8_t(s[i + 1]);
        f.fin = b0 & 0x80;
        f.opcode = b0 & 0x0F;
        f.masked = b1 & 0x80;
        uint64_t len = b1 & 0x7F;
        i += 2;
        int ext = len == 126 ? 2 : len == 127 ? 8 : 0;
        if (ext) {
            if (s.size() - i < size_t(ext))
                return false;
            len = 0;
            for (int k = 0; k < ext; k++)
                len = len << 8 | uint8_t(s[i + k]);
            i += ext;
        }
        uint8_t key[4] = {};
        if (f.masked) {
            if (s.size() - i < 4)
                return false;
            memcpy(key, s.data() + i, 4);
            i += 4;
        }
        if (s.size() - i < len)
            return false;
        f.payload = s.substr(i, len);
        for (size_t k = 0; k < len; k++)
            f.payload[k] = char(f.payload[k] ^ key[k & 3]);
        i += len;
        frames->push_back(f);
    }
    return true;
}

// A frame as a server sends it (unmasked unless key is given).
inline std::string EncodeFrame(uint8_t first, const std::string& payload, const uint8_t* key = nullptr)
{
    uint8_t header[14];
    uint32_t n = wLinkLayer_FrameHeader(header, first & 0x0F, payload.size(), key);
    header[0] = first;
    std::string f(reinterpret_cast<char*>(header), n);
    for (size_t k = 0; k < payload.size(); k++)
        f += char(payload[k] ^ (key ? key[k & 3] : 0));
    return f;
}

}  // namespace vt
