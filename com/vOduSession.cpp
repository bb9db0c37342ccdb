/*
 * Carries messages between one local endpoint and a remote, through the device that owns the
 * transport. Incoming messages have their signature checked, then are decrypted, then go to the
 * service handlers, to a spawned child with the same channel, or to the JSON or received hook.
 * Encryption lives in child sessions: the requester ends up with one requesterChild, the responder
 * lists its own in responderChildren, and traffic of the parent is routed through them. Work must
 * be called regularly, because keep-alives, expiry and handshake retries run only from there.
 */
#include "com/vOduSession.h"

#include <climits>
#include <cstring>
#include <jansson.h>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/Secret.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/Encryption/KRX_RSA.h"
#include "com/Auth_Client.h"
#include "com/vOduDevice.h"

// Upper bound of responderChildren for each session. With the default, a session that already
// lists 64 children answers the next "Encrypt" with code -3 and creates nothing.
uint32_t g_vOduSession_MaxEncryptedChildren = 64;

namespace {

bool Same(const ComValue& a, const ComValue& b) { return ComValue_Compare(&a, &b) == 0; }
bool None(const ComValue& v) { return v.type == ComValue_Type_NONE; }

// A null src leaves dst cleared. dst is cleared before src is read, so the two must not be the
// same value, or it would be lost.
void CopyOrNone(ComValue* dst, const ComValue* src)
{
    ComValue_Clear(dst);
    if (src)
        *dst = *src;
}

// Clearing first leaves no stale bytes beside the 16 that are filled in.
ComValue UUIDValue(const uuid& id)
{
    ComValue v;
    ComValue_Clear(&v);
    v.type = ComValue_Type_UUID;
    v.size = 16;
    memcpy(v.value.bytes, id.bytes, 16);
    return v;
}

// The type is tested first, so value.text is only read as text when the method really holds a
// string.
bool IsMethod(const ComMessage* m, const char* name)
{
    return m->method.type == ComValue_Type_STRING && strcmp(m->method.value.text, name) == 0;
}

// These types stay inside the session: MessageReceived acts on "CF" and "Encrypt" and ignores
// other methods, and none of them reaches a channel child or the funcOut hooks.
bool IsService(uint32_t type)
{
    return type == ComMessage_Type_Service || type == ComMessage_Type_ServiceRequest ||
           type == ComMessage_Type_ServiceResponse || type == ComMessage_Type_ConfirmServiceResponse;
}

// Only these two types make SendMessage look for a responder child; a message that starts an
// exchange is not routed that way.
bool IsAnswer(uint32_t type) { return type == ComMessage_Type_Response || type == ComMessage_Type_ServiceResponse; }

// Adapter with the signature of a received hook. It is installed in responder children with the
// parent as user, so what a child has decrypted runs through the parent's MessageReceived as if it
// had arrived there.
int Received(void* session, ComMessage* m, uint64_t now)
{
    return vOduSession_MessageReceived(static_cast<vOduSession*>(session), m, now);
}

// The key record of a remote or signer id; its public key, or NULL when none is known.
ComKey* PublicKeyOf(const uint8_t id[16])
{
    // A UUID in text form takes 36 characters plus the NUL.
    char text[37];
    uuid_ToString(id, text);
    Auth_ClientKey* record = nullptr;
    if (Auth_Client_AddKey(text, AUTH_CLIENTKEY_OTHER, &record) != 0 || !record->publicKey)
        return nullptr;
    return ComPublicKey_GetKey(record->publicKey);
}

// The responder-side encrypted child that a request with this function came through from src:
// the session's own or an ancestor's (a spawned child answers what reached it through its parent).
vOduSession* ResponderChildFor(vOduSession* s, const ComValue& function, const ComValue& src)
{
    for (vOduSession* p = s; p; p = p->parent)
        for (LinkedListNode* n = p->responderChildren.head; n; n = n->next) {
            auto* child = static_cast<vOduSession*>(n->item);
            // The child != s test ends the recursion of SendMessage: when the answer is handed to
            // the child, the search starts again from the child, climbs to its parent and meets
            // the same child in the list. Without the test it would be sent through itself
            // forever.
            if (child != s && Same(child->function, function) && Same(child->remote, src))
                return child;
        }
    return nullptr;
}

// Writes json compact into a fixed body with its NUL: 0, -1 not dumped, -3 not written.
int WriteJSONBody(ComMessage* m, json_t* json, size_t flags)
{
    json_t* empty = json ? nullptr : json_object();
    json_t* doc = json ? json : empty;
    // With no buffer json_dumpb only measures, and it returns 0 on error. The second call must
    // yield the same length or the body is rejected. It writes no NUL, hence the extra byte: "{}"
    // measures 2 and takes a body of 3.
    const size_t length = json_dumpb(doc, nullptr, 0, flags);
    int r = 0;
    if (length == 0) {
        r = -1;
    } else if (ComMessage_Alloc(m, uint32_t(length + 1)) != 0 ||
               json_dumpb(doc, reinterpret_cast<char*>(m->buffer.m_Data), length, flags) != length) {
        r = -3;
    } else {
        m->buffer.m_Data[length] = 0;
        Buffer_ForwardWrite(&m->buffer, uint32_t(length + 1));
        m->content = ComMessage_Content_JSON;
    }
    if (empty)
        json_decref(empty);
    return r;
}

// Drops every link the parent may hold to the child, whichever role it has. It must run before the
// child is destroyed, or a later walk of the lists would touch freed memory. The child's own
// parent pointer is left to the caller.
void Unlist(vOduSession* parent, vOduSession* child)
{
    LinkedList_Remove(&parent->children, child);
    LinkedList_Remove(&parent->responderChildren, child);
    if (parent->requesterChild == child)
        parent->requesterChild = nullptr;
}

// ---- The JSON convention

int HandleJSON(vOduSession* s, ComMessage* m, uint64_t now, bool* handled)
{
    *handled = false;
    // Leaving handled false lets MessageReceived fall back to the received hook. That is the
    // normal path for a responder child, whose messages climb to its parent; it has no channel, so
    // nothing is logged for it.
    if (!s->funcOut.json) {
        if (!None(s->channel)) {
            wrintf("No JSON function set for session %s/", ComValue_ToString(&s->function));
            wrintf("%s\r\n", ComValue_ToString(&s->channel));
        }
        return 0;
    }
    // A body that does not parse also stays unhandled, so the received hook still gets to see it.
    json_t* params = ComMessage_ReadJSON(m);
    if (!params) {
        wrintf("Failed to read JSON from message!\r\n");
        return 0;
    }
    *handled = true;
    json_t* data = nullptr;
    // The hook may hand back a new reference in data, which is owned here from now on. Code 0
    // without data means there is nothing to answer, and the message still counts as handled.
    const int code = s->funcOut.json(s->funcOut.user, m, params, &data, now);
    json_decref(params);
    if (code == 0 && !data)
        return 0;
    // Only a Request gets an answer. For other types the data is released and the result is 1.
    if (m->type != ComMessage_Type_Request) {
        json_decref(data);
        return 1;
    }
    // Takes over the reference to data, so releasing answer at the end frees both. A hook that
    // returns 0 with the data {"a":1} yields {"code":0,"data":{"a":1}}; a hook that returns 5 with
    // no data yields {"code":5}.
    json_t* answer = json_object();
    json_object_set_new(answer, "code", json_integer(code));
    if (data)
        json_object_set_new(answer, "data", data);
    ComMessage* reply = nullptr;
    if (int r = vOduSession_CreateReponseJSONMessage(s, answer, m, &reply); r != 0) {
        wrintf("Failed to create JSON response message! Errorcode: %i", r);
    } else if (int r = vOduSession_SendMessage(s, reply, vOduSession_JSON_ANSWER_TIMEOUT_MS, 1, nullptr, nullptr);
               r != 0) {
        // A failed send leaves the message with the caller, so it is destroyed here; after a
        // successful one it must not be touched.
        wrintf("Failed to send response message! Errorcode: %i", r);
        vOduSession_DestroyMessage(s, reply);
    }
    json_decref(answer);
    return 1;
}

// ---- Signatures

// Reads and checks the signed-body header; validated or not, the read position ends after it.
// 0 header read, -1 malformed.
int VerifySignature(ComMessage* m)
{
    // Header layout: 16 bytes of signer id, one byte of size, then that many signature bytes. The
    // signature covers all that follows, which is why the header has to be consumed before the
    // rest can be verified or decrypted.
    Buffer* b = &m->buffer;
    uint8_t id[16], size = 0, signature[255];
    if (Buffer_ReadBuffer(b, id, 16) != 16) {
        wrintf("Failed to read signature id data from message!\r\n");
        return -1;
    }
    if (Buffer_ReadUInt8(b, &size) != 0) {
        wrintf("Failed to read signature size from message!\r\n");
        return -1;
    }
    bool known = false;
    // The size must match one of the listed signature sizes, and entry 0 of the table is not
    // accepted. As it comes from a single byte, it cannot exceed the 255 bytes of the local array.
    for (size_t i = 1; i < sizeof ComKey_Sign_Size_Value / sizeof ComKey_Sign_Size_Value[0]; ++i)
        known |= size == ComKey_Sign_Size_Value[i];
    if (!known) {
        wrintf("Invalid signature size: %i\r\n", int(size));
        return -1;
    }
    if (Buffer_ReadBuffer(b, signature, size) != size) {
        wrintf("Failed to read signature from message!\r\n");
        return -1;
    }
    char text[37];
    uuid_ToString(id, text);
    wrintf("Verifying signature with %s\r\n", text);
    ComKey* key = PublicKeyOf(id);
    if (!key) {
        // An unknown signer is not malformed input: 0 is returned with RSA_Validated still unset,
        // and the caller decides by that flag. A signature that does not match ends the same way.
        wrintf("No valid public key for id %s", text);
        return 0;
    }
    // signerKeyId is written only after a successful check, so RespondEncrypt can copy it as the
    // proven key of the peer.
    if (ComKey_VerifySignature(key, Buffer_GetReadPtr(b), b->m_UnreadSize, signature, size) == 0) {
        memcpy(m->signerKeyId, id, 16);
        m->cryptography.RSA_Validated = 1;
    }
    return 0;
}

// ---- The responder side of "Encrypt"

int AnswerEncrypt(vOduSession* s, ComMessage* request, int8_t code, const ComValue* function, uint8_t extra)
{
    // Answer body: the code, followed by the new session's function for code 0 or the low byte of
    // the hook result for -4. The other codes stand alone, so function may be null for them.
    ComMessage* answer = nullptr;
    if (vOduSession_CreateResponseMessage(s, -64, request, &answer) != 0)
        return -1;
    Buffer_AddInt8(&answer->buffer, code);
    if (code == 0)
        Buffer_AddComValue(&answer->buffer, function);
    else if (code == -4)
        Buffer_AddUInt8(&answer->buffer, extra);
    if (vOduSession_SendMessage(s, answer, 1000, 1, nullptr, nullptr) != 0) {
        vOduSession_DestroyMessage(s, answer);
        return -1;
    }
    return 0;
}

int RespondEncrypt(vOduSession* s, ComMessage* m, uint64_t now)
{
    // The session key is only accepted from a body that DecryptMessage has opened with the private
    // key. A request that arrives in any other form gets no answer.
    if (!m->cryptography.RSA_Decrypted) {
        wrintf("Warning! Received non RSA encrypted message!");
        if (!m->cryptography.AES_Decrypted)  // a body that came encrypted is never printed clear
            ComMessage_Print("vOduSession_MessageReceived", m);
        return 0;
    }
    // A signature that could not be verified is refused with code 1. A request without a signature
    // passes, but its child is not marked as validated below.
    if (m->cryptography.RSA_Signed && !m->cryptography.RSA_Validated) {
        AnswerEncrypt(s, m, 1, nullptr, 0);
        return 1;
    }
    if (m->type != ComMessage_Type_ServiceRequest)
        return 0;
    uint8_t version = 0, kind = 0, length = 0;
    if (Buffer_ReadUInt8(&m->buffer, &version) != 0 || Buffer_ReadUInt8(&m->buffer, &kind) != 0 || version != 1 ||
        kind != 1)
        return 0;
    // Codes for the peer: -1 the key length is not 32, -2 the body ends before the key does, -3
    // the list is full or no session can be created, -4 a hook refused the child. Each ends in the
    // one AnswerEncrypt call at the bottom.
    uint8_t key[32];
    ComValue function;
    ComValue_Clear(&function);
    int8_t code = 0;
    uint8_t extra = 0;
    vOduSession* child = nullptr;
    if (Buffer_ReadUInt8(&m->buffer, &length) != 0 || length != 32) {
        code = -1;
    } else if (Buffer_ReadBuffer(&m->buffer, key, 32) != 32) {
        code = -2;
    } else if (s->responderChildren.count >= int32_t(g_vOduSession_MaxEncryptedChildren)) {
        code = -3;  // peers choose how many they open: the list is bounded
    } else {
        // The fresh UUID becomes the child's function and travels back in the answer. The
        // requester gives its own child the same one, so both ends address the encrypted pair by
        // it.
        uuid u;
        uuid_Generate(&u);
        function = UUIDValue(u);
        if (!s->device ||
            vOduDevice_CreateSession(s->device, s->sessionUUID.string, &function, nullptr, &m->src, &child) != 0) {
            code = -3;
        } else {
            child->parent = s;
            // Both flags are needed, because an unsigned request gets this far too. ProvenKeyId
            // later relies on this and on the copied signer id.
            child->m_RemoteValidated = m->cryptography.RSA_Signed && m->cryptography.RSA_Validated;
            if (child->m_RemoteValidated)
                memcpy(child->remoteKeyId, m->signerKeyId, sizeof child->remoteKeyId);
            vOduSession_SetEncryptionKey(child, key);
            // Set before the hooks, so a service that takes the child's messages in its hook keeps them.
            ComMessage_FuncOut_Set(&child->funcOut, s, nullptr, Received, nullptr);
            // A negative hook result vetoes the child. It is not yet in responderChildren at that
            // point, so a refused child never counts against the limit. For a result of -2 the
            // peer gets code -4 followed by the byte 254.
            const int hooks = EventHooks_NewEvent(&s->events, vOduSession_Event_NewEncryptSpawn, child);
            if (hooks < 0) {
                wrintf("EventHooks_NewEvent: %i", hooks);
                vOduDevice_DestroySession(s->device, child);
                code = -4;
                extra = uint8_t(hooks & 0xFF);
            } else {
                // The expiry starts only once the child is accepted; a "CF" message that reaches
                // the child moves it forward again.
                child->expiry = now + vOduSession_EXPIRY_MS;
                LinkedList_AddLast(&s->responderChildren, child);
                wrintf("Encrypted session(%p) spawned to %s\r\n", static_cast<void*>(child),
                       ComValue_ToString(&child->function));
            }
        }
    }
    // The child holds its own copy of the key by now, so the one on the stack is wiped on the
    // successful and the failed paths alike.
    Secret_Wipe(key);
    AnswerEncrypt(s, m, code, &function, extra);
    return 0;
}

// ---- The requester side of "Encrypt"

void Handshake(vOduSession* s, uint64_t now)
{
    // Runs only while encryption is wanted but neither under way nor established, and not before
    // the next attempt is due. Each attempt moves that time forward first, so a failure further
    // down cannot cause a retry on every Work call.
    if (s->encryptionState != vOduSession_EncryptionState_NotEncrypted || now < s->nextEncryptionAttempt)
        return;
    ComKey* remoteKey = s->remote.type == ComValue_Type_UUID ? PublicKeyOf(s->remote.value.bytes) : nullptr;
    if (!remoteKey) {
        wrintf("Waiting for remote key to be set before establishing encrypted session to %s...\r\n",
               ComValue_ToString(&s->remote));
        // Without the peer's public key nothing can be sealed for it, so the key is looked up
        // again in 5 seconds.
        s->nextEncryptionAttempt = now + 5000;
        return;
    }
    wrintf("Establishing encrypted session to %s...", ComValue_ToString(&s->remote));
    s->nextEncryptionAttempt = now + 2500;
    ComMessage* m = nullptr;
    if (vOduSession_CreateMessage(s, nullptr, ComMessage_Type_ServiceRequest, "Encrypt", -64, &m) != 0) {
        wrintf("Failed to create message for encrypting session!\r\n");
        return;
    }
    // The plain text is version 1, kind 1, key length 32 and the 32 random key bytes, in the order
    // in which RespondEncrypt reads them.
    uint8_t plain[vOduSession_ENCRYPT_PLAIN_SIZE] = {1, 1, 32};
    s_read_KRX_ChosenRandomFunc(plain + 3, 32);
    // The key is kept in proposedKey because the plain copy is wiped a few lines below, and the
    // answer only returns a function, not the key. The callback moves it into the child.
    KRX_AESKey_SetKey(&s->proposedKey, plain + 3, 32);
    uint8_t cipher[vOduSession_ENCRYPT_PLAIN_SIZE + 256];
    uint32_t length = sizeof cipher;
    const int r = ComKey_Encrypt(remoteKey, plain, sizeof plain, cipher, &length);
    Secret_Wipe(plain);
    if (r != 0) {
        wrintf("ComKey_Encrypt: %i", r);
        vOduSession_DestroyMessage(s, m);
        return;
    }
    Buffer_AddBuffer(&m->buffer, cipher, length);
    m->cryptography.RSA_Encrypted = 1;
    // Set before the send, so no second handshake starts while the request is queued. If the send
    // fails it is put back below; otherwise the callback leaves this state.
    s->encryptionState = vOduSession_EncryptionState_Requesting;
    ComPrivateKey* own = s->device ? s->device->privateKey : nullptr;
    int sent;
    if (own && ComPrivateKey_IsValid(own)) {
        // The cipher text is already in the buffer, so the signature covers the encrypted form.
        // The responder can therefore check it before it decrypts anything.
        sent = vOduSession_SendSignedMessage(s, own, m, 4000, 4, vOduSession_Encrypt_Callback, s);
        wrintf("vOduSession_SendSignedMessage: %i\r\n", sent);
    } else {
        wrintf("Cannot encrypt session! No private key set! (DeviceID: %s)\r\n",
               s->device ? ComValue_ToString(&s->device->deviceId) : "NONE()");
        // Without a usable private key the request goes out unsigned. The responder may still
        // accept it, but does not record this side as validated.
        sent = vOduSession_SendMessage(s, m, 2000, 1, vOduSession_Encrypt_Callback, s);
        wrintf("vOduSession_SendMessage: %i\r\n", sent);
    }
    if (sent != 0) {
        s->encryptionState = vOduSession_EncryptionState_NotEncrypted;
        vOduSession_DestroyMessage(s, m);
    }
}

void Expire(vOduSession* s, uint64_t now)
{
    for (LinkedListNode *n = s->responderChildren.head, *next; n; n = next) {
        // next is taken first because removing the child from the list also removes the node being
        // visited.
        next = n->next;
        auto* child = static_cast<vOduSession*>(n->item);
        // An expiry of 0 means the child does not expire.
        if (child->expiry == 0 || now < child->expiry)
            continue;
        // The child is only marked; its own next Work call disposes of it. Its parent is cleared
        // because the parent could be gone by then. The event fires while the child still exists,
        // so hooks may read it.
        child->disposeRequested = 1;
        child->parent = nullptr;
        LinkedList_Remove(&s->responderChildren, child);
        wrintf("%p Spawed session (%p) %s timeout\r\n", static_cast<void*>(s), static_cast<void*>(child),
               ComValue_ToString(&child->function));
        EventHooks_NewEvent(&s->events, vOduSession_Event_EncryptUnSpawned, child);
    }
    vOduSession* child = s->requesterChild;
    if (child && child->expiry != 0 && now >= child->expiry) {
        wrintf("EncryptedSession %s timeout\r\n", ComValue_ToString(&child->function));
        child->disposeRequested = 1;
        child->parent = nullptr;
        s->requesterChild = nullptr;
        // Going back to NotEncrypted lets Handshake negotiate a new key, at the earliest one
        // second from now. With requesterChild cleared, s sends for itself again until that
        // succeeds.
        s->encryptionState = vOduSession_EncryptionState_NotEncrypted;
        s->nextEncryptionAttempt = now + 1000;
        EventHooks_NewEvent(&s->events, vOduSession_Event_Uncrypted, s);
    }
}

// AES-256-CBC of the written body under a fresh IV: [IV][ciphertext]. 0, -1 no memory, -6 cipher, -7 no room.
int EncryptBody(vOduSession* s, ComMessage* m)
{
    uint8_t iv[KRX_AES_BLOCK];
    s_read_KRX_ChosenRandomFunc(iv, sizeof iv);
    // DecryptMessage uses the same sessionKey and sets its IV too, so the IV has to be set
    // directly before each use and not carried over from an earlier message.
    KRX_AESKey_SetIV(&s->sessionKey, iv);
    uint8_t filler[15];
    const uint8_t* plain = m->buffer.m_Data;
    uint32_t length = m->buffer.m_DataSize;
    if (length == 0) {  // peers expect one block even for nothing
        s_read_KRX_ChosenRandomFunc(filler, sizeof filler);
        plain = filler;
        length = sizeof filler;
    }
    // Padding adds at most one block. A body of 100 bytes reserves 116, and room then comes back
    // as the real cipher length, 112 with padding to full blocks; with the IV in front the message
    // becomes 128 bytes.
    uint32_t room = length + KRX_AES_BLOCK;
    uint8_t local[ComMessage_MAX_SIZE + 2 * KRX_AES_BLOCK];  // a link-sized body needs no allocation
    uint8_t* heap = room > sizeof local ? static_cast<uint8_t*>(WAllocator_Alloc(room)) : nullptr;
    uint8_t* cipher = room > sizeof local ? heap : local;
    if (!cipher)
        return -1;
    if (int r = KRX_AESSchedule_QuickEncrypt(&s->sessionSchedule, &s->sessionKey, plain, length, cipher, &room);
        r != 0) {
        wrintf("KRX_AESEncryption_QuickEncrypt: %i", r);
        WAllocator_Free(heap);
        return -6;
    }
    const uint32_t total = room + KRX_AES_BLOCK;
    Buffer* b = &m->buffer;
    // The plain text has been encrypted into a separate buffer by now, so the body can be emptied
    // and reused. It grows in place where it can, and a new one is allocated only if that fails.
    Buffer_Reset(b);
    int r = 0;
    if (b->m_Capacity < total && !(b->m_Expandable && Buffer_ExpandTo(b, total) == 0) &&
        ComMessage_Alloc(m, total) != 0)
        r = -7;
    if (r == 0 && (Buffer_AddBuffer(b, iv, sizeof iv) != 0 || Buffer_AddBuffer(b, cipher, room) != 0))
        r = -7;
    WAllocator_Free(heap);
    if (r == 0)
        m->cryptography.AES_Encrypted = 1;
    return r;
}

}  // namespace

