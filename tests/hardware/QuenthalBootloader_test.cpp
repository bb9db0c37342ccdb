// The board-side bootloader and the application's hand-over, message by
// message on the fake clock, with the flash and LED hooks recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hardware/BoardIO.h"
#include "hardware/QuenthalBootloader.h"
#include "support/Support.h"

namespace {

// Records what the code under test does to flash and board. The lambdas capture nothing, so
// whatever they write to has to be static, and since statics outlive a test the constructor clears
// them. The destructor takes the table out again because BoardIO_Set was given the address of io,
// which ends with this object.
struct Board {
    static inline int erases, restarts;
    static inline std::vector<std::string> programs;  // hex of each record
    static inline std::string verify;                 // "start length crc"
    static inline uint8_t status;
    static inline int verifyResult;
    // A copy of the default table, so hooks not replaced here keep their default. A test may still
    // swap hooks in it after the constructor has run.
    BoardIO io = *BoardIO_Defaults();
    Board()
    {
        erases = restarts = 0, programs.clear(), verify.clear(), status = 0, verifyResult = 0;
        io.flashErase = [] { erases++; };
        io.restart = [] { restarts++; };
        io.flashProgram = [](const uint8_t* d, int n) {
            programs.push_back(vt::ToHex(d, size_t(n)));
            return status;
        };
        io.flashVerify = [](uint32_t s, uint32_t l, uint16_t c) {
            verify = std::to_string(s) + " " + std::to_string(l) + " " + std::to_string(c);
            return verifyResult;
        };
        BoardIO_Set(&io);
    }
    ~Board() { BoardIO_Set(nullptr); }
};

// Runs one bootloader by hand: Receive gives it a message, Next fetches the one it wants to send,
// and Work moves its deadlines and LEDs. Time stands still between calls unless a test moves the
// clock.
struct Bootloader : ::testing::Test {
    vt::FakeClock clock;
    Board board;
    QuenthalBootloader b;
    void SetUp() override
    {
        // The port name is a global. While Initialize runs it names a path that does not exist, so
        // no real device can be opened under it, and Initialize must still return 0.
        g_QuenthalBootloader_Port = "/nonexistent/ttyS0";
        ASSERT_EQ(QuenthalBootloader_Initialize(&b), 0);
        g_QuenthalBootloader_Port = "/dev/ttyS0";
    }
    void TearDown() override { QuenthalBootloader_Dispose(&b); }
    uint64_t Now() const { return clock.Monotonic(); }
    // Returns the bootloader's own answer: 1 for a message it took, 0 for one it refused or
    // ignored. Reboot answers 0 even when it restarts the board, so that is judged by
    // Board::restarts.
    int Receive(const char* method, const std::vector<uint8_t>& body = {})
    {
        ComMessage m;
        ComMessage_Initialize(&m, ComMessage_Type_NONE, 512);
        ComMessage_SetMethodString(&m, method);
        Buffer_AddBuffer(&m.buffer, body.data(), uint32_t(body.size()));
        int r = QuenthalBootloader_MessageReceived(&b, &m, Now());
        ComMessage_Dispose(&m);
        return r;
    }
    // The method of the message the bootloader sends now, "" none.
    std::string Next(std::string* body = nullptr)
    {
        ComMessage m;
        ComMessage_Initialize(&m, ComMessage_Type_NONE, 512);
        std::string method;
        if (QuenthalBootloader_NextMessage(&b, &m, Now()) == 1) {
            method = m.method.value.text;
            EXPECT_STREQ(m.function.value.text, "QNT-BTL");
            EXPECT_STREQ(m.channel.value.text, "BTL");
            EXPECT_EQ(m.highSpeed, 1);
            EXPECT_EQ(m.proto, method == "HeartBeat" ? ComMessage_ProtoType_VODU : ComMessage_ProtoType_NONE);
            if (body)
                *body = vt::ToHex(m.buffer.m_Data, m.buffer.m_DataSize);
        }
        ComMessage_Dispose(&m);
        return method;
    }
    // Builds a Program body: the progress in percent as a big-endian float, one length byte, then
    // the record. Progress 10 with record 080040020304 gives 41200000 06 080040020304. The length
    // is cut to one byte, so a record must stay within 255 bytes.
    std::vector<uint8_t> Program(float progress, const std::vector<uint8_t>& record)
    {
        std::vector<uint8_t> body(4);
        uint32_t bits;
        memcpy(&bits, &progress, 4);
        for (int i = 0; i < 4; i++)
            body[size_t(i)] = uint8_t(bits >> (24 - 8 * i));
        body.push_back(uint8_t(record.size()));
        body.insert(body.end(), record.begin(), record.end());
        return body;
    }
    std::string Led(int i) const
    {
        return std::to_string(b.leds.colors[i][0]) + "," + std::to_string(b.leds.colors[i][1]) + "," +
               std::to_string(b.leds.colors[i][2]);
    }
    // Brings a fresh bootloader to QBL_Program. The heartbeat is fetched first so that Next
    // returns Erased afterwards. A failing ASSERT leaves only this helper; the calling test runs
    // on.
    void ToProgram()
    {
        ASSERT_EQ(Next(), "HeartBeat");  // the first heartbeat is due at once
        ASSERT_EQ(Receive("Erase"), 1);
        ASSERT_EQ(Next(), "Erased");
    }
};

const std::vector<uint8_t> kVerify = vt::Hex("08004000 000003e8 beef");

}  // namespace

