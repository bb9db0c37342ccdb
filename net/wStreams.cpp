// Byte-stream tunnels: the service's packet handler, one stream's pass per
// task turn, and the answers to the stream's own requests.
#include "net/wStreams.h"

#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"

static uint32_t NowS() { return uint32_t(SystemMonotonic()); }

static uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
static uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

static bool Is(const TessorPacket* packet, const char* method) { return strcmp(packet->m_Method, method) == 0; }

// An answer of bytes to a type 10 request.
static void Respond(wNetworkChannel* channel, TessorPacket* request, const uint8_t* bytes, uint32_t length)
{
    TessorPacket answer;
    if (wNetworkChannel_CreateResponse(channel, &answer, request, length) != 0)
        return;
    TessorLayer_AddBuffer(&answer, bytes, 0, length);
    wNetworkChannel_SendPacket(channel, &answer, nullptr, 0, nullptr);
}

static wStream* ByLocal(wStreams* streams, uint16_t id) { return wSreams_GetStream(streams, id, 0); }

// "PKT_" packets: the prefix and the consumed payload bytes are taken off in place.
static void ApplicationPacket(wStreams* streams, wNetworkChannel* channel, TessorPacket* packet)
{
    if (packet->m_PayloadLength < 1)
        return;
    uint8_t kind = packet->m_Payload[0];
    if (kind == 0 && streams->packet_handler) {
        packet->m_Method += 4;
        packet->m_MethodLength -= 4;
        packet->m_Payload += 1;
        packet->m_PayloadLength -= 1;
        streams->packet_handler(streams, channel, packet);
    } else if (kind == 1 && packet->m_PayloadLength >= 3) {
        wStream* s = ByLocal(streams, Get16(packet->m_Payload + 1));
        if (!s || !s->packet_handler || s->remote_address != packet->m_SrcDevice)
            return;  // only the stream's peer reaches it
        packet->m_Method += 4;
        packet->m_MethodLength -= 4;
        packet->m_Payload += 3;
        packet->m_PayloadLength -= 3;
        s->packet_handler(s, channel, packet);
    }
}

static void OpenRequest(wStreams* streams, wNetworkChannel* channel, TessorPacket* packet)
{
    if (packet->m_PayloadLength < 3 || packet->m_Payload[0] != 1) {
        const uint8_t wrong[2] = {1, 1};
        Respond(channel, packet, wrong, 2);
        return;
    }
    uint16_t requester = Get16(packet->m_Payload + 1);
    packet->m_Payload += 3;
    packet->m_PayloadLength -= 3;
    wStream** slot = nullptr;
    wStream_PacketHandler handler = nullptr;
    const uint8_t* token = nullptr;
    uint64_t user = 0;
    int8_t detail = 0;
    int r = streams->open_handler ? streams->open_handler(streams, packet, &slot, &handler, &token, &user, &detail) : 1;
    if (r != 0 || !slot) {
        const uint8_t refused[3] = {3, uint8_t(r), uint8_t(detail)};
        Respond(channel, packet, refused, 3);
        return;
    }
    wStream* s = wStreams_Create(streams, WSTREAM_ACCEPTED_RING, WSTREAM_ACCEPTED_RING, handler);
    if (!s) {
        const uint8_t no_memory = 2;
        Respond(channel, packet, &no_memory, 1);
        return;
    }
    *slot = s;
    s->remote_id = requester;
    s->remote_address = packet->m_SrcDevice;
    s->user = user;
    s->state = WSTREAM_STATE_CONNECTED;
    uint8_t accepted[19] = {0, uint8_t(s->local_id >> 8), uint8_t(s->local_id)};
    if (token)
        memcpy(accepted + 3, token, 16);
    Respond(channel, packet, accepted, token ? 19 : 3);
}

