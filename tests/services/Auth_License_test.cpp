#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "services/Auth_License.h"
#include "support/Support.h"

namespace {

constexpr const char* kId = "74c060e4-dc80-00b0-d370-402cbc00d0eb";

std::vector<uint8_t> Image(const Auth_License& r)
{
    std::vector<uint8_t> out(300, 0xee);
    EXPECT_EQ(Auth_License_WriteToBuffer(&r, out.data(), int(out.size())), 256);
    return out;
}

Auth_License Sample()
{
    Auth_License r;
    Auth_License_Initialize(&r, kId, 7);
    uint8_t fp[3] = {1, 2, 3}, key[64];
    for (int i = 0; i < 64; i++)
        key[i] = uint8_t(0x40 + i);
    EXPECT_EQ(Auth_License_SetFingerprint(&r, fp, 3), 0);
    EXPECT_EQ(Auth_License_SetKey(&r, key, 64), 0);
    return r;
}

}  // namespace

TEST(Auth_License, ImageLayout)
{
    Auth_License r = Sample();
    std::vector<uint8_t> image = Image(r);
    std::string expected = "010203" + std::string(122, '0');
    expected += "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
                "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f";
    expected += "01" + std::string(222, '0') + "74c060e4dc8000b0d370402cbc00d0eb" + std::string(88, '0');
    EXPECT_EQ(vt::ToHex(image.data(), image.size()), expected);  // the rest of out zeroed too

    Auth_License back;
    ASSERT_EQ(Auth_License_ReadFromBuffer(&back, image.data(), 256), 0);
    EXPECT_STREQ(back.id.string, kId);
    EXPECT_EQ(back.flag, 1);  // 7 was written as 1
    EXPECT_EQ(back.hasFingerprint, 1);
    EXPECT_EQ(back.hasKey, 1);
    EXPECT_EQ(memcmp(back.key, r.key, 64), 0);
    image[128] = 9;
    ASSERT_EQ(Auth_License_ReadFromBuffer(&back, image.data(), 256), 0);
    EXPECT_EQ(back.flag, 1);
    EXPECT_EQ(Auth_License_ReadFromBuffer(&back, image.data(), 255), -1);
    EXPECT_STREQ(back.id.string, kId);  // untouched
    uint8_t small[255];
    EXPECT_EQ(Auth_License_WriteToBuffer(&r, small, 255), -1);

    Auth_License copy;
    Auth_License_Initialize(&copy, nullptr, 0);
    EXPECT_STREQ(copy.id.string, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(Auth_License_Copy(&copy, &r), 0);
    EXPECT_EQ(copy.flag, 1);
    EXPECT_EQ(Image(copy), Image(r));
    Auth_License bad;
    Auth_License_Initialize(&bad, "not-a-uuid", 1);
    EXPECT_TRUE(uuid_IsEmpty(bad.id.bytes));
}

TEST(Auth_License, SetRefusesTooLongAndDerivesFlags)
{
    struct Row {
        int length;
        uint8_t fill;
        int result, has;
    } rows[] = {{64, 5, 0, 1}, {65, 6, -1, 1}, {-1, 6, -1, 1}, {10, 0, 0, 0}, {0, 0, 0, 0}, {10, 9, 0, 1}};
    Auth_License r;
    Auth_License_Initialize(&r, kId, 1);
    for (auto& row : rows) {
        SCOPED_TRACE(row.length);
        std::vector<uint8_t> bytes(80, row.fill);
        Auth_License before = r;
        EXPECT_EQ(Auth_License_SetKey(&r, bytes.data(), row.length), row.result);
        EXPECT_EQ(Auth_License_SetFingerprint(&r, bytes.data(), row.length), row.result);
        EXPECT_EQ(r.hasKey, row.has);
        EXPECT_EQ(r.hasFingerprint, row.has);
        if (row.result != 0) {
            EXPECT_EQ(memcmp(r.key, before.key, 64), 0);
        } else {
            for (int i = 0; i < 64; i++)
                ASSERT_EQ(r.key[i], i < row.length ? row.fill : 0) << i;
        }
    }
    Auth_License_ClearKey(&r);
    EXPECT_EQ(r.hasKey, 0);
    EXPECT_EQ(r.hasFingerprint, 1);
    Auth_License_ClearFingerprint(&r);
    EXPECT_EQ(r.hasFingerprint, 0);
    EXPECT_TRUE(std::all_of(r.fingerprint, r.fingerprint + 64, [](uint8_t b) { return b == 0; }));
}

TEST(Auth_License, FilesBySizeAndMode)
{
    vt::TempDir dir;
    Auth_License r = Sample(), back;
    EXPECT_EQ(Auth_License_ReadFromFile(&back, "missing.lic"), 1);
    ASSERT_EQ(Auth_License_WriteToFile(&r, "a.lic"), 0);
    struct stat st;
    ASSERT_EQ(stat("a.lic", &st), 0);
    EXPECT_EQ(st.st_size, 256);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string image = vt::ReadFile("a.lic");

    vt::WriteFile("short.lic", image.substr(0, 255));
    EXPECT_EQ(Auth_License_ReadFromFile(&back, "short.lic"), -1);
    vt::WriteFile("long.lic", image + std::string(44, 'x'));
    ASSERT_EQ(Auth_License_ReadFromFile(&back, "long.lic"), 0);
    EXPECT_EQ(Image(back), Image(r));

    // A read-only record is still a record, not a missing one.
    chmod("a.lic", 0400);
    ASSERT_EQ(Auth_License_ReadFromFile(&back, "a.lic"), 0);
    EXPECT_STREQ(back.id.string, kId);
    EXPECT_EQ(Auth_License_WriteToFile(&r, "no-such-folder/x.lic"), -2);
}

TEST(Auth_License, WriteIsReadBackAndCompared)
{
    vt::TempDir dir;
    struct Row {
        int at;  // image byte corrupted by the writer; -1 none, -2 file cut short
        int result;
    } rows[] = {{-1, 0}, {250, -5}, {0, -6}, {63, -6}, {64, -7}, {127, -7}, {128, 0}, {200, 0}, {-2, -4}};
    static int s_At;
    g_Auth_License_WriteFile = [](const char* path, const uint8_t* image, int length) {
        std::vector<uint8_t> copy(image, image + length);
        if (s_At >= 0)
            copy[size_t(s_At)] ^= 0x80;
        return Auth_License_WriteFileAtomic(path, copy.data(), s_At == -2 ? 100 : length);
    };
    Auth_License r = Sample();
    for (auto& row : rows) {
        SCOPED_TRACE(row.at);
        s_At = row.at;
        EXPECT_EQ(Auth_License_WriteToFile(&r, "a.lic"), row.result);
    }
    g_Auth_License_WriteFile = Auth_License_WriteFileAtomic;
}
