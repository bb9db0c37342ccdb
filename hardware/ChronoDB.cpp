/*
 * Stores and finds values by arithmetic on their time: ChronoDB_Calculate turns a time into a
 * block, a slot and file positions, and the read and write functions go straight there. A block
 * holds the bytes of 8 slots, then a bitmap of occupied slots and a flag bitmap. ChronoDB_SetValue
 * converts a value to the series' type and passes it to ChronoDB_WriteValue, which writes value
 * and bitmaps together. Writes do not maintain endTime; it is worked out again from the file size
 * when needed. A newly created file needs ChronoDB_Create before the slot functions, because they
 * divide by the interval.
 */
#include "hardware/ChronoDB.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "Libs/Buffer.h"
#include "Libs/ByteOrder.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/MD5.h"
#include "Libs/SystemTime.h"

namespace {

constexpr uint16_t kHeaderSeed = 0xFFFF;  // CRC-16/X-25
constexpr uint32_t kMaxPosition = UINT32_MAX;

// Needs a type below ComValue_Type_Count, as it indexes a table. ChronoDB_Create and
// ChronoDB_ReadHeader both pass ValidSettings before they set db->type.
uint32_t Width(const ChronoDB* db) { return ComValue_Type_BitSize[db->type]; }  // W, bits
// A width under 8 bits divides to 0; the minimum of 1 makes a BOOL slot read the byte it shares
// with the other seven.
uint32_t SlotBytes(const ChronoDB* db) { return std::max(Width(db) / 8, 1u); }  // read per slot
// Eight slots of W bits take exactly W bytes; the 2 extra bytes are the bitmaps. A 32-bit type
// gives 34-byte blocks.
uint64_t BlockBytes(const ChronoDB* db) { return Width(db) + 2; }

// endTime from the file size: whole blocks only.
void RefreshEndTime(ChronoDB* db)
{
    // The size test keeps the unsigned subtraction from wrapping on a file shorter than its
    // header. With 34-byte blocks, a 130-byte file has 78 bytes after the header: 2 whole blocks,
    // so endTime is startTime plus 16 intervals, and the 10 bytes left over do not count.
    uint64_t size = db->eeprom.size;
    uint64_t blocks = size > ChronoDB_HeaderSize ? (size - ChronoDB_HeaderSize) / BlockBytes(db) : 0;
    db->endTime = db->startTime + blocks * 8 * db->interval;
}

// Both conditions guard later arithmetic: the interval is a divisor and the type selects the slot
// width.
bool ValidSettings(uint64_t interval, uint8_t type) { return interval != 0 && type < ComValue_Type_Count; }

// The value in the series' type: DOUBLE and FLOAT convert into each other.
bool ToSeriesType(const ChronoDB* db, const ComValue* in, ComValue* out)
{
    *out = *in;
    if (in->type == db->type)
        return true;
    // Narrowing happens before the comparison with the stored value, so writing the same DOUBLE
    // twice to a FLOAT series is still recognised as equal.
    if (db->type == ComValue_Type_FLOAT && in->type == ComValue_Type_DOUBLE) {
        ComValue_SetFloat(out, 1, float(in->value.d));
        return true;
    }
    if (db->type == ComValue_Type_DOUBLE && in->type == ComValue_Type_FLOAT) {
        ComValue_SetDouble(out, 1, double(in->value.f));
        return true;
    }
    // No other pair is converted, not even between integer types where the number would fit.
    return false;
}

// Reads the slot bytes for decoding into value (of the series' type).
int DecodeSlot(const ChronoDB* db, const ChronoDB_Slot* slot, const uint8_t* bytes, ComValue* value)
{
    ComValue_Clear(value);
    // The type must be set before the buffer is read: the file keeps it once in the header, and
    // the slot bytes do not carry it.
    value->type = db->type;
    if (db->type == ComValue_Type_BOOL) {
        // The slot index is also the bit number: with a shared byte of 0x28, slots 3 and 5 read as
        // 1 and the others as 0.
        value->value.b = (bytes[0] >> slot->index) & 1;
        return 0;
    }
    int r = ComValue_ReadFromBuffer(value, bytes, int(Width(db) / 8));
    if (r < 0)
        return r;
    if (db->type == ComValue_Type_BUFFER)
        value->size = uint8_t(r);  // the stored 17 bytes
    else
        ComValue_GetSize(value);
    return 0;
}

}  // namespace