static void CloseRequest(wStreams* streams, wNetworkChannel* channel, TessorPacket* packet)
{
    if (packet->m_PayloadLength < 2)
        return;
    uint16_t id = Get16(packet->m_Payload);
    wrintf("Request close local port %u...\r\n", id);
    wStream* s = ByLocal(streams, id);
    uint8_t code = 1;
    if (s && s->remote_address == packet->m_SrcDevice) {  // only the stream's peer closes it
        s->state = WSTREAM_STATE_CLOSED;
        wrintf("WSTREAM_STATE_CLOSED\r\n");
        code = 0;
    } else {
        wrintf("WSTREAM NOT FOUND!\r\n");
    }
    Respond(channel, packet, &code, 1);
}

static void WriteRequest(wStreams* streams, wNetworkChannel* channel, TessorPacket* packet)
{
    if (packet->m_PayloadLength < 6)
        return;
    wStream* s = ByLocal(streams, Get16(packet->m_Payload));
    if (!s || s->remote_address != packet->m_SrcDevice)
        return;
    uint32_t sequence = Get32(packet->m_Payload + 2);
    // A Write sent again after its answer was lost: answered again, not taken twice.
    if (sequence == 0 || sequence != s->receive_sequence) {
        s->receive_accepted =
            uint16_t(CircularBuffer_Write(&s->receive, packet->m_Payload + 6, packet->m_PayloadLength - 6));
        s->receive_sequence = sequence;
    }
    const uint8_t answer[3] = {0, uint8_t(s->receive_accepted >> 8), uint8_t(s->receive_accepted)};
    Respond(channel, packet, answer, 3);
}

static void PacketReceived(wNetworkChannel* channel, TessorPacket* packet)
{
    auto* streams = static_cast<wStreams*>(channel->user);
    if (!streams)
        return;
    wrintf("wStreams_PacketReceived(%s);\r\n", packet->m_Method);
    if (strncmp(packet->m_Method, "PKT_", 4) == 0)
        ApplicationPacket(streams, channel, packet);
    else if (packet->m_MessageType != TESSOR_TYPE_CALL)
        return;
    else if (Is(packet, "Open"))
        OpenRequest(streams, channel, packet);
    else if (Is(packet, "Close"))
        CloseRequest(streams, channel, packet);
    else if (Is(packet, "Write"))
        WriteRequest(streams, channel, packet);
}

// ---- Answers to the stream's requests ------------------------------------------

static const TessorPacket* Answer(void* record, int status)
{
    return status == WNETWORK_STATUS_ANSWER ? static_cast<const TessorPacket*>(record) : nullptr;
}

static int OpenStatus(wNetworkSubLayer*, void* record, int status, void* user)
{
    auto* s = static_cast<wStream*>(user);
    const TessorPacket* a = Answer(record, status);
    if (s->state != WSTREAM_STATE_OPENING || !a || a->m_PayloadLength < 1)
        return 1;
    if (a->m_Payload[0] == 0 && a->m_PayloadLength >= 3) {
        s->remote_id = Get16(a->m_Payload + 1);
        s->state = WSTREAM_STATE_CONNECTED;
        wrintf("WSTREAM_STATE_CONNECTED\r\n");
    } else {
        wrintf("Failed to connect to wStream, error code: %u\r\n", a->m_Payload[0]);
    }
    return 1;
}

static int CloseStatus(wNetworkSubLayer*, void* record, int status, void* user)
{
    auto* s = static_cast<wStream*>(user);
    const TessorPacket* a = Answer(record, status);
    if (s->state != WSTREAM_STATE_CLOSING || !a || a->m_PayloadLength < 1)
        return 1;
    if (a->m_Payload[0] == 0) {
        s->state = WSTREAM_STATE_CLOSED;
        wrintf("WSTREAM_STATE_CLOSED\r\n");
    } else {
        wrintf("Failed to disconnect to wStream, error code: %u\r\n", a->m_Payload[0]);
    }
    return 1;
}

