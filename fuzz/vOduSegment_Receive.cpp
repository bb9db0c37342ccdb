// The segment receiver fed a peer's transfer messages: records of
// [segment id][address u32][size u32][body length][body], all from one source,
// with the receivers' steps between them. Whatever totals, offsets, time-outs
// and counts the peer declares, the receivers stay within their bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/SystemTime.h"
#include "com/vOduDevice.h"
#include "com/vOduSegment.h"
#include "com/vOduTransport.h"

namespace {

// Drives one device's transport through a run of segment requests, each decoded from a ten-byte
// header and at most 255 body bytes. A record becomes one ComMessage for
// vOduTransport_MessageReceived; then the clock moves 20 ms and vOduTransport_Work runs. After
// that step the device's receiver list is walked, and a value over g_vOduSegment_Limits aborts.
// Time is simulated through g_now, so ageing follows the number of records and not real time, and
// the clock carries on from one input to the next.
uint64_t g_now = 1000000;
int ReadClock(clockid_t, struct timespec* ts)
{
    // g_now counts milliseconds: 1000020 becomes 1000 s and 20000000 ns.
    ts->tv_sec = time_t(g_now / 1000);
    ts->tv_nsec = long(g_now % 1000) * 1000000;
    return 0;
}
int SetNothing(const struct timeval*) { return 0; }
const SystemClock_Source kClock{ReadClock, SetNothing};

ComValue UI(ComValue_Type type, uint32_t v)
{
    ComValue x{};
    x.type = type;
    x.size = type == ComValue_Type_UI8 ? 1 : 2;
    if (type == ComValue_Type_UI8)
        x.value.u8 = uint8_t(v);
    else
        x.value.u16 = uint16_t(v);
    return x;
}

uint32_t Load32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    SystemClock_SetSource(&kClock);
    vOduTransport t;
    vOduTransport_Initialize(&t);
    ComValue me = UI(ComValue_Type_UI8, 1), peer = UI(ComValue_Type_UI8, 2);
    vOduDevice* d = nullptr;
    vOduTransport_CreateDevice(&t, &me, nullptr, &d);
    uint16_t id = 0;
    // A record starts only when its whole header is there, so the fixed offsets up to at + 9 stay
    // inside the input; a shorter tail is dropped.
    for (size_t at = 0; at + 10 <= size;) {
        const uint8_t segment = data[at];
        const uint32_t address = Load32(data + at + 1), total = Load32(data + at + 5);
        const uint8_t n = data[at + 9];
        at += 10;
        // A length beyond the input is cut to what is left: n = 200 with 30 bytes remaining takes
        // 30, so neither the copy nor the cursor passes the end.
        const size_t take = n < size - at ? n : size - at;
        uint8_t body[256];
        memcpy(body, data + at, take);
        at += take;
        ComMessage m;
        ComMessage_Clear(&m);
        Buffer_Set(&m.buffer, body, sizeof body);
        Buffer_ForwardWrite(&m.buffer, uint32_t(take));
        m.type = ComMessage_Type_SegmentRequest;
        m.src = peer;
        m.dst = me;
        m.id = UI(ComValue_Type_UI16, ++id);
        // Folding onto 16 ids lets records meet in one transfer: bytes 3 and 19 both give id 3.
        m.segment.id = UI(ComValue_Type_UI16, segment % 16);
        m.segment.address = address;
        m.segment.size = total;
        vOduTransport_MessageReceived(&t, &m, g_now);
        g_now += 20;
        vOduTransport_Work(&t, g_now);
        // However the peer declares it, the receivers keep no more than the bounds.
        uint32_t open = 0;
        for (LinkedListNode* node = d->segmentReceivers.head; node; node = node->next) {
            auto* r = static_cast<vOduSegmentReceiver*>(node->item);
            if (!r->rebuilt)
                continue;
            ++open;
            if (r->rebuilt->buffer.m_Capacity > g_vOduSegment_Limits.maxTotal ||
                r->timeout > g_vOduSegment_Limits.maxTimeout)
                abort();
        }
        // Every message has the same source, so the per-source bound can be held against the whole
        // list.
        if (open > g_vOduSegment_Limits.perSource)
            abort();
    }
    vOduTransport_Dispose(&t);
    return 0;
}