// On 0 and 1 the record holds an open file and a path, and ChronoDB_Dispose must release them. On
// a negative result nothing is left to dispose: -1 and -2 return before the path exists, and the
// later failures release file and path at the end.
int ChronoDB_Initialize(ChronoDB* db, const char* folder, const char* uuidText)
{
    memset(db, 0, sizeof *db);
    if (!folder)
        folder = "cdb";
    // An empty folder name means the current directory: no folder is created, and the path below
    // gets no slash.
    if (*folder && Folder_Create(folder) < 0)
        return -1;
    uuid_Clear(&db->uuid);
    if (!uuidText)
        uuid_Generate(&db->uuid);
    else if (!uuid_Validate(uuidText) || uuid_Parse(&db->uuid, uuidText) != 0)
        return -2;  // the path comes from a parsed id only
    wString_Initialize(&db->path, 1024);
    wString_sprintf(&db->path, "%s%s%s.cdb", folder, *folder ? "/" : "", db->uuid.string);

    int r = FileEEPROM_Initialize(&db->eeprom, db->path.text);
    int result;
    if (r < 0) {
        wrintf("FileEEPROM_Initialize: %i", r);
        result = -3;
    } else if (r == 1) {
        // A new file has no header yet, so interval is still 0 from the memset; ChronoDB_Create
        // must follow before values are read or written.
        wrintf("ChronoDB Created file %s", db->path.text);
        return 1;
    } else if (r == 0) {
        if (ChronoDB_ReadHeader(db) == 0)
            return 0;
        // Kept aside rather than deleted: a transient read error or an older
        // program must not cost the whole series.
        FileEEPROM_Close(&db->eeprom);
        File_KeepBroken(db->path.text, "bad header");
        result = -4;
    } else {
        result = -5;
    }
    FileEEPROM_Dispose(&db->eeprom);
    wString_Dispose(&db->path);
    return result;
}

int ChronoDB_InitializePtr(const char* folder, const char* uuidText, ChronoDB** out)
{
    // ChronoDB_Initialize returns 1 for a new file, which is a success, so only negative results
    // may count as failures here.
    return HeapRecord_InitializePtr(out, {.onlyNegativeFails = true, .log = "ChronoDB_Initialize: %i"},
                                    ChronoDB_Initialize, folder, uuidText);
}

// Starts the series afresh in the open file, dropping whatever blocks it held. The settings are
// checked first, because the start time is rounded with a division by the interval.
int ChronoDB_Create(ChronoDB* db, uint64_t startTime, uint64_t interval, uint8_t type)
{
    if (!ValidSettings(interval, type))
        return -2;
    if (startTime == 0)
        startTime = SystemTimeMS(nullptr);
    db->version = ChronoDB_Version;
    memset(db->headerUUID, 0, sizeof db->headerUUID);
    // Rounds the start down to a multiple of the interval, so that slot times fall on the same
    // grid as ChronoDB_AlignFloor: 12345 with interval 1000 starts at 12000.
    db->startTime = startTime - startTime % interval;
    db->endTime = db->startTime;
    db->interval = interval;
    db->type = type;
    memset(db->unit, 0, sizeof db->unit);
    db->crc = 0;
    int r = FileEEPROM_Format(&db->eeprom, 0, ChronoDB_HeaderSize);
    if (r != 0) {
        wrintf("FileEEPROM_Format: %i", r);
        return -1;
    }
    // Old blocks must not reappear under the new header.
    if (ftruncate(fileno(db->eeprom.file), ChronoDB_HeaderSize) != 0) {
        wrintf("FileEEPROM_Format: %i", -3);
        return -1;
    }
    // The truncation went past the file layer, so its cached size is corrected by hand; endTime
    // and the end-of-series tests are derived from that size.
    db->eeprom.size = ChronoDB_HeaderSize;
    ChronoDB_WriteHeader(db);
    return 0;
}

