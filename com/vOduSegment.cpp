#include "com/vOduSegment.h"

#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/LinkedList.h"
#include "com/vOduDevice.h"
#include "com/vOduTransport.h"

vOduSegment_Limits g_vOduSegment_Limits = {1u << 20, 8, 64, 120000};

namespace {

bool Same(const ComValue& a, const ComValue& b) { return ComValue_Compare(&a, &b) == 0; }

uint64_t Window(const ComMessage* m) { return 2 * m->timeout + 2000; }

bool WaitsForAnswer(uint32_t type)
{
    return type == ComMessage_Type_ServiceRequest || type == ComMessage_Type_Ack || type == ComMessage_Type_Request;
}

// Watches the carried message: its owner may destroy it while the transfer runs.
int Carried(void* user, ComMessage_Event event, ComMessage*, ComMessage*, uint64_t)
{
    if (event == ComMessage_Event_REMOVED)
        static_cast<vOduSegmentSender*>(user)->message = nullptr;
    return 0;
}

void Raise(ComMessage* m, ComMessage_Event event, ComMessage* other, uint64_t now)
{
    if (m)
        ComMessage_EventCallback(m, event, other, now);
}

// ---- Sender

// A transfer message in the queue with the carried message's header: 0 made, 1 queue full, -1 failed.
int MakeTransferMessage(vOduSegmentSender* s, int32_t bodySize, uint32_t address, uint32_t size, ComMessage** out)
{
    vOduTransport* t = s->device->transport;
    if (!t)
        return -1;
    ComMessage* m = nullptr;
    const int r = vOduTransport_CreateMessage(t, ComMessage_Type_SegmentRequest, bodySize, &m);
    if (r != 0)
        return r == 1 ? 1 : -1;
    const ComMessage* c = s->message;
    m->src = s->device->deviceId;
    m->segment.id = s->segmentId;
    m->segment.address = address;
    m->segment.size = size;
    m->highSpeed = c->highSpeed;
    m->proto = c->proto;
    m->content = c->content;
    m->sequence = c->sequence;
    m->network = c->network;
    m->dst = c->dst;
    m->function = c->function;
    m->channel = c->channel;
    m->method = c->method;
    m->hops = c->hops;
    m->retry = c->retry;
    m->cryptography = c->cryptography;
    memcpy(m->signerKeyId, c->signerKeyId, sizeof m->signerKeyId);
    *out = m;
    return 0;
}

// Sends a transfer message made above; on success the sender waits in `next` with `event` raised.
void SendTransfer(vOduSegmentSender* s, ComMessage* m, ComMessage_Callback callback, uint32_t next,
                  ComMessage_Event event, uint64_t now)
{
    ComMessage_SetCallback(m, callback, s);
    if (vOduTransport_SendMessage(s->device->transport, m, s->message->timeout, s->message->retries) != 0) {
        wrintf("vOduSegmentSender error! State: %s", vOduSegmentSender_State_PRI[s->state]);
        ComMessage_RemoveCallback(m, s);
        vOduTransport_DestroyMessage(s->device->transport, m);
        s->nextAction = now + 1000;
        return;
    }
    ++s->waiting;
    s->state = next;
    Raise(s->message, event, m, now);
}

// Deals with a transfer message that could not be made: queue full waits 100 ms, anything else 1000.
void NotMade(vOduSegmentSender* s, int r, uint64_t now)
{
    if (r != 1)
        wrintf("vOduSegmentSender error! State: %s", vOduSegmentSender_State_PRI[s->state]);
    s->nextAction = now + (r == 1 ? 100 : 1000);
}

void Step(vOduSegmentSender* s, uint64_t now)
{
    ComMessage* c = s->message;
    ComMessage* m = nullptr;
    switch (s->state) {
    case vOduSegmentSender_State_Initiated:
        s->deadline = now + Window(c);
        Raise(c, ComMessage_Event_SEGMENTED, nullptr, now);
        s->state = vOduSegmentSender_State_Request;
        break;
    case vOduSegmentSender_State_Request: {
        if (int r = MakeTransferMessage(s, vOduSegment_ANNOUNCE_BODY, 0, c->buffer.m_DataSize, &m); r != 0)
            return NotMade(s, r, now);
        Buffer_AddUInt8(&m->buffer, 1);
        Buffer_AddUInt8(&m->buffer, uint8_t(c->type));
        Buffer_AddComValue(&m->buffer, &c->id);
        Buffer_AddUInt32(&m->buffer, uint32_t(Window(c)));
        SendTransfer(s, m, vOduSegmentSender_RequestCallback, vOduSegmentSender_State_Requesting,
                     ComMessage_Event_REQUESTING, now);
        break;
    }
    case vOduSegmentSender_State_Transfer: {
        if (c->buffer.m_UnreadSize == 0) {
            s->state = vOduSegmentSender_State_Confirm;
            break;
        }
        const uint32_t offset = Buffer_GetReadAddress(&c->buffer);
        if (int r = MakeTransferMessage(s, -64, 1 + offset, 0, &m); r != 0)
            return NotMade(s, r, now);
        const int room = vOduTransport_GetMaxSize(s->device->transport, m) - 1;
        const uint32_t n =
            room > 0 ? (c->buffer.m_UnreadSize < uint32_t(room) ? c->buffer.m_UnreadSize : uint32_t(room)) : 0;
        if (n == 0 || Buffer_AddUInt8(&m->buffer, 1) != 0 ||
            Buffer_AddBuffer(&m->buffer, Buffer_GetReadPtr(&c->buffer), n) != 0) {
            wrintf("vOduSegmentSender error! State: %s", vOduSegmentSender_State_PRI[s->state]);
            vOduTransport_DestroyMessage(s->device->transport, m);
            s->nextAction = now + 1000;
            return;
        }
        SendTransfer(s, m, vOduSegmentSender_TransferCallback, vOduSegmentSender_State_Transfering,
                     ComMessage_Event_TRANSFERING, now);
        break;
    }
    case vOduSegmentSender_State_Confirm:
        if (int r = MakeTransferMessage(s, 1, 1, c->buffer.m_DataSize, &m); r != 0)
            return NotMade(s, r, now);
        Buffer_AddUInt8(&m->buffer, 1);
        SendTransfer(s, m, vOduSegmentSender_ConfirmCallback, vOduSegmentSender_State_Confirming,
                     ComMessage_Event_TRANSFERING, now);
        break;
    case vOduSegmentSender_State_Done:
        Raise(c, ComMessage_Event_CONFIRMED, nullptr, now);
        s->state = vOduSegmentSender_State_Remove;
        break;
    case vOduSegmentSender_State_Timeout:
    case vOduSegmentSender_State_Error:
        Raise(c, s->state == vOduSegmentSender_State_Timeout ? ComMessage_Event_TIMEOUT : ComMessage_Event_ERROR,
              nullptr, now);
        s->failed = 1;
        s->state = vOduSegmentSender_State_Remove;
        break;
    case vOduSegmentSender_State_Remove:
        if (s->waiting)
            return;
        // One terminal event: a failed transfer's message goes; a delivered one that waits for an
        // answer gets its whole time-out from now, since the transfer may have taken longer.
        if (!s->failed && WaitsForAnswer(c->type)) {
            c->state = ComMessage_State_WAITING;
            c->time = now;
            c->nextResendTime = 0;
        } else {
            c->state = ComMessage_State_REMOVE;
        }
        ComMessage_RemoveCallback(c, s);
        s->message = nullptr;
        s->state = vOduSegmentSender_State_Dispose;
        break;
    default: break;
    }
}

// ---- Receiver

int Answer(vOduSegmentReceiver* r, ComMessage* request, const uint8_t* body, uint32_t n, const char* created,
           const char* queued)
{
    ComMessage* answer = nullptr;
    if (vOduDevice_CreateResponseMessage(r->device, int32_t(n), request, &answer) != 0) {
        wrintf_block("%s", created);
        return -2;
    }
    Buffer_AddBuffer(&answer->buffer, body, n);
    if (vOduTransport_SendMessage(r->device->transport, answer, 1000, 1) != 0) {
        vOduTransport_DestroyMessage(r->device->transport, answer);
        wrintf_block("%s", queued);
        return -3;
    }
    return 1;
}

ComMessage* WaitingRequest(vOduSegmentReceiver* r)
{
    ComMessage* q = nullptr;
    if (!r->rebuilt || r->rebuilt->type != ComMessage_Type_Response || !r->device->transport ||
        vOduTransport_GetRequestMessage(r->device->transport, r->rebuilt, &q) != 0)
        return nullptr;
    return q;
}

// Transfers already open on the device: from this source, and in all.
void CountOpen(const vOduSegmentReceiver* self, const ComMessage* m, uint32_t* source, uint32_t* all)
{
    *source = *all = 0;
    for (LinkedListNode* n = self->device->segmentReceivers.head; n; n = n->next) {
        auto* r = static_cast<vOduSegmentReceiver*>(n->item);
        if (r == self || !r->rebuilt)
            continue;
        ++*all;
        *source += Same(r->rebuilt->src, m->src);
    }
}

int8_t Announce(vOduSegmentReceiver* r, ComMessage* m, uint64_t now)
{
    Buffer* b = &m->buffer;
    uint8_t version = 0, type = 0;
    if (Buffer_ReadUInt8(b, &version) != 0)
        return 2;
    if (version != 1)
        return 3;
    if (Buffer_ReadUInt8(b, &type) != 0 || type > 13)
        return 4;
    ComValue id;
    ComValue_Clear(&id);
    uint32_t timeout = vOduSegment_RECEIVER_TIMEOUT_MS;
    Buffer_ReadComValue(b, &id);
    Buffer_ReadUInt32(b, &timeout);
    if (r->rebuilt) {
        // The same announcement again (its answer was lost): answered alike, nothing changes.
        const ComMessage* k = r->rebuilt;
        return k->type == type && Same(k->id, id) && k->segment.size == m->segment.size ? 0 : 1;
    }
    uint32_t source = 0, all = 0;
    CountOpen(r, m, &source, &all);
    const vOduSegment_Limits& limit = g_vOduSegment_Limits;
    if (m->segment.size > limit.maxTotal || source >= limit.perSource || all >= limit.perDevice)
        return 5;
    ComMessage* k = nullptr;
    if (ComMessage_InitializePtr(ComMessage_Type(type), int32_t(m->segment.size), &k) != 0)
        return 5;
    ComMessage_Set(k, m);
    k->type = ComMessage_Type(type);
    k->id = id;
    k->cryptography = m->cryptography;
    r->rebuilt = k;
    r->timeout = timeout < limit.maxTimeout ? timeout : limit.maxTimeout;
    r->received = 0;
    r->runs = 0;
    r->state = vOduSegmentReceiver_State_Requested;
    if (type == ComMessage_Type_Response) {
        r->waitingRequest = WaitingRequest(r);
        if (!r->waitingRequest)
            return 6;
        Raise(r->waitingRequest, ComMessage_Event_SEGMENTEDRESPONSE, k, now);
    }
    return 0;
}

// Keeps the receiver and a waiting request alive after each accepted message.
void Renew(vOduSegmentReceiver* r, bool report, uint64_t now)
{
    r->deadline = now + r->timeout;
    if (ComMessage* q = WaitingRequest(r)) {
        if (report)
            Raise(q, ComMessage_Event_SEGMENTEDRESPONSE, r->rebuilt, now);
        q->time = now;
    }
}

// Counts [start, end) as arrived, merged with the runs it overlaps or
// touches; false, with nothing changed, when it would need one run too many.
bool Arrive(vOduSegmentReceiver* r, uint32_t start, uint32_t end)
{
    int i = 0;
    while (i < r->runs && r->run[i].end < start)
        ++i;
    int j = i;
    while (j < r->runs && r->run[j].start <= end)
        ++j;
    if (i == j && r->runs == vOduSegment_RUNS)
        return false;
    vOduSegmentRun merged = {start, end};
    for (int k = i; k < j; ++k) {
        merged.start = r->run[k].start < merged.start ? r->run[k].start : merged.start;
        merged.end = r->run[k].end > merged.end ? r->run[k].end : merged.end;
        r->received -= r->run[k].end - r->run[k].start;
    }
    memmove(&r->run[i + 1], &r->run[j], sizeof r->run[0] * size_t(r->runs - j));
    r->run[i] = merged;
    r->runs = uint8_t(r->runs - (j - i) + 1);
    r->received += merged.end - merged.start;
    return true;
}

int Chunk(vOduSegmentReceiver* r, ComMessage* m, uint64_t now)
{
    if (r->state == vOduSegmentReceiver_State_CInitiated) {
        wrintf("Warning! SegmentReceiver received transfer segment before request message!\r\n");
        r->state = vOduSegmentReceiver_State_Error;
        return 1;
    }
    if (r->state != vOduSegmentReceiver_State_Requested && r->state != vOduSegmentReceiver_State_Receiving) {
        wrintf("Warning! SegmentReceiver received transfer segment when Segment is in state: %s!\r\n",
               vOduSegmentReceiver_State_PRI[r->state]);
        return 1;
    }
    r->state = vOduSegmentReceiver_State_Receiving;
    uint8_t version = 0, body[5] = {0};
    uint32_t n = 0;
    if (Buffer_ReadUInt8(&m->buffer, &version) != 0) {
        body[0] = 1;
    } else if (version != 1) {
        body[0] = 2;
    } else {
        const uint64_t offset = uint64_t(m->segment.address) - 1;
        n = m->buffer.m_UnreadSize;
        Buffer* k = &r->rebuilt->buffer;
        // Only inside the announced total: the body never grows for a peer.
        const int written = offset + n <= r->rebuilt->segment.size
                                ? Buffer_WriteBuffer(k, uint32_t(offset), Buffer_GetReadPtr(&m->buffer), n)
                                : -1;
        if (written <= 0) {
            wrintf("Failed to write received segment into buffer! Errorocode: %i\r\n", written);
            body[0] = 3;
        } else if (!Arrive(r, uint32_t(offset), uint32_t(offset + n))) {
            wrintf("Received segment would leave the body in more than %i pieces!\r\n", vOduSegment_RUNS);
            body[0] = 3;
        }
    }
    if (body[0] == 0) {
        body[1] = uint8_t(n >> 24), body[2] = uint8_t(n >> 16), body[3] = uint8_t(n >> 8), body[4] = uint8_t(n);
    }
    const int result =
        Answer(r, m, body, body[0] == 0 ? 5 : 1,
               "Failed to initialize vOduSegment. Failed to create SegmentTransfer response message!\r\n",
               "Failed to initialize vOduSegment. Failed to add SegmentTransfer response message to queue!\r\n");
    Renew(r, true, now);
    return result;
}

int Confirmation(vOduSegmentReceiver* r, ComMessage* m, uint64_t now)
{
    uint8_t version = 0, code = 0;
    if (Buffer_ReadUInt8(&m->buffer, &version) != 0) {
        code = 1;
    } else if (version != 1) {
        code = 2;
    } else if (r->state == vOduSegmentReceiver_State_Done) {
        code = 0;  // a repeated confirmation: delivered once already
    } else if (r->received < r->rebuilt->segment.size) {
        code = 3;  // bytes are missing: nothing half-built is delivered
    } else {
        ComMessage* k = r->rebuilt;
        Buffer_ResetRead(&k->buffer);
        Buffer_ForwardWrite(&k->buffer, k->segment.size - k->buffer.m_DataSize);
        k->state = ComMessage_State_RECEIVED;
        vOduTransport_MessageReceived(r->device->transport, k, now);
        r->state = vOduSegmentReceiver_State_Done;
        r->deadline = now + r->timeout;
    }
    return Answer(r, m, &code, 1, "Failed to initialize vOduSegment. Failed to create confirm message!\r\n",
                  "Failed to initialize vOduSegment. Failed to add confirm message to queue!\r\n");
}

}  // namespace

