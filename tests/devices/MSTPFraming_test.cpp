// The MS/TP frame layer: CRCs against the standard's worked examples, the
// generated tables against a bit-by-bit computation, and the receiver over
// a byte feed on the fake clock.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Libs/SystemTime.h"
#include "devices/MSTPFraming.h"
#include "support/Support.h"

namespace {

// Register after one byte, shifted through bit by bit (the reflected form of
// the standard's polynomials), from a register of 0 as the tables are.
template <typename T>
T Bitwise(uint8_t byte, T poly)
{
    // With a register of 0, XORing in the byte gives the byte itself, so it can be the starting
    // value. Byte 1 with 0x81 runs 81, C1, E1, F1, F9, FD, FF, FE, which makes entry 1 of the
    // 8-bit table 0xFE.
    T crc = byte;
    for (int i = 0; i < 8; ++i)
        crc = (crc & 1) ? T((crc >> 1) ^ poly) : T(crc >> 1);
    return crc;
}

struct Feed {
    std::deque<std::string> reads;  // each entry is what one read returns
    int error = 0;                  // returned once when set
    std::string written;
    static int Read(void* h, void* out, int n)
    {
        auto* f = static_cast<Feed*>(h);
        // A set error goes ahead of queued bytes and clears itself, so the following read carries
        // on with the queue.
        if (f->error) {
            int e = f->error;
            f->error = 0;
            return e;
        }
        if (f->reads.empty())
            return 0;
        std::string& s = f->reads.front();
        // A request smaller than the entry takes only its front; the rest stays queued for the
        // next read.
        const int take = std::min<int>(n, int(s.size()));
        memcpy(out, s.data(), size_t(take));
        s.erase(0, size_t(take));
        if (s.empty())
            f->reads.pop_front();
        return take;
    }
    static int Write(void* h, const void* data, int n)
    {
        static_cast<Feed*>(h)->written.append(static_cast<const char*>(data), size_t(n));
        return n;
    }
};

std::string Bytes(const std::string& hex)
{
    // Built from a range, not a C string, so zero bytes inside a frame are kept.
    auto v = vt::Hex(hex);
    return std::string(v.begin(), v.end());
}

struct FramingTest : ::testing::Test {
    vt::FakeClock clock;
    MSTPFraming framing;
    Feed feed;
    void SetUp() override { MSTPFraming_Initialize(nullptr, &framing); }
    // The tests below pin the results: 0 no complete frame yet, 1 a frame is ready, 2 the last
    // frame has not been released, 3 a read error.
    int Receive() { return MSTPFraming_Receive(&framing, Feed::Read, &feed); }
    std::string Send(int32_t type, uint8_t dst, uint8_t src, const std::string& data = "")
    {
        clock.Advance(1);
        // Each call returns its own frame only. That frame also stays in feed.written, so a test
        // that checks for no output must clear it first.
        feed.written.clear();
        MSTPFraming_Transmit(&framing, Feed::Write, &feed, type, dst, src, uint16_t(data.size()),
                             reinterpret_cast<const uint8_t*>(data.data()));
        return feed.written;
    }
};

}  // namespace

TEST(MSTPCRC, WorkedExamplesAndResidues)
{
    const auto header = vt::Hex("00 10 05 00 00");
    uint8_t reg = 0xFF;
    for (uint8_t b : header)
        reg = MSTPCRC_Accumulate8(b, reg);
    EXPECT_EQ(reg, 0x73);
    // The transmitted CRC is the complement of the final register: 0x73 ^ 0xFF = 0x8C.
    EXPECT_EQ(MSTPCRC_Calculate8(header.data(), 5), 0x8C);
    EXPECT_EQ(MSTPCRC_Accumulate8(0x8C, reg), 0x55);  // what a receiver ends at

    const auto data = vt::Hex("01 22 30");
    uint16_t reg16 = 0xFFFF;
    for (uint8_t b : data)
        reg16 = MSTPCRC_Accumulate16(b, reg16);
    EXPECT_EQ(reg16, 0x42EF);
    EXPECT_EQ(MSTPCRC_Calculate16(data.data(), 3), 0xBD10);  // sent as 10 BD
    // The inner call runs first, so the low byte 0x10 goes in before 0xBD, as on the wire.
    reg16 = MSTPCRC_Accumulate16(0xBD, MSTPCRC_Accumulate16(0x10, reg16));
    EXPECT_EQ(reg16, 0xF0B8);

    const auto ours = vt::Hex("01 02 03");
    EXPECT_EQ(MSTPCRC_Calculate16(ours.data(), 3), 0x9D3B);
}

