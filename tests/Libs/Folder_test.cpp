#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Libs/Folder.h"
#include "core/VornCore.h"
#include "support/Support.h"

namespace fs = std::filesystem;

namespace {

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Every entry below root as "path" or "path -> target" for links, sorted.
std::set<std::string> Tree(const std::string& root)
{
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if (e.is_symlink())
            rel += " -> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            rel += " = " + vt::ReadFile(e.path().string());
        out.insert(rel);
    }
    return out;
}

// The device's own id, as the core sets it at start-up.
struct DeviceID {
    const std::string text = "50469327-0000-0000-0000-001122334455";
    DeviceID()
    {
        const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        ComID_FromMAC(&g_VornCore.device_id, mac);
    }
    ~DeviceID() { g_VornCore.device_id = ComID{}; }
};

}  // namespace

TEST(FolderCreate, ChainsAndExistingFolders)
{
    vt::TempDir dir;
    vt::CaptureStdout out;
    EXPECT_EQ(Folder_CreateRecursive("a/b/c"), 0);
    std::string lines = out.Take();
    EXPECT_EQ(Count(lines, "Folder_Create("), 3);
    EXPECT_NE(lines.find("Folder_Create(a/b/c): 0\r\n"), std::string::npos);
    EXPECT_TRUE(Folder_Exists("a/b/c"));

    EXPECT_EQ(Folder_Create("a"), 1);
    EXPECT_NE(out.Take().find("Folder_Create(a): 1\r\n"), std::string::npos);
    EXPECT_EQ(Folder_CreateRecursive("a/b/c"), 0);

    vt::WriteFile("file", "x");
    out.Take();
    EXPECT_EQ(Folder_Create("file/sub"), -1);
    EXPECT_NE(out.Take().find("mkdir(file/sub) failed: 20"), std::string::npos);  // ENOTDIR
    EXPECT_EQ(Folder_CreateRecursive("file/sub/x"), -1);
    EXPECT_EQ(Folder_CreateRecursive((dir.path() + "/abs/x").c_str()), 0);
    EXPECT_TRUE(Folder_Exists((dir.path() + "/abs/x").c_str()));
}

