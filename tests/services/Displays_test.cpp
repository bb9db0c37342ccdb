#include <gtest/gtest.h>

#include "Libs/JSON/JSON.h"
#include "services/Displays.h"

TEST(Displays, RegisterRefusesDuplicatesAndPagesWithoutUUIDAndKeepsTheCallersObject)
{
    Displays d{};
    json_t* a = json_pack("{ss}", "uuid", "a");
    json_t* a2 = json_pack("{ss}", "uuid", "a");
    json_t* none = json_pack("{si}", "uuid", 3);
    EXPECT_EQ(Displays_RegisterDisplay(&d, a), 0);
    EXPECT_EQ(Displays_RegisterDisplay(&d, a2), 1);
    EXPECT_EQ(Displays_RegisterDisplay(&d, none), -1);
    EXPECT_EQ(a->refcount, 2u);
    EXPECT_EQ(Displays_GetDisplay(&d, "a"), a);
    EXPECT_EQ(Displays_GetDisplay(&d, "b"), nullptr);
    json_object_set_new(a, "path", json_string("App"));  // a later change shows in the registry
    EXPECT_STREQ(json_string_value(json_object_get(Displays_GetDisplay(&d, "a"), "path")), "App");
    Displays_UnregisterDisplay(&d, none);  // unknown: nothing changes
    EXPECT_EQ(d.displays.count, 1);
    Displays_UnregisterDisplay(&d, a2);  // by "uuid"
    EXPECT_EQ(d.displays.count, 0);
    EXPECT_EQ(a->refcount, 1u);
    json_decref(a);
    json_decref(a2);
    json_decref(none);
}
