// Byte buffer: storage and positions, big-endian appends, positioned writes
// and reads, the tagged ComValue form, the packed ComID, files and hashes.
#include "Libs/Buffer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Libs/ByteOrder.h"
#include "Libs/ComID.h"
#include "Libs/ComValue.h"
#include "Libs/File.h"
#include "Libs/HexBase64.h"
#include "Libs/MD5.h"
#include "Libs/UUID.h"
#include "Libs/WAllocator.h"

namespace {

constexpr uint32_t kExpandStep = 64;  // smallest growth of an allocated buffer
constexpr uint32_t kFilePiece = 255;  // files are read in pieces of this size

// After Buffer_Free both pointers are null and the difference is 0, which lets Buffer_Expand start
// afresh.
uint32_t ReadOffset(const Buffer* b) { return static_cast<uint32_t>(b->m_ReadPtr - b->m_Data); }

// Counts n more bytes as written (and unread).
void Commit(Buffer* b, uint32_t n)
{
    // These three move together to keep two rules: m_WritePtr is m_Data + m_DataSize, and
    // m_UnreadSize is m_DataSize less the read offset. Space must have been checked before the
    // call.
    b->m_WritePtr += n;
    b->m_DataSize += n;
    b->m_UnreadSize += n;
}

void Take(Buffer* b, uint32_t n)
{
    // The caller must have checked n against m_UnreadSize; a larger n would wrap the unsigned
    // count to a huge one.
    b->m_ReadPtr += n;
    b->m_UnreadSize -= n;
}

// Grows by at least the current capacity, so building a large body from small
// appends copies each byte a bounded number of times.
int Grow(Buffer* b, uint32_t n) { return Buffer_Expand(b, std::max(n, b->m_Capacity)); }

// Room for n more bytes behind the data: 0, -1 does not fit and not expandable, -2 growth failed.
int Reserve(Buffer* b, uint32_t n)
{
    // Summed in 64 bits, so an n near 4 GiB cannot wrap round and seem to fit.
    if (uint64_t(b->m_DataSize) + n <= b->m_Capacity)
        return 0;
    if (!b->m_Expandable)
        return -1;
    // With capacity 100, n = 10 and a step of 64, Grow asks for 100 and the buffer becomes 200.
    // With capacity 16 the step wins and it becomes 80. Growth moves the storage, so pointers
    // taken into it earlier are dead afterwards.
    return Grow(b, n) == 0 ? 0 : -2;
}

template <typename T, int (*Encode)(const T*, void*)>
int Add(Buffer* b, T value)
{
    // Folds both failures of Reserve into -1; Buffer_AddBuffer passes them on separately.
    if (Reserve(b, sizeof(T)) != 0)
        return -1;
    // The encoder's return value is taken as the number of bytes written and moves the write
    // position by that much.
    Commit(b, static_cast<uint32_t>(Encode(&value, b->m_WritePtr)));
    return 0;
}

template <typename T, int (*Encode)(const T*, void*)>
int WriteAt(Buffer* b, uint32_t offset, T value)
{
    // Goes before the address is formed, since it may replace m_Data.
    if (Buffer_ValidateSize(b, offset, sizeof(T)) != 0)
        return -1;
    // Returns the encoder's result, not 0, and leaves m_DataSize alone: bytes placed past the data
    // are not readable until Buffer_ForwardWrite or an equal step counts them.
    return Encode(&value, b->m_Data + offset);
}

// Reads one value in the buffer's byte order; a NULL LE decoder means the
// type is always read big-endian.
template <typename T, int (*Decode)(const void*, T*), int (*DecodeLE)(const void*, T*) = Decode>
int Read(Buffer* b, T* out)
{
    // A short buffer gives 1 and takes nothing, so the caller can add more data and try again.
    if (b->m_UnreadSize < sizeof(T))
        return 1;
    (b->m_LittleEndian ? DecodeLE : Decode)(b->m_ReadPtr, out);
    Take(b, sizeof(T));
    return 0;
}

int EncodeBool(const uint8_t* value, void* dst)
{
    // Only exactly 1 is written as true; a value of 2 is stored as 0.
    const uint8_t byte = *value == 1;
    return Memory_UInt8ToBuffer(&byte, dst);
}

int EncodeChar(const char* value, void* dst)
{
    return Memory_Int8ToBuffer(reinterpret_cast<const int8_t*>(value), dst);
}

}  // namespace

// ---- Set-up and storage

int Buffer_Set(Buffer* buf, void* storage, uint32_t capacity)
{
    // Refused storage leaves *buf as it was. Accepted storage replaces the old pointer without
    // releasing it, so an allocated buffer must go through Buffer_Free first.
    if (!storage)
        return -2;
    buf->m_Data = static_cast<uint8_t*>(storage);
    buf->m_Capacity = capacity;
    // The storage stays the caller's: Buffer_Free will not release it and Buffer_Expand refuses to
    // grow it.
    buf->m_Owned = 0;
    buf->m_Expandable = 0;
    buf->m_LittleEndian = 0;
    buf->m_ExpandSize = 0;
    // Comes after m_Data is set, because both positions are derived from it.
    Buffer_Reset(buf);
    return 0;
}

