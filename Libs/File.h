#pragma once
// File access. Every write that replaces a whole file goes through the atomic
// writer: a temporary file beside the target, flushed and fsynced, renamed
// over the target, then the folder fsynced. The worker is killed routinely by
// its watchdog, so a torn write must always leave the previous file intact.
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ComID;

struct File_AtomicWriter {
    FILE* file;  // the temporary file, open for writing
    char target[1024];
    char temp[1056];
};

// The new file keeps the mode of the one it replaces (a new one gets 0666 under the umask).
int File_AtomicWriter_Open(File_AtomicWriter* writer, const char* path);  // 0, -1 path too long, -2 cannot create
// The same with the mode given, set before the first byte is written (0600 for secrets).
int File_AtomicWriter_OpenMode(File_AtomicWriter* writer, const char* path, int mode);
int File_AtomicWriter_Commit(File_AtomicWriter* writer);  // 0, -1 write/flush, -2 fsync, -3 rename
void File_AtomicWriter_Abort(File_AtomicWriter* writer);  // drops the temporary file

// A target that already holds the bytes (in the mode it would get) is left
// alone: Commit drops the temporary, and the whole-buffer writers below,
// File_WriteStringToPath, jansson_dump_file, wString_SaveToFile and
// Buffer_WriteToFile, look before they create one. 0 then.
int File_WriteAtomic(const char* path, const void* data, size_t length);  // 0, or the failing step above
bool File_Holds(const char* path, const void* data, size_t length);       // exactly these bytes, a regular file

// Buffered file streams and whole-file helpers. Paths go through
// Folder_GetFullPath (Libs/Path.h). The caller owns a handle from File_Open
// until File_Close; texts handed out are WAllocator blocks the caller frees.
int File_Open(FILE** file, const char* path, const char* mode);  // 0, -1 (the failure printed)
void File_Close(FILE* file);                                     // flushes, then closes; NULL is ignored
int File_SetPosition(FILE* file, int position);                  // 0, -1
int File_GetSize(FILE* file);                                    // bytes, -1; leaves the position at 0
int File_Read(FILE* file, void* buf, int len);                   // count, 0 end of file or error
// From position 0, at most len bytes: the count, 0 empty file, 1 buf NULL,
// -1 no size, -2 a read yielded nothing before the end.
int File_ReadAll(FILE* file, void* buf, int len);
char* File_LoadString(const char* path);        // the whole file NUL-terminated; NULL on any failure
char* File_ReadPathToString(const char* path);  // the same
// append 1 adds to the file, else replaces it atomically: 0, -1 cannot open, -2 short write
int File_WriteStringToPath(const char* path, const char* text, int append);
bool File_Exist(const char* path);
int File_WriteAll(FILE* file, const void* data, int len);  // len, -1 a write made no progress
int File_WriteString(FILE* file, const char* text);        // with its NUL: length + 1, -1
int File_ReadString(FILE* file, char* buf, int len);       // buf holds len + 1; count, -1 nothing read

// Big-endian; floats and doubles as their IEEE-754 bits. The byte count, or -1.
int File_WriteUInt8(FILE* file, uint8_t value);
int File_WriteUInt16(FILE* file, uint16_t value);
int File_WriteUInt32(FILE* file, uint32_t value);
int File_WriteUInt64(FILE* file, uint64_t value);
int File_WriteInt8(FILE* file, int8_t value);
int File_WriteInt16(FILE* file, int16_t value);
int File_WriteInt32(FILE* file, int32_t value);
int File_WriteInt64(FILE* file, int64_t value);
int File_WriteFloat(FILE* file, float value);
int File_WriteDouble(FILE* file, double value);
int File_ReadUInt8(FILE* file, uint8_t* value);
int File_ReadUInt16(FILE* file, uint16_t* value);
int File_ReadUInt32(FILE* file, uint32_t* value);
int File_ReadUInt64(FILE* file, uint64_t* value);
int File_ReadInt8(FILE* file, int8_t* value);
int File_ReadInt16(FILE* file, int16_t* value);
int File_ReadInt32(FILE* file, int32_t* value);
int File_ReadInt64(FILE* file, int64_t* value);
int File_ReadFloat(FILE* file, float* value);
int File_ReadDouble(FILE* file, double* value);

// MD5 of the whole file (an open one, else the path): 0, -1 neither given,
// -2 cannot open, -3 cannot rewind, -5 read error. An open file keeps its position.
int File_Hash(FILE* file, const char* path, uint8_t digest[16]);
// 0 the digest matches hexText (32 hex digits) or else the 16 bytes at
// expected; -1 the file cannot be hashed or no digest is given; else non-zero.
int File_Validate(FILE* file, const uint8_t* expected, const char* hexText);
char* MD5_HashFileToString(const char* path);                // in g_StringBuffer; 32 zeros when unreadable
int MD5_CompareFiles(const char* path1, const char* path2);  // 0 equal; non-zero also when either is unreadable
uint8_t MD5_ValidateFile(const char* path, const uint8_t expected[16]);  // 1 equal, 0 not, 0xFF unreadable

int File_Rename(const char* from, const char* to);  // 0, -1 (printed)
int File_Move(const char* from, const char* to);    // File_Rename
// Moves a damaged file out of the way without ever replacing one kept before:
// to path + suffix, else path + suffix + ".1" .. "." + (slots - 1). 0 and the
// name in kept (1024 bytes, may be NULL); -1 the rename failed; -2 every slot is taken.
int File_KeepAside(const char* path, const char* suffix, int slots, char* kept);
// A stored file that is there but cannot be used (it does not parse, is too
// large, is torn) is kept for a person to look at before anything replaces
// it: moved byte for byte to path".broken", else the first free of
// ".broken.1" .. ".broken.4", never over a copy kept before. The move is
// printed and told to the log (File_SetLog). 0 kept (its name in kept, 1024
// bytes, may be NULL); 1 nothing is there; -1 it cannot be kept (the slots
// are taken, the move failed, or it is no regular file, such as a folder):
// it stays, and nothing may be written over it.
constexpr int FILE_BROKEN_SLOTS = 5;
int File_KeepBroken(const char* path, const char* reason, char* kept = nullptr);
// The same for bytes that are not a file of their own (a record inside a
// container file): they are written, complete and synced, to the first free
// of path".broken" .. ".broken.4". 0 kept (its name in kept); 1 nothing to
// keep (no bytes); -1 they cannot be kept.
int File_KeepBrokenBytes(const char* path, const void* data, size_t length, const char* reason, char* kept = nullptr);
// Where File_KeepBroken tells what it kept, beside the console (the core sets
// its log file); NULL: the console only.
void File_SetLog(void (*log)(const char* format, ...));
// Replaces to only once the whole copy is in place: 0, -1 source cannot be
// opened, -2 destination cannot be created, -3 write failed, -4 read failed.
int File_Copy(const char* from, const char* to);
// Keeps the device's own files: those whose path after its first "/" (the
// whole path without one) begins with the device id text or the fixed id
// FILE_PROTECTED_ID. 0 removed, -1 removal failed, 1 preserved.
int File_Remove(const char* path);
int File_Executable(const char* path);  // mode 0700: 0, -1

inline constexpr char FILE_PROTECTED_ID[] = "53455256-0000-0000-0000-ff2a05746b16";
// The device id File_Remove protects (the core registers its own); NULL: none.
void File_SetDeviceID(const ComID* id);
