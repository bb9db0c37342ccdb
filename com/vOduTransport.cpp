/*
 * Keeps outgoing messages in one queue and moves each through a small state machine: INIT when
 * created, ENQUEUED when sent, WAITING once handed down and still expecting something, REMOVE when
 * finished. The layer below drives the traffic, pulling output with NextMessage and pushing input
 * into MessageReceived, which either settles a queued message or offers the input to the devices
 * and then to the upper layer. Work ages the queue, frees what is finished and steps the devices.
 * The three share the due time, so code that changes a message's state must also bring due
 * forward, or Work sleeps past the change. Nothing here locks, so callers have to keep calls on
 * one transport from overlapping.
 */
#include "com/vOduTransport.h"

#include <algorithm>
#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/SystemTime.h"
#include "com/vOduDevice.h"

namespace {

bool Same(const ComValue& a, const ComValue& b) { return ComValue_Compare(&a, &b) == 0; }
bool None(const ComValue& v) { return v.type == ComValue_Type_NONE; }

// These types settle a message already in the queue. MessageReceived sends them to Answered alone,
// so devices see them only through the callbacks of the queued message.
bool IsAnswer(uint32_t type)
{
    switch (type) {
    case ComMessage_Type_ServiceResponse:
    case ComMessage_Type_ConfirmServiceResponse:
    case ComMessage_Type_ConfirmAck:
    case ComMessage_Type_Response:
    case ComMessage_Type_ConfirmResponse:
    case ComMessage_Type_SegmentResponse:
    case ComMessage_Type_ConfirmSegmentResponse: return true;
    default: return false;
    }
}

// Confirmations end an exchange: Answered never confirms them in turn, which stops two peers from
// confirming each other forever.
bool IsConfirmation(uint32_t type)
{
    return type == ComMessage_Type_ConfirmServiceResponse || type == ComMessage_Type_ConfirmAck ||
           type == ComMessage_Type_ConfirmResponse || type == ComMessage_Type_ConfirmSegmentResponse;
}

bool HasCallbacks(const ComMessage* m)
{
    for (const auto& slot : m->callbacks)
        if (slot.callback)
            return true;
    return false;
}

// An answer nobody confirms: proto NONE, one transmission, nobody listening for its fate.
bool IsUnconfirmedAnswer(const ComMessage* m)
{
    const bool answer = m->type == ComMessage_Type_Response || m->type == ComMessage_Type_SegmentResponse ||
                        m->type == ComMessage_Type_ServiceResponse;
    return answer && m->proto == ComMessage_ProtoType_NONE && m->retries <= 0 && !HasCallbacks(m);
}

// The request type an answer belongs to, with whether the segment ids must agree.
bool Pairs(uint32_t queued, uint32_t answer, bool* segment)
{
    *segment = false;
    // A response plays both roles. It answers a queued Request on the asking side, and on the
    // answering side it is itself the queued message that a ConfirmResponse settles.
    switch (answer) {
    case ComMessage_Type_ConfirmAck: return queued == ComMessage_Type_Ack;
    case ComMessage_Type_Response: return queued == ComMessage_Type_Request;
    case ComMessage_Type_ConfirmResponse: return queued == ComMessage_Type_Response;
    case ComMessage_Type_ServiceResponse: return queued == ComMessage_Type_ServiceRequest;
    case ComMessage_Type_ConfirmServiceResponse: return queued == ComMessage_Type_ServiceResponse;
    case ComMessage_Type_SegmentResponse: *segment = true; return queued == ComMessage_Type_SegmentRequest;
    case ComMessage_Type_ConfirmSegmentResponse: *segment = true; return queued == ComMessage_Type_SegmentResponse;
    default: return false;
    }
}

ComMessage_Type ConfirmationOf(uint32_t type)
{
    switch (type) {
    case ComMessage_Type_Response: return ComMessage_Type_ConfirmResponse;
    case ComMessage_Type_SegmentResponse: return ComMessage_Type_ConfirmSegmentResponse;
    case ComMessage_Type_ServiceResponse: return ComMessage_Type_ConfirmServiceResponse;
    default: return ComMessage_Type_ConfirmAck;
    }
}

// Queues the confirmation of m back to its sender: 0, or non-zero when none could be queued.
int Confirm(vOduTransport* t, const ComMessage* m, ComMessage_Type type, bool segment)
{
    ComMessage* c = nullptr;
    if (vOduTransport_CreateMessage(t, type, 0, &c) != 0)
        return -1;
    // The new message's own id is replaced by the received one, because the peer finds its queued
    // message by that id.
    c->id = m->id;
    c->sequence = m->sequence;
    c->network = m->network;
    c->function = m->function;
    c->channel = m->channel;
    if (segment) {
        c->segment.id = m->segment.id;
        c->segment.address = m->segment.address;
        c->segment.size = m->segment.size;
    }
    // Source and destination swap, matching the peer's lookup, which compares its queued src with
    // our dst and its queued dst with our src.
    c->src = m->dst;
    c->dst = m->src;
    // With zero retries and a type that expects no reply, the confirmation is marked REMOVE as
    // soon as NextMessage hands it down. The time-out matters only while it is still waiting to be
    // fetched.
    if (vOduTransport_SendMessage(t, c, vOduTransport_CONFIRM_TIMEOUT_MS, 0) != 0) {
        vOduTransport_DestroyMessage(t, c);
        return -1;
    }
    return 0;
}

void FreeMessage(ComMessage* m) { ComMessage_DisposePtr(&m); }

// The first monotonic ms at which Work has something to do with m: 0 for a
// message to free, never for one nobody has sent or a segment sender holds.
uint64_t Deadline(const ComMessage* m)
{
    switch (m->state) {
    case ComMessage_State_INIT:
    case ComMessage_State_SEGMENTED: return UINT64_MAX;
    case ComMessage_State_REMOVE:
    case ComMessage_State_ERROR: return 0;
    default: break;
    }
    // With time 1000, timeout 3000 and nextResendTime 2000, a WAITING message is due at 2000. The
    // same message while ENQUEUED is due at 4000, since a resend is only considered after the
    // previous copy has gone down.
    const uint64_t end = m->time + m->timeout;
    if (m->state == ComMessage_State_WAITING && m->nextResendTime != 0 && m->nextResendTime < end)
        return m->nextResendTime;
    return end;
}

// m changed outside Work: its deadline may come before the transport's.
void Expect(vOduTransport* t, const ComMessage* m)
{
    const uint64_t d = Deadline(m);
    if (t && d < t->due)
        t->due = d;
}

// Settles the queued message that m answers: its callbacks run first, then their result decides
// whether it stays. Returns 0 without a callback or a confirmation when nothing matches or the
// match is already marked REMOVE. The state changes need no Expect, because MessageReceived has
// already set due to 0.
int Answered(vOduTransport* t, ComMessage* m, uint64_t now)
{
    ComMessage* q = nullptr;
    if (vOduTransport_GetRequestMessage(t, m, &q) != 0 || q->state == ComMessage_State_REMOVE)
        return 0;
    const bool confirmation = IsConfirmation(m->type);
    const int r =
        ComMessage_EventCallback(q, confirmation ? ComMessage_Event_CONFIRMED : ComMessage_Event_RESPONSE, m, now);
    // Read after the callback, which may itself have turned q into a segmented transfer. Such a
    // message must stay in the queue while the transfer uses it.
    const bool segmented = q->state == ComMessage_State_SEGMENTED;
    if (confirmation) {
        if (!segmented)
            q->state = ComMessage_State_REMOVE;
        return 1;
    }
    if (m->proto == ComMessage_ProtoType_VODU)
        Confirm(t, m, ConfirmationOf(m->type), true);
    if (None(q->dst)) {  // to every peer: collects replies until its time-out
        if (r == 1)
            q->state = ComMessage_State_REMOVE;
        return 1;
    }
    // Result 2 leaves q exactly as it is, so pending resends go on. Result 3 also keeps it, but
    // clears nextResendTime so that it only waits for more until its time-out. Other results
    // finish it.
    if (r == 2 || segmented)
        return 1;
    if (r == 3) {
        q->state = ComMessage_State_WAITING;
        q->nextResendTime = 0;
    } else {
        q->state = ComMessage_State_REMOVE;
    }
    return 1;
}

bool IsUTC(const ComMessage* m)
{
    // The type test must come before strcmp, because value.text is a string only when the method's
    // type is STRING.
    return m->type == ComMessage_Type_Service && None(m->network) && None(m->src) && None(m->dst) &&
           m->method.type == ComValue_Type_STRING && strcmp(m->method.value.text, "UTC") == 0;
}

}  // namespace

