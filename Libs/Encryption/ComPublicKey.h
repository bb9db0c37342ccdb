#pragma once
// The signed public key record: an RSA public key bound to a key id, an
// optional account mail and an expiry, with its one binary image (version 2,
// big-endian, CRC-16 seed 0xAFAF) used for the key files "certs/<id>.public"
// and for keys carried in messages. A record owns its ComKey; callers borrow it.
// A signature covers id, expiry and key DER only: mail and signID are not signed.
#include <cstdint>

#include "Libs/Encryption/ComKey.h"
#include "Libs/UUID.h"

struct Buffer;

constexpr int COMPUBLICKEY_VERSION = 2;
constexpr uint16_t COMPUBLICKEY_CRC_SEED = 0xAFAF;
constexpr int COMPUBLICKEY_MAIL_MAX = 64;
constexpr int COMPUBLICKEY_FILE_MAX = 4096;  // bytes read from a key file and largest image built

struct ComPublicKey {
    uint8_t heap;                          // 1: made by ComPublicKey_InitializePtr
    uuid id;                               // key id; its text names the key file
    char mail[COMPUBLICKEY_MAIL_MAX + 1];  // account mail, empty when none
    uint64_t expires;                      // ms since 1970 UTC, 0 never set
    uint32_t keySize;                      // size index: 0 none, 1 1024 bits, 2 2048 bits
    uint16_t keyLength;                    // public DER length last exported or imported
    ComKey* key;                           // owned; the record is valid exactly when present
    uuid signID;                           // id of the signing key
    uint32_t signSize;                     // 0 unsigned, 1 128-byte, 2 256-byte signature
    uint8_t signature[256];                // first 128 or 256 bytes used
    uint8_t isSigned, isVerified, isSelfSigned;
};

// 1 the default file was loaded, 0 record empty; -1 crypto set-up, -2 id text does not parse.
int ComPublicKey_Initialize(ComPublicKey* record, const char* id);
int ComPublicKey_InitializePtr(const char* id, ComPublicKey** out);  // 0/1 as above, -1 no memory, -2 failed
bool ComPublicKey_IsValid(const ComPublicKey* record);
ComKey* ComPublicKey_GetKey(ComPublicKey* record);
int ComPublicKey_SetMail(ComPublicKey* record, const char* mail);  // 0, -1 over 64 characters
char* ComPublicKey_GetPath(const char* id);                        // "certs/<id>.public" in g_StringBuffer
void ComPublicKey_Dispose(ComPublicKey* record);
void ComPublicKey_DisposePtr(ComPublicKey** record);
void ComPublicKey_Copy(ComPublicKey* destination, ComPublicKey* source);

// 0; -1 no key, -2 DER export, -3 signing failed, -4 unexpected signature length.
int ComPublicKey_Sign(ComPublicKey* record, uint64_t expires, const uint8_t signerID[16], ComKey* signerPrivate);
// 0 verified; -1 no key, -2 DER export, -5 not signed, -6 does not verify, -7 the key given is not
// the one signID names (the record's own key when self-signed, else the key on file for signID).
// Flags change only on success.
int ComPublicKey_Verify(ComPublicKey* record, ComKey* signerPublic);
// For a signer whose key is not on file under its own id: the signature verifies under the key
// given, whatever signID says (the caller vouches for the signer). Results as Verify's, never -7.
int ComPublicKey_VerifyUnder(ComPublicKey* record, ComKey* signerPublic);
bool ComPublicKey_SameKey(ComKey* a, ComKey* b);  // both hold the same public key

uint16_t ComPublicKey_GetBytesSize(const ComPublicKey* record);  // L: the image is L + 5 bytes
// Image length (also through *length, the room on entry); -1 no key or key size, -3 no room, -4 DER export.
int ComPublicKey_ToBytes(ComPublicKey* record, uint8_t* out, uint32_t* length);
// Bytes consumed (also through *length, the bytes available on entry); -1 under 5 bytes, -2 version,
// -3 L or a field runs past the payload, -4 CRC, -5 key size, -6 no key object, -7 DER does not
// import, -8 signature size. The record is untouched on -1..-5 and -8; -6/-7 leave it without key.
int ComPublicKey_FromBytes(ComPublicKey* record, const uint8_t* bytes, uint32_t* length);
// 0; -1 no key, -3 no room (not owned and expandable), -4 growth failed, -5 encoding, -6 forward write.
int ComPublicKey_ToBuffer(ComPublicKey* record, Buffer* buffer, uint32_t* length);
int ComPublicKey_FromBuffer(ComPublicKey* record, Buffer* buffer);  // 0, -1 invalid image, -2 forward read

// 0; -1 open failed, -2 empty file (deleted), -4 short read, -5 invalid image (deleted). NULL: default path.
int ComPublicKey_LoadFromFile(ComPublicKey* record, const char* path);
int ComPublicKey_Load(ComPublicKey* record);
// Atomic replace: 0; -1 cannot create, -2 encoding failed (file untouched), -3 commit failed, -4 short write.
int ComPublicKey_SaveToFile(ComPublicKey* record, const char* path);
int ComPublicKey_Save(ComPublicKey* record);

int ComPublicKey_GetHash(ComPublicKey* record, uint8_t digest[16]);               // MD5 of the image: 0, -1
int ComPublicKey_GetHashFromFile(const char* id, uint8_t digest[16]);             // File_Hash's result
int ComPublicKey_ValidateHashFromFile(const char* id, const uint8_t digest[16]);  // 0 equal, -1
// 0 found (*out set), 1 none, -1 scratch record failed. Invalid key files met on the way are deleted.
int ComPublicKey_MailToID(const char* mail, uuid* out);
void ComPublicKey_Printf(const char* title, ComPublicKey* record);
