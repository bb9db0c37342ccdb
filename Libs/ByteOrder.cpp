// Byte-order codecs and bit helpers. Integers are assembled from their bytes
// so the host's own order never matters; floats move their bytes as a unit.
#include "Libs/ByteOrder.h"

#include <cstring>
#include <type_traits>

#include "Libs/Console.h"

namespace {

template <typename T, bool LE = false>
int ReadInt(const void* src, T* out)
{
    *out = ByteOrder_Load<T, LE>(src);
    return sizeof(T);
}

template <typename T, size_t N = sizeof(T)>
int WriteInt(T value, void* dst)
{
    ByteOrder_Store<T, false, N>(dst, value);
    return N;
}

// Copies the N bytes of a float, reversed on a little-endian host.
template <size_t N>
void MoveBytes(void* dst, const void* src, bool reverse)
{
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    for (size_t k = 0; k < N; k++)
        d[k] = s[reverse ? N - 1 - k : k];
}

}  // namespace

bool Memory_IsBigEndian()
{
    const uint32_t probe = 1u << 24;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first != 0;
}

bool isLittleEndian()
{
    const uint32_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

int Memory_SetZero(void* p, int n) { return Memory_Set(p, 0, n); }

int Memory_Set(void* p, int byte, int n)
{
    if (n > 0)
        std::memset(p, byte & 0xFF, static_cast<size_t>(n));
    return n;
}

int Memory_Copy(void* dst, const void* src, int n)
{
    if (n > 0)
        std::memmove(dst, src, static_cast<size_t>(n));
    return n;
}

void Memory_CopyS(void* dst, int dst_offset, const void* src, int src_offset, int n)
{
    auto* d = static_cast<uint8_t*>(dst) + dst_offset;
    const auto* s = static_cast<const uint8_t*>(src) + src_offset;
    for (int i = 0; i < n; i++)
        d[i] = s[i];
}

int Memory_Find(const void* data, char character, int len)
{
    const char* p = static_cast<const char*>(data);
    for (int i = 0; i < len; i++)
        if (p[i] == character)
            return i;
    return -1;
}

int Memory_ParseUInt8(const void* src, uint8_t* out) { return ReadInt(src, out); }
int Memory_ParseInt8(const void* src, int8_t* out) { return ReadInt(src, out); }
int Memory_ParseUInt16(const void* src, uint16_t* out) { return ReadInt(src, out); }
int Memory_ParseInt16(const void* src, int16_t* out) { return ReadInt(src, out); }
int Memory_ParseUInt16LE(const void* src, uint16_t* out) { return ReadInt<uint16_t, true>(src, out); }
int Memory_ParseInt16LE(const void* src, int16_t* out) { return ReadInt<int16_t, true>(src, out); }
int Memory_ParseUInt32(const void* src, uint32_t* out) { return ReadInt(src, out); }
int Memory_ParseInt32(const void* src, int32_t* out) { return ReadInt(src, out); }
int Memory_ParseUInt32LE(const void* src, uint32_t* out) { return ReadInt<uint32_t, true>(src, out); }
int Memory_ParseInt32LE(const void* src, int32_t* out) { return ReadInt<int32_t, true>(src, out); }
int Memory_ParseUInt64(const void* src, uint64_t* out) { return ReadInt(src, out); }
int Memory_ParseInt64(const void* src, int64_t* out) { return ReadInt(src, out); }
int Memory_ParseUInt64LE(const void* src, uint64_t* out) { return ReadInt<uint64_t, true>(src, out); }
int Memory_ParseInt64LE(const void* src, int64_t* out) { return ReadInt<int64_t, true>(src, out); }

int Memory_UInt8ToBuffer(const uint8_t* value, void* dst) { return WriteInt(*value, dst); }
int Memory_Int8ToBuffer(const int8_t* value, void* dst) { return WriteInt(*value, dst); }
int Memory_UInt16ToBuffer(const uint16_t* value, void* dst) { return WriteInt(*value, dst); }
int Memory_Int16ToBuffer(const int16_t* value, void* dst) { return WriteInt(*value, dst); }
int Memory_UInt24ToBuffer(const uint32_t* value, void* dst) { return WriteInt<uint32_t, 3>(*value, dst); }
int Memory_UInt32ToBuffer(const uint32_t* value, void* dst) { return WriteInt(*value, dst); }
int Memory_Int32ToBuffer(const int32_t* value, void* dst) { return WriteInt(*value, dst); }
int Memory_UInt64ToBuffer(const uint64_t* value, void* dst) { return WriteInt(*value, dst); }
int Memory_Int64ToBuffer(const int64_t* value, void* dst) { return WriteInt(*value, dst); }

int Memory_WriteUInt8(void* dst, uint8_t value) { return WriteInt(value, dst); }
int Memory_WriteUInt16(void* dst, uint16_t value) { return WriteInt(value, dst); }
int Memory_WriteUInt32(void* dst, uint32_t value) { return WriteInt(value, dst); }

int Memory_Float32ToBuffer(const float* value, void* dst)
{
    MoveBytes<4>(dst, value, !Memory_IsBigEndian());
    return 4;
}

int Memory_ParseFloat32(const void* src, float* out)
{
    MoveBytes<4>(out, src, !Memory_IsBigEndian());
    return 4;
}

int Memory_Double64ToBuffer(const double* value, void* dst)
{
    MoveBytes<8>(dst, value, !Memory_IsBigEndian());
    return 8;
}

int Memory_ParseDouble64(const void* src, double* out)
{
    MoveBytes<8>(out, src, !Memory_IsBigEndian());
    return 8;
}

// The bytes in their stored order: the little-endian reading on our hosts.
int Memory_ParseRealFloat32LE(const void* src, float* out)
{
    MoveBytes<4>(out, src, false);
    return 4;
}

int BitHelper_GetBit(uint8_t byte, int n) { return (byte >> n) & 1; }

void BitHelper_SetBit(uint8_t* byte, int n, int value)
{
    const auto mask = static_cast<uint8_t>(1u << n);
    *byte = value == 1 ? (*byte | mask) : (*byte & ~mask);
}

int BitHelper_GetBit16(uint16_t word, int n) { return (word >> n) & 1; }

void BitHelper_SetBit16(uint16_t* word, int n, int value)
{
    const int shift = n & 8;  // the byte holding the bit: low for 0..7, high for 8..15
    auto byte = static_cast<uint8_t>(*word >> shift);
    BitHelper_SetBit(&byte, n & 7, value);
    *word = static_cast<uint16_t>((*word & ~(0xFFu << shift)) | (static_cast<unsigned>(byte) << shift));
}

void BitHelper_printfBits(const void* bytes, int len)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (int i = 0; i < len; i++)
        for (int bit = 0; bit < 8; bit++)
            wrintf("%s", BitHelper_GetBit(p[i], bit) ? "1" : "0");
}
