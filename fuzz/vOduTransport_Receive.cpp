// The transport's receive path fed a sequence of messages described by the
// input (type, id, addresses, segment id, timing) against a queue of its own
// requests, with the aging step between them; callbacks answer at random.
// Every queued message ends with exactly one REMOVED.
#include <cstdint>
#include <cstdlib>
#include <map>

#include "Libs/Buffer.h"
#include "Libs/SystemTime.h"
#include "com/vOduDevice.h"
#include "com/vOduTransport.h"

namespace {

// Replays the input as six-byte records against one device: a record either queues a request of
// the device's own or delivers a message from outside. After each one the clock moves by at most
// 63 ms, the transport is asked for an outgoing message and its work step runs. Callback counts
// REMOVED events in g_removed, and both callbacks take their answers from g_answer, which the
// current record sets. A closing loop drains the queue before the counts are checked.
uint64_t g_now = 1000000;
int ReadClock(clockid_t, struct timespec* ts)
{
    ts->tv_sec = time_t(g_now / 1000);
    ts->tv_nsec = long(g_now % 1000) * 1000000;
    return 0;
}
int SetNothing(const struct timeval*) { return 0; }
const SystemClock_Source kClock{ReadClock, SetNothing};

std::map<ComMessage*, int> g_removed;
uint8_t g_answer = 0;
// Counts before it answers, so a second REMOVED for one message aborts on the spot, with the
// faulty call still on the stack. A RESPONSE gets 0 to 3 from the record's last byte; other events
// get 0.
int Callback(void*, ComMessage_Event e, ComMessage* m, ComMessage*, uint64_t)
{
    if (e == ComMessage_Event_REMOVED && ++g_removed[m] > 1)
        abort();
    return e == ComMessage_Event_RESPONSE ? g_answer % 4 : 0;
}

int Taker(void*, ComMessage*, uint64_t) { return g_answer & 1; }

ComValue UI8(uint8_t v)
{
    ComValue x{};
    x.type = ComValue_Type_UI8;
    x.size = 1;
    x.value.u8 = v;
    return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 2048)
        return 0;
    SystemClock_SetSource(&kClock);
    // The keys are message addresses, which the allocator may hand out again for a later input, so
    // old counts must not survive into this one.
    g_removed.clear();
    vOduTransport t;
    vOduTransport_Initialize(&t);
    ComValue me = UI8(1);
    vOduDevice* d = nullptr;
    vOduTransport_CreateDevice(&t, &me, nullptr, &d);
    d->funcOut.received = Taker;
    uint8_t scratch[ComMessage_MAX_SIZE];
    // At most five bytes at the end are ignored, and the size limit allows 341 records.
    for (size_t i = 0; i + 6 <= size; i += 6) {
        const uint8_t* p = data + i;
        g_answer = p[5];
        // The top bit chooses the side but still counts towards the type: 0x85 is 133, and 133 %
        // 14 queues type 7.
        if (p[0] & 0x80) {  // one of ours: a request to queue
            ComMessage* m = nullptr;
            if (vOduDevice_CreateMessage(d, ComMessage_Type(p[0] % 14), 0, &m) == 0) {
                if (p[1] & 1)
                    m->dst = UI8(p[2] & 3);
                if (p[1] & 2)
                    m->segment.id = UI8(p[3] & 3);
                // Set before sending, so that no event of the queued message can come before its
                // counter.
                ComMessage_SetCallback(m, Callback, nullptr);
                // Bytes serve twice: p[4] = 100 gives 2000 here and later moves the clock by 100 %
                // 64 = 36 ms, while p[5] also sets g_answer.
                vOduDevice_SendMessage(d, m, uint64_t(p[4]) * 20, p[5] % 5);
            }
        } else {  // from the wire
            ComMessage m;
            ComMessage_Clear(&m);
            m.type = ComMessage_Type(p[0] % 14);
            m.proto = ComMessage_ProtoType(p[1] & 1);
            m.id.type = ComValue_Type_UI16;
            // Eight ids and four sources make repeated and clashing messages common.
            m.id.value.u16 = p[2] & 7;
            m.src = UI8(p[3] & 3);
            if (p[1] & 2)
                m.dst = UI8(1);
            if (p[1] & 4)
                m.segment.id = UI8(p[4] & 3);
            Buffer_Set(&m.buffer, scratch, sizeof scratch);
            const int r = vOduTransport_MessageReceived(&t, &m, g_now);
            // These three codes are the whole accepted result set; any other value counts as a
            // failure.
            if (r != 1 && r != 0 && r != -3)
                abort();
        }
        g_now += p[4] % 64;
        ComMessage out;
        ComMessage_Clear(&out);
        Buffer_Set(&out.buffer, scratch, sizeof scratch);
        vOduTransport_NextMessage(&t, &out, g_now);
        vOduTransport_Work(&t, g_now);
    }
    // Allows up to 200 steps of 100 ms, 20 simulated seconds, and stops as soon as the queue is
    // empty. The limit keeps a message that never leaves from hanging the run.
    for (int k = 0; k < 200 && t.queue.count > 0; ++k) {
        g_now += 100;
        ComMessage out;
        ComMessage_Clear(&out);
        Buffer_Set(&out.buffer, scratch, sizeof scratch);
        vOduTransport_NextMessage(&t, &out, g_now);
        vOduTransport_Work(&t, g_now);
    }
    for (auto& [m, n] : g_removed)
        if (n != 1)
            abort();
    vOduTransport_Dispose(&t);
    SystemClock_SetSource(nullptr);
    return 0;
}
