/*
 * Serves series to remote peers over vOdu sessions in two separate ways. ChronoDBDevice answers
 * Connect for a listed series with a ChronoDBStream on its own child session; the peer picks a
 * time range with SetFrame, and the worker task sends the points in paced messages, coarse to
 * fine, up to EndFrame. A stream ends when heartbeats stop. ChronoDB_Server listens on an
 * encrypted session and keeps an instance for each encrypted child session, made and removed by
 * session events. Callbacks receive raw record pointers, so a record must stay in place while its
 * session or task can still call it.
 */
#include "hardware/ChronoDBDevice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <jansson.h>

#include "Libs/Buffer.h"
#include "Libs/ComMessage.h"
#include "Libs/Console.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "com/CloudClient.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "core/StateMachineWorker.h"
#include "hardware/ChronoDB.h"

namespace {

constexpr char kSessionUUID[] = "9cab084b-8c22-4d0a-bbe3-2ca434316aa1";
constexpr uint64_t kReplyTimeout = 1000;

bool IsMethod(const ComMessage* m, const char* name)
{
    // The text member is valid only for a STRING method, so the type is tested before the
    // comparison.
    return m->method.type == ComValue_Type_STRING && strcmp(m->method.value.text, name) == 0;
}

// Sends a reply made for request; a failure is printed and the reply destroyed.
void Send(vOduSession* session, ComMessage* reply)
{
    // Whatever the outcome, the caller must not use reply after this call.
    if (int r = vOduSession_SendMessage(session, reply, kReplyTimeout, 1, nullptr, nullptr); r != 0) {
        wrintf("vOduSession_SendMessage: %i\r\n", r);
        vOduSession_DestroyMessage(session, reply);
    }
}

// Starts every binary reply with the version byte 1, so callers append only what follows it. Null
// means that no message could be made and there is nothing to send or destroy.
ComMessage* Reply(vOduSession* session, int32_t bodySize, const ComMessage* request)
{
    ComMessage* reply = nullptr;
    if (vOduSession_CreateResponseMessage(session, bodySize, request, &reply) != 0)
        return nullptr;
    Buffer_AddUInt8(&reply->buffer, 1);
    return reply;
}

// Methods other than Discover are printed and leave *reply untouched; the result is 0 in both
// cases.
int DiscoverJSON(const char* title, ComMessage* m, json_t** reply)
{
    if (IsMethod(m, "Discover")) {
        *reply = json_pack("{s:i}", "version", 1);
        return 0;
    }
    ComMessage_Print(title, m);
    return 0;
}

int DeviceJSON(void*, ComMessage* m, json_t*, json_t** reply, uint64_t)
{
    return DiscoverJSON("ChronoDBDevice_JSONMessageReceived", m, reply);
}

int StreamJSON(void*, ComMessage* m, json_t*, json_t** reply, uint64_t)
{
    return DiscoverJSON("ChronoDBStream_JSONMessageReceived", m, reply);
}

// A malformed request, a version other than 1 or an unknown series is dropped without a reply.
// Once the series is found, the peer gets 0 with the stream's id, the file size and the header, or
// -1 alone when no stream could be made.
void Connect(ChronoDBDevice* d, ComMessage* m)
{
    uint8_t version = 0;
    uuid id;
    if (Buffer_ReadUInt8(&m->buffer, &version) != 0 || version != 1 || Buffer_ReadUUID(&m->buffer, &id) != 0)
        return;
    uuid_Update(&id);
    wrintf("Search(%i): %s\r\n", d->series.count, id.string);
    ChronoDB* db = nullptr;
    if (ChronoDBDevice_Get(d, &id, &db) != 0)
        return;
    wrintf("GOT IT!\r\n");
    ChronoDBStream* stream = nullptr;
    int r = ChronoDBDevice_CreateStream(d, db, &m->src, &stream);
    if (r != 0)
        wrintf("ChronoDBDevice_CreateStream: %i", r);
    // If no reply can be made, the new stream stays listed. Its peer does not know the id and
    // sends no heartbeat, so ChronoDBDevice_Work removes it at the deadline.
    ComMessage* reply = Reply(d->session, -64, m);
    if (!reply)
        return;
    Buffer_AddInt8(&reply->buffer, r == 0 ? 0 : -1);
    if (r == 0) {
        Buffer_AddComValue(&reply->buffer, &stream->idValue);
        // The field is 32 bits wide; a larger size is sent as the maximum instead of wrapping to a
        // small number.
        Buffer_AddUInt32(&reply->buffer, uint32_t(std::min<uint64_t>(db->eeprom.size, UINT32_MAX)));
        ChronoDB_ExportHeaderToBuffer(db, &reply->buffer);
    }
    Send(d->session, reply);
}

ChronoDBDevice* Device(StateMachineTask* task) { return static_cast<ChronoDBDevice*>(task->context); }

}  // namespace

