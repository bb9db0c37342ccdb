// The private key record: its image and key file, and the passphrase lock.
// Locked key data is AES-256-CBC under PBKDF2-HMAC-MD5(passphrase, salt,
// 1024) with the record's IV. Clear key material lives only in the record's
// own areas and the usable ComKey; every local copy of it, of a passphrase
// or of a derived key is wiped before its storage is left, and none of them
// is ever printed or written to disk.
#include "Libs/Encryption/ComPrivateKey.h"

#include <cstdio>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/Encryption/KRX_AES.h"
#include "Libs/Encryption/KeyImage.h"
#include "Libs/File.h"
#include "Libs/HeapRecord.h"
#include "Libs/HexBase64.h"
#include "Libs/Path.h"
#include "Libs/Secret.h"
#include "Libs/WAllocator.h"

namespace {

constexpr char kExtension[] = ".private";
constexpr uint32_t kImageMax = 4096;
constexpr int kCharacters = sizeof(ComPrivateKey_CharacterSet) - 1;

bool Locked(const ComPrivateKey* r) { return r->lock_type == ComPrivateKey_Lock_AES_256_CBC; }

int IndexOfBits(uint16_t bits) { return bits == ComKey_Size_Value[1] ? 1 : bits == ComKey_Size_Value[2] ? 2 : -1; }

// The path given, else the record's default one.
void CopyPath(char* out, size_t size, const ComPrivateKey* r, const char* path)
{
    if (path)
        snprintf(out, size, "%s", path);
    else
        keyimage::Path(out, size, r->id.string, kExtension);
}

// The passphrase file of id, "<id>.pwd" in the working folder, into out.
char* PassphrasePath(char* out, size_t size, const char* id)
{
    snprintf(out, size, "%s.pwd", id);
    return out;
}

// A new usable key holding the private DER; NULL on failure (printed).
ComKey* ImportKey(const uint8_t* der, uint32_t length)
{
    ComKey* key = nullptr;
    if (int rc = ComKey_InitializePtr(&key); rc != 0) {
        wrintf("ComKey_InitializePtr: %i\r\n", rc);
        return nullptr;
    }
    if (int rc = ComKey_FromBytes(key, der, length); rc != 0) {
        wrintf("ComKey_FromBytes: %i\r\n", rc);
        ComKey_DisposePtr(&key);
    }
    return key;
}

// The AES key and IV of the record's lock from passphrase, or from the
// passphrase file when it is NULL or empty; false when there is none or the
// derivation fails (printed).
bool DeriveLockKey(const ComPrivateKey* r, const char* passphrase, KRX_AESKey* aes)
{
    char* loaded = nullptr;
    if (passphrase && *passphrase) {
        wrintf("Unlocking private key %s from passphrase...\r\n", r->id.string);
    } else {
        char path[FOLDER_BUFFER_SIZE];
        PassphrasePath(path, sizeof path, r->id.string);
        wrintf("No passphrase provided. Trying to load from password file \"%s\"...\r\n", path);
        if (!(loaded = File_LoadString(path))) {
            wrintf("No passphrase provided and no password file found for private key %s!\r\n", r->id.string);
            return false;
        }
        wrintf("Unlocking from password file \"%s\"...\r\n", path);
        passphrase = loaded;
    }
    uint32_t length = uint32_t(strlen(passphrase));
    int rc = length ? KRX_AESKeyGenerateFromPassphrase(reinterpret_cast<const uint8_t*>(passphrase), length, r->salt,
                                                       sizeof r->salt, COMPRIVATEKEY_ITERATIONS, aes)
                    : 1;  // an empty passphrase protects nothing
    if (loaded) {
        Secret_Wipe(loaded, length);
        WAllocator_Free(loaded);
    }
    if (rc != 0) {
        wrintf("KRX_AESKeyGenerateFromPassphrase: %i\r\n", rc);
        KRX_AESKey_Clear(aes);
        return false;
    }
    KRX_AESKey_SetIV(aes, r->iv);
    return true;
}

// The common body of the hard (soft false) and soft unlock.
ComKey* Unlock(ComPrivateKey* r, const char* passphrase, bool soft)
{
    wrintf("Unlocking private key %s...\r\n", r->id.string);
    if (r->key) {
        if (soft || !Locked(r))
            return r->key;
        ComKey_DisposePtr(&r->key);
    }
    if (!Locked(r))  // clear stored data after a soft lock: no passphrase needed
        return r->key = ImportKey(r->keyData, r->keyDataLength);

    KRX_AESKey aes;
    if (!DeriveLockKey(r, passphrase, &aes))
        return nullptr;
    uint8_t clear[COMPRIVATEKEY_DATA_MAX];
    uint32_t n = sizeof clear;
    int rc = KRX_AESEncryption_QuickDecrypt(&aes, r->keyData, r->keyDataLength, clear, &n);
    KRX_AESKey_Clear(&aes);
    if (rc != 0) {
        wrintf("KRX_AESEncryption_QuickDecrypt(%i): %i\r\n", int(r->keyDataLength), rc);
        wrintf("Failed to unlock private key %s!\r\n", r->id.string);
        Secret_Wipe(clear);
        return nullptr;
    }
    ComKey* key = ImportKey(clear, n);
    if (key && !soft) {
        Secret_Wipe(r->keyData);
        memcpy(r->keyData, clear, n);
        r->keyDataLength = uint16_t(n);
        r->lock_type = ComPrivateKey_Lock_None;
    }
    Secret_Wipe(clear);
    if (!key)
        return nullptr;
    r->key = key;
    wrintf("Private key %s unlocked!\r\n", r->id.string);
    return key;
}

// The image into a local area; its length or ComPrivateKey_ToBytes' code (printed).
int Encode(ComPrivateKey* r, uint8_t (&image)[kImageMax])
{
    uint32_t n = sizeof image;
    int rc = ComPrivateKey_ToBytes(r, image, &n);
    if (rc < 0)
        wrintf("ComPrivateKey_ToBytes: %i\r\n", rc);
    return rc;
}

}  // namespace

