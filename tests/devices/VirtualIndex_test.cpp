#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "devices/VirtualIndex.h"

// Random adds and removes against a plain model: the first record added under
// a text is the one found, and a remove only takes the record it names.
TEST(VirtualIndex, AgreesWithAModelThroughGrowthAndRemoval)
{
    // Records carry their keys: several records share a key, as points of one name do.
    struct Record {
        char key[24];
    };
    // Every third key is too long for a slot and is read from its record.
    static Record records[900];
    for (int r = 0; r < 900; r++)
        snprintf(records[r].key, sizeof records[r].key, r % 3 ? "k%d" : "key:%016d", r % 300);
    VirtualIndex index;
    ASSERT_EQ(VirtualIndex_Initialize(&index, [](const void* r) -> const char* { return ((const Record*)r)->key; }), 0);
    std::map<std::string, void*> model;
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; step++) {
        Record* item = &records[rng() % 900];
        std::string key = item->key;
        if (rng() % 3) {
            VirtualIndex_Add(&index, item);
            model.emplace(key, item);  // keeps what is there
        } else {
            VirtualIndex_Remove(&index, item);
            if (auto it = model.find(key); it != model.end() && it->second == item)
                model.erase(it);
        }
        if (step % 97 == 0)
            for (int k = 0; k < 300; k++) {
                std::string probe = records[k].key;
                auto it = model.find(probe);
                ASSERT_EQ(VirtualIndex_Find(&index, probe), it == model.end() ? nullptr : it->second) << probe;
            }
    }
    EXPECT_EQ(VirtualIndex_Find(&index, "k"), nullptr);
    VirtualIndex_Dispose(&index);
    EXPECT_EQ(VirtualIndex_Find(&index, "k1"), nullptr);
    EXPECT_EQ(VirtualIndex_Find(nullptr, "k1"), nullptr);
}
