/*
 * Tests the time series file through its public calls and, beside them, through the raw bytes on
 * disk. A series is opened by folder and id, given a start, interval and type, and then read and
 * written by time, which is turned into a slot number; eight slots form a block, laid out after a
 * 52-byte header. The fixture holds one open series in a temporary folder, and New has to run
 * before values can be set. Other tests damage the file, let a Python script read and write it, or
 * kill a process in the middle of writing.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Libs/ComValue.h"
#include "Libs/File.h"
#include "Libs/MD5.h"
#include "hardware/ChronoDB.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

constexpr char kId[] = "7fbc3e1b-9d57-4d80-913b-83b6bc444069";
constexpr uint64_t kStart = 1761955200000ull;  // 2025-11-01 00:00:00 UTC
constexpr uint64_t kQuarter = 900000;

// Open uses the relative folder "cdb" while File and WriteFile go through dir, so both reach the
// same file only while dir is the working directory.
struct ChronoDBTest : ::testing::Test {
    vt::TempDir dir;
    ChronoDB db{};
    bool open = false;
    void TearDown() override { Close(); }
    void Close()
    {
        if (open)
            ChronoDB_Dispose(&db);
        open = false;
    }
    int Open(const char* folder = "cdb", const char* id = kId)
    {
        // Closing first lets a test call Open repeatedly without losing the handle it still holds.
        // A negative result leaves `open` false, so a failed handle is not disposed of.
        Close();
        int r = ChronoDB_Initialize(&db, folder, id);
        open = r >= 0;
        return r;
    }
    void New(uint8_t type, uint64_t interval = kQuarter)
    {
        // The result 0 means that a file is already there. It is deleted so that one test can go
        // through several types, and the next Open has to return 1 for a new file.
        if (Open() == 0) {  // start anew, as an owner changing settings does
            ASSERT_EQ(ChronoDB_Delete(&db), 0);
            Close();
        }
        ASSERT_EQ(Open(), 1);
        ASSERT_EQ(ChronoDB_Create(&db, kStart, interval, type), 0);
    }
    // Reads the file while the series may still be open, so these checks also show that a write
    // reaches the file without a close.
    std::string File() { return vt::ReadFile(dir / "cdb/" + std::string(kId) + ".cdb"); }
    void WriteFile(const std::string& content) { vt::WriteFile(dir / "cdb/" + std::string(kId) + ".cdb", content); }
};

ComValue Value(const char* text)
{
    ComValue v{};
    EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
    return v;
}

// By offset: version 0, id 1, start 17, end 25, interval 33, type 41, unit 42, CRC 50. Numbers are
// big-endian, and a series without values has its end equal to its start.
const std::string kHeader =
    "02 7fbc3e1b9d574d80913b83b6bc444069 0000019a3cb6bc00 0000019a3cb6bc00 00000000000dbba0 0a c3b672652f6b5768 cfb1";

}  // namespace

TEST_F(ChronoDBTest, NewSeriesHeaderIsByteExactAndReopens)
{
    New(ComValue_Type_FLOAT);
    // Seven characters but 8 bytes in UTF-8, which fills the unit field completely.
    ASSERT_EQ(ChronoDB_SetUnit(&db, "\xC3\xB6re/kWh"), 0);
    auto expected = vt::Hex(kHeader);
    EXPECT_EQ(vt::ToHex(File().data(), File().size()), vt::ToHex(expected.data(), expected.size()));
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(db.version, 2);
    EXPECT_EQ(db.startTime, kStart);
    EXPECT_EQ(db.endTime, kStart);
    EXPECT_EQ(db.interval, kQuarter);
    EXPECT_EQ(db.type, ComValue_Type_FLOAT);
    EXPECT_STREQ(db.unit, "\xC3\xB6re/kWh");
    EXPECT_EQ(db.crc, 0xcfb1);
    EXPECT_EQ(memcmp(db.headerUUID, expected.data() + 1, 16), 0);
    ASSERT_EQ(ChronoDB_SetUnit(&db, "123456789"), 0);  // cut to 8
    EXPECT_STREQ(db.unit, "12345678");
}

TEST_F(ChronoDBTest, FolderAndIdMakeThePath)
{
    ASSERT_EQ(Open("", kId), 1);
    EXPECT_TRUE(File_Exist((std::string(kId) + ".cdb").c_str()));
    Close();
    // A path, a text that is no id, an id one digit short, and an empty one. All have to be
    // refused before a file is made.
    for (const char* bad : {"../../etc/passwd", "not-a-uuid", "7FBC3E1B-9D57-4D80-913B-83B6BC44406", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Open("cdb", bad), -2);
    }
    EXPECT_EQ(vt::Sh("ls cdb | wc -l"), "0\n");  // no shared all-zero file
}

TEST_F(ChronoDBTest, SetAndGetEveryType)
{
    // The unsigned samples lie above the largest signed number of their width, such as 200 over
    // 127, so a value read back with the wrong sign would show.
    struct Case {
        uint8_t type;
        const char* value;
        const char* other;
    } cases[] = {
        {ComValue_Type_UI8, "UI8(200)", "UI8(7)"},
        {ComValue_Type_UI16, "UI16(65000)", "UI16(1)"},
        {ComValue_Type_UI32, "UI32(4000000000)", "UI32(3)"},
        {ComValue_Type_UI64, "UI64(18000000000000000000)", "UI64(4)"},
        {ComValue_Type_I8, "I8(-5)", "I8(5)"},
        {ComValue_Type_I16, "I16(-3000)", "I16(3)"},
        {ComValue_Type_I32, "I32(-70000)", "I32(7)"},
        {ComValue_Type_I64, "I64(-9000000000)", "I64(9)"},
        {ComValue_Type_FLOAT, "FLOAT(23.5)", "FLOAT(-1.25)"},
        {ComValue_Type_DOUBLE, "DOUBLE(0.125)", "DOUBLE(99.5)"},
        {ComValue_Type_STRING, "STRING(hello)", "STRING(world)"},
        {ComValue_Type_UUID, "UUID(7fbc3e1b-9d57-4d80-913b-83b6bc444069)",
         "UUID(00000000-0000-0000-0000-000000000001)"},
        {ComValue_Type_MAC, "MAC(01:02:03:04:05:06)", "MAC(0a:0b:0c:0d:0e:0f)"},
        {ComValue_Type_IP, "IP(192.168.1.2)", "IP(10.0.0.1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        New(c.type);
        ComValue v = Value(c.value), o = Value(c.other), got{};
        uint64_t t = kStart + 3 * kQuarter + 17;  // between two boundaries
        ASSERT_EQ(ChronoDB_SetValue(&db, &t, &v, 1), 0);
        // The time is passed by pointer and comes back rounded down to the start of the slot that
        // was used.
        EXPECT_EQ(t, kStart + 3 * kQuarter);
        t = kStart + 4 * kQuarter;
        ASSERT_EQ(ChronoDB_SetValue(&db, &t, &o, 1), 0);
        // One millisecond before slot 4, so still slot 3. Its value must have survived the write
        // to its neighbour.
        uint64_t q = kStart + 4 * kQuarter - 1;
        ASSERT_EQ(ChronoDB_GetValue(&db, &q, &got, 0), 0);
        EXPECT_EQ(q, kStart + 3 * kQuarter);
        EXPECT_EQ(ComValue_Compare(&got, &v), 0) << ComValue_ToString(&got);
        t = kStart + 3 * kQuarter;
        // The last argument decides whether a stored value may be replaced; with 0 a different
        // value is reported as 2 and the old one stays.
        EXPECT_EQ(ChronoDB_SetValue(&db, &t, &o, 0), 2);  // occupied, kept
        EXPECT_EQ(ChronoDB_SetValue(&db, &t, &v, 1), 1);  // equal, nothing written
        q = kStart + 3 * kQuarter;
        ASSERT_EQ(ChronoDB_GetValue(&db, &q, &got, 0), 0);
        EXPECT_EQ(ComValue_Compare(&got, &v), 0);
        q = kStart + 2 * kQuarter;
        // An empty slot inside the series gives -3, a time before its start -4. For SetValue, a
        // time before the start is -3.
        EXPECT_EQ(ChronoDB_GetValue(&db, &q, &got, 0), -3);
        q = kStart - 1;
        EXPECT_EQ(ChronoDB_GetValue(&db, &q, &got, 1), -4);
        EXPECT_EQ(ChronoDB_SetValue(&db, &q, &v, 1), -3);
        ComValue wrong = Value(c.type == ComValue_Type_BOOL ? "UI8(1)" : "BOOL(true)");
        EXPECT_EQ(ChronoDB_SetValue(&db, &t, &wrong, 1), -1);
        // Slots 3 and 4 share the first block. Eight values of n bits take n bytes, and two
        // one-byte bitmaps follow, so a FLOAT file has 52 + 32 + 2 = 86 bytes.
        EXPECT_EQ(File().size(), 52u + (ComValue_Type_BitSize[c.type] + 2u));
    }
}

TEST_F(ChronoDBTest, FloatToleranceNarrowingBoolBitsNoneAndBuffer)
{
    New(ComValue_Type_FLOAT);
    uint64_t t = kStart;
    ComValue a = Value("FLOAT(23.45)"), b = Value("FLOAT(23.456)"), d = Value("DOUBLE(1.1)"), got{};
    ASSERT_EQ(ChronoDB_SetValue(&db, &t, &a, 1), 0);
    // The two differ by 0.006, which counts as equal for a float series, so nothing is written.
    EXPECT_EQ(ChronoDB_SetValue(&db, &t, &b, 1), 1);
    ASSERT_EQ(ChronoDB_SetValue(&db, &t, &d, 1), 0);
    ASSERT_EQ(ChronoDB_GetValue(&db, &t, &got, 0), 0);
    EXPECT_EQ(got.type, ComValue_Type_FLOAT);
    EXPECT_EQ(got.value.f, 1.1f);

    New(ComValue_Type_BOOL);
    ComValue on = Value("BOOL(true)"), off = Value("BOOL(false)");
    for (int i = 0; i < 8; i++) {
        t = kStart + i * kQuarter;
        ASSERT_EQ(ChronoDB_SetValue(&db, &t, i % 2 ? &on : &off, 1), 0);
    }
    t = kStart + 5 * kQuarter;
    ASSERT_EQ(ChronoDB_SetValue(&db, &t, &off, 1), 0);
    // The loop sets the odd slots, 0xaa, and clearing slot 5 takes away 0x20, which leaves 0x8a.
    // Slot 0 is the lowest bit.
    EXPECT_EQ(vt::ToHex(File().data() + 52, 3), "8aff00");  // slots 1, 3, 7 true; all stored; flags cleared

    New(ComValue_Type_NONE);
    ComValue none{};
    t = kStart + 9 * kQuarter;
    ASSERT_EQ(ChronoDB_SetValue(&db, &t, &none, 1), 0);
    EXPECT_EQ(ChronoDB_SetValue(&db, &t, &none, 1), 1);
    // Without value bytes a block is just its 2 bitmaps. Slot 9 is slot 1 of the second block, so
    // bit 1 of the third byte is set, and the skipped first block is filled with zeros.
    EXPECT_EQ(vt::ToHex(File().data() + 52, File().size() - 52), "00000200");
    EXPECT_EQ(ChronoDB_GetValue(&db, &t, nullptr, 0), 0);

    New(ComValue_Type_BUFFER);
    ComValue buf{};
    buf.type = ComValue_Type_BUFFER;
    buf.size = 20;
    for (int i = 0; i < 20; i++)
        buf.value.bytes[i] = uint8_t(i + 1);
    t = kStart;
    ASSERT_EQ(ChronoDB_SetValue(&db, &t, &buf, 1), 0);
    ASSERT_EQ(ChronoDB_GetValue(&db, &t, &got, 0), 0);
    // A slot has a fixed width, so of the 20 bytes given only the first 17 are kept.
    EXPECT_EQ(got.size, 17);  // the stored bytes come back
    EXPECT_EQ(vt::ToHex(got.value.bytes, 17), vt::ToHex(buf.value.bytes, 17));
}

TEST_F(ChronoDBTest, SparseWritesStepBackAndFarTimes)
{
    New(ComValue_Type_FLOAT);
    ComValue v = Value("FLOAT(2.5)"), got{};
    uint64_t t = kStart + 2 * 8 * kQuarter;  // block 2, slot 0
    ASSERT_EQ(ChronoDB_SetValue(&db, &t, &v, 1), 0);
    t = kStart + (10 * 8 + 3) * kQuarter;  // block 10, slot 3
    ASSERT_EQ(ChronoDB_SetValue(&db, &t, &v, 1), 0);
    // The end is that of the last block, not of the last value: 11 blocks of 8 slots make 88.
    EXPECT_EQ(ChronoDB_GetEndTime(&db), kStart + 88 * kQuarter);
    for (int block = 3; block <= 9; block++) {
        uint64_t q = kStart + block * 8 * kQuarter + 5 * kQuarter;
        // Even with 1 as last argument, a read inside a gap does not go back to the value in block
        // 2.
        EXPECT_EQ(ChronoDB_GetValue(&db, &q, &got, 1), -3) << block;
    }
    // Past the end: the last slot of the last block only, found at once even far away.
    uint64_t q = kStart + 100 * kQuarter;
    // Slot 83 does hold a value, but the read looks at slot 87 alone and does not search further
    // back.
    EXPECT_EQ(ChronoDB_GetValue(&db, &q, &got, 1), -3);  // slot 87 is empty
    t = kStart + 87 * kQuarter;
    ASSERT_EQ(ChronoDB_SetValue(&db, &t, &v, 1), 0);
    q = kStart + 1000000000000ull * kQuarter;
    EXPECT_EQ(ChronoDB_GetValue(&db, &q, &got, 1), 0);
    EXPECT_EQ(q, kStart + 87 * kQuarter);
    q = kStart + 100 * kQuarter;
    EXPECT_EQ(ChronoDB_GetValue(&db, &q, &got, 0), -3);

    // A slot whose file position passes 4 GiB is refused, nothing wraps onto the header.
    ChronoDB_Slot slot;
    // A block of floats is 34 bytes, so this one would start at 52 + 34 * 126322566 = 4294967296,
    // one more than 32 bits can hold.
    uint64_t far = kStart + 126322566ull * 8 * kQuarter;  // its block would start at 2^32
    EXPECT_EQ(ChronoDB_Calculate(&db, far, &slot), -2);
    EXPECT_EQ(ChronoDB_SetValue(&db, &far, &v, 1), -3);
    // The block before starts at 2^32 - 34, and its flag byte is the last of its 34. The position
    // is calculated but not written, since a write would make the file 4 GiB long.
    far = kStart + (126322565ull * 8 + 7) * kQuarter;  // its flag bitmap is the last 32-bit position
    ASSERT_EQ(ChronoDB_Calculate(&db, far, &slot), 0);
    EXPECT_EQ(slot.flagPos, UINT32_MAX);
    auto header = File().substr(0, 52);
    // Compares version and id, the first 17 bytes, as the fields further on depend on the unit and
    // on the values written.
    EXPECT_EQ(header.substr(0, 17), std::string(reinterpret_cast<const char*>(vt::Hex(kHeader).data()), 17));
}

TEST_F(ChronoDBTest, CreateRefusesBadSettingsAndEmptiesTheFile)
{
    ASSERT_EQ(Open(), 1);
    // An interval of 0 is refused; slot numbers come from dividing by it.
    EXPECT_EQ(ChronoDB_Create(&db, kStart, 0, ComValue_Type_FLOAT), -2);
    EXPECT_EQ(ChronoDB_Create(&db, kStart, kQuarter, 18), -2);
    ASSERT_EQ(ChronoDB_Create(&db, kStart + 5, kQuarter, ComValue_Type_FLOAT), 0);
    EXPECT_EQ(db.startTime, kStart);  // rounded down
    ComValue v = Value("FLOAT(1)");
    for (int i = 0; i < 40; i++) {
        uint64_t t = kStart + i * kQuarter;
        ChronoDB_SetValue(&db, &t, &v, 1);
    }
    ASSERT_EQ(ChronoDB_Create(&db, kStart, kQuarter, ComValue_Type_UI8), 0);
    // The 40 floats filled 5 blocks; creating the series again cuts the file back to its header.
    EXPECT_EQ(File().size(), 52u);
    uint64_t t = kStart;
    // A series without values gives -4 even at its own start time, and even when stepping back is
    // allowed.
    EXPECT_EQ(ChronoDB_GetValue(&db, &t, nullptr, 1), -4);
}

TEST_F(ChronoDBTest, BadHeadersAreKeptAsideAndRefused)
{
    New(ComValue_Type_FLOAT);
    ComValue v = Value("FLOAT(3)");
    uint64_t t = kStart;
    ASSERT_EQ(ChronoDB_SetValue(&db, &t, &v, 1), 0);
    Close();
    const std::string good = File();
    // Makes the CRC match again after a change, so that a header is refused for the changed field
    // and not for its checksum. It covers bytes 1 to 49, not the version, and is stored high byte
    // first.
    auto withCrc = [](std::string h) {
        uint16_t c = crc16(0xFFFF, h.data() + 1, 49);
        h[50] = char(c >> 8);
        h[51] = char(c);
        return h;
    };
    // The older version numbers still have to open.
    for (int version : {0, 1}) {
        std::string h = good;
        h[0] = char(version);
        WriteFile(withCrc(h));
        EXPECT_EQ(Open(), 0) << version;
        Close();
    }
    std::vector<std::string> bad = {good.substr(0, 51)};
    {
        std::string h = good;
        h[0] = 3;
        bad.push_back(withCrc(h));
        h = good;
        memset(&h[33], 0, 8);  // interval 0
        bad.push_back(withCrc(h));
        h = good;
        h[41] = 18;  // no such type
        bad.push_back(withCrc(h));
    }
    // Flips the lowest or highest bit of every fifth byte without mending the CRC, up to byte 51
    // in the CRC itself. Byte 0 is left out because the CRC does not cover it.
    for (int byte = 1; byte < 52; byte += 5)
        for (int bit : {0, 7}) {
            std::string h = good;
            h[byte] = char(h[byte] ^ (1 << bit));
            bad.push_back(h);
        }
    for (size_t i = 0; i < bad.size(); i++) {
        SCOPED_TRACE(i);
        WriteFile(bad[i]);
        EXPECT_EQ(Open(), -4);
        const std::string kept = dir / "cdb/" + std::string(kId) + ".cdb.broken";
        EXPECT_EQ(vt::ReadFile(kept), bad[i]);  // kept byte for byte
        EXPECT_FALSE(File_Exist(("cdb/" + std::string(kId) + ".cdb").c_str()));
        unlink(kept.c_str());  // an earlier copy is never replaced: make room for the next
    }
    EXPECT_EQ(Open(), 1);  // a fresh series may start
}

TEST_F(ChronoDBTest, ExportCopiesARangeWithAnotherInterval)
{
    New(ComValue_Type_UI16);
    ChronoDB_SetUnit(&db, "W");
    for (int i = 0; i < 16; i++) {
        ComValue v{};
        v.type = ComValue_Type_UI16;
        v.value.u16 = uint16_t(i * 10);
        uint64_t t = kStart + i * kQuarter;
        ASSERT_EQ(ChronoDB_SetValue(&db, &t, &v, 1), 0);
    }
    ChronoDB dst{};
    ASSERT_EQ(ChronoDB_Initialize(&dst, "cdb", "00000000-0000-4000-8000-000000000002"), 1);
    // Takes every second slot from 2 up to 12 into a series that has no settings yet, so the
    // export has to create them.
    EXPECT_EQ(ChronoDB_Export(&db, kStart + 2 * kQuarter, kStart + 12 * kQuarter, 2 * kQuarter, &dst), 0);
    EXPECT_STREQ(dst.unit, "W");
    ComValue got{};
    uint64_t t = kStart + 6 * kQuarter;
    ASSERT_EQ(ChronoDB_GetValue(&dst, &t, &got, 0), 0);
    EXPECT_EQ(got.value.u16, 60);
    t = kStart + 12 * kQuarter;
    // The end of the range is exclusive: slot 12 of the source was not copied, though the time
    // lies within the target's one block.
    EXPECT_EQ(ChronoDB_GetValue(&dst, &t, &got, 0), -3);
    // A range that lies wholly after the last value is refused.
    EXPECT_EQ(ChronoDB_Export(&db, kStart + 20 * kQuarter, kStart + 30 * kQuarter, kQuarter, &dst), -1);
    ChronoDB_Dispose(&dst);
}

TEST_F(ChronoDBTest, FilesCrossWithTheIndependentReader)
{
    const std::string py = "/usr/bin/python3 " + std::string(VORN_SOURCE_DIR) + "/tests/support/cdb.py ";
    New(ComValue_Type_I16);
    ChronoDB_SetUnit(&db, "kWh");
    // Slot 30 lies in the fourth block, hence 4 blocks and an end at slot 32 in the dump. The
    // values are the negated slot numbers: -5 is printed as fffb.
    for (int slot : {0, 5, 13, 30}) {
        ComValue v{};
        v.type = ComValue_Type_I16;
        v.value.i16 = int16_t(-slot);
        uint64_t t = kStart + slot * kQuarter;
        ASSERT_EQ(ChronoDB_SetValue(&db, &t, &v, 1), 0);
    }
    ASSERT_EQ(ChronoDB_WriteHeader(&db), 0);  // the header's endTime is as of its last write
    Close();
    std::string path = "cdb/" + std::string(kId) + ".cdb";
    EXPECT_EQ(vt::Sh(py + "dump " + path),
              "{\"blocks\": 4, \"end\": " + std::to_string(kStart + 32 * kQuarter) +
                  ", \"interval\": 900000, \"start\": 1761955200000, \"type\": 6, \"unit\": \"kWh\", \"uuid\": \"" +
                  kId + "\", \"version\": 2}\n0 0000\n5 fffb\n13 fff3\n30 ffe2\n");

    ASSERT_EQ(vt::Sh(py + "write " + path + " '{\"uuid\": \"" + kId +
                     "\", \"start\": 1000, \"interval\": 10, \"type\": 9, \"unit\": \"on\", "
                     "\"values\": {\"2\": 1, \"3\": 0, \"17\": 1}}'"),
              "");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(db.type, ComValue_Type_BOOL);
    EXPECT_STREQ(db.unit, "on");
    // Slot 17 lies in the third block, so the series ends after 24 slots of 10 ms.
    EXPECT_EQ(ChronoDB_GetEndTime(&db), 1000u + 24 * 10);
    struct {
        uint64_t t;
        int result;
        int value;
    } reads[] = {{1020, 0, 1}, {1035, 0, 0}, {1040, -3, 0}, {1170, 0, 1}, {999, -4, 0}};
    // 1035 falls into slot 3, which holds a stored false, while slot 4 at 1040 was not written;
    // the two must give different results.
    for (const auto& r : reads) {
        ComValue got{};
        uint64_t t = r.t;
        EXPECT_EQ(ChronoDB_GetValue(&db, &t, &got, 0), r.result) << r.t;
        if (r.result == 0) {
            EXPECT_EQ(got.value.b, r.value) << r.t;
        }
    }
}

TEST_F(ChronoDBTest, KillDuringWritesLeavesEverySlotOldNewOrEmpty)
{
    New(ComValue_Type_DOUBLE, 1000);
    // Closed before the fork so that the child starts with a handle of its own and does not share
    // the parent's.
    Close();
    for (int round = 0; round < 6; round++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ChronoDB c{};
            // _exit ends the child without running the destructors of the fixture, which would act
            // on the parent's temporary folder.
            if (ChronoDB_Initialize(&c, "cdb", kId) != 0)
                _exit(2);
            for (uint64_t i = 0;; i++) {  // values are always 1000 * round + slot or 1000 * (round + 1) + slot
                ComValue v{};
                v.type = ComValue_Type_DOUBLE;
                uint64_t slot = i % 200;
                v.value.d = double(1000 * (round + 1) + slot);
                uint64_t t = kStart + slot * 1000;
                ChronoDB_SetValue(&c, &t, &v, 1);
            }
        }
        usleep(20000 + round * 7000);
        kill(child, SIGKILL);
        int status;
        // Waits until the child is really gone, so that nobody writes while the file is read.
        waitpid(child, &status, 0);
        ASSERT_EQ(Open(), 0) << round;
        for (uint64_t slot = 0; slot < 200; slot++) {
            ComValue got{};
            uint64_t t = kStart + slot * 1000;
            int r = ChronoDB_GetValue(&db, &t, &got, 0);
            if (r == -3)
                continue;  // empty
            ASSERT_EQ(r, 0);
            double d = got.value.d;
            // Slot 7 written in round 2 holds 3007, which gives k = 3. A half-written double would
            // hardly give a whole number between 1 and round + 1.
            double k = (d - double(slot)) / 1000;  // the round that wrote it
            EXPECT_TRUE(k == double(int(k)) && k >= 1 && k <= round + 1) << slot << " " << d;
        }
        Close();
    }
}
