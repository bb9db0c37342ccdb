#include "hardware/HWFS.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Libs/ByteOrder.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/HeapRecord.h"
#include "Libs/WAllocator.h"

char g_HWFS_Buffer[HWFS_BUFFER_SIZE];

namespace {

constexpr uint32_t kEntrySize = 17;

int Fail(HWFS* fs, int code)
{
    fs->error = code;
    errno = code;
    return -1;
}

bool IsData(const HWFS* fs, uint32_t block) { return block >= HWFS_FIRST_DATA_BLOCK && block < fs->memory->count; }

HWFS_Handle* Slot(HWFS* fs, int handle)
{
    if (handle < 0 || handle >= HWFS_HANDLES || fs->handles[handle].index < 0 ||
        fs->handles[handle].index >= HWFS_ENTRIES)
        return nullptr;
    return &fs->handles[handle];
}

void Release(HWFS_Handle& h) { h = {-1, 0, 0, 0, 0, 0, 0, 0}; }

// The entry is a file a "w" open is creating: not on the medium before its close.
bool Pending(const HWFS* fs, int index)
{
    for (const HWFS_Handle& h : fs->handles)
        if (h.index == index && h.created)
            return true;
    return false;
}

// Reads a data block into out (59 bytes) and its successor, 0 when it has
// none that may be followed: 0, -1 unreadable, -2 not a data block.
int ReadData(HWFS* fs, uint16_t block, uint8_t* out, uint16_t* next)
{
    uint8_t* payload = nullptr;
    if (!IsData(fs, block) || HardwareMemory_ReadBlock(fs->memory, block, &payload) != 0)
        return -1;
    memcpy(out, payload, HWMEM_PAYLOAD_SIZE);
    if (out[0] != HWFS_DATA_BLOCK)
        return -2;
    uint16_t n = ByteOrder_Load<uint16_t>(out + 1);
    *next = IsData(fs, n) ? n : 0;
    return 0;
}

int WriteData(HWFS* fs, uint16_t block, const uint8_t* payload)
{
    memcpy(HardwareMemory_GetWriteBuffer(fs->memory), payload, HWMEM_PAYLOAD_SIZE);
    return HardwareMemory_WriteBlock(fs->memory, block) == 0 ? 0 : Fail(fs, HWFS_WRITE_ERROR);
}

// A free block past the table, searched from start on; 0 none.
uint16_t FreeDataBlock(HWFS* fs, uint32_t start)
{
    for (int tries = 0; tries <= HWFS_FIRST_DATA_BLOCK; tries++) {
        uint16_t b = HardwareMemory_GetFreeBlock(fs->memory, start);
        if (b == 0 || IsData(fs, b))
            return b;
        start = b + 1u;  // a table block left free by damage is never data
    }
    return 0;
}

// Clears the chain from first on; a loop or a block outside the data area ends it.
int ClearChain(HWFS* fs, uint16_t first)
{
    uint16_t block = first;
    for (uint32_t steps = 0; IsData(fs, block) && steps < fs->memory->count; steps++) {
        uint8_t payload[HWMEM_PAYLOAD_SIZE];
        uint16_t next = 0;
        if (ReadData(fs, block, payload, &next) == -1)
            return Fail(fs, HWFS_READ_ERROR);
        HardwareMemory_ClearBlock(fs->memory, block);
        block = next;
    }
    return 0;
}

// Drops file entries whose first block is no data block in use: an older
// program cleared a deleted file's chain before its entry, and a cut between
// the two left an entry whose next save would take blocks of another file.
void DropOrphanEntries(HWFS* fs)
{
    for (int i = 1; i < HWFS_ENTRIES; i++) {
        HWFS_Entry& e = fs->table[i];
        if (e.type != HWFS_FILE || e.first == 0)
            continue;
        const HardwareMemory_Header* h =
            IsData(fs, e.first) ? HardwareMemory_ReadBlockHeader(fs->memory, e.first) : nullptr;
        uint8_t payload[HWMEM_PAYLOAD_SIZE];
        uint16_t next = 0;
        if (h && (h->flags & HWMEM_FLAG_IN_USE) && ReadData(fs, e.first, payload, &next) != -2)
            continue;
        wrintf("HWFS: %s lost its first block; its delete is finished\r\n", HWFS_GetPathFromTableIndex(fs, i));
        e = {};
        HWFS_WriteTableIndex(fs, i);
    }
}

// Clears in-use data blocks no entry's chain reaches: what a save cut short
// by a kill left behind, or an old chain not yet cleared.
void Reclaim(HWFS* fs)
{
    std::vector<bool> used(fs->memory->count, false);
    for (const HWFS_Entry& e : fs->table) {
        uint16_t block = e.first;
        while (e.type != HWFS_FREE && IsData(fs, block) && !used[block]) {
            used[block] = true;
            uint8_t payload[HWMEM_PAYLOAD_SIZE];
            uint16_t next = 0;
            if (ReadData(fs, block, payload, &next) != 0)
                break;
            block = next;
        }
    }
    uint32_t cleared = 0;
    for (uint32_t b = HWFS_FIRST_DATA_BLOCK; b < fs->memory->count; b++) {
        const HardwareMemory_Header* h = HardwareMemory_ReadBlockHeader(fs->memory, static_cast<uint16_t>(b));
        if (!used[b] && h && (h->flags & HWMEM_FLAG_IN_USE) && !(h->flags & HWMEM_FLAG_BAD)) {
            HardwareMemory_ClearBlock(fs->memory, static_cast<uint16_t>(b));
            cleared++;
        }
    }
    if (cleared)
        wrintf("HWFS: %u unreachable blocks cleared", cleared);
}

void SetRoot(HWFS_Entry& root) { root = {HWFS_DIRECTORY, 0, 0, "/", 0}; }

// Appends text to g_HWFS_Buffer at n, cut at its end; the new length.
size_t Append(size_t n, const char* text)
{
    size_t len = strnlen(text, HWFS_NAME_MAX + 1);
    if (n + len >= HWFS_BUFFER_SIZE)
        len = HWFS_BUFFER_SIZE - 1 - n;
    memcpy(g_HWFS_Buffer + n, text, len);
    g_HWFS_Buffer[n + len] = 0;
    return n + len;
}

// The replacing handle's chain and size, or the entry's.
uint16_t& ChainOf(HWFS* fs, HWFS_Handle& h) { return h.replacing ? h.first : fs->table[h.index].first; }
uint32_t& SizeOf(HWFS* fs, HWFS_Handle& h) { return h.replacing ? h.size : fs->table[h.index].size; }

void ListChildren(HWFS* fs, int index, int depth)
{
    if (depth >= HWFS_ENTRIES)  // a parent loop in a damaged table
        return;
    int last = -1;
    for (int j = 0; j < HWFS_ENTRIES; j++)
        if (j != index && fs->table[j].type != HWFS_FREE && fs->table[j].parent == index)
            last = j;
    for (int j = 0; j <= last; j++) {
        const HWFS_Entry& e = fs->table[j];
        if (j == index || e.type == HWFS_FREE || e.parent != index)
            continue;
        char prefix[HWFS_BUFFER_SIZE] = "";
        size_t n = 0;
        for (int d = 1; d < depth && n + 8 < sizeof prefix; d++)
            n += snprintf(prefix + n, sizeof prefix - n, " │   ");
        if (depth >= 1)
            snprintf(prefix + n, sizeof prefix - n, "%s", j == last ? " └──" : " ├──");
        if (e.type == HWFS_DIRECTORY) {
            wrintf("%s📁 %s\r\n", prefix, e.name);
            ListChildren(fs, j, depth + 1);
        } else {
            wrintf("%s📄 %s\r\n", prefix, e.name);
        }
    }
}

}  // namespace

