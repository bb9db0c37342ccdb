/*
 * Checks the block file system on a memory medium at three levels: the exact bytes stored, the
 * result and error code of each operation, and what a mount repairs after damage or a cut. Most
 * tests go through the fixture, which mounts a fresh medium and offers whole-file save and load
 * helpers. The last test instead replays each operation with its writes cut off at every possible
 * point, then remounts and compares the result with the old and new contents and with an
 * independent decoder.
 */
#include <gtest/gtest.h>

#include <string>

#include <algorithm>
#include <functional>
#include <vector>

#include "Libs/MD5.h"
#include "hardware/HWFS.h"
#include "support/MemoryMedium.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

// What the image decoder in tests/support/hwfs.py prints for a mounted file system.
std::string Listing(HWFS& fs)
{
    std::vector<std::string> lines;
    for (int i = 0; i < HWFS_ENTRIES; i++) {
        const HWFS_Entry& e = fs.table[i];
        // Free slots are skipped, as is any entry of another type.
        if (e.type != HWFS_DIRECTORY && e.type != HWFS_FILE)
            continue;
        std::string path = HWFS_GetPathFromTableIndex(&fs, i), data;
        // An empty file has no content to read, so it is listed with size 0 and the hash of no
        // bytes.
        if (e.type == HWFS_FILE && e.size > 0) {
            int h = HWFS_Open(&fs, path.c_str(), "r");
            data.resize(e.size);
            HWFS_Read(&fs, h, data.data(), e.size);
            HWFS_Close(&fs, h);
        }
        lines.push_back(path + (e.type == HWFS_FILE ? " file " : " dir ") + std::to_string(data.size()) + " " +
                        MD5_HashToString(data.data(), int(data.size())));
    }
    // Sorting makes the text independent of which table slot each entry happened to get.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

// Each test starts from a newly mounted medium; a failed mount ends the test before its body runs.
struct FS : ::testing::Test, vt::BoardMemory {
    void SetUp() override { ASSERT_EQ(Mount(), 0); }
    // Returns the result of the write (0 on success), -1 if the file can't be opened and -2 if
    // closing fails. The close has to be checked as well, because a "w" save replaces the old
    // content only at that point.
    int Save(const char* path, const std::string& data)
    {
        int h = HWFS_Open(&fs, path, "w");
        if (h < 0)
            return -1;
        int r = HWFS_Write(&fs, h, data.data(), uint32_t(data.size()));
        return HWFS_Close(&fs, h) == 0 ? r : -2;
    }
    // Failures come back as the error code in angle brackets, such as "<3>", so a comparison with
    // the expected content shows the reason.
    std::string Load(const char* path)
    {
        int h = HWFS_Open(&fs, path, "r");
        if (h < 0)
            return "<" + std::to_string(fs.error) + ">";
        std::string out(HWFS_GetSize(&fs, h), '\0');
        if (!out.empty() && HWFS_Read(&fs, h, out.data(), uint32_t(out.size())) < 0)
            out = "<" + std::to_string(fs.error) + ">";
        HWFS_Close(&fs, h);
        return out;
    }
    // Reads the raw medium, past the file system. A block is 64 bytes: three leading bytes, 59 of
    // payload from byte 3 to byte 61, and the check word at byte 62. The offset given counts from
    // the start of the payload.
    std::string Hex(uint16_t block, int from, int n)
    {
        return vt::ToHex(medium.bytes.data() + block * 64 + 3 + from, n);
    }
};

}  // namespace

