#pragma once
// The board firmware update client's checks on what comes from outside: the
// board's information record filled from heartbeats, the firmware list from
// the download server, the ".ofw" file and the names that go into URLs and
// local paths. Texts from the board reach a URL or a path only when they are
// plain names (letters, digits, ".", "_", "-", no leading "."). Everything
// here works on caller storage; nothing is allocated or kept.
#include <cstdint>

#include "Libs/Buffer.h"

struct QuenthalBootloader_HWInfo {
    uint8_t mode;          // 1 bootloader, 2 application firmware; above 3 stored as 0
    uint8_t modelID;
    char modelName[33];
    uint8_t hwVersion;
    bool hwBeta;           // the board follows the beta channel
    uint32_t fwVersion;    // the firmware it runs
    uint32_t fwTarget;     // 0 the newest, 1 no updates, 2 and up the one version to run
    char fwRelease[17];    // release line, such as "stable"
};

void QuenthalBootloader_HWInfo_Clear(QuenthalBootloader_HWInfo* info);
void QuenthalBootloader_HWInfo_Print(const QuenthalBootloader_HWInfo* info);
// A heartbeat body (after the method): 0 filled, 1 not kind 1 or short (info untouched).
// In bootloader mode fwRelease becomes "stable" and fwTarget keeps its value.
int QuenthalBootloader_HWInfo_ReadHeartbeat(QuenthalBootloader_HWInfo* info, Buffer* body);

bool QuenthalBootloader_SafeName(const char* text);  // a non-empty plain name

// The header of a ".ofw" file; texts point into the caller's file bytes.
struct QuenthalBootloader_OFW {
    uint32_t hashedSize;     // N: every byte after the size field
    uint32_t compileTime;
    const char* release;
    const char* modelName;
    const char* swName;
    uint8_t modelID;
    uint32_t fwVersion;
    const char* build;       // "production" or "beta"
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
int QuenthalBootloaderClient_GetURL(const char* base, const QuenthalBootloader_HWInfo* info, uint32_t version, char* out,
                                    int size);
int QuenthalBootloaderClient_GetOWFPath(const char* folder, const QuenthalBootloader_HWInfo* info, uint32_t version, char* out,
                                        int size);
