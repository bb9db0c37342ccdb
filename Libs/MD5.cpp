// MD5 of RFC 1321 with the usual incremental interface, and the table-driven
// CRCs. The CRC tables are built at compile time; both table CRCs take eight
// bytes per step (one table per byte position) and the tail byte by byte.
#include "Libs/MD5.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "Libs/ByteOrder.h"
#include "Libs/HexBase64.h"

char g_MD5_String[33];

namespace {

// ---- MD5 ----------------------------------------------------------------

constexpr uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

uint32_t load_le32(const uint8_t* p) { return ByteOrder_Load<uint32_t, true>(p); }
void store_le32(uint8_t* p, uint32_t v) { ByteOrder_Store<uint32_t, true>(p, v); }

struct F {
    static uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
};
struct G {
    static uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
};
struct H {
    static uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
};
struct I {
    static uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
};

template <class R>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t)
{
    a = b + rotl(a + R::f(b, c, d) + x + t, s);
}

// One 64-byte block into the state; the words go through the context's scratch.
void md5_block(MD5_Context* ctx, const uint8_t* block)
{
    uint32_t* x = ctx->words;
    for (int i = 0; i < 16; i++)
        x[i] = load_le32(block + 4 * i);
    uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d;

    step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
    step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
    step<F>(c, d, a, b, x[2], 17, 0x242070db);
    step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
    step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
    step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
    step<F>(c, d, a, b, x[6], 17, 0xa8304613);
    step<F>(b, c, d, a, x[7], 22, 0xfd469501);
    step<F>(a, b, c, d, x[8], 7, 0x698098d8);
    step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
    step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
    step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
    step<F>(a, b, c, d, x[12], 7, 0x6b901122);
    step<F>(d, a, b, c, x[13], 12, 0xfd987193);
    step<F>(c, d, a, b, x[14], 17, 0xa679438e);
    step<F>(b, c, d, a, x[15], 22, 0x49b40821);

    step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
    step<G>(d, a, b, c, x[6], 9, 0xc040b340);
    step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
    step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
    step<G>(d, a, b, c, x[10], 9, 0x02441453);
    step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
    step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
    step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
    step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
    step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
    step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
    step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
    step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
    step<H>(d, a, b, c, x[8], 11, 0x8771f681);
    step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
    step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
    step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
    step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
    step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
    step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
    step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
    step<H>(b, c, d, a, x[6], 23, 0x04881d05);
    step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
    step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
    step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

    step<I>(a, b, c, d, x[0], 6, 0xf4292244);
    step<I>(d, a, b, c, x[7], 10, 0x432aff97);
    step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
    step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
    step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
    step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
    step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
    step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    step<I>(c, d, a, b, x[6], 15, 0xa3014314);
    step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
    step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
    step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
    step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

    ctx->a += a;
    ctx->b += b;
    ctx->c += c;
    ctx->d += d;
}

void digest_of(const void* data, int len, uint8_t* digest)
{
    MD5_Context ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data, len > 0 ? uint64_t(len) : 0);
    MD5_Final(digest, &ctx);
}

// ---- CRCs ---------------------------------------------------------------

