#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "net/TessorPacket.h"
#include "net/wNetwork.h"
#include "support/Relay.h"
#include "support/RelayStack.h"
#include "support/Support.h"

namespace {

using vt::Out;
using vt::Pkt;
using vt::Stack;
using vt::U16;
using vt::U32;

std::vector<std::string> Methods(const std::vector<Out>& out)
{
    std::vector<std::string> m;
    for (const Out& o : out)
        m.push_back(o.method);
    return m;
}

struct Seen {
    std::vector<int> statuses;
    float progress = -1;
    static int Callback(wNetworkSubLayer*, void* record, int status, void* user)
    {
        auto* s = static_cast<Seen*>(user);
        s->statuses.push_back(status);
        if (status == WNETWORK_STATUS_PROGRESS && s->progress < 0)
            s->progress = static_cast<wNetworkSegment*>(record)->progress;
        return 1;
    }
};

}  // namespace

TEST(wNetwork, VendorRegistrationOnlyWithTheRelay)
{
    vt::FakeClock clock(1767225600000ull, 100);  // a monotonic clock below 5 s
    Stack s;
    static int registered;
    registered = 0;
    s.layer->registered = [](wNetworkLayer*) { return ++registered, 0; };
    s.Work();
    std::vector<Out> out = s.Sent();
    ASSERT_EQ(out.size(), 1u) << "the first request goes at once";
    EXPECT_EQ(out[0].method, "RV_REQ");
    EXPECT_EQ(out[0].payload, U16(1));
    EXPECT_EQ(out[0].type, 0);
    EXPECT_EQ(out[0].id, 1);
    clock.Advance(5001);
    s.Work();
    EXPECT_EQ(Methods(s.Sent()), std::vector<std::string>{"RV_REQ"}) << "repeated after 5 s";

    const std::string challenge("\x00\x01ch\xffz", 6);
    s.Deliver(Pkt(0, 2, 1, "", 0, 0, 0, "RV_RESP", challenge));
    out = s.Sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].method, "CHA_REQ");
    EXPECT_EQ(out[0].payload, challenge);

    s.Deliver(Pkt(0, 2, 1, "", 0, 5, 0, "CHA_RESP", "\x01"));
    EXPECT_EQ(s.layer->state, 2) << "not from the relay";
    s.Deliver(Pkt(0, 2, 1, "", 0, 0, 0, "CHA_RESP", "\x02"));
    EXPECT_EQ(s.layer->state, 2);
    s.Deliver(Pkt(0, 2, 1, "", 0, 0, 0, "CHA_RESP", "\x01"));
    s.Deliver(Pkt(0, 2, 1, "", 0, 0, 0, "CHA_RESP", "\x01"));
    EXPECT_EQ(s.layer->state, 3);
    EXPECT_EQ(registered, 1);

    // Information pushes, short ones never over-read.
    s.Deliver(Pkt(0, 1, 1, "", 0, 0, 0, "IP", std::string("\x01\x0a\x00\x00\x02", 5)));
    s.Deliver(Pkt(0, 1, 1, "", 0, 0, 0, "IP", "\x01"));
    EXPECT_EQ(s.layer->address, 0x0a000002u);
    s.Deliver(Pkt(0, 1, 1, "", 0, 0, 0, "NTC", std::string("\x00\x00\x00\x00\x09", 5)));
    EXPECT_EQ(s.layer->relay_time, 0u);
    EXPECT_NE(s.layer->relay_time_received, 0u);
    s.Deliver(Pkt(0, 1, 1, "", 0, 0, 0, "NTC", "\x01" + U32(1000)));
    clock.Advance(3000);
    s.Work();
    EXPECT_EQ(s.layer->current_relay_time, 1003u);
}

