#include "Libs/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Libs/ByteOrder.h"
#include "Libs/ComID.h"
#include "Libs/Console.h"
#include "Libs/HexBase64.h"
#include "Libs/MD5.h"
#include "Libs/Path.h"
#include "Libs/UUID.h"
#include "Libs/WAllocator.h"

// What open(0666) would give a new file under the process's umask.
static mode_t NewFileMode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int File_AtomicWriter_OpenMode(File_AtomicWriter* writer, const char* path, int mode)
{
    writer->file = nullptr;
    size_t len = strlen(path);
    if (len == 0 || len >= sizeof writer->target)
        return -1;
    memcpy(writer->target, path, len + 1);
    // A unique name, so that no other file (a source being copied, say) is ever
    // truncated through it; a write torn by a kill leaves only this temporary.
    snprintf(writer->temp, sizeof writer->temp, "%s.tmp.XXXXXX", path);
    int fd = mkostemp(writer->temp, O_CLOEXEC);
    if (fd < 0)
        return -2;
    struct stat st;
    mode_t m = mode >= 0 ? (mode_t)mode : stat(path, &st) == 0 ? (st.st_mode & 07777) : NewFileMode();
    writer->file = fchmod(fd, m) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!writer->file) {
        close(fd);
        unlink(writer->temp);
        return -2;
    }
    return 0;
}

int File_AtomicWriter_Open(File_AtomicWriter* writer, const char* path)
{
    return File_AtomicWriter_OpenMode(writer, path, -1);
}

void File_AtomicWriter_Abort(File_AtomicWriter* writer)
{
    if (!writer->file)
        return;
    fclose(writer->file);
    writer->file = nullptr;
    unlink(writer->temp);
}

static void SyncFolderOf(const char* path)
{
    char folder[1024];
    const char* slash = strrchr(path, '/');
    if (!slash)
        strcpy(folder, ".");
    else if (slash == path)
        strcpy(folder, "/");
    else
        snprintf(folder, sizeof folder, "%.*s", (int)(slash - path), path);
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Reads up to n bytes at the descriptor's position: the count, short only at the end; -1 error.
static ssize_t ReadFull(int fd, char* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return r < 0 ? -1 : ssize_t(got);
        got += size_t(r);
    }
    return ssize_t(got);
}

// True when the regular file at path holds exactly length bytes, those of
// data (or, without data, those of the open descriptor other), in the mode
// given (-1 any). Reading is cheap beside a write, an fsync and the wear.
static bool Holds(const char* path, int mode, const void* data, size_t length, int other = -1)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not hang a save
    if (fd < 0)
        return false;
    struct stat st;
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == length &&
                (mode < 0 || int(st.st_mode & 07777) == mode);
    char mine[4096], theirs[4096];
    for (size_t at = 0; same && at < length;) {
        size_t n = std::min(sizeof mine, length - at);
        same = ReadFull(fd, mine, n) == ssize_t(n) &&
               (data ? memcmp(mine, static_cast<const char*>(data) + at, n) == 0
                     : ReadFull(other, theirs, n) == ssize_t(n) && memcmp(mine, theirs, n) == 0);
        at += n;
    }
    close(fd);
    return same;
}

bool File_Holds(const char* path, const void* data, size_t length)
{
    return (data || length == 0) && Holds(path, -1, data ? data : "", length);
}

int File_AtomicWriter_Commit(File_AtomicWriter* writer)
{
    if (!writer->file)
        return -1;
    bool failed = ferror(writer->file) || fflush(writer->file) != 0;
    if (failed) {
        File_AtomicWriter_Abort(writer);
        return -1;
    }
    // The target already holds these bytes in this mode: nothing to replace.
    struct stat st;
    if (fstat(fileno(writer->file), &st) == 0) {
        int again = open(writer->temp, O_RDONLY | O_CLOEXEC);
        bool same = again >= 0 && Holds(writer->target, int(st.st_mode & 07777), nullptr, size_t(st.st_size), again);
        if (again >= 0)
            close(again);
        if (same) {
            File_AtomicWriter_Abort(writer);
            return 0;
        }
    }
    if (fsync(fileno(writer->file)) != 0) {
        File_AtomicWriter_Abort(writer);
        return -2;
    }
    int closed = fclose(writer->file);
    writer->file = nullptr;
    if (closed != 0 || rename(writer->temp, writer->target) != 0) {
        unlink(writer->temp);
        return -3;
    }
    SyncFolderOf(writer->target);
    return 0;
}

