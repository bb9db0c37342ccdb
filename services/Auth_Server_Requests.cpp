// The main session's requests and the reply helpers both sessions share.
#include <cstring>
#include <dirent.h>
#include <jansson.h>
#include <string>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/Folder.h"
#include "Libs/Path.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "com/CloudClient.h"
#include "com/vOduSession.h"
#include "services/Auth_Server.h"

namespace {

constexpr const char* kDeviceKeys = "data/unsigned";  // where "SetPublicKey" keeps keys it cannot verify

// Both key paths of "SetPublicKey" ask this, so that no client can file a key under one of the
// server's own ids.
bool IsServerID(const uuid& id)
{
    return strcmp(id.string, AUTH_SERVER_KEY_ID) == 0 || strcmp(id.string, AUTH_SERVER_DEVICE_ID) == 0;
}

int CountPublicKeys(const char* folder)
{
    int n = 0;
    if (DIR* dir = opendir(Folder_GetFullPath(folder))) {
        while (dirent* entry = readdir(dir)) {
            // The suffix is 7 characters long, so a file named just ".public" is not counted while
            // "a.public", with 8, is. A folder that does not exist yet counts as 0.
            size_t length = strlen(entry->d_name);
            n += length > 7 && strcmp(entry->d_name + length - 7, ".public") == 0;
        }
        closedir(dir);
    }
    return n;
}

// An unverified key into "data/unsigned": 0, -5 refused or not written. A server id, a
// full folder and a file that holds an account's pending key (it has a mail) are refused.
int KeepUnverified(ComPublicKey* key)
{
    // The id is the file name, so a later key with the same id replaces the earlier file once the
    // checks below pass.
    std::string path = std::string(kDeviceKeys) + "/" + key->id.string + ".public";
    if (IsServerID(key->id)) {
        wrintf("SetPublicKey: the server's own id is refused\r\n");
        return -5;
    }
    ComPublicKey old;
    ComPublicKey_Initialize(&old, nullptr);
    // The old file is read only to learn whether it exists and carries a mail. Both answers are
    // taken before the key is disposed on the next line.
    bool exists = Auth_Server_ReadPublicKey(path.c_str(), &old) == 0, pending = exists && old.mail[0];
    ComPublicKey_Dispose(&old);
    // The limit applies to new ids only. With the folder full, an id that already has a readable
    // file without a mail can still be replaced, since that does not raise the count.
    if (pending || (!exists && CountPublicKeys(kDeviceKeys) >= AUTH_SERVER_DEVICE_KEYS_MAX)) {
        wrintf("SetPublicKey: %s is not stored (%s)\r\n", key->id.string, pending ? "an account's key" : "full");
        return -5;
    }
    // The folder is made on first use; if that fails, the save below reports it.
    Folder_CreateRecursive(kDeviceKeys);
    if (int r = ComPublicKey_SaveToFile(key, path.c_str()); r != 0) {
        wrintf("ComPublicKey_SaveToFile: %i\r\n", r);
        return -5;
    }
    return 0;
}

// Returns the code that goes back to the client: -1 version, -2 setup, -3 unreadable key, -4 no
// server key to verify with, -5 unverified and not kept, -6 verified but without the required
// signature state, -7 not saved. 0 means stored, either as a verified key or among the unverified
// ones.
int SetPublicKey(Auth_Server* server, Buffer* body)
{
    uint8_t version = 0;
    // The read result is not needed: version starts at 0, so an empty body ends in -1 like a wrong
    // version.
    Buffer_ReadUInt8(body, &version);
    if (version != 1)
        return -1;
    ComPublicKey key;
    if (ComPublicKey_Initialize(&key, nullptr) != 0)
        return -2;
    // From here each branch only sets code, so that the key is disposed at the single exit below.
    int code = 0;
    if (ComPublicKey_FromBuffer(&key, body) != 0) {
        code = -3;
    } else if (!server->publicKey || !ComPublicKey_GetKey(server->publicKey)) {
        ComPublicKey_Printf("SetPublicKey", &key);
        code = -4;
    } else if (int v = (ComPublicKey_Printf("SetPublicKey", &key),
                        ComPublicKey_Verify(&key, ComPublicKey_GetKey(server->publicKey)));
               v != 0) {
        wrintf("ComPublicKey_Verify: %i\r\n", v);
        code = KeepUnverified(&key);
    } else if (key.isSigned && key.isVerified && !key.isSelfSigned) {
        // The id is tested before saving, because even a correctly signed key must not replace one
        // of the server's own.
        int r = IsServerID(key.id) ? -1 : ComPublicKey_Save(&key);
        if (r != 0) {
            wrintf("ComPublicKey_Save: %i\r\n", r);
            code = -7;
        }
    } else {
        code = -6;
    }
    ComPublicKey_Dispose(&key);
    return code;
}

}  // namespace

