#pragma once
// A named datapoint: one value held as text with its unit, type and writable
// flag, kept in its own one-line JSON file in the registry's folder, with a
// change log of remote writes beside it, timed restores and a connection to
// another datapoint's updates. The registry owns the datapoint; the datapoint
// owns its texts and listener records, not its openers.
#include <cstdint>

#include "Libs/FaultLog.h"
#include "Libs/LinkedList.h"
#include "Libs/wString.h"
#include "devices/WKDatapoints.h"

enum WKDatapoint_Event : uint8_t {
    WKDatapoint_Event_NONE = 0,
    WKDatapoint_Event_ATTACHED = 1,
    WKDatapoint_Event_UPDATE = 2,
    WKDatapoint_Event_WRITE = 3,
    WKDatapoint_Event_DISPOSE = 4,
};
const char* WKDatapoint_Event_PRI(int event);  // "NONE" .. "DISPOSE", "?" otherwise

struct WKDatapoint;
struct WKDatapoint_Listener;
using WKDatapoint_Callback = void (*)(WKDatapoint* datapoint, WKDatapoint_Listener* listener, int event);

struct WKDatapoint_Listener {
    WKDatapoint_Callback callback;
    void* user;
};

constexpr int WKDATAPOINT_CHANGELOG_LINES = 1000;  // most recent lines GetChangeLog returns

struct WKDatapoint {
    WKDatapoints* registry;
    wString filePath, name, unit, type, value, lastValue;
    uint8_t toggleEnabled;
    uint64_t toggleDelay;  // ms
    wString toggleValue;
    uint64_t restoreTime;  // wall-clock ms, 0 none pending
    LinkedList openers;    // not owned
    LinkedList listeners;  // WKDatapoint_Listener*, owned
    uint8_t hasValue, savePending, sendPending, writable, stored;
    uint32_t lastSave, lastSend;  // monotonic seconds
    uint8_t confirmed;
    uint32_t confirmExpiry;
    uint8_t connectionEnabled;
    wString connectionName;  // initialised only while enabled
    uint32_t nextReminder;
    uint8_t saveFailures;
    FaultLog saveFault;  // failed saves, said once until one works
};

// The file is the registry's folder, "/", the name with "/" written "_" and
// "_" and "%" escaped ("%5F", "%25"), and ".json"; a file of the old naming
// ("/" and "_" both "_") that records this name still loads. A file there that
// does not load is kept aside as ".broken" before a fresh one is written.
// 0, -1 no memory, -2 no name, -3 the file does not load and cannot be kept aside.
int WKDatapoint_Initialize(WKDatapoints* registry, const char* name, const char* unit, const char* type,
                           uint8_t writable, WKDatapoint** out);
void WKDatapoint_Dispose(WKDatapoint* datapoint);
int WKDatapoint_Open(WKDatapoint* datapoint, void* owner);   // 0
int WKDatapoint_Close(WKDatapoint* datapoint, void* owner);  // 0
int WKDatapoint_Listen(WKDatapoint* datapoint, WKDatapoint_Callback callback, void* user,
                       WKDatapoint_Listener** out);  // 0, -1 no memory, -2 the list refused
void WKDatapoint_Unlisten(WKDatapoint* datapoint, WKDatapoint_Listener* listener);
void WKDatapoint_SetEvent(WKDatapoint* datapoint, int event);
// source 0 local owner (UPDATE), 1 peer or restore, 2 connection (WRITE); delay ms. 1 unchanged, 0 set.
int WKDatapoint_SetValue(WKDatapoint* datapoint, int source, const char* text, uint64_t delay);
int WKDatapoint_sprintfValue(WKDatapoint* datapoint, uint64_t delay, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void WKDatapoint_EnableToggle(WKDatapoint* datapoint, const char* text, uint64_t milliseconds);
void WKDatapoint_DisableToggle(WKDatapoint* datapoint);
int WKDatapoint_Update(WKDatapoint* datapoint, const char* text);  // 1 unchanged, 0, 2 first save failed
// sender: the authenticated sender's name, "" unknown, NULL the system.
// 0 done, 1 unchanged, -1 not writable, 2 first save failed, 4 not set, 5 change log not written.
int WKDatapoint_Write(WKDatapoint* datapoint, const char* text, uint64_t delay, const char* sender);
int WKDatapoint_WriteChangeLog(WKDatapoint* datapoint, const char* oldValue, const char* newValue,
                               const char* user);                    // 0 written, else the append's result
int WKDatapoint_GetChangeLog(WKDatapoint* datapoint, wString* out);  // 0, or the open's result
int WKDatapoint_Connect(WKDatapoint* datapoint, uint8_t enable, const char* name);  // save result, -1, 1 not enabled
int WKDatapoint_RemindConnected(WKDatapoint* datapoint);                            // 1 not connected, 0
void WKDatapoint_ConnectedReminded(WKDatapoint* datapoint);
int WKDatapoint_Send(WKDatapoint* datapoint);                                     // 0 sent
int WKDatapoint_Save(WKDatapoint* datapoint, uint8_t force, const char* reason);  // 0, 1 postponed, write result
int WKDatapoint_Load(WKDatapoint* datapoint);  // 0, -1 no memory, -2 unreadable, -3 not JSON, Read's result
int WKDatapoint_SetUnit(WKDatapoint* datapoint, const char* unit);      // 1 no unit, 0
int WKDatapoint_SetWritable(WKDatapoint* datapoint, uint8_t writable);  // 0 unchanged, else save result
int WKDatapoint_SetType(WKDatapoint* datapoint, const char* type);      // 1 unchanged, else save result
void WKDatapoint_Work(WKDatapoint* datapoint);

// Appends text as a JSON string body (no quotes); "/" stays as it is. 0, -1 no memory.
int WKDatapoint_AppendJSONText(wString* out, const char* text);
