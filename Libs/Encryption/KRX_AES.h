#pragma once
// AES-256-CBC with PKCS#7 padding behind a key object, a streaming run
// (Initialize, EncryptBytes/DecryptBytes, Finish, Dispose) and one-shot
// functions, plus the passphrase-to-key derivation (PBKDF2 over HMAC-MD5).
// Key objects belong to their users, who wipe them with KRX_AESKey_Clear.
#include <cstdint>

constexpr int KRX_AES_KEY_SIZE = 32;
constexpr int KRX_AES_BLOCK = 16;

struct KRX_AESKey {
    uint8_t key[KRX_AES_KEY_SIZE];  // key bytes
    uint64_t keyLength;             // valid key bytes (32 in every use)
    uint8_t iv[KRX_AES_BLOCK];      // IV of the next run
};

void KRX_AESKey_SetKey(KRX_AESKey* key, const uint8_t* bytes, uint64_t length);  // copies only up to 32
uint8_t* KRX_AESKey_GetKey(KRX_AESKey* key);
uint8_t* KRX_AESKey_GetIV(KRX_AESKey* key);
void KRX_AESKey_SetIV(KRX_AESKey* key, const uint8_t* iv);  // 16 bytes
void KRX_AESKey_Clear(KRX_AESKey* key);                     // zeroes key, length and IV

// PBKDF2-HMAC-MD5 into a 32-byte key (the IV is not touched); 0, 1 failed.
int KRX_AESKeyGenerateFromPassphrase(const uint8_t* passphrase, uint32_t length, const uint8_t* salt,
                                     uint32_t saltLength, int iterations, KRX_AESKey* key);

struct KRX_AESEncrypt_Internal;
struct KRX_AESEncrypt {
    KRX_AESEncrypt_Internal* m_I;  // working state of one run, NULL outside it
};

// Streaming: *outLength is the room on entry and the bytes written on return.
int KRX_AESEncrypt_Initialize(KRX_AESEncrypt* state, const KRX_AESKey* key);  // 0, 1 failed
int KRX_AESEncrypt_EncryptBytes(KRX_AESEncrypt* state, const uint8_t* in, uint32_t length, uint8_t* out,
                                uint32_t* outLength);  // 0, 1 cipher, 3 no room
int KRX_AESEncrypt_FinishEncryption(KRX_AESEncrypt* state, uint8_t* out,
                                    uint32_t* outLength);  // 0, 1 pad, 2 cipher, 3 no room
int KRX_AESEncrypt_DecryptBytes(KRX_AESEncrypt* state, const uint8_t* in, uint32_t length, uint8_t* out,
                                uint32_t* outLength);  // 0, 1 empty input or cipher, 3 no room
int KRX_AESEncrypt_FinishDecryption(KRX_AESEncrypt* state, uint8_t* out,
                                    uint32_t* outLength);  // 0, 1 cipher, 2 bad pad, 3 no room
int KRX_AESEncrypt_Dispose(KRX_AESEncrypt* state);         // 0, 1 nothing to dispose

// One-shot; *outLength: room in, length out. Encryption needs 16 * (n / 16 + 1) bytes of room.
// 0, -1 initialise, -2 encrypt, -3 finish (also an empty plaintext), -4 dispose
int KRX_AESEncryption_QuickEncrypt(const KRX_AESKey* key, const uint8_t* in, uint32_t length, uint8_t* out,
                                   uint32_t* outLength);
// 0, -1 initialise, -2 empty input, -3 finish (bad padding, not whole blocks, no room), -4 dispose
int KRX_AESEncryption_QuickDecrypt(const KRX_AESKey* key, const uint8_t* in, uint32_t length, uint8_t* out,
                                   uint32_t* outLength);

// The expanded form of one key, kept by its owner (a session) for many
// one-shot runs: built on the first run, rebuilt when the key bytes change,
// wiped and released by KRX_AESSchedule_Clear.
struct KRX_AESSchedule {
    KRX_AESEncrypt run;  // working state with the expanded key, NULL until the first run
};

void KRX_AESSchedule_Clear(KRX_AESSchedule* schedule);  // wipes and frees; a cleared schedule stays usable
// As the Quick functions, under key (its IV for this run) through the schedule; the same results.
int KRX_AESSchedule_QuickEncrypt(KRX_AESSchedule* schedule, const KRX_AESKey* key, const uint8_t* in, uint32_t length,
                                 uint8_t* out, uint32_t* outLength);
int KRX_AESSchedule_QuickDecrypt(KRX_AESSchedule* schedule, const KRX_AESKey* key, const uint8_t* in, uint32_t length,
                                 uint8_t* out, uint32_t* outLength);