// ---- Life

int vOduSession_Initialize(vOduSession* s, vOduDevice* device, const char* uuidText, const ComValue* function,
                           const ComValue* channel, const ComValue* remote)
{
    wrintf("vOduSession_Initialize: %p\r\n", static_cast<void*>(s));
    // Zeroing everything also makes nextKeepAlive 0, so the first Work call sends a keep-alive at
    // once.
    memset(static_cast<void*>(s), 0, sizeof *s);
    s->device = device;
    // A missing or malformed UUID text is not an error; the session then has an empty UUID.
    if (!uuidText || uuid_Parse(&s->sessionUUID, uuidText) != 0)
        uuid_Clear(&s->sessionUUID);
    CopyOrNone(&s->function, function);
    CopyOrNone(&s->channel, channel);
    CopyOrNone(&s->remote, remote);
    s->creationTime = SystemMonotonicMS(nullptr);
    LinkedList_Initialize(&s->responderChildren);
    EventHooks_Initialize(&s->events, s);
    LinkedList_Initialize(&s->children);
    return 0;
}

int vOduSession_InitializePtr(vOduDevice* device, const char* uuidText, const ComValue* function,
                              const ComValue* channel, const ComValue* remote, vOduSession** out)
{
    // heapOwned tells Dispose to free the record itself, so a session made here must not be
    // touched after it was disposed.
    return HeapRecord_InitializePtr(out, {.heap = &vOduSession::heapOwned}, vOduSession_Initialize, device, uuidText,
                                    function, channel, remote);
}

