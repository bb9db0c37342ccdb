// SHA-256 and SHA-512 share one compression template: the rounds are unrolled
// at compile time, the eight working words change roles instead of moving,
// and the message schedule is a 16-word ring on the stack.
#include "Libs/Encryption/SHA2.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "Libs/ByteOrder.h"

namespace {

// One constant per round, picked by the step number at compile time through Sha256::K, so the
// order of the entries is part of the algorithm.
constexpr uint32_t K256[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};
constexpr uint32_t H256[8] = {
    0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19,
};
constexpr uint64_t K512[80] = {
    0x428A2F98D728AE22ull, 0x7137449123EF65CDull, 0xB5C0FBCFEC4D3B2Full, 0xE9B5DBA58189DBBCull, 0x3956C25BF348B538ull,
    0x59F111F1B605D019ull, 0x923F82A4AF194F9Bull, 0xAB1C5ED5DA6D8118ull, 0xD807AA98A3030242ull, 0x12835B0145706FBEull,
    0x243185BE4EE4B28Cull, 0x550C7DC3D5FFB4E2ull, 0x72BE5D74F27B896Full, 0x80DEB1FE3B1696B1ull, 0x9BDC06A725C71235ull,
    0xC19BF174CF692694ull, 0xE49B69C19EF14AD2ull, 0xEFBE4786384F25E3ull, 0x0FC19DC68B8CD5B5ull, 0x240CA1CC77AC9C65ull,
    0x2DE92C6F592B0275ull, 0x4A7484AA6EA6E483ull, 0x5CB0A9DCBD41FBD4ull, 0x76F988DA831153B5ull, 0x983E5152EE66DFABull,
    0xA831C66D2DB43210ull, 0xB00327C898FB213Full, 0xBF597FC7BEEF0EE4ull, 0xC6E00BF33DA88FC2ull, 0xD5A79147930AA725ull,
    0x06CA6351E003826Full, 0x142929670A0E6E70ull, 0x27B70A8546D22FFCull, 0x2E1B21385C26C926ull, 0x4D2C6DFC5AC42AEDull,
    0x53380D139D95B3DFull, 0x650A73548BAF63DEull, 0x766A0ABB3C77B2A8ull, 0x81C2C92E47EDAEE6ull, 0x92722C851482353Bull,
    0xA2BFE8A14CF10364ull, 0xA81A664BBC423001ull, 0xC24B8B70D0F89791ull, 0xC76C51A30654BE30ull, 0xD192E819D6EF5218ull,
    0xD69906245565A910ull, 0xF40E35855771202Aull, 0x106AA07032BBD1B8ull, 0x19A4C116B8D2D0C8ull, 0x1E376C085141AB53ull,
    0x2748774CDF8EEB99ull, 0x34B0BCB5E19B48A8ull, 0x391C0CB3C5C95A63ull, 0x4ED8AA4AE3418ACBull, 0x5B9CCA4F7763E373ull,
    0x682E6FF3D6B2B8A3ull, 0x748F82EE5DEFB2FCull, 0x78A5636F43172F60ull, 0x84C87814A1F0AB72ull, 0x8CC702081A6439ECull,
    0x90BEFFFA23631E28ull, 0xA4506CEBDE82BDE9ull, 0xBEF9A3F7B2C67915ull, 0xC67178F2E372532Bull, 0xCA273ECEEA26619Cull,
    0xD186B8C721C0C207ull, 0xEADA7DD6CDE0EB1Eull, 0xF57D4F7FEE6ED178ull, 0x06F067AA72176FBAull, 0x0A637DC5A2C898A6ull,
    0x113F9804BEF90DAEull, 0x1B710B35131C471Bull, 0x28DB77F523047D84ull, 0x32CAAB7B40C72493ull, 0x3C9EBE0A15C9BEBCull,
    0x431D67C49C100D4Cull, 0x4CC5D4BECB3E42B6ull, 0x597F299CFC657E2Aull, 0x5FCB6FAB3AD6FAECull, 0x6C44198C4A475817ull,
};
constexpr uint64_t H512[8] = {
    0x6A09E667F3BCC908ull, 0xBB67AE8584CAA73Bull, 0x3C6EF372FE94F82Bull, 0xA54FF53A5F1D36F1ull,
    0x510E527FADE682D1ull, 0x9B05688C2B3E6C1Full, 0x1F83D9ABFB41BD6Bull, 0x5BE0CD19137E2179ull,
};

// The rotation counts and constants of each width.
struct Sha256 {
    using W = uint32_t;
    // The round count has to be a multiple of 8, because Compress turns it into kRounds / 8 groups
    // of eight steps: 8 groups here, 10 for Sha512.
    static constexpr int kRounds = 64;
    static constexpr const uint32_t* K = K256;
    // These are three rotations each: S0 is applied to working word a, S1 to e.
    static constexpr int S0[3] = {2, 13, 22}, S1[3] = {6, 11, 25};
    // The first two entries are rotations but the third is a plain right shift, so the three can't
    // be reordered freely.
    static constexpr int s0[3] = {7, 18, 3}, s1[3] = {17, 19, 10};
};
// It offers the same member names as Sha256, which is all the templates below rely on; the word
// type also sets the block size, 16 words or 128 bytes.
struct Sha512 {
    using W = uint64_t;
    static constexpr int kRounds = 80;
    static constexpr const uint64_t* K = K512;
    static constexpr int S0[3] = {28, 34, 39}, S1[3] = {14, 18, 41};
    static constexpr int s0[3] = {1, 8, 7}, s1[3] = {19, 61, 6};
};

// n must lie strictly between 0 and the width of W, otherwise one of the two shifts is undefined.
template <class W>
constexpr W Ror(W x, int n)
{
    return x >> n | x << (8 * sizeof(W) - n);
}
template <class W>
inline W LoadBE(const uint8_t* p)
{
    return ByteOrder_Load<W>(p);
}
template <class W>
inline void StoreBE(uint8_t* p, W w)
{
    ByteOrder_Store(p, w);
}

// Only d and h are references: a step writes just those two, and the next step receives the same
// variables under shifted roles.
template <class T, int I, class W = typename T::W>
[[gnu::always_inline]] inline void Step(W a, W b, W c, W& d, W e, W f, W g, W& h, W* w)
{
    W x;
    if constexpr (I < 16) {
        x = w[I];
    } else {
        // The names count backwards from step I: x15 is word I-15 and x2 is word I-2. For step 16
        // they come from slots 1 and 14.
        W x15 = w[(I + 1) & 15], x2 = w[(I + 14) & 15];
        W sig0 = Ror(x15, T::s0[0]) ^ Ror(x15, T::s0[1]) ^ (x15 >> T::s0[2]);
        W sig1 = Ror(x2, T::s1[0]) ^ Ror(x2, T::s1[1]) ^ (x2 >> T::s1[2]);
        // Slot I & 15 still holds word I-16, so += supplies that term, while slot I+9 is word I-7.
        // The new word then takes the place of the one no longer needed.
        x = w[I & 15] += sig1 + w[(I + 9) & 15] + sig0;
    }
    // ((f ^ g) & e) ^ g takes the bits of f where e is 1 and those of g where it is 0. The old h
    // is used up here, before it is overwritten below.
    W t1 = h + (Ror(e, T::S1[0]) ^ Ror(e, T::S1[1]) ^ Ror(e, T::S1[2])) + (((f ^ g) & e) ^ g) + T::K[I] + x;
    // (a & b) | ((a | b) & c) is the bitwise majority of a, b and c.
    W t2 = (Ror(a, T::S0[0]) ^ Ror(a, T::S0[1]) ^ Ror(a, T::S0[2])) + ((a & b) | ((a | b) & c));
    d += t1;
    h = t1 + t2;
}

// Eight steps bring the roles of the eight words back to where they started.
template <class T, int I, class W = typename T::W>
[[gnu::always_inline]] inline void Eight(W* v, W* w)
{
    Step<T, I + 0>(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], w);
    Step<T, I + 1>(v[7], v[0], v[1], v[2], v[3], v[4], v[5], v[6], w);
    Step<T, I + 2>(v[6], v[7], v[0], v[1], v[2], v[3], v[4], v[5], w);
    Step<T, I + 3>(v[5], v[6], v[7], v[0], v[1], v[2], v[3], v[4], w);
    Step<T, I + 4>(v[4], v[5], v[6], v[7], v[0], v[1], v[2], v[3], w);
    Step<T, I + 5>(v[3], v[4], v[5], v[6], v[7], v[0], v[1], v[2], w);
    Step<T, I + 6>(v[2], v[3], v[4], v[5], v[6], v[7], v[0], v[1], w);
    Step<T, I + 7>(v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[0], w);
}