// ---- Sender

int vOduSegmentSender_Initialize(vOduSegmentSender* s, vOduDevice* device, const ComValue* segmentId, ComMessage* m)
{
    memset(static_cast<void*>(s), 0, sizeof *s);
    if (!segmentId)
        return -1;
    s->device = device;
    s->segmentId = *segmentId;
    s->message = m;
    m->state = ComMessage_State_SEGMENTED;
    ComMessage_SetCallback(m, Carried, s);
    s->state = vOduSegmentSender_State_Initiated;
    return 0;
}

int vOduSegmentSender_InitializePtr(vOduDevice* device, const ComValue* segmentId, ComMessage* m,
                                    vOduSegmentSender** out)
{
    return HeapRecord_InitializePtr(out, vOduSegmentSender_Initialize, device, segmentId, m);
}

void vOduSegmentSender_Work(vOduSegmentSender* s, uint64_t now)
{
    if (s->state == vOduSegmentSender_State_Dispose)
        return;
    if (s->deadline == 0 && s->message)
        s->deadline = now + Window(s->message);
    if (s->deadline && now >= s->deadline) {
        if (s->state < vOduSegmentSender_State_Done)
            s->state = vOduSegmentSender_State_Timeout;
    } else if (s->nextAction && now < s->nextAction) {
        return;
    }
    s->nextAction = 0;
    if (!s->message && s->state != vOduSegmentSender_State_Remove) {
        s->state = vOduSegmentSender_State_Remove;
        return;
    }
    if (!s->message) {
        s->state = vOduSegmentSender_State_Dispose;
        return;
    }
    Step(s, now);
}

