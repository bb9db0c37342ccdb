#include "com/vOduDevice.h"

#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/UUID.h"
#include "com/vOduSegment.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "core/VornCore.h"

namespace {

bool Same(const ComValue& a, const ComValue& b) { return ComValue_Compare(&a, &b) == 0; }
bool None(const ComValue& v) { return v.type == ComValue_Type_NONE; }
ComValue OrNone(const ComValue* v)
{
    ComValue out;
    ComValue_Clear(&out);
    if (v)
        out = *v;
    return out;
}

bool IsMethod(const ComMessage* m, const char* name)
{
    return m->method.type == ComValue_Type_STRING && strcmp(m->method.value.text, name) == 0;
}

void Stamp(vOduDevice* d, ComMessage* out)
{
    out->src = d->deviceId;
    out->network = d->networkId;
}

// "Discover": [1][16 reserved zeros][name][area], then per session [uuid][function][channel].
void AnswerDiscover(vOduDevice* d, ComMessage* request)
{
    ComMessage* answer = nullptr;
    if (vOduDevice_CreateResponseMessage(d, -64, request, &answer) != 0)
        return;
    Buffer* b = &answer->buffer;
    const uint8_t reserved[16] = {};
    Buffer_AddUInt8(b, 1);
    Buffer_AddBuffer(b, reserved, sizeof reserved);
    Buffer_AddString(b, jansson_readString(g_VornCore.config, "name"));
    Buffer_AddString(b, jansson_readString(g_VornCore.config, "area"));
    for (LinkedListNode* n = d->sessions.head; n; n = n->next) {
        auto* s = static_cast<vOduSession*>(n->item);
        if (!None(s->remote) && !Same(s->remote, request->src))
            continue;
        Buffer_AddBuffer(b, s->sessionUUID.bytes, 16);
        Buffer_AddComValue(b, &s->function);
        Buffer_AddComValue(b, &s->channel);
    }
    if (vOduDevice_SendMessage(d, answer, vOduDevice_SERVICE_TIMEOUT_MS, 0) != 0)
        vOduDevice_DestroyMessage(d, answer);
}

// "Sign": [1][n][n bytes] answered [code] and, for code 0, [size][signature]. 0 when the version is not 1.
int AnswerSign(vOduDevice* d, ComMessage* request)
{
    uint8_t version = 0, n = 0;
    if (Buffer_ReadUInt8(&request->buffer, &version) != 0 || version != 1)
        return 0;
    if (Buffer_ReadUInt8(&request->buffer, &n) != 0 || request->buffer.m_UnreadSize < n)
        return 1;
    ComMessage* answer = nullptr;
    if (vOduDevice_CreateResponseMessage(d, -64, request, &answer) != 0)
        return 1;
    int8_t code = 0;
    uint8_t signature[vOduDevice_SIGN_ROOM];
    uint32_t size = sizeof signature;
    ComKey* key = nullptr;
    if (!d->privateKey || !ComPrivateKey_IsValid(d->privateKey)) {
        code = -1;
    } else if (!(key = ComPrivateKey_SoftUnlock(d->privateKey, nullptr))) {
        code = -2;
    } else {
        const uint8_t* data = Buffer_GetReadPtr(&request->buffer);
        Buffer_ForwardRead(&request->buffer, n);
        const int r = ComKey_CreateSignature(key, data, n, signature, &size);
        wrintf("ComKey_CreateSignature(%i): size = %i\r\n", r, int(size));
        code = r != 0 ? -3 : size > 255 ? -4 : 0;
    }
    Buffer_AddInt8(&answer->buffer, code);
    if (code == 0) {
        Buffer_AddUInt8(&answer->buffer, uint8_t(size));
        Buffer_AddBuffer(&answer->buffer, signature, size);
    }
    if (vOduDevice_SendMessage(d, answer, vOduDevice_SERVICE_TIMEOUT_MS, 0) != 0)
        vOduDevice_DestroyMessage(d, answer);
    return 1;
}

}  // namespace

int vOduDevice_Initialize(vOduDevice* d, vOduTransport* transport, const ComValue* deviceId, const ComValue* networkId)
{
    memset(static_cast<void*>(d), 0, sizeof *d);
    d->transport = transport;
    if (deviceId) {
        d->deviceId = *deviceId;
    } else {
        ComValue_Randomize(&d->deviceId, ComValue_Type_UUID);
    }
    d->networkId = OrNone(networkId);
    ComMessage_FuncOut_Clear(&d->funcOut);
    LinkedList_Initialize(&d->sessions);
    LinkedList_Initialize(&d->segmentReceivers);
    LinkedList_Initialize(&d->segmentSenders);
    if (d->deviceId.type == ComValue_Type_UUID) {
        char text[64];
        snprintf(text, sizeof text, "%s", ComValue_ToString_ex(&d->deviceId));
        ComPrivateKey* priv = nullptr;
        ComPublicKey* pub = nullptr;
        wrintf("ComPrivateKey_InitializePtr: %i\r\n", ComPrivateKey_InitializePtr(text, &priv));
        wrintf("ComPublicKey_InitializePtr: %i\r\n", ComPublicKey_InitializePtr(text, &pub));
        vOduDevice_SetKey(d, priv, pub);
    }
    return 0;
}