TEST(MSTPCRC, TablesMatchTheBitwiseComputation)
{
    // The counter is an int because a uint8_t would wrap at 255 and never end the loop.
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_MSTPCRCTable8[i], Bitwise<uint8_t>(uint8_t(i), 0x81));
        EXPECT_EQ(g_MSTPCRCTable16[i], Bitwise<uint16_t>(uint8_t(i), 0x8408));
    }
}

TEST_F(FramingTest, TransmitBuildsTheFrames)
{
    EXPECT_EQ(vt::ToHex(Send(0, 16, 5).data(), 8), "55ff00100500008c");
    // 13 bytes: 2 preamble, 5 header, 1 header CRC, 3 data and 2 data CRC. The CRC 0x9D3B goes out
    // low byte first, as 3b 9d.
    EXPECT_EQ(vt::ToHex(Send(6, 255, 3, Bytes("010203")).data(), 13),
              vt::ToHex(Bytes("55ff06ff030003").data(), 7) +
                  vt::ToHex(std::string(1, char(MSTPCRC_Calculate8(vt::Hex("06ff030003").data(), 5))).data(), 1) +
                  "0102033b9d");
    feed.written.clear();
    // One byte over the 500 limit: the call must return 1 before it writes even the preamble.
    std::vector<uint8_t> big(501);
    EXPECT_EQ(MSTPFraming_Transmit(&framing, Feed::Write, &feed, 6, 1, 2, 501, big.data()), 1);
    EXPECT_TRUE(feed.written.empty());
}