int vOduSegmentSender_RequestCallback(void* user, ComMessage_Event event, ComMessage*, ComMessage* answer, uint64_t now)
{
    auto* s = static_cast<vOduSegmentSender*>(user);
    if (event == ComMessage_Event_REMOVED) {
        if (s->waiting)
            --s->waiting;
        return 0;
    }
    if (event == ComMessage_Event_RESPONSE && answer) {
        uint8_t success = 0, denied = 0, reason = 0;
        if (Buffer_ReadUInt8(&answer->buffer, &success) != 0) {
            wrintf("vOduSegment_RequestCallback: Buffer_Read success error!\r\n");
        } else if (success != 0) {
            wrintf("vOduSegment_RequestCallback: success = %i\r\n", int(success));
        } else if (Buffer_ReadUInt8(&answer->buffer, &denied) != 0) {
            wrintf("vOduSegment_RequestCallback: Buffer_Read allow error!\r\n");
        } else if (denied > 1) {
            wrintf("vOduSegment_RequestCallback: allow = %u\r\n", unsigned(denied));
        } else if (denied == 0) {
            if (s->message)
                s->deadline = now + Window(s->message);
            s->state = vOduSegmentSender_State_Transfer;
            return 1;
        } else if (Buffer_ReadUInt8(&answer->buffer, &reason) != 0) {
            wrintf("vOduSegment_RequestCallback: Buffer_Read reason error!\r\n");
        } else if (reason > 3) {
            wrintf("vOduSegment_RequestCallback: reason = %u\r\n", unsigned(reason));
        } else {
            Raise(s->message, ComMessage_Event_ERROR, nullptr, now);
        }
    } else if (event == ComMessage_Event_ERROR) {
        wrintf("vOduSegmentSender_RequestCallback: ComMessage_Event_ERROR");
    } else if (event == ComMessage_Event_TIMEOUT) {
        wrintf("vOduSegmentSender_RequestCallback: ComMessage_Event_TIMEOUT");
    } else {
        return 0;
    }
    s->state = vOduSegmentSender_State_Request;
    s->nextAction = now + 1000;
    return 0;
}

