#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "com/vOduDevice.h"
#include "com/vOduTransport.h"
#include "com/wBus.h"
#include "core/StateMachineWorker.h"
#include "support/Support.h"
#include "support/Values.h"

using vt::Parsed;

namespace {

// A message with a network, a payload behind a 2-byte prefix that was already read.
struct Incoming {
    uint8_t storage[64];
    ComMessage m;
    explicit Incoming(uint8_t hops = 1, const char* network = "UI8(7)", const char* dst = nullptr)
    {
        ComMessage_Clear(&m);
        Buffer_Set(&m.buffer, storage, sizeof storage);
        const uint8_t body[] = {0xEE, 0xEE, 1, 2, 3, 4};
        Buffer_AddBuffer(&m.buffer, body, sizeof body);
        Buffer_ForwardRead(&m.buffer, 2);
        m.type = ComMessage_Type_UnAck;
        m.hops = hops;
        if (network)
            m.network = Parsed(network);
        if (dst)
            m.dst = Parsed(dst);
    }
};

// A direct party that records the payloads it is handed.
struct Direct {
    std::vector<std::string> payloads;
    static int Received(void* u, ComMessage* m, uint64_t)
    {
        auto* d = static_cast<Direct*>(u);
        d->payloads.push_back(vt::ToHex(Buffer_GetReadPtr(&m->buffer), m->buffer.m_UnreadSize));
        Buffer_ForwardRead(&m->buffer, m->buffer.m_UnreadSize);  // the bus must put it back
        return 1;
    }
};

std::string Pull(wBusInterface* iface)
{
    uint8_t storage[600];
    ComMessage m;
    ComMessage_Clear(&m);
    Buffer_Set(&m.buffer, storage, sizeof storage);
    if (wBusInterface_NextMessage(iface, &m, 0) != 1)
        return "none";
    return vt::ToHex(m.buffer.m_Data, m.buffer.m_DataSize);
}

struct BusFixture : testing::Test {
    vt::FakeClock clock;
    wBus bus;
    BusFixture()
    {
        StateMachineWorker_Initialize();
        EXPECT_EQ(wBus_Initialize(&bus, nullptr), 0);
    }
    ~BusFixture() override
    {
        wBus_Dispose(&bus);
        StateMachineWorker_Dispose();
    }
    wBusInterface* Add(const char* name)
    {
        wBusInterface* iface = nullptr;
        EXPECT_EQ(wBus_CreateInterface(&bus, name, 0, &iface), 0);
        return iface;
    }
    void Drop(wBusInterface* iface) { wBus_DestroyInterface(&bus, &iface); }
};

TEST_F(BusFixture, FloodsToEveryOtherInterfaceWithTheSamePayload)
{
    wBusInterface *a = Add("A"), *b = Add("B"), *c = Add("C");
    Direct direct;
    ComMessage_FuncOut_Set(&c->funcOut, &direct, nullptr, Direct::Received, nullptr);
    Incoming in;
    EXPECT_EQ(wBusInterface_MessageReceived(a, &in.m, 0), 1);
    EXPECT_EQ(Pull(b), "01020304");  // the unread payload only
    EXPECT_EQ(Pull(b), "none");
    EXPECT_EQ(Pull(a), "none");  // never back to where it came from
    EXPECT_EQ(direct.payloads, std::vector<std::string>{"01020304"});
    EXPECT_EQ(in.m.buffer.m_UnreadSize, 4u);
    Drop(a), Drop(b), Drop(c);
}

TEST_F(BusFixture, RefusesTooManyHopsDisabledInterfacesAndUnaddressedMessages)
{
    wBusInterface *a = Add("A"), *b = Add("B");
    struct Case {
        uint8_t hops;
        const char* network;
        const char* dst;
        uint8_t enabled;
        int result;
    } cases[] = {
        {3, "UI8(7)", nullptr, 1, 1}, {4, "UI8(7)", nullptr, 1, 0}, {1, nullptr, "UI8(9)", 1, 1},
        {1, nullptr, nullptr, 1, 0},  {1, "UI8(7)", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.hops));
        wBusInterface_SetEnabled(a, c.enabled);
        Incoming in(c.hops, c.network, c.dst);
        EXPECT_EQ(wBusInterface_MessageReceived(a, &in.m, 0), c.result);
        EXPECT_EQ(Pull(b), c.result ? "01020304" : "none");
    }
    Drop(a), Drop(b);
}

