#pragma once
// A byte-addressed EEPROM kept in an ordinary file: reads and writes at an
// address, growth with zero bytes when a write lands past the end, a disk sync
// on request. The record is the caller's; it owns its path copy and stream
// from Initialize to Dispose. The two adapters at the end let a HardwareMemory
// (hardware/HardwareMemory.h) use the file as its medium.
#include <cstdint>
#include <cstdio>

struct FileEEPROM {
    char* path;       // private copy of the name given at set-up
    FILE* file;       // the open stream, NULL while closed
    uint64_t size;    // cached file length in bytes
    fpos_t position;  // stream position of the last transfer
};

int FileEEPROM_Initialize(FileEEPROM* eeprom,
                          const char* path);  // 0 has content, 1 new or empty, -1 no memory, -2 cannot open
int FileEEPROM_InitializePtr(const char* path, FileEEPROM** out);  // as Initialize; -1 no memory, -2 set-up failed
int FileEEPROM_Open(FileEEPROM* eeprom);  // 0 has content (or already open), 1 empty, -1 failed
void FileEEPROM_SetPosition(FileEEPROM* eeprom, uint32_t address);
// Bytes read (the buffer is zeroed first, so bytes past the end read as 0);
// -1 not open, -2 address past the end, -3 no progress, -4 read error.
int FileEEPROM_Read(FileEEPROM* eeprom, uint32_t address, void* buffer, uint32_t len);
// Bytes written (data NULL writes zeros); -1 not open, -2 no progress, -3 write error.
int FileEEPROM_Write(FileEEPROM* eeprom, uint32_t address, const void* data, uint32_t len);
// len zero bytes from the address, then a disk sync; -1 not open, -2 no progress, else 0.
int FileEEPROM_Format(FileEEPROM* eeprom, uint32_t address, uint32_t len);
void FileEEPROM_Flush(FileEEPROM* eeprom);  // fflush and fsync; nothing when closed
void FileEEPROM_Close(FileEEPROM* eeprom);  // the record stays ready for FileEEPROM_Open
void FileEEPROM_Dispose(FileEEPROM* eeprom);
void FileEEPROM_DisposePtr(FileEEPROM** eeprom);

// HardwareMemory medium callbacks over a FileEEPROM (user): 0 whole transfer, -1 otherwise.
int FileEEPROM_MemoryRead(void* user, uint32_t address, void* buffer, uint32_t len);
int FileEEPROM_MemoryWrite(void* user, uint32_t address, const void* data, uint32_t len);
