#include <gtest/gtest.h>

#include <string>

#include "Libs/Rights.h"

namespace {

const std::string kZero = "00000000-0000-0000-0000-000000000000";
const std::string kUser = "f81d4fae-7dec-11d0-a765-00a0c91e6bf6";

}  // namespace

TEST(Rights, GetNextTable)
{
    struct Case {
        std::string text;
        const char* id;  // nullptr: no entry
        const char* flags;
        size_t end;  // position behind the entry
    };
    const std::string dflt = kZero + "#LRWCD;";
    const Case cases[] = {
        {dflt, kZero.c_str(), "LRWCD", dflt.size()},
        {kZero + "#LRWCD", nullptr, nullptr, 0},                 // no ";": unfinished
        {"U-" + kUser + "#LR---;", kUser.c_str(), "LR---", 45},  // kind prefix stripped
        {"G-" + kUser + "#LR---;", kUser.c_str(), "LR---", 45},
        {"nobody#LRWCD;" + kUser + "#XXXXX;", kUser.c_str(), "XXXXX", 13 + 43},  // bad id skipped
        {kZero + "#LRW;" + kUser + "#L----;", kUser.c_str(), "L----", 41 + 43},  // four flags skipped
        {kUser + "#LRWCDZ", kUser.c_str(), "LRWCD", 43},                         // a sixth character completes
        {";;" + kUser + "#-----;", kUser.c_str(), "-----", 45},                  // empty entries cost nothing
        {"U-" + kUser + "9#LRWCD;", kUser.c_str(), "LRWCD", 46},                 // a 39th id character is dropped
        {"U-" + kUser + "98#LRWCD;" + kZero + "#LRWCD;", nullptr, nullptr, 0},   // a longer id ends the text
        {"", nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uuid id;
        uuid_Clear(&id);
        char flags[6] = "?????";
        const char* next = Rights_GetNext(c.text.c_str(), &id, flags);
        if (!c.id) {
            EXPECT_EQ(next, nullptr);
            continue;
        }
        ASSERT_NE(next, nullptr);
        EXPECT_STREQ(id.string, c.id);
        EXPECT_STREQ(flags, c.flags);
        EXPECT_EQ(size_t(next - c.text.c_str()), c.end);
    }
}

TEST(Rights, GetNextWalksAllEntries)
{
    const std::string text = kZero + "#LRWCD;A-" + kUser + "#-R---;";
    uuid id;
    char flags[6];
    const char* p = Rights_GetNext(text.c_str(), &id, flags);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(id.string, kZero.c_str());
    p = Rights_GetNext(p, &id, flags);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(id.string, kUser.c_str());
    EXPECT_STREQ(flags, "-R---");
    EXPECT_EQ(*p, '\0');
    EXPECT_EQ(Rights_GetNext(p, &id, flags), nullptr);
}

TEST(Rights, MatchTable)
{
    uuid user, other;
    ASSERT_EQ(uuid_Parse(&user, kUser.c_str()), 0);
    uuid_GenerateHash(&other, "someone else");
    const std::string everyone = kZero + "#LRWCD;";
    const std::string deny = kUser + "#LR-CX;";
    const std::string deny_w = kUser + "#LRXCD;";
    std::string upper = kUser;
    for (char& ch : upper)
        ch = char(toupper(ch));
    struct Case {
        std::string text;
        const uuid* who;
        int index;
        int result;
    };
    const Case cases[] = {
        {everyone, &user, 2, 2},
        {everyone, &other, 2, 2},
        {everyone + deny_w, &user, 2, 0},   // denial after the grant
        {deny_w + everyone, &user, 2, 0},   // denial before the grant
        {everyone + deny_w, &other, 2, 2},  // the denial is someone else's
        {deny, &user, 2, 1},                // "-" neither grants nor denies
        {deny, &user, 4, 0},
        {deny, &user, 0, 2},
        {upper + "#LRWCD;", &user, 0, 1},  // ids match case-sensitively
        {"U-" + kUser + "#LRWCD;", &user, 3, 2},
        {kUser + "#LRWCD", &user, 0, 1},  // unfinished entry
        {"", &user, 0, 1},
        {everyone, &user, 5, 0},  // no such right
        {everyone, &user, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " index " + std::to_string(c.index));
        EXPECT_EQ(Rights_Match(c.who->bytes, c.text.c_str(), c.index), c.result);
    }
}