const char* HWFS_Error_String(int code)
{
    return code >= 0 && code < HWFS_CODE_COUNT ? HWFS_Error_Strings[code] : "Unknown error";
}

int HWFS_Initialize(HWFS* hwfs, HardwareMemory* memory)
{
    memset(hwfs, 0, sizeof *hwfs);
    hwfs->memory = memory;
    for (HWFS_Handle& h : hwfs->handles)
        Release(h);
    if (HWFS_ReadStartBlock(hwfs) != 0)
        return HWFS_Format(hwfs) == 0 ? 0 : -1;
    HWFS_LoadTableBlocks(hwfs);
    if (hwfs->table[0].type != HWFS_DIRECTORY) {
        SetRoot(hwfs->table[0]);
        HWFS_WriteTableIndex(hwfs, 0);
    }
    DropOrphanEntries(hwfs);
    Reclaim(hwfs);
    return 0;
}

int HWFS_InitializePtr(HardwareMemory* memory, HWFS** out)
{
    return HeapRecord_InitializePtr(out, {.failed = -1, .noMemory = [] { errno = HWFS_OUT_OF_MEMORY; }},
                                    HWFS_Initialize, memory);
}

int HWFS_ReadStartBlock(HWFS* hwfs)
{
    uint8_t* payload = nullptr;
    if (HardwareMemory_ReadBlock(hwfs->memory, 0, &payload) != 0)
        return Fail(hwfs, HWFS_GENERAL);
    hwfs->version = payload[0];
    hwfs->magic = ByteOrder_Load<uint32_t>(payload + 1);
    if (hwfs->version != 1)
        return Fail(hwfs, HWFS_UNKNOWN_VERSION);
    if (hwfs->magic != HWFS_MAGIC)
        return Fail(hwfs, HWFS_WRONG_SANITY);
    return 0;
}