TEST_F(Bootloader, IdleHeartbeatEvery1250msBlinksCyanThenRed)
{
    std::string body;
    std::vector<uint64_t> sent;
    // Next comes before Work in each millisecond, as Next lights the LEDs and Work puts them out.
    // The 5000 steps hold heartbeats at offsets 0, 1250, 2500 and 3750; a fifth would fall just
    // after the loop.
    for (int i = 0; i < 5000; i++, clock.Advance(1)) {
        std::string m = Next(&body);
        if (m == "HeartBeat") {
            sent.push_back(Now());
            EXPECT_EQ(body, "010100"
                            "485854303100"
                            "00"
                            "00"
                            "00020102");
            EXPECT_EQ(Led(7), "0,80,80");
        }
        if (!sent.empty() && Now() == sent.back() + 250)
            EXPECT_EQ(Led(0), "128,0,0");  // the red half of the blink, no message
        // Work ends each flash 100 ms after it began: the cyan one at +100, the red one, lit at
        // +250, at +350.
        QuenthalBootloader_Work(&b);
        if (!sent.empty() && (Now() == sent.back() + 100 || Now() == sent.back() + 350))
            EXPECT_EQ(Led(3), "0,0,0");
    }
    ASSERT_EQ(sent.size(), 4u);
    for (size_t i = 1; i < sent.size(); i++)
        EXPECT_EQ(sent[i] - sent[i - 1], 1250u);
}

TEST_F(Bootloader, UpdateStepsAndRebootOnlyWhenUpdated)
{
    EXPECT_EQ(Receive("Reboot"), 0);
    EXPECT_EQ(Receive("Verify", vt::Hex("0800")), 0);  // short: nothing changes
    EXPECT_EQ(b.state, QBL_Idle);
    EXPECT_EQ(Receive("Program", Program(0, {1, 2})), 0);  // not erased yet
    ToProgram();
    EXPECT_EQ(Board::erases, 1);
    EXPECT_EQ(Receive("Erase"), 0);  // only taken in Idle
    EXPECT_EQ(Board::erases, 1);
    EXPECT_EQ(b.state, QBL_Program);

    EXPECT_EQ(Receive("Program", Program(0, vt::Hex("08004000 0102"))), 1);
    EXPECT_EQ(Receive("Program", Program(10, vt::Hex("08004002 0304"))), 0);  // still Programmed: ignored
    EXPECT_EQ(Next(), "Programmed");
    // The same record is taken once Programmed has been fetched, so a sender has to wait for each
    // acknowledgement before the next record.
    EXPECT_EQ(Receive("Program", Program(10, vt::Hex("08004002 0304"))), 1);
    EXPECT_EQ(Next(), "Programmed");
    EXPECT_EQ(Board::programs, (std::vector<std::string>{"080040000102", "080040020304"}));
    EXPECT_EQ(Receive("Reboot"), 0);
    EXPECT_EQ(Board::restarts, 0);

    EXPECT_EQ(Receive("Verify", kVerify), 1);
    EXPECT_EQ(Board::verify, "134234112 1000 48879");
    EXPECT_EQ(Next(), "Verified");
    EXPECT_EQ(b.state, QBL_Updated);
    EXPECT_EQ(Next(), "");
    EXPECT_EQ(Receive("Reboot"), 0);
    EXPECT_EQ(Board::restarts, 1);
}