int vOduDevice_InitializePtr(vOduTransport* transport, const ComValue* deviceId, const ComValue* networkId,
                             vOduDevice** out)
{
    return HeapRecord_InitializePtr(out, vOduDevice_Initialize, transport, deviceId, networkId);
}

void vOduDevice_SetKey(vOduDevice* d, ComPrivateKey* privateKey, ComPublicKey* publicKey)
{
    if (d->privateKey != privateKey)
        ComPrivateKey_DisposePtr(&d->privateKey);
    if (d->publicKey != publicKey)
        ComPublicKey_DisposePtr(&d->publicKey);
    d->privateKey = privateKey;
    d->publicKey = publicKey;
}

void vOduDevice_SetNetworkID(vOduDevice* d, const ComValue* networkId)
{
    d->networkId = OrNone(networkId);
    for (LinkedListNode* n = d->sessions.head; n; n = n->next)
        static_cast<vOduSession*>(n->item)->nextKeepAlive = 0;
}

int vOduDevice_CreateMessage(vOduDevice* d, ComMessage_Type type, int32_t bodySize, ComMessage** out)
{
    if (!d->transport)
        return -2;
    ComMessage* m = nullptr;
    if (vOduTransport_CreateMessage(d->transport, type, bodySize, &m) != 0)
        return -1;
    m->proto = ComMessage_ProtoType_VODU;
    Stamp(d, m);
    *out = m;
    return 0;
}

int vOduDevice_CreateResponseMessage(vOduDevice* d, int32_t bodySize, const ComMessage* request, ComMessage** out)
{
    if (!d->transport)
        return -2;
    return vOduTransport_CreateReponseMessage(d->transport, bodySize, request, out);
}

int vOduDevice_SendMessage(vOduDevice* d, ComMessage* m, uint64_t timeout, int32_t retries)
{
    if (!d->transport)
        return -2;
    if (m->state != ComMessage_State_INIT)
        return 1;
    m->src = d->deviceId;
    const int limit = vOduTransport_GetMaxSize(d->transport, m) - vOduDevice_SEGMENT_OVERHEAD;
    if (limit > 0 && m->buffer.m_DataSize > uint32_t(limit)) {
        if (None(d->deviceId))
            return 2;
        if (None(m->dst)) {
            wrintf("No segmented broadcast!\r\n");
            return 3;
        }
        if (m->type == ComMessage_Type_UnAck)
            m->type = ComMessage_Type_Ack;
        m->time = SystemMonotonicMS(nullptr);
        m->timeout = timeout < vOduTransport_MIN_TIMEOUT_MS ? vOduTransport_MIN_TIMEOUT_MS : timeout;
        m->retries = retries <= 1 ? 0 : retries;
        vOduSegmentSender* sender = nullptr;
        return vOduDevice_CreateSenderSegment(d, nullptr, m, &sender) == 0 ? 0 : -1;
    }
    const int r = vOduTransport_SendMessage(d->transport, m, timeout, retries);
    if (r != 0) {
        wrintf("vOduTransport_SendMessage: %i\r\n", r);
        return -3;
    }
    return 0;
}

void vOduDevice_DestroyMessage(vOduDevice* d, ComMessage* m)
{
    if (d->transport)
        vOduTransport_DestroyMessage(d->transport, m);
}

void vOduDevice_RemoveCallbacks(vOduDevice* d, void* user)
{
    for (LinkedListNode* n = d->segmentSenders.head; n; n = n->next)
        vOduSegmentSender_RemoveCallbacks(static_cast<vOduSegmentSender*>(n->item), user);
    for (LinkedListNode* n = d->segmentReceivers.head; n; n = n->next)
        vOduSegmentReceiver_RemoveCallbacks(static_cast<vOduSegmentReceiver*>(n->item), user);
    if (d->transport)
        vOduTransport_RemoveCallbacks(d->transport, user);
}