int vOduSegmentSender_TransferCallback(void* user, ComMessage_Event event, ComMessage*, ComMessage* answer,
                                       uint64_t now)
{
    auto* s = static_cast<vOduSegmentSender*>(user);
    if (event == ComMessage_Event_REMOVED) {
        if (s->waiting)
            --s->waiting;
        return 0;
    }
    if (event == ComMessage_Event_ERROR || event == ComMessage_Event_TIMEOUT) {
        wrintf(event == ComMessage_Event_ERROR ? "vOduSegmentSender_TransferCallback: ComMessage_Event_ERROR"
                                               : "vOduSegmentSender_TransferCallback: ComMessage_Event_TIMEOUT");
        s->state = vOduSegmentSender_State_Transfer;
        s->nextAction = now + 100;
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !answer)
        return 0;
    uint8_t code = 0;
    uint32_t written = 0;
    if (Buffer_ReadUInt8(&answer->buffer, &code) != 0) {
        wrintf("vOduSegmentSender_TransferCallback: Buffer_Read success error!\r\n");
    } else if (code != 0) {
        wrintf("vOduSegmentSender_TransferCallback: success = %i\r\n", int(code));
    } else if (Buffer_ReadUInt32(&answer->buffer, &written) != 0) {
        wrintf("vOduSegmentSender_TransferCallback: Buffer_Read bytesWritten error!\r\n");
    } else if (written == 0) {
        wrintf("vOduSegmentSender_TransferCallback: bytesWritten = %u\r\n", written);
    } else if (!s->message) {
        wrintf("vOduSegmentSender_TransferCallback: _Segment->m_Message == NULL!!\r\n");
    } else if (Buffer_ForwardRead(&s->message->buffer, written) != 0) {
        // More than is left: the peer acknowledged bytes nobody sent.
        wrintf("vOduSegmentSender_TransferCallback: bytesWritten = %u\r\n", written);
    } else {
        s->deadline = now + Window(s->message);
        s->state = vOduSegmentSender_State_Transfer;
        return 1;
    }
    s->state = vOduSegmentSender_State_Error;
    s->nextAction = now + 100;
    return 0;
}