int vOduSession_SetRemoteID(vOduSession* s, const ComValue* remote)
{
    // Working on a copy turns a null remote into a cleared value and keeps the call correct if
    // remote points at s->remote. The result is 1 when nothing changed and 0 when it did.
    ComValue r;
    CopyOrNone(&r, remote);
    if (Same(s->remote, r))
        return 1;
    s->remote = r;
    // Makes the next Work call send a keep-alive, so the new remote hears from this session
    // without waiting for the old interval.
    s->nextKeepAlive = 0;
    return 0;
}

// A null argument leaves that field as it is. Changing both fields fires a single Reconfigured
// event, and setting equal values fires none.
void vOduSession_Set(vOduSession* s, const ComValue* function, const ComValue* channel)
{
    bool changed = false;
    if (function && !Same(s->function, *function)) {
        s->function = *function;
        changed = true;
    }
    if (channel && !Same(s->channel, *channel)) {
        s->channel = *channel;
        changed = true;
    }
    if (changed) {
        s->nextKeepAlive = 0;
        EventHooks_NewEvent(&s->events, vOduSession_Event_Reconfigured, s);
    }
}

int vOduSession_Spawn(vOduSession* parent, const char* uuidText, const ComValue* function, const ComValue* channel,
                      const ComValue* remote, vOduSession** out)
{
    if (!parent->device)
        return -2;
    // A null channel is allowed, but an explicit empty one is refused: MessageReceived finds
    // spawned children by channel and does not search for a message without one.
    if (channel && None(*channel))
        return -3;
    vOduSession* child = nullptr;
    // Whatever the caller leaves out, except the channel, is inherited from the parent.
    if (vOduDevice_CreateSession(parent->device, uuidText ? uuidText : parent->sessionUUID.string,
                                 function ? function : &parent->function, channel, remote ? remote : &parent->remote,
                                 &child) != 0)
        return -1;
    LinkedList_AddLast(&parent->children, child);
    child->parent = parent;
    if (out)
        *out = child;
    return 0;
}

