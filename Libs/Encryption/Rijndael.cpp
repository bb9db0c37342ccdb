// Table-driven AES: the T-tables are computed at compile time from the
// GF(2^8) arithmetic of the standard and checked against its known values.
#include "Libs/Encryption/Rijndael.h"

#include <array>
#include <cstring>

#include "Libs/ByteOrder.h"
#include "Libs/Secret.h"

namespace {

using Table = std::array<uint32_t, 256>;

constexpr uint8_t Rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
constexpr uint8_t Xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
constexpr uint8_t Mul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    for (; b; b >>= 1, a = Xtime(a))
        if (b & 1)
            r ^= a;
    return r;
}

// Walks the multiplicative group with generator 3: p runs over 3^i and q over
// its inverse 3^-i, so every S-box entry is the affine map of an inverse.
constexpr std::array<uint8_t, 256> MakeSbox()
{
    std::array<uint8_t, 256> s{};
    uint8_t p = 1, q = 1;
    do {
        p = uint8_t(p ^ Xtime(p));
        q = uint8_t(q ^ (q << 1));
        q = uint8_t(q ^ (q << 2));
        q = uint8_t(q ^ (q << 4));
        if (q & 0x80)
            q ^= 0x09;
        s[p] = uint8_t(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4) ^ 0x63);
    } while (p != 1);
    s[0] = 0x63;
    return s;
}
constexpr std::array<uint8_t, 256> kS = MakeSbox();

constexpr std::array<uint8_t, 256> MakeInverse()
{
    std::array<uint8_t, 256> si{};
    for (int i = 0; i < 256; i++)
        si[kS[i]] = uint8_t(i);
    return si;
}
constexpr std::array<uint8_t, 256> kSi = MakeInverse();

constexpr bool SboxIsPermutation()
{
    for (int i = 0; i < 256; i++)
        if (kS[kSi[i]] != i)
            return false;
    return true;
}
static_assert(kS[0x00] == 0x63 && kS[0x01] == 0x7C && kS[0x53] == 0xED && kS[0xFF] == 0x16);
static_assert(kSi[0x00] == 0x52 && kSi[0x63] == 0x00 && SboxIsPermutation());

constexpr uint32_t Word(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}
constexpr uint32_t Ror(uint32_t w, int n) { return w >> n | w << (32 - n); }

// Table n is table 0 rotated right by n bytes; table 4 is the plain S-box
// value in every byte.
template <bool Inverse>
constexpr Table MakeT(int n)
{
    Table t{};
    for (int i = 0; i < 256; i++) {
        uint8_t s = Inverse ? kSi[i] : kS[i];
        uint32_t w = Inverse ? Word(Mul(s, 14), Mul(s, 9), Mul(s, 13), Mul(s, 11)) : Word(Mul(s, 2), s, s, Mul(s, 3));
        t[i] = n == 4 ? Word(s, s, s, s) : n ? Ror(w, 8 * n) : w;
    }
    return t;
}
constexpr Table Te0 = MakeT<false>(0), Te1 = MakeT<false>(1), Te2 = MakeT<false>(2), Te3 = MakeT<false>(3),
                Te4 = MakeT<false>(4);
constexpr Table Td0 = MakeT<true>(0), Td1 = MakeT<true>(1), Td2 = MakeT<true>(2), Td3 = MakeT<true>(3),
                Td4 = MakeT<true>(4);
static_assert(Te0[0] == 0xC66363A5 && Te0[255] == 0x2C16163A && Te1[0] == 0xA5C66363);
static_assert(Td0[0] == 0x51F4A750 && Td0[255] == 0xD0B85742 && Td4[0] == 0x52525252);

constexpr uint32_t rcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                               0x20000000, 0x40000000, 0x80000000, 0x1B000000, 0x36000000};

inline uint32_t Load(const uint8_t* p) { return ByteOrder_Load<uint32_t>(p); }
inline void Store(uint8_t* p, uint32_t w) { ByteOrder_Store(p, w); }
inline uint32_t B(uint32_t w, int n) { return (w >> (24 - 8 * n)) & 0xFF; }  // byte n, big-endian