// A passing read error must not cost three entries: a table block is tried three times.
static bool ReadTableBlockTries(HWFS* hwfs, int k)
{
    return HWFS_ReadTableBlock(hwfs, k) == 0 || HWFS_ReadTableBlock(hwfs, k) == 0 || HWFS_ReadTableBlock(hwfs, k) == 0;
}

int HWFS_Check(HardwareMemory* memory)
{
    bool used = false;
    for (uint32_t b = 0; b < memory->count && !used; b++)
        used = HardwareMemory_ReadBlock(memory, uint16_t(b), nullptr) == 0;
    if (!used)
        return 0;
    HWFS probe{};
    probe.memory = memory;
    if (HWFS_ReadStartBlock(&probe) != 0)
        return 1;
    for (int k = 0; k < HWFS_TABLE_BLOCKS; k++)
        if (!ReadTableBlockTries(&probe, k))
            return 2;
    return 0;
}

int HWFS_LoadTableBlocks(HWFS* hwfs)
{
    for (int k = 0; k < HWFS_TABLE_BLOCKS; k++) {
        if (ReadTableBlockTries(hwfs, k))
            continue;
        for (int i = 0; i < 3; i++)
            hwfs->table[3 * k + i] = {};
        HWFS_WriteTableBlock(hwfs, k);
    }
    return 0;
}

int HWFS_Format(HWFS* hwfs)
{
    HardwareMemory_Format(hwfs->memory);
    if (HWFS_WriteStartBlock(hwfs) != 0)
        return -1;
    memset(hwfs->table, 0, sizeof hwfs->table);
    SetRoot(hwfs->table[0]);
    for (int k = 0; k < HWFS_TABLE_BLOCKS; k++)
        if (HWFS_WriteTableBlock(hwfs, k) != 0)
            return -1;
    return 0;
}

int HWFS_WriteStartBlock(HWFS* hwfs)
{
    uint8_t* p = HardwareMemory_GetWriteBuffer(hwfs->memory);
    p[0] = 1;
    ByteOrder_Store<uint32_t>(p + 1, HWFS_MAGIC);
    if (HardwareMemory_WriteBlock(hwfs->memory, 0) != 0)
        return Fail(hwfs, HWFS_WRITE_ERROR);
    hwfs->version = 1;
    hwfs->magic = HWFS_MAGIC;
    return 0;
}

void HWFS_Dispose(HWFS* hwfs) { hwfs->memory = nullptr; }

void HWFS_DisposePtr(HWFS** hwfs) { HeapRecord_DisposePtr(hwfs, HWFS_Dispose); }

// HWFS_Make, the table write left to the caller when write is false.
static int MakeEntry(HWFS* hwfs, int parent, const char* name, bool isDirectory, bool write)
{
    if (parent < 0 || parent >= HWFS_ENTRIES) {
        Fail(hwfs, HWFS_INVALID_PARENT);
        return -1;
    }
    if (strnlen(name, HWFS_NAME_MAX + 1) > HWFS_NAME_MAX) {
        Fail(hwfs, HWFS_NAME_TOO_LONG);
        return -2;
    }
    for (int i = 1; i < HWFS_ENTRIES; i++) {  // entry 0 is the root
        HWFS_Entry& e = hwfs->table[i];
        if (e.type != HWFS_FREE)
            continue;
        e.type = isDirectory ? HWFS_DIRECTORY : HWFS_FILE;
        e.parent = static_cast<uint16_t>(parent);
        e.first = 0;
        memset(e.name, 0, sizeof e.name);
        memcpy(e.name, name, strlen(name));
        if (write && HWFS_WriteTableIndex(hwfs, i) != 0) {
            e = {};
            return -4;
        }
        return i;
    }
    Fail(hwfs, HWFS_OUT_OF_TABLE);
    return -3;
}

