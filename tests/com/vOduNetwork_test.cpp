/*
 * Exercises the vOduNetwork message layer between a link below and a receiver above, mostly with
 * messages written out as hex. Incoming bytes go through vOduNetwork_MessageReceived, which deals
 * with id service and UTC messages itself, hands ordinary ones to the upper callback, or returns a
 * negative code for malformed input. Outgoing ones are fetched with vOduNetwork_NextMessage or
 * encoded with vOduNetwork_BuildMessage. The learned ids, the ask count and the permission to set
 * the time live in the net object, so calls within one test build on each other. The last test
 * runs the layer on a real DataLink.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/SystemTime.h"
#include "com/DataLink.h"
#include "com/vOduNetwork.h"
#include "support/LinkFrame.h"
#include "support/MemoryCarrier.h"
#include "support/Support.h"
#include "support/Values.h"
#include "support/VoduStack.h"

using vt::Parsed;

namespace {

// A link-side message over local storage, as a link hands it in and out.
struct LinkMessage {
    // The buffer inside m points into this array, so a LinkMessage must not be copied: the copy
    // would still refer to the bytes of the first one.
    uint8_t storage[600];
    ComMessage m;
    LinkMessage()
    {
        ComMessage_Clear(&m);
        // Only 507 of the 600 bytes are offered as capacity. That is the limit a build runs into,
        // as the 600-byte payload in PayloadThatDoesNotFitIsLost does.
        Buffer_Set(&m.buffer, storage, 507);
    }
    explicit LinkMessage(const std::vector<uint8_t>& body) : LinkMessage()
    {
        Buffer_AddBuffer(&m.buffer, body.data(), uint32_t(body.size()));
    }
    std::string Hex() const { return vt::ToHex(m.buffer.m_Data, m.buffer.m_DataSize); }
};

struct Upper {
    int result = 1;
    std::vector<std::string> bodies;
    std::vector<ComMessage> seen;
    ComMessage out{};
    bool offer = false;
    static int Received(void* u, ComMessage* m, uint64_t)
    {
        auto* self = static_cast<Upper*>(u);
        self->seen.push_back(*m);
        // The body has to be turned into text during the call. The message kept in seen is a plain
        // copy whose buffer still points at the caller's storage, and that is gone once Receive
        // returns. Reading starts at the read pointer, so the parsed header is not included.
        self->bodies.push_back(vt::ToHex(m->buffer.m_ReadPtr, m->buffer.m_UnreadSize));
        return self->result;
    }
    static int Next(void* u, ComMessage* m, uint64_t)
    {
        auto* self = static_cast<Upper*>(u);
        if (!self->offer)
            return 0;
        self->offer = false;
        Buffer body = m->buffer;
        ComMessage_Set(m, &self->out);
        m->buffer = body;
        Buffer_AddBuffer(&m->buffer, self->out.buffer.m_Data, self->out.buffer.m_DataSize);
        return 1;
    }
};

struct NetworkFixture : testing::Test {
    vOduNetwork net;
    Upper upper;
    void SetUp() override
    {
        vOduNetwork_Initialize(&net, nullptr, nullptr);
        ComMessage_FuncOut_Set(&net.m_FuncOut, &upper, Upper::Next, Upper::Received, nullptr);
    }
    std::string printed;  // what the last Receive printed
    // Plays the link handing up one message and returns the layer's code unchanged. Output is
    // captured around this one call and replaces what the previous call printed, so check printed
    // before calling again.
    int Receive(const std::string& hex, uint64_t now = 5)
    {
        LinkMessage in(vt::Hex(hex));
        vt::CaptureStdout out;
        const int r = vOduNetwork_MessageReceived(&net, &in.m, now);
        printed = out.Take();
        return r;
    }
};

constexpr char kDeviceText[] = "50469327-0000-0000-0000-001122334455";
// The same id as its 16 raw bytes in hex, without a type byte. Version 2 announcements carry it
// like this; version 1 puts the UUID type 0e in front.
constexpr char kDevicePacked[] = "50469327000000000000001122334455";

TEST_F(NetworkFixture, FirstMessageIsTheIdServiceAskExactly)
{
    LinkMessage out;
    ASSERT_EQ(vOduNetwork_NextMessage(&net, &out.m, 100), 1);
    // Reads as 01, presence 02 (a sequence), flags 02, hops 01, type 01, proto 00, content 00,
    // then a sequence of type 00, which is no value. The body is 02 01: version 2, ask.
    EXPECT_EQ(out.Hex(), "01020201010000000201");
}

TEST_F(NetworkFixture, SixAsks1000msApartThenNoneEvenAfterAReconnect)
{
    std::vector<uint64_t> asks;
    // Steps of 100 ms land exactly on each due time, and running on to 20000 leaves room for a
    // seventh ask to show up if the limit of six were lost.
    for (uint64_t t = 1000; t <= 20000; t += 100) {
        LinkMessage out;
        if (vOduNetwork_NextMessage(&net, &out.m, t) == 1 && out.Hex() == "01020201010000000201")
            asks.push_back(t);
        if (t == 10000) {  // the link below dropped and came back: nothing in the layer is reset
            vOduNetwork_Dispose(&net);
        }
    }
    EXPECT_EQ(asks, (std::vector<uint64_t>{1000, 2000, 3000, 4000, 5000, 6000}));

    // A peer's ask still gets an announcement, in the version it asked with.
    net.networkId = Parsed("UI32(7)");
    ASSERT_TRUE(ComID_Parse(kDeviceText, &net.deviceId));
    const struct {
        const char* ask;
        std::string announcement;
    } cases[] = {
        {"01020201010000000201", std::string("0102020101000000"
                                             "0202"
                                             "0300000007") +
                                     kDevicePacked},
        {"01020201010000000101", std::string("0102020101000000"
                                             "0102"
                                             "0300000007"
                                             "0e") +
                                     kDevicePacked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ask);
        EXPECT_EQ(Receive(c.ask), 1);
        LinkMessage out;
        // The answer is not returned by the receive call but waits for the next poll from the
        // link. It goes out although the layer has used up its own six asks, and the ask itself
        // stays hidden from the upper layer.
        ASSERT_EQ(vOduNetwork_NextMessage(&net, &out.m, 30000), 1);
        EXPECT_EQ(out.Hex(), c.announcement);
        EXPECT_TRUE(upper.seen.empty());
    }
}

TEST_F(NetworkFixture, AnnouncementsOfBothVersionsAreLearned)
{
    const std::string v2 = std::string("0102020101000000"
                                       "0202"
                                       "0300000007") +
                           kDevicePacked;
    // Names the same device as v2 but network 9 instead of 7, so the second receive has to replace
    // the network id while leaving the device id alone.
    const std::string v1 = std::string("0102020101000000"
                                       "0102"
                                       "0300000009"
                                       "0e") +
                           kDevicePacked;
    EXPECT_EQ(Receive(v2), 1);
    EXPECT_STREQ(ComValue_ToString(&net.networkId), "UI32(7)");
    EXPECT_STREQ(ComID_ToString(&net.deviceId), kDeviceText);
    EXPECT_EQ(net.idServiceState, 0u);
    EXPECT_NE(
        printed.find(
            "DeviceID changed from: 00000000-0000-0000-0000-000000000000 to: 50469327-0000-0000-0000-001122334455"),
        std::string::npos)
        << printed;
    EXPECT_EQ(Receive(v1), 1);
    EXPECT_STREQ(ComValue_ToString(&net.networkId), "UI32(9)");
    EXPECT_EQ(printed.find("DeviceID changed"), std::string::npos) << "same device: only the network-id line";
    EXPECT_NE(printed.find("Network ID set to: UI32(9)"), std::string::npos);
    // Once the network id is known no more asks go out.
    vOduNetwork_Initialize(&net, nullptr, nullptr);
    EXPECT_EQ(Receive(v2), 1);
    LinkMessage next;
    // A freshly initialised layer would ask on its first poll, as the first test shows. Here the
    // announcement came before that poll, so there is nothing to send.
    EXPECT_EQ(vOduNetwork_NextMessage(&net, &next.m, 0), 0);
}

TEST_F(NetworkFixture, ReceiveCodes)
{
    // 01 presence flags hops type proto content, then values.
    const struct {
        // Presence bits announce values, which follow in bit order: 01 id, 02 sequence, 04
        // network, 08 source, 10 destination, 20 function, 40 channel, 80 method; a bad one gives
        // -4 down to -11. For example, presence 01 followed by a lone 02 promises a UI16 id whose
        // two bytes are missing, so -4. Flags 01 add a segment (-12 to -14), flags 04 the crypto
        // section (-15 to -18), and the rows with flags 02 are id service messages, with codes
        // from -20 on.
        const char* hex;
        int code;
    } cases[] = {
        {"", -1},
        {"00ffff", 0},
        {"01", -1},
        {"0102", -1},
        {"010000", -2},
        {"010000010500", -2},
        {"01000001050003", -3},
        {"01010001050000"
         "02",
         -4},  // id UI16 cut
        {"01020001050000"
         "04000000",
         -5},  // sequence UI64 cut
        {"01040001050000"
         "03",
         -6},  // network
        {"01080001050000"
         "0e0011",
         -7},  // source UUID cut
        {"01100001050000"
         "0c6162",
         -8},  // destination STRING without its NUL
        {"01200001050000"
         "0d05aa",
         -9},  // function BUFFER cut
        {"01400001050000"
         "20",
         -10},                    // channel: type 32
        {"01800001050000", -11},  // method missing
        {"01000101050000"
         "02",
         -12},  // segment id cut
        {"01000101050000"
         "020001"
         "0000",
         -13},
        {"01000101050000"
         "020001"
         "00000010"
         "00",
         -14},
        {"01000401050000", -15},
        {"01000401050000"
         "02",
         -16},
        {"01000401050000"
         "01",
         -17},
        {"01000401050000"
         "0108",
         -18},
        {"01000201010000"
         "0301",
         -20},  // id service version 3
        {"0100020101000002"
         "02"
         "20",
         -22},  // network id of type 32
        {"0100020101000002"
         "02"
         "0107"
         "0e00",
         -23},
        {"0100020101000001"
         "02"
         "0107"
         "0c7878",
         -23},  // version 1: not even a value
        {"0100020101000001"
         "02"
         "0107"
         "0c78797a00",
         -23},  // version 1: text that is no ComID
        {"0100020101000002"
         "09",
         -24},
    };
    // The rows share one net, so a rejected message must leave nothing behind that alters the next
    // result. The row starting with 00 gives 0 and not an error code.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(Receive(c.hex), c.code);
    }
    EXPECT_TRUE(upper.seen.empty()) << "nothing malformed goes up";
}

TEST_F(NetworkFixture, BuildParseRoundTripAndHeaderSizeCountsWhatIsWritten)
{
    struct Case {
        const char* name;
        void (*fill)(ComMessage&);
    };
    const Case cases[] = {
        {"only a UI64 sequence", [](ComMessage& m) { m.sequence = Parsed("UI64(5)"); }},
        {"every value",
         [](ComMessage& m) {
             m.id = Parsed("UI16(513)");
             m.sequence = Parsed("UI32(9)");
             m.network = Parsed("UI8(3)");
             m.src = Parsed("UUID(11223344-5566-7788-99aa-bbccddeeff00)");
             m.dst = Parsed("MAC(01:02:03:04:05:06)");
             m.function = Parsed("STRING(Core)");
             m.channel = Parsed("I16(-2)");
             m.method = Parsed("STRING(read_config)");
         }},
        {"odd types",
         [](ComMessage& m) {
             m.id = Parsed("IP(10.0.0.1)");
             m.network = Parsed("BOOL(true)");
             m.function = Parsed("DOUBLE(2.5)");
             m.channel = Parsed("FLOAT(1.5)");
             m.dst = Parsed("E48ID(01:02:03:04:05:06)");
             m.src = Parsed("I64(-5)");
             m.method = Parsed("I8(-1)");
         }},
        {"buffer and long string",
         [](ComMessage& m) {
             m.function.type = ComValue_Type_BUFFER;
             m.function.size = 3;
             memcpy(m.function.value.bytes, "\x01\x02\x03", 3);
             ComValue_SetString(&m.method, std::string(128, 'm').c_str(), 0);
         }},
        {"segment and crypto",
         [](ComMessage& m) {
             m.segment.id = Parsed("UI16(1)");
             m.segment.address = 0x01020304;
             m.segment.size = 0x0a0b0c0d;
             m.cryptography.RSA_Signed = 1;
             m.cryptography.AES_Encrypted = 1;
             m.cryptography.RSA_Validated = 1;  // not carried
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t payload[] = {0xde, 0xad};
        ComMessage src;
        ComMessage_Clear(&src);
        src.type = ComMessage_Type_Request;
        src.proto = ComMessage_ProtoType_VODU;
        src.content = ComMessage_Content_JSON;
        src.hops = 255;
        src.highSpeed = 1;
        c.fill(src);
        Buffer_Set(&src.buffer, payload, 2);
        // The two payload bytes are already in place, so only the write position moves; without
        // this the buffer would count as empty.
        Buffer_ForwardWrite(&src.buffer, 2);
        LinkMessage wire;
        ASSERT_EQ(vOduNetwork_BuildMessage(&net, &wire.m, &src), 0);
        // The count turns a NONE sequence into UI64 0; what is then written is exactly the count.
        ComMessage sized = src;
        const int header = vOduNetwork_GetHeaderSize(&sized);
        LinkMessage counted;
        ASSERT_EQ(vOduNetwork_BuildMessage(&net, &counted.m, &sized), 0);
        EXPECT_EQ(uint32_t(header) + 2, counted.m.buffer.m_DataSize);
        EXPECT_EQ(wire.storage[3], 0) << "hops written +1 modulo 256";

        ASSERT_EQ(vOduNetwork_MessageReceived(&net, &wire.m, 77), 1);
        ASSERT_EQ(upper.seen.size(), 1u);
        ComMessage& got = upper.seen.back();
        EXPECT_EQ(got.type, src.type);
        EXPECT_EQ(got.proto, src.proto);
        EXPECT_EQ(got.content, src.content);
        EXPECT_EQ(got.highSpeed, 1);
        EXPECT_EQ(got.time, 77u);
        for (auto f : {&ComMessage::id, &ComMessage::network, &ComMessage::src, &ComMessage::dst, &ComMessage::function,
                       &ComMessage::channel, &ComMessage::method}) {
            ComValue want = src.*f;
            if (want.type == ComValue_Type_IP)
                memset(want.value.bytes, 0, 4);  // no address bytes travel
            // The 128 letters of the long string come back as 127 plus the terminator. For the
            // short strings this writes behind their end and changes nothing.
            if (want.type == ComValue_Type_STRING)
                want.value.text[127] = 0;  // written cut to 127 characters
            EXPECT_EQ(ComValue_Compare(&(got.*f), &want), 0) << ComValue_ToString(&want);
        }
        EXPECT_EQ(ComValue_Compare(&got.segment.id, &src.segment.id), 0);
        EXPECT_EQ(got.segment.address, src.segment.address);
        EXPECT_EQ(got.segment.size, src.segment.size);
        EXPECT_EQ(got.cryptography.RSA_Signed, src.cryptography.RSA_Signed);
        EXPECT_EQ(got.cryptography.AES_Encrypted, src.cryptography.AES_Encrypted);
        EXPECT_EQ(got.cryptography.RSA_Validated, 0);
        EXPECT_EQ(upper.bodies.back(), "dead");
        // The fixture's receiver is shared by the cases, and the size check above expects exactly
        // one message per case.
        upper.seen.clear();
    }
    // Header sizes by hand: a UI64 sequence alone 16, the NONE sequence becomes UI64 0 (16),
    // a UI16 segment id adds 11, the crypto section 2.
    ComMessage m;
    ComMessage_Clear(&m);
    // 16 is 7 fixed bytes, 1 type byte and 8 bytes of UI64. The segment adds 3 for the typed UI16
    // id and 4 each for address and size, giving 27. The same m is used throughout, so the
    // sequence filled in by this first call stays and is counted again.
    EXPECT_EQ(vOduNetwork_GetHeaderSize(&m), 16);
    EXPECT_EQ(m.sequence.type, ComValue_Type_UI64);
    m.segment.id = Parsed("UI16(1)");
    EXPECT_EQ(vOduNetwork_GetHeaderSize(&m), 27);
    m.cryptography.RSA_Encrypted = 1;
    EXPECT_EQ(vOduNetwork_GetHeaderSize(&m), 29);
    EXPECT_EQ(vOduNetwork_GetMaxSize(&net, &m), 500 - 29);
}

TEST_F(NetworkFixture, PayloadThatDoesNotFitIsLost)
{
    std::vector<uint8_t> big(600, 1);
    ComMessage src;
    ComMessage_Clear(&src);
    Buffer_Set(&src.buffer, big.data(), 600);
    Buffer_ForwardWrite(&src.buffer, 600);
    LinkMessage wire;
    vt::CaptureStdout out;
    // The header fits and only the payload append fails, which the caller learns from the code and
    // the printed text.
    EXPECT_EQ(vOduNetwork_BuildMessage(&net, &wire.m, &src), -14);
    EXPECT_NE(out.Take().find("vOduNetwork_BuildMessage.Buffer_AddBuffer._Src->buffer.m_Data:"), std::string::npos);
}

// "UTC" Service message: presence 0x80 (method only), STRING "UTC", then [format][time].
std::string Utc(const std::string& tail, const char* presence = "80", const char* dst = "")
{
    // presence and dst have to agree: 90 is the method bit 80 plus the destination bit 10, and
    // then dst must hold one typed value such as 0107, UI8 7. It stands before the method because
    // values follow in bit order. 0c is the STRING type, 55544300 the text with its NUL.
    return std::string("01") + presence + "0001010000" + dst + "0c55544300" + tail;
}

std::string DoubleHex(double d)
{
    // Copies the bit pattern rather than converting the number. Printing it as one 64-bit value
    // puts the highest byte first, as on the wire: 2.0 becomes 4000000000000000.
    uint64_t u;
    memcpy(&u, &d, 8);
    char s[17];
    snprintf(s, sizeof s, "%016llx", (unsigned long long)u);
    return s;
}

TEST_F(NetworkFixture, UtcSetsTheWallClockOnlyWhereAllowedAndPlausible)
{
    vt::FakeClock clock(1600000000000ull);  // a board without a clock: before the build date
    net.allowTimeSet = 1;
    EXPECT_EQ(Receive(Utc("01" + DoubleHex(1700000000000.0))), 1);
    EXPECT_EQ(clock.Wall(), 1700000000000ull);
    EXPECT_NE(printed.find("Updated UTC from server 1700000000000.000000"), std::string::npos) << printed;
    // Format 02 carries the milliseconds as a 64-bit integer, where format 01 carries them as a
    // double.
    EXPECT_EQ(Receive(Utc("02"
                          "0000018bcfe6eea0")),
              1);  // 1700000100000
    EXPECT_EQ(clock.Wall(), 1700000100000ull);

    const struct {
        const char* name;
        std::string tail;
    } refused[] = {
        {"NaN", "01" + DoubleHex(NAN)},
        {"infinite", "01" + DoubleHex(INFINITY)},
        {"negative", "01" + DoubleHex(-5.0)},
        {"1e300", "01" + DoubleHex(1e300)},
        {"before the build date", "02"
                                  "0000018bcb000000"},
        {"two years ahead", "01" + DoubleHex(1700000100000.0 + 2 * 365 * 86400000.0)},
        {"short", "01"
                  "4000"},
        {"format 3", "03"
                     "0000018bcfe56a00"},
    };
    // Each refused time is still consumed with 1, so only the clock tells it apart from an
    // accepted one. It has to stay at the value set by the second message above.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Receive(Utc(c.tail)), 1) << "consumed";
        EXPECT_EQ(clock.Wall(), 1700000100000ull);
    }
    EXPECT_TRUE(upper.seen.empty());
    // Counts the two accepted times only, which rules out that a refused one was set and then put
    // back.
    EXPECT_EQ(clock.set_calls, 2);

    net.allowTimeSet = 0;  // every link but the uplink
    // The time itself is plausible, 100 seconds past the current clock, so the missing permission
    // is the sole reason for refusing it.
    EXPECT_EQ(Receive(Utc("01" + DoubleHex(1700000200000.0))), 1);
    EXPECT_EQ(clock.Wall(), 1700000100000ull);
    EXPECT_NE(printed.find("not allowed"), std::string::npos);

    // With a destination it is an ordinary message and goes up.
    net.allowTimeSet = 1;
    EXPECT_EQ(Receive(Utc("01" + DoubleHex(1700000200000.0), "90", "0107")), 1);
    EXPECT_EQ(upper.seen.size(), 1u);
    EXPECT_EQ(clock.Wall(), 1700000100000ull);
}

TEST_F(NetworkFixture, UpperAnswerDecides)
{
    net.idServiceState = 0;
    upper.result = 0;
    EXPECT_EQ(Receive("01000001050000"
                      "abcd"),
              0);
    // Of the answers tried, 1 alone comes back as 1: 7 is turned into 0, the same as a refusal,
    // and so is a missing callback at the end.
    upper.result = 7;
    EXPECT_EQ(Receive("01000001050000"
                      "abcd"),
              0);
    upper.result = 1;
    EXPECT_EQ(Receive("01000001050000"
                      "abcd"),
              1);
    EXPECT_EQ(upper.bodies.back(), "abcd");
    net.m_FuncOut.received = nullptr;
    EXPECT_EQ(Receive("01000001050000"
                      "abcd"),
              0);
}

TEST(vOduNetworkOverDataLink, IdleMinuteAllocatesNothing)
{
    vt::MemoryCarrier carrier, peer;
    carrier.peer = &peer;
    DataLink link;
    DataLink_Initialize(&link);
    const DataLink_Carrier c{&carrier, nullptr, vt::MemoryCarrier::Read, vt::MemoryCarrier::Write, nullptr, nullptr};
    DataLink_Setup(&link, &c);
    vOduNetwork net;
    vOduNetwork_Initialize(&net, nullptr, nullptr);
    vt::JoinLink(link, net);
    vt::CaptureStdout quiet;
    // Created after the setup and the output capture, so that whatever those allocate is not
    // counted against the running link.
    vt::AllocationCounter counter;
    // 6000 passes of 10 ms. A data frame is fed every 1000 ms after the work call, so the link
    // reads it on the following pass. No announcement is ever fed, so the layer makes all six of
    // its asks and then stops.
    for (uint64_t t = 0; t < 60000; t += 10) {
        DataLink_Work(&link, t);
        if (t % 1000 == 0)
            carrier.Feed(vt::RefFrame(0xFF, vt::Hex("01000001050000"
                                                    "abcd")));
    }
    EXPECT_EQ(counter.count(), 0);
    EXPECT_EQ(net.askCount, 6);
    EXPECT_EQ(link.state, DataLink_State_Connected);
    DataLink_Dispose(&link);
}

}  // namespace
