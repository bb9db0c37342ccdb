#pragma once
// ChronoDB: one time series of equally spaced values of one ComValue type in
// one file "<folder>/<uuid>.cdb": a 52-byte header, then blocks of 8 slots
// whose position follows from the slot time alone (one seek, no index). The
// record is the caller's; it owns its path and open file from Initialize to
// Dispose. Times are wall-clock epoch milliseconds.
#include <cstdint>

#include "Libs/UUID.h"
#include "Libs/wString.h"
#include "hardware/FileEEPROM.h"

struct Buffer;
struct ComValue;

constexpr uint8_t ChronoDB_Version = 2;
constexpr uint32_t ChronoDB_HeaderSize = 52;

struct ChronoDB {
    struct uuid uuid;        // the series' identity; its text names the file
    wString path;            // the file path
    uint8_t version;         // header version (2 when created here)
    uint8_t headerUUID[16];  // the UUID bytes read from the header
    uint64_t startTime;      // epoch ms of slot 0
    uint64_t endTime;        // epoch ms past the last whole block in the file
    uint64_t interval;       // ms between slots, at least 1
    uint8_t type;            // the ComValue type of every value
    char unit[9];            // 8 bytes of text and a NUL
    uint16_t crc;            // check word last written or read
    FileEEPROM eeprom;       // the open file; its cached size is the file size
};

struct ChronoDB_Slot {
    uint64_t time;       // ms after startTime, a multiple of interval
    int32_t block;       // block number
    int32_t index;       // slot 0..7 in the block
    uint32_t blockPos;   // file position of the block
    uint32_t valuePos;   // of the slot's bytes
    uint32_t storedPos;  // of the stored bitmap
    uint32_t flagPos;    // of the flag bitmap
};

// folder NULL: "cdb"; uuidText NULL: a new id. 1 new empty file (go on with
// ChronoDB_Create), 0 series opened; -1 folder, -2 uuidText not a UUID,
// -3 file, -4 bad header (the file kept as "<path>.broken"), -5 file layer.
int ChronoDB_Initialize(ChronoDB* db, const char* folder, const char* uuidText);
int ChronoDB_InitializePtr(const char* folder, const char* uuidText,
                           ChronoDB** out);  // as above; -1 no memory, -2 failed
// startTime 0: now. 0; -1 format failed; -2 interval 0 or type above 17
int ChronoDB_Create(ChronoDB* db, uint64_t startTime, uint64_t interval, uint8_t type);
int ChronoDB_SetUnit(ChronoDB* db, const char* text);                    // ChronoDB_WriteHeader's result
int ChronoDB_WriteHeaderToMemory(ChronoDB* db, uint8_t* out, int size);  // 52, -1
int ChronoDB_WriteHeader(ChronoDB* db);                                  // 0, -1 serialising, -2 short write
int ChronoDB_ExportHeaderToBuffer(ChronoDB* db, Buffer* buffer);         // Buffer_AddBuffer's result, -1
// 0; -1 short, -2 newer version, -3 check word, -4 interval 0 or type above 17
int ChronoDB_ReadHeader(ChronoDB* db);
// time NULL or 0: now; the slot time is stored back. 0 written, 1 equal value
// kept, 2 occupied and overwrite 0; -1 type, -2 series type, -3 before the
// start or beyond the file's reach, -4 write failed.
int ChronoDB_SetValue(ChronoDB* db, uint64_t* time, const ComValue* value, int overwrite);
// value may be NULL. 0 with the slot time stored back; -1 series type,
// -2 slot beyond the file's reach, -3 no value, -4 before the start.
int ChronoDB_GetValue(ChronoDB* db, uint64_t* time, ComValue* value, int stepBack);
int ChronoDB_Calculate(ChronoDB* db, uint64_t t, ChronoDB_Slot* slot);  // 0; -1 before the start, -2 past 4 GiB
// 0 value; 1 past the end of the file; 2 empty; -2 short read; -3 decoding
int ChronoDB_ReadValue(ChronoDB* db, const ChronoDB_Slot* slot, ComValue* value);
// 0 written, 1 equal value already stored; -4 stored value undecodable,
// -5 encoding, -6 value write, -7 bitmap write
int ChronoDB_WriteValue(ChronoDB* db, const ChronoDB_Slot* slot, const ComValue* value);
uint64_t ChronoDB_GetEndTime(ChronoDB* db);
uint64_t ChronoDB_GetMinEndTime(ChronoDB* db);  // start of the last 7 blocks' span; startTime when empty
uint64_t ChronoDB_GetNextMonTime(ChronoDB* db, uint64_t offset);  // ms until the next slot boundary, plus offset
uint64_t ChronoDB_AlignFloor(ChronoDB* db, uint64_t t);
uint64_t ChronoDB_AlignCeil(ChronoDB* db, uint64_t t);  // ChronoDB_AlignFloor plus one interval
int ChronoDB_Export(ChronoDB* src, uint64_t from, uint64_t to, uint64_t interval,
                    ChronoDB* dst);  // 0, -1 empty range, -2 create
void ChronoDB_Sync(ChronoDB* db);
int ChronoDB_Delete(ChronoDB* db);  // 0, -1
void ChronoDB_Dispose(ChronoDB* db);
void ChronoDB_DisposePtr(ChronoDB** db);
void ChronoDB_Print(ChronoDB* db);
const char* ChronoDB_BitsToPrint(double* bits);  // the unit; bits scaled in place
void ChronoDB_PrintTime(const char* label, uint64_t seconds, int utc);

int ChronoDB_GetBlockBit(ChronoDB* db, uint8_t byte, int i);
void ChronoDB_SetBlockBit(ChronoDB* db, uint8_t* byte, int i, int on);
uint64_t ChronoDB_GetTime(ChronoDB* db, uint64_t t);  // slot time after startTime
uint64_t ChronoDB_GetBlockNumber(ChronoDB* db, uint64_t slotTime);
int32_t ChronoDB_GetValueNumber(ChronoDB* db, uint64_t slotTime);  // slot index 0..7
uint64_t ChronoDB_GetBlockAddress(ChronoDB* db, uint64_t block);   // before adding the header
uint32_t ChronoDB_GetBlockStoreAddress(ChronoDB* db);
uint32_t ChronoDB_GetValueAddress(ChronoDB* db, int32_t index);
