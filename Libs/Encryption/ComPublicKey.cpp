// The public key record: its image, its signature over id, expiry and key
// DER, and its key file. An image is parsed completely before the record is
// touched, and a record whose key did not import holds no key, so it never
// reports itself valid.
#include "Libs/Encryption/ComPublicKey.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/Encryption/KeyImage.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/HexBase64.h"
#include "Libs/TimeText.h"
#include "Libs/WAllocator.h"

namespace {

constexpr char kFolder[] = "certs";
constexpr char kExtension[] = ".public";
constexpr uint32_t kDerMax = 600;  // public DER of a 2048-bit key: 270 bytes
constexpr uint32_t kSignedMax = 16 + 8 + kDerMax;

// Size index of a key or signature size in bits: 1, 2, 0 for 0 bits, -1 otherwise.
int IndexOfBits(uint16_t bits)
{
    for (int i = 0; i < 3; i++)
        if (ComKey_Size_Value[i] == bits)
            return i;
    return -1;
}

bool Signed(const ComPublicKey* r) { return r->signSize == 1 || r->signSize == 2; }

// The public DER of key; 0 or ComKey_ToBytes' code.
int ExportDer(ComKey* key, uint8_t der[kDerMax], uint32_t* length)
{
    return ComKey_ToBytes(key, COMKEY_PUBLIC, der, kDerMax, length);
}

// The signed bytes (id, expires big-endian, public DER) into out; their
// length, or -1 when the DER export fails (printed).
int SignedBytes(ComPublicKey* r, uint8_t out[kSignedMax])
{
    uint32_t k = 0;
    if (int rc = ExportDer(r->key, out + 24, &k); rc != 0) {
        wrintf("ComKey_ToBytes(%i): %i\r\n", int(kDerMax), rc);
        return -1;
    }
    r->keyLength = uint16_t(k);
    keyimage::Writer w{out};
    w.Bytes(r->id.bytes, 16);
    w.U64(r->expires);
    return int(24 + k);
}

// The record's signature checked with key: 0, -1 no key, -2 export, -5 unsigned, -6 does not verify.
int CheckSignature(ComPublicKey* r, ComKey* key)
{
    if (!r->key)
        return -1;
    if (!r->isSigned || !Signed(r))
        return -5;
    uint8_t bytes[kSignedMax];
    int n = SignedBytes(r, bytes);
    if (n < 0)
        return -2;
    int rc =
        key ? ComKey_VerifySignature(key, bytes, uint32_t(n), r->signature, ComKey_Sign_Size_Value[r->signSize]) : -1;
    if (rc != 0) {
        wrintf("ComKey_VerifySignature: %i\r\n", rc);
        return -6;
    }
    return 0;
}

bool SelfSigned(const ComPublicKey* r) { return uuid_Compare(r->signID.bytes, r->id.bytes) == 0; }

// Both keys hold the same public key.
bool SameKey(ComKey* a, ComKey* b)
{
    uint8_t da[kDerMax], db[kDerMax];
    uint32_t la = 0, lb = 0;
    return a && b && ExportDer(a, da, &la) == 0 && ExportDer(b, db, &lb) == 0 && la == lb && memcmp(da, db, la) == 0;
}

// Whether key is the one signID names: the record's own for a self-signed
// record, else the key on file for signID.
bool IsSignersKey(ComPublicKey* r, ComKey* key)
{
    if (SelfSigned(r))
        return SameKey(key, r->key);
    ComPublicKey signer;
    bool same = ComPublicKey_Initialize(&signer, r->signID.string) == 1 && SameKey(key, signer.key);
    ComPublicKey_Dispose(&signer);
    return same;
}

// The path given, else the record's default one.
void CopyPath(char* out, size_t size, const ComPublicKey* r, const char* path)
{
    if (path)
        snprintf(out, size, "%s", path);
    else
        keyimage::Path(out, size, r->id.string, kExtension);
}

}  // namespace

