#pragma once
// A very small file system on the 64-byte blocks of a HardwareMemory: block 0
// the start block, blocks 1-42 the table of 126 entries {type, parent, first
// block, 8-character name, size}, data blocks {3, next, 56 bytes} from 43 on,
// 16 handles. It keeps the I/O board's settings file and one file per
// peripheral. The memory is the caller's; the record does not own it.
//
// A "w" open writes a new chain beside the old one and HWFS_Close switches the
// entry to it in one table-block write, then clears the old chain; the entry
// of a file a "w" open creates reaches the table only in that same write. A
// delete clears the entry first and the chain after. A mount clears data
// blocks no chain reaches and drops a file entry whose first block is free
// (what a delete cut short by an older program left). A kill at any moment
// thus leaves either the old or the new state. Failures return -1 (HWFS_Make: its own negative
// results) with the code in hwfs->error and in errno; HWFS_Error_String names it.
#include <cstdint>

#include "hardware/HardwareMemory.h"

constexpr int HWFS_ENTRIES = 126;
constexpr int HWFS_TABLE_BLOCKS = 42;
constexpr int HWFS_HANDLES = 16;
constexpr int HWFS_NAME_MAX = 8;
constexpr uint32_t HWFS_DATA_SIZE = 56;
constexpr uint16_t HWFS_FIRST_DATA_BLOCK = 1 + HWFS_TABLE_BLOCKS;
constexpr uint32_t HWFS_MAGIC = 0x564F524E;  // "VORN"
constexpr int HWFS_BUFFER_SIZE = 257;

enum HWFS_EntryType : uint8_t { HWFS_FREE = 0, HWFS_DIRECTORY = 1, HWFS_FILE = 2 };
constexpr uint8_t HWFS_DATA_BLOCK = 3;

// The codes are the numbers of EPERM .. EISDIR, which is how they are stored.
enum HWFS_Code {
    HWFS_OK,
    HWFS_GENERAL,
    HWFS_OUT_OF_TABLE,
    HWFS_NO_SUCH_FILE,
    HWFS_OUT_OF_SPACE,
    HWFS_NAME_TOO_LONG,
    HWFS_INVALID_MODE,
    HWFS_INVALID_PATH,
    HWFS_INVALID_PARENT,
    HWFS_OUT_OF_MEMORY,
    HWFS_WRITE_ERROR,
    HWFS_READ_ERROR,
    HWFS_UNKNOWN_VERSION,
    HWFS_WRONG_SANITY,
    HWFS_ALREADY_OPEN,
    HWFS_INVALID_OPERATION,
    HWFS_INVALID_BLOCK_TYPE,
    HWFS_END_OF_FILE,
    HWFS_START_OF_FILE,
    HWFS_ROOT_NOT_FOUND,
    HWFS_TOO_MANY_FILES,
    HWFS_INDEX_OUT_OF_RANGE,
    HWFS_CODE_COUNT
};
constexpr const char* HWFS_Error_Strings[] = {
    "OK",
    "General error",
    "Out of table",
    "No such file or directory",
    "Out of space",
    "Name too long",
    "Invalid mode",
    "Invalid path",
    "Invalid parent",
    "Out of memory",
    "IO write error",
    "IO read error",
    "Unknown block version",
    "Wrong sanity bytes",
    "File already open",
    "Invalid operation",
    "Invalid block type",
    "End of file",
    "Start of file",
    "Root not found",
    "Too many files",
    "Index out of range",
};
static_assert(sizeof HWFS_Error_Strings / sizeof *HWFS_Error_Strings == HWFS_CODE_COUNT);
const char* HWFS_Error_String(int code);  // "Unknown error" outside the table

struct HWFS_Entry {
    uint8_t type;                  // HWFS_EntryType
    uint16_t parent;               // table index of the parent directory; the root is its own
    uint16_t first;                // first data block; 0 none
    char name[HWFS_NAME_MAX + 1];  // zero-padded, terminated here
    uint32_t size;                 // file size in bytes
};

struct HWFS_Handle {
    int32_t index;      // table entry, -1 free slot
    uint8_t directory;  // opened with "d"
    uint8_t writable;   // opened with "w" or "a"
    uint32_t offset;
    uint8_t replacing;  // a "w" handle: writes go to the new chain below until close
    uint16_t first;     // the new chain while replacing
    uint32_t size;      // its size while replacing
    uint8_t created;    // the open made the entry: the table holds it as free until close
};

struct HWFS {
    HardwareMemory* memory;  // not owned
    uint8_t version;         // from the start block
    uint32_t magic;
    HWFS_Entry table[HWFS_ENTRIES];
    HWFS_Handle handles[HWFS_HANDLES];
    int error;           // the code of the last failure
    const char* keptAs;  // the medium's file name, set by its owner after the mount; NULL: nothing is kept aside
};

extern char g_HWFS_Buffer[HWFS_BUFFER_SIZE];  // shared text result, valid until the next call

