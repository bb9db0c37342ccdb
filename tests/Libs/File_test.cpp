/*
 * Tests the file helpers on real files: atomic replacement, typed stream access, whole-file reads
 * and writes, MD5 digests, copying and removal, and setting broken files aside. Tests that use
 * bare file names first create a vt::TempDir, and the names resolve inside it, so it has to stay
 * in scope for the whole test. Replacement is mostly observed from outside, through a descriptor
 * held open on the old file or a child process killed while writing. The device id and the log
 * hook are shared by the whole process, so the tests that set them clear them again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Libs/ComID.h"
#include "Libs/Buffer.h"
#include "Libs/File.h"
#include "Libs/JSON/JSON.h"
#include "Libs/MD5.h"
#include "Libs/WAllocator.h"
#include "Libs/wString.h"
#include "core/VornCore.h"
#include "support/Quiet.h"
#include "support/Support.h"

TEST(FileAtomic, WritesReplaceAndLeaveNoTemporaries)
{
    vt::TempDir dir;
    ASSERT_EQ(File_WriteAtomic("a.txt", "old", 3), 0);
    ASSERT_EQ(File_WriteAtomic("a.txt", "new!", 4), 0);
    EXPECT_EQ(vt::ReadFile("a.txt"), "new!");
    ASSERT_EQ(File_WriteAtomic("empty", "", 0), 0);
    EXPECT_EQ(vt::ReadFile("empty"), "");
    int entries = 0;
    // Only regular files count, and a temporary left behind would push the total past the two
    // files written.
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 2);
}

TEST(FileAtomic, FailuresAreReported)
{
    vt::TempDir dir;
    // The codes tell the causes apart: -1 for an empty path, -2 for a missing parent folder and -3
    // for a target that is itself a folder.
    EXPECT_EQ(File_WriteAtomic("", "x", 1), -1);
    EXPECT_EQ(File_WriteAtomic("missing/a.txt", "x", 1), -2);
    mkdir("folder", 0755);
    EXPECT_EQ(File_WriteAtomic("folder", "x", 1), -3);  // a folder is never replaced by a file
    File_AtomicWriter w;
    ASSERT_EQ(File_AtomicWriter_Open(&w, "kept.txt"), 0);
    fputs("half", w.file);
    // Abort ends the write without giving the data its final name, so a path that did not exist
    // before still does not.
    File_AtomicWriter_Abort(&w);
    EXPECT_FALSE(std::filesystem::exists("kept.txt"));
}

// The worker is killed with SIGKILL routinely; a kill in the middle of a
// write must leave either the old or the new content, never a mix.
TEST(FileAtomic, KillDuringRepeatedWritesNeverTearsTheFile)
{
    vt::TempDir dir;
    // The two contents differ in length as well as in letter, so a cut-off file, a mix, or a new
    // head on an old tail matches neither string.
    const std::string a(64 * 1024, 'a'), b(96 * 1024, 'b');
    // The file has to exist before the first round: a child killed before it finishes any write
    // leaves whatever was there, and that must already be one of the two contents.
    ASSERT_EQ(File_WriteAtomic("state.json", a.data(), a.size()), 0);
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; round++) {
        pid_t child = fork();
        if (child == 0) {
            // The child writes until it is killed and so never returns into the test framework. It
            // starts with b because the file first holds a, and it alternates because writing
            // bytes the file already holds would do no work.
            for (int i = 0;; i++) {
                const std::string& s = (i & 1) ? a : b;
                File_WriteAtomic("state.json", s.data(), s.size());
            }
        }
        // A pause of 0 to 3 ms puts the kill at varying points of a write. The seed repeats the
        // pauses, though not the scheduling.
        usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
        kill(child, SIGKILL);
        // Waiting for the child first means it can no longer change the file while the parent
        // reads it.
        waitpid(child, nullptr, 0);
        std::string got = vt::ReadFile("state.json");
        ASSERT_TRUE(got == a || got == b) << "round " << round << " size " << got.size();
    }
}

// ---- Streams and typed values ---------------------------------------------

namespace {

// Returns the bytes from the start of the stream up to its current position, so it must be called
// with the position at the end of the data. The position is back there when it returns, and a
// caller that wants to read must rewind.
std::string StreamBytes(FILE* f)
{
    fflush(f);
    long end = ftell(f);
    std::string bytes(end, 0);
    // Besides moving to the start, the rewind is what allows a stream opened for update to change
    // from writing to reading.
    rewind(f);
    EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    return bytes;
}

// Writes a value, compares the stored bytes with hex, reads it back, and then tries a read that
// must fall short. T is deduced from both function pointers and from the value, and the three must
// agree exactly, hence the casts such as uint8_t(0xAB) at the calls.
template <class T>
void RoundTrip(int (*write)(FILE*, T), int (*read)(FILE*, T*), T value, const char* hex)
{
    SCOPED_TRACE(hex);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(write(f, value), (int)sizeof(T));
    std::string bytes = StreamBytes(f);
    EXPECT_EQ(vt::ToHex(bytes.data(), bytes.size()), hex);
    rewind(f);
    T got;
    ASSERT_EQ(read(f, &got), (int)sizeof(T));
    EXPECT_EQ(memcmp(&got, &value, sizeof got), 0);  // bit for bit: NaN and -0.0 included
    // From offset 1 only sizeof(T) - 1 bytes remain. For a one-byte type that is none, so there
    // the read meets the end of the file at once.
    fseek(f, 1, SEEK_SET);
    EXPECT_EQ(read(f, &got), -1);  // short by one byte
    fclose(f);
}

}  // namespace

TEST(FileTyped, BigEndianRoundTripsWithExactBytes)
{
    RoundTrip(File_WriteUInt8, File_ReadUInt8, uint8_t(0xAB), "ab");
    RoundTrip(File_WriteUInt16, File_ReadUInt16, uint16_t(0x1234), "1234");
    RoundTrip(File_WriteUInt32, File_ReadUInt32, uint32_t(0x01020304), "01020304");
    RoundTrip(File_WriteUInt64, File_ReadUInt64, uint64_t(0x0102030405060708), "0102030405060708");
    RoundTrip(File_WriteInt8, File_ReadInt8, int8_t(-2), "fe");
    RoundTrip(File_WriteInt16, File_ReadInt16, int16_t(-2), "fffe");
    // In two's complement this is 4294967296 - 123456789 = 4171510507, or 0xf8a432eb, stored with
    // the high byte first.
    RoundTrip(File_WriteInt32, File_ReadInt32, int32_t(-123456789), "f8a432eb");
    RoundTrip(File_WriteInt64, File_ReadInt64, int64_t(-2), "fffffffffffffffe");
    RoundTrip(File_WriteFloat, File_ReadFloat, 1.0f, "3f800000");
    RoundTrip(File_WriteFloat, File_ReadFloat, -0.0f, "80000000");
    RoundTrip(File_WriteFloat, File_ReadFloat, std::nanf(""), "7fc00000");
    RoundTrip(File_WriteDouble, File_ReadDouble, 1.0, "3ff0000000000000");
    RoundTrip(File_WriteDouble, File_ReadDouble, -0.0, "8000000000000000");
    // -2.5 is -1.25 * 2^1: the exponent field is 1023 + 1 = 0x400, the sign bit makes that 0xc00,
    // and the fraction .25 gives the next digit 4.
    RoundTrip(File_WriteDouble, File_ReadDouble, -2.5, "c004000000000000");
}

TEST(FileStream, StringsSizesAndWholeReads)
{
    vt::TempDir dir;
    FILE* f = tmpfile();
    // The 3 counts the terminating zero, which is stored too and appears as the 00 in the hex
    // below.
    EXPECT_EQ(File_WriteString(f, "ab"), 3);
    EXPECT_EQ(File_WriteString(f, nullptr), -1);
    EXPECT_EQ(File_WriteAll(f, "xyz", 3), 3);
    // The temporary string lives to the end of the full expression, so its data pointer is still
    // valid inside ToHex.
    EXPECT_EQ(vt::ToHex(StreamBytes(f).data(), 6), "61620078797a");
    EXPECT_EQ(File_GetSize(f), 6);
    // StreamBytes left the position at 6, so File_GetSize ends at the start of the stream and not
    // where it found it. The string read below depends on that.
    EXPECT_EQ(ftell(f), 0);

    char buf[8];
    // The result is the number of characters without the zero, unlike the 3 that the write
    // returned.
    EXPECT_EQ(File_ReadString(f, buf, 2), 2);
    EXPECT_STREQ(buf, "ab");
    fseek(f, 0, SEEK_END);
    EXPECT_EQ(File_ReadString(f, buf, 2), -1);

    struct {
        int len;
        int result;
        std::string got;
    } reads[] = {
        {8, 6, std::string("ab\0xyz", 6)}, {4, 4, std::string("ab\0x", 4)},  // the rest is not read
    };
    for (auto& r : reads) {
        memset(buf, 0, sizeof buf);
        // There is no rewind before these calls. The stream stands at its end on the first pass,
        // yet both reads begin with "ab", so File_ReadAll starts at the top of the file whatever
        // the position.
        EXPECT_EQ(File_ReadAll(f, buf, r.len), r.result);
        // Compared by length, because a C string comparison would stop at the zero after "ab".
        EXPECT_EQ(std::string(buf, r.result), r.got);
    }
    // A null buffer gives 1, which differs from the 0 for an empty file read into a real buffer.
    EXPECT_EQ(File_ReadAll(f, nullptr, 8), 1);
    fclose(f);
    FILE* empty = tmpfile();
    EXPECT_EQ(File_ReadAll(empty, buf, 8), 0);
    fclose(empty);

    FILE* ro;
    vt::WriteFile("ro", "data");
    ASSERT_EQ(File_Open(&ro, "ro", "rb"), 0);
    EXPECT_EQ(File_WriteUInt32(ro, 1), -1);  // the stream refuses writes
    File_Close(ro);

    vt::CaptureStdout out;
    FILE* missing = nullptr;
    EXPECT_EQ(File_Open(&missing, "no//such", "rb"), -1);
    // The doubled slash of the argument is a single one in the message: the path is tidied before
    // it is printed.
    EXPECT_NE(out.Take().find("File_Open(no/such, rb): No such file or directory\r\n"), std::string::npos);
}

TEST(FileWhole, LoadWriteAppend)
{
    vt::TempDir dir;
    vt::WriteFile("empty", "");
    // An empty file loads as an allocated empty string, while null stands for a file that could
    // not be read. Either way the caller must tell the two apart, and it releases the text with
    // WAllocator_Free.
    char* text = File_LoadString("empty");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    WAllocator_Free(text);
    EXPECT_EQ(File_ReadPathToString("missing"), nullptr);

    EXPECT_EQ(File_WriteStringToPath("t.txt", "one", 0), 0);
    // The last argument chooses the mode: 0 replaces the content and 1 appends to it, which gives
    // "one+two".
    EXPECT_EQ(File_WriteStringToPath("t.txt", "+two", 1), 0);
    text = File_ReadPathToString("t.txt");
    EXPECT_STREQ(text, "one+two");
    WAllocator_Free(text);
    EXPECT_EQ(File_WriteStringToPath("missing/t.txt", "x", 0), -1);
    EXPECT_EQ(File_WriteStringToPath("missing/t.txt", "x", 1), -1);
    EXPECT_TRUE(File_Exist("t.txt"));
    EXPECT_FALSE(File_Exist("t.txt.tmp"));
}

// A replacing write must never truncate the file in place: a reader that
// already has it open (or a kill mid-write) still sees the complete old text.
TEST(FileWhole, ReplacingWritesLeaveTheOldFileWhole)
{
    vt::TempDir dir;
    vt::WriteFile("cfg", "old content");
    vt::WriteFile("src", "copied");
    int reader = open("cfg", O_RDONLY);
    ASSERT_EQ(File_WriteStringToPath("cfg", "new", 0), 0);
    EXPECT_EQ(vt::ReadFile("cfg"), "new");
    char buf[32] = {};
    // The descriptor stays with the file it opened, even after another file takes over the name.
    // Writing "new" in place would make this read return 3 bytes instead of 11.
    EXPECT_EQ(pread(reader, buf, sizeof buf, 0), 11);
    EXPECT_STREQ(buf, "old content");
    close(reader);

    reader = open("cfg", O_RDONLY);
    ASSERT_EQ(File_Copy("src", "cfg"), 0);
    EXPECT_EQ(vt::ReadFile("cfg"), "copied");
    memset(buf, 0, sizeof buf);
    // This descriptor was opened when the file held "new"; a copy made in place would show the 6
    // bytes of "copied" here.
    EXPECT_EQ(pread(reader, buf, sizeof buf, 0), 3);
    EXPECT_STREQ(buf, "new");
    close(reader);
}

// ---- Hashing -----------------------------------------------------------------

TEST(FileHash, DigestsOverPieceBoundariesAndPositionKept)
{
    vt::TempDir dir;
    // Covers the empty file, both sides of 8192 bytes, and 20000 = 2 * 8192 + 3616, so that a read
    // in pieces ends in a partial one.
    for (size_t size : {0, 3, 8191, 8192, 8193, 20000}) {
        SCOPED_TRACE(size);
        std::string content(size, 0);
        for (size_t i = 0; i < size; i++)
            content[i] = (char)(i * 7 + 1);
        vt::WriteFile("f", content);
        std::string expected = MD5_HashToString(content.data(), (int)size);
        EXPECT_EQ(MD5_HashFileToString("f"), expected);
        FILE* f;
        ASSERT_EQ(File_Open(&f, "f", "rb"), 0);
        // Starting from the middle shows two things at once: the digest still covers the whole
        // file, and the position is put back afterwards.
        fseek(f, (long)size / 2, SEEK_SET);
        uint8_t digest[16];
        EXPECT_EQ(File_Hash(f, nullptr, digest), 0);
        EXPECT_EQ(ftell(f), (long)size / 2);
        EXPECT_EQ(vt::ToHex(digest, 16), expected);
        // The expected digest is given either as hex text or as raw bytes, with null for the
        // other, and 0 means a match. MD5_ValidateFile has the opposite sense: 1 for a match, 0
        // for a mismatch, and 0xFF when the file cannot be read.
        EXPECT_EQ(File_Validate(f, nullptr, expected.c_str()), 0);
        EXPECT_EQ(File_Validate(f, digest, nullptr), 0);
        EXPECT_EQ(MD5_ValidateFile("f", digest), 1);
        // One changed bit in the last byte must be noticed, so the comparison has to reach the end
        // of the digest.
        digest[15] ^= 1;
        EXPECT_NE(File_Validate(f, digest, nullptr), 0);
        EXPECT_EQ(MD5_ValidateFile("f", digest), 0);
        File_Close(f);
    }
    // No file has this name. The text form reports that as 32 zeros and not as null, so a caller
    // must not take the result for a real digest.
    EXPECT_STREQ(MD5_HashFileToString("empty?"), "00000000000000000000000000000000");
    uint8_t digest[16];
    // With neither a stream nor a path the result is -1; a path that cannot be opened gives -2.
    EXPECT_EQ(File_Hash(nullptr, nullptr, digest), -1);
    EXPECT_EQ(File_Hash(nullptr, "missing", digest), -2);
    EXPECT_EQ(MD5_ValidateFile("missing", digest), 0xFF);
}

TEST(FileHash, CompareFiles)
{
    vt::TempDir dir;
    vt::WriteFile("a", "same");
    vt::WriteFile("b", "same");
    vt::WriteFile("c", "other");
    EXPECT_EQ(MD5_CompareFiles("a", "b"), 0);
    EXPECT_NE(MD5_CompareFiles("a", "c"), 0);
    EXPECT_NE(MD5_CompareFiles("missing1", "missing2"), 0);  // nothing read is not "equal"
    EXPECT_NE(MD5_CompareFiles("a", "missing"), 0);
}

// Runs fn in a child as an unprivileged user (root reads everything); the
// child's exit status is the number of failed checks.
static void AsNobody(const std::function<int()>& fn)
{
    // Permission bits already bind a process that is not root, so fn can run right here.
    if (getuid() != 0) {
        EXPECT_EQ(fn(), 0);
        return;
    }
    pid_t child = fork();
    if (child == 0) {
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. The status 100 marks a failed switch, well above the number of checks fn can
        // report.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(100);
        // _exit leaves without running exit handlers or flushing the stdio buffers that the child
        // inherited as copies from the parent.
        _exit(fn());
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileHash, UnreadableFilesAreNeverEqual)
{
    vt::TempDir dir;
    // The unprivileged user must be able to enter the folder; otherwise the calls would fail on
    // the folder and say nothing about the mode 0 files.
    chmod(dir.path().c_str(), 0755);
    vt::WriteFile("a", "same");
    vt::WriteFile("b", "same");
    chmod("a", 0);
    chmod("b", 0);
    AsNobody([] {
        // Each term adds 1 when its check fails. A count is returned because a gtest failure
        // recorded in the child would not reach the parent.
        uint8_t digest[16] = {};
        return (MD5_CompareFiles("a", "b") == 0) + (MD5_ValidateFile("a", digest) != 0xFF) +
               (File_ReadPathToString("a") != nullptr) + (File_Executable("a") != -1);
    });
}

// ---- Copy, move, remove ------------------------------------------------------

TEST(FileCopy, CopiesReplacesAndReportsFailures)
{
    vt::TempDir dir;
    std::string big(1 << 20, 0);
    std::mt19937 rng(7);
    for (char& c : big)
        c = (char)rng();
    vt::WriteFile("big", big);
    vt::WriteFile("empty", "");
    vt::WriteFile("dst", "previous");
    EXPECT_EQ(File_Copy("big", "dst"), 0);
    EXPECT_TRUE(vt::ReadFile("dst") == big);
    // An empty source must still replace the destination, leaving none of the megabyte copied
    // before.
    EXPECT_EQ(File_Copy("empty", "dst"), 0);
    EXPECT_EQ(vt::ReadFile("dst"), "");
    // -1 points to the source and -2 to the destination.
    EXPECT_EQ(File_Copy("missing", "dst"), -1);
    EXPECT_EQ(File_Copy("big", "no/dst"), -2);
    EXPECT_FALSE(File_Exist("dst.tmp"));

    EXPECT_EQ(File_Move("dst", "moved"), 0);
    EXPECT_TRUE(File_Exist("moved"));
    vt::CaptureStdout out;
    // The move just above took "dst" away, so this rename has no source.
    EXPECT_EQ(File_Rename("dst", "again"), -1);
    EXPECT_NE(out.Take().find("Rename failed: No such file or directory\r\n"), std::string::npos);

    EXPECT_EQ(File_Executable("moved"), 0);
    struct stat st;
    stat("moved", &st);
    // The whole mode is compared, so the file must end up open to its owner alone and not merely
    // gain an execute bit.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FileRemove, KeepsTheDevicesOwnFiles)
{
    vt::TempDir dir;
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The six MAC bytes become the last group of the id, 001122334455. File_Remove checks names
    // against this global id, so it must be set before the cases run.
    ComID_FromMAC(&g_VornCore.device_id, mac);
    const std::string D = "50469327-0000-0000-0000-001122334455";
    // Differs from the device's id in the last digit only, so a comparison that stops short would
    // wrongly keep the file.
    const std::string other = "50469327-0000-0000-0000-00112233445f";
    mkdir("certs", 0755);
    mkdir("a", 0755);
    mkdir("a/certs", 0755);
    // A result of 1 means the file was kept, 0 that it was removed, and -1 that there was nothing
    // to remove. Besides this device's id, the fixed one starting with 53455256 is kept too, with
    // or without a folder or an ending.
    struct {
        std::string path;
        int result;
    } cases[] = {
        {"certs/" + D + ".private", 1},
        {D + ".pwd", 1},                   // no "/": the whole path is looked at
        {"a/certs/" + D + ".private", 0},  // only the part right after the first "/"
        {"certs/53455256-0000-0000-0000-ff2a05746b16.public", 1},
        {"53455256-0000-0000-0000-ff2a05746b16", 1},
        {"certs/" + D.substr(0, 35), 0},  // shorter than the id
        {"certs/" + other + ".private", 0},
        {"certs/missing", -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.result != -1)
            vt::WriteFile(c.path, "k");
        EXPECT_EQ(File_Remove(c.path.c_str()), c.result);
        // The file may still exist only where the call refused to remove it.
        EXPECT_EQ(File_Exist(c.path.c_str()), c.result == 1);
    }

    // A path held in the id text buffer names that file, not this device's.
    ComID id;
    ComID_Parse(other.c_str(), &id);
    vt::WriteFile(other, "k");
    // If File_Remove wrote the device id into the same buffer, the path would change under it into
    // the device's own name and the file would be kept.
    EXPECT_EQ(File_Remove(ComID_ToString(&id)), 0);
    EXPECT_FALSE(File_Exist(other.c_str()));

    vt::CaptureStdout out;
    vt::WriteFile("certs/" + D, "k");
    File_Remove(("certs/" + D).c_str());
    EXPECT_NE(out.Take().find("Preserving device specific file: \"certs/" + D + "\"\r\n"), std::string::npos);
    // Cleared because the id is global and would affect later tests in the same process.
    g_VornCore.device_id = ComID{};
}

TEST(FileAtomic, ReplacementKeepsTheModeAndSecretsAreBornPrivate)
{
    vt::TempDir dir;
    ASSERT_EQ(File_WriteAtomic("script", "#!/bin/sh\n", 10), 0);
    chmod("script", 0750);
    // The content has to differ, 12 bytes against 10. An unchanged file would be left alone, and
    // its mode would then prove nothing about replacement.
    ASSERT_EQ(File_WriteAtomic("script", "#!/bin/sh\n:\n", 12), 0);
    struct stat st;
    ASSERT_EQ(stat("script", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    File_AtomicWriter w;
    ASSERT_EQ(File_AtomicWriter_OpenMode(&w, "key.pwd", 0600), 0);
    // Asked of the open stream, because the data does not stand under "key.pwd" until the commit.
    ASSERT_EQ(fstat(fileno(w.file), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // before the first byte
    fputs("secret", w.file);
    ASSERT_EQ(File_AtomicWriter_Commit(&w), 0);
    ASSERT_EQ(stat("key.pwd", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(FileAtomic, CopyFromAFileNamedLikeATemporary)
{
    vt::TempDir dir;
    // "x.tmp" is an obvious name for the temporary of "x"; a copy that used it would overwrite its
    // own source.
    vt::WriteFile("x.tmp", "precious");
    EXPECT_EQ(File_Copy("x.tmp", "x"), 0);
    EXPECT_EQ(vt::ReadFile("x"), "precious");
    EXPECT_EQ(vt::ReadFile("x.tmp"), "precious");
}

// A write of the bytes a file already holds leaves the file alone, whichever
// writer it comes through: no temporary, no rename, no fsync; flash wear for
// nothing. Other bytes of the same length replace it as ever.
TEST(FileAtomic, UnchangedContentIsNotWrittenAgain)
{
    vt::TempDir dir;
    // Brings the different writers to one signature, with 0 for success, so that the loop below
    // can put them through the same steps.
    struct Writer {
        const char* name;
        std::function<int(const char* path, const std::string& value)> write;
    };
    const Writer writers[] = {
        {"File_WriteAtomic",
         [](const char* p, const std::string& v) { return File_WriteAtomic(p, v.data(), v.size()); }},
        {"File_WriteStringToPath",
         [](const char* p, const std::string& v) { return File_WriteStringToPath(p, v.c_str(), 0); }},
        {"File_AtomicWriter",
         [](const char* p, const std::string& v) {
             File_AtomicWriter w;
             // Any nonzero value would do here, as the loop accepts only 0.
             if (File_AtomicWriter_Open(&w, p) != 0)
                 return -9;
             fputs(v.c_str(), w.file);
             return File_AtomicWriter_Commit(&w);
         }},
        {"jansson_dump_file",
         [](const char* p, const std::string& v) {
             json_t* doc = json_pack("{s:s}", "value", v.c_str());
             int r = jansson_dump_file(doc, p, JSON_INDENT(1));
             json_decref(doc);
             return r;
         }},
        {"wString_SaveToFile",
         [](const char* p, const std::string& v) {
             wString s;
             wString_Initialize(&s, 16);
             wString_Set(&s, v.c_str());
             int r = wString_SaveToFile(&s, p, 4);
             wString_Dispose(&s);
             return r;
         }},
        {"Buffer_WriteToFile",
         [](const char* p, const std::string& v) {
             Buffer b{};
             Buffer_Allocate(&b, 16, 1);
             Buffer_AddBuffer(&b, v.data(), uint32_t(v.size()));
             int r = Buffer_WriteToFile(&b, p);
             Buffer_Free(&b);
             return r;
         }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        ASSERT_EQ(w.write("stored", "state one"), 0);
        const std::string first = vt::ReadFile("stored");
        // The open descriptor keeps the first file alive, so its link count can be read later: 1
        // while it still has its name, 0 once a rename has put another file there.
        int held = open("stored", O_RDONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(w.write("stored", "state one"), 0);
        struct stat st;
        ASSERT_EQ(fstat(held, &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << "the unchanged file was replaced";
        EXPECT_EQ(vt::ReadFile("stored"), first);
        // "state two" is as long as "state one", so a check that compared sizes alone would miss
        // the change.
        ASSERT_EQ(w.write("stored", "state two"), 0);
        ASSERT_EQ(fstat(held, &st), 0);
        EXPECT_EQ(st.st_nlink, 0u) << "a change must replace the file";
        EXPECT_NE(vt::ReadFile("stored"), first);
        close(held);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
        // Lets the next writer begin without a file, as its first write is expected to create one.
        unlink("stored");
    }
}

// What cannot be used is moved aside byte for byte, numbered, never over a
// copy kept before; once every slot is taken the file stays where it is and
// the caller hears it may not write over it. Each keep is told to the log.
namespace {
std::string s_Logged;
// Collects the messages sent through File_SetLog so that the test can search them. Text beyond 511
// characters of a message is cut off by vsnprintf.
void Log(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    s_Logged += std::string(line) + "\n";
}
}  // namespace

TEST(FileKeepBroken, KeepsEveryCopyAndRefusesWhenFull)
{
    vt::TempDir dir;
    s_Logged.clear();
    File_SetLog(Log);
    char kept[1024] = "";
    // With no file there is nothing to keep, and 1 sets this apart from a kept copy (0) and a
    // refusal (-1).
    EXPECT_EQ(File_KeepBroken("virtual/none.IO", "not JSON", kept), 1);
    mkdir("virtual", 0755);
    const char* names[] = {"virtual/a.IO.broken", "virtual/a.IO.broken.1", "virtual/a.IO.broken.2",
                           "virtual/a.IO.broken.3", "virtual/a.IO.broken.4"};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        // The length 32 takes in 30 visible characters, the \0 and the literal's own terminator.
        // The digit that tells the rounds apart comes after those zeros, so a copy that treated
        // the content as a C string would lose it.
        const std::string torn = std::string("{\"values\": {\"Relay1\": \"BOOL(Tr\0", 32) + char('0' + i);
        vt::WriteFile("virtual/a.IO", torn);
        vt::CaptureStdout out;
        ASSERT_EQ(File_KeepBroken("virtual/a.IO", "not JSON", kept), 0);
        // The first copy has no number and the next four end in .1 to .4, which makes five slots.
        EXPECT_STREQ(kept, names[i]);
        EXPECT_EQ(vt::ReadFile(names[i]), torn);
        EXPECT_FALSE(File_Exist("virtual/a.IO"));
        const std::string said = out.Take();
        EXPECT_NE(said.find(std::string("virtual/a.IO is broken (not JSON); kept as ") + names[i]), std::string::npos);
        EXPECT_NE(s_Logged.find(std::string("kept as ") + names[i]), std::string::npos);
    }
    vt::WriteFile("virtual/a.IO", "sixth");
    vt::CaptureStdout out;
    // The five slots are taken, so both the sixth file and the oldest copy must be left as they
    // were.
    EXPECT_EQ(File_KeepBroken("virtual/a.IO", "not JSON", kept), -1);
    EXPECT_EQ(vt::ReadFile("virtual/a.IO"), "sixth");
    EXPECT_EQ(vt::ReadFile(names[0]), std::string("{\"values\": {\"Relay1\": \"BOOL(Tr\0", 32) + "0");
    EXPECT_NE(out.Take().find("cannot be kept aside"), std::string::npos);
    mkdir("virtual/dir.IO", 0755);  // a folder where the file goes is neither moved nor replaced
    EXPECT_EQ(File_KeepBroken("virtual/dir.IO", "not JSON", kept), -1);
    EXPECT_TRUE(std::filesystem::is_directory("virtual/dir.IO"));
    // The hook applies to the whole process; without this, later tests would go on writing to
    // s_Logged.
    File_SetLog(nullptr);
}

// Bytes of a record inside a container file take the same slots, complete,
// never over an earlier copy, and leave no temporary behind.
TEST(FileKeepBroken, BytesTakeTheSameSlots)
{
    vt::TempDir dir;
    char kept[1024] = "";
    vt::Quiet out;
    // Zero bytes are nothing to keep. No slot is used up either, since the first record below
    // still gets the name without a number.
    EXPECT_EQ(File_KeepBrokenBytes("hardware.dat.device", "", 0, "short", kept), 1);
    // The length is given because the record holds zero bytes, at which a plain literal would end.
    const std::string record("\x04\x00\x00\x01\x8d\xff", 6);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        // Rounds 1 and 3 drop the last byte and keep 5 of the 6, so neighbouring slots differ and
        // a write to the wrong one would show.
        ASSERT_EQ(File_KeepBrokenBytes("hardware.dat.device", record.data(), record.size() - i % 2, "short", kept), 0);
        std::string name = std::string("hardware.dat.device.broken") + (i ? "." + std::to_string(i) : "");
        EXPECT_EQ(kept, name);
        EXPECT_EQ(vt::ReadFile(name), record.substr(0, record.size() - i % 2));
    }
    const std::string said = out.out.Take();
    EXPECT_NE(said.find("hardware.dat.device is broken (short); kept as hardware.dat.device.broken.4"),
              std::string::npos);
    EXPECT_EQ(File_KeepBrokenBytes("hardware.dat.device", record.data(), record.size(), "short", kept), -1);
    EXPECT_EQ(vt::ReadFile("hardware.dat.device.broken"), record);
    for (const auto& entry : std::filesystem::directory_iterator("."))
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
}