int HWFS_Make(HWFS* hwfs, int parent, const char* name, bool isDirectory)
{
    return MakeEntry(hwfs, parent, name, isDirectory, true);
}

int HWFS_TableFindName(HWFS* hwfs, int parent, const char* name)
{
    for (int i = 0; i < HWFS_ENTRIES; i++) {
        const HWFS_Entry& e = hwfs->table[i];
        if (i != parent && e.type != HWFS_FREE && e.parent == parent && strncmp(e.name, name, HWFS_NAME_MAX + 1) == 0)
            return i;
    }
    return -1;
}

// HWFS_TableFindPath; with held, a last component it makes as a file is not
// written to the table, and *held is set (the caller records it later).
static int FindPath(HWFS* hwfs, int start, const char* path, bool create, bool isDirectory, bool* held)
{
    if (!path || !*path)
        return Fail(hwfs, HWFS_INVALID_PATH);
    int index = start;
    const char* p = path;
    while (*p) {
        if (*p == '/') {
            p++;
            continue;
        }
        const char* end = strchr(p, '/');
        size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if (len > HWFS_NAME_MAX)
            return Fail(hwfs, HWFS_NAME_TOO_LONG);
        char name[HWFS_NAME_MAX + 1] = {};
        memcpy(name, p, len);
        int found = HWFS_TableFindName(hwfs, index, name);
        if (found < 0) {
            if (!create)
                return Fail(hwfs, HWFS_NO_SUCH_FILE);
            bool directory = end != nullptr || isDirectory;
            bool hold = held && !directory;
            found = MakeEntry(hwfs, index, name, directory, !hold);
            if (found < 0)
                return -1;
            if (hold)
                *held = true;
        }
        index = found;
        p += len;
    }
    return index;
}

int HWFS_TableFindPath(HWFS* hwfs, int start, const char* path, bool create, bool isDirectory)
{
    return FindPath(hwfs, start, path, create, isDirectory, nullptr);
}

int HWFS_MakeDir(HWFS* hwfs, const char* path) { return HWFS_TableFindPath(hwfs, 0, path, true, true) < 0 ? -1 : 0; }

const char* HWFS_GetPathFromTableIndex(HWFS* hwfs, int index)
{
    g_HWFS_Buffer[0] = 0;
    if (index < 0 || index >= HWFS_ENTRIES)
        return g_HWFS_Buffer;
    if (index == 0)
        return strcpy(g_HWFS_Buffer, "/");
    int chain[HWFS_ENTRIES];
    int depth = 0;
    // Up to the root; a parent loop or an index out of the table ends the walk.
    for (int i = index; i > 0 && i < HWFS_ENTRIES && depth < HWFS_ENTRIES; i = hwfs->table[i].parent)
        chain[depth++] = i;
    size_t n = 0;
    while (depth > 0) {
        n = Append(n, "/");
        n = Append(n, hwfs->table[chain[--depth]].name);
    }
    return g_HWFS_Buffer;
}

int HWFS_WriteTableIndex(HWFS* hwfs, int index) { return HWFS_WriteTableBlock(hwfs, index / 3); }

int HWFS_WriteTableBlock(HWFS* hwfs, int k)
{
    if (k < 0 || k >= HWFS_TABLE_BLOCKS)
        return Fail(hwfs, HWFS_INDEX_OUT_OF_RANGE);
    uint8_t* p = HardwareMemory_GetWriteBuffer(hwfs->memory);
    for (int i = 0; i < 3; i++, p += kEntrySize) {
        static constexpr HWFS_Entry kFree{};
        const HWFS_Entry& e = Pending(hwfs, 3 * k + i) ? kFree : hwfs->table[3 * k + i];
        p[0] = e.type;
        ByteOrder_Store<uint16_t>(p + 1, e.parent);
        ByteOrder_Store<uint16_t>(p + 3, e.first);
        memcpy(p + 5, e.name, HWFS_NAME_MAX);  // not terminated when 8 long
        ByteOrder_Store<uint32_t>(p + 13, e.size);
    }
    return HardwareMemory_WriteBlock(hwfs->memory, static_cast<uint16_t>(k + 1)) == 0 ? 0
                                                                                      : Fail(hwfs, HWFS_WRITE_ERROR);
}