// One block through Nr table rounds and the last round through the plain
// S-box. Byte n of output column i comes from input column i + n (i - n for
// the inverse cipher, which undoes the row shifts).
template <bool Inverse>
void Block(const uint32_t* rk, int Nr, const uint8_t in[16], uint8_t out[16])
{
    const Table& T0 = Inverse ? Td0 : Te0;
    const Table& T1 = Inverse ? Td1 : Te1;
    const Table& T2 = Inverse ? Td2 : Te2;
    const Table& T3 = Inverse ? Td3 : Te3;
    const Table& T4 = Inverse ? Td4 : Te4;
    constexpr int kShift = Inverse ? 3 : 1;
    uint32_t s[4], t[4];
    for (int i = 0; i < 4; i++)
        s[i] = Load(in + 4 * i) ^ rk[i];
    for (int r = 1; r < Nr; r++) {
        rk += 4;
        for (int i = 0; i < 4; i++)
            t[i] = T0[s[i] >> 24] ^ T1[B(s[(i + kShift) & 3], 1)] ^ T2[B(s[(i + 2) & 3], 2)] ^
                   T3[s[(i + 3 * kShift) & 3] & 0xFF] ^ rk[i];
        std::memcpy(s, t, sizeof s);
    }
    rk += 4;
    for (int i = 0; i < 4; i++)
        Store(out + 4 * i, (T4[s[i] >> 24] & 0xFF000000) ^ (T4[B(s[(i + kShift) & 3], 1)] & 0x00FF0000) ^
                               (T4[B(s[(i + 2) & 3], 2)] & 0x0000FF00) ^
                               (T4[s[(i + 3 * kShift) & 3] & 0xFF] & 0x000000FF) ^ rk[i]);
}

int Rounds(int keyBits) { return keyBits == 128 ? 10 : keyBits == 192 ? 12 : keyBits == 256 ? 14 : 0; }

bool Known(const rijndael_cipherInstance* cipher, const rijndael_keyInstance* key)
{
    return cipher && key && cipher->mode >= RIJNDAEL_MODE_ECB && cipher->mode <= RIJNDAEL_MODE_CFB1;
}

// One-bit feedback over whole blocks; the IV is the shift register.
void Cfb1(rijndael_cipherInstance* cipher, const rijndael_keyInstance* key, const uint8_t* in, int blocks, uint8_t* out,
          bool decrypt)
{
    uint8_t* iv = cipher->IV;
    for (int n = 0; n < blocks * 128; n++) {
        uint8_t ks[16];
        rijndaelEncrypt(key->ek, key->Nr, iv, ks);
        int bit = (in[n >> 3] >> (7 - (n & 7))) & 1;
        int result = bit ^ (ks[0] >> 7);
        int feedback = decrypt ? bit : result;
        uint8_t mask = uint8_t(0x80 >> (n & 7));
        out[n >> 3] = uint8_t(result ? out[n >> 3] | mask : out[n >> 3] & ~mask);
        for (int t = 0; t < 15; t++)
            iv[t] = uint8_t(iv[t] << 1 | iv[t + 1] >> 7);
        iv[15] = uint8_t(iv[15] << 1 | feedback);
    }
}

// ECB or CBC encryption from the instance's IV, which stays as it was.
void EncryptBlocks(const rijndael_cipherInstance* cipher, const rijndael_keyInstance* key, const uint8_t* in,
                   int blocks, uint8_t* out)
{
    const uint8_t* chain = cipher->IV;
    for (int i = 0; i < blocks; i++, in += 16, out += 16) {
        if (cipher->mode == RIJNDAEL_MODE_CBC) {
            uint8_t x[16];
            xor16(x, in, chain);
            rijndaelEncrypt(key->rk, key->Nr, x, out);
            chain = out;
        } else {
            rijndaelEncrypt(key->rk, key->Nr, in, out);
        }
    }
}

// ECB or CBC decryption; in CBC the IV moves on to the last ciphertext block.
// Input and output may be the same memory.
void DecryptBlocks(rijndael_cipherInstance* cipher, const rijndael_keyInstance* key, const uint8_t* in, int blocks,
                   uint8_t* out)
{
    for (int i = 0; i < blocks; i++, in += 16, out += 16) {
        uint8_t c[16];
        std::memcpy(c, in, 16);
        rijndaelDecrypt(key->rk, key->Nr, c, out);
        if (cipher->mode == RIJNDAEL_MODE_CBC) {
            xor16(out, out, cipher->IV);
            std::memcpy(cipher->IV, c, 16);
        }
    }
}