int ChronoDB_SetUnit(ChronoDB* db, const char* text)
{
    // Clearing the whole field first pads a short text with NULs and drops the rest of a longer
    // old one. At most 8 bytes are copied, so "kilowatts" becomes "kilowatt". A null text leaves
    // the unit empty.
    memset(db->unit, 0, sizeof db->unit);
    if (text)
        memcpy(db->unit, text, strnlen(text, sizeof db->unit - 1));
    return ChronoDB_WriteHeader(db);
}

// Layout by offset: version 0, UUID 1, start 17, end 25, interval 33, type 41, unit 42, check word
// 50. ChronoDB_ReadHeader uses these offsets as literal numbers, so a change here must be made
// there as well.
int ChronoDB_WriteHeaderToMemory(ChronoDB* db, uint8_t* out, int size)
{
    if (size < int(ChronoDB_HeaderSize) || !ValidSettings(db->interval, db->type))
        return -1;
    // The end time goes into the header as it stands now; later writes of values do not update
    // that copy.
    RefreshEndTime(db);
    uint8_t* p = out;
    *p++ = ChronoDB_Version;
    memcpy(p, db->uuid.bytes, 16);
    p += 16;
    p += Memory_UInt64ToBuffer(&db->startTime, p);
    p += Memory_UInt64ToBuffer(&db->endTime, p);
    p += Memory_UInt64ToBuffer(&db->interval, p);
    *p++ = db->type;
    memcpy(p, db->unit, 8);  // NUL-padded; 8 bytes have no terminator
    p += 8;
    // Covers offsets 1 to 49, UUID through unit. The version byte lies outside, so changing it
    // alone leaves the check word valid.
    db->crc = crc16(kHeaderSeed, out + 1, 49);
    p += Memory_UInt16ToBuffer(&db->crc, p);
    if (p - out != int(ChronoDB_HeaderSize)) {
        wrintf("ChronoDB: Calculated header size differs from defined size! %u != %u\r\n", unsigned(p - out),
               ChronoDB_HeaderSize);
        return -1;
    }
    return int(ChronoDB_HeaderSize);
}

int ChronoDB_WriteHeader(ChronoDB* db)
{
    // Uses the current version even for a series opened with an older one, while db->version keeps
    // the number that was read.
    uint8_t header[ChronoDB_HeaderSize];
    int r = ChronoDB_WriteHeaderToMemory(db, header, sizeof header);
    if (r < 0) {
        wrintf("ChronoDB_WriteHeaderToMemory: %i", r);
        return -1;
    }
    if (FileEEPROM_Write(&db->eeprom, 0, header, sizeof header) < int(sizeof header))
        return -2;
    FileEEPROM_Flush(&db->eeprom);
    return 0;
}

int ChronoDB_ExportHeaderToBuffer(ChronoDB* db, Buffer* buffer)
{
    uint8_t header[ChronoDB_HeaderSize];
    int r = ChronoDB_WriteHeaderToMemory(db, header, sizeof header);
    if (r < 0) {
        wrintf("ChronoDB_WriteHeaderToMemory: %i", r);
        return -1;
    }
    return Buffer_AddBuffer(buffer, header, sizeof header);
}