int Buffer_Allocate(Buffer* buf, uint32_t capacity, uint8_t expandable)
{
    // Capacity 0 still requests one byte, so a null result can only mean failure; m_Capacity stays
    // 0.
    void* storage = WAllocator_Alloc(std::max(capacity, 1u));
    if (!storage) {
        *buf = Buffer{};
        return -1;
    }
    Buffer_Set(buf, storage, capacity);
    // These follow Buffer_Set because it clears all three.
    buf->m_Owned = 1;
    buf->m_Expandable = expandable;
    buf->m_ExpandSize = kExpandStep;
    return 0;
}

// A step of 0 is allowed; growth is then exactly what Buffer_Expand is asked for.
void Buffer_SetExandSize(Buffer* buf, uint32_t step) { buf->m_ExpandSize = step; }

int Buffer_Expand(Buffer* buf, uint32_t n)
{
    // Ownership is the only condition here; m_Expandable is checked by the callers that grow on
    // their own, so a direct call can enlarge an allocated buffer that is not marked expandable.
    if (!buf->m_Owned)
        return -2;
    // n is the number of bytes to add, not the new total, and the step is the minimum: capacity
    // 100 with n = 10 and a step of 64 gives 164.
    const uint64_t capacity = uint64_t(buf->m_Capacity) + std::max(buf->m_ExpandSize, n);
    if (capacity > UINT32_MAX)
        return -1;
    // Until this succeeds nothing in *buf has changed, so a failed growth leaves the old content
    // usable.
    auto* data = static_cast<uint8_t*>(WAllocator_Alloc(static_cast<uint32_t>(std::max<uint64_t>(capacity, 1))));
    if (!data)
        return -1;
    // The whole old storage moves, so bytes placed past the data by positioned
    // writes survive the growth.
    if (buf->m_Capacity)
        memcpy(data, buf->m_Data, buf->m_Capacity);
    // Taken before m_Data is replaced, because the offset, not the pointer, survives the move.
    // m_UnreadSize needs no change.
    const uint32_t read = ReadOffset(buf);
    if (buf->m_Data)
        WAllocator_Free(buf->m_Data);
    buf->m_Data = data;
    buf->m_Capacity = static_cast<uint32_t>(capacity);
    buf->m_WritePtr = data + buf->m_DataSize;
    buf->m_ReadPtr = data + read;
    return 0;
}

int Buffer_ExpandTo(Buffer* buf, uint32_t total)
{
    // The result may exceed total because of the growth step. A buffer on foreign storage returns
    // -2, but only if it is too small.
    return buf->m_Capacity < total ? Buffer_Expand(buf, total - buf->m_Capacity) : 0;
}

void Buffer_Free(Buffer* buf)
{
    // m_Owned, m_Expandable and the step are kept, so a freed expandable buffer can be appended to
    // again and allocates anew. A second call finds m_Data null and releases nothing.
    if (buf->m_Owned && buf->m_Data)
        WAllocator_Free(buf->m_Data);
    buf->m_Data = nullptr;
    buf->m_Capacity = 0;
    buf->m_DataSize = 0;
    buf->m_WritePtr = nullptr;
    // Nothing stays readable through a pointer into released storage.
    buf->m_ReadPtr = nullptr;
    buf->m_UnreadSize = 0;
}

void Buffer_Reset(Buffer* buf)
{
    // Must be zeroed before Buffer_ResetRead, which copies it into m_UnreadSize. Capacity and the
    // stored bytes stay as they are.
    buf->m_DataSize = 0;
    buf->m_WritePtr = buf->m_Data;
    Buffer_ResetRead(buf);
}

void Buffer_ResetRead(Buffer* buf)
{
    buf->m_ReadPtr = buf->m_Data;
    buf->m_UnreadSize = buf->m_DataSize;
}

// ---- Positions and queries

uint8_t* Buffer_GetReadPtr(const Buffer* buf) { return buf->m_ReadPtr; }
uint32_t Buffer_GetReadAddress(const Buffer* buf) { return ReadOffset(buf); }
uint32_t Buffer_GetWriteAddress(const Buffer* buf) { return buf->m_DataSize; }
uint32_t Buffer_GetWriteSizeLeft(const Buffer* buf) { return buf->m_Capacity - buf->m_DataSize; }

uint8_t* Buffer_MakePtrFromAddress(const Buffer* buf, uint32_t offset)
{
    // An offset equal to m_DataSize is accepted and gives the address just past the data, which
    // must not be read. The pointer holds only until the storage moves or is freed.
    return offset > buf->m_DataSize ? nullptr : buf->m_Data + offset;
}

