#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Libs/Path.h"

TEST(Path, CollapsesAndCuts)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a//b///c", "a/b/c"},
        {"a/b/c", "a/b/c"},
        {"//a/", "/a/"},
        {"", ""},
        {std::string(1100, 'x'), std::string(1023, 'x')},
        // Cut first, then collapsed: the slashes count towards the 1023.
        {std::string(1000, 'x') + std::string(100, '/') + "y", std::string(1000, 'x') + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 40));
        char* result = Folder_GetFullPath(c.in.c_str());
        EXPECT_EQ(result, g_FolderBuffer);
        EXPECT_EQ(std::string(result), c.out);
    }
}

TEST(Path, SharedBuffer)
{
    char* first = Folder_GetFullPath("one//1");
    EXPECT_STREQ(Folder_GetFullPath(nullptr), "one/1");  // NULL keeps the last result
    Folder_GetFullPath("two");
    EXPECT_STREQ(first, "two");  // a second call overwrites the first
    EXPECT_STREQ(Folder_GetFullPath(g_FolderBuffer), "two");

    strcpy(g_FolderBuffer, "x///y//");
    char* end = Folder_RemoveDoubleSlashes();
    EXPECT_STREQ(g_FolderBuffer, "x/y/");
    EXPECT_EQ(end, g_FolderBuffer + 4);
}