int ComPrivateKey_Initialize(ComPrivateKey* record, const char* id)
{
    if (int r = KRX_RSA_InitializeLib(); r != 0) {
        wrintf("KRX_RSA_InitializeLib: %i\r\n", r);
        return -1;
    }
    memset(record, 0, sizeof *record);
    uuid_Update(&record->id);
    if (!id)
        return 0;
    if (uuid_Parse(&record->id, id) != 0)
        return -2;
    return ComPrivateKey_Load(record) == 0 ? 1 : 0;
}

int ComPrivateKey_InitializePtr(const char* id, ComPrivateKey** out)
{
    return HeapRecord_InitializePtr(
        out, {.onlyNegativeFails = true, .log = "ComPrivateKey_Initialize: %i\r\n", .heap = &ComPrivateKey::heap},
        ComPrivateKey_Initialize, id);
}

bool ComPrivateKey_IsValid(const ComPrivateKey* record) { return record->keySize == 1 || record->keySize == 2; }

bool ComPrivateKey_IsUnlocked(const ComPrivateKey* record) { return record->key != nullptr; }

int ComPrivateKey_SetMail(ComPrivateKey* record, const char* mail)
{
    size_t n = mail ? strlen(mail) : 0;
    if (n > COMPRIVATEKEY_MAIL_MAX)
        return -1;
    memcpy(record->mail, mail ? mail : "", n);
    record->mail[n] = 0;
    return 0;
}

char* ComPrivateKey_GetPath(const char* id)
{
    return keyimage::Path(g_StringBuffer, STRING_BUFFER_SIZE, id, kExtension);
}

char* ComPrivateKey_GetPassphrasePath(const char* id) { return PassphrasePath(g_StringBuffer, STRING_BUFFER_SIZE, id); }

void ComPrivateKey_GeneratePassphrase(char* buffer, uint32_t length)
{
    s_read_KRX_ChosenRandomFunc(buffer, length);
    for (uint32_t i = 0; i < length; i++)
        buffer[i] = ComPrivateKey_CharacterSet[uint8_t(buffer[i]) % kCharacters];
}

int ComPrivateKey_SavePassphrase(const char* id, const char* passphrase)
{
    if (!passphrase)
        return -2;
    char path[FOLDER_BUFFER_SIZE];
    PassphrasePath(path, sizeof path, id);
    int rc = keyimage::Save(path, reinterpret_cast<const uint8_t*>(passphrase), int(strlen(passphrase)), 0600);
    return rc == 0 ? 0 : rc == -1 ? -1 : -2;
}

