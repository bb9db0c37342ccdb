#pragma once
// An in-process RS-485 line for MS/TP nodes: what one port writes reaches
// every other port (no echo of its own bytes, as on a half-duplex line), and
// every write is logged with the fake time it happened, one frame per write.
// Also writes the logged frames as a pcap of link type 165 for tshark.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Libs/SystemTime.h"

namespace vt {

class MSTPBus {
public:
    struct Port {
        MSTPBus* bus;
        int id;
        std::string in;  // bytes waiting to be read
    };
    struct Sent {
        uint64_t time;  // monotonic ms
        int port;
        std::string bytes;
        int type() const { return uint8_t(bytes[2]); }
        int dst() const { return uint8_t(bytes[3]); }
        int src() const { return uint8_t(bytes[4]); }
    };

    Port* Add()
    {
        ports_.push_back(std::make_unique<Port>(Port{this, int(ports_.size()), {}}));
        return ports_.back().get();
    }
    static int Read(void* h, void* out, int n)
    {
        auto* p = static_cast<Port*>(h);
        const int take = std::min<int>(n, int(p->in.size()));
        memcpy(out, p->in.data(), size_t(take));
        p->in.erase(0, size_t(take));
        return take;
    }
    static int Write(void* h, const void* data, int n)
    {
        auto* p = static_cast<Port*>(h);
        p->bus->Put(p->id, std::string(static_cast<const char*>(data), size_t(n)));
        return n;
    }
    // Bytes from outside (a scripted station); port -1 reaches every port.
    void Put(int from, const std::string& bytes)
    {
        log.push_back({SystemMonotonicMS(nullptr), from, bytes});
        for (auto& p : ports_)
            if (p->id != from)
                p->in += bytes;
    }
    static bool WritePcap(const std::string& path, const std::vector<std::string>& frames)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f)
            return false;
        const uint32_t head[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 165};
        fwrite(head, sizeof head, 1, f);
        uint32_t second = 0;
        for (const auto& fr : frames) {
            const uint32_t rec[4] = {second++, 0, uint32_t(fr.size()), uint32_t(fr.size())};
            fwrite(rec, sizeof rec, 1, f);
            fwrite(fr.data(), 1, fr.size(), f);
        }
        return fclose(f) == 0;
    }
    std::vector<Sent> log;

private:
    std::vector<std::unique_ptr<Port>> ports_;
};

}  // namespace vt
