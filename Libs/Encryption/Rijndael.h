#pragma once
// Self-contained AES (FIPS-197) behind the classic reference interface, taking
// raw key and IV bytes: key and cipher instances are caller-owned, nothing
// here allocates. Results follow the reference codes: 1 is success.
#include <cstdint>

constexpr int RIJNDAEL_DIR_ENCRYPT = 0;
constexpr int RIJNDAEL_DIR_DECRYPT = 1;
constexpr int RIJNDAEL_MODE_ECB = 1;
constexpr int RIJNDAEL_MODE_CBC = 2;
constexpr int RIJNDAEL_MODE_CFB1 = 3;

constexpr int RIJNDAEL_OK = 1;
constexpr int RIJNDAEL_BAD_KEY_DIR = -1;       // direction other than 0 or 1
constexpr int RIJNDAEL_BAD_KEY_MAT = -2;       // key length other than 128, 192, 256 bits
constexpr int RIJNDAEL_BAD_KEY_INSTANCE = -3;  // no key instance
constexpr int RIJNDAEL_BAD_CIPHER_MODE = -4;   // mode other than 1, 2, 3
constexpr int RIJNDAEL_BAD_CIPHER_STATE = -5;  // missing instance, wrong key direction or mode
constexpr int RIJNDAEL_BAD_DATA = -8;          // length or padding

constexpr int RIJNDAEL_MAXNR = 14;
constexpr int RIJNDAEL_SCHEDULE_WORDS = 4 * (RIJNDAEL_MAXNR + 1);  // 60

struct rijndael_keyInstance {
    uint8_t direction;                     // 0 encrypt, 1 decrypt
    int keyLen;                            // 128, 192 or 256 bits
    uint8_t keyMaterial[32];               // the last key bytes given
    int Nr;                                // 10, 12 or 14 rounds
    uint32_t rk[RIJNDAEL_SCHEDULE_WORDS];  // schedule for the direction
    uint32_t ek[RIJNDAEL_SCHEDULE_WORDS];  // encryption schedule, always built (CFB-1 uses it both ways)
};

struct rijndael_cipherInstance {
    uint8_t IV[16];  // CBC chain / CFB-1 shift register
    uint8_t mode;    // 1 ECB, 2 CBC, 3 CFB-1
};

// Key expansion; Nr (10, 12, 14), 0 for any other key length.
int rijndaelKeySetupEnc(uint32_t rk[RIJNDAEL_SCHEDULE_WORDS], const uint8_t* key, int keyBits);
// Schedule of the equivalent inverse cipher; Nr, 0 for any other key length.
int rijndaelKeySetupDec(uint32_t rk[RIJNDAEL_SCHEDULE_WORDS], const uint8_t* key, int keyBits);
void rijndaelEncrypt(const uint32_t* rk, int Nr, const uint8_t in[16], uint8_t out[16]);
void rijndaelDecrypt(const uint32_t* rk, int Nr, const uint8_t in[16], uint8_t out[16]);
void xor16(uint8_t out[16], const uint8_t a[16], const uint8_t b[16]);

// keyMaterial NULL reuses the stored key bytes: 1, -3, -1, -2.
int rijndael_makeKey(rijndael_keyInstance* key, int direction, int keyLen, const uint8_t* keyMaterial);
// IV NULL means zeros: 1, -4.
int rijndael_cipherInit(rijndael_cipherInstance* cipher, int mode, const uint8_t* IV);
// Whole 128-bit blocks of inputLen bits: bits processed, 0 no input, -5.
// CBC encryption always starts from the instance's IV; CBC decryption and
// CFB-1 carry the chain in it from call to call.
int rijndael_blockEncrypt(rijndael_cipherInstance* cipher, const rijndael_keyInstance* key, const uint8_t* input,
                          int inputLen, uint8_t* outBuffer);
int rijndael_blockDecrypt(rijndael_cipherInstance* cipher, const rijndael_keyInstance* key, const uint8_t* input,
                          int inputLen, uint8_t* outBuffer);
// ECB or CBC with PKCS#7 padding: 16 * (inputOctets / 16 + 1) bytes out, 0 no input, -5.
int rijndael_padEncrypt(rijndael_cipherInstance* cipher, const rijndael_keyInstance* key, const uint8_t* input,
                        int inputOctets, uint8_t* outBuffer);
// ECB or CBC, padding checked and removed; only the plaintext is written:
// its length, 0 no input, -8 length not a multiple of 16 or bad padding, -5.
int rijndael_padDecrypt(rijndael_cipherInstance* cipher, const rijndael_keyInstance* key, const uint8_t* input,
                        int inputOctets, uint8_t* outBuffer);