int File_WriteAtomic(const char* path, const void* data, size_t length)
{
    if (File_Holds(path, data, length))
        return 0;
    File_AtomicWriter writer;
    if (int r = File_AtomicWriter_Open(&writer, path); r != 0)
        return r;
    if (length && fwrite(data, 1, length, writer.file) != length) {
        File_AtomicWriter_Abort(&writer);
        return -1;
    }
    return File_AtomicWriter_Commit(&writer);
}

// ---- Streams and whole files -------------------------------------------

// g_FolderBuffer is shared by every path operation: keep a resolved path here
// across the next one.
struct FullPath {
    char text[FOLDER_BUFFER_SIZE];
    explicit FullPath(const char* path) { strcpy(text, Folder_GetFullPath(path)); }
};

int File_Open(FILE** file, const char* path, const char* mode)
{
    const char* full = Folder_GetFullPath(path);
    *file = fopen(full, mode);
    if (*file)
        return 0;
    wrintf("File_Open(%s, %s): %s\r\n", full, mode, strerror(errno));
    return -1;
}

void File_Close(FILE* file)
{
    if (!file)
        return;
    fflush(file);
    fclose(file);
}

int File_SetPosition(FILE* file, int position) { return fseek(file, position, SEEK_SET) == 0 ? 0 : -1; }

int File_GetSize(FILE* file)
{
    long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
    fseek(file, 0, SEEK_SET);
    return size < 0 || size > INT32_MAX ? -1 : (int)size;
}

int File_Read(FILE* file, void* buf, int len) { return len > 0 ? (int)fread(buf, 1, (size_t)len, file) : 0; }

int File_ReadAll(FILE* file, void* buf, int len)
{
    if (!buf)
        return 1;
    int size = File_GetSize(file);
    if (size < 0)
        return -1;
    int total = 0;
    while (total < size && total < len) {
        size_t got = fread((char*)buf + total, 1, (size_t)(std::min(len, size) - total), file);
        if (got == 0)
            return -2;
        total += (int)got;
    }
    return total;
}

char* File_ReadPathToString(const char* path)
{
    FILE* file;
    if (File_Open(&file, path, "rb") != 0)
        return nullptr;
    char* text = nullptr;
    int size = File_GetSize(file);
    if (size >= 0 && (text = (char*)WAllocator_Alloc((uint32_t)size + 1))) {
        if (fread(text, 1, (size_t)size, file) == (size_t)size) {
            text[size] = 0;
        } else {
            WAllocator_Free(text);
            text = nullptr;
        }
    }
    File_Close(file);
    return text;
}

char* File_LoadString(const char* path) { return File_ReadPathToString(path); }

int File_WriteStringToPath(const char* path, const char* text, int append)
{
    if (!text)
        return -2;
    size_t len = strlen(text);
    if (append == 1) {
        FILE* file;
        if (File_Open(&file, path, "a") != 0)
            return -1;
        bool whole = fwrite(text, 1, len, file) == len;
        whole &= fflush(file) == 0;
        fclose(file);
        return whole ? 0 : -2;
    }
    FullPath full(path);
    if (File_Holds(full.text, text, len))
        return 0;
    File_AtomicWriter writer;
    if (File_AtomicWriter_Open(&writer, full.text) != 0) {
        wrintf("File_Open(%s, %s): %s\r\n", full.text, "w", strerror(errno));
        return -1;
    }
    if (len && fwrite(text, 1, len, writer.file) != len) {
        File_AtomicWriter_Abort(&writer);
        return -2;
    }
    return File_AtomicWriter_Commit(&writer) == 0 ? 0 : -2;
}

bool File_Exist(const char* path)
{
    struct stat st;
    return stat(Folder_GetFullPath(path), &st) == 0;
}

int File_WriteAll(FILE* file, const void* data, int len)
{
    for (int done = 0; done < len;) {
        size_t n = fwrite((const char*)data + done, 1, (size_t)(len - done), file);
        if (n == 0)
            return -1;
        done += (int)n;
    }
    return len;
}

