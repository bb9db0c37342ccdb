#pragma once
// The "CDB" service: remote peers "Connect" to a listed time series by its
// UUID and get a stream on a child session, which sends a requested time
// frame coarse to fine ("StartFrame", "Frame"s at most every 100 ms,
// "EndFrame") for as long as the peer sends a "Heartbeat" every 10 s.
//
// Ownership: the device lists series it does not own (their owners add and
// remove them) and owns its streams; a stream holds its series and device
// without owning them. Everything runs in the device's task and in the
// session handlers; time is the monotonic now they are given.
#include <cstdint>

#include "Libs/ComValue.h"
#include "Libs/LinkedList.h"
#include "Libs/UUID.h"
#include "Libs/wString.h"

struct Buffer;
struct ChronoDB;
struct ComMessage;
struct StateMachineTask;
struct vOduDevice;
struct vOduSession;
struct EventHook;

constexpr int ChronoDBDevice_MAX_STREAMS = 16;           // a "Connect" beyond answers -1
constexpr uint32_t ChronoDBStream_FRAME_BYTES = 350;     // a "Frame" body is filled below this
constexpr uint32_t ChronoDBStream_FRAME_LOOKUPS = 1024;  // slots one "Frame" looks at, at most
constexpr uint64_t ChronoDBStream_HEARTBEAT_MS = 10000;
constexpr uint64_t ChronoDBStream_PACE_MS = 100;

struct ChronoDBDevice {
    StateMachineTask* task;  // "ChronoDBDevice"
    vOduDevice* device;      // served on, not owned
    vOduSession* session;    // "CDB", made on the device
    LinkedList series;       // ChronoDB pointers, not owned
    LinkedList streams;      // ChronoDBStream pointers, owned
};

struct ChronoDBStream {
    ChronoDBDevice* owner;       // not owned
    ChronoDB* db;                // the series streamed, not owned
    ComValue remote;             // the requester's source address
    struct uuid id;              // the stream id
    ComValue idValue;            // the same as a UUID value: the channel of its session
    vOduSession* session;        // spawned under the device's session
    uint64_t heartbeatDeadline;  // monotonic ms; 0 until the first work step
    uint64_t frameStart;         // epoch ms
    uint64_t frameEnd;           // epoch ms
    uint32_t points;             // N
    uint64_t nextFrameTime;      // monotonic ms
    uint64_t lastTime;           // epoch ms of the last point looked up
    uint32_t orderStep;          // 0 while the two ends are due
    uint32_t orderCount;         // ends taken, then the next odd multiple of the step
    uint8_t active;              // a frame is being sent
    uint8_t done;                // the frame's order is exhausted
};

int ChronoDBDevice_Initialize(ChronoDBDevice* device, const char* folder, vOduDevice* voduDevice);   // 0, -1 no session
int ChronoDBDevice_InitializePtr(const char* folder, vOduDevice* voduDevice, ChronoDBDevice** out);  // 0, -1, -2
int ChronoDBDevice_Add(ChronoDBDevice* device, ChronoDB* db);                    // 0 added, 1 already listed
int ChronoDBDevice_Remove(ChronoDBDevice* device, ChronoDB* db);                 // 0 removed, 1 not listed
int ChronoDBDevice_Get(ChronoDBDevice* device, const uuid* id, ChronoDB** out);  // 0, 1 none
// 0; -3 the stream limit reached; else ChronoDBStream_InitializePtr's failure
int ChronoDBDevice_CreateStream(ChronoDBDevice* device, ChronoDB* db, const ComValue* remote, ChronoDBStream** out);
int ChronoDBDevice_GetStream(ChronoDBDevice* device, const char* idText, ChronoDBStream** out);  // 0, 1 none
int ChronoDBDevice_DestroyStream(ChronoDBDevice* device, ChronoDBStream* stream);                // 0 was listed, 1 not
void ChronoDBDevice_Work(StateMachineTask* task, uint64_t now);
void ChronoDBDevice_Dispose(ChronoDBDevice* device);
void ChronoDBDevice_DisposePtr(ChronoDBDevice** device);
int ChronoDBDevice_MessageReceived(void* device, ComMessage* message, uint64_t now);