TEST_F(FS, MountFormatsAnEmptyMemoryOnceAndRemountsWithoutWrites)
{
    EXPECT_EQ(Hex(0, 0, 59), "01564f524e" + std::string(108, '0'));
    // A table entry is 17 bytes: type (1), parent index (2), first block (2), name (8) and size
    // (4), with numbers stored high byte first.
    EXPECT_EQ(Hex(1, 0, 17), "01000000002f0000000000000000000000");  // "/", a directory, its own parent
    // The two remaining entries of the block (34 bytes) and the 8 bytes left over after three
    // entries: 59 - 51 = 8.
    EXPECT_EQ(Hex(1, 17, 42), std::string(84, '0'));
    // The 126 entries, three to a block, fill blocks 1 to 42, and each must already be readable.
    for (int k = 1; k <= 42; k++)
        EXPECT_EQ(HardwareMemory_ReadBlock(&m, k, nullptr), 0) << k;
    // 0x8000 bytes make 512 blocks; less the start block and 42 table blocks, 469 remain.
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&m), 469u);
    medium.writes = 0;
    HWFS again{};
    ASSERT_EQ(HWFS_Initialize(&again, &m), 0);
    // Mounting an intact medium has nothing to repair, so it must not write at all.
    EXPECT_EQ(medium.writes, 0);
    EXPECT_STREQ(again.table[0].name, "/");
}

TEST_F(FS, EntryAndDataBlockBytes)
{
    ASSERT_EQ(HWFS_MakeDir(&fs, "/PIO"), 0);
    ASSERT_EQ(Save("/PIO/12.pio", std::string(100, 'a')), 0);
    ASSERT_EQ(Save("/PIO/abcdefgh", "xy"), 0);  // 8 characters: no terminator on the medium
    // Entries 1 ("PIO"), 2 ("12.pio") in table block 0; 3 in table block 1.
    EXPECT_EQ(Hex(1, 17, 17), "010000000050494f000000000000000000");
    uint16_t first = fs.table[2].first;
    // Blocks 0 to 42 are taken by the start block and the table, so the first file on a fresh
    // medium begins at 43, the 002b in the entry below; its size of 100 is 00000064.
    EXPECT_EQ(first, 43);
    EXPECT_EQ(Hex(1, 34, 17), "020001002b"
                              "31322e70696f0000"
                              "00000064");
    // The position of the second file isn't fixed by this test, so the expected bytes are built
    // from the table in memory.
    uint8_t f3[2] = {uint8_t(fs.table[3].first >> 8), uint8_t(fs.table[3].first)};
    EXPECT_EQ(Hex(2, 0, 17), "020001" + vt::ToHex(f3, 2) +
                                 "6162636465666768"
                                 "00000002");
    // 100 bytes: 56 in the first block, 44 in its successor.
    uint16_t next = uint16_t(medium.bytes[first * 64 + 4] << 8 | medium.bytes[first * 64 + 5]);
    EXPECT_EQ(Hex(first, 0, 3), "03" + vt::ToHex(medium.bytes.data() + first * 64 + 4, 2));
    EXPECT_EQ(Hex(first, 3, 56), vt::ToHex(std::string(56, 'a').data(), 56));
    // A data block's payload is the type 03, a two-byte link to the next block and 56 bytes of
    // data. A link of zero ends the chain, which works because block 0 never holds file data.
    EXPECT_EQ(Hex(next, 0, 3), "030000");
    // The 12 bytes after the end of the file (56 - 44) are stored as zeros.
    EXPECT_EQ(Hex(next, 3, 56), vt::ToHex(std::string(44, 'a').data(), 44) + std::string(24, '0'));
    // Two blocks for the 100 bytes and one for the two-byte file; the directory takes only a table
    // entry.
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&m), 469u - 3);
}