int vOduDevice_NextMessage(vOduDevice* d, ComMessage* out, uint64_t now)
{
    if (!d->sessionCursor) {
        d->sessionCursor = d->sessions.head;
        if (d->funcOut.next && d->funcOut.next(d->funcOut.user, out, now) == 1) {
            Stamp(d, out);
            return 1;
        }
        return 0;
    }
    while (d->sessionCursor) {
        auto* s = static_cast<vOduSession*>(d->sessionCursor->item);
        d->sessionCursor = d->sessionCursor->next;
        if (vOduSession_NextMessage(s, out, now) == 1) {
            Stamp(d, out);
            return 1;
        }
    }
    return 0;
}

int vOduDevice_MessageReceived(vOduDevice* d, ComMessage* m, uint64_t now)
{
    if (m->type == ComMessage_Type_ServiceRequest && m->method.type == ComValue_Type_STRING) {
        if (IsMethod(m, "Discover")) {
            AnswerDiscover(d, m);
        } else if (IsMethod(m, "Sign")) {
            if (AnswerSign(d, m) == 0)
                return 0;
        }
    }
    if (m->type == ComMessage_Type_SegmentRequest) {
        vOduSegmentReceiver* receiver = nullptr;
        if (vOduDevice_GetReceiverSegment(d, m, &receiver) == 0 ||
            vOduDevice_CreateReceiverSegment(d, m, &receiver) == 0)
            return vOduSegmentReceiver_MessageReceived(receiver, m, now);
    }
    for (LinkedListNode* n = d->sessions.head; n; n = n->next) {
        auto* s = static_cast<vOduSession*>(n->item);
        // Sessions bound to another peer pass: several peers may speak one function and channel.
        if (!Same(s->function, m->function) || (!None(s->remote) && !None(m->src) && !Same(s->remote, m->src)))
            continue;
        if (Same(s->channel, m->channel) || (m->cryptography.AES_Encrypted && None(s->channel))) {
            vOduSession_MessageReceived(s, m, now);
            return 1;
        }
    }
    switch (m->type) {
    case ComMessage_Type_Service:
    case ComMessage_Type_ServiceRequest:
    case ComMessage_Type_ServiceResponse:
    case ComMessage_Type_ConfirmServiceResponse: return 0;
    default: return d->funcOut.received ? d->funcOut.received(d->funcOut.user, m, now) : 0;
    }
}

void vOduDevice_Work(vOduDevice* d, uint64_t now)
{
    if (now >= d->nextSessionStep) {
        d->nextSessionStep = now + vOduDevice_SESSION_STEP_MS;
        for (LinkedListNode *n = d->sessions.head, *next; n; n = next) {
            next = n->next;
            vOduSession_Work(static_cast<vOduSession*>(n->item), now);
        }
    }
    for (LinkedListNode* n = d->segmentReceivers.head; n; n = n->next) {
        auto* r = static_cast<vOduSegmentReceiver*>(n->item);
        vOduSegmentReceiver_Work(r, now);
        if (r->state == vOduSegmentReceiver_State_Dispose) {
            LinkedList_Remove(&d->segmentReceivers, r);
            vOduSegmentReceiver_DisposePtr(&r);
            break;
        }
    }
    for (LinkedListNode* n = d->segmentSenders.head; n; n = n->next) {
        auto* sender = static_cast<vOduSegmentSender*>(n->item);
        vOduSegmentSender_Work(sender, now);
        if (sender->state == vOduSegmentSender_State_Dispose) {
            LinkedList_Remove(&d->segmentSenders, sender);
            vOduSegmentSender_DisposePtr(&sender);
            return;
        }
    }
}

int vOduDevice_CreateSession(vOduDevice* d, const char* uuidText, const ComValue* function, const ComValue* channel,
                             const ComValue* remote, vOduSession** out)
{
    vOduSession* s = nullptr;
    if (vOduSession_InitializePtr(d, uuidText, function, channel, remote, &s) != 0)
        return -1;
    if (LinkedList_AddLast(&d->sessions, s) != 0) {
        s->device = nullptr;
        vOduSession_Dispose(s);
        return -2;
    }
    if (out)
        *out = s;
    return 0;
}

int vOduDevice_GetSession(vOduDevice* d, const char* uuidText, const ComValue* function, const ComValue* channel,
                          const ComValue* remote, vOduSession** out)
{
    const ComValue f = OrNone(function), c = OrNone(channel), r = OrNone(remote);
    for (LinkedListNode* n = d->sessions.head; n; n = n->next) {
        auto* s = static_cast<vOduSession*>(n->item);
        if (uuidText && strcmp(s->sessionUUID.string, uuidText) != 0)
            continue;
        if (Same(s->function, f) && Same(s->channel, c) && Same(s->remote, r)) {
            *out = s;
            return 0;
        }
    }
    return 1;
}

