#pragma once
// Byte-order codecs under every binary format, and single-bit helpers.
// Readers return the bytes consumed, writers the bytes written; callers
// advance their own positions and guarantee the room. Big-endian unless the
// name ends in LE; results do not depend on the host's byte order.
#include <cstddef>
#include <cstdint>
#include <type_traits>

// The integer T from its bytes at p, most significant first (least first when
// LE). Inline, so the digests' and ciphers' inner loops compile to one load.
template <typename T, bool LE = false>
inline T ByteOrder_Load(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    std::make_unsigned_t<T> v = 0;
    for (size_t k = 0; k < sizeof(T); k++)
        v = static_cast<std::make_unsigned_t<T>>((v << 8) | b[LE ? sizeof(T) - 1 - k : k]);
    return static_cast<T>(v);
}

// The low N bytes of value at p, most significant first (least first when LE).
template <typename T, bool LE = false, size_t N = sizeof(T)>
inline void ByteOrder_Store(void* p, T value)
{
    auto* b = static_cast<uint8_t*>(p);
    auto v = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t k = 0; k < N; k++)
        b[LE ? k : N - 1 - k] = static_cast<uint8_t>(v >> (8 * k));
}

bool Memory_IsBigEndian();
int Memory_SetZero(void* p, int n);                                                    // n
int Memory_Set(void* p, int byte, int n);                                              // n copies of the low 8 bits; n
int Memory_Copy(void* dst, const void* src, int n);                                    // n
void Memory_CopyS(void* dst, int dst_offset, const void* src, int src_offset, int n);  // byte by byte, ascending
int Memory_Find(const void* data, char character, int len);                            // first index, -1 absent

int Memory_ParseUInt8(const void* src, uint8_t* out);
int Memory_ParseInt8(const void* src, int8_t* out);
int Memory_ParseUInt16(const void* src, uint16_t* out);
int Memory_ParseInt16(const void* src, int16_t* out);
int Memory_ParseUInt16LE(const void* src, uint16_t* out);
int Memory_ParseInt16LE(const void* src, int16_t* out);
int Memory_ParseUInt32(const void* src, uint32_t* out);
int Memory_ParseInt32(const void* src, int32_t* out);
int Memory_ParseUInt32LE(const void* src, uint32_t* out);
int Memory_ParseInt32LE(const void* src, int32_t* out);
int Memory_ParseUInt64(const void* src, uint64_t* out);
int Memory_ParseInt64(const void* src, int64_t* out);
int Memory_ParseUInt64LE(const void* src, uint64_t* out);
int Memory_ParseInt64LE(const void* src, int64_t* out);

int Memory_UInt8ToBuffer(const uint8_t* value, void* dst);
int Memory_Int8ToBuffer(const int8_t* value, void* dst);
int Memory_UInt16ToBuffer(const uint16_t* value, void* dst);
int Memory_Int16ToBuffer(const int16_t* value, void* dst);
int Memory_UInt24ToBuffer(const uint32_t* value, void* dst);  // the low 24 bits; 3
int Memory_UInt32ToBuffer(const uint32_t* value, void* dst);
int Memory_Int32ToBuffer(const int32_t* value, void* dst);
int Memory_UInt64ToBuffer(const uint64_t* value, void* dst);
int Memory_Int64ToBuffer(const int64_t* value, void* dst);

int Memory_WriteUInt8(void* dst, uint8_t value);    // 1
int Memory_WriteUInt16(void* dst, uint16_t value);  // 2
int Memory_WriteUInt32(void* dst, uint32_t value);  // 4

// IEEE-754 binary32 / binary64.
int Memory_Float32ToBuffer(const float* value, void* dst);
int Memory_ParseFloat32(const void* src, float* out);
int Memory_Double64ToBuffer(const double* value, void* dst);
int Memory_ParseDouble64(const void* src, double* out);
int Memory_ParseRealFloat32LE(const void* src, float* out);

// Bit 0 is the least significant.
int BitHelper_GetBit(uint8_t byte, int n);               // 0 or 1
void BitHelper_SetBit(uint8_t* byte, int n, int value);  // value 1 sets, anything else clears
int BitHelper_GetBit16(uint16_t word, int n);            // 0 or 1
void BitHelper_SetBit16(uint16_t* word, int n, int value);
bool isLittleEndian();
void BitHelper_printfBits(const void* bytes, int len);  // one "1"/"0" line per bit, LSB first