void vOduSession_Unspawn(vOduSession* parent, vOduSession* child)
{
    if (!child)
        return;
    // Unlinking comes first, and the parent pointer is cleared next, so the Dispose that follows
    // finds no parent to unlink from again. The child must not be used after this call.
    if (parent)
        Unlist(parent, child);
    child->parent = nullptr;
    if (child->device)
        vOduDevice_DestroySession(child->device, child);
    else
        vOduSession_Dispose(child);
}

void vOduSession_Dispose(vOduSession* s)
{
    wrintf("vOduSession_Dispose(%p): %s\r\n", static_cast<void*>(s), ComValue_ToString(&s->function));
    // Fired before anything is torn down, so hooks still see a complete session.
    EventHooks_NewEvent(&s->events, vOduSession_Event_Disposed, s);
    // Nothing pending may call back into a session that is gone.
    if (s->device)
        vOduDevice_RemoveCallbacks(s->device, s);
    // Each child is taken off the list before it is unspawned, so the loop ends even though the
    // teardown unlinks children as well.
    while (auto* child = static_cast<vOduSession*>(LinkedList_RemoveFirst(&s->responderChildren)))
        vOduSession_Unspawn(s, child);
    LinkedList_Dispose(&s->responderChildren);
    if (s->requesterChild)
        vOduSession_Unspawn(s, s->requesterChild);
    EventHooks_Dispose(&s->events);
    // Spawned children outlive the parent, so their back pointers are cleared; otherwise their own
    // Dispose would unlink them from a freed session.
    for (LinkedListNode* n = s->children.head; n; n = n->next)
        static_cast<vOduSession*>(n->item)->parent = nullptr;
    LinkedList_Dispose(&s->children);  // spawned children belong to their owners
    if (s->parent)
        Unlist(s->parent, s);
    if (s->device)
        vOduDevice_RemoveSession(s->device, s);
    // Key material is cleared before the memory is given back. Freeing s has to stay the very last
    // step.
    KRX_AESKey_Clear(&s->proposedKey);
    KRX_AESKey_Clear(&s->sessionKey);
    KRX_AESSchedule_Clear(&s->sessionSchedule);
    if (s->heapOwned)
        WAllocator_Free(s);
}