void vOduDevice_RemoveSession(vOduDevice* d, vOduSession* s)
{
    wrintf("vOduDevice_RemoveSession(%p)\r\n", static_cast<void*>(s));
    LinkedList_Remove(&d->sessions, s);
    d->sessionCursor = nullptr;
}

void vOduDevice_DestroySession(vOduDevice* d, vOduSession* s)
{
    wrintf("vOduDevice_DestroySession(%p)\r\n", static_cast<void*>(s));
    vOduDevice_RemoveSession(d, s);
    // Its requests may still be queued or in a transfer: their late answers must not reach it.
    vOduDevice_RemoveCallbacks(d, s);
    s->device = nullptr;  // already unlisted
    vOduSession_Dispose(s);
}

int vOduDevice_CreateReceiverSegment(vOduDevice* d, ComMessage* m, vOduSegmentReceiver** out)
{
    vOduSegmentReceiver* r = nullptr;
    if (vOduSegmentReceiver_InitializePtr(d, m, &r) != 0)
        return -1;
    if (LinkedList_AddLast(&d->segmentReceivers, r) != 0) {
        vOduSegmentReceiver_DisposePtr(&r);
        return -2;
    }
    vOduTransport_Wake(d->transport);  // a transfer moves on every transport call
    *out = r;
    return 0;
}

int vOduDevice_GetReceiverSegment(vOduDevice* d, const ComMessage* m, vOduSegmentReceiver** out)
{
    for (LinkedListNode* n = d->segmentReceivers.head; n; n = n->next) {
        auto* r = static_cast<vOduSegmentReceiver*>(n->item);
        if (r->rebuilt && Same(r->rebuilt->segment.id, m->segment.id) && Same(r->rebuilt->src, m->src)) {
            *out = r;
            return 0;
        }
    }
    return 1;
}

int vOduDevice_CreateSenderSegment(vOduDevice* d, const ComValue* segmentId, ComMessage* m, vOduSegmentSender** out)
{
    if (!d->transport)
        return -2;
    ComValue id;
    if (segmentId)
        id = *segmentId;
    else
        vOduTransport_GetNextSegmentID(d->transport, &id);
    vOduSegmentSender* sender = nullptr;
    if (vOduSegmentSender_InitializePtr(d, &id, m, &sender) != 0)
        return -1;
    if (LinkedList_AddLast(&d->segmentSenders, sender) != 0) {
        m->state = ComMessage_State_INIT;
        vOduSegmentSender_DisposePtr(&sender);
        return -2;
    }
    vOduTransport_Wake(d->transport);
    *out = sender;
    return 0;
}

int vOduDevice_GetSenderSegment(vOduDevice* d, const ComValue* segmentId, vOduSegmentSender** out)
{
    for (LinkedListNode* n = d->segmentSenders.head; n; n = n->next) {
        auto* sender = static_cast<vOduSegmentSender*>(n->item);
        if (Same(sender->segmentId, *segmentId)) {
            *out = sender;
            return 0;
        }
    }
    return 1;
}

void vOduDevice_Dispose(vOduDevice* d)
{
    d->disposed = 1;
    vOduTransport_Wake(d->transport);  // its transport cleans it up in the next Work
}

void vOduDevice_Cleanup(vOduDevice* d)
{
    wrintf("vOduDevice_Dispose(%p): %s\r\n", static_cast<void*>(d), ComValue_ToString(&d->deviceId));
    for (LinkedListNode* n = d->sessions.head; n; n = n->next) {
        auto* s = static_cast<vOduSession*>(n->item);
        vOduDevice_RemoveCallbacks(d, s);  // without its device the session cannot void them when it goes
        s->device = nullptr;
    }
    LinkedList_Dispose(&d->sessions);
    d->sessionCursor = nullptr;
    while (auto* r = static_cast<vOduSegmentReceiver*>(LinkedList_RemoveFirst(&d->segmentReceivers)))
        vOduSegmentReceiver_DisposePtr(&r);
    while (auto* sender = static_cast<vOduSegmentSender*>(LinkedList_RemoveFirst(&d->segmentSenders)))
        vOduSegmentSender_DisposePtr(&sender);
    LinkedList_Dispose(&d->segmentReceivers);
    LinkedList_Dispose(&d->segmentSenders);
    d->disposed = 0;
}

void vOduDevice_DisposePtr(vOduDevice** device)
{
    HeapRecord_DisposePtr(device, [](vOduDevice* record) {
        vOduDevice_Cleanup(record);
        vOduDevice_SetKey(record, nullptr, nullptr);
    });
}