int vOduSegmentSender_ConfirmCallback(void* user, ComMessage_Event event, ComMessage*, ComMessage* answer, uint64_t now)
{
    auto* s = static_cast<vOduSegmentSender*>(user);
    if (event == ComMessage_Event_REMOVED) {
        if (s->waiting)
            --s->waiting;
        return 0;
    }
    if (event == ComMessage_Event_ERROR || event == ComMessage_Event_TIMEOUT) {
        if (event == ComMessage_Event_TIMEOUT)
            wrintf("vOduSegmentSender_ConfirmCallback: ComMessage_Event_TIMEOUT");
        s->state = vOduSegmentSender_State_Confirm;
        s->nextAction = now + 100;
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !answer)
        return 0;
    uint8_t code = 0;
    if (Buffer_ReadUInt8(&answer->buffer, &code) != 0) {
        wrintf("vOduSegmentSender_ConfirmCallback: Buffer_Read success error!\r\n");
        s->state = vOduSegmentSender_State_Confirm;
        s->nextAction = now + 100;
        return 0;
    }
    if (code == 0) {
        s->state = vOduSegmentSender_State_Done;
        return 1;
    }
    wrintf("vOduSegmentSender_ConfirmCallback: success = %i\r\n", int(code));
    if (s->message)
        Buffer_ResetRead(&s->message->buffer);  // announced again and sent whole
    s->state = vOduSegmentSender_State_Request;
    s->nextAction = now + 100;
    return 1;
}