// Fills the record only after every check has passed, so a refused header leaves the earlier
// fields as they were.
int ChronoDB_ReadHeader(ChronoDB* db)
{
    uint8_t h[ChronoDB_HeaderSize];
    int r = FileEEPROM_Read(&db->eeprom, 0, h, sizeof h);
    if (r < int(sizeof h)) {
        wrintf("FileEEPROM_Read: %i\r\n", r);
        return -1;
    }
    // Older versions are accepted and read with the same layout; only a newer one is refused.
    if (h[0] > ChronoDB_Version) {
        wrintf("ChronoDB version missmatch! %u != %u\r\n", h[0], ChronoDB_Version);
        return -2;
    }
    uint16_t stored, computed = crc16(kHeaderSeed, h + 1, 49);
    Memory_ParseUInt16(h + 50, &stored);
    if (stored != computed) {
        wrintf("crc error: %u != %u\r\n", computed, stored);
        return -3;
    }
    uint64_t start, interval;
    Memory_ParseUInt64(h + 17, &start);
    Memory_ParseUInt64(h + 33, &interval);
    // A matching check word does not prove usable settings: an interval of 0 would divide by zero
    // in the first slot calculation.
    if (!ValidSettings(interval, h[41])) {
        wrintf("ChronoDB: bad header (interval %llu, type %u)\r\n", (unsigned long long)interval, h[41]);
        return -4;
    }
    db->version = h[0];
    memcpy(db->headerUUID, h + 1, 16);
    db->startTime = start;
    db->interval = interval;
    db->type = h[41];
    memcpy(db->unit, h + 42, 8);
    db->unit[8] = 0;
    db->crc = stored;
    // The end time stored at offset 25 is not read back; the file size decides, so blocks added
    // after the last header write count too.
    RefreshEndTime(db);
    return 0;
}

// Example with start 1000, interval 100, 32-bit values and t 2750: the slot time is 1700, slot 17
// overall, so block 2 and index 1. The block starts at 52 + 2 * 34 = 120, the value at 124, the
// stored bitmap at 152 and the flag bitmap at 153.
int ChronoDB_Calculate(ChronoDB* db, uint64_t t, ChronoDB_Slot* slot)
{
    if (t < db->startTime)
        return -1;
    uint64_t slotTime = ChronoDB_GetTime(db, t);
    uint64_t block = ChronoDB_GetBlockNumber(db, slotTime);
    int32_t index = ChronoDB_GetValueNumber(db, slotTime);
    uint64_t blockPos = ChronoDB_HeaderSize + ChronoDB_GetBlockAddress(db, block);
    // Tested on the 64-bit values, before the casts below could cut them. The block limit comes
    // first and also catches a number so large that its multiplied address has wrapped.
    if (block > uint64_t(INT32_MAX) || blockPos + ChronoDB_GetBlockStoreAddress(db) + 1 > kMaxPosition)
        return -2;  // the file's positions are 32-bit: nothing wraps onto the header
    slot->time = slotTime;
    slot->block = int32_t(block);
    slot->index = index;
    slot->blockPos = uint32_t(blockPos);
    slot->valuePos = slot->blockPos + ChronoDB_GetValueAddress(db, index);
    slot->storedPos = slot->blockPos + ChronoDB_GetBlockStoreAddress(db);
    slot->flagPos = slot->storedPos + 1;
    return 0;
}

// Looks at the bitmap before the value, since the bytes of an empty slot mean nothing. A null
// value asks only whether the slot is occupied, which is how ChronoDB_SetValue tests before it
// overwrites.
int ChronoDB_ReadValue(ChronoDB* db, const ChronoDB_Slot* slot, ComValue* value)
{
    uint8_t bitmaps[2];
    // The flag bitmap is the last byte of a block, so getting both bytes shows that the block is
    // complete.
    if (FileEEPROM_Read(&db->eeprom, slot->storedPos, bitmaps, 2) != 2)
        return 1;
    if (!ChronoDB_GetBlockBit(db, bitmaps[0], slot->index))
        return 2;
    if (!value)
        return 0;
    uint8_t bytes[ComValue_StringMax];
    int r = FileEEPROM_Read(&db->eeprom, slot->valuePos, bytes, SlotBytes(db));
    if (r != int(SlotBytes(db))) {
        wrintf("FileEEPROM_Read: %i\r\n", r);
        return -2;
    }
    r = DecodeSlot(db, slot, bytes, value);
    if (r < 0) {
        wrintf("ComValue_ReadFromBuffer: %i\r\n", r);
        return -3;
    }
    return 0;
}