int ComPrivateKey_Generate(ComPrivateKey* record, int sizeIndex, const char* id, const char* passphrase)
{
    if (sizeIndex < 0 || sizeIndex > 2)
        return -1;
    if (id) {
        uuid parsed;
        if (uuid_Parse(&parsed, id) != 0)
            return -1;
        uuid_Copy(&record->id, &parsed);
    } else if (uuid_IsEmpty(record->id.bytes)) {
        uuid_Generate(&record->id);
    }
    const bool created = !record->key;
    if (created) {
        if (int rc = ComKey_InitializePtr(&record->key); rc != 0) {
            wrintf("ComKey_InitializePtr: %i\r\n", rc);
            return -2;
        }
    }
    if (int rc = ComKey_Generate(record->key, sizeIndex); rc != 0) {
        wrintf("ComKey_Generate: %i\r\n", rc);
        // An empty key object is no usable key; index 0 leaves a held key as it was.
        if (created || sizeIndex != 0)
            ComKey_DisposePtr(&record->key);
        return -3;
    }
    Secret_Wipe(record->keyData);
    uint32_t n = 0;
    if (int rc = ComKey_ToBytes(record->key, COMKEY_PRIVATE, record->keyData, sizeof record->keyData, &n); rc != 0) {
        wrintf("ComKey_ToBytes(%i): %i\r\n", int(sizeof record->keyData), rc);
        return -4;
    }
    record->keyDataLength = uint16_t(n);
    record->keySize = uint32_t(sizeIndex);
    record->lock_type = ComPrivateKey_Lock_None;
    memset(record->iv, 0, sizeof record->iv);
    memset(record->salt, 0, sizeof record->salt);
    if (passphrase) {
        if (int rc = ComPrivateKey_Lock(record, passphrase); rc != 0) {
            wrintf("ComPrivateKey_Lock: %i\r\n", rc);
            return -5;
        }
    }
    return 0;
}

int ComPrivateKey_Lock(ComPrivateKey* record, const char* passphrase)
{
    if (Locked(record))
        return -1;
    if (!record->key)
        return -2;
    uint8_t salt[COMPRIVATEKEY_SALT_SIZE], iv[COMPRIVATEKEY_IV_SIZE];
    s_read_KRX_ChosenRandomFunc(salt, sizeof salt);
    s_read_KRX_ChosenRandomFunc(iv, sizeof iv);
    KRX_AESKey aes;
    uint32_t length = passphrase ? uint32_t(strlen(passphrase)) : 0;
    int rc = length ? KRX_AESKeyGenerateFromPassphrase(reinterpret_cast<const uint8_t*>(passphrase), length, salt,
                                                       sizeof salt, COMPRIVATEKEY_ITERATIONS, &aes)
                    : 1;
    if (rc != 0) {
        wrintf("KRX_AESKeyGenerateFromPassphrase: %i\r\n", rc);
        KRX_AESKey_Clear(&aes);
        return -3;
    }
    KRX_AESKey_SetIV(&aes, iv);
    uint8_t cipher[COMPRIVATEKEY_DATA_MAX];
    uint32_t n = sizeof cipher;
    rc = KRX_AESEncryption_QuickEncrypt(&aes, record->keyData, record->keyDataLength, cipher, &n);
    KRX_AESKey_Clear(&aes);
    if (rc != 0) {
        wrintf("KRX_AESEncryption_QuickEncrypt(%i): %i\r\n", int(record->keyDataLength), rc);
        return -5;
    }
    Secret_Wipe(record->keyData);
    memcpy(record->keyData, cipher, n);
    record->keyDataLength = uint16_t(n);
    memcpy(record->salt, salt, sizeof salt);
    memcpy(record->iv, iv, sizeof iv);
    record->lock_type = ComPrivateKey_Lock_AES_256_CBC;
    ComKey_DisposePtr(&record->key);
    return 0;
}

ComKey* ComPrivateKey_Unlock(ComPrivateKey* record, const char* passphrase)
{
    return Unlock(record, passphrase, false);
}

ComKey* ComPrivateKey_SoftUnlock(ComPrivateKey* record, const char* passphrase)
{
    return Unlock(record, passphrase, true);
}

void ComPrivateKey_SoftLock(ComPrivateKey* record) { ComKey_DisposePtr(&record->key); }

int ComPrivateKey_ExportPublicKey(ComPrivateKey* record, ComPublicKey* publicKey)
{
    ComKey* key = ComPrivateKey_SoftUnlock(record, nullptr);
    wrintf("ComPrivateKey_SoftUnlock: %p\r\n", static_cast<void*>(key));
    if (!key)
        return -1;
    uint8_t der[kImageMax];
    uint32_t n = 0;
    if (int rc = ComKey_ToBytes(key, COMKEY_PUBLIC, der, sizeof der, &n); rc != 0) {
        wrintf("ComKey_Export: %i\r\n", rc);
        return -2;
    }
    uuid_Copy(&publicKey->id, &record->id);
    publicKey->keySize = record->keySize;
    if (!publicKey->key) {
        if (int rc = ComKey_InitializePtr(&publicKey->key); rc != 0) {
            wrintf("ComKey_InitializePtr: %i\r\n", rc);
            return -3;
        }
    }
    if (int rc = ComKey_FromBytes(publicKey->key, der, n); rc != 0) {
        wrintf("ComKey_FromBytes: %i\r\n", rc);
        ComKey_DisposePtr(&publicKey->key);  // no key, so the record does not pass for valid
        return -4;
    }
    publicKey->keyLength = uint16_t(n);
    return 0;
}

