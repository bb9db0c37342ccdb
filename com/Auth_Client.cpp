#include "com/Auth_Client.h"

#include <cstring>
#include <sys/stat.h>

#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/WAllocator.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "com/vOduSession.h"

Auth_Client* g_AuthClient = nullptr;
uint32_t g_AuthClient_MaxOtherKeys = 64;

namespace {

Auth_ClientKeyStamp Stamp(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return {};
    return {int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, int64_t(st.st_size)};
}

bool Same(const Auth_ClientKeyStamp& a, const Auth_ClientKeyStamp& b)
{
    return a.mtime_ns == b.mtime_ns && a.size == b.size;
}

ComValue UUIDValue(const char* text)
{
    ComValue v;
    ComValue_Clear(&v);
    uuid id;
    if (uuid_Parse(&id, text) == 0) {
        v.type = ComValue_Type_UUID;
        v.size = 16;
        memcpy(v.value.bytes, id.bytes, 16);
    }
    return v;
}

int CountOthers(const Auth_Client* client)
{
    int n = 0;
    for (LinkedListNode* node = client->keys.head; node; node = node->next)
        n += static_cast<Auth_ClientKey*>(node->item)->kind == 1;
    return n;
}

}  // namespace

int Auth_Client_InitializeGlobal()
{
    if (g_AuthClient)
        return 0;
    return Auth_Client_InitializePtr(&g_AuthClient);
}

int Auth_Client_InitializePtr(Auth_Client** out)
{
    auto* client = static_cast<Auth_Client*>(WAllocator_Alloc(sizeof(Auth_Client)));
    wrintf("Auth_Client_InitializePtr(%p)\r\n", static_cast<void*>(client));
    if (!client)
        return -1;
    if (int r = Auth_Client_Initialize(client); r != 0) {
        wrintf("Auth_Client_Initialize: %i\r\n", r);
        WAllocator_Free(client);
        return -2;
    }
    *out = client;
    return 0;
}

int Auth_Client_Initialize(Auth_Client* client)
{
    memset(static_cast<void*>(client), 0, sizeof *client);
    LinkedList_Initialize(&client->keys);
    client->networkId = UUIDValue(AUTH_CLIENT_NETWORK_ID);
    client->serverId = UUIDValue(AUTH_CLIENT_SERVER_ID);
    if (Folder_Create("certs") < 0)
        return -1;
    return 0;
}

int Auth_Client_GetKey(const char* keyId, Auth_ClientKey** out)
{
    if (!g_AuthClient && Auth_Client_InitializeGlobal() != 0)
        return 1;
    for (LinkedListNode* n = g_AuthClient->keys.head; n; n = n->next) {
        auto* key = static_cast<Auth_ClientKey*>(n->item);
        if (strcmp(key->id.string, keyId) == 0) {
            *out = key;
            return 0;
        }
    }
    return 1;
}

int Auth_Client_AddKey(const char* keyId, int32_t kind, Auth_ClientKey** out)
{
    Auth_ClientKey* key = nullptr;
    if (Auth_Client_GetKey(keyId, &key) == 0) {
        Auth_ClientKey_Reload(key);
    } else {
        if (!g_AuthClient)
            return -2;
        // Peers name the ids, so their records are bounded; an id beyond counts as unknown.
        if (kind == 1 && uint32_t(CountOthers(g_AuthClient)) >= g_AuthClient_MaxOtherKeys)
            return -2;
        if (int r = Auth_ClientKey_InitializePtr(g_AuthClient, keyId, kind, &key); r != 0) {
            wrintf("Auth_ClientKey_InitializePtr: %i\r\n", r);
            return -2;
        }
        if (LinkedList_AddLast(&g_AuthClient->keys, key) != 0) {
            Auth_ClientKey_DisposePtr(&key);
            return -2;
        }
    }
    if (out)
        *out = key;
    return 0;
}

void Auth_Client_RemoveKey(const char* keyId)
{
    Auth_ClientKey* key = nullptr;
    if (Auth_Client_GetKey(keyId, &key) != 0)
        return;
    LinkedList_Remove(&g_AuthClient->keys, key);
    Auth_ClientKey_Delete(key);
    Auth_ClientKey_DisposePtr(&key);
}

void Auth_Client_Dispose(Auth_Client* client)
{
    client->disposing = 1;
    while (auto* key = static_cast<Auth_ClientKey*>(LinkedList_RemoveFirst(&client->keys)))
        Auth_ClientKey_DisposePtr(&key);
    LinkedList_Dispose(&client->keys);
}