int File_WriteString(FILE* file, const char* text)
{
    if (!text)
        return -1;
    size_t n = strlen(text) + 1;
    return fwrite(text, 1, n, file) == n ? (int)n : -1;
}

int File_ReadString(FILE* file, char* buf, int len)
{
    if (!buf || len < 0)
        return -1;
    size_t n = fread(buf, 1, (size_t)len, file);
    buf[n] = 0;
    return n ? (int)n : -1;
}

// ---- Typed big-endian values -----------------------------------------------

template <class T, auto Encode>
static int WriteValue(FILE* file, T value)
{
    uint8_t bytes[sizeof(T)];
    Encode(&value, bytes);
    return fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes ? (int)sizeof bytes : -1;
}

template <class T, auto Decode>
static int ReadValue(FILE* file, T* value)
{
    uint8_t bytes[sizeof(T)];
    if (fread(bytes, 1, sizeof bytes, file) != sizeof bytes)
        return -1;
    Decode(bytes, value);
    return (int)sizeof bytes;
}

int File_WriteUInt8(FILE* f, uint8_t v) { return WriteValue<uint8_t, Memory_UInt8ToBuffer>(f, v); }
int File_WriteUInt16(FILE* f, uint16_t v) { return WriteValue<uint16_t, Memory_UInt16ToBuffer>(f, v); }
int File_WriteUInt32(FILE* f, uint32_t v) { return WriteValue<uint32_t, Memory_UInt32ToBuffer>(f, v); }
int File_WriteUInt64(FILE* f, uint64_t v) { return WriteValue<uint64_t, Memory_UInt64ToBuffer>(f, v); }
int File_WriteInt8(FILE* f, int8_t v) { return WriteValue<int8_t, Memory_Int8ToBuffer>(f, v); }
int File_WriteInt16(FILE* f, int16_t v) { return WriteValue<int16_t, Memory_Int16ToBuffer>(f, v); }
int File_WriteInt32(FILE* f, int32_t v) { return WriteValue<int32_t, Memory_Int32ToBuffer>(f, v); }
int File_WriteInt64(FILE* f, int64_t v) { return WriteValue<int64_t, Memory_Int64ToBuffer>(f, v); }
int File_WriteFloat(FILE* f, float v) { return WriteValue<float, Memory_Float32ToBuffer>(f, v); }
int File_WriteDouble(FILE* f, double v) { return WriteValue<double, Memory_Double64ToBuffer>(f, v); }
int File_ReadUInt8(FILE* f, uint8_t* v) { return ReadValue<uint8_t, Memory_ParseUInt8>(f, v); }
int File_ReadUInt16(FILE* f, uint16_t* v) { return ReadValue<uint16_t, Memory_ParseUInt16>(f, v); }
int File_ReadUInt32(FILE* f, uint32_t* v) { return ReadValue<uint32_t, Memory_ParseUInt32>(f, v); }
int File_ReadUInt64(FILE* f, uint64_t* v) { return ReadValue<uint64_t, Memory_ParseUInt64>(f, v); }
int File_ReadInt8(FILE* f, int8_t* v) { return ReadValue<int8_t, Memory_ParseInt8>(f, v); }
int File_ReadInt16(FILE* f, int16_t* v) { return ReadValue<int16_t, Memory_ParseInt16>(f, v); }
int File_ReadInt32(FILE* f, int32_t* v) { return ReadValue<int32_t, Memory_ParseInt32>(f, v); }
int File_ReadInt64(FILE* f, int64_t* v) { return ReadValue<int64_t, Memory_ParseInt64>(f, v); }
int File_ReadFloat(FILE* f, float* v) { return ReadValue<float, Memory_ParseFloat32>(f, v); }
int File_ReadDouble(FILE* f, double* v) { return ReadValue<double, Memory_ParseDouble64>(f, v); }

// ---- Hashing -----------------------------------------------------------------