static int WriteStatus(wNetworkSubLayer*, void* record, int status, void* user)
{
    auto* s = static_cast<wStream*>(user);
    if (status == WNETWORK_STATUS_ANSWER) {
        auto* a = static_cast<const TessorPacket*>(record);
        if (a->m_PacketID != s->write_id || !s->write_in_flight)
            return 1;
        s->write_in_flight = 0;
        s->resend = 0;
        if (a->m_PayloadLength >= 3 && a->m_Payload[0] == 0)
            CircularBuffer_Read(&s->transmit, nullptr, Get16(a->m_Payload + 1));
        else
            wrintf("Failed to write data to wStream, error code: %u\r\n", a->m_PayloadLength ? a->m_Payload[0] : 0);
    } else if (status == WNETWORK_STATUS_FAILED || status == WNETWORK_STATUS_TIMEOUT) {
        auto* e = static_cast<const wNetworkPendingPacket*>(record);
        if (e->packet_id != s->write_id || !s->write_in_flight)
            return 1;  // a Write given up on earlier
        s->write_in_flight = 0;
        s->resend = 1;
        wrintf("wStream_WritePacketStatus = %u\r\n", status);
    }
    return 1;
}

// ---- Streams ---------------------------------------------------------------------

int wStreams_Initialize(wStreams* streams, wNetworkChannel* channel, void* value, wStreams_OpenHandler open_handler,
                        wStreams_PacketHandler packet_handler)
{
    memset(streams, 0, sizeof *streams);
    streams->channel = channel;
    streams->value = value;
    streams->open_handler = open_handler;
    streams->packet_handler = packet_handler;
    LinkedList_Initialize(&streams->streams);
    streams->task = StateMachineWorker_CreateTask(
        streams, [](StateMachineTask* task, uint64_t) { wStreams_Work(static_cast<wStreams*>(task->context)); },
        "wStreams", "");
    if (!streams->task)
        return -1;
    wNetworkChannel_SetUtilizer(channel, WSTREAMS_UTILIZER_ID, PacketReceived, streams);
    return 0;
}

wStream* wStreams_Create(wStreams* streams, uint32_t receive_size, uint32_t transmit_size,
                         wStream_PacketHandler packet_handler)
{
    auto* s = static_cast<wStream*>(WAllocator_Calloc(sizeof(wStream)));
    if (!s)
        return nullptr;
    s->owner = streams;
    s->local_id = streams->next_id++;
    CircularBuffer_Initialize(&s->receive, receive_size);
    CircularBuffer_Initialize(&s->transmit, transmit_size);
    s->packet_handler = packet_handler;
    if (LinkedList_AddLast(&streams->streams, s) != 0) {
        WAllocator_Free(s);
        return nullptr;
    }
    wrintf("wStreams_Create(%u);\r\n", s->local_id);
    return s;
}

wStream* wSreams_GetStream(wStreams* streams, uint16_t id, uint8_t by_remote)
{
    for (LinkedListNode* n = streams->streams.head; n; n = n->next) {
        auto* s = static_cast<wStream*>(n->item);
        if ((by_remote == 1 ? s->remote_id : s->local_id) == id)
            return s;
    }
    return nullptr;
}

int wStream_Open(wStream* stream, uint16_t address)
{
    stream->remote_address = address;
    stream->state = WSTREAM_STATE_CONNECTING;
    stream->deadline = 0;
    return 0;
}

uint32_t wStream_Write(wStream* stream, const void* data, uint32_t count)
{
    return CircularBuffer_Write(&stream->transmit, data, count);
}

uint32_t wStream_Read(wStream* stream, void* buffer, uint32_t count)
{
    return CircularBuffer_Read(&stream->receive, buffer, count);
}

void wStream_Close(wStream* stream, uint8_t dispose_when_closed)
{
    wrintf("wStream_Close(%u);\r\n", stream->local_id);
    stream->dispose_when_closed = dispose_when_closed;
    if (stream->state == WSTREAM_STATE_CONNECTED) {
        stream->state = stream->transmit.count ? WSTREAM_STATE_DRAINING : WSTREAM_STATE_DISCONNECTING;
        stream->deadline = 0;
    } else if (stream->state == WSTREAM_STATE_DRAINING || stream->state == WSTREAM_STATE_DISCONNECTING) {
        stream->state = WSTREAM_STATE_CLOSED;
    }
}

