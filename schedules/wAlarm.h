#pragma once
// One alarm: supervises one condition for its owner, becomes active at once or
// after a delay, counts repeats, can be signed and blocked, notifies the users
// of the configuration's "rights" at every event and sends "Update" on its
// manager's cloud session at every change. Each alarm keeps its situation in a
// JSON file of its own, written atomically before every change returns. The
// owner (the manager's folder scan or an owner such as the Alarm block) creates
// and disposes it; texts are held plain and escaped only where JSON is printed.
#include <cstdint>

#include "Libs/UUID.h"
#include "Libs/wString.h"

struct wAlarms;
struct _json_value;

enum wAlarm_Event : uint8_t {
    wAlarm_Event_Normal = 0,  // went back to idle
    wAlarm_Event_Active = 1,
    wAlarm_Event_Returned = 2,  // condition gone while active and not signed
    wAlarm_Event_Signed = 3,
    wAlarm_Event_Unsigned = 4,
    wAlarm_Event_Blocked = 5,
    wAlarm_Event_Unblocked = 6,
};
inline constexpr const char* wAlarm_Event_String[] = {
    "har återgått till normalt läge.",
    "larmar!",
    "har återgått från larm.",
    "har kvitterats.",
    "har avkvitterats.",
    "har blockerats.",
    "har avblockerats.",
};
static_assert(sizeof wAlarm_Event_String / sizeof *wAlarm_Event_String == wAlarm_Event_Unblocked + 1);

constexpr uint32_t wAlarm_VERSION = 1;
constexpr int wAlarm_READ_BUDGET_S = 2;
constexpr int wAlarm_WRITE_BUDGET_S = 4;
constexpr int wAlarm_NOTIFICATION_MAX = 4095;  // characters of a notification title

struct wAlarm {
    wAlarms* manager;        // supplies the folder and the cloud session; NULL while unregistered by a stopped manager
    struct uuid uuid;        // the file name and the key of every request
    uint8_t internal;        // 1: the file lies in the manager's "internal" subfolder
    wString filePath;        // "<folder>[/internal]/<uuid>.json"
    uint8_t priority;        // 0..254; stored only
    wString path;            // grouping text (the Alarm block's application name)
    wString title;           // part of every notification
    wString description;     // the message of every notification
    uint32_t delay;          // seconds the condition must last; 0 at once
    uint8_t active;          // raised
    uint8_t state;           // the owner's last input
    uint8_t signed_;         // acknowledged ("signed" in files and replies; a keyword here)
    uint8_t blocked;         // neither raises nor notifies
    uint8_t raisedNotified;  // event 1 sent for the current activation
    uint8_t returnedNotified;  // event 2 sent for the current activation
    uint32_t counter;          // repeats while active
    uint32_t deadline;         // monotonic seconds of a pending delayed activation; 0 none; never stored
    uint8_t userAlarm;         // made by the manager's folder scan: the manager disposes it
};

// 0..3 with the alarm handed out (0 file read, 1 read and repaired, 2 no
// readable file, 3 not JSON; a file there in the last two is kept aside as
// ".broken" first); -1 no memory; -2 the file's "version" is not 1 or it
// cannot be read into memory or kept aside, or uuidText is given and is no
// UUID (nothing handed out, the file untouched). A name makes the identity
// MD5(uuid bytes, name) taken as is.
int wAlarm_Initialize(wAlarms* manager, const char* uuidText, const char* name, uint8_t internal, wAlarm** alarm);
void wAlarm_Work(wAlarm* alarm);                    // a due delayed activation
int wAlarm_SetState(wAlarm* alarm, uint8_t state);  // 0, 1 unchanged, 2 blocked (recorded only)
// The owner's first computed input after a start: the alarm's state, not an
// event. A present condition raises and notifies as wAlarm_SetState does; a
// condition found gone is recorded (flags, file, "Update") without a
// notification, since it cannot be told from a source still settling after the
// restart, and a later return is told as any other. The same results.
int wAlarm_SetFirstState(wAlarm* alarm, uint8_t state);
int wAlarm_SetSigned(wAlarm* alarm, uint8_t value);          // 0, 1 already so, 2 signing an alarm that is not active
int wAlarm_SetBlocked(wAlarm* alarm, uint8_t value);         // 0, 1 already so
int wAlarm_SetEvent(wAlarm* alarm, uint8_t event);           // notifies every reading rights entry; 0
int wAlarm_SendUpdate(wAlarm* alarm, const char* function);  // 0 (nothing without a manager or session)
void wAlarm_IncommingUpdate(wAlarm* alarm, const char* function);
int wAlarm_Load(wAlarm* alarm);  // 0, 1, 2, 3 (as above); -2 wrong or missing version, or not kept aside; -1 no memory
int wAlarm_Read(wAlarm* alarm, const _json_value* json);  // 0, 1 repaired; -1 no "version", -2 not 1
int wAlarm_Save(wAlarm* alarm);                           // atomic: 0, -2 open, -3 write, -4 time, -1 no memory
// The file's bytes for the alarm's fields (texts escaped): 0, -1 no memory.
int wAlarm_Format(const wAlarm* alarm, wString* out);
void wAlarm_Dispose(wAlarm* alarm);  // frees the record; the file stays

// The identity of a named alarm: MD5 of the 16 base bytes followed by the name.
void wAlarm_NamedUUID(const uint8_t base[16], const char* name, uint8_t out[16]);
// Appends text JSON-escaped (through the foundation's escaper); 0, -1 no memory.
int wAlarm_AppendEscaped(wString* out, const char* text);
