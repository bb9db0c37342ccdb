#pragma once
// The one record of the core: the device's identity, its network, the loaded
// configuration, the "Core" cloud session and the start-up, reboot and
// time-zone state that the core's work function advances. Start-up fills it;
// every other component only reads single fields. The objects it points to
// belong to the modules that created them.
#include <cstdint>

#include "Libs/ComID.h"
#include "Libs/ComValue.h"

struct json_t;
struct CloudClientSession;
struct vOduSession;

// The controller's model identifier and its one version constant: the build
// number is what is compared and reported everywhere.
inline constexpr char VORNCORE_DEVICE_TYPE_TEXT[] = "50469327-b707-45bf-b54c-c5d8fd31c66c";
inline constexpr uint8_t VORNCORE_DEVICE_TYPE[16] = {
    0x50, 0x46, 0x93, 0x27, 0xb7, 0x07, 0x45, 0xbf, 0xb5, 0x4c, 0xc5, 0xd8, 0xfd, 0x31, 0xc6, 0x6c,
};
// Stands in for the MAC address when none is known: the type's last six bytes.
inline constexpr uint8_t VORNCORE_DEFAULT_MAC[6] = {0xc5, 0xd8, 0xfd, 0x31, 0xc6, 0x6c};
inline constexpr char VORNCORE_VERSION_TEXT[] = "2.4.197";
constexpr unsigned VORNCORE_VERSION_MAJOR = 2, VORNCORE_VERSION_MINOR = 4, VORNCORE_VERSION_PATCH = 197;
constexpr uint32_t VORNCORE_BUILD = 132293;
// No wall clock of a running controller lies before this build's date: 2023-11-14 00:00 UTC.
constexpr uint64_t VORNCORE_BUILD_DATE_MS = 1699920000000ull;

constexpr int32_t VORNCORE_REBOOT_FIRST_START = 2;
constexpr int32_t VORNCORE_REBOOT_SOFTWARE_UPDATE = 3;
constexpr int32_t VORNCORE_REBOOT_MANUAL = 4;

constexpr uint64_t VORNCORE_POST_START_DELAY_MS = 30000;

struct VornCore {
    ComID device_id;                   // from the MAC; its text is the key id and config "id"
    ComValue network_id;               // config "network"
    json_t* config;                    // the loaded config.json
    CloudClientSession* core_session;  // "Core" on the cloud network; applications' sessions are its children
    uint8_t reboot_now;                // the reboot countdown has run out: the main loop ends
    uint8_t shutdown;                  // set by VornCore_Shutdown; nothing acts on it
    uint8_t first_start;               // "certs" did not exist at start-up
    uint8_t post_start_done;           // the post-start refresh has run
    uint8_t timezone_set;              // "TZ" applied; calendar conversions refuse until then
    uint8_t boot_time_known;
    int32_t reboot_reason;   // VORNCORE_REBOOT_*; other values report as unknown
    void* relay_tcp_client;  // set by the relay client's global initialisation
    void* relay_client;
    void* core_network;            // the device's virtual network on the relay
    void* channel115;              // the channel listened on in that network
    uint64_t post_start_deadline;  // monotonic ms, start-up + VORNCORE_POST_START_DELAY_MS
    uint64_t boot_time;            // wall-clock ms the program started at, once known
    uint64_t reboot_deadline;      // monotonic ms; 0 while no reboot is pending
    uint32_t public_address;       // IPv4; nothing sets it, so it stays 0
    void* button;                  // the one registered button object, or NULL
};

extern VornCore g_VornCore;  // zero until start-up fills it

// Clears every field; sets the device type (50 46 93 27) and the 6-byte MAC as the device id.
void ComID_FromMAC(ComID* id, const uint8_t mac[6]);

// A child of the "Core" session with this channel and session UUID text; the
// function and remote are the parent's. 0 and the child, -1 the device session
// cannot be created, -2 there is no core session, -3 a channel of type NONE.
int VornCore_SpawnSession(const ComValue* channel, const char* uuid_text, vOduSession** session);
// Destroys a session VornCore_SpawnSession gave out, through its parent; clears the pointer.
void VornCore_ReleaseSession(vOduSession** session);
// The event hook on the "Core" session: prints the event (and, for a new encrypted
// child, whether its remote was validated); 0, so "Encrypt" to "Core" is accepted.
struct EventHooks;
struct EventHook;
int VornCore_SessionEvent(EventHooks* hooks, uint32_t event, EventHook* hook, void* argument);

// The "cloud" flag of the "Hardware" answer: the auth client holds its encrypted session.
bool VornCore_CloudConnected();

inline const char* BoolStr(int b) { return b == 1 ? "True" : "False"; }  // only 1 reads as true
constexpr uint32_t endian_reverse32(uint32_t x) { return __builtin_bswap32(x); }

// Start-up (mac: 6 bytes, NULL for VORNCORE_DEFAULT_MAC), one turn of the
// work loop (the monotonic ms of the pass) and shutdown of the core. Start-up:
// 0; -1 "certs" is not a folder, -2 config.json cannot be read or kept aside;
// on a refusal nothing was written and the process must stop.
int VornCore_Init(const uint8_t* mac);
uint64_t VornCore_Work();
// Before a quit: while the uplink stands, turns the work loop until the auth
// server has answered every notice (alarm notifications), at most budget_ms;
// what is left stays in the auth client's outbox for the next start.
// One send time-out (4 s) and a second attempt, well inside the daemon's 10 s watchdog.
constexpr uint64_t VORNCORE_QUIT_DELIVERY_MS = 6000;
void VornCore_DeliverBeforeQuit(uint64_t budget_ms = VORNCORE_QUIT_DELIVERY_MS);
void VornCore_Dispose();
void VornCore_Reboot(uint64_t delay_ms, int32_t reason);  // arms, or re-arms, the countdown
// Removes the atomic writer's temporaries ("<name>.tmp.XXXXXX") that a kill
// left in folder and every folder below it (links are not followed, 16
// levels at most); the number removed. Start-up runs it on the working
// folder before anything writes, so every folder the program writes is swept.
int VornCore_RemoveTemporaries(const char* folder);
// The firmware service's list fetch over the per-request HTTP client (OTA_SetFetch).
int VornCore_OTAFetch(const char* url, uint64_t timeout_ms, void (*callback)(void* user, int ok, const char* body),
                      void* user);
bool VornCore_IsTemporary(const char* name);
void VornCore_Shutdown();  // sets the shutdown flag
void VornCore_CheckOTA();  // marks the post-start refresh done

inline constexpr char VORNCORE_LOG_FILE[] = "vorn.log";
// One "<UTC time> - <message>\r\n" line in VORNCORE_LOG_FILE (core/LogFile.h).
void VornCore_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct LeakMonitor_Notification;
void VornCore_LeakMonitorCallback(const LeakMonitor_Notification* notification);  // prints it

int VornCore_RegisterButton(void* button);    // 0, -1 NULL, -2 one is stored
int VornCore_UnregisterButton(void* button);  // 0, -1 NULL, -2 not the stored one
// Removes everything in the working folder but the device's own files:
// 0, -1 something that should have gone is still there, -2 the folder cannot be read.
int VormCore_FactoryReset();