int ComPublicKey_Initialize(ComPublicKey* record, const char* id)
{
    if (int r = KRX_RSA_InitializeLib(); r != 0) {
        wrintf("KRX_RSA_InitializeLib: %i\r\n", r);
        return -1;
    }
    memset(record, 0, sizeof *record);
    uuid_Update(&record->id);
    uuid_Update(&record->signID);
    if (!id)
        return 0;
    if (uuid_Parse(&record->id, id) != 0) {
        wrintf("uuid_Parse failed for id: \"%s\"\r\n", id);
        return -2;
    }
    return ComPublicKey_Load(record) == 0 ? 1 : 0;
}

int ComPublicKey_InitializePtr(const char* id, ComPublicKey** out)
{
    return HeapRecord_InitializePtr(
        out, {.onlyNegativeFails = true, .log = "ComPublicKey_Initialize: %i\r\n", .heap = &ComPublicKey::heap},
        ComPublicKey_Initialize, id);
}

bool ComPublicKey_IsValid(const ComPublicKey* record) { return record->key != nullptr; }

ComKey* ComPublicKey_GetKey(ComPublicKey* record) { return record->key; }

int ComPublicKey_SetMail(ComPublicKey* record, const char* mail)
{
    size_t n = mail ? strlen(mail) : 0;
    if (n > COMPUBLICKEY_MAIL_MAX)
        return -1;
    memcpy(record->mail, mail ? mail : "", n);
    record->mail[n] = 0;
    return 0;
}

char* ComPublicKey_GetPath(const char* id)
{
    return keyimage::Path(g_StringBuffer, STRING_BUFFER_SIZE, id, kExtension);
}

void ComPublicKey_Dispose(ComPublicKey* record)
{
    ComKey_DisposePtr(&record->key);
    if (record->heap)
        WAllocator_Free(record);
}

void ComPublicKey_DisposePtr(ComPublicKey** record) { HeapRecord_ReleasePtr(record, ComPublicKey_Dispose); }

void ComPublicKey_Copy(ComPublicKey* destination, ComPublicKey* source)
{
    Buffer buffer;
    if (Buffer_Allocate(&buffer, 1024, 1) != 0)
        return;
    if (ComPublicKey_ToBuffer(source, &buffer, nullptr) == 0)
        ComPublicKey_FromBuffer(destination, &buffer);
    Buffer_Free(&buffer);
}

int ComPublicKey_Sign(ComPublicKey* record, uint64_t expires, const uint8_t signerID[16], ComKey* signerPrivate)
{
    if (!record->key)
        return -1;
    record->expires = expires;
    uint8_t bytes[kSignedMax];
    int n = SignedBytes(record, bytes);
    if (n < 0)
        return -2;
    uint8_t sig[256];
    uint32_t length = sizeof sig;
    if (int rc = ComKey_CreateSignature(signerPrivate, bytes, uint32_t(n), sig, &length); rc != 0) {
        wrintf("ComKey_CreateSignature(%i): %i\r\n", n, rc);
        return -3;
    }
    int index = length == ComKey_Sign_Size_Value[1] ? 1 : length == ComKey_Sign_Size_Value[2] ? 2 : -1;
    if (index < 0)
        return -4;
    memset(record->signature, 0, sizeof record->signature);
    memcpy(record->signature, sig, length);
    record->signSize = uint32_t(index);
    uuid_Set(&record->signID, signerID);
    record->isSigned = 1;
    record->isVerified = 0;  // a verification of an earlier signature says nothing of this one
    record->isSelfSigned = SelfSigned(record);
    return 0;
}

int ComPublicKey_Verify(ComPublicKey* record, ComKey* signerPublic)
{
    if (int rc = CheckSignature(record, signerPublic); rc != 0)
        return rc;
    // A valid signature by some key is not enough: it must be the signer's.
    if (!IsSignersKey(record, signerPublic)) {
        wrintf("ComPublicKey_Verify: the key is not the one of signer %s\r\n", record->signID.string);
        return -7;
    }
    record->isVerified = 1;
    record->isSelfSigned = SelfSigned(record);
    return 0;
}