TEST(wNetwork, NetworkRequestsAndControlOnlyFromTheRelay)
{
    vt::FakeClock clock;
    Stack s;
    s.layer->state = 3;
    wNetworkSubLayer* fixed = wNetworkLayer_CreateNetwork(s.layer, "site", 4, 12, "t");
    wNetworkSubLayer* any = wNetworkLayer_CreateNetwork(s.layer, "other", 5, -1, "t");
    s.Work();
    std::vector<Out> out = s.Sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].method, "VNW_REQ");
    EXPECT_EQ(vt::ToHex(out[0].payload.data(), out[0].payload.size()), "0473697465"
                                                                       "01"
                                                                       "000c");
    EXPECT_EQ(vt::ToHex(out[1].payload.data(), out[1].payload.size()), "056f74686572"
                                                                       "00"
                                                                       "ffff");

    s.Deliver(Pkt(1, 3, 1, "site", 0, 9, 12, "VNW_RESP", std::string(1, '\0') + U16(40)));
    EXPECT_EQ(fixed->state, WNETWORK_REGISTERING) << "another device cannot assign the id";
    s.Deliver(Pkt(1, 3, 1, "site", 0, 0, 12, "VNW_RESP", std::string(1, '\0') + U16(13)));
    EXPECT_EQ(fixed->state, WNETWORK_REGISTERED);
    EXPECT_EQ(fixed->device_id, 13);
    s.Deliver(Pkt(1, 3, 1, "site", 0, 0, 13, "VNW_RESP", std::string(1, '\0') + U16(14)));
    EXPECT_EQ(fixed->device_id, 13) << "only while registering";

    vt::CaptureStdout capture;
    s.Deliver(Pkt(1, 3, 1, "other", 0, 0, 0xFFFF, "VNW_RESP", "\x03"));
    EXPECT_NE(capture.Take().find("Error connecting to VNW: 3"), std::string::npos);
    EXPECT_EQ(any->state, WNETWORK_REGISTERING);
    clock.Advance(5000);
    s.Work();
    s.Work();
    EXPECT_EQ(Methods(s.Sent()), std::vector<std::string>{"VNW_REQ"}) << "asked again after 5 s";

    s.Deliver(Pkt(7, 3, 1, "x", 0, 8, 0, "UNREGISTER", std::string(1, '\0')));
    s.Deliver(Pkt(1, 3, 1, "site", 0, 8, 13, "VNW_REQ", ""));
    EXPECT_EQ(fixed->state, WNETWORK_REGISTERED) << "a device can neither unregister nor re-register it";
    s.Sent();

    wNetworkChannel* c = wNetworkSubLayer_Listen(fixed, 97, nullptr, nullptr);
    fixed->deadline = 0;
    s.Work();
    EXPECT_EQ(Methods(s.Sent()), std::vector<std::string>{"LISTEN"});
    s.Deliver(Pkt(0, 4, 1, "site", 97, 8, 13, "LISTEN", std::string(1, '\0')));
    EXPECT_EQ(c->state, 1) << "a device cannot confirm listening";
    s.Deliver(Pkt(0, 4, 1, "site", 97, 0, 13, "LISTEN", std::string(1, '\0')));
    EXPECT_EQ(c->state, 2);
    s.Deliver(Pkt(0, 4, 1, "site", 97, 0, 13, "UNLISTEN", std::string(1, '\0')));
    EXPECT_EQ(c->state, 0) << "an unsolicited confirmation has it listen again";
}

