/*
 * Checks how packets are laid out as bytes, parsed back and refused, without any network. Packets
 * are built through a layer over an in-memory link, and their bytes are read straight from the
 * link's message slots. Malformed input goes either to the parser, which returns an error, or to
 * the layer's receive function, where a counting callback shows whether anything got through. A
 * packet that is built but not sent keeps its slot until it is disposed.
 */
#include <gtest/gtest.h>

#include <jansson.h>

#include <string>

#include "Libs/CircularBuffer.h"
#include "net/TessorPacket.h"
#include "support/MemLink.h"
#include "support/Support.h"

namespace {

// A layer on its own link, with neither callback nor user pointer until a test sets them. The link
// is declared first, so it is destroyed after the layer that points to it.
struct Built {
    vt::MemLink link;
    TessorLayer layer{};
    Built(uint8_t version = 2)
    {
        TessorLayer_Initialize(&layer, link.link.get(), nullptr, nullptr);
        // Initialization takes no version, so the field is set after it. Packets built from then
        // on use that layout.
        layer.version = version;
    }
    // The packet's bytes as they stand in its slot.
    static std::string Bytes(const TessorPacket& p)
    {
        wLinkMessage* m = p.m_LinkMessage;
        // The packet starts after the header room that the link keeps at the front of the buffer;
        // length does not include that room.
        return vt::ToHex(m->buffer + m->header_length, m->length);
    }
};

// The same packet for either version, so two results differ only in what the version changes.
TessorPacket Listen(Built& b, uint16_t segments = 0)
{
    TessorPacket p;
    EXPECT_EQ(TessorLayer_CreatePacket(&b.layer, &p, 1, 0, 4, 0, segments, 1, "abc", 3, 115, 7, 0, "LISTEN", 6, 0), 0);
    return p;
}

}  // namespace

TEST(TessorPacket, BuildsTheWireLayoutOfBothVersions)
{
    Built v2, v1(1);
    TessorPacket a = Listen(v2), b = Listen(v1);
    // Version 2 has two more bytes than version 1, directly after the packet id, which gives 29
    // against 27.
    EXPECT_EQ(a.m_LinkMessage->length, 29u);
    EXPECT_EQ(b.m_LinkMessage->length, 27u);
    // The second byte holds two types: 0x40 is protocol type 4 in the high half and message type 0
    // in the low half. Names are written as a length, the text and a zero byte, and numbers have
    // their high byte first.
    EXPECT_EQ(Built::Bytes(a), "024000000100010000"
                               "03616263"
                               "00"
                               "73"
                               "0007"
                               "0000"
                               "064c495354454e"
                               "00"
                               "0000");
    EXPECT_EQ(Built::Bytes(b), "0140000001000103616263007300070000064c495354454e000000");
    // The size is 20 fixed bytes plus the two names: 20 + 3 + 6 = 29.
    EXPECT_EQ(TessorLayer_PacketSize(2, 3, 6, 0, 0), 29u);

    Built seg;
    TessorPacket s;
    // A segment count other than 0 shows in two places: as 0002 after the type byte 5e, and as
    // four extra bytes behind the payload. The payload length field still says 3 and leaves those
    // four out.
    ASSERT_EQ(TessorLayer_CreatePacket(&seg.layer, &s, 0x1234, 14, 5, 0, 2, 0, "n", 1, 9, 0x0102, 0x0304, "SEG", 3, 3),
              0);
    // Appenders return the number of bytes they wrote.
    EXPECT_EQ(TessorLayer_AddUInt8(&s, 0xAA), 1);
    EXPECT_EQ(TessorLayer_AddUInt16(&s, 0xBBCC), 2);
    EXPECT_EQ(Built::Bytes(s), "025e0002"
                               "00"
                               "1234"
                               "0000"
                               "016e00"
                               "09"
                               "0102"
                               "0304"
                               "0353454700"
                               "0003"
                               "aabbcc"
                               "00000000");
}

