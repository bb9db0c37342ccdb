// Segmented transfers of a channel: announcement, one acknowledged segment
// at a time, reassembly. Every peer-given length and offset is checked
// against what is outstanding, announced and present before it is used.
#include <cstring>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "net/wNetwork.h"

uint32_t g_wNetworkSegmentation_Limit = WNETWORK_SEGMENT_DEFAULT_LIMIT;

// Sender states 0-9 as documented; receivers use 6 (receiving), 2, 3 and
// DONE: complete and delivered, still acknowledging repeated segments until
// the step time-out, so a resend after a lost acknowledgement is not lost.

int wNetworkSegmentation_Initialize(wNetworkSegmentation* segmentation, wNetworkChannel* channel)
{
    segmentation->channel = channel;
    return LinkedList_Initialize(&segmentation->entries) == 0 ? 0 : -1;
}

int wNetworkSegmentation_InitializePtr(wNetworkChannel* channel, wNetworkSegmentation** out)
{
    return HeapRecord_InitializePtr(out, {.zeroed = true, .failed = -1}, wNetworkSegmentation_Initialize, channel);
}

static void FreeEntry(wNetworkSegment* e)
{
    WAllocator_Free(e->data);
    WAllocator_Free(e);
}

static void Remove(wNetworkSegmentation* segmentation, wNetworkSegment* e)
{
    LinkedList_Remove(&segmentation->entries, e);
    FreeEntry(e);
}

int wNetworkSegmentation_SendPacket(wNetworkSegmentation* segmentation, TessorPacket* packet,
                                    wNetworkChannel_Status callback, uint8_t timeout, void* user)
{
    auto* e = static_cast<wNetworkSegment*>(WAllocator_Calloc(sizeof(wNetworkSegment)));
    if (!e)
        return -1;
    e->data = static_cast<uint8_t*>(WAllocator_Alloc(packet->m_PlainLength));
    if (!e->data) {
        WAllocator_Free(e);
        return -1;
    }
    memcpy(e->data, packet->m_Payload, packet->m_PlainLength);
    e->total = packet->m_PlainLength;
    e->cursor = e->data;
    e->direction = WNETWORK_SEG_SENDING;
    e->peer = packet->m_DestDevice;
    e->packet_id = packet->m_PacketID;
    e->answer_timeout = timeout ? timeout : 1;
    e->step_timeout = WNETWORK_SEGMENT_TIMEOUT_S;
    e->type = packet->m_MessageType;
    e->format = packet->m_Format;
    e->method_length = packet->m_MethodLength;
    memcpy(e->method, packet->m_Method, packet->m_MethodLength);
    e->user = user;
    e->callback = callback;
    e->last_activity = uint32_t(SystemMonotonic());
    if (LinkedList_AddLast(&segmentation->entries, e) != 0) {
        FreeEntry(e);
        return -2;
    }
    return 0;
}

int wNetworkSegmentation_GetSegment(wNetworkSegmentation* segmentation, uint8_t direction, uint16_t peer,
                                    uint16_t packet_id, wNetworkSegment** out)
{
    for (LinkedListNode* n = segmentation->entries.head; n; n = n->next) {
        auto* e = static_cast<wNetworkSegment*>(n->item);
        if (e->direction == direction && e->peer == peer && e->packet_id == packet_id) {
            *out = e;
            return 0;
        }
    }
    return 1;
}

// A "SEG" control packet of the transfer to or from the peer: 0 queued.
static int SendControl(wNetworkSegmentation* s, uint16_t id, uint8_t type, uint8_t format, uint16_t peer,
                       uint16_t segments, const uint8_t* payload, uint32_t length)
{
    TessorPacket packet;
    if (wNetworkChannel_CreateSegmentPacket(s->channel, &packet, id, type, segments, format, peer, "SEG", 3, length) !=
        0)
        return 1;
    TessorLayer_AddBuffer(&packet, payload, 0, length);
    return wNetworkChannel_SendPacket(s->channel, &packet, nullptr, 5, nullptr);
}

static void Answer(wNetworkSegmentation* s, const TessorPacket* request, uint8_t type, uint8_t result)
{
    const uint8_t payload[2] = {1, result};
    SendControl(s, request->m_PacketID, type, request->m_Format, request->m_SrcDevice, 0, payload, 2);
}