// Whole blocks of inputLen bits in the instance's mode: bits processed, 0, -5.
int Blocks(rijndael_cipherInstance* cipher, const rijndael_keyInstance* key, const uint8_t* input, int inputLen,
           uint8_t* out, bool decrypt)
{
    if (!Known(cipher, key))
        return RIJNDAEL_BAD_CIPHER_STATE;
    bool cfb = cipher->mode == RIJNDAEL_MODE_CFB1;
    // CFB-1 only ever runs the cipher forwards, so it decrypts with either key direction.
    if (key->direction != (decrypt ? RIJNDAEL_DIR_DECRYPT : RIJNDAEL_DIR_ENCRYPT) && !(decrypt && cfb))
        return RIJNDAEL_BAD_CIPHER_STATE;
    if (!input || inputLen <= 0)
        return 0;
    int blocks = inputLen / 128;
    if (cfb)
        Cfb1(cipher, key, input, blocks, out, decrypt);
    else if (decrypt)
        DecryptBlocks(cipher, key, input, blocks, out);
    else
        EncryptBlocks(cipher, key, input, blocks, out);
    return 128 * blocks;
}

}  // namespace

int rijndaelKeySetupEnc(uint32_t rk[RIJNDAEL_SCHEDULE_WORDS], const uint8_t* key, int keyBits)
{
    int Nr = Rounds(keyBits);
    if (!Nr)
        return 0;
    int Nk = keyBits / 32;
    for (int i = 0; i < Nk; i++)
        rk[i] = Load(key + 4 * i);
    for (int i = Nk; i < 4 * (Nr + 1); i++) {
        uint32_t t = rk[i - 1];
        if (i % Nk == 0)
            t = (Te4[B(t, 1)] & 0xFF000000) ^ (Te4[B(t, 2)] & 0x00FF0000) ^ (Te4[B(t, 3)] & 0x0000FF00) ^
                (Te4[B(t, 0)] & 0x000000FF) ^ rcon[i / Nk - 1];
        else if (Nk > 6 && i % Nk == 4)
            t = (Te4[B(t, 0)] & 0xFF000000) ^ (Te4[B(t, 1)] & 0x00FF0000) ^ (Te4[B(t, 2)] & 0x0000FF00) ^
                (Te4[B(t, 3)] & 0x000000FF);
        rk[i] = rk[i - Nk] ^ t;
    }
    return Nr;
}

int rijndaelKeySetupDec(uint32_t rk[RIJNDAEL_SCHEDULE_WORDS], const uint8_t* key, int keyBits)
{
    int Nr = rijndaelKeySetupEnc(rk, key, keyBits);
    if (!Nr)
        return 0;
    for (int i = 0, j = 4 * Nr; i < j; i += 4, j -= 4)
        for (int k = 0; k < 4; k++) {
            uint32_t t = rk[i + k];
            rk[i + k] = rk[j + k];
            rk[j + k] = t;
        }
    // InvMixColumns on the inner round keys: Te4 then Td undoes the S-box.
    for (int i = 4; i < 4 * Nr; i++) {
        uint32_t w = rk[i];
        rk[i] =
            Td0[Te4[B(w, 0)] & 0xFF] ^ Td1[Te4[B(w, 1)] & 0xFF] ^ Td2[Te4[B(w, 2)] & 0xFF] ^ Td3[Te4[B(w, 3)] & 0xFF];
    }
    return Nr;
}

void rijndaelEncrypt(const uint32_t* rk, int Nr, const uint8_t in[16], uint8_t out[16])
{
    Block<false>(rk, Nr, in, out);
}

void rijndaelDecrypt(const uint32_t* rk, int Nr, const uint8_t in[16], uint8_t out[16])
{
    Block<true>(rk, Nr, in, out);
}

void xor16(uint8_t out[16], const uint8_t a[16], const uint8_t b[16])
{
    for (int i = 0; i < 16; i++)
        out[i] = a[i] ^ b[i];
}