bool vOduTransport_ExpectsReply(uint32_t type)
{
    switch (type) {
    case ComMessage_Type_ServiceRequest:
    case ComMessage_Type_ServiceResponse:
    case ComMessage_Type_Ack:
    case ComMessage_Type_Request:
    case ComMessage_Type_Response:
    case ComMessage_Type_SegmentRequest:
    case ComMessage_Type_SegmentResponse: return true;
    default: return false;
    }
}

int vOduTransport_Initialize(vOduTransport* t)
{
    wrintf("vOduTransport_Initialize: %p\r\n", static_cast<void*>(t));
    // Clears the hooks as well, so funcOut and funcIn have to be filled in after this call. It
    // also leaves due at 0, which makes the first Work run in full.
    memset(static_cast<void*>(t), 0, sizeof *t);
    t->limit = vOduTransport_QUEUE_LIMIT;
    t->segmentId.type = ComValue_Type_UI16;
    t->segmentId.size = 2;
    LinkedList_Initialize(&t->queue);
    LinkedList_Initialize(&t->devices);
    return 0;
}

int vOduTransport_InitializePtr(vOduTransport** out) { return HeapRecord_InitializePtr(out, vOduTransport_Initialize); }

void vOduTransport_Dispose(vOduTransport* t)
{
    wrintf("vOduTransport_Dispose: %p\r\n", static_cast<void*>(t));
    // Devices go before the queue, so a device that still reaches for its transport while being
    // disposed finds the message list intact.
    while (auto* d = static_cast<vOduDevice*>(LinkedList_RemoveFirst(&t->devices)))
        vOduDevice_DisposePtr(&d);
    t->deviceCursor = nullptr;
    while (auto* m = static_cast<ComMessage*>(LinkedList_RemoveFirst(&t->queue)))
        FreeMessage(m);
    LinkedList_Dispose(&t->devices);
    LinkedList_Dispose(&t->queue);
}

