/*
 * Tests how a stored series is streamed to a remote peer, over two connected sessions and a fake
 * clock. The peer sends "Connect" and gets a stream id, opens a second session to that id, and
 * asks there for a time range with "SetFrame"; the device then sends the values in paced messages
 * that the tests decode byte by byte. Nothing moves unless Work runs, so each request is followed
 * by enough simulated time for its answer. The order in which a stream picks its indexes is also
 * tested alone, without sessions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "hardware/ChronoDB.h"
#include "hardware/ChronoDBDevice.h"
#include "support/SessionPair.h"

using vt::SessionPair;
using vt::WireFrame;

namespace {

constexpr char kSeries[] = "7fbc3e1b-9d57-4d80-913b-83b6bc444069";
constexpr uint64_t kStart = 1761955200000ull;
constexpr uint64_t kInterval = 60000;

std::vector<uint32_t> Order(uint32_t n)
{
    ChronoDBStream s{};
    s.points = n;
    std::vector<uint32_t> out;
    // The size check ends the loop after n + 1 indexes at the latest, so an order that does not
    // stop fails the size comparison instead of hanging the test.
    for (uint32_t i; ChronoDBStream_OrderNext(&s, &i) == 0 && out.size() <= n;)
        out.push_back(i);
    return out;
}

std::vector<uint8_t> Be64(uint64_t v)
{
    std::vector<uint8_t> b;
    for (int i = 7; i >= 0; i--)
        b.push_back(uint8_t(v >> (i * 8)));
    return b;
}

uint64_t ReadBe64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | p[i];
    return v;
}

// The series on side A's "CDB" service; side B is the peer.
struct CDB : SessionPair {
    ChronoDB db{};
    ChronoDBDevice device{};
    vOduSession* peer = nullptr;
    CDB()
    {
        // The result 1 means that no file existed yet; the series has no settings until
        // ChronoDB_Create writes them.
        EXPECT_EQ(ChronoDB_Initialize(&db, "cdb", kSeries), 1);
        EXPECT_EQ(ChronoDB_Create(&db, kStart, kInterval, ComValue_Type_FLOAT), 0);
        EXPECT_EQ(ChronoDBDevice_Initialize(&device, "cdb", a.device), 0);
        EXPECT_EQ(ChronoDBDevice_Add(&device, &db), 0);
        // Adding a listed series again is answered with 1 and is not an error.
        EXPECT_EQ(ChronoDBDevice_Add(&device, &db), 1);
        peer = b.Open("STRING(CDB)", "UI8(1)", (std::string("UUID(") + vt::kSideA + ")").c_str());
    }
    ~CDB()
    {
        // The device was given a pointer to db, so it goes first. The sessions belong to the base
        // class, which C++ destroys after this body, so they are still there for the device to
        // close.
        ChronoDBDevice_Dispose(&device);
        ChronoDB_Dispose(&db);
    }
    void Fill(uint32_t slots, std::vector<uint32_t> empty = {})
    {
        // Slot i holds the number i, and slots named in `empty` are left unwritten, so a test can
        // tell a missing value from a stored 0.
        for (uint32_t i = 0; i < slots; i++) {
            if (std::count(empty.begin(), empty.end(), i))
                continue;
            ComValue v{};
            v.type = ComValue_Type_FLOAT;
            v.value.f = float(i);
            uint64_t t = kStart + i * kInterval;
            ASSERT_EQ(ChronoDB_SetValue(&db, &t, &v, 1), 0);
        }
    }
    void Request(vOduSession* s, const char* method, const std::vector<uint8_t>& body)
    {
        ComMessage* m = nullptr;
        // A failing ASSERT leaves this helper but not the test that called it.
        ASSERT_EQ(vOduSession_CreateMessage(s, nullptr, ComMessage_Type_Request, method, -64, &m), 0);
        Buffer_AddBuffer(&m->buffer, body.data(), uint32_t(body.size()));
        ASSERT_EQ(vOduSession_SendMessage(s, m, 1000, 1, nullptr, nullptr), 0);
    }
    void Work(uint64_t ms)
    {
        const uint64_t until = now() + ms;
        // Time moves in steps of 10 ms, and in each step both transports run before the device's
        // task, then Pump passes on what they produced. Measured send times are therefore no finer
        // than 10 ms.
        while (now() < until) {
            clock.Advance(10);
            vOduTransport_Work(&a.t, now());
            vOduTransport_Work(&b.t, now());
            ChronoDBDevice_Work(device.task, now());
            Pump();
        }
    }
    std::vector<uint8_t> Connect(uint8_t version = 1, const char* id = kSeries)
    {
        uuid u;
        uuid_Parse(&u, id);
        std::vector<uint8_t> body{version};
        body.insert(body.end(), u.bytes, u.bytes + 16);
        // Counted before the request so that a request without an answer gives an empty vector and
        // not the reply to an earlier one.
        const size_t before = Sent(true, "Connect").size();
        Request(peer, "Connect", body);
        Work(50);
        auto replies = Sent(true, "Connect");
        return replies.size() > before ? replies.back()->body : std::vector<uint8_t>{};
    }
    // The stream's session on the peer's side, from a "Connect" reply.
    vOduSession* StreamPeer(const std::vector<uint8_t>& reply)
    {
        // Bytes 0 to 2 of the reply are version, result code and value type; the 16 bytes of the
        // stream id follow. The reply has to be a successful one, as a refusal carries no id.
        char id[37];
        uuid_ToString(reply.data() + 3, id);
        return b.Open("STRING(CDB)", (std::string("UUID(") + id + ")").c_str(),
                      (std::string("UUID(") + vt::kSideA + ")").c_str());
    }
};

}  // namespace

TEST(ChronoDBStreamOrder, TakesEveryIndexOnceEndsFirstCoarseToFine)
{
    // After both ends come the multiples of 4, then of 2, then the odd indexes, each pass leaving
    // out what was already taken: 8 is not repeated among the multiples of 4.
    EXPECT_EQ(Order(9), (std::vector<uint32_t>{0, 8, 4, 2, 6, 1, 3, 5, 7}));
    EXPECT_EQ(Order(5), (std::vector<uint32_t>{0, 4, 2, 1, 3}));
    EXPECT_EQ(Order(7), (std::vector<uint32_t>{0, 6, 4, 2, 1, 3, 5}));
    EXPECT_EQ(Order(1), (std::vector<uint32_t>{0}));
    EXPECT_EQ(Order(2), (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(Order(0).empty());
    for (uint32_t n = 1; n <= 2000; n++) {
        auto order = Order(n);
        ASSERT_EQ(order.size(), n) << n;
        EXPECT_EQ(order[0], 0u);
        if (n > 1) {
            EXPECT_EQ(order[1], n - 1);
        }
        std::vector<bool> seen(n);
        uint32_t lastStep = UINT32_MAX;
        for (size_t k = 2; k < order.size(); k++) {
            ASSERT_LT(order[k], n);
            // Keeps the lowest set bit: 6 is binary 110, so its step is 2. The loop starts at k =
            // 2 because the two ends are taken first whatever their step, and 0 has no set bit.
            uint32_t step = order[k] & -order[k];  // the step an index is an odd multiple of
            EXPECT_LE(step, lastStep) << n;        // coarse to fine
            lastStep = step;
        }
        for (uint32_t i : order) {
            ASSERT_FALSE(seen[i]) << n << " " << i;
            seen[i] = true;
        }
    }
}

TEST(ChronoDBDevice, ConnectAnswersWithStreamIdSizeAndHeader)
{
    CDB p;
    p.Fill(9);
    auto reply = p.Connect();
    // Version and code, then type and 16-byte id, the file size in 4 bytes, and the 52-byte file
    // header: 75 bytes.
    ASSERT_EQ(reply.size(), 2u + 17 + 4 + 52);
    EXPECT_EQ(vt::ToHex(reply.data(), 3), "01000e");
    ChronoDBStream* stream = nullptr;
    char id[37];
    uuid_ToString(reply.data() + 3, id);
    ASSERT_EQ(ChronoDBDevice_GetStream(&p.device, id, &stream), 0);
    // Nine slots need two blocks of 8. A block of floats takes 8 * 4 bytes of values and 2 bytes
    // of bitmaps, so the size is 52 + 2 * 34 = 120, or 0x78.
    EXPECT_EQ(vt::ToHex(reply.data() + 19, 4), "00000078");  // 52 + 2 blocks of 34
    uint8_t header[52];
    ASSERT_EQ(ChronoDB_WriteHeaderToMemory(&p.db, header, 52), 52);
    EXPECT_EQ(vt::ToHex(reply.data() + 23, 52), vt::ToHex(header, 52));

    EXPECT_TRUE(p.Connect(2).empty());                                          // not version 1
    EXPECT_TRUE(p.Connect(1, "00000000-0000-4000-8000-00000000abcd").empty());  // not listed
    p.Request(p.peer, "Connect", {1, 2, 3});                                    // short id
    p.Work(50);
    // None of the three refused requests left a stream behind.
    EXPECT_EQ(p.device.streams.count, 1);

    for (int i = 1; i < ChronoDBDevice_MAX_STREAMS; i++)
        ASSERT_EQ(p.Connect()[1], 0) << i;
    EXPECT_EQ(vt::ToHex(p.Connect().data(), 2), "01ff");  // beyond the limit: no stream
    EXPECT_EQ(p.device.streams.count, ChronoDBDevice_MAX_STREAMS);

    p.Request(p.peer, "Discover", {});
    p.Work(50);
    ASSERT_EQ(p.Sent(true, "Discover").size(), 1u);
    EXPECT_EQ(vt::ToHex(p.Sent(true, "Discover")[0]->body.data(), p.Sent(true, "Discover")[0]->body.size()), "01");
}

TEST(ChronoDBDevice, FramesGoCoarseToFinePacedAndEndWithEndFrame)
{
    CDB p;
    p.Fill(9, {3, 5});
    vOduSession* s = p.StreamPeer(p.Connect());
    std::vector<uint8_t> body{1};
    auto from = Be64(kStart), to = Be64(kStart + 8 * kInterval);
    body.insert(body.end(), from.begin(), from.end());
    body.insert(body.end(), to.begin(), to.end());
    p.Request(s, "SetFrame", body);
    p.Work(1000);
    auto set = p.Sent(true, "SetFrame");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(vt::ToHex(set[0]->body.data(), set[0]->body.size()), "0100");
    ASSERT_EQ(p.Sent(true, "StartFrame").size(), 1u);
    auto frames = p.Sent(true, "Frame");
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(p.Sent(true, "EndFrame").size(), 1u);
    EXPECT_GE(p.Sent(true, "EndFrame")[0]->at, frames[0]->at + 100);
    EXPECT_EQ(frames[0]->m.type, ComMessage_Type_UnAck);
    const auto& f = frames[0]->body;
    ASSERT_EQ(f[0], 2);
    std::vector<uint64_t> slots;
    // An entry is 13 bytes: an 8-byte big-endian time, the type, and 4 bytes of float. The first
    // byte of the message stands before the entries.
    for (size_t at = 1; at + 13 <= f.size(); at += 13) {
        slots.push_back((ReadBe64(&f[at]) - kStart) / kInterval);
        EXPECT_EQ(f[at + 8], ComValue_Type_FLOAT);
    }
    // The order for 9 indexes is 0, 8, 4, 2, 6, 1, 3, 5, 7; the unwritten slots 3 and 5 are passed
    // over without an entry. Slot 8 is included, so the end of the range is inclusive.
    EXPECT_EQ(slots, (std::vector<uint64_t>{0, 8, 4, 2, 6, 1, 7}));
    EXPECT_EQ(f.size(), 1u + 7 * 13);

    // Bad frames answer their code and still open a frame; a frame wholly outside the series is empty.
    struct {
        uint8_t version;
        uint64_t from, to;
        const char* answer;
    } bad[] = {{2, kStart, kStart, "01ff"},
               {1, kStart + 5, kStart, "01fe"},
               {1, kStart + 100 * kInterval, kStart + 200 * kInterval, "0100"}};
    // Each row departs from a good request in one way: an unknown version, a start after the end,
    // and a range past the last slot. The last is a valid request and gets code 0.
    for (const auto& c : bad) {
        std::vector<uint8_t> b{c.version};
        auto x = Be64(c.from), y = Be64(c.to);
        b.insert(b.end(), x.begin(), x.end());
        b.insert(b.end(), y.begin(), y.end());
        p.Request(s, "SetFrame", b);
        p.Work(500);
        auto answers = p.Sent(true, "SetFrame");
        EXPECT_EQ(vt::ToHex(answers.back()->body.data(), answers.back()->body.size()), c.answer);
    }
    // One from the good request and one from each of the three rows.
    EXPECT_EQ(p.Sent(true, "StartFrame").size(), 4u);
    EXPECT_EQ(p.Sent(true, "Frame").size(), 1u);     // nothing inside the series to send
    // The good frame and the empty one; the two refused requests get a StartFrame but no EndFrame.
    EXPECT_EQ(p.Sent(true, "EndFrame").size(), 2u);  // the empty frame ended at once
}

TEST(ChronoDBDevice, LongFramesStayUnder350BytesAndStreamsExpireWithoutHeartbeat)
{
    CDB p;
    p.Fill(200);
    auto reply = p.Connect();
    vOduSession* s = p.StreamPeer(reply);
    std::vector<uint8_t> body{1};
    auto from = Be64(0), to = Be64(UINT64_MAX);  // clipped to the series
    body.insert(body.end(), from.begin(), from.end());
    body.insert(body.end(), to.begin(), to.end());
    p.Request(s, "SetFrame", body);
    // Heartbeats go out every 3 s so that the stream outlives its 10-s limit while the frame is
    // being sent.
    for (int i = 0; i < 3; i++) {
        p.Work(3000);
        p.Request(s, "Heartbeat", {});
    }
    p.Work(500);
    auto frames = p.Sent(true, "Frame");
    // With 13 bytes an entry and 1 in front, 26 entries make 339 bytes and 27 would make 352. So
    // 200 values need at least 8 messages.
    ASSERT_GE(frames.size(), 8u);
    std::vector<bool> seen(200);
    size_t entries = 0;
    for (size_t k = 0; k < frames.size(); k++) {
        EXPECT_LT(frames[k]->body.size(), 350u);
        if (k) {
            EXPECT_GE(frames[k]->at - frames[k - 1]->at, 100u);
        }
        for (size_t at = 1; at + 13 <= frames[k]->body.size(); at += 13, entries++)
            seen[(ReadBe64(&frames[k]->body[at]) - kStart) / kInterval] = true;
    }
    EXPECT_EQ(entries, 200u);
    // 200 entries that cover 200 different slots leave no room for a value sent twice.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 200);
    ASSERT_EQ(p.Sent(true, "Heartbeat").size(), 3u);
    EXPECT_EQ(vt::ToHex(p.Sent(true, "Heartbeat")[0]->body.data(), 1), "01");
    ASSERT_EQ(p.device.streams.count, 1);

    // The last heartbeat went at about 9 s; the stream goes 10 s later, not before.
    p.Work(9300);
    // About 9.8 s have passed since the last heartbeat: 0.5 s before the checks above and 9.3 s
    // now. The next 0.5 s crosses the limit.
    EXPECT_EQ(p.device.streams.count, 1);
    p.Work(500);
    EXPECT_EQ(p.device.streams.count, 0);
}