// The session and the task both receive the device's address, so the record must not move or be
// freed before ChronoDBDevice_Dispose.
int ChronoDBDevice_Initialize(ChronoDBDevice* device, const char* folder, vOduDevice* voduDevice)
{
    memset(device, 0, sizeof *device);
    device->device = voduDevice;
    ComValue function{}, channel{};
    ComValue_Parse("STRING(CDB)", &function);
    ComValue_Parse("UI8(1)", &channel);
    if (vOduDevice_CreateSession(voduDevice, kSessionUUID, &function, &channel, nullptr, &device->session) != 0)
        return -1;
    ComMessage_FuncOut_Set(&device->session->funcOut, device, nullptr, ChronoDBDevice_MessageReceived, DeviceJSON);
    LinkedList_Initialize(&device->series);
    LinkedList_Initialize(&device->streams);
    device->task = StateMachineWorker_CreateTask(device, ChronoDBDevice_Work, "ChronoDBDevice", nullptr);
    return 0;
}

int ChronoDBDevice_InitializePtr(const char* folder, vOduDevice* voduDevice, ChronoDBDevice** out)
{
    return HeapRecord_InitializePtr(out, {.log = "ChronoDBDevice_Initialize: %i"}, ChronoDBDevice_Initialize, folder,
                                    voduDevice);
}

// The list holds pointers only. The series stay the caller's: they are not disposed when the
// device goes, and they must outlive their place in the list.
int ChronoDBDevice_Add(ChronoDBDevice* device, ChronoDB* db)
{
    if (LinkedList_IndexOf(&device->series, db) >= 0)
        return 1;
    return LinkedList_AddLast(&device->series, db) == 0 ? 0 : -1;
}

// Streams already open on db keep their own pointer to it, so db must stay valid until they have
// ended too.
int ChronoDBDevice_Remove(ChronoDBDevice* device, ChronoDB* db)
{
    return LinkedList_Remove(&device->series, db) ? 0 : 1;
}

int ChronoDBDevice_Get(ChronoDBDevice* device, const uuid* id, ChronoDB** out)
{
    for (LinkedListNode* n = device->series.head; n; n = n->next) {
        auto* db = static_cast<ChronoDB*>(n->item);
        if (uuid_Compare(db->uuid.bytes, id->bytes) == 0) {
            *out = db;
            return 0;
        }
    }
    return 1;
}

// Sets *out only on success. A stream that cannot be listed is disposed at once, because neither
// ChronoDBDevice_Work nor ChronoDBDevice_Dispose would find it.
int ChronoDBDevice_CreateStream(ChronoDBDevice* device, ChronoDB* db, const ComValue* remote, ChronoDBStream** out)
{
    if (device->streams.count >= ChronoDBDevice_MAX_STREAMS)
        return -3;  // Connect floods must not exhaust memory
    ChronoDBStream* s = nullptr;
    int r = ChronoDBStream_InitializePtr(device, db, remote, &s);
    if (r != 0) {
        wrintf("ChronoDBStream_InitializePtr: %i", r);
        return r;
    }
    if (LinkedList_AddLast(&device->streams, s) != 0) {
        ChronoDBStream_DisposePtr(&s);
        return -1;
    }
    wrintf("ChronoDBDevice_CreateStream: %s", s->id.string);
    *out = s;
    return 0;
}