void vOduTransport_DisposePtr(vOduTransport** t) { HeapRecord_DisposePtr(t, vOduTransport_Dispose); }

// Takes the transport as an untyped user pointer, the same shape as the funcIn hook it forwards
// to. NextMessage and MessageReceived likewise match the funcOut hooks, so one transport can be
// attached to another.
int vOduTransport_GetMaxSize(void* user, ComMessage* m)
{
    auto* t = static_cast<vOduTransport*>(user);
    return t->funcIn.GetMaxSize ? t->funcIn.GetMaxSize(t->funcIn.user, m) : int(ComMessage_MAX_SIZE);
}

// Post-increment makes the first id 0, and 65535 is followed by 0 again. Segment ids are
// incremented before use instead and so begin at 1.
uint16_t vOduTransport_GetNextMessageID(vOduTransport* t) { return t->messageId++; }

void vOduTransport_GetNextSegmentID(vOduTransport* t, ComValue* id)
{
    ComValue_Increment(&t->segmentId, 1);
    *id = t->segmentId;
}

int vOduTransport_CreateMessage(vOduTransport* t, ComMessage_Type type, int32_t bodySize, ComMessage** out)
{
    // A message occupies a place from creation, not from sending. With a limit of 256, the 257th
    // is refused until Work has freed one.
    if (uint32_t(t->queue.count) >= t->limit)
        return 1;
    ComMessage* m = nullptr;
    if (ComMessage_InitializePtr(type, bodySize, &m) != 0)
        return -1;
    // Work and NextMessage both pass over INIT messages, so the owner can fill this one at
    // leisure. It must end in SendMessage or DestroyMessage, or it keeps its place until the
    // transport is disposed.
    m->state = ComMessage_State_INIT;
    m->id.type = ComValue_Type_UI16;
    m->id.size = 2;
    m->id.value.u16 = vOduTransport_GetNextMessageID(t);
    if (LinkedList_AddLast(&t->queue, m) != 0) {
        wrintf("FAILED 1!\r\n");
        FreeMessage(m);
        return -2;
    }
    *out = m;
    return 0;
}