// The length byte must be covered by the bytes after it: here it says 6 and 5 are left. The second
// body, 3 bytes, ends inside the progress value. Neither reaches the flash hook, and the state
// stays QBL_Program.
TEST_F(Bootloader, ShortProgramBodyIsRefusedWhole)
{
    ToProgram();
    std::vector<uint8_t> body = Program(0, vt::Hex("08004000 0102"));
    body.pop_back();
    EXPECT_EQ(Receive("Program", body), 0);
    EXPECT_EQ(Receive("Program", vt::Hex("000000")), 0);
    EXPECT_TRUE(Board::programs.empty());
    EXPECT_EQ(b.state, QBL_Program);
}

TEST_F(Bootloader, FailuresShowRedForTwoSecondsThenIdle)
{
    struct Case {
        const char* what;
        int step;  // 0 program fails, 1 verify fails, 2 no next message within 5 s
    };
    for (Case c : {Case{"program status", 0}, Case{"verify mismatch", 1}, Case{"step deadline", 2}}) {
        SCOPED_TRACE(c.what);
        // The clock and b carry over from the case before, so the timers are set back to make a
        // heartbeat due at once, which ToProgram relies on.
        b.heartbeatTime = 0, b.blink = 0, b.ledOffTime = 0;
        ToProgram();
        b.ledOffTime = 0;  // the heartbeat's blink would take the next Work call
        Board::status = c.step == 0 ? 3 : 0;
        Board::verifyResult = c.step == 1 ? -1 : 0;
        if (c.step == 0)
            EXPECT_EQ(Receive("Program", Program(0, {1})), 1);
        else if (c.step == 1)
            EXPECT_EQ(Receive("Verify", kVerify), 1);
        else
            clock.Advance(5000);
        // A flash failure sets QBL_Error within Receive, although Receive answers 1, while a
        // missed deadline goes unnoticed until Work looks at the clock. Both then meet in
        // QBL_ErrorWait.
        EXPECT_EQ(b.state, c.step == 2 ? QBL_Program : QBL_Error);
        QuenthalBootloader_Work(&b);
        EXPECT_EQ(b.state, QBL_ErrorWait);
        EXPECT_EQ(Led(4), "128,0,0");
        clock.Advance(1999);
        QuenthalBootloader_Work(&b);
        EXPECT_EQ(b.state, QBL_ErrorWait);
        clock.Advance(1);
        QuenthalBootloader_Work(&b);
        EXPECT_EQ(b.state, QBL_Idle);
        Board::status = 0, Board::verifyResult = 0;
    }
}