int ComPublicKey_VerifyUnder(ComPublicKey* record, ComKey* signerPublic)
{
    if (int rc = CheckSignature(record, signerPublic); rc != 0)
        return rc;
    record->isVerified = 1;
    record->isSelfSigned = SelfSigned(record);
    return 0;
}

bool ComPublicKey_SameKey(ComKey* a, ComKey* b) { return SameKey(a, b); }

uint16_t ComPublicKey_GetBytesSize(const ComPublicKey* record)
{
    uint32_t signature = Signed(record) ? 16 + ComKey_Sign_Size_Value[record->signSize] : 0;
    return uint16_t(31 + strlen(record->mail) + record->keyLength + signature);
}

int ComPublicKey_ToBytes(ComPublicKey* record, uint8_t* out, uint32_t* length)
{
    if (!record->key || record->keySize < 1 || record->keySize > 2)
        return -1;
    uint8_t der[kDerMax];
    uint32_t k = 0;
    if (int rc = ExportDer(record->key, der, &k); rc != 0) {
        wrintf("ComKey_ToBytes(%i): %i\r\n", int(kDerMax), rc);
        return -4;
    }
    record->keyLength = uint16_t(k);
    uint32_t total = ComPublicKey_GetBytesSize(record) + uint32_t(keyimage::kFrameSize);
    if (!out || *length < total)
        return -3;
    uint8_t m = uint8_t(strlen(record->mail));
    keyimage::Writer w =
        keyimage::Begin(out, uint16_t(total - keyimage::kFrameSize), record->id.bytes, record->mail, m);
    w.U64(record->expires);
    w.U16(ComKey_Size_Value[record->keySize]);
    w.U16(uint16_t(k));
    w.Bytes(der, k);
    if (Signed(record)) {
        w.U16(ComKey_Size_Value[record->signSize]);
        w.Bytes(record->signID.bytes, 16);
        w.Bytes(record->signature, ComKey_Sign_Size_Value[record->signSize]);
    } else {
        w.U16(0);
    }
    int n = keyimage::End(out, w, COMPUBLICKEY_CRC_SEED);
    *length = uint32_t(n);
    return n;
}

int ComPublicKey_FromBytes(ComPublicKey* record, const uint8_t* bytes, uint32_t* length)
{
    int version = 0;
    keyimage::Reader in{};
    if (int rc = keyimage::Open(bytes, length ? *length : 0, COMPUBLICKEY_CRC_SEED, &version, &in); rc != 0)
        return rc;
    uint8_t id[16];
    char mail[COMPUBLICKEY_MAIL_MAX + 1];
    keyimage::ReadIdentity(in, version, id, mail, COMPUBLICKEY_MAIL_MAX);
    uint64_t expires = in.U64();
    int keyIndex = IndexOfBits(in.U16());
    uint16_t k = in.U16();
    const uint8_t* der = in.Bytes(k);
    int signIndex = IndexOfBits(in.U16());
    if (!in.ok)
        return -3;
    if (keyIndex < 1)
        return -5;
    if (signIndex < 0)
        return -8;
    const uint8_t* signID = signIndex ? in.Bytes(16) : nullptr;
    const uint8_t* signature = signIndex ? in.Bytes(ComKey_Sign_Size_Value[signIndex]) : nullptr;
    if (!in.ok)
        return -3;

    record->isSigned = record->isVerified = record->isSelfSigned = 0;
    if (!record->key) {
        if (int rc = ComKey_InitializePtr(&record->key); rc != 0) {
            wrintf("ComKey_InitializePtr: %i\r\n", rc);
            return -6;
        }
    }
    if (int rc = ComKey_FromBytes(record->key, der, k); rc != 0) {
        wrintf("ComKey_FromBytes(%u): %i\r\n", unsigned(k), rc);
        ComKey_DisposePtr(&record->key);
        return -7;
    }
    uuid_Set(&record->id, id);
    memcpy(record->mail, mail, sizeof mail);
    record->expires = expires;
    record->keySize = uint32_t(keyIndex);
    record->keyLength = k;
    record->signSize = uint32_t(signIndex);
    memset(record->signature, 0, sizeof record->signature);
    uuid_Clear(&record->signID);
    uuid_Update(&record->signID);
    if (signIndex) {
        uuid_Set(&record->signID, signID);
        memcpy(record->signature, signature, ComKey_Sign_Size_Value[signIndex]);
        record->isSigned = 1;
        if (SelfSigned(record) && CheckSignature(record, record->key) == 0)
            record->isVerified = record->isSelfSigned = 1;
    }
    // The whole frame, slack bytes in L included, so that what follows stays aligned.
    uint32_t consumed = uint32_t(in.end - bytes) + 2;
    *length = consumed;
    return int(consumed);
}