int HWFS_ReadTableBlock(HWFS* hwfs, int k)
{
    uint8_t* p = nullptr;
    if (k < 0 || k >= HWFS_TABLE_BLOCKS ||
        HardwareMemory_ReadBlock(hwfs->memory, static_cast<uint16_t>(k + 1), &p) != 0)
        return -1;
    for (int i = 0; i < 3; i++, p += kEntrySize) {
        HWFS_Entry& e = hwfs->table[3 * k + i];
        e.type = p[0];
        e.parent = ByteOrder_Load<uint16_t>(p + 1);
        e.first = ByteOrder_Load<uint16_t>(p + 3);
        memcpy(e.name, p + 5, HWFS_NAME_MAX);
        e.name[HWFS_NAME_MAX] = 0;
        e.size = ByteOrder_Load<uint32_t>(p + 13);
    }
    return 0;
}

int HWFS_AllocateBlock(HWFS* hwfs, uint16_t block, uint16_t next)
{
    uint8_t payload[HWMEM_PAYLOAD_SIZE] = {};
    uint8_t* current = nullptr;
    if (HardwareMemory_ReadBlock(hwfs->memory, block, &current) == 0)
        memcpy(payload, current, sizeof payload);
    payload[0] = HWFS_DATA_BLOCK;
    ByteOrder_Store<uint16_t>(payload + 1, next);
    if (WriteData(hwfs, block, payload) != 0)
        return -1;
    if (next == 0)
        return 0;
    uint8_t empty[HWMEM_PAYLOAD_SIZE] = {HWFS_DATA_BLOCK};
    return WriteData(hwfs, next, empty);
}

int HWFS_TruncateFileBlocks(HWFS* hwfs, int handle)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    if (!h)
        return Fail(hwfs, HWFS_INDEX_OUT_OF_RANGE);
    return ClearChain(hwfs, hwfs->table[h->index].first);  // first block 0: no chain, nothing cleared
}

int HWFS_Open(HWFS* hwfs, const char* path, const char* mode)
{
    if (!mode || !strpbrk(mode, "wrad"))
        return Fail(hwfs, HWFS_INVALID_MODE);
    bool writable = strpbrk(mode, "wa") != nullptr;
    bool directory = strchr(mode, 'd') != nullptr;
    bool replace = strchr(mode, 'w') != nullptr;
    int index = HWFS_TableFindPath(hwfs, 0, path, false, false);
    bool created = false;
    if (index < 0) {
        if (!writable || hwfs->error != HWFS_NO_SUCH_FILE)
            return -1;
        // A file made by "w" reaches the table with its content, at close.
        index = FindPath(hwfs, 0, path, true, directory, replace && !directory ? &created : nullptr);
        if (index < 0)
            return -1;
    }
    int slot = -1;
    for (int i = 0; i < HWFS_HANDLES; i++) {
        const HWFS_Handle& h = hwfs->handles[i];
        if (h.index < 0)
            slot = i;  // the highest free one
        else if (h.index == index && h.writable && writable)
            return Fail(hwfs, HWFS_ALREADY_OPEN);
    }
    auto forget = [&] {  // a failed open leaves no entry it made behind
        if (created)
            hwfs->table[index] = {};
        return -1;
    };
    if (slot < 0)
        return forget(), Fail(hwfs, HWFS_TOO_MANY_FILES);
    HWFS_Handle h = {index, directory, writable, 0, 0, 0, 0, created};
    if (!directory && replace) {
        // The new content goes to a chain of its own; the entry keeps the old
        // one until HWFS_Close records the new chain in one table write.
        uint16_t block = FreeDataBlock(hwfs, 1);
        if (block == 0)
            return forget(), Fail(hwfs, HWFS_OUT_OF_SPACE);
        if (HWFS_AllocateBlock(hwfs, block, 0) != 0)
            return forget();
        h.replacing = 1;
        h.first = block;
    } else if (!directory && strchr(mode, 'a')) {
        h.offset = hwfs->table[index].size;
    }
    hwfs->handles[slot] = h;
    hwfs->error = HWFS_OK;
    return slot;
}