// ---- Messages

int vOduSession_CreateMessage(vOduSession* s, const ComValue* dst, ComMessage_Type type, const char* method,
                              int32_t bodySize, ComMessage** out)
{
    // With an encrypted child in place the message is built by the child and carries its function,
    // which is how the peer's device can assign it to the matching encrypted session. The codes
    // are -1 no message, -2 no device, -3 method not set.
    if (s->requesterChild)
        return vOduSession_CreateMessage(s->requesterChild, dst, type, method, bodySize, out);
    if (!s->device)
        return -2;
    ComMessage* m = nullptr;
    if (vOduDevice_CreateMessage(s->device, type, bodySize, &m) != 0)
        return -1;
    m->dst = dst ? *dst : s->remote;
    m->function = s->function;
    m->channel = s->channel;
    if (ComMessage_SetMethodString(m, method) != 0) {
        vOduDevice_DestroyMessage(s->device, m);
        return -3;
    }
    *out = m;
    return 0;
}

int vOduSession_CreateJSONMessage(vOduSession* s, const ComValue* dst, ComMessage_Type type, const char* method,
                                  json_t* json, ComMessage** out)
{
    ComMessage* m = nullptr;
    // This function takes over the caller's reference to json and releases it on success and
    // failure alike, so the caller must not use it afterwards without a reference of its own.
    if (vOduSession_CreateMessage(s, dst, type, method, 0, &m) != 0) {
        json_decref(json);
        return -2;
    }
    // The default real precision, as answers use: 21.5 stays 21.5.
    const int r = WriteJSONBody(m, json, JSON_COMPACT);
    json_decref(json);
    if (r != 0) {
        vOduSession_DestroyMessage(s, m);
        return r;
    }
    *out = m;
    return 0;
}

int vOduSession_CreateResponseMessage(vOduSession* s, int32_t bodySize, const ComMessage* request, ComMessage** out)
{
    if (s->requesterChild)
        return vOduSession_CreateResponseMessage(s->requesterChild, bodySize, request, out);
    if (!s->device)
        return -4;
    return vOduDevice_CreateResponseMessage(s->device, bodySize, request, out);
}

// Unlike CreateJSONMessage, this leaves the json reference with the caller; HandleJSON releases
// its answer itself.
int vOduSession_CreateReponseJSONMessage(vOduSession* s, json_t* json, const ComMessage* request, ComMessage** out)
{
    ComMessage* m = nullptr;
    if (vOduSession_CreateResponseMessage(s, 0, request, &m) != 0)
        return -2;
    if (int r = WriteJSONBody(m, json, JSON_COMPACT); r != 0) {
        if (r == -1)
            wrintf("Failed to dump JSON data!\r\n");
        vOduSession_DestroyMessage(s, m);
        return r;
    }
    *out = m;
    return 0;
}

int vOduSession_SendMessage(vOduSession* s, ComMessage* m, uint64_t timeout, int32_t retries,
                            ComMessage_Callback callback, void* user)
{
    // Keep-alives go straight to the device, before any routing or encryption, and a callback
    // passed with one is not attached. The receiving side reads them without decrypting.
    if (m->type == ComMessage_Type_Service && IsMethod(m, "CF"))
        return s->device ? vOduDevice_SendMessage(s->device, m, timeout, retries) : -2;
    vOduSession* through = s->requesterChild;
    // An answer to a request that came through an encrypted child goes back through it, encrypted.
    if (!through && IsAnswer(m->type))
        through = ResponderChildFor(s, m->function, m->dst);
    if (through) {
        // Any failure inside the child becomes -1 here. As with every nonzero result, the message
        // still belongs to the caller, who has to destroy it.
        if (int r = vOduSession_SendMessage(through, m, timeout, retries, callback, user); r != 0) {
            wrintf("EncryptedSession > vOduSession_SendMessage: %i\r\n", r);
            return -1;
        }
        return 0;
    }
    if (s->nested && None(m->dst) && s->parent)
        vOduSession_NestedMessage(s->parent, s, m, timeout, retries);
    // Attached before the body is encrypted and before the internal callback below, so the
    // caller's callback is already in place when the decrypted answer is passed round.
    if (callback)
        ComMessage_SetCallback(m, callback, user);
    if (!s->device)
        return -2;
    if (s->encryptionState == vOduSession_EncryptionState_Encrypted) {
        if (int r = EncryptBody(s, m); r != 0)
            return r;
        // The answer to a Request arrives encrypted, so this callback opens it and repeats the
        // event with a readable copy. Other types do not get it.
        if (m->type == ComMessage_Type_Request)
            ComMessage_SetCallback(m, vOduSession_EncryptedMessageCallback, s);
    }
    if (int r = vOduDevice_SendMessage(s->device, m, timeout, retries); r != 0) {
        wrintf("vOduDevice_SendMessage: %i\r\n", r);
        return -7;
    }
    return 0;
}

