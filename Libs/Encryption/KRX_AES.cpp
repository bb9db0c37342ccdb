// AES-256-CBC with PKCS#7 padding over the crypto library's CBC mode. A run
// keeps at most one block of input pending; decryption always holds the last
// full block back for the finish, which strips its padding.
#include "Libs/Encryption/KRX_AES.h"

#include <algorithm>
#include <cstring>
#include <tomcrypt.h>

#include "Libs/Console.h"
#include "Libs/Secret.h"
#include "Libs/WAllocator.h"

#define KRX_AES_MALLOC(n) WAllocator_Alloc(n)
#define KRX_AES_FREE(p) WAllocator_Free(p)
// Not the library's own wipe, which goes byte by byte over the whole cipher union on every run.
#define KRX_AES_ZEROMEM(p, n) Secret_Wipe((p), (n))

struct KRX_AESEncrypt_Internal {
    symmetric_CBC cbc;              // chaining value and expanded key
    int cipher;                     // index of the registered AES
    uint8_t key[KRX_AES_KEY_SIZE];  // the key expanded in cbc (for a schedule's change check)
    uint64_t keyLength;
    uint8_t in[KRX_AES_BLOCK];   // pending input, bufIndex bytes of it
    uint8_t out[KRX_AES_BLOCK];  // the block just processed
    uint32_t bufIndex;           // 0 to 16
};

namespace {

const uint8_t kNothing = 0;  // stands in for a NULL of length 0

// Copies only when the destination can take all of the source.
void BoundedCopy(void* dst, size_t dstSize, const void* src, size_t srcSize)
{
    if (srcSize && dstSize >= srcSize)
        memcpy(dst, src, srcSize);
}

// Length of the data in a decrypted last block, or -1 when its PKCS#7 pad is
// wrong. Looks at every byte whatever the pad, so its time tells nothing.
int Unpad(const uint8_t block[KRX_AES_BLOCK])
{
    unsigned pad = block[KRX_AES_BLOCK - 1];
    unsigned bad = unsigned(pad - 1) >> 8 | unsigned(KRX_AES_BLOCK - pad) >> 8;  // pad outside 1..16
    for (unsigned i = 0; i < KRX_AES_BLOCK; i++) {
        unsigned inPad = unsigned(KRX_AES_BLOCK - 1 - i - pad) >> 8 & 1;  // i >= 16 - pad
        bad |= inPad * (block[i] ^ pad);
    }
    return bad ? -1 : int(KRX_AES_BLOCK - pad);
}

// Moves input through the pending block; each full block goes through
// process (which writes 16 bytes to its argument) into out, except that with
// holdLast the input's last full block stays pending for the finish.
// *outLength: room in, bytes written out. 0, 1 process failed, 3 no room.
template <class Process>
int Feed(KRX_AESEncrypt_Internal* s, const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength,
         bool holdLast, Process process)
{
    uint32_t room = *outLength, written = 0;
    int r = 0;
    while (length && r == 0) {
        uint32_t take = std::min(KRX_AES_BLOCK - s->bufIndex, length);
        memcpy(s->in + s->bufIndex, in, take);
        s->bufIndex += take;
        in += take;
        length -= take;
        if (s->bufIndex < KRX_AES_BLOCK || (holdLast && !length))
            continue;
        if (!out || room - written < KRX_AES_BLOCK) {
            r = 3;
        } else if (!process(out + written)) {
            r = 1;
        } else {
            written += KRX_AES_BLOCK;
            s->bufIndex = 0;
        }
    }
    *outLength = written;
    return r;
}

}  // namespace

void KRX_AESKey_SetKey(KRX_AESKey* key, const uint8_t* bytes, uint64_t length)
{
    BoundedCopy(key->key, sizeof key->key, bytes, length);
    key->keyLength = length;
}
uint8_t* KRX_AESKey_GetKey(KRX_AESKey* key) { return key->key; }
uint8_t* KRX_AESKey_GetIV(KRX_AESKey* key) { return key->iv; }
void KRX_AESKey_SetIV(KRX_AESKey* key, const uint8_t* iv) { memcpy(key->iv, iv, sizeof key->iv); }
void KRX_AESKey_Clear(KRX_AESKey* key) { KRX_AES_ZEROMEM(key, sizeof *key); }