int HWFS_Close(HWFS* hwfs, int handle)
{
    if (handle < 0 || handle >= HWFS_HANDLES)
        return Fail(hwfs, HWFS_INDEX_OUT_OF_RANGE);
    HWFS_Handle h = hwfs->handles[handle];
    Release(hwfs->handles[handle]);
    if (!h.replacing || h.index < 0 || h.index >= HWFS_ENTRIES)
        return 0;
    HWFS_Entry& e = hwfs->table[h.index];
    HWFS_Entry old = h.created ? HWFS_Entry{} : e;  // a file this open made was not on the medium
    e.first = h.first;
    e.size = h.size;
    if (HWFS_WriteTableIndex(hwfs, h.index) != 0) {
        e = old;
        ClearChain(hwfs, h.first);
        return Fail(hwfs, HWFS_WRITE_ERROR);
    }
    if (old.first != h.first)
        ClearChain(hwfs, old.first);  // what stays behind, a mount clears
    return 0;
}

int HWFS_Abort(HWFS* hwfs, int handle)
{
    if (handle < 0 || handle >= HWFS_HANDLES)
        return Fail(hwfs, HWFS_INDEX_OUT_OF_RANGE);
    HWFS_Handle h = hwfs->handles[handle];
    Release(hwfs->handles[handle]);
    if (h.replacing)
        ClearChain(hwfs, h.first);
    if (h.created && h.index >= 0 && h.index < HWFS_ENTRIES)
        hwfs->table[h.index] = {};  // never on the medium
    return 0;
}

int HWFS_Write(HWFS* hwfs, int handle, const void* data, uint32_t len)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    if (!h)
        return Fail(hwfs, HWFS_INDEX_OUT_OF_RANGE);
    if (h->directory || !h->writable)
        return Fail(hwfs, HWFS_INVALID_OPERATION);
    if (len == 0)
        return 0;
    uint16_t& first = ChainOf(hwfs, *h);
    uint32_t& size = SizeOf(hwfs, *h);
    bool inPlace = !h->replacing;
    if (!IsData(hwfs, first)) {
        // No chain yet (an "a" open of a new file): never write into block 0.
        uint16_t block = FreeDataBlock(hwfs, 1);
        if (block == 0)
            return Fail(hwfs, HWFS_OUT_OF_SPACE);
        if (HWFS_AllocateBlock(hwfs, block, 0) != 0)
            return -1;
        first = block;
        if (inPlace && HWFS_WriteTableIndex(hwfs, h->index) != 0)
            return -1;
    }
    if (static_cast<uint64_t>(h->offset) + len > static_cast<uint64_t>(hwfs->memory->count) * HWFS_DATA_SIZE)
        return Fail(hwfs, HWFS_OUT_OF_SPACE);
    if (h->offset + len > size) {
        size = h->offset + len;
        if (inPlace && HWFS_WriteTableIndex(hwfs, h->index) != 0)
            return -1;
    }
    uint8_t payload[HWMEM_PAYLOAD_SIZE];
    uint16_t block = first;
    for (uint32_t step = HWFS_GetBlockIndexByOffset(h->offset); step > 0; step--) {
        uint16_t next = 0;
        int r = ReadData(hwfs, block, payload, &next);
        if (r == -2)
            return Fail(hwfs, HWFS_INVALID_BLOCK_TYPE);
        if (next == 0) {
            next = FreeDataBlock(hwfs, block);
            if (next == 0)
                return Fail(hwfs, HWFS_OUT_OF_SPACE);
            if (HWFS_AllocateBlock(hwfs, block, next) != 0)
                return -1;
        }
        block = next;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t position = h->offset % HWFS_DATA_SIZE, done = 0;
    while (done < len) {
        uint16_t next = 0;
        if (ReadData(hwfs, block, payload, &next) == -1)
            return Fail(hwfs, HWFS_READ_ERROR);
        uint32_t n = std::min(len - done, HWFS_DATA_SIZE - position);
        if (position + (len - done) > HWFS_DATA_SIZE && next == 0) {
            next = FreeDataBlock(hwfs, block);
            if (next == 0)
                return Fail(hwfs, HWFS_OUT_OF_SPACE);
            if (HWFS_AllocateBlock(hwfs, next, 0) != 0)
                return -1;
        }
        payload[0] = HWFS_DATA_BLOCK;
        ByteOrder_Store<uint16_t>(payload + 1, next);
        memcpy(payload + 3 + position, bytes + done, n);
        if (WriteData(hwfs, block, payload) != 0)
            return -1;
        h->offset += n;
        done += n;
        block = next;
        position = 0;
    }
    return 0;
}