int Buffer_SetReadPtr(Buffer* buf, const uint8_t* pointer)
{
    // Compared as addresses: the pointer may lie outside the storage.
    const auto p = reinterpret_cast<uintptr_t>(pointer);
    const auto start = reinterpret_cast<uintptr_t>(buf->m_Data);
    // Results: -1 before the storage, -2 past the data, -3 anything but the start while the buffer
    // is empty. The end of the data is accepted and means that nothing is left to read.
    if (p < start)
        return -1;
    if (buf->m_DataSize == 0) {
        if (p != start)
            return -3;
    } else if (p - start > buf->m_DataSize) {
        return -2;
    }
    return Buffer_SetReadAddress(buf, static_cast<uint32_t>(p - start));
}

int Buffer_SetReadAddress(Buffer* buf, uint32_t offset)
{
    // Bounded by the data, not the capacity, so the unread count below cannot go negative.
    if (offset > buf->m_DataSize)
        return -1;
    buf->m_ReadPtr = buf->m_Data + offset;
    buf->m_UnreadSize = buf->m_DataSize - offset;
    return 0;
}

int Buffer_ForwardRead(Buffer* buf, uint32_t n)
{
    if (buf->m_UnreadSize < n)
        return 1;
    Take(buf, n);
    return 0;
}

int Buffer_ReverseRead(Buffer* buf, uint32_t n)
{
    // Stops at the start instead of failing: going back 10 from offset 4 moves 4 and still returns
    // 0.
    const uint32_t back = std::min(n, ReadOffset(buf));
    buf->m_ReadPtr -= back;
    buf->m_UnreadSize += back;
    return 0;
}

int Buffer_ForwardWrite(Buffer* buf, uint32_t n)
{
    // Counts bytes that were put at m_WritePtr directly, so it does not grow: room has to be made
    // beforehand, for instance with Buffer_ExpandTo.
    if (uint64_t(buf->m_DataSize) + n > buf->m_Capacity)
        return -1;
    Commit(buf, n);
    return 0;
}

int Buffer_ReverseWrite(Buffer* buf, uint32_t n)
{
    // Taking back more than there is changes nothing.
    if (buf->m_DataSize < n)
        return -1;
    buf->m_WritePtr -= n;
    buf->m_DataSize -= n;
    // A read position inside the taken-back bytes moves back to the new end.
    if (buf->m_UnreadSize < n) {
        // Example: 10 bytes of data read up to offset 7 and n = 5 leave 5 bytes, so the read
        // position drops to 5. With n = 2 it stays at 7 with 1 byte unread.
        buf->m_ReadPtr = buf->m_WritePtr;
        buf->m_UnreadSize = 0;
    } else {
        buf->m_UnreadSize -= n;
    }
    return 0;
}

int Buffer_PushDataForward(Buffer* buf, uint32_t n)
{
    if (int r = Reserve(buf, n); r != 0)
        return r;
    // Source and target overlap whenever the data is longer than n, hence memmove. The read offset
    // does not shift along, so a reader still at the start meets the n zero bytes first.
    memmove(buf->m_Data + n, buf->m_Data, buf->m_DataSize);
    memset(buf->m_Data, 0, n);
    Commit(buf, n);
    return 0;
}

bool Buffer_EndsWith(const Buffer* buf, const void* bytes, uint32_t n)
{
    // Looks at all the data, including bytes already read. The n == 0 test keeps memcmp away from
    // null pointers.
    return buf->m_DataSize >= n && (n == 0 || memcmp(buf->m_WritePtr - n, bytes, n) == 0);
}

uint8_t* Buffer_FindString(Buffer* buf, const char* text)
{
    const size_t length = strlen(text);
    // Only unread bytes are searched, and the terminator of text is not part of the match.
    if (length > buf->m_UnreadSize)
        return nullptr;
    auto* match = static_cast<uint8_t*>(memmem(buf->m_ReadPtr, buf->m_UnreadSize, text, length));
    // The read position stops at the first byte of the match, not behind it; without a match it
    // does not move.
    if (match)
        Take(buf, static_cast<uint32_t>(match - buf->m_ReadPtr));
    return match;
}

uint32_t Buffer_ReadBuffer_Peek(const Buffer* buf, void* dst, uint32_t n)
{
    // A short buffer is no error: the count returned tells how much was there. The test below
    // avoids a memcpy from a null pointer.
    const uint32_t count = std::min(n, buf->m_UnreadSize);
    if (count)
        memcpy(dst, buf->m_ReadPtr, count);
    return count;
}

void Buffer_GetHash(const Buffer* buf, uint8_t digest[16])
{
    MD5_Context ctx;
    MD5_Init(&ctx);
    // Covers the data from its start, whatever has been read, and leaves the read position alone.
    MD5_Update(&ctx, buf->m_Data, buf->m_DataSize);
    MD5_Final(digest, &ctx);
}

void Buffer_Print(const Buffer* buf) { hex_printf(buf->m_Data, buf->m_DataSize); }

// ---- Appends

