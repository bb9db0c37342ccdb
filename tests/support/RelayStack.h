#pragma once
// One relay connection's network stack over an in-memory link, for tests
// that put packets in as the relay would and read back what was sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Libs/SystemTime.h"
#include "net/TessorPacket.h"
#include "net/wNetwork.h"
#include "support/MemLink.h"
#include "support/RelayPacket.h"

namespace vt {

struct Out {
    uint8_t type, prot;
    uint16_t id, src, dst, segs;
    std::string net, method, payload;
    uint8_t chan;
};

// One relay connection's network stack over an in-memory, connected link.
struct Stack {
    vt::MemLink link;
    TessorLayer packet{};
    wNetworkLayer* layer = new wNetworkLayer;
    Stack()
    {
        TessorLayer_Initialize(&packet, link.link.get(), wNetworkLayer_PacketReceived, layer);
        wNetworkLayer_Initialize(layer, &packet, 1);
        link.link->state = 2;
    }
    ~Stack()
    {
        wNetworkLayer_Dispose(layer);
        delete layer;
    }
    void Deliver(std::string bytes)
    {
        wLinkMessage m{};
        m.buffer = reinterpret_cast<uint8_t*>(bytes.data());
        m.length = bytes.size();
        TessorLayer_MessageReceived(&packet, &m);
    }
    void Work(uint64_t now_ms = 0) { wNetworkLayer_Work(layer, now_ms ? now_ms : SystemMonotonicMS(nullptr)); }
    // Writes out everything queued and returns the data packets sent, oldest first.
    std::vector<Out> Sent()
    {
        for (int i = 0; i < 3 * WLINK_SLOTS; i++) {
            link.link->last_read = uint32_t(SystemMonotonic());  // the peer is never silent here
            wLinkLayer_Work(link.link.get());
        }
        std::vector<vt::Frame> frames;
        EXPECT_TRUE(vt::DecodeFrames(link.carrier.written, &frames));
        link.carrier.written.clear();
        std::vector<Out> out;
        for (vt::Frame& f : frames) {
            if (f.opcode != 2)
                continue;
            TessorPacket p;
            EXPECT_EQ(TessorPacket_Parse(&p, reinterpret_cast<uint8_t*>(f.payload.data()), uint32_t(f.payload.size())),
                      0);
            out.push_back({p.m_MessageType, p.m_ProtocolMessageType, p.m_PacketID, p.m_SrcDevice, p.m_DestDevice,
                           p.m_Segments, p.m_Network, p.m_Method,
                           std::string(reinterpret_cast<char*>(p.m_Payload), p.m_PayloadLength), p.m_ChannelID});
        }
        return out;
    }
    wNetworkSubLayer* Joined(const char* name, uint16_t id)
    {
        layer->state = 3;  // the vendor is registered
        wNetworkSubLayer* n =
            wNetworkLayer_CreateNetwork(layer, name, uint8_t(strlen(name)), id, "50469327-b707-45bf-b54c-c5d8fd31c66c");
        n->state = WNETWORK_REGISTERED;
        n->deadline = UINT32_MAX;  // no listening in these tests unless asked
        return n;
    }
    static wNetworkChannel* Open(wNetworkSubLayer* n, uint8_t id, wNetworkChannel_Handler h = nullptr)
    {
        wNetworkChannel* c = wNetworkSubLayer_Listen(n, id, nullptr, h);
        c->state = 2;
        return c;
    }
};

}  // namespace vt