TEST(wNetwork, RoutingByTypeNameAndDevice)
{
    vt::FakeClock clock;
    Stack s;
    static std::vector<uint16_t> got;
    got.clear();
    auto record = [](wNetworkChannel* c, TessorPacket*) { got.push_back(c->network->device_id); };
    wNetworkSubLayer* n7 = s.Joined("site", 7);
    wNetworkSubLayer* n9 = s.Joined("site", 9);
    wNetworkSubLayer* far = s.Joined("elsewhere", 9);
    for (wNetworkSubLayer* n : {n7, n9, far})
        Stack::Open(n, 1, record);
    struct Case {
        const char* what;
        uint8_t type;
        const char* net;
        uint16_t dst;
        std::vector<uint16_t> reached;
    };
    const Case cases[] = {
        {"type 1 to 9", 1, "site", 9, {9}},
        {"type 2 to 9", 2, "site", 9, {9}},
        {"type 4", 4, "site", 0, {7, 9}},
        {"type 5", 5, "site", 0, {7, 9}},
        {"type 7, any name", 7, "nowhere", 0, {7, 9, 9}},
        {"type 2 to nobody", 2, "site", 3, {}},
        {"name differs", 1, "sit", 9, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        got.clear();
        s.Deliver(Pkt(k.type, 5, 77, k.net, 1, 50, k.dst, "M", "x"));
        EXPECT_EQ(got, k.reached);
    }
    got.clear();
    s.Sent();
    TessorPacket p;
    ASSERT_EQ(wNetworkChannel_CreatePacket(n7->channels[0], &p, 4, 0, 0, "M", 1, 0), 0);
    wNetworkChannel_SendPacket(n7->channels[0], &p, nullptr, 0, nullptr);
    EXPECT_EQ(got, std::vector<uint16_t>{9}) << "local delivery skips the sender";
    EXPECT_EQ(s.Sent().size(), 1u) << "and still goes to the relay";
}

TEST(wNetwork, DiscoverAnswersAndTheChannelAcknowledgement)
{
    vt::FakeClock clock;
    Stack s;
    wNetworkSubLayer* n = s.Joined("site", 5);
    Stack::Open(n, 12);
    Stack::Open(n, 97);
    s.Deliver(Pkt(8, 3, 300, "any", 0, 6, 0, "DISCOVER", ""));
    std::vector<Out> out = s.Sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 9);
    EXPECT_EQ(out[0].dst, 6);
    EXPECT_EQ(out[0].payload, std::string("\x02\x0c\x61\x25", 4) + "50469327-b707-45bf-b54c-c5d8fd31c66c" + '\0');

    s.Deliver(Pkt(10, 4, 301, "site", 97, 6, 5, "DISCOVER", ""));
    out = s.Sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 11);
    EXPECT_EQ(out[0].payload, "\x24" + std::string(37, '\0')) << "no utilizer: 36 zero characters";

    Stack::Open(n, 115);
    s.Deliver(Pkt(2, 5, 302, "site", 115, 6, 5, "Ask", "payload"));
    out = s.Sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 3);
    EXPECT_EQ(out[0].id, 302);
    EXPECT_EQ(out[0].method, "Ask");
    EXPECT_EQ(out[0].dst, 6);
    EXPECT_EQ(out[0].payload, "");
}