// The fold over the comma runs the groups from left to right, as the schedule ring requires, since
// each group from step 16 on reads words stored by earlier ones.
template <class T, int... I, class W = typename T::W>
[[gnu::always_inline]] inline void Rounds(W* v, W* w, std::integer_sequence<int, I...>)
{
    (Eight<T, 8 * I>(v, w), ...);
}

// T can't be deduced from the arguments and has to be named by the caller, while W follows from
// it. Zero blocks leave the state unchanged.
template <class T, class W = typename T::W>
void Compress(W state[8], const uint8_t* block, size_t blocks)
{
    for (; blocks--; block += 16 * sizeof(W)) {
        W w[16], v[8];
        for (int i = 0; i < 16; i++)
            w[i] = LoadBE<W>(block + sizeof(W) * i);
        // The rounds work on a copy because the loop below adds the result to the state as it was
        // before this block.
        std::memcpy(v, state, sizeof v);
        Rounds<T>(v, w, std::make_integer_sequence<int, T::kRounds / 8>{});
        for (int i = 0; i < 8; i++)
            state[i] += v[i];
    }
}

// Fills the pending block, compresses every full block (whole ones straight
// from the input) and keeps the rest: the new pending count.
template <class T, class W = typename T::W>
size_t Absorb(W state[8], uint8_t* block, size_t held, const uint8_t* data, size_t length)
{
    constexpr size_t kBlock = 16 * sizeof(W);
    // For SHA-512 with 100 bytes held and 300 given, 28 complete the pending block, 256 are
    // compressed directly as two blocks and 16 are kept.
    if (held) {
        size_t take = length < kBlock - held ? length : kBlock - held;
        std::memcpy(block + held, data, take);
        data += take, length -= take, held += take;
        // The input ran out before the block filled, so nothing is compressed and the larger count
        // is returned.
        if (held < kBlock)
            return held;
        Compress<T>(state, block, 1);
    }
    Compress<T>(state, data, length / kBlock);
    std::memcpy(block, data + length / kBlock * kBlock, length % kBlock);
    return length % kBlock;
}