// The acknowledgement of a segment: its length, and its segment count in the
// header so that the sender can tell it from a late one for an earlier segment.
static void Acknowledge(wNetworkSegmentation* s, const TessorPacket* segment, uint16_t length)
{
    const uint8_t payload[4] = {1, 0, uint8_t(length >> 8), uint8_t(length)};
    SendControl(s, segment->m_PacketID, TESSOR_TYPE_SEGMENT_ACK, segment->m_Format, segment->m_SrcDevice,
                segment->m_Segments, payload, 4);
}

static int SendSegment(wNetworkSegmentation* s, wNetworkSegment* e, uint32_t left)
{
    uint32_t length = left < WNETWORK_SEGMENT_SIZE ? left : WNETWORK_SEGMENT_SIZE;
    uint16_t count = uint16_t((left + WNETWORK_SEGMENT_SIZE - 1) / WNETWORK_SEGMENT_SIZE);
    uint8_t type = count > 1 ? TESSOR_TYPE_SEGMENT : uint8_t(e->type);
    TessorPacket packet;
    if (wNetworkChannel_CreateSegmentPacket(s->channel, &packet, e->packet_id, type, count, e->format, e->peer,
                                            e->method, e->method_length, length + 6) != 0)
        return 1;
    uint32_t offset = uint32_t(e->cursor - e->data);
    TessorLayer_AddUInt32(&packet, offset);
    TessorLayer_AddUInt16(&packet, uint16_t(length));
    TessorLayer_AddBuffer(&packet, e->cursor, 0, length);
    int r = wNetworkChannel_SendPacket(s->channel, &packet, nullptr, 5, nullptr);
    if (r == 0) {
        e->outstanding = length;
        e->outstanding_count = count;
    }
    return r;
}

// One step of an entry; true when it is to be removed.
static bool Step(wNetworkSegmentation* s, wNetworkSegment* e, uint32_t now)
{
    wNetworkSubLayer* network = s->channel->network;
    switch (e->state) {
    case WSEGMENT_ANNOUNCE: {
        const uint8_t payload[6] = {2,
                                    uint8_t(e->total >> 24),
                                    uint8_t(e->total >> 16),
                                    uint8_t(e->total >> 8),
                                    uint8_t(e->total),
                                    uint8_t(e->type)};
        if (SendControl(s, e->packet_id, TESSOR_TYPE_SEGMENT_START, e->format, e->peer, 0, payload, 6) == 0) {
            e->last_activity = now;
            e->state = WSEGMENT_ANNOUNCED;
        }
        return false;
    }
    case WSEGMENT_ANNOUNCED:
        // The announcement is repeated like a segment: the receiver answers a
        // repeated one without listing the transfer twice.
        if (now >= e->last_activity + e->step_timeout) {
            if (e->retries <= 1) {
                e->retries++;
                e->state = WSEGMENT_ANNOUNCE;
            } else {
                e->reason = WNETWORK_SEG_FAILED;
                e->state = WSEGMENT_REFUSED;
            }
        }
        return false;
    case WSEGMENT_REFUSED:
    case WSEGMENT_TIMED_OUT:
        if (e->direction == WNETWORK_SEG_SENDING && e->callback)
            e->callback(network, &e->reason,
                        e->state == WSEGMENT_REFUSED ? WNETWORK_STATUS_REFUSED : WNETWORK_STATUS_TIMEOUT, e->user);
        return true;
    case WSEGMENT_SEND: {
        uint32_t left = e->total - uint32_t(e->cursor - e->data);
        if (!left) {
            e->reason = WNETWORK_SEG_OK;
            e->state = WSEGMENT_SENT;
        } else if (SendSegment(s, e, left) == 0) {
            e->last_activity = now;
            e->state = WSEGMENT_IN_FLIGHT;
        }
        return false;
    }
    case WSEGMENT_IN_FLIGHT:
        if (now >= e->last_activity + e->step_timeout) {
            if (e->retries <= 1) {
                wrintf("Failed to send segment, trying again...\r\n");
                e->retries++;
                e->state = WSEGMENT_SEND;
            } else {
                wrintf("Failed to send segment, does not try again!\r\n");
                e->reason = WNETWORK_SEG_FAILED;
                e->state = WSEGMENT_TIMED_OUT;
            }
        }
        return false;
    case WSEGMENT_RECEIVING:
        if (now >= e->last_activity + e->step_timeout) {
            e->reason = WNETWORK_SEG_FAILED;
            e->state = WSEGMENT_TIMED_OUT;
        }
        return false;
    case WSEGMENT_SENT:
        if (e->callback)
            e->callback(network, nullptr, WNETWORK_STATUS_SENT, e->user);
        if (!TessorPacket_IsRequest(e->type))
            return true;
        e->last_activity = now;
        e->state = WSEGMENT_AWAIT_ANSWER;
        return false;
    case WSEGMENT_AWAIT_ANSWER:
        if (now >= e->last_activity + e->answer_timeout) {
            e->reason = WNETWORK_SEG_NO_REPLY;
            e->state = WSEGMENT_TIMED_OUT;
        }
        return false;
    case WSEGMENT_DELIVERED:
        WAllocator_Free(e->data);  // the delivery that pointed into it is over
        e->data = nullptr;
        return now >= e->last_activity + e->step_timeout;
    default: return true;
    }
}

