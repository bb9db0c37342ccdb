#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "com/vOduLink.h"
#include "support/LinkFrame.h"
#include "support/Support.h"

namespace {

using vt::RefFrame;
using vt::RefX25;

std::string FrameHex(const vOduLink_Buffer& b) { return vt::ToHex(b.frame, b.size); }

TEST(vOduLinkBuffer, ReferenceCrcMatchesTheKnownCheck)
{
    const std::string digits = "123456789";
    EXPECT_EQ(RefX25(std::vector<uint8_t>(digits.begin(), digits.end())), 0x906E);
}

TEST(vOduLinkBuffer, PrepareFramesTheBodyPlacedBehindTheHeader)
{
    const struct {
        uint8_t kind;
        std::vector<uint8_t> body;
        const char* known;  // a vector worked out by hand, where there is one
    } cases[] = {
        {0xFF, {'a', 'b', 'c'}, "ff000332a46162639e25"},
        {0xFF, {}, nullptr},
        {0xAA, {}, "aa0000ba61"},
        {0xAB, {}, "ab0000e0bd"},
        {0xAC, {}, "ac00006cb8"},
        {0xFF, {0x00}, nullptr},
        {0xFF, std::vector<uint8_t>(500, 0x5A), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << " body " << c.body.size());
        vOduLink_Buffer b{};
        memset(b.frame, 0xEE, sizeof b.frame);
        b.cursor = 17;
        vOduLink_ResetBuffer(&b);
        std::copy(c.body.begin(), c.body.end(), b.frame + vOduLink_HEADER_SIZE);
        b.size = uint16_t(c.body.size());

        vOduLink_PrepareBuffer(&b, c.kind);

        const std::vector<uint8_t> want = RefFrame(c.kind, c.body);
        EXPECT_EQ(b.size, c.body.empty() ? 5u : c.body.size() + 7);
        EXPECT_EQ(FrameHex(b), vt::ToHex(want.data(), want.size()));
        if (c.known) {
            EXPECT_EQ(FrameHex(b), c.known);
        }
        EXPECT_EQ(b.frame[b.size], 0xEE);  // nothing written behind the frame
        EXPECT_EQ(b.ready, 1);
        EXPECT_EQ(b.kind, c.kind);
        EXPECT_EQ(b.cursor, 0);
    }
}

TEST(vOduLinkBuffer, ResetKeepsEnabledAndCountersOnly)
{
    vOduLink_Buffer b{};
    b.enabled = 1;
    b.counters = {1, 2, 3, 4};
    b.lastSecond = {5, 6, 7, 8};
    b.frame[5] = 'x';
    b.size = 1;
    vOduLink_PrepareBuffer(&b, 0xFF);
    ASSERT_EQ(b.ready, 1);
    b.cursor = 4;

    vOduLink_ResetBuffer(&b);
    EXPECT_EQ(b.ready, 0);
    EXPECT_EQ(b.kind, 0);
    EXPECT_EQ(b.cursor, 0);
    EXPECT_EQ(b.size, 0);
    EXPECT_EQ(b.enabled, 1);
    EXPECT_EQ(b.counters.frames, 3u);
    EXPECT_EQ(b.lastSecond.failures, 8u);
}

TEST(vOduLinkBuffer, BodyOverTheLinkMaximumIsNotFramed)
{
    for (uint16_t n : {uint16_t(501), uint16_t(504), uint16_t(65535)}) {
        SCOPED_TRACE(n);
        vOduLink_Buffer b{};
        b.size = n;
        vOduLink_PrepareBuffer(&b, 0xFF);  // ASan: nothing written past the storage
        EXPECT_EQ(b.ready, 0);
        EXPECT_EQ(b.size, 0);
    }
}

}  // namespace