uint16_t ComPrivateKey_GetBytesSize(const ComPrivateKey* record)
{
    return uint16_t(22 + strlen(record->mail) + record->keyDataLength +
                    (Locked(record) ? COMPRIVATEKEY_IV_SIZE + COMPRIVATEKEY_SALT_SIZE : 0));
}

int ComPrivateKey_ToBytes(ComPrivateKey* record, uint8_t* out, uint32_t* length)
{
    if (!ComPrivateKey_IsValid(record))
        return -1;
    uint16_t L = ComPrivateKey_GetBytesSize(record);
    if (!out || !length || *length < uint32_t(L) + keyimage::kFrameSize)
        return -3;
    keyimage::Writer w = keyimage::Begin(out, L, record->id.bytes, record->mail, uint8_t(strlen(record->mail)));
    w.U8(uint8_t(record->lock_type));
    w.U16(ComKey_Size_Value[record->keySize]);
    w.U16(record->keyDataLength);
    w.Bytes(record->keyData, record->keyDataLength);
    if (Locked(record)) {
        w.Bytes(record->iv, sizeof record->iv);
        w.Bytes(record->salt, sizeof record->salt);
    }
    int n = keyimage::End(out, w, COMPRIVATEKEY_CRC_SEED);
    *length = uint32_t(n);
    return n;
}

int ComPrivateKey_FromBytes(ComPrivateKey* record, const uint8_t* bytes, uint32_t* length)
{
    int version = 0;
    keyimage::Reader in{};
    if (int rc = keyimage::Open(bytes, length ? *length : 0, COMPRIVATEKEY_CRC_SEED, &version, &in); rc != 0) {
        if (rc == -2)
            wrintf("ComPrivateKey_FromBytes: version read = %u current = %u\r\n", unsigned(bytes[0]),
                   unsigned(COMPRIVATEKEY_VERSION));
        return rc;
    }
    uint8_t id[16];
    char mail[COMPRIVATEKEY_MAIL_MAX + 1];
    keyimage::ReadIdentity(in, version, id, mail, COMPRIVATEKEY_MAIL_MAX);
    uint8_t lockType = in.U8();
    int keyIndex = IndexOfBits(in.U16());
    uint16_t d = in.U16();
    if (!in.ok)
        return -3;
    if (keyIndex < 0)
        return -5;
    if (d > COMPRIVATEKEY_DATA_MAX)
        return -6;
    const bool locked = lockType == ComPrivateKey_Lock_AES_256_CBC;
    const uint8_t* data = in.Bytes(d);
    const uint8_t* iv = locked ? in.Bytes(COMPRIVATEKEY_IV_SIZE) : nullptr;
    const uint8_t* salt = locked ? in.Bytes(COMPRIVATEKEY_SALT_SIZE) : nullptr;
    if (!in.ok)
        return -3;

    ComKey_DisposePtr(&record->key);
    if (!locked && !(record->key = ImportKey(data, d)))
        return -7;
    uuid_Set(&record->id, id);
    memcpy(record->mail, mail, sizeof mail);
    record->lock_type = lockType;
    record->keySize = uint32_t(keyIndex);
    Secret_Wipe(record->keyData);
    memcpy(record->keyData, data, d);
    record->keyDataLength = d;
    memset(record->iv, 0, sizeof record->iv);
    memset(record->salt, 0, sizeof record->salt);
    if (locked) {
        memcpy(record->iv, iv, sizeof record->iv);
        memcpy(record->salt, salt, sizeof record->salt);
    }
    uint32_t consumed = uint32_t(in.end - bytes) + 2;  // the whole frame, slack in L included
    *length = consumed;
    return int(consumed);
}

int ComPrivateKey_ToBuffer(ComPrivateKey* record, Buffer* buffer, uint32_t* length)
{
    uint8_t image[kImageMax];
    int n = Encode(record, image);
    if (n < 0)
        return -5;
    if (length)
        *length = uint32_t(n);
    constexpr int codes[] = {0, -2, -3, -6};  // no room, growth failed, forward write
    int rc = codes[-keyimage::Append(buffer, image, uint32_t(n))];
    Secret_Wipe(image);
    return rc;
}