int vOduTransport_CreateReponseMessage(vOduTransport* t, int32_t bodySize, const ComMessage* request, ComMessage** out)
{
    ComMessage_Type type;
    // Checked before anything is allocated, so an unsuitable request costs nothing and gets -2
    // even when the queue is full.
    switch (request->type) {
    case ComMessage_Type_Request: type = ComMessage_Type_Response; break;
    case ComMessage_Type_SegmentRequest: type = ComMessage_Type_SegmentResponse; break;
    case ComMessage_Type_ServiceRequest: type = ComMessage_Type_ServiceResponse; break;
    default: return -2;
    }
    if (uint32_t(t->queue.count) >= t->limit) {
        wrintf("Transport queue is full!\r\n");
        return 1;
    }
    ComMessage* m = nullptr;
    if (ComMessage_InitializePtr(type, bodySize, &m) != 0)
        return -1;
    m->state = ComMessage_State_INIT;
    // The answer reuses the request's id and takes none from the counter, since the requester
    // matches on it.
    m->id = request->id;
    m->dst = request->src;
    // A request to every peer has an empty dst, so the src of its answer starts out empty too.
    m->src = request->dst;
    m->sequence = request->sequence;
    m->network = request->network;
    m->function = request->function;
    m->channel = request->channel;
    m->method = request->method;
    m->segment.id = request->segment.id;
    m->segment.address = request->segment.address;
    m->segment.size = request->segment.size;
    if (LinkedList_AddLast(&t->queue, m) != 0) {
        wrintf("FAILED 2!\r\n");
        FreeMessage(m);
        return -3;
    }
    *out = m;
    return 0;
}

int vOduTransport_CopyMessage(vOduTransport* t, const ComMessage* message, ComMessage** out)
{
    ComMessage* copy = nullptr;
    // A source without data gives size 0, which creates the copy with no body.
    const int32_t size = message->buffer.m_DataSize > 0 ? int32_t(message->buffer.m_DataSize) : 0;
    if (vOduTransport_CreateMessage(t, message->type, size, &copy) != 0)
        return -1;
    ComMessage_Copy(copy, message);
    *out = copy;
    return 0;
}

// Starts the clock of a filled message. The retries argument counts transmissions in total, so 0
// and 1 both mean a single one. The start time is read from the monotonic clock, so the now values
// given to Work and NextMessage must come from that same clock.
int vOduTransport_SendMessage(vOduTransport* t, ComMessage* m, uint64_t timeout, int32_t retries)
{
    if (m->state != ComMessage_State_INIT)
        return 1;
    if (timeout < vOduTransport_MIN_TIMEOUT_MS)
        timeout = vOduTransport_MIN_TIMEOUT_MS;
    if (retries <= 1)
        retries = 0;
    m->time = SystemMonotonicMS(nullptr);
    m->timeout = timeout;
    m->retries = retries;
    m->retry = 0;
    // With timeout 3000 and retries 3 the copies fall at about 0, 1000 and 2000 ms, and the
    // remaining third is left for the last reply. Zero means no resend, and also keeps the
    // division away from zero retries.
    m->nextResendTime = retries > 0 ? m->time + timeout / uint64_t(retries) : 0;
    m->state = ComMessage_State_ENQUEUED;
    Expect(t, m);
    return 0;
}

// Only marks the message, so it can be called from a callback while the queue is being walked.
// Work reports REMOVED and frees it later; the caller must not use the pointer beyond that event.
void vOduTransport_DestroyMessage(vOduTransport* t, ComMessage* m)
{
    if (m)
        m->state = ComMessage_State_REMOVE;
    vOduTransport_Wake(t);
}