// LEDs 0 to 3 are a bar of 25 percent each: 62.5 gives two full LEDs and a third that blinks
// between 110 and dark. In each row one of LEDs 4 to 7 is lit too; it does not continue the bar,
// as it stands at LED 4 for 0 percent and again for 100.
TEST_F(Bootloader, ProgressTable)
{
    ToProgram();
    struct Case {
        float percent;
        uint64_t phase;  // ms into a 500-ms blink period
        const char* leds;
    };
    const Case cases[] = {
        {62.5f, 0, "0,255,0 0,255,0 0,110,0 0,0,0 0,0,0 128,128,80 0,0,0 0,0,0"},
        {62.5f, 250, "0,255,0 0,255,0 0,0,0 0,0,0 0,0,0 128,128,80 0,0,0 0,0,0"},
        {0.0f, 0, "0,110,0 0,0,0 0,0,0 0,0,0 128,128,80 0,0,0 0,0,0 0,0,0"},
        {99.9f, 0, "0,255,0 0,255,0 0,255,0 0,110,0 0,0,0 0,0,0 0,0,0 128,128,80"},
        {250.0f, 0, "0,255,0 0,255,0 0,255,0 0,255,0 128,128,80 0,0,0 0,0,0 0,0,0"},  // held at 100
        {-5.0f, 0, "0,110,0 0,0,0 0,0,0 0,0,0 128,128,80 0,0,0 0,0,0 0,0,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        // The blink follows the clock's own value, so this moves forward to the next multiple of
        // 500 plus the phase: from 1200 with phase 250 to 1750.
        clock.SetMonotonic((Now() / 500 + 1) * 500 + c.phase);
        ASSERT_EQ(Receive("Program", Program(c.percent, {7})), 1);
        std::string leds;
        for (int i = 0; i < 8; i++)
            leds += (i ? " " : "") + Led(i);
        EXPECT_EQ(leds, c.leds);
        ASSERT_EQ(Next(), "Programmed");
    }
}

TEST_F(Bootloader, LedsGoOutGreenRedBlueEvery10ms)
{
    static std::vector<uint8_t> bytes;
    static int bits = 0, transfers = 0;
    bytes.clear(), bits = 0, transfers = 0;
    board.io.ledStart = [] { transfers++; };
    board.io.ledBit = [](int one, int) {
        if (bits++ % 8 == 0)
            bytes.push_back(0);
        bytes.back() = uint8_t(bytes.back() << 1 | one);
    };
    QuenthalBootloader_SetLEDs(&b, 1, 2, 3);
    for (int i = 0; i < 30; i++, clock.Advance(1))
        QuenthalBootloader_Work(&b);
    EXPECT_EQ(transfers, 3);
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(vt::ToHex(bytes.data(), 3), "020103");
}

// The deadline of 1 is long past at both readings. At 1500 Work leaves the state alone; at 2000
// the same deadline takes it to QBL_ErrorWait.
TEST_F(Bootloader, WorkStandsStillBetweenOneAndTwoSeconds)
{
    ToProgram();
    clock.SetMonotonic(1500);
    b.stepDeadline = 1;
    QuenthalBootloader_Work(&b);
    EXPECT_EQ(b.state, QBL_Program);
    clock.SetMonotonic(2000);
    QuenthalBootloader_Work(&b);
    EXPECT_EQ(b.state, QBL_ErrorWait);
}

// The application's side of the hand-over. Time comes in as an argument here. The first call sends
// at once and the loop stops at 254000, which leaves room for three heartbeats 120000 ms apart.
TEST(BootloaderServer, HeartbeatEvery120sAndHandOverOnErase)
{
    Board board;
    QuenthalBootloader_HWInfo info{};
    info.fwTarget = 0x01020304;
    strcpy(info.fwRelease, "beta");
    QuenthalBootloaderServer* s = nullptr;
    ASSERT_EQ(QuenthalBootloaderServer_InitializePtr(&info, &s), 0);
    ComValue_SetUInt8(&s->remote, 9);
    std::vector<uint64_t> sent;
    for (uint64_t now = 5000; now < 5000 + 250000; now += 1000) {
        ComMessage m;
        ComMessage_Initialize(&m, ComMessage_Type_NONE, 128);
        if (QuenthalBootloaderServer_NextMessage(s, &m, now) == 1) {
            sent.push_back(now);
            EXPECT_STREQ(m.method.value.text, "Heartbeat");
            EXPECT_STREQ(m.function.value.text, "QNT-BTL");
            EXPECT_STREQ(m.channel.value.text, "BTL");
            EXPECT_EQ(m.highSpeed, 1);
            EXPECT_EQ(m.src.type, s->remote.type);
            EXPECT_EQ(vt::ToHex(m.buffer.m_Data, m.buffer.m_DataSize), "010200"
                                                                       "485854303100"
                                                                       "00"
                                                                       "00"
                                                                       "0002011c"
                                                                       "01020304"
                                                                       "6265746100");
            // What the controller's client reads from it.
            QuenthalBootloader_HWInfo got{};
            // Reads the sent bytes back: 0002011c is version 131356, and the tail holds fwTarget
            // 01020304 and the release text with its closing zero.
            EXPECT_EQ(QuenthalBootloader_HWInfo_ReadHeartbeat(&got, &m.buffer), 0);
            EXPECT_EQ(got.mode, 2);
            EXPECT_EQ(got.fwVersion, 131356u);
            EXPECT_STREQ(got.fwRelease, "beta");
        }
        ComMessage_Dispose(&m);
    }
    EXPECT_EQ(sent, (std::vector<uint64_t>{5000, 125000, 245000}));

    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_NONE, 16);
    ComMessage_SetMethodString(&m, "Program");
    EXPECT_EQ(QuenthalBootloaderServer_MessageReceived(s, &m, 0), 0);
    EXPECT_EQ(Board::restarts, 0);
    ComMessage_SetMethodString(&m, "Erase");
    // The recorded restart returns, so the handler runs on past it and asks a second time: one
    // Erase counts two.
    EXPECT_EQ(QuenthalBootloaderServer_MessageReceived(s, &m, 0), 0);  // the restarts returned here
    EXPECT_EQ(Board::restarts, 2);
    ComMessage_Dispose(&m);
    QuenthalBootloaderServer_DisposePtr(&s);
    EXPECT_EQ(s, nullptr);
}
