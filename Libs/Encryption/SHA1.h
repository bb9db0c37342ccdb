#pragma once
// SHA-1 (FIPS 180-1) in two forms and HMAC-SHA1 (RFC 2104). The classic form
// leaves the digest in host-order state words (the WebSocket accept value and
// the node hashes convert them); the compact form writes digest bytes and
// serves the HMAC. Contexts are caller-owned; nothing here allocates.
#include <cstddef>
#include <cstdint>

constexpr int SHA1_DIGEST_SIZE = 20;
constexpr int SHA1_BLOCK_SIZE = 64;

struct SHA1Context {
    uint32_t Intermediate_Hash[5];  // first, so SHA1Reverse leaves the digest at the context's start
    uint32_t Length_Low;            // message length in bits, low word
    uint32_t Length_High;           // and high word
    uint8_t Message_Block[64];      // block being filled
    int Message_Block_Index;        // bytes in it, 0 to 64
    int Computed;                   // set by SHA1Result
    int Corrupted;                  // input after SHA1Result, or the length overflowed
};

void SHA1Reset(SHA1Context* context);
// Ignored (and the context marked corrupted) after SHA1Result.
void SHA1Input(SHA1Context* context, const uint8_t* bytes, size_t length);
// 1 with the digest in the state words in host order (pads only once), 0 corrupted.
int SHA1Result(SHA1Context* context);
// The state words to big-endian in place: the context's first 20 bytes are the digest.
void SHA1Reverse(SHA1Context* context);

struct sha1_context {
    uint32_t state[8];   // five used
    uint32_t count[2];   // bits hashed, low and high word
    uint8_t buffer[64];  // pending block
    uint32_t index;      // bytes in it
};

void sha1_init(sha1_context* ctx);
void sha1_update(sha1_context* ctx, const uint8_t* data, size_t length);
void sha1_final(sha1_context* ctx, uint8_t digest[SHA1_DIGEST_SIZE]);  // does not wipe ctx
void sha1_transform(sha1_context* ctx);                                // compresses ctx->buffer
void sha1_transform_and_copy(uint8_t digest[SHA1_DIGEST_SIZE], sha1_context* ctx);

// HMAC-SHA1 into out: zeroed over outLength, then min(outLength, 20) MAC bytes.
void VornCore_hmac_sha1(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t dataLength, uint8_t* out,
                        size_t outLength);