int Buffer_AddUInt8(Buffer* buf, uint8_t value) { return Add<uint8_t, Memory_UInt8ToBuffer>(buf, value); }
// These appends do not consult m_LittleEndian, which steers only Read; setting it changes how the
// buffer is parsed, not how it is filled.
int Buffer_AddInt8(Buffer* buf, int8_t value) { return Add<int8_t, Memory_Int8ToBuffer>(buf, value); }
int Buffer_AddChar(Buffer* buf, char value) { return Add<char, EncodeChar>(buf, value); }
int Buffer_AddUChar(Buffer* buf, unsigned char value) { return Add<uint8_t, Memory_UInt8ToBuffer>(buf, value); }
int Buffer_AddBool(Buffer* buf, uint8_t value) { return Add<uint8_t, EncodeBool>(buf, value); }
int Buffer_AddUInt16(Buffer* buf, uint16_t value) { return Add<uint16_t, Memory_UInt16ToBuffer>(buf, value); }
int Buffer_AddInt16(Buffer* buf, int16_t value) { return Add<int16_t, Memory_Int16ToBuffer>(buf, value); }
int Buffer_AddUInt32(Buffer* buf, uint32_t value) { return Add<uint32_t, Memory_UInt32ToBuffer>(buf, value); }
int Buffer_AddInt32(Buffer* buf, int32_t value) { return Add<int32_t, Memory_Int32ToBuffer>(buf, value); }
int Buffer_AddUInt64(Buffer* buf, uint64_t value) { return Add<uint64_t, Memory_UInt64ToBuffer>(buf, value); }
int Buffer_AddInt64(Buffer* buf, int64_t value) { return Add<int64_t, Memory_Int64ToBuffer>(buf, value); }
int Buffer_AddFloat(Buffer* buf, float value) { return Add<float, Memory_Float32ToBuffer>(buf, value); }
int Buffer_AddDouble(Buffer* buf, double value) { return Add<double, Memory_Double64ToBuffer>(buf, value); }

int Buffer_AddBuffer(Buffer* buf, const void* bytes, uint32_t n)
{
    // Either all n bytes go in or none. bytes must not point into this buffer if it may grow,
    // because Reserve frees the old storage before the copy.
    if (int r = Reserve(buf, n); r != 0)
        return r;
    if (n)
        memcpy(buf->m_WritePtr, bytes, n);
    Commit(buf, n);
    return 0;
}

// The last argument is ignored.
int Buffer_AddBuffer_Debug(Buffer* buf, const void* bytes, uint32_t n, int) { return Buffer_AddBuffer(buf, bytes, n); }

int Buffer_AddString(Buffer* buf, const char* text)
{
    // The terminator is stored too, since Buffer_ReadString looks for it; an empty text takes one
    // byte.
    return Buffer_AddBuffer(buf, text, static_cast<uint32_t>(strlen(text) + 1));
}

int Buffer_AddString_Debug(Buffer* buf, const char* text, int) { return Buffer_AddString(buf, text); }

uint32_t Buffer_AddBufferFill(Buffer* buf, const void* bytes, uint32_t n)
{
    // Takes what fits and never grows, even on an expandable buffer. A full one returns 0.
    const uint32_t count = std::min(n, Buffer_GetWriteSizeLeft(buf));
    if (count)
        memcpy(buf->m_WritePtr, bytes, count);
    Commit(buf, count);
    return count;
}

int Buffer_Addsprintf(Buffer* buf, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Formats straight into the free space. vsnprintf returns the length of the whole text even
    // when it had to cut it, which tells how much room is needed.
    int length = vsnprintf(reinterpret_cast<char*>(buf->m_WritePtr), Buffer_GetWriteSizeLeft(buf), format, args);
    va_end(args);
    if (length < 0)
        return -1;
    // The terminator needs a byte as well: 10 characters with 10 bytes free are cut, so equality
    // counts as too small and 11 bytes are requested.
    if (uint32_t(length) >= Buffer_GetWriteSizeLeft(buf)) {
        if (!buf->m_Expandable)
            return -2;
        if (Grow(buf, uint32_t(length) + 1) != 0)
            return -3;
        // The first pass used up the arguments, so they are started again. m_WritePtr is read
        // afresh because Grow moved the storage.
        va_start(args, format);
        length = vsnprintf(reinterpret_cast<char*>(buf->m_WritePtr), Buffer_GetWriteSizeLeft(buf), format, args);
        va_end(args);
        if (length < 0)
            return -4;
    }
    // The terminator is not counted, so the next append overwrites it. The failures above return
    // before this, leaving the size of the data unchanged.
    Commit(buf, uint32_t(length));
    return length;
}

void Buffer_AddComID(Buffer* buf, const ComID* id)
{
    uint8_t packed[COMID_PACKED_SIZE];
    ComID_Pack(id, packed);
    // Buffer_AddBuffer writes all or nothing, so an ID that does not fit leaves no partial bytes.
    Buffer_AddBuffer(buf, packed, sizeof packed);
}