int ComPublicKey_ToBuffer(ComPublicKey* record, Buffer* buffer, uint32_t* length)
{
    if (!record->key)
        return -1;
    uint8_t image[COMPUBLICKEY_FILE_MAX];
    uint32_t n = sizeof image;
    if (int rc = ComPublicKey_ToBytes(record, image, &n); rc < 0) {
        wrintf("ComPublicKey_ToBytes: %i\r\n", rc);
        return -5;
    }
    if (length)
        *length = n;
    constexpr int codes[] = {0, -3, -4, -6};  // no room, growth failed, forward write
    return codes[-keyimage::Append(buffer, image, n)];
}

int ComPublicKey_FromBuffer(ComPublicKey* record, Buffer* buffer)
{
    return keyimage::FromBuffer(record, buffer, ComPublicKey_FromBytes, "ComPublicKey_FromBytes");
}

int ComPublicKey_LoadFromFile(ComPublicKey* record, const char* path)
{
    char p[FOLDER_BUFFER_SIZE];
    CopyPath(p, sizeof p, record, path);
    int size = 0;
    FILE* file = keyimage::OpenForLoad(p, "public", &size);
    if (!file)
        return -1;
    if (size <= 0) {
        wrintf("File size is %i, deleting file!\r\n", size);
        File_Close(file);
        File_Remove(p);
        return -2;
    }
    uint8_t data[COMPUBLICKEY_FILE_MAX];
    int want = std::min(size, COMPUBLICKEY_FILE_MAX);
    int got = File_ReadAll(file, data, want);
    File_Close(file);
    if (got != want) {
        wrintf("File_ReadAll: %i\r\n", got);
        return -4;
    }
    uint32_t n = uint32_t(got);
    if (int rc = ComPublicKey_FromBytes(record, data, &n); rc < 0) {
        wrintf("ComPublicKey_FromBytes: %i\r\n", rc);
        wrintf(File_Remove(p) == 0 ? "File removed: %s\r\n" : "Failed to remove file: %s\r\n", p);
        return -5;
    }
    return 0;
}

int ComPublicKey_Load(ComPublicKey* record) { return ComPublicKey_LoadFromFile(record, nullptr); }

int ComPublicKey_SaveToFile(ComPublicKey* record, const char* path)
{
    char p[FOLDER_BUFFER_SIZE];
    CopyPath(p, sizeof p, record, path);
    wrintf("Writing public key to: \"%s\"", p);
    uint8_t image[COMPUBLICKEY_FILE_MAX];
    uint32_t n = sizeof image;
    if (int rc = ComPublicKey_ToBytes(record, image, &n); rc < 0) {
        wrintf("ComPublicKey_ToBytes: %i\r\n", rc);
        return -2;
    }
    return keyimage::Save(p, image, int(n));
}

int ComPublicKey_Save(ComPublicKey* record) { return ComPublicKey_SaveToFile(record, nullptr); }

int ComPublicKey_GetHash(ComPublicKey* record, uint8_t digest[16])
{
    memset(digest, 0, 16);
    uint8_t image[COMPUBLICKEY_FILE_MAX];
    uint32_t n = sizeof image;
    if (int rc = ComPublicKey_ToBytes(record, image, &n); rc < 0) {
        wrintf("ComPublicKey_ToBytes: %i\r\n", rc);
        return -1;
    }
    keyimage::Digest(image, n, digest);
    return 0;
}

