#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "com/vOduDevice.h"
#include "com/vOduTransport.h"
#include "support/Support.h"
#include "support/Values.h"

using vt::Parsed;

namespace {

// What one message saw, in order.
struct Track {
    std::vector<ComMessage_Event> events;
    std::vector<uint64_t> times;
    int answer = 0;  // what the callback answers to RESPONSE
    static int Callback(void* user, ComMessage_Event e, ComMessage*, ComMessage*, uint64_t now)
    {
        auto* t = static_cast<Track*>(user);
        t->events.push_back(e);
        t->times.push_back(now);
        return e == ComMessage_Event_RESPONSE ? t->answer : 0;
    }
    int Count(ComMessage_Event e) const { return int(std::count(events.begin(), events.end(), e)); }
};

// A message as it travels: the header and a copy of the body.
struct Frame {
    ComMessage m;
    std::vector<uint8_t> body;
    uint64_t at = 0;
};

// One transport with a lower layer that records what it hands down, and a device.
struct Side {
    vOduTransport t;
    vOduDevice* device = nullptr;
    std::vector<Frame> sent;
    int maxSize = 500;
    explicit Side(const char* id = "UI8(1)")
    {
        vOduTransport_Initialize(&t);
        ComValue v = Parsed(id);
        vOduTransport_CreateDevice(&t, &v, nullptr, &device);
        ComMessage_FuncIn_Set(&t.funcIn, this, [](void* u, ComMessage*) { return static_cast<Side*>(u)->maxSize; });
    }
    ~Side() { vOduTransport_Dispose(&t); }
    // One hand-down pass; true when something went down.
    bool Pull(uint64_t now)
    {
        uint8_t storage[ComMessage_MAX_SIZE];
        Frame f;
        ComMessage_Clear(&f.m);
        Buffer_Set(&f.m.buffer, storage, sizeof storage);
        if (vOduTransport_NextMessage(&t, &f.m, now) != 1)
            return false;
        f.body.assign(storage, storage + f.m.buffer.m_DataSize);
        f.at = now;
        sent.push_back(f);
        return true;
    }
    void Drain(uint64_t now)
    {
        for (int i = 0; i < 8; ++i)
            Pull(now);
    }
    int Deliver(const Frame& f, uint64_t now)
    {
        std::vector<uint8_t> body = f.body;
        ComMessage m = f.m;
        Buffer_Set(&m.buffer, body.data(), uint32_t(body.size() + 1));
        Buffer_ForwardWrite(&m.buffer, uint32_t(body.size()));
        return vOduTransport_MessageReceived(&t, &m, now);
    }
    ComMessage* Create(ComMessage_Type type, Track* track, const char* dst = "UI8(2)")
    {
        ComMessage* m = nullptr;
        EXPECT_EQ(vOduDevice_CreateMessage(device, type, -64, &m), 0);
        if (dst)
            m->dst = Parsed(dst);
        if (track)
            ComMessage_SetCallback(m, Track::Callback, track);
        return m;
    }
    std::vector<uint32_t> SentTypes() const
    {
        std::vector<uint32_t> out;
        for (auto& f : sent)
            out.push_back(f.m.type);
        return out;
    }
};

// The peer's answer to f, as its transport would make it.
Frame Answer(const Frame& f, ComMessage_Type type, const char* src = "UI8(2)",
             ComMessage_ProtoType proto = ComMessage_ProtoType_VODU)
{
    Frame a;
    ComMessage_Clear(&a.m);
    a.m.type = type;
    a.m.proto = proto;
    a.m.id = f.m.id;
    a.m.src = Parsed(src);
    a.m.dst = f.m.src;
    a.m.segment = f.m.segment;
    return a;
}

struct TransportFixture : testing::Test {
    vt::FakeClock clock{1767225600000ull, 1000000};
    uint64_t now() const { return clock.Monotonic(); }
    // One hand-down from a bare transport; true when something went down.
    bool Pull(vOduTransport* t)
    {
        uint8_t storage[ComMessage_MAX_SIZE];
        ComMessage m;
        ComMessage_Clear(&m);
        Buffer_Set(&m.buffer, storage, sizeof storage);
        return vOduTransport_NextMessage(t, &m, now()) == 1;
    }
    void Run(Side& s, uint64_t until, uint64_t step = 10)
    {
        while (now() < until) {
            clock.Advance(step);
            vOduTransport_Work(&s.t, now());
            s.Pull(now());
        }
    }
};

TEST_F(TransportFixture, Schedules)
{
    Side a;
    const uint64_t t0 = now();
    Track request, unack, service, late;
    vOduDevice_SendMessage(a.device, a.Create(ComMessage_Type_Request, &request), 4000, 4);
    vOduDevice_SendMessage(a.device, a.Create(ComMessage_Type_UnAck, &unack), 3000, 3);
    ComMessage* s = a.Create(ComMessage_Type_Service, &service, nullptr);
    vOduDevice_SendMessage(a.device, s, 50, 1);
    EXPECT_EQ(s->timeout, 100u);
    EXPECT_EQ(s->retries, 0);
    a.Drain(t0);
    Run(a, t0 + 6000);

    EXPECT_EQ(request.events, (std::vector<ComMessage_Event>{ComMessage_Event_SENT, ComMessage_Event_RESENT,
                                                             ComMessage_Event_RESENT, ComMessage_Event_RESENT,
                                                             ComMessage_Event_TIMEOUT, ComMessage_Event_REMOVED}));
    EXPECT_EQ(request.times[1] - t0, 1000u);
    EXPECT_EQ(request.times[3] - t0, 3000u);
    EXPECT_EQ(request.times[4] - t0, 4000u);
    EXPECT_EQ(unack.events,
              (std::vector<ComMessage_Event>{ComMessage_Event_SENT, ComMessage_Event_RESENT, ComMessage_Event_RESENT,
                                             ComMessage_Event_DONE, ComMessage_Event_REMOVED}));
    EXPECT_EQ(service.events, (std::vector<ComMessage_Event>{ComMessage_Event_SENT, ComMessage_Event_REMOVED}));

    // Never handed down before its time-out: TIMEOUT without SENT.
    vOduDevice_SendMessage(a.device, a.Create(ComMessage_Type_Request, &late), 100, 0);
    clock.Advance(100);
    vOduTransport_Work(&a.t, now());
    vOduTransport_Work(&a.t, now());
    EXPECT_EQ(late.events, (std::vector<ComMessage_Event>{ComMessage_Event_TIMEOUT, ComMessage_Event_REMOVED}));
    EXPECT_EQ(a.t.queue.count, 0);
}

TEST_F(TransportFixture, ResponseResultsDecideTheRequestsFate)
{
    const struct {
        int answer;
        std::vector<ComMessage_Event> events;
        int sends;  // transmissions over the whole time-out
    } cases[] = {
        {0, {ComMessage_Event_SENT, ComMessage_Event_RESPONSE, ComMessage_Event_REMOVED}, 1},
        {1, {ComMessage_Event_SENT, ComMessage_Event_RESPONSE, ComMessage_Event_REMOVED}, 1},
        {2,
         {ComMessage_Event_SENT, ComMessage_Event_RESPONSE, ComMessage_Event_RESENT, ComMessage_Event_RESENT,
          ComMessage_Event_RESENT, ComMessage_Event_TIMEOUT, ComMessage_Event_REMOVED},
         4},
        {3, {ComMessage_Event_SENT, ComMessage_Event_RESPONSE, ComMessage_Event_TIMEOUT, ComMessage_Event_REMOVED}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Side a;
        Track track;
        track.answer = c.answer;
        const uint64_t t0 = now();
        vOduDevice_SendMessage(a.device, a.Create(ComMessage_Type_Request, &track), 4000, 4);
        a.Pull(t0);
        EXPECT_EQ(a.Deliver(Answer(a.sent[0], ComMessage_Type_Response), t0 + 5), 1);
        Run(a, t0 + 5000);
        EXPECT_EQ(track.events, c.events);
        int requests = 0;
        for (uint32_t type : a.SentTypes())
            requests += type == ComMessage_Type_Request;
        EXPECT_EQ(requests, c.sends);
    }
}

TEST_F(TransportFixture, MatchingAndConfirmations)
{
    Side a;
    Track track, broadcast;
    ComMessage* r = a.Create(ComMessage_Type_Request, &track);
    vOduDevice_SendMessage(a.device, r, 2000, 0);
    ComMessage* b = a.Create(ComMessage_Type_Request, &broadcast, nullptr);
    vOduDevice_SendMessage(a.device, b, 2000, 0);
    a.Drain(now());
    ASSERT_EQ(a.sent.size(), 2u);
    const Frame request = a.sent[0], toAll = a.sent[1];
    a.sent.clear();

    EXPECT_EQ(a.Deliver(Answer(request, ComMessage_Type_Response, "UI8(3)"), now()), 0) << "wrong src";
    Frame wrongId = Answer(request, ComMessage_Type_Response);
    wrongId.m.id = Parsed("UI16(999)");
    EXPECT_EQ(a.Deliver(wrongId, now()), 0);
    EXPECT_EQ(a.Deliver(Answer(request, ComMessage_Type_Response, "UI8(2)", ComMessage_ProtoType_NONE), now()), 1);
    a.Drain(now());
    EXPECT_TRUE(a.sent.empty()) << "no ConfirmResponse for proto NONE";
    EXPECT_EQ(a.Deliver(Answer(request, ComMessage_Type_Response), now()), 0) << "already marked REMOVE";

    // A broadcast collects every reply; VODU replies are confirmed to their sender.
    EXPECT_EQ(a.Deliver(Answer(toAll, ComMessage_Type_Response, "UI8(2)"), now()), 1);
    EXPECT_EQ(a.Deliver(Answer(toAll, ComMessage_Type_Response, "UI8(3)"), now()), 1);
    a.Drain(now());
    ASSERT_EQ(a.sent.size(), 2u);
    EXPECT_EQ(a.sent[0].m.type, ComMessage_Type_ConfirmResponse);
    EXPECT_STREQ(ComValue_ToString(&a.sent[1].m.dst), "UI8(3)");
    EXPECT_EQ(ComValue_Compare(&a.sent[1].m.id, &toAll.m.id), 0);
    EXPECT_EQ(broadcast.Count(ComMessage_Event_RESPONSE), 2);
    Run(a, now() + 2100);
    EXPECT_EQ(broadcast.Count(ComMessage_Event_TIMEOUT), 1);
}

TEST_F(TransportFixture, AcksAreConfirmedOnlyWhenConsumed)
{
    Side b("UI8(2)");
    Frame ack;
    ComMessage_Clear(&ack.m);
    ack.m.type = ComMessage_Type_Ack;
    ack.m.id = Parsed("UI16(7)");
    ack.m.src = Parsed("UI8(1)");
    ack.m.dst = Parsed("UI8(2)");
    ack.m.function = Parsed("UI8(5)");
    EXPECT_EQ(b.Deliver(ack, now()), -3) << "nobody took it";
    b.Drain(now());
    EXPECT_TRUE(b.sent.empty());

    struct Taker {
        static int Received(void*, ComMessage*, uint64_t) { return 1; }
    };
    ComMessage_FuncOut_Set(&b.device->funcOut, nullptr, nullptr, Taker::Received, nullptr);
    EXPECT_EQ(b.Deliver(ack, now()), 1);
    b.Drain(now());
    ASSERT_EQ(b.sent.size(), 1u);
    const ComMessage& c = b.sent[0].m;
    EXPECT_EQ(c.type, ComMessage_Type_ConfirmAck);
    EXPECT_STREQ(ComValue_ToString(&c.id), "UI16(7)");
    EXPECT_STREQ(ComValue_ToString(&c.dst), "UI8(1)");
    EXPECT_STREQ(ComValue_ToString(&c.function), "UI8(5)");
    EXPECT_EQ(c.timeout, 1000u);

    // Confirmed on the sender's side: CONFIRMED, then REMOVED.
    Side a;
    Track track;
    vOduDevice_SendMessage(a.device, a.Create(ComMessage_Type_Ack, &track), 2000, 2);
    a.Pull(now());
    Frame confirm = Answer(a.sent[0], ComMessage_Type_ConfirmAck);
    EXPECT_EQ(a.Deliver(confirm, now()), 1);
    vOduTransport_Work(&a.t, now());
    EXPECT_EQ(track.events, (std::vector<ComMessage_Event>{ComMessage_Event_SENT, ComMessage_Event_CONFIRMED,
                                                           ComMessage_Event_REMOVED}));
}

TEST_F(TransportFixture, UnconfirmedAnswersLeaveOnceHandedDown)
{
    Side b("UI8(2)");
    ComMessage request;
    ComMessage_Clear(&request);
    request.type = ComMessage_Type_Request;
    request.id = Parsed("UI16(4)");
    request.src = Parsed("UI8(1)");
    request.dst = Parsed("UI8(2)");
    for (int i = 0; i < 300; ++i) {  // more than the queue holds, were they kept for their time-out
        ComMessage* answer = nullptr;
        ASSERT_EQ(vOduDevice_CreateResponseMessage(b.device, 0, &request, &answer), 0) << i;
        EXPECT_EQ(answer->proto, ComMessage_ProtoType_NONE);
        ASSERT_EQ(vOduDevice_SendMessage(b.device, answer, 2000, 1), 0);
        b.Pull(now());
        vOduTransport_Work(&b.t, now());
    }
    EXPECT_EQ(b.t.queue.count, 0);
    EXPECT_EQ(b.sent.size(), 300u);

    // With a callback it waits for its confirmation as before.
    Track track;
    ComMessage* answer = nullptr;
    vOduDevice_CreateResponseMessage(b.device, 0, &request, &answer);
    ComMessage_SetCallback(answer, Track::Callback, &track);
    vOduDevice_SendMessage(b.device, answer, 2000, 1);
    b.Pull(now());
    vOduTransport_Work(&b.t, now());
    EXPECT_EQ(answer->state, ComMessage_State_WAITING);
    Run(b, now() + 2100);
    EXPECT_EQ(track.events.back(), ComMessage_Event_REMOVED);
    EXPECT_EQ(track.Count(ComMessage_Event_TIMEOUT), 1);
}

// Work returns at once while nothing is due; each change from outside still
// takes effect on time, with no device stepping to wake the transport.
TEST_F(TransportFixture, AnIdleTransportActsOnEachChangeOnTime)
{
    using E = std::vector<ComMessage_Event>;
    const struct Case {
        const char* name;
        void (*change)(TransportFixture&, vOduTransport*, ComMessage*);
        uint64_t after;  // ms from the change to the Work that shows it
        E events;
    } cases[] = {
        {"sent, never handed down",
         [](TransportFixture&, vOduTransport* t, ComMessage* m) { vOduTransport_SendMessage(t, m, 100, 0); },
         100,
         {ComMessage_Event_TIMEOUT, ComMessage_Event_REMOVED}},
        {"handed down, resent",
         [](TransportFixture& f, vOduTransport* t, ComMessage* m) {
             vOduTransport_SendMessage(t, m, 400, 4);
             f.Pull(t);
         },
         100,
         {ComMessage_Event_SENT, ComMessage_Event_RESENT}},
        {"destroyed unsent",
         [](TransportFixture&, vOduTransport* t, ComMessage* m) { vOduTransport_DestroyMessage(t, m); },
         1,
         {ComMessage_Event_REMOVED}},
        {"answered",
         [](TransportFixture& f, vOduTransport* t, ComMessage* m) {
             vOduTransport_SendMessage(t, m, 4000, 0);
             f.Pull(t);
             ComMessage a;
             ComMessage_Clear(&a);
             a.type = ComMessage_Type_Response;
             a.id = m->id;
             a.src = m->dst;
             a.dst = m->src;
             vOduTransport_MessageReceived(t, &a, f.now());
         },
         1,
         {ComMessage_Event_SENT, ComMessage_Event_RESPONSE, ComMessage_Event_REMOVED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vOduTransport t;
        vOduTransport_Initialize(&t);
        vOduTransport_Work(&t, now());
        clock.Advance(1000);
        vOduTransport_Work(&t, now());  // long idle
        Track track;
        ComMessage* m = nullptr;
        ASSERT_EQ(vOduTransport_CreateMessage(&t, ComMessage_Type_Request, 0, &m), 0);
        m->src = Parsed("UI8(1)");
        m->dst = Parsed("UI8(2)");
        ComMessage_SetCallback(m, Track::Callback, &track);
        c.change(*this, &t, m);
        clock.Advance(c.after);
        vOduTransport_Work(&t, now());
        vOduTransport_Work(&t, now());
        Pull(&t);
        EXPECT_EQ(track.events, c.events);
        vOduTransport_Dispose(&t);
    }
    // A device that goes is cleaned up by the next Work.
    vOduTransport t;
    vOduTransport_Initialize(&t);
    vOduDevice* d = nullptr;
    ComValue id = Parsed("UI8(1)");
    ASSERT_EQ(vOduTransport_CreateDevice(&t, &id, nullptr, &d), 0);
    vOduTransport_Work(&t, now());
    clock.Advance(1);
    vOduTransport_RemoveDevice(&t, &d);
    vOduTransport_Work(&t, now());
    EXPECT_EQ(t.devices.count, 0);
    vOduTransport_Dispose(&t);
}

TEST_F(TransportFixture, LimitsAndCounters)
{
    Side a;
    std::vector<ComMessage*> made;
    for (int i = 0; i < 256; ++i) {
        ComMessage* m = nullptr;
        ASSERT_EQ(vOduTransport_CreateMessage(&a.t, ComMessage_Type_UnAck, 0, &m), 0);
        EXPECT_EQ(m->id.value.u16, uint16_t(i));
        made.push_back(m);
    }
    ComMessage* none = nullptr;
    EXPECT_EQ(vOduTransport_CreateMessage(&a.t, ComMessage_Type_UnAck, 0, &none), 1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(vOduTransport_CreateReponseMessage(&a.t, 0, made[0], &none), -2) << "not a request";
    for (ComMessage* m : made)
        vOduTransport_DestroyMessage(&a.t, m);
    vOduTransport_Work(&a.t, now());
    EXPECT_EQ(a.t.queue.count, 0);

    a.t.messageId = 65535;
    EXPECT_EQ(vOduTransport_GetNextMessageID(&a.t), 65535);
    EXPECT_EQ(vOduTransport_GetNextMessageID(&a.t), 0);
    ComValue id;
    vOduTransport_GetNextSegmentID(&a.t, &id);
    EXPECT_STREQ(ComValue_ToString(&id), "UI16(1)");
    vOduTransport_GetNextSegmentID(&a.t, &id);
    EXPECT_STREQ(ComValue_ToString(&id), "UI16(2)");
}

TEST_F(TransportFixture, DevicesAreRemovedOnePerWorkAndNeverOfferedTheirOwnMessages)
{
    vOduTransport t;
    vOduTransport_Initialize(&t);
    struct Counter {
        int n = 0;
        static int Received(void* u, ComMessage*, uint64_t)
        {
            ++static_cast<Counter*>(u)->n;
            return 1;
        }
    } c1, c2;
    vOduDevice *d1, *d2;
    ComValue id1 = Parsed("UI8(1)"), id2 = Parsed("UI8(2)");
    vOduTransport_CreateDevice(&t, &id1, nullptr, &d1);
    vOduTransport_CreateDevice(&t, &id2, nullptr, &d2);
    ComMessage_FuncOut_Set(&d1->funcOut, &c1, nullptr, Counter::Received, nullptr);
    ComMessage_FuncOut_Set(&d2->funcOut, &c2, nullptr, Counter::Received, nullptr);
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_UnAck;
    m.src = id1;
    EXPECT_EQ(vOduTransport_MessageReceived(&t, &m, 0), 1);
    EXPECT_EQ(c1.n, 0);
    EXPECT_EQ(c2.n, 1);
    vOduDevice* found = nullptr;
    ComValue none;
    ComValue_Clear(&none);
    EXPECT_EQ(vOduTransport_GetDevice(&t, &id2, &none, &found), 0);
    EXPECT_EQ(found, d2);
    vOduTransport_RemoveDevice(&t, &d1);
    vOduTransport_RemoveDevice(&t, &found);
    EXPECT_EQ(d1, nullptr);
    vOduTransport_Work(&t, 0);
    EXPECT_EQ(t.devices.count, 1);
    vOduTransport_Work(&t, 0);
    EXPECT_EQ(t.devices.count, 0);
    vOduTransport_Dispose(&t);
}

// Two transports on a virtual wire that loses, duplicates and delays. Callbacks create, send and
// destroy messages while the walks run; ASan checks that nothing is touched after it was freed.
struct Chaos {
    std::mt19937 rng{12345};
    std::vector<std::unique_ptr<Track>> tracks;
    Side* side = nullptr;
    int spawned = 0;
    static int Callback(void* user, ComMessage_Event e, ComMessage* m, ComMessage* other, uint64_t now)
    {
        auto* self = static_cast<Chaos*>(user);
        std::uniform_int_distribution<int> pick(0, 9);
        const int p = pick(self->rng);
        if (p == 0 && self->spawned < 400) {
            ++self->spawned;
            self->Send();
        } else if (p == 1) {
            vOduTransport_DestroyMessage(&self->side->t, m);
        } else if (p == 2) {
            ComMessage* x = nullptr;
            if (vOduDevice_CreateMessage(self->side->device, ComMessage_Type_UnAck, 0, &x) == 0)
                vOduDevice_DestroyMessage(self->side->device, x);
        }
        return e == ComMessage_Event_RESPONSE ? int(self->rng() % 4) : 0;
    }
    void Send()
    {
        static const ComMessage_Type types[] = {ComMessage_Type_Request, ComMessage_Type_Ack, ComMessage_Type_UnAck,
                                                ComMessage_Type_ServiceRequest};
        auto track = std::make_unique<Track>();
        ComMessage* m = side->Create(types[rng() % 4], track.get(), rng() % 5 == 0 ? nullptr : "UI8(2)");
        ComMessage_SetCallback(m, Callback, this);
        vOduDevice_SendMessage(side->device, m, 200 + rng() % 3000, int(rng() % 5));
        tracks.push_back(std::move(track));
    }
};

TEST_F(TransportFixture, EventOrderHoldsUnderRandomFaults)
{
    Side a("UI8(1)"), b("UI8(2)");
    struct Echo {
        Side* b;
        static int Received(void* u, ComMessage* m, uint64_t)
        {
            auto* self = static_cast<Echo*>(u);
            if (m->type == ComMessage_Type_Request || m->type == ComMessage_Type_ServiceRequest) {
                ComMessage* r = nullptr;
                if (vOduDevice_CreateResponseMessage(self->b->device, 0, m, &r) == 0) {
                    r->proto = ComMessage_ProtoType_VODU;
                    vOduDevice_SendMessage(self->b->device, r, 1000, 2);
                }
            }
            return 1;
        }
    } echo{&b};
    ComMessage_FuncOut_Set(&b.device->funcOut, &echo, nullptr, Echo::Received, nullptr);
    Chaos chaos;
    chaos.side = &a;
    for (int i = 0; i < 100; ++i)
        chaos.Send();
    std::deque<std::pair<uint64_t, Frame>> wireAB, wireBA;
    std::mt19937 rng(7);
    auto carry = [&](Side& from, std::deque<std::pair<uint64_t, Frame>>& wire) {
        size_t before = from.sent.size();
        from.Pull(now());
        for (size_t i = before; i < from.sent.size(); ++i) {
            const int fate = int(rng() % 10);
            if (fate == 0)
                continue;  // lost
            wire.emplace_back(now() + rng() % 300, from.sent[i]);
            if (fate == 1)
                wire.emplace_back(now() + rng() % 600, from.sent[i]);  // duplicated
        }
    };
    auto land = [&](Side& to, std::deque<std::pair<uint64_t, Frame>>& wire) {
        for (auto it = wire.begin(); it != wire.end();) {
            if (it->first <= now()) {
                to.Deliver(it->second, now());
                it = wire.erase(it);
            } else {
                ++it;
            }
        }
    };
    for (int step = 0; step < 1500; ++step) {
        clock.Advance(5);
        vOduTransport_Work(&a.t, now());
        vOduTransport_Work(&b.t, now());
        carry(a, wireAB);
        carry(b, wireBA);
        land(b, wireAB);
        land(a, wireBA);
    }
    for (int step = 0; step < 1000; ++step) {  // no new traffic: everything ages out
        clock.Advance(10);
        vOduTransport_Work(&a.t, now());
        vOduTransport_Work(&b.t, now());
        a.Pull(now());
        b.Pull(now());
    }
    EXPECT_EQ(a.t.queue.count, 0);
    EXPECT_EQ(b.t.queue.count, 0);
    int answered = 0, resent = 0;
    for (const auto& t : chaos.tracks) {
        answered += t->Count(ComMessage_Event_RESPONSE) + t->Count(ComMessage_Event_CONFIRMED) > 0;
        resent += t->Count(ComMessage_Event_RESENT) > 0;
    }
    EXPECT_GT(chaos.tracks.size(), 120u);
    EXPECT_GT(answered, 30);
    EXPECT_GT(resent, 10);
    for (size_t i = 0; i < chaos.tracks.size(); ++i) {
        const auto& ev = chaos.tracks[i]->events;
        SCOPED_TRACE(i);
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev.back(), ComMessage_Event_REMOVED);
        EXPECT_EQ(std::count(ev.begin(), ev.end(), ComMessage_Event_REMOVED), 1);
        const int endings = int(std::count(ev.begin(), ev.end(), ComMessage_Event_TIMEOUT) +
                                std::count(ev.begin(), ev.end(), ComMessage_Event_DONE) +
                                std::count(ev.begin(), ev.end(), ComMessage_Event_ERROR));
        EXPECT_LE(endings, 1);
        size_t k = 0;
        if (ev[0] == ComMessage_Event_SENT) {
            for (k = 1; k < ev.size() && ev[k] == ComMessage_Event_RESENT; ++k) {}
            for (; k < ev.size() && (ev[k] == ComMessage_Event_RESPONSE || ev[k] == ComMessage_Event_CONFIRMED ||
                                     ev[k] == ComMessage_Event_RESENT);
                 ++k) {}
        }
        // What remains: at most one ending, then REMOVED. No SENT only when it aged out unsent or was destroyed.
        if (k < ev.size() - 1) {
            EXPECT_TRUE(ev[k] == ComMessage_Event_TIMEOUT || ev[k] == ComMessage_Event_DONE ||
                        ev[k] == ComMessage_Event_ERROR)
                << ComMessage_Event_PRI[ev[k]];
            ++k;
        }
        EXPECT_EQ(k, ev.size() - 1);
        if (ev[0] != ComMessage_Event_SENT) {
            EXPECT_TRUE(ev[0] == ComMessage_Event_TIMEOUT || ev[0] == ComMessage_Event_REMOVED);
        }
    }
}

}  // namespace