// Compares the text exactly, so idText must be spelled as uuid_Generate wrote it.
int ChronoDBDevice_GetStream(ChronoDBDevice* device, const char* idText, ChronoDBStream** out)
{
    for (LinkedListNode* n = device->streams.head; n; n = n->next) {
        auto* s = static_cast<ChronoDBStream*>(n->item);
        if (strcmp(s->id.string, idText) == 0) {
            *out = s;
            return 0;
        }
    }
    return 1;
}

// Frees the stream whether or not it was listed; the result only tells which. The caller's pointer
// is invalid afterwards.
int ChronoDBDevice_DestroyStream(ChronoDBDevice* device, ChronoDBStream* stream)
{
    wrintf("ChronoDBDevice_DestroyStream: %s", stream->id.string);
    // Off the list first, so that the list does not hold a freed stream while its session is taken
    // down.
    const bool listed = LinkedList_Remove(&device->streams, stream) != nullptr;
    ChronoDBStream_DisposePtr(&stream);
    return listed ? 0 : 1;
}

void ChronoDBDevice_Work(StateMachineTask* task, uint64_t now)
{
    ChronoDBDevice* d = Device(task);
    for (LinkedListNode* n = d->streams.head; n;) {
        auto* s = static_cast<ChronoDBStream*>(n->item);
        n = n->next;  // the stream may go
        // Result 1 means that the heartbeat deadline has passed; no other result ends a stream
        // here.
        if (ChronoDBStream_Work(s, now) == 1)
            ChronoDBDevice_DestroyStream(d, s);
    }
}

void ChronoDBDevice_Dispose(ChronoDBDevice* device)
{
    // The streams go before the session, because ChronoDBStream_Dispose detaches each child
    // through owner->session. ChronoDBDevice_DestroyStream unlinks the head on each turn, which
    // ends the loop.
    while (device->streams.head)
        ChronoDBDevice_DestroyStream(device, static_cast<ChronoDBStream*>(device->streams.head->item));
    if (device->session)
        vOduDevice_DestroySession(device->device, device->session);
    device->session = nullptr;
    LinkedList_Clear(&device->series);
    if (device->task)
        StateMachineWorker_DeleteTask(device->task);
    device->task = nullptr;
}

void ChronoDBDevice_DisposePtr(ChronoDBDevice** device) { HeapRecord_DisposePtr(device, ChronoDBDevice_Dispose); }

// Returns 1 for the methods handled here, including a Connect that was dropped silently, and 0
// after printing an unknown message.
int ChronoDBDevice_MessageReceived(void* user, ComMessage* m, uint64_t)
{
    auto* d = static_cast<ChronoDBDevice*>(user);
    if (IsMethod(m, "Discover")) {
        if (ComMessage* reply = Reply(d->session, 2, m))
            Send(d->session, reply);
        return 1;
    }
    if (IsMethod(m, "Connect")) {
        Connect(d, m);
        return 1;
    }
    ComMessage_Print("ChronoDBDevice_MessageReceived", m);
    return 0;
}

// ---- Streams

int ChronoDBStream_Initialize(ChronoDBStream* stream, ChronoDBDevice* device, ChronoDB* db, const ComValue* remote)
{
    // Zero is a meaningful start: heartbeatDeadline 0 makes the first ChronoDBStream_Work set the
    // deadline, and active 0 keeps frames back until SetFrame.
    memset(stream, 0, sizeof *stream);
    stream->owner = device;
    stream->db = db;
    // Copied, because the pointer from Connect refers to the request message, while the stream
    // needs the address for as long as it lives.
    stream->remote = *remote;
    uuid_Generate(&stream->id);
    stream->idValue.type = ComValue_Type_UUID;
    // The same id in the form messages use: it names the child session and is returned to the peer
    // in the Connect reply.
    memcpy(stream->idValue.value.bytes, stream->id.bytes, 16);
    ComValue_GetSize(&stream->idValue);
    if (vOduSession_Spawn(device->session, "", nullptr, &stream->idValue, remote, &stream->session) != 0)
        return -1;
    ComMessage_FuncOut_Set(&stream->session->funcOut, stream, nullptr, ChronoDBStream_MessageReceived, StreamJSON);
    return 0;
}