void wStream_Dispose(wStream* stream)
{
    wrintf("wStream_Dispose(%u);\r\n", stream->local_id);
    stream->state = WSTREAM_STATE_RELEASE;
    stream->dispose_when_closed = 1;
}

static void Release(wStreams* streams, wStream* s)
{
    wrintf("_wStream_Dispose(%u);\r\n", s->local_id);
    int index = LinkedList_IndexOf(&streams->streams, s);
    LinkedList_Remove(&streams->streams, s);
    if (index >= 0 && index < streams->position)
        streams->position--;
    wNetworkChannel_ForgetUser(streams->channel, s);  // no answer may reach it any more
    WAllocator_Free(s);
}

// A request of the stream to its peer: 0 handed over.
static int Request(wStream* s, const char* method, const uint8_t* payload, uint32_t length, const CircularBuffer* ring,
                   uint32_t ring_count, wNetworkChannel_Status status, uint8_t timeout, uint16_t* id)
{
    wNetworkChannel* channel = s->owner->channel;
    TessorPacket p;
    if (wNetworkChannel_CreatePacket(channel, &p, 10, 0, s->remote_address, method, uint8_t(strlen(method)),
                                     length + ring_count) != 0)
        return 1;
    TessorLayer_AddBuffer(&p, payload, 0, length);
    if (ring_count)
        TessorLayer_AddCircularBuffer(&p, const_cast<CircularBuffer*>(ring), ring_count, 1);
    if (id)
        *id = p.m_PacketID;
    return wNetworkChannel_SendPacket(channel, &p, status, timeout, s);
}

static void SendWrite(wStream* s)
{
    uint32_t n = s->transmit.count < WSTREAM_WRITE_MAX ? s->transmit.count : WSTREAM_WRITE_MAX;
    uint32_t sequence = s->resend ? s->transmit_sequence : s->transmit_sequence + 1;
    if (sequence == 0)
        sequence = 1;  // 0 stands for an unnumbered Write
    const uint8_t head[6] = {uint8_t(s->remote_id >> 8), uint8_t(s->remote_id),  uint8_t(sequence >> 24),
                             uint8_t(sequence >> 16),    uint8_t(sequence >> 8), uint8_t(sequence)};
    uint16_t id;
    if (Request(s, "Write", head, 6, &s->transmit, n, WriteStatus, 60, &id) != 0)
        return;
    s->transmit_sequence = sequence;
    s->resend = 1;  // until its answer says otherwise
    s->write_id = id;
    s->write_in_flight = 1;
}