// The last blocks: 0x80, zeros up to the length field (through an extra block
// when the held bytes leave no room for it), the message length in bits
// big-endian (128 bits for SHA-512, 64 for SHA-256), then the digest, the
// state words big-endian.
template <class T, class W = typename T::W>
void Finish(W state[8], uint8_t* block, size_t held, uint64_t bitsHigh, uint64_t bitsLow, uint8_t* digest)
{
    // The length field is two words wide, which leaves 56 bytes of a block before it for SHA-256
    // and 112 for SHA-512.
    constexpr size_t kBlock = 16 * sizeof(W), kField = 2 * sizeof(W);
    // held must be below the block size on entry, which Absorb ensures by never keeping a full
    // block.
    block[held++] = 0x80;
    // For SHA-256, 55 held bytes become 56 and the length still fits; 56 become 57, so this block
    // is closed with zeros and the length goes into another.
    if (held > kBlock - kField) {
        std::memset(block + held, 0, kBlock - held);
        Compress<T>(state, block, 1);
        held = 0;
    }
    // The zeros run up to the last 8 bytes. For SHA-512 that covers the upper half of the length
    // field too, which is then filled with bitsHigh.
    std::memset(block + held, 0, kBlock - 8 - held);
    if constexpr (kField == 16)
        StoreBE(block + kBlock - 16, bitsHigh);
    StoreBE(block + kBlock - 8, bitsLow);
    Compress<T>(state, block, 1);
    for (int k = 0; k < 8; k++)
        StoreBE(digest + sizeof(W) * k, state[k]);
}