// Slicing tables of a reflected CRC: t[0] is the classic byte table, t[k][b]
// the register change of byte b followed by k zero bytes.
template <class T, T poly, size_t K>
constexpr auto make_tables()
{
    std::array<std::array<T, 256>, K> t{};
    for (unsigned i = 0; i < 256; i++) {
        T r = T(i);
        for (int bit = 0; bit < 8; bit++)
            r = (r & 1) ? T((r >> 1) ^ poly) : T(r >> 1);
        t[0][i] = r;
    }
    for (size_t k = 1; k < K; k++)
        for (unsigned i = 0; i < 256; i++)
            t[k][i] = T((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}

// The link frames' CRC takes 16 bytes a step, the short header texts' 8.
constexpr auto crc16_tables = make_tables<uint16_t, 0x8408, 16>();
constexpr auto crc32_tables = make_tables<uint32_t, 0xEDB88320, 8>();
static_assert(crc16_tables[0][1] == 0x1189 && crc32_tables[0][1] == 0x77073096);

// The table entries of the 8 bytes of v, the first byte looked up in t[top].
template <class Tables, size_t... I>
uint32_t Lookup8(const Tables& t, size_t top, uint64_t v, std::index_sequence<I...>)
{
    return (uint32_t(t[top - I][(v >> (8 * I)) & 0xFF]) ^ ...);
}

// The register after feeding the bytes to a reflected CRC of width sizeof(T),
// K bytes a step (slicing by K).
template <class T, size_t K>
T crc_run(const std::array<std::array<T, 256>, K>& t, T reg, const uint8_t* p, size_t n)
{
    static_assert(K % 8 == 0);
    for (; n >= K; n -= K, p += K) {
        uint32_t x = 0;
        for (size_t w = 0; w < K; w += 8) {
            uint64_t v;
            memcpy(&v, p + w, 8);
            if constexpr (std::endian::native == std::endian::big)
                v = __builtin_bswap64(v);
            if (w == 0)
                v ^= reg;
            x ^= Lookup8(t, K - 1 - w, v, std::make_index_sequence<8>());
        }
        reg = T(x);
    }
    for (; n; n--)
        reg = T((reg >> 8) ^ t[0][(*p++ ^ reg) & 0xFF]);
    return reg;
}

}  // namespace

void MD5_Init(MD5_Context* ctx)
{
    ctx->count = 0;
    ctx->count_high = 0;
    ctx->a = 0x67452301;
    ctx->b = 0xefcdab89;
    ctx->c = 0x98badcfe;
    ctx->d = 0x10325476;
}

void MD5_Update(MD5_Context* ctx, const void* data, uint64_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t used = ctx->count & 0x3F;
    uint64_t total = (uint64_t(ctx->count_high) << 29) + ctx->count + size;
    ctx->count = uint32_t(total & 0x1FFFFFFF);
    ctx->count_high = uint32_t(total >> 29);

    if (used) {
        uint32_t room = 64 - used;
        if (size < room) {
            memcpy(ctx->block + used, p, size);
            return;
        }
        memcpy(ctx->block + used, p, room);
        md5_block(ctx, ctx->block);
        p += room;
        size -= room;
    }
    for (; size >= 64; size -= 64, p += 64)
        md5_block(ctx, p);
    if (size)
        memcpy(ctx->block, p, size);
}

void MD5_Final(uint8_t* result, MD5_Context* ctx)
{
    uint32_t used = ctx->count & 0x3F;
    ctx->block[used++] = 0x80;
    if (used > 56) {
        memset(ctx->block + used, 0, 64 - used);
        md5_block(ctx, ctx->block);
        used = 0;
    }
    memset(ctx->block + used, 0, 56 - used);
    store_le32(ctx->block + 56, ctx->count << 3);
    store_le32(ctx->block + 60, ctx->count_high);
    md5_block(ctx, ctx->block);

    store_le32(result, ctx->a);
    store_le32(result + 4, ctx->b);
    store_le32(result + 8, ctx->c);
    store_le32(result + 12, ctx->d);
    memset(ctx, 0, sizeof *ctx);
}

char* MD5_HashToString(const void* data, int len)
{
    return MD5_HashToStringBuffer(data, len, g_MD5_String, sizeof g_MD5_String);
}

char* MD5_HashToStringBuffer(const void* data, int len, char* out, int size)
{
    if (size > 0)
        memset(out, 0, size);
    if (size < 2 * MD5_DIGEST_SIZE + 1)
        return NULL;
    uint8_t digest[MD5_DIGEST_SIZE];
    digest_of(data, len, digest);
    return hex_toString(digest, MD5_DIGEST_SIZE, out, uint32_t(size));
}

uint16_t crc16(uint16_t seed, const void* data, int len)
{
    uint16_t reg = crc_run(crc16_tables, seed, static_cast<const uint8_t*>(data), len > 0 ? size_t(len) : 0);
    return uint16_t(seed & ~reg);
}

uint32_t crc32(uint32_t seed, const void* data, uint32_t len)
{
    return ~crc_run(crc32_tables, ~seed, static_cast<const uint8_t*>(data), len);
}

uint16_t crc16_no_table(uint16_t seed, const void* data, int len)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint16_t reg = seed;
    for (int i = 0; i < len; i++) {
        uint8_t x = uint8_t(p[i] ^ (reg >> 8));
        x ^= x >> 4;
        reg = uint16_t((reg << 8) ^ (uint16_t(x) << 12) ^ (uint16_t(x) << 5) ^ x);
    }
    return reg;
}