int KRX_AESKeyGenerateFromPassphrase(const uint8_t* passphrase, uint32_t length, const uint8_t* salt,
                                     uint32_t saltLength, int iterations, KRX_AESKey* key)
{
    if (!key || (!passphrase && length) || (!salt && saltLength))
        return 1;
    int md5 = register_hash(&md5_desc);  // the index of the earlier registration after the first
    if (md5 < 0) {
        wrintf("Could not register MD5 hash!\r\n");
        return 1;
    }
    uint8_t derived[KRX_AES_KEY_SIZE];
    unsigned long derivedLength = sizeof derived;
    if (iterations < 1 || pkcs_5_alg2(passphrase ? passphrase : &kNothing, length, salt ? salt : &kNothing, saltLength,
                                      iterations, md5, derived, &derivedLength) != CRYPT_OK) {
        wrintf("Could not derive key/iv from passphrase!\r\n");
        return 1;
    }
    memcpy(key->key, derived, sizeof derived);
    key->keyLength = sizeof derived;
    KRX_AES_ZEROMEM(derived, sizeof derived);
    return 0;
}

int KRX_AESEncrypt_Initialize(KRX_AESEncrypt* state, const KRX_AESKey* key)
{
    state->m_I = nullptr;
    if (!key || key->keyLength > sizeof key->key)
        return 1;
    auto* s = static_cast<KRX_AESEncrypt_Internal*>(KRX_AES_MALLOC(sizeof(KRX_AESEncrypt_Internal)));
    if (!s)
        return 1;
    KRX_AES_ZEROMEM(s, sizeof *s);
    s->cipher = register_cipher(&aes_desc);
    if (s->cipher < 0 || cbc_start(s->cipher, key->iv, key->key, int(key->keyLength), 0, &s->cbc) != CRYPT_OK) {
        KRX_AES_ZEROMEM(s, sizeof *s);
        KRX_AES_FREE(s);
        return 1;
    }
    memcpy(s->key, key->key, sizeof s->key);
    s->keyLength = key->keyLength;
    state->m_I = s;
    return 0;
}

int KRX_AESEncrypt_EncryptBytes(KRX_AESEncrypt* state, const uint8_t* in, uint32_t length, uint8_t* out,
                                uint32_t* outLength)
{
    KRX_AESEncrypt_Internal* s = state->m_I;
    if (!s || (!in && length) || !outLength)
        return 1;
    return Feed(s, in, length, out, outLength, false,
                [s](uint8_t* to) { return cbc_encrypt(s->in, to, KRX_AES_BLOCK, &s->cbc) == CRYPT_OK; });
}

int KRX_AESEncrypt_FinishEncryption(KRX_AESEncrypt* state, uint8_t* out, uint32_t* outLength)
{
    KRX_AESEncrypt_Internal* s = state->m_I;
    if (!s || !outLength || s->bufIndex >= KRX_AES_BLOCK)
        return 1;
    if (!out || *outLength < KRX_AES_BLOCK)
        return 3;
    uint8_t pad = uint8_t(KRX_AES_BLOCK - s->bufIndex);  // a whole block of 16 when nothing is pending
    memset(s->in + s->bufIndex, pad, pad);
    if (cbc_encrypt(s->in, out, KRX_AES_BLOCK, &s->cbc) != CRYPT_OK)
        return 2;
    s->bufIndex = 0;
    *outLength = KRX_AES_BLOCK;
    return 0;
}