int ChronoDB_WriteValue(ChronoDB* db, const ChronoDB_Slot* slot, const ComValue* value)
{
    // One read and one write of the span from the slot to the end of its
    // block: the slot bytes, the bytes of later slots as they are, then the
    // two bitmaps. The bitmaps come last, so a write cut short anywhere leaves
    // the slot reading as before.
    const uint32_t n = SlotBytes(db);
    // From the slot to the block's end. For index 1 of a 32-bit block that is 154 - 124 = 30
    // bytes: 7 values of 4 bytes and the two bitmaps.
    const uint32_t span = slot->flagPos + 1 - slot->valuePos;
    uint8_t area[1024 + 2];  // a STRING block, the widest
    const bool present = FileEEPROM_Read(&db->eeprom, slot->valuePos, area, span) == int(span);
    // A type of width 0 has no value bytes: the area then begins with the bitmaps, and null keeps
    // the code below from writing a value over them.
    uint8_t* bytes = Width(db) > 0 ? area : nullptr;
    uint8_t* bitmaps = area + span - 2;
    // Zeroes make the later slots of a block not yet in the file read as empty once the span is
    // written.
    if (!present)
        memset(area, 0, span);
    const bool occupied = ChronoDB_GetBlockBit(db, bitmaps[0], slot->index);
    if (occupied && Width(db) == 0)
        return 1;  // presence only, already there
    if (occupied) {
        ComValue stored;
        int r = DecodeSlot(db, slot, bytes, &stored);
        if (r < 0) {
            wrintf("ComValue_ReadFromBuffer: %i\r\n", r);
            return -4;
        }
        // An equal value ends here without touching the file, so repeating a write costs only the
        // read.
        if (ComValue_Compare(&stored, value) == 0)
            return 1;
    }
    if (db->type == ComValue_Type_BOOL) {
        // BOOL slots share their byte: the other slots' bits stay.
        ChronoDB_SetBlockBit(db, &bytes[0], slot->index, value->value.b == 1);
    } else if (bytes) {
        int r = ComValue_WriteToBuffer(value, bytes, int(n));
        if (r < 0) {
            wrintf("ComValue_WriteToBuffer: %i\r\n", r);
            return -5;
        }
    }
    ChronoDB_SetBlockBit(db, &bitmaps[0], slot->index, 1);
    ChronoDB_SetBlockBit(db, &bitmaps[1], slot->index, 0);
    int r = FileEEPROM_Write(&db->eeprom, slot->valuePos, area, span);
    if (r != int(span)) {
        wrintf("FileEEPROM_Write: %i\r\n", r);
        // At least n bytes written means the slot's value arrived and only what follows it is
        // missing: -7. Fewer, or an error, gives -6.
        return r >= 0 && uint32_t(r) >= n ? -7 : -6;
    }
    if (bytes)
        wrintf("Wrote %i bytes to address %u\r\n", int(n), slot->valuePos);
    return 0;
}