TEST(wNetwork, PendingRequestsMatchIdAndDeviceAndTimeOut)
{
    vt::FakeClock clock;
    Stack s;
    wNetworkSubLayer* n = s.Joined("site", 5);
    wNetworkChannel* c = Stack::Open(n, 20);
    auto send = [&](uint8_t type, uint16_t to, uint8_t timeout, Seen* seen) {
        TessorPacket p;
        EXPECT_EQ(wNetworkChannel_CreatePacket(c, &p, type, 0, to, "Q", 1, 1), 0);
        TessorLayer_AddUInt8(&p, 1);
        uint16_t id = p.m_PacketID;
        EXPECT_EQ(wNetworkChannel_SendPacket(c, &p, Seen::Callback, timeout, seen), 0);
        return id;
    };
    Seen request;
    uint16_t id = send(10, 9, 5, &request);
    s.Sent();
    EXPECT_EQ(request.statuses, (std::vector<int>{0, 1}));
    s.Deliver(Pkt(11, 5, id, "site", 20, 8, 5, "Q", "spoof"));
    s.Deliver(Pkt(3, 5, id, "site", 20, 9, 5, "Q", "wrong type"));
    EXPECT_EQ(request.statuses.size(), 2u) << "answers from another device or of another type are not taken";
    s.Deliver(Pkt(11, 5, id, "site", 20, 9, 5, "Q", "ok"));
    EXPECT_EQ(request.statuses, (std::vector<int>{0, 1, 4}));

    Seen late, message;
    send(10, 9, 5, &late);
    send(1, 9, 5, &message);
    s.Sent();
    clock.Advance(5000);
    s.Work();
    EXPECT_EQ(late.statuses, (std::vector<int>{0, 1})) << "not more than 5 whole seconds yet";
    clock.Advance(1000);
    s.Work();
    EXPECT_EQ(late.statuses, (std::vector<int>{0, 1, 5}));
    EXPECT_EQ(message.statuses, (std::vector<int>{0, 1})) << "a message has no time-out";

    Seen queued;  // dropped by its time-out while its packet still waits in the queue
    send(10, 9, 0, &queued);
    clock.Advance(1000);
    s.Work();
    EXPECT_EQ(queued.statuses, std::vector<int>{5});
    s.Sent();
    EXPECT_EQ(queued.statuses, std::vector<int>{5}) << "the queue reports nothing more";

    Seen disposed;
    send(10, 9, 60, &disposed);
    wNetworkChannel_Dispose(c);
    n->channels[0] = nullptr;
    EXPECT_EQ(disposed.statuses, std::vector<int>{2});
    s.Sent();
}

TEST(wNetwork, SegmentationSplitsAtTheThreshold)
{
    vt::FakeClock clock;
    Stack s;
    wNetworkSubLayer* n = s.Joined("site", 5);
    wNetworkChannel* c = Stack::Open(n, 20);
    auto send = [&](uint32_t size, Seen* seen) {
        TessorPacket p;
        EXPECT_EQ(wNetworkChannel_CreatePacket(c, &p, 1, 0, 9, "Big", 3, size), 0);
        for (uint32_t i = 0; i < size; i++)
            TessorLayer_AddUInt8(&p, uint8_t(i));
        uint16_t id = p.m_PacketID;
        EXPECT_EQ(wNetworkChannel_SendPacket(c, &p, Seen::Callback, 5, seen), 0);
        return id;
    };
    Seen one;
    send(9222, &one);
    std::vector<Out> out = s.Sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload.size(), 9222u);

    Seen split;
    uint16_t id = send(9223, &split);
    s.Work();
    out = s.Sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 12);
    EXPECT_EQ(out[0].method, "SEG");
    EXPECT_EQ(out[0].payload, "\x02" + U32(9223) + "\x01");
    s.Deliver(Pkt(13, 5, id, "site", 20, 9, 5, "SEG", "\x01" + std::string(1, '\0')));
    s.Work();
    out = s.Sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 14);
    EXPECT_EQ(out[0].segs, 2);
    EXPECT_EQ(out[0].payload.substr(0, 6), U32(0) + U16(9216));
    EXPECT_EQ(out[0].payload.size(), 9222u);
    s.Deliver(Pkt(15, 5, id, "site", 20, 9, 5, "SEG", "\x01" + std::string(1, '\0') + U16(9216), 2));
    EXPECT_EQ(split.statuses.back(), WNETWORK_STATUS_PROGRESS);
    s.Work();
    out = s.Sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 1) << "the last segment carries the packet's type";
    EXPECT_EQ(out[0].segs, 1);
    EXPECT_EQ(out[0].payload, U32(9216) + U16(7) + std::string("\x00\x01\x02\x03\x04\x05\x06", 7));

    Seen half;
    id = send(2 * 9216, &half);
    s.Work();
    s.Deliver(Pkt(13, 5, id, "site", 20, 9, 5, "SEG", "\x01" + std::string(1, '\0')));
    s.Work();
    s.Deliver(Pkt(15, 5, id, "site", 20, 9, 5, "SEG", "\x01" + std::string(1, '\0') + U16(9216), 2));
    EXPECT_FLOAT_EQ(half.progress, 50.0f);
    s.Sent();
}

