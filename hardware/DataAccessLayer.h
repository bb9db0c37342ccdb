#pragma once
// Record store on a 32 KB EEPROM: 512 blocks of 64 bytes, each an 8-byte
// header (in the processor's byte order) and up to 56 bytes of one numbered
// record. The EEPROM is reached through the caller's byte read and write; the
// store owns its block table, the caller its handles and streams.
#include <cstdint>

constexpr int DAL_BLOCKS = 512;
constexpr int DAL_BLOCK_SIZE = 64;
constexpr int DAL_DATA = 56;
constexpr uint32_t DAL_WEAR_LIMIT = 1000000;

using DataAccessLayer_ReadFn = int (*)(void* user, uint32_t address, uint8_t* buffer, int count);  // bytes read
using DataAccessLayer_WriteFn = int (*)(void* user, uint32_t address, const uint8_t* buffer,
                                        int count);  // bytes written

struct DataAccessLayer_Entry {
    uint16_t id;    // record id
    uint8_t flags;  // DAL_USED, DAL_EXCLUDED, DAL_OPEN
};
enum : uint8_t { DAL_USED = 1, DAL_EXCLUDED = 2, DAL_OPEN = 4 };

struct DataAccessLayer {
    DataAccessLayer_ReadFn read;
    DataAccessLayer_WriteFn write;
    DataAccessLayer_Entry* table;  // DAL_BLOCKS entries, owned
    void* user;
};

struct DataAccessLayer_Handle {
    uint16_t block;  // valid with DAL_HAS_BLOCK
    uint8_t flags;   // DAL_HAS_BLOCK, DAL_DELETED
    uint16_t id;
};
enum : uint8_t { DAL_HAS_BLOCK = 2, DAL_DELETED = 4 };

struct DataAccessLayer_Stream {
    DataAccessLayer* store;  // not owned
    uint16_t first, last;    // record ids
    uint16_t position;       // bytes from the start of the first record
};

// 0 valid, 1 unformatted and formatted, -1 no memory, -2 a header read short, -3 the format failed.
// A bad signature in block 0 means unformatted; in a later block it excludes that block for the run.
int DataAccessLayer_Initialize(DataAccessLayer* store, void* user, DataAccessLayer_ReadFn read,
                               DataAccessLayer_WriteFn write);
int DataAccessLayer_Format(DataAccessLayer* store);                      // 0, -1 header read, -2 header write
int DataAccessLayer_Format_Internal(DataAccessLayer* store, int first);  // 0, -1, -2
DataAccessLayer_Handle DataAccessLayer_Open(DataAccessLayer* store, uint16_t id);
int DataAccessLayer_Read(DataAccessLayer* store, DataAccessLayer_Handle* handle, int offset, uint8_t* buffer,
                         int length);  // bytes, -1 deleted, -2 not open, -3 offset
int DataAccessLayer_Write(
    DataAccessLayer* store, DataAccessLayer_Handle* handle, int offset, const uint8_t* data,
    int length);  // bytes, -1 deleted or header read, -2 offset, no block or not open, -4 header write
int DataAccessLayer_Delete(DataAccessLayer* store,
                           DataAccessLayer_Handle* handle);  // 0, -1 deleted, -2 not open, -3 read, -4 write
int DataAccessLayer_Close(DataAccessLayer* store,
                          DataAccessLayer_Handle* handle);  // 0, -1 deleted; closes the record for every handle
DataAccessLayer_Stream* DataAccessLayer_OpenStream(DataAccessLayer* store, uint16_t firstId,
                                                   uint16_t lastId);  // NULL no memory
void DataAccessLayer_CloseStream(DataAccessLayer_Stream* stream);
int DataAccessLayer_ReadStream(DataAccessLayer_Stream* stream, uint8_t* buffer,
                               int length);  // bytes, -1 record has no block, 0 past the end
int DataAccessLayer_WriteStream(DataAccessLayer_Stream* stream, const uint8_t* data,
                                int length);  // bytes, -1 past the last record
void DataAccessLayer_Dispose(DataAccessLayer* store);
