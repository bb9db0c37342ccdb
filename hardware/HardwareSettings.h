#pragma once
// The I/O-board node's settings record: its 32-byte form (04 | save time u64 |
// peripheral count u16 | firmware target u32 | release 17 bytes), shared by
// the file "device" of the board memory and the "Device" exchange, and its
// load and save through the block file system. The caller owns the record.
#include <cstdint>

#include "Libs/Buffer.h"
#include "hardware/HWFS.h"

struct Hardware;

constexpr uint8_t HARDWARE_SETTINGS_VERSION = 4;
constexpr uint32_t HARDWARE_SETTINGS_SIZE = 32;
// Peripheral files the board memory holds: its entries less the root, "PIO" and "device".
constexpr uint16_t HARDWARE_MAX_PERIPHERALS = HWFS_ENTRIES - 3;
constexpr char HARDWARE_SETTINGS_FILE[] = "device";

struct Hardware_Settings {
    uint64_t saveTime;     // wall-clock ms of the last local change; the newer side wins
    uint16_t peripherals;  // ids 0 to peripherals - 1
    uint32_t fwTarget;     // 0 newest, 1 no updates, 2 and up a pinned firmware
    char release[17];      // zero-padded; all 17 characters: no terminator
};

// 0; -1 no version, -2 not version 4, -3 to -6 save time, count, target or
// release missing, -7 more peripherals than the board memory holds.
int Hardware_ReadBuffer(Hardware* hardware, Buffer* buffer, Hardware_Settings* settings);
int Hardware_WriteBuffer(Hardware* hardware, Buffer* buffer, const Hardware_Settings* settings);  // 0, -1 no room
// The release as a terminated text (at most 17 characters) in out[18].
const char* Hardware_Settings_Release(const Hardware_Settings* settings, char out[18]);

// "device" read into settings: 0, -1 open failed, -2 short read, -3 record invalid.
int Hardware_LoadSettings(HWFS* hwfs, Hardware_Settings* settings);
// "device" written (stamp 1: the save time becomes now first): 0, -2 open failed, -3 write failed.
int Hardware_SaveSettings(HWFS* hwfs, Hardware_Settings* settings, const char* caller, int stamp);
// The settings a node starts with: those saved, else defaults (target 0,
// "stable", on a master "develop") saved at once, in one write; a file that
// is there but cannot be used is kept aside first (HWFS_KeepBroken). A
// release or target chosen later stays. 0 loaded, 1 made from defaults, -1
// the defaults could not be saved.
int Hardware_StartSettings(HWFS* hwfs, Hardware_Settings* settings, bool master);
