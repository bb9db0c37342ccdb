// The key requests of an instance: fetching ("GetKey") and uploading ("SetKey")
// pairs, verification codes made, mailed and checked, and the gateway POST.
#include <bsd/stdlib.h>
#include <cstring>
#include <jansson.h>
#include <string>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Secret.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "com/vOduSession.h"
#include "net/HTTPClient.h"
#include "services/Auth_Server.h"
#include "services/Auth_Server_Instance.h"

int g_Auth_Server_MailsInFlight = 0;

namespace {

constexpr char kCodeSymbols[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
static_assert(sizeof kCodeSymbols - 1 == 32);
constexpr uint64_t kReplacementMs = 86400000;  // a replacement pair's expiry ahead of now
constexpr uint64_t kGatewayTimeoutMs = 5000;

std::string IdText(const uint8_t id[16])
{
    char text[37];
    uuid_ToString(id, text);
    return text;
}

// "<root>/<folder>/<id><extension>"
std::string KeyPath(const Auth_Server* s, const char* folder, const uint8_t id[16], const char* extension)
{
    return std::string(s->root) + "/" + folder + "/" + IdText(id) + extension;
}

bool IsServerID(const uint8_t id[16])
{
    std::string text = IdText(id);
    return text == AUTH_SERVER_KEY_ID || text == AUTH_SERVER_DEVICE_ID;
}

// Equal texts, in time that depends on their lengths only.
bool SameText(const char* a, const char* b)
{
    size_t n = strlen(a);
    if (n != strlen(b))
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < n; i++)
        diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

// True when a stored key of id (an account's in "signed" or "unsigned", or a device key)
// names another mail than mail: the id is taken.
bool HeldByOther(const Auth_Server* s, const uint8_t id[16], const char* mail)
{
    std::string paths[] = {KeyPath(s, "signed", id, ".public"), KeyPath(s, "unsigned", id, ".public"),
                           "certs/" + IdText(id) + ".public"};
    for (const std::string& path : paths) {
        ComPublicKey key;
        ComPublicKey_Initialize(&key, nullptr);
        bool other = Auth_Server_ReadPublicKey(path.c_str(), &key) == 0 && strcmp(key.mail, mail) != 0;
        ComPublicKey_Dispose(&key);
        if (other)
            return true;
    }
    for (const char* folder : {"signed", "unsigned"}) {
        ComPrivateKey key;
        ComPrivateKey_Initialize(&key, nullptr);
        bool other = Auth_Server_ReadPrivateKey(KeyPath(s, folder, id, ".private").c_str(), &key) == 0 &&
                     strcmp(key.mail, mail) != 0;
        ComPrivateKey_Dispose(&key);
        if (other)
            return true;
    }
    return false;
}

// The first of the "signed" and "unsigned" files of id that parses into key.
template <class Key, class Read>
bool LoadStored(const Auth_Server* s, const uint8_t id[16], const char* extension, Key* key, Read read)
{
    return read(KeyPath(s, "signed", id, extension).c_str(), key) == 0 ||
           read(KeyPath(s, "unsigned", id, extension).c_str(), key) == 0;
}

// Renders the gateway document compactly into text: 0, -4.
int Render(json_t* doc, std::string* text)
{
    size_t n = json_dumpb(doc, nullptr, 0, JSON_COMPACT);
    if (n == 0)
        return -4;
    text->resize(n);
    return json_dumpb(doc, text->data(), n, JSON_COMPACT) == n ? 0 : -4;
}

}  // namespace

int Auth_Server_Instance_PostMail(Auth_Server* server, const char* to, const char* subject, const char* body,
                                  bool logText)
{
    if (!server->mailGateway[0]) {
        wrintf("Auth_Server: no mail gateway set, the mail to %s is not sent\r\n", to);
        return -2;
    }
    json_t* doc = json_pack("{s:s s:s s:s}", "to", to, "subject", subject, "body", body);
    if (!doc)
        return -3;
    std::string text;
    int r = Render(doc, &text);
    json_decref(doc);
    if (r != 0)
        return r;
    HTTPClient* client = nullptr;
    if (HTTPClient_Initialize(&client) != 0)
        return -2;
    r = HTTPClient_POST(client, server->mailGateway, text.c_str(), Auth_Server_Instance_Status, kGatewayTimeoutMs,
                        nullptr);
    if (logText)
        wrintf("HTTPClient_POST(%s): %i\r\n", text.c_str(), r);
    else
        wrintf("HTTPClient_POST: %i\r\n", r);
    if (r != 0) {
        HTTPClient_Dispose(client);
        return -5;
    }
    g_Auth_Server_MailsInFlight++;
    return 0;
}

int Auth_Server_Instance_Status(HTTPClient* client, int status, void*, void*)
{
    if (status != HTTPClient_Event_Done && status != HTTPClient_Event_Timeout && status != HTTPClient_Event_Failed)
        return 0;
    if (status != HTTPClient_Event_Done)
        wrintf("Auth_Server: the mail gateway answered %i (%s)\r\n", int(client->response_code),
               status == HTTPClient_Event_Timeout ? "timed out" : "failed");
    g_Auth_Server_MailsInFlight--;
    HTTPClient_Dispose(client);
    return 0;
}

int Auth_Server_Instance_GenerateSecret(Auth_Server_Instance* in, const uint8_t id[16], const char* mail, int reset)
{
    Auth_Server* s = in->server;
    if (!s->mailGateway[0]) {
        wrintf("Auth_Server: no mail gateway set, no code is made for %s\r\n", mail);
        return -2;
    }
    if (int sent = Auth_Server_CountCodeMail(s, id, false); sent >= AUTH_SERVER_CODE_MAILS) {
        wrintf("Auth_Server: %i code mails to %s within the hour, no new code\r\n", sent, mail);
        return -6;
    }
    uint8_t random[6];
    char code[7];
    arc4random_buf(random, sizeof random);
    for (int i = 0; i < 6; i++)
        code[i] = kCodeSymbols[random[i] & 31];
    code[6] = 0;
    Secret_Wipe(random);
    // In clear: a 30-bit code hashed would protect nothing. Readable by the owner only.
    File_AtomicWriter writer;
    std::string path = KeyPath(s, "unsigned", id, ".secret");
    if (File_AtomicWriter_OpenMode(&writer, path.c_str(), 0600) != 0)
        return -1;
    if (fwrite(code, 1, 6, writer.file) != 6) {
        File_AtomicWriter_Abort(&writer);
        return -1;
    }
    std::string subject, body;
    if (reset) {
        subject = "Reset password in VornOS";
        body = std::string("Did you try to reset your password?<br><br>You can ignore this message if this wasnt "
                           "you.<br><br>If it was you, please follow this link to lock your new password: <b>") +
               "https://" + s->webHost + "?id=" + IdText(id) + "&rpc=" + code + "</b><br><br>Best regards VornOS";
    } else {
        subject = "Welcome to VornOS";
        body = std::string("Here's your verification code:<br><br><b>") + code + "</b><br><br>Best regards VornOS";
    }
    Secret_Wipe(code);
    int r = Auth_Server_Instance_PostMail(s, mail, subject.c_str(), body.c_str(), false);
    Secret_Wipe(body.data(), body.size());
    // The new code replaces the pending one only once its mail is on its way.
    if (r != 0) {
        File_AtomicWriter_Abort(&writer);
        return r;
    }
    Auth_Server_CountCodeMail(s, id, true);
    return File_AtomicWriter_Commit(&writer) == 0 ? 0 : -1;
}

int Auth_Server_Instance_ValidateSecret(Auth_Server_Instance* in, const uint8_t id[16], const char* code)
{
    Auth_Server* s = in->server;
    std::string secretPath = KeyPath(s, "unsigned", id, ".secret");
    char* secret = File_ReadPathToString(secretPath.c_str());
    if (!secret)
        return -1;
    bool right = SameText(secret, code);
    Secret_Wipe(secret, strlen(secret));
    WAllocator_Free(secret);
    if (!right) {
        // The count goes on over the next codes: past the limit each new code takes one guess.
        if (Auth_Server_CountAttempt(s, id, true) >= AUTH_SERVER_CODE_TRIES) {
            wrintf("val_code: too many wrong codes for %s, the code is dropped\r\n", IdText(id).c_str());
            File_Remove(secretPath.c_str());
        }
        return 1;
    }
    ComPrivateKey priv;
    ComPublicKey pub;
    if (ComPrivateKey_Initialize(&priv, nullptr) != 0)
        return -3;
    int result = 0;
    std::string unsignedPrivate = KeyPath(s, "unsigned", id, ".private"),
                unsignedPublic = KeyPath(s, "unsigned", id, ".public");
    if (Auth_Server_ReadPrivateKey(unsignedPrivate.c_str(), &priv) != 0) {
        ComPrivateKey_Dispose(&priv);
        return -2;
    }
    if (ComPublicKey_Initialize(&pub, nullptr) != 0) {
        ComPrivateKey_Dispose(&priv);
        return -5;
    }
    ComKey* signer = nullptr;
    std::string signedPrivate = KeyPath(s, "signed", id, ".private"),
                signedPublic = KeyPath(s, "signed", id, ".public");
    std::string newPrivate = signedPrivate + ".new", newPublic = signedPublic + ".new";
    if (Auth_Server_ReadPublicKey(unsignedPublic.c_str(), &pub) != 0) {
        result = -4;
    } else if (!(signer = ComPrivateKey_SoftUnlock(s->privateKey, nullptr))) {
        result = -6;
    } else if (int r = ComPublicKey_Sign(&pub, 0, s->privateKey->id.bytes, signer); r != 0) {
        wrintf("ComPublicKey_Sign: %i\r\n", r);
        result = -7;
    } else if (int r2 = ComPublicKey_SaveToFile(&pub, newPublic.c_str()); r2 != 0) {
        wrintf("ComPublicKey_SaveToFile: %i\r\n", r2);
        result = -8;
    } else if (int r3 = ComPrivateKey_SaveToFile(&priv, newPrivate.c_str()); r3 != 0) {
        wrintf("ComPrivateKey_SaveToFile: %i\r\n", r3);
        result = -9;
    } else if (File_Rename(newPrivate.c_str(), signedPrivate.c_str()) != 0 ||
               File_Rename(newPublic.c_str(), signedPublic.c_str()) != 0) {
        result = -9;
    }
    if (signer)
        ComPrivateKey_SoftLock(s->privateKey);  // the root key stays usable in memory only while it signs
    // Both complete files replace the old pair, or the old pair stays: no half-written pair.
    if (File_Exist(newPrivate.c_str()))
        File_Remove(newPrivate.c_str());
    if (File_Exist(newPublic.c_str()))
        File_Remove(newPublic.c_str());
    if (result == 0) {
        File_Remove(unsignedPrivate.c_str());
        File_Remove(unsignedPublic.c_str());
        File_Remove(secretPath.c_str());
        Auth_Server_CountAttempt(s, id, false);
    }
    ComPrivateKey_Dispose(&priv);
    ComPublicKey_Dispose(&pub);
    return result;
}

int Auth_Server_Instance_SetKey(Auth_Server_Instance* in, ComPrivateKey* priv, ComPublicKey* pub)
{
    Auth_Server* s = in->server;
    vOduSession* peer = in->session;
    if (priv->lock_type == ComPrivateKey_Lock_None) {
        wrintf("Warning! Received unlocked private key!\r\n");
        return -5;
    }
    if (uuid_Compare(priv->id.bytes, pub->id.bytes) != 0) {
        wrintf("Warning! Private and public key has different id!\r\n");
        wrintf("%s\r\n", priv->id.string);
        wrintf("%s\r\n", pub->id.string);
        return -6;
    }
    bool verified = false;
    if (pub->signSize != 0) {
        if (uuid_Compare(pub->signID.bytes, pub->id.bytes) == 0) {
            wrintf("Warning! Received self signed key!\r\n");
            return -11;
        }
        if (ComPublicKey_Verify(pub, ComPublicKey_GetKey(s->publicKey)) != 0) {
            wrintf("Warning! Failed to verify received public key!\r\n");
            return -12;
        }
        // A signed key is public: only the peer that proved this very key may store a pair under it.
        char proven[37];
        if (!peer || vOduSession_ProvenKeyId(peer, proven) != 0 || strcmp(proven, pub->id.string) != 0) {
            wrintf("Warning! A signed key from a peer not validated under its id!\r\n");
            return -12;
        }
        verified = true;
    } else {
        if (!pub->mail[0]) {
            wrintf("Received unsigned key without mail set!\r\n");
            return -7;
        }
        // The zero id means everyone in rights texts; the server's ids and ids held under another
        // mail are never given to a new account.
        if (uuid_IsEmpty(pub->id.bytes) || IsServerID(pub->id.bytes) || HeldByOther(s, pub->id.bytes, pub->mail)) {
            wrintf("Warning! The key id %s is not free for %s!\r\n", pub->id.string, pub->mail);
            return -9;
        }
        uint8_t found[16];
        if (Auth_Server_MailToID(s, pub->mail, found, AUTH_MAIL_ANY) == 0) {
            if (memcmp(found, pub->id.bytes, 16) != 0) {
                wrintf("Warning! Found key with a different id!\r\n");
                return -9;
            }
            pub->expires = SystemTimeMS(nullptr) + kReplacementMs;
            if (int r = Auth_Server_Instance_GenerateSecret(in, pub->id.bytes, pub->mail, 1); r != 0) {
                wrintf("Auth_Server_Instance_GenerateSecret: %i\r\n", r);
                return -8;
            }
        } else if (int r = Auth_Server_Instance_GenerateSecret(in, pub->id.bytes, pub->mail, 0); r != 0) {
            wrintf("Auth_Server_Instance_GenerateSecret: %i\r\n", r);
            return -10;
        }
    }
    const char* folder = verified ? "signed" : "unsigned";
    std::string path = KeyPath(s, folder, pub->id.bytes, ".private");
    wrintf("Saving private key to path \"%s\"\r\n", path.c_str());
    if (int r = ComPrivateKey_SaveToFile(priv, path.c_str()); r != 0) {
        wrintf("ComPrivateKey_SaveToFile: %i\r\n", r);
        return -13;
    }
    path = KeyPath(s, folder, pub->id.bytes, ".public");
    wrintf("Saving public key to path \"%s\"\r\n", path.c_str());
    if (int r = ComPublicKey_SaveToFile(pub, path.c_str()); r != 0) {
        wrintf("ComPublicKey_SaveToFile: %i\r\n", r);
        return -14;
    }
    return 0;
}

int Auth_Server_Instance_SetKeyRequest(Auth_Server_Instance* in, ComMessage* m)
{
    uint8_t version = 0;
    if (Buffer_ReadUInt8(&m->buffer, &version) != 0 || version != 1) {
        wrintf("SetKey: no version 1\r\n");
        return 0;
    }
    ComPrivateKey priv;
    ComPublicKey pub;
    int code = 0;
    bool privateMade = ComPrivateKey_Initialize(&priv, nullptr) == 0;
    bool publicMade = privateMade && ComPublicKey_Initialize(&pub, nullptr) == 0;
    if (!privateMade) {
        code = -1;
    } else if (!publicMade) {
        code = -2;
    } else if (int r = ComPrivateKey_FromBuffer(&priv, &m->buffer); r != 0) {
        wrintf("ComPrivateKey_FromBuffer: %i\r\n", r);
        code = -3;
    } else if (int r2 = ComPublicKey_FromBuffer(&pub, &m->buffer); r2 != 0) {
        wrintf("ComPrivateKey_FromBuffer: %i\r\n", r2);
        code = -4;
    } else {
        code = Auth_Server_Instance_SetKey(in, &priv, &pub);
    }
    if (publicMade)
        ComPublicKey_Dispose(&pub);
    if (privateMade)
        ComPrivateKey_Dispose(&priv);
    Auth_Server_Refuse(in->session, m, int8_t(code));
    return code;
}

int Auth_Server_Instance_GetKeyRequest(Auth_Server_Instance* in, ComMessage* m)
{
    Auth_Server* s = in->server;
    vOduSession* session = in->session;
    Buffer* b = &m->buffer;
    uint8_t version = 0, id[16], hasKeys = 0;
    if (Buffer_ReadUInt8(b, &version) != 0 || (version != 1 && version != 2) || Buffer_ReadBuffer(b, id, 16) != 16 ||
        Buffer_ReadUInt8(b, &hasKeys) != 0)
        return 0;
    if (hasKeys == 1) {
        uint8_t isSigned = 0, selfSigned = 0, privateHash[16], publicHash[16];
        if (Buffer_ReadUInt8(b, &isSigned) != 0 || Buffer_ReadUInt8(b, &selfSigned) != 0 ||
            Buffer_ReadBuffer(b, privateHash, 16) != 16 || Buffer_ReadBuffer(b, publicHash, 16) != 16)
            return 0;
        const char* folder = selfSigned == 1 || isSigned == 0 ? "unsigned" : "signed";
        if (MD5_ValidateFile(KeyPath(s, folder, id, ".private").c_str(), privateHash) == 1 &&
            MD5_ValidateFile(KeyPath(s, folder, id, ".public").c_str(), publicHash) == 1) {
            ComMessage* reply = nullptr;
            if (Auth_Server_CreateReply(session, m, &reply) != 0)
                return 0;
            Buffer_AddInt8(&reply->buffer, 1);
            return Auth_Server_SendReply(session, reply);
        }
    }
    ComPrivateKey priv;
    ComPublicKey pub;
    if (int r = ComPrivateKey_Initialize(&priv, nullptr); r != 0) {
        wrintf("ComPrivateKey_Initialize: %i\r\n", r);
        return Auth_Server_Refuse(session, m, -1), -1;
    }
    if (int r = ComPublicKey_Initialize(&pub, nullptr); r != 0) {
        wrintf("ComPublicKey_Initialize: %i\r\n", r);
        ComPrivateKey_Dispose(&priv);
        return Auth_Server_Refuse(session, m, -2), -2;
    }
    bool hasPrivate = LoadStored(s, id, ".private", &priv, Auth_Server_ReadPrivateKey);
    bool hasPublic = LoadStored(s, id, ".public", &pub, Auth_Server_ReadPublicKey);
    if (hasPrivate && !Auth_Server_MayGivePrivateKey(session, &priv)) {
        wrintf("GetKey: the private key of %s is not handed out here\r\n", IdText(id).c_str());
        hasPrivate = false;
    }
    int code = 0;
    ComMessage* reply = nullptr;
    uint32_t n = 0;
    if (version == 1 && !(hasPrivate && hasPublic)) {
        code = -3;
    } else if (int r = vOduSession_CreateResponseMessage(session, -64, m, &reply); r != 0) {
        wrintf("vOduSession_CreateResponseMessage: %i\r\n", r);
        code = -5;
    } else {
        Buffer_AddUInt8(&reply->buffer, version);
        Buffer_AddInt8(&reply->buffer, 0);
        if (version == 2)
            Buffer_AddUInt8(&reply->buffer, hasPrivate ? 1 : 0);
        if (hasPrivate && (code = ComPrivateKey_ToBuffer(&priv, &reply->buffer, &n)) != 0) {
            wrintf("ComPrivateKey_ToBuffer: %i\r\n", code);
            code = -7;
        }
        if (code == 0 && version == 2)
            Buffer_AddUInt8(&reply->buffer, hasPublic ? 1 : 0);
        if (code == 0 && hasPublic && (code = ComPublicKey_ToBuffer(&pub, &reply->buffer, &n)) != 0) {
            wrintf("ComPublicKey_ToBuffer: %i\r\n", code);
            code = -8;
        }
        if (code != 0)
            vOduSession_DestroyMessage(session, reply);
        else if (Auth_Server_SendReply(session, reply) != 0)
            code = -9;
    }
    ComPrivateKey_Dispose(&priv);
    ComPublicKey_Dispose(&pub);
    if (code != 0)
        Auth_Server_Refuse(session, m, int8_t(code));
    return code;
}