void vOduSegmentSender_RemoveCallbacks(vOduSegmentSender* s, void* user)
{
    if (s->message)
        ComMessage_RemoveCallback(s->message, user);
}

void vOduSegmentSender_Dispose(vOduSegmentSender* s)
{
    // Its own messages may still be queued: they must not call back into a freed sender.
    if (s->device && s->device->transport)
        vOduTransport_RemoveCallbacks(s->device->transport, s);
    if (s->message)  // still held when its device goes: the queue frees it
        s->message->state = ComMessage_State_REMOVE;
    s->message = nullptr;
    s->state = vOduSegmentSender_State_Dispose;
}

void vOduSegmentSender_DisposePtr(vOduSegmentSender** s) { HeapRecord_DisposePtr(s, vOduSegmentSender_Dispose); }

// ---- Receiver

int vOduSegmentReceiver_Initialize(vOduSegmentReceiver* r, vOduDevice* device, const ComMessage* m)
{
    memset(static_cast<void*>(r), 0, sizeof *r);
    if (m->segment.address != 0 || m->segment.size == 0)
        return -1;
    r->device = device;
    r->state = vOduSegmentReceiver_State_CInitiated;
    r->timeout = vOduSegment_RECEIVER_TIMEOUT_MS;
    return 0;
}

