#pragma once
// Byte buffer under every binary exchange: message bodies, link frames, key
// files, stored records and HTTP bodies. One storage area with separate read
// and write positions, over caller storage (Buffer_Set) or storage the buffer
// owns and may grow (Buffer_Allocate; released by Buffer_Free). Appends and
// positioned writes are big-endian; reads are big-endian unless m_LittleEndian
// is set (doubles always big-endian). Also the tagged wire form of ComValue
// and the packed ComID as they travel inside messages.
#include <cstdint>

struct ComValue;
struct ComID;
struct uuid;

struct Buffer {
    uint8_t* m_Data;          // start of the storage
    uint32_t m_Capacity;      // storage size in bytes
    uint8_t* m_WritePtr;      // next appended byte goes here (m_Data + m_DataSize)
    uint8_t* m_ReadPtr;       // next byte to read
    uint32_t m_DataSize;      // bytes written
    uint32_t m_UnreadSize;    // bytes from the read pointer to the end of the data
    uint8_t m_Owned;          // storage allocated, freed and replaced by the buffer
    uint8_t m_Expandable;     // appends and positioned writes may grow the storage
    uint32_t m_LittleEndian;  // integer and float reads take little-endian order; set by owners
    uint32_t m_ExpandSize;    // smallest growth: 64 when allocated, 0 when wrapped
};

// Set-up and storage
int Buffer_Set(Buffer* buf, void* storage, uint32_t capacity);            // 0, -2 storage NULL
int Buffer_Allocate(Buffer* buf, uint32_t capacity, uint8_t expandable);  // 0, -1 no memory
void Buffer_SetExandSize(Buffer* buf, uint32_t step);
int Buffer_Expand(Buffer* buf, uint32_t n);        // by max(step, n): 0, -1 no memory (unchanged), -2 not owned
int Buffer_ExpandTo(Buffer* buf, uint32_t total);  // 0, or Buffer_Expand's result
void Buffer_Free(Buffer* buf);                     // set the buffer up again before reuse
void Buffer_Reset(Buffer* buf);                    // empties it
void Buffer_ResetRead(Buffer* buf);                // everything written is unread again

// Positions and queries
uint8_t* Buffer_GetReadPtr(const Buffer* buf);
uint32_t Buffer_GetReadAddress(const Buffer* buf);
uint32_t Buffer_GetWriteAddress(const Buffer* buf);
uint32_t Buffer_GetWriteSizeLeft(const Buffer* buf);
uint8_t* Buffer_MakePtrFromAddress(const Buffer* buf, uint32_t offset);  // NULL past the data
// 0; -1 before the start, -2 past the data, -3 not the start of an empty buffer
int Buffer_SetReadPtr(Buffer* buf, const uint8_t* pointer);
int Buffer_SetReadAddress(Buffer* buf, uint32_t offset);  // 0, -1 past the data (nothing moves)
int Buffer_ForwardRead(Buffer* buf, uint32_t n);          // 0, 1 fewer unread (nothing moves)
int Buffer_ReverseRead(Buffer* buf, uint32_t n);          // 0; stops at the start
int Buffer_ForwardWrite(Buffer* buf, uint32_t n);     // commits bytes placed at the write pointer: 0, -1 past capacity
int Buffer_ReverseWrite(Buffer* buf, uint32_t n);     // 0, -1 fewer written
int Buffer_PushDataForward(Buffer* buf, uint32_t n);  // n zero bytes in front: 0, -1 not expandable, -2 growth failed
bool Buffer_EndsWith(const Buffer* buf, const void* bytes, uint32_t n);
uint8_t* Buffer_FindString(Buffer* buf, const char* text);  // moves the read pointer to the match; NULL not found
uint32_t Buffer_ReadBuffer_Peek(const Buffer* buf, void* dst, uint32_t n);  // bytes copied
void Buffer_GetHash(const Buffer* buf, uint8_t digest[16]);                 // MD5 of all written bytes
void Buffer_Print(const Buffer* buf);