void wNetworkSegmentation_Work(wNetworkSegmentation* segmentation)
{
    uint32_t now = uint32_t(SystemMonotonic());
    for (LinkedListNode* n = segmentation->entries.head; n;) {
        LinkedListNode* next = n->next;  // callbacks only ever append
        auto* e = static_cast<wNetworkSegment*>(n->item);
        if (Step(segmentation, e, now))
            Remove(segmentation, e);
        n = next;
    }
}

static uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

static void Announcement(wNetworkSegmentation* s, TessorPacket* packet)
{
    auto answer = [&](uint8_t result) { Answer(s, packet, TESSOR_TYPE_SEGMENT_START_ANSWER, result); };
    const uint8_t* p = packet->m_Payload;
    if (packet->m_PayloadLength < 6 || p[0] != 2) {
        wrintf("Received unknown segment request verison!\r\n");
        answer(WNETWORK_SEG_BAD_REQUEST);
        return;
    }
    uint32_t total = U32(p + 1);
    wNetworkSegment* e;
    if (wNetworkSegmentation_GetSegment(s, WNETWORK_SEG_RECEIVING, packet->m_SrcDevice, packet->m_PacketID, &e) == 0) {
        answer(WNETWORK_SEG_OK);  // a repeated announcement: the transfer is already listed
        return;
    }
    if (total == 0) {
        answer(WNETWORK_SEG_EMPTY);
        return;
    }
    if (total > g_wNetworkSegmentation_Limit) {
        answer(WNETWORK_SEG_NO_MEMORY);  // refused before anything is allocated
        return;
    }
    int from_source = 0, open = 0;
    for (LinkedListNode* n = s->entries.head; n; n = n->next) {
        auto* r = static_cast<wNetworkSegment*>(n->item);
        if (r->direction == WNETWORK_SEG_RECEIVING && r->state == WSEGMENT_RECEIVING) {
            open++;
            from_source += r->peer == packet->m_SrcDevice;
        }
    }
    if (from_source >= WNETWORK_SEGMENT_PER_SOURCE || open >= WNETWORK_SEGMENT_PER_CHANNEL) {
        answer(WNETWORK_SEG_NOT_RECORDED);
        return;
    }
    e = static_cast<wNetworkSegment*>(WAllocator_Calloc(sizeof(wNetworkSegment)));
    if (!e) {
        answer(WNETWORK_SEG_NO_MEMORY);
        return;
    }
    e->state = WSEGMENT_RECEIVING;
    e->direction = WNETWORK_SEG_RECEIVING;
    e->peer = packet->m_SrcDevice;
    e->packet_id = packet->m_PacketID;
    e->type = p[5];
    e->format = packet->m_Format;
    e->total = total;
    // The sender sends a segment up to three times, 10 s apart: silence
    // shorter than that is a lost packet, not a gone sender.
    e->step_timeout = 3 * WNETWORK_SEGMENT_TIMEOUT_S;
    e->last_activity = uint32_t(SystemMonotonic());
    if (LinkedList_AddLast(&s->entries, e) != 0) {
        FreeEntry(e);
        answer(WNETWORK_SEG_NOT_RECORDED);
        return;
    }
    answer(WNETWORK_SEG_OK);
}