// A request that cannot be parsed returns 0 without a reply. A failed lookup is answered, with its
// code in place of an id.
int Auth_Server_MailToIDRequest(Auth_Server* server, vOduSession* session, ComMessage* m, const vOduSession* peer)
{
    uint8_t version = 0;
    char* mail = nullptr;
    if (Buffer_ReadUInt8(&m->buffer, &version) != 0 || version != 1 || Buffer_ReadString(&m->buffer, &mail) != 0)
        return 0;
    wrintf("MailToID: \"%s\"\r\n", mail);
    uint8_t id[16];
    int r = Auth_Server_MailToID(server, mail, id, AUTH_MAIL_ANY);
    char text[37];
    uuid_ToString(id, text);
    if (r == 0)
        wrintf("ID: %s\r\n", text);
    else
        wrintf("Auth_Server_MailToID: %i\r\n", r);
    ComMessage* reply = nullptr;
    if (Auth_Server_CreateReply(session, m, &reply) != 0)
        return 0;
    // The reply is the version byte, the result byte and, only on success, the 16 id bytes: 18
    // bytes for a hit and 2 for a failure. A client must read the result before it expects an id.
    Buffer_AddInt8(&reply->buffer, int8_t(r));
    if (r == 0)
        Buffer_AddBuffer(&reply->buffer, id, 16);
    if (Auth_Server_SendReply(session, reply) == 0)
        return 0;
    // With a peer, a short refusal is tried in place of the reply that could not be sent. The main
    // session passes no peer and only gets the return value.
    if (peer)
        Auth_Server_Refuse(session, m, -9);
    return -9;
}

// On success the caller owns the reply, which already starts with the version byte, and must pass
// it to Auth_Server_SendReply or destroy it. On -1 there is nothing to release.
int Auth_Server_CreateReply(vOduSession* session, const ComMessage* request, ComMessage** reply, uint8_t version)
{
    if (int r = vOduSession_CreateResponseMessage(session, -64, request, reply); r != 0) {
        wrintf("vOduSession_CreateResponseMessage: %i\r\n", r);
        return -1;
    }
    Buffer_AddUInt8(&(*reply)->buffer, version);
    return 0;
}

// Takes the reply over in both cases: a message that was not accepted is destroyed here, so
// callers must not touch or destroy it afterwards.
int Auth_Server_SendReply(vOduSession* session, ComMessage* reply)
{
    if (vOduSession_SendMessage(session, reply, 1000, 1, nullptr, nullptr) == 0)
        return 0;
    vOduSession_DestroyMessage(session, reply);
    return -1;
}

void Auth_Server_Refuse(vOduSession* session, const ComMessage* request, int8_t code)
{
    ComMessage* reply = nullptr;
    // Only requests are answered; for other message types the call does nothing. A reply that
    // cannot be created or sent is dropped without notice to the caller.
    if (request->type != ComMessage_Type_Request || Auth_Server_CreateReply(session, request, &reply) != 0)
        return;
    Buffer_AddInt8(&reply->buffer, code);
    Auth_Server_SendReply(session, reply);
}

bool Auth_Server_MayGivePrivateKey(const vOduSession* peer, const ComPrivateKey* key)
{
    // No peer means no private key. Auth_Server_MessageReceived passes none, so a private key
    // search over the main session ends like a search that found nothing. A key without a lock is
    // refused for every peer.
    if (!peer || !key || key->lock_type == ComPrivateKey_Lock_None)
        return false;
    char proven[37];
    return !peer->m_RemoteValidated ||
           (vOduSession_ProvenKeyId(peer, proven) == 0 && strcmp(proven, key->id.string) == 0);
}

