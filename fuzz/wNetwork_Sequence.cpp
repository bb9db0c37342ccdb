// A sequence of packets into one relay connection's stack: the network
// layer with two networks of one name, their channels (one encrypting),
// segmentation and a byte-stream service. The input is a list of records: a time step byte (the
// clock moves that many seconds), a 16-bit length and that many packet bytes.
// Whatever the stack sends goes out through the link and is dropped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "net/TessorPacket.h"
#include "net/wLinkLayer.h"
#include "net/wNetwork.h"
#include "net/wStreams.h"

namespace {

// Builds a relay stack from the bottom up, with a dummy physical layer under the link, packet and
// network layers, and two networks with channels and a stream service on top. Records from the
// input enter at TessorLayer_MessageReceived, above the link, so no WebSocket framing is needed.
// After each packet the clock-driven work of the network layer, the streams and the link runs. The
// layers hold raw pointers to one another, so they are set up in order and taken down from the
// top. The clock is simulated and keeps its value between inputs.
uint64_t g_now_ms = 1000000;
int ReadClock(clockid_t, struct timespec* ts)
{
    ts->tv_sec = time_t(g_now_ms / 1000);
    ts->tv_nsec = long(g_now_ms % 1000) * 1000000;
    return 0;
}
int SetClock(const struct timeval*) { return -1; }
const SystemClock_Source s_clock = {ReadClock, SetClock};

// Nothing ever arrives through the link itself; Write below reports the full length as sent, so
// output drains and is lost.
int Read(void*, void*, int) { return 0; }
int Write(void*, const void*, int length) { return length; }
int Connect(void*) { return 0; }
int Disconnect(void*) { return 1; }

wStream* g_slot;
// Takes any stream offered and points it at the one global slot, so all accepted streams share
// g_slot.
int Accept(wStreams*, TessorPacket*, wStream*** slot, wStream_PacketHandler*, const uint8_t**, uint64_t*, int8_t*)
{
    *slot = &g_slot;
    return 0;
}

// Echoes the request's payload. The response is created for exactly that length before the bytes
// are added, and when creation fails nothing is sent.
void Reply(wNetworkChannel* channel, TessorPacket* packet)
{
    TessorPacket answer;
    if (wNetworkChannel_CreateResponse(channel, &answer, packet, packet->m_PayloadLength) == 0) {
        TessorLayer_AddBuffer(&answer, packet->m_Payload, 0, packet->m_PayloadLength);
        wNetworkChannel_SendPacket(channel, &answer, nullptr, 0, nullptr);
    }
}

int Status(wNetworkSubLayer*, void*, int, void*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SystemClock_SetSource(&s_clock);
    StateMachineWorker_Initialize();
    wPhysicalLayer physical;
    wPhysicalLayer_Initialize(&physical);
    wPhysicalLayer_Setup(&physical, nullptr, Connect, Read, Write, Disconnect);
    auto link = std::make_unique<wLinkLayer>();
    wLinkLayer_Initialize(link.get(), &physical, 1, TessorLayer_MessageReceived, nullptr);
    // The state is written directly, because no handshake can take place over a carrier that reads
    // nothing.
    link->state = 2;
    TessorLayer packet;
    auto layer = std::make_unique<wNetworkLayer>();
    // Only the address is stored here; packet is initialized on the next line, before the link is
    // first worked.
    link->user = &packet;
    TessorLayer_Initialize(&packet, link.get(), wNetworkLayer_PacketReceived, layer.get());
    wNetworkLayer_Initialize(layer.get(), &packet, 1);
    layer->state = 3;
    wNetworkSubLayer* a = wNetworkLayer_CreateNetwork(layer.get(), "net", 3, 7, "50469327-b707-45bf-b54c-c5d8fd31c66c");
    // Shares the name "net" with the first network and differs in its number and last string, so a
    // lookup by name alone cannot tell them apart. Only the first is marked as registered.
    wNetworkSubLayer* b = wNetworkLayer_CreateNetwork(layer.get(), "net", 3, -1, "t");
    a->state = WNETWORK_REGISTERED;
    wNetworkChannel* ca = wNetworkSubLayer_Listen(a, 1, nullptr, Reply);
    wNetworkChannel* cs = wNetworkSubLayer_Listen(a, 2, nullptr, nullptr);
    wNetworkSubLayer_Listen(b, 1, nullptr, Reply);
    wNetworkChannel_SetupEncryption(wNetworkSubLayer_Listen(a, 3, nullptr, Reply), 1, "secret", 6);
    wStreams streams;
    g_slot = nullptr;
    wStreams_Initialize(&streams, cs, nullptr, Accept, nullptr);
    wStream* own = wStreams_Create(&streams, 512, 512, nullptr);
    // Opened and written to before the first record, so incoming stream packets can meet a stream
    // this side started.
    wStream_Open(own, 9);
    wStream_Write(own, "hello", 5);
    TessorPacket big;  // a transfer in progress for answers to find
    if (wNetworkChannel_CreatePacket(ca, &big, 2, 0, 9, "Big", 3, 20000) == 0)
        wNetworkChannel_SendPacket(ca, &big, Status, 5, nullptr);

    size_t i = 0;
    // Example: bytes 02 00 05 move the clock by 2 s and take the next five bytes as a packet. A
    // length past the end is cut to what remains.
    while (i + 3 <= size) {
        g_now_ms += uint64_t(data[i]) * 1000;
        size_t n = size_t(data[i + 1] << 8 | data[i + 2]);
        i += 3;
        if (n > size - i)
            n = size - i;
        // A heap block of exactly n bytes lets a memory checker catch a read just past the packet.
        // Zero asks for one byte, since malloc(0) may return null. The block is freed right after
        // the call, so the stack must not keep pointers into it.
        uint8_t* frame = static_cast<uint8_t*>(malloc(n ? n : 1));
        memcpy(frame, data + i, n);
        wLinkMessage m{};
        m.buffer = frame;
        m.length = n;
        TessorLayer_MessageReceived(&packet, &m);
        free(frame);
        i += n;
        wNetworkLayer_Work(layer.get(), g_now_ms);
        wStreams_Work(&streams);
        for (int k = 0; k < 4; k++) {
            // Read never delivers data, so the time of the last read is renewed by hand; otherwise
            // steps of up to 255 s would make the link look silent.
            link->last_read = uint32_t(g_now_ms / 1000);
            wLinkLayer_Work(link.get());
        }
    }
    // The streams go first because they use a channel that belongs to the network layer, which in
    // turn rests on the packet layer and the link.
    wStreams_Dispose(&streams);
    wNetworkLayer_Dispose(layer.get());
    wLinkLayer_Dispose(link.get());
    StateMachineWorker_Dispose();
    SystemClock_SetSource(nullptr);
    return 0;
}
