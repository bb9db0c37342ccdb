#pragma once
// One RSA key held by the crypto library: generation, PKCS#1 DER import and
// export, PKCS#1 v1.5 encryption of short secrets and PKCS#1 v1.5 signatures
// over the bare SHA-256 digest of the data (no DigestInfo: peers rely on it).
// The key records own one ComKey each; sessions borrow them.
#include <cstdint>

#include "Libs/Encryption/KRX_RSA.h"

constexpr int COMKEY_EMPTY = 0xFFFF;  // type word of a key without numbers
constexpr int COMKEY_PUBLIC = 1;      // ComKey_ToBytes types
constexpr int COMKEY_PRIVATE = 2;

struct ComKey {
    uint8_t heap;  // 1: made by ComKey_InitializePtr, freed by ComKey_Dispose
    rsa_key rsa;   // type 0 public, 1 private, COMKEY_EMPTY none
};

// Indexed by the key size index 0, 1, 2.
constexpr uint16_t ComKey_Size_Value[] = {0, 1024, 2048};     // bits
constexpr uint16_t ComKey_Sign_Size_Value[] = {0, 128, 256};  // signature bytes
constexpr const char* ComKey_Size_Pri[] = {"None", "1024", "2048"};
static_assert(sizeof(ComKey_Size_Value) / sizeof(ComKey_Size_Value[0]) ==
              sizeof(ComKey_Size_Pri) / sizeof(ComKey_Size_Pri[0]));
static_assert(sizeof(ComKey_Sign_Size_Value) == sizeof(ComKey_Size_Value));

int ComKey_Initialize(ComKey* key);               // 0, -1 crypto set-up failed
int ComKey_InitializePtr(ComKey** out);           // 0, -1 no memory, -2 set-up failed
int ComKey_Generate(ComKey* key, int sizeIndex);  // 0, -1 index 3+ or generation failed, -2 index 0
int ComKey_FromBytes(ComKey* key, const uint8_t* der, uint32_t length);  // 0, -1 not a key (key empty)
// PKCS#1 DER of the public (COMKEY_PUBLIC) or private part; 0, -1 other type, -2 empty, -3 export failed
int ComKey_ToBytes(ComKey* key, int type, uint8_t* out, uint32_t capacity, uint32_t* outLength);
// *outLength: room in, bytes out. 0, -1 empty key, -2 failed (room below the modulus, data over modulus - 11)
int ComKey_Encrypt(ComKey* key, const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLength);
// 0, -1 empty key, -2 any other failure: one code and one message whatever the cause,
// so a peer learns nothing about the padding; *outLength is 0 and the room wiped on failure
int ComKey_Decrypt(ComKey* key, const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLength);
// 0, -1 not private, -2/-3/-4 digest steps, -5 signing failed; *sigLength: room in, bytes out
int ComKey_CreateSignature(ComKey* key, const uint8_t* data, uint32_t length, uint8_t* sig, uint32_t* sigLength);
// 0 valid, -1 not a public key object, -2/-3/-4 digest steps, -5 does not open (length, key), -6 other digest
int ComKey_VerifySignature(ComKey* key, const uint8_t* data, uint32_t length, const uint8_t* sig, uint32_t sigLength);
void ComKey_Dispose(ComKey* key);
void ComKey_DisposePtr(ComKey** key);  // nothing for NULL; clears *key