int ChronoDBStream_InitializePtr(ChronoDBDevice* device, ChronoDB* db, const ComValue* remote, ChronoDBStream** out)
{
    return HeapRecord_InitializePtr(out, {.log = "ChronoDBStream_Initialize: %i"}, ChronoDBStream_Initialize, device,
                                    db, remote);
}

// Selects the range to send and restarts the order, replacing a frame still in progress. A refused
// range changes nothing.
int ChronoDBStream_SetFrame(ChronoDBStream* stream, uint64_t from, uint64_t to)
{
    if (to < from)
        return -1;
    ChronoDB* db = stream->db;
    // Only the part inside the series: N comes from the file, never from the peer alone.
    const uint64_t last = ChronoDB_GetEndTime(db);
    // With interval 100 and a series from 1000 to 2600, from 1250 and to 1990 give a frame from
    // 1200 to 2000, or 8 points. An aligned to is included: 2000 ends the frame at 2100. Testing
    // against last first keeps a huge to from overflowing in ChronoDB_AlignCeil.
    const uint64_t end = to >= last ? last : std::min(ChronoDB_AlignCeil(db, to), last);
    stream->frameStart = ChronoDB_AlignFloor(db, std::max(from, db->startTime));
    // A range wholly before or after the series would end before it starts; raising the end to the
    // start gives 0 points instead of a wrapped difference.
    stream->frameEnd = std::max(end, stream->frameStart);
    stream->points = uint32_t(std::min<uint64_t>((stream->frameEnd - stream->frameStart) / db->interval, UINT32_MAX));
    stream->orderStep = 0;
    stream->orderCount = 0;
    stream->active = 1;
    // An empty frame is finished at once, so ChronoDBStream_Work answers it with EndFrame alone.
    stream->done = stream->points == 0;
    wrintf("SetFrame: %llu - %llu totalPoints: %u\r\n", (unsigned long long)stream->frameStart,
           (unsigned long long)stream->frameEnd, stream->points);
    return 0;
}

// 0, N - 1, then for each step from the power of two at or above N - 1 halved
// down to 1 the odd multiples of the step below N - 1: every index once.
int ChronoDBStream_OrderNext(ChronoDBStream* s, uint32_t* index)
{
    // For 6 points the order is 0, 5, 4, 2, 1, 3, so a peer can draw the whole range roughly
    // before the detail arrives. orderStep 0 stands for the phase of the two ends, with orderCount
    // telling how many were given; after that orderCount is the odd multiplier.
    const uint32_t n = s->points;
    if (s->orderStep == 0) {
        if (s->orderCount == 0 && n >= 1) {
            s->orderCount = 1;
            *index = 0;
            return 0;
        }
        if (s->orderCount == 1 && n >= 2) {
            s->orderCount = 2;
            *index = n - 1;
            return 0;
        }
        if (n < 3)
            return 1;
        // 64 bits, because the power of two can reach 2^32 for very large frames; its half fits
        // orderStep again. For 6 points p stops at 8 and the first step is 4.
        uint64_t p = 1;
        while (p < n - 1)
            p <<= 1;
        s->orderStep = uint32_t(p / 2);
        s->orderCount = 1;
    }
    while (s->orderStep > 0) {
        // Widened before multiplying, so that a large step times its count does not wrap and look
        // like a valid index.
        const uint64_t i = uint64_t(s->orderStep) * s->orderCount;
        if (i < n - 1) {
            // Skips the even multiples, which belong to larger steps and were already given, or
            // lie past the end.
            s->orderCount += 2;
            *index = uint32_t(i);
            return 0;
        }
        s->orderStep /= 2;
        s->orderCount = 1;
    }
    s->orderCount = 3;  // exhausted: the ends are not taken again
    return 1;
}