int File_Hash(FILE* file, const char* path, uint8_t digest[16])
{
    FILE* owned = nullptr;
    if (!file) {
        if (!path)
            return -1;
        if (File_Open(&owned, path, "rb") != 0)
            return -2;
        file = owned;
    }
    long position = ftell(file);
    if (position < 0)
        position = 0;
    int result = 0;
    if (fseek(file, 0, SEEK_SET) != 0) {
        result = -3;
    } else {
        MD5_Context ctx;
        MD5_Init(&ctx);
        uint8_t piece[8192];
        for (;;) {
            size_t n = fread(piece, 1, sizeof piece, file);
            if (n)
                MD5_Update(&ctx, piece, n);
            if (n == sizeof piece)
                continue;
            if (ferror(file))
                result = -5;
            break;
        }
        if (result == 0)
            MD5_Final(digest, &ctx);
    }
    if (owned)
        fclose(owned);
    else if (result != -3)
        fseek(file, position, SEEK_SET);
    return result;
}

int File_Validate(FILE* file, const uint8_t* expected, const char* hexText)
{
    uint8_t digest[16], wanted[16];
    if (hexText) {
        if (hex_parse(hexText, 32, wanted, 16) != 16)
            return 1;
        expected = wanted;
    }
    if (!expected || File_Hash(file, nullptr, digest) != 0)
        return -1;
    return memcmp(digest, expected, 16);
}

char* MD5_HashFileToString(const char* path)
{
    uint8_t digest[16] = {};  // stays zero when the file cannot be hashed
    File_Hash(nullptr, path, digest);
    return hex_toString(digest, sizeof digest, nullptr, 0);
}

int MD5_CompareFiles(const char* path1, const char* path2)
{
    uint8_t a[16], b[16];
    if (File_Hash(nullptr, path1, a) != 0 || File_Hash(nullptr, path2, b) != 0)
        return 1;  // unreadable files are never reported equal
    return memcmp(a, b, sizeof a);
}

uint8_t MD5_ValidateFile(const char* path, const uint8_t expected[16])
{
    uint8_t digest[16];
    if (File_Hash(nullptr, path, digest) != 0)
        return 0xFF;
    return memcmp(digest, expected, sizeof digest) == 0 ? 1 : 0;
}

// ---- Copy, move, remove ------------------------------------------------------

int File_Rename(const char* from, const char* to)
{
    FullPath source(from);
    int result = rename(source.text, Folder_GetFullPath(to));
    if (result != 0)
        wrintf("Rename failed: %s\r\n", strerror(errno));
    return result;
}

int File_Move(const char* from, const char* to) { return File_Rename(from, to); }