int ComPublicKey_GetHashFromFile(const char* id, uint8_t digest[16])
{
    return File_Hash(nullptr, ComPublicKey_GetPath(id), digest);
}

int ComPublicKey_ValidateHashFromFile(const char* id, const uint8_t digest[16])
{
    return MD5_ValidateFile(ComPublicKey_GetPath(id), digest) == 1 ? 0 : -1;
}

int ComPublicKey_MailToID(const char* mail, uuid* out)
{
    ComPublicKey scratch;
    if (int rc = ComPublicKey_Initialize(&scratch, nullptr); rc < 0) {
        wrintf("ComPublicKey_Initialize: %i\r\n", rc);
        return -1;
    }
    int result = 1;
    tinydir_dir dir;
    if (Folder_Open(&dir, kFolder) == 0) {
        const size_t ext = strlen(kExtension);
        for (; Folder_HasNext(&dir); Folder_Next(&dir)) {
            Folder_Item item;
            if (Folder_ReadItem(&dir, &item) != 0 || item.is_folder)
                continue;
            size_t len = strlen(item.name);
            if (len <= 7)
                continue;
            wrintf("File name found: %s\r\n", item.name);
            if (strcmp(item.name + len - ext, kExtension) != 0)
                continue;
            char path[FOLDER_BUFFER_SIZE];
            snprintf(path, sizeof path, "%s/%s", kFolder, item.name);
            int rc = ComPublicKey_LoadFromFile(&scratch, path);
            wrintf("ComPublicKey_LoadFromFile: %i\r\n", rc);
            if (rc != 0)
                continue;
            wrintf("\"%s\" > \"%s\"\r\n", scratch.mail, mail);
            if (strcmp(scratch.mail, mail) == 0) {
                wrintf("ComPublicKey_LoadFromFile(%s): %i\r\n", path, rc);
                result = 0;
                break;
            }
        }
        Folder_Close(&dir);
    }
    if (result == 0)
        uuid_Copy(out, &scratch.id);
    ComPublicKey_Dispose(&scratch);
    return result;
}

void ComPublicKey_Printf(const char* title, ComPublicKey* record)
{
    auto yesNo = [](uint8_t flag) { return flag ? "True" : "False"; };
    wrintf("--------------%s--------------\r\n", title ? title : "ComPublicKey");
    wrintf("id: %s\r\n", record->id.string);
    wrintf("mail: %s\r\n", record->mail);
    char date[64];
    wrintf("expires: %s\r\n", ms_time_to_string("%Y-%m-%d", record->expires, 1, date, sizeof date));
    if (record->keySize == 0)
        wrintf("keySize: NONE\r\n");
    else
        wrintf("keySize: %sbits\r\n", record->keySize <= 2 ? ComKey_Size_Pri[record->keySize] : "Unknown");
    wrintf("isSigned: %s\r\n", yesNo(record->isSigned));
    wrintf("isVerified: %s\r\n", yesNo(record->isVerified));
    wrintf("isSelfSigned: %s\r\n", yesNo(record->isSelfSigned));
    if (record->isSigned) {
        wrintf("signID: %s\r\n", record->signID.string);
        if (record->signSize <= 2) {
            wrintf("signSize: %sbits\r\n", ComKey_Size_Pri[record->signSize]);
            wrintf("signature: ");
            hex_printf(record->signature, ComKey_Sign_Size_Value[record->signSize]);
            wrintf("\r\n");
        } else {
            wrintf("signSize: Unknown!\r\n");
        }
    }
    if (record->key) {
        uint8_t der[kDerMax];
        uint32_t k = 0;
        if (int rc = ExportDer(record->key, der, &k); rc != 0) {
            wrintf("ComKey_Export: %i\r\n", rc);
            return;
        }
        wrintf("\r\nKey: ");
        hex_printf(der, k);
        wrintf("\r\n");
    } else {
        wrintf("Key: NULL\r\n");
    }
    wrintf("----------------------------------------\r\n");
}
