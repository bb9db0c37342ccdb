#include <gtest/gtest.h>

#include <jansson.h>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "com/vOduSegment.h"
#include "com/vOduSession.h"
#include "support/SessionPair.h"

using vt::Parsed;
using vt::SessionPair;
using vt::WireFrame;

namespace {

enum Kind { Announcement, Chunk, Confirmation, Other };

Kind KindOf(const ComMessage& m)
{
    if (m.type != ComMessage_Type_SegmentRequest && m.type != ComMessage_Type_SegmentResponse)
        return Other;
    if (m.segment.address == 0)
        return Announcement;
    return m.segment.size == 0 ? Chunk : Confirmation;
}

// Counts the events of one carried message.
struct Track {
    std::vector<ComMessage_Event> events;
    static int Callback(void* u, ComMessage_Event e, ComMessage*, ComMessage*, uint64_t)
    {
        static_cast<Track*>(u)->events.push_back(e);
        return 0;
    }
    int Count(ComMessage_Event e) const { return int(std::count(events.begin(), events.end(), e)); }
};

// What B's raw handler got.
struct Delivered {
    std::vector<std::vector<uint8_t>> bodies;
    std::vector<ComValue> ids;
    static int Raw(void* u, ComMessage* m, uint64_t)
    {
        auto* d = static_cast<Delivered*>(u);
        d->bodies.emplace_back(Buffer_GetReadPtr(&m->buffer), Buffer_GetReadPtr(&m->buffer) + m->buffer.m_UnreadSize);
        d->ids.push_back(m->id);
        return 1;
    }
};

struct SegmentPair : SessionPair {
    vOduSession* client;
    vOduSession* server;
    Delivered delivered;
    SegmentPair() : SessionPair(false, false)
    {
        a.maxSize = b.maxSize = 400;
        const std::string remote = std::string("UUID(") + vt::kSideB + ")";
        client = a.Open("STRING(Svc)", nullptr, remote.c_str());
        server = b.Open("STRING(Svc)");
        ComMessage_FuncOut_Set(&server->funcOut, &delivered, nullptr, Delivered::Raw, nullptr);
    }
    ~SegmentPair() { DestroySessions(); }
    ComMessage* SendBig(uint32_t size, Track* track, uint64_t timeout = 3000)
    {
        ComMessage* m = nullptr;
        EXPECT_EQ(vOduSession_CreateMessage(client, nullptr, ComMessage_Type_Request, "big", -64, &m), 0);
        for (uint32_t i = 0; i < size; ++i)
            Buffer_AddUInt8(&m->buffer, uint8_t(i * 7));
        EXPECT_EQ(vOduSession_SendMessage(client, m, timeout, 1, Track::Callback, track), 0);
        return m;
    }
    std::vector<const WireFrame*> Of(bool fromA, Kind kind) const
    {
        std::vector<const WireFrame*> out;
        for (const WireFrame& f : log)
            if (KindOf(f.m) == kind && (f.m.type == ComMessage_Type_SegmentRequest) == fromA)
                out.push_back(&f);
        return out;
    }
    // Hands B a SegmentRequest from A as if it came off the line; B's answer body in hex.
    std::string Inject(uint32_t address, uint32_t size, const std::string& hexBody, uint16_t segment = 77)
    {
        std::vector<uint8_t> body = vt::Hex(hexBody);
        body.push_back(0);
        ComMessage m;
        ComMessage_Clear(&m);
        Buffer_Set(&m.buffer, body.data(), uint32_t(body.size()));
        Buffer_ForwardWrite(&m.buffer, uint32_t(body.size() - 1));
        m.type = ComMessage_Type_SegmentRequest;
        m.src = IdA();
        m.dst = IdB();
        m.id = Parsed("UI16(999)");
        m.function = Parsed("STRING(Svc)");
        m.segment.id = Parsed(("UI16(" + std::to_string(segment) + ")").c_str());
        m.segment.address = address;
        m.segment.size = size;
        const size_t before = log.size();
        vOduTransport_MessageReceived(&b.t, &m, now());
        Pump();
        for (size_t i = before; i < log.size(); ++i)
            if (log[i].m.type == ComMessage_Type_SegmentResponse)
                return vt::ToHex(log[i].body.data(), log[i].body.size());
        return "none";
    }
};

TEST(Segment, A1000ByteRequestTravelsInThreeChunks)
{
    SegmentPair p;
    Track track;
    ComMessage* m = p.SendBig(1000, &track);
    const ComValue id = m->id;
    p.Run(500);
    auto announce = p.Of(true, Announcement);
    ASSERT_EQ(announce.size(), 1u);
    EXPECT_EQ(announce[0]->m.segment.size, 1000u);
    EXPECT_EQ(ComValue_Compare(&announce[0]->m.segment.id, &p.a.t.segmentId), 0);
    // [1][type 8][id UI16][receiver time-out 2 x 3000 + 2000]
    char idHex[8];
    snprintf(idHex, sizeof idHex, "%04x", unsigned(id.value.u16));
    EXPECT_EQ(vt::ToHex(announce[0]->body.data(), announce[0]->body.size()),
              std::string("010802") + idHex + "00001f40");
    std::vector<uint32_t> addresses, sizes;
    for (const WireFrame* f : p.Of(true, Chunk)) {
        addresses.push_back(f->m.segment.address);
        sizes.push_back(uint32_t(f->body.size() - 1));
    }
    EXPECT_EQ(addresses, (std::vector<uint32_t>{1, 400, 799}));
    EXPECT_EQ(sizes, (std::vector<uint32_t>{399, 399, 202}));
    EXPECT_EQ(p.Of(true, Confirmation).size(), 1u);
    ASSERT_EQ(p.delivered.bodies.size(), 1u);
    ASSERT_EQ(p.delivered.bodies[0].size(), 1000u);
    for (uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(p.delivered.bodies[0][i], uint8_t(i * 7)) << i;
    EXPECT_EQ(ComValue_Compare(&p.delivered.ids[0], &id), 0);
    EXPECT_EQ(track.Count(ComMessage_Event_CONFIRMED), 1);
    EXPECT_EQ(track.Count(ComMessage_Event_TIMEOUT), 0) << "the request now waits its whole time-out";
    p.Run(3500);
    EXPECT_EQ(track.Count(ComMessage_Event_TIMEOUT), 1);
    EXPECT_EQ(track.events.back(), ComMessage_Event_REMOVED);
}

TEST(Segment, OneLostAnswerOfEachKindStillDeliversOnce)
{
    for (Kind lost : {Announcement, Chunk, Confirmation}) {
        SCOPED_TRACE(int(lost));
        SegmentPair p;
        bool done = false;
        p.lose = [&](const ComMessage& m, bool fromA) {
            if (fromA || done || m.type != ComMessage_Type_SegmentResponse || KindOf(m) != lost)
                return false;
            return done = true;
        };
        Track track;
        p.SendBig(1000, &track);
        p.Run(15000, 20);
        EXPECT_TRUE(done);
        EXPECT_EQ(p.delivered.bodies.size(), 1u);
        EXPECT_EQ(track.Count(ComMessage_Event_CONFIRMED), 1);
        EXPECT_EQ(track.Count(ComMessage_Event_ERROR), 0);
    }
}

TEST(Segment, FailedTransfersEndWithOneTerminalEvent)
{
    {  // Nothing written: Error, and the message goes without waiting for an answer.
        SegmentPair p;
        p.tamper = [](ComMessage& m, std::vector<uint8_t>& body, bool fromA) {
            if (!fromA && KindOf(m) == Chunk)
                body = {0, 0, 0, 0, 0};
        };
        Track track;
        p.SendBig(1000, &track);
        p.Run(12000);
        EXPECT_EQ(track.Count(ComMessage_Event_ERROR), 1);
        EXPECT_EQ(track.Count(ComMessage_Event_TIMEOUT), 0);
        EXPECT_EQ(track.events.back(), ComMessage_Event_REMOVED);
        EXPECT_TRUE(p.delivered.bodies.empty());
    }
    {  // The peer never answers: one TIMEOUT at the deadline, then REMOVED.
        SegmentPair p;
        p.lose = [](const ComMessage&, bool fromA) { return !fromA; };
        Track track;
        p.SendBig(1000, &track, 1000);
        p.Run(6000);
        EXPECT_EQ(track.Count(ComMessage_Event_TIMEOUT), 1);
        EXPECT_EQ(track.Count(ComMessage_Event_REMOVED), 1);
        EXPECT_EQ(track.events.back(), ComMessage_Event_REMOVED);
        EXPECT_TRUE(p.a.device->segmentSenders.count == 0);
    }
}

TEST(Segment, ASegmentedResponseIsReportedToItsRequest)
{
    SegmentPair p;
    struct Big {
        static int Json(void*, ComMessage*, json_t*, json_t** reply, uint64_t)
        {
            *reply = json_string(std::string(900, 'r').c_str());
            return 0;
        }
    };
    ComMessage_FuncOut_Set(&p.server->funcOut, nullptr, nullptr, nullptr, Big::Json);
    ComMessage* m = nullptr;
    ASSERT_EQ(vOduSession_CreateJSONMessage(p.client, nullptr, ComMessage_Type_Request, "read", nullptr, &m), 0);
    Track track;
    ASSERT_EQ(vOduSession_SendMessage(p.client, m, 3000, 1, Track::Callback, &track), 0);
    p.Run(1000);
    EXPECT_EQ(track.Count(ComMessage_Event_SEGMENTEDRESPONSE), 1 + 3) << "the announcement and every chunk";
    EXPECT_EQ(track.Count(ComMessage_Event_RESPONSE), 1);
    EXPECT_EQ(track.Count(ComMessage_Event_TIMEOUT), 0);
}

TEST(Segment, ReceiverAnswersAndBoundsWhatPeersDeclare)
{
    SegmentPair p;
    struct Case {
        const char* name;
        uint32_t address, size;
        const char* body;
        uint16_t segment;
        const char* answer;
    } cases[] = {
        {"version 2", 0, 100, "02 08 02 0001 00001f40", 10, "03"},
        {"type 14", 0, 100, "01 0e 02 0001 00001f40", 11, "04"},
        {"response without request", 0, 100, "01 09 02 0001 00001f40", 12, "06"},
        {"total 0xFFFFFFFF", 0, 0xFFFFFFFFu, "01 08 02 0001 00001f40", 13, "05"},
        {"accepted", 0, 100, "01 08 02 0001 ffffffff", 14, "0000"},
        {"the same again", 0, 100, "01 08 02 0001 ffffffff", 14, "0000"},
        {"another with that id", 0, 100, "01 08 02 0002 00001f40", 14, "01"},
        {"chunk far away", 0x7FFFFFFF, 0, "01 aabb", 14, "03"},
        {"chunk past the total", 100, 0, "01 aabb", 14, "03"},
        {"chunk", 1, 0, "01 aabb", 14, "0000000002"},
        {"confirmation with a hole", 1, 100, "01", 14, "03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.Inject(c.address, c.size, c.body, c.segment), c.answer);
    }
    EXPECT_TRUE(p.delivered.bodies.empty());
    // The announced time-out of 0xFFFFFFFF ms is held to two minutes.
    vOduSegmentReceiver* r = nullptr;
    ComMessage probe;
    ComMessage_Clear(&probe);
    probe.src = p.IdA();
    probe.segment.id = Parsed("UI16(14)");
    ASSERT_EQ(vOduDevice_GetReceiverSegment(p.b.device, &probe, &r), 0);
    EXPECT_EQ(r->timeout, 120000u);

    // Per source at most 8 open transfers.
    for (uint16_t id = 20; id < 27; ++id)
        EXPECT_EQ(p.Inject(0, 10, "01 08 02 0001 00001f40", id), "0000");
    EXPECT_EQ(p.Inject(0, 10, "01 08 02 0001 00001f40", 27), "05");
}

// A body is delivered once every byte has arrived, in whatever order the
// chunks came and however they overlap; a body with a hole is not.
TEST(Segment, ChunksInAnyOrderDeliverOnceEveryByteHasArrived)
{
    struct Range {
        uint32_t offset, length;
    };
    struct Case {
        const char* what;
        std::vector<Range> chunks;
        const char* confirmation;
    } cases[] = {
        {"in order", {{0, 399}, {399, 399}, {798, 202}}, "00"},
        {"out of order", {{399, 399}, {0, 399}, {798, 202}}, "00"},
        {"last first", {{798, 202}, {399, 399}, {0, 399}}, "00"},
        {"overlapping", {{0, 600}, {300, 500}, {700, 300}}, "00"},
        {"repeated, one byte short", {{0, 600}, {0, 600}, {600, 399}}, "03"},
        {"a hole", {{0, 399}, {798, 202}}, "03"},
    };
    SegmentPair p;
    std::vector<uint8_t> body(1000);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(i * 7);
    uint16_t segment = 40;
    size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++segment;
        ASSERT_EQ(p.Inject(0, 1000, "01 08 02 0005 00001f40", segment), "0000");
        for (const Range& r : c.chunks) {
            char written[16];
            snprintf(written, sizeof written, "00%08x", unsigned(r.length));
            EXPECT_EQ(p.Inject(1 + r.offset, 0, "01" + vt::ToHex(body.data() + r.offset, r.length), segment), written);
        }
        EXPECT_EQ(p.Inject(1, 1000, "01", segment), c.confirmation);
        if (std::string(c.confirmation) == "00") {
            ASSERT_EQ(p.delivered.bodies.size(), ++delivered);
            EXPECT_TRUE(p.delivered.bodies.back() == body) << "delivered byte for byte";
        }
        EXPECT_EQ(p.delivered.bodies.size(), delivered);
    }

    // Gaps beyond what a receiver keeps track of are refused, not lost count of.
    ASSERT_EQ(p.Inject(0, 1000, "01 08 02 0005 00001f40", 60), "0000");
    std::string answer;
    for (uint32_t offset = 0; offset < 1000 && answer != "03"; offset += 2)
        answer = p.Inject(1 + offset, 0, "01aa", 60);
    EXPECT_EQ(answer, "03");
}

TEST(Segment, AConfirmationRepeatedAfterDeliveryDeliversNothingMore)
{
    SegmentPair p;
    EXPECT_EQ(p.Inject(0, 2, "01 08 02 0005 00001f40", 30), "0000");
    EXPECT_EQ(p.Inject(1, 0, "01 aabb", 30), "0000000002");
    EXPECT_EQ(p.Inject(1, 2, "01", 30), "00");
    EXPECT_EQ(p.Inject(1, 2, "01", 30), "00");
    ASSERT_EQ(p.delivered.bodies.size(), 1u);
    EXPECT_EQ(vt::ToHex(p.delivered.bodies[0].data(), 2), "aabb");
}

}  // namespace