int KRX_AESEncrypt_DecryptBytes(KRX_AESEncrypt* state, const uint8_t* in, uint32_t length, uint8_t* out,
                                uint32_t* outLength)
{
    KRX_AESEncrypt_Internal* s = state->m_I;
    if (!s || (!in && length) || !outLength)
        return 1;
    if (!length && !s->bufIndex) {
        wrintf("aesEncryptState->m_I->bufIndex: %i\r\n", int(s->bufIndex));
        return 1;
    }
    return Feed(s, in, length, out, outLength, true, [s](uint8_t* to) {
        int err = cbc_decrypt(s->in, to, KRX_AES_BLOCK, &s->cbc);
        if (err != CRYPT_OK)
            wrintf("cbc_decrypt: %i\r\n", err);
        return err == CRYPT_OK;
    });
}

int KRX_AESEncrypt_FinishDecryption(KRX_AESEncrypt* state, uint8_t* out, uint32_t* outLength)
{
    KRX_AESEncrypt_Internal* s = state->m_I;
    if (!s || !outLength)
        return 1;
    int err = s->bufIndex == KRX_AES_BLOCK ? cbc_decrypt(s->in, s->out, KRX_AES_BLOCK, &s->cbc) : CRYPT_INVALID_ARG;
    if (err != CRYPT_OK) {
        wrintf("cbc_decrypt: %i\r\n", err);
        return 1;
    }
    s->bufIndex = 0;
    int kept = Unpad(s->out);
    if (kept < 0) {
        wrintf("padding_depad: %i\r\n", int(CRYPT_INVALID_PACKET));
        return 2;
    }
    if (uint32_t(kept) > *outLength || (!out && kept))
        return 3;
    if (kept)
        memcpy(out, s->out, uint32_t(kept));
    *outLength = uint32_t(kept);
    return 0;
}

int KRX_AESEncrypt_Dispose(KRX_AESEncrypt* state)
{
    KRX_AESEncrypt_Internal* s = state->m_I;
    if (!s)
        return 1;
    cbc_done(&s->cbc);
    KRX_AES_ZEROMEM(s, sizeof *s);  // the expanded key and the last blocks
    KRX_AES_FREE(s);
    state->m_I = nullptr;
    return 0;
}