// Takes one index from the order and adds its time and value. Returns 1 when the frame is
// finished, and done then prevents further calls to ChronoDBStream_OrderNext until the next
// SetFrame. 0 only means that an index was used: an empty slot adds nothing.
int ChronoDBStream_SetFrameBuffer(ChronoDBStream* stream, Buffer* buffer)
{
    uint32_t index;
    if (stream->done || ChronoDBStream_OrderNext(stream, &index) != 0) {
        stream->done = 1;
        return 1;
    }
    ComValue v;
    uint64_t t = stream->frameStart + uint64_t(index) * stream->db->interval;
    stream->lastTime = t;
    // No stepping back: a gap must stay a gap, not repeat an older value. Each entry carries its
    // own time, so the peer needs neither a fixed order nor a complete set.
    if (ChronoDB_GetValue(stream->db, &t, &v, 0) == 0) {
        Buffer_AddUInt64(buffer, t);
        Buffer_AddComValue(buffer, &v);
    }
    return 0;
}

namespace {

// Sends a message the stream starts itself. Without frame the body is just the first byte; with
// it, entries are added until the order ends or a limit is reached.
int SendOwn(ChronoDBStream* s, const char* method, uint8_t first, bool frame)
{
    ComMessage* m = nullptr;
    if (vOduSession_CreateMessage(s->session, &s->remote, ComMessage_Type_UnAck, method, -64, &m) != 0)
        return -1;
    Buffer_AddUInt8(&m->buffer, first);
    // Room for one more entry (time, type byte, value and a STRING's NUL) keeps the body below the limit.
    const uint32_t entry = 8 + 1 + std::max(ComValue_GetBitSize(s->db->type) / 8, 1) + 1;
    // Two limits are needed: the byte limit bounds the message, but empty slots add no bytes, so a
    // sparse series could otherwise be searched to its end in one call. The lookup limit stops
    // that and leaves the rest for the next pass.
    for (uint32_t lookups = 0;
         frame && m->buffer.m_DataSize + entry < ChronoDBStream_FRAME_BYTES && lookups < ChronoDBStream_FRAME_LOOKUPS;
         lookups++)
        if (ChronoDBStream_SetFrameBuffer(s, &m->buffer) == 1)
            break;
    if (vOduSession_SendMessage(s->session, m, kReplyTimeout, 1, nullptr, nullptr) != 0) {
        vOduSession_DestroyMessage(s->session, m);
        return -2;
    }
    return 0;
}

}  // namespace

int ChronoDBStream_SendStartFrame(ChronoDBStream* stream) { return SendOwn(stream, "StartFrame", 1, false); }
int ChronoDBStream_SendNextFrame(ChronoDBStream* stream) { return SendOwn(stream, "Frame", 2, true); }
int ChronoDBStream_SendEndFrame(ChronoDBStream* stream) { return SendOwn(stream, "EndFrame", 1, false); }

// Called on each pass of the device's task. Returns 1 when the stream should be destroyed and 0
// otherwise; it does not destroy itself, because the caller is walking the list.
int ChronoDBStream_Work(ChronoDBStream* stream, uint64_t now)
{
    // The first pass only starts the clock, so a new stream has the full heartbeat time before its
    // first heartbeat is due.
    if (stream->heartbeatDeadline == 0)
        stream->heartbeatDeadline = now + ChronoDBStream_HEARTBEAT_MS;
    else if (now >= stream->heartbeatDeadline)
        return 1;
    if (!stream->active || now <= stream->nextFrameTime)
        return 0;
    // The message that reaches the end of the order sets done while it is being filled. EndFrame
    // therefore goes out on a later pass, after the usual pause, and active 0 then silences the
    // stream until another SetFrame.
    if (stream->done) {
        ChronoDBStream_SendEndFrame(stream);
        stream->active = 0;
        return 0;
    }
    // Set before sending, so a failed send is also followed by the pause and not retried on every
    // pass.
    stream->nextFrameTime = now + ChronoDBStream_PACE_MS;
    if (int r = ChronoDBStream_SendNextFrame(stream); r != 0)
        wrintf("ChronoDBStream_SendNextFrame: %i\r\n", r);
    return 0;
}

