#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <type_traits>

#include "Libs/Console.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/Path.h"
#include "Libs/SystemTime.h"
#include "Libs/UUID.h"
#include "Libs/WAllocator.h"
#include "services/Auth_Server.h"
#include "services/Auth_Server_Memory.h"

namespace {

template <class Key>
struct Kind;
template <>
struct Kind<ComPublicKey> {
    static constexpr const char* extension = ".public";
    static constexpr const char* name = "public";
    static int Initialize(ComPublicKey* k) { return ComPublicKey_Initialize(k, nullptr); }
    static int FromBytes(ComPublicKey* k, const uint8_t* b, uint32_t* n) { return ComPublicKey_FromBytes(k, b, n); }
    static void Dispose(ComPublicKey* k) { ComPublicKey_Dispose(k); }
};
template <>
struct Kind<ComPrivateKey> {
    static constexpr const char* extension = ".private";
    static constexpr const char* name = "private";
    static int Initialize(ComPrivateKey* k) { return ComPrivateKey_Initialize(k, nullptr); }
    static int FromBytes(ComPrivateKey* k, const uint8_t* b, uint32_t* n) { return ComPrivateKey_FromBytes(k, b, n); }
    static void Dispose(ComPrivateKey* k) { ComPrivateKey_Dispose(k); }
};

bool EndsWith(const char* name, const char* end)
{
    size_t n = strlen(name), e = strlen(end);
    return n >= e && strcmp(name + n - e, end) == 0;
}

// The image in path parsed into key (set up empty by the caller): 0, -1 the
// file cannot be read, -2 it does not parse. The file stays as it is.
template <class Key>
int ReadKey(const std::string& path, Key* key)
{
    FILE* file = fopen(Folder_GetFullPath(path.c_str()), "rb");
    if (!file)
        return -1;
    uint8_t data[COMPUBLICKEY_FILE_MAX];
    size_t got = fread(data, 1, sizeof data, file);
    fclose(file);
    uint32_t length = uint32_t(got);
    return got > 0 && Kind<Key>::FromBytes(key, data, &length) >= 0 ? 0 : -2;
}

// A heap record of key's kind holding the first readable file of paths: 0, -1.
template <class Key>
int LoadFirst(std::initializer_list<std::string> paths, Key** out)
{
    auto* key = (Key*)WAllocator_Alloc(sizeof(Key));
    if (!key || Kind<Key>::Initialize(key) != 0) {
        WAllocator_Free(key);
        return -1;
    }
    for (const std::string& path : paths)
        if (ReadKey(path, key) == 0) {
            key->heap = 1;
            *out = key;
            return 0;
        }
    Kind<Key>::Dispose(key);
    WAllocator_Free(key);
    return -1;
}

// Calls found(key, path) for each parsable key file of folder with the kind's
// extension and a name longer than shortest, until found answers true: 0
// found, 1 none, -1 no scratch record.
template <class Key, class F>
int Scan(const std::string& folder, size_t shortest, F found)
{
    Key key;
    if (Kind<Key>::Initialize(&key) != 0)
        return -1;
    int result = 1;
    if (DIR* dir = opendir(Folder_GetFullPath(folder.c_str()))) {
        while (dirent* entry = readdir(dir)) {
            if (strlen(entry->d_name) <= shortest || !EndsWith(entry->d_name, Kind<Key>::extension))
                continue;
            Kind<Key>::Dispose(&key);
            Kind<Key>::Initialize(&key);
            std::string path = folder + "/" + entry->d_name;
            if (ReadKey(path, &key) != 0) {
                wrintf("Skipping key file that does not parse: %s\r\n", entry->d_name);
                continue;
            }
            if (found(key, path)) {
                result = 0;
                break;
            }
        }
        closedir(dir);
    }
    Kind<Key>::Dispose(&key);
    return result;
}

template <class Key>
int Search(Auth_Server* server, const char* text, Key** out)
{
    Key* key = nullptr;
    uuid id{};
    if (text && uuid_Validate(text) && uuid_Parse(&id, text) == 0) {
        wrintf("This is a uuid!\r\n");
        std::string file = std::string(text) + Kind<Key>::extension;
        std::string inSigned = std::string(server->root) + "/signed/" + file;
        // Public keys are public: the device key folder holds the server's and
        // the ones it accepted. Its private keys are never handed out.
        int r = std::is_same_v<Key, ComPublicKey> ? LoadFirst<Key>({inSigned, "certs/" + file}, &key)
                                                  : LoadFirst<Key>({inSigned}, &key);
        if (r != 0)
            return -1;
    } else if (text && strchr(text, '@')) {
        wrintf("This is a mail!\r\n");
        std::string folder = std::string(server->root) + "/signed";
        wrintf("Searching for key in path: \"%s\"\r\n", folder.c_str());
        std::string found;
        int r = Scan<Key>(folder, 7, [&](Key& k, const std::string& path) {
            found = path;
            return strcmp(k.mail, text) == 0;
        });
        if (r != 0 || LoadFirst<Key>({found}, &key) != 0)
            return r < 0 ? -1 : -3;
    } else {
        return -1;
    }
    if (out)
        *out = key;
    else
        Kind<Key>::Dispose(key);  // a heap record frees itself
    return 0;
}

}  // namespace

