#pragma once
// The board's side of the firmware update. QuenthalBootloader is the board's
// whole program while it updates: it speaks over its serial line through a
// turn-taking link and network layer, announces itself while idle, carries out
// "Erase", "Program", "Verify" and "Reboot" through the BoardIO flash hooks and
// shows its progress on the 8 LEDs. QuenthalBootloaderServer is the part of the
// application firmware that announces it and hands over on "Erase". The owner
// holds both records; the bootloader owns its line, link and LEDs.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "com/vOduLink.h"
#include "com/vOduNetwork.h"
#include "hardware/QuenthalBootloaderClient.h"
#include "hardware/WS2812B.h"
#include "net/Serial.h"

enum QuenthalBootloader_State : uint8_t {
    QBL_Init,
    QBL_Idle,
    QBL_Erased,
    QBL_Program,
    QBL_Programmed,
    QBL_Verified,
    QBL_Updated,
    QBL_Error,
    QBL_ErrorWait,
    QBL_StateCount
};
constexpr const char* QuenthalBootloader_State_PRI[] = {"Init",     "Idle",    "Erased", "Program",  "Programmed",
                                                        "Verified", "Updated", "Error",  "ErrorWait"};
static_assert(sizeof QuenthalBootloader_State_PRI / sizeof *QuenthalBootloader_State_PRI == QBL_StateCount);

constexpr uint64_t QuenthalBootloader_STEP_MS = 5000;   // the controller's next message must come by then
constexpr uint64_t QuenthalBootloader_ERROR_MS = 2000;  // red before Idle again
constexpr uint64_t QuenthalBootloader_LED_MS = 10;      // LED refresh
constexpr uint64_t QuenthalBootloaderServer_HEARTBEAT_MS = 120000;
constexpr uint32_t QuenthalBootloader_FW_VERSION = 131330;        // 0x20102, sent by the bootloader
constexpr uint32_t QuenthalBootloaderServer_FW_VERSION = 131356;  // 0x2011C, sent by the application

// The bootloader's line; a board build keeps the default.
extern const char* g_QuenthalBootloader_Port;  // "/dev/ttyS0"

struct QuenthalBootloader {
    uint8_t hwVersion;  // 0 after set-up
    Serial serial;
    vOduLink link;
    vOduNetwork network;
    ComValue function, channel;  // STRING "QNT-BTL", "BTL"
    WS2812B leds;
    uint64_t stepDeadline, heartbeatTime, ledOffTime, ledRefreshTime;  // monotonic ms, 0 unset
    uint8_t blink;                                                     // set after a heartbeat was sent
    QuenthalBootloader_State state, previous;
};

int QuenthalBootloader_Initialize(QuenthalBootloader* bootloader);  // 0; -1 no memory
void QuenthalBootloader_Work(QuenthalBootloader* bootloader);       // reads the monotonic clock itself
int QuenthalBootloader_NextMessage(void* bootloader, ComMessage* msg, uint64_t now);      // 1 filled, 0
int QuenthalBootloader_MessageReceived(void* bootloader, ComMessage* msg, uint64_t now);  // 1 state changed, 0
void QuenthalBootloader_SetLEDs(QuenthalBootloader* bootloader, uint8_t r, uint8_t g, uint8_t b);
void QuenthalBootloader_Dispose(QuenthalBootloader* bootloader);  // closes the line
void QuenthalBootloader_mon_putc(char character);                 // a board monitor's output: nothing here

struct QuenthalBootloaderServer {
    ComValue remote;                          // put into each message's source; NONE after set-up
    ComValue function, channel;               // STRING "QNT-BTL", "BTL"
    const QuenthalBootloader_HWInfo* hwInfo;  // the caller's; fwTarget and fwRelease are sent
    uint64_t heartbeatTime;                   // next heartbeat (monotonic ms); 0 sends at once
};

int QuenthalBootloaderServer_Initialize(QuenthalBootloaderServer* server,
                                        const QuenthalBootloader_HWInfo* hwInfo);  // 0
int QuenthalBootloaderServer_InitializePtr(const QuenthalBootloader_HWInfo* hwInfo,
                                           QuenthalBootloaderServer** out);             // 0, -1 no memory
int QuenthalBootloaderServer_NextMessage(void* server, ComMessage* msg, uint64_t now);  // 1 heartbeat filled, 0
// "Erase" restarts the board into its bootloader (two restart calls); where they
// return it returns at once. 0.
int QuenthalBootloaderServer_MessageReceived(void* server, ComMessage* msg, uint64_t now);
void QuenthalBootloaderServer_Work(QuenthalBootloaderServer* server);
void QuenthalBootloaderServer_Dispose(QuenthalBootloaderServer* server);
void QuenthalBootloaderServer_DisposePtr(QuenthalBootloaderServer** server);