TEST_F(FramingTest, ReceiveCases)
{
    const std::string token = Bytes("55ff00100500008c");
    const std::string data = Send(6, 7, 3, Bytes("010203"));
    // Index 9 is the second data byte, after the 8 bytes of preamble and header. It turns from 02
    // to 03 while the CRC still belongs to 02.
    std::string bad = data;
    bad[9] ^= 1;
    // length 501 with a good header CRC
    std::string h501 = Bytes("0610 03 01f5");
    h501 = "\x55\xff" + h501 + char(MSTPCRC_Calculate8(reinterpret_cast<const uint8_t*>(h501.data()), 5));
    // 0xcb is 203 and 0xca is 202, the two sides of the limit above which a type is delivered as
    // 255.
    std::string t203 = Bytes("cb100500 00"), t202 = Bytes("ca100500 00");
    t203 = "\x55\xff" + t203 + char(MSTPCRC_Calculate8(reinterpret_cast<const uint8_t*>(t203.data()), 5));
    t202 = "\x55\xff" + t202 + char(MSTPCRC_Calculate8(reinterpret_cast<const uint8_t*>(t202.data()), 5));
    struct Case {
        const char* name;
        std::string in;
        int type;  // of the first frame delivered, -1 none
        // Text that must appear on stdout; with nullptr the output is not checked.
        const char* line;
    } cases[] = {
        {"token", token, 0, nullptr},
        {"repeated 55", "\x55" + token, 0, nullptr},
        {"noise first", Bytes("00 13 55 00") + token, 0, nullptr},
        {"data", data, 6, nullptr},
        {"bad data CRC", bad + token, 0, "MSTFrame: Received BadCRC!\r\n"},
        {"bad header CRC", Bytes("55ff00100500008d") + token, 0, "MSTPFraming_Error_InvalidFrame\r\n"},
        {"length 501", h501 + token, 0, "MSTPFraming_Error_InvalidFrame\r\n"},
        {"type 203", t203, 255, nullptr},
        {"type 202", t202, 202, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MSTPFraming_Initialize(nullptr, &framing);
        feed = {};
        feed.reads.push_back(c.in);
        int result = 0;
        std::string text;
        {
            vt::CaptureStdout out;
            // A rejected frame can end a call before the good token behind it is reached, so
            // several calls are allowed.
            for (int i = 0; i < 4 && result != 1; ++i)
                result = Receive();
            text = out.Take();
        }
        ASSERT_EQ(result, 1) << text;
        EXPECT_EQ(framing.frame.type, c.type);
        if (c.line) {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        }
        EXPECT_EQ(Receive(), 2);  // still waiting: nothing read
    }
    // These look at the frame left by the last case, type 202, whose header holds destination 0x10
    // and source 5.
    EXPECT_EQ(framing.frame.source, 5);
    EXPECT_EQ(framing.frame.destination, 16);
}

TEST_F(FramingTest, DataAndPadAndSecondFrameOnTheNextCall)
{
    const std::string data = Send(5, 7, 3, Bytes("0a0b"));
    feed.reads.push_back(data + "\xff" + Bytes("55ff00100500008c"));
    ASSERT_EQ(Receive(), 1);
    EXPECT_EQ(framing.frame.length, 2);
    EXPECT_EQ(framing.frame.data[0], 0x0a);
    EXPECT_EQ(framing.frame.data[1], 0x0b);
    // The byte after the payload reads 0, so the received CRC does not show up in the data.
    EXPECT_EQ(framing.frame.data[2], 0);
    EXPECT_EQ(Receive(), 2);
    // Until the caller clears ready, the token queued behind the pad byte is held back.
    framing.frame.ready = 0;
    ASSERT_EQ(Receive(), 1);
    EXPECT_EQ(framing.frame.type, 0);
    EXPECT_EQ(framing.frame.length, 0);
}

TEST_F(FramingTest, APartialFrameWaitsAcrossCallsAndIsDroppedAfter20ms)
{
    const std::string data = Send(6, 7, 3, Bytes("010203"));
    // Half a frame, then nothing for 20 ms: it stays in progress.
    feed.reads.push_back(data.substr(0, 9));
    // Nine bytes are the whole header and the first data byte.
    EXPECT_EQ(Receive(), 0);
    // Exactly 20 ms is still within the limit; the 21 ms further down is the first value past it.
    clock.Advance(20);
    EXPECT_EQ(Receive(), 0);
    feed.reads.push_back(data.substr(9));
    EXPECT_EQ(Receive(), 1);
    framing.frame.ready = 0;
    // Over 20 ms of silence drops it without an error line.
    vt::CaptureStdout out;
    feed.reads.push_back(data.substr(0, 9));
    EXPECT_EQ(Receive(), 0);
    clock.Advance(21);
    EXPECT_EQ(Receive(), 0);
    // The tail of the dropped frame arrives first and must be skipped as noise, so the first frame
    // delivered is the token.
    feed.reads.push_back(data.substr(9) + Bytes("55ff00100500008c"));
    EXPECT_EQ(Receive(), 1);
    EXPECT_EQ(framing.frame.type, 0);
    EXPECT_EQ(out.Take().find("Error"), std::string::npos);
}

TEST_F(FramingTest, ReadErrorAndEventCount)
{
    feed.reads.push_back(Bytes("00 55 ff 00 10 05 00 00 8c"));
    ASSERT_EQ(Receive(), 1);
    // One idle byte, two preamble bytes and six header bytes including the CRC.
    EXPECT_EQ(framing.eventCount, 9);  // idle, preamble and header bytes
    framing.frame.ready = 0;
    feed.reads.push_back(Send(6, 7, 3, Bytes("010203")));
    ASSERT_EQ(Receive(), 1);
    EXPECT_EQ(framing.eventCount, 9 + 8);  // data bytes do not count
    framing.frame.ready = 0;
    feed.error = -5;
    vt::CaptureStdout out;
    EXPECT_EQ(Receive(), 3);
    // The read error counts as one more event: 17 + 1.
    EXPECT_EQ(framing.eventCount, 18);
    EXPECT_NE(out.Take().find("MSTPFraming: Read error: -5\r\n"), std::string::npos);
}

TEST(MSTPFrame, SetData)
{
    MSTPFrame frame;
    MSTPFrame_Init(&frame, 6, 1, 2);
    std::vector<uint8_t> big(600, 0xAB);
    MSTPFrame_SetData(&frame, big.data(), 600);
    EXPECT_EQ(frame.length, 500);
    EXPECT_EQ(frame.data[499], 0xAB);
    // A null pointer is accepted with length 0, and the old contents are zeroed up to the last
    // byte.
    MSTPFrame_SetData(&frame, nullptr, 0);
    EXPECT_EQ(frame.length, 0);
    EXPECT_EQ(frame.data[499], 0);
}
