#include <gtest/gtest.h>

#include <string>

#include "hardware/QuenthalBootloaderClient.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

QuenthalBootloader_HWInfo Board()
{
    QuenthalBootloader_HWInfo info{};
    info.mode = 2;
    info.modelID = 3;
    strcpy(info.modelName, "IO4");
    strcpy(info.fwRelease, "develop");
    info.fwVersion = 6;
    return info;
}

// A file from the generator written from the ".ofw" layout.
std::string Ofw(const vt::TempDir& dir, const std::string& args)
{
    std::string out = dir / "f.ofw";
    EXPECT_NE(vt::Sh("/usr/bin/python3 " VORN_SOURCE_DIR "/tests/support/ofw.py " + out + " " + args), "<failed>");
    return vt::ReadFile(out);
}

}  // namespace

TEST(FirmwareFile, ValidationTable)
{
    vt::TempDir dir;
    struct Case {
        const char* args;
        bool beta;
        uint8_t boardId;
        int expected;
    };
    const Case cases[] = {
        {"", false, 3, 0},
        {"flip=30", false, 3, -2},
        {"flip=150", false, 3, -2},
        {"flip=3", false, 3, -2},
        {"n=100", false, 3, -3},  // records after N would go unchecked
        {"cut=4", false, 3, -3},
        {"build=beta", false, 3, -7},
        {"build=production", true, 3, -7},
        {"build=beta", true, 3, 0},
        {"release=stable", false, 3, -4},
        {"model=IO5", false, 3, -5},
        {"id=4", false, 3, -6},
        {"id=0", false, 0, 0},  // the bootloader reports model id 0
        {"version=0", false, 3, -1},
        {"records=0", false, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string f = Ofw(dir, c.args);
        QuenthalBootloader_HWInfo info = Board();
        info.hwBeta = c.beta;
        info.modelID = c.boardId;
        QuenthalBootloader_OFW h{};
        EXPECT_EQ(QuenthalBootloaderClient_ParseFile(reinterpret_cast<const uint8_t*>(f.data()), uint32_t(f.size()),
                                                     &info, &h),
                  c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(h.recordCount, 10u);
            EXPECT_EQ(uint8_t(f[h.recordsOffset]), 10);
            EXPECT_EQ(h.startAddress, 0x08004000u);
            EXPECT_EQ(h.length, 1000u);
            EXPECT_EQ(h.crc, 0xBEEF);
        }
    }
    // Cut inside the header: every field must be there.
    std::string f = Ofw(dir, "");
    for (uint32_t n : {0u, 19u, 20u, 30u, 45u}) {
        std::string head = f.substr(0, n);
        QuenthalBootloader_HWInfo info = Board();
        EXPECT_LT(QuenthalBootloaderClient_ParseFile(reinterpret_cast<const uint8_t*>(head.data()), n, &info, nullptr),
                  0)
            << n;
    }
}

TEST(FirmwareFile, ListSelectsTheHighestFile)
{
    struct Case {
        const char* json;
        int result;
        uint32_t latest;
    };
    const Case cases[] = {
        {R"({"list":[{"name":"1.ofw","dir":false},{"name":"12.ofw","dir":false},{"name":"3.ofw","dir":false},)"
         R"({"name":"99.ofw","dir":true},{"name":"notes.txt","dir":false}]})",
         0, 12},
        {R"({"list":[{"name":"0.ofw"},{"name":"x.ofw"},{"name":".ofw"},{"name":"-5.ofw"},{"name":"7.ofwx"}]})", 1, 0},
        {R"({"list":[]})", 1, 0},
        {R"({"files":[]})", -2, 0},
        {R"({"list":{}})", -2, 0},
        {"not json", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        uint32_t latest = 0;
        EXPECT_EQ(QuenthalBootloaderClient_SelectLatest(c.json, &latest), c.result);
        EXPECT_EQ(latest, c.latest);
    }
}

TEST(FirmwareFile, BoardTextsReachURLsOnlyAsPlainNames)
{
    QuenthalBootloader_HWInfo info = Board();
    char out[128];
    EXPECT_EQ(QuenthalBootloaderClient_GetURL("https://fw", &info, 0, out, sizeof out), 47);
    EXPECT_STREQ(out, "https://fw/IO4/v3/production/develop/?json=true");
    EXPECT_GT(QuenthalBootloaderClient_GetURL("https://fw", &info, 12, out, sizeof out), 0);
    EXPECT_STREQ(out, "https://fw/IO4/v3/production/develop/12.ofw");
    EXPECT_GT(QuenthalBootloaderClient_GetOWFPath("HW", &info, 12, out, sizeof out), 0);
    EXPECT_STREQ(out, "HW/IO4_v3_stable_develop_12.ofw");
    info.hwBeta = true;
    QuenthalBootloaderClient_GetOWFPath("HW", &info, 12, out, sizeof out);
    EXPECT_STREQ(out, "HW/IO4_v3_beta_develop_12.ofw");
    EXPECT_EQ(QuenthalBootloaderClient_GetOWFPath("HW", &info, 12, out, 10), -2);
    for (const char* bad : {"../etc", "a/b", ".hidden", "", "a b", "x?y", "a%2f"}) {
        SCOPED_TRACE(bad);
        QuenthalBootloader_HWInfo hostile = Board();
        snprintf(hostile.modelName, sizeof hostile.modelName, "%s", bad);
        EXPECT_EQ(QuenthalBootloaderClient_GetOWFPath("HW", &hostile, 1, out, sizeof out), -1);
        EXPECT_EQ(QuenthalBootloaderClient_GetURL("https://fw", &hostile, 1, out, sizeof out), -1);
        hostile = Board();
        snprintf(hostile.fwRelease, sizeof hostile.fwRelease, "%s", bad);
        EXPECT_EQ(QuenthalBootloaderClient_GetOWFPath("HW", &hostile, 1, out, sizeof out), -1);
    }
    EXPECT_TRUE(QuenthalBootloader_SafeName("IO-4_b.2"));
}

TEST(FirmwareFile, HeartbeatsFillTheBoardRecordWithinBounds)
{
    // kind 1, firmware mode, id 3, "IO4", hw 2, beta 1, fw 6, target 0, "develop"
    std::vector<uint8_t> b = vt::Hex("01 02 03 49 4f 34 00 02 01 00000006 00000000 64 65 76 65 6c 6f 70 00");
    Buffer buf{};
    Buffer_Set(&buf, b.data(), uint32_t(b.size()));
    Buffer_ForwardWrite(&buf, uint32_t(b.size()));
    QuenthalBootloader_HWInfo info{};
    info.fwTarget = 9;
    ASSERT_EQ(QuenthalBootloader_HWInfo_ReadHeartbeat(&info, &buf), 0);
    EXPECT_EQ(info.mode, 2);
    EXPECT_STREQ(info.modelName, "IO4");
    EXPECT_TRUE(info.hwBeta);
    EXPECT_EQ(info.fwVersion, 6u);
    EXPECT_EQ(info.fwTarget, 0u);
    EXPECT_STREQ(info.fwRelease, "develop");

    // Bootloader mode: release "stable", the target kept; mode 9 is stored as 0.
    for (uint8_t mode : {1, 9}) {
        std::vector<uint8_t> boot = vt::Hex("01 01 00 49 4f 34 00 02 00 00000001");
        boot[1] = mode;
        Buffer_Set(&buf, boot.data(), uint32_t(boot.size()));
        Buffer_ForwardWrite(&buf, uint32_t(boot.size()));
        info.fwTarget = 9;
        ASSERT_EQ(QuenthalBootloader_HWInfo_ReadHeartbeat(&info, &buf), 0);
        EXPECT_EQ(info.mode, mode == 1 ? 1 : 0);
        EXPECT_EQ(info.fwTarget, 9u);
        EXPECT_STREQ(info.fwRelease, "stable");
    }
    // A 40-character model name or a release without its end is refused whole.
    std::vector<uint8_t> longName = vt::Hex("01 02 03");
    longName.insert(longName.end(), 40, 'A');
    for (uint8_t x : vt::Hex("00 02 01 00000006 00000000 64 00"))
        longName.push_back(x);
    std::vector<uint8_t> openRelease = vt::Hex("01 02 03 49 00 02 01 00000006 00000000 64 65");
    for (auto* bytes : {&longName, &openRelease}) {
        Buffer_Set(&buf, bytes->data(), uint32_t(bytes->size()));
        Buffer_ForwardWrite(&buf, uint32_t(bytes->size()));
        QuenthalBootloader_HWInfo before = info;
        EXPECT_EQ(QuenthalBootloader_HWInfo_ReadHeartbeat(&info, &buf), 1);
        EXPECT_EQ(memcmp(&before, &info, sizeof info), 0);
    }
}