int vOduSession_SendSignedMessage(vOduSession* s, ComPrivateKey* key, ComMessage* m, uint64_t timeout, int32_t retries,
                                  ComMessage_Callback callback, void* user)
{
    if (!key || !ComPrivateKey_IsValid(key))
        return -1;
    // A key that cannot be unlocked without a passphrase gives -2, and the message is left
    // unchanged.
    ComKey* rsa = ComPrivateKey_SoftUnlock(key, nullptr);
    if (!rsa)
        return -2;
    // The signature covers the unread body as it stands, so the content must be final, including
    // any encryption, before this call.
    uint8_t signature[256];
    uint32_t size = sizeof signature;
    const int r = ComKey_CreateSignature(rsa, Buffer_GetReadPtr(&m->buffer), m->buffer.m_UnreadSize, signature, &size);
    // The size travels in one byte: a 2048-bit key's 256 bytes cannot be announced.
    if (r != 0 || size > 255) {
        wrintf("ComKey_CreateSignature(%i): size = %i\r\n", r, int(size));
        return -3;
    }
    const uint32_t header = vOduSession_SIGNATURE_HEADER + size;
    // The body moves up to make room for id, size and signature in front. After this point the
    // message is altered, so one that comes back with -5 should be destroyed and not signed again.
    if (int p = Buffer_PushDataForward(&m->buffer, header); p != 0) {
        wrintf("Buffer_PushDataForward(%u): %i\r\n", header, p);
        return -4;
    }
    Buffer_WriteBuffer(&m->buffer, 0, key->id.bytes, 16);
    Buffer_WriteUInt8(&m->buffer, 16, uint8_t(size));
    Buffer_WriteBuffer(&m->buffer, vOduSession_SIGNATURE_HEADER, signature, size);
    m->cryptography.RSA_Signed = 1;
    if (int e = vOduSession_SendMessage(s, m, timeout, retries, callback, user); e != 0) {
        wrintf("vOduSession_SendMessage: %i\r\n", e);
        return -5;
    }
    return 0;
}

// A message made through the encrypted child can be destroyed through the parent too, because both
// use the same device. Without a device CreateMessage makes none in the first place.
void vOduSession_DestroyMessage(vOduSession* s, ComMessage* m)
{
    if (s->device)
        vOduDevice_DestroyMessage(s->device, m);
}

int vOduSession_NestedMessage(vOduSession*, vOduSession*, ComMessage*, uint64_t, int32_t) { return 0; }

// Walks the encrypted children as well, since a message sent through s may have been queued by one
// of them.
void vOduSession_RemoveCallbacks(vOduSession* s, void* user)
{
    if (s->requesterChild)
        vOduSession_RemoveCallbacks(s->requesterChild, user);
    for (LinkedListNode* n = s->responderChildren.head; n; n = n->next)
        vOduSession_RemoveCallbacks(static_cast<vOduSession*>(n->item), user);
    if (s->device)
        vOduDevice_RemoveCallbacks(s->device, user);
}

int vOduSession_NextMessage(vOduSession* s, ComMessage* out, uint64_t now)
{
    if (!s->funcOut.next)
        return 0;
    const int r = s->funcOut.next(s->funcOut.user, out, now);
    // Only a result of 1 means that out was filled. It is then addressed here, replacing whatever
    // function, channel and destination the hook had set.
    if (r == 1) {
        out->function = s->function;
        out->channel = s->channel;
        out->dst = s->remote;
    }
    return r;
}

int vOduSession_MessageReceived(vOduSession* s, ComMessage* m, uint64_t now)
{
    // A message already marked as validated skips this step. That matters when it is passed on to
    // another session, because its header has been read and a second pass would take body bytes
    // for a header.
    if (m->cryptography.RSA_Signed && !m->cryptography.RSA_Validated) {
        if (VerifySignature(m) != 0)
            return 0;
        // Only "Encrypt" answers a signature it cannot check (code 1); anything else is dropped.
        if (!m->cryptography.RSA_Validated && !(IsService(m->type) && IsMethod(m, "Encrypt")))
            return 0;
    }
    // A session with a remote only listens to that source, while one without a remote accepts
    // every source.
    if (!None(s->remote) && !Same(s->remote, m->src))
        return 0;
    ComMessage* copy = nullptr;
    // Result 1 means the message was not encrypted and copy stays null; 0 means copy holds the
    // readable version, owned here. The message is dropped on a negative result.
    if (int r = vOduSession_DecryptMessage(s, m, &copy); r < 0) {
        ComMessage_Print("vOduSession_DecryptMessage", m);
        wrintf("vOduSession_DecryptMessage: %i", r);
        return 0;
    }
    ComMessage* msg = copy ? copy : m;
    int result = 0;
    if (IsService(msg->type)) {
        if (IsMethod(msg, "CF")) {
            // Renews only sessions that already expire. An ordinary session keeps 0 and so never
            // gets a lifetime by accident.
            if (s->expiry)
                s->expiry = now + vOduSession_EXPIRY_MS;
        } else if (IsMethod(msg, "Encrypt")) {
            result = RespondEncrypt(s, msg, now);
        }
    } else {
        // The first spawned child with the same channel takes the message, and the hooks of s are
        // then skipped, whatever the child makes of it.
        vOduSession* target = nullptr;
        if (!None(msg->channel))
            for (LinkedListNode* n = s->children.head; n && !target; n = n->next)
                if (Same(static_cast<vOduSession*>(n->item)->channel, msg->channel))
                    target = static_cast<vOduSession*>(n->item);
        bool handled = false;
        if (target) {
            vOduSession_MessageReceived(target, msg, now);
            result = 1;
        } else if (msg->content == ComMessage_Content_JSON) {
            result = HandleJSON(s, msg, now, &handled);
        }
        if (!target && !handled)
            result = s->funcOut.received ? s->funcOut.received(s->funcOut.user, msg, now) : 0;
    }
    // The decrypted copy ends with this call, so a hook that needs the content later has to copy
    // it.
    if (copy)
        ComMessage_DisposePtr(&copy);
    return result;
}

void vOduSession_Work(vOduSession* s, uint64_t now)
{
    // Dispose may free s, so nothing may touch it afterwards.
    if (s->disposeRequested) {
        vOduSession_Dispose(s);
        return;
    }
    if (now >= s->nextKeepAlive) {
        // The short retry time is set first and covers both early returns below. Only a keep-alive
        // that was sent replaces it with the regular interval.
        s->nextKeepAlive = now + vOduSession_KEEPALIVE_RETRY_MS;
        ComMessage* m = nullptr;
        if (vOduSession_CreateMessage(s, &s->remote, ComMessage_Type_Service, "CF", -64, &m) != 0)
            return;
        if (vOduSession_SendMessage(s, m, 1000, 1, nullptr, nullptr) != 0) {
            vOduSession_DestroyMessage(s, m);
            return;
        }
        const bool young = now < s->creationTime + vOduSession_YOUNG_MS;
        const bool encrypted = s->encryptionState == vOduSession_EncryptionState_Encrypted;
        // A young session sends at the fast rate whether it is encrypted or not; after that the
        // rate depends on the encryption.
        s->nextKeepAlive = now + (young       ? vOduSession_KEEPALIVE_FAST_MS
                                  : encrypted ? vOduSession_KEEPALIVE_ENCRYPTED_MS
                                              : vOduSession_KEEPALIVE_SLOW_MS);
        // A pass that sends a keep-alive does nothing else; expiry and handshake follow on the
        // next call.
        return;
    }
    Expire(s, now);
    Handshake(s, now);
}