// Moves the file at source (a resolved path) to path + suffix, else the first
// free of path + suffix + ".1" .. "." + (slots - 1): 0 and the name in kept
// (1024 bytes, may be NULL); -1 the rename failed; -2 every slot is taken.
static int MoveAside(const char* source, const char* path, const char* suffix, int slots, char* kept)
{
    char name[1024];
    for (int slot = 0; slot < slots; slot++) {
        if (slot == 0)
            snprintf(name, sizeof name, "%s%s", path, suffix);
        else
            snprintf(name, sizeof name, "%s%s.%d", path, suffix, slot);
        FullPath target(name);
        // Never over an existing name, so a copy kept before is never replaced.
        if (renameat2(AT_FDCWD, source, AT_FDCWD, target.text, RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (kept)
            snprintf(kept, 1024, "%s", name);
        return 0;
    }
    return -2;
}

int File_KeepAside(const char* path, const char* suffix, int slots, char* kept)
{
    return MoveAside(FullPath(path).text, path, suffix, slots, kept);
}

static void (*s_Log)(const char* format, ...);

void File_SetLog(void (*log)(const char* format, ...)) { s_Log = log; }

// Says what became of a broken file: rc 0 kept as name, -2 no free slot, else errno's cause.
static int SayKept(const char* path, const char* reason, int rc, const char* name, char* kept)
{
    if (rc != 0) {
        const char* why = rc == -2 ? "every .broken slot is taken: move them away" : strerror(errno);
        wrintf("Error! %s is broken (%s) and cannot be kept aside (%s)\r\n", path, reason, why);
        if (s_Log)
            s_Log("%s is broken (%s) and cannot be kept aside (%s)", path, reason, why);
        return -1;
    }
    wrintf("Warning! %s is broken (%s); kept as %s\r\n", path, reason, name);
    if (s_Log)
        s_Log("%s is broken (%s), kept as %s", path, reason, name);
    if (kept)
        snprintf(kept, 1024, "%s", name);
    return 0;
}

int File_KeepBroken(const char* path, const char* reason, char* kept)
{
    struct stat st;
    FullPath full(path);
    if (lstat(full.text, &st) != 0)
        return 1;
    if (stat(full.text, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A folder or a device where the file goes is nothing to keep; it is not replaced either.
        wrintf("Error! %s is not a regular file; left where it is\r\n", path);
        return -1;
    }
    char name[1024];
    return SayKept(path, reason, File_KeepAside(path, ".broken", FILE_BROKEN_SLOTS, name), name, kept);
}

int File_KeepBrokenBytes(const char* path, const void* data, size_t length, const char* reason, char* kept)
{
    if (length == 0)
        return 1;
    // Complete and synced under a temporary name before it takes its slot, so
    // a kill never leaves a torn copy under a .broken name.
    FullPath full(path);
    File_AtomicWriter writer;
    const bool made = File_AtomicWriter_Open(&writer, full.text) == 0;
    int rc = -1;
    if (made) {
        bool written = fwrite(data, 1, length, writer.file) == length && fflush(writer.file) == 0 &&
                       fsync(fileno(writer.file)) == 0;
        rc = fclose(writer.file) == 0 && written ? 0 : -1;
    }
    char name[1024];
    if (rc == 0)
        rc = MoveAside(writer.temp, path, ".broken", FILE_BROKEN_SLOTS, name);
    int cause = errno;
    if (rc == 0)
        SyncFolderOf(full.text);
    else if (made)
        unlink(writer.temp);
    errno = cause;
    return SayKept(path, reason, rc, name, kept);
}

int File_Copy(const char* from, const char* to)
{
    FullPath source(from), target(to);
    FILE* in;
    if (File_Open(&in, from, "rb") != 0)
        return -1;
    File_AtomicWriter out;
    if (File_AtomicWriter_Open(&out, target.text) != 0) {
        wrintf("File_Open(%s, %s): %s\r\n", target.text, "w", strerror(errno));
        fclose(in);
        return -2;
    }
    int result = 0;
    int left = File_GetSize(in);
    if (left < 0)
        result = -4;
    char block[16384];
    while (result == 0 && left > 0) {
        int got = File_Read(in, block, std::min(left, (int)sizeof block));
        if (got <= 0) {
            wrintf("Read from file \"%s\" failed! (%i)", source.text, got);
            result = -4;
        } else if (int put = File_WriteAll(out.file, block, got); put != got) {
            wrintf("Write to file \"%s\" failed! (%i)", target.text, put);
            result = -3;
        }
        left -= got;
    }
    fclose(in);
    if (result != 0) {
        File_AtomicWriter_Abort(&out);
        return result;
    }
    return File_AtomicWriter_Commit(&out) == 0 ? 0 : -3;
}

static const ComID* s_DeviceID;

void File_SetDeviceID(const ComID* id) { s_DeviceID = id; }

// Whether the part of path after its first "/" is named by the device's own id.
static bool IsDeviceFile(const char* path)
{
    const char* slash = strchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    constexpr size_t idLength = sizeof FILE_PROTECTED_ID - 1;
    if (strncmp(name, FILE_PROTECTED_ID, idLength) == 0)
        return true;
    if (!s_DeviceID)
        return false;
    uint8_t packed[COMID_PACKED_SIZE];
    ComID_Pack(s_DeviceID, packed);
    if (uuid_IsEmpty(packed))  // no identity yet
        return false;
    char own[37];  // not ComID_ToString: the caller's path may live in its buffer
    uuid_ToString(packed, own);
    return strncmp(name, own, idLength) == 0;
}

int File_Remove(const char* path)
{
    if (IsDeviceFile(path)) {
        wrintf("Preserving device specific file: \"%s\"\r\n", path);
        return 1;
    }
    wrintf("Removing file: \"%s\"\r\n", path);
    return remove(Folder_GetFullPath(path)) == 0 ? 0 : -1;
}

int File_Executable(const char* path) { return chmod(Folder_GetFullPath(path), 0700) == 0 ? 0 : -1; }