int ChronoDB_SetValue(ChronoDB* db, uint64_t* time, const ComValue* value, int overwrite)
{
    ComValue v;
    if (!ToSeriesType(db, value, &v)) {
        wrintf("%s != %s\r\n", ComValue_Type_ToString(value->type), ComValue_Type_ToString(db->type));
        return -1;
    }
    if (db->type >= ComValue_Type_Count)
        return -2;
    // A pointer to 0 counts as no time, as a null pointer does; both take the current clock.
    uint64_t t = time && *time ? *time : SystemTimeMS(nullptr);
    ChronoDB_Slot slot;
    int r = ChronoDB_Calculate(db, t, &slot);
    if (r != 0) {
        wrintf("ChronoDB_Calculate: %i\r\n", r);
        return -3;
    }
    if (!overwrite && ChronoDB_ReadValue(db, &slot, nullptr) == 0) {
        // The caller learns which slot is taken: with start 1000 and interval 100, a time of 2750
        // comes back as 2700.
        if (time)
            *time = db->startTime + slot.time;
        return 2;
    }
    r = ChronoDB_WriteValue(db, &slot, &v);
    if (r != 0 && r != 1) {
        wrintf("ChronoDB_WriteValue: %i\r\n", r);
        return -4;
    }
    if (time)
        *time = db->startTime + slot.time;
    return r;
}

// Unlike ChronoDB_SetValue, a missing time is taken as 0 rather than now, which gives -4 for a
// series that starts later. stepBack helps only past the end of the file; an empty slot inside it
// still gives -3.
int ChronoDB_GetValue(ChronoDB* db, uint64_t* time, ComValue* value, int stepBack)
{
    if (db->type >= ComValue_Type_Count)
        return -1;
    uint64_t t = time ? *time : 0;
    bool jumped = false;
    while (t >= db->startTime) {
        ChronoDB_Slot slot;
        int r = ChronoDB_Calculate(db, t, &slot);
        if (r != 0 && !(r == -2 && stepBack)) {
            wrintf("ChronoDB_Calculate: %i\r\n", r);
            return -2;
        }
        r = r == 0 ? ChronoDB_ReadValue(db, &slot, value) : 1;  // beyond 4 GiB is past the end
        if (r == 0) {
            if (time)
                *time = db->startTime + slot.time;
            return 0;
        }
        // Result 2, an empty slot, stops here even with stepBack: there is no search backwards
        // through gaps.
        if (r != 1 || !stepBack)
            return -3;
        // Past the end: straight to the last slot of the last whole block.
        RefreshEndTime(db);
        if (jumped || db->endTime <= db->startTime)
            return db->endTime <= db->startTime ? -4 : -3;
        jumped = true;
        // With start 1000, interval 100 and 2 whole blocks, endTime is 2600 and the jump goes to
        // 2500, index 7 of block 1. The jumped flag limits the loop to this one retry.
        t = db->endTime - db->interval;
    }
    return -4;
}

uint64_t ChronoDB_GetEndTime(ChronoDB* db)
{
    RefreshEndTime(db);
    return db->endTime;
}

uint64_t ChronoDB_GetMinEndTime(ChronoDB* db)
{
    uint64_t size = db->eeprom.size;
    uint64_t blocks = size > ChronoDB_HeaderSize ? (size - ChronoDB_HeaderSize) / BlockBytes(db) : 0;
    // Up to 7 blocks give startTime itself. With 10 blocks and interval 100 the result is
    // startTime + 3 * 800.
    if (blocks > 7)
        blocks -= 7;
    else
        blocks = 0;
    return db->startTime + blocks * 8 * db->interval;
}

uint64_t ChronoDB_GetNextMonTime(ChronoDB* db, uint64_t offset)
{
    uint64_t now = SystemTimeMS(nullptr);
    // The + 1 selects the boundary after now, so a call exactly on a boundary waits a full
    // interval. With start 1000, interval 100 and now 2750, next is 2800 and the result 50 plus
    // offset.
    uint64_t next = now < db->startTime ? db->startTime
                                        : db->startTime + (ChronoDB_GetTime(db, now) / db->interval + 1) * db->interval;
    return next - now + offset;
}

uint64_t ChronoDB_AlignFloor(ChronoDB* db, uint64_t t) { return t - t % db->interval; }

