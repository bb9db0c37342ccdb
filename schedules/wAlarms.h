#pragma once
// The alarm manager g_Alarms and its application "Alarms". It owns the folder
// "alarms" (with "data.json" and the subfolder "internal"), lists the
// registered alarms, steps them once a monotonic second from its task
// "wAlarms", and answers the front end on the cloud session "STRING(Alarms)" /
// "UI8(0)" and on relay channel 97. It never waits: the channel and the
// session are opened by the step as soon as the core relay network and the
// cloud network's device exist, and retried each second.
//
// Ownership: the manager creates and disposes the user alarms of its folder;
// owners (the Alarm block) create, register, unregister and dispose theirs. A
// manager disposed while owners hold alarms unregisters them and clears their
// manager link; the owner registers them again with the next manager.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/UUID.h"
#include "Libs/wString.h"

struct wAlarm;
struct json_t;
struct ComMessage;
struct StateMachineTask;
struct TessorPacket;
struct vOduDevice;
struct vOduSession;
struct wNetworkChannel;
struct wNetworkSubLayer;

inline constexpr char wAlarms_APP_UUID[] = "a6b2a493-b0b3-4978-9f78-3de1417c857d";
inline constexpr char wAlarms_NOTIFICATIONS_UUID[] = "2f817247-195c-6be9-bfcf-264f497c8bc9";
constexpr uint8_t wAlarms_PORT = 97;
constexpr uint32_t wAlarms_VERSION = 1;

struct wAlarms {
    struct uuid uuid;           // the controller's device ComID as a uuid; all zero without one
    wString area;               // configuration "area"
    wString name;               // configuration "name"
    wString folder;             // "alarms"
    uint8_t port;               // 97
    StateMachineTask* task;     // "wAlarms"
    wNetworkChannel* channel;   // channel 97 once listened on
    vOduSession* session;       // the cloud session once made
    LinkedList alarms;          // wAlarm*, registration order
    uint32_t nextSecond;        // monotonic seconds of the next step
    wNetworkSubLayer* network;  // the relay network the channel belongs to
    vOduDevice* device;         // the device the session was made on
    uint8_t waiting;            // "Waiting for Tessor network..." printed
};

extern wAlarms* g_Alarms;

// Where the alarms' traffic leaves the program and what it attaches to; the
// defaults are the auth client, the manager's session, the relay channel, the
// core relay network and the cloud network's device. Tests replace members.
struct wAlarms_Outlet {
    int (*notify)(const uint8_t recipient[16], const char* title,
                  const char* message);  // Auth_Client_SendNotification's codes
    int (*update)(wAlarms* manager, const char* uuidText, const char* function);  // 0 sent, -1 not
    int (*reply)(wNetworkChannel* channel, const TessorPacket* request, const char* text, uint32_t length);  // 0 sent
    wNetworkSubLayer* (*relay)();  // NULL while none exists
    vOduDevice* (*device)();       // NULL while none exists
};
extern wAlarms_Outlet g_wAlarms_Outlet;
void wAlarms_ResetOutlet();

int wAlarms_InitializeGlobal();  // wAlarms_InitializePtr's result on g_Alarms
// 0 and the manager; -1 after logging "wAlarms_Initialize: %i" (nothing kept).
int wAlarms_InitializePtr(const char* folder, const char* idText, const char* area, const char* name, wAlarms** out);
// 0; -1 folder, -2 internal folder, -7 task, -8 "data.json" of another version
// (or none); everything set up is released on failure.
int wAlarms_Initialize(wAlarms* manager, const char* folder, const char* idText, const char* area, const char* name);
int wAlarms_RegisterAlarm(wAlarms* manager, wAlarm* alarm);        // 0, 1 already listed, -1 no memory
int wAlarms_UnregisterAlarm(wAlarms* manager, wAlarm* alarm);      // 0
wAlarm* wAlarms_GetAlarm(wAlarms* manager, const char* uuidText);  // exact text match, or NULL
// 0; 2 "data.json" unreadable, 3 not JSON (both kept aside as ".broken" first); -2 wrong version;
// -1 folder; -3 broken and it cannot be kept aside. User alarm files that cannot be read are kept
// aside and stored anew.
int wAlarms_Load(wAlarms* manager);
int wAlarms_Read(wAlarms* manager, const json_t* json);  // 0, -2 another version, -1 no "version"
int wAlarms_Save(wAlarms* manager);                      // wString_SaveToFile's result
// The alarm uuid a folder entry name stands for: 0 and out, 1 skipped.
int wAlarms_ScanName(const char* name, struct uuid* out);
void wAlarms_Work(StateMachineTask* task, uint64_t now_ms);
void wAlarms_Step(wAlarms* manager);  // opens what is missing, steps each alarm; once per second by Work
void wAlarms_Dispose(wAlarms* manager);
void wAlarms_DisposePtr(wAlarms** manager);
void wAlarms_DisposeGlobal();
void wAlarms_PrintEventName(int event, wString* out);
int wAlarms_Notification_Priority_Value_Get(const char* text);  // 0 "mail", 1 "sms", -1

// Requests. The cloud handler returns the code (0 without data: no reply).
int wAlarms_JSONMessageReceived(void* manager, ComMessage* message, json_t* request, json_t** data, uint64_t now);
// The cloud command by name, for the handler and its tests; NULL command: no reply.
int wAlarms_HandleJSON(wAlarms* manager, const char* command, const json_t* request, json_t** data);
void wAlarms_PacketReceived(wNetworkChannel* channel, TessorPacket* packet);
void wAlarms_ProcessPacket(wAlarms* manager, wNetworkChannel* channel, TessorPacket* packet);
// Appends the channel summaries of the alarms every filter (-1 any) admits; their number.
int wAlarms_PrintList(wAlarms* manager, wString* text, int active, int state, int signed_, int blocked);

// The application "Alarms".
struct wAlarmsVAPP {
    struct App* app;  // first field: the registry stores the App here
};
extern wAlarmsVAPP* g_wAlarmsVAPP;
int wAlarmsVAPP_Initialize();       // 0 (also when registered), -1 no memory, -2 not registered
int wAlarmsVAPP_Start(void* user);  // 0, -1
int wAlarmsVAPP_Stop(void* user);   // 0, -1
void wAlarmsVAPP_Dispose();