int Auth_Server_ReadPublicKey(const char* path, ComPublicKey* key) { return ReadKey(path, key); }

int Auth_Server_ReadPrivateKey(const char* path, ComPrivateKey* key) { return ReadKey(path, key); }

int Auth_Server_SearchPublicKey(Auth_Server* server, const char* text, ComPublicKey** key)
{
    return Search(server, text, key);
}

int Auth_Server_SearchPrivateKey(Auth_Server* server, const char* text, ComPrivateKey** key)
{
    return Search(server, text, key);
}

int Auth_Server_MailToID_Path(Auth_Server*, const char* mail, uint8_t* id, const char* folder)
{
    wrintf("Searching for key id in path: \"%s\"\r\n", folder);
    auto match = [&](auto& key, const std::string&) {
        if (strcmp(key.mail, mail) != 0)
            return false;
        if (id)
            memcpy(id, key.id.bytes, 16);
        return true;
    };
    int r = Scan<ComPrivateKey>(folder, 8, match);
    return r == 1 ? Scan<ComPublicKey>(folder, 8, match) : r;
}

int Auth_Server_MailToID(Auth_Server* server, const char* mail, uint8_t* id, int mode)
{
    std::string root = server->root;
    if (mode != AUTH_MAIL_UNSIGNED && Auth_Server_MailToID_Path(server, mail, id, (root + "/signed").c_str()) == 0)
        return 0;
    if (mode != AUTH_MAIL_SIGNED && Auth_Server_MailToID_Path(server, mail, id, (root + "/unsigned").c_str()) == 0)
        return 0;
    return 1;
}

namespace {

// The mail of the public key file at path: 0, -1 no record, -3 no such file or it does not parse.
int MailOf(Auth_Server* server, const std::string& path, std::string* mail)
{
    Auth_Server_Memory* memory = server->memory;
    Auth_Server_Memory::Mail* known = nullptr;
    if (memory)
        if (auto at = memory->mails.find(path); at != memory->mails.end())
            known = &at->second;
    const uint64_t now = SystemMonotonicMS(nullptr);
    if (known && now - known->checked < 1000) {
        *mail = known->mail;
        return 0;
    }
    struct stat st;
    if (stat(Folder_GetFullPath(path.c_str()), &st) != 0) {
        if (known)
            memory->mails.erase(path);
        return -3;
    }
    const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, length = int64_t(st.st_size);
    if (known && known->inode == int64_t(st.st_ino) && known->mtime_ns == mtime && known->size == length) {
        known->checked = now;
        *mail = known->mail;
        return 0;
    }
    ComPublicKey key;
    if (ComPublicKey_Initialize(&key, nullptr) != 0)
        return -1;
    int r = ReadKey(path, &key) == 0 ? 0 : -3;
    if (r == 0) {
        *mail = key.mail;
        if (memory)
            memory->mails[path] = {int64_t(st.st_ino), mtime, length, now, key.mail};
    }
    ComPublicKey_Dispose(&key);
    return r;
}

}  // namespace

int Auth_Server_IDtoMail(Auth_Server* server, const uint8_t id[16], char* out, int size)
{
    char text[37];
    uuid_ToString(id, text);
    std::string root = server->root, file = std::string(text) + ".public", mail;
    int result = MailOf(server, root + "/signed/" + file, &mail);
    if (result == -3)
        result = MailOf(server, root + "/unsigned/" + file, &mail);
    if (result != 0)
        return result;
    if (int(mail.size()) + 1 > size)
        return -2;
    memcpy(out, mail.c_str(), mail.size() + 1);
    wrintf("Found mail \"%s\"\r\n", out);
    return 0;
}