// ---- Positioned writes

int Buffer_ValidateSize(Buffer* buf, uint32_t offset, uint32_t n)
{
    // Measured against the capacity, not the data, so a write may land past m_DataSize.
    const uint64_t end = uint64_t(offset) + n;
    if (end <= buf->m_Capacity)
        return 0;
    // Grows as well as checks: with capacity 64, offset 62 and n = 4, 2 bytes are missing, Grow
    // asks for 64 and a step of up to 64 gives 128. Earlier pointers into the storage are then
    // dead.
    if (buf->m_Expandable && end <= UINT32_MAX && Grow(buf, static_cast<uint32_t>(end - buf->m_Capacity)) == 0)
        return 0;
    return -1;
}

int Buffer_WriteUInt8(Buffer* buf, uint32_t offset, uint8_t value)
{
    // Like its siblings below, returns the encoder's byte count or -1 and moves neither position.
    return WriteAt<uint8_t, Memory_UInt8ToBuffer>(buf, offset, value);
}
int Buffer_WriteInt8(Buffer* buf, uint32_t offset, int8_t value)
{
    return WriteAt<int8_t, Memory_Int8ToBuffer>(buf, offset, value);
}
int Buffer_WriteChar(Buffer* buf, uint32_t offset, char value) { return WriteAt<char, EncodeChar>(buf, offset, value); }
int Buffer_WriteUChar(Buffer* buf, uint32_t offset, unsigned char value)
{
    return WriteAt<uint8_t, Memory_UInt8ToBuffer>(buf, offset, value);
}
int Buffer_WriteBool(Buffer* buf, uint32_t offset, uint8_t value)
{
    return WriteAt<uint8_t, EncodeBool>(buf, offset, value);
}
int Buffer_WriteUInt16(Buffer* buf, uint32_t offset, uint16_t value)
{
    return WriteAt<uint16_t, Memory_UInt16ToBuffer>(buf, offset, value);
}
int Buffer_WriteInt16(Buffer* buf, uint32_t offset, int16_t value)
{
    return WriteAt<int16_t, Memory_Int16ToBuffer>(buf, offset, value);
}
int Buffer_WriteUInt32(Buffer* buf, uint32_t offset, uint32_t value)
{
    return WriteAt<uint32_t, Memory_UInt32ToBuffer>(buf, offset, value);
}
int Buffer_WriteInt32(Buffer* buf, uint32_t offset, int32_t value)
{
    return WriteAt<int32_t, Memory_Int32ToBuffer>(buf, offset, value);
}
int Buffer_WriteUInt64(Buffer* buf, uint32_t offset, uint64_t value)
{
    return WriteAt<uint64_t, Memory_UInt64ToBuffer>(buf, offset, value);
}
int Buffer_WriteInt64(Buffer* buf, uint32_t offset, int64_t value)
{
    return WriteAt<int64_t, Memory_Int64ToBuffer>(buf, offset, value);
}
int Buffer_WriteFloat(Buffer* buf, uint32_t offset, float value)
{
    return WriteAt<float, Memory_Float32ToBuffer>(buf, offset, value);
}
int Buffer_WriteDouble(Buffer* buf, uint32_t offset, double value)
{
    return WriteAt<double, Memory_Double64ToBuffer>(buf, offset, value);
}

int Buffer_WriteBuffer(Buffer* buf, uint32_t offset, const void* bytes, uint32_t n)
{
    if (Buffer_ValidateSize(buf, offset, n) != 0)
        return -1;
    if (n)
        memcpy(buf->m_Data + offset, bytes, n);
    // Success is the byte count, so n = 0 gives 0, unlike the appends, where 0 is the normal
    // success.
    return static_cast<int>(n);
}

int Buffer_WriteString(Buffer* buf, uint32_t offset, const char* text)
{
    // Includes the terminator, so "abc" writes 4 bytes and returns 4.
    return Buffer_WriteBuffer(buf, offset, text, static_cast<uint32_t>(strlen(text) + 1));
}

// ---- Reads

int Buffer_ReadUInt8(Buffer* buf, uint8_t* out) { return Read<uint8_t, Memory_ParseUInt8>(buf, out); }
int Buffer_ReadInt8(Buffer* buf, int8_t* out) { return Read<int8_t, Memory_ParseInt8>(buf, out); }

int Buffer_ReadBool(Buffer* buf, bool* out)
{
    uint8_t byte;
    // One byte is taken whatever it holds, and any value but 1 reads as false, matching
    // EncodeBool.
    if (Buffer_ReadUInt8(buf, &byte) != 0)
        return 1;
    *out = byte == 1;
    return 0;
}