int Auth_Server_SearchKeyRequest(Auth_Server* server, vOduSession* session, ComMessage* m, const vOduSession* peer)
{
    uint8_t version = 0, kind = 0;
    char* text = nullptr;
    if (Buffer_ReadUInt8(&m->buffer, &version) != 0 || version != 1 || Buffer_ReadUInt8(&m->buffer, &kind) != 0 ||
        Buffer_ReadString(&m->buffer, &text) != 0 || (kind != AUTH_SEARCH_PUBLIC && kind != AUTH_SEARCH_PRIVATE))
        return 0;
    wrintf("SearchKey: %s\r\n", text);
    const bool isPublic = kind == AUTH_SEARCH_PUBLIC;
    wrintf(isPublic ? "Searching for public key \"%s\"...\r\n" : "Searching for private key \"%s\"...\r\n", text);
    // Only one of the two gets filled, but both are disposed at the end, so both must start as
    // null.
    ComPublicKey* pub = nullptr;
    ComPrivateKey* priv = nullptr;
    int r =
        isPublic ? Auth_Server_SearchPublicKey(server, text, &pub) : Auth_Server_SearchPrivateKey(server, text, &priv);
    wrintf("Auth_Server_Search%sKey: %i\r\n", isPublic ? "Public" : "Private", r);
    // A refusal is turned into a failed search: the client gets no reply in either case and cannot
    // tell them apart, while the log can.
    if (r == 0 && !isPublic && !Auth_Server_MayGivePrivateKey(peer, priv)) {
        wrintf("SearchKey: the private key of %s is not handed out here\r\n", priv->id.string);
        r = -1;
    }
    int result = 0;
    ComMessage* reply = nullptr;
    if (r == 0 && Auth_Server_CreateReply(session, m, &reply) == 0) {
        wrintf("ID: %s\r\n", isPublic ? pub->id.string : priv->id.string);
        // The result byte precedes the key image. A search that fails sends no reply, so the only
        // code sent ahead of an image is 0.
        Buffer_AddInt8(&reply->buffer, 0);
        uint32_t n = 0;
        int image = isPublic ? ComPublicKey_ToBuffer(pub, &reply->buffer, &n)
                             : ComPrivateKey_ToBuffer(priv, &reply->buffer, &n);
        wrintf(isPublic ? "ComPublicKey_ToBuffer: %i\r\n" : "ComPrivateKey_ToBuffer: %i\r\n", image);
        // The message was never handed to SendReply, so it has to be destroyed here.
        if (image != 0) {
            vOduSession_DestroyMessage(session, reply);
        } else if (Auth_Server_SendReply(session, reply) != 0) {
            result = -9;
            if (peer)
                Auth_Server_Refuse(session, m, -9);
        }
    }
    ComPublicKey_DisposePtr(&pub);
    ComPrivateKey_DisposePtr(&priv);
    return result;
}

int Auth_Server_MessageReceived(void* user, ComMessage* m, uint64_t)
{
    auto* server = static_cast<Auth_Server*>(user);
    ComMessage_Print("Auth_Server_MessageReceived", m);
    // Methods are matched by text, and replies need the main session, so a message without either
    // is ignored.
    if (m->method.type != ComValue_Type_STRING || !server->session)
        return 0;
    const char* method = m->method.value.text;
    wrintf("Auth_Server_MessageReceived(%s)\r\n", method);
    vOduSession* session = server->session->session;
    if (strcmp(method, "Discover") == 0) {
        ComMessage* reply = nullptr;
        if (Auth_Server_CreateReply(session, m, &reply) != 0)
            return -1;
        Buffer_AddUInt8(&reply->buffer, 1);
        return Auth_Server_SendReply(session, reply);
    }
    if (strcmp(method, "SetPublicKey") == 0) {
        if (m->buffer.m_UnreadSize == 0)
            return 0;  // no version byte: no reply
        int8_t code = int8_t(SetPublicKey(server, &m->buffer));
        // Despite its name this call also carries success: code 0 is sent in the same form as the
        // negative codes, all of which fit in an int8_t.
        Auth_Server_Refuse(session, m, code);
        return code;
    }
    if (strcmp(method, "mtoi") == 0)
        return Auth_Server_MailToIDRequest(server, session, m, nullptr);
    if (strcmp(method, "SearchKey") == 0)
        return Auth_Server_SearchKeyRequest(server, session, m, nullptr);
    // An unknown method is ignored: no reply is sent and it does not count as an error.
    return 0;
}

int Auth_Server_JSONMessageReceived(void*, ComMessage* m, json_t* params, json_t** data, uint64_t)
{
    const char* method = m->method.type == ComValue_Type_STRING ? m->method.value.text : "";
    char text[512];
    size_t n = json_dumpb(params, text, sizeof text - 1, JSON_COMPACT);
    // json_dumpb writes no terminator and returns the size the whole text needs, which can exceed
    // the buffer. A size of 40 puts the zero at index 40; a size of 600 puts it at 511, the last
    // element.
    text[n < sizeof text ? n : sizeof text - 1] = 0;
    wrintf("Auth_Server_JSONMessageReceived(%s): %s\r\n", method, text);
    // For other methods *data is left as the caller set it. For "Discover" it receives a new
    // reference, which passes to the caller.
    if (strcmp(method, "Discover") != 0)
        return 0;
    *data = json_pack("{s:i s:i}", "version", 1, "server_ver", 1);
    return 0;
}