TEST(TessorPacket, AuthenticationBlocksAndTheirFallback)
{
    // In this test v1 and v2 are 16-byte ids, not versions.
    const uint8_t v1[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, v2[16] = {};
    Built b;
    TessorPacket p;
    ASSERT_EQ(TessorLayer_CreateAuthenticatedPacket(&b.layer, &p, 1, 1, 5, 0, 2, 0, 0, "", 0, 1, 2, 3, "M", 1, 0, v1,
                                                    nullptr, "", 0),
              0);
    EXPECT_EQ(p.m_AuthKind, 0) << "kind 2 without text is built as kind 0";
    EXPECT_EQ(p.m_LinkMessage->length, TessorLayer_PacketSize(2, 0, 1, 0, 0));
    // The packet was never sent, so its slot is given back before p is used for the next one.
    TessorLayer_DisposePacket(&b.layer, &p);

    ASSERT_EQ(TessorLayer_CreateAuthenticatedPacket(&b.layer, &p, 1, 1, 5, 0, 2, 0, 0, "", 0, 1, 2, 3, "M", 1, 0, v1,
                                                    nullptr, "hi", 2),
              0);
    // The block adds 18 bytes, 16 of them the id, and the two characters of "hi".
    EXPECT_EQ(p.m_LinkMessage->length, TessorLayer_PacketSize(2, 0, 1, 0, 0) + 18 + 2);
    std::string bytes = Built::Bytes(p);
    TessorPacket r;
    std::vector<uint8_t> raw = vt::Hex(bytes);
    // Parsing the bytes just built shows that both directions agree on where the block ends, since
    // the method comes after it.
    ASSERT_EQ(TessorPacket_Parse(&r, raw.data(), uint32_t(raw.size())), 0);
    EXPECT_EQ(r.m_AuthKind, 2);
    EXPECT_EQ(std::string(r.m_AuthTextCopy.text), "hi");
    EXPECT_EQ(memcmp(uuid_GetData(&r.m_AuthID), v1, 16), 0);
    EXPECT_STREQ(r.m_Method, "M");
    TessorPacket_Release(&r);
    TessorLayer_DisposePacket(&b.layer, &p);

    ASSERT_EQ(TessorLayer_CreateAuthenticatedPacket(&b.layer, &p, 1, 1, 5, 0, 1, 0, 0, "", 0, 1, 2, 3, "M", 1, 0, v1,
                                                    v2, nullptr, 0),
              0);
    EXPECT_EQ(p.m_AuthKind, 1);
    // Kind 1 carries two ids of 16 bytes each and no text, hence 32.
    EXPECT_EQ(p.m_LinkMessage->length, TessorLayer_PacketSize(2, 0, 1, 0, 0) + 32);
    TessorLayer_DisposePacket(&b.layer, &p);
}

TEST(TessorPacket, ParsesFieldsAndRefusesEveryTruncation)
{
    // v2, type 2 protocol 5, id 0x0102, network "ab", channel 97, 5 -> 6, "GET", payload "xyz".
    const std::vector<uint8_t> good = vt::Hex("0252 0000 00 0102 00 00 02616200 61 0005 0006 0347455400 0003 78797a");
    TessorPacket p;
    // The parser gets a copy, so the original stays unchanged for the truncation loop.
    std::vector<uint8_t> copy = good;
    ASSERT_EQ(TessorPacket_Parse(&p, copy.data(), uint32_t(copy.size())), 0);
    EXPECT_EQ(p.m_MessageType, 2);
    EXPECT_EQ(p.m_ProtocolMessageType, 5);
    EXPECT_EQ(p.m_PacketID, 0x0102);
    EXPECT_STREQ(p.m_Network, "ab");
    EXPECT_EQ(p.m_ChannelID, 97);
    EXPECT_EQ(p.m_SrcDevice, 5);
    EXPECT_EQ(p.m_DestDevice, 6);
    EXPECT_STREQ(p.m_Method, "GET");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p.m_Payload), p.m_PayloadLength), "xyz");
    // The packet has 28 bytes, so the cuts run from 0 to 27. The last one loses a single payload
    // byte while the length field still says 3. Each prefix is a vector of exactly its own size,
    // so a memory checker would notice a read past the cut.
    for (size_t n = 0; n < good.size(); n++) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        EXPECT_EQ(TessorPacket_Parse(&p, cut.data(), uint32_t(cut.size())), -1);
    }
}

TEST(TessorPacket, MalformedFramesReachNobody)
{
    struct Case {
        const char* why;
        const char* hex;
    };
    // Each entry differs from an acceptable frame in one respect. In the payload case, for
    // example, the length field says 4 and three bytes follow; in the two unterminated cases a 01
    // stands where the zero byte belongs.
    const Case cases[] = {
        {"version 3", "0352000000010200000261620061000500060347455400000378797a"},
        {"version 0", "0052000000010200000261620061000500060347455400000378797a"},
        {"name not terminated", "02520000000102000002616201610005000603474554000003787a79"},
        {"method not terminated", "0252000000010200000261620061000500060347455401000378797a"},
        {"auth kind 2 text past the end", "02520000000102000200000000000000000000000000000000ff6869"},
        {"payload past the end", "02520000000102000002616200610005000603474554000004787978"},
        {"empty", ""},
    };
    int calls = 0;
    Built b;
    // The lambda cannot capture, so it reaches the counter through the layer's user pointer.
    b.layer.callback = [](TessorLayer* l, TessorPacket*) { ++*static_cast<int*>(l->user); };
    b.layer.user = &calls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> raw = vt::Hex(c.hex);
        // Zeroed, so header_length is 0 and the frame starts at the beginning of the buffer.
        wLinkMessage m{};
        m.buffer = raw.data();
        m.length = raw.size();
        TessorLayer_MessageReceived(&b.layer, &m);
    }
    EXPECT_EQ(calls, 0);
    // A well-formed frame through the same layer must be counted. Without it, a callback that
    // never runs would pass the check above.
    std::vector<uint8_t> raw = vt::Hex("0252000000010200000261620061000500060347455400000378797a");
    wLinkMessage m{};
    m.buffer = raw.data();
    m.length = raw.size();
    TessorLayer_MessageReceived(&b.layer, &m);
    EXPECT_EQ(calls, 1);
}