// Appends: 0, or -1 when it does not fit (growth included)
int Buffer_AddUInt8(Buffer* buf, uint8_t value);
int Buffer_AddInt8(Buffer* buf, int8_t value);
int Buffer_AddChar(Buffer* buf, char value);
int Buffer_AddUChar(Buffer* buf, unsigned char value);
int Buffer_AddBool(Buffer* buf, uint8_t value);  // byte 1 when value is 1, else 0
int Buffer_AddUInt16(Buffer* buf, uint16_t value);
int Buffer_AddInt16(Buffer* buf, int16_t value);
int Buffer_AddUInt32(Buffer* buf, uint32_t value);
int Buffer_AddInt32(Buffer* buf, int32_t value);
int Buffer_AddUInt64(Buffer* buf, uint64_t value);
int Buffer_AddInt64(Buffer* buf, int64_t value);
int Buffer_AddFloat(Buffer* buf, float value);
int Buffer_AddDouble(Buffer* buf, double value);
// 0, -1 does not fit and not expandable, -2 growth failed
int Buffer_AddBuffer(Buffer* buf, const void* bytes, uint32_t n);
int Buffer_AddBuffer_Debug(Buffer* buf, const void* bytes, uint32_t n, int flag);  // flag unused
int Buffer_AddString(Buffer* buf, const char* text);                               // with its NUL
int Buffer_AddString_Debug(Buffer* buf, const char* text, int flag);
uint32_t Buffer_AddBufferFill(Buffer* buf, const void* bytes, uint32_t n);  // bytes added; never grows
// text length (NUL left behind the data, uncounted); -1 format error,
// -2 does not fit and not expandable, -3 growth failed, -4 format error after growth
int Buffer_Addsprintf(Buffer* buf, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Tagged form: 0, -1 a byte does not fit (or a BUFFER size above 129), -2 growth
// failed, -3 unknown type; nothing is added on failure
int Buffer_AddComValue(Buffer* buf, const ComValue* value);
// The bytes Buffer_AddComValue writes for value, type byte included; 0 when it writes none.
uint32_t Buffer_GetComValueSize(const ComValue* value);
void Buffer_AddComID(Buffer* buf, const ComID* id);  // 16 packed bytes

// Positioned writes at an offset from the start: bytes written, or -1 when
// there is no room. They move no pointer and change no count.
int Buffer_ValidateSize(Buffer* buf, uint32_t offset, uint32_t n);  // 0 room (grown if needed), -1 none
int Buffer_WriteUInt8(Buffer* buf, uint32_t offset, uint8_t value);
int Buffer_WriteInt8(Buffer* buf, uint32_t offset, int8_t value);
int Buffer_WriteChar(Buffer* buf, uint32_t offset, char value);
int Buffer_WriteUChar(Buffer* buf, uint32_t offset, unsigned char value);
int Buffer_WriteBool(Buffer* buf, uint32_t offset, uint8_t value);
int Buffer_WriteUInt16(Buffer* buf, uint32_t offset, uint16_t value);
int Buffer_WriteInt16(Buffer* buf, uint32_t offset, int16_t value);
int Buffer_WriteUInt32(Buffer* buf, uint32_t offset, uint32_t value);
int Buffer_WriteInt32(Buffer* buf, uint32_t offset, int32_t value);
int Buffer_WriteUInt64(Buffer* buf, uint32_t offset, uint64_t value);
int Buffer_WriteInt64(Buffer* buf, uint32_t offset, int64_t value);
int Buffer_WriteFloat(Buffer* buf, uint32_t offset, float value);
int Buffer_WriteDouble(Buffer* buf, uint32_t offset, double value);
int Buffer_WriteBuffer(Buffer* buf, uint32_t offset, const void* bytes, uint32_t n);
int Buffer_WriteString(Buffer* buf, uint32_t offset, const char* text);  // with its NUL

// Reads: 0, or 1 when too few bytes are unread (nothing taken)
int Buffer_ReadUInt8(Buffer* buf, uint8_t* out);
int Buffer_ReadInt8(Buffer* buf, int8_t* out);
int Buffer_ReadBool(Buffer* buf, bool* out);  // true only for the byte 1
int Buffer_ReadUInt16(Buffer* buf, uint16_t* out);
int Buffer_ReadInt16(Buffer* buf, int16_t* out);
int Buffer_ReadUInt32(Buffer* buf, uint32_t* out);
int Buffer_ReadInt32(Buffer* buf, int32_t* out);
int Buffer_ReadUInt64(Buffer* buf, uint64_t* out);
int Buffer_ReadInt64(Buffer* buf, int64_t* out);
int Buffer_ReadFloat(Buffer* buf, float* out);
int Buffer_ReadDouble(Buffer* buf, double* out);                 // always big-endian
uint32_t Buffer_ReadBuffer(Buffer* buf, void* dst, uint32_t n);  // min(n, unread) bytes copied
// 0 with *out at the text inside the storage; 1 with *out NULL when no NUL
// is left (every unread byte is then taken)
int Buffer_ReadString(Buffer* buf, char** out);
// Copies up to size - 1 bytes; dst always terminated. 0 when the NUL was
// copied, 1 when cut or the data ended (the rest stays unread).
int Buffer_ReadStringBuffer(Buffer* buf, char* dst, uint32_t size);
// Tagged form: 0; -2 nothing unread; -3 unknown type; -1 short data (BOOL,
// STRING, BUFFER, UUID, E48ID, MAC); 1 short numeric data or a BUFFER length
// of 130 or more.
int Buffer_ReadComValue(Buffer* buf, ComValue* value);
int Buffer_LoadFromBuffer(Buffer* buf, ComValue* value);  // the value part for value's type
int Buffer_ReadComID(Buffer* buf, ComID* id);  // 0, -1 fewer than 16 unread (nothing taken), -3 does not unpack
int Buffer_ReadUUID(Buffer* buf, uuid* out);   // 0, -1 fewer than 16 (the bytes are taken anyway)

// Files
int Buffer_WriteToFile(const Buffer* buf,
                       const char* path);  // replaces atomically: 0, -1 cannot create, -2 write or commit failed
int Buffer_ReadFromFile(Buffer* buf,
                        const char* path);  // appends the file: 0, -1 cannot open, -2 close failed, -3 stopped early
