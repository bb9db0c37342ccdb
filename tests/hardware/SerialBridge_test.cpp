/*
 * Drives two serial-bridge state machines from the bridge's end, I2C_Serial over an in-memory link
 * and SH1106_Serial over a pty pair. A test puts status bytes such as '-' or '/' on the link,
 * calls Work to have them read, and then checks the state, the last recorded event and the bytes
 * sent. A status byte has no effect before a Work call, so feeding and stepping alternate
 * throughout.
 */
#include <gtest/gtest.h>

#include <deque>
#include <unistd.h>
#include <string>
#include <vector>

#include "hardware/SerialBridge.h"
#include "support/PtyPair.h"
#include "support/Support.h"

namespace {

// The owner's link: bytes the bridge sends wait in `in`, what the host writes collects in `out`.
struct Link {
    std::deque<uint8_t> in;
    std::string out;
    // Makes Write report fewer bytes than it was given, while out still collects them all; 1 is
    // enough to have the short write reported as event 5.
    int shortBy = 0;
    static int Open(void*) { return 0; }
    static int Read(void* h, uint8_t* b, int n)
    {
        auto* l = static_cast<Link*>(h);
        int k = 0;
        while (k < n && !l->in.empty())
            b[k++] = l->in.front(), l->in.pop_front();
        return k;
    }
    static int Write(void* h, const uint8_t* d, int n)
    {
        auto* l = static_cast<Link*>(h);
        l->out += vt::ToHex(d, n);
        return n - l->shortBy;
    }
    static void Close(void*) {}
};

struct Events {
    std::vector<std::pair<int, int>> got;
    static void Take(void*, int event, int value, void* user)
    {
        static_cast<Events*>(user)->got.emplace_back(event, value);
    }
};

}  // namespace

TEST(I2CSerial, FramesStatesAndStatusBytes)
{
    Events ev;
    Link link;
    I2C_Serial* s = nullptr;
    ASSERT_EQ(I2C_Serial_Initialize(Events::Take, &ev, &s), 0);
    // The handle and the four functions are replaced before the first Work call, which is the one
    // that opens the link.
    s->handle = &link;
    s->open = Link::Open, s->read = Link::Read, s->write = Link::Write, s->close = Link::Close;
    const uint8_t data[] = {0x00, 0x10};
    EXPECT_EQ(I2C_Serial_Write(s, 0x79, data, 2), -1) << "not Ready";
    link.in = {'x', 'y'};
    uint64_t now = 1000;
    auto step = [&](int n) {
        for (int i = 0; i < n; i++, now += 100)
            I2C_Serial_Work(s->task, now);
    };
    step(2);  // open, drain
    EXPECT_TRUE(link.in.empty());
    EXPECT_EQ(ev.got.back(), (std::pair{0, 0}));
    link.in = {'-'};
    step(1);
    EXPECT_EQ(s->state, I2C_Serial_StateReady);
    EXPECT_EQ(ev.got.back(), (std::pair{1, 0}));
    EXPECT_EQ(I2C_Serial_Ready(s), 1);

    link.out.clear();
    ASSERT_EQ(I2C_Serial_Write(s, 0x79, data, 2), 0);
    // A frame is ff, a count, the address with its lowest bit cleared (0x79 goes out as 78) and
    // the data; 1f closes the batch. The count is one byte, which is why 256 bytes are refused
    // below.
    EXPECT_EQ(link.out, "ff027800101f");
    EXPECT_EQ(I2C_Serial_Ready(s), 0);
    EXPECT_EQ(I2C_Serial_Write(s, 0x78, data, 1), 0) << "Ready with the flag 0 still sends";
    std::vector<uint8_t> big(256);
    EXPECT_EQ(I2C_Serial_Write(s, 0x78, big.data(), 256), -1);
    link.in = {'/'};
    step(1);
    EXPECT_EQ(I2C_Serial_Ready(s), 1);
    link.in = {0x0C};
    step(1);
    EXPECT_EQ(ev.got.back(), (std::pair{6, 2}));
    link.in = {'.', 0x1F};
    step(2);
    EXPECT_EQ(s->state, I2C_Serial_StateReady);
    link.shortBy = 1;
    I2C_Serial_Write(s, 0x78, data, 2);
    EXPECT_EQ(ev.got.back(), (std::pair{5, 0}));
    link.shortBy = 0;

    link.out.clear();
    // Twelve steps of 100 ms make 1.2 s, enough to cross the one-second keep-alive whatever its
    // phase.
    step(12);
    EXPECT_NE(link.out.find("1f"), std::string::npos) << "keep-alive every second";
    link.in = {'-'};
    step(1);
    EXPECT_EQ(s->state, I2C_Serial_StateWaitBridge);
    link.in = {'-'};
    step(1);
    EXPECT_EQ(s->state, I2C_Serial_StateReady);
    I2C_Serial_Dispose(s);
}

