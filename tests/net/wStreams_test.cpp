#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StateMachineWorker.h"
#include "net/wStreams.h"
#include "support/Relay.h"
#include "support/RelayStack.h"
#include "support/Support.h"

namespace {

using vt::Pkt;
using vt::U16;
using vt::U32;

wStream* g_accepted;
int g_refuse;  // the open handler's result

int Accept(wStreams*, TessorPacket*, wStream*** slot, wStream_PacketHandler* handler, const uint8_t** token,
           uint64_t* user, int8_t* detail)
{
    if (g_refuse) {
        *detail = -2;
        return g_refuse;
    }
    *slot = &g_accepted;
    *handler = [](wStream* s, wNetworkChannel*, TessorPacket*) { s->user++; };
    *user = 0;
    return 0;
}

struct Streams : ::testing::Test {
    vt::FakeClock clock;
    void SetUp() override
    {
        StateMachineWorker_Initialize();
        g_accepted = nullptr;
        g_refuse = 0;
    }
    void TearDown() override { StateMachineWorker_Dispose(); }
};

}  // namespace

TEST_F(Streams, TunnelCarries100KBEachWayThroughTheRelayWithAWriteAnswerLost)
{
    vt::RelayServer relay;
    ASSERT_TRUE(relay.ok());
    vt::Controller a(relay.port), b(relay.port);
    wNetworkSubLayer *na = a.Network("site"), *nb = b.Network("site");
    wNetworkChannel* ca = wNetworkSubLayer_Listen(na, 30, nullptr, nullptr);
    wNetworkChannel* cb = wNetworkSubLayer_Listen(nb, 30, nullptr, nullptr);
    ASSERT_TRUE(vt::Pump(clock, {&a, &b}, [&] {
        return na->state == WNETWORK_REGISTERED && nb->state == WNETWORK_REGISTERED && ca->state == 2 && cb->state == 2;
    }));
    wStreams sa, sb;
    ASSERT_EQ(wStreams_Initialize(&sa, ca, nullptr, Accept, nullptr), 0);
    ASSERT_EQ(wStreams_Initialize(&sb, cb, nullptr, Accept, nullptr), 0);
    wStream* s = wStreams_Create(&sa, 512, 512, nullptr);
    wStream_Open(s, nb->device_id);
    EXPECT_EQ(relay.Control("lose 11 Write"), "ok");
    auto capture = std::make_unique<vt::CaptureStdout>();

    const std::string there = vt::Pattern(100 * 1024, 1), back = vt::Pattern(100 * 1024, 2);
    std::string got_there, got_back;
    size_t sent_there = 0, sent_back = 0;
    char buffer[512];
    auto step = [&] {
        wStreams_Work(&sa);
        wStreams_Work(&sb);
        sent_there += wStream_Write(s, there.data() + sent_there, uint32_t(there.size() - sent_there));
        if (g_accepted) {
            sent_back += wStream_Write(g_accepted, back.data() + sent_back, uint32_t(back.size() - sent_back));
            got_there.append(buffer, wStream_Read(g_accepted, buffer, sizeof buffer));
        }
        got_back.append(buffer, wStream_Read(s, buffer, sizeof buffer));
        return got_there.size() >= there.size() && got_back.size() >= back.size();
    };
    bool done = vt::Pump(clock, {&a, &b}, step, 60000, 5);
    std::string printed = capture->Take();
    capture.reset();
    ASSERT_TRUE(done);
    EXPECT_NE(printed.find("wStream_WritePacketStatus = 5"), std::string::npos) << "the Write was sent again";
    EXPECT_EQ(got_there.size(), there.size());
    EXPECT_TRUE(got_there == there) << "byte-identical, the resent Write taken once";
    EXPECT_TRUE(got_back == back);

    wStream_Close(s, 1);
    ASSERT_TRUE(vt::Pump(clock, {&a, &b}, [&] {
        wStreams_Work(&sa);
        wStreams_Work(&sb);
        return sa.streams.count == 0 && g_accepted->state == WSTREAM_STATE_CLOSED;
    }));
    wStreams_Dispose(&sa);
    wStreams_Dispose(&sb);
}

TEST_F(Streams, OpenRefusalsAndOnlyThePeerReachesAStream)
{
    vt::Stack st;
    wNetworkSubLayer* n = st.Joined("site", 5);
    wNetworkChannel* c = vt::Stack::Open(n, 30);
    wStreams streams;
    ASSERT_EQ(wStreams_Initialize(&streams, c, nullptr, Accept, nullptr), 0);
    struct Case {
        const char* what;
        std::string payload;
        int refuse;
        std::string answer;
    };
    const Case cases[] = {
        {"kind 2", "\x02" + U16(7), 0, "\x01\x01"},
        {"refused", "\x01" + U16(7), 4, "\x03\x04\xfe"},
        {"accepted", "\x01" + U16(7), 0, std::string(1, '\0') + U16(0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g_refuse = k.refuse;
        st.Deliver(Pkt(10, 5, 40, "site", 30, 9, 5, "Open", k.payload));
        std::vector<vt::Out> out = st.Sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].type, 11);
        EXPECT_EQ(out[0].payload, k.answer);
    }
    ASSERT_NE(g_accepted, nullptr);
    EXPECT_EQ(g_accepted->remote_address, 9);
    EXPECT_EQ(g_accepted->remote_id, 7);

    // Writes, packets and a close from another device reach nothing.
    st.Deliver(Pkt(10, 5, 41, "site", 30, 8, 5, "Write", U16(0) + U32(1) + "evil"));
    EXPECT_TRUE(st.Sent().empty()) << "no answer";
    EXPECT_EQ(g_accepted->receive.count, 0u);
    st.Deliver(Pkt(1, 5, 42, "site", 30, 8, 5, "PKT_poke", "\x01" + U16(0)));
    EXPECT_EQ(g_accepted->user, 0u);
    st.Deliver(Pkt(1, 5, 42, "site", 30, 9, 5, "PKT_poke", "\x01" + U16(0)));
    EXPECT_EQ(g_accepted->user, 1u);
    st.Deliver(Pkt(10, 5, 43, "site", 30, 8, 5, "Close", U16(0)));
    std::vector<vt::Out> out = st.Sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, "\x01");
    EXPECT_EQ(g_accepted->state, WSTREAM_STATE_CONNECTED);

    // The same numbered Write twice: taken once, answered alike.
    for (int i = 0; i < 2; i++)
        st.Deliver(Pkt(10, 5, 44, "site", 30, 9, 5, "Write", U16(0) + U32(5) + "data"));
    out = st.Sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].payload, std::string(1, '\0') + U16(4));
    EXPECT_EQ(out[1].payload, out[0].payload);
    EXPECT_EQ(g_accepted->receive.count, 4u);

    st.Deliver(Pkt(10, 5, 45, "site", 30, 9, 5, "Close", U16(0)));
    EXPECT_EQ(g_accepted->state, WSTREAM_STATE_CLOSED);
    st.Deliver(Pkt(10, 5, 46, "site", 30, 9, 5, "Close", U16(77)));
    out = st.Sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].payload, "\x01") << "no such stream";
    wStreams_Dispose(&streams);
}
