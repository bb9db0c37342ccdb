#pragma once
// Digests and checksums: MD5 (RFC 1321) for content hashes and name-based
// UUIDs, crc16 for link frames and stored binary records, crc32 for the texts
// of a message header. Contexts are caller-owned; nothing here allocates.
#include <cstdint>

struct MD5_Context {
    uint32_t count;       // bytes hashed, low 29 bits
    uint32_t count_high;  // the higher bits of that count
    uint32_t a, b, c, d;  // state words
    uint8_t block[64];    // partial block waiting for more bytes
    uint32_t words[16];   // scratch for the block being compressed
};

constexpr int MD5_DIGEST_SIZE = 16;

// The text of the last MD5_HashToString, valid until its next call.
extern char g_MD5_String[33];

void MD5_Init(MD5_Context* ctx);
void MD5_Update(MD5_Context* ctx, const void* data, uint64_t size);
void MD5_Final(uint8_t* result, MD5_Context* ctx);  // result (16 bytes) first; wipes ctx

// 32 lower-case hex digits of the digest of data.
char* MD5_HashToString(const void* data, int len);                             // g_MD5_String
char* MD5_HashToStringBuffer(const void* data, int len, char* out, int size);  // out; NULL when size < 33

// Result is seed AND NOT register, not the register: with 0xFFFF it is X-25; stored formats rely on it.
uint16_t crc16(uint16_t seed, const void* data, int len);
// Standard CRC-32; seed 0 to start, a previous result to continue.
uint32_t crc32(uint32_t seed, const void* data, uint32_t len);
// CRC-16/CCITT (0x1021, not reflected); the result is the register.
uint16_t crc16_no_table(uint16_t seed, const void* data, int len);