int Buffer_ReadUInt16(Buffer* buf, uint16_t* out)
{
    // The second decoder is used while m_LittleEndian is set; types read without one ignore the
    // flag.
    return Read<uint16_t, Memory_ParseUInt16, Memory_ParseUInt16LE>(buf, out);
}
int Buffer_ReadInt16(Buffer* buf, int16_t* out)
{
    return Read<int16_t, Memory_ParseInt16, Memory_ParseInt16LE>(buf, out);
}
int Buffer_ReadUInt32(Buffer* buf, uint32_t* out)
{
    return Read<uint32_t, Memory_ParseUInt32, Memory_ParseUInt32LE>(buf, out);
}
int Buffer_ReadInt32(Buffer* buf, int32_t* out)
{
    return Read<int32_t, Memory_ParseInt32, Memory_ParseInt32LE>(buf, out);
}
int Buffer_ReadUInt64(Buffer* buf, uint64_t* out)
{
    return Read<uint64_t, Memory_ParseUInt64, Memory_ParseUInt64LE>(buf, out);
}
int Buffer_ReadInt64(Buffer* buf, int64_t* out)
{
    return Read<int64_t, Memory_ParseInt64, Memory_ParseInt64LE>(buf, out);
}
int Buffer_ReadFloat(Buffer* buf, float* out)
{
    return Read<float, Memory_ParseFloat32, Memory_ParseRealFloat32LE>(buf, out);
}
// Peers send doubles big-endian even where the buffer is flagged little-endian.
int Buffer_ReadDouble(Buffer* buf, double* out) { return Read<double, Memory_ParseDouble64>(buf, out); }

uint32_t Buffer_ReadBuffer(Buffer* buf, void* dst, uint32_t n)
{
    // Peeks first and then moves by the amount copied. Callers that need exactly n bytes must
    // compare the result, as Buffer_ReadUUID does.
    const uint32_t count = Buffer_ReadBuffer_Peek(buf, dst, n);
    Take(buf, count);
    return count;
}

int Buffer_ReadString(Buffer* buf, char** out)
{
    // Searches only the unread bytes, so an unterminated text cannot run past the data.
    const void* nul = memchr(buf->m_ReadPtr, 0, buf->m_UnreadSize);
    if (!nul) {
        *out = nullptr;
        // Without a terminator the remainder is dropped, so later reads find an empty buffer.
        Take(buf, buf->m_UnreadSize);
        return 1;
    }
    *out = reinterpret_cast<char*>(buf->m_ReadPtr);
    // The + 1 steps over the terminator. *out points into the storage, not to a copy, and holds
    // only until the buffer grows, is freed or is overwritten.
    Take(buf, static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - buf->m_ReadPtr) + 1);
    return 0;
}

int Buffer_ReadStringBuffer(Buffer* buf, char* dst, uint32_t size)
{
    // With no room even for a terminator, dst is left untouched and nothing is taken.
    if (size == 0)
        return 1;
    uint32_t copied = 0;
    while (copied < size - 1 && buf->m_UnreadSize) {
        const char c = static_cast<char>(*buf->m_ReadPtr);
        Take(buf, 1);
        dst[copied++] = c;
        if (c == 0)
            return 0;
    }
    // Cut or unterminated text still ends properly in dst. With size 4 and "abcd" unread, dst gets
    // "abc", the result is 1 and the next read starts at "d"; 0 means that the terminator was
    // copied too.
    dst[copied] = 0;
    return 1;
}

int Buffer_ReadComID(Buffer* buf, ComID* id)
{
    if (buf->m_UnreadSize < COMID_PACKED_SIZE)
        return -1;
    const uint8_t* packed = buf->m_ReadPtr;
    // Taken before unpacking, so -3 leaves the reader behind the bad ID, while -1 takes nothing.
    Take(buf, COMID_PACKED_SIZE);
    return ComID_Unpack(packed, id) ? 0 : -3;
}

int Buffer_ReadUUID(Buffer* buf, uuid* out)
{
    uint8_t bytes[16];
    if (Buffer_ReadBuffer(buf, bytes, sizeof bytes) != sizeof bytes)
        return -1;  // the bytes that were there stay taken
    uuid_Set(out, bytes);
    return 0;
}

// ---- Files

int Buffer_WriteToFile(const Buffer* buf, const char* path)
{
    // When this holds, the file is not written at all. The empty literal stands in for the null
    // m_Data of a freed buffer.
    if (File_Holds(path, buf->m_Data ? buf->m_Data : (const uint8_t*)"", buf->m_DataSize))
        return 0;
    File_AtomicWriter writer;
    if (File_AtomicWriter_Open(&writer, path) != 0)
        return -1;
    // All the data is written, read or not. A short write aborts the writer, so the partial
    // content is not committed.
    if (buf->m_DataSize && fwrite(buf->m_Data, 1, buf->m_DataSize, writer.file) != buf->m_DataSize) {
        File_AtomicWriter_Abort(&writer);
        return -2;
    }
    return File_AtomicWriter_Commit(&writer) == 0 ? 0 : -2;
}