int ComPrivateKey_FromBuffer(ComPrivateKey* record, Buffer* buffer)
{
    return keyimage::FromBuffer(record, buffer, ComPrivateKey_FromBytes, "ComPrivateKey_FromBytes");
}

int ComPrivateKey_LoadFromFile(ComPrivateKey* record, const char* path)
{
    char p[FOLDER_BUFFER_SIZE];
    CopyPath(p, sizeof p, record, path);
    int size = 0;
    FILE* file = keyimage::OpenForLoad(p, "private", &size);
    if (!file)
        return -1;
    if (size <= 0) {
        wrintf("File_GetSize: %i\r\n", size);
        File_Close(file);
        return -2;
    }
    auto* data = static_cast<uint8_t*>(WAllocator_Alloc(uint32_t(size)));
    if (!data) {
        File_Close(file);
        return -3;
    }
    int got = File_ReadAll(file, data, size);
    File_Close(file);
    int result = 0;
    if (got != size) {
        wrintf("File_ReadAll: %i\r\n", got);
        result = -4;
    } else {
        uint32_t n = uint32_t(size);
        if (int rc = ComPrivateKey_FromBytes(record, data, &n); rc < 0) {
            wrintf("ComPrivateKey_FromBytes: %i\r\n", rc);
            result = -5;
        }
    }
    Secret_Wipe(data, size_t(size));  // an unlocked file holds the clear key
    WAllocator_Free(data);
    return result;
}

int ComPrivateKey_Load(ComPrivateKey* record) { return ComPrivateKey_LoadFromFile(record, nullptr); }

int ComPrivateKey_SaveToFile(ComPrivateKey* record, const char* path)
{
    char p[FOLDER_BUFFER_SIZE];
    CopyPath(p, sizeof p, record, path);
    wrintf("Writing private key to: \"%s\"", p);
    uint8_t image[kImageMax];
    int n = Encode(record, image);
    if (n < 0)
        return -2;
    int rc = -5;
    if (Locked(record))
        rc = keyimage::Save(p, image, n, 0600);  // locked, but still nobody else's to read
    else
        wrintf("ComPrivateKey_SaveToFile: the key is not locked, nothing written\r\n");
    Secret_Wipe(image);
    return rc;
}

int ComPrivateKey_Save(ComPrivateKey* record) { return ComPrivateKey_SaveToFile(record, nullptr); }

int ComPrivateKey_GetHash(ComPrivateKey* record, uint8_t digest[16])
{
    memset(digest, 0, 16);
    uint8_t image[kImageMax];
    int n = Encode(record, image);
    if (n < 0)
        return -1;
    keyimage::Digest(image, uint32_t(n), digest);
    Secret_Wipe(image);
    return 0;
}

int ComPrivateKey_GetHashFromFile(const char* id, uint8_t digest[16])
{
    return File_Hash(nullptr, ComPrivateKey_GetPath(id), digest);
}

int ComPrivateKey_ValidateHashFromFile(const char* id, const uint8_t digest[16])
{
    return MD5_ValidateFile(ComPrivateKey_GetPath(id), digest) == 1 ? 0 : -1;
}

void ComPrivateKey_Printf(const char* title, ComPrivateKey* record)
{
    wrintf("--------------%s--------------\r\n", title ? title : "ComPrivateKey");
    wrintf("id: %s\r\n", record->id.string);
    wrintf("mail: %s\r\n", record->mail);
    if (!ComPrivateKey_IsValid(record)) {
        wrintf("key: NO KEY!\r\n");
    } else if (record->lock_type == ComPrivateKey_Lock_None) {
        wrintf("lock_type: None\r\n");  // the stored data is the clear key: never shown
    } else if (Locked(record)) {
        wrintf("lock_type: AES_256_CBC\r\n");
        wrintf("\r\nIV: ");
        hex_printf_ex(record->iv, sizeof record->iv);
        wrintf("\r\nSalt: ");
        hex_printf_ex(record->salt, sizeof record->salt);
        wrintf("\r\n\r\nKey (encrypted): ");
        hex_printf_ex(record->keyData, record->keyDataLength);
        wrintf("\r\n\r\n");
    } else {
        wrintf("lock_type: Unknown!\r\n");
    }
    wrintf("----------------------------------------\r\n");
}

void ComPrivateKey_Dispose(ComPrivateKey* record)
{
    ComKey_DisposePtr(&record->key);
    uint8_t heap = record->heap;
    Secret_Wipe(*record);
    if (heap)
        WAllocator_Free(record);
}

void ComPrivateKey_DisposePtr(ComPrivateKey** record) { HeapRecord_ReleasePtr(record, ComPrivateKey_Dispose); }
