#include "hardware/FileEEPROM.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/Path.h"
#include "Libs/WAllocator.h"

namespace {

constexpr int kMaxRetries = 10;
constexpr uint32_t kZeroPiece = 16;

void Position(FileEEPROM* e, uint32_t address)
{
    fseeko(e->file, static_cast<off_t>(address), SEEK_SET);
    fgetpos(e->file, &e->position);
}

}  // namespace

int FileEEPROM_Initialize(FileEEPROM* eeprom, const char* path)
{
    memset(eeprom, 0, sizeof *eeprom);
    eeprom->path = strdup_(path ? path : "");
    if (!eeprom->path)
        return -1;
    int r = FileEEPROM_Open(eeprom);
    return r < 0 ? -2 : r;
}

int FileEEPROM_InitializePtr(const char* path, FileEEPROM** out)
{
    return HeapRecord_InitializePtr(out, {.onlyNegativeFails = true, .undo = FileEEPROM_Dispose}, FileEEPROM_Initialize,
                                    path);
}

int FileEEPROM_Open(FileEEPROM* eeprom)
{
    if (eeprom->file)
        return 0;
    const char* full = Folder_GetFullPath(eeprom->path);
    wrintf("FileEEPROM_Open: %s\r\n", full);
    eeprom->file = fopen(full, "r+b");
    if (!eeprom->file)
        eeprom->file = fopen(full, "w+b");
    if (!eeprom->file) {
        wrintf("Failed to open %s", full);
        return -1;
    }
    fseeko(eeprom->file, 0, SEEK_END);
    off_t end = ftello(eeprom->file);
    eeprom->size = end > 0 ? static_cast<uint64_t>(end) : 0;
    wrintf("FileEEPROM_Open(%s): Size %u bytes\r\n", full, static_cast<unsigned>(eeprom->size));
    return eeprom->size == 0 ? 1 : 0;
}

void FileEEPROM_SetPosition(FileEEPROM* eeprom, uint32_t address)
{
    if (eeprom->file)
        Position(eeprom, address);
}

int FileEEPROM_Read(FileEEPROM* eeprom, uint32_t address, void* buffer, uint32_t len)
{
    if (!eeprom->file)
        return -1;
    memset(buffer, 0, len);
    if (address >= eeprom->size) {
        struct stat st;
        if (stat(Folder_GetFullPath(eeprom->path), &st) != 0)
            return -2;
        eeprom->size = static_cast<uint64_t>(st.st_size);
        if (address >= eeprom->size)
            return -2;
    } else if (address + static_cast<uint64_t>(len) > eeprom->size) {
        len = static_cast<uint32_t>(eeprom->size - address);
    }
    Position(eeprom, address);
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    int retries = 0;
    while (done < len) {
        size_t n = fread(p + done, 1, len - done, eeprom->file);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            retries = 0;
            continue;
        }
        if (ferror(eeprom->file)) {
            clearerr(eeprom->file);
            return -4;
        }
        if (feof(eeprom->file))
            break;
        if (++retries > kMaxRetries)
            return -3;
    }
    return static_cast<int>(done);
}

int FileEEPROM_Write(FileEEPROM* eeprom, uint32_t address, const void* data, uint32_t len)
{
    if (!eeprom->file) {
        wrintf("FileEEPROM_Write failed: File not opened!");
        return -1;
    }
    if (address > eeprom->size) {
        // Readers of a grown file rely on the skipped bytes reading as 0.
        int r = FileEEPROM_Format(eeprom, static_cast<uint32_t>(eeprom->size),
                                  address - static_cast<uint32_t>(eeprom->size));
        if (r < 0)
            return r == -1 ? -1 : -2;
        eeprom->size = address;
    }
    Position(eeprom, address);
    static const uint8_t zeros[kZeroPiece] = {};
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    int retries = 0;  // over the whole call: progress does not reset it
    while (done < len) {
        size_t want = p ? len - done : std::min(kZeroPiece, len - done);
        size_t n = fwrite(p ? p + done : zeros, 1, want, eeprom->file);
        if (ferror(eeprom->file)) {
            clearerr(eeprom->file);
            return -3;
        }
        if (n == 0) {
            if (++retries > kMaxRetries)
                return -2;
            continue;
        }
        done += static_cast<uint32_t>(n);
    }
    eeprom->size = std::max<uint64_t>(eeprom->size, static_cast<uint64_t>(address) + done);
    fflush(eeprom->file);
    return static_cast<int>(done);
}

int FileEEPROM_Format(FileEEPROM* eeprom, uint32_t address, uint32_t len)
{
    if (!eeprom->file)
        return -1;
    Position(eeprom, address);
    static const uint8_t zeros[kZeroPiece] = {};
    uint32_t done = 0;
    int retries = 0;
    while (done < len) {
        size_t n = fwrite(zeros, 1, std::min(kZeroPiece, len - done), eeprom->file);
        if (n == 0) {
            clearerr(eeprom->file);
            if (++retries > kMaxRetries)
                return -2;
            continue;
        }
        done += static_cast<uint32_t>(n);
    }
    // Formatting inside the file must not shrink the cached size, or the next
    // write past it would "fill the gap" over existing data.
    eeprom->size = std::max<uint64_t>(eeprom->size, static_cast<uint64_t>(address) + len);
    FileEEPROM_Flush(eeprom);
    return 0;
}

void FileEEPROM_Flush(FileEEPROM* eeprom)
{
    if (!eeprom->file)
        return;
    fflush(eeprom->file);
    fsync(fileno(eeprom->file));
}

void FileEEPROM_Close(FileEEPROM* eeprom)
{
    if (!eeprom->file)
        return;
    FileEEPROM_Flush(eeprom);
    fclose(eeprom->file);
    eeprom->file = nullptr;
}

void FileEEPROM_Dispose(FileEEPROM* eeprom)
{
    FileEEPROM_Close(eeprom);
    WAllocator_Free(eeprom->path);
    eeprom->path = nullptr;
}

void FileEEPROM_DisposePtr(FileEEPROM** eeprom) { HeapRecord_DisposePtr(eeprom, FileEEPROM_Dispose); }

int FileEEPROM_MemoryRead(void* user, uint32_t address, void* buffer, uint32_t len)
{
    return FileEEPROM_Read(static_cast<FileEEPROM*>(user), address, buffer, len) == static_cast<int>(len) ? 0 : -1;
}

int FileEEPROM_MemoryWrite(void* user, uint32_t address, const void* data, uint32_t len)
{
    return FileEEPROM_Write(static_cast<FileEEPROM*>(user), address, data, len) == static_cast<int>(len) ? 0 : -1;
}