TEST(TessorPacket, AppendersStopAtTheDeclaredLength)
{
    Built b;
    TessorPacket p;
    // Room for 16 bytes: 8 + 4 + 2 + 1 leave one. The 16-bit value is then refused whole, without
    // writing half of it, and the last byte is still free for the 8-bit value.
    ASSERT_EQ(TessorLayer_CreatePacket(&b.layer, &p, 1, 1, 5, 0, 0, 0, "", 0, 1, 1, 2, "M", 1, 16), 0);
    EXPECT_EQ(TessorLayer_AddUInt64(&p, 0x0102030405060708ull), 8);
    EXPECT_EQ(TessorLayer_AddInt32(&p, -2), 4);
    EXPECT_EQ(TessorLayer_AddString(&p, "ab", 2), 2u);
    EXPECT_EQ(TessorLayer_AddUInt8(&p, 9), 1);
    EXPECT_EQ(TessorLayer_AddUInt16(&p, 0xFFFF), 0) << "one byte left";
    EXPECT_EQ(TessorLayer_AddInt8(&p, -1), 1);
    EXPECT_EQ(TessorLayer_AddUInt8(&p, 1), 0);
    EXPECT_EQ(vt::ToHex(p.m_Payload, 16), "0102030405060708fffffffe616209ff");
    TessorLayer_DisposePacket(&b.layer, &p);

    ASSERT_EQ(TessorLayer_CreatePacket(&b.layer, &p, 1, 1, 5, 0, 0, 0, "", 0, 1, 1, 2, "M", 1, 3), 0);
    // Raw bytes are cut to the room left, 3 of 10, where a number that does not fit is not written
    // at all.
    EXPECT_EQ(TessorLayer_AddBuffer(&p, "0123456789", 0, 10), 3u);
    EXPECT_EQ(TessorLayer_AddBuffer(&p, "x", 0, 1), 0u);
    TessorLayer_DisposePacket(&b.layer, &p);

    CircularBuffer ring;
    CircularBuffer_Initialize(&ring, 16);
    CircularBuffer_Write(&ring, "abcdef", 6);
    ASSERT_EQ(TessorLayer_CreatePacket(&b.layer, &p, 1, 1, 5, 0, 0, 0, "", 0, 1, 1, 2, "M", 1, 5), 0);
    EXPECT_EQ(TessorLayer_AddCircularBuffer(&p, &ring, 6, 0), 0u) << "does not fit: nothing taken";
    EXPECT_EQ(ring.count, 6u);
    // The last argument 1 copies without consuming. "ab" stays in the ring and is read again by
    // the next call, so the five payload bytes are "ab" followed by "abc".
    EXPECT_EQ(TessorLayer_AddCircularBuffer(&p, &ring, 2, 1), 2u);
    EXPECT_EQ(ring.count, 6u) << "peek keeps";
    EXPECT_EQ(TessorLayer_AddCircularBuffer(&p, &ring, 3, 0), 3u);
    EXPECT_EQ(ring.count, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p.m_Payload), 5), "ababc");
    TessorLayer_DisposePacket(&b.layer, &p);
}

TEST(TessorPacket, JsonPayloads)
{
    std::string text = "{\"a\":1} trailing";
    // No layer or link is needed: the JSON functions work from the payload pointer and length
    // alone. The string must stay alive while p points into it.
    TessorPacket p{};
    p.m_Payload = reinterpret_cast<uint8_t*>(text.data());
    p.m_PayloadLength = uint32_t(text.size());
    // Parsing ends with the first complete value, so text behind it is no error. The caller owns
    // the document and has to release it.
    json_t* doc = jansson_parse_packet(&p);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(json_integer_value(json_object_get(doc, "a")), 1);
    json_decref(doc);

    std::string bad = "{nope";
    p.m_Payload = reinterpret_cast<uint8_t*>(bad.data());
    p.m_PayloadLength = uint32_t(bad.size());
    EXPECT_EQ(jansson_parse_packet(&p), nullptr);
    std::string printed;
    {
        vt::CaptureStdout out;
        EXPECT_EQ(json_parse_packet(&p), nullptr);
        printed = out.Take();
    }
    size_t at = printed.find("Tessor JSON error: ");
    ASSERT_NE(at, std::string::npos) << printed;
    EXPECT_EQ(printed.find("Tessor JSON error: ", at + 1), std::string::npos) << "one line";
}

TEST(TessorPacket, PayloadsTheLengthFieldCannotStateAreNotSent)
{
    Built b;
    TessorPacket p;
    // The length field has 16 bits and ends at 65535. Building a packet with 70000 still works; it
    // is the enqueue that refuses it.
    ASSERT_EQ(TessorLayer_CreatePacket(&b.layer, &p, 1, 1, 5, 0, 0, 0, "", 0, 1, 1, 2, "M", 1, 70000), 0);
    EXPECT_EQ(TessorLayer_EnqueuePacket(&b.layer, &p, nullptr, nullptr), -1);
    // The refusal must also give the slot back, since the caller does not dispose the packet after
    // a failed enqueue.
    for (const wLinkMessage& s : b.link.link->slots)
        EXPECT_EQ(s.buffer, nullptr);
}