int Buffer_ReadFromFile(Buffer* buf, const char* path)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return -1;
    // The size is measured once, so bytes added to the file during the read are not picked up.
    long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
    bool complete = size >= 0 && fseek(file, 0, SEEK_SET) == 0;
    for (long done = 0; complete && done < size;) {
        uint8_t piece[kFilePiece];
        // A 600-byte file arrives in pieces of 255, 255 and 90. They are appended behind whatever
        // the buffer already holds.
        const size_t got = fread(piece, 1, std::min<long>(kFilePiece, size - done), file);
        // A file that turns out shorter, a read error or a buffer without room ends the loop and
        // gives -3; pieces appended before that stay in the buffer. An empty file never enters the
        // loop and succeeds.
        complete = got > 0 && Buffer_AddBuffer(buf, piece, static_cast<uint32_t>(got)) == 0;
        done += static_cast<long>(got);
    }
    if (fclose(file) != 0)
        return -2;
    return complete ? 0 : -3;
}

// ---- Tagged ComValue form

namespace {

constexpr uint32_t kStringWriteMax = ComValue_StringMax - 1;
// Indexed by type minus ComValue_Type_UUID, so these three type values must stay consecutive and
// in this order.
constexpr uint32_t kIdBytes[] = {16, 6, 6};  // UUID, E48ID, MAC

// The value part of the tagged form: 0, -1 does not fit, -2 growth failed, -3 not a type.
int AddValuePart(Buffer* buf, const ComValue* value)
{
    const auto& v = value->value;
    switch (value->type) {
    case ComValue_Type_NONE:
    case ComValue_Type_IP:  // peers carry no address bytes; an IP arrives as 0.0.0.0
        return 0;
    case ComValue_Type_UI8: return Buffer_AddUInt8(buf, v.u8);
    case ComValue_Type_I8: return Buffer_AddInt8(buf, v.i8);
    case ComValue_Type_UI16: return Buffer_AddUInt16(buf, v.u16);
    case ComValue_Type_I16: return Buffer_AddInt16(buf, v.i16);
    case ComValue_Type_UI32: return Buffer_AddUInt32(buf, v.u32);
    case ComValue_Type_I32: return Buffer_AddInt32(buf, v.i32);
    case ComValue_Type_UI64: return Buffer_AddUInt64(buf, v.u64);
    case ComValue_Type_I64: return Buffer_AddInt64(buf, v.i64);
    case ComValue_Type_BOOL: return Buffer_AddBool(buf, v.b);
    case ComValue_Type_FLOAT: return Buffer_AddFloat(buf, v.f);
    case ComValue_Type_DOUBLE: return Buffer_AddDouble(buf, v.d);
    case ComValue_Type_STRING: {
        // Written cut to 127 characters though readers take 128: peers expect it.
        const uint32_t length = static_cast<uint32_t>(strnlen(v.text, kStringWriteMax));
        if (int r = Buffer_AddBuffer(buf, v.text, length); r != 0)
            return r;
        return Buffer_AddUInt8(buf, 0);
    }
    case ComValue_Type_BUFFER:
        if (value->size > ComValue_BufferMax)
            return -1;  // more than a value holds, and more than any reader takes
        // The length byte goes first because LoadBuffer needs it to know how much follows.
        if (int r = Buffer_AddUInt8(buf, value->size); r != 0)
            return r;
        return Buffer_AddBuffer(buf, v.bytes, value->size);
    case ComValue_Type_UUID:
    case ComValue_Type_E48ID:
    case ComValue_Type_MAC: return Buffer_AddBuffer(buf, v.bytes, kIdBytes[value->type - ComValue_Type_UUID]);
    default: return -3;
    }
}

// STRING: up to 128 characters and a terminator; after 128 the next byte
// ends the text whatever it holds.
int LoadString(Buffer* buf, ComValue* value)
{
    // The search covers at most 128 bytes, so a zero further on is not taken as this text's end.
    const uint32_t scan = std::min<uint32_t>(buf->m_UnreadSize, ComValue_StringMax);
    const auto* nul = static_cast<const uint8_t*>(memchr(buf->m_ReadPtr, 0, scan));
    uint32_t length = nul ? static_cast<uint32_t>(nul - buf->m_ReadPtr) : scan;
    // No zero and at most 128 bytes left means the text is incomplete: the remainder is dropped
    // and value holds an empty text.
    if (!nul && buf->m_UnreadSize <= ComValue_StringMax) {
        Take(buf, buf->m_UnreadSize);
        value->value.text[0] = 0;
        value->size = 0;
        return -1;
    }
    memcpy(value->value.text, buf->m_ReadPtr, length);
    value->value.text[length] = 0;
    // Counts the terminator. At the limit, 128 characters give 129, which still fits the byte
    // field, and 129 bytes are taken.
    value->size = static_cast<uint8_t>(length + 1);
    Take(buf, length + 1);
    return 0;
}

int LoadBuffer(Buffer* buf, ComValue* value)
{
    uint8_t length;
    if (Buffer_ReadUInt8(buf, &length) != 0)
        return -1;
    // Checked before the copy, because value->value.bytes holds no more than this. The length byte
    // has been taken by then, both here and in the short case below.
    if (length > ComValue_BufferMax)
        return 1;
    if (buf->m_UnreadSize < length)
        return -1;
    Buffer_ReadBuffer(buf, value->value.bytes, length);
    value->size = length;
    return 0;
}

int LoadBytes(Buffer* buf, ComValue* value, uint32_t n)
{
    // A short buffer is left unread. value->size was already set from the type by
    // Buffer_LoadFromBuffer.
    if (buf->m_UnreadSize < n)
        return -1;
    Buffer_ReadBuffer(buf, value->value.bytes, n);
    return 0;
}

}  // namespace

