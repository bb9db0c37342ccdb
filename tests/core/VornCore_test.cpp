#include <gtest/gtest.h>

#include <cstring>

#include "Libs/ComID.h"
#include "Libs/UUID.h"
#include "core/VornCore.h"
#include "support/Support.h"

TEST(VornCore, IdentityConstantsAgree)
{
    uuid type;
    ASSERT_EQ(uuid_Parse(&type, VORNCORE_DEVICE_TYPE_TEXT), 0);
    EXPECT_EQ(memcmp(type.bytes, VORNCORE_DEVICE_TYPE, 16), 0);
    EXPECT_EQ(memcmp(VORNCORE_DEFAULT_MAC, VORNCORE_DEVICE_TYPE + 10, 6), 0);
}

TEST(VornCore, ComIDFromMACSetsTypeAndMACOnly)
{
    ComID id;
    memset(&id, 0xA5, sizeof id);  // every other field must be cleared
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    ComID_FromMAC(&id, mac);
    EXPECT_EQ(vt::ToHex(id.deviceType, 4), "50469327");
    EXPECT_EQ(vt::ToHex(id.DeviceID, 6), "001122334455");
    EXPECT_EQ(id.Index, 0);
    EXPECT_EQ(id.Type, 0u);
    EXPECT_EQ(id.ValueType, 0u);
    EXPECT_EQ(id.S1, 0);
    EXPECT_EQ(id.S2, 0);
    EXPECT_STREQ(ComID_ToString(&id), "50469327-0000-0000-0000-001122334455");

    ComID_FromMAC(&id, nullptr);
    EXPECT_STREQ(ComID_ToString(&id), "50469327-0000-0000-0000-c5d8fd31c66c");
}

TEST(VornCore, SmallHelpers)
{
    struct {
        int b;
        const char* text;
    } bools[] = {{1, "True"}, {0, "False"}, {2, "False"}, {-1, "False"}};
    for (auto& c : bools)
        EXPECT_STREQ(BoolStr(c.b), c.text) << c.b;
    EXPECT_EQ(endian_reverse32(0x01020304u), 0x04030201u);
    EXPECT_EQ(endian_reverse32(0xFF000080u), 0x800000FFu);
}

TEST(VornCore, NoChildSessionWithoutTheCoreSession)
{
    ASSERT_EQ(g_VornCore.core_session, nullptr);
    ComValue channel{};
    ComValue_SetUInt8(&channel, 12);
    vOduSession* child = nullptr;
    EXPECT_EQ(VornCore_SpawnSession(&channel, "6d6f90ce-ba4c-4431-8d40-97641758cfe9", &child), -2);
    EXPECT_EQ(child, nullptr);
}