TEST(wNetwork, SegmentationSenderTimeOuts)
{
    vt::FakeClock clock;
    Stack s;
    wNetworkSubLayer* n = s.Joined("site", 5);
    wNetworkChannel* c = Stack::Open(n, 20);
    auto send = [&](Seen* seen) {
        TessorPacket p;
        EXPECT_EQ(wNetworkChannel_CreatePacket(c, &p, 1, 0, 9, "Big", 3, 10000), 0);
        uint16_t id = p.m_PacketID;
        wNetworkChannel_SendPacket(c, &p, Seen::Callback, 5, seen);
        return id;
    };
    auto run = [&](int seconds) {
        for (int i = 0; i < seconds; i++) {
            clock.Advance(1000);
            s.Work();
        }
    };
    Seen unanswered;
    send(&unanswered);
    s.Work();
    run(35);
    int announcements = 0;
    for (const Out& o : s.Sent())
        announcements += o.type == 12;
    EXPECT_EQ(announcements, 3) << "sent three times, 10 s apart";
    EXPECT_EQ(unanswered.statuses, std::vector<int>{WNETWORK_STATUS_REFUSED});

    Seen unacknowledged;
    uint16_t id = send(&unacknowledged);
    s.Work();
    s.Deliver(Pkt(13, 5, id, "site", 20, 9, 5, "SEG", "\x01" + std::string(1, '\0')));
    vt::CaptureStdout capture;
    run(35);
    int segments = 0;
    for (const Out& o : s.Sent())
        segments += o.type == 14;
    EXPECT_EQ(segments, 3);
    EXPECT_EQ(unacknowledged.statuses, std::vector<int>{WNETWORK_STATUS_TIMEOUT});
    EXPECT_NE(capture.Take().find("Failed to send segment, does not try again!"), std::string::npos);
}