void vOduTransport_Wake(vOduTransport* t)
{
    if (t)
        t->due = 0;
}

int vOduTransport_GetRequestMessage(vOduTransport* t, const ComMessage* answer, ComMessage** out)
{
    for (LinkedListNode* n = t->queue.head; n; n = n->next) {
        auto* q = static_cast<ComMessage*>(n->item);
        bool segment = false;
        if (!Pairs(q->type, answer->type, &segment))
            continue;
        // Segment messages must carry an id on both sides. Two missing ids do not count as equal,
        // so an answer without one cannot settle some other transfer.
        if (segment && (None(q->segment.id) || None(answer->segment.id) || !Same(q->segment.id, answer->segment.id)))
            continue;
        if (!Same(q->id, answer->id) || !Same(q->src, answer->dst))  // the id first: every request has the same source
            continue;
        // A request to every peer has an empty dst and accepts an answer from anyone.
        if (!None(q->dst) && !Same(q->dst, answer->src))
            continue;
        *out = q;
        return 0;
    }
    return 1;
}

void vOduTransport_RemoveCallbacks(vOduTransport* t, void* user)
{
    for (LinkedListNode* n = t->queue.head; n; n = n->next)
        ComMessage_RemoveCallback(static_cast<ComMessage*>(n->item), user);
}

// Fills out with at most one message. The transport's own queue goes first, then the upper layer
// and the devices take turns through deviceCursor. A return of 0 may only mean that one of these
// turns came up empty, and the next call continues with the other.
int vOduTransport_NextMessage(void* user, ComMessage* out, uint64_t now)
{
    auto* t = static_cast<vOduTransport*>(user);
    for (LinkedListNode* n = t->queue.head; n; n = n->next) {
        auto* m = static_cast<ComMessage*>(n->item);
        // An expired message is not sent any more, but it is left in place so that Work can report
        // its time-out.
        if (m->state != ComMessage_State_ENQUEUED || now >= m->time + m->timeout)
            continue;
        ComMessage_Copy(out, m);
        out->timeout = m->timeout;
        // An answer no transport of this system confirms would only hold a queue place until its
        // time-out; it is never resent, so it goes as soon as it is handed down.
        const bool waits = (m->retries > 0 || vOduTransport_ExpectsReply(m->type)) && !IsUnconfirmedAnswer(m);
        // Set before the callback below, so that a callback destroying the message has the last
        // word. A Response with proto NONE, no retries and no callbacks goes straight to REMOVE,
        // while the same Response with a callback waits.
        m->state = waits ? ComMessage_State_WAITING : ComMessage_State_REMOVE;
        // A message turning WAITING makes its resend time count for the first time, which may be
        // earlier than the due time Work computed while it was ENQUEUED.
        Expect(t, m);
        ComMessage_EventCallback(m, m->retry == 0 ? ComMessage_Event_SENT : ComMessage_Event_RESENT, nullptr, now);
        return 1;
    }

    if (!t->deviceCursor && !t->funcOut.next) {
        t->deviceCursor = t->devices.head;  // no upper layer to ask: the devices' turn, no scratch needed
        return 0;
    }
    uint8_t body[ComMessage_MAX_SIZE];
    ComMessage scratch;
    ComMessage_Clear(&scratch);
    Buffer_Set(&scratch.buffer, body, sizeof body);
    if (!t->deviceCursor) {
        // While the upper layer delivers, the cursor stays null and it is asked again on the next
        // call. The devices get their turn once it has nothing.
        if (t->funcOut.next(t->funcOut.user, &scratch, now) == 1) {
            ComMessage_Copy(out, &scratch);
            return 1;
        }
        t->deviceCursor = t->devices.head;
        return 0;
    }
    while (t->deviceCursor) {
        auto* d = static_cast<vOduDevice*>(t->deviceCursor->item);
        // Advanced before the device is asked, so a device that delivers does not get a second
        // turn before the ones behind it. After the last device the cursor is null, which gives
        // the turn back to the upper layer.
        t->deviceCursor = t->deviceCursor->next;
        if (vOduDevice_NextMessage(d, &scratch, now) == 1) {
            ComMessage_Copy(out, &scratch);
            return 1;
        }
    }
    return 0;
}