namespace {

using Step = int (*)(KRX_AESEncrypt*, const uint8_t*, uint32_t, uint8_t*, uint32_t*);
using Finish = int (*)(KRX_AESEncrypt*, uint8_t*, uint32_t*);

// Step and finish of one run over an initialised state; *code receives the
// failing call's own result. 0, -2 step, -3 finish.
int Pass(KRX_AESEncrypt* run, Step step, Finish finish, const uint8_t* in, uint32_t length, uint8_t* out,
         uint32_t* outLength, int* code)
{
    uint32_t room = *outLength, head = room;
    if ((*code = step(run, in, length, out, &head)) != 0)
        return -2;
    uint32_t tail = room - head;
    if ((*code = finish(run, out ? out + head : nullptr, &tail)) != 0)
        return -3;
    *outLength = head + tail;
    return 0;
}

// One whole run into out: 0, -1 initialise, -2 step, -3 finish, -4 dispose;
// code receives the failing call's own result.
int Run(const KRX_AESKey* key, Step step, Finish finish, const uint8_t* in, uint32_t length, uint8_t* out,
        uint32_t* outLength, int* code)
{
    if (!outLength)
        return -1;
    KRX_AESEncrypt run;
    if ((*code = KRX_AESEncrypt_Initialize(&run, key)) != 0)
        return -1;
    if (int r = Pass(&run, step, finish, in, length, out, outLength, code); r != 0) {
        KRX_AESEncrypt_Dispose(&run);
        return r;
    }
    if ((*code = KRX_AESEncrypt_Dispose(&run)) != 0)
        return -4;
    return 0;
}

// Whether two keys hold the same bytes, in a time that does not depend on them.
bool SameKey(const uint8_t* a, const uint8_t* b)
{
    uint8_t diff = 0;
    for (int i = 0; i < KRX_AES_KEY_SIZE; i++)
        diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

// A run through the schedule: its expanded key when it was built from these
// key bytes, else a fresh one; the key's IV starts the chain. As Run.
int ScheduledRun(KRX_AESSchedule* schedule, const KRX_AESKey* key, Step step, Finish finish, const uint8_t* in,
                 uint32_t length, uint8_t* out, uint32_t* outLength, int* code)
{
    if (!outLength || !schedule || !key || key->keyLength > sizeof key->key)
        return -1;
    KRX_AESEncrypt_Internal* s = schedule->run.m_I;
    if (s && (s->keyLength != key->keyLength || !SameKey(s->key, key->key))) {
        KRX_AESSchedule_Clear(schedule);
        s = nullptr;
    }
    if (!s) {
        if ((*code = KRX_AESEncrypt_Initialize(&schedule->run, key)) != 0)
            return -1;
        s = schedule->run.m_I;
    } else if (cbc_setiv(key->iv, KRX_AES_BLOCK, &s->cbc) != CRYPT_OK) {
        *code = 1;
        return -1;
    }
    s->bufIndex = 0;  // a failed earlier run may have left input pending
    return Pass(&schedule->run, step, finish, in, length, out, outLength, code);
}

void ReportEncrypt(int r, int code)
{
    if (r == -3)
        wrintf("KRX_AESEncrypt_FinishEncryption: %i", code);
}

void ReportDecrypt(int r, int code)
{
    if (r == -1)
        wrintf("KRX_AESEncrypt_Initialize: %i\r\n", code);
    else if (r == -2)
        wrintf("KRX_AESEncrypt_DecryptBytes: %i\r\n", code);
    else if (r == -3)
        wrintf("KRX_AESEncrypt_FinishDecryption: %i\r\n", code);
}

}  // namespace

int KRX_AESEncryption_QuickEncrypt(const KRX_AESKey* key, const uint8_t* in, uint32_t length, uint8_t* out,
                                   uint32_t* outLength)
{
    int code = 3;  // an empty plaintext is refused as a finish without room, as callers know it
    int r = length ? Run(key, KRX_AESEncrypt_EncryptBytes, KRX_AESEncrypt_FinishEncryption, in, length, out, outLength,
                         &code)
                   : -3;
    ReportEncrypt(r, code);
    return r;
}

int KRX_AESEncryption_QuickDecrypt(const KRX_AESKey* key, const uint8_t* in, uint32_t length, uint8_t* out,
                                   uint32_t* outLength)
{
    int code = 0;
    int r = Run(key, KRX_AESEncrypt_DecryptBytes, KRX_AESEncrypt_FinishDecryption, in, length, out, outLength, &code);
    ReportDecrypt(r, code);
    return r;
}

void KRX_AESSchedule_Clear(KRX_AESSchedule* schedule)
{
    if (schedule && schedule->run.m_I)
        KRX_AESEncrypt_Dispose(&schedule->run);  // wipes the expanded key
}

int KRX_AESSchedule_QuickEncrypt(KRX_AESSchedule* schedule, const KRX_AESKey* key, const uint8_t* in, uint32_t length,
                                 uint8_t* out, uint32_t* outLength)
{
    int code = 3;
    int r = length ? ScheduledRun(schedule, key, KRX_AESEncrypt_EncryptBytes, KRX_AESEncrypt_FinishEncryption, in,
                                  length, out, outLength, &code)
                   : -3;
    ReportEncrypt(r, code);
    return r;
}

int KRX_AESSchedule_QuickDecrypt(KRX_AESSchedule* schedule, const KRX_AESKey* key, const uint8_t* in, uint32_t length,
                                 uint8_t* out, uint32_t* outLength)
{
    int code = 0;
    int r = ScheduledRun(schedule, key, KRX_AESEncrypt_DecryptBytes, KRX_AESEncrypt_FinishDecryption, in, length, out,
                         outLength, &code);
    ReportDecrypt(r, code);
    return r;
}
