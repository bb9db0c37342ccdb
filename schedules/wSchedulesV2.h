#pragma once
// The weekly schedule store: every schedule loaded in the process, worked
// once a second by the task "wSchedulesV2", and offered to the front end on
// channel 12 of the core's relay network ("GetList", "GetSchedule",
// "SetSchedule", "SetItem", "DeleteItem", "GetEvents"; pushes "Announce" and
// "ItemEvent"). The store owns its schedules; their files outlast them.
// The channel is opened from the step once the relay network exists.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"

struct StateMachineTask;
struct TessorPacket;
struct wNetworkChannel;
struct wNetworkSubLayer;
struct wScheduleV2;
struct wScheduleV2Item;

constexpr uint8_t wSchedulesV2_Channel = 12;
inline constexpr char wSchedulesV2_Utilizer[] = "4d2a3cb9-55cb-4fd2-9f6e-3af8d6d0fde1";

struct wSchedulesV2 {
    wString folder;            // "wSchedules" for the singleton
    wNetworkChannel* channel;  // channel 12, NULL until the relay network exists
    LinkedList schedules;      // wScheduleV2, in opening order
    StateMachineTask* task;
    uint8_t announced;          // "Announce" went out on the registered network
    wNetworkSubLayer* network;  // the network the channel was opened on
    uint8_t slot;               // and the channel's slot there
};

extern wSchedulesV2* g_wSchedulesV2;
// Where the store finds the relay network; the default reads the core's. Tests point it elsewhere.
extern wNetworkSubLayer* (*g_wSchedulesV2_Network)();

int wSchedulesV2_InitializeGlobal();  // 1 already there, else wSchedulesV2_Initialize's result
int wSchedulesV2_Initialize(const char* folder, wSchedulesV2** out);  // 0, -1 no memory, -2 no task, -3 no folder
void wSchedulesV2_Work(StateMachineTask* task, uint64_t now);
// titles: eight packed 33-byte texts. 0 created, 1 already open (handed out), -1 creating failed
int wSchedulesV2_OpenOrCreate(wSchedulesV2* store, const char* uuidText, const char* name, const char* titles,
                              wScheduleV2** out);
int wSchedulesV2_GetSchedule(wSchedulesV2* store, const char* uuidText, wScheduleV2** out);  // 0, 1 none (case ignored)
void wSchedulesV2_RemoveSchedule(wSchedulesV2* store, wScheduleV2* schedule);  // disposes it; the files stay
void wSchedulesV2_PacketReceived(wNetworkChannel* channel, TessorPacket* packet);
void wSchedulesV2_Dispose(wSchedulesV2* store);
void wSchedulesV2_DisposeGlobal();

void wScheduleV2Item_BroadcastEvent(wScheduleV2Item* item, int event);  // "ItemEvent"; nothing without a channel