int vOduTransport_MessageReceived(void* user, ComMessage* m, uint64_t now)
{
    auto* t = static_cast<vOduTransport*>(user);
    t->due = 0;  // a device may start a segment transfer on it
    if (IsAnswer(m->type))
        return Answered(t, m, now);

    if (IsUTC(m)) {
        const uint8_t* p = Buffer_GetReadPtr(&m->buffer);
        // Nine bytes are needed: a leading 1 and eight bytes of a double, most significant first.
        // For example 3F F0 followed by six zero bytes gives 1.0. The message is not used up here
        // and still goes to the devices below.
        if (m->buffer.m_UnreadSize >= 9 && p[0] == 1) {
            uint64_t bits = 0;
            for (int i = 1; i <= 8; ++i)
                bits = bits << 8 | p[i];
            memcpy(&t->serverTime, &bits, sizeof bits);
            wrintf("vOduTransport_MessageReceived: Updated UTC from server to %f\r\n", t->serverTime);
        }
    }

    uint8_t* start = Buffer_GetReadPtr(&m->buffer);
    bool consumed = false;
    for (LinkedListNode* n = t->devices.head; n; n = n->next) {
        auto* d = static_cast<vOduDevice*>(n->item);
        // The networks are compared only when both are set; a device or a message without one
        // matches any network.
        if (!None(d->networkId) && !None(m->network) && !Same(d->networkId, m->network))
            continue;
        // A device does not receive what it sent itself. An empty dst addresses every device, so
        // several may consume the same message.
        if (Same(d->deviceId, m->src) || (!None(m->dst) && !Same(m->dst, d->deviceId)))
            continue;
        if (vOduDevice_MessageReceived(d, m, now) == 1)
            consumed = true;
        // Each device may read the body, so the read position is put back for the next one and for
        // the upper layer.
        if (int r = Buffer_SetReadPtr(&m->buffer, start); r != 0) {
            wrintf("TR. Buffer_SetReadPtr: %i\r\n", r);
            ComMessage_Print("1. wBus_MessageReceived", m);
        }
    }
    if (!consumed && t->funcOut.received)
        consumed = t->funcOut.received(t->funcOut.user, m, now) == 1;
    if (!consumed)
        return -3;
    // Confirmed only after someone has taken the message, so the sender gets no ConfirmAck for one
    // that was refused.
    if (m->type == ComMessage_Type_Ack && Confirm(t, m, ComMessage_Type_ConfirmAck, false) != 0)
        return -3;
    return 1;
}

