/*
 * Steps WebSocket links over an in-memory carrier and checks the handshake, the framing, the send
 * queue and the time limits. A test feeds bytes in as the peer, calls wLinkLayer_Work to let the
 * link act on them, and then looks at the return code, the delivered payloads or the frames
 * decoded from the carrier's output. Handshake has to come before a client test exchanges frames,
 * since it opens the link and empties that output. Under the fake clock time moves when the test
 * advances it, so pings and timeouts fall due at chosen steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/wLinkLayer.h"
#include "support/MemLink.h"
#include "support/Support.h"

namespace {

struct Received {
    std::vector<std::string> frames;
    // Static, so it can be passed as a plain callback; the user pointer brings the object back.
    // The payload is copied by length, so an empty frame is recorded as an empty string rather
    // than lost.
    static void Callback(void* user, wLinkMessage* m)
    {
        static_cast<Received*>(user)->frames.emplace_back(reinterpret_cast<char*>(m->buffer), m->length);
    }
};

// Works out the accept value as the peer would, over the key with the GUID appended. A SHA-1
// digest of 20 bytes takes 28 Base64 characters, and the 29th byte holds the terminator.
std::string Accept(const std::string& key)
{
    std::string record = key + WLINK_GUID;
    char out[29];
    wLinkLayer_AcceptValue(record.c_str(), uint32_t(record.size()), out);
    return out;
}

// The key of the client's request in the carrier's output.
std::string RequestKey(const std::string& request)
{
    // The header name with its colon and space is 19 characters long, and a 16-byte key takes 24
    // characters in Base64. A missing header gives an empty string.
    size_t at = request.find("Sec-WebSocket-Key: ");
    return at == std::string::npos ? "" : request.substr(at + 19, 24);
}

std::string Response(const std::string& accept)
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
}

// A client link through its handshake; extra bytes follow the response in the same read.
void Handshake(vt::MemLink& l, const std::string& extra = "")
{
    // The ASSERT macros return from this helper only, so after a failed handshake the calling test
    // still runs on.
    ASSERT_EQ(wLinkLayer_Work(l.link.get()), 0);  // builds the request
    ASSERT_EQ(wLinkLayer_Work(l.link.get()), 0);  // writes it
    ASSERT_EQ(l.link->state, 0);
    // The answer depends on the key this link has just sent, so the key is read before the output
    // is cleared. Clearing it leaves only frames for DecodeFrames to read later.
    l.Feed(Response(Accept(RequestKey(l.carrier.written))) + extra);
    l.carrier.written.clear();
    ASSERT_EQ(wLinkLayer_Work(l.link.get()), 0);
    ASSERT_EQ(l.link->state, 2);
}

// The payload has to be in place at the cursor before the message is enqueued. A full class gives
// null, which stops the helper before the copy.
void Queue(vt::MemLink& l, const std::string& data, wLinkMessage_Status cb = nullptr, void* user = nullptr)
{
    wLinkMessage* m = wLinkLayer_CreateMessage(l.link.get(), data.size(), WLINK_CLASS_NORMAL);
    ASSERT_NE(m, nullptr);
    memcpy(m->cursor, data.data(), data.size());
    wLinkLayer_EnqueueMessage(l.link.get(), m, cb, user);
}

}  // namespace

TEST(wLinkLayer, AcceptValueOfTheRfcSample)
{
    // The key and accept value are the worked example of RFC 6455, which ties Accept to something
    // outside this code before the other tests rely on it.
    EXPECT_EQ(Accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(wLinkLayer, ClientRequestAndHostLine)
{
    vt::FakeClock clock;
    for (uint16_t port : {80, 8080}) {
        vt::MemLink l;
        wLinkLayer_SetHost(l.link.get(), "relay.example", port);
        Handshake(l);
        SCOPED_TRACE(port);
    }
    vt::MemLink l;
    wLinkLayer_SetHost(l.link.get(), "relay.example", 8080);
    // Two steps build and write the request. No answer is fed, so the output holds the request and
    // nothing else.
    wLinkLayer_Work(l.link.get());
    wLinkLayer_Work(l.link.get());
    std::string key = RequestKey(l.carrier.written);
    EXPECT_EQ(l.carrier.written,
              "GET /Tessor HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nHost: relay.example:8080\r\n"
              "Pragma: no-cache\r\nCache-Control: no-cache\r\nSec-WebSocket-Key: " +
                  key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(key.size(), 24u);
    // 16 bytes are five groups of three and one byte over, so the Base64 text ends in two padding
    // characters.
    EXPECT_EQ(key.substr(22), "==");
    vt::MemLink plain;
    wLinkLayer_SetHost(plain.link.get(), "relay.example", 80);
    wLinkLayer_Work(plain.link.get());
    wLinkLayer_Work(plain.link.get());
    // Port 80 is the HTTP default and is left out of the Host line, while 8080 above is written
    // out.
    EXPECT_NE(plain.carrier.written.find("\r\nHost: relay.example\r\n"), std::string::npos);
}

TEST(wLinkLayer, ClientRefusesBadAnswers)
{
    vt::FakeClock clock;
    struct Case {
        const char* why;
        int result;
    };
    // Gives a fresh link one answer and checks the code of the step that reads it. The key differs
    // from link to link, so the answer carries the placeholder ACCEPT, which is swapped for the
    // value belonging to this link's key. The search is case-sensitive and so passes over the
    // header name Sec-WebSocket-Accept.
    auto run = [&](const std::string& answer_for_key, int expected, const char* why) {
        SCOPED_TRACE(why);
        vt::MemLink l;
        wLinkLayer_Work(l.link.get());
        wLinkLayer_Work(l.link.get());
        std::string key = RequestKey(l.carrier.written);
        std::string answer = answer_for_key;
        size_t at = answer.find("ACCEPT");
        if (at != std::string::npos)
            answer.replace(at, 6, Accept(key));
        l.Feed(answer);
        EXPECT_EQ(wLinkLayer_Work(l.link.get()), expected);
    };
    std::string wrong = Response("ACCEPT");
    // The control case: the complete answer is taken, so the harness itself does not cause the
    // refusals that follow.
    run(wrong, 0, "the right accept value");
    vt::CaptureStdout out;
    std::string bad = Response("ACCEPT");
    bad[bad.find("Accept: ") + 8] ^= 1;
    run(bad, WLINK_REFUSED, "one accept character differs");
    EXPECT_NE(out.Take().find("Client handshake key fail!"), std::string::npos);
    // A first line too short to hold a status has its own code; a readable one with a status other
    // than 101 is an ordinary refusal.
    run("HTTP\r\n", WLINK_BAD_FIRST_LINE, "short first line");
    run("HTTP/1.1 200 OK\r\n\r\n", WLINK_REFUSED, "not 101");
    run("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", WLINK_REFUSED, "no accept value");
    run("HTTP/1.1 101 Switching Protocols\r\nsec-websocket-accept: ACCEPT\r\n\r\n", WLINK_REFUSED, "name case");
    run("HTTP/1.1 101 Switching Protocols\r\nBroken:value\r\n\r\n", WLINK_REFUSED, "no space after the colon");
}

TEST(wLinkLayer, ServerHandshakeResponseAndTextMode)
{
    vt::FakeClock clock;
    struct Case {
        const char* path;
        const char* key;
        uint8_t text;
    };
    // Text mode goes by the start of the path: /bs64x begins with /bs64 and turns it on, /bs6x
    // does not.
    const Case cases[] = {
        {"/Tessor", "dGhlIHNhbXBsZSBub25jZQ==", 0},
        {"/bs64x", "dGhlIHNhbXBsZSBub25jZQ==", 1},
        {"/bs6x", "dGhlIHNhbXBsZSBub25jZQ==", 0},
        {"/Tessor", "skip", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        vt::MemLink l(0);
        // The upgrade value in mixed case and a Connection list with a second token both have to
        // be accepted.
        l.Feed(std::string("GET ") + c.path +
               " HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
               "Sec-WebSocket-Key: " +
               c.key + "\r\n\r\n");
        EXPECT_EQ(wLinkLayer_Work(l.link.get()), 0);
        EXPECT_EQ(wLinkLayer_Work(l.link.get()), 0);
        EXPECT_EQ(l.link->state, 2);
        EXPECT_EQ(l.link->text_mode, c.text);
        char skip[29];
        // For the key "skip" the accept value is taken over those four characters alone, without
        // the GUID that Accept appends.
        wLinkLayer_AcceptValue("skip", 4, skip);
        std::string accept = std::string(c.key) == "skip" ? skip : "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
        EXPECT_EQ(l.carrier.written,
                  "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
                      "\r\nUpgrade: websocket\r\n\r\n");
        // The fixed text takes 101 bytes and the accept value 28, so the response is 129 bytes
        // long whatever the key.
        EXPECT_EQ(l.carrier.written.size(), 129u);
    }
    vt::MemLink l(0);
    // Connection does not name Upgrade and there is no key, so the server side refuses the
    // request.
    l.Feed("GET /Tessor HTTP/1.1\r\nUpgrade: websocket\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(wLinkLayer_Work(l.link.get()), WLINK_REFUSED);
}

TEST(wLinkLayer, FrameHeadersForEachLengthClass)
{
    struct Case {
        uint64_t length;
        uint32_t plain, masked;
    };
    // The lengths sit on both sides of each limit. Up to 125 the length fits in the second byte;
    // up to 65535 it takes two more bytes, and beyond that eight. A mask key adds four, which
    // makes 14 the longest header.
    const Case cases[] = {{0, 2, 6}, {125, 2, 6}, {126, 4, 8}, {65535, 4, 8}, {65536, 10, 14}};
    const uint8_t key[4] = {1, 2, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        uint8_t h[14];
        EXPECT_EQ(wLinkLayer_FrameHeader(h, 2, c.length, nullptr), c.plain);
        EXPECT_EQ(wLinkLayer_FrameHeader(h, 2, c.length, key), c.masked);
        // 0x82 is the final-fragment bit 0x80 with the binary opcode 2. In the second byte the
        // same top bit says that a mask key follows.
        EXPECT_EQ(h[0], 0x82);
        EXPECT_EQ(h[1] & 0x80, 0x80);
    }
    uint8_t h[14];
    wLinkLayer_FrameHeader(h, 2, 65536, nullptr);
    // 0x7f announces an eight-byte length, highest byte first, and 65536 is 0x10000.
    EXPECT_EQ(vt::ToHex(h, 10), "827f0000000000010000");
    wLinkLayer_FrameHeader(h, 1, 300, key);
    // 0xfe is the mask bit with 126, which announces a two-byte length. 300 is 0x012c, and the key
    // follows it unchanged.
    EXPECT_EQ(vt::ToHex(h, 8), "81fe012c01020304");
}

TEST(wLinkLayer, SentFramesAreMaskedAndDecodeForEveryLength)
{
    vt::FakeClock clock;
    for (uint64_t n : {125u, 126u, 65535u, 65536u}) {
        SCOPED_TRACE(n);
        vt::MemLink l;
        Handshake(l);
        std::string data(n, '\0');
        // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so a
        // shifted or wrongly unmasked payload would not compare equal.
        for (size_t i = 0; i < n; i++)
            data[i] = char(i * 7);
        Queue(l, data);
        for (int i = 0; i < 4; i++)
            wLinkLayer_Work(l.link.get());
        std::vector<vt::Frame> frames;
        ASSERT_TRUE(vt::DecodeFrames(l.carrier.written, &frames));
        // The clock has not moved since the handshake, so no ping has joined the data frame.
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(frames[0].masked);
        EXPECT_EQ(frames[0].opcode, 2);
        EXPECT_EQ(frames[0].payload, data);
    }
}

TEST(wLinkLayer, ParserByteByByteAndWhole)
{
    vt::FakeClock clock;
    const uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
    std::string big(10241, 'B');
    // A fragment whose payload looks like a binary frame must not be parsed as one.
    std::string stream = vt::EncodeFrame(0x82, "first") + vt::EncodeFrame(0x82, "masked!", key) +
                         vt::EncodeFrame(0x82, big) + vt::EncodeFrame(0x02, vt::EncodeFrame(0x82, "injected")) +
                         vt::EncodeFrame(0x80, "continuation") + vt::EncodeFrame(0x89, "") + vt::EncodeFrame(0x8A, "") +
                         vt::EncodeFrame(0x81, "text") + vt::EncodeFrame(0x82, "");
    // Feeds the same stream one byte at a time, three at a time, and with 0 in a single piece, so
    // that headers and payloads are cut at many different places.
    for (uint32_t step : {1u, 3u, 0u}) {
        SCOPED_TRACE(step);
        Received got;
        vt::MemLink l(1, Received::Callback, &got);
        Handshake(l);
        l.Feed(stream, step);
        vt::CaptureStdout out;
        while (!l.carrier.chunks.empty())
            ASSERT_EQ(wLinkLayer_Work(l.link.get()), 0);
        // The 10241-byte frame, the fragment with its continuation, the ping and the pong are all
        // missing from the list, yet the frames after them arrive whole. A dropped frame must
        // therefore be skipped by its exact length. The empty binary frame is still delivered.
        EXPECT_EQ(got.frames, (std::vector<std::string>{"first", "masked!", "text", ""}));
        std::string printed = out.Take();
        EXPECT_NE(printed.find("Message discarded!"), std::string::npos);
    }
    Received got;
    vt::MemLink l(1, Received::Callback, &got);
    Handshake(l);
    l.Feed(vt::EncodeFrame(0x88, "") + vt::EncodeFrame(0x82, "after close"));
    // The close is reported even though another frame follows it in the same read.
    EXPECT_EQ(wLinkLayer_Work(l.link.get()), WLINK_CLOSED);
}

TEST(wLinkLayer, FramesInTheHandshakeReadAreKept)
{
    vt::FakeClock clock;
    Received got;
    vt::MemLink l(1, Received::Callback, &got);
    Handshake(l, vt::EncodeFrame(0x82, "RV_REQ") + vt::EncodeFrame(0x82, "IP"));
    // Both frames are delivered by the handshake's last step. No further read would bring them, so
    // bytes left over after the response head must go on to the parser.
    EXPECT_EQ(got.frames, (std::vector<std::string>{"RV_REQ", "IP"}));
}

TEST(wLinkLayer, PingsArePongedAndEveryClientFrameIsMasked)
{
    vt::FakeClock clock;
    vt::MemLink l;
    Handshake(l);
    l.Feed(vt::EncodeFrame(0x89, "hello"));
    wLinkLayer_Work(l.link.get());
    // Two seconds are enough for the link's own ping to fall due, which gives the second frame
    // after the pong.
    clock.Advance(2000);
    wLinkLayer_Work(l.link.get());
    std::vector<vt::Frame> frames;
    ASSERT_TRUE(vt::DecodeFrames(l.carrier.written, &frames));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].opcode, 10);
    // A pong has to repeat the payload of the ping it answers.
    EXPECT_EQ(frames[0].payload, "hello");
    EXPECT_EQ(frames[1].opcode, 9);
    for (const vt::Frame& f : frames)
        EXPECT_TRUE(f.masked);
}

TEST(wLinkLayer, PartialWritesNeverSplitAFrameWithAPing)
{
    vt::FakeClock clock;
    vt::MemLink l;
    Handshake(l);
    // At one byte a write each frame is spread over many steps. With 8 header bytes apiece the
    // three frames take 208 + 209 + 210 = 627 bytes.
    l.carrier.write_limit = 1;
    std::vector<std::string> sent;
    for (int i = 0; i < 3; i++) {
        sent.push_back(std::string(200 + i, char('a' + i)));
        Queue(l, sent.back());
    }
    for (int step = 0; step < 2000; step++) {
        if (step % 50 == 0)
            clock.Advance(1000);  // pings fall due again and again mid-frame
        ASSERT_EQ(wLinkLayer_Work(l.link.get()), 0);
        // The clock moves 40 seconds in the whole loop, past the silence limit, so without this
        // the link would give up with WLINK_SILENCE.
        l.Feed(vt::EncodeFrame(0x8A, ""));  // keeps the link from going silent
    }
    std::vector<vt::Frame> frames;
    ASSERT_TRUE(vt::DecodeFrames(l.carrier.written, &frames));
    std::vector<std::string> data;
    int pings = 0;
    for (const vt::Frame& f : frames) {
        EXPECT_TRUE(f.masked);
        EXPECT_TRUE(f.fin);
        if (f.opcode == 2)
            data.push_back(f.payload);
        pings += f.opcode == 9;
    }
    // A ping written inside a data frame would spoil its payload or the decoding. Equal lists show
    // that the frames stayed whole and in order.
    EXPECT_EQ(data, sent);
    EXPECT_GT(pings, 2);
}

TEST(wLinkLayer, SendQueueClassesAndStatuses)
{
    vt::FakeClock clock;
    vt::MemLink l;
    // A slot is taken when the message is created, not when it is queued, so creating alone uses
    // up the class.
    for (int i = 0; i < WLINK_NORMAL_SLOTS; i++)
        ASSERT_NE(wLinkLayer_CreateMessage(l.link.get(), 4, WLINK_CLASS_NORMAL), nullptr);
    EXPECT_EQ(wLinkLayer_CreateMessage(l.link.get(), 4, WLINK_CLASS_NORMAL), nullptr);
    // The priority class has three slots of its own, which stay available while the normal class
    // is full.
    for (int i = 0; i < 3; i++)
        EXPECT_NE(wLinkLayer_CreateMessage(l.link.get(), 4, WLINK_CLASS_PRIORITY), nullptr);
    EXPECT_EQ(wLinkLayer_CreateMessage(l.link.get(), 4, WLINK_CLASS_PRIORITY), nullptr);
    // Disconnecting must also release messages that were created but never queued.
    wLinkLayer_Disconnected(l.link.get());
    for (const wLinkMessage& s : l.link->slots)
        EXPECT_EQ(s.buffer, nullptr);

    // Static, so the lambda can use it without a capture and still be passed as a plain callback.
    // It outlives one run of the test, hence the clear.
    static std::vector<int> statuses;
    statuses.clear();
    auto cb = [](wLinkMessage*, int status) { statuses.push_back(status); };
    Handshake(l);
    Queue(l, "one", cb);
    wLinkLayer_Work(l.link.get());
    // Status 0 comes first for both messages; then 1 reports a completed write and 2 a failed one.
    EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
    statuses.clear();
    Queue(l, "two", cb);
    l.carrier.write_limit = 0;
    // A limit of 0 alone means that nothing can be written now, as in the stall test. The negative
    // result turns that into an error.
    l.carrier.write_result = -1;
    EXPECT_EQ(wLinkLayer_Work(l.link.get()), WLINK_WRITE_ERROR);
    EXPECT_EQ(statuses, (std::vector<int>{0, 2}));
}

// A reply, then the channel's empty acknowledgement: the peer must get them in
// that order, whatever slots they were built in.
TEST(wLinkLayer, FramesLeaveInTheOrderTheyWereQueued)
{
    vt::FakeClock clock;
    vt::MemLink l;
    Handshake(l);
    std::vector<std::string> sent;
    for (int round = 0; round < 3; round++) {
        wLinkMessage* low = wLinkLayer_CreateMessage(l.link.get(), 1, WLINK_CLASS_NORMAL);
        wLinkMessage* high = wLinkLayer_CreateMessage(l.link.get(), 1, WLINK_CLASS_NORMAL);
        ASSERT_TRUE(low && high && low < high);
        *high->cursor = char('a' + 2 * round), *low->cursor = char('b' + 2 * round);
        // Queued against slot order: the higher slot holds "a" and goes first, the lower holds
        // "b". Sending by slot position would give "b", "a" instead.
        wLinkLayer_EnqueueMessage(l.link.get(), high, nullptr, nullptr);
        wLinkLayer_EnqueueMessage(l.link.get(), low, nullptr, nullptr);
        for (int i = 0; i < 4; i++)
            wLinkLayer_Work(l.link.get());
    }
    std::vector<vt::Frame> frames;
    ASSERT_TRUE(vt::DecodeFrames(l.carrier.written, &frames));
    for (const vt::Frame& f : frames)
        sent.push_back(f.payload);
    EXPECT_EQ(sent, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
}

TEST(wLinkLayer, SilenceAndHandshakeStallOnTheFakeClock)
{
    vt::FakeClock clock;
    vt::MemLink l;
    Handshake(l);
    clock.Advance(20000);
    l.carrier.chunks.clear();
    // 20 seconds without input is still accepted, and one second more ends the link.
    EXPECT_EQ(wLinkLayer_Work(l.link.get()), 0);
    clock.Advance(1000);
    EXPECT_EQ(wLinkLayer_Work(l.link.get()), WLINK_SILENCE);

    vt::MemLink stalled;
    stalled.carrier.write_limit = 0;  // nothing can be written now
    EXPECT_EQ(wLinkLayer_Work(stalled.link.get()), 0);
    clock.Advance(5000);
    // An unwritten handshake gets less time: 5 seconds pass, 6 fail as stalled.
    EXPECT_EQ(wLinkLayer_Work(stalled.link.get()), 0);
    clock.Advance(1000);
    EXPECT_EQ(wLinkLayer_Work(stalled.link.get()), WLINK_STALLED);

    vt::MemLink quiet;  // the relay never answers the upgrade
    wLinkLayer_Work(quiet.link.get());
    wLinkLayer_Work(quiet.link.get());
    clock.Advance(21000);
    // Here the request did go out, so the silence limit applies rather than the shorter stall
    // limit.
    EXPECT_EQ(wLinkLayer_Work(quiet.link.get()), WLINK_SILENCE);
}

TEST(wLinkLayer, ServerTextModeCarriesBase64AndNeverMasks)
{
    vt::FakeClock clock;
    Received got;
    vt::MemLink l(0, Received::Callback, &got);
    l.Feed("GET /bs64 HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: skip\r\n\r\n");
    wLinkLayer_Work(l.link.get());
    wLinkLayer_Work(l.link.get());
    ASSERT_EQ(l.link->state, 2);
    ASSERT_EQ(l.link->text_mode, 1);
    l.carrier.written.clear();
    const uint8_t key[4] = {9, 8, 7, 6};
    // Input from a client is masked and holds the Base64 of "hello"; the receiver gets the decoded
    // bytes.
    l.Feed(vt::EncodeFrame(0x81, "aGVsbG8=", key));
    Queue(l, "hello");
    wLinkLayer_Work(l.link.get());
    wLinkLayer_Work(l.link.get());
    EXPECT_EQ(got.frames, std::vector<std::string>{"hello"});
    std::vector<vt::Frame> frames;
    ASSERT_TRUE(vt::DecodeFrames(l.carrier.written, &frames));
    ASSERT_FALSE(frames.empty());
    // Queue was given the raw bytes, so the link itself encodes them and switches to the text
    // opcode 1.
    EXPECT_EQ(frames.back().opcode, 1);
    EXPECT_EQ(frames.back().payload, "aGVsbG8=");
    for (const vt::Frame& f : frames)
        EXPECT_FALSE(f.masked);
}

// A length no relay frame can have fails the connection (RFC 6455 5.2): the
// link reports it on every step until its owner resets it, and nothing read
// after the header reaches the receiver. The longest length still skipped
// byte-exactly is the longest a 16-bit length field states.
TEST(wLinkLayer, LengthsBeyondTheLinkFailTheConnectionUntilReset)
{
    vt::FakeClock clock;
    struct Case {
        const char* what;
        uint64_t length;
        bool fails;
    } cases[] = {
        {"top bit set", 0x8000000000000001ull, true},
        {"2^63 - 1", 0x7FFFFFFFFFFFFFFFull, true},
        {"4 GiB", 0x100000000ull, true},
        {"65536", 65536, true},
        {"65535", 65535, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Received got;
        vt::MemLink l(1, Received::Callback, &got);
        Handshake(l);
        // 0x7F selects the eight-byte length field for every case, even 65535, so only the value
        // decides whether the link refuses.
        std::string header = "\x82\x7F";
        for (int i = 7; i >= 0; i--)
            header += char(uint8_t(c.length >> (8 * i)));
        std::string stream = header;
        // In a refused case no payload is sent, so the "after" frame directly follows the header
        // and must not be parsed.
        if (!c.fails)
            stream += std::string(size_t(c.length), 'x');
        l.Feed(stream + vt::EncodeFrame(0x82, "after"));
        vt::CaptureStdout out;
        int result = 0;
        for (int i = 0; i < 8 && !result; i++)
            result = wLinkLayer_Work(l.link.get());
        if (!c.fails) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(got.frames, std::vector<std::string>{"after"});
            continue;
        }
        EXPECT_EQ(result, WLINK_FRAME_REFUSED);
        EXPECT_NE(out.Take().find("refused"), std::string::npos);
        l.Feed(vt::EncodeFrame(0x82, "later"));
        // New input does not clear the failure; the same code comes back on each step.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(wLinkLayer_Work(l.link.get()), WLINK_FRAME_REFUSED) << "until the owner resets the link";
        EXPECT_TRUE(got.frames.empty());

        ASSERT_EQ(wLinkLayer_Reset(l.link.get()), 0);
        // Unread bytes from the failed connection would otherwise be taken for the new handshake's
        // answer.
        l.carrier.chunks.clear();
        l.carrier.written.clear();
        Handshake(l, vt::EncodeFrame(0x82, "again"));
        EXPECT_EQ(got.frames, std::vector<std::string>{"again"});
    }
}
