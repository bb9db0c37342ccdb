#pragma once
// The board firmware update client's checks on what comes from outside: the
// board's information record filled from heartbeats, the firmware list from
// the download server, the ".ofw" file and the names that go into URLs and
// local paths. Texts from the board reach a URL or a path only when they are
// plain names (letters, digits, ".", "_", "-", no leading "."). Everything
// here works on caller storage; nothing is allocated or kept.
#include <cstdint>

#include "Libs/Buffer.h"
#include "Libs/ComValue.h"

// What the board runs (QuenthalBootloader_HWInfo::mode; above 3 stored as 0).
constexpr uint8_t QUENTHAL_MODE_BOOTLOADER = 1;
constexpr uint8_t QUENTHAL_MODE_FIRMWARE = 2;  // the application firmware
// Which firmware the board is to run (fwTarget); 2 and up is the one version.
constexpr uint32_t QUENTHAL_TARGET_NEWEST = 0;
constexpr uint32_t QUENTHAL_TARGET_NO_UPDATES = 1;

struct QuenthalBootloader_HWInfo {
    uint8_t mode;  // QUENTHAL_MODE_*
    uint8_t modelID;
    char modelName[33];
    uint8_t hwVersion;
    bool hwBeta;         // the board follows the beta channel
    uint32_t fwVersion;  // the firmware it runs
    uint32_t fwTarget;   // QUENTHAL_TARGET_*, or the one version to run
    char fwRelease[17];  // release line, such as "stable"
};

void QuenthalBootloader_HWInfo_Clear(QuenthalBootloader_HWInfo* info);
void QuenthalBootloader_HWInfo_Print(const QuenthalBootloader_HWInfo* info);
// A heartbeat body (after the method): 0 filled, 1 not kind 1 or short (info untouched).
// In bootloader mode fwRelease becomes "stable" and fwTarget keeps its value.
int QuenthalBootloader_HWInfo_ReadHeartbeat(QuenthalBootloader_HWInfo* info, Buffer* body);

bool QuenthalBootloader_SafeName(const char* text);  // a non-empty plain name

// The header of a ".ofw" file; texts point into the caller's file bytes.
struct QuenthalBootloader_OFW {
    uint32_t hashedSize;  // N: every byte after the size field
    uint32_t compileTime;
    const char* release;
    const char* modelName;
    const char* swName;
    uint8_t modelID;
    uint32_t fwVersion;
    const char* build;  // "production" or "beta"
    uint32_t recordCount;
    uint32_t recordsOffset;  // the first record's length byte
    uint32_t startAddress;   // the 10-byte tail, sent with "Verify"
    uint32_t length;
    uint16_t crc;
};

// 0 valid for the board; -1 a field missing, zero or cut, -2 the digest
// differs, -3 N is not the file length - 20, -4 release, -5 model name,
// -6 model id, -7 build mismatch. Prints what it checks.
int QuenthalBootloaderClient_ParseFile(const uint8_t* file, uint32_t size, const QuenthalBootloader_HWInfo* info,
                                       QuenthalBootloader_OFW* out);
// The newest firmware number of a list: 0 with *latest; 1 none above 0;
// -1 not JSON; -2 no "list" array (error code 6).
int QuenthalBootloaderClient_SelectLatest(const char* json, uint32_t* latest);
// URL of the list (version 0) or of firmware n, and the local file path, into
// out: the length, -1 a board text is not a plain name, -2 out too small.
int QuenthalBootloaderClient_GetURL(const char* base, const QuenthalBootloader_HWInfo* info, uint32_t version,
                                    char* out, int size);
int QuenthalBootloaderClient_GetOWFPath(const char* folder, const QuenthalBootloader_HWInfo* info, uint32_t version,
                                        char* out, int size);

// ---- The update client: learns the board from heartbeats, finds the newest
// firmware in the server's list, downloads and validates the ".ofw" file and
// drives the board's bootloader ("Erase", "Program" per record, "Verify",
// "Reboot"). No task of its own: the node calls Work, NextMessage and
// MessageReceived from its turn; HTTP answers arrive through callbacks.
struct ComMessage;