// The receiver's answer to the announcement (13) or to a segment (15), taken
// only by a transfer waiting for it.
static void Response(wNetworkSegmentation* s, TessorPacket* packet)
{
    wNetworkSegment* e;
    bool ack = packet->m_MessageType == TESSOR_TYPE_SEGMENT_ACK;
    if (wNetworkSegmentation_GetSegment(s, WNETWORK_SEG_SENDING, packet->m_SrcDevice, packet->m_PacketID, &e) != 0) {
        if (ack)
            wrintf("Received unknown segment safe response ID (%u)!\r\n", packet->m_PacketID);
        else
            wrintf("Received unknown segment response ID!\r\n");
        return;
    }
    if (e->state != (ack ? WSEGMENT_IN_FLIGHT : WSEGMENT_ANNOUNCED) || packet->m_PayloadLength < 2)
        return;  // not what this transfer waits for: late or repeated
    const uint8_t* p = packet->m_Payload;
    uint32_t now = uint32_t(SystemMonotonic());
    if (p[0] != 1) {
        wrintf(ack ? "Received unknown segment sage response verison!\r\n"
                   : "Received unknown segment response verison!\r\n");
        e->last_activity = now;
        e->reason = WNETWORK_SEG_VERSION;
        e->state = WSEGMENT_REFUSED;
        return;
    }
    if (p[1] != 0) {
        wrintf("Failed to send segmented packet, receiver responded with: %u\r\n", p[1]);
        e->last_activity = now;
        e->reason = p[1];
        e->state = WSEGMENT_REFUSED;
        return;
    }
    if (!ack) {
        e->last_activity = now;
        e->retries = 0;
        e->state = WSEGMENT_SEND;
        return;
    }
    if (packet->m_PayloadLength < 4)
        return;
    uint32_t length = uint32_t(p[2] << 8 | p[3]);
    // Only for the segment in flight, and never past it.
    if ((packet->m_Segments && packet->m_Segments != e->outstanding_count) || length == 0 || length > e->outstanding)
        return;
    e->last_activity = now;
    e->cursor += length;
    e->outstanding = 0;
    e->progress = float(100.0 * double(e->cursor - e->data) / double(e->total));
    if (e->callback)
        e->callback(s->channel->network, e, WNETWORK_STATUS_PROGRESS, e->user);
    e->retries = 0;
    e->state = WSEGMENT_SEND;
}

// An answer to this controller's own segmented request, segmented or not:
// true when taken. It may come before the sender's step has seen the last
// acknowledgement; the transfer is then reported complete first.
static bool AnswerToRequest(wNetworkSegmentation* s, TessorPacket* packet)
{
    wNetworkSegment* e;
    if (wNetworkSegmentation_GetSegment(s, WNETWORK_SEG_SENDING, packet->m_SrcDevice, packet->m_PacketID, &e) != 0 ||
        !TessorPacket_IsRequest(e->type))
        return false;
    bool all_acknowledged = e->data && e->cursor == e->data + e->total;
    if (e->state != WSEGMENT_AWAIT_ANSWER &&
        !((e->state == WSEGMENT_SEND || e->state == WSEGMENT_SENT) && all_acknowledged))
        return false;
    if (e->state != WSEGMENT_AWAIT_ANSWER && e->callback)
        e->callback(s->channel->network, nullptr, WNETWORK_STATUS_SENT, e->user);
    if (e->callback)
        e->callback(s->channel->network, packet,
                    packet->m_MessageType == TESSOR_TYPE_ANSWER ? WNETWORK_STATUS_ANSWER3 : WNETWORK_STATUS_ANSWER,
                    e->user);
    e->state = WSEGMENT_ANSWERED;
    return true;
}

// Ends a reception that cannot go on; the segment's answer carries the result.
static int Refuse(wNetworkSegmentation* s, wNetworkSegment* e, const TessorPacket* packet, uint8_t result)
{
    e->reason = WNETWORK_SEG_FAILED;
    e->state = WSEGMENT_REFUSED;
    Answer(s, packet, TESSOR_TYPE_SEGMENT_ACK, result);
    return 1;
}

