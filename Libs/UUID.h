#pragma once
// The identifier type: 16 bytes kept together with their canonical text, so
// the text is always at hand. Random UUIDs come from libuuid, name-based ones
// are the MD5 of the name. Also the small pseudo-random helpers (rand()-based,
// predictable: never for keys, salts, passphrases or codes).
#include <cstdint>

struct uuid {
    uint8_t bytes[16];  // in text order: byte 0 gives the first two digits
    char string[37];    // "8-4-4-4-12" lower-case hex of bytes, NUL-terminated
};

// 0 until the first random number is asked for, then the monotonic
// milliseconds that seeded rand().
extern uint64_t g_LastRandomSeedNumber;

// Functions taking "bytes" read 16 bytes; a record may be passed (bytes come first).
uint8_t* uuid_GetData(uuid* id);
void uuid_ToString(const void* bytes, char* out);    // 36 characters and NUL
void uuid_ToStringEx(const void* bytes, char* out);  // 32 hex digits and NUL
void uuid_Update(uuid* id);                          // renders string from bytes
void uuid_Set(uuid* id, const void* bytes);
void uuid_Copy(uuid* dst, const uuid* src);
void uuid_SetData(uuid* id, const void* data, int len);  // the first min(len, 16) bytes
void uuid_Export(void* dst, const uuid* id);
void uuid_Clear(uuid* id);
bool uuid_IsEmpty(const void* bytes);
int uuid_ValidateData(const void* bytes, int len);   // 1 len 16 and not all zero, else 0
int uuid_Compare(const void* a, const void* b);      // as memcmp
void uuid_Generate(uuid* id);                        // random, version 4
void uuid_GenerateHash(uuid* id, const char* name);  // MD5 of the name, bits untouched

// Characters consumed, -1 shorter than 36, -2 dashes missing at 8/13/18/23,
// -3 a pair that is not hex (bytes before it are overwritten). Text after
// the 36th character is not looked at.
int uuid_Parse_(uuid* id, const char* text, int len);
int uuid_Parse(uuid* id, const char* text);   // 0 when 36 characters were consumed, else 1
int uuid_ParseL(uuid* id, const char* text);  // uuid_Parse_ over strlen(text)
bool uuid_tryParse(uuid* id, const char* text);
bool uuid_Validate(const char* text);  // exactly 36 characters of canonical form

// Not for secrets: see the note at the top.
uint8_t getRandomUInt8(uint8_t min, uint8_t max);      // min .. max-1; min when max <= min
uint16_t getRandomUInt16(uint16_t min, uint16_t max);  // min .. max-1; min when max <= min
float getRandomFloat(float min, float max);            // min .. max; min when max <= min
void generateRandom(uint8_t* out, int n);              // bytes 0-14 of successive v4 UUIDs
int Random_Buffer(uint8_t* out, uint64_t len);         // 0
void GenerateUniqueID(uint8_t* out);                   // 8 bytes from the clock and rand()

// Where random UUIDs come from (libuuid by default); tests count the draws.
using uuid_RandomSource = void (*)(uint8_t* out16);
void uuid_SetRandomSource(uuid_RandomSource source);  // NULL: libuuid