int HWFS_Read(HWFS* hwfs, int handle, void* buffer, uint32_t len)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    if (!h)
        return Fail(hwfs, HWFS_INDEX_OUT_OF_RANGE);
    if (h->directory || h->writable)
        return Fail(hwfs, HWFS_INVALID_OPERATION);
    const HWFS_Entry& e = hwfs->table[h->index];
    if (h->offset >= e.size)
        return Fail(hwfs, HWFS_END_OF_FILE);
    auto* out = static_cast<uint8_t*>(buffer);
    memset(out, 0, len);  // past the end of the chain the caller sees zeros
    uint8_t payload[HWMEM_PAYLOAD_SIZE];
    uint16_t block = e.first;
    for (uint32_t step = HWFS_GetBlockIndexByOffset(h->offset); step > 0; step--) {
        uint16_t next = 0;
        int r = ReadData(hwfs, block, payload, &next);
        if (r == -1 && IsData(hwfs, block))
            return Fail(hwfs, HWFS_READ_ERROR);
        if (r != 0 || next == 0)
            return Fail(hwfs, HWFS_INVALID_BLOCK_TYPE);
        block = next;
    }
    if (!IsData(hwfs, block))
        return Fail(hwfs, HWFS_INVALID_BLOCK_TYPE);
    uint32_t position = h->offset % HWFS_DATA_SIZE, done = 0;
    for (uint32_t blocks = 0; done < len && blocks < hwfs->memory->count; blocks++) {
        uint16_t next = 0;
        int r = ReadData(hwfs, block, payload, &next);
        if (r != 0)
            return Fail(hwfs, r == -1 ? HWFS_READ_ERROR : HWFS_INVALID_BLOCK_TYPE);
        uint32_t n = std::min(len - done, HWFS_DATA_SIZE - position);
        memcpy(out + done, payload + 3 + position, n);
        h->offset += n;
        done += n;
        position = 0;
        if (next == 0)
            break;
        block = next;
    }
    return static_cast<int>(len);
}

int HWFS_Seek(HWFS* hwfs, int handle, int32_t delta)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    if (!h)
        return Fail(hwfs, HWFS_INDEX_OUT_OF_RANGE);
    if (h->directory)
        return Fail(hwfs, HWFS_INVALID_OPERATION);
    uint32_t size = SizeOf(hwfs, *h);
    uint32_t offset = h->offset + static_cast<uint32_t>(delta);
    if (offset > size) {
        h->offset = size;
        return Fail(hwfs, HWFS_END_OF_FILE);
    }
    h->offset = offset;
    hwfs->error = errno = HWFS_OK;
    return 0;
}

int HWFS_Fill(HWFS* hwfs, int handle, uint8_t byte, uint32_t length)
{
    uint8_t piece[HWFS_DATA_SIZE];
    memset(piece, byte, sizeof piece);
    while (length > 0) {
        uint32_t n = std::min(length, HWFS_DATA_SIZE);
        if (HWFS_Write(hwfs, handle, piece, n) != 0)
            return -1;
        length -= n;
    }
    return 0;
}