void vOduTransport_Work(vOduTransport* t, uint64_t now)
{
    if (now < t->due)
        return;           // nothing ages, resends, leaves or steps before then
    // Callbacks and devices lower t->due during the walk, while the local due collects the
    // deadlines found by it. Taking the smaller at the end keeps a wake-up requested in between.
    t->due = UINT64_MAX;  // what the callbacks below change brings it forward again
    uint64_t due = UINT64_MAX;
    for (LinkedListNode *n = t->queue.head, *next; n; n = next) {
        next = n->next;
        auto* m = static_cast<ComMessage*>(n->item);
        switch (m->state) {
        case ComMessage_State_INIT:
        case ComMessage_State_SEGMENTED: continue;
        case ComMessage_State_REMOVE:
            ComMessage_EventCallback(m, ComMessage_Event_REMOVED, nullptr, now);
            next = n->next;  // the callback may have queued more behind it
            LinkedList_Remove(&t->queue, m);
            FreeMessage(m);
            continue;
        case ComMessage_State_ERROR:
            ComMessage_EventCallback(m, ComMessage_Event_ERROR, nullptr, now);
            // Set after the callback and freed on the next call, so the owner sees ERROR first and
            // REMOVED afterwards. The time-out branch below works the same way.
            m->state = ComMessage_State_REMOVE;
            due = 0;
            continue;
        default: break;
        }
        // Tested before the resend, so with timeout 3000 and retries 3 a message untouched until
        // 3000 ms times out and is not sent again.
        if (now >= m->time + m->timeout) {
            // DONE is for a message that expects no reply and has used all its transmissions: with
            // retries 3 that means retry has reached 2. With retry still at 1 it is a TIMEOUT.
            const bool timedOut = vOduTransport_ExpectsReply(m->type) || m->retries <= 0 || m->retry + 1 < m->retries;
            ComMessage_EventCallback(m, timedOut ? ComMessage_Event_TIMEOUT : ComMessage_Event_DONE, nullptr, now);
            m->state = ComMessage_State_REMOVE;
            due = 0;
            continue;
        }
        if (m->state == ComMessage_State_WAITING && m->nextResendTime != 0 && now >= m->nextResendTime) {
            ++m->retry;
            if (m->retry >= m->retries) {
                m->nextResendTime = 0;
                m->state = ComMessage_State_REMOVE;
                due = 0;
                continue;
            }
            m->nextResendTime = now + m->timeout / uint64_t(m->retries);
            m->state = ComMessage_State_ENQUEUED;
            // Read before the move, since afterwards the message is last and its successor is
            // gone. If the walk meets it again at the end, it is ENQUEUED and no second resend is
            // counted.
            next = n->next;
            LinkedList_MoveToEnd(&t->queue, m);
        }
        due = std::min(due, Deadline(m));
    }

    for (LinkedListNode* n = t->devices.head; n; n = n->next) {
        auto* d = static_cast<vOduDevice*>(n->item);
        if (!d->disposed) {
            // Segment transfers move on every call, and one that ends leaves its message to
            // this queue; sessions step on their own time.
            bool segments = d->segmentReceivers.count != 0 || d->segmentSenders.count != 0;
            vOduDevice_Work(d, now);
            segments = segments || d->segmentReceivers.count != 0 || d->segmentSenders.count != 0;
            due = std::min(due, segments ? 0 : d->nextSessionStep);
            continue;
        }
        t->deviceCursor = nullptr;  // it may point at the device that goes
        LinkedList_Remove(&t->devices, d);
        vOduDevice_DisposePtr(&d);
        due = 0;  // the devices behind it wait for the next call
        break;
    }
    t->due = std::min(t->due, due);
}

int vOduTransport_CreateDevice(vOduTransport* t, const ComValue* deviceId, const ComValue* networkId, vOduDevice** out)
{
    vOduDevice* d = nullptr;
    if (vOduDevice_InitializePtr(t, deviceId, networkId, &d) != 0)
        return -1;
    if (LinkedList_AddLast(&t->devices, d) != 0) {
        vOduDevice_DisposePtr(&d);
        return -2;
    }
    // The new device's first step time is not known to due yet, so the next Work must visit it.
    t->due = 0;
    wrintf("vOduTransport_CreateDevice: %p > %p\r\n", static_cast<void*>(t), static_cast<void*>(d));
    if (out)
        *out = d;
    return 0;
}

int vOduTransport_GetDevice(vOduTransport* t, const ComValue* deviceId, const ComValue* networkId, vOduDevice** out)
{
    for (LinkedListNode* n = t->devices.head; n; n = n->next) {
        auto* d = static_cast<vOduDevice*>(n->item);
        // Both ids must match exactly; unlike in MessageReceived, an empty network is no wildcard
        // here.
        if (Same(d->deviceId, *deviceId) && Same(d->networkId, *networkId)) {
            *out = d;
            return 0;
        }
    }
    return 1;
}

// Only the caller's pointer is cleared here. Unlinking the record and resetting the poll cursor
// belong to Work, which does so when it finds the device's disposed flag set.
void vOduTransport_RemoveDevice(vOduTransport* t, vOduDevice** device)
{
    if (!device || !*device)
        return;
    wrintf("vOduTransport_RemoveDevice: %p > %p\r\n", static_cast<void*>(t), static_cast<void*>(*device));
    vOduDevice_Dispose(*device);
    *device = nullptr;
}