void Auth_Client_DisposePtr(Auth_Client** client)
{
    if (!client || !*client)
        return;
    wrintf("Auth_Client_DisposePtr(%p)\r\n", static_cast<void*>(*client));
    Auth_Client_Dispose(*client);
    WAllocator_Free(*client);
    *client = nullptr;
}

void Auth_Client_DisposeGlobal() { Auth_Client_DisposePtr(&g_AuthClient); }

// ---- Key records

int Auth_ClientKey_Initialize(Auth_ClientKey* key, Auth_Client* client, const char* keyId, int32_t kind)
{
    memset(static_cast<void*>(key), 0, sizeof *key);
    if (!keyId || !uuid_Validate(keyId) || uuid_Parse(&key->id, keyId) != 0)
        return -1;
    wrintf("Auth_ClientKey_Initialize: %s\r\n", key->id.string);
    key->client = client;
    key->kind = kind;
    key->retryInterval = Auth_ClientKey_RETRY_MS;
    char id[37];
    snprintf(id, sizeof id, "%s", key->id.string);
    key->privateStamp = Stamp(ComPrivateKey_GetPath(id));
    key->publicStamp = Stamp(ComPublicKey_GetPath(id));
    if (int r = ComPrivateKey_InitializePtr(id, &key->privateKey); r < 0) {
        wrintf("ComPrivateKey_InitializePtr: %i\r\n", r);
        return -1;
    }
    if (int r = ComPublicKey_InitializePtr(id, &key->publicKey); r < 0) {
        wrintf("ComPublicKey_InitializePtr: %i\r\n", r);
        ComPrivateKey_DisposePtr(&key->privateKey);
        return -2;
    }
    ComPublicKey_Printf("Auth_ClientKey", key->publicKey);
    return 0;
}

int Auth_ClientKey_InitializePtr(Auth_Client* client, const char* keyId, int32_t kind, Auth_ClientKey** out)
{
    auto* key = static_cast<Auth_ClientKey*>(WAllocator_Alloc(sizeof(Auth_ClientKey)));
    if (!key)
        return -1;
    if (int r = Auth_ClientKey_Initialize(key, client, keyId, kind); r != 0) {
        wrintf("Auth_ClientKey_Initialize: %i\r\n", r);
        WAllocator_Free(key);
        return -2;
    }
    *out = key;
    return 0;
}

int Auth_ClientKey_Reload(Auth_ClientKey* key)
{
    char id[37];
    snprintf(id, sizeof id, "%s", key->id.string);
    const Auth_ClientKeyStamp priv = Stamp(ComPrivateKey_GetPath(id));
    const Auth_ClientKeyStamp pub = Stamp(ComPublicKey_GetPath(id));
    if (Same(priv, key->privateStamp) && Same(pub, key->publicStamp))
        return 0;
    // A file that went away leaves the key that was loaded from it, as a failed load does.
    if (!Same(priv, key->privateStamp))
        ComPrivateKey_LoadFromFile(key->privateKey, nullptr);
    if (!Same(pub, key->publicStamp))
        ComPublicKey_LoadFromFile(key->publicKey, nullptr);
    key->privateStamp = priv;
    key->publicStamp = pub;
    return 1;
}

int Auth_ClientKey_Delete(Auth_ClientKey* key)
{
    char id[37];
    snprintf(id, sizeof id, "%s", key->id.string);
    int r = 0;
    if (File_Exist(ComPublicKey_GetPath(id)) && File_Remove(ComPublicKey_GetPath(id)) < 0)
        r = -1;
    if (File_Exist(ComPrivateKey_GetPath(id)) && File_Remove(ComPrivateKey_GetPath(id)) < 0)
        r = -2;
    return r;
}

void Auth_ClientKey_Dispose(Auth_ClientKey* key)
{
    if (key->client && key->client->encrypted)
        vOduSession_RemoveCallbacks(key->client->encrypted, key);
    ComPrivateKey_DisposePtr(&key->privateKey);
    ComPublicKey_DisposePtr(&key->publicKey);
    uuid_Clear(&key->id);
    key->client = nullptr;
}

void Auth_ClientKey_DisposePtr(Auth_ClientKey** key)
{
    if (!key || !*key)
        return;
    Auth_ClientKey_Dispose(*key);
    WAllocator_Free(*key);
    *key = nullptr;
}