// Mounts, formatting a memory without a valid start block: 0, -1 format failed.
int HWFS_Initialize(HWFS* hwfs, HardwareMemory* memory);
int HWFS_InitializePtr(HardwareMemory* memory, HWFS** out);  // 0, -1
// What mounting the memory would drop, for its owner to keep a copy first:
// 0 nothing (also for a memory without a block in use), 1 everything (no
// valid start block: it is formatted), 2 table entries (a table block does not read).
int HWFS_Check(HardwareMemory* memory);
int HWFS_ReadStartBlock(HWFS* hwfs);   // 0, -1 (codes 1, 12, 13)
int HWFS_LoadTableBlocks(HWFS* hwfs);  // 0; an unreadable table block is rewritten empty
int HWFS_Format(HWFS* hwfs);           // 0, -1 (code 10); open handles are not touched
int HWFS_WriteStartBlock(HWFS* hwfs);  // 0, -1 (code 10)
void HWFS_Dispose(HWFS* hwfs);
void HWFS_DisposePtr(HWFS** hwfs);

// The new entry's index; -1 bad parent (code 8), -2 name too long (5), -3 table full (2), -4 table write (10).
int HWFS_Make(HWFS* hwfs, int parent, const char* name, bool isDirectory);
int HWFS_TableFindName(HWFS* hwfs, int parent, const char* name);  // index, -1
// Index of the path's last component from entry start ("/" gives start); -1 (codes 3, 5, 7 or Make's).
int HWFS_TableFindPath(HWFS* hwfs, int start, const char* path, bool create, bool isDirectory);
int HWFS_MakeDir(HWFS* hwfs, const char* path);                 // 0 (also when it exists), -1
const char* HWFS_GetPathFromTableIndex(HWFS* hwfs, int index);  // g_HWFS_Buffer; "" out of range
int HWFS_WriteTableIndex(HWFS* hwfs, int index);                // 0, -1 (code 10)
int HWFS_WriteTableBlock(HWFS* hwfs, int k);                    // 0, -1 (code 10)
int HWFS_ReadTableBlock(HWFS* hwfs, int k);                     // 0, -1 unreadable

// Modes: "r" read, "w" replace the content, "a" write at the end, "d" directory.
int HWFS_Open(HWFS* hwfs, const char* path, const char* mode);  // handle 0-15, -1 (codes 3-7, 10, 14, 20)
int HWFS_Close(HWFS* hwfs, int handle);  // 0, -1 (21 bad handle, 10 the new content could not be recorded)
// Releases the handle; a "w" handle's new content is dropped and the file keeps its old one. 0, -1 (21).
int HWFS_Abort(HWFS* hwfs, int handle);
int HWFS_Write(HWFS* hwfs, int handle, const void* data, uint32_t len);  // 0, -1 (4, 10, 11, 15, 16)
// len; bytes past the end of the chain read as 0. -1 (11, 15, 16, 17).
int HWFS_Read(HWFS* hwfs, int handle, void* buffer, uint32_t len);
int HWFS_Seek(HWFS* hwfs, int handle, int32_t delta);                  // 0, -1 (15, 17: the offset is left at the size)
int HWFS_Fill(HWFS* hwfs, int handle, uint8_t byte, uint32_t length);  // 0, -1
// Removes the handle's entry: 0, -1 (15 the root, a directory with entries, a read-only file; 10, 11).
int HWFS_Delete(HWFS* hwfs, int handle);
// A file whose record its owner cannot use and is about to replace is kept
// for a person to look at: its bytes go beside the medium's file, to
// keptAs + "." + the path with "/" as "." + ".broken" (numbered after an
// earlier copy, File_KeepBrokenBytes in Libs/File.h), so "/PIO/3.pio" of
// "hardware.dat" becomes "hardware.dat.PIO.3.pio.broken". 0 kept; 1 nothing
// to keep (no keptAs, no such file, an empty one); -1 it cannot be read or kept.
int HWFS_KeepBroken(HWFS* hwfs, const char* path, const char* reason);

const char* HWFS_GetPath(HWFS* hwfs, int handle);        // g_HWFS_Buffer
const char* HWFS_GetParentPath(HWFS* hwfs, int handle);  // g_HWFS_Buffer
const char* HWFS_GetName(HWFS* hwfs, int handle);        // g_HWFS_Buffer
uint32_t HWFS_GetSize(HWFS* hwfs, int handle);
uint32_t HWFS_GetOffset(HWFS* hwfs, int handle);
uint16_t HWFS_GetStartBlock(HWFS* hwfs, int handle);
bool HWFS_IsDirectory(HWFS* hwfs, int handle);
bool HWFS_IsRoot(HWFS* hwfs, int handle);
void HWFS_TableList(HWFS* hwfs, int index);  // prints the tree below the entry
void HWFS_LS(HWFS* hwfs, int handle);

inline uint32_t HWFS_GetBlockIndexByOffset(uint32_t offset) { return offset / HWFS_DATA_SIZE; }
// Makes block a data block linked to next, and next (when not 0) an empty one: 0, -1 (code 10).
int HWFS_AllocateBlock(HWFS* hwfs, uint16_t block, uint16_t next);
int HWFS_TruncateFileBlocks(HWFS* hwfs, int handle);  // clears the entry's chain: 0, -1 (11)
