#include "services/Auth_License.h"

#include <cstdio>
#include <cstring>

#include "Libs/File.h"
#include "Libs/Path.h"
#include "Libs/Secret.h"

namespace {

bool AnyNonZero(const uint8_t* bytes, size_t n)
{
    uint8_t any = 0;
    for (size_t i = 0; i < n; i++)
        any |= bytes[i];
    return any != 0;
}

// Secrets compared without an early exit.
bool Differ(const uint8_t* a, const uint8_t* b, size_t n)
{
    uint8_t diff = 0;
    for (size_t i = 0; i < n; i++)
        diff |= uint8_t(a[i] ^ b[i]);
    return diff != 0;
}

int Set(Auth_License* r, uint8_t* field, const uint8_t* bytes, int length)
{
    if (uint32_t(length) > AUTH_LICENSE_SECRET || (length > 0 && !bytes))
        return -1;
    Secret_Wipe(field, AUTH_LICENSE_SECRET);
    if (length > 0)
        memcpy(field, bytes, size_t(length));
    Auth_License_Update(r);
    return 0;
}

struct FileCloser {
    FILE* f;
    ~FileCloser()
    {
        if (f)
            fclose(f);
    }
};

}  // namespace

int (*g_Auth_License_WriteFile)(const char*, const uint8_t*, int) = Auth_License_WriteFileAtomic;

void Auth_License_Initialize(Auth_License* r, const char* idText, uint8_t flag)
{
    memset(r, 0, sizeof *r);
    if (!idText || uuid_Parse(&r->id, idText) != 0)
        uuid_Clear(&r->id);
    uuid_Update(&r->id);
    r->flag = flag;
}

void Auth_License_Update(Auth_License* r)
{
    r->hasFingerprint = AnyNonZero(r->fingerprint, AUTH_LICENSE_SECRET);
    r->hasKey = AnyNonZero(r->key, AUTH_LICENSE_SECRET);
}

int Auth_License_ReadFromBuffer(Auth_License* r, const uint8_t* bytes, int count)
{
    if (count < AUTH_LICENSE_IMAGE || !bytes)
        return -1;
    memset(r, 0, sizeof *r);
    memcpy(r->fingerprint, bytes, AUTH_LICENSE_SECRET);
    memcpy(r->key, bytes + AUTH_LICENSE_KEY_AT, AUTH_LICENSE_SECRET);
    r->flag = bytes[AUTH_LICENSE_FLAG_AT] != 0;
    uuid_Set(&r->id, bytes + AUTH_LICENSE_ID_AT);
    uuid_Update(&r->id);
    Auth_License_Update(r);
    return 0;
}

int Auth_License_ReadFromFile(Auth_License* r, const char* path)
{
    // Read-only: a record on a read-only file or file system is still there.
    FileCloser file{fopen(Folder_GetFullPath(path), "rb")};
    if (!file.f)
        return 1;
    uint8_t image[AUTH_LICENSE_IMAGE];
    size_t n = fread(image, 1, sizeof image, file.f);
    int result = Auth_License_ReadFromBuffer(r, image, int(n));
    Secret_Wipe(image);
    return result;
}

int Auth_License_SetFingerprint(Auth_License* r, const uint8_t* bytes, int length)
{
    return Set(r, r->fingerprint, bytes, length);
}

int Auth_License_SetKey(Auth_License* r, const uint8_t* bytes, int length) { return Set(r, r->key, bytes, length); }

void Auth_License_ClearFingerprint(Auth_License* r)
{
    Secret_Wipe(r->fingerprint, AUTH_LICENSE_SECRET);
    r->hasFingerprint = 0;
}

void Auth_License_ClearKey(Auth_License* r)
{
    Secret_Wipe(r->key, AUTH_LICENSE_SECRET);
    r->hasKey = 0;
}

int Auth_License_WriteToBuffer(const Auth_License* r, uint8_t* out, int length)
{
    if (length < AUTH_LICENSE_IMAGE || !out)
        return -1;
    memset(out, 0, size_t(length));
    memcpy(out, r->fingerprint, AUTH_LICENSE_SECRET);
    memcpy(out + AUTH_LICENSE_KEY_AT, r->key, AUTH_LICENSE_SECRET);
    out[AUTH_LICENSE_FLAG_AT] = r->flag != 0;  // any set flag is stored as 1, and reads back as 1
    memcpy(out + AUTH_LICENSE_ID_AT, r->id.bytes, 16);
    return AUTH_LICENSE_IMAGE;
}

int Auth_License_WriteFileAtomic(const char* path, const uint8_t* image, int length)
{
    File_AtomicWriter writer;
    if (File_AtomicWriter_OpenMode(&writer, Folder_GetFullPath(path), 0600) != 0)
        return -2;
    if (fwrite(image, 1, size_t(length), writer.file) != size_t(length)) {
        File_AtomicWriter_Abort(&writer);
        return -3;
    }
    return File_AtomicWriter_Commit(&writer) == 0 ? 0 : -3;
}

int Auth_License_WriteToFile(const Auth_License* r, const char* path)
{
    uint8_t image[AUTH_LICENSE_IMAGE];
    Auth_License_WriteToBuffer(r, image, sizeof image);
    int result = g_Auth_License_WriteFile(path, image, sizeof image);
    Secret_Wipe(image);
    if (result != 0)
        return result;
    Auth_License back;
    if (Auth_License_ReadFromFile(&back, path) != 0)
        result = -4;
    else if (memcmp(back.id.bytes, r->id.bytes, 16) != 0)
        result = -5;
    else if (Differ(back.fingerprint, r->fingerprint, AUTH_LICENSE_SECRET))
        result = -6;
    else if (Differ(back.key, r->key, AUTH_LICENSE_SECRET))
        result = -7;
    Secret_Wipe(back);
    return result;
}

int Auth_License_Copy(Auth_License* destination, const Auth_License* source)
{
    uint8_t image[AUTH_LICENSE_IMAGE];
    int result = Auth_License_WriteToBuffer(source, image, sizeof image) != AUTH_LICENSE_IMAGE ? -1
                 : Auth_License_ReadFromBuffer(destination, image, sizeof image) != 0          ? -2
                                                                                               : 0;
    Secret_Wipe(image);
    return result;
}