// The digest of a whole file, read in pieces; -1 (no digest) when it is not a regular file
// that can be read, or a read comes back empty before the size taken at the
// start (the file shrank or failed), so nothing ever waits on a file. The
// open does not block on a FIFO and needs no write access.
template <class Ctx, class Init, class Update, class Final>
int HashFile(const char* path, uint8_t* digest, Init init, Update update, Final final)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    // fstat looks at the descriptor already open, so the type checked belongs to the very file
    // that is read, even if the path is replaced meanwhile.
    FILE* file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        // No stream took over the descriptor, so it is closed directly; once fdopen succeeds,
        // fclose closes both.
        close(fd);
        return -1;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    int result = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0 ? 0 : -1;
    Ctx ctx;
    init(&ctx);
    uint8_t piece[4096];
    // A 10000-byte file is read as 4096, 4096 and 1808 bytes when reads come back full. Bytes
    // appended after the size was taken are left out, and an empty file skips the loop and gets
    // the digest of an empty message.
    for (long left = size; result == 0 && left > 0;) {
        size_t got = std::fread(piece, 1, left < long(sizeof piece) ? size_t(left) : sizeof piece, file);
        if (!got) {
            result = -1;
            break;
        }
        update(&ctx, piece, got);
        left -= long(got);
    }
    std::fclose(file);
    // digest is written only on success, so after -1 the caller's buffer is as it was.
    if (result == 0)
        final(&ctx, digest);
    return result;
}

}  // namespace

void sha256_hash_init(sha256_hash_context* ctx)
{
    ctx->datalen = 0;
    ctx->bitlen = 0;
    std::memcpy(ctx->state, H256, sizeof H256);
}

// This changes only the state words: the pending data and both counters stay, so a block passed
// here isn't counted in the length that sha256_hash_final writes.
void sha256_hash_transform(sha256_hash_context* ctx, const uint8_t block[64])
{
    Compress<Sha256>(ctx->state, block, 1);
}

void sha256_hash_update(sha256_hash_context* ctx, const uint8_t* data, size_t length)
{
    // bitlen counts only compressed blocks, and it must be updated before datalen is replaced.
    // With 60 bytes pending and 10 added, 70 / 64 is one block, or 512 bits, and 6 bytes stay
    // pending.
    ctx->bitlen += uint64_t((ctx->datalen + length) / 64) * 512;
    ctx->datalen = uint32_t(Absorb<Sha256>(ctx->state, ctx->data, ctx->datalen, data, length));
}

void sha256_hash_final(sha256_hash_context* ctx, uint8_t digest[SHA256_DIGEST_SIZE])
{
    // The pending bytes are counted only now: 6 of them add 48 to 512, giving 560 bits for 70
    // bytes. The context needs sha256_hash_init before it can serve another message.
    ctx->bitlen += uint64_t(ctx->datalen) * 8;
    Finish<Sha256>(ctx->state, ctx->data, ctx->datalen, 0, ctx->bitlen, digest);
}

int sha256_hash_file(const char* path, uint8_t digest[SHA256_DIGEST_SIZE])
{
    return HashFile<sha256_hash_context>(path, digest, sha256_hash_init, sha256_hash_update, sha256_hash_final);
}

void sha512_init(sha512_context* ctx)
{
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(ctx->state, H512, sizeof H512);
}

int sha512_internal_process(sha512_context* ctx, const uint8_t block[128])
{
    Compress<Sha512>(ctx->state, block, 1);
    return 0;
}

int sha512_update(sha512_context* ctx, const uint8_t* data, size_t length)
{
    if (!length)
        return 0;
    // The pending count isn't stored but derived from the total byte length, so it has to be taken
    // before length is added. That is also why Absorb's result isn't kept.
    size_t held = size_t(ctx->length % 128);
    ctx->length += length;
    // An unsigned sum smaller than what was added has wrapped, so the carry goes into
    // length_overflow.
    if (ctx->length < length)
        ctx->length_overflow++;
    Absorb<Sha512>(ctx->state, ctx->block, held, data, length);
    return 0;
}

int sha512_finish(sha512_context* ctx, uint8_t digest[SHA512_DIGEST_SIZE])
{
    // Bytes become bits by shifting the two-part count left by 3; the top 3 bits of length move
    // into the high word. A length of 2^61 bytes gives bitsHigh 1 and a low word of 0.
    uint64_t bitsHigh = ctx->length_overflow << 3 | ctx->length >> 61;
    Finish<Sha512>(ctx->state, ctx->block, size_t(ctx->length % 128), bitsHigh, ctx->length << 3, digest);
    return 0;
}

int sha512_file(const char* path, uint8_t digest[SHA512_DIGEST_SIZE])
{
    return HashFile<sha512_context>(path, digest, sha512_init, sha512_update, sha512_finish);
}