int Buffer_AddComValue(Buffer* buf, const ComValue* value)
{
    // Kept as an offset-like size rather than a pointer, since either append may move the storage.
    const uint32_t start = buf->m_DataSize;
    int r = Buffer_AddUInt8(buf, value->type);
    if (r == 0)
        r = AddValuePart(buf, value);
    // Earlier parts, such as the type or length byte, may already be counted when a later one
    // fails; all are taken back together. Storage gained by growth is kept.
    if (r != 0)  // no half value is left behind
        Buffer_ReverseWrite(buf, buf->m_DataSize - start);
    return r;
}

uint32_t Buffer_GetComValueSize(const ComValue* value)
{
    const auto& v = value->value;
    // Has to agree with what Buffer_AddComValue writes, type byte included; 0 marks a value it
    // would refuse.
    switch (value->type) {
    case ComValue_Type_NONE:
    case ComValue_Type_IP: return 1;
    case ComValue_Type_BOOL: return 2;
    // The 2 covers the type byte and the terminator: "abc" needs 5. The cut at kStringWriteMax is
    // the same as in AddValuePart.
    case ComValue_Type_STRING: return 2 + static_cast<uint32_t>(strnlen(v.text, kStringWriteMax));
    case ComValue_Type_BUFFER: return value->size > ComValue_BufferMax ? 0 : 2u + value->size;
    case ComValue_Type_UUID:
    case ComValue_Type_E48ID:
    case ComValue_Type_MAC: return 1 + kIdBytes[value->type - ComValue_Type_UUID];
    default: return value->type < ComValue_Type_Count ? 1u + ComValue_Type_BitSize[value->type] / 8 : 0;
    }
}

int Buffer_ReadComValue(Buffer* buf, ComValue* value)
{
    if (buf->m_UnreadSize == 0)
        return -2;
    *value = ComValue{};
    // Cannot fail, as at least one byte is unread. *value was cleared first, so nothing of an
    // earlier value remains if the load below fails.
    Buffer_ReadUInt8(buf, &value->type);
    return Buffer_LoadFromBuffer(buf, value);
}

int Buffer_LoadFromBuffer(Buffer* buf, ComValue* value)
{
    // Expects value->type to be set by the caller, and also guards the table lookup below.
    if (value->type >= ComValue_Type_Count)
        return -3;
    auto& v = value->value;
    // A starting size from the type; LoadString and LoadBuffer replace it with the actual length.
    value->size = static_cast<uint8_t>(ComValue_Type_BitSize[value->type] / 8);
    switch (value->type) {
    // The number reads report a short buffer as 1 while the other loaders use -1, so callers
    // should test for nonzero rather than for a sign.
    case ComValue_Type_UI8: return Buffer_ReadUInt8(buf, &v.u8);
    case ComValue_Type_I8: return Buffer_ReadInt8(buf, &v.i8);
    case ComValue_Type_UI16: return Buffer_ReadUInt16(buf, &v.u16);
    case ComValue_Type_I16: return Buffer_ReadInt16(buf, &v.i16);
    case ComValue_Type_UI32: return Buffer_ReadUInt32(buf, &v.u32);
    case ComValue_Type_I32: return Buffer_ReadInt32(buf, &v.i32);
    case ComValue_Type_UI64: return Buffer_ReadUInt64(buf, &v.u64);
    case ComValue_Type_I64: return Buffer_ReadInt64(buf, &v.i64);
    case ComValue_Type_FLOAT: return Buffer_ReadFloat(buf, &v.f);
    case ComValue_Type_DOUBLE: return Buffer_ReadDouble(buf, &v.d);
    case ComValue_Type_BOOL: {
        uint8_t byte;
        if (Buffer_ReadUInt8(buf, &byte) != 0)
            return -1;
        // Any nonzero byte counts as true here, whereas Buffer_ReadBool accepts only 1.
        v.b = byte != 0;
        return 0;
    }
    case ComValue_Type_STRING: return LoadString(buf, value);
    case ComValue_Type_BUFFER: return LoadBuffer(buf, value);
    case ComValue_Type_UUID:
    case ComValue_Type_E48ID:
    case ComValue_Type_MAC: return LoadBytes(buf, value, kIdBytes[value->type - ComValue_Type_UUID]);
    default:  // NONE and IP carry no bytes
        return 0;
    }
}