TEST_F(FS, OperationsReportTheirCodes)
{
    ASSERT_EQ(HWFS_MakeDir(&fs, "/PIO"), 0);
    ASSERT_EQ(Save("device", std::string(32, 'd')), 0);
    int r = HWFS_Open(&fs, "missing", "r");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(fs.error, HWFS_NO_SUCH_FILE);
    struct Case {
        const char* path;
        const char* mode;
        int code;
    };
    // The first name has nine characters where an entry has room for eight. Each failed open must
    // leave the same code in the file system and in errno.
    const Case opens[] = {
        {"/PIO/123456789", "w", HWFS_NAME_TOO_LONG},
        {"device", "x", HWFS_INVALID_MODE},
        {"", "r", HWFS_INVALID_PATH},
        {"/nope/x", "r", HWFS_NO_SUCH_FILE},
    };
    for (const Case& c : opens) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(HWFS_Open(&fs, c.path, c.mode), -1);
        EXPECT_EQ(fs.error, c.code);
        EXPECT_EQ(errno, c.code);
    }
    int w = HWFS_Open(&fs, "device", "w");
    // There are 16 handles, 0 to 15, handed out from the top.
    EXPECT_EQ(w, 15);  // the highest free slot
    // Only one writer at a time: a second open for writing is refused while this handle is open.
    EXPECT_EQ(HWFS_Open(&fs, "device", "a"), -1);
    EXPECT_EQ(fs.error, HWFS_ALREADY_OPEN);
    int rd = HWFS_Open(&fs, "device", "r");  // a reader beside the writer sees the old content
    ASSERT_GE(rd, 0);
    char buf[64];
    EXPECT_EQ(HWFS_Read(&fs, w, buf, 4), -1);
    EXPECT_EQ(fs.error, HWFS_INVALID_OPERATION);
    EXPECT_EQ(HWFS_Write(&fs, rd, "x", 1), -1);
    EXPECT_EQ(fs.error, HWFS_INVALID_OPERATION);
    EXPECT_EQ(HWFS_Delete(&fs, rd), -1);
    EXPECT_EQ(fs.error, HWFS_INVALID_OPERATION);
    // 46 bytes from a 32-byte file: 46, with the tail zero.
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(HWFS_Read(&fs, rd, buf, 46), 46);
    EXPECT_EQ(std::string(buf, 46), std::string(32, 'd') + std::string(14, '\0'));
    // The offset is now 46 in a file of 32 bytes, so even one byte is past the end.
    EXPECT_EQ(HWFS_Read(&fs, rd, buf, 1), -1);
    EXPECT_EQ(fs.error, HWFS_END_OF_FILE);
    EXPECT_EQ(HWFS_GetOffset(&fs, rd), 46u);  // the zero tail moved it past the size
    // Seeks are relative to the current offset: 46 - 26 = 20, then 20 - 10 = 10.
    EXPECT_EQ(HWFS_Seek(&fs, rd, -26), 0);
    EXPECT_EQ(HWFS_GetOffset(&fs, rd), 20u);
    EXPECT_EQ(HWFS_Seek(&fs, rd, -10), 0);
    EXPECT_EQ(HWFS_GetOffset(&fs, rd), 10u);
    // 10 + 100 is past the end. The call fails but still moves the offset to the size, 32, so a
    // failed seek does not leave the position as it was.
    EXPECT_EQ(HWFS_Seek(&fs, rd, 100), -1);
    EXPECT_EQ(fs.error, HWFS_END_OF_FILE);
    EXPECT_EQ(HWFS_GetOffset(&fs, rd), 32u);
    EXPECT_EQ(HWFS_Seek(&fs, rd, 1), -1);
    EXPECT_EQ(HWFS_GetOffset(&fs, rd), 32u);
    EXPECT_EQ(HWFS_Close(&fs, rd), 0);
    // Handle 16 is one past the last valid one.
    EXPECT_EQ(HWFS_Close(&fs, 16), -1);
    EXPECT_EQ(fs.error, HWFS_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(HWFS_Close(&fs, w), 0);
    EXPECT_EQ(Load("device"), "");  // the "w" open emptied it

    int d = HWFS_Open(&fs, "/PIO", "d");
    // Even a seek by zero is refused on a directory.
    EXPECT_EQ(HWFS_Seek(&fs, d, 0), -1);
    EXPECT_EQ(fs.error, HWFS_INVALID_OPERATION);
    EXPECT_TRUE(HWFS_IsDirectory(&fs, d));
    HWFS_Close(&fs, d);

    // The earlier handles have been closed by now, so all 16 can be taken. Going from the top
    // down, the last one opened is 0, and the next open has none left.
    int held[16];
    for (int& h : held)
        h = HWFS_Open(&fs, "device", "r");
    EXPECT_EQ(held[15], 0);
    EXPECT_EQ(HWFS_Open(&fs, "device", "r"), -1);
    EXPECT_EQ(fs.error, HWFS_TOO_MANY_FILES);
    for (int h : held)
        HWFS_Close(&fs, h);
}