int vOduSegmentReceiver_InitializePtr(vOduDevice* device, const ComMessage* m, vOduSegmentReceiver** out)
{
    return HeapRecord_InitializePtr(out, vOduSegmentReceiver_Initialize, device, m);
}

int vOduSegmentReceiver_MessageReceived(vOduSegmentReceiver* r, ComMessage* m, uint64_t now)
{
    const uint32_t address = m->segment.address, size = m->segment.size;
    if (address == 0 && size == 0)
        return 1;
    if (address == 0) {
        const bool fresh = !r->rebuilt;
        const int8_t code = Announce(r, m, now);
        if (code != 0 && fresh) {  // refused: nothing is kept for it
            ComMessage_DisposePtr(&r->rebuilt);
            r->state = vOduSegmentReceiver_State_Error;
        }
        const uint8_t body[2] = {uint8_t(code), 0};
        const int result = Answer(r, m, body, code == 0 ? 2 : 1,
                                  "Failed to initialize vOduSegment. Failed to create response message!\r\n",
                                  "Failed to initialize vOduSegment. Failed to add response message to queue!\r\n");
        if (code == 0 && fresh)
            Renew(r, false, now);
        return result;
    }
    if (!r->rebuilt) {
        r->state = vOduSegmentReceiver_State_Error;
        return 1;
    }
    return size == 0 ? Chunk(r, m, now) : Confirmation(r, m, now);
}

void vOduSegmentReceiver_Work(vOduSegmentReceiver* r, uint64_t now)
{
    if (r->deadline == 0)
        r->deadline = now + r->timeout;
    if (now >= r->deadline && r->state < vOduSegmentReceiver_State_Remove)
        r->state = vOduSegmentReceiver_State_Timeout;
    switch (r->state) {
    case vOduSegmentReceiver_State_Timeout:
    case vOduSegmentReceiver_State_Error: r->state = vOduSegmentReceiver_State_Remove; break;
    case vOduSegmentReceiver_State_Remove: r->state = vOduSegmentReceiver_State_Dispose; break;
    default:  // Done stays until its deadline, to answer a repeated confirmation
        break;
    }
}

void vOduSegmentReceiver_RemoveCallbacks(vOduSegmentReceiver* r, void* user)
{
    if (ComMessage* q = WaitingRequest(r))
        ComMessage_RemoveCallback(q, user);
}

void vOduSegmentReceiver_Dispose(vOduSegmentReceiver* r) { ComMessage_DisposePtr(&r->rebuilt); }

void vOduSegmentReceiver_DisposePtr(vOduSegmentReceiver** r) { HeapRecord_DisposePtr(r, vOduSegmentReceiver_Dispose); }