TEST(FolderCursor, WalksEveryEntryWithItsDetails)
{
    vt::TempDir dir;
    mkdir("d", 0755);
    mkdir("d/sub", 0755);
    for (const char* name : {"d/a.txt", "d/noext", "d/a.b.c", "d/.hidden"})
        vt::WriteFile(name, "");
    symlink("sub", "d/link");

    struct {
        const char* name;
        const char* ext;
        int is_dir;
        int is_reg;
    } expected[] = {
        {".", "", 1, 0},
        {"..", "", 1, 0},
        {"sub", "", 1, 0},
        {"a.txt", "txt", 0, 1},
        {"noext", "", 0, 1},
        {"a.b.c", "c", 0, 1},
        {".hidden", "hidden", 0, 1},
        {"link", "", 0, 0},  // the link itself, not the folder it names
    };
    tinydir_dir cursor;
    ASSERT_EQ(Folder_Open(&cursor, "d"), 0);
    int seen = 0;
    for (; Folder_HasNext(&cursor); Folder_Next(&cursor)) {
        Folder_Item item;
        ASSERT_EQ(Folder_ReadItem(&cursor, &item), 0);
        for (auto& e : expected) {
            if (strcmp(e.name, item.name) != 0)
                continue;
            SCOPED_TRACE(e.name);
            seen++;
            EXPECT_STREQ(item.file.extension, e.ext);
            EXPECT_EQ(item.file.is_dir, e.is_dir);
            EXPECT_EQ(item.file.is_reg, e.is_reg);
            EXPECT_EQ(item.is_folder, e.is_dir);
            EXPECT_EQ(std::string(item.path), std::string("d/") + e.name);
        }
    }
    EXPECT_EQ(seen, 8);
    EXPECT_EQ(tinydir_next(&cursor), -1);
    EXPECT_EQ(errno, ENOENT);
    tinydir_file file;
    EXPECT_EQ(tinydir_readfile(&cursor, &file), -1);
    EXPECT_EQ(errno, ENOENT);
    Folder_Close(&cursor);
    Folder_Close(&cursor);
    Folder_Close(nullptr);

    // An absolute folder: the item's path skips the one leading "/".
    tinydir_dir root;
    ASSERT_EQ(tinydir_open(&root, "/"), 0);
    Folder_Item item;
    ASSERT_EQ(Folder_ReadItem(&root, &item), 0);
    EXPECT_EQ(item.path, item.file.path + 1);
    tinydir_close(&root);

    struct {
        const char* path;
        int err;
    } refused[] = {
        {nullptr, EINVAL},
        {"", EINVAL},
        {"missing", ENOENT},
        {"d/a.txt", ENOENT},
    };
    for (auto& r : refused) {
        SCOPED_TRACE(r.path ? r.path : "NULL");
        EXPECT_EQ(tinydir_open(&cursor, r.path), -1);
        EXPECT_EQ(errno, r.err);
    }
    std::string long_path(TINYDIR_PATH_MAX, 'x');
    EXPECT_EQ(tinydir_open(&cursor, long_path.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(tinydir_open(nullptr, "d"), -1);
    EXPECT_EQ(errno, EINVAL);

    EXPECT_EQ(Folder_isEmpty("d"), 0);
    EXPECT_EQ(Folder_isEmpty("d/sub"), 1);
    EXPECT_EQ(Folder_isEmpty("missing"), 1);
    EXPECT_FALSE(Folder_Exists("d/a.txt"));
}

TEST(FolderRemove, KeepsDeviceFilesAndTheirFolder)
{
    vt::TempDir dir;
    DeviceID device;
    Folder_CreateRecursive("keep/sub/deeper");
    vt::WriteFile("keep/" + device.text + "-something", "key");
    vt::WriteFile("keep/other", "x");
    vt::WriteFile("keep/sub/deeper/file", "x");

    vt::CaptureStdout out;
    EXPECT_EQ(Folder_Remove("keep"), 1);
    EXPECT_NE(out.Take().find("Preserved device specific file(s) in folder keep. Will not remove folder.\r\n"),
              std::string::npos);
    EXPECT_EQ(Tree("keep"), std::set<std::string>{device.text + "-something = key"});

    Folder_CreateRecursive("plain/a/b");
    vt::WriteFile("plain/a/b/f", "x");
    EXPECT_EQ(Folder_Remove("plain"), 0);
    EXPECT_FALSE(fs::exists("plain"));
    EXPECT_EQ(Folder_Remove("plain"), -2);

    EXPECT_EQ(Folder_RemoveAll("missing"), 0);
    // The factory reset removes "" and must learn that nothing was deleted.
    EXPECT_EQ(Folder_RemoveAll(""), -1);
    EXPECT_EQ(Folder_RemoveAll(nullptr), -1);
    EXPECT_TRUE(fs::exists("keep/" + device.text + "-something"));
}

// A link inside the tree is removed or copied as a link: nothing outside the
// folder given is ever read, written or deleted.
TEST(FolderLinks, NeverFollowedOutOfTheTree)
{
    vt::TempDir dir;
    Folder_CreateRecursive("outside/inner");
    vt::WriteFile("outside/precious", "p");
    vt::WriteFile("outside/inner/deep", "d");
    const auto outside = Tree("outside");
    const std::string target = dir.path() + "/outside";

    Folder_CreateRecursive("tree/sub");
    vt::WriteFile("tree/sub/f", "f");
    symlink(target.c_str(), "tree/sub/dirlink");
    symlink((target + "/precious").c_str(), "tree/filelink");

    EXPECT_EQ(Folder_Copy("tree", "copy"), 0);
    EXPECT_EQ(Tree("copy"), Tree("tree"));
    EXPECT_EQ(fs::read_symlink("copy/sub/dirlink"), target);
    EXPECT_EQ(Folder_Copy("tree", "copy"), -1);  // "sub" was there; the links are made again
    EXPECT_EQ(Tree("copy"), Tree("tree"));

    // A destination folder that is a link must not carry the copy out.
    Folder_Create("dst");
    symlink(target.c_str(), "dst/sub");
    EXPECT_NE(Folder_Copy("tree", "dst"), 0);
    EXPECT_EQ(Tree("outside"), outside);

    EXPECT_EQ(Folder_RemoveAll("copy/sub/dirlink"), -1);  // the folder given is a link
    EXPECT_EQ(Folder_RemoveAll("tree"), 0);
    EXPECT_TRUE(Tree("tree").empty());
    EXPECT_EQ(Folder_Remove("copy"), 0);
    EXPECT_FALSE(fs::exists("copy"));
    EXPECT_EQ(Tree("outside"), outside);
}

TEST(FolderCopy, CopiesTheTreeAndReportsAnExistingSubfolder)
{
    vt::TempDir dir;
    Folder_CreateRecursive("src/a/b");
    Folder_Create("src/empty");
    vt::WriteFile("src/top", "1");
    vt::WriteFile("src/a/mid", "");
    vt::WriteFile("src/a/b/leaf", "3");
    EXPECT_EQ(Folder_Copy("src", "dst/"), 0);
    EXPECT_EQ(Tree("dst"), Tree("src"));

    Folder_CreateRecursive("again/a");
    vt::WriteFile("again/a/mid", "old");
    EXPECT_EQ(Folder_Copy("src", "again"), -1);
    EXPECT_EQ(vt::ReadFile("again/a/b/leaf"), "3");  // copied before the walk stopped
    EXPECT_EQ(vt::ReadFile("again/a/mid"), "");
    EXPECT_EQ(Folder_Copy("missing", "made"), 0);
    EXPECT_TRUE(Folder_Exists("made"));

    EXPECT_EQ(Folder_Move("made", "moved"), 0);
    EXPECT_TRUE(Folder_Exists("moved"));
    EXPECT_EQ(Folder_Rename("made", "x"), -1);
}

TEST(ReplaceInFiles, ReplacesInXmlFilesOnly)
{
    vt::TempDir dir;
    Folder_CreateRecursive("t/sub");
    struct {
        const char* path;
        const char* before;
        const char* after;
    } files[] = {
        {"t/end.xml", "<a>foo</a>foo", "<a>barbar</a>barbar"},  // a match ending at the end
        {"t/sub/over.xml", "aaaa aaa", "bb ba"},                // find "aa" with "b": no overlaps
        {"t/none.xml", "nothing here", "nothing here"},
        {"t/empty.xml", "", ""},
        {"t/a.txt", "foo aa", "foo aa"},
        {"t/UPPER.XML", "foo", "foo"},
    };
    for (auto& f : files)
        vt::WriteFile(f.path, f.before);

    int examined = 0, changed = 0, made = 0;
    EXPECT_EQ(ReplaceInFiles("t", "foo", "barbar", &examined, &changed, &made), 0);
    EXPECT_EQ(ReplaceInFiles("t", "aa", "b", &examined, &changed, &made), 0);
    EXPECT_EQ(examined, 8);
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(made, 2 + 3);
    for (auto& f : files) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(vt::ReadFile(f.path), f.after);
    }
}