int HWFS_Delete(HWFS* hwfs, int handle)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    if (!h)
        return Fail(hwfs, HWFS_INDEX_OUT_OF_RANGE);
    int index = h->index;
    HWFS_Entry& e = hwfs->table[index];
    if (h->directory) {
        // Children left behind would reappear under the next entry that
        // reuses this index; the root is never removed.
        if (index == 0)
            return Fail(hwfs, HWFS_INVALID_OPERATION);
        for (int i = 0; i < HWFS_ENTRIES; i++)
            if (i != index && hwfs->table[i].type != HWFS_FREE && hwfs->table[i].parent == index)
                return Fail(hwfs, HWFS_INVALID_OPERATION);
    } else if (!h->writable) {
        return Fail(hwfs, HWFS_INVALID_OPERATION);
    }
    // The entry goes first: a cut before its chain is cleared leaves blocks
    // no entry reaches, which the next mount clears, never an entry over free blocks.
    const HWFS_Entry old = e;
    const HWFS_Handle held = *h;
    e = {};
    Release(*h);
    if (HWFS_WriteTableIndex(hwfs, index) != 0) {
        e = old;
        *h = held;
        return -1;
    }
    if (held.replacing)
        ClearChain(hwfs, held.first);
    if (!held.directory && ClearChain(hwfs, old.first) != 0)
        return -1;
    return 0;
}

int HWFS_KeepBroken(HWFS* hwfs, const char* path, const char* reason)
{
    if (!hwfs->keptAs)
        return 1;
    int h = HWFS_Open(hwfs, path, "r");
    if (h < 0)
        return 1;
    // A damaged entry may claim more than the memory holds: no more than its data blocks are read.
    const uint32_t size = std::min(HWFS_GetSize(hwfs, h), hwfs->memory->count * uint32_t{HWFS_DATA_SIZE});
    auto* bytes = size ? static_cast<uint8_t*>(WAllocator_Alloc(size)) : nullptr;
    const bool read = bytes && HWFS_Read(hwfs, h, bytes, size) == int(size);
    HWFS_Close(hwfs, h);
    int result = size == 0 ? 1 : -1;
    if (read) {
        char tail[HWFS_BUFFER_SIZE], name[1024];
        snprintf(tail, sizeof tail, "%s", path + strspn(path, "/"));
        std::replace(tail, tail + strlen(tail), '/', '.');
        snprintf(name, sizeof name, "%s.%s", hwfs->keptAs, tail);
        char why[160];
        snprintf(why, sizeof why, "%s of %s: %s", path, hwfs->keptAs, reason);
        result = File_KeepBrokenBytes(name, bytes, size, why);
    } else if (size) {
        wrintf("Error! %s of %s cannot be used (%s) nor read to be kept aside\r\n", path, hwfs->keptAs, reason);
    }
    WAllocator_Free(bytes);
    return result;
}

const char* HWFS_GetPath(HWFS* hwfs, int handle)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    return HWFS_GetPathFromTableIndex(hwfs, h ? h->index : -1);
}

const char* HWFS_GetParentPath(HWFS* hwfs, int handle)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    return HWFS_GetPathFromTableIndex(hwfs, h ? hwfs->table[h->index].parent : -1);
}

const char* HWFS_GetName(HWFS* hwfs, int handle)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    g_HWFS_Buffer[0] = 0;
    if (h)
        memcpy(g_HWFS_Buffer, hwfs->table[h->index].name, HWFS_NAME_MAX + 1);
    return g_HWFS_Buffer;
}

uint32_t HWFS_GetSize(HWFS* hwfs, int handle)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    return h ? SizeOf(hwfs, *h) : 0;
}

uint32_t HWFS_GetOffset(HWFS* hwfs, int handle)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    return h ? h->offset : 0;
}

uint16_t HWFS_GetStartBlock(HWFS* hwfs, int handle)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    return h ? ChainOf(hwfs, *h) : 0;
}

bool HWFS_IsDirectory(HWFS* hwfs, int handle)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    return h && h->directory;
}

bool HWFS_IsRoot(HWFS* hwfs, int handle)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    return h && h->index == 0;
}

void HWFS_TableList(HWFS* hwfs, int index)
{
    if (index < 0 || index >= HWFS_ENTRIES)
        return;
    wrintf("Listing: %s\r\n", HWFS_GetPathFromTableIndex(hwfs, index));
    ListChildren(hwfs, index, 0);
    int files = 0, dirs = 0, free = 0;
    for (const HWFS_Entry& e : hwfs->table) {
        files += e.type == HWFS_FILE;
        dirs += e.type == HWFS_DIRECTORY;
        free += e.type == HWFS_FREE;
    }
    wrintf("Files: %i, Directories: %i, Free: %i\r\n", files, dirs, free);
}

void HWFS_LS(HWFS* hwfs, int handle)
{
    HWFS_Handle* h = Slot(hwfs, handle);
    if (h)
        HWFS_TableList(hwfs, h->index);
}