int rijndael_makeKey(rijndael_keyInstance* key, int direction, int keyLen, const uint8_t* keyMaterial)
{
    if (!key)
        return RIJNDAEL_BAD_KEY_INSTANCE;
    if (direction != RIJNDAEL_DIR_ENCRYPT && direction != RIJNDAEL_DIR_DECRYPT)
        return RIJNDAEL_BAD_KEY_DIR;
    if (!Rounds(keyLen))
        return RIJNDAEL_BAD_KEY_MAT;
    key->direction = uint8_t(direction);
    key->keyLen = keyLen;
    if (keyMaterial)
        std::memcpy(key->keyMaterial, keyMaterial, size_t(keyLen / 8));
    key->Nr = direction == RIJNDAEL_DIR_ENCRYPT ? rijndaelKeySetupEnc(key->rk, key->keyMaterial, keyLen)
                                                : rijndaelKeySetupDec(key->rk, key->keyMaterial, keyLen);
    rijndaelKeySetupEnc(key->ek, key->keyMaterial, keyLen);
    return RIJNDAEL_OK;
}

int rijndael_cipherInit(rijndael_cipherInstance* cipher, int mode, const uint8_t* IV)
{
    if (mode < RIJNDAEL_MODE_ECB || mode > RIJNDAEL_MODE_CFB1)
        return RIJNDAEL_BAD_CIPHER_MODE;
    cipher->mode = uint8_t(mode);
    if (IV)
        std::memcpy(cipher->IV, IV, 16);
    else
        std::memset(cipher->IV, 0, 16);
    return RIJNDAEL_OK;
}

int rijndael_blockEncrypt(rijndael_cipherInstance* cipher, const rijndael_keyInstance* key, const uint8_t* input,
                          int inputLen, uint8_t* outBuffer)
{
    return Blocks(cipher, key, input, inputLen, outBuffer, false);
}

int rijndael_blockDecrypt(rijndael_cipherInstance* cipher, const rijndael_keyInstance* key, const uint8_t* input,
                          int inputLen, uint8_t* outBuffer)
{
    return Blocks(cipher, key, input, inputLen, outBuffer, true);
}

int rijndael_padEncrypt(rijndael_cipherInstance* cipher, const rijndael_keyInstance* key, const uint8_t* input,
                        int inputOctets, uint8_t* outBuffer)
{
    if (!Known(cipher, key) || key->direction != RIJNDAEL_DIR_ENCRYPT || cipher->mode == RIJNDAEL_MODE_CFB1)
        return RIJNDAEL_BAD_CIPHER_STATE;
    if (!input || inputOctets <= 0)
        return 0;
    int whole = inputOctets / 16, rest = inputOctets % 16;
    EncryptBlocks(cipher, key, input, whole, outBuffer);
    uint8_t last[16];
    std::memcpy(last, input + 16 * whole, size_t(rest));
    std::memset(last + rest, 16 - rest, size_t(16 - rest));
    rijndael_cipherInstance tail = *cipher;
    if (whole && cipher->mode == RIJNDAEL_MODE_CBC)
        std::memcpy(tail.IV, outBuffer + 16 * (whole - 1), 16);
    EncryptBlocks(&tail, key, last, 1, outBuffer + 16 * whole);
    return 16 * (whole + 1);
}

int rijndael_padDecrypt(rijndael_cipherInstance* cipher, const rijndael_keyInstance* key, const uint8_t* input,
                        int inputOctets, uint8_t* outBuffer)
{
    if (!Known(cipher, key) || key->direction != RIJNDAEL_DIR_DECRYPT || cipher->mode == RIJNDAEL_MODE_CFB1)
        return RIJNDAEL_BAD_CIPHER_STATE;
    if (!input || inputOctets <= 0)
        return 0;
    if (inputOctets % 16)
        return RIJNDAEL_BAD_DATA;
    int blocks = inputOctets / 16;
    DecryptBlocks(cipher, key, input, blocks - 1, outBuffer);
    // The last block goes to scratch so that only plaintext reaches the
    // caller; the IV stays at the second-to-last ciphertext block.
    uint8_t last[16];
    rijndaelDecrypt(key->rk, key->Nr, input + 16 * (blocks - 1), last);
    if (cipher->mode == RIJNDAEL_MODE_CBC)
        xor16(last, last, cipher->IV);
    // Every byte is looked at whatever the pad, so timing does not tell where it failed.
    unsigned pad = last[15];
    unsigned bad = pad == 0 || pad > 16;
    for (unsigned i = 0; i < 16; i++)
        bad |= unsigned(i + pad >= 16) & unsigned(last[i] != pad);
    int length = 16 * blocks - int(pad);
    if (!bad)
        std::memcpy(outBuffer + 16 * (blocks - 1), last, 16 - pad);
    Secret_Wipe(last);
    return bad ? RIJNDAEL_BAD_DATA : length;
}