// ---- Encryption and validation

int vOduSession_Encrypt(vOduSession* s)
{
    // The remote must be a UUID because the handshake looks up the peer's public key by it.
    if (s->remote.type != ComValue_Type_UUID) {
        wrintf("Cannot create encryped session! RemoteID is not a UUID: %s", ComValue_ToString(&s->remote));
        return -3;
    }
    // Returns 1 if encryption was requested before, in whatever phase it is now. Otherwise this
    // only arms the handshake, and Work sends the request.
    if (s->encryptionState != vOduSession_EncryptionState_None)
        return 1;
    s->encryptionState = vOduSession_EncryptionState_NotEncrypted;
    s->nextEncryptionAttempt = 0;
    return 0;
}

// Writes the id of the key the peer has proven to hold, or an empty string with -1. The signer
// must also be the remote itself: a request signed with key A but sent from id B proves nothing
// about B.
int vOduSession_ProvenKeyId(const vOduSession* s, char out[37])
{
    out[0] = 0;
    if (!s || !s->m_RemoteValidated || s->remote.type != ComValue_Type_UUID || uuid_IsEmpty(s->remoteKeyId) ||
        memcmp(s->remote.value.bytes, s->remoteKeyId, 16) != 0)
        return -1;
    uuid_ToString(s->remoteKeyId, out);
    return 0;
}

int vOduSession_SetEncryptionKey(vOduSession* s, const uint8_t key[32])
{
    // A key can be set once only. A second call returns -1 and leaves the running encryption
    // untouched.
    if (s->encryptionState != vOduSession_EncryptionState_None)
        return -1;
    // The schedule is derived from the key, so an old one must not survive a new key.
    KRX_AESSchedule_Clear(&s->sessionSchedule);
    KRX_AESKey_SetKey(&s->sessionKey, key, 32);
    s->encryptionState = vOduSession_EncryptionState_Encrypted;
    EventHooks_NewEvent(&s->events, vOduSession_Event_Encrypted, s);
    s->nextKeepAlive = 0;
    return 0;
}

// Returns 1 when there is nothing to decrypt and 0 with a new message in copy that the caller must
// dispose of. Negative results leave copy unset. One call removes one layer, RSA before AES, and
// reads the original's body to its end on success.
int vOduSession_DecryptMessage(vOduSession* s, ComMessage* m, ComMessage** copy)
{
    const auto& c = m->cryptography;
    const bool rsa = c.RSA_Encrypted && !c.RSA_Decrypted;
    const bool aes = c.AES_Encrypted && !c.AES_Decrypted;
    if (!rsa && !aes)
        return 1;
    Buffer* b = &m->buffer;
    ComMessage* out = nullptr;
    auto make = [&]() {
        // The plain text is never longer than the encrypted body, so that size is enough; an empty
        // body still asks for 1 byte.
        const int32_t size = b->m_DataSize > 0 ? int32_t(b->m_DataSize) : 1;
        if (ComMessage_InitializePtr(ComMessage_Type(m->type), size, &out) != 0)
            return false;
        ComMessage_Set(out, m);
        return true;
    };
    if (rsa) {
        ComPrivateKey* own = s->device ? s->device->privateKey : nullptr;
        if (!own || !ComPrivateKey_IsValid(own))
            return -1;
        ComKey* key = ComPrivateKey_SoftUnlock(own, nullptr);
        if (!key) {
            wrintf("Failed to SoftUnlock private key!\r\n");
            return -2;
        }
        uint8_t plain[256];  // the peer's session key in "Encrypt"
        // Wipes the buffer on every way out of this block, including the error returns.
        Secret_WipeOnExit wipe(plain);
        uint32_t length = sizeof plain;
        if (int r = ComKey_Decrypt(key, Buffer_GetReadPtr(b), b->m_UnreadSize, plain, &length); r != 0) {
            wrintf("ComKey_Decrypt(%i): %i\r\n", int(b->m_UnreadSize), r);
            return -3;
        }
        Buffer_ForwardRead(b, b->m_UnreadSize);
        if (!make())
            return -7;
        Buffer_AddBuffer(&out->buffer, plain, length);
        out->cryptography.RSA_Encrypted = 0;
        out->cryptography.RSA_Decrypted = 1;
    } else {
        if (s->encryptionState != vOduSession_EncryptionState_Encrypted)
            return -4;
        uint8_t iv[KRX_AES_BLOCK];
        // The IV precedes the cipher text, so a body shorter than one block cannot be valid.
        if (b->m_UnreadSize < KRX_AES_BLOCK)
            return -5;
        Buffer_ReadBuffer(b, iv, sizeof iv);
        KRX_AESKey_SetIV(&s->sessionKey, iv);
        if (!make())
            return -7;
        // Goes in as the space available and comes back as the number of plain bytes, which then
        // sets the write position.
        uint32_t length = out->buffer.m_Capacity;
        if (int r = KRX_AESSchedule_QuickDecrypt(&s->sessionSchedule, &s->sessionKey, Buffer_GetReadPtr(b),
                                                 b->m_UnreadSize, out->buffer.m_Data, &length);
            r != 0) {
            wrintf("KRX_AESEncryption_QuickDecrypt(%i): %i\r\n", int(b->m_UnreadSize), r);
            ComMessage_DisposePtr(&out);
            return -6;
        }
        Buffer_ForwardRead(b, b->m_UnreadSize);
        Buffer_ForwardWrite(&out->buffer, length);
        out->cryptography.AES_Encrypted = 0;
        out->cryptography.AES_Decrypted = 1;
    }
    *copy = out;
    return 0;
}

int vOduSession_EncryptedMessageCallback(void* user, ComMessage_Event event, ComMessage* request, ComMessage* answer,
                                         uint64_t now)
{
    if (event != ComMessage_Event_RESPONSE || !answer)
        return 0;
    auto* s = static_cast<vOduSession*>(user);
    ComMessage* copy = nullptr;
    const int r = vOduSession_DecryptMessage(s, answer, &copy);
    // This also ends the recursion: if the round started below reaches this callback again, the
    // copy is no longer marked as encrypted, so it returns here.
    if (r == 1)
        return 0;  // came in clear: the callbacks see it as it came
    if (r != 0) {
        wrintf("ComMessage_Event_DECRYPTION_ERROR: %i", r);
        ComMessage_Print("vOduSession_EncryptedMessageCallback", answer);
        return 0;
    }
    // The round ends here, so no callback after this one sees the encrypted answer.
    const int result = ComMessage_EventCallback(request, ComMessage_Event_RESPONSE, copy, now);
    ComMessage_DisposePtr(&copy);
    // A nonzero result stops the outer round, so a 0 from the inner callbacks is turned into 1.
    return result != 0 ? result : 1;
}