static int Segment(wNetworkSegmentation* s, TessorPacket* packet)
{
    wNetworkSegment* e;
    const uint8_t* p = packet->m_Payload;
    if (wNetworkSegmentation_GetSegment(s, WNETWORK_SEG_RECEIVING, packet->m_SrcDevice, packet->m_PacketID, &e) != 0) {
        if (TessorPacket_IsAnswer(packet->m_MessageType))
            AnswerToRequest(s, packet);
        return 1;  // a segment of no transfer: never delivered as it stands
    }
    if (packet->m_PayloadLength < 6)
        return 1;
    uint32_t offset = U32(p);
    uint32_t length = uint32_t(p[4] << 8 | p[5]);
    if (6 + length > packet->m_PayloadLength)
        return 1;  // declares more than the packet carries
    e->last_activity = uint32_t(SystemMonotonic());
    if (e->state == WSEGMENT_DELIVERED) {
        Acknowledge(s, packet, uint16_t(length));  // a resend after a lost acknowledgement
        return 1;
    }
    if (e->state != WSEGMENT_RECEIVING)
        return 1;
    if (uint64_t(offset) + length > e->total) {
        wrintf("Segment buffer overrun detected and avoided!\r\n");
        return Refuse(s, e, packet, WNETWORK_SEG_FAILED);
    }
    // Segments come one after the other, so one that starts past what has
    // arrived, or a last one that leaves bytes missing, has lost data.
    bool last = packet->m_MessageType != TESSOR_TYPE_SEGMENT;
    uint32_t end = offset + length > e->filled ? offset + length : e->filled;
    if (offset > e->filled || (last && end != e->total)) {
        wrintf("Segment out of order refused!\r\n");
        return Refuse(s, e, packet, WNETWORK_SEG_FAILED);
    }
    if (end > e->capacity) {
        // Doubling keeps the copies few; a reception never holds more than twice what came.
        uint32_t capacity = e->capacity < e->total / 2 ? 2 * e->capacity : e->total;
        capacity = capacity > end ? capacity : end;
        if (WAllocator_Realloc(reinterpret_cast<void**>(&e->data), e->filled, capacity) != 0)
            return Refuse(s, e, packet, WNETWORK_SEG_NO_MEMORY);
        e->capacity = capacity;
    }
    if (length)  // an empty segment may come before anything is allocated
        memcpy(e->data + offset, p + 6, length);
    e->filled = end;
    Acknowledge(s, packet, uint16_t(length));
    if (!last)
        return 1;
    packet->m_Payload = e->data;
    packet->m_PayloadLength = packet->m_PlainLength = e->total;
    packet->m_Segments = 0;
    e->state = WSEGMENT_DELIVERED;
    if (TessorPacket_IsAnswer(packet->m_MessageType) && AnswerToRequest(s, packet))
        return 1;
    return 0;
}

int wNetworkSegmentation_PacketReceived(wNetworkSegmentation* segmentation, TessorPacket* packet)
{
    uint8_t type = packet->m_MessageType;
    if (type == TESSOR_TYPE_SEGMENT_START) {
        Announcement(segmentation, packet);
        return 1;
    }
    if (type == TESSOR_TYPE_SEGMENT_START_ANSWER || type == TESSOR_TYPE_SEGMENT_ACK) {
        Response(segmentation, packet);
        return 1;
    }
    if (type == TESSOR_TYPE_SEGMENT || packet->m_Segments == 1)
        return Segment(segmentation, packet);
    if (TessorPacket_IsAnswer(type) && AnswerToRequest(segmentation, packet))
        return 1;
    return 0;
}

void wNetworkSegmentation_Dispose(wNetworkSegmentation* segmentation)
{
    while (auto* e = static_cast<wNetworkSegment*>(LinkedList_RemoveFirst(&segmentation->entries)))
        FreeEntry(e);
    LinkedList_Dispose(&segmentation->entries);
}

void wNetworkSegmentation_DisposePtr(wNetworkSegmentation** segmentation)
{
    HeapRecord_DisposePtr(segmentation, wNetworkSegmentation_Dispose);
}