// One pass of a stream; false when it was released.
static bool Pass(wStreams* streams, wStream* s)
{
    uint32_t now = NowS();
    const uint8_t own[3] = {1, uint8_t(s->local_id >> 8), uint8_t(s->local_id)};
    const uint8_t remote[2] = {uint8_t(s->remote_id >> 8), uint8_t(s->remote_id)};
    switch (s->state) {
    case WSTREAM_STATE_CONNECTING:
        if (now < s->deadline)
            break;
        wrintf("WSTREAM_STATE_CONNECTING\r\n");
        if (Request(s, "Open", own, 3, nullptr, 0, OpenStatus, 5, nullptr) == 0) {
            s->state = WSTREAM_STATE_OPENING;
            s->deadline = now + 5;
            wrintf("WSTREAM_STATE_OPENING\r\n");
        } else {
            s->deadline = now + 2;
        }
        break;
    case WSTREAM_STATE_OPENING:
        if (now >= s->deadline) {
            wrintf("Failed to connect stream! TIMEOUT\r\n");
            s->state = WSTREAM_STATE_FAILED;
            s->deadline = now + 2;
        }
        break;
    case WSTREAM_STATE_CONNECTED:
    case WSTREAM_STATE_DRAINING:
        if (s->write_in_flight)
            break;
        if (s->transmit.count)
            SendWrite(s);
        else if (s->state == WSTREAM_STATE_DRAINING)
            s->state = WSTREAM_STATE_DISCONNECTING;
        break;
    case WSTREAM_STATE_FAILED:
        if (now >= s->deadline) {
            wrintf("WSTREAM_STATE_FAILED\r\n");
            s->state = WSTREAM_STATE_DISCONNECTED;
            s->deadline = 0;
        }
        break;
    case WSTREAM_STATE_DISCONNECTING:
        if (now < s->deadline)
            break;
        wrintf("WSTREAM_STATE_DISCONNECTING\r\n");
        if (Request(s, "Close", remote, 2, nullptr, 0, CloseStatus, 5, nullptr) == 0) {
            s->state = WSTREAM_STATE_CLOSING;
            s->deadline = now + 5;
            wrintf("WSTREAM_STATE_CLOSING\r\n");
        } else {
            s->deadline = now + 2;
        }
        break;
    case WSTREAM_STATE_DISCONNECTED:
        wrintf("WSTREAM_STATE_DISCONNECTED\r\n");
        s->state = WSTREAM_STATE_IDLE;  // rests until its owner opens or disposes it
        break;
    case WSTREAM_STATE_CLOSING:
        if (now >= s->deadline) {
            wrintf("Failed to disconnect stream gracefully! TIMEOUT\r\n");
            s->state = WSTREAM_STATE_CLOSED;
            s->deadline = 0;
        }
        break;
    case WSTREAM_STATE_CLOSED:
        if (s->dispose_when_closed)
            wStream_Dispose(s);
        break;
    case WSTREAM_STATE_RELEASE:
        if (!s->write_in_flight) {
            Release(streams, s);
            return false;
        }
        break;
    default: break;
    }
    return true;
}

void wStreams_Work(wStreams* streams)
{
    int32_t count = streams->streams.count;
    if (count == 0)
        return;
    if (streams->position >= count)
        streams->position = 0;
    auto* s = static_cast<wStream*>(LinkedList_Get(&streams->streams, streams->position));
    if (Pass(streams, s))
        streams->position++;
}

static int CreateNamed(wNetworkChannel* channel, TessorPacket* packet, uint8_t type, uint8_t format,
                       uint16_t destination, const char* name, const uint8_t* head, uint32_t head_length,
                       uint32_t length)
{
    size_t n = strlen(name);
    if (n > WSTREAM_NAME_MAX)
        return -1;
    char method[4 + WSTREAM_NAME_MAX + 1] = "PKT_";
    memcpy(method + 4, name, n + 1);
    int r = wNetworkChannel_CreatePacket(channel, packet, type, format, destination, method, uint8_t(n + 4),
                                         head_length + length);
    if (r == 0)
        TessorLayer_AddBuffer(packet, head, 0, head_length);
    return r;
}

int wStreams_CreatePacket(wStreams* streams, TessorPacket* packet, uint8_t type, uint8_t format, uint16_t destination,
                          const char* name, uint32_t length)
{
    const uint8_t kind = 0;
    return CreateNamed(streams->channel, packet, type, format, destination, name, &kind, 1, length);
}

int wStream_CreatePacket(wStream* stream, TessorPacket* packet, uint8_t type, uint8_t format, uint16_t destination,
                         const char* name, uint32_t length)
{
    const uint8_t head[3] = {1, uint8_t(stream->remote_id >> 8), uint8_t(stream->remote_id)};
    return CreateNamed(stream->owner->channel, packet, type, format, destination, name, head, 3, length);
}

void wStreams_Dispose(wStreams* streams)
{
    while (auto* s = static_cast<wStream*>(LinkedList_GetFirst(&streams->streams)))
        Release(streams, s);
    LinkedList_Dispose(&streams->streams);
    if (streams->task)
        StateMachineWorker_DeleteTask(streams->task);
    streams->task = nullptr;
    wNetworkChannel_SetUtilizer(streams->channel, "00000000-0000-0000-0000-000000000000", nullptr, nullptr);
}
