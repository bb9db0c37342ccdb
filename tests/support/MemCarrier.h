#pragma once
// An in-memory byte carrier for the relay link: what the link writes collects
// in `out`, what a test puts in `in` is read back, with knobs for partial
// writes, write errors and a refused connect.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/wLinkLayer.h"

namespace vt {

struct MemCarrier {
    std::string in;            // bytes still to be read
    std::string out;           // bytes written
    uint32_t write_limit = 0;  // at most this many bytes per write; 0 unlimited
    uint32_t read_limit = 0;   // at most this many bytes per read; 0 unlimited
    bool write_blocked = false;
    bool write_fails = false;
    int connect_result = 0;
    int connects = 0, disconnects = 0;

    static int Connect(void* h)
    {
        auto* c = static_cast<MemCarrier*>(h);
        c->connects++;
        return c->connect_result;
    }
    static int Read(void* h, void* buffer, int size)
    {
        auto* c = static_cast<MemCarrier*>(h);
        size_t n = c->in.size() < size_t(size) ? c->in.size() : size_t(size);
        if (c->read_limit && n > c->read_limit)
            n = c->read_limit;
        memcpy(buffer, c->in.data(), n);
        c->in.erase(0, n);
        return int(n);
    }
    static int Write(void* h, const void* data, int length)
    {
        auto* c = static_cast<MemCarrier*>(h);
        if (c->write_fails)
            return -1;
        if (c->write_blocked)
            return 0;
        uint32_t n = c->write_limit && uint32_t(length) > c->write_limit ? c->write_limit : uint32_t(length);
        c->out.append(static_cast<const char*>(data), n);
        return int(n);
    }
    static int Disconnect(void* h)
    {
        static_cast<MemCarrier*>(h)->disconnects++;
        return 1;
    }
    void Attach(wPhysicalLayer* physical) { wPhysicalLayer_Setup(physical, this, Connect, Read, Write, Disconnect); }
};

// A link with its physical layer over a MemCarrier (the link is large: heap).
struct MemLink {
    MemCarrier carrier;
    wPhysicalLayer physical{};
    std::unique_ptr<wLinkLayer> link = std::make_unique<wLinkLayer>();
    MemLink(uint8_t role = 1, wLinkLayer_Receive callback = nullptr, void* user = nullptr)
    {
        wPhysicalLayer_Initialize(&physical);
        carrier.Attach(&physical);
        wLinkLayer_Initialize(link.get(), &physical, role, callback, user);
    }
    ~MemLink() { wLinkLayer_Dispose(link.get()); }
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
