#pragma once
// Reconciles the three clocks of the hourly board-clock job: the board's
// real-time clock, the system clock and network time. Network time, when it
// answered, sets both the system clock and the board; the board sets the
// system clock only when the query failed; no time before the program's
// build date is believed. Pure decisions here; the caller applies them
// (the system clock through SetSystemTimeMS, the board through its RTC peripheral).
#include <cstdint>

constexpr uint64_t HARDWARECLOCK_THRESHOLD_MS = 4000;  // smaller differences are left alone

struct HardwareClock_Plan {
    bool setSystem;  // set the system clock to system
    uint64_t system;
    bool setBoard;  // give the board's RTC the value board
    uint64_t board;
};

uint64_t HardwareClock_BuildFloorMS();  // 00:00 UTC of the build date, epoch ms
// board: the fresh board time or NULL; ntp: the network time or NULL when the query failed.
HardwareClock_Plan HardwareClock_Reconcile(const uint64_t* board, uint64_t system, const uint64_t* ntp, uint64_t floor);