TEST(SH1106Serial, SetsUpThePanelOverAPtyAndRecovers)
{
    vt::FakeClock clock;
    vt::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Events ev;
    SH1106_Serial* obj = nullptr;
    std::string late = pty.a() + ".late";  // a bridge plugged in after start
    ASSERT_EQ(SH1106_Serial_Initialize(0x79, late.c_str(), 0, Events::Take, &ev, &obj), 0);
    SH1106_Serial_Work(obj);
    EXPECT_EQ(obj->port.open, 0);
    ASSERT_EQ(symlink(pty.a().c_str(), late.c_str()), 0);
    int b = pty.OpenB();
    auto work = [&](int n) {
        for (int i = 0; i < n; i++) {
            clock.Advance(100);
            SH1106_Serial_Work(obj);
        }
    };
    work(3);
    EXPECT_EQ(obj->port.open, 1) << "opened again on Start";
    vt::PtyPair::WriteAll(b, "-");
    // Real time, not the fake clock: the bytes have to pass through the pty before Work can read
    // them.
    usleep(50000);
    work(2);  // Wait-bridge takes '-', Setup sends the commands
    // 28 commands of 5 bytes each and one end byte, 141 bytes.
    std::string sent = vt::PtyPair::ReadFor(b, 28 * 5 + 1);
    ASSERT_EQ(sent.size(), 28u * 5 + 1);
    EXPECT_EQ(vt::ToHex(sent.data(), 5), "ff027880ae");
    EXPECT_EQ(uint8_t(sent.back()), 0x1F);
    vt::PtyPair::WriteAll(b, "/");
    usleep(50000);
    work(1);
    EXPECT_EQ(obj->state, SH1106_Serial_Running);
    EXPECT_EQ(ev.got.back(), (std::pair{3, 0}));
    // The whole-panel clear goes out in one burst, more than a pty holds; its head is checked.
    std::string clear = vt::PtyPair::ReadFor(b, 8 * 5 + 64 * 45 + 1, 500);
    // 35 bytes are three 5-byte commands and the first data frame: ff, count 0x11 for 17, the
    // address, then 40 and 16 zero bytes.
    ASSERT_GE(clear.size(), 35u);
    EXPECT_EQ(vt::ToHex(clear.data(), 35), "ff027880b0"
                                           "ff02788002"
                                           "ff02788010"
                                           "ff117840" +
                                               std::string(32, '0'));
    EXPECT_EQ(obj->ready, 0);

    // The '/' of that batch is lost: after a second one 0x1F asks again.
    work(12);
    std::string again = vt::PtyPair::ReadFor(b, 1, 500);
    EXPECT_EQ(vt::ToHex(again.data(), again.size()).substr(0, 2), "1f");
    vt::PtyPair::WriteAll(b, "/\x0c");
    usleep(50000);
    work(2);
    EXPECT_EQ(obj->ready, 1);
    EXPECT_EQ(ev.got.back(), (std::pair{5, 2}));

    // With no dirty flag set no picture data goes out, just 8 page commands of 5 bytes and the end
    // byte, 41 in all. That batch is not acknowledged yet, so the second Update is turned away
    // with 2.
    uint8_t dirty[64] = {}, frame[1024] = {};
    ASSERT_EQ(SH1106_Serial_Update(obj, dirty, frame), 0);
    EXPECT_EQ(vt::PtyPair::ReadFor(b, 41).size(), 41u) << "eight page commands and the end byte";
    EXPECT_EQ(SH1106_Serial_Update(obj, dirty, frame), 2);

    vt::PtyPair::WriteAll(b, ".");
    usleep(50000);
    work(1);
    EXPECT_EQ(obj->state, SH1106_Serial_Start);
    EXPECT_EQ(ev.got.back(), (std::pair{2, 0}));
    SH1106_Serial_Dispose(obj);
    unlink(late.c_str());
}