TEST_F(BusFixture, AFullQueueIsClearedWholeBeforeTheNewMessage)
{
    wBusInterface *a = Add("A"), *b = Add("B");
    for (int i = 0; i < 512; ++i) {
        Incoming in;
        wBusInterface_MessageReceived(a, &in.m, 0);
    }
    EXPECT_EQ(b->queue.count, 512);
    Incoming last;
    Buffer_WriteUInt8(&last.m.buffer, 5, 0x99);
    EXPECT_EQ(wBusInterface_MessageReceived(a, &last.m, 0), 1);
    EXPECT_EQ(b->queue.count, 1);
    EXPECT_EQ(Pull(b), "01020399");
    Drop(a), Drop(b);
}

TEST_F(BusFixture, TheLocalInterfaceStampsSequencesAndFeedsTheTransport)
{
    wBusInterface* cloud = Add("Cloud");
    vOduDevice* device = nullptr;
    ComValue id = Parsed("UI8(1)"), net = Parsed("UI8(7)");
    ASSERT_EQ(vOduTransport_CreateDevice(bus.transport, &id, &net, &device), 0);
    for (int i = 0; i < 3; ++i) {
        ComMessage* m = nullptr;
        ASSERT_EQ(vOduDevice_CreateMessage(device, ComMessage_Type_UnAck, -64, &m), 0);
        m->dst = Parsed("UI8(2)");
        ASSERT_EQ(vOduDevice_SendMessage(device, m, 1000, 1), 0);
    }
    std::vector<uint64_t> sequences;
    for (int i = 0; i < 6; ++i)
        wBus_Work(&bus, 0);
    uint8_t storage[600];
    ComMessage m;
    ComMessage_Clear(&m);
    Buffer_Set(&m.buffer, storage, sizeof storage);
    while (wBusInterface_NextMessage(cloud, &m, 0) == 1) {
        EXPECT_EQ(m.sequence.type, ComValue_Type_UI64);
        sequences.push_back(m.sequence.value.u64);
    }
    EXPECT_EQ(sequences, (std::vector<uint64_t>{0, 1, 2}));

    // Coming up from "Cloud" without network or destination: never reaches the transport.
    Incoming stray(1, nullptr, nullptr);
    stray.m.type = ComMessage_Type_Ack;
    EXPECT_EQ(wBusInterface_MessageReceived(cloud, &stray.m, 0), 0);
    EXPECT_EQ(wBus_GetMaxSize(&bus, &m), 500);
    ComMessage_FuncIn_Set(&cloud->funcIn, nullptr, [](void*, ComMessage*) { return 480; });
    EXPECT_EQ(wBus_GetMaxSize(&bus, &m), 480);
    Drop(cloud);
}

// A device on the bus's transport queueing a burst of value reports as the
// point registry does: UnAck, time-out 0 (100 ms), one transmission.
struct Burst {
    vOduTransport* transport;
    vOduDevice* device = nullptr;
    int sent = 0, expired = 0;
    Burst(wBus& bus, int count, int bodySize) : transport(bus.transport)
    {
        ComValue id = Parsed("UI8(1)"), net = Parsed("UI8(7)");
        EXPECT_EQ(vOduTransport_CreateDevice(bus.transport, &id, &net, &device), 0);
        for (int i = 0; i < count; ++i) {
            ComMessage* m = nullptr;
            if (vOduDevice_CreateMessage(device, ComMessage_Type_UnAck, -64, &m) != 0) {
                ADD_FAILURE() << "report " << i << " not made";
                return;
            }
            m->dst = Parsed("UI8(2)");
            for (int b = 0; b < bodySize; ++b)
                Buffer_AddUInt8(&m->buffer, uint8_t(i));
            ComMessage_SetCallback(m, Count, this);
            EXPECT_EQ(vOduDevice_SendMessage(device, m, 0, 1), 0);
        }
    }
    ~Burst() { vOduTransport_RemoveCallbacks(transport, this); }
    static int Count(void* user, ComMessage_Event event, ComMessage*, ComMessage*, uint64_t)
    {
        auto* burst = static_cast<Burst*>(user);
        burst->sent += event == ComMessage_Event_SENT;
        burst->expired += event == ComMessage_Event_TIMEOUT;
        return 0;
    }
};

// What "Cloud" holds now: the first payload byte (the report's number) of each message, in order.
std::vector<int> Drain(wBusInterface* cloud)
{
    std::vector<int> out;
    for (std::string hex; (hex = Pull(cloud)) != "none";)
        out.push_back(std::stoi(hex.substr(0, 2), nullptr, 16));
    return out;
}