// Lies above t even when t is already aligned: with interval 100, both 200 and 250 give 300.
uint64_t ChronoDB_AlignCeil(ChronoDB* db, uint64_t t) { return ChronoDB_AlignFloor(db, t) + db->interval; }

// Samples one source value per step, without averaging. dst must be initialised and open; its
// previous contents are replaced. Gaps are printed and skipped, and the result is still 0.
int ChronoDB_Export(ChronoDB* src, uint64_t from, uint64_t to, uint64_t interval, ChronoDB* dst)
{
    RefreshEndTime(src);
    from = std::max(from, src->startTime);
    to = std::min(to, src->endTime);
    if (from >= to || interval == 0)
        return -1;
    from = ChronoDB_AlignFloor(src, from);
    int r = ChronoDB_Create(dst, from, interval, src->type);
    if (r != 0) {
        wrintf("ChronoDB_Create: %i\r\n", r);
        return -2;
    }
    ChronoDB_SetUnit(dst, src->unit);
    ComValue v;
    for (uint64_t t = from; t < to; t += interval) {
        uint64_t at = t;
        r = ChronoDB_GetValue(src, &at, &v, 1);
        if (r != 0) {
            wrintf("ChronoDB_GetValue: %i\r\n", r);
            continue;
        }
        // Stored under the source slot's own time, not t. When the new interval is finer, several
        // steps find the same source slot; the repeats give 1 and the slots between stay empty.
        r = ChronoDB_SetValue(dst, &at, &v, 1);
        if (r != 0 && r != 1)
            wrintf("ChronoDB_SetValue: %i\r\n", r);
    }
    return 0;
}

void ChronoDB_Sync(ChronoDB* db)
{
    wrintf("ChronoDB Syncing to disk...");
    FileEEPROM_Flush(&db->eeprom);
    wrintf("Done.");
}

// Leaves the record as it is, so ChronoDB_Dispose must still be called for the open file and the
// path.
int ChronoDB_Delete(ChronoDB* db)
{
    if (File_Remove(db->path.text) != 0) {
        wrintf("ChronoDB Failed to remove file %s", db->path.text);
        return -1;
    }
    wrintf("ChronoDB Removed file %s", db->path.text);
    return 0;
}

void ChronoDB_Dispose(ChronoDB* db)
{
    // Flushes while the file is still open.
    ChronoDB_Sync(db);
    FileEEPROM_Dispose(&db->eeprom);
    wString_Dispose(&db->path);
}

void ChronoDB_DisposePtr(ChronoDB** db) { HeapRecord_DisposePtr(db, ChronoDB_Dispose); }

// Expects bits and divides in place: 81920 becomes 10240 bytes, then 10 with "kB". Below 8 the
// number stays in bits.
const char* ChronoDB_BitsToPrint(double* bits)
{
    if (*bits < 8)
        return "bits";
    *bits /= 8;
    if (*bits < 1024)
        return "bytes";
    if (*bits < 1048576) {
        *bits /= 1024;
        return "kB";
    }
    if (*bits < 1073741824) {
        *bits /= 1048576;
        return "MB";
    }
    *bits /= 1073741824;
    return "GB";
}