TEST_F(FS, TableHolds126Entries)
{
    // Root, "device", then 124 more: the 127th creation fails.
    ASSERT_EQ(Save("device", "x"), 0);
    // Parent 0 is the root. With the root and "device", 124 more entries make 126 and fill the
    // table.
    for (int i = 0; i < 124; i++)
        ASSERT_GE(HWFS_Make(&fs, 0, std::to_string(i).c_str(), false), 0) << i;
    EXPECT_EQ(HWFS_Make(&fs, 0, "full", false), -3);
    EXPECT_EQ(fs.error, HWFS_OUT_OF_TABLE);
    // The table is still full here, so getting these codes shows that the parent and the name are
    // checked before a free entry is looked for.
    EXPECT_EQ(HWFS_Make(&fs, -1, "x", false), -1);
    EXPECT_EQ(fs.error, HWFS_INVALID_PARENT);
    EXPECT_EQ(HWFS_Make(&fs, 0, "123456789", false), -2);
    EXPECT_EQ(fs.error, HWFS_NAME_TOO_LONG);
}

TEST_F(FS, NewFileLeavesBlockZeroAlone)
{
    // Keeps the start block for comparison: a new file whose first block was taken as 0 would
    // overwrite it, and the next mount would no longer recognise the medium.
    std::vector<uint8_t> start(medium.bytes.begin(), medium.bytes.begin() + 64);
    // Both modes can create a file, so each is tried with a name that doesn't exist yet.
    for (const char* mode : {"w", "a"}) {
        SCOPED_TRACE(mode);
        std::string path = std::string("new") + mode;
        int h = HWFS_Open(&fs, path.c_str(), mode);
        ASSERT_GE(h, 0);
        ASSERT_EQ(HWFS_Write(&fs, h, "hello", 5), 0);
        ASSERT_EQ(HWFS_Close(&fs, h), 0);
        EXPECT_GE(fs.table[HWFS_TableFindPath(&fs, 0, path.c_str(), false, false)].first, HWFS_FIRST_DATA_BLOCK);
        EXPECT_EQ(Load(path.c_str()), "hello");
    }
    EXPECT_EQ(std::vector<uint8_t>(medium.bytes.begin(), medium.bytes.begin() + 64), start);
    HWFS again{};
    medium.writes = 0;
    ASSERT_EQ(HWFS_Initialize(&again, &m), 0);
    EXPECT_EQ(medium.writes, 0);  // no format
    // Load works on the fixture's file system, so the freshly mounted state is copied there to
    // read through it.
    fs = again;
    EXPECT_EQ(Load("newa"), "hello");
}

TEST_F(FS, SavesReplaceTheChainAndFreeTheOldOne)
{
    ASSERT_EQ(Save("device", std::string(200, 'a')), 0);
    uint32_t freeAfterFirst = HardwareMemory_CountFreeBlocks(&m);
    // 200 bytes take four blocks. If a save failed to release the old chain, the free count would
    // drop by four each time.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(Save("device", std::string(200, char('b' + i))), 0);
    EXPECT_EQ(Load("device"), std::string(200, 'f'));
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&m), freeAfterFirst);
    // "a" appends in place.
    int h = HWFS_Open(&fs, "device", "a");
    // The fourth block holds only 200 - 168 = 32 bytes, so the two new ones fit behind them
    // without another block.
    ASSERT_EQ(HWFS_Write(&fs, h, "zz", 2), 0);
    HWFS_Close(&fs, h);
    EXPECT_EQ(Load("device"), std::string(200, 'f') + "zz");
}