int ChronoDBStream_Initialize(ChronoDBStream* stream, ChronoDBDevice* device, ChronoDB* db,
                              const ComValue* remote);  // 0, -1
int ChronoDBStream_InitializePtr(ChronoDBDevice* device, ChronoDB* db, const ComValue* remote,
                                 ChronoDBStream** out);  // 0, -1, -2
// 0, -1 to before from. Only the part of the frame inside the series is ordered.
int ChronoDBStream_SetFrame(ChronoDBStream* stream, uint64_t from, uint64_t to);
int ChronoDBStream_OrderNext(ChronoDBStream* stream, uint32_t* index);      // 0 the next index, 1 exhausted
int ChronoDBStream_SetFrameBuffer(ChronoDBStream* stream, Buffer* buffer);  // 1 exhausted, else 0
int ChronoDBStream_SendStartFrame(ChronoDBStream* stream);                  // 0, -1 not made, -2 not sent
int ChronoDBStream_SendNextFrame(ChronoDBStream* stream);
int ChronoDBStream_SendEndFrame(ChronoDBStream* stream);
int ChronoDBStream_Work(ChronoDBStream* stream, uint64_t now);  // 1 expired: the owner destroys it
int ChronoDBStream_MessageReceived(void* stream, ComMessage* message, uint64_t now);
void ChronoDBStream_Dispose(ChronoDBStream* stream);
void ChronoDBStream_DisposePtr(ChronoDBStream** stream);

// g_ChronoDBDevice: the "CDB" service on the cloud network's vOdu device.
extern ChronoDBDevice* g_ChronoDBDevice;
int ChronoDBDevice_InitializeGlobal();  // 0, 1 exists, -1 no cloud device or not made (printed)
void ChronoDBDevice_DisposeGlobal();

// The encrypted "CDB" service: every peer's "Encrypt" gives it a child
// session, served by one instance that lives as long as that child. The
// server owns its instances; the session owns the children.
inline constexpr char ChronoDB_Server_SESSION_UUID[] = "a28659a4-bc4f-48d8-85dd-9af89bcbbd3a";
struct ChronoDB_Server {
    wString folder;          // chunk 64
    vOduDevice* device;      // not owned
    vOduSession* session;    // "CDB", encrypted children only
    EventHook* hook;         // on the session's events
    StateMachineTask* task;  // "ChronoDB_Server", does nothing
    LinkedList instances;    // ChronoDB_Server_Instance*, owned
};
struct ChronoDB_Server_Instance {
    ChronoDB_Server* server;  // not owned
    vOduSession* session;     // the peer's encrypted child, the session's
    EventHook* hook;          // on the child's events
};

int ChronoDB_Server_Initialize(ChronoDB_Server* server, const char* folder, vOduDevice* device);   // 0, -1 folder
int ChronoDB_Server_InitializePtr(const char* folder, vOduDevice* device, ChronoDB_Server** out);  // 0, -1
int ChronoDB_Server_NewInstance(ChronoDB_Server* server, vOduSession* session);                    // 0, -1 not made
int ChronoDB_Server_RemoveInstance(ChronoDB_Server* server, ChronoDB_Server_Instance* instance);   // 0
int ChronoDB_Server_MessageReceived(void* server, ComMessage* message, uint64_t now);              // 0
void ChronoDB_Server_Dispose(ChronoDB_Server* server);  // the children go with the session, their instances with them
void ChronoDB_Server_DisposePtr(ChronoDB_Server** server);
int ChronoDB_Server_Instance_Initialize(ChronoDB_Server_Instance* instance, ChronoDB_Server* server,
                                        vOduSession* session);  // 0
int ChronoDB_Server_Instance_InitializePtr(ChronoDB_Server* server, vOduSession* session,
                                           ChronoDB_Server_Instance** out);  // 0, -1, -2
void ChronoDB_Server_Instance_Dispose(ChronoDB_Server_Instance* instance);
void ChronoDB_Server_Instance_DisposePtr(ChronoDB_Server_Instance** instance);