int vOduSession_Encrypt_Callback(void* user, ComMessage_Event event, ComMessage* request, ComMessage* answer,
                                 uint64_t now)
{
    auto* s = static_cast<vOduSession*>(user);
    if (event == ComMessage_Event_REMOVED) {
        // The request has left the queue. Unless an answer had already set Established, the
        // attempt failed, and NotEncrypted lets Handshake try again when its time comes.
        if (s->encryptionState != vOduSession_EncryptionState_Established) {
            wrintf("Failed to establish encrypted session to %s", ComValue_ToString(&s->remote));
            s->encryptionState = vOduSession_EncryptionState_NotEncrypted;
            EventHooks_NewEvent(&s->events, vOduSession_Event_EncryptFailed, s);
        }
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !answer)
        return 0;
    int8_t code = 0;
    if (Buffer_ReadInt8(&answer->buffer, &code) != 0)
        return 0;
    if (code == 1) {
        s->encryptionState = vOduSession_EncryptionState_None;
        EventHooks_NewEvent(&s->events, vOduSession_Event_RemoteMissingPublicKey, s);
        return 0;
    }
    // Nothing is reset here; the REMOVED event that follows puts the state back.
    if (code != 0) {
        wrintf("Failed to encrypt session! Remote returned errorcode: %i", int(code));
        return 0;
    }
    ComValue function;
    ComValue_Clear(&function);
    if (ComMessage_ReadValue(answer, &function) != 0) {
        wrintf("Failed to encrypt session! Failed to read sessionID from response.");
        return 0;
    }
    vOduSession* child = nullptr;
    // A repeated answer finds requesterChild already set and is ignored, so the running child and
    // its key stay in place.
    if (s->requesterChild || !s->device ||
        vOduDevice_CreateSession(s->device, s->sessionUUID.string, &function, nullptr, &answer->src, &child) != 0) {
        wrintf("Failed to encrypt session! Failed to create a new session.");
        return 0;
    }
    child->parent = s;
    // The child is the one that becomes Encrypted, while s itself moves to Established. The
    // proposed key has done its work after this and is cleared.
    vOduSession_SetEncryptionKey(child, KRX_AESKey_GetKey(&s->proposedKey));
    KRX_AESKey_Clear(&s->proposedKey);
    child->funcOut = s->funcOut;
    child->expiry = now + vOduSession_EXPIRY_MS;
    // From here on, CreateMessage and SendMessage on s go through the child.
    s->requesterChild = child;
    s->encryptionState = vOduSession_EncryptionState_Established;
    wrintf("Encrypted session spawned to %s", ComValue_ToString(&answer->src));
    EventHooks_NewEvent(&s->events, vOduSession_Event_Encrypted, child);
    return 0;
}

int vOduSession_ValidateRemote(vOduSession* s, void*, int restart, uint64_t timeout)
{
    // An earlier result is returned as it is unless restart is set, and a check still under way is
    // never restarted, since a new challenge would invalidate the answer being waited for.
    if (s->validationState != vOduSession_RemoteValidationState_None) {
        if (!restart || s->validationState == vOduSession_RemoteValidationState_Validating)
            return int(s->validationState);
        s->validationState = vOduSession_RemoteValidationState_None;
    }
    if (None(s->remote))
        return vOduSession_RemoteValidationState_Error;
    ComMessage* m = nullptr;
    if (vOduSession_CreateMessage(s, nullptr, ComMessage_Type_ServiceRequest, "Sign", -64, &m) != 0)
        return vOduSession_RemoteValidationState_Error;
    // A fresh random challenge for each check means a signature recorded from an earlier one does
    // not match.
    s_read_KRX_ChosenRandomFunc(s->challenge, sizeof s->challenge);
    Buffer_AddUInt8(&m->buffer, 1);
    Buffer_AddUInt8(&m->buffer, 16);
    Buffer_AddBuffer(&m->buffer, s->challenge, sizeof s->challenge);
    if (timeout < 1000)
        timeout = 1000;
    // One try per full second of time-out: 2500 gives 2, and 400 is raised to 1000 and gives 1.
    if (vOduSession_SendMessage(s, m, timeout, int32_t(timeout / 1000), vOduSession_ValidateRemote_Callback, s) != 0) {
        vOduSession_DestroyMessage(s, m);
        return vOduSession_RemoteValidationState_Error;
    }
    s->validationState = vOduSession_RemoteValidationState_Validating;
    return vOduSession_RemoteValidationState_Validating;
}

int vOduSession_ValidateRemote_Callback(void* user, ComMessage_Event event, ComMessage*, ComMessage* answer, uint64_t)
{
    auto* s = static_cast<vOduSession*>(user);
    if (event == ComMessage_Event_REMOVED) {
        // No usable answer came before the request was removed. Results that were already decided
        // are kept.
        if (s->validationState == vOduSession_RemoteValidationState_Validating)
            s->validationState = vOduSession_RemoteValidationState_Error;
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !answer)
        return 0;
    int8_t code = 0;
    if (Buffer_ReadInt8(&answer->buffer, &code) != 0)
        return 0;
    if (code != 0) {
        wrintf("Failed to validate remote! Remote response error: %i\r\n", int(code));
        s->validationState = vOduSession_RemoteValidationState_Error;
        return 0;
    }
    uint8_t size = 0, signature[255];
    // A truncated answer is ignored and leaves the state at Validating, which the REMOVED event
    // turns into Error.
    if (Buffer_ReadUInt8(&answer->buffer, &size) != 0 || size == 0 ||
        Buffer_ReadBuffer(&answer->buffer, signature, size) != size)
        return 0;
    if (s->remote.type != ComValue_Type_UUID) {
        wrintf("No valid public key for id %s", ComValue_ToString(&s->remote));
        return 0;
    }
    ComKey* key = PublicKeyOf(s->remote.value.bytes);
    if (!key) {
        wrintf("Failed to get rsaKey from ComPublicKey!");
        return 0;
    }
    // Failed is reserved for a signature that does not fit the challenge under the remote's key; a
    // missing answer or an error code from the peer ends in Error instead.
    if (int r = ComKey_VerifySignature(key, s->challenge, sizeof s->challenge, signature, size); r != 0) {
        wrintf("ComKey_VerifySignature: %i\r\n", r);
        s->validationState = vOduSession_RemoteValidationState_Failed;
        return 0;
    }
    wrintf("REMOTE IS VERIFIED!\r\n");
    s->validationState = vOduSession_RemoteValidationState_Validated;
    EventHooks_NewEvent(&s->events, vOduSession_Event_Reconfigured, s);
    return 0;
}