TEST(wNetwork, SegmentationRefusesHostilePeers)
{
    vt::FakeClock clock;
    Stack s;
    wNetworkSubLayer* n = s.Joined("site", 5);
    static int delivered;
    delivered = 0;
    wNetworkChannel* c = Stack::Open(n, 20, [](wNetworkChannel*, TessorPacket*) { delivered++; });
    std::string zero(1, '\0');
    auto seg = [&](uint16_t id, uint8_t type, uint16_t count, uint32_t offset, uint16_t length,
                   const std::string& data) {
        s.Deliver(Pkt(type, 5, id, "site", 20, 9, 5, "Big", U32(offset) + U16(length) + data, count));
    };
    struct Case {
        const char* what;
        std::string announce;
        std::string answer;
    };
    const Case cases[] = {
        {"version 3", "\x03" + U32(10) + "\x01", "\x01\x0b"},
        {"total 0", "\x02" + U32(0) + "\x01", "\x01\x0c"},
        {"total 4 GiB - 1", "\x02" + U32(0xFFFFFFFF) + "\x01", "\x01\x0d"},
        {"over the limit", "\x02" + U32(g_wNetworkSegmentation_Limit + 1) + "\x01", "\x01\x0d"},
        {"short", "\x02\x00", "\x01\x0b"},
    };
    uint16_t id = 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        s.Deliver(Pkt(12, 5, ++id, "site", 20, 9, 5, "SEG", k.announce));
        std::vector<Out> out = s.Sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].type, 13);
        EXPECT_EQ(out[0].payload, k.answer);
        EXPECT_EQ(c->segmentation->entries.count, 0);
    }

    // A transfer of 20 bytes announced twice: one entry.
    s.Deliver(Pkt(12, 5, 200, "site", 20, 9, 5, "SEG", "\x02" + U32(20) + "\x01"));
    s.Deliver(Pkt(12, 5, 200, "site", 20, 9, 5, "SEG", "\x02" + U32(20) + "\x01"));
    EXPECT_EQ(c->segmentation->entries.count, 1);
    s.Sent();
    seg(200, 14, 2, 0, 50, std::string(10, 'x'));  // declares more than it carries
    EXPECT_TRUE(s.Sent().empty()) << "dropped unanswered";
    seg(200, 14, 2, 0, 10, std::string(10, 'a'));
    seg(200, 14, 2, 0, 10, std::string(10, 'a'));  // a resend
    std::vector<Out> out = s.Sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].payload, "\x01" + zero + U16(10));
    EXPECT_EQ(out[0].segs, 2) << "the acknowledgement names its segment";
    seg(200, 1, 1, 10, 10, std::string(10, 'b'));
    EXPECT_EQ(delivered, 1);
    seg(200, 1, 1, 10, 10, std::string(10, 'b'));
    EXPECT_EQ(delivered, 1) << "a resent last segment is acknowledged, not delivered again";
    EXPECT_EQ(s.Sent().size(), 2u);

    vt::CaptureStdout capture;
    s.Deliver(Pkt(12, 5, 201, "site", 20, 9, 5, "SEG", "\x02" + U32(20) + "\x01"));
    s.Sent();
    seg(201, 1, 1, 15, 10, std::string(10, 'c'));
    out = s.Sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, "\x01\x02") << "overrun refused";
    EXPECT_EQ(delivered, 1);
    EXPECT_NE(capture.Take().find("Segment buffer overrun detected and avoided!"), std::string::npos);
    seg(202, 1, 1, 0, 1, "z");
    EXPECT_EQ(delivered, 1) << "a segment of no transfer is not delivered";

    // Acknowledgements: only for the segment in flight, never past it.
    Seen sender;
    TessorPacket p;
    ASSERT_EQ(wNetworkChannel_CreatePacket(c, &p, 1, 0, 9, "Big", 3, 3 * 9216), 0);
    uint16_t sid = p.m_PacketID;
    wNetworkChannel_SendPacket(c, &p, Seen::Callback, 5, &sender);
    s.Work();
    s.Deliver(Pkt(13, 5, sid, "site", 20, 9, 5, "SEG", "\x01" + zero));
    s.Work();
    wNetworkSegment* e = static_cast<wNetworkSegment*>(LinkedList_GetLast(&c->segmentation->entries));
    ASSERT_EQ(e->direction, 1);
    struct Ack {
        const char* what;
        uint16_t count;
        uint16_t length;
        uint32_t cursor;
    };
    const Ack acks[] = {
        {"longer than the segment", 3, 9217, 0}, {"of another segment", 2, 9216, 0}, {"zero", 3, 0, 0},
        {"the segment", 3, 9216, 9216},          {"repeated", 3, 9216, 9216},
    };
    for (const Ack& a : acks) {
        SCOPED_TRACE(a.what);
        s.Deliver(Pkt(15, 5, sid, "site", 20, 9, 5, "SEG", "\x01" + zero + U16(a.length), a.count));
        EXPECT_EQ(uint32_t(e->cursor - e->data), a.cursor);
    }
    s.Deliver(Pkt(15, 5, sid, "site", 20, 8, 5, "SEG", "\x01" + zero + U16(9216), 2));
    EXPECT_EQ(uint32_t(e->cursor - e->data), 9216u) << "from another device";
    s.Sent();
}

// The largest block the program's allocator handed out while counting.
struct LargestBlock {
    static inline size_t largest;
    static void* Malloc(size_t n)
    {
        largest = n > largest ? n : largest;
        return malloc(n);
    }
    static constexpr WAllocator_Source kSource = {Malloc, realloc};
    LargestBlock()
    {
        largest = 0;
        WAllocator_SetSource(&kSource);
    }
    ~LargestBlock() { WAllocator_SetSource(nullptr); }
};

