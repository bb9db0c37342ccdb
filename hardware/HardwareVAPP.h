#pragma once
// The "Hardware" application: opens the I/O board's serial line, stacks the
// board memory ("hardware.dat", 64-byte blocks, block file system) and runs
// the master board node from a priority task; answers "Discover" on its cloud
// session and reconciles the board clock, the system clock and network time
// once an hour. The context owns the serial port, link, EEPROM, memory, file
// system and master; the node is the global g_Hardware.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "com/vOduLink.h"
#include "hardware/FileEEPROM.h"
#include "hardware/HWFS.h"
#include "hardware/Hardware.h"
#include "hardware/HardwareMemory.h"
#include "net/Serial.h"

struct App;
struct json_t;
struct NTPClient;
struct StateMachineTask;
struct vOduDevice;

inline constexpr char HARDWAREVAPP_UUID[] = "0efaeefa-135f-487b-aea1-4067078e4d5f";
inline constexpr char HARDWAREMASTER_SESSION_UUID[] = "420e25aa-b2ae-4ea8-9db0-5487dc11fb35";
constexpr uint32_t HARDWAREVAPP_MEMORY_SIZE = 0x8000;
constexpr uint64_t HARDWAREMASTER_CLOCK_PERIOD_MS = 3600000;

// The app's settings "port" (the board line) and "memory_file" (the board
// memory, a plain file name in the working directory), with these defaults.
inline constexpr char HARDWAREVAPP_DEFAULT_PORT[] = "/dev/ttyUSB4";
inline constexpr char HARDWAREVAPP_DEFAULT_MEMORY_FILE[] = "hardware.dat";
// The device of the cloud connection the "Discover" service lives on; NULL: none.
extern vOduDevice* g_HardwareVAPP_CloudDevice;

struct HardwareMaster {
    Hardware* hardware;      // g_Hardware, not owned
    vOduSession* session;    // "STRING(Hardware)" on the cloud device, or NULL
    StateMachineTask* task;  // turns the link and the node
    uint64_t due;            // monotonic ms before which neither the link nor the node has anything to do
};

struct HardwareVAPP {
    App* app;
    char port[256];  // the settings as the last start or configure took them
    char memoryFile[256];
    Serial serial;
    vOduLink link;
    FileEEPROM eeprom;
    HardwareMaster* master;
    HardwareMemory memory;
    HWFS hwfs;
    uint8_t eepromOpen;
};

extern HardwareVAPP* g_HardwareVAPP;

int HardwareVAPP_Initialize();      // 0, 1 registered already, -1 no memory, -2 not registered
int HardwareVAPP_Start(void* app);  // 0, -1 no context
int HardwareVAPP_Stop(void* app);   // 0, -1 no context: node, master, link, port and "hardware.dat" released
// The settings to keep: "port" a line under "/dev/" and "memory_file" a plain name, each else its default.
json_t* HardwareVAPP_Configure(void* context, json_t* settings);
void HardwareVAPP_Dispose();

int HardwareMaster_Initialize(HardwareMaster* master, Hardware* hardware);   // 0, -1 session, -2 task
int HardwareMaster_InitializePtr(Hardware* hardware, HardwareMaster** out);  // 0, -1 no memory, -2 set-up
void HardwareMaster_Work(StateMachineTask* task, uint64_t now);
int HardwareMaster_MessageReceived(void* master, ComMessage* message, uint64_t now);  // 0 not ours, 1 handled
void HardwareMaster_SchedulerTask(void* master, uint64_t now, uint64_t wall, uint64_t due);
void HardwareMaster_NTP_Callback(NTPClient* client, uint64_t now, int failed, void* master, uint64_t ntpTime);
void HardwareMaster_Dispose(HardwareMaster* master);
void HardwareMaster_DisposePtr(HardwareMaster** master);