int ChronoDBStream_MessageReceived(void* user, ComMessage* m, uint64_t now)
{
    auto* s = static_cast<ChronoDBStream*>(user);
    if (m->method.type == ComValue_Type_STRING)
        wrintf("ChronoDBStream_MessageReceived: %s\r\n", m->method.value.text);
    if (IsMethod(m, "Heartbeat")) {
        char hex[33];
        uuid_ToStringEx(s->db->headerUUID, hex);
        wrintf("%s > %s\r\n", ComValue_ToString(&s->idValue), hex);
        // Counted from the arrival of this heartbeat, so early ones do not add up.
        s->heartbeatDeadline = now + ChronoDBStream_HEARTBEAT_MS;
        if (ComMessage* reply = Reply(s->session, 1, m))
            Send(s->session, reply);
        return 1;
    }
    if (IsMethod(m, "SetFrame")) {
        uint8_t version = 0;
        uint64_t from = 0, to = 0;
        // Result codes for the peer: 0 accepted, -1 wrong version or short body, -2 when to lies
        // before from.
        int8_t result = -1;
        if (Buffer_ReadUInt8(&m->buffer, &version) == 0 && version == 1) {
            if (Buffer_ReadUInt64(&m->buffer, &from) != 0 || Buffer_ReadUInt64(&m->buffer, &to) != 0)
                result = -1;  // short: refused as a bad body
            else if (int r = ChronoDBStream_SetFrame(s, from, to); r != 0) {
                wrintf("ChronoDBStream_SetFrame: %i\r\n", r);
                result = -2;
            } else {
                result = 0;
            }
        }
        if (ComMessage* reply = Reply(s->session, 2, m)) {
            Buffer_AddInt8(&reply->buffer, result);
            Send(s->session, reply);
        }
        // Follows the reply whatever the result was. The points themselves are sent later by
        // ChronoDBStream_Work.
        ChronoDBStream_SendStartFrame(s);
        return 1;
    }
    ComMessage_Print("ChronoDBStream_MessageReceived", m);
    return 0;
}

// Uses the owner's session, so the device must still have it; ChronoDBDevice_Dispose keeps to that
// order. The null test covers a stream whose spawn failed.
void ChronoDBStream_Dispose(ChronoDBStream* stream)
{
    if (stream->session)
        vOduSession_Unspawn(stream->owner->session, stream->session);
    stream->session = nullptr;
}

void ChronoDBStream_DisposePtr(ChronoDBStream** stream) { HeapRecord_DisposePtr(stream, ChronoDBStream_Dispose); }

// ------------------------------------------------------------- the global one

ChronoDBDevice* g_ChronoDBDevice = nullptr;

// Needs the cloud network's device to exist first; without it the result is -1 and a later call
// can try again. 1 means the global device is already there and is left alone.
int ChronoDBDevice_InitializeGlobal()
{
    if (g_ChronoDBDevice)
        return 1;
    vOduDevice* cloud = g_CloudNetwork ? g_CloudNetwork->device : nullptr;
    if (!cloud) {
        wrintf("ChronoDBDevice_Initialize: %i\r\n", -1);
        return -1;
    }
    return ChronoDBDevice_InitializePtr("cdb", cloud, &g_ChronoDBDevice) == 0 ? 0 : -1;
}

void ChronoDBDevice_DisposeGlobal() { ChronoDBDevice_DisposePtr(&g_ChronoDBDevice); }

// ------------------------------------------------------------ encrypted server

