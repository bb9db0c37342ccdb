#pragma once
// SHA-256 and SHA-512 (FIPS 180-4) with incremental interfaces and whole-file
// digests. Contexts are caller-owned; nothing here allocates.
#include <cstddef>
#include <cstdint>

constexpr int SHA256_DIGEST_SIZE = 32;
constexpr int SHA512_DIGEST_SIZE = 64;

struct sha256_hash_context {
    uint8_t data[64];  // pending block
    uint32_t datalen;  // bytes in it
    uint64_t bitlen;   // bits compressed in whole blocks
    uint32_t state[8];
};

void sha256_hash_init(sha256_hash_context* ctx);
void sha256_hash_update(sha256_hash_context* ctx, const uint8_t* data, size_t length);
void sha256_hash_final(sha256_hash_context* ctx, uint8_t digest[SHA256_DIGEST_SIZE]);
void sha256_hash_transform(sha256_hash_context* ctx, const uint8_t block[64]);
// 0, -1 not a readable regular file, or it ended before its size
int sha256_hash_file(const char* path, uint8_t digest[SHA256_DIGEST_SIZE]);

struct sha512_context {
    uint64_t length;           // bytes absorbed
    uint64_t length_overflow;  // carries out of length: together a 128-bit count
    uint64_t state[8];
    uint8_t block[128];  // pending bytes: length % 128 of them
};

void sha512_init(sha512_context* ctx);
int sha512_update(sha512_context* ctx, const uint8_t* data, size_t length);  // 0
int sha512_finish(sha512_context* ctx, uint8_t digest[SHA512_DIGEST_SIZE]);  // 0
int sha512_internal_process(sha512_context* ctx, const uint8_t block[128]);  // 0
int sha512_file(const char* path, uint8_t digest[SHA512_DIGEST_SIZE]);       // as sha256_hash_file
