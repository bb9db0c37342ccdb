#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "devices/VirtualIndex.h"

// Random adds and removes against a plain model: the first record added under
// a text is the one found, and a remove only takes the record it names.
TEST(VirtualIndex, AgreesWithAModelThroughGrowthAndRemoval)
{
    VirtualIndex* index = VirtualIndex_New();
    ASSERT_NE(index, nullptr);
    std::map<std::string, void*> model;
    std::mt19937 rng(7);
    static char records[64];
    for (int step = 0; step < 20000; step++) {
        std::string key = "k" + std::to_string(rng() % 300);
        void* item = &records[rng() % 64];
        if (rng() % 3) {
            VirtualIndex_Add(index, key, item);
            model.emplace(key, item);  // keeps what is there
        } else {
            VirtualIndex_Remove(index, key, item);
            if (auto it = model.find(key); it != model.end() && it->second == item)
                model.erase(it);
        }
        if (step % 97 == 0)
            for (int k = 0; k < 300; k++) {
                std::string probe = "k" + std::to_string(k);
                auto it = model.find(probe);
                ASSERT_EQ(VirtualIndex_Find(index, probe), it == model.end() ? nullptr : it->second) << probe;
            }
    }
    VirtualIndex_Free(index);
    EXPECT_EQ(VirtualIndex_Find(nullptr, "k1"), nullptr);
}