void ChronoDB_Print(ChronoDB* db)
{
    RefreshEndTime(db);
    auto format = [](uint64_t ms, char* out, size_t n) {
        time_t s = time_t(ms / 1000);
        struct tm tm;
        gmtime_r(&s, &tm);
        strftime(out, n, "%Y-%m-%d %H:%M:%S", &tm);
    };
    char start[32], end[32];
    format(db->startTime, start, sizeof start);
    format(db->endTime, end, sizeof end);
    wrintf("---------------ChronoDB_Header---------------\r\n");
    wrintf("version: %u\r\n", db->version);
    wrintf("uuid: %s\r\n", db->uuid.string);
    wrintf("startTime (UTC): %s.%lu (%lu)\r\n", start, (unsigned long)(db->startTime % 1000),
           (unsigned long)db->startTime);
    wrintf("endTime (UTC): %s (%lu)\r\n", end, (unsigned long)db->endTime);
    wrintf("interval: %lums\r\n", (unsigned long)db->interval);
    if (db->type < ComValue_Type_Count)
        wrintf("type: %s (%u bits)\r\n", ComValue_Type_ToString(db->type), Width(db));
    else
        wrintf("type: UNKNOWN!\r\n");
    wrintf("unit: %s\r\n", db->unit);
    wrintf("crc: %u\r\n", db->crc);
    wrintf("--------------------Stats--------------------\r\n");
    double size = double(db->eeprom.size) * 8;
    const char* unit = ChronoDB_BitsToPrint(&size);
    wrintf("FileSize:   %2.2lf %s\r\n", size, unit);
    // A month counts as 31 days and a year as 365.
    static constexpr struct {
        const char* name;
        double ms;
    } periods[] = {{"second", 1000},    {"minute", 60000},       {"hour", 3600000},      {"day", 86400000},
                   {"week", 604800000}, {"month", 2678400000.0}, {"year", 31536000000.0}};
    for (const auto& p : periods) {
        // BlockBytes is the size of 8 slots in bytes, which is also the size of one slot in bits,
        // bitmaps included. A 32-bit series with interval 1000 gains 60 * 34 = 2040 bits, or 255
        // bytes, a minute.
        double bits = db->type < ComValue_Type_Count ? p.ms / double(db->interval) * double(BlockBytes(db)) : 0;
        const char* u = ChronoDB_BitsToPrint(&bits);
        wrintf("Accumulates %2.2lf %s/%s\r\n", bits, u, p.name);
    }
    wrintf("---------------------------------------------\r\n");
}

void ChronoDB_PrintTime(const char* label, uint64_t seconds, int utc)
{
    time_t s = time_t(seconds);
    struct tm tm;
    if (utc)
        gmtime_r(&s, &tm);
    else
        localtime_r(&s, &tm);
    char text[32];
    asctime_r(&tm, text);
    wrintf_block("%s: (%s)%s", label, tm.tm_isdst > 0 ? "DST" : "NO", text);  // asctime ends its own line
}

int ChronoDB_GetBlockBit(ChronoDB*, uint8_t byte, int i) { return (byte >> i) & 1; }

// Only the value 1 sets the bit; other values clear it.
void ChronoDB_SetBlockBit(ChronoDB*, uint8_t* byte, int i, int on)
{
    if (on == 1)
        *byte = uint8_t(*byte | (1u << i));
    else
        *byte = uint8_t(*byte & ~(1u << i));
}

// Needs t at or after startTime, since the unsigned difference would wrap; ChronoDB_Calculate and
// ChronoDB_GetNextMonTime test this first.
uint64_t ChronoDB_GetTime(ChronoDB* db, uint64_t t)
{
    uint64_t d = t - db->startTime;
    return d - d % db->interval;
}

uint64_t ChronoDB_GetBlockNumber(ChronoDB* db, uint64_t slotTime) { return slotTime / db->interval / 8; }

int32_t ChronoDB_GetValueNumber(ChronoDB* db, uint64_t slotTime) { return int32_t(slotTime / db->interval % 8); }

uint64_t ChronoDB_GetBlockAddress(ChronoDB* db, uint64_t block) { return block * BlockBytes(db); }

// The bitmaps follow the 8 slots, whose W bits each add up to W bytes, so the width in bits serves
// as the byte offset.
uint32_t ChronoDB_GetBlockStoreAddress(ChronoDB* db) { return Width(db); }

// For BOOL the division gives 0, so all 8 slots get the address of the shared byte and differ only
// by bit.
uint32_t ChronoDB_GetValueAddress(ChronoDB* db, int32_t index) { return uint32_t(index) * (Width(db) / 8); }