namespace {

// The bound keeps an event number outside the name table from being used as an index.
const char* EventName(uint32_t event) { return event < 10 ? vOduSession_Event_PRI[event] : "Unknown"; }

// Null params give an empty string. JSON_ENCODE_ANY also admits a bare number or string, which
// json_dumps otherwise refuses.
std::string Compact(const json_t* params)
{
    char* text = params ? json_dumps(params, JSON_COMPACT | JSON_ENCODE_ANY) : nullptr;
    std::string out = text ? text : "";
    json_malloc_t take;
    json_free_t release;
    // json_dumps allocates with jansson's configured allocator, so the text has to go back through
    // the matching release function rather than a plain free.
    json_get_alloc_funcs(&take, &release);
    release(text);
    return out;
}

int ServerJSON(void*, ComMessage* m, json_t* params, json_t** reply, uint64_t)
{
    ComMessage_Print("ChronoDB_Server_JSONMessageReceived", m);
    wrintf("ChronoDB_Server_JSONMessageReceived(%s): ", ComValue_ToString_ex(&m->method));
    wrintf("%s\r\n", Compact(params).c_str());
    if (IsMethod(m, "Discover"))
        *reply = json_pack("{s:i s:i}", "version", 1, "server_ver", 1);
    return 0;
}

// Other events are only printed. For a new encrypted child, argument is the child session and
// hook->user the server given when hooking; a failed instance is reported as -1.
int ServerEvent(EventHooks*, uint32_t event, EventHook* hook, void* argument)
{
    wrintf("ChronoDB_Server_SessionEvent: %s\r\n", EventName(event));
    if (event != vOduSession_Event_NewEncryptSpawn)
        return 0;
    return ChronoDB_Server_NewInstance(static_cast<ChronoDB_Server*>(hook->user),
                                       static_cast<vOduSession*>(argument)) == 0
               ? 0
               : -1;
}

// No accounts are kept here: "CreateUser" makes nothing, and says so with code -1.
int InstanceJSON(void*, ComMessage* m, json_t* params, json_t**, uint64_t)
{
    wrintf("RX > %s\r\n", Compact(params).c_str());
    if (IsMethod(m, "CreateUser"))
        return -1;
    ComMessage_Print("ChronoDB_Server_Instance_JSONMessageReceived", m);
    return 0;
}

int InstanceEvent(EventHooks*, uint32_t event, EventHook* hook, void*)
{
    wrintf("ChronoDB_Server_Instance_SessionEvent: %s\r\n", EventName(event));
    // The session is going away, so its instance goes with it: off the server's list first, then
    // freed. Disposing still unhooks from the session, so this depends on the session record
    // existing during the event.
    if (event == vOduSession_Event_Disposed) {
        auto* instance = static_cast<ChronoDB_Server_Instance*>(hook->user);
        ChronoDB_Server_RemoveInstance(instance->server, instance);
        ChronoDB_Server_Instance_DisposePtr(&instance);
    }
    return 0;
}

// The server is driven by messages and events, so its task has nothing to do on a pass.
void NoWork(StateMachineTask*, uint64_t) {}

}  // namespace

// Only the folder string and the folder itself are required. Without a device, or when its session
// cannot be created, the server still starts with 0 but has no session for peers to reach.
int ChronoDB_Server_Initialize(ChronoDB_Server* server, const char* folder, vOduDevice* device)
{
    memset(server, 0, sizeof *server);
    LinkedList_Initialize(&server->instances);
    if (wString_Initialize(&server->folder, 64) != 0)
        return -1;
    wString_Set(&server->folder, folder);
    if (Folder_Create(folder) < 0) {
        // The string is the one thing acquired so far and must be released before this early
        // return.
        wString_Dispose(&server->folder);
        return -1;
    }
    server->device = device;
    ComValue function{};
    ComValue_Parse("STRING(CDB)", &function);
    if (device && vOduDevice_CreateSession(device, ChronoDB_Server_SESSION_UUID, &function, nullptr, nullptr,
                                           &server->session) == 0) {
        server->hook = EventHooks_Hook(&server->session->events, server, ServerEvent);
        vOduSession_Encrypt(server->session);
        ComMessage_FuncOut_Set(&server->session->funcOut, server, nullptr, ChronoDB_Server_MessageReceived, ServerJSON);
    } else {
        server->session = nullptr;
    }
    server->task = StateMachineWorker_CreateTask(server, NoWork, "ChronoDB_Server", nullptr);
    return 0;
}

int ChronoDB_Server_InitializePtr(const char* folder, vOduDevice* device, ChronoDB_Server** out)
{
    return HeapRecord_InitializePtr(out, {.failed = HeapRecord_OWN}, ChronoDB_Server_Initialize, folder, device);
}

// The instance uses the session but does not own it; it is normally freed by InstanceEvent when
// the session is disposed.
int ChronoDB_Server_NewInstance(ChronoDB_Server* server, vOduSession* session)
{
    wrintf("ChronoDB_Server_NewInstance: %s\r\n", ComValue_ToString(&session->remote));
    ChronoDB_Server_Instance* instance = nullptr;
    if (ChronoDB_Server_Instance_InitializePtr(server, session, &instance) != 0)
        return -1;
    LinkedList_AddLast(&server->instances, instance);
    return 0;
}