// Receptions a peer opens are bounded per source and per channel, and hold
// memory only for the bytes that have arrived; a segment that would leave a
// hole, and a last segment before all bytes came, are refused.
TEST(wNetwork, SegmentReceptionsAreBoundedAndHoldOnlyWhatArrived)
{
    vt::FakeClock clock;
    Stack s;
    wNetworkSubLayer* n = s.Joined("site", 5);
    static std::vector<std::string> delivered;
    delivered.clear();
    Stack::Open(n, 20, [](wNetworkChannel*, TessorPacket* p) {
        delivered.emplace_back(reinterpret_cast<char*>(p->m_Payload), p->m_PayloadLength);
    });
    auto announce = [&](uint16_t src, uint16_t id, uint32_t total) {
        s.Deliver(Pkt(12, 5, id, "site", 20, src, 5, "SEG", "\x02" + U32(total) + "\x01"));
        std::vector<Out> out = s.Sent();
        return out.size() == 1 && out[0].type == 13 ? out[0].payload : std::string("(none)");
    };
    auto seg = [&](uint16_t src, uint16_t id, uint8_t type, uint16_t count, uint32_t offset, const std::string& data) {
        s.Deliver(Pkt(type, 5, id, "site", 20, src, 5, "Big", U32(offset) + U16(uint16_t(data.size())) + data, count));
        std::vector<Out> out = s.Sent();
        return out.size() == 1 && out[0].type == 15 ? out[0].payload : std::string("(none)");
    };
    const std::string accepted("\x01\x00", 2), refused = "\x01\x0e", ack = accepted;
    const std::string data = vt::Pattern(2 * 9216 + 100, 7);
    {
        LargestBlock count;
        for (uint16_t id = 1; id <= 3; id++)
            EXPECT_EQ(announce(9, id, 4u << 20), accepted);
        EXPECT_EQ(announce(9, 4, uint32_t(data.size())), accepted);
        EXPECT_EQ(announce(9, 5, 4u << 20), refused) << "a fifth from one source";
        for (uint16_t src = 10; src <= 12; src++)
            for (uint16_t id = 1; id <= 4; id++)
                EXPECT_EQ(announce(src, id, 4u << 20), accepted);
        EXPECT_EQ(announce(13, 1, 4u << 20), refused) << "a seventeenth on the channel";
        EXPECT_LT(LargestBlock::largest, 64u * 1024) << "announcements commit nothing";
        EXPECT_EQ(seg(9, 1, 14, 3, 0, std::string(9216, 'a')), ack + U16(9216));
        EXPECT_LE(LargestBlock::largest, 2u * 9216 + 1024) << "a segment commits about itself";
    }

    // A segment past what has arrived, and a last segment that leaves bytes missing.
    EXPECT_EQ(seg(9, 2, 14, 3, 9216, std::string(9216, 'b')), "\x01\x02");
    EXPECT_EQ(seg(9, 3, 1, 1, 0, "short"), "\x01\x02");
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(announce(9, 6, 4u << 20), accepted) << "refused receptions free their place";
    EXPECT_EQ(announce(13, 2, 4u << 20), accepted);
    EXPECT_EQ(announce(13, 3, 4u << 20), refused);

    // In order, with a resend of the first segment, the data arrives whole.
    EXPECT_EQ(seg(9, 4, 14, 3, 0, data.substr(0, 9216)), ack + U16(9216));
    EXPECT_EQ(seg(9, 4, 14, 3, 0, data.substr(0, 9216)), ack + U16(9216));
    EXPECT_EQ(seg(9, 4, 14, 2, 9216, data.substr(9216, 9216)), ack + U16(9216));
    EXPECT_EQ(seg(9, 4, 1, 1, 2 * 9216, data.substr(2 * 9216)), ack + U16(100));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(delivered[0] == data) << "delivered whole, byte for byte";
}

