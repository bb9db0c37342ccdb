#pragma once
// The credential record of one account: its fingerprint secret (the HMAC key
// of login challenges) and its credential key (the SHA-512 digest of the
// password), kept in a 256-byte file "<licenses>/<id>.lic" of mode 0600 so
// that neither appears in the node's JSON file. A plain value type: the
// caller owns the record; the image has no version byte and no checksum.
#include <cstddef>
#include <cstdint>

#include "Libs/UUID.h"

constexpr int AUTH_LICENSE_IMAGE = 256;  // bytes of the image and the file
constexpr int AUTH_LICENSE_SECRET = 64;  // bytes of fingerprint and of key
constexpr int AUTH_LICENSE_KEY_AT = 64;  // image offsets
constexpr int AUTH_LICENSE_FLAG_AT = 128;
constexpr int AUTH_LICENSE_ID_AT = 240;

struct Auth_License {
    uuid id;                                   // the account node's id; zero when none was given or it did not parse
    uint8_t fingerprint[AUTH_LICENSE_SECRET];  // zero-filled past its length
    uint8_t key[AUTH_LICENSE_SECRET];          // zero-filled past its length
    uint8_t flag;                              // set at initialisation; account nodes use 1
    uint8_t hasFingerprint;                    // 1 when a fingerprint byte is non-zero
    uint8_t hasKey;                            // 1 when a key byte is non-zero
};

void Auth_License_Initialize(Auth_License* record, const char* idText, uint8_t flag);
void Auth_License_Update(Auth_License* record);  // recomputes hasFingerprint and hasKey
// 0; -1 fewer than 256 bytes (the record untouched).
int Auth_License_ReadFromBuffer(Auth_License* record, const uint8_t* bytes, int count);
// 0; 1 no such file or unreadable; -1 shorter than 256 bytes.
int Auth_License_ReadFromFile(Auth_License* record, const char* path);
// 0; -1 more than 64 bytes (compared unsigned; nothing changes).
int Auth_License_SetFingerprint(Auth_License* record, const uint8_t* bytes, int length);
int Auth_License_SetKey(Auth_License* record, const uint8_t* bytes, int length);
void Auth_License_ClearFingerprint(Auth_License* record);
void Auth_License_ClearKey(Auth_License* record);
int Auth_License_WriteToBuffer(const Auth_License* record, uint8_t* out, int length);  // 256, -1 length below 256
// Atomically, mode 0600, then read back: 0; -2 cannot create; -3 write;
// -4 read back; -5 id, -6 fingerprint, -7 key differ from the record.
int Auth_License_WriteToFile(const Auth_License* record, const char* path);
int Auth_License_Copy(Auth_License* destination, const Auth_License* source);  // 0, -1, -2

// How WriteToFile puts the image on disk: the atomic writer at mode 0600
// (0, -2 cannot create, -3 write). Tests replace it to corrupt a write.
extern int (*g_Auth_License_WriteFile)(const char* path, const uint8_t* image, int length);
int Auth_License_WriteFileAtomic(const char* path, const uint8_t* image, int length);