TEST_F(FS, DeleteKeepsTheTreeWhole)
{
    ASSERT_EQ(HWFS_MakeDir(&fs, "/PIO/sub"), 0);
    ASSERT_EQ(Save("/PIO/3.pio", "three"), 0);
    // Counted with the five-byte file in place, so deleting that file must give back exactly one
    // block.
    uint32_t before = HardwareMemory_CountFreeBlocks(&m);
    int root = HWFS_Open(&fs, "/", "d");
    EXPECT_EQ(HWFS_Delete(&fs, root), -1);
    EXPECT_EQ(fs.error, HWFS_INVALID_OPERATION);
    int pio = HWFS_Open(&fs, "/PIO", "d");
    EXPECT_EQ(HWFS_Delete(&fs, pio), -1);  // not empty
    EXPECT_EQ(fs.error, HWFS_INVALID_OPERATION);
    int f = HWFS_Open(&fs, "/PIO/3.pio", "a");
    EXPECT_EQ(HWFS_Delete(&fs, f), 0);
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&m), before + 1);
    int sub = HWFS_Open(&fs, "/PIO/sub", "d");
    EXPECT_EQ(HWFS_Delete(&fs, sub), 0);
    // The same handle that was refused above now succeeds, since both children are gone.
    EXPECT_EQ(HWFS_Delete(&fs, pio), 0);
    // The freed index is reused without inheriting anything.
    ASSERT_EQ(HWFS_MakeDir(&fs, "/new"), 0);
    // An entry is referred to by its index, so anything still naming the old index as its parent
    // would turn up inside the new directory.
    int fresh = HWFS_TableFindPath(&fs, 0, "/new", false, false);
    for (int i = 0; i < HWFS_ENTRIES; i++)
        EXPECT_FALSE(i != fresh && fs.table[i].type != HWFS_FREE && fs.table[i].parent == fresh);
    HWFS_Close(&fs, root);
}

TEST_F(FS, DamagedTablesAndChainsEnd)
{
    ASSERT_EQ(Save("a", std::string(120, 'a')), 0);  // three blocks
    ASSERT_EQ(HWFS_MakeDir(&fs, "/x/y"), 0);
    int x = HWFS_TableFindPath(&fs, 0, "/x", false, false);
    int y = HWFS_TableFindPath(&fs, 0, "/x/y", false, false);
    // A walk towards the root would now go round for ever unless it is bounded; the path must also
    // stay within its buffer.
    fs.table[x].parent = uint16_t(y);  // x and y are each other's parent
    EXPECT_LT(strlen(HWFS_GetPathFromTableIndex(&fs, y)), size_t(HWFS_BUFFER_SIZE));
    // Only needs to return: a listing that follows the loop without limit would hang here.
    HWFS_TableList(&fs, x);
    // Index 200 is beyond the 126 entries, so the walk must stop there and not read outside the
    // table.
    fs.table[x].parent = 200;  // out of the table
    EXPECT_STREQ(HWFS_GetPathFromTableIndex(&fs, y), "/x/y");

    // The last block links back to the first: reads and writes still end.
    int a = HWFS_TableFindPath(&fs, 0, "a", false, false);
    uint16_t first = fs.table[a].first;
    uint8_t* p = nullptr;
    uint16_t block = first;
    // Two steps along the links lead from the first block to the third and last. The pointer is to
    // the payload, where byte 0 is the type and bytes 1 and 2 are the link.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(HardwareMemory_ReadBlock(&m, block, &p), 0);
        block = uint16_t(p[1] << 8 | p[2]);
    }
    ASSERT_EQ(HardwareMemory_ReadBlock(&m, block, &p), 0);
    uint8_t* w = HardwareMemory_GetWriteBuffer(&m);
    // Type 3 with the first block as successor, high byte first, closes the chain into a ring.
    w[0] = 3, w[1] = uint8_t(first >> 8), w[2] = uint8_t(first);
    ASSERT_EQ(HardwareMemory_WriteBlock(&m, block), 0);
    // Changed only in the table in memory. 50000 bytes exceed the whole 32768-byte medium, so the
    // read has to go round the ring many times and end by the count, not by a zero link.
    fs.table[a].size = 50000;
    int h = HWFS_Open(&fs, "a", "r");
    std::vector<char> big(50000);
    EXPECT_EQ(HWFS_Read(&fs, h, big.data(), 50000), 50000);
    // A backward seek, to 40000, has to end on the ring too.
    EXPECT_EQ(HWFS_Seek(&fs, h, -10000), 0);
    EXPECT_EQ(HWFS_Read(&fs, h, big.data(), 10), 10);
    HWFS_Close(&fs, h);
    EXPECT_EQ(HWFS_Error_String(28), std::string("Unknown error"));
    EXPECT_EQ(HWFS_Error_String(15), std::string("Invalid operation"));
}

