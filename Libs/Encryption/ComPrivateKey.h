#pragma once
// The private key record: an RSA private key bound to a key id and an optional
// mail, stored in "certs/<id>.private" (image version 2, big-endian, CRC-16
// seed 0xFAFA) either clear or locked with AES-256-CBC under a key derived from
// a passphrase (PBKDF2-HMAC-MD5, 1024 iterations). The passphrase file
// "<id>.pwd" in the working folder is mode 0600. The record owns its usable
// ComKey; an unlock lends it until the next lock, soft lock, unlock or disposal.
#include <cstdint>

#include "Libs/Encryption/ComKey.h"
#include "Libs/UUID.h"

struct Buffer;
struct ComPublicKey;

constexpr int COMPRIVATEKEY_VERSION = 2;
constexpr uint16_t COMPRIVATEKEY_CRC_SEED = 0xFAFA;
constexpr int COMPRIVATEKEY_MAIL_MAX = 64;
constexpr int COMPRIVATEKEY_DATA_MAX = 1224;
constexpr int COMPRIVATEKEY_IV_SIZE = 16;
constexpr int COMPRIVATEKEY_SALT_SIZE = 64;
constexpr int COMPRIVATEKEY_ITERATIONS = 1024;

enum ComPrivateKey_LockType : uint32_t { ComPrivateKey_Lock_None = 0, ComPrivateKey_Lock_AES_256_CBC = 1 };

// The passphrase alphabet: printable ASCII 0x21..0x7D without '"', '%', '\\' and '`'.
inline constexpr char ComPrivateKey_CharacterSet[] =
    "!#$&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_abcdefghijklmnopqrstuvwxyz{|}";
static_assert(sizeof(ComPrivateKey_CharacterSet) - 1 == 89);

struct ComPrivateKey {
    uint8_t heap;                             // 1: made by ComPrivateKey_InitializePtr
    uuid id;                                  // key id; its text names the files
    char mail[COMPRIVATEKEY_MAIL_MAX + 1];    // account mail, empty when none
    uint32_t keySize;                         // size index: 0 no key, 1 1024 bits, 2 2048 bits
    uint16_t keyDataLength;                   // D
    uint8_t keyData[COMPRIVATEKEY_DATA_MAX];  // private DER (lock_type 0) or its ciphertext (1)
    ComKey* key;                              // usable key, NULL while locked or soft-locked
    uint32_t lock_type;                       // describes keyData: ComPrivateKey_LockType
    uint8_t iv[COMPRIVATEKEY_IV_SIZE];        // CBC IV when locked, else zeros
    uint8_t salt[COMPRIVATEKEY_SALT_SIZE];    // PBKDF2 salt when locked, else zeros
};

// 1 the default key file was loaded, else 0; -1 crypto set-up, -2 id text does not parse.
int ComPrivateKey_Initialize(ComPrivateKey* record, const char* id);
int ComPrivateKey_InitializePtr(const char* id, ComPrivateKey** out);  // 0/1, -1 no memory, -2 failed
bool ComPrivateKey_IsValid(const ComPrivateKey* record);               // keySize 1 or 2
bool ComPrivateKey_IsUnlocked(const ComPrivateKey* record);            // a usable key is present
int ComPrivateKey_SetMail(ComPrivateKey* record, const char* mail);    // 0, -1 over 64 characters
char* ComPrivateKey_GetPath(const char* id);                           // "certs/<id>.private" in g_StringBuffer
char* ComPrivateKey_GetPassphrasePath(const char* id);                 // "<id>.pwd" in g_StringBuffer
// length characters of ComPrivateKey_CharacterSet from the cryptographic source, no terminator.
void ComPrivateKey_GeneratePassphrase(char* buffer, uint32_t length);
// Replaces the passphrase file atomically, mode 0600 from its first byte: 0, -1 cannot create, -2 write failed.
int ComPrivateKey_SavePassphrase(const char* id, const char* passphrase);

// 0; -1 size index above 2 or bad id text, -2 no key object, -3 generation failed (index 0 too),
// -4 DER export, -5 locking failed. A non-NULL passphrase locks the new key.
int ComPrivateKey_Generate(ComPrivateKey* record, int sizeIndex, const char* id, const char* passphrase);
// 0; -1 already locked, -2 no usable key, -3 empty passphrase or derivation failed, -5 encryption failed.
int ComPrivateKey_Lock(ComPrivateKey* record, const char* passphrase);
// Both return the usable key or NULL; a NULL or empty passphrase reads the passphrase file. The hard
// unlock also makes the stored data clear, which a save then refuses to write.
ComKey* ComPrivateKey_Unlock(ComPrivateKey* record, const char* passphrase);
ComKey* ComPrivateKey_SoftUnlock(ComPrivateKey* record, const char* passphrase);
void ComPrivateKey_SoftLock(ComPrivateKey* record);  // drops the usable key only
// 0; -1 cannot unlock, -2 public DER export, -3 no key object, -4 import failed (public record left without key).
int ComPrivateKey_ExportPublicKey(ComPrivateKey* record, ComPublicKey* publicKey);

uint16_t ComPrivateKey_GetBytesSize(const ComPrivateKey* record);  // L: the image is L + 5 bytes
// Image length (also through *length, the room on entry); -1 keySize not 1 or 2, -3 no room.
int ComPrivateKey_ToBytes(ComPrivateKey* record, uint8_t* out, uint32_t* length);
// Bytes consumed (also through *length); -1 under 5 bytes, -2 version, -3 L or a field runs past the
// payload, -4 CRC, -5 key size, -6 D above 1224, -7 clear key does not import. The record is untouched
// on -1..-6; -7 leaves it without usable key.
int ComPrivateKey_FromBytes(ComPrivateKey* record, const uint8_t* bytes, uint32_t* length);
// 0; -2 no room (not owned and expandable), -3 growth failed, -5 encoding, -6 forward write.
int ComPrivateKey_ToBuffer(ComPrivateKey* record, Buffer* buffer, uint32_t* length);
int ComPrivateKey_FromBuffer(ComPrivateKey* record, Buffer* buffer);  // 0, -1 invalid image, -2 forward read

// Never deletes the file: 0; -1 open failed, -2 empty, -3 no memory, -4 short read, -5 invalid image.
int ComPrivateKey_LoadFromFile(ComPrivateKey* record, const char* path);
int ComPrivateKey_Load(ComPrivateKey* record);
// Atomic replace: 0; -1 cannot create, -2 encoding failed, -3 commit failed, -4 short write,
// -5 refused: the stored key data is not locked. The existing file is untouched on every failure.
int ComPrivateKey_SaveToFile(ComPrivateKey* record, const char* path);
int ComPrivateKey_Save(ComPrivateKey* record);

int ComPrivateKey_GetHash(ComPrivateKey* record, uint8_t digest[16]);              // MD5 of the image: 0, -1
int ComPrivateKey_GetHashFromFile(const char* id, uint8_t digest[16]);             // File_Hash's result
int ComPrivateKey_ValidateHashFromFile(const char* id, const uint8_t digest[16]);  // 0 equal, -1
void ComPrivateKey_Printf(const char* title, ComPrivateKey* record);               // never prints clear key material
void ComPrivateKey_Dispose(ComPrivateKey* record);  // wipes the key data, frees the usable key
void ComPrivateKey_DisposePtr(ComPrivateKey** record);
