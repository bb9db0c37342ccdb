#include <gtest/gtest.h>

#include <algorithm>
#include <qrcodegen/qrcodegen.h>
#include <string>
#include <vector>

#include "Libs/QR.h"

namespace {

// The library's own symbol for the text with the fixed parameters.
std::vector<std::vector<bool>> Modules(const std::string& text)
{
    uint8_t qr[qrcodegen_BUFFER_LEN_MAX], work[qrcodegen_BUFFER_LEN_MAX];
    EXPECT_TRUE(qrcodegen_encodeText(text.c_str(), work, qr, qrcodegen_Ecc_LOW, 1, 18, qrcodegen_Mask_AUTO, true));
    const int s = qrcodegen_getSize(qr);
    std::vector<std::vector<bool>> m(s, std::vector<bool>(s));
    for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++)
            m[y][x] = qrcodegen_getModule(qr, x, y);
    return m;
}

bool Pixel(const std::vector<uint8_t>& image, int line_bytes, int x, int y)
{
    return (image[y * line_bytes + x / 8] >> (x % 8)) & 1;
}

}  // namespace

TEST(QR, ImageIsTheSymbolDrawnTwoByTwo)
{
    struct Case {
        std::string text;
        int modules;
    };
    const Case cases[] = {
        {"HELLO", 21},                                                                // version 1
        {"https://example.invalid/device/8f2c61d4-7d43-4e1b-a4f2-0c9d2b1e5a77", 33},  // version 4
        {std::string(300, 'x'), 61},                                                  // version 11
        {std::string(700, 'q'), 89},                                                  // version 18
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modules);
        const auto m = Modules(c.text);
        ASSERT_EQ(static_cast<int>(m.size()), c.modules);
        const int s = c.modules, line = (2 * s + 7) / 8;
        EXPECT_EQ(QR_GetImageSize(c.text.c_str()), 2 * s);
        std::vector<uint8_t> image(2 * s * line + 3, 0xEE);
        int width = 0;
        ASSERT_EQ(QR_TextGenerator(c.text.c_str(), image.data(), static_cast<uint32_t>(image.size()), &width), 0);
        EXPECT_EQ(width, 2 * s);
        for (int y = 0; y < 2 * s; y++)
            for (int x = 0; x < 8 * line; x++)
                ASSERT_EQ(Pixel(image, line, x, y), x < 2 * s && m[y / 2][x / 2]) << x << "," << y;
        for (size_t i = 2 * s * line; i < image.size(); i++)
            EXPECT_EQ(image[i], 0) << "zeroed first";
    }
}

TEST(QR, HelloLineByHandAndShortBuffers)
{
    std::vector<uint8_t> image(252);
    ASSERT_EQ(QR_TextGenerator("HELLO", image.data(), 252, nullptr), 0);
    // Line 0: the two finder patterns' top rows with their separators: modules
    // 0-6 and 14-20 dark, 7 and 13 light, 6 bytes a line, bit 0 first.
    EXPECT_EQ(image[0], 0xFF);
    EXPECT_EQ(image[1], 0x3F);
    EXPECT_EQ(image[3] & 0xFC, 0xF0);
    EXPECT_EQ(image[4], 0xFF);
    EXPECT_EQ(image[5], 0x03);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 6, image.begin() + 6));  // lines 0 and 1 alike

    std::vector<uint8_t> cut(251, 0xEE);
    EXPECT_EQ(QR_TextGenerator("HELLO", cut.data(), 251, nullptr), -4);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), image.begin()));  // drawn up to the end of the room

    int width = -7;
    EXPECT_EQ(QR_TextGenerator("HELLO", nullptr, 252, &width), -1);
    const std::string too_long(800, 'a');
    EXPECT_EQ(QR_TextGenerator(too_long.c_str(), image.data(), 252, &width), -2);
    EXPECT_EQ(width, -7);
    EXPECT_EQ(QR_GetImageSize(too_long.c_str()), -1);
    EXPECT_EQ(QR_GetImageSize(nullptr), -1);
}