TEST_F(BusFixture, ABurstOfReportsLeavesBeforeItsLifeEnds)
{
    wBusInterface* cloud = Add("Cloud");
    Burst burst(bus, 60, 120);  // 7.2 KB, one pass's worth
    std::vector<int> arrived;
    for (int pass = 0; pass < 20; ++pass, clock.Advance(10)) {  // a pass every 10 ms, twice a report's life
        wBus_Work(&bus, clock.Monotonic());
        for (int n : Drain(cloud))
            arrived.push_back(n);
        if (pass == 0)
            EXPECT_EQ(arrived.size(), 60u) << "the whole burst in the pass it was queued in";
    }
    std::vector<int> all(60);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(arrived, all);
    EXPECT_EQ(burst.sent, 60);
    EXPECT_EQ(burst.expired, 0);
    EXPECT_EQ(bus.local->sequence.value.u64, 60u);  // each stamped in turn
    Drop(cloud);
}

TEST_F(BusFixture, APassMovesAboutEightKilobytesAndNoMoreThanTheDestinationHolds)
{
    wBusInterface* cloud = Add("Cloud");
    {
        SCOPED_TRACE("20 KB: three passes of about 8 KB");
        Burst burst(bus, 100, 200);
        std::vector<size_t> perPass;
        for (int pass = 0; pass < 4; ++pass, clock.Advance(10)) {
            wBus_Work(&bus, clock.Monotonic());
            perPass.push_back(Drain(cloud).size());
        }
        EXPECT_EQ(perPass, (std::vector<size_t>{41, 41, 18, 0}));  // 41 x 200 is the first count past 8192
        EXPECT_EQ(burst.expired, 0);
    }
    {
        SCOPED_TRACE("a destination 12 short of full takes 12 more, and keeps what it held");
        Incoming held;
        for (int i = 0; i < wBusInterface_QUEUE_LIMIT - 12; ++i)
            wBusInterface_QueueMessage(cloud, &held.m, clock.Monotonic());
        Burst burst(bus, 40, 20);
        wBus_Work(&bus, clock.Monotonic());
        EXPECT_EQ(cloud->queue.count, wBusInterface_QUEUE_LIMIT);
        EXPECT_EQ(Pull(cloud), "01020304");  // not cleared
        EXPECT_EQ(burst.sent, 12);
    }
    Drop(cloud);
}

TEST_F(BusFixture, RoutesPreferFewerHopsThenTheOlderRecord)
{
    wBusInterface *a = Add("A"), *b = Add("B");
    Incoming m1(2), m2(2);
    m1.m.src = m2.m.src = Parsed("UI8(5)");
    m1.m.time = 200, m2.m.time = 100;
    m1.m.sequence = m2.m.sequence = Parsed("UI64(10)");
    EXPECT_EQ(wBusInterface_SetRoute(a, &m1.m, nullptr), 0);
    EXPECT_EQ(wBusInterface_SetRoute(b, &m2.m, nullptr), 0);
    Incoming query;
    query.m.dst = Parsed("UI8(5)");
    wBusInterface* best = nullptr;
    EXPECT_EQ(wBus_GetBestInterface(&bus, &query.m, &best), 0);
    EXPECT_EQ(best, b);
    m1.m.sequence = Parsed("UI64(9)");
    EXPECT_EQ(wBusInterface_SetRoute(a, &m1.m, nullptr), 2);
    m1.m.sequence = Parsed("UI64(11)");
    m1.m.hops = 1;
    EXPECT_EQ(wBusInterface_SetRoute(a, &m1.m, nullptr), 1);
    EXPECT_EQ(wBus_GetBestInterface(&bus, &query.m, &best), 0);
    EXPECT_EQ(best, a);
    query.m.dst = Parsed("UI8(6)");
    EXPECT_EQ(wBus_GetBestInterface(&bus, &query.m, &best), 1);
    Drop(a), Drop(b);
}

TEST(BusHandler, KeepsBusesByNameAndDisposesThem)
{
    StateMachineWorker_Initialize();
    ASSERT_EQ(wBusHandler_Initialize(), 0);
    EXPECT_EQ(wBusHandler_Initialize(), 1);
    ASSERT_NE(g_BusHandler->main, nullptr);
    wBus* found = nullptr;
    ComValue name = Parsed("STRING(MainBus)"), other = Parsed("STRING(Other)");
    EXPECT_EQ(wBusHandler_GetBus(&name, &found), 0);
    EXPECT_EQ(found, g_BusHandler->main);
    EXPECT_EQ(wBusHandler_GetOrCreateBus(&name, &found), 1);
    EXPECT_EQ(wBusHandler_GetOrCreateBus(&other, &found), 0);
    EXPECT_EQ(wBusHandler_GetList()->count, 2);
    EXPECT_EQ(wBusHandler_Dispose(), 0);
    EXPECT_EQ(g_BusHandler, nullptr);
    StateMachineWorker_Dispose();
}

}  // namespace