// Only unlinks; freeing the instance is left to the caller.
int ChronoDB_Server_RemoveInstance(ChronoDB_Server* server, ChronoDB_Server_Instance* instance)
{
    wrintf("ChronoDB_Server_RemoveInstance: %p\r\n", (void*)instance);
    LinkedList_Remove(&server->instances, instance);
    return 0;
}

int ChronoDB_Server_MessageReceived(void* user, ComMessage* m, uint64_t)
{
    auto* server = static_cast<ChronoDB_Server*>(user);
    if (m->method.type != ComValue_Type_STRING)
        return 0;
    wrintf("ChronoDB_Server_MessageReceived(%s)\r\n", m->method.value.text);
    ComMessage* reply = nullptr;
    if (IsMethod(m, "Discover") && vOduSession_CreateResponseMessage(server->session, 2, m, &reply) == 0) {
        // The two bytes carry the same pair as the JSON answer: version 1, then server version 1.
        Buffer_AddUInt8(&reply->buffer, 1);
        Buffer_AddUInt8(&reply->buffer, 1);
        if (vOduSession_SendMessage(server->session, reply, 1000, 1, nullptr, nullptr) != 0)
            vOduSession_DestroyMessage(server->session, reply);
    }
    return 0;
}

void ChronoDB_Server_Dispose(ChronoDB_Server* server)
{
    if (server->task)
        StateMachineWorker_DeleteTask(server->task);
    // Comes before the list is emptied and while server is intact, because the instances' event
    // handlers call ChronoDB_Server_RemoveInstance on it.
    if (server->session && server->device)
        vOduDevice_DestroySession(server->device, server->session);  // its children, and so the instances, go too
    // Frees instances that no session event has removed. Each is taken off the list before it is
    // freed, so the list does not hold a dead pointer.
    while (auto* instance = static_cast<ChronoDB_Server_Instance*>(LinkedList_RemoveFirst(&server->instances)))
        ChronoDB_Server_Instance_DisposePtr(&instance);
    wString_Dispose(&server->folder);
    memset(server, 0, sizeof *server);
}

void ChronoDB_Server_DisposePtr(ChronoDB_Server** server) { HeapRecord_DisposePtr(server, ChronoDB_Server_Dispose); }

int ChronoDB_Server_Instance_Initialize(ChronoDB_Server_Instance* instance, ChronoDB_Server* server,
                                        vOduSession* session)
{
    wrintf("ChronoDB_Server_Instance_Initialize: %p\r\n", (void*)instance);
    instance->server = server;
    instance->session = session;
    instance->hook = EventHooks_Hook(&session->events, instance, InstanceEvent);
    ComMessage_FuncOut_Set(&session->funcOut, instance, nullptr, nullptr, InstanceJSON);
    return instance->hook ? 0 : -1;
}

int ChronoDB_Server_Instance_InitializePtr(ChronoDB_Server* server, vOduSession* session,
                                           ChronoDB_Server_Instance** out)
{
    // Asks for a zeroed record, since ChronoDB_Server_Instance_Initialize sets its fields one by
    // one and clears nothing itself.
    return HeapRecord_InitializePtr(out, {.zeroed = true}, ChronoDB_Server_Instance_Initialize, server, session);
}

void ChronoDB_Server_Instance_Dispose(ChronoDB_Server_Instance* instance)
{
    wrintf("ChronoDB_Server_Instance_Dispose: %p\r\n", (void*)instance);
    if (instance->session) {
        // Both callbacks hold the instance's address. The hook and the message functions are taken
        // back before the record is freed, so a session that lives on does not call into it; the
        // session itself is not destroyed here.
        if (instance->hook)
            EventHooks_Unhook(&instance->session->events, instance->hook);
        ComMessage_FuncOut_Set(&instance->session->funcOut, nullptr, nullptr, nullptr, nullptr);
    }
    instance->hook = nullptr;
    instance->session = nullptr;
}

void ChronoDB_Server_Instance_DisposePtr(ChronoDB_Server_Instance** instance)
{
    HeapRecord_DisposePtr(instance, ChronoDB_Server_Instance_Dispose);
}