TEST_F(FS, TableBlocksAtMount)
{
    ASSERT_EQ(Save("device", "kept"), 0);
    // One failed read of table block 0 (memory block 1) is tried again.
    medium.reads = 0;
    medium.fail_read = 1;  // read 0 is the start block
    ASSERT_EQ(HWFS_Initialize(&fs, &m), 0);
    // Turns the failure off again before the content is checked.
    medium.fail_read = -1;
    EXPECT_EQ(Load("device"), "kept");
    // A bad check word is for good: the block is rewritten as three empty entries.
    medium.bytes[1 * 64 + 62] ^= 0xFF;
    ASSERT_EQ(HWFS_Initialize(&fs, &m), 0);
    EXPECT_EQ(HardwareMemory_ReadBlock(&m, 1, nullptr), 0);
    // Entry 1 was "device"; it shares the damaged block with the root and is lost with it.
    EXPECT_EQ(fs.table[1].type, HWFS_FREE);
    EXPECT_STREQ(fs.table[0].name, "/");                  // the root comes back
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&m), 469u);  // and the lost file's block is free again
}

TEST_F(FS, UnreachableBlocksAreClearedAtMount)
{
    ASSERT_EQ(Save("device", "old"), 0);
    uint32_t freeBlocks = HardwareMemory_CountFreeBlocks(&m);
    int h = HWFS_Open(&fs, "device", "w");  // killed before close: the new chain is an orphan
    // 150 bytes take three blocks. They are written at once, but the entry still points to the old
    // chain until the file is closed.
    ASSERT_EQ(HWFS_Write(&fs, h, std::string(150, 'n').data(), 150), 0);
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&m), freeBlocks - 3);
    // Mounting again stands in for a restart: blocks that no entry leads to are released, and the
    // old content is still there.
    ASSERT_EQ(HWFS_Initialize(&fs, &m), 0);
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&m), freeBlocks);
    EXPECT_EQ(Load("device"), "old");
}

// What an older program's delete left when cut between clearing the chain
// and the entry: the entry goes at mount, so no later save shares its blocks.
TEST_F(FS, AnEntryOverAFreeFirstBlockIsDroppedAtMount)
{
    // 80 bytes take two blocks and 40 bytes take one; the two-block chain lets the test see
    // whether the second block is found as well.
    ASSERT_EQ(Save("/a", std::string(80, 'a')), 0);
    ASSERT_EQ(Save("/b", std::string(40, 'b')), 0);
    uint32_t freeBlocks = HardwareMemory_CountFreeBlocks(&m);
    int a = HWFS_TableFindPath(&fs, 0, "/a", false, false);
    uint16_t first = fs.table[a].first;
    // Frees the first block behind the entry's back, leaving the entry and the second block in
    // place.
    HardwareMemory_ClearBlock(&m, first);
    ASSERT_EQ(HWFS_Initialize(&fs, &m), 0);
    EXPECT_EQ(Load("/a"), "<3>");
    // One block was cleared by hand and one by the mount.
    EXPECT_EQ(HardwareMemory_CountFreeBlocks(&m), freeBlocks + 2);  // its second block was reclaimed too
    // These saves would take the released blocks; if the old entry still claimed them, the files
    // could overwrite each other.
    ASSERT_EQ(Save("/c", std::string(100, 'c')), 0);
    ASSERT_EQ(Save("/b", std::string(40, 'B')), 0);
    EXPECT_EQ(Load("/c"), std::string(100, 'c'));
    EXPECT_EQ(Load("/b"), std::string(40, 'B'));
}