TEST(wNetwork, EncryptedChannelsWithOneSecret)
{
    vt::FakeClock clock;
    Stack s;
    static std::vector<std::string> got;
    got.clear();
    auto record = [](wNetworkChannel*, TessorPacket* p) {
        got.emplace_back(reinterpret_cast<char*>(p->m_Payload), p->m_PayloadLength);
    };
    wNetworkSubLayer* a = s.Joined("site", 5);
    wNetworkSubLayer* b = s.Joined("site", 9);
    wNetworkChannel* ca = Stack::Open(a, 20);
    wNetworkChannel* cb = Stack::Open(b, 20, record);
    EXPECT_EQ(wNetworkChannel_SetupEncryption(ca, 1, "", 0), 1) << "an empty passphrase leaves it plain";
    EXPECT_EQ(wNetworkChannel_SetupEncryption(ca, 2, "secret", 6), -2);
    ASSERT_EQ(wNetworkChannel_SetupEncryption(ca, 1, "secret", 6), 0);
    ASSERT_EQ(wNetworkChannel_SetupEncryption(cb, 1, "secret", 6), 0);
    const std::string plain = "twenty bytes of text";
    TessorPacket p;
    ASSERT_EQ(wNetworkChannel_CreatePacket(ca, &p, 1, 0, 9, "M", 1, uint32_t(plain.size())), 0);
    EXPECT_EQ(p.m_PayloadLength, 49u) << "16 IV, 1 checksum, 32 ciphertext";
    TessorLayer_AddString(&p, plain.data(), uint32_t(plain.size()));
    ASSERT_EQ(wNetworkChannel_SendPacket(ca, &p, nullptr, 0, nullptr), 0);
    EXPECT_EQ(got, std::vector<std::string>{plain}) << "decrypted by the other channel";
    std::vector<Out> out = s.Sent();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].payload.size(), 49u);
    EXPECT_EQ(out[0].payload.find(plain), std::string::npos) << "the relay sees no plain text";

    got.clear();
    std::string wire = Pkt(1, 5, 9, "site", 20, 5, 9, "M", out[0].payload);
    wire[7] = 1;  // the encryption byte of the header
    s.Deliver(wire);
    EXPECT_EQ(got.size(), 1u);
    std::string bad = wire;
    bad[bad.size() - 49 + 16] ^= 1;  // the checksum
    s.Deliver(bad);
    s.Deliver(Pkt(1, 5, 9, "site", 20, 5, 9, "M", plain));  // plain on an encrypting channel
    EXPECT_EQ(got.size(), 1u);
    ASSERT_EQ(wNetworkChannel_SetupEncryption(cb, 0, nullptr, 0), 0);
    s.Deliver(wire);
    EXPECT_EQ(got.size(), 1u) << "an encrypted packet on a plain channel is dropped";
}

TEST(wNetwork, JsonAndParkedPackets)
{
    vt::FakeClock clock;
    Stack s;
    wNetworkSubLayer* n = s.Joined("site", 5);
    wNetworkChannel* c = Stack::Open(n, 20);
    wString text;
    wString_Initialize(&text, 16);
    wString_Set(&text, "{\"a\":1}");
    TessorPacket p;
    ASSERT_EQ(wNetworkChannel_CreateJSONPacket(c, &p, 1, 0, 9, "Set", &text), 0);
    wNetworkChannel_SendPacket(c, &p, nullptr, 0, nullptr);
    wString_Dispose(&text);
    std::vector<Out> out = s.Sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, std::string("{\"a\":1}") + '\0');

    std::string wire = Pkt(2, 5, 77, "site", 20, 9, 5, "Get", "abc");
    TessorPacket received;
    ASSERT_EQ(TessorPacket_Parse(&received, reinterpret_cast<uint8_t*>(wire.data()), uint32_t(wire.size())), 0);
    ASSERT_EQ(wNetworkChannel_ParkPacket(c, &received, &p), 0);
    wNetworkChannel_SendPacket(c, &p, nullptr, 0, nullptr);
    out = s.Sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, 77);
    EXPECT_EQ(out[0].type, 2);
    EXPECT_EQ(out[0].method, "Get");
    EXPECT_EQ(out[0].payload, "abc");
}
