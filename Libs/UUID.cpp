// The uuid record and its text forms, libuuid's random UUIDs, name-based
// UUIDs from MD5, and the rand()-based helpers. rand() is seeded once, from
// the monotonic clock, by whichever helper needs it first.
#include "Libs/UUID.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <uuid/uuid.h>

#include "Libs/HexBase64.h"
#include "Libs/MD5.h"
#include "Libs/SystemTime.h"

uint64_t g_LastRandomSeedNumber = 0;

namespace {

constexpr char kDigits[] = "0123456789abcdef";

void libuuid_random(uint8_t* out16) { uuid_generate_random(out16); }
uuid_RandomSource s_RandomSource = libuuid_random;

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One pair as sscanf "%02x" reads it, but never looking past the two
// characters: true and the byte, or false when nothing converts.
bool read_pair(const char* p, uint8_t* out)
{
    int hi = hex_value(p[0]), lo = hex_value(p[1]);
    if (hi >= 0 && lo >= 0) {
        *out = uint8_t(hi << 4 | lo);
        return true;
    }
    char pair[3] = {p[0], p[1], '\0'};
    unsigned v;
    if (sscanf(pair, "%02x", &v) != 1)
        return false;
    *out = uint8_t(v);
    return true;
}

// Seeds rand() on the first use of any helper that draws from it.
void random_seed()
{
    static bool seeded = false;
    if (seeded)
        return;
    seeded = true;
    g_LastRandomSeedNumber = SystemMonotonicMS(nullptr);
    srand(unsigned(g_LastRandomSeedNumber));
}

}  // namespace

uint8_t* uuid_GetData(uuid* id) { return id->bytes; }

void uuid_ToString(const void* bytes, char* out)
{
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    for (int i = 0; i < 16; i++) {
        *out++ = kDigits[b[i] >> 4];
        *out++ = kDigits[b[i] & 15];
        if (i == 3 || i == 5 || i == 7 || i == 9)
            *out++ = '-';
    }
    *out = '\0';
}

void uuid_ToStringEx(const void* bytes, char* out) { hex_toString(bytes, 16, out, 33); }

void uuid_Update(uuid* id) { uuid_ToString(id->bytes, id->string); }

void uuid_Set(uuid* id, const void* bytes)
{
    memmove(id->bytes, bytes, 16);
    uuid_Update(id);
}

void uuid_Copy(uuid* dst, const uuid* src) { uuid_Set(dst, src->bytes); }

void uuid_SetData(uuid* id, const void* data, int len)
{
    if (len > 16)
        len = 16;
    if (len > 0)
        memmove(id->bytes, data, len);
    uuid_Update(id);
}

void uuid_Export(void* dst, const uuid* id) { memmove(dst, id->bytes, 16); }

void uuid_Clear(uuid* id)
{
    memset(id->bytes, 0, 16);
    uuid_Update(id);
}

bool uuid_IsEmpty(const void* bytes)
{
    static constexpr uint8_t zero[16] = {};
    return memcmp(bytes, zero, 16) == 0;
}

int uuid_ValidateData(const void* bytes, int len) { return len == 16 && !uuid_IsEmpty(bytes); }

int uuid_Compare(const void* a, const void* b) { return memcmp(a, b, 16); }

void uuid_Generate(uuid* id)
{
    s_RandomSource(id->bytes);
    uuid_Update(id);
}

void uuid_GenerateHash(uuid* id, const char* name)
{
    MD5_Context ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, name, strlen(name));
    MD5_Final(id->bytes, &ctx);
    uuid_Update(id);
}

int uuid_Parse_(uuid* id, const char* text, int len)
{
    if (len <= 35)
        return -1;
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return -2;
    const int limit = len & ~1;
    int pos = 0, n = 0;
    while (n < 16 && pos < limit && text[pos] != '\0') {
        if (text[pos] == '-') {
            pos++;
            continue;
        }
        if (len - pos < 2)
            break;
        if (!read_pair(text + pos, &id->bytes[n])) {
            uuid_Update(id);  // keep the text in step with the half-written bytes
            return -3;
        }
        n++;
        pos += 2;
    }
    uuid_Update(id);
    return pos;
}

int uuid_Parse(uuid* id, const char* text) { return uuid_Parse_(id, text, int(strlen(text))) == 36 ? 0 : 1; }

int uuid_ParseL(uuid* id, const char* text) { return uuid_Parse_(id, text, int(strlen(text))); }

bool uuid_tryParse(uuid* id, const char* text) { return uuid_Parse(id, text) == 0; }

// The canonical form only: a scanner of hex pairs would also take a sign or a
// dash out of place, which the parser refuses, so a "valid" id came out empty.
bool uuid_Validate(const char* text)
{
    if (strlen(text) != 36)
        return false;
    for (int i = 0; i < 36; i++)
        if (i == 8 || i == 13 || i == 18 || i == 23 ? text[i] != '-' : !isxdigit((unsigned char)text[i]))
            return false;
    return true;
}

uint8_t getRandomUInt8(uint8_t min, uint8_t max)
{
    random_seed();
    return max > min ? uint8_t(rand() % (max - min) + min) : min;
}

uint16_t getRandomUInt16(uint16_t min, uint16_t max)
{
    random_seed();
    return max > min ? uint16_t(rand() % (max - min) + min) : min;
}

float getRandomFloat(float min, float max)
{
    random_seed();
    if (!(max > min))
        return min;
    return float(rand() / 2147483648.0) * (max - min) + min;
}

void generateRandom(uint8_t* out, int n)
{
    uint8_t fresh[16];
    for (int done = 0; done < n;) {
        s_RandomSource(fresh);
        int take = n - done < 15 ? n - done : 15;  // byte 15 is never used
        memcpy(out + done, fresh, take);
        done += take;
    }
}

int Random_Buffer(uint8_t* out, uint64_t len)
{
    random_seed();
    for (uint64_t i = 0; i < len; i++)
        out[i] = uint8_t(rand());
    return 0;
}

void GenerateUniqueID(uint8_t* out)
{
    uint32_t now = uint32_t(SystemMonotonicMS(nullptr));
    uint16_t r1 = getRandomUInt16(0, 0xFFFF), r2 = getRandomUInt16(0, 0xFFFF);
    const uint8_t seed[8] = {uint8_t(now), uint8_t(now >> 8), uint8_t(now >> 16), uint8_t(now >> 24),
                             uint8_t(r1),  uint8_t(r1 >> 8),  uint8_t(r2),        uint8_t(r2 >> 8)};
    memcpy(out, seed, 8);
    // In place on purpose: from i = 4 on the partner byte is one already mixed.
    for (int i = 0; i < 8; i++)
        out[i] = uint8_t(out[i] * out[7 - i]);
}

void uuid_SetRandomSource(uuid_RandomSource source) { s_RandomSource = source ? source : libuuid_random; }