enum QuenthalBootloaderClient_State : uint8_t {
    QBC_Idle,
    QBC_GetLatest,
    QBC_GettingLatest,
    QBC_Starting,
    QBC_DownloadFirmware,
    QBC_DownloadingFirmware,
    QBC_Parse,
    QBC_Erase,
    QBC_Erasing,
    QBC_InitProgram,
    QBC_Program,
    QBC_Programing,
    QBC_Verify,
    QBC_Veryfing,
    QBC_Restart,
    QBC_Restarting,
    QBC_ERROR,
    QBC_ERRORWAIT,
    QBC_SPRCHALT,
    QBC_StateCount
};
// Spelled as stored.
constexpr const char* QuenthalBootloaderClient_State_Str[] = {
    "Idle",
    "GetLatest",
    "GettingLatest",
    "Starting",
    "DownloadFirmware",
    "DownloadingFirmware",
    "Parse",
    "Erase",
    "Erasing",
    "InitProgram",
    "Program",
    "Programing",
    "Verify",
    "Veryfing",
    "Restart",
    "Restarting",
    "ERROR",
    "ERRORWAIT",
    "SPRCHALT",
};
static_assert(sizeof QuenthalBootloaderClient_State_Str / sizeof *QuenthalBootloaderClient_State_Str == QBC_StateCount);

// Held back after a list with nothing to install, while the board runs firmware (ms).
extern uint64_t g_QuenthalBootloaderClient_ListHoldMS;

struct QuenthalBootloaderClient_Ticket;

struct QuenthalBootloaderClient {
    uint8_t paused;  // 1: Work does nothing
    QuenthalBootloaderClient_State state, previous;
    void* session;               // the owner's, kept for it
    ComValue remote;             // each message's destination
    ComValue function, channel;  // STRING "QNT-BTL", "BTL"
    char folder[256];            // local folder of firmware files
    char baseUrl[512];           // firmware server; "" keeps the client idle
    Buffer file;                 // the ".ofw" file; the read position marks the next record
    uint32_t recordCount, recordIndex;
    float progress;                     // percent
    uint32_t programTries;              // since the last verified update
    QuenthalBootloader_HWInfo* info;    // the node's
    uint64_t resendTime, stepDeadline;  // monotonic ms
    uint32_t targetVersion;
    uint32_t errorCode;
    uint64_t listHeldUntil;                   // no list request before this (monotonic ms)
    QuenthalBootloader_OFW ofw;               // the validated file's header
    QuenthalBootloaderClient_Ticket* ticket;  // the HTTP request in flight, NULL none
};

// 0; -1 no memory; -2 the folder cannot be made.
int QuenthalBootloaderClient_Initialize(const char* folder, const char* baseUrl, void* session, const ComValue* remote,
                                        QuenthalBootloader_HWInfo* info, QuenthalBootloaderClient** out);
void QuenthalBootloaderClient_Work(QuenthalBootloaderClient* client, uint64_t now);
int QuenthalBootloaderClient_NextMessage(QuenthalBootloaderClient* client, ComMessage* msg,
                                         uint64_t now);  // 1 filled, 0
int QuenthalBootloaderClient_MessageReceived(QuenthalBootloaderClient* client, ComMessage* msg, uint64_t now);  // 0
void QuenthalBootloaderClient_Dispose(QuenthalBootloaderClient* client);  // an HTTP answer still to come finds it gone
bool QuenthalBootloaderClient_Busy(const QuenthalBootloaderClient* client);  // Erase to Restarting: the node holds back
// UINT64_MAX while settled in Idle or SPRCHALT, where Work does nothing until a
// heartbeat starts an update; now in every other state.
uint64_t QuenthalBootloaderClient_NextDue(const QuenthalBootloaderClient* client, uint64_t now);
