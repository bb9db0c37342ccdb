// One SHA-1 compression serves both forms: the round loops are unrolled at
// compile time and the message schedule is a 16-word ring on the stack.
#include "Libs/Encryption/SHA1.h"

#include <cstring>
#include <utility>

#include "Libs/ByteOrder.h"
#include "Libs/Secret.h"

namespace {

// Both SHA1Reset and sha1_init start from these words, so the two context forms reach the same
// digest words for the same message.
constexpr uint32_t kInit[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// The count n has to stay between 1 and 31, because n = 0 would shift right by the full 32 bits,
// which is undefined; the steps use 1, 5 and 30.
constexpr uint32_t Rol(uint32_t x, int n) { return x << n | x >> (32 - n); }
inline uint32_t LoadBE(const uint8_t* p) { return ByteOrder_Load<uint32_t>(p); }
inline void StoreBE(uint8_t* p, uint32_t w) { ByteOrder_Store(p, w); }

// Step I of 80: the round function and constant are chosen at compile time.
template <int I>
[[gnu::always_inline]] inline void Step(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t* w)
{
    uint32_t x;
    if constexpr (I < 16) {
        x = w[I];
    } else {
        x = Rol(w[(I + 13) & 15] ^ w[(I + 8) & 15] ^ w[(I + 2) & 15] ^ w[I & 15], 1);
        w[I & 15] = x;
    }
    uint32_t f;
    if constexpr (I < 20)
        f = ((c ^ d) & b) ^ d;  // Ch
    else if constexpr (I < 40 || I >= 60)
        f = b ^ c ^ d;  // Parity
    else
        f = (b & c) | ((b | c) & d);  // Maj
    constexpr uint32_t K = I < 20 ? 0x5A827999 : I < 40 ? 0x6ED9EBA1 : I < 60 ? 0x8F1BBCDC : 0xCA62C1D6;
    // Only e and b change in a step. f must be taken before b is rotated, since it needs the old
    // b.
    e += Rol(a, 5) + f + K + x;
    b = Rol(b, 30);
}

// Five steps rotate the roles of the five words back to where they started.
template <int I>
[[gnu::always_inline]] inline void Five(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t* w)
{
    Step<I>(a, b, c, d, e, w);
    Step<I + 1>(e, a, b, c, d, w);
    Step<I + 2>(d, e, a, b, c, w);
    Step<I + 3>(c, d, e, a, b, w);
    Step<I + 4>(b, c, d, e, a, w);
}

template <int... I>
[[gnu::always_inline]] inline void All(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t* w,
                                       std::integer_sequence<int, I...>)
{
    (Five<5 * I>(a, b, c, d, e, w), ...);
}

// With blocks at 0 neither the state nor the input is touched, which lets Absorb call this without
// checking for a full block first.
void Compress(uint32_t state[5], const uint8_t* block, size_t blocks)
{
    for (; blocks--; block += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = LoadBE(block + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        All(a, b, c, d, e, w, std::make_integer_sequence<int, 16>{});
        // The result is added to the state the block started from, not stored over it; this sum is
        // what the next block starts with.
        state[0] += a, state[1] += b, state[2] += c, state[3] += d, state[4] += e;
    }
}

// Fills the pending block, compresses every full block (whole ones straight
// from the input) and keeps the rest: the new pending count.
size_t Absorb(uint32_t state[5], uint8_t block[64], size_t held, const uint8_t* data, size_t length)
{
    // With 60 bytes held and 200 given, 4 complete the pending block, 192 go through as three
    // blocks straight from data, and the last 4 are kept.
    if (held) {
        size_t take = length < 64 - held ? length : 64 - held;
        std::memcpy(block + held, data, take);
        data += take, length -= take, held += take;
        if (held < 64)
            return held;
        Compress(state, block, 1);
    }
    Compress(state, data, length / 64);
    std::memcpy(block, data + length / 64 * 64, length % 64);
    return length % 64;
}

// The classic padding: 0x80, zeros to byte 56 (through an extra block when
// more than 55 bytes are pending), the 64-bit bit length.
void PadClassic(SHA1Context* ctx)
{
    uint8_t* m = ctx->Message_Block;
    int i = ctx->Message_Block_Index;
    m[i++] = 0x80;
    if (i > 56) {
        std::memset(m + i, 0, size_t(64 - i));
        Compress(ctx->Intermediate_Hash, m, 1);
        i = 0;
    }
    std::memset(m + i, 0, size_t(56 - i));
    StoreBE(m + 56, ctx->Length_High);
    StoreBE(m + 60, ctx->Length_Low);
    Compress(ctx->Intermediate_Hash, m, 1);
    ctx->Message_Block_Index = 0;
}

}  // namespace

void SHA1Reset(SHA1Context* context)
{
    std::memcpy(context->Intermediate_Hash, kInit, sizeof kInit);
    context->Length_Low = context->Length_High = 0;
    context->Message_Block_Index = 0;
    context->Computed = context->Corrupted = 0;
}

void SHA1Input(SHA1Context* context, const uint8_t* bytes, size_t length)
{
    if (!length)
        return;
    // After SHA1Result the state already includes the padding, so the message can't be continued.
    // The mark stays until SHA1Reset; an empty input has returned above and doesn't set it.
    if (context->Computed || context->Corrupted) {
        context->Corrupted = 1;
        return;
    }
    // Only bytes that keep the 64-bit bit count from wrapping are taken.
    uint64_t bits = uint64_t(context->Length_High) << 32 | context->Length_Low;
    // ~bits is how far the count is below its maximum. At 2^64 - 16 bits that is 15, so room is 1
    // byte and the count ends at 2^64 - 8.
    uint64_t room = ~bits / 8;
    if (length > room) {
        length = size_t(room);
        context->Corrupted = 1;
    }
    bits += uint64_t(length) * 8;
    context->Length_Low = uint32_t(bits);
    context->Length_High = uint32_t(bits >> 32);
    context->Message_Block_Index = int(Absorb(context->Intermediate_Hash, context->Message_Block,
                                              size_t(context->Message_Block_Index), bytes, length));
}

int SHA1Result(SHA1Context* context)
{
    if (context->Corrupted)
        return 0;
    // Padding a second time would change the digest, so repeated calls only report the state words
    // already there.
    if (!context->Computed) {
        PadClassic(context);
        context->Computed = 1;
    }
    return 1;
}

void SHA1Reverse(SHA1Context* context)
{
    // StoreBE receives the word by value, so it is read in full before its own bytes are
    // overwritten.
    for (uint32_t& w : context->Intermediate_Hash)
        StoreBE(reinterpret_cast<uint8_t*>(&w), w);
}

void sha1_init(sha1_context* ctx)
{
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(ctx->state, kInit, sizeof kInit);
}

void sha1_update(sha1_context* ctx, const uint8_t* data, size_t length)
{
    uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + uint64_t(length) * 8;
    ctx->count[0] = uint32_t(bits);
    ctx->count[1] = uint32_t(bits >> 32);
    ctx->index = uint32_t(Absorb(ctx->state, ctx->buffer, ctx->index, data, length));
}

void sha1_transform(sha1_context* ctx)
{
    Compress(ctx->state, ctx->buffer, 1);
    ctx->index = 0;
}

void sha1_transform_and_copy(uint8_t digest[SHA1_DIGEST_SIZE], sha1_context* ctx)
{
    sha1_transform(ctx);
    for (int i = 0; i < 5; i++)
        StoreBE(digest + 4 * i, ctx->state[i]);
}

void sha1_final(sha1_context* ctx, uint8_t digest[SHA1_DIGEST_SIZE])
{
    // Absorb compresses a block as soon as it fills, so index is at most 63 after an update and
    // the 0x80 byte has room.
    uint32_t i = ctx->index;
    ctx->buffer[i++] = 0x80;
    // With 55 bytes pending i is 56 and one block is enough; with 56 it is 57, and the length has
    // to go into a second block.
    if (i > 56) {
        std::memset(ctx->buffer + i, 0, 64 - i);
        sha1_transform(ctx);
        i = 0;
    }
    std::memset(ctx->buffer + i, 0, 56 - i);
    StoreBE(ctx->buffer + 56, ctx->count[1]);
    StoreBE(ctx->buffer + 60, ctx->count[0]);
    sha1_transform_and_copy(digest, ctx);
}

void VornCore_hmac_sha1(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t dataLength, uint8_t* out,
                        size_t outLength)
{
    uint8_t hashedKey[SHA1_DIGEST_SIZE];
    uint8_t pad[SHA1_BLOCK_SIZE] = {};
    uint8_t inner[SHA1_DIGEST_SIZE], mac[SHA1_DIGEST_SIZE];
    sha1_context ctx;
    // A 64-byte key is used as it is, a 65-byte key is replaced by its 20-byte digest. Shorter
    // keys are extended by the zeros already in pad.
    if (keyLength > SHA1_BLOCK_SIZE) {
        sha1_init(&ctx);
        sha1_update(&ctx, key, keyLength);
        sha1_final(&ctx, hashedKey);
        key = hashedKey;
        keyLength = SHA1_DIGEST_SIZE;
    }
    if (keyLength)
        std::memcpy(pad, key, keyLength);

    for (uint8_t& b : pad)
        b ^= 0x36;
    sha1_init(&ctx);
    sha1_update(&ctx, pad, sizeof pad);
    if (dataLength)
        sha1_update(&ctx, data, dataLength);
    sha1_final(&ctx, inner);

    // pad still holds key ^ 0x36, so this cancels the 0x36 and leaves key ^ 0x5C without needing
    // the key again.
    for (uint8_t& b : pad)
        b ^= 0x36 ^ 0x5C;
    sha1_init(&ctx);
    sha1_update(&ctx, pad, sizeof pad);
    sha1_update(&ctx, inner, sizeof inner);
    sha1_final(&ctx, mac);

    // out is first written here, after the last read of key and data, so it may overlap them. An
    // outLength of 32 gives 20 MAC bytes and 12 zeros.
    if (outLength) {
        std::memset(out, 0, outLength);
        std::memcpy(out, mac, outLength < sizeof mac ? outLength : sizeof mac);
    }
    Secret_Wipe(hashedKey);
    Secret_Wipe(pad);
    Secret_Wipe(inner);
    Secret_Wipe(mac);
    Secret_Wipe(ctx);
}