// A kill after any number of medium writes, in a save, a delete or the
// creation of a file, leaves a mounted file system with each file holding its
// old or its new content (or absent, where that is its old or new state), no
// block lost, and later saves that touch no other file's data.
TEST(HWFSCrash, EveryCutLeavesOldOrNew)
{
    const std::string oldDevice(32, 'o'), newDevice(32, 'N');
    // 80 and 60 bytes both take two blocks, as old and new "device" both take one. The free count
    // is therefore the same even when a cut leaves one file new and the other old.
    const std::string oldPio(80, 'p'), newPio(60, 'Q'), newPio7(100, 'n');
    const std::string absent = "<absent>";
    auto put = [](HWFS& fs, const char* path, const std::string& data) {
        int h = HWFS_Open(&fs, path, "w");
        // After the cut an open may fail; the operation simply goes on, as its outcome is judged
        // after the remount.
        if (h < 0)
            return;
        HWFS_Write(&fs, h, data.data(), uint32_t(data.size()));
        HWFS_Close(&fs, h);
    };
    auto get = [&](HWFS& fs, const char* path) {
        int h = HWFS_Open(&fs, path, "r");
        if (h < 0)
            return absent;
        std::string got(HWFS_GetSize(&fs, h), '\0');
        // A file that exists but can't be read gets a text of its own, which matches neither the
        // old nor the new content, so it is not mistaken for an absent one.
        if (!got.empty() && HWFS_Read(&fs, h, got.data(), uint32_t(got.size())) < 0)
            got = "<unreadable>";
        HWFS_Close(&fs, h);
        return got;
    };
    // Builds the same starting state for each run, so that the nth write of an operation is the
    // same one in the trial run and in the cut runs.
    auto prepare = [&](vt::MemoryMedium& medium, HardwareMemory& m, HWFS& fs) {
        medium.Attach(&m);
        HWFS_Initialize(&fs, &m);
        HWFS_MakeDir(&fs, "/PIO");
        put(fs, "device", oldDevice);
        put(fs, "/PIO/3.pio", oldPio);
    };
    struct File {
        const char* path;
        // Points to the strings above, which live until the end of the test. Where both are the
        // same string, the operation must leave that file alone.
        const std::string *before, *after;
    };
    struct Operation {
        const char* name;
        std::function<void(HWFS&)> run;
        std::vector<File> files;
    };
    const Operation operations[] = {
        {"save",
         [&](HWFS& fs) {
             put(fs, "device", newDevice);
             put(fs, "/PIO/3.pio", newPio);
         },
         {{"device", &oldDevice, &newDevice}, {"/PIO/3.pio", &oldPio, &newPio}}},
        {"delete",
         [&](HWFS& fs) {
             // Deleting needs a handle open for writing, and "a" gives one without replacing the
             // content first.
             int h = HWFS_Open(&fs, "/PIO/3.pio", "a");
             HWFS_Delete(&fs, h);
         },
         {{"/PIO/3.pio", &oldPio, &absent}, {"device", &oldDevice, &oldDevice}}},
        {"create",
         [&](HWFS& fs) { put(fs, "/PIO/7.pio", newPio7); },
         {{"/PIO/7.pio", &absent, &newPio7}, {"device", &oldDevice, &oldDevice}}},
    };
    vt::TempDir dir;
    // Collects the image names and the listings expected for them, so the decoder runs just once,
    // at the end, over every cut of every operation.
    std::string images, expected;
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        // A trial run without a cut finds how many writes the operation makes and the free count
        // before and after it.
        vt::MemoryMedium probe(0x8000);
        HardwareMemory pm{};
        HWFS pfs{};
        prepare(probe, pm, pfs);
        const uint32_t freeBefore = HardwareMemory_CountFreeBlocks(&pm);
        int base = probe.writes;
        op.run(pfs);
        int total = probe.writes - base;
        const uint32_t freeAfter = HardwareMemory_CountFreeBlocks(&pm);
        // With fewer writes there would hardly be a cut in the middle, and the loop would prove
        // little.
        ASSERT_GT(total, 2);
        // Both ends are included: 0 cuts before the first write, and the total lets the operation
        // finish.
        for (int n = 0; n <= total; n++) {
            SCOPED_TRACE(n);
            vt::MemoryMedium medium(0x8000);
            HardwareMemory m{};
            HWFS fs{};
            prepare(medium, m, fs);
            // The preparation has already used some writes, so the limit is set from there and n
            // counts only those of the operation.
            medium.crash_after = medium.writes + n;
            op.run(fs);
            // Lifts the limit, so that the mount and the later saves can write.
            medium.crash_after = -1;
            std::vector<uint8_t> start(medium.bytes.begin(), medium.bytes.begin() + 64);
            // A separate object, mounted from the medium alone: what the interrupted one still
            // held in memory must not help.
            HWFS after{};
            ASSERT_EQ(HWFS_Initialize(&after, &m), 0);
            // A mount that took the cut medium for an empty one would format it; the unchanged
            // start block rules out a rewrite with other bytes.
            EXPECT_EQ(std::vector<uint8_t>(medium.bytes.begin(), medium.bytes.begin() + 64), start);
            bool allBefore = true, allAfter = true;
            for (const File& f : op.files) {
                std::string got = get(after, f.path);
                EXPECT_TRUE(got == *f.before || got == *f.after) << f.path << ": " << got;
                allBefore &= got == *f.before;
                allAfter &= got == *f.after;
            }
            const uint32_t freeNow = HardwareMemory_CountFreeBlocks(&m);
            // The free count must fit the state found. A mixture of old and new files is accepted
            // only where both states use the same number of blocks, as in "save".
            EXPECT_TRUE(allBefore  ? freeNow == freeBefore
                        : allAfter ? freeNow == freeAfter
                                   : freeBefore == freeAfter && freeNow == freeBefore)
                << freeNow;
            std::string image = std::string(op.name) + std::to_string(n) + ".dat";
            // Saved before the writes below, so the decoder sees the same state as the listing
            // made here.
            vt::WriteFile(dir / image, std::string(medium.bytes.begin(), medium.bytes.end()));
            images += " " + image;
            expected += "== " + image + "\n" + Listing(after);
            // Saves after the cut take free blocks only: nothing another file holds.
            std::vector<std::pair<std::string, std::string>> held;
            // Remembers what survived the cut; an absent file is left out, because saving it again
            // would create it.
            for (const File& f : op.files)
                if (std::string got = get(after, f.path); got != absent)
                    held.push_back({f.path, got});
            // Takes three free blocks. If any of them still belonged to a surviving file, the two
            // would share data.
            put(after, "/PIO/9.pio", std::string(150, 'x'));
            for (auto& [path, data] : held)
                put(after, path.c_str(), data);
            EXPECT_EQ(get(after, "/PIO/9.pio"), std::string(150, 'x'));
            // Compared only after all the saves, so that damage done by a later save to an earlier
            // file shows too.
            for (auto& [path, data] : held)
                EXPECT_EQ(get(after, path.c_str()), data) << path;
        }
    }
    // The decoder written from the block format agrees with every image.
    EXPECT_EQ(vt::Sh("/usr/bin/python3 " VORN_SOURCE_DIR "/tests/support/hwfs.py list" + images), expected);
}
